#include "setupseed/InstallLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/syslog/SysLog.h"

namespace install {

bool _logToStdout = false;

namespace {

int priorityOf(int severity) {
    switch (severity) {
        case kSeverityError:
            return LOG_ERR;
        case kSeverityWarning:
            return LOG_WARNING;
        case kSeverityNotice:
            return LOG_NOTICE;
        case kSeverityDebug:
            return LOG_DEBUG;
        default:
            return -1;
    }
}

}  // namespace

int platform_installLog(int severity, const char* format, va_list arguments) {
    int priority = priorityOf(severity);
    if (priority < 0)
        return -3;
    platform::syslog::vwrite(priority, format, arguments);
    return 0;
}

bool mirrorsToStandardError() {
    return ::isatty(STDERR_FILENO) == 1 || !platform::syslog::reachable();
}

void installLog(int severity, const char* format, ...) {
    va_list args;
    if (priorityOf(severity) >= 0 && mirrorsToStandardError()) {
        va_start(args, format);
        std::fprintf(stderr, "%s: ", program_invocation_short_name);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        va_end(args);
    }
    if (_logToStdout) {
        va_start(args, format);
        std::fputs("status ", stdout);
        std::vfprintf(stdout, format, args);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        va_end(args);
    }
    va_start(args, format);
    platform_installLog(severity, format, args);
    va_end(args);
}

bool DebugTrace(const char*, ...) {
    return false;
}

void logApplicationBegin(const std::string& name, const std::string& version,
                         const std::string& platform, const std::string& architecture) {
    installLog(kSeverityNotice, "%s begin with version %s on %s %s", name.c_str(), version.c_str(),
               platform.c_str(), architecture.c_str());
}

void logApplicationEnd(bool success, const std::string& name, int code) {
    installLog(success ? kSeverityNotice : kSeverityError, "%s end with exit code %d", name.c_str(),
               code);
}

void logRuntimeInstalled(int major, int minor, int patch, int build, const std::string& location) {
    installLog(kSeverityNotice, "Installed runtime (%d.%d.%d.%d) located at %s", major, minor,
               patch, build, location.c_str());
}

void logRuntimeNotInstalled() {
    installLog(kSeverityNotice, "No installed runtime detected");
}

void logImmediateUpdateDisabled() {
    installLog(kSeverityError,
               "Cannot complete installation because runtime updates are disabled on this "
               "machine");
}

void logSubprocessBegin(const std::string& commandLine) {
    installLog(kSeverityNotice, "Launching subprocess with commandline %s", commandLine.c_str());
}

void logSubprocessSuccess(const std::string& name) {
    installLog(kSeverityNotice, "Subprocess %s succeeded", name.c_str());
}

void logSubprocessFailure(const std::string& name, int status) {
    installLog(kSeverityError, "Subprocess %s failed (%d)", name.c_str(), status);
}

void logDownloadBegin(const std::string& kind, const std::string& address) {
    installLog(kSeverityNotice, "Begin %s download from %s", kind.c_str(), address.c_str());
}

void logDownloadDest(const std::string& path) {
    installLog(kSeverityNotice, "Download destination is %s", path.c_str());
}

void logDownloadSuccess() {
    installLog(kSeverityNotice, "Download success");
}

void logDownloadFailure(const std::string& text) {
    installLog(kSeverityError, "Download failure: %s", text.c_str());
}

void logDownloadCancel() {
    installLog(kSeverityNotice, "Download cancelled");
}

void logSigValid(const std::string& kind) {
    installLog(kSeverityNotice, "%s signature verified", kind.c_str());
}

void logSigInvalid(const std::string& kind) {
    installLog(kSeverityError, "%s signature validation failed", kind.c_str());
}

void logSigError(const std::string& text) {
    installLog(kSeverityError, "Signature validation error: %s", text.c_str());
}

void logCouldNotLocateAppDir(const std::string& path) {
    installLog(kSeverityError, "Could not locate native install directory (\"%s\")", path.c_str());
}

void logMissingAllowDownloadFlag() {
    installLog(kSeverityError, "%s", sAllowDownloadFlagMsg);
}

void logCertChainBegin() {
    installLog(kSeverityNotice, "Begin cert chain validation");
}

void logCertRevocationFound() {
    installLog(kSeverityNotice, "Cert revocation found");
}

void logCertChainSuccess() {
    installLog(kSeverityNotice, "Cert chain validation succeeded");
}

void logCertChainFailure() {
    installLog(kSeverityError, "Cert chain validation failed");
}

}  // namespace install
