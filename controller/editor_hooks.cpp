#include "controller/editor_hooks.h"

namespace velto {

namespace {

EditorHooks& installedHooks() {
    static EditorHooks hooks;
    return hooks;
}

} // namespace

void installEditorHooks(const EditorHooks& hooks) {
    installedHooks() = hooks;
}

const EditorHooks& editorHooks() {
    return installedHooks();
}

} // namespace velto
