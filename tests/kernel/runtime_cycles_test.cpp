// The cycle collector over hand-built graphs of records, boxes, closures and
// reference arrays: what it frees, what it keeps and with which counts, the
// generations, the trigger, and graphs deep enough to break any recursion.
//
// Every test starts from an empty collector and measures the live count
// against that start, so the tests do not depend on their order.

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/runtime/lmr.h"
#include "tests/kernel/cycle_graph.h"

namespace {

using velto::test::inBuffer;
using velto::test::kNodeMagic;
using velto::test::link;
using velto::test::newNode;
using velto::test::Node;
using velto::test::payloadOf;
using velto::test::StaticNode;

class Cycles : public testing::Test {
protected:
    void SetUp() override {
        lmr_collect_cycles();
        ASSERT_EQ(lmr_roots[0].count + lmr_roots[1].count, 0u);
        start = lmr_cyc_live;
    }
    void TearDown() override {
        lmr_collect_cycles();
        EXPECT_EQ(lmr_cyc_live, start) << "values left behind";
    }
    size_t live() const { return lmr_cyc_live - start; }
    size_t start = 0;
};

// A value of kind 5 that is not collectable: counts its releases.
struct Probe {
    int releases = 0;
};
void releaseProbe(void* value) {
    ++((Probe*)value)->releases;
}

// boxA -> closureA -> {boxB, boxP} ; boxB -> closureB -> boxA; boxP -> probe.
struct ClosurePair {
    lmr_box* boxA;
    lmr_box* boxB;
    lmr_closure* closureA;
    lmr_closure* closureB;
};

ClosurePair closuresThroughBoxes(Probe& probe) {
    ClosurePair p{};
    p.boxA = lmr_box_new(LMR_BOX_CLOSURE, nullptr, nullptr, false);
    p.boxB = lmr_box_new(LMR_BOX_CLOSURE, nullptr, nullptr, false);
    lmr_box* boxP = lmr_box_new(LMR_BOX_OTHER, &probe, releaseProbe, false);
    lmr_box* capturedA[] = {p.boxB, boxP};
    lmr_box* capturedB[] = {p.boxA};
    p.closureA = lmr_closure_new(nullptr, capturedA, 2);
    p.closureB = lmr_closure_new(nullptr, capturedB, 1);
    lmr_box_release(boxP);
    lmr_closure_retain_v(p.closureA); // the program keeps its own references
    lmr_closure_retain_v(p.closureB);
    lmr_box_set(p.boxA, p.closureA);
    lmr_box_set(p.boxB, p.closureB);
    return p;
}

TEST_F(Cycles, TwoClosuresReferringToEachOtherThroughTheirBoxesAreFreed) {
    Probe probe;
    ClosurePair p = closuresThroughBoxes(probe);
    for (lmr_closure* c : {p.closureA, p.closureB})
        lmr_closure_release(c);
    for (lmr_box* b : {p.boxA, p.boxB})
        lmr_box_release(b);
    EXPECT_EQ(live(), 5u); // nothing frees a cycle but the collector
    EXPECT_EQ(probe.releases, 0);

    EXPECT_EQ(lmr_collect_cycles(), 5u);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(probe.releases, 1);
    EXPECT_EQ(lmr_roots[0].count + lmr_roots[1].count, 0u);
}

TEST_F(Cycles, CycleWithAHolderIsKeptWithItsCountsIntact) {
    Probe probe;
    ClosurePair p = closuresThroughBoxes(probe);
    lmr_closure_release(p.closureB);
    for (lmr_box* b : {p.boxA, p.boxB})
        lmr_box_release(b);

    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(lmr_collect_cycles(), 0u);
        // Each count is back at the number of its holders.
        EXPECT_EQ(p.closureA->count, 2u); // boxA and the program
        EXPECT_EQ(p.closureB->count, 1u); // boxB
        EXPECT_EQ(p.boxA->count, 1u);     // closureB
        EXPECT_EQ(p.boxB->count, 1u);     // closureA
        EXPECT_EQ(probe.releases, 0);
    }
    lmr_closure_release(p.closureA);
    EXPECT_EQ(lmr_collect_cycles(), 5u);
    EXPECT_EQ(probe.releases, 1);
}

