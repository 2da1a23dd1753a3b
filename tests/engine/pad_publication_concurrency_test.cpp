// The message thread publishes pad-override sets while an audio thread takes
// them: every set the audio thread takes is whole and alive (a released or
// half-built set would show as a wrong record here, or as a use after free
// under AddressSanitizer), and the generation never goes back.

#include "engine/pad_publication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {
namespace {

constexpr int kPublications = 20000;

// Set number n: 1 to 4 pads, each naming n and carrying n as its gain and,
// on key 36, a sensitivity that names n too.
SamplerPadOverrides numberedSet(int n) {
    SamplerPadOverrides pads;
    for (int i = 0; i <= n % 4; ++i) {
        SamplerPadOverride p;
        p.id = "pad-" + std::to_string(n) + "-" + std::to_string(i);
        p.mask = kPadGain | kPadVelocitySensitivity;
        p.gain = n;
        p.velocitySensitivity = static_cast<double>(n % 1000) / 1000.0;
        pads.push_back(std::move(p));
    }
    return pads;
}

// The faults of one taken set, empty when it is whole.
std::string faultsOf(const SamplerPadOverrides& pads) {
    if (pads.empty() || pads.size() > 4) return "size " + std::to_string(pads.size());
    const int n = static_cast<int>(pads.front().gain);
    if (static_cast<int>(pads.size()) != n % 4 + 1)
        return "size does not match set " + std::to_string(n);
    for (std::size_t i = 0; i < pads.size(); ++i) {
        const std::string id = "pad-" + std::to_string(n) + "-" + std::to_string(i);
        if (pads[i].id != id || pads[i].gain != n)
            return "pad " + pads[i].id + " in set " + std::to_string(n);
    }
    return {};
}

TEST(PadPublicationConcurrency, TheAudioThreadOnlyEverSeesWholeLiveSets) {
    SamplerPadPublication publication;
    const SamplerPadZoneKey zones[] = {{"pad-0-0", 36, 36, 0}};
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> seen{0};         // sets the audio thread has checked so far
    std::atomic<bool> stopped{false}; // the audio thread left its loop
    std::string fault;

    std::thread audio([&] {
        uint32_t lastGeneration = 0;
        int count = 0;
        while (!done.load(std::memory_order_acquire) && fault.empty()) {
            const uint32_t generation = publication.generation();
            const SamplerPadOverrides* pads = publication.acquire();
            if (generation < lastGeneration)
                fault = "generation went back to " + std::to_string(generation);
            lastGeneration = generation;
            if (pads == nullptr) continue;
            if (std::string f = faultsOf(*pads); !f.empty()) fault = f;
            const float s = publication.velocitySensitivity(36);
            if (!(s >= 0.0f && s <= 1.0f)) fault = "sensitivity " + std::to_string(s);
            ++count;
            seen.store(count, std::memory_order_release);
        }
        stopped.store(true, std::memory_order_release);
        publication.releaseInUse();
        taken.store(count, std::memory_order_release);
    });

    // Now and then the publisher waits until the audio thread has taken
    // another set, so that the two really interleave even on a single core
    // (where the publisher could otherwise finish before the audio thread
    // first runs).
    int lastSeen = 0;
    for (int n = 0; n < kPublications; ++n) {
        ASSERT_TRUE(publication.publish(numberedSet(n), zones));
        if (n % 500 != 499) continue;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.load(std::memory_order_acquire) == lastSeen &&
               std::chrono::steady_clock::now() < giveUp &&
               !stopped.load(std::memory_order_acquire))
            std::this_thread::yield();
        lastSeen = seen.load(std::memory_order_acquire);
    }
    done.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(fault, "");
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(publication.generation(), static_cast<uint32_t>(kPublications));
    // The audio thread no longer uses a set: the next publication frees them all.
    ASSERT_TRUE(publication.publish(numberedSet(1), zones));
    EXPECT_EQ(publication.retiredCount(), 0u);
}

} // namespace
} // namespace velto::test
