// The helper's side of the conversation: the shared frame reader on any bytes
// (fuzz/editor/frame_stream_check.h), then what the helper makes of each frame.
// A deliver becomes a script that hands the page exactly the message text as
// one string literal (decoded here again) and nothing else; a resize stays
// within the sides the helper allows; only close ends it.

#include "editor/helper/helper_options.h"
#include "editor/helper/helper_rules.h"
#include "editor/page_rules.h"
#include "fuzz/editor/frame_stream_check.h"

#include <string_view>

namespace {

using namespace velto;
using fuzz::check;

constexpr std::string_view kHead = "window.veltoHost && window.veltoHost._deliver(JSON.parse(\"";
constexpr std::string_view kTail = "\"));";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// The text of the string literal between kHead and kTail; the literal may
// hold no raw quote, backslash escape of its own end, or line end.
std::string decodeLiteral(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        check(c != '"' && c != '\n' && c != '\r' && c != '<', "nothing raw that ends the literal");
        if (c != '\\') {
            out += c;
            continue;
        }
        check(i + 1 < body.size(), "no escape at the end");
        const char e = body[++i];
        if (e == '"' || e == '\\')
            out += e;
        else if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else if (e == 't')
            out += '\t';
        else {
            check(e == 'u' && i + 4 < body.size(), "a known escape");
            unsigned code = 0;
            for (int k = 1; k <= 4; ++k) {
                const int d = hexDigit(body[i + std::size_t(k)]);
                check(d >= 0, "hex digits");
                code = code * 16 + unsigned(d);
            }
            i += 4;
            appendUtf8(out, code);
        }
    }
    return out;
}

void checkDeliver(const editor::Frame& frame, const editor::FrameAction& action) {
    using Kind = editor::FrameAction::Kind;
    const bool deliverable = !frame.payload.empty() && editor::isValidUtf8(frame.payload);
    check(action.kind == (deliverable ? Kind::evaluate : Kind::nothing), "deliver");
    if (!deliverable) return;
    const std::string_view script = action.script;
    check(script.size() >= kHead.size() + kTail.size() && script.substr(0, kHead.size()) == kHead &&
              script.substr(script.size() - kTail.size()) == kTail,
          "the deliver script's frame");
    const std::string_view body =
        script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
    check(decodeLiteral(body) == frame.payload, "the page gets the message text unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Kind = editor::FrameAction::Kind;
    for (const editor::Frame& frame : fuzz::checkedFrames(data, size)) {
        const editor::FrameAction action = editor::actionForFrame(frame);
        switch (frame.kind) {
        case editor::FrameKind::deliver:
            checkDeliver(frame, action);
            break;
        case editor::FrameKind::resize:
            if (action.kind == Kind::resize)
                check(action.width >= 1 && action.height >= 1 &&
                          action.width <= editor::kMaxHelperSide &&
                          action.height <= editor::kMaxHelperSide,
                      "sides in range");
            else
                check(action.kind == Kind::nothing, "a bad resize is dropped");
            break;
        case editor::FrameKind::close:
            check(action.kind == Kind::quit, "close ends the helper");
            break;
        case editor::FrameKind::scale:
            if (action.kind == Kind::scale)
                check(action.scale * 1000.0 >= editor::kMinScaleThousandths &&
                          action.scale * 1000.0 <= editor::kMaxScaleThousandths,
                      "scale in range");
            else
                check(action.kind == Kind::nothing, "a bad scale is dropped");
            break;
        default:
            check(action.kind == Kind::nothing, "frames for the plug-in are ignored");
            break;
        }
    }
    return 0;
}
