#pragma once
// The SDK's module-initialisation registry (public.sdk/source/main/moduleinit.h),
// written for this project because the packaged SDK lacks it.
//
// Code that must run when the module is entered for the first time, or left
// for the last time, registers a function with a static ModuleInitializer or
// ModuleTerminator object; InitModule and DeinitModule, called by the module
// entry (linuxmain.cpp), run them in ascending priority. A registering object
// must live in a translation unit that the bundle links (a static library
// drops objects nothing refers to).
//
// Main thread only: hosts enter and leave modules there.

#include "pluginterfaces/base/ftypes.h"

#include <functional>
#include <limits>

namespace Steinberg {

using PlatformModuleHandle = void*;
using ModuleInitFunction = std::function<void ()>;
using ModuleInitPriority = uint32;

static constexpr ModuleInitPriority DefaultModulePriority =
    std::numeric_limits<ModuleInitPriority>::max () / 2;

/** Registers `func` to run when the module is entered for the first time. */
struct ModuleInitializer
{
	ModuleInitializer (ModuleInitFunction&& func, ModuleInitPriority prio = DefaultModulePriority);
};

/** Registers `func` to run when the module is left for the last time. */
struct ModuleTerminator
{
	ModuleTerminator (ModuleInitFunction&& func, ModuleInitPriority prio = DefaultModulePriority);
};

/** The handle the host passed to the first module entry, or null before it. */
PlatformModuleHandle getPlatformModuleHandle ();

} // namespace Steinberg

/** Runs the registered initialisers; called by the module entry on its first entry. */
bool InitModule ();
/** Runs the registered terminators; called by the module exit on its last exit. */
bool DeinitModule ();
