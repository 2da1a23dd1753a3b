#pragma once
// Tonara's built-in transpose kernel behind the kernel interface
// (kernel/kernel_api.h), and the release of its process-wide state.
//
// The module entry calls the release on the last module exit, so that a host
// that unloads and loads the bundle again finds the kernel as a fresh process
// would: uninitialised, every earlier handle invalid. The next runtime_init
// initialises it again. Main thread, while no engine calls the kernel.

#include "kernel/kernel_api.h"

#ifdef __cplusplus
extern "C" {
#endif

const velto_kernel_api* velto_transpose_kernel(void);
void velto_transpose_kernel_release(void);

#ifdef __cplusplus
}
#endif
