#include "engine/kernel_trace.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace velto {
namespace {

std::atomic<std::FILE*> gTraceFile{nullptr};
std::atomic<unsigned long long> gTraceBlocks{0};
std::once_flag gTraceOnce;

// The stream's buffer is ours, so the first line written from an audio thread
// does not make the C library allocate one.
char gTraceBuffer[1 << 16];

} // namespace

void openKernelTraceOnce() {
    std::call_once(gTraceOnce, [] {
        const char* path = std::getenv("VELTO_KERNEL_TRACE");
        if (path == nullptr || path[0] == '\0') return;
        std::FILE* file = std::fopen(path, "a");
        if (file == nullptr) return;
        std::setvbuf(file, gTraceBuffer, _IOFBF, sizeof gTraceBuffer);
        gTraceFile.store(file, std::memory_order_release);
    });
}

std::FILE* kernelTraceFile() noexcept {
    return gTraceFile.load(std::memory_order_acquire);
}

unsigned long long nextKernelTraceBlock() noexcept {
    return gTraceBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace velto
