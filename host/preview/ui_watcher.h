#pragma once
// UiWatcher: notices when anything in a page folder changes, so the preview
// can reload the page while someone edits it. It compares a listing of the
// folder (every entry's path, type, size and modification time, links not
// followed) once per poll; polling a small folder once a second is cheap and,
// unlike inotify, sees changes in folders made after the watch began without
// any bookkeeping.
//
// Main thread.

#include <string>

namespace velto::host::preview {

class UiWatcher {
public:
    explicit UiWatcher(std::string root);
    // True when the folder looks different from the last poll (or construction).
    bool changed();

private:
    std::string listing() const;

    std::string root_;
    std::string last_;
};

} // namespace velto::host::preview
