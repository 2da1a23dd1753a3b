// The module entry on Linux (public.sdk/source/main/linuxmain.cpp), written for
// this project because the packaged SDK lacks it.
//
// Linux hosts call ModuleEntry with the handle dlopen gave them after loading
// the binary and ModuleExit before unloading it. bundleEntry/bundleExit are
// exported as well, with the same semantics and the same bookkeeping, for
// hosts that look for the bundle entry names: entries are counted; the first
// entry keeps the host's handle and the binary's path (found with dladdr on
// one of our own functions) and runs the module initialisation; the last exit
// runs the de-initialisation and forgets both.
//
// The host's main thread only; hosts never enter a module from two threads.

#include "module_entry_record.h"
#include "platform/module_path.h"
#include "public.sdk/source/main/moduleinit.h"

#include "pluginterfaces/base/fplatform.h"

namespace {

velto::ModuleEntryRecord gRecord;

bool enterModule (void* handle)
{
	// A null handle is not a loaded module: refuse it and count nothing.
	if (handle == nullptr)
		return false;
	if (gRecord.entries > 0)
	{
		++gRecord.entries;
		return true;
	}
	// Nothing thrown here (the path's or an initialiser's allocation) may
	// reach the host's loader: it is a failed entry like any other.
	try
	{
		gRecord.handle = handle;
		gRecord.binaryPath =
		    velto::platform::imagePathContaining (reinterpret_cast<const void*> (&enterModule));
		gRecord.entries = 1;
		if (InitModule ())
			return true;
	}
	catch (...)
	{
	}
	// A failed initialisation leaves the module as if it had never been entered.
	try
	{
		DeinitModule ();
	}
	catch (...)
	{
	}
	gRecord = velto::ModuleEntryRecord{};
	return false;
}

bool exitModule ()
{
	// More exits than entries: refuse rather than count below zero.
	if (gRecord.entries <= 0)
		return false;
	if (--gRecord.entries > 0)
		return true;
	bool ok = false;
	try
	{
		ok = DeinitModule ();
	}
	catch (...)
	{
	}
	gRecord = velto::ModuleEntryRecord{};
	return ok;
}

} // namespace

namespace velto {
ModuleEntryRecord moduleEntryRecord ()
{
	return gRecord;
}
} // namespace velto

namespace Steinberg {
PlatformModuleHandle getPlatformModuleHandle ()
{
	return gRecord.handle;
}
} // namespace Steinberg

extern "C" {
SMTG_EXPORT_SYMBOL bool ModuleEntry (void* sharedLibraryHandle)
{
	return enterModule (sharedLibraryHandle);
}
SMTG_EXPORT_SYMBOL bool ModuleExit ()
{
	return exitModule ();
}
SMTG_EXPORT_SYMBOL bool bundleEntry (void* bundle)
{
	return enterModule (bundle);
}
SMTG_EXPORT_SYMBOL bool bundleExit ()
{
	return exitModule ();
}
}
