#pragma once
// ConnectionProxy: a connection point the host puts between processor and
// controller, as DAWs do, instead of connecting the two directly. It records
// every message that passes (keeping a reference to the message, so any
// attribute can be read afterwards) and forwards it to the other side, unless
// told to hold messages back.
//
// One proxy carries one direction: the source connects to the proxy, the proxy
// connects to the destination. Owned by its PluginInstance (references are not
// counted). Messages may be sent from any thread; the record is guarded.

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::host {

struct RecordedMessage {
    std::string id;
    Steinberg::IPtr<Steinberg::Vst::IMessage> message;

    // The binary attribute "json" as text, or nothing.
    std::optional<std::string> json() const;
    std::optional<std::string> binary(const char* attribute) const;
    std::optional<std::int64_t> integer(const char* attribute) const;
};

class ConnectionProxy : public Steinberg::Vst::IConnectionPoint {
public:
    ConnectionProxy() = default;
    ConnectionProxy(const ConnectionProxy&) = delete;
    ConnectionProxy& operator=(const ConnectionProxy&) = delete;

    // Sets the destination; kResultFalse if one is already connected.
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    // Clears the destination if it is `other`.
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    // Records the message, then hands it to the destination (when forwarding
    // and connected) and returns the destination's answer; kResultOk when held.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Whether messages go on to the destination (default) or are only recorded.
    void setForwarding(bool forward);
    bool connected() const;

    std::vector<RecordedMessage> messages() const;
    // Messages with this id, in order.
    std::vector<RecordedMessage> messages(const std::string& id) const;
    std::size_t count(const std::string& id) const;
    std::optional<RecordedMessage> last(const std::string& id) const;
    void clear();

private:
    mutable std::mutex mutex_;
    Steinberg::Vst::IConnectionPoint* destination_ = nullptr;
    bool forwarding_ = true;
    std::vector<RecordedMessage> messages_;
};

} // namespace velto::host
