#pragma once
// The largest single allocation any thread of the process makes while a test watches, seen
// through the sanitizer runtime's allocation hooks. Without a sanitizer runtime nothing is seen
// (available() is false).

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));

class LargestAllocation {
  public:
    static bool available() {
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks != nullptr &&
            __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onFree) != 0;
        return installed;
    }
    static void watch() {
        largest().store(0);
        watching().store(available());
    }
    // The largest allocation since watch().
    static size_t stop() {
        watching().store(false);
        return largest().load();
    }

  private:
    static std::atomic<bool>& watching() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<size_t>& largest() {
        static std::atomic<size_t> size{0};
        return size;
    }
    static void onAllocate(const volatile void*, size_t size) {
        if (!watching().load(std::memory_order_relaxed))
            return;
        size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size)) {
        }
    }
    static void onFree(const volatile void*) {}
};
