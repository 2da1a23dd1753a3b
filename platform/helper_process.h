#pragma once
// A helper program started by the plug-in and spoken to over one stream socket
// pair (the editor's web view lives in one). Linux: posix_spawn.
//
// The child gets the other end of the socket as descriptor 3, /dev/null as its
// standard input, the parent's standard output and error, and no other
// descriptor (whatever the host left inheritable is closed in the child). Its
// signal mask is empty and every signal is at its default action, whatever
// the host set. It leads a process group of its own, so that the programs it
// starts in turn end with it.
//
// Main thread (the thread that owns the helper); nothing here is shared.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velto::platform {

struct HelperProcess {
    pid_t pid = -1;  // also the id of its process group
    int socket = -1; // our end: close-on-exec, non-blocking
};

// Starts `path` with `arguments` (argv[1] onwards) and the environment of
// this process. False with the reason in `error` when no socket pair can be
// made or the program cannot be started; nothing is left open then.
bool spawnHelper(const std::string& path, const std::vector<std::string>& arguments,
                 HelperProcess& helper, std::string& error);

// Waits up to `graceMs` for the helper to exit by itself, then asks its
// process group to end (SIGTERM) and waits up to `graceMs` more, then kills
// the group (SIGKILL). Once the helper has exited, whatever is left in its
// group is killed too. The helper is always reaped (no zombie) and our socket
// closed; `helper` is reset. Blocks for at most about 2 × graceMs, plus the
// moment a killed process takes to go. Nothing happens for a reset helper.
void endHelper(HelperProcess& helper, int graceMs);

} // namespace velto::platform
