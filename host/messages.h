#pragma once
// Host messages and attribute lists, built on the SDK's shipped hosting
// classes (HostMessage, HostAttributeList), and helpers to read and write the
// attributes this shell uses.
//
// AttributeList mends one fault of the shipped HostAttributeList: a binary
// attribute of zero bytes is allocated and never freed there. Here it is kept
// as a one-byte value that reads back with size 0.

#include "pluginterfaces/base/smartpointer.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velto::host {

class AttributeList : public Steinberg::Vst::HostAttributeList {
public:
    Steinberg::tresult PLUGIN_API setInt(AttrID aid, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API setFloat(AttrID aid, double value) override;
    Steinberg::tresult PLUGIN_API setString(AttrID aid,
                                            const Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API setBinary(AttrID aid, const void* data,
                                            Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API getBinary(AttrID aid, const void*& data,
                                            Steinberg::uint32& sizeInBytes) override;

private:
    std::set<std::string> empty_; // binary attributes of zero bytes
};

class Message : public Steinberg::Vst::HostMessage {
public:
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override;
};

// A message whose attribute list the host could not allocate, as some hosts
// hand out; plug-ins must cope with it.
class MessageWithoutAttributes : public Steinberg::Vst::HostMessage {
public:
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }
};

// A new message with `id` (one reference, held by the returned pointer).
Steinberg::IPtr<Steinberg::Vst::IMessage> makeMessage(const char* id);

// The bytes of a binary attribute, or nothing when the message has no such attribute.
std::optional<std::string> binaryAttribute(Steinberg::Vst::IMessage* message,
                                           const char* attribute);
// Sets a binary attribute; false when the message has no attribute list.
bool setBinaryAttribute(Steinberg::Vst::IMessage* message, const char* attribute,
                        std::string_view bytes);
// An integer attribute, or nothing.
std::optional<std::int64_t> intAttribute(Steinberg::Vst::IMessage* message, const char* attribute);
// Sets an integer attribute; false when the message has no attribute list.
bool setIntAttribute(Steinberg::Vst::IMessage* message, const char* attribute, std::int64_t value);

} // namespace velto::host
