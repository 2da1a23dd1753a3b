#pragma once
// Reading a host's state stream to its end, for processor and controller alike.
// Main thread only (state calls never run on the audio thread).

#include "pluginterfaces/base/ibstream.h"

#include <string>

namespace velto {

// What becomes of the bytes a failing read reports: the processor keeps them
// (a stream may deliver its last piece with an error), the controller drops
// them (an error delivers nothing).
enum class FailedReadBytes { kept, dropped };

// Reads `stream` in pieces of 4096 bytes until a read fails or delivers a
// short piece. A count outside the piece is taken as 0 (negative) or the whole
// piece (larger).
std::string readWholeStream(Steinberg::IBStream& stream, FailedReadBytes failed);

} // namespace velto
