#include "engine/product_parameters.h"

namespace velto {

void ProductParameters::reset() noexcept {
    for (uint32_t i = 0; i < paramCount(); ++i)
        values_[i].store(paramTable()[i].default_plain, std::memory_order_relaxed);
    requestRepublish();
    resetShadow();
}

int32_t ProductParameters::takeRepublish(const ParamFlags& skip, uint32_t indices[kMaxParams],
                                         double values[kMaxParams]) noexcept {
    if (!republishPending()) return 0;
    if (!republishPending_.exchange(false, std::memory_order_acq_rel)) return 0;
    int32_t count = 0;
    for (uint32_t i = 0; i < paramCount(); ++i) {
        if (skip[i]) continue;
        const double value = values_[i].load(std::memory_order_relaxed);
        if (shadow_[i] == value) continue;
        indices[count] = i;
        values[count] = value;
        ++count;
    }
    return count;
}

} // namespace velto
