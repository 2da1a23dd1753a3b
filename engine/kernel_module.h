#pragma once
// One kernel module as the engines of this process share it: its entry-point
// table, its once-per-process initialisation and the locks that keep calls
// into it from overlapping where the kernel cannot take that.
//
// A kernel produced by the script compiler keeps process-wide state and is
// not re-entrant, while a host may run several plug-in instances on several
// audio threads. For such a kernel every engine takes the module's call lock
// around the kernel calls of a run of at most four 128-frame chunks (and
// around creation and destruction in setup), so the lock is held for a
// bounded time: per chunk at most 64 event pushes, one process call and 64
// output reads, unless the chunk is cut for holding more events than one call
// takes. It is a spin lock, so the audio thread never sleeps in the kernel's
// name.
//
// A kernel that declares per-instance state (VELTO_KERNEL_INSTANCE_STATE,
// the built-in transposer) needs no call lock: the call lock is then no lock
// at all, and instances on different threads never wait for each other. Its
// creation, destruction and module entries still take the module lock
// (`KernelModuleLock`), which only setup and module exit take.
//
// The product's kernel has one process-wide module (`builtIn`). Tests
// create a module of their own around a scripted kernel table, which gives
// each scripted kernel its own initialisation.

#include "kernel/kernel_api.h"

#include <atomic>
#include <mutex>

namespace velto {

class KernelModule {
public:
    // `api` may be null: engines on such a module have no kernel. `release`,
    // when given, frees the kernel's process-wide state (releaseProcessState).
    explicit KernelModule(const velto_kernel_api* api, void (*release)() = nullptr) noexcept;
    KernelModule(const KernelModule&) = delete;
    KernelModule& operator=(const KernelModule&) = delete;

    const velto_kernel_api* api() const noexcept { return api_; }

    // Main thread (setup). The first call registers the engine's panic sink
    // (context null) and then initialises the module; later calls, from any
    // engine, do nothing. Takes the module lock itself.
    void initialiseOnce();
    bool initialised() const noexcept { return initialised_.load(std::memory_order_acquire); }

    // Main thread, at the last module exit, while no engine uses the module:
    // frees the kernel's process-wide state and re-arms initialiseOnce, so
    // that a host that keeps the binary mapped and enters it again gets an
    // initialised kernel. Does nothing before initialisation. Takes the
    // module lock itself.
    void releaseProcessState();

    // Whether calls naming different instances must be serialised: true
    // unless the kernel declares per-instance state. Fixed at construction.
    bool serialisesInstances() const noexcept { return serialised_; }

    // Any thread. The call lock around the calls that name one instance:
    // the module lock for a kernel with shared state, nothing otherwise.
    // Never blocks in the system. Inline: every block takes it, and it is
    // almost always free.
    void lock() noexcept {
        if (serialised_) lockModule();
    }
    void unlock() noexcept {
        if (serialised_) unlockModule();
    }

    // Any thread. The module lock itself, for creation, destruction and the
    // module's entries whatever the kernel declares.
    void lockModule() noexcept {
        if (!tryLockModule()) [[unlikely]]
            spinUntilLocked();
    }
    bool tryLockModule() noexcept {
        return !locked_.load(std::memory_order_relaxed) &&
               !locked_.exchange(true, std::memory_order_acquire);
    }
    void unlockModule() noexcept { locked_.store(false, std::memory_order_release); }

    // The transposer built into this product, or null in a build without it.
    static KernelModule* builtIn();

private:
    // The contended lock: spins, pausing, until the holder lets go.
    [[gnu::cold]] void spinUntilLocked() noexcept;

    const velto_kernel_api* api_;
    void (*release_)();
    bool serialised_;
    std::mutex once_; // guards initialisation and release against each other
    std::atomic<bool> initialised_{false};
    std::atomic<bool> locked_{false};
};

// Holds a module's module lock for one scope (creation, destruction, the
// module's entries).
class KernelModuleLock {
public:
    explicit KernelModuleLock(KernelModule& module) noexcept : module_(module) {
        module_.lockModule();
    }
    ~KernelModuleLock() { module_.unlockModule(); }
    KernelModuleLock(const KernelModuleLock&) = delete;
    KernelModuleLock& operator=(const KernelModuleLock&) = delete;

private:
    KernelModule& module_;
};

// Holds a module's call lock for one scope: calls that name one instance.
class KernelCallLock {
public:
    explicit KernelCallLock(KernelModule& module) noexcept : module_(module) { module_.lock(); }
    ~KernelCallLock() { module_.unlock(); }
    KernelCallLock(const KernelCallLock&) = delete;
    KernelCallLock& operator=(const KernelCallLock&) = delete;

private:
    KernelModule& module_;
};

// The sink the engine registers with every kernel module: sets the trapped
// flag and writes "velto-plugin-shell: lumac trap: <record>" to standard error.
// Runs on the thread of the trapping kernel call, just before the runtime ends
// the process.
extern "C" void velto_engine_panic_sink(void* context, const uint8_t* packet, size_t length,
                                        uint64_t site);

// Any thread: true once a kernel trap has been reported in this process.
bool kernelTrappedInProcess() noexcept;

} // namespace velto
