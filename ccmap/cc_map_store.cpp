#include "ccmap/cc_map_store.h"

#include <new>

namespace velto {

CcMapStore::CcMapStore() : current_(&inline_) {}

CcMapStore::~CcMapStore() {
    for (const Retired& entry : retired_)
        delete entry.map;
    CcMap* map = current_.load(std::memory_order_acquire);
    if (map != &inline_) delete map;
}

bool CcMapStore::publish(const CcMap& map) {
    CcMap* copy = new (std::nothrow) CcMap(map);
    if (copy == nullptr) return false;
    // Room for the replaced map first, so that nothing can fail after the swap.
    try {
        if (retired_.size() == retired_.capacity())
            retired_.reserve(retired_.empty() ? 8 : 2 * retired_.capacity());
    } catch (const std::bad_alloc&) {
        delete copy;
        return false;
    }
    // Sequentially consistent, as are the readers' entry and load: a scope
    // that entered after this swap was seen by the epoch load below reads the
    // new map.
    CcMap* old = current_.exchange(copy, std::memory_order_seq_cst);
    if (old != &inline_) retired_.push_back(Retired{old, readerEpoch()});
    reclaim();
    changed_.store(true, std::memory_order_release);
    return true;
}

void CcMapStore::collect() {
    reclaim();
}

uint64_t CcMapStore::readerEpoch() const {
    return readers_.load(std::memory_order_seq_cst) >> kScopeBits;
}

void CcMapStore::reclaim() {
    const uint64_t epoch = readerEpoch();
    std::size_t kept = 0;
    for (const Retired& entry : retired_) {
        if (epoch < entry.epoch + 2)
            retired_[kept++] = entry;
        else
            delete entry.map;
    }
    retired_.resize(kept);
}

const CcMap* CcMapStore::enterRead() const {
    readers_.fetch_add(1, std::memory_order_seq_cst);
    return current_.load(std::memory_order_seq_cst);
}

void CcMapStore::leaveRead() const {
    // The last scope out moves the epoch on in the same atomic step as it
    // leaves, so the epoch never moves while any scope is open.
    uint64_t word = readers_.load(std::memory_order_relaxed);
    uint64_t next = 0;
    do {
        next = word - 1;
        if ((next & kScopeMask) == 0) next += uint64_t(1) << kScopeBits;
    } while (!readers_.compare_exchange_weak(word, next, std::memory_order_seq_cst,
                                             std::memory_order_relaxed));
}

} // namespace velto
