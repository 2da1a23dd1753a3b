// The bundle loaded and unloaded again and again, as a host that rescans or
// reloads plug-ins does: each load transposes through a freshly initialised
// kernel, whether the loader really unmaps the binary in between or keeps it
// mapped. Under the leak checker (the asan preset) a cycle that strands the
// kernel's process-wide storage fails the run.

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "host/process_block.h"
#include "tests/support/bundle_under_test.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace {

using namespace Steinberg;

const std::string kBinary =
    std::string(velto::host::kTestBundle) + "/Contents/x86_64-linux/Tonara.so";

template <class F> F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// One plug-in lifetime inside one module entry: create the processor, play a
// block with a note-on at frame 5 and return the pitch that comes out (-1
// for none).
int playOneNote(IPluginFactory* factory) {
    PClassInfo info{};
    int32 processorClass = -1;
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        if (factory->getClassInfo(i, &info) == kResultOk &&
            std::string(info.category) == kVstAudioEffectClass) {
            processorClass = i;
            break;
        }
    }
    if (processorClass < 0) return -2;
    Vst::IComponent* component = nullptr;
    if (factory->createInstance(info.cid, Vst::IComponent::iid, (void**)&component) != kResultOk)
        return -3;
    component->initialize(nullptr);
    Vst::IAudioProcessor* processor = nullptr;
    component->queryInterface(Vst::IAudioProcessor::iid, (void**)&processor);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 128, 48000};
    processor->setupProcessing(setup);
    component->setActive(true);
    processor->setProcessing(true);

    velto::host::ProcessBlock block;
    Vst::Event on{};
    on.type = Vst::Event::kNoteOnEvent;
    on.sampleOffset = 5;
    on.noteOn.pitch = 60;
    on.noteOn.velocity = 0.5f;
    on.noteOn.noteId = -1;
    block.inputEvents.add(on);
    processor->process(block.prepare(128));
    int pitch = -1;
    Vst::Event out{};
    if (block.outputEvents.getEventCount() == 1 &&
        block.outputEvents.getEvent(0, out) == kResultOk && out.type == Vst::Event::kNoteOnEvent &&
        out.sampleOffset == 5) {
        pitch = out.noteOn.pitch;
    }

    processor->setProcessing(false);
    component->setActive(false);
    processor->release();
    component->terminate();
    component->release();
    return pitch;
}

// Loads the binary, enters it, plays one note, leaves it and closes the
// handle; returns the pitch played.
int loadPlayAndUnload() {
    void* library = dlopen(kBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return -10;
    auto moduleEntry = symbol<bool (*)(void*)>(library, "ModuleEntry");
    auto moduleExit = symbol<bool (*)()>(library, "ModuleExit");
    auto getFactory = symbol<IPluginFactory* (*)()>(library, "GetPluginFactory");
    int pitch = -11;
    if (moduleEntry && moduleExit && getFactory && moduleEntry(library)) {
        IPluginFactory* factory = getFactory();
        pitch = factory ? playOneNote(factory) : -12;
        if (factory) factory->release();
        if (!moduleExit()) pitch = -13;
    }
    dlclose(library);
    return pitch;
}

bool mapped() {
    void* library = dlopen(kBinary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

TEST(BundleReload, EveryLoadOfAnUnmappedBundleTransposes) {
    ASSERT_FALSE(mapped());
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(loadPlayAndUnload(), 60) << "cycle " << cycle;
        EXPECT_FALSE(mapped()) << "cycle " << cycle << ": the binary stayed loaded";
    }
}

TEST(BundleReload, EveryEntryOfABundleKeptMappedTransposes) {
    // A host that keeps plug-in binaries mapped: the module is left and
    // entered again in the same image, so its process-wide state must be
    // released and initialised again at each exit and entry.
    void* kept = dlopen(kBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kept, nullptr) << dlerror();
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(loadPlayAndUnload(), 60) << "cycle " << cycle;
        EXPECT_TRUE(mapped());
    }
    dlclose(kept);
}

} // namespace
