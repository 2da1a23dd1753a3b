#include "host/host_context.h"

#include "host/messages.h"
#include "host/text.h"

#include "pluginterfaces/vst/ivstpluginterfacesupport.h"

namespace velto::host {

using namespace Steinberg;
using namespace Steinberg::Vst;

HostContext::HostContext(std::string name) : name_(std::move(name)) {}

tresult PLUGIN_API HostContext::getName(String128 name) {
    if (!name) return kInvalidArgument;
    toString128(name_, name);
    return kResultOk;
}

tresult PLUGIN_API HostContext::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    const FUID classId = FUID::fromTUID(cid);
    const FUID interfaceId = FUID::fromTUID(iid);
    if (classId == IMessage::iid && interfaceId == IMessage::iid) {
        *obj = static_cast<IMessage*>(new Message);
        ++messagesCreated_;
        return kResultOk;
    }
    if (classId == IAttributeList::iid && interfaceId == IAttributeList::iid) {
        *obj = static_cast<IAttributeList*>(new AttributeList);
        return kResultOk;
    }
    return kResultFalse;
}

// Written by hand: IRunLoop is answered only while offered and by another
// object, and IPlugInterfaceSupport is handed on to the support object;
// neither fits the SDK's interface macros.
tresult PLUGIN_API HostContext::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IHostApplication)
    QUERY_INTERFACE(iid, obj, IHostApplication::iid, IHostApplication)
    if (offersRunLoop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        *obj = static_cast<Linux::IRunLoop*>(&runLoop_);
        return kResultOk;
    }
    if (mPlugInterfaceSupport && FUnknownPrivate::iidEqual(iid, IPlugInterfaceSupport::iid))
        return mPlugInterfaceSupport->queryInterface(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

} // namespace velto::host
