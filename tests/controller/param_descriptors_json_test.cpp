// The hello's parameter descriptors: the writer's exact text for every kind of
// descriptor, and the rule cases the page's conversions are checked against
// too (tests/ui/params.test.js reads the same file), run through the
// plug-in's own conversions.

#include "controller/param_descriptors_json.h"
#include "product/params.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace velto {
namespace {

const char* const kModes[] = {"Off", "Lo \"w\"", "Hi\\"};
const char* const kNoEntries[] = {nullptr};

// One descriptor of each shape the writer must tell apart.
const velto_param_desc kTable[] = {
    {0, "t.mode", "Mode", "Test", VELTO_PARAM_KIND_LIST, 0, 0, 0, 1, 0.5, "", 3, kModes},
    {1, "t.gate", "Gate", nullptr, VELTO_PARAM_KIND_TOGGLE, 0, 1, 0, 0, 0, "dB", 0, nullptr},
    {2, "t.fine", "Fine", "Test", VELTO_PARAM_KIND_CONTINUOUS, -0.5, 2.5, 0.25, 0.25, 0.25, "%", 0,
     nullptr},
    {3, "t.odd", "Odd", "Test", 7, -1, 1, 0, 0, 0.5, "", 0, nullptr},
    {4, "t.one", "One", "Test", VELTO_PARAM_KIND_LIST, 0, 0, 0, 0, 0, "", 1, kNoEntries},
};

TEST(ParamDescriptorsJson, WritesEveryFieldOfEachDescriptorInTableOrder) {
    std::string out = "x";
    writeParamDescriptorsJson(out, kTable, 5);
    EXPECT_EQ(
        out,
        R"(x[{"id":0,"path":"t.mode","name":"Mode","group":"Test","kind":"list","min":0,"max":0,)"
        R"("step":0,"stepCount":2,"defaultPlain":1,"defaultNormalized":0.5,"units":"","valueCount":3,)"
        R"("valueStrings":["Off","Lo \"w\"","Hi\\"]},)"
        R"({"id":1,"path":"t.gate","name":"Gate","group":"","kind":"toggle","min":0,"max":1,"step":0,)"
        R"("stepCount":1,"defaultPlain":0,"defaultNormalized":0,"units":"dB","valueCount":0,)"
        R"("valueStrings":null},)"
        R"({"id":2,"path":"t.fine","name":"Fine","group":"Test","kind":"continuous","min":-0.5,)"
        R"("max":2.5,"step":0.25,"stepCount":0,"defaultPlain":0.25,"defaultNormalized":0.25,)"
        R"("units":"%","valueCount":0,"valueStrings":null},)"
        R"({"id":3,"path":"t.odd","name":"Odd","group":"Test","kind":"continuous","min":-1,"max":1,)"
        R"("step":0,"stepCount":0,"defaultPlain":0,"defaultNormalized":0.5,"units":"","valueCount":0,)"
        R"("valueStrings":null},)"
        R"({"id":4,"path":"t.one","name":"One","group":"Test","kind":"list","min":0,"max":0,"step":0,)"
        R"("stepCount":1,"defaultPlain":0,"defaultNormalized":0,"units":"","valueCount":1,)"
        R"("valueStrings":[""]}])");
    EXPECT_TRUE(nlohmann::json::accept(out.substr(1)));
}

TEST(ParamDescriptorsJson, AnEmptyTableIsAnEmptyArray) {
    for (const velto_param_desc* table : {static_cast<const velto_param_desc*>(nullptr), kTable}) {
        std::string out;
        writeParamDescriptorsJson(out, table, 0);
        EXPECT_EQ(out, "[]");
    }
}

//------------------------------------------------------------------------
// the rule cases shared with the page
//------------------------------------------------------------------------

nlohmann::json ruleCases() {
    std::ifstream file(VELTO_PARAM_RULE_CASES);
    return nlohmann::json::parse(file);
}

// Descriptors read back from their JSON form, owning their texts.
class ReadTable {
public:
    explicit ReadTable(const nlohmann::json& list) {
        for (const auto& d : list)
            descs_.push_back(read(d));
    }
    const std::vector<velto_param_desc>& descs() const { return descs_; }

private:
    const char* keep(const std::string& text) {
        texts_.push_back(std::make_unique<std::string>(text));
        return texts_.back()->c_str();
    }

    velto_param_desc read(const nlohmann::json& d) {
        const nlohmann::json& kinds = {"continuous", "list", "toggle"};
        const auto kind = std::find(kinds.begin(), kinds.end(), d.at("kind"));
        const char* const* strings = nullptr;
        if (!d.at("valueStrings").is_null()) {
            lists_.emplace_back();
            for (const auto& s : d.at("valueStrings"))
                lists_.back().push_back(keep(s));
            lists_.back().push_back(nullptr); // an empty list is still a list
            strings = lists_.back().data();
        }
        return {d.at("id"),
                keep(d.at("path")),
                keep(d.at("name")),
                keep(d.at("group")),
                int32_t(kind - kinds.begin()),
                d.at("min"),
                d.at("max"),
                d.at("step"),
                d.at("defaultPlain"),
                d.at("defaultNormalized"),
                keep(d.at("units")),
                d.at("valueCount"),
                strings};
    }

    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::vector<const char*>> lists_;
    std::vector<velto_param_desc> descs_;
};

TEST(ParamRuleCases, TheDescriptorsAreWhatTheWriterWritesForThem) {
    const nlohmann::json cases = ruleCases();
    const ReadTable table(cases.at("descriptors"));
    std::string out;
    writeParamDescriptorsJson(out, table.descs().data(), uint32_t(table.descs().size()));
    EXPECT_EQ(nlohmann::json::parse(out), cases.at("descriptors"));
}

TEST(ParamRuleCases, ThePlugInsConversionsGiveEveryCase) {
    const nlohmann::json cases = ruleCases();
    const ReadTable table(cases.at("descriptors"));
    const auto& descs = table.descs();
    for (const auto& c : cases.at("toPlain"))
        EXPECT_EQ(toPlain(descs.at(c[0]), c[1]), double(c[2])) << "toPlain " << c.dump();
    for (const auto& c : cases.at("toNormalized"))
        EXPECT_EQ(toNormalized(descs.at(c[0]), c[1]), double(c[2])) << "toNormalized " << c.dump();
    for (const auto& c : cases.at("displayText"))
        EXPECT_EQ(paramDisplayText(descs.at(c[0]), c[1]), c[2].get<std::string>())
            << "displayText " << c.dump();
    // Typed text: refused (null), or read and then snapped as a host's value is.
    for (const auto& c : cases.at("parseText")) {
        double x = -5.0;
        const bool ok = paramParseText(descs.at(c[0]), c[1].get<std::string>().c_str(), x);
        EXPECT_EQ(ok, !c[2].is_null()) << "parseText " << c.dump();
        if (ok && !c[2].is_null()) {
            EXPECT_EQ(toPlain(descs.at(c[0]), x), double(c[2])) << "parseText " << c.dump();
        }
    }
}

} // namespace
} // namespace velto
