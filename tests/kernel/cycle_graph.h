#pragma once
// Hand-built object graphs for the cycle collector's tests, made the way
// compiled code makes them: a record type of the program (`Node`) allocated
// through lmr_cyc_alloc with its own trace and free functions, next to the
// runtime's boxes, closures and reference arrays.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/runtime/lmr.h"

namespace velto::test {

constexpr uint32_t kNodeMagic = 0x4e4f4445u; // "NODE"

struct Node {
    uint64_t count;
    uint32_t magic;
    uint32_t nedges;
    void* edges[4]; // collectable values, each holding one reference
    lmr_str* payload;
};

inline void traceNode(void* value, lmr_visit_fn visit, void* context) {
    Node* node = (Node*)value;
    for (uint32_t i = 0; i < node->nedges; ++i) {
        if (node->edges[i]) visit(node->edges[i], context);
    }
}

inline void freeNode(void* value) {
    Node* node = (Node*)value;
    for (uint32_t i = 0; i < node->nedges; ++i)
        lmr_cyc_release(node->edges[i]);
    lmr_str_release(node->payload);
    node->magic = 0;
    lmr_cyc_free(node);
}

inline Node* newNode(const std::string& payload = "node") {
    Node* node = (Node*)lmr_cyc_alloc(sizeof(Node), traceNode, freeNode);
    node->count = 1;
    node->magic = kNodeMagic;
    node->payload = lmr_str_new(payload.data(), payload.size());
    return node;
}

// `from` refers to `to` (one more reference on `to`); at most four edges.
inline void link(Node* from, void* to) {
    if (from->nedges == 4) std::abort();
    lmr_cyc_retain(to);
    from->edges[from->nedges++] = to;
}

inline std::string payloadOf(const Node* node) {
    return std::string(node->payload->bytes, node->payload->length);
}

// An immortal record as a static, with its header in front.
struct StaticNode {
    lmr_cyc_header header;
    Node node;
};

inline bool inBuffer(int generation, const void* value) {
    const lmr_cyc_list& roots = lmr_roots[generation];
    for (size_t i = 0; i < roots.count; ++i) {
        if (roots.items[i] == value) return true;
    }
    return false;
}

} // namespace velto::test
