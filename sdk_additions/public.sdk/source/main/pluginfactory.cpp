#include "public.sdk/source/main/pluginfactory.h"

#include <cstring>
#include <type_traits>

namespace Steinberg {

CPluginFactory* gPluginFactory = nullptr;

namespace {

// Copies a NUL-terminated text into a fixed array, always terminating it
// inside the array (the record fields are fixed-size C arrays).
template <class Dst, class Src, size_t N>
void copyText (Dst (&dst)[N], const Src* src)
{
	size_t i = 0;
	if (src)
	{
		for (; i + 1 < N && src[i] != 0; ++i)
		{
			// UTF-16 to the 8-bit records: anything outside ASCII becomes '?'.
			if constexpr (sizeof (Dst) < sizeof (Src))
				dst[i] = src[i] < 0x80 ? static_cast<Dst> (src[i]) : static_cast<Dst> ('?');
			else
				dst[i] = static_cast<Dst> (static_cast<std::make_unsigned_t<Src>> (src[i]));
		}
	}
	for (; i < N; ++i)
		dst[i] = 0;
}

// PClassInfo2 and PClassInfoW carry the same fields, 8-bit or 16-bit text.
template <typename Out, typename In>
Out sameFields (const In& in)
{
	Out out;
	std::memcpy (out.cid, in.cid, sizeof (TUID));
	out.cardinality = in.cardinality;
	copyText (out.category, in.category);
	copyText (out.name, in.name);
	out.classFlags = in.classFlags;
	copyText (out.subCategories, in.subCategories);
	copyText (out.vendor, in.vendor);
	copyText (out.version, in.version);
	copyText (out.sdkVersion, in.sdkVersion);
	return out;
}

PClassInfoW wideFrom (const PClassInfo2& in)
{
	return sameFields<PClassInfoW> (in);
}

PClassInfo2 narrowFrom (const PClassInfoW& in)
{
	return sameFields<PClassInfo2> (in);
}

PClassInfo2 version2From (const PClassInfo& in)
{
	PClassInfo2 out;
	std::memcpy (out.cid, in.cid, sizeof (TUID));
	out.cardinality = in.cardinality;
	copyText (out.category, in.category);
	copyText (out.name, in.name);
	return out;
}

} // namespace

CPluginFactory::CPluginFactory (const PFactoryInfo& info)
: factoryInfo (info){ FUNKNOWN_CTOR }

  CPluginFactory::~CPluginFactory ()
{
	if (gPluginFactory == this)
		gPluginFactory = nullptr;
	FUNKNOWN_DTOR
}

// The SDK's macro returns its int32 count as uint32: never negative while
// the object lives, so the conversion it warns about loses nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
IMPLEMENT_REFCOUNT (CPluginFactory)
#pragma GCC diagnostic pop

// Written by hand: the class is no FObject and answers three interfaces, and
// the SDK's FUnknown macros answer one.
tresult PLUGIN_API CPluginFactory::queryInterface (FIDString _iid, void** obj)
{
	QUERY_INTERFACE (_iid, obj, FUnknown::iid, IPluginFactory)
	QUERY_INTERFACE (_iid, obj, IPluginFactory::iid, IPluginFactory)
	QUERY_INTERFACE (_iid, obj, IPluginFactory2::iid, IPluginFactory2)
	QUERY_INTERFACE (_iid, obj, IPluginFactory3::iid, IPluginFactory3)
	if (obj)
		*obj = nullptr;
	return kNoInterface;
}

bool CPluginFactory::registerClass (const PClassInfo* info, CreateFunction createFunc,
                                    void* context)
{
	if (!info)
		return false;
	const PClassInfo2 info8 = version2From (*info);
	return addClass (info8, wideFrom (info8), createFunc, context);
}

bool CPluginFactory::registerClass (const PClassInfo2* info, CreateFunction createFunc,
                                    void* context)
{
	if (!info)
		return false;
	return addClass (*info, wideFrom (*info), createFunc, context);
}

bool CPluginFactory::registerClass (const PClassInfoW* info, CreateFunction createFunc,
                                    void* context)
{
	if (!info)
		return false;
	return addClass (narrowFrom (*info), *info, createFunc, context);
}

bool CPluginFactory::addClass (const PClassInfo2& info8, const PClassInfoW& info16,
                               CreateFunction createFunc, void* context)
{
	if (!createFunc || isClassRegistered (FUID::fromTUID (info8.cid)))
		return false;
	classes.push_back ({ info8, info16, createFunc, context });
	return true;
}

bool CPluginFactory::isClassRegistered (const FUID& cid) const
{
	for (const auto& entry : classes)
		if (FUID::fromTUID (entry.info8.cid) == cid)
			return true;
	return false;
}

void CPluginFactory::removeAllClasses ()
{
	classes.clear ();
}

const CPluginFactory::ClassEntry* CPluginFactory::entryAt (int32 index) const
{
	if (index < 0 || index >= static_cast<int32> (classes.size ()))
		return nullptr;
	return &classes[static_cast<size_t> (index)];
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo (PFactoryInfo* info)
{
	if (!info)
		return kInvalidArgument;
	*info = factoryInfo;
	return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses ()
{
	return static_cast<int32> (classes.size ());
}

tresult PLUGIN_API CPluginFactory::getClassInfo (int32 index, PClassInfo* info)
{
	const ClassEntry* entry = entryAt (index);
	if (!info || !entry)
		return kInvalidArgument;
	*info = PClassInfo ();
	std::memcpy (info->cid, entry->info8.cid, sizeof (TUID));
	info->cardinality = entry->info8.cardinality;
	copyText (info->category, entry->info8.category);
	copyText (info->name, entry->info8.name);
	return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2 (int32 index, PClassInfo2* info)
{
	const ClassEntry* entry = entryAt (index);
	if (!info || !entry)
		return kInvalidArgument;
	*info = entry->info8;
	return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode (int32 index, PClassInfoW* info)
{
	const ClassEntry* entry = entryAt (index);
	if (!info || !entry)
		return kInvalidArgument;
	*info = entry->info16;
	return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance (FIDString cid, FIDString _iid, void** obj)
{
	if (!obj)
		return kInvalidArgument;
	*obj = nullptr;
	if (!cid || !_iid)
		return kInvalidArgument;
	for (const auto& entry : classes)
	{
		if (std::memcmp (entry.info8.cid, cid, sizeof (TUID)) != 0)
			continue;
		FUnknown* instance = entry.createFunc (entry.context);
		if (!instance)
			return kOutOfMemory;
		// The caller gets the interface it asked for with its own reference;
		// the creation reference goes either way.
		const tresult result = instance->queryInterface (_iid, obj);
		instance->release ();
		if (result != kResultOk)
		{
			*obj = nullptr;
			return kNoInterface;
		}
		return kResultOk;
	}
	return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext (FUnknown* context)
{
	hostContext = context;
	return kResultOk;
}

} // namespace Steinberg
