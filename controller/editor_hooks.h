#pragma once
// The controller's way to its editor, which lives in a folder above it: the
// bundle installs the editor's functions here once, at module start, before
// any controller exists. Without them (a controller built into a test without
// the editor) createView gives no view and the hello carries no "ui" facts.
//
// Installed on the thread that loads the module; read on the main thread.

#include "pluginterfaces/gui/iplugview.h"

namespace velto {

class VeltoController;
struct UiBundleFacts;

struct EditorHooks {
    // The editor view for a controller (the "editor" view), or null.
    Steinberg::IPlugView* (*createEditor)(VeltoController* controller) = nullptr;
    // The UI bundle's build facts, read once per process; null when unknown.
    const UiBundleFacts* (*uiBundleFacts)() = nullptr;
};

void installEditorHooks(const EditorHooks& hooks);
const EditorHooks& editorHooks();

} // namespace velto
