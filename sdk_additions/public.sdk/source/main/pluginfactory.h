#pragma once
// Steinberg::CPluginFactory: the module's class factory
// (public.sdk/source/main/pluginfactory.h), written for this project from the
// SDK's documented contract because the packaged SDK lacks it. It implements
// IPluginFactory, IPluginFactory2 and IPluginFactory3.
//
// The module keeps one factory in `gPluginFactory`; GetPluginFactory creates
// it on the first call and adds a reference on every later one. The factory
// clears `gPluginFactory` when its last reference goes.
//
// Main thread only, like every factory call a host makes.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public IPluginFactory3
{
public:
	/** Creation function of a class: returns a new instance with one reference, or null. */
	using CreateFunction = FUnknown* (*)(void* context);

	explicit CPluginFactory (const PFactoryInfo& info);
	virtual ~CPluginFactory ();

	/** Registers a class; false for a null record or function, or a class ID already taken. */
	bool registerClass (const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
	bool registerClass (const PClassInfo2* info, CreateFunction createFunc,
	                    void* context = nullptr);
	bool registerClass (const PClassInfoW* info, CreateFunction createFunc,
	                    void* context = nullptr);

	/** Whether a class with this ID is registered. */
	bool isClassRegistered (const FUID& cid) const;

	/** Forgets every registered class. */
	void removeAllClasses ();

	/** The context the host handed over with setHostContext, or null. The
	    factory holds a reference to it until the host replaces or clears it,
	    or the factory goes. */
	FUnknown* getHostContext () const { return hostContext; }

	//---from IPluginFactory------
	tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) SMTG_OVERRIDE;
	int32 PLUGIN_API countClasses () SMTG_OVERRIDE;
	tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) SMTG_OVERRIDE;
	tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) SMTG_OVERRIDE;

	//---from IPluginFactory2-----
	tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) SMTG_OVERRIDE;

	//---from IPluginFactory3-----
	tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) SMTG_OVERRIDE;
	/** Keeps the host's context (null clears it); always kResultOk. */
	tresult PLUGIN_API setHostContext (FUnknown* context) SMTG_OVERRIDE;

	DECLARE_FUNKNOWN_METHODS

protected:
	struct ClassEntry
	{
		PClassInfo2 info8;
		PClassInfoW info16;
		CreateFunction createFunc{ nullptr };
		void* context{ nullptr };
	};

	bool addClass (const PClassInfo2& info8, const PClassInfoW& info16, CreateFunction createFunc,
	               void* context);
	const ClassEntry* entryAt (int32 index) const;

	PFactoryInfo factoryInfo;
	std::vector<ClassEntry> classes;
	IPtr<FUnknown> hostContext;
};

/** The module's one factory, or null while none exists. */
extern CPluginFactory* gPluginFactory;

} // namespace Steinberg
