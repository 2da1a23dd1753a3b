#pragma once
// CcMapStore: the hand-off through which one thread publishes a new CC map
// while other threads keep reading the current one without locks.
//
// Writing side, one thread only: publish(), collect() and destruction. They
// allocate and free (publish copies the map onto the heap), so never the
// audio thread.
//
// Reading side, any number of threads (the audio thread included): a
// CcMapReadScope takes the current map and holds it until the scope ends.
// Entering and leaving are lock-free and allocation-free (one atomic add, one
// compare-exchange loop). The reading side's progress counter `readerEpoch`
// moves on only when the last open scope closes, so "advanced by two since
// the map was replaced" means that no scope can still hold the replaced map,
// however many readers there are. A map is freed only then. Readers that
// overlap without pause keep the epoch still: replaced maps then wait in the
// retired list, never freed early.

#include "ccmap/cc_map.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace velto {

class CcMapStore {
public:
    // Starts with an empty map of its own.
    CcMapStore();
    // Frees every retired map and the current one (unless it is the store's own).
    ~CcMapStore();
    CcMapStore(const CcMapStore&) = delete;
    CcMapStore& operator=(const CcMapStore&) = delete;

    // Writing side. Copies `map` onto the heap and makes it current; the map it
    // replaces is retired and freed by a later reclaim. False (nothing
    // changed) when the copy cannot be allocated.
    bool publish(const CcMap& map);
    // Writing side. Frees the retired maps no reading scope can still hold.
    void collect();

    // The reading side's progress counter: how many times the last open read
    // scope has closed.
    uint64_t readerEpoch() const;
    // Maps replaced by a publication and not yet freed (writing side).
    std::size_t retiredCount() const { return retired_.size(); }
    // Set after each publication; a reader takes it (clearing it) to learn that
    // the map changed since it last looked.
    bool takeChanged() { return changed_.exchange(false, std::memory_order_acq_rel); }
    // Whether a publication may be waiting for takeChanged: one relaxed load,
    // for a reader that looks once per audio block and rarely finds anything.
    bool changedHint() const { return changed_.load(std::memory_order_relaxed); }

private:
    friend class CcMapReadScope;

    struct Retired {
        CcMap* map = nullptr; // owned
        uint64_t epoch = 0;   // readerEpoch when the map was replaced
    };

    // The reading side's word: the epoch above, the open scopes below.
    static constexpr int kScopeBits = 20;
    static constexpr uint64_t kScopeMask = (uint64_t(1) << kScopeBits) - 1;

    const CcMap* enterRead() const;
    void leaveRead() const;
    void reclaim();

    CcMap inline_;
    std::atomic<CcMap*> current_;
    mutable std::atomic<uint64_t> readers_{0}; // epoch << kScopeBits | open scopes
    std::atomic<bool> changed_{false};
    std::vector<Retired> retired_;
};

// Holds the store's current map for its lifetime. Lock-free, allocation-free.
class CcMapReadScope {
public:
    explicit CcMapReadScope(const CcMapStore& store) : store_(store), map_(store.enterRead()) {}
    ~CcMapReadScope() { store_.leaveRead(); }
    CcMapReadScope(const CcMapReadScope&) = delete;
    CcMapReadScope& operator=(const CcMapReadScope&) = delete;

    const CcMap& map() const { return *map_; }

private:
    const CcMapStore& store_;
    const CcMap* map_;
};

} // namespace velto
