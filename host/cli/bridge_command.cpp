// velto-host bridge BUNDLE: the editor's side of the bridge on the command
// line. Loads the bundle, creates and connects processor and controller,
// installs a sink through the bundle's exported diagnostic bridge functions,
// then hands the controller one editor message per line of standard input and
// writes every message the controller sends as one line on standard output.
// The plug-in's own problems go to standard error, as in any host.
//
//   printf '%s\n' '{"type":"velto.ready"}' | velto-host bridge build/ci/Product.vst3
//
// The host's run loop (the controller's cadence clock) is driven between
// lines; input ends the session at its end.

#include "controller/diagnostic_bridge.h"
#include "host/cli/commands.h"
#include "host/plugin_instance.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace velto::host::cli {
namespace {

struct BridgeOptions {
    std::string bundle;
    std::string hostName = "Shell Host";
    double sampleRate = 0.0;
    int blockSize = 512;
};

void writeLine(void* /*context*/, const char* json, size_t length) {
    std::fwrite(json, 1, length, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <class F> F exported(const Module& module, const char* name, std::string& missing) {
    void* address = module.symbol(name);
    if (!address) missing += std::string(missing.empty() ? "" : ", ") + name;
    return reinterpret_cast<F>(address);
}

int run(const BridgeOptions& options) {
    std::string error;
    auto module =
        Module::load(options.bundle, error, std::make_shared<HostContext>(options.hostName));
    if (!module) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    std::string missing;
    auto install = exported<VeltoInstallDiagnosticBridgeSinkFn>(
        *module, "veltoInstallDiagnosticBridgeSink", missing);
    auto deliver = exported<VeltoDeliverDiagnosticBridgeMessageFn>(
        *module, "veltoDeliverDiagnosticBridgeMessage", missing);
    if (!missing.empty()) {
        std::cerr << "velto-host: " << module->name() << " does not export " << missing << "\n";
        return 1;
    }
    InstanceOptions instanceOptions;
    instanceOptions.connection = Connection::Direct;
    auto plugin = PluginInstance::create(module, error, instanceOptions);
    if (!plugin) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    if (options.sampleRate > 0.0) {
        if (plugin->setupProcessing(options.sampleRate, options.blockSize) !=
                Steinberg::kResultOk ||
            plugin->setActive(true) != Steinberg::kResultOk) {
            std::cerr << "velto-host: the processor refused " << options.sampleRate << " Hz, "
                      << options.blockSize << " frames\n";
            return 1;
        }
    }
    if (install(plugin->controller(), &writeLine, nullptr) != 1) {
        std::cerr << "velto-host: the controller refused the bridge sink\n";
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty()) deliver(plugin->controller(), line.data(), line.size());
        plugin->runLoop().runOnce(std::chrono::milliseconds(0));
    }
    install(plugin->controller(), nullptr, nullptr);
    return 0;
}

} // namespace

Command addBridgeCommand(CLI::App& app) {
    auto options = std::make_shared<BridgeOptions>();
    CLI::App* sub = app.add_subcommand(
        "bridge", "Talk to the controller as its editor: one JSON message per line in and out");
    sub->add_option("bundle", options->bundle, "the .vst3 bundle folder (or its binary)")
        ->required();
    sub->add_option("--host-name", options->hostName, "the name the host gives itself")
        ->capture_default_str();
    sub->add_option("--sample-rate", options->sampleRate,
                    "set up processing at this rate and activate before reading (Hz)");
    sub->add_option("--block-size", options->blockSize, "the block size for --sample-rate")
        ->capture_default_str();
    return {sub, [options] { return run(*options); }};
}

} // namespace velto::host::cli
