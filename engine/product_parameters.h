#pragma once
// ProductParameters: the product's plain parameter values, a shadow of what
// the kernel has accepted, and the flag that asks for the difference to be
// republished at the next kernel call.
//
// Threads: `set`, `value` and `reset` may run on the main thread, also while
// processing runs (the values are atomics, the flag is released after the
// value it announces); everything else runs on the audio thread, or on the
// main thread while processing is stopped.

#include "product/params.h"

#include <atomic>
#include <cstdint>

namespace velto {

class ProductParameters {
public:
    // Main thread: stores a plain value (an index past the table is ignored)
    // and asks for republishing.
    void set(uint32_t index, double value) noexcept {
        if (index >= paramCount()) return;
        store(index, value);
        requestRepublish();
    }
    // The plain value, 0 for an index past the table.
    double value(uint32_t index) const noexcept {
        return index < paramCount() ? values_[index].load(std::memory_order_relaxed) : 0.0;
    }
    // Every value its default; the kernel has been told nothing yet.
    void reset() noexcept;

    // ---- audio thread ----
    // Stores a queued value on its way to the kernel (index within the table).
    void store(uint32_t index, double value) noexcept {
        values_[index].store(value, std::memory_order_relaxed);
    }
    void requestRepublish() noexcept { republishPending_.store(true, std::memory_order_release); }
    // A plain load: the flag is rarely raised.
    bool republishPending() const noexcept {
        return republishPending_.load(std::memory_order_relaxed);
    }
    // The kernel accepted `value` for the parameter.
    void accepted(uint32_t index, double value) noexcept { shadow_[index] = value; }
    // Takes the republish flag; the parameters (not skipped) whose shadow
    // differs from their value, at most paramCount(); their count.
    int32_t takeRepublish(const ParamFlags& skip, uint32_t indices[kMaxParams],
                          double values[kMaxParams]) noexcept;
    // A new kernel instance has been told nothing.
    void resetShadow() noexcept { shadow_ = paramDefaults(); }

private:
    ParamArray<std::atomic<double>> values_ = paramDefaults<std::atomic<double>>();
    std::atomic<bool> republishPending_{true};
    ParamArray<double> shadow_ = paramDefaults();
};

// The parameters a kernel call republishes at its frame 0.
struct Republish {
    const uint32_t* indices;
    const double* values;
    int32_t count;
};

} // namespace velto
