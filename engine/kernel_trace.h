#pragma once
// The process-wide plain-text trace of what the engines send to the kernel,
// switched on by the environment variable "VELTO_KERNEL_TRACE" (a path the
// trace is appended to). The file and the block counter are shared by every
// engine in the process.
//
// The variable is read and the file opened once, from the first engine setup
// (main thread), so an untraced audio path makes no system call at all.

#include <cstdint>
#include <cstdio>

namespace velto {

// Main thread: the first call reads the variable and, when it names a path,
// opens it for appending; the file stays open for the life of the process.
void openKernelTraceOnce();

// Any thread: the trace file, or null while tracing is off.
std::FILE* kernelTraceFile() noexcept;

// Any thread: the next value of the process-wide block counter (1, 2, ...).
unsigned long long nextKernelTraceBlock() noexcept;

} // namespace velto
