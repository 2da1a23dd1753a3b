// A MIDI proxy's normalized value comes back as the MIDI value std::lround
// makes of it, ties and the doubles next to them included.

#include "component/midi_passthrough.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velto {
namespace {

uint32_t lroundValue(uint32_t controller, double normalized) {
    const double max = double(midiProxyMaxValue(controller));
    return static_cast<uint32_t>(std::lround(std::clamp(normalized, 0.0, 1.0) * max));
}

TEST(ProxyMidiValue, IsTheValueStdLroundGives) {
    for (uint32_t controller : {uint32_t(7), kMidiProxyPitchBend}) {
        const double max = double(midiProxyMaxValue(controller));
        // Every tie (k + 0.5) / max and the doubles on either side of it.
        for (double k = 0; k <= max; ++k) {
            const double tie = (k + 0.5) / max;
            for (double x : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 2.0), k / max})
                ASSERT_EQ(proxyMidiValue(controller, x), lroundValue(controller, x))
                    << "controller " << controller << " at " << x;
        }
    }
    // The largest double below 0.5 as the scaled value: x + 0.5 would round to 1.
    const double belowHalf = std::nextafter(0.5, 0.0);
    EXPECT_EQ(proxyMidiValue(7, belowHalf / 127.0), lroundValue(7, belowHalf / 127.0));
    struct Case {
        double normalized;
        uint32_t value;
    };
    for (const Case& c : {Case{-1.0, 0}, Case{0.0, 0}, Case{1.0, 127}, Case{7.0, 127},
                          Case{63.5 / 127.0, 64}, Case{-0.0, 0}})
        EXPECT_EQ(proxyMidiValue(7, c.normalized), c.value) << c.normalized;
    EXPECT_EQ(proxyMidiValue(kMidiProxyPitchBend, 1.0), 16383u);
    EXPECT_EQ(proxyMidiValue(kMidiProxyPitchBend, 0.5), 8192u) << "8191.5 rounds up";
}

} // namespace
} // namespace velto
