#pragma once
// The bootstrapper's user messages in 16 languages plus an English fallback, and the choice of
// language from the user's preferred languages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PlistValue.h"

namespace setupseed {

// Message ids.
enum MessageId : int {
    kMsgDownloadFailed = 0,
    kMsgSomethingWentWrong = 1,
    kMsgOk = 2,
    kMsgCancel = 3,
    kMsgPleaseWait = 4,
    kMsgUnableToDownload = 5,
    kMsgValidationFailed = 6,
    kMsgVerifying = 7,
    kMsgFileDoesNotExist = 8,
    kMsgInstalling = 9,
    kMsgUpdatesDisabled = 10,
};

inline constexpr int kMessageCount = 11;
inline constexpr int kLanguageRecordCount = 17;
inline constexpr int kFallbackRecord = 16;

// The web pages the messages name.
inline constexpr const char* kRuntimeDownloadPage = "https://www.corvane.example/qira/download";
inline constexpr const char* kSystemRequirementsPage =
    "https://www.corvane.example/qira/requirements";

// Index 0 to 15 of the record whose code equals `code` (found set), or the fallback (16).
int FindMessageIndex(std::string_view code, bool& found);

// The record for a list of preferred languages (the "AppleLanguages" array): entries that are
// not strings are skipped; each is put in canonical form and compared whole, then without its
// last "-" part. No match: the fallback.
int chooseMessageIndex(const platform::PlistValue& languages);

// "en_us" -> "en-US", "zh_hant_tw" -> "zh-Hant-TW": language lower case, script title case,
// region upper case, joined with "-".
std::string canonicalLocaleIdentifier(std::string_view identifier);

// The user's preferred languages: "AppleLanguages" of the program's defaults domain, else of
// the global domain, both in the user-defaults folder (platform::UserDefaults).
platform::PlistValue preferredLanguages();

// The record for the user's languages (16 = fallback).
int GetFatalErrorMessageIndex();

class LocalizedStrings {
  public:
    // The text of `id` in the user's language, chosen at the first call and kept for the rest
    // of the process; nullopt for an id outside 0 to 10.
    static std::optional<std::string> getEmbeddedMessage(int id);
    // The text of `id` in record `index` (0 to 16).
    static std::optional<std::string> messageInRecord(int index, int id);
    static std::string_view languageCode(int index);

    // The program's defaults domain, looked at before the global one.
    static void setDefaultsDomain(const std::string& domain);
    // Tests: forget the chosen language so the next message chooses again.
    static void resetChosenLanguage();
};

}  // namespace setupseed
