#include "controller/param_descriptors_json.h"

#include "json/json_writer.h"

namespace velto {
namespace {

void quoted(std::string& out, const char* name, const char* text) {
    out += name;
    jsonAppendQuoted(out, text != nullptr ? text : "");
}

void number(std::string& out, const char* name, double value) {
    out += name;
    jsonAppendNumber(out, value);
}

void valueStrings(std::string& out, const velto_param_desc& desc) {
    out += ",\"valueStrings\":";
    if (desc.value_strings == nullptr) {
        out += "null";
        return;
    }
    out += '[';
    for (int32_t i = 0; i < desc.value_count; ++i) {
        if (i > 0) out += ',';
        const char* entry = desc.value_strings[i];
        jsonAppendQuoted(out, entry != nullptr ? entry : "");
    }
    out += ']';
}

void descriptor(std::string& out, const velto_param_desc& desc) {
    number(out, "{\"id\":", desc.id);
    quoted(out, ",\"path\":", desc.path);
    quoted(out, ",\"name\":", desc.name);
    quoted(out, ",\"group\":", desc.group);
    quoted(out, ",\"kind\":", paramKindName(desc));
    number(out, ",\"min\":", desc.min);
    number(out, ",\"max\":", desc.max);
    number(out, ",\"step\":", desc.step);
    number(out, ",\"stepCount\":", paramStepCount(desc));
    number(out, ",\"defaultPlain\":", desc.default_plain);
    number(out, ",\"defaultNormalized\":", desc.default_normalized);
    quoted(out, ",\"units\":", desc.units);
    number(out, ",\"valueCount\":", desc.value_count);
    valueStrings(out, desc);
    out += '}';
}

} // namespace

void writeParamDescriptorsJson(std::string& out, const velto_param_desc* table, uint32_t count) {
    out += '[';
    for (uint32_t i = 0; table != nullptr && i < count; ++i) {
        if (i > 0) out += ',';
        descriptor(out, table[i]);
    }
    out += ']';
}

} // namespace velto
