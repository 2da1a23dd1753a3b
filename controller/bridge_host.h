#pragma once
// BridgeHost: the controller as the editor sees it. The editor (or a tool that
// stands in for it through the exported diagnostic bridge functions) hands it
// the text of each message the page posts and installs the one sink through
// which the controller answers.
//
// The editor holds a plain BridgeHost*; it never owns the controller. Every
// operation runs on the host's main thread, one at a time.

#include <cstddef>
#include <functional>
#include <string>

namespace velto {

class BridgeHost {
public:
    virtual ~BridgeHost() = default;

    // One JSON message from the editor, `length` bytes at `data` (no NUL
    // needed). Answers go out through the sink before this returns.
    virtual void handleBridgeMessage(const char* data, std::size_t length) = 0;

    // Installs the function that delivers one message text to the editor, or
    // with an empty function, removes it. The previous sink is destroyed.
    virtual void setBridgeSink(std::function<void(const std::string&)> sink) = 0;

    virtual void onEditorOpened() = 0;
    // The editor closed: its subscription ends and a later editor gets a new hello.
    virtual void onEditorClosed() = 0;
    // `reason` may be null.
    virtual void onEditorError(const char* reason) = 0;
};

} // namespace velto
