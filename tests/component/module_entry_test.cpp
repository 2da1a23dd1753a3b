// The Linux module entry's bookkeeping: entries counted, the first handle and
// the binary's path kept, initialisation on the first entry and
// de-initialisation on the last exit, refusals for a null handle and for more
// exits than entries. The entry's source is compiled into this test, which
// plays the host.

#include "module_entry_record.h"
#include "public.sdk/source/main/moduleinit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

extern "C" {
bool ModuleEntry(void* sharedLibraryHandle);
bool ModuleExit();
bool bundleEntry(void* bundle);
bool bundleExit();
}

namespace {

int gInits = 0;
int gDeinits = 0;
bool gFailInit = false;

const Steinberg::ModuleInitializer countInit([] {
    ++gInits;
    if (gFailInit) throw std::runtime_error("initialisation fails");
});
const Steinberg::ModuleTerminator countDeinit([] { ++gDeinits; });

void resetCounters() {
    gInits = 0;
    gDeinits = 0;
    gFailInit = false;
}

TEST(ModuleEntry, CountsEntriesAndKeepsTheFirstHandleAndPath) {
    resetCounters();
    int first = 0;
    int second = 0;
    ASSERT_TRUE(ModuleEntry(&first));
    ASSERT_TRUE(bundleEntry(&second)); // same bookkeeping under the bundle entry's name
    velto::ModuleEntryRecord record = velto::moduleEntryRecord();
    EXPECT_EQ(record.entries, 2);
    EXPECT_EQ(record.handle, &first);
    EXPECT_EQ(Steinberg::getPlatformModuleHandle(), &first);
    EXPECT_EQ(record.binaryPath, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(gInits, 1);

    EXPECT_TRUE(ModuleExit());
    EXPECT_EQ(gDeinits, 0); // one entry is still open
    EXPECT_EQ(velto::moduleEntryRecord().handle, &first);
    EXPECT_TRUE(bundleExit());
    EXPECT_EQ(gDeinits, 1);
    record = velto::moduleEntryRecord();
    EXPECT_EQ(record.entries, 0);
    EXPECT_EQ(record.handle, nullptr);
    EXPECT_TRUE(record.binaryPath.empty());
}

TEST(ModuleEntry, RefusesANullHandleAndExitsWithoutEntry) {
    resetCounters();
    EXPECT_FALSE(ModuleEntry(nullptr));
    EXPECT_FALSE(bundleEntry(nullptr));
    EXPECT_FALSE(ModuleExit());
    EXPECT_FALSE(bundleExit());
    EXPECT_EQ(velto::moduleEntryRecord().entries, 0);
    EXPECT_EQ(gInits, 0);
    EXPECT_EQ(gDeinits, 0);

    // The refused calls left nothing behind: a real entry still initialises.
    int handle = 0;
    ASSERT_TRUE(ModuleEntry(&handle));
    EXPECT_EQ(gInits, 1);
    EXPECT_TRUE(ModuleExit());
    EXPECT_FALSE(ModuleExit());
    EXPECT_EQ(gDeinits, 1);
}

TEST(ModuleEntry, FailedInitialisationLeavesTheModuleUnentered) {
    resetCounters();
    gFailInit = true;
    int handle = 0;
    EXPECT_FALSE(ModuleEntry(&handle));
    EXPECT_EQ(velto::moduleEntryRecord().entries, 0);
    EXPECT_EQ(velto::moduleEntryRecord().handle, nullptr);
    EXPECT_EQ(gDeinits, 1); // what was initialised is undone
    EXPECT_FALSE(ModuleExit());

    gFailInit = false;
    ASSERT_TRUE(ModuleEntry(&handle));
    EXPECT_EQ(velto::moduleEntryRecord().entries, 1);
    EXPECT_TRUE(ModuleExit());
}

} // namespace
