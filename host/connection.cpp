#include "host/connection.h"

#include "host/messages.h"

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

std::optional<std::string> RecordedMessage::json() const {
    return binary("json");
}

std::optional<std::string> RecordedMessage::binary(const char* attribute) const {
    return binaryAttribute(message.get(), attribute);
}

std::optional<std::int64_t> RecordedMessage::integer(const char* attribute) const {
    return intAttribute(message.get(), attribute);
}

IMPLEMENT_QUERYINTERFACE(ConnectionProxy, IConnectionPoint, IConnectionPoint::iid)

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
    if (!other) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    if (destination_) return kResultFalse;
    destination_ = other;
    return kResultOk;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
    std::lock_guard lock(mutex_);
    if (!other || other != destination_) return kResultFalse;
    destination_ = nullptr;
    return kResultOk;
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
    if (!message) return kInvalidArgument;
    IConnectionPoint* destination = nullptr;
    bool forward = false;
    {
        std::lock_guard lock(mutex_);
        const char* id = message->getMessageID();
        messages_.push_back({id ? id : "", IPtr<IMessage>(message)});
        forward = forwarding_;
        destination = destination_;
    }
    if (!forward) return kResultOk;
    // Delivered outside the lock: the receiver may answer through the other proxy.
    if (!destination) return kResultFalse;
    return destination->notify(message);
}

void ConnectionProxy::setForwarding(bool forward) {
    std::lock_guard lock(mutex_);
    forwarding_ = forward;
}

bool ConnectionProxy::connected() const {
    std::lock_guard lock(mutex_);
    return destination_ != nullptr;
}

std::vector<RecordedMessage> ConnectionProxy::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<RecordedMessage> ConnectionProxy::messages(const std::string& id) const {
    std::vector<RecordedMessage> out;
    for (RecordedMessage& m : messages())
        if (m.id == id) out.push_back(std::move(m));
    return out;
}

std::size_t ConnectionProxy::count(const std::string& id) const {
    return messages(id).size();
}

std::optional<RecordedMessage> ConnectionProxy::last(const std::string& id) const {
    auto list = messages(id);
    if (list.empty()) return std::nullopt;
    return list.back();
}

void ConnectionProxy::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

} // namespace velto::host