// A garbage cycle a <-> b whose members also refer to survivors: a record the
// program holds, an immortal static, and (through a box) a string.
TEST_F(Cycles, SurvivorsOfAGarbageCycleKeepTheirTrueCounts) {
    static StaticNode immortal = {{}, {LMR_IMMORTAL, kNodeMagic, 0, {}, nullptr}};
    for (int generation : {LMR_CYC_YOUNG, LMR_CYC_MATURE}) {
        Node* held = newNode("held");
        Node* a = newNode();
        Node* b = newNode();
        link(a, b);
        link(b, a);
        link(a, held);
        link(b, held);
        link(a, &immortal.node);
        lmr_box* box = lmr_box_new(LMR_BOX_STRING, lmr_str_new("boxed", 5), nullptr, false);
        link(b, box);
        lmr_box_release(box);
        lmr_cyc_release(a);
        lmr_cyc_release(b);

        EXPECT_EQ(lmr_cyc_pass(generation), 3u) << generation;
        EXPECT_EQ(live(), 1u) << generation;
        EXPECT_EQ(held->count, 1u) << generation;
        EXPECT_EQ(held->magic, kNodeMagic);
        EXPECT_EQ(payloadOf(held), "held");
        EXPECT_EQ(immortal.node.count, LMR_IMMORTAL);
        lmr_cyc_release(held); // the program's reference is the last one
        EXPECT_EQ(live(), 0u) << generation;
    }
}

TEST_F(Cycles, SelfCycleAndLongRingAreFreedByOneCollection) {
    Node* self = newNode();
    link(self, self);
    lmr_cyc_release(self);

    std::vector<Node*> ring;
    for (int i = 0; i < 100; ++i)
        ring.push_back(newNode());
    for (size_t i = 0; i < ring.size(); ++i)
        link(ring[i], ring[(i + 1) % ring.size()]);
    for (Node* n : ring)
        lmr_cyc_release(n);

    EXPECT_EQ(lmr_collect_cycles(), 101u);
}

// The cycle runs through a collectable reference array: a -> array -> a.
TEST_F(Cycles, CycleThroughACollectableArrayIsFreed) {
    lmr_arr* array = lmr_arr_new_ref(lmr_cyc_retain, lmr_cyc_release, true, 0);
    Node* a = newNode();
    link(a, array);
    lmr_cyc_retain(a);
    lmr_arr_set_slot(array, a, 0);
    lmr_arr_release(array);
    lmr_cyc_release(a);
    EXPECT_EQ(lmr_collect_cycles(), 2u);
}

// A plain (non-collectable) array is opaque to the collector: what it holds
// counts as held from outside, so a cycle through it is left alone.
TEST_F(Cycles, PlainArrayHoldsItsElementsAlive) {
    lmr_arr* plain = lmr_arr_new_ref(lmr_cyc_retain, lmr_cyc_release, false, 0);
    Node* a = newNode();
    Node* b = newNode();
    link(a, b);
    link(b, a);
    lmr_arr_set_slot(plain, a, 0);
    lmr_cyc_release(b);
    EXPECT_EQ(lmr_collect_cycles(), 0u);
    EXPECT_EQ(a->count, 2u);
    lmr_arr_release(plain); // a drops to 1: a purple root, and the cycle is garbage
    EXPECT_EQ(lmr_collect_cycles(), 2u);
}

TEST_F(Cycles, YoungSurvivorsArePromotedAndWaitInTheMatureBuffer) {
    Node* parent = newNode();
    Node* child = newNode();
    parent->edges[parent->nedges++] = child; // takes over the reference
    lmr_cyc_retain(parent);
    lmr_cyc_release(parent); // 2 -> 1: a possible root
    ASSERT_TRUE(inBuffer(LMR_CYC_YOUNG, parent));

    EXPECT_EQ(lmr_cyc_pass(LMR_CYC_YOUNG), 0u);
    lmr_cyc_header* p = lmr_cyc_header_of(parent);
    EXPECT_EQ(p->generation, LMR_CYC_MATURE);
    EXPECT_EQ(p->colour, LMR_CYC_PURPLE);
    EXPECT_TRUE(inBuffer(LMR_CYC_MATURE, parent));
    EXPECT_EQ(lmr_cyc_header_of(child)->generation, LMR_CYC_MATURE);
    EXPECT_FALSE(inBuffer(LMR_CYC_MATURE, child));
    EXPECT_EQ(parent->count, 1u);
    EXPECT_EQ(child->count, 1u);

    EXPECT_EQ(lmr_cyc_pass(LMR_CYC_MATURE), 0u);
    EXPECT_FALSE(inBuffer(LMR_CYC_MATURE, parent));
    EXPECT_EQ(p->colour, LMR_CYC_BLACK);
    lmr_cyc_release(parent);
    EXPECT_EQ(live(), 0u);
}

