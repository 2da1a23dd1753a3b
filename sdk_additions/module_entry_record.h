#pragma once
// What the Linux module entry (public.sdk/source/main/linuxmain.cpp) records:
// how often the module has been entered, the handle the host passed first and
// the file-system path of the loaded binary. The project's own view of the
// entry bookkeeping; main thread only.

#include <string>

namespace velto {

struct ModuleEntryRecord
{
	int entries = 0;        // ModuleEntry/bundleEntry calls not yet matched by an exit
	void* handle = nullptr; // first handle passed in, null while not entered
	std::string binaryPath; // .../Product.vst3/Contents/x86_64-linux/Product.so, or empty
};

// A copy of the current record.
ModuleEntryRecord moduleEntryRecord ();

} // namespace velto
