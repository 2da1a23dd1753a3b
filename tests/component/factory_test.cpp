// The factory a host finds in the built bundle: its records, the class IDs,
// the class pairing and instance creation, and one factory per module.

#include "tests/support/bundle_under_test.h"
#include "tests/support/interface_table.h"

#include "host/text.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/iupdatehandler.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <cstring>

namespace velto::testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr const char* kProcessorCid = "F8690BB50682415C886B22E3B850A9DB";
constexpr const char* kControllerCid = "3B66EE7C14354840873F658BA1D623B9";

FUID fuid(const char* hex) {
    FUID id;
    id.fromString(hex);
    return id;
}

using FactoryTest = BundleTest;

TEST_F(FactoryTest, FactoryInfoNamesTheVendorAndIsUnicode) {
    const host::FactoryInfo info = module_->factoryInfo();
    EXPECT_EQ(info.vendor, "Velto Music");
    EXPECT_EQ(info.url.rfind("https://", 0), 0u) << info.url;
    EXPECT_EQ(info.email.rfind("mailto:", 0), 0u) << info.email;
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    ASSERT_TRUE(module_->factory3());
    EXPECT_EQ(module_->hostContextResult(), kResultOk);
}

struct ExpectedClass {
    const char* cid;
    const char* category;
    const char* name;
    uint32 classFlags;
    const char* subCategories;
};

const ExpectedClass kClasses[] = {
    {kProcessorCid, "Audio Module Class", "Tonara", kDistributable, "Fx"},
    {kControllerCid, "Component Controller Class", "Tonara Controller", 0, ""},
};

// Every record version a host may read says the same, in registration order.
TEST_F(FactoryTest, ClassRecordsAgreeInEveryRecordVersion) {
    IPluginFactory* f1 = module_->factory();
    IPluginFactory2* f2 = module_->factory2();
    IPluginFactory3* f3 = module_->factory3();
    ASSERT_TRUE(f2 && f3);
    ASSERT_EQ(f1->countClasses(), 2);
    for (int32 i = 0; i < 2; ++i) {
        const ExpectedClass& want = kClasses[i];
        SCOPED_TRACE(want.name);
        PClassInfo v1;
        PClassInfo2 v2;
        PClassInfoW w;
        ASSERT_EQ(f1->getClassInfo(i, &v1), kResultOk);
        ASSERT_EQ(f2->getClassInfo2(i, &v2), kResultOk);
        ASSERT_EQ(f3->getClassInfoUnicode(i, &w), kResultOk);
        for (const TUID* cid : {&v1.cid, &v2.cid, &w.cid})
            EXPECT_EQ(FUID::fromTUID(*cid), fuid(want.cid));
        EXPECT_EQ(v1.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(v1.category, want.category);
        EXPECT_STREQ(v1.name, want.name);
        EXPECT_STREQ(v2.name, want.name);
        EXPECT_EQ(v2.classFlags, want.classFlags);
        EXPECT_STREQ(v2.subCategories, want.subCategories);
        EXPECT_STREQ(v2.vendor, "");
        EXPECT_STREQ(v2.version, "0.1.0");
        EXPECT_STREQ(v2.sdkVersion, "VST 3.8.1");
        EXPECT_EQ(host::utf8(w.name), want.name);
        EXPECT_EQ(host::utf8(w.version), "0.1.0");
        EXPECT_EQ(host::utf8(w.sdkVersion), "VST 3.8.1");
        EXPECT_EQ(w.classFlags, want.classFlags);
        EXPECT_STREQ(w.subCategories, want.subCategories);
    }
}

TEST_F(FactoryTest, RecordQueriesOutsideTheClassesAreRefused) {
    PClassInfo v1;
    PClassInfo2 v2;
    PClassInfoW w;
    for (int32 index : {-1, 2}) {
        EXPECT_EQ(module_->factory()->getClassInfo(index, &v1), kInvalidArgument);
        EXPECT_EQ(module_->factory2()->getClassInfo2(index, &v2), kInvalidArgument);
        EXPECT_EQ(module_->factory3()->getClassInfoUnicode(index, &w), kInvalidArgument);
    }
    EXPECT_EQ(module_->factory()->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(module_->factory()->getFactoryInfo(nullptr), kInvalidArgument);
}

TEST_F(FactoryTest, ProcessorNamesTheControllerClass) {
    auto plugin = makeInstance(processorOnly());
    ASSERT_TRUE(plugin);
    TUID cid = {};
    ASSERT_EQ(plugin->component()->getControllerClassId(cid), kResultOk);
    EXPECT_EQ(FUID::fromTUID(cid), fuid(kControllerCid));
}

// What a host asks each object of the bundle for, and one thing it must refuse.
// (FObject's interface ID differs between binaries, so it is not asked here.)
TEST_F(FactoryTest, BundleObjectsAnswerTheirInterfacesAndNoOther) {
    expectInterfaces(module_->factory(), Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(IPluginFactory), VELTO_IID(IPluginFactory2),
                      VELTO_IID(IPluginFactory3)},
                     VELTO_IID(IComponent));
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    expectInterfaces(plugin->component(), Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(IComponent), VELTO_IID(IAudioProcessor),
                      VELTO_IID(IProcessContextRequirements), VELTO_IID(IPluginBase),
                      VELTO_IID(IConnectionPoint), VELTO_IID(IDependent)},
                     VELTO_IID(IEditController));
    expectInterfaces(plugin->controller(), Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(IEditController), VELTO_IID(IEditController2),
                      VELTO_IID(IMidiMapping), VELTO_IID(IUnitInfo), VELTO_IID(IPluginBase),
                      VELTO_IID(IConnectionPoint), VELTO_IID(IDependent)},
                     VELTO_IID(IAudioProcessor));
    IPtr<IPlugView> view = owned(plugin->controller()->createView(ViewType::kEditor));
    ASSERT_TRUE(view);
    expectInterfaces(view, Counting::counted,
                     {VELTO_IID(FUnknown), VELTO_IID(IPlugView),
                      VELTO_IID(IPlugViewContentScaleSupport), VELTO_IID(IDependent)},
                     VELTO_IID(IPlugFrame));
}

