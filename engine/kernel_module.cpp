#include "engine/kernel_module.h"

#include "product/declaration.h"

#include <cstdio>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velto {
namespace {

std::atomic<bool> gKernelTrapped{false};

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

} // namespace

extern "C" void velto_engine_panic_sink(void* /*context*/, const uint8_t* packet, size_t length,
                                        uint64_t /*site*/) {
    gKernelTrapped.store(true, std::memory_order_release);
    const int shown = packet == nullptr ? 0 : static_cast<int>(length > 65536 ? 65536 : length);
    std::fprintf(stderr, "velto-plugin-shell: lumac trap: %.*s\n", shown,
                 packet == nullptr ? "" : reinterpret_cast<const char*>(packet));
    std::fflush(stderr);
}

bool kernelTrappedInProcess() noexcept {
    return gKernelTrapped.load(std::memory_order_acquire);
}

KernelModule::KernelModule(const velto_kernel_api* api, void (*release)()) noexcept
    : api_(api), release_(release),
      serialised_(api == nullptr || (api->properties & VELTO_KERNEL_INSTANCE_STATE) == 0) {}

void KernelModule::initialiseOnce() {
    if (api_ == nullptr || initialised()) return;
    std::lock_guard<std::mutex> once(once_);
    if (initialised()) return;
    KernelModuleLock hold(*this);
    api_->set_panic_sink(&velto_engine_panic_sink, nullptr);
    api_->runtime_init();
    initialised_.store(true, std::memory_order_release);
}

void KernelModule::releaseProcessState() {
    std::lock_guard<std::mutex> once(once_);
    if (!initialised()) return;
    KernelModuleLock hold(*this);
    if (release_ != nullptr) release_();
    initialised_.store(false, std::memory_order_release);
}

void KernelModule::spinUntilLocked() noexcept {
    do {
        while (locked_.load(std::memory_order_relaxed))
            cpuRelax();
    } while (!tryLockModule());
}

KernelModule* KernelModule::builtIn() {
    static KernelModule module(
        product::thisProduct().kernel.api ? product::thisProduct().kernel.api() : nullptr,
        product::thisProduct().kernel.release);
    return &module;
}

} // namespace velto
