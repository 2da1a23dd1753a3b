// velto-host moduleinfo BUNDLE: the bundle's moduleinfo.json, described from
// the built module itself (the build runs this to put the file into the
// bundle's Contents/Resources).

#include "host/cli/commands.h"
#include "host/cli/module_description.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

namespace velto::host::cli {
namespace {

struct Options {
    std::string bundle;
    std::string output;
    std::string version;
};

// The module's version: the version of its first "Audio Module Class".
std::string moduleVersion(const Module& module) {
    const auto classes = module.classes();
    const ClassInfo* processor = module.findClass(classes, kVstAudioEffectClass);
    return processor ? processor->version : std::string();
}

// Writes through a temporary file, so a failed run never leaves half a file.
bool writeFile(const std::string& path, const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const fs::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    fs::rename(temporary, target, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

int run(const Options& options) {
    std::string error;
    auto module = Module::load(options.bundle, error);
    if (!module) {
        std::cerr << "velto-host: " << error << "\n";
        return 1;
    }
    const std::string version = options.version.empty() ? moduleVersion(*module) : options.version;
    const std::string text = moduleInfo(*module, version).dump(2) + "\n";
    if (options.output.empty()) {
        std::cout << text;
        return std::cout.flush() ? 0 : 1;
    }
    if (!writeFile(options.output, text)) {
        std::cerr << "velto-host: cannot write " << options.output << "\n";
        return 1;
    }
    return 0;
}

} // namespace

Command addModuleInfoCommand(CLI::App& app) {
    auto options = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand(
        "moduleinfo", "Describe a bundle's module in the moduleinfo.json format hosts read");
    sub->add_option("bundle", options->bundle, "the .vst3 bundle folder (or its binary)")
        ->required();
    sub->add_option("-o,--output", options->output, "file to write (default: standard output)");
    sub->add_option("--module-version", options->version,
                    "the module's version (default: that of its first Audio Module Class)");
    return {sub, [options] { return run(*options); }};
}

} // namespace velto::host::cli
