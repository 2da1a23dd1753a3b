#include "host/preview/preview_session.h"

#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "product/bridge_message_ids.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velto::host::preview {

using namespace Steinberg;

namespace {

constexpr Linux::TimerInterval kCadenceMilliseconds = 33; // 30 per second, as the editor's
// The controller's answer begins {"type":"velto.state","state":.
const std::string& statePrefix() {
    static const std::string prefix = [] {
        std::string text;
        bridge::appendTypeOpening(text, bridge::kState);
        return text + ",\"state\":";
    }();
    return prefix;
}

HostAnswer answerError(int status, const std::string& reason) {
    return {status, nlohmann::json{{"error", reason}}.dump()};
}

HostAnswer answerOk() {
    return {200, "{\"ok\":true}"};
}

// An integer member within [lo, hi], or nothing.
std::optional<int> intMember(const nlohmann::json& command, const char* name, int lo, int hi) {
    const auto it = command.find(name);
    if (it == command.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
}

template <class F> F exported(const Module& module, const char* name, std::string& missing) {
    void* address = module.symbol(name);
    if (!address) missing += std::string(missing.empty() ? "" : ", ") + name;
    return reinterpret_cast<F>(address);
}

} // namespace

std::unique_ptr<PreviewSession> PreviewSession::open(const std::string& bundle, Publish publish,
                                                     std::string& error) {
    std::unique_ptr<PreviewSession> session(new PreviewSession());
    session->publish_ = std::move(publish);
    session->module_ = Module::load(bundle, error, std::make_shared<HostContext>("Shell Host"));
    if (!session->module_ || !session->resolveBridge(error)) return nullptr;
    InstanceOptions options;
    options.connection = Connection::Direct;
    session->plugin_ = PluginInstance::create(session->module_, error, options);
    if (!session->plugin_) return nullptr;
    session->processing_ = std::make_unique<ProcessTimer>(*session->plugin_);
    if (!session->processing_->start(error)) return nullptr;
    PreviewSession* self = session.get();
    if (session->install_(session->plugin_->controller(), &onControllerMessage, self) != 1) {
        error = "the controller refused the bridge sink";
        return nullptr;
    }
    session->sinkInstalled_ = true;
    session->cadence_ = ScopedTimer(session->runLoop(), kCadenceMilliseconds,
                                    [self] { self->tick_(self->plugin_->controller()); });
    if (!session->cadence_.active()) {
        error = "the run loop refused the cadence timer";
        return nullptr;
    }
    return session;
}

PreviewSession::~PreviewSession() {
    cadence_.stop();
    if (sinkInstalled_) install_(plugin_->controller(), nullptr, nullptr);
    processing_.reset();
    plugin_.reset();
}

bool PreviewSession::resolveBridge(std::string& error) {
    std::string missing;
    install_ = exported<VeltoInstallDiagnosticBridgeSinkFn>(
        *module_, "veltoInstallDiagnosticBridgeSink", missing);
    deliver_ = exported<VeltoDeliverDiagnosticBridgeMessageFn>(
        *module_, "veltoDeliverDiagnosticBridgeMessage", missing);
    tick_ = exported<VeltoTickDiagnosticCadenceFn>(*module_, "veltoTickDiagnosticCadence", missing);
    if (missing.empty()) return true;
    error = module_->name() + " does not export " + missing;
    return false;
}

std::string PreviewSession::bundleUiRoot() const {
    // Contents/x86_64-linux/<name>.so -> Contents/Resources/ui
    const std::filesystem::path binary(module_->binaryPath());
    return (binary.parent_path().parent_path() / "Resources" / "ui").string();
}

void PreviewSession::onControllerMessage(void* context, const char* json, std::size_t length) {
    auto* self = static_cast<PreviewSession*>(context);
    const std::string_view text(json, length);
    if (self->capture_ && text.substr(0, statePrefix().size()) == statePrefix()) {
        *self->capture_ = std::string(text);
        return;
    }
    self->publish_(json, length);
}

void PreviewSession::deliver(const std::string& text) {
    deliver_(plugin_->controller(), text.data(), text.size());
}

HostAnswer PreviewSession::hostCommand(const std::string& body) {
    const nlohmann::json command = nlohmann::json::parse(body, nullptr, false);
    if (command.is_discarded() || !command.is_object())
        return answerError(400, "the command is not a JSON object");
    const auto op = command.find("op");
    if (op == command.end() || !op->is_string())
        return answerError(400, "the command has no \"op\" text");
    if (*op == "setParam") {
        const auto id = command.find("id");
        const auto value = command.find("value");
        if (id == command.end() || !id->is_number_unsigned() ||
            id->get<std::uint64_t>() > 0xffffffffu || value == command.end() || !value->is_number())
            return answerError(400, "setParam needs a parameter \"id\" and a \"value\"");
        return setParam(static_cast<Vst::ParamID>(id->get<std::uint64_t>()), value->get<double>());
    }
    if (*op == "saveAndRestore") return saveAndRestore();
    if (*op == "getState") return getState();
    if (*op == "midiCc") {
        const auto channel = intMember(command, "channel", 1, 16);
        const auto controller = intMember(command, "controller", 0, 127);
        const auto value = intMember(command, "value", 0, 127);
        if (!channel || !controller || !value)
            return answerError(400, "midiCc needs a \"channel\" 1 to 16, a \"controller\" 0 "
                                    "to 127 and a \"value\" 0 to 127");
        return midiCc(*channel, *controller, *value);
    }
    return answerError(400, "unknown op \"" + op->get<std::string>() + "\"");
}

HostAnswer PreviewSession::setParam(Vst::ParamID id, double value) {
    if (!std::isfinite(value) || value < 0.0 || value > 1.0)
        return answerError(400, "a normalized value lies between 0 and 1");
    Vst::IEditController* controller = plugin_->controller();
    bool known = false;
    for (int32 i = 0, n = controller->getParameterCount(); i < n && !known; ++i) {
        Vst::ParameterInfo info{};
        known = controller->getParameterInfo(i, info) == kResultOk && info.id == id;
    }
    if (!known) return answerError(400, "no parameter has the id " + std::to_string(id));
    // As a DAW plays automation: the controller is told, and the processor
    // gets the change in its next block.
    controller->setParamNormalized(id, value);
    processing_->changeParameter(id, value);
    return answerOk();
}

HostAnswer PreviewSession::midiCc(int channel, int controller, int value) {
    // As a VST 3 host passes a controller on: it asks the controller's MIDI
    // mapping which parameter stands for it and plays the value as that
    // parameter's change in the next block, which runs now.
    auto mapping = plugin_->controllerAs<Vst::IMidiMapping>();
    Vst::ParamID id = Vst::kNoParamId;
    if (!mapping || mapping->getMidiControllerAssignment(0, static_cast<int16>(channel - 1),
                                                         static_cast<Vst::CtrlNumber>(controller),
                                                         id) != kResultOk)
        return answerError(400, "the plug-in maps no parameter to controller " +
                                    std::to_string(controller) + " on channel " +
                                    std::to_string(channel));
    processing_->changeParameter(id, value / 127.0);
    processing_->processBlock();
    return answerOk();
}

HostAnswer PreviewSession::saveAndRestore() {
    // Changes not yet processed reach the processor first, as a host flushes
    // them before it saves.
    processing_->processBlock();
    const std::optional<std::string> component = plugin_->componentState();
    const std::optional<std::string> controller = plugin_->controllerState();
    if (!component || !controller) return answerError(500, "the plug-in did not save its state");
    // Reopening the project: the processor's state, the same bytes for the
    // controller, then the controller's own.
    if (plugin_->setComponentState(*component) != kResultOk)
        return answerError(500, "the processor refused its saved state");
    if (plugin_->transferComponentState() != kResultOk)
        return answerError(500, "the controller refused the processor's state");
    if (plugin_->setControllerState(*controller) != kResultOk)
        return answerError(500, "the controller refused its saved state");
    return answerOk();
}

HostAnswer PreviewSession::getState() {
    std::optional<std::string> answer;
    capture_ = &answer;
    std::string ask;
    bridge::appendTypeOpening(ask, bridge::kGetState);
    ask += '}';
    deliver_(plugin_->controller(), ask.data(), ask.size());
    capture_ = nullptr;
    const std::string& prefix = statePrefix();
    if (!answer || answer->size() < prefix.size() + 1 || answer->back() != '}')
        return answerError(500, "the controller sent no state");
    // {"type":"velto.state","state":DOC} -> {"state":DOC}
    return {200, "{\"state\":" + answer->substr(prefix.size())};
}

} // namespace velto::host::preview
