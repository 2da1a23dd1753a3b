#include "public.sdk/source/main/moduleinit.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Steinberg {
namespace {

struct Registered
{
	ModuleInitPriority priority;
	ModuleInitFunction function;
};

// Function-local statics: registrations happen during static initialisation,
// in an order across translation units that nothing fixes.
std::vector<Registered>& initializers ()
{
	static std::vector<Registered> list;
	return list;
}

std::vector<Registered>& terminators ()
{
	static std::vector<Registered> list;
	return list;
}

void add (std::vector<Registered>& list, ModuleInitFunction&& func, ModuleInitPriority prio)
{
	if (func)
		list.push_back ({ prio, std::move (func) });
}

// Runs every function once, lowest priority value first; equal priorities keep
// their registration order.
bool runAll (std::vector<Registered>& list)
{
	std::stable_sort (list.begin (), list.end (), [] (const Registered& a, const Registered& b) {
		return a.priority < b.priority;
	});
	try
	{
		for (auto& entry : list)
			entry.function ();
	}
	catch (...)
	{
		// Nothing may escape into the host; a failing initialiser fails the entry.
		return false;
	}
	return true;
}

} // namespace

ModuleInitializer::ModuleInitializer (ModuleInitFunction&& func, ModuleInitPriority prio)
{
	add (initializers (), std::move (func), prio);
}

ModuleTerminator::ModuleTerminator (ModuleInitFunction&& func, ModuleInitPriority prio)
{
	add (terminators (), std::move (func), prio);
}

} // namespace Steinberg

bool InitModule ()
{
	return Steinberg::runAll (Steinberg::initializers ());
}

bool DeinitModule ()
{
	return Steinberg::runAll (Steinberg::terminators ());
}
