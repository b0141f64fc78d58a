// explore: runs seeded scripts of requests and world events against the simulated worlds and
// checks every answer against what happened.
//
//   explore --seconds S [--jobs J] [--seed N] [--only REGEX] [--out DIR]
//       a campaign: J worker processes run the scripts of seeds N, N+1, ... for S seconds; each
//       breach is told at once ("explore: seen RULE SUBJECT (seed N, after T s)"), then shrunk to the fewest steps that still show it and written as
//       DIR/RULE-SUBJECT-SEED.script; ends with scripts run per second and the breaches found.
//       A script that outlives its bound is a find too (DIR/hang-SEED.script, the threads'
//       stacks beside it); the campaign ends within S seconds and one script's bound.
//   explore --replay FILE... [--trace]   runs each script; exit status 1 when one breaches.
//       A script that does not end within its bound (--slack S, default 30, seconds of real
//       time beyond a second a step) hangs: a breach of its own ("hang"), with every thread's
//       stack; the process then ends (with status 3), as the hung thread cannot be got back.
//       --trace prints every request, answer and link change as it happens, --library-log
//       the library's own debug log (on standard error).
//   explore --print SEED [--only REGEX]   prints the script of a seed.
//   explore --held COUNT [--seed N] [--only REGEX]   the first COUNT seeds from N whose
//       scripts hold (for the fixed seeds a test runs).
//   explore --list               the request surfaces, the world events with the areas each
//       acts in, and the request operations whose rows are still to come (with their count).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explorer/Generator.h"
#include "explorer/Runner.h"
#include "explorer/Shrinker.h"
#include "explorer/Watchdog.h"
#include "VLConnector/core/VLAPIDebugLog.h"

