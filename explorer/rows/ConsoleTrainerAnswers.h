// The sensor console's trainer commands (load, level, brake resistance, grade) as the host counts
// their answers. Each command the console takes goes to every power entry the host lists, and
// each entry answers it with one line of its own: its mode line (`trainer_mode|m|`), or its mode
// change told replaced or failed (`Set trainer mode m replaced by a newer command.`, `... failed,
// status s.`), or its refusal (`SET_LOAD: 200. Refused by device 2`); with no power entry listed,
// the command is answered once (`... Refused: no power meter or trainer is listed`). A grade is
// three requests: its simulation mode is answered like a load, and beside it its grade may be told
// replaced or failed, and its read of the mode tells the mode the trainer is in (`trainer_mode`,
// any mode) or its failure (`Mode change has failed.`), or nothing when it was replaced. The lines
// name neither the command nor the device, so the host counts: never more answers than the
// commands could have (a line a read may have told is taken as the read's), and by the end of the
// script every mode change has had its answer.

#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace explorer {
namespace consolerows {

class TrainerAnswers {
  public:
    // The trainer commands the console has: the command's code, the name its refusals carry
    // and the mode it sets.
    struct Kind {
        const char* code;
        const char* name;
        int mode;
        bool grade;
    };
    static const Kind* kindOf(const std::string& line) {
        static const Kind kKinds[] = {{"10", "SET_LOAD", 2, false},
                                      {"11", "SET_GRADE", 3, true},
                                      {"12", "SET_LEVEL", 1, false},
                                      {"17", "SET_BRAKE_RESISTANCE", 4, false}};
        const std::string first = line.substr(0, line.find(' '));
        for (const Kind& k : kKinds)
            if (first == k.code)
                return &k;
        return nullptr;
    }

    // A command the host sent, with the lines written while the console read it, and the power
    // entries the host listed then.
    void asked(const Kind& kind, const std::vector<std::string>& texts, size_t powerEntries) {
        for (const std::string& text : texts)
            if (text.rfind(kind.name, 0) == 0 && text.find(". Expected") != std::string::npos)
                return;  // the console refused the line itself: that was its answer
        if (powerEntries == 0) {
            ++noTrainerAsks_;
            return;
        }
        // The one trainer listed twice answers each entry's request once, to that entry (two
        // requests alike, which no answer tells apart, may both end with the first answer and
        // the second be told to nobody: still one answer each).
        const int n = static_cast<int>(powerEntries);
        setAsks_[kind.mode] += n;
        if (kind.grade) {
            gradeAsks_ += n;
            readAsks_ += n;
        }
    }

    // Stops counting: the host can no longer tell which commands the console took (one went
    // from a thread of its own), or which answers it writes (a log level that hides "replaced").
    void stopCounting() { counting_ = false; }
    void hideInfo() { infoHidden_ = true; }

    // One line of the console, by its fields.
    void heard(const std::vector<std::string>& f) {
        if (f.empty())
            return;
        int m = 0;
        if (f[0] == "trainer_mode" && f.size() > 1) {
            if (std::sscanf(f[1].c_str(), "%d", &m) == 1 && validMode(m))
                ++modeLines_[m];
            return;
        }
        if (f[0] != "log" || f.empty())
            return;
        const std::string& text = f.back();
        char rest[8] = {};
        if (std::sscanf(text.c_str(), "Set trainer mode %d replaced by a newer command%1s", &m,
                        rest) == 2 ||
            std::sscanf(text.c_str(), "Set trainer mode %d failed, status%1s", &m, rest) == 2) {
            if (validMode(m))
                ++setTold_[m];
        } else if (text.rfind("Set trainer grade replaced", 0) == 0 ||
                   text.rfind("Set trainer grade failed", 0) == 0) {
            ++gradeTold_;
        } else if (text.rfind("Mode change has failed.", 0) == 0) {
            ++readFailed_;
        } else if (text.find(". Refused: no power meter or trainer is listed") !=
                   std::string::npos) {
            if (kindByName(text))
                ++noTrainerLines_;
        } else if (text.find(". Refused by device ") != std::string::npos) {
            if (const Kind* k = kindByName(text)) {
                if (k->grade)
                    ++gradeRefused_;
                else
                    ++setTold_[k->mode];
            }
        }
    }

    // Never more answers than the commands asked for; empty when none is over.
    std::string overAnswered() const {
        if (!counting_)
            return {};
        int forReads = readFailed_;
        for (int m = 1; m < kModes; ++m) {
            if (setTold_[m] > setAsks_[m])
                return "mode " + std::to_string(m) + " changes were told " +
                       std::to_string(setTold_[m]) + " times replaced, failed or refused, for " +
                       std::to_string(setAsks_[m]) + " asked";
            const int over = modeLines_[m] + setTold_[m] - setAsks_[m];
            if (over > 0)
                forReads += over;
        }
        if (forReads > readAsks_)
            return std::to_string(forReads) +
                   " trainer mode lines more than the mode changes asked, for " +
                   std::to_string(readAsks_) + " reads of a grade";
        if (gradeTold_ > gradeAsks_)
            return "grades were told " + std::to_string(gradeTold_) +
                   " times replaced or failed, for " + std::to_string(gradeAsks_) + " asked";
        if (gradeRefused_ > gradeAsks_)
            return "grades were refused " + std::to_string(gradeRefused_) + " times, for " +
                   std::to_string(gradeAsks_) + " asked";
        if (noTrainerLines_ > noTrainerAsks_)
            return "\"no power meter or trainer is listed\" told " +
                   std::to_string(noTrainerLines_) + " times, for " +
                   std::to_string(noTrainerAsks_) + " commands";
        return {};
    }

    // By the end of the script: every mode change asked has had its answer (the reads of a
    // grade may also have told a mode, so this misses a lost answer hidden by a read's).
    std::string unanswered() const {
        if (!counting_)
            return {};
        if (noTrainerLines_ < noTrainerAsks_)
            return std::to_string(noTrainerAsks_ - noTrainerLines_) +
                   " trainer commands given with no power entry listed were answered by no line";
        if (infoHidden_)
            return {};
        for (int m = 1; m < kModes; ++m) {
            const int told = modeLines_[m] + setTold_[m] + (m == kSimulation ? gradeRefused_ : 0);
            if (told < setAsks_[m])
                return std::to_string(setAsks_[m] - told) + " of " +
                       std::to_string(setAsks_[m]) + " mode " + std::to_string(m) +
                       " changes asked were answered by no line";
        }
        return {};
    }

  private:
    static constexpr int kModes = 5;
    static constexpr int kSimulation = 3;
    static bool validMode(int m) { return m >= 1 && m < kModes; }
    static const Kind* kindByName(const std::string& text) {
        const std::string name = text.substr(0, text.find(':'));
        for (const char* code : {"10", "11", "12", "17"}) {
            const Kind* k = kindOf(code);
            if (name == k->name)
                return k;
        }
        return nullptr;
    }

    bool counting_ = true;
    bool infoHidden_ = false;
    std::array<int, kModes> setAsks_{};
    std::array<int, kModes> modeLines_{};
    std::array<int, kModes> setTold_{};
    int gradeAsks_ = 0;
    int readAsks_ = 0;
    int gradeTold_ = 0;
    int gradeRefused_ = 0;
    int readFailed_ = 0;
    int noTrainerAsks_ = 0;
    int noTrainerLines_ = 0;
};

}  // namespace consolerows
}  // namespace explorer
