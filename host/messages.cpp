#include "host/messages.h"

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API AttributeList::setInt(AttrID aid, int64 value) {
    if (aid) empty_.erase(aid);
    return HostAttributeList::setInt(aid, value);
}

tresult PLUGIN_API AttributeList::setFloat(AttrID aid, double value) {
    if (aid) empty_.erase(aid);
    return HostAttributeList::setFloat(aid, value);
}

tresult PLUGIN_API AttributeList::setString(AttrID aid, const TChar* string) {
    if (!aid || !string) return kInvalidArgument;
    empty_.erase(aid);
    return HostAttributeList::setString(aid, string);
}

tresult PLUGIN_API AttributeList::setBinary(AttrID aid, const void* data, uint32 sizeInBytes) {
    if (!aid || (!data && sizeInBytes > 0)) return kInvalidArgument;
    if (sizeInBytes > 0) {
        empty_.erase(aid);
        return HostAttributeList::setBinary(aid, data, sizeInBytes);
    }
    static const char placeholder = 0;
    empty_.insert(aid);
    return HostAttributeList::setBinary(aid, &placeholder, 1);
}

tresult PLUGIN_API AttributeList::getBinary(AttrID aid, const void*& data, uint32& sizeInBytes) {
    const tresult result = HostAttributeList::getBinary(aid, data, sizeInBytes);
    if (result == kResultTrue && aid && empty_.count(aid) != 0) sizeInBytes = 0;
    return result;
}

IAttributeList* PLUGIN_API Message::getAttributes() {
    if (!attributeList) attributeList = new AttributeList;
    return attributeList;
}

IPtr<IMessage> makeMessage(const char* id) {
    auto message = owned(static_cast<IMessage*>(new Message));
    message->setMessageID(id);
    return message;
}

std::optional<std::string> binaryAttribute(IMessage* message, const char* attribute) {
    IAttributeList* list = message ? message->getAttributes() : nullptr;
    const void* data = nullptr;
    uint32 size = 0;
    if (!list || list->getBinary(attribute, data, size) != kResultTrue) return std::nullopt;
    return std::string(static_cast<const char*>(data), size);
}

bool setBinaryAttribute(IMessage* message, const char* attribute, std::string_view bytes) {
    IAttributeList* list = message ? message->getAttributes() : nullptr;
    if (!list) return false;
    return list->setBinary(attribute, bytes.data(), static_cast<uint32>(bytes.size())) ==
           kResultTrue;
}

std::optional<std::int64_t> intAttribute(IMessage* message, const char* attribute) {
    IAttributeList* list = message ? message->getAttributes() : nullptr;
    int64 value = 0;
    if (!list || list->getInt(attribute, value) != kResultTrue) return std::nullopt;
    return value;
}

bool setIntAttribute(IMessage* message, const char* attribute, std::int64_t value) {
    IAttributeList* list = message ? message->getAttributes() : nullptr;
    if (!list) return false;
    return list->setInt(attribute, value) == kResultTrue;
}

} // namespace velto::host
