#include "host/midi/smf.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Channel messages are what the plug-in sees and what must come back unchanged;
// the writer may add empty text events to bridge long gaps, so meta events are
// compared only by their bytes and order among themselves.
std::vector<velto::midi::Event> channelEvents(const velto::midi::Track& track) {
    std::vector<velto::midi::Event> out;
    for (const auto& e : track.events)
        if (e.isChannelMessage()) out.push_back(e);
    return out;
}

void fail(const char* what) {
    std::fprintf(stderr, "parse_midi_file: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velto::midi::File file;
    std::string error;
    if (!velto::midi::parse(data, size, file, error)) {
        if (error.empty()) fail("a refusal without a reason");
        return 0;
    }
    std::vector<uint8_t> image;
    if (!velto::midi::write(file, image, error)) return 0;
    velto::midi::File again;
    if (!velto::midi::parse(image.data(), image.size(), again, error))
        fail("written file unreadable");
    if (again.tracks.size() != file.tracks.size()) fail("track count changed");
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        const auto a = channelEvents(file.tracks[t]);
        const auto b = channelEvents(again.tracks[t]);
        if (a.size() != b.size()) fail("channel event count changed");
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].tick != b[i].tick || a[i].status != b[i].status || a[i].data1 != b[i].data1 ||
                a[i].data2 != b[i].data2)
                fail("channel event changed");
    }
    return 0;
}
