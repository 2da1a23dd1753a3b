// velto-host info BUNDLE: what a DAW's scanner sees when it loads the bundle:
// the factory, its classes, the processor's buses and abilities, and the
// controller's parameters with their ranges, steps, defaults and display text.

#include "host/cli/commands.h"
#include "host/cli/module_description.h"
#include "host/plugin_instance.h"
#include "host/text.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

namespace velto::host::cli {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

void line(const char* label, const std::string& value) {
    std::printf("  %-16s %s\n", label, value.c_str());
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string number(double value) {
    std::ostringstream out;
    out.precision(15);
    out << value;
    return out.str();
}

void printFactory(const Module& module) {
    const FactoryInfo info = module.factoryInfo();
    std::printf("Factory\n");
    line("vendor", info.vendor);
    line("url", info.url);
    line("e-mail", info.email);
    line("flags", factoryFlagNames(info.flags));
    const char* level = module.factory3()   ? "IPluginFactory3"
                        : module.factory2() ? "IPluginFactory2"
                                            : "IPluginFactory";
    line("interface", level);
    if (module.factory3())
        line("host context", module.hostContextResult() == kResultOk ? "accepted" : "refused");
}

void printClasses(const Module& module) {
    const FactoryInfo factory = module.factoryInfo();
    const auto classes = module.classes();
    std::printf("\nClasses (%zu)\n", classes.size());
    int n = 0;
    for (const ClassInfo& c : classes) {
        std::printf("  %d. %s\n", ++n, c.name.c_str());
        std::printf("     %-14s %s\n", "category", c.category.c_str());
        std::printf("     %-14s %s\n", "sub-categories",
                    c.subCategories.empty() ? "(none)" : c.subCategories.c_str());
        std::printf("     %-14s %s\n", "cid", c.cidText.c_str());
        const std::string vendor =
            c.vendor.empty() ? factory.vendor + " (the factory's)" : c.vendor;
        std::printf("     %-14s %s\n", "vendor", vendor.c_str());
        std::printf("     %-14s %s\n", "version", c.version.c_str());
        std::printf("     %-14s %s\n", "sdk version", c.sdkVersion.c_str());
        std::printf("     %-14s %s\n", "cardinality", cardinalityText(c.cardinality).c_str());
        std::printf("     %-14s 0x%x%s\n", "class flags", c.classFlags,
                    (c.classFlags & kDistributable) ? " (distributable)" : "");
    }
}

const char* busTypeName(BusType type) {
    return type == kMain ? "main" : "aux";
}

void printBuses(IComponent* component, MediaType media, BusDirection dir, const char* label) {
    const int32 count = component->getBusCount(media, dir);
    if (count <= 0) {
        std::printf("    %-14s none\n", label);
        return;
    }
    for (int32 i = 0; i < count; ++i) {
        BusInfo info{};
        if (component->getBusInfo(media, dir, i, info) != kResultOk) {
            std::printf("    %-14s %d  (no info)\n", label, i);
            continue;
        }
        std::printf("    %-14s %d  %-12s %d channel%s, %s%s\n", label, i,
                    quoted(utf8(info.name)).c_str(), info.channelCount,
                    info.channelCount == 1 ? "" : "s", busTypeName(info.busType),
                    (info.flags & BusInfo::kDefaultActive) ? ", default active" : "");
    }
}

void printProcessor(PluginInstance& plugin, const Module& module) {
    TUID cid = {};
    std::string controller = "(none)";
    if (plugin.component()->getControllerClassId(cid) == kResultOk) {
        const auto info = module.classById(FUID::fromTUID(cid));
        char text[33] = {};
        FUID::fromTUID(cid).toString(text);
        controller = std::string(text) + (info ? " (" + info->name + ")" : " (not in the factory)");
    }
    std::printf("\nProcessor\n");
    line("controller", controller);
    std::printf("  buses\n");
    printBuses(plugin.component(), kAudio, kInput, "audio input");
    printBuses(plugin.component(), kAudio, kOutput, "audio output");
    printBuses(plugin.component(), kEvent, kInput, "event input");
    printBuses(plugin.component(), kEvent, kOutput, "event output");
    IAudioProcessor* p = plugin.processor();
    const bool s32 = p->canProcessSampleSize(kSample32) == kResultTrue;
    const bool s64 = p->canProcessSampleSize(kSample64) == kResultTrue;
    line("sample sizes",
         std::string("32-bit ") + (s32 ? "yes" : "no") + ", 64-bit " + (s64 ? "yes" : "no"));
    line("latency", std::to_string(p->getLatencySamples()) + " samples");
    line("tail", std::to_string(p->getTailSamples()) + " samples");
}

std::string flagNames(int32 flags) {
    std::string out;
    auto add = [&](int32 bit, const char* name) {
        if ((flags & bit) == 0) return;
        out += out.empty() ? "" : " ";
        out += name;
    };
    add(ParameterInfo::kCanAutomate, "automatable");
    add(ParameterInfo::kIsReadOnly, "read-only");
    add(ParameterInfo::kIsWrapAround, "wrap-around");
    add(ParameterInfo::kIsList, "list");
    add(ParameterInfo::kIsHidden, "hidden");
    add(ParameterInfo::kIsProgramChange, "program-change");
    add(ParameterInfo::kIsBypass, "bypass");
    return out.empty() ? "none" : out;
}

std::string displayText(IEditController* c, ParamID id, ParamValue normalized) {
    String128 text = {};
    if (c->getParamStringByValue(id, normalized, text) != kResultOk) return "(no text)";
    return utf8(text);
}

void printParameter(IEditController* c, const ParameterInfo& info) {
    const ParamID id = info.id;
    const std::string range = number(c->normalizedParamToPlain(id, 0.0)) + " .. " +
                              number(c->normalizedParamToPlain(id, 1.0));
    const ParamValue def = info.defaultNormalizedValue;
    const std::string defaults = number(def) + " = " + number(c->normalizedParamToPlain(id, def)) +
                                 ", shows " + quoted(displayText(c, id, def));
    std::printf("    %-4u %-12s %-8s %-6d %-14s %-28s %s\n", id, quoted(utf8(info.title)).c_str(),
                quoted(utf8(info.units)).c_str(), info.stepCount, range.c_str(), defaults.c_str(),
                flagNames(info.flags).c_str());
}

// Hidden parameters (a MIDI effect's thousands of MIDI proxies, say) are
// counted with the range of their ids and titles, not listed one by one.
void printController(PluginInstance& plugin) {
    IEditController* c = plugin.controller();
    const int32 count = c->getParameterCount();
    std::printf("\nController\n");
    std::printf("  parameters (%d)\n", count);
    std::printf("    %-4s %-12s %-8s %-6s %-14s %-28s %s\n", "id", "title", "units", "steps",
                "plain range", "default (normalized = plain)", "flags");
    int32 hidden = 0;
    ParameterInfo first{}, last{};
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (c->getParameterInfo(i, info) != kResultOk) continue;
        if ((info.flags & ParameterInfo::kIsHidden) == 0) {
            printParameter(c, info);
            continue;
        }
        if (hidden++ == 0) first = info;
        last = info;
    }
    if (hidden > 0)
        std::printf("    and %d hidden, ids %u to %u, from %s to %s\n", hidden, first.id, last.id,
                    quoted(utf8(first.title)).c_str(), quoted(utf8(last.title)).c_str());
}

int run(const std::string& bundle) {
    std::string error;
    auto module = Module::load(bundle, error);
    if (!module) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    std::printf("%s\n", module->bundlePath().empty() ? module->binaryPath().c_str()
                                                     : module->bundlePath().c_str());
    std::printf("  %-16s %s\n\n", "binary", module->binaryPath().c_str());
    printFactory(*module);
    printClasses(*module);
    InstanceOptions options;
    options.connection = Connection::Direct;
    auto plugin = PluginInstance::create(module, error, options);
    if (!plugin) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    printProcessor(*plugin, *module);
    printController(*plugin);
    return 0;
}

} // namespace

Command addInfoCommand(CLI::App& app) {
    auto bundle = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("info", "Show what a DAW's scanner sees in a bundle");
    sub->add_option("bundle", *bundle, "the .vst3 bundle folder (or its binary)")->required();
    return {sub, [bundle] { return run(*bundle); }};
}

} // namespace velto::host::cli
