// Builds and drops many small random graphs of records, boxes, closures and
// collectable arrays, with random cycles, while the trigger runs passes on
// its own. Some values are kept by the program for a while and checked when
// they are dropped; at the end everything must be freed (the live count back
// at its start; under AddressSanitizer the leak checker also sees the
// strings and storage the values own).

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/runtime/lmr.h"
#include "tests/kernel/cycle_graph.h"

namespace {

using velto::test::kNodeMagic;
using velto::test::link;
using velto::test::newNode;
using velto::test::Node;
using velto::test::payloadOf;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kGraphs = 250000; // AddressSanitizer: a quarter, to stay within seconds
#else
constexpr int kGraphs = 1000000;
#endif

enum class Kind { node, box, closure, array };

struct Value {
    Kind kind;
    void* ptr;
};

class GraphMaker {
public:
    explicit GraphMaker(uint32_t seed) : random_(seed) {}

    // A graph of 1 to 5 values with random edges among them, and sometimes an
    // edge to a value the program keeps. Returns the values, each with the
    // program's one reference.
    std::vector<Value>& make(const std::vector<Node*>& kept) {
        values_.clear();
        int n = 1 + pick(5);
        for (int i = 0; i < n; ++i)
            values_.push_back(create());
        int edges = pick(2 * n + 1);
        for (int e = 0; e < edges; ++e)
            addEdge(values_[std::size_t(pick(n))], values_[std::size_t(pick(n))].ptr);
        if (!kept.empty() && pick(4) == 0) {
            addEdge(values_[std::size_t(pick(n))], kept[std::size_t(pick((int)kept.size()))]);
        }
        return values_;
    }

    int pick(int n) { return (int)(random_() % (uint32_t)n); }

private:
    Value create() {
        switch (pick(8)) {
        case 0:
        case 1:
            return {Kind::box, lmr_box_new(LMR_BOX_OTHER, nullptr, lmr_cyc_release, true)};
        case 2: {
            // A closure over the graph's earlier boxes.
            lmr_box* boxes[2] = {};
            size_t nboxes = 0;
            for (const Value& v : values_) {
                if (v.kind == Kind::box && nboxes < 2) boxes[nboxes++] = (lmr_box*)v.ptr;
            }
            return {Kind::closure, lmr_closure_new(nullptr, boxes, nboxes)};
        }
        case 3:
            return {Kind::array, lmr_arr_new_ref(lmr_cyc_retain, lmr_cyc_release, true, 0)};
        default:
            return {Kind::node, newNode()};
        }
    }

    void addEdge(const Value& from, void* to) {
        switch (from.kind) {
        case Kind::node: {
            Node* node = (Node*)from.ptr;
            if (node->nedges < 4) link(node, to);
            break;
        }
        case Kind::box:
            lmr_cyc_retain(to);
            lmr_box_set((lmr_box*)from.ptr, to);
            break;
        case Kind::array: {
            lmr_arr* array = (lmr_arr*)from.ptr;
            lmr_cyc_retain(to);
            lmr_arr_set_slot(array, to, (double)array->length);
            break;
        }
        case Kind::closure:
            break; // its boxes are fixed at creation
        }
    }

    std::mt19937 random_;
    std::vector<Value> values_;
};

TEST(CycleStress, RandomGraphsWithCyclesAreAllFreed) {
    lmr_collect_cycles();
    const size_t start = lmr_cyc_live;
    GraphMaker maker(12345);
    std::vector<Node*> kept;
    size_t checked = 0;

    for (int g = 0; g < kGraphs; ++g) {
        std::vector<Value>& values = maker.make(kept);
        // Now and then the program keeps a record of its own for a while.
        if (maker.pick(64) == 0) {
            Node* node = newNode("kept " + std::to_string(g));
            Node* holder = (Node*)values[0].ptr;
            if (values[0].kind == Kind::node && holder->nedges < 4) link(holder, node);
            kept.push_back(node);
        }
        for (const Value& v : values)
            lmr_cyc_release(v.ptr);
        if (kept.size() > 32) {
            Node* node = kept.front();
            kept.erase(kept.begin());
            ASSERT_EQ(node->magic, kNodeMagic);
            ASSERT_EQ(payloadOf(node).rfind("kept ", 0), 0u);
            lmr_cyc_release(node);
            ++checked;
        }
    }
    for (Node* node : kept) {
        ASSERT_EQ(node->magic, kNodeMagic);
        lmr_cyc_release(node);
    }
    lmr_collect_cycles();
    EXPECT_EQ(lmr_cyc_live, start);
    EXPECT_EQ(lmr_roots[0].count + lmr_roots[1].count, 0u);
    EXPECT_GT(checked, 0u);
    std::printf("%d graphs, %zu kept records checked\n", kGraphs, checked);
}

} // namespace
