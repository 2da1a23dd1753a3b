#include "diagnostics/transport_adoption.h"

namespace velto {
namespace {

void publish(const TransportOutlet& outlet) {
    if (outlet.publishLastLifecycle) outlet.publishLastLifecycle();
}

} // namespace

void TransportAdoption::adopt(const TransportFact& fact, DiagnosticLifecycleLog& log,
                              const TransportOutlet& outlet) {
    if (fact.hasTempo) recordTempoChange(fact, log, outlet);
    if (fact.hasTimeSignature) recordMetreChange(fact, log, outlet);
    const bool changed = !hasLastFact_ || fact.differsFrom(lastFact_);
    lastFact_ = fact;
    hasLastFact_ = true;
    if (!outlet.transportSubscribed()) return;
    const double now = log.nowMs();
    if (throttled(changed, fact.playing, now, outlet)) return;
    send(fact, now, outlet);
}

void TransportAdoption::subscribed(const DiagnosticLifecycleLog& log,
                                   const TransportOutlet& outlet) {
    if (hasLastFact_ && outlet.transportSubscribed()) send(lastFact_, log.nowMs(), outlet);
    hasLastFact_ = false;
}

void TransportAdoption::recordTempoChange(const TransportFact& fact, DiagnosticLifecycleLog& log,
                                          const TransportOutlet& outlet) {
    if (hasLastFact_ && lastFact_.hasTempo && fact.tempo != lastTempo_) {
        DiagnosticLifecycleEvent& event =
            log.record(DiagnosticLifecycleKind::tempoChanged, int64_t(fact.atFrame));
        event.addNumber("tempo", fact.tempo);
        event.addNumber("previous", lastTempo_);
        publish(outlet);
    }
    lastTempo_ = fact.tempo;
}

void TransportAdoption::recordMetreChange(const TransportFact& fact, DiagnosticLifecycleLog& log,
                                          const TransportOutlet& outlet) {
    const bool moved = fact.numerator != lastNumerator_ || fact.denominator != lastDenominator_;
    if (hasLastFact_ && lastFact_.hasTimeSignature && moved) {
        DiagnosticLifecycleEvent& event =
            log.record(DiagnosticLifecycleKind::timeSignatureChanged, int64_t(fact.atFrame));
        event.addNumber("numerator", fact.numerator);
        event.addNumber("denominator", fact.denominator);
        event.addNumber("previousNumerator", lastNumerator_);
        event.addNumber("previousDenominator", lastDenominator_);
        publish(outlet);
    }
    lastNumerator_ = fact.numerator;
    lastDenominator_ = fact.denominator;
}

bool TransportAdoption::throttled(bool changed, bool playing, double nowMs,
                                  const TransportOutlet& outlet) const {
    if (changed) return false;
    if (!playing) return true;
    const double intervalMs = 1000.0 / outlet.subscription.effectiveRateHz();
    return lastSentMs_ >= 0.0 && nowMs - lastSentMs_ < intervalMs;
}

void TransportAdoption::send(const TransportFact& fact, double nowMs,
                             const TransportOutlet& outlet) {
    lastSentMs_ = nowMs;
    if (!outlet.sendToUi) return;
    std::string out;
    writeDiagnosticTransportJson(out, fact);
    outlet.sendToUi(out);
}

} // namespace velto
