#pragma once
// Support for the editor's tests through the built bundle: a private copy of
// the bundle (so a test can put its own helper program, page or manifest in
// it), the controller's lifecycle log as a tool reads it, and what the fake
// helper program recorded.

#include "controller/diagnostic_bridge.h"
#include "host/module.h"
#include "host/plugin_instance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velto::testing {

namespace fs = std::filesystem;

// A copy of the built bundle in a fresh temporary folder, removed with it.
class BundleCopy {
public:
    explicit BundleCopy(const std::string& from) {
        std::string pattern = (fs::temp_directory_path() / "velto-editor-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        bundle_ = dir_ / fs::path(from).filename();
        fs::copy(from, bundle_, fs::copy_options::recursive);
    }
    ~BundleCopy() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    BundleCopy(const BundleCopy&) = delete;
    BundleCopy& operator=(const BundleCopy&) = delete;

    const fs::path& bundle() const { return bundle_; }
    fs::path binaryFolder() const { return bundle_ / "Contents" / "x86_64-linux"; }
    fs::path uiRoot() const { return bundle_ / "Contents" / "Resources" / "ui"; }
    fs::path helper() const { return binaryFolder() / "tonara-editor"; }

    // Puts `program` in place of the helper program (or removes it for null).
    void installHelper(const char* program) const {
        std::error_code ignored;
        fs::remove(helper(), ignored);
        if (program != nullptr) fs::copy_file(program, helper());
    }
    void writeFile(const fs::path& path, const std::string& text) const {
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    fs::path dir_;
    fs::path bundle_;
};

// The "key value" lines of a file the fake helper wrote.
inline std::map<std::string, std::string> readRecord(const fs::path& path) {
    std::map<std::string, std::string> record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) record[line.substr(0, space)] = line.substr(space + 1);
    }
    return record;
}

// True once no process has this id (a zombie still has one).
inline bool processGone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// True once `pid` is gone or a zombie (for a process that is not our child,
// whose reaping is not ours to wait for).
inline bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the listing's own
}

// The diagnostic bridge functions of a loaded bundle.
struct ToolBridge {
    VeltoInstallDiagnosticBridgeSinkFn install = nullptr;
    VeltoDeliverDiagnosticBridgeMessageFn deliver = nullptr;

    explicit ToolBridge(const host::Module& module)
        : install(reinterpret_cast<VeltoInstallDiagnosticBridgeSinkFn>(
              module.symbol("veltoInstallDiagnosticBridgeSink"))),
          deliver(reinterpret_cast<VeltoDeliverDiagnosticBridgeMessageFn>(
              module.symbol("veltoDeliverDiagnosticBridgeMessage"))) {}

    // Installs a recording sink (replacing the editor's), sends `text` and
    // returns every message the controller sent back, parsed.
    std::vector<nlohmann::json> ask(Steinberg::FUnknown* controller, const std::string& text) {
        std::vector<std::string> received;
        install(controller, &receive, &received);
        deliver(controller, text.data(), text.size());
        install(controller, nullptr, nullptr);
        std::vector<nlohmann::json> out;
        for (const std::string& r : received)
            out.push_back(nlohmann::json::parse(r));
        return out;
    }

    // The events of the controller's lifecycle log, oldest first.
    nlohmann::json lifecycle(Steinberg::FUnknown* controller) {
        for (const auto& m :
             ask(controller, R"({"type":"velto.diag.subscribe","feeds":["lifecycle"]})"))
            if (m.value("type", "") == "velto.lifecycle") return m["events"];
        return nlohmann::json::array();
    }

    // The "reason" of every "editorError" event, oldest first.
    std::vector<std::string> editorErrors(Steinberg::FUnknown* controller) {
        std::vector<std::string> reasons;
        for (const auto& e : lifecycle(controller))
            if (e["kind"] == "editorError") reasons.push_back(e["detail"]["reason"]);
        return reasons;
    }

    // The identity block of the hello.
    nlohmann::json identity(Steinberg::FUnknown* controller) {
        for (const auto& m : ask(controller, R"({"type":"velto.ready"})"))
            if (m.value("type", "") == "velto.hello") return m["identity"];
        return nullptr;
    }

private:
    static void receive(void* self, const char* json, size_t length) {
        static_cast<std::vector<std::string>*>(self)->emplace_back(json, length);
    }
};

} // namespace velto::testing
