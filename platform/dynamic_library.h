#pragma once
// Loading a shared object and looking up its symbols (dlopen/dlsym/dlclose).
// Used by our own host to load a plug-in binary. Main thread.

#include <memory>
#include <string>

namespace velto::platform {

class DynamicLibrary {
public:
    // Loads the shared object at `path`, resolving every symbol now and keeping
    // its symbols to itself. Null with the loader's reason in `error` on failure.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string& error);

    // Unloads (the loader unloads the object when its last user goes).
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The loader's handle, as VST 3 module entries on Linux expect it.
    void* handle() const { return handle_; }

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace velto::platform