// Two possible roots share a young child: the child is reached on two paths
// while the pass turns values black, and must get both references back.
TEST_F(Cycles, SharedChildOfTwoSurvivorsKeepsBothReferences) {
    Node* child = newNode("child");
    Node* parents[2] = {newNode(), newNode()};
    for (Node* parent : parents) {
        link(parent, child);
        lmr_cyc_retain(parent);
        lmr_cyc_release(parent);
    }
    lmr_cyc_release(child);
    for (int generation : {LMR_CYC_YOUNG, LMR_CYC_MATURE}) {
        EXPECT_EQ(lmr_cyc_pass(generation), 0u);
        EXPECT_EQ(child->count, 2u) << generation;
    }
    lmr_cyc_release(parents[0]);
    EXPECT_EQ(payloadOf(child), "child");
    lmr_cyc_release(parents[1]);
    EXPECT_EQ(live(), 0u);
}

// Makes `node` mature: a young pass that it survives as a possible root.
void promote(Node* node) {
    lmr_cyc_retain(node);
    lmr_cyc_release(node);
    lmr_cyc_pass(LMR_CYC_YOUNG);
    ASSERT_EQ(lmr_cyc_header_of(node)->generation, LMR_CYC_MATURE);
}

TEST_F(Cycles, CycleThroughAMatureValueWaitsForAFullPass) {
    Node* mature = newNode();
    promote(mature);
    Node* young = newNode();
    link(young, mature);
    link(mature, young);
    lmr_cyc_release(young);
    lmr_cyc_release(mature);

    EXPECT_EQ(lmr_cyc_pass(LMR_CYC_YOUNG), 0u);
    EXPECT_EQ(live(), 2u);
    EXPECT_EQ(lmr_cyc_pass(LMR_CYC_MATURE), 2u);
}

// A young garbage cycle y1 <-> y2 with y1 -> mature: the young pass frees the
// cycle, and the mature value loses the cycle's reference through its pin.
TEST_F(Cycles, YoungPassPinsMatureValuesReferencedByGarbage) {
    for (bool programHoldsMature : {true, false}) {
        Node* mature = newNode("mature");
        promote(mature);
        lmr_collect_cycles(); // leave no mature root behind
        Node* y1 = newNode();
        Node* y2 = newNode();
        link(y1, y2);
        link(y2, y1);
        link(y1, mature);
        link(y2, mature);
        if (!programHoldsMature) lmr_cyc_release(mature);
        lmr_cyc_release(y1);
        lmr_cyc_release(y2);

        if (programHoldsMature) {
            EXPECT_EQ(lmr_cyc_pass(LMR_CYC_YOUNG), 2u);
            EXPECT_EQ(mature->count, 1u);
            EXPECT_EQ(payloadOf(mature), "mature");
            // Its count dropped, so it is a possible root again.
            EXPECT_TRUE(inBuffer(LMR_CYC_MATURE, mature));
            EXPECT_EQ(lmr_cyc_header_of(mature)->colour, LMR_CYC_PURPLE);
            lmr_cyc_release(mature);
        } else {
            EXPECT_EQ(lmr_cyc_pass(LMR_CYC_YOUNG), 3u);
        }
        EXPECT_EQ(live(), 0u) << programHoldsMature;
        EXPECT_EQ(lmr_roots[1].count, 0u);
    }
}

// Self-cycles that the program drops: each is one young root.
void dropSelfCycles(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Node* n = newNode();
        link(n, n);
        lmr_cyc_release(n);
    }
}

TEST_F(Cycles, PassRunsWhenTheBufferedRootsReachTheTrigger) {
    size_t threshold = lmr_cyc_threshold();
    lmr_cyc_pass(LMR_CYC_MATURE); // sets the trigger from empty buffers
    EXPECT_EQ(lmr_cyc_trigger, lmr_cyc_nbuffered + threshold);
    dropSelfCycles(threshold - 1);
    EXPECT_EQ(live(), threshold - 1); // one short of the trigger: no pass
    dropSelfCycles(1);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(lmr_cyc_nbuffered, 0u);
    EXPECT_EQ(lmr_cyc_trigger, threshold);
}

