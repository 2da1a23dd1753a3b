// The runtime health report and the names it reports.

#include "diagnostics/diagnostic_names.h"
#include "diagnostics/runtime_health.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace velto {
namespace {

velto_runtime_diagnostic_ring ringOf(std::initializer_list<uint8_t> severities) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    for (uint8_t severity : severities)
        recordDiagnostic(ring, 4, severity, VELTO_PHASE_PROCESS, "m", "");
    return ring;
}

std::string statusOf(const std::string& report) {
    const std::string key = "\"status\":\"";
    const std::size_t at = report.find(key);
    if (at == std::string::npos) return "";
    return report.substr(at + key.size(), report.find('"', at + key.size()) - at - key.size());
}

std::string report(const velto_runtime_diagnostic_ring& ring, bool lifecycleFailed = false) {
    return writeRuntimeHealthJson(ring, "music.velto.tonara", "0.1.0", 44100, 512, lifecycleFailed);
}

TEST(DiagnosticNames, NameCodesSeveritiesAndPhasesWithTheirFallbacks) {
    const std::pair<uint32_t, const char*> codes[] = {
        {0, "runtime.unknown"},
        {1, "runtime.kernel-create-failed"},
        {3, "runtime.unsupported-processing-configuration"},
        {14, "runtime.invalid-configuration"},
        {22, "runtime.event-rejected"},
        {25, "runtime.diagnostics-overflow"},
        {26, "runtime.unknown"},
        {28, "bank.hash-mismatch"},
        {29, "runtime.unknown"},
        {40, "runtime.unknown"},
    };
    for (auto [code, name] : codes)
        EXPECT_STREQ(diagnosticCodeName(code), name) << code;

    const std::pair<uint8_t, const char*> severities[] = {
        {0, "info"}, {1, "warning"}, {2, "error"}, {3, "fatal"}, {4, "error"}, {255, "error"}};
    for (auto [severity, name] : severities)
        EXPECT_STREQ(diagnosticSeverityName(severity), name) << int(severity);

    const std::pair<uint8_t, const char*> phases[] = {
        {0, "build"},     {5, "configure"}, {7, "process"},  {9, "state"},
        {11, "shutdown"}, {12, "process"},  {200, "process"}};
    for (auto [phase, name] : phases)
        EXPECT_STREQ(diagnosticPhaseName(phase), name) << int(phase);
}

TEST(RuntimeHealthReport, AnEmptyRingIsHealthy) {
    EXPECT_EQ(report(makeRuntimeDiagnosticRing()),
              "{\"format\":\"velto-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
              "\"lifecycle\":\"configured\",\"status\":\"healthy\",\"counters\":{\"diagnostics\":0,"
              "\"diagnostics.dropped\":0},\"diagnostics\":[]}");
}

TEST(RuntimeHealthReport, WritesEachDiagnosticAndRepeatsTheFirstError) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordDiagnostic(ring, 25, VELTO_SEVERITY_WARNING, VELTO_PHASE_PROCESS,
                     "audio diagnostic queue overflowed", "dropped=8; source=audio callback");
    recordDiagnostic(ring, 14, VELTO_SEVERITY_ERROR, VELTO_PHASE_CONFIGURE, "say \"no\" \\ twice",
                     nullptr);
    const std::string warning =
        "{\"format\":\"velto-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":1,"
        "\"code\":\"runtime.diagnostics-overflow\",\"severity\":\"warning\",\"phase\":\"process\","
        "\"component\":\"shell\",\"message\":\"audio diagnostic queue overflowed\","
        "\"recoverable\":true,\"identity\":{\"moduleId\":\"music.velto.tonara\",\"version\":"
        "\"0.1.0\",\"target\":\"vst3\"},\"configuration\":{\"sampleRate\":44100,"
        "\"maxBlockFrames\":512},\"occurrence\":{\"count\":1},\"context\":{\"detail\":"
        "\"dropped=8; source=audio callback\"}}";
    const std::string error =
        "{\"format\":\"velto-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":2,"
        "\"code\":\"runtime.invalid-configuration\",\"severity\":\"error\",\"phase\":"
        "\"configure\",\"component\":\"shell\",\"message\":\"say \\\"no\\\" \\\\ twice\","
        "\"recoverable\":false,\"identity\":{\"moduleId\":\"music.velto.tonara\",\"version\":"
        "\"0.1.0\",\"target\":\"vst3\"},\"configuration\":{\"sampleRate\":44100,"
        "\"maxBlockFrames\":512},\"occurrence\":{\"count\":1}}";
    EXPECT_EQ(report(ring),
              "{\"format\":\"velto-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
              "\"lifecycle\":\"configured\",\"status\":\"failed\",\"counters\":{\"diagnostics\":2,"
              "\"diagnostics.dropped\":0},\"diagnostics\":[" +
                  warning + "," + error + "],\"firstError\":" + error + "}");
}

