#pragma once
// HostContext: the context our host hands to the plug-in's factory
// (setHostContext), processor and controller (initialize). It is the SDK's
// HostApplication with
// - a name of our choosing (IHostApplication::getName),
// - messages and attribute lists from host/messages.h (createInstance),
// - a Linux run loop (Steinberg::Linux::IRunLoop through queryInterface),
//   which can be withdrawn to play a host that offers none,
// - IPlugInterfaceSupport, answered for real (the shipped class never
//   answers it).
// One context per loaded module; it outlives the module and its instances.
// Main thread.

#include "host/run_loop.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <atomic>
#include <string>

namespace velto::host {

class HostContext : public Steinberg::Vst::HostApplication {
public:
    explicit HostContext(std::string name = "Shell Host");

    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid,
                                                 void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

    void setName(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }

    RunLoop& runLoop() { return runLoop_; }
    // Whether queryInterface answers IRunLoop (it does unless withdrawn).
    void setOffersRunLoop(bool offers) { offersRunLoop_ = offers; }
    bool offersRunLoop() const { return offersRunLoop_; }

    // Messages made through createInstance so far (plug-ins allocate theirs there).
    int messagesCreated() const { return messagesCreated_; }

private:
    std::string name_;
    RunLoop runLoop_;
    bool offersRunLoop_ = true;
    std::atomic<int> messagesCreated_{0};
};

} // namespace velto::host
