#pragma once
// Dynara's kernel: a velocity curve behind the kernel's C entry table
// (kernel/kernel_api.h), written directly on native storage.
//
// What it does to events, per instance:
// - a note-on's velocity v (0 to 1) becomes v ^ (2 ^ (-2 x curve / 100))
//   (curve -100 to +100 %: 0 is linear, + lifts soft playing, - lowers it),
//   then is held between floor / 127 and ceiling / 127; a ceiling below the
//   floor counts as the floor, so a note-on never leaves as velocity 0;
// - note-offs, poly pressure and controller changes leave as they came, on
//   their channel and at their frame;
// - with "dynara.on" off every event leaves exactly as it came.
// Parameter changes take effect at their frame, before the notes of that
// frame.
//
// Each instance keeps its state in storage of its own (the table declares
// VELTO_KERNEL_INSTANCE_STATE); the entries that name an instance allocate
// nothing and are bounded by 64 events per call.

#include "kernel/kernel_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameter indices, the order of Dynara's parameter table.
enum {
    VELTO_DYNARA_PARAM_ON = 0,
    VELTO_DYNARA_PARAM_CURVE = 1,
    VELTO_DYNARA_PARAM_FLOOR = 2,
    VELTO_DYNARA_PARAM_CEILING = 3,
    VELTO_DYNARA_PARAM_COUNT = 4,
};

const velto_kernel_api* velto_dynara_kernel(void);

// Frees every instance and leaves the module uninitialised, as a fresh
// process finds it. Main thread, while no engine calls the kernel.
void velto_dynara_kernel_release(void);

#ifdef __cplusplus
}
#endif
