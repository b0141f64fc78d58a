#pragma once
// The install log: one function per message, each with its severity, written to the system log.

#include <cstdarg>
#include <string>

namespace install {

enum severity_t : int {
    kSeverityError = 0,
    kSeverityWarning = 1,
    kSeverityNotice = 2,
    kSeverityDebug = 3,
};

// Also write every log line as "status <text>" to standard output. Off at start.
extern bool _logToStdout;

inline constexpr const char* sAllowDownloadFlagMsg =
    "Unable to download runtime installer without -allowDownload";

// Whether log lines also go to standard error: when the system log cannot be reached (it would
// drop them without a word) or a user watches standard error on a terminal.
bool mirrorsToStandardError();

// One log line; a severity outside the table writes nothing.
void installLog(int severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The system-log half: 0, or -3 for a severity outside the table.
int platform_installLog(int severity, const char* format, va_list arguments);

// The debug trace hook: writes nothing in this program.
bool DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

void logApplicationBegin(const std::string& name, const std::string& version,
                         const std::string& platform, const std::string& architecture);
void logApplicationEnd(bool success, const std::string& name, int code);
void logRuntimeInstalled(int major, int minor, int patch, int build, const std::string& location);
void logRuntimeNotInstalled();
void logImmediateUpdateDisabled();
void logSubprocessBegin(const std::string& commandLine);
void logSubprocessSuccess(const std::string& name);
void logSubprocessFailure(const std::string& name, int status);
void logDownloadBegin(const std::string& kind, const std::string& address);
void logDownloadDest(const std::string& path);
void logDownloadSuccess();
void logDownloadFailure(const std::string& text);
void logDownloadCancel();
void logSigValid(const std::string& kind);
void logSigInvalid(const std::string& kind);
// Why a signature was rejected (the verifier's error text).
void logSigError(const std::string& text);
void logCouldNotLocateAppDir(const std::string& path);
void logMissingAllowDownloadFlag();
void logCertChainBegin();
void logCertRevocationFound();
void logCertChainSuccess();
void logCertChainFailure();

}  // namespace install
