// The cycle collector: synchronous trial deletion over two generations of
// root buffers.
//
// A pass takes the purple roots of its generations, subtracts every internal
// reference among the values they reach (mark gray), gives back the
// references of whatever still has an outside holder (scan, scan black) and
// collects the rest (collect white). Every walk runs on an explicit stack, so
// a deep graph costs list entries, not native stack.
//
// Freeing the collected values is done in an order that never touches freed
// memory: first the references that collected values hold on survivors are
// put back (so that the free functions may release them normally) or, for
// mature values in a young pass, turned into pins that keep those values alive
// until every collected block is gone; then every free function runs, with
// the blocks of collected values kept until the last one has run; then the
// blocks are freed and the pins dropped.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kernel/runtime/lmr_internal.h"

static_assert(sizeof(lmr_cyc_header) == 32, "the header is 32 bytes in front of the value");

extern "C" {
size_t lmr_cyc_live = 0;
lmr_cyc_list lmr_roots[2] = {};
size_t lmr_cyc_nbuffered = 0;
size_t lmr_cyc_trigger = 0;
bool lmr_collecting = false;
size_t lmr_cyc_live_after_full = 0;
size_t lmr_cyc_scheduled_mature_age = 0;
}

namespace {

constexpr size_t kDefaultThreshold = 256;
constexpr size_t kFullPassFloor = 4096;

size_t threshold = 0; // 0 until read

// Work lists of a pass.
lmr_cyc_list candidates;
lmr_cyc_list whites;     // collected values
lmr_cyc_list crossGen;   // pins: one entry per reference from a collected value
lmr_cyc_list promotions; // young values that turned black
lmr_cyc_list walk;       // the explicit stack of mark gray, scan and collect white
lmr_cyc_list blackWalk;  // the explicit stack of scan black
lmr_cyc_list heldBlocks; // collected values whose blocks wait for the end of the pass
int passLimit = 0;       // highest generation of the running pass

struct Dead {
    void* value;
    void (*destroy)(void*);
};
Dead* deadQueue = nullptr;
size_t deadCount = 0;
size_t deadCapacity = 0;
bool destroying = false;

uint64_t& countOf(void* value) {
    return *(uint64_t*)value;
}

lmr_cyc_header* header(void* value) {
    return lmr_cyc_header_of(value);
}

void* pop(lmr_cyc_list& list) {
    return list.items[--list.count];
}

size_t parseThreshold(const char* text) {
    if (!text || !*text || !(*text >= '0' && *text <= '9')) return kDefaultThreshold;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > SIZE_MAX / 2) return kDefaultThreshold;
    return (size_t)value;
}

void ensureThreshold() {
    if (threshold != 0) return;
    threshold = parseThreshold(std::getenv("LMR_CYCLE_THRESHOLD"));
    lmr_cyc_trigger = lmr_cyc_nbuffered + threshold;
}

void buffer(void* value) {
    lmr_cyc_header* h = header(value);
    lmr_cyc_list& roots = lmr_roots[h->generation ? 1 : 0];
    h->index = roots.count;
    lmr_detail::listPush(roots, value);
    h->buffered = 1;
    ++lmr_cyc_nbuffered;
}

void unbuffer(void* value) {
    lmr_cyc_header* h = header(value);
    lmr_cyc_list& roots = lmr_roots[h->generation ? 1 : 0];
    void* last = roots.items[--roots.count];
    if (last != value) {
        roots.items[h->index] = last;
        header(last)->index = h->index;
    }
    h->buffered = 0;
    if (lmr_cyc_nbuffered > 0) --lmr_cyc_nbuffered;
}

// Children the running pass works on: collectable, mortal, and of a
// generation up to the pass's limit.
bool inScope(void* child) {
    return child && countOf(child) != LMR_IMMORTAL && header(child)->generation <= passLimit;
}

void trace(void* value, lmr_visit_fn visit) {
    lmr_trace_fn fn = header(value)->trace;
    if (fn) fn(value, visit, nullptr);
}

// --- mark gray: subtract the references among the reachable values ---------

