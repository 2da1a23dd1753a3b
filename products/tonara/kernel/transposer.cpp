// The transposer: shifts note-ons and note-offs by semitones and octaves,
// moves polyphonic pressure to the note its key's note-on produced, and queues
// them on their channel at the frame where the instance table delivered them.

#include "products/tonara/kernel/transposer.h"

namespace velto::kernel {
namespace {

LMR_STR_LITERAL(kOn, "tonara.on");
LMR_STR_LITERAL(kSemitones, "tonara.semitones");
LMR_STR_LITERAL(kOctave, "tonara.octave");

// Module constants, set by transposerInit.
double CAPACITY = 0;
double KIND_NOTE_ON = 0;
double KIND_NOTE_OFF = 0;
double KIND_POLY_PRESSURE = 0;
double NOTE_COUNT = 0;
double CHANNEL_COUNT = 0;
double HELD_DEPTH = 0;
double DROPPED = 0;

void releaseState(ProductState* s) {
    if (!s || --s->refs != 0) return;
    lmr_bytes_release(s->outputKinds);
    lmr_bytes_release(s->outputNotes);
    lmr_bytes_release(s->outputVelocities);
    lmr_bytes_release(s->outputFrames);
    lmr_bytes_release(s->outputChannels);
    lmr_bytes_release(s->heldNotes);
    lmr_bytes_release(s->heldCounts);
    lmr_mem_free(s);
}

ProductState* createState() {
    ProductState* s = (ProductState*)lmr_mem_alloc0(sizeof(ProductState));
    s->refs = 1;
    s->enabled = true;
    if (!(s->outputKinds = lmr_bytes_new(LMR_BYTES_I32, CAPACITY)) ||
        !(s->outputNotes = lmr_bytes_new(LMR_BYTES_I32, CAPACITY)) ||
        !(s->outputVelocities = lmr_bytes_new(LMR_BYTES_F32, CAPACITY)) ||
        !(s->outputFrames = lmr_bytes_new(LMR_BYTES_I32, CAPACITY)) ||
        !(s->outputChannels = lmr_bytes_new(LMR_BYTES_I32, CAPACITY)) ||
        !(s->heldNotes = lmr_bytes_new(LMR_BYTES_I32, CHANNEL_COUNT * NOTE_COUNT * HELD_DEPTH)) ||
        !(s->heldCounts = lmr_bytes_new(LMR_BYTES_U8, CHANNEL_COUNT * NOTE_COUNT))) {
        releaseState(s);
        return nullptr;
    }
    return s;
}

bool prepare(ProductState* s, const PrepareInfo* info) {
    if (!(info->sampleRate > 0)) return false;
    if (!(info->maximumBlockSize >= 1)) return false;
    if (info->inputChannels != 0) return false;
    if (info->outputChannels != 0) return false;
    s->prepared = true;
    return true;
}

double clampRound(double x, double low, double high) {
    return lmr_math_round(x < low ? low : (x > high ? high : x));
}

bool setParameter(ProductState* s, const lmr_str* name, double x) {
    if (x != x) return false;
    if (lmr_str_eq(name, kOn)) {
        s->enabled = x >= 0.5;
    } else if (lmr_str_eq(name, kSemitones)) {
        s->semitones = clampRound(x, -36, 36);
    } else if (lmr_str_eq(name, kOctave)) {
        s->octave = clampRound(x, -3, 3);
    } else {
        return false;
    }
    return true;
}

double shifted(const ProductState* s, double note) {
    return s->enabled ? s->semitones + note + 12 * s->octave : note;
}

bool outOfRange(double note) {
    return note < 0 || note > 127;
}

bool integral(double x, double below) {
    return x >= 0 && x < below && x == __builtin_floor(x);
}

// Only integral pitches 0 to 127 on channels 0 to 15 have a FIFO (the
// instance table lets no other note through).
bool tracked(double note, double channel) {
    return integral(note, NOTE_COUNT) && integral(channel, CHANNEL_COUNT);
}

double keyOf(double note, double channel) {
    return channel * NOTE_COUNT + note;
}

// Appends to the key's FIFO; a strike beyond HELD_DEPTH overlapping ones of
// the same key is not remembered (its note-off follows the current shift).
void remember(ProductState* s, double key, double produced) {
    double n = lmr_bytes_get(s->heldCounts, key);
    if (n >= HELD_DEPTH) return;
    lmr_bytes_set(s->heldNotes, key * HELD_DEPTH + n, produced);
    lmr_bytes_set(s->heldCounts, key, n + 1);
}

// Drops the key's oldest entry.
void forgetOldest(ProductState* s, double key) {
    double n = lmr_bytes_get(s->heldCounts, key);
    double base = key * HELD_DEPTH;
    for (double i = 1; i < n; ++i) {
        lmr_bytes_set(s->heldNotes, base + i - 1, lmr_bytes_get(s->heldNotes, base + i));
    }
    lmr_bytes_set(s->heldCounts, key, n - 1);
}

void enqueue(ProductState* s, double kind, double note, double velocity, double channel) {
    double i = s->outputCount;
    lmr_bytes_set(s->outputKinds, i, kind);
    lmr_bytes_set(s->outputNotes, i, note);
    lmr_bytes_set(s->outputVelocities, i, velocity);
    lmr_bytes_set(s->outputFrames, i, s->currentFrame);
    lmr_bytes_set(s->outputChannels, i, channel);
    s->outputCount = i + 1;
}

bool noteOn(ProductState* s, double note, double channel, double velocity) {
    double out = shifted(s, note);
    bool key = tracked(note, channel);
    if (outOfRange(out)) {
        if (key) remember(s, keyOf(note, channel), DROPPED);
        return true;
    }
    if (s->outputCount >= CAPACITY) return false;
    enqueue(s, KIND_NOTE_ON, out, velocity, channel);
    if (key) remember(s, keyOf(note, channel), out);
    return true;
}

// Releases what the key's oldest unreleased note-on produced, with the
// note-off's own velocity; with no recorded note-on the note-off is shifted
// by the current parameters.
bool noteOff(ProductState* s, double note, double channel, double velocity) {
    double key = keyOf(note, channel);
    bool recalled = tracked(note, channel) && lmr_bytes_get(s->heldCounts, key) > 0;
    double out = recalled ? lmr_bytes_get(s->heldNotes, key * HELD_DEPTH) : shifted(s, note);
    if (outOfRange(out)) {
        if (recalled) forgetOldest(s, key);
        return true;
    }
    if (s->outputCount >= CAPACITY) return false;
    enqueue(s, KIND_NOTE_OFF, out, velocity, channel);
    if (recalled) forgetOldest(s, key);
    return true;
}

// Pressure on the key's newest sounding strike, moved to the note that strike
// produced; nothing when the key is not sounding or its note was dropped.
bool polyPressure(ProductState* s, double note, double channel, double pressure) {
    if (!tracked(note, channel)) return true;
    double key = keyOf(note, channel);
    double n = lmr_bytes_get(s->heldCounts, key);
    if (n == 0) return true;
    double out = lmr_bytes_get(s->heldNotes, key * HELD_DEPTH + n - 1);
    if (outOfRange(out)) return true;
    if (s->outputCount >= CAPACITY) return false;
    enqueue(s, KIND_POLY_PRESSURE, out, pressure, channel);
    return true;
}

bool handleEvent(ProductState* s, double kind, double note, double channel, double value) {
    if (kind == KIND_NOTE_ON) return noteOn(s, note, channel, value);
    if (kind == KIND_NOTE_OFF) return noteOff(s, note, channel, value);
    if (kind == KIND_POLY_PRESSURE) return polyPressure(s, note, channel, value);
    return false;
}

bool process(ProductState* s, const BlockInfo* block) {
    if (!s->prepared || block->inputChannels != 0 || block->outputChannels != 0) return false;
    s->currentFrame = block->frameOffset + block->frameCount;
    return true;
}

bool emitEvents(ProductState* s, EgressView* view) {
    for (double i = 0; i < s->outputCount && i < CAPACITY; ++i) {
        if (view->count >= view->capacity) {
            s->outputCount = 0;
            return false;
        }
        double at = view->count;
        lmr_bytes_set(view->kinds, at, lmr_bytes_get(s->outputKinds, i));
        lmr_bytes_set(view->a, at, lmr_bytes_get(s->outputNotes, i));
        lmr_bytes_set(view->b, at, lmr_bytes_get(s->outputVelocities, i));
        lmr_bytes_set(view->frames, at, lmr_bytes_get(s->outputFrames, i));
        lmr_bytes_set(view->channels, at, lmr_bytes_get(s->outputChannels, i));
        view->count = at + 1;
    }
    s->outputCount = 0;
    s->currentFrame = 0;
    return true;
}

// Clears the output queue. The held-note FIFOs stay: the notes they describe
// are still sounding behind the plug-in, and their note-offs must find them.
void reset(ProductState* s) {
    s->currentFrame = 0;
    s->outputCount = 0;
}

const ProductModule kModule = {
    createState, releaseState, prepare, setParameter, handleEvent, process, emitEvents, reset,
};

} // namespace

const ProductModule* transposerInit() {
    CAPACITY = 64;
    KIND_NOTE_ON = 2;
    KIND_NOTE_OFF = 3;
    KIND_POLY_PRESSURE = 5;
    NOTE_COUNT = 128;
    CHANNEL_COUNT = 16;
    HELD_DEPTH = 8;
    DROPPED = -1;
    return &kModule;
}

void transposerRelease() {
    CAPACITY = KIND_NOTE_ON = KIND_NOTE_OFF = KIND_POLY_PRESSURE = NOTE_COUNT = CHANNEL_COUNT = 0;
    HELD_DEPTH = DROPPED = 0;
}

} // namespace velto::kernel
