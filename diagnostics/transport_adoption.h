#pragma once
// The controller's side of transport facts: what it remembers of the facts
// the processor sends, the lifecycle events for tempo and metre changes, the
// "velto.transport" messages to a subscribed editor (a changed fact at once,
// an unchanged one only while playing and no more often than the feed rate)
// and the held fact sent again when the editor subscribes.
//
// Controller thread only. The JSON writers allocate.

#include "diagnostics/hello_blocks.h"
#include "diagnostics/lifecycle_log.h"
#include "diagnostics/transport_facts.h"

#include <functional>
#include <string>

namespace velto {

// What the adoption needs of the controller's editor side, lent for one call.
struct TransportOutlet {
    bool editorAttached = false;
    DiagnosticSubscription subscription;
    // Sends the log's newest event to the editor (when it subscribed to
    // "lifecycle"); called right after each event recorded here.
    std::function<void()> publishLastLifecycle;
    // Delivers one message text to the editor.
    std::function<void(const std::string&)> sendToUi;

    bool transportSubscribed() const {
        return editorAttached && subscription.has(kDiagnosticFeedTransport);
    }
};

class TransportAdoption {
public:
    // A fact from the processor: records "tempoChanged" and
    // "timeSignatureChanged" into `log` when the supplied tempo or metre moved
    // since the previous fact, keeps the fact, and forwards it to a subscribed
    // editor unless the throttle holds it back.
    void adopt(const TransportFact& fact, DiagnosticLifecycleLog& log,
               const TransportOutlet& outlet);

    // The editor (re)subscribed: the held fact goes to it first when it asked
    // for "transport", then the held fact is forgotten so the next one counts
    // as new. The caller then asks the processor for a fresh start.
    void subscribed(const DiagnosticLifecycleLog& log, const TransportOutlet& outlet);

    const TransportFact& lastFact() const { return lastFact_; }
    bool hasLastFact() const { return hasLastFact_; }
    double lastTempo() const { return lastTempo_; }
    double lastSentMs() const { return lastSentMs_; }

private:
    void recordTempoChange(const TransportFact& fact, DiagnosticLifecycleLog& log,
                           const TransportOutlet& outlet);
    void recordMetreChange(const TransportFact& fact, DiagnosticLifecycleLog& log,
                           const TransportOutlet& outlet);
    bool throttled(bool changed, bool playing, double nowMs, const TransportOutlet& outlet) const;
    void send(const TransportFact& fact, double nowMs, const TransportOutlet& outlet);

    TransportFact lastFact_;
    bool hasLastFact_ = false;
    double lastTempo_ = 0.0;
    int32_t lastNumerator_ = 0;
    int32_t lastDenominator_ = 0;
    double lastSentMs_ = -1.0; // -1 until the first message went out
};

} // namespace velto
