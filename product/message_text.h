#pragma once
// Small helpers for the VST 3 messages processor and controller exchange:
// every payload travels in a binary attribute named "json".
// Main thread only (messages are never handled on the audio thread).

#include "pluginterfaces/vst/ivstmessage.h"

#include <cstring>

namespace velto {

// True when a message id equals `expected`; a message without id matches nothing.
inline bool idIs(const char* id, const char* expected) {
    return id != nullptr && std::strcmp(id, expected) == 0;
}

// The bytes of the binary attribute "json"; false when the list or the
// attribute is missing. A null data pointer reads as zero bytes.
inline bool jsonAttribute(Steinberg::Vst::IAttributeList* attributes, const void*& data,
                          Steinberg::uint32& size) {
    data = nullptr;
    size = 0;
    if (attributes == nullptr) return false;
    if (attributes->getBinary("json", data, size) != Steinberg::kResultOk) return false;
    if (data == nullptr) size = 0;
    return true;
}

inline bool jsonAttribute(Steinberg::Vst::IMessage* message, const void*& data,
                          Steinberg::uint32& size) {
    return jsonAttribute(message->getAttributes(), data, size);
}

} // namespace velto
