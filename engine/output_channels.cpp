#include "engine/output_channels.h"

namespace velto {
namespace {

bool inNoteRange(double note) {
    return note >= 0.0 && note <= 127.0;
}

bool sameKindAndFrame(const velto_kernel_output& a, const velto_kernel_output& b) {
    return a.kind == b.kind && a.frame == b.frame;
}

} // namespace

bool OutputChannelMatcher::explainsOutputs(const velto_kernel_output* outputs, uint32_t m,
                                           uint32_t index, uint32_t count) const noexcept {
    const velto_kernel_output& o = outputs[index];
    const auto alike = [&](const Note& n) {
        return double(n.kind) == o.kind && double(n.frame) == o.frame;
    };
    const double interval = o.a - notes_[m].pitch;
    for (uint32_t j = cursor_; j < m; ++j)
        if (alike(notes_[j]) && inNoteRange(notes_[j].pitch + interval)) return false;
    uint32_t next = index + 1; // the next output alike
    for (uint32_t j = m + 1; j < count_; ++j) {
        const Note& n = notes_[j];
        if (!alike(n) || !inNoteRange(n.pitch + interval)) continue;
        while (next < count && !sameKindAndFrame(outputs[next], o))
            ++next;
        if (next == count || outputs[next].a != n.pitch + interval) return false;
        ++next;
    }
    return true;
}

uint32_t OutputChannelMatcher::channelOf(const velto_kernel_output* outputs, uint32_t index,
                                         uint32_t count) noexcept {
    const velto_kernel_output& o = outputs[index];
    uint32_t first = count_;
    for (uint32_t m = cursor_; m < count_; ++m) {
        const Note& n = notes_[m];
        if (double(n.kind) != o.kind || double(n.frame) != o.frame) continue;
        if (first == count_) first = m;
        if (explainsOutputs(outputs, m, index, count)) {
            first = m;
            break;
        }
    }
    if (first == count_) return 0;
    cursor_ = first + 1;
    return notes_[first].channel;
}

} // namespace velto
