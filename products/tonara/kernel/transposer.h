#pragma once
// The product module: the transposer's per-instance state and its seven
// operations, as the instance table (instance_table.cpp) calls them.
//
// Written the way the kernel's compiled form works: numbers are doubles,
// arrays are the runtime's typed arrays (so every store converts as the
// element type does), records are plain reference-counted structures.
// Single-threaded like the whole module: the caller serialises all calls.

#include "kernel/runtime/lmr.h"

namespace velto::kernel {

// Handed to prepare; built on the stack by the instance table.
struct PrepareInfo {
    double inputChannels;
    double maximumBlockSize;
    double outputChannels;
    double sampleRate;
};

// The segment process is to render (one per slot, owned by the instance table).
struct BlockInfo {
    uint64_t refs;
    double capacity;
    double frameCount;
    double frameOffset;
    lmr_bytes* input;
    double inputChannels;
    lmr_bytes* output;
    double outputChannels;
};

// The window through which emitEvents writes one slot's output events.
struct EgressView {
    uint64_t refs;
    lmr_bytes* a;
    lmr_bytes* b;
    double capacity;
    lmr_bytes* channels;
    double count;
    lmr_bytes* frames;
    lmr_bytes* kinds;
};

struct ProductState {
    uint64_t refs;
    double currentFrame;
    bool enabled;
    double octave;
    double outputCount;
    lmr_bytes* outputChannels;   // signed 32-bit x CAPACITY
    lmr_bytes* outputFrames;     // signed 32-bit x CAPACITY
    lmr_bytes* outputKinds;      // signed 32-bit x CAPACITY
    lmr_bytes* outputNotes;      // signed 32-bit x CAPACITY
    lmr_bytes* outputVelocities; // 32-bit float x CAPACITY
    bool prepared;
    double semitones;
    // What each key's note-ons produced, so that a note-off releases exactly
    // the note its own channel's note-on started whatever the parameters did
    // in between: per key (channel x 128 + pitch) a FIFO of up to HELD_DEPTH
    // produced notes (DROPPED when the note-on fell out of range), oldest
    // first.
    lmr_bytes* heldNotes;  // signed 32-bit x 16 x 128 x HELD_DEPTH
    lmr_bytes* heldCounts; // unsigned 8-bit x 16 x 128
};

// The product module's exported operations.
struct ProductModule {
    // A new state, or null when an allocation raised an exception (it stays
    // pending for the entry's final check).
    ProductState* (*createState)();
    void (*releaseState)(ProductState* state);
    bool (*prepare)(ProductState* state, const PrepareInfo* info);
    bool (*setParameter)(ProductState* state, const lmr_str* name, double value);
    bool (*handleEvent)(ProductState* state, double kind, double note, double channel,
                        double value);
    bool (*process)(ProductState* state, const BlockInfo* block);
    bool (*emitEvents)(ProductState* state, EgressView* view);
    void (*reset)(ProductState* state);
};

// Sets the product module's constants and returns its operations.
const ProductModule* transposerInit();
// Forgets the constants (module initialisation starts from zero).
void transposerRelease();

} // namespace velto::kernel
