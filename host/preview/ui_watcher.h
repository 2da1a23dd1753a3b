#pragma once
// UiWatcher: notices when anything in the page's folders changes, so the
// preview can reload the page while someone edits it. It compares a listing
// of the folders (every entry's path, type, size and modification time, links not
// followed) once per poll; polling a small folder once a second is cheap and,
// unlike inotify, sees changes in folders made after the watch began without
// any bookkeeping.
//
// Main thread.

#include <string>
#include <vector>

namespace velto::host::preview {

class UiWatcher {
public:
    explicit UiWatcher(std::vector<std::string> roots);
    // True when any folder looks different from the last poll (or construction).
    bool changed();

private:
    std::string listing() const;
    static std::string listing(const std::string& root);

    std::vector<std::string> roots_;
    std::string last_;
};

} // namespace velto::host::preview
