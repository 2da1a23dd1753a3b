// At the last module exit, the built-in kernel's process-wide state is
// released and its once-per-process initialisation re-armed, so a host that
// unloads the bundle strands nothing and one that keeps it mapped and enters
// it again gets a freshly initialised kernel.
//
// Compiled into the bundle itself (velto_kernel_module_exit): a static library
// would drop this object, since nothing refers to it.

#include "engine/kernel_module.h"
#include "public.sdk/source/main/moduleinit.h"

namespace {

const Steinberg::ModuleTerminator releaseBuiltInKernel([] {
    if (velto::KernelModule* module = velto::KernelModule::builtIn()) module->releaseProcessState();
});

} // namespace
