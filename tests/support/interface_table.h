#pragma once
// Asking an object for interfaces the way a host does, for tables of cases:
//
//   expectInterfaces(object, Counting::counted,
//                    {VELTO_IID(Steinberg::FUnknown), VELTO_IID(Steinberg::Vst::IEventList)},
//                    VELTO_IID(Steinberg::Vst::IParameterChanges));
//
// Each interface it must answer comes back as a non-null pointer that obeys
// the COM rules (it answers its own interface with itself and FUnknown with the
// object's one FUnknown) and, for a counted object, holds one reference until
// released. The refused interface gives kNoInterface and a cleared pointer.
// Afterwards the count is where it started. Header-only; any test target.

#include "pluginterfaces/base/funknown.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace velto::testing {

struct NamedIid {
    const char* name;
    Steinberg::FUID iid;
};

#define VELTO_IID(Interface) (::velto::testing::NamedIid{#Interface, Interface::iid})

// counted: addRef and release report a real count. fixed: the owner keeps the
// object alive and both always answer 1.
enum class Counting { counted, fixed };

// The count now, as addRef and release report it.
inline Steinberg::uint32 referencesOf(Steinberg::FUnknown* object) {
    object->addRef();
    return object->release();
}

inline void* query(Steinberg::FUnknown* object, const Steinberg::FUID& iid,
                   Steinberg::tresult& result) {
    void* obj = &result; // anything but null: a refusal must clear it
    result = object->queryInterface(iid.toTUID(), &obj);
    return obj;
}

inline void expectAnswer(Steinberg::FUnknown* object, Steinberg::FUnknown* identity,
                         Counting counting, const NamedIid& wanted) {
    using namespace Steinberg;
    SCOPED_TRACE(wanted.name);
    const uint32 before = referencesOf(object);
    tresult result = kInternalError;
    void* answer = query(object, wanted.iid, result);
    ASSERT_EQ(result, kResultOk);
    ASSERT_NE(answer, nullptr);
    if (counting == Counting::counted) {
        EXPECT_EQ(referencesOf(object), before + 1);
    }
    // The pointer is of the interface asked for: its FUnknown view answers the
    // same interface with the same pointer, and FUnknown with the object's own.
    auto* unknown = static_cast<FUnknown*>(answer);
    tresult again = kInternalError;
    void* same = query(unknown, wanted.iid, again);
    EXPECT_EQ(again, kResultOk);
    EXPECT_EQ(same, answer);
    if (again == kResultOk) unknown->release();
    tresult base = kInternalError;
    void* root = query(unknown, FUnknown::iid, base);
    EXPECT_EQ(base, kResultOk);
    EXPECT_EQ(root, identity);
    if (base == kResultOk) static_cast<FUnknown*>(root)->release();
    unknown->release();
    EXPECT_EQ(referencesOf(object), before);
}

inline void expectInterfaces(Steinberg::FUnknown* object, Counting counting,
                             std::initializer_list<NamedIid> answers, const NamedIid& refused) {
    using namespace Steinberg;
    ASSERT_NE(object, nullptr);
    const uint32 start = referencesOf(object);
    if (counting == Counting::fixed) {
        EXPECT_EQ(start, 1u);
    }
    tresult result = kInternalError;
    void* identity = query(object, FUnknown::iid, result);
    ASSERT_EQ(result, kResultOk);
    for (const NamedIid& wanted : answers)
        expectAnswer(object, static_cast<FUnknown*>(identity), counting, wanted);
    static_cast<FUnknown*>(identity)->release();
    {
        SCOPED_TRACE(refused.name);
        tresult refusal = kInternalError;
        EXPECT_EQ(query(object, refused.iid, refusal), nullptr);
        EXPECT_EQ(refusal, kNoInterface);
    }
    EXPECT_EQ(referencesOf(object), start);
}

} // namespace velto::testing