TEST(RuntimeHealthReport, StatusFollowsTheWorstHeldRecordDropsAndTheLifecycle) {
    struct Case {
        velto_runtime_diagnostic_ring ring;
        uint32_t dropped;
        bool lifecycleFailed;
        const char* status;
    };
    const Case cases[] = {
        {ringOf({}), 0, false, "healthy"},      {ringOf({0}), 0, false, "healthy"},
        {ringOf({0, 1}), 0, false, "degraded"}, {ringOf({}), 3, false, "degraded"},
        {ringOf({}), 0, true, "failed"},        {ringOf({1, 2}), 0, false, "failed"},
        {ringOf({3}), 0, false, "failed"},      {ringOf({7}), 0, false, "failed"},
    };
    for (const Case& c : cases) {
        velto_runtime_diagnostic_ring ring = c.ring;
        ring.dropped = c.dropped;
        const std::string text = report(ring, c.lifecycleFailed);
        EXPECT_EQ(statusOf(text), c.status) << text;
        EXPECT_NE(text.find(c.lifecycleFailed ? "\"lifecycle\":\"failed\""
                                              : "\"lifecycle\":\"configured\""),
                  std::string::npos);
    }
}

TEST(RuntimeHealthReport, CountersCountHeldAndDroppedRecords) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    for (int i = 0; i < 35; ++i)
        recordDiagnostic(ring, 4, 0, 7, "m", "");
    const std::string text = report(ring);
    EXPECT_NE(text.find("\"counters\":{\"diagnostics\":32,\"diagnostics.dropped\":3}"),
              std::string::npos);
    EXPECT_EQ(statusOf(text), "degraded");
}

TEST(RuntimeHealthReport, OnlyAHeldFirstErrorIsRepeated) {
    velto_runtime_diagnostic_ring warnings = ringOf({1, 1});
    EXPECT_EQ(report(warnings).find("firstError"), std::string::npos);

    velto_runtime_diagnostic_ring stale = ringOf({2});
    stale.firstErrorSequence = 9; // names no held record
    EXPECT_EQ(report(stale).find("firstError"), std::string::npos);
}

TEST(RuntimeHealthReport, UnknownNamesAndNonFiniteRatesHaveTheirFallbacks) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordDiagnostic(ring, 40, 7, 12, "odd", nullptr);
    std::string out;
    appendRuntimeDiagnosticJson(out, ring.records[0], nullptr, nullptr,
                                std::numeric_limits<double>::quiet_NaN(), -1);
    EXPECT_NE(out.find("\"code\":\"runtime.unknown\",\"severity\":\"error\",\"phase\":\"process\""),
              std::string::npos);
    EXPECT_NE(out.find("\"recoverable\":false"), std::string::npos);
    EXPECT_NE(out.find("\"identity\":{\"moduleId\":\"unknown\",\"version\":\"unknown\""),
              std::string::npos);
    EXPECT_NE(out.find("\"configuration\":{\"sampleRate\":null,\"maxBlockFrames\":-1}"),
              std::string::npos);
    EXPECT_EQ(out.find("context"), std::string::npos);

    out.clear();
    appendRuntimeDiagnosticJson(out, ring.records[0], "m", "v", 100000, 16384);
    EXPECT_NE(out.find("\"sampleRate\":1e+05,\"maxBlockFrames\":16384"), std::string::npos);
}

TEST(RuntimeHealthReport, ReadsAnUnterminatedTextFieldOnlyUpToItsSize) {
    velto_runtime_diagnostic_ring ring = makeRuntimeDiagnosticRing();
    recordDiagnostic(ring, 4, 2, 7, "", "");
    std::memset(ring.records[0].message, 'x', sizeof ring.records[0].message);
    std::memset(ring.records[0].detail, 'y', sizeof ring.records[0].detail);
    const std::string text = report(ring);
    EXPECT_NE(text.find("\"message\":\"" + std::string(192, 'x') + "\""), std::string::npos);
    EXPECT_NE(text.find("\"detail\":\"" + std::string(128, 'y') + "\""), std::string::npos);
}

} // namespace
} // namespace velto
