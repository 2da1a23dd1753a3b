/*
 * Turns a path into an entered VST 3 module and answers queries about its classes. Module::load
 * resolves the path to a binary, has it checked and mapped, then leaves the rest to enter(), which
 * calls the entry point before it asks for the factory. A step that fails fills the error text and
 * drops the half-built Module, whose destructor undoes just the steps that entered_, library_ and
 * the factory pointers show as done. Class queries ask the factory afresh at each call, and the
 * records they return are copies that don't depend on the Module's lifetime.
 */
#include "host/module.h"

#include "host/elf_check.h"
#include "host/text.h"

#include "platform/dynamic_library.h"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

namespace velto::host {

using namespace Steinberg;
namespace fs = std::filesystem;

namespace {

constexpr const char* kArchFolder = "x86_64-linux";

using EntryFunction = bool (*)(void*);
using ExitFunction = bool (*)();

// Binaries stay mapped after ModuleExit until the process ends, as many hosts
// keep them: a plug-in may hold process-wide state for the life of the
// process (this shell's kernel tables do), and unmapping the binary would
// strand it. Loading the same binary again reuses its mapping. The list is
// never destroyed, so nothing is unmapped before the process ends.
void keepMapped(std::unique_ptr<platform::DynamicLibrary> library) {
    static auto* mapped = new std::vector<std::unique_ptr<platform::DynamicLibrary>>();
    mapped->push_back(std::move(library));
}

std::string hex(const FUID& cid) {
    // The 16 bytes of the ID take 32 hexadecimal digits, plus one char for the terminating zero.
    char text[33] = {};
    cid.toString(text);
    return text;
}

// Binary, bundle folder and name for a path that names a bundle folder or a binary.
bool resolvePaths(const std::string& path, std::string& binary, std::string& bundle,
                  std::string& name, std::string& error) {
    // With an error code passed in, these calls don't throw, and the two file tests answer false
    // on failure, so a path that cannot be examined ends in an error text like one that does not
    // exist.
    std::error_code ec;
    const fs::path given = fs::absolute(path, ec);
    if (fs::is_directory(given, ec)) {
        // For /x/Foo.vst3 the stem is "Foo" and the binary looked for is
        // /x/Foo.vst3/Contents/x86_64-linux/Foo.so. The folder's own extension is not tested here.
        name = given.stem().string();
        const fs::path so = given / "Contents" / kArchFolder / (name + ".so");
        if (!fs::is_regular_file(so, ec)) {
            error =
                "bundle " + given.string() + " has no Contents/" + kArchFolder + "/" + name + ".so";
            return false;
        }
        binary = so.string();
        bundle = given.string();
        return true;
    }
    if (!fs::is_regular_file(given, ec)) {
        error = "no bundle or binary at " + path;
        return false;
    }
    binary = given.string();
    name = given.stem().string();
    // For /x/Foo.vst3/Contents/x86_64-linux/Foo.so this is /x/Foo.vst3/Contents, and the bundle
    // becomes /x/Foo.vst3. When one of the three levels doesn't match, bundle stays empty and the
    // binary is loaded as a bare one.
    const fs::path contents = given.parent_path().parent_path();
    if (given.parent_path().filename() == kArchFolder && contents.filename() == "Contents" &&
        contents.parent_path().extension() == ".vst3")
        bundle = contents.parent_path().string();
    return true;
}

} // namespace

// Empty parts are dropped: "Fx||Delay|" gives "Fx" and "Delay", and an empty field gives an empty
// list.
std::vector<std::string> ClassInfo::subCategoryList() const {
    std::vector<std::string> out;
    std::stringstream in(subCategories);
    for (std::string part; std::getline(in, part, '|');)
        if (!part.empty()) out.push_back(part);
    return out;
}

std::shared_ptr<Module> Module::load(const std::string& path, std::string& error,
                                     std::shared_ptr<HostContext> context) {
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<Module> module(new Module());
    // Has to come before the next line, which moves from context and leaves it null.
    module->ownContext_ = context != nullptr;
    module->context_ = context ? std::move(context) : defaultContext();
    if (!resolvePaths(path, module->binaryPath_, module->bundlePath_, module->name_, error))
        return nullptr;
    // The loader would map a binary cut short past its end and die of SIGBUS.
    if (!checkElfBinary(module->binaryPath_, error)) return nullptr;
    module->library_ = platform::DynamicLibrary::open(module->binaryPath_, error);
    if (!module->library_) return nullptr;
    if (!module->enter(error)) return nullptr;
    return module;
}

// Looks up all three symbols before it calls ModuleEntry, so a binary that lacks one is never
// entered and needs no ModuleExit.
bool Module::enter(std::string& error) {
    auto entry = reinterpret_cast<EntryFunction>(library_->symbol("ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(library_->symbol("GetPluginFactory"));
    if (!entry || !library_->symbol("ModuleExit")) {
        error = binaryPath_ + " exports no ModuleEntry/ModuleExit";
        return false;
    }
    if (!getFactory) {
        error = binaryPath_ + " exports no GetPluginFactory";
        return false;
    }
    if (!entry(library_->handle())) {
        error = "ModuleEntry of " + binaryPath_ + " returned false";
        return false;
    }
    // Set before the factory is asked for: if none comes back, load() drops the Module and the
    // destructor still pairs this entry with a ModuleExit.
    entered_ = true;
    // GetPluginFactory hands its caller a reference, which owned() takes over without adding
    // another.
    factory_ = owned(getFactory());
    if (!factory_) {
        error = "GetPluginFactory of " + binaryPath_ + " returned no factory";
        return false;
    }
    // FUnknownPtr goes through queryInterface, so each of these stays null when the factory lacks
    // that interface, and users of them test for null.
    factory2_ = FUnknownPtr<IPluginFactory2>(factory_);
    factory3_ = FUnknownPtr<IPluginFactory3>(factory_);
    if (factory3_) hostContextResult_ = factory3_->setHostContext(context_.get());
    return true;
}

std::shared_ptr<HostContext> Module::defaultContext() {
    // Made on first use. The static holds a reference of its own, so the context survives the last
    // Module that uses it.
    static const std::shared_ptr<HostContext> context = std::make_shared<HostContext>();
    return context;
}

Module::~Module() {
    // The factory may outlive this Module (another Module of the same binary
    // holds it): it must not keep a context that goes with this one.
    if (factory3_ && ownContext_) factory3_->setHostContext(nullptr);
    // All three references go before ModuleExit, because releasing them runs code of the plug-in,
    // which must still be in its entered state.
    factory3_ = nullptr;
    factory2_ = nullptr;
    factory_ = nullptr;
    if (entered_) {
        if (auto exit = reinterpret_cast<ExitFunction>(library_->symbol("ModuleExit"))) exit();
    }
    // Null when load() stopped before the binary was opened; a binary opened but not entered is
    // kept mapped too.
    if (library_) keepMapped(std::move(library_));
}

void* Module::symbol(const char* name) const {
    return library_ ? library_->symbol(name) : nullptr;
}

void* Module::nativeHandle() const {
    return library_ ? library_->handle() : nullptr;
}

FactoryInfo Module::factoryInfo() const {
    PFactoryInfo info{};
    FactoryInfo out;
    if (!factory_ || factory_->getFactoryInfo(&info) != kResultOk) return out;
    out.vendor = fixedText(info.vendor);
    out.url = fixedText(info.url);
    out.email = fixedText(info.email);
    out.flags = info.flags;
    return out;
}

namespace {

// Here name, vendor, version and sdkVersion are UTF-16 and need utf8(), while category and
// subCategories are 8-bit text as in the older records.
ClassInfo fromUnicode(const PClassInfoW& in) {
    ClassInfo out;
    out.cid = FUID::fromTUID(in.cid);
    out.cardinality = in.cardinality;
    out.category = fixedText(in.category);
    out.name = utf8(in.name);
    out.classFlags = in.classFlags;
    out.subCategories = fixedText(in.subCategories);
    out.vendor = utf8(in.vendor);
    out.version = utf8(in.version);
    out.sdkVersion = utf8(in.sdkVersion);
    out.recordVersion = 3;
    return out;
}

ClassInfo fromVersion2(const PClassInfo2& in) {
    ClassInfo out;
    out.cid = FUID::fromTUID(in.cid);
    out.cardinality = in.cardinality;
    out.category = fixedText(in.category);
    out.name = fixedText(in.name);
    out.classFlags = in.classFlags;
    out.subCategories = fixedText(in.subCategories);
    out.vendor = fixedText(in.vendor);
    out.version = fixedText(in.version);
    out.sdkVersion = fixedText(in.sdkVersion);
    out.recordVersion = 2;
    return out;
}

// The basic record has no vendor, versions, subcategories or class flags, so these keep their
// defaults, as recordVersion keeps 1.
ClassInfo fromVersion1(const PClassInfo& in) {
    ClassInfo out;
    out.cid = FUID::fromTUID(in.cid);
    out.cardinality = in.cardinality;
    out.category = fixedText(in.category);
    out.name = fixedText(in.name);
    return out;
}

} // namespace

// The choice of record is made per class, so one list may mix record versions. A class no record
// describes is skipped, so list positions can differ from factory indices: if index 1 of 3 fails,
// classes 0 and 2 end up at positions 0 and 1.
std::vector<ClassInfo> Module::classes() const {
    std::vector<ClassInfo> out;
    if (!factory_) return out;
    const int32 count = factory_->countClasses();
    for (int32 i = 0; i < count; ++i) {
        PClassInfoW w{};
        PClassInfo2 v2{};
        PClassInfo v1{};
        if (factory3_ && factory3_->getClassInfoUnicode(i, &w) == kResultOk)
            out.push_back(fromUnicode(w));
        else if (factory2_ && factory2_->getClassInfo2(i, &v2) == kResultOk)
            out.push_back(fromVersion2(v2));
        else if (factory_->getClassInfo(i, &v1) == kResultOk)
            out.push_back(fromVersion1(v1));
        else
            continue;
        out.back().cidText = hex(out.back().cid);
    }
    return out;
}

// The result points into the caller's list, which must stay alive and unchanged while the pointer
// is used.
const ClassInfo* Module::findClass(const std::vector<ClassInfo>& list,
                                   const std::string& category) const {
    for (const ClassInfo& c : list)
        if (c.category == category) return &c;
    return nullptr;
}

// The list from classes() lives only as long as the loop, so the match is moved into an object the
// caller owns.
std::unique_ptr<ClassInfo> Module::classById(const FUID& cid) const {
    for (ClassInfo& c : classes())
        if (c.cid == cid) return std::make_unique<ClassInfo>(std::move(c));
    return nullptr;
}

} // namespace velto::host