namespace {

// The library keeps files in the user's folders by itself (preferences, the support log of a
// spindown, records not yet sent): a run of the explorer, and every process it starts, keeps
// them in a home folder of its own instead, gone when the run ends, so that it neither changes
// nor reads the user's.
class OwnHome {
  public:
    OwnHome() {
        std::string name =
            (std::filesystem::temp_directory_path() / "explore-home-XXXXXX").string();
        if (!mkdtemp(name.data())) {
            std::cerr << "explore: no home folder of its own under "
                      << std::filesystem::temp_directory_path() << ": " << std::strerror(errno)
                      << "\n";
            std::exit(2);
        }
        path_ = name;
        setenv("HOME", name.c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            unsetenv(variable);
    }
    ~OwnHome() {
        // Only the run's own process: its workers end before it.
        if (getpid() != owner_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

  private:
    std::filesystem::path path_;
    pid_t owner_ = getpid();
};

using namespace explorer;
using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 60;
    int jobs = 1;
    uint64_t seed = 1;
    std::string only;
    std::string out = "explorer/finds";
    std::vector<std::string> replay;
    std::optional<uint64_t> print;
    uint64_t held = 0;
    bool trace = false;
    bool libraryLog = false;
    bool list = false;
    std::chrono::seconds slack = kScriptBoundSlack;
};

int usage(const std::string& why) {
    std::cerr << "explore: " << why << "\n"
              << "usage: explore --seconds S [--jobs J] [--seed N] [--only REGEX] [--out DIR]"
                 " [--slack S]\n"
              << "       explore --replay FILE... [--trace] [--library-log] [--slack S]\n"
              << "       explore --print SEED [--only REGEX]\n"
              << "       explore --held COUNT [--seed N] [--only REGEX]\n"
              << "       explore --list\n";
    return 2;
}

bool parseUnsigned(const char* text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    const auto v = std::strtoull(text, &end, 10);
    if (errno || !end || *end || text[0] == '-' || text[0] == '\0')
        return false;
    value = v;
    return true;
}

std::string describe(const std::vector<Breach>& breaches) {
    std::ostringstream out;
    for (const auto& b : breaches)
        out << b.rule << " " << b.subject << ": " << b.detail << "\n";
    return out.str();
}

// Writes `text` to `path`; false when it cannot.
bool writeText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// A worker: runs the seeds first, first + stride, ... until the deadline; tells the parent on
// `out` which seed it starts ("run SEED") and each shrunk breach ("find RULE SUBJECT STEPS
// FULLSTEPS FILE"), then "ran COUNT". A script (or a shrink's try) that outlives its bound
// ends the worker with "hang SEED STACKSFILE". A shrink stops at the deadline.
int worker(const Tables& tables, const Options& options, uint64_t first, uint64_t stride,
           Clock::time_point deadline, FILE* out) {
    GeneratorOptions generatorOptions;
    generatorOptions.only = options.only;
    std::set<std::string> known;
    uint64_t ran = 0;
    std::atomic<uint64_t> current{first};
    const int outFd = fileno(out);
    Watchdog watchdog([&](const std::string& stacks) {
        const auto seed = std::to_string(current.load());
        const auto file = options.out + "/hang-" + seed + ".stacks";
        writeText(file, stacks);
        const auto line = "hang " + seed + " " + file + "\n";
        // Straight to the pipe: the hung thread may hold the stream's lock.
        [[maybe_unused]] const auto written = write(outFd, line.data(), line.size());
    });
    auto run = [&](const Script& script) {
        const Armed armed(watchdog, scriptBound(script, options.slack));
        return runScript(tables, script);
    };
    const auto pastDeadline = [&] { return Clock::now() >= deadline; };
    for (uint64_t seed = first; !pastDeadline(); seed += stride) {
        current = seed;
        std::fprintf(out, "run %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(out);
        const auto script = generateScript(tables, seed, generatorOptions);
        const auto result = run(script);
        ++ran;
        for (const auto& breach : result.breaches) {
            const auto key = breachKey(breach);
            if (!known.insert(key).second)
                continue;
            // Told before the shrink, which may take long: how soon a fault shows is this moment.
            std::fprintf(out, "seen %s %s\n", breach.rule.c_str(), breach.subject.c_str());
            std::fflush(out);
            auto shrunk = shrinkScript(script, [&](const Script& candidate) {
                for (const auto& b : run(candidate).breaches)
                    if (breachKey(b) == key)
                        return true;
                return false;
            }, 150, pastDeadline);
            // Past the deadline, the breach as the whole script showed it.
            std::string detail = breach.detail;
            if (!pastDeadline())
                for (const auto& b : run(shrunk).breaches)
                    if (breachKey(b) == key)
                        detail = b.detail;
            std::string subject = breach.subject;
            for (char& c : subject)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                    c = '-';
            const auto file = options.out + "/" + breach.rule + "-" + subject + "-" +
                              std::to_string(seed) + ".script";
            std::string error;
            writeScriptFile(file, shrunk, breach.rule + " " + breach.subject + ": " + detail,
                            &error);
            if (!error.empty())
                std::cerr << "explore: " << error << "\n";
            std::fprintf(out, "find %s %s %zu %zu %s\n", breach.rule.c_str(),
                         breach.subject.c_str(), shrunk.steps.size(), script.steps.size(),
                         file.c_str());
            std::fflush(out);
        }
    }
    std::fprintf(out, "ran %llu\n", static_cast<unsigned long long>(ran));
    std::fflush(out);
    return 0;
}

// How a script run in a process of its own ends.
enum class Alone { Held, Crashed, Hung };

Alone runAlone(const Tables& tables, const Script& script, std::chrono::seconds slack) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Its own report would only repeat the one being shrunk.
        std::freopen("/dev/null", "w", stderr);
        Watchdog watchdog([](const std::string&) {}, false);
        const Armed armed(watchdog, scriptBound(script, slack));
        runScript(tables, script);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Alone::Held;
    if (WIFEXITED(status) && WEXITSTATUS(status) == Watchdog::kHangExit)
        return Alone::Hung;
    return Alone::Crashed;
}

struct Find {
    std::string rule, subject, file;
    uint64_t seed = 0;
    size_t steps = 0, fullSteps = 0;
    double after = 0;  // seconds into the campaign
};

int campaign(const Tables& tables, const Options& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    struct Worker {
        pid_t pid = -1;
        FILE* in = nullptr;
        uint64_t next = 0;  // the first seed of its next start
        std::optional<uint64_t> running;
        std::optional<std::string> hungStacks;  // it told of a hang: the stacks' file
    };
    const auto jobs = static_cast<uint64_t>(options.jobs);
    uint64_t ran = 0, crashed = 0, hung = 0;
    std::vector<Find> finds;
    std::set<std::string> keys;
    std::set<std::string> seen;  // breaches told as seen, before their shrink

    auto spawn = [&](Worker& w, uint64_t first) {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            FILE* out = fdopen(fds[1], "w");
            _exit(worker(tables, options, first, jobs, deadline, out));
        }
        close(fds[1]);
        w.pid = pid;
        w.in = fdopen(fds[0], "r");
        w.running.reset();
        w.hungStacks.reset();
        return pid > 0;
    };
    std::vector<Worker> workers(jobs);
    for (uint64_t j = 0; j < jobs; ++j)
        spawn(workers[j], options.seed + j);

    // A worker ends its scripts and shrinks by the deadline; its watchdog ends one whose
    // script hangs within the script's bound. Past both, it is ended here.
    const auto lastEnd = deadline + scriptBound(Script{0, std::vector<Step>(GeneratorOptions{}.maxSteps)},
                                                options.slack);
    bool endedByForce = false;
    size_t alive = workers.size();
    while (alive > 0) {
        if (Clock::now() > lastEnd && !endedByForce) {
            endedByForce = true;
            for (auto& w : workers)
                if (w.in) {
                    std::cerr << "explore: a worker still running at the campaign's end is ended\n";
                    kill(w.pid, SIGKILL);
                }
        }
        std::vector<pollfd> fds;
        for (auto& w : workers)
            fds.push_back({w.in ? fileno(w.in) : -1, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < workers.size(); ++i) {
            auto& w = workers[i];
            if (!w.in || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char line[4096];
            if (std::fgets(line, sizeof line, w.in)) {
                std::istringstream words(line);
                std::string word;
                words >> word;
                if (word == "run") {
                    uint64_t seed = 0;
                    words >> seed;
                    w.running = seed;
                    ++ran;
                } else if (word == "ran") {
                    w.running.reset();
                } else if (word == "seen" || word == "hang") {
                    std::string rule, subject;
                    if (word == "seen") {
                        words >> rule >> subject;
                    } else {
                        uint64_t seed = 0;
                        std::string stacks;
                        words >> seed >> stacks;
                        w.running = seed;
                        w.hungStacks = stacks;
                        rule = rule::kHang;
                        subject = "script";
                    }
                    if (seen.insert(rule + " " + subject).second)
                        std::cout << "explore: seen " << rule << " " << subject << " (seed "
                                  << w.running.value_or(0) << ", after "
                                  << static_cast<int>(std::chrono::duration<double>(
                                         Clock::now() - start).count())
                                  << " s), shrinking it" << std::endl;
                } else if (word == "find") {
                    Find f;
                    words >> f.rule >> f.subject >> f.steps >> f.fullSteps >> f.file;
                    f.seed = w.running.value_or(0);
                    f.after = std::chrono::duration<double>(Clock::now() - start).count();
                    if (keys.insert(f.rule + " " + f.subject).second) {
                        std::cout << "explore: " << f.rule << " " << f.subject << " (seed "
                                  << f.seed << ", " << f.steps << " of " << f.fullSteps
                                  << " steps, after " << static_cast<int>(f.after) << " s): "
                                  << f.file << std::endl;
                        finds.push_back(f);
                    }
                }
                continue;
            }
            // The worker ended.
            std::fclose(w.in);
            w.in = nullptr;
            int status = 0;
            waitpid(w.pid, &status, 0);
            --alive;
            if (w.running && !endedByForce) {
                // It died in a script: a crash or a sanitizer report, or its watchdog ended a
                // script that outlived its bound. Shrink it in processes of their own (until
                // the deadline), write it, and go on from the next seed.
                const auto seed = *w.running;
                const bool hang = w.hungStacks.has_value();
                ++(hang ? hung : crashed);
                GeneratorOptions generatorOptions;
                generatorOptions.only = options.only;
                const auto script = generateScript(tables, seed, generatorOptions);
                const auto want = hang ? Alone::Hung : Alone::Crashed;
                const auto shrunk = shrinkScript(
                    script,
                    [&](const Script& s) { return runAlone(tables, s, options.slack) == want; },
                    60, [&] { return Clock::now() >= deadline; });
                const std::string name = hang ? "hang" : "crash";
                Find f{hang ? rule::kHang : rule::kCrash, hang ? "script" : "process",
                       options.out + "/" + name + "-" + std::to_string(seed) + ".script", seed,
                       shrunk.steps.size(), script.steps.size(),
                       std::chrono::duration<double>(Clock::now() - start).count()};
                writeScriptFile(
                    f.file, shrunk,
                    hang ? "hang script: it did not end within its bound of real time; the "
                           "threads' stacks as it hung: " + *w.hungStacks
                         : std::string("the process ended in this script (run it with --replay "
                                       "to see how)"));
                std::cout << "explore: " << name << " (seed " << seed << ", " << f.steps << " of "
                          << f.fullSteps << " steps): " << f.file << std::endl;
                finds.push_back(f);
                if (Clock::now() < deadline && spawn(w, seed + jobs))
                    ++alive;
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "explore: " << ran << " scripts in " << static_cast<int>(elapsed) << " s, "
              << (elapsed > 0 ? static_cast<double>(ran) / elapsed : 0.0) << " scripts per second ("
              << options.jobs << " jobs), " << finds.size() << " breaches found"
              << (crashed ? ", " + std::to_string(crashed) + " of them crashes" : "")
              << (hung ? ", " + std::to_string(hung) + " of them hangs" : "") << "\n";
    for (const auto& f : finds)
        std::cout << "  " << f.rule << " " << f.subject << "  seed " << f.seed << "  steps "
                  << f.steps << "/" << f.fullSteps << "  at " << static_cast<int>(f.after)
                  << " s  " << f.file << "\n";
    return finds.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const OwnHome home;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        uint64_t n = 0;
        if (arg == "--seconds") {
            const char* v = value();
            if (!v || !parseUnsigned(v, n) || n == 0)
                return usage("--seconds takes a positive whole number");
            options.seconds = static_cast<double>(n);
        } else if (arg == "--jobs") {
            const char* v = value();
            if (!v || !parseUnsigned(v, n) || n == 0 || n > 256)
                return usage("--jobs takes a number from 1 to 256");
            options.jobs = static_cast<int>(n);
        } else if (arg == "--seed") {
            const char* v = value();
            if (!v || !parseUnsigned(v, n))
                return usage("--seed takes a whole number");
            options.seed = n;
        } else if (arg == "--only") {
            const char* v = value();
            if (!v)
                return usage("--only takes a regular expression");
            options.only = v;
        } else if (arg == "--out") {
            const char* v = value();
            if (!v)
                return usage("--out takes a folder");
            options.out = v;
        } else if (arg == "--print") {
            const char* v = value();
            if (!v || !parseUnsigned(v, n))
                return usage("--print takes a seed");
            options.print = n;
        } else if (arg == "--replay") {
            while (i + 1 < argc && argv[i + 1][0] != '-')
                options.replay.push_back(argv[++i]);
            if (options.replay.empty())
                return usage("--replay takes script files");
        } else if (arg == "--held") {
            const char* v = value();
            if (!v || !parseUnsigned(v, n) || n == 0)
                return usage("--held takes a positive whole number");
            options.held = n;
        } else if (arg == "--slack") {
            const char* v = value();
            if (!v || !parseUnsigned(v, n) || n == 0 || n > 3600)
                return usage("--slack takes a number of seconds from 1 to 3600");
            options.slack = std::chrono::seconds(n);
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--library-log") {
            options.libraryLog = true;
        } else if (arg == "--list") {
            options.list = true;
        } else {
            return usage("unknown argument \"" + arg + "\"");
        }
    }
    if (!options.only.empty()) {
        try {
            std::regex check(options.only);
        } catch (const std::regex_error&) {
            return usage("--only: \"" + options.only + "\" is not a regular expression");
        }
    }
    // The library's debug log would drown the report and cost most of the time.
    static VLSilentDebugLogger silent;
    if (!options.libraryLog)
        VLDebugLogger::setDelegate(&silent);
    const auto tables = allTables();
    if (options.list) {
        for (const auto& r : tables.rows)
            std::cout << "row " << r.surface << "\n";
        for (const auto& e : tables.events) {
            std::cout << "event " << e.name << " (";
            for (size_t i = 0; i < e.areas.size(); ++i)
                std::cout << (i ? " " : "") << e.areas[i];
            std::cout << ")\n";
        }
        for (const auto& p : tables.pending)
            std::cout << "pending " << p.operation << ": " << p.reason << "\n";
        std::cout << "pending: " << tables.pending.size() << " request operations with no row yet\n";
        return 0;
    }
    if (options.print) {
        GeneratorOptions generatorOptions;
        generatorOptions.only = options.only;
        std::cout << printScript(generateScript(tables, *options.print, generatorOptions));
        return 0;
    }
    if (options.held) {
        // The first seeds from --seed on whose scripts hold: for a fixed set of seeds that a
        // test keeps running.
        GeneratorOptions generatorOptions;
        generatorOptions.only = options.only;
        uint64_t found = 0;
        for (uint64_t seed = options.seed; found < options.held; ++seed) {
            const auto script = generateScript(tables, seed, generatorOptions);
            if (runScript(tables, script).ok()) {
                std::cout << seed << " (" << script.steps.size() << " steps)" << std::endl;
                ++found;
            }
        }
        return 0;
    }
    if (!options.replay.empty()) {
        int status = 0;
        for (const auto& path : options.replay) {
            std::string error;
            const auto script = readScriptFile(path, &error);
            if (!script) {
                std::cerr << "explore: " << error << "\n";
                status = 2;
                continue;
            }
            std::function<void(const std::string&)> trace;
            if (options.trace)
                trace = [](const std::string& line) { std::cout << line << "\n"; };
            Watchdog watchdog([&](const std::string& stacks) {
                std::cout << path << ": breached\n"
                          << rule::kHang << " script: it did not end within "
                          << std::chrono::duration_cast<std::chrono::seconds>(
                                 scriptBound(*script, options.slack))
                                 .count()
                          << " s of real time; the threads' stacks:\n"
                          << stacks << std::flush;
            });
            const Armed armed(watchdog, scriptBound(*script, options.slack));
            const auto result = runScript(tables, *script, trace);
            if (!result.error.empty()) {
                std::cerr << "explore: " << path << ": " << result.error << "\n";
                status = 2;
            } else if (!result.breaches.empty()) {
                std::cout << path << ": breached\n" << describe(result.breaches);
                status = std::max(status, 1);
            } else {
                std::cout << path << ": held\n";
            }
        }
        return status;
    }
    return campaign(tables, options);
}
