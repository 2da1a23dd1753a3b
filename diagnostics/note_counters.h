#pragma once
// Note counters: the note events (note-on, note-off, poly pressure) the
// processor read from the host's input lists and added to its output lists
// since activation or the last reset. NoteCounters is a wire format: its 8
// bytes travel raw (native little-endian) in msg::kNoteCounters.

#include "product/bridge_message_ids.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace velto {

struct NoteCounters {
    uint32_t notesIn = 0;
    uint32_t notesOut = 0;
    friend bool operator==(const NoteCounters&, const NoteCounters&) = default;
};
static_assert(std::is_trivially_copyable_v<NoteCounters>);
static_assert(sizeof(NoteCounters) == 8);

// False (and `out` untouched) unless `size` is exactly one record.
inline bool noteCountersFromBytes(const void* data, std::size_t size, NoteCounters& out) {
    if (data == nullptr || size != sizeof(NoteCounters)) return false;
    std::memcpy(&out, data, sizeof out);
    return true;
}

// The page message: {"type":"velto.counters","notesIn":N,"notesOut":M}.
inline void writeNoteCountersJson(std::string& out, const NoteCounters& c) {
    out += "{\"type\":\"";
    out += bridge::kCounters;
    out += "\",\"notesIn\":";
    out += std::to_string(c.notesIn);
    out += ",\"notesOut\":";
    out += std::to_string(c.notesOut);
    out += '}';
}

} // namespace velto