// Mature garbage (self-cycles, promoted while held) is left to full passes;
// the triggered pass is a full one once 256 mature roots wait (with few live
// values), a young one before.
TEST_F(Cycles, TriggeredPassIsFullWhenEnoughMatureRootsWait) {
    for (size_t matureRoots : {100u, 256u}) {
        std::vector<Node*> held;
        for (size_t i = 0; i < matureRoots; ++i) {
            held.push_back(newNode());
            link(held.back(), held.back());
            lmr_cyc_retain(held.back());
            lmr_cyc_release(held.back());
        }
        lmr_cyc_pass(LMR_CYC_YOUNG); // all promoted, all waiting as mature roots
        for (Node* n : held)
            lmr_cyc_release(n);
        ASSERT_EQ(lmr_roots[1].count, matureRoots);

        dropSelfCycles(lmr_cyc_trigger - lmr_cyc_nbuffered); // reaches the trigger
        EXPECT_EQ(lmr_roots[0].count, 0u) << "no pass ran";
        EXPECT_EQ(live(), matureRoots == 256 ? 0u : matureRoots) << matureRoots;
        lmr_collect_cycles();
    }
}

TEST_F(Cycles, ScheduledRoundsForceAFullPassAfterThresholdRoundsWithMatureRoots) {
    size_t threshold = lmr_cyc_threshold();
    Node* held = newNode();
    link(held, held);
    promote(held);
    lmr_cyc_release(held); // mature garbage, waiting in the mature buffer
    ASSERT_TRUE(inBuffer(LMR_CYC_MATURE, held));

    for (size_t round = 1; round < threshold; ++round) {
        lmr_cyc_collect_scheduled();
        ASSERT_EQ(live(), 1u) << "round " << round;
        ASSERT_EQ(lmr_cyc_scheduled_mature_age, round);
    }
    EXPECT_EQ(lmr_cyc_collect_scheduled(), 1u);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(lmr_cyc_scheduled_mature_age, 0u);
}

TEST_F(Cycles, LibraryCollectAndResetCollectCycles) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"lmr_collect_cycles", [] { lmr_collect_cycles(); }},
        {"lmr_library_collect", [] { lmr_library_collect(); }},
        {"lmr_library_reset", [] { lmr_library_reset(); }},
    };
    for (const auto& [name, collect] : ways) {
        Node* a = newNode();
        Node* b = newNode();
        link(a, b);
        link(b, a);
        lmr_cyc_release(a);
        lmr_cyc_release(b);
        collect();
        EXPECT_EQ(live(), 0u) << name;
    }
}

// Graphs deeper than any native stack allows for recursion: a chain of boxes
// dropped without a cycle (freed by release alone), the same chain closed into
// a ring (freed by the collector), and a chain of plain arrays.
constexpr size_t kDeep = 300000;

lmr_box* boxChain(size_t n, lmr_box** last) {
    lmr_box* head = lmr_box_new(LMR_BOX_OTHER, nullptr, lmr_box_release_v, true);
    *last = head;
    for (size_t i = 1; i < n; ++i)
        head = lmr_box_new(LMR_BOX_OTHER, head, lmr_box_release_v, true);
    return head;
}

TEST_F(Cycles, DeepGraphsAreFreedWithoutRecursion) {
    lmr_box* last = nullptr;
    lmr_box* head = boxChain(kDeep, &last);
    EXPECT_EQ(live(), kDeep);
    lmr_box_release(head);
    EXPECT_EQ(live(), 0u);

    head = boxChain(kDeep, &last);
    lmr_box_retain_v(head);
    lmr_box_set(last, head); // close the ring
    lmr_box_release(head);
    EXPECT_EQ(lmr_collect_cycles(), kDeep);

    lmr_box* tail = lmr_box_new(LMR_BOX_STRING, lmr_str_new("tail", 4), nullptr, false);
    lmr_arr* outer = lmr_arr_new_ref(lmr_cyc_retain, lmr_cyc_release, false, 1);
    lmr_cyc_retain(tail);
    lmr_arr_set_slot(outer, tail, 0);
    for (size_t i = 1; i < kDeep; ++i) {
        lmr_arr* next = lmr_arr_new_ref(lmr_arr_retain_v, lmr_arr_release_v, false, 1);
        lmr_arr_set_slot(next, outer, 0);
        outer = next;
    }
    lmr_arr_release(outer);
    EXPECT_EQ(tail->count, 1u); // the whole chain released its element
    lmr_box_release(tail);
}

} // namespace