void markGrayVisit(void* child, void*) {
    if (!inScope(child)) return;
    --countOf(child);
    lmr_cyc_header* h = header(child);
    if (h->colour != LMR_CYC_GRAY) {
        h->colour = LMR_CYC_GRAY;
        lmr_detail::listPush(walk, child);
    }
}

void markGray(void* root) {
    lmr_cyc_header* h = header(root);
    if (h->colour == LMR_CYC_GRAY) return;
    h->colour = LMR_CYC_GRAY;
    lmr_detail::listPush(walk, root);
    while (walk.count)
        trace(pop(walk), markGrayVisit);
}

// --- scan: a value with an outside holder turns black with all it reaches --

void blacken(void* value) {
    lmr_cyc_header* h = header(value);
    h->colour = LMR_CYC_BLACK;
    // Promotion waits for the end of the walks: the generations decide the
    // scope, and a value must be counted the same way on every path.
    if (h->generation == LMR_CYC_YOUNG) lmr_detail::listPush(promotions, value);
}

void scanBlackVisit(void* child, void*) {
    if (!inScope(child)) return;
    ++countOf(child);
    if (header(child)->colour != LMR_CYC_BLACK) {
        blacken(child);
        lmr_detail::listPush(blackWalk, child);
    }
}

void scanBlack(void* root) {
    blacken(root);
    lmr_detail::listPush(blackWalk, root);
    while (blackWalk.count)
        trace(pop(blackWalk), scanBlackVisit);
}

void scanVisit(void* child, void*) {
    if (inScope(child) && header(child)->colour == LMR_CYC_GRAY) {
        lmr_detail::listPush(walk, child);
    }
}

void scan(void* root) {
    lmr_detail::listPush(walk, root);
    while (walk.count) {
        void* value = pop(walk);
        lmr_cyc_header* h = header(value);
        if (h->colour != LMR_CYC_GRAY) continue;
        if (countOf(value) > 0) {
            scanBlack(value);
        } else {
            h->colour = LMR_CYC_WHITE;
            trace(value, scanVisit);
        }
    }
}

// --- collect white ------------------------------------------------------------

void collect(void* value) {
    header(value)->colour = LMR_CYC_COLLECTED;
    lmr_detail::listPush(whites, value);
    lmr_detail::listPush(walk, value);
}

void collectVisit(void* child, void*) {
    if (!inScope(child)) return;
    lmr_cyc_header* h = header(child);
    if (h->colour == LMR_CYC_WHITE && !h->buffered) collect(child);
}

void collectWhite(void* root) {
    lmr_cyc_header* h = header(root);
    if (h->colour != LMR_CYC_WHITE || h->buffered) return;
    collect(root);
    while (walk.count)
        trace(pop(walk), collectVisit);
}

// --- freeing ------------------------------------------------------------------

// A collected value's reference to a survivor: give it back (mark gray took
// it) or, outside the pass's generations, pin the survivor. Either way the
// free function's release of it is then an ordinary release.
void settleVisit(void* child, void*) {
    if (!child || countOf(child) == LMR_IMMORTAL) return;
    lmr_cyc_header* h = header(child);
    if (h->colour == LMR_CYC_COLLECTED) return;
    ++countOf(child);
    if (h->generation > passLimit) lmr_detail::listPush(crossGen, child);
}

void promote(void* value) {
    lmr_cyc_header* h = header(value);
    if (h->generation != LMR_CYC_YOUNG) return;
    bool wasBuffered = h->buffered;
    if (wasBuffered) unbuffer(value);
    h->generation = LMR_CYC_MATURE;
    if (wasBuffered) buffer(value);
}

void freeCollected() {
    for (size_t i = 0; i < whites.count; ++i) {
        void* value = whites.items[i];
        header(value)->free(value);
    }
    for (size_t i = 0; i < heldBlocks.count; ++i)
        std::free(header(heldBlocks.items[i]));
    heldBlocks.count = 0;
    whites.count = 0;
}

