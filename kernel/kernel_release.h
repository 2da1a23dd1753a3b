#pragma once
// Releasing the built-in transpose kernel's process-wide state.
//
// The module entry calls this on the last module exit, so that a host that
// unloads and loads the bundle again finds the kernel as a fresh process
// would: uninitialised, every earlier handle invalid. The next runtime_init
// initialises it again. Main thread, while no engine calls the kernel.

#ifdef __cplusplus
extern "C" {
#endif

void velto_transpose_kernel_release(void);

#ifdef __cplusplus
}
#endif
