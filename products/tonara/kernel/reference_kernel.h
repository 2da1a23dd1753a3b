#pragma once
// The script-style transpose kernel (instance_table.cpp and transposer.cpp):
// the form a script compiler produces, every number a double and every array
// a runtime typed array. Tests and benchmarks only: it is the reference the
// built-in kernel (velto_transpose_kernel) is proved against, and is never
// linked into the bundle. Its entries carry a prefix of their own, so both
// kernels can live in one process; they share the runtime library.
//
// It has no batched entries (push_events and read_outputs are null); it has
// the one-by-one channel entries, as a script exporting them compiles.

#include "kernel/kernel_api.h"

#ifdef __cplusplus
extern "C" {
#endif

const velto_kernel_api* velto_transpose_reference_kernel(void);

#ifdef __cplusplus
}
#endif
