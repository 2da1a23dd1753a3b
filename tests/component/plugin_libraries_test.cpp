// The plug-in maps no network, TLS or archive library into the host: those
// live in the fetch helper program. Checked in a process that links none of
// them itself, with the bundle loaded as a host loads it and a hosted
// download under way, both on the libraries the plug-in names and on what
// the process maps.

#include "controller/diagnostic_bridge.h"
#include "tests/banks/fetch_helpers.h"
#include "tests/support/bundle_under_test.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

const char* const kForbidden[] = {"libcurl",   "libarchive", "libssl.",     "libldap",   "liblber",
                                  "libgssapi", "libkrb5",    "libk5crypto", "libnghttp", "libssh",
                                  "librtmp",   "libpsl",     "libidn2"};

bool forbidden(const std::string& text) {
    for (const char* name : kForbidden)
        if (text.find(name) != std::string::npos) return true;
    return false;
}

// The DT_NEEDED names of a 64-bit ELF file, read from its dynamic section.
std::vector<std::string> neededLibraries(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto section = [&](std::size_t i) {
        Elf64_Shdr s{};
        const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (at + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (std::size_t at = dynamic.sh_offset;
             at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size &&
             at + sizeof(Elf64_Dyn) <= bytes.size();
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes.data() + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < bytes.size())
                names.emplace_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return names;
}

using PluginLibrariesTest = BundleTest;

TEST_F(PluginLibrariesTest, ThePluginMapsNoNetworkTlsOrArchiveLibrary) {
    const fs::path binary = fs::path(host::kTestBundle) / "Contents/x86_64-linux";
    const std::vector<std::string> needed = neededLibraries(binary / "Tonara.so");
    ASSERT_FALSE(needed.empty()) << "the check must read the plug-in's dynamic section";
    for (const std::string& name : needed)
        EXPECT_FALSE(forbidden(name)) << name;
    // The helper is where they are: the check would see them there.
    bool helperNeedsCurl = false;
    for (const std::string& name : neededLibraries(binary / "tonara-fetch"))
        helperNeedsCurl = helperNeedsCurl || name.rfind("libcurl", 0) == 0;
    EXPECT_TRUE(helperNeedsCurl);

    char pattern[] = "/tmp/velto_libs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    setenv("XDG_DATA_HOME", pattern, 1);
    auto plugin = makeInstance();
    ASSERT_TRUE(plugin);
    const auto install = reinterpret_cast<VeltoInstallDiagnosticBridgeSinkFn>(
        module_->symbol("veltoInstallDiagnosticBridgeSink"));
    const auto deliver = reinterpret_cast<VeltoDeliverDiagnosticBridgeMessageFn>(
        module_->symbol("veltoDeliverDiagnosticBridgeMessage"));
    ASSERT_TRUE(install && deliver);
    ASSERT_EQ(install(
                  plugin->controller(), [](void*, const char*, size_t) {}, nullptr),
              1);
    const SilentListener silent;
    const std::string load = R"({"type":"velto.loadBank","source":"hosted","url":")" +
                             silent.url() + R"(","sha256":")" + std::string(64, 'a') + "\"}";
    ASSERT_EQ(deliver(plugin->controller(), load.data(), load.size()), 1);
    EXPECT_EQ(fetchHelperPids().size(), 1u) << "a download is under way";

    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool sawBundle = false;
    while (std::getline(maps, line)) {
        sawBundle = sawBundle || line.find("Tonara.so") != std::string::npos;
        EXPECT_FALSE(forbidden(line)) << line;
    }
    EXPECT_TRUE(sawBundle) << "the check must look at a process that holds the bundle";
    plugin.reset();
    EXPECT_TRUE(fetchHelperPids().empty());
    fs::remove_all(pattern);
    unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace velto::testing