struct CreateCase {
    const char* cid;
    const TUID& iid;
    tresult expected;
};

TEST_F(FactoryTest, CreatesOnlyTheInterfacesEachClassHas) {
    const CreateCase cases[] = {
        {kProcessorCid, IComponent::iid.toTUID(), kResultOk},
        {kProcessorCid, IAudioProcessor::iid.toTUID(), kResultOk},
        {kProcessorCid, IEditController::iid.toTUID(), kNoInterface},
        {kControllerCid, IEditController::iid.toTUID(), kResultOk},
        {kControllerCid, IComponent::iid.toTUID(), kNoInterface},
        {"00000000000000000000000000000001", FUnknown::iid.toTUID(), kNoInterface},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.cid);
        void* obj = reinterpret_cast<void*>(1);
        const tresult result =
            module_->factory()->createInstance(fuid(c.cid).toTUID(), c.iid, &obj);
        EXPECT_EQ(result, c.expected);
        if (result == kResultOk) {
            ASSERT_NE(obj, nullptr);
            static_cast<FUnknown*>(obj)->release();
        } else {
            EXPECT_EQ(obj, nullptr);
        }
    }
    EXPECT_EQ(module_->factory()->createInstance(nullptr, IComponent::iid.toTUID(), nullptr),
              kInvalidArgument);
}

// Two hosts in one process (two module loads) enter the module twice and share
// its one factory; the first stays usable when the second leaves.
TEST_F(FactoryTest, SecondLoadSharesTheFactoryAndLeavesTheFirstWorking) {
    std::string error;
    auto second = host::Module::load(host::kTestBundle, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->factory(), module_->factory());
    second.reset();
    // A host with a context of its own hands it to the shared factory and
    // takes it back when it leaves (AddressSanitizer sees any dangling use).
    auto context = std::make_shared<host::HostContext>("Second Host");
    auto third = host::Module::load(host::kTestBundle, error, context);
    ASSERT_TRUE(third) << error;
    third.reset();
    context.reset();
    EXPECT_EQ(module_->factory()->countClasses(), 2);
    EXPECT_TRUE(makeInstance());
}

TEST_F(FactoryTest, ModuleEntryRefusesNullAndExtraExits) {
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    auto entry = reinterpret_cast<Entry>(module_->symbol("ModuleEntry"));
    auto exit = reinterpret_cast<Exit>(module_->symbol("ModuleExit"));
    auto bundleEntryFn = reinterpret_cast<Entry>(module_->symbol("bundleEntry"));
    auto bundleExitFn = reinterpret_cast<Exit>(module_->symbol("bundleExit"));
    ASSERT_TRUE(entry && exit && bundleEntryFn && bundleExitFn);
    EXPECT_FALSE(entry(nullptr));
    EXPECT_FALSE(bundleEntryFn(nullptr));
    // One entry is open (this suite's module); leave it, then one exit too many.
    EXPECT_TRUE(exit());
    EXPECT_FALSE(exit());
    EXPECT_FALSE(bundleExitFn());
    // Enter again under the other name so the suite's module can leave normally.
    EXPECT_TRUE(bundleEntryFn(module_->nativeHandle()));
}

} // namespace
} // namespace velto::testing
