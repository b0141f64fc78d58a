#include "spokewire/AntLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace spokewire {

namespace {

// A bare library name is looked up in the lib folder beside the program's own bin folder
// first, as the program's run path says; the run path alone is not enough when a sanitizer
// runtime stands between the program and dlopen.
std::string besideProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    std::string candidate = dir + "/../lib/" + name;
    return access(candidate.c_str(), R_OK) == 0 ? candidate : name;
}

}  // namespace

AntLibrary::~AntLibrary() {
    ANT_UnLoad();
}

AntLibrary& AntLibrary::shared() {
    static AntLibrary library;
    return library;
}

bool AntLibrary::ANT_Load(const std::string& path) {
    if (bLoaded)
        return true;
    error.clear();
    handle = dlopen(besideProgram(path).c_str(), RTLD_NOW);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
        return false;
    }
    bool complete = true;
#define SPOKEWIRE_ANT_BIND(name, required)                         \
    name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
    if (!name && required && complete) {                           \
        complete = false;                                          \
        error = #name;                                             \
    }
    SPOKEWIRE_ANT_FUNCTIONS(SPOKEWIRE_ANT_BIND)
#undef SPOKEWIRE_ANT_BIND
    if (!complete) {
        std::string missing = error;
        ANT_UnLoad();
        error = missing;
        return false;
    }
    ANT_SimulatedWorldError = reinterpret_cast<decltype(ANT_SimulatedWorldError)>(
        dlsym(handle, "ANT_SimulatedWorldError"));
    ANT_StickProblem =
        reinterpret_cast<decltype(ANT_StickProblem)>(dlsym(handle, "ANT_StickProblem"));
    bLoaded = true;
    return true;
}

bool AntLibrary::ANT_LibVersionSupport() const {
    return bLoaded && ANT_LibVersion;
}

void AntLibrary::ANT_UnLoad() {
    if (handle)
        dlclose(handle);
    handle = nullptr;
    clear();
}

void AntLibrary::clear() {
#define SPOKEWIRE_ANT_RESET(name, required) name = nullptr;
    SPOKEWIRE_ANT_FUNCTIONS(SPOKEWIRE_ANT_RESET)
#undef SPOKEWIRE_ANT_RESET
    ANT_SimulatedWorldError = nullptr;
    ANT_StickProblem = nullptr;
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
    bLoaded = false;
}

}  // namespace spokewire
