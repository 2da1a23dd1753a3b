#include "host/cli/module_description.h"

namespace velto::host::cli {

using namespace Steinberg;

std::string factoryFlagNames(int32 flags) {
    std::string out;
    auto add = [&](int32 bit, const char* name) {
        if ((flags & bit) == 0) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    add(PFactoryInfo::kClassesDiscardable, "ClassesDiscardable");
    add(PFactoryInfo::kLicenseCheck, "LicenseCheck");
    add(PFactoryInfo::kComponentNonDiscardable, "ComponentNonDiscardable");
    add(PFactoryInfo::kUnicode, "Unicode");
    return out.empty() ? "none" : out;
}

std::string cardinalityText(int32 cardinality) {
    if (cardinality == PClassInfo::kManyInstances) return "many instances";
    return std::to_string(cardinality);
}

namespace {

nlohmann::ordered_json factoryJson(const FactoryInfo& info) {
    nlohmann::ordered_json flags;
    flags["Unicode"] = (info.flags & PFactoryInfo::kUnicode) != 0;
    flags["Classes Discardable"] = (info.flags & PFactoryInfo::kClassesDiscardable) != 0;
    flags["Component Non Discardable"] = (info.flags & PFactoryInfo::kComponentNonDiscardable) != 0;
    nlohmann::ordered_json out;
    out["Vendor"] = info.vendor;
    out["URL"] = info.url;
    out["E-Mail"] = info.email;
    out["Flags"] = flags;
    return out;
}

nlohmann::ordered_json classJson(const ClassInfo& info, const FactoryInfo& factory) {
    nlohmann::ordered_json out;
    out["CID"] = info.cidText;
    out["Category"] = info.category;
    out["Name"] = info.name;
    // A class without a vendor of its own has the factory's.
    out["Vendor"] = info.vendor.empty() ? factory.vendor : info.vendor;
    out["Version"] = info.version;
    out["SDKVersion"] = info.sdkVersion;
    out["Sub Categories"] = info.subCategoryList();
    out["Class Flags"] = info.classFlags;
    out["Cardinality"] = info.cardinality;
    out["Snapshots"] = nlohmann::ordered_json::array();
    return out;
}

} // namespace

nlohmann::ordered_json moduleInfo(const Module& module, const std::string& version) {
    const FactoryInfo factory = module.factoryInfo();
    nlohmann::ordered_json classes = nlohmann::ordered_json::array();
    for (const ClassInfo& info : module.classes())
        classes.push_back(classJson(info, factory));
    nlohmann::ordered_json out;
    out["Name"] = module.name();
    out["Version"] = version;
    out["Factory Info"] = factoryJson(factory);
    out["Compatibility"] = nlohmann::ordered_json::array();
    out["Classes"] = classes;
    return out;
}

} // namespace velto::host::cli
