#include "spokewire/AntLibrary.h"

#include <dlfcn.h>

namespace spokewire {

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
    handle = dlopen(path.c_str(), RTLD_NOW);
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
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
    bLoaded = false;
}

}  // namespace spokewire
