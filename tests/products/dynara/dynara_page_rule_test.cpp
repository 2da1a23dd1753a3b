// The page draws Dynara's curve with its own copy of the rule
// (products/dynara/ui/js/curve.js); this holds that copy to what the built
// bundle sends, for every velocity and a table of settings, so that the graph
// a musician reads cannot drift from what reaches the instrument.

#include "tests/support/bundle_under_test.h"

#include "host/messages.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using DynaraPageRule = BundleTest;

struct Setting {
    bool on;
    double curve, floor, ceiling;
};

constexpr Setting kSettings[] = {
    {true, 0, 1, 127},   {true, 100, 1, 127}, {true, -100, 1, 127},
    {true, 37, 20, 100}, {true, -63, 30, 90}, {true, 50, 90, 40},
    {true, 0, 127, 127}, {false, 80, 60, 70}, {true, 13, 1, 2},
};

constexpr int kVelocities = 127;

// What the page's rule gives for velocities 1..127 under each setting, one
// line of numbers per setting, computed by the page's own module in Node.
std::vector<std::vector<int>> pageVelocities() {
    std::ostringstream script;
    script << "import('" << VELTO_DYNARA_CURVE_JS << "').then(({curvedVelocity}) => {"
           << "for (const [on, curve, floor, ceiling] of [";
    for (const Setting& s : kSettings)
        script << "[" << (s.on ? "true" : "false") << "," << s.curve << "," << s.floor << ","
               << s.ceiling << "],";
    script << "]) { const row = []; for (let v = 1; v <= " << kVelocities << "; ++v) "
           << "row.push(curvedVelocity(v, {on, curve, floor, ceiling})); "
           << "console.log(row.join(' ')); } })";
    const std::string command = std::string(VELTO_NODE) + " -e \"" + script.str() + "\"";
    std::vector<std::vector<int>> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return rows;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream numbers(line);
        std::vector<int> row;
        for (int v; numbers >> v;)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

double normalized(double plain, double min, double max) {
    return (plain - min) / (max - min);
}

TEST_F(DynaraPageRule, ThePageDrawsWhatTheBundleSends) {
    const std::vector<std::vector<int>> page = pageVelocities();
    ASSERT_EQ(page.size(), std::size(kSettings)) << "the page's rule did not run in Node";
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin->setupProcessing(48000, 512), kResultOk);
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    plugin->setProcessing(true);
    host::ProcessBlock block;
    for (size_t s = 0; s < std::size(kSettings); ++s) {
        const Setting& setting = kSettings[s];
        block.clearInputs();
        block.inputChanges.addPoint(0, 0, setting.on ? 1.0 : 0.0);
        block.inputChanges.addPoint(1, 0, normalized(setting.curve, -100, 100));
        block.inputChanges.addPoint(2, 0, normalized(setting.floor, 1, 127));
        block.inputChanges.addPoint(3, 0, normalized(setting.ceiling, 1, 127));
        // Four frames apart, so that no kernel call gets more notes than it takes.
        for (int v = 1; v <= kVelocities; ++v)
            block.inputEvents.add(host::noteOn(4 * v, 60, static_cast<float>(v / 127.0), 0));
        ASSERT_EQ(plugin->process(block.prepare(512)), kResultOk);
        const auto& out = block.outputEvents.events();
        ASSERT_EQ(out.size(), static_cast<size_t>(kVelocities)) << "setting " << s;
        ASSERT_EQ(page[s].size(), static_cast<size_t>(kVelocities)) << "setting " << s;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::lround(out[i].noteOn.velocity * 127), page[s][i])
                << "setting " << s << ", velocity " << i + 1;
    }
}

} // namespace
} // namespace velto::testing
