#pragma once
// Hints to the kernel about how a large buffer will be used. Any thread; not
// for the audio thread (each hint is a system call).

#include <cstddef>
#include <cstdint>

namespace velto {

// Asks for the whole 2 MB pages inside [data, data + length) to be backed by
// huge pages when first touched, so filling a fresh multi-megabyte buffer
// takes a few page faults instead of thousands. Only a hint: where the system
// does not offer it, nothing changes. Contents are never affected.
void adviseHugePages(void* data, std::size_t length);

// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t physicalMemoryBytes();

} // namespace velto
