#pragma once
// Module: a VST 3 bundle loaded the way a Linux host loads one. load() finds
// the binary (a Product.vst3 bundle folder or the .so itself), dlopens it,
// calls ModuleEntry with the loader's handle, asks GetPluginFactory for the
// factory and, when the factory is an IPluginFactory3, hands it the host
// context with setHostContext. The destructor releases the factory and calls
// ModuleExit; the binary itself stays mapped until the process ends, as many
// hosts keep plug-in binaries (the plug-in releases its process-wide state at
// its last ModuleExit all the same, and initialises it again on a new entry).
//
// Loading the same bundle twice gives two Modules and two entries into the
// same loaded binary, as two hosts in one process would make; the binary has
// one factory, which keeps the host context it was given last. Unless told
// otherwise, every Module uses the process's one default context, as a DAW
// has one, so no factory is ever left holding a context that is gone. A
// Module given a context of its own withdraws it from the factory
// (setHostContext(nullptr)) when it goes.
//
// Main thread. A Module must outlive every PluginInstance made from it (they
// hold it by shared_ptr).

#include "host/host_context.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"

#include <memory>
#include <string>
#include <vector>

namespace velto::platform {
class DynamicLibrary;
}

namespace velto::host {

struct FactoryInfo {
    std::string vendor;
    std::string url;
    std::string email;
    Steinberg::int32 flags = 0;
};

// One class as the factory describes it, from the richest record the factory
// offers (Unicode, else version 2, else the basic record).
struct ClassInfo {
    Steinberg::FUID cid;
    std::string cidText; // 32 upper-case hexadecimal digits
    Steinberg::int32 cardinality = 0;
    std::string category;
    std::string name;
    std::string vendor; // as the class record has it; empty means the factory's
    std::string version;
    std::string sdkVersion;
    std::string subCategories; // '|'-separated, as in the record
    Steinberg::uint32 classFlags = 0;
    int recordVersion = 1; // 1 PClassInfo, 2 PClassInfo2, 3 PClassInfoW

    std::vector<std::string> subCategoryList() const;
};

class Module {
public:
    // Null with a one-line reason in `error` when the bundle cannot be loaded,
    // entered or asked for its factory. A binary that is not an x86_64 ELF
    // shared object, or is cut short, is refused before the loader sees it
    // (host/elf_check.h). A null `context` means the process's
    // default context (defaultContext()).
    static std::shared_ptr<Module> load(const std::string& path, std::string& error,
                                        std::shared_ptr<HostContext> context = nullptr);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The binary: the bundle's Contents/x86_64-linux/<name>.so, or the path given.
    const std::string& binaryPath() const { return binaryPath_; }
    // The bundle folder, or empty when a binary was loaded directly.
    const std::string& bundlePath() const { return bundlePath_; }
    // The bundle's name without ".vst3" (or the binary's name without ".so").
    const std::string& name() const { return name_; }

    HostContext& context() { return *context_; }
    const std::shared_ptr<HostContext>& sharedContext() const { return context_; }

    Steinberg::IPluginFactory* factory() const { return factory_.get(); }
    Steinberg::IPluginFactory2* factory2() const { return factory2_.get(); }
    Steinberg::IPluginFactory3* factory3() const { return factory3_.get(); }
    // setHostContext's answer (kNotImplemented when the factory is older than IPluginFactory3).
    Steinberg::tresult hostContextResult() const { return hostContextResult_; }

    FactoryInfo factoryInfo() const;
    std::vector<ClassInfo> classes() const;
    // The first class of this category ("Audio Module Class", ...), if any.
    const ClassInfo* findClass(const std::vector<ClassInfo>& list,
                               const std::string& category) const;
    // The class with this ID, if any.
    std::unique_ptr<ClassInfo> classById(const Steinberg::FUID& cid) const;

    // The context every Module shares unless given another.
    static std::shared_ptr<HostContext> defaultContext();

    // The address of a symbol the binary exports, or null.
    void* symbol(const char* name) const;
    // The loader's handle, as passed to ModuleEntry.
    void* nativeHandle() const;

private:
    Module() = default;
    bool enter(std::string& error);

    std::string binaryPath_;
    std::string bundlePath_;
    std::string name_;
    std::shared_ptr<HostContext> context_;
    bool ownContext_ = false;
    std::unique_ptr<platform::DynamicLibrary> library_;
    bool entered_ = false;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory_;
    Steinberg::IPtr<Steinberg::IPluginFactory2> factory2_;
    Steinberg::IPtr<Steinberg::IPluginFactory3> factory3_;
    Steinberg::tresult hostContextResult_ = Steinberg::kNotImplemented;
};

} // namespace velto::host
