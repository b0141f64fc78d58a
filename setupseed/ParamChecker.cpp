#include "setupseed/ParamChecker.h"

#include <cstdio>

#include "setupseed/InstallLog.h"

namespace sprig {

namespace {
void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace

bool ParamCheckerCore::CheckParams(bool& allowDownload, bool& silent, SPRIGErrorCode& code) {
    allowDownload = false;
    silent = false;
    code = kSPRIGUsageError;
    const uint32_t count = GetOrigArgCount();
    auto usage = [&] {
        printLine(kUsageLine);
        code = kSPRIGUsageError;
        return false;
    };

    if (count == 0) {
        allowDownload = true;
        code = kSPRIGSuccess;
        return true;
    }
    if (count == 1) {
        std::string only = GetOrigUtf8Arg(0);
        if (only == "-version") {
            printLine(kProgramVersion);
            code = kSPRIGSuccess;
            return false;
        }
        if (only == "-silent") {
            PutValidatedUtf8Arg(only, true);
            code = kSPRIGSuccess;
            return true;
        }
        return usage();
    }

    bool lastSilentNotFirst = false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string arg = GetOrigUtf8Arg(i);
        if (arg == "-silent") {
            PutValidatedUtf8Arg(arg, true);
            silent = true;
            lastSilentNotFirst = i != 0;
        } else if (arg == "-eulaAccepted" || arg == "-desktopShortcut" || arg == "-programMenu") {
            PutValidatedUtf8Arg(arg, true);
        } else if (arg == "-location") {
            if (i + 1 >= count)
                return usage();
            PutValidatedUtf8Arg(arg, true);
            PutValidatedUtf8Arg(GetOrigUtf8Arg(++i), true);
        } else if (arg == "-allowDownload") {
            allowDownload = true;
        } else {
            return usage();
        }
    }
    if (lastSilentNotFirst)
        return usage();
    code = kSPRIGSuccess;
    return true;
}

void ParamCheckerCore::PrintNeedsAllowDownloadFlag() {
    printLine(install::sAllowDownloadFlagMsg);
}

ParamChecker::ParamChecker(const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].rfind("-psn", 0) == 0)
            continue;
        arguments_.push_back(arguments[i]);
    }
}

uint32_t ParamChecker::GetOrigArgCount() const {
    return static_cast<uint32_t>(arguments_.size());
}

std::string ParamChecker::GetOrigUtf8Arg(uint32_t index) const {
    return index < arguments_.size() ? arguments_[index] : std::string();
}

void ParamChecker::PutValidatedUtf8Arg(const std::string& text, bool) {
    if (!validated_)
        validated_.emplace();
    validated_->push_back(text);
}

void ParamChecker::PutRuntimeInstallerUtf8Path(const std::string& text) {
    runtimeInstallerPath_ = text;
}

}  // namespace sprig