void dropPins() {
    // The list may not grow while it is walked: dropping a pin can only
    // release values, and releases inside a pass never start another pass.
    for (size_t i = 0; i < crossGen.count; ++i) {
        void* value = crossGen.items[i];
        if (--countOf(value) == 0) {
            lmr_cyc_on_dead(value);
            lmr_detail::destroyDead(value, header(value)->free);
        } else {
            lmr_cyc_on_release(value);
        }
    }
    crossGen.count = 0;
}

void takeRoots(int limit) {
    candidates.count = 0;
    for (int g = 0; g <= limit; ++g) {
        lmr_cyc_list& roots = lmr_roots[g];
        for (size_t i = 0; i < roots.count; ++i) {
            void* value = roots.items[i];
            lmr_cyc_header* h = header(value);
            h->buffered = 0;
            if (h->colour == LMR_CYC_PURPLE) lmr_detail::listPush(candidates, value);
        }
        roots.count = 0;
    }
}

size_t runPass(int limit) {
    lmr_collecting = true;
    passLimit = limit;
    size_t liveBefore = lmr_cyc_live;
    takeRoots(limit);
    for (size_t i = 0; i < candidates.count; ++i)
        markGray(candidates.items[i]);
    for (size_t i = 0; i < candidates.count; ++i)
        scan(candidates.items[i]);
    for (size_t i = 0; i < candidates.count; ++i)
        collectWhite(candidates.items[i]);
    for (size_t i = 0; i < whites.count; ++i)
        trace(whites.items[i], settleVisit);

    for (size_t i = 0; i < promotions.count; ++i)
        promote(promotions.items[i]);
    promotions.count = 0;
    if (limit == LMR_CYC_YOUNG) {
        // A young pass cannot see cycles through mature values: its survivors
        // wait in the mature buffer for a full pass.
        for (size_t i = 0; i < candidates.count; ++i) {
            void* value = candidates.items[i];
            lmr_cyc_header* h = header(value);
            if (h->colour == LMR_CYC_COLLECTED || h->buffered) continue;
            h->colour = LMR_CYC_PURPLE;
            buffer(value);
        }
    }
    candidates.count = 0;

    freeCollected();
    dropPins();

    if (limit == LMR_CYC_MATURE) {
        lmr_cyc_live_after_full = lmr_cyc_live;
        lmr_cyc_scheduled_mature_age = 0;
    }
    lmr_cyc_nbuffered = lmr_roots[0].count + lmr_roots[1].count;
    lmr_cyc_trigger = lmr_cyc_nbuffered + threshold;
    lmr_collecting = false;
    return liveBefore > lmr_cyc_live ? liveBefore - lmr_cyc_live : 0;
}

bool wantFullPass() {
    size_t base =
        lmr_cyc_live_after_full > kFullPassFloor ? lmr_cyc_live_after_full : kFullPassFloor;
    if (lmr_cyc_live * 4 > base * 5) return true; // more than 1.25 x base
    size_t mature = lmr_roots[1].count;
    return mature >= 256 && mature >= (lmr_cyc_live + 3) / 4;
}

} // namespace

namespace lmr_detail {

void listPush(lmr_cyc_list& list, void* value) {
    if (list.count == list.capacity) {
        size_t capacity = list.capacity ? list.capacity * 2 : 64;
        if (capacity > SIZE_MAX / sizeof(void*)) lmr_trap("lumac: out of memory\n");
        void* grown = std::realloc(list.items, capacity * sizeof(void*));
        if (!grown) lmr_trap("lumac: out of memory\n");
        list.items = (void**)grown;
        list.capacity = capacity;
    }
    list.items[list.count++] = value;
}

void destroyDead(void* value, void (*destroy)(void*)) {
    if (destroying) {
        if (deadCount == deadCapacity) {
            size_t capacity = deadCapacity ? deadCapacity * 2 : 64;
            void* grown = std::realloc(deadQueue, capacity * sizeof(Dead));
            if (!grown) lmr_trap("lumac: out of memory\n");
            deadQueue = (Dead*)grown;
            deadCapacity = capacity;
        }
        deadQueue[deadCount++] = Dead{value, destroy};
        return;
    }
    destroying = true;
    destroy(value);
    while (deadCount) {
        Dead next = deadQueue[--deadCount];
        next.destroy(next.value);
    }
    destroying = false;
}

} // namespace lmr_detail

