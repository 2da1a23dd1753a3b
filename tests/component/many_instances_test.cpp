// As many plug-in instances in one host process as a big project holds, each
// set up, activated and transposing notes by a setting of its own; half of
// them released while the rest go on, and new ones taking their places. The
// resident memory each instance costs is printed (the test asserts nothing
// about it: it depends on the allocator and the machine).

#include "tests/component/processor_support.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kInstances = 512;
constexpr int32 kBlock = 256;

// The process's resident set, in bytes (0 when /proc cannot tell).
long residentBytes() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

struct Instance {
    std::unique_ptr<host::PluginInstance> plugin;
    host::ProcessBlock block;
    int semitones = 0;
};

class ManyInstancesTest : public RunningProcessorTest {
protected:
    // Instance `i` of a round shifts by its own amount, -36 to +36.
    static int shiftOf(int i) { return (i * 7) % 73 - 36; }

    bool start(Instance& in, int i) {
        in.plugin = started(48000, kBlock);
        in.semitones = shiftOf(i);
        return in.plugin != nullptr;
    }

    // One block with the instance's setting at frame 0 and a note-on and
    // note-off whose frames and pitch depend on the instance and the block;
    // true when exactly the shifted pair came back.
    static bool playsExactly(Instance& in, int i, int n, std::string& fault) {
        const int32 at = (i * 13 + n * 31) % 200;
        const auto pitch = static_cast<int16>(40 + (i + n) % 48);
        in.block.clearInputs();
        in.block.inputChanges.addPoint(kSemitones, 0, semitonesValue(in.semitones));
        in.block.inputEvents.add(host::noteOn(at, pitch, midiVelocity(90)));
        in.block.inputEvents.add(host::noteOff(at + 40, pitch));
        const tresult result = in.plugin->process(in.block, kBlock);
        const auto shifted = static_cast<int16>(pitch + in.semitones);
        const std::vector<NoteOut> expected = {on(at, shifted, midiVelocity(90)),
                                               off(at + 40, shifted)};
        const std::vector<NoteOut> got = notesOut(in.block.outputEvents);
        if (result == kResultOk && got == expected) return true;
        fault = "block " + std::to_string(n) + ": result " + std::to_string(result) + ", " +
                ::testing::PrintToString(got) + " instead of " + ::testing::PrintToString(expected);
        return false;
    }

    // Plays `blocks` blocks through every live instance, instance by instance
    // within each block; the number of instances that went wrong.
    static int playAll(std::vector<Instance>& all, int blocks) {
        int wrong = 0;
        for (int n = 0; n < blocks; ++n) {
            for (int i = 0; i < static_cast<int>(all.size()); ++i) {
                if (!all[std::size_t(i)].plugin) continue;
                std::string fault;
                if (playsExactly(all[std::size_t(i)], i, n, fault)) continue;
                if (wrong++ < 3) ADD_FAILURE() << "instance " << i << ", " << fault;
            }
        }
        return wrong;
    }
};

TEST_F(ManyInstancesTest, FiveHundredTwelveInstancesEachTransposeByTheirOwnSetting) {
    // The first instance maps what every instance shares (the bundle's code,
    // the kernel's directory), so it is not counted.
    std::vector<Instance> all(kInstances);
    ASSERT_TRUE(start(all[0], 0));
    const long before = residentBytes();
    for (int i = 1; i < kInstances; ++i)
        ASSERT_TRUE(start(all[std::size_t(i)], i)) << "instance " << i;
    EXPECT_EQ(playAll(all, 3), 0);
    const long during = residentBytes();

    // Every other instance goes; the rest are not disturbed.
    for (int i = 0; i < kInstances; i += 2)
        all[std::size_t(i)].plugin.reset();
    EXPECT_EQ(playAll(all, 2), 0);
    const long afterRelease = residentBytes();

    // New instances take the freed places, with settings of their own.
    for (int i = 0; i < kInstances; i += 2) {
        ASSERT_TRUE(start(all[std::size_t(i)], i)) << "instance " << i;
        all[std::size_t(i)].semitones = shiftOf(i + 1);
    }
    EXPECT_EQ(playAll(all, 2), 0);

    all.clear();
    std::printf("resident memory: %.1f KiB per instance over %d instances (%.1f MiB); "
                "%.1f MiB after releasing half of them\n",
                double(during - before) / 1024.0 / (kInstances - 1), kInstances - 1,
                double(during - before) / 1048576.0, double(afterRelease - before) / 1048576.0);
}

// Processors created in a row must not lie at one regular distance from each
// other: a thread playing some of them would have the stride prefetcher read
// ahead into the next one, which another thread is writing. The processor is
// at a fixed place in its object, so its interface's address tells where.
TEST_F(ManyInstancesTest, ProcessorsCreatedInARowLieAtDistancesThatChangeEveryTime) {
    constexpr size_t kInARow = 24;
    std::vector<Instance> all(kInARow);
    std::vector<intptr_t> at;
    for (size_t i = 0; i < kInARow; ++i) {
        ASSERT_TRUE(start(all[i], static_cast<int>(i))) << "instance " << i;
        at.push_back(reinterpret_cast<intptr_t>(all[i].plugin->processor()));
    }
    for (size_t i = 2; i < kInARow; ++i)
        EXPECT_NE(at[i] - at[i - 1], at[i - 1] - at[i - 2])
            << "instances " << i - 2 << " to " << i << " at one distance";
    EXPECT_EQ(playAll(all, 2), 0);
}

} // namespace
} // namespace velto::testing