extern "C" {

size_t lmr_cyc_threshold(void) {
    ensureThreshold();
    return threshold;
}

void* lmr_cyc_alloc(size_t size, lmr_trace_fn traceFn, lmr_release_fn freeFn) {
    if (size > SIZE_MAX - sizeof(lmr_cyc_header)) lmr_trap("lumac: out of memory\n");
    lmr_cyc_header* h = (lmr_cyc_header*)std::calloc(1, sizeof(lmr_cyc_header) + size);
    if (!h) lmr_trap("lumac: out of memory\n");
    h->trace = traceFn;
    h->free = freeFn;
    ++lmr_cyc_live;
    lmr_obj_alloc_note(h + 1, size);
    return h + 1;
}

void lmr_cyc_free(void* value) {
    if (!value) return;
    lmr_cyc_header* h = header(value);
    if (h->buffered) unbuffer(value);
    if (lmr_cyc_live > 0) --lmr_cyc_live;
    lmr_obj_free_note(value);
    if (h->colour == LMR_CYC_COLLECTED) {
        lmr_detail::listPush(heldBlocks, value);
        return;
    }
    std::free(h);
}

void lmr_cyc_on_release(void* value) {
    ensureThreshold();
    lmr_cyc_header* h = header(value);
    // A value being collected must not become a root: its block is about to go.
    if (h->colour == LMR_CYC_COLLECTED) return;
    h->colour = LMR_CYC_PURPLE;
    if (!h->buffered) buffer(value);
    if (lmr_collecting) return;
    if (lmr_cyc_nbuffered < lmr_cyc_trigger) return;
    runPass(wantFullPass() ? LMR_CYC_MATURE : LMR_CYC_YOUNG);
}

void lmr_cyc_on_dead(void* value) {
    if (header(value)->buffered) unbuffer(value);
}

void lmr_cyc_retain(void* value) {
    if (!value || countOf(value) == LMR_IMMORTAL) return;
    ++countOf(value);
    header(value)->colour = LMR_CYC_BLACK;
}

void lmr_cyc_release(void* value) {
    if (!value || countOf(value) == LMR_IMMORTAL) return;
    lmr_cyc_header* h = header(value);
    // A value being collected is the collector's to free; its siblings'
    // free functions release it like any other child.
    if (h->colour == LMR_CYC_COLLECTED) return;
    if (--countOf(value) != 0) {
        lmr_cyc_on_release(value);
        return;
    }
    lmr_cyc_on_dead(value);
    lmr_detail::destroyDead(value, h->free);
}

size_t lmr_cyc_pass(int maxGeneration) {
    if (lmr_collecting) return 0;
    ensureThreshold();
    return runPass(maxGeneration >= LMR_CYC_MATURE ? LMR_CYC_MATURE : LMR_CYC_YOUNG);
}

size_t lmr_cyc_collect_scheduled(void) {
    if (lmr_collecting) return 0;
    ensureThreshold();
    if (lmr_roots[1].count == 0) {
        lmr_cyc_scheduled_mature_age = 0;
        return lmr_roots[0].count ? runPass(LMR_CYC_YOUNG) : 0;
    }
    if (++lmr_cyc_scheduled_mature_age >= threshold) return runPass(LMR_CYC_MATURE);
    return runPass(LMR_CYC_YOUNG);
}

size_t lmr_collect_cycles(void) {
    size_t total = 0;
    while (lmr_roots[0].count || lmr_roots[1].count) {
        size_t freed = lmr_cyc_pass(LMR_CYC_MATURE);
        total += freed;
        if (freed == 0) break;
    }
    return total;
}

void lmr_obj_alloc_note(const void*, size_t) {}

void lmr_obj_free_note(const void*) {}

} // extern "C"
