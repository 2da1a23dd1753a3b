#pragma once
// The edge of the plug-in. Nothing thrown inside (in practice std::bad_alloc
// when the host's process runs out of memory) may leave through a VST 3 entry
// point or an exported C function: the host could only end. `guardedEntry`
// runs the body of one such function and turns an exception into the
// function's refusal and one line on standard error that names the entry
// point and the reason. Any thread; the report allocates nothing.

#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>

namespace velto {

inline void reportRefusedEntry(const char* where, const char* reason) noexcept {
    std::fprintf(stderr, "velto-plugin-shell: %s refused: %s\n", where, reason);
}

// The refusal takes the body's result type (a tresult, a pointer, a count).
template <typename Body>
std::invoke_result_t<Body&> guardedEntry(const char* where, std::invoke_result_t<Body&> refusal,
                                         Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportRefusedEntry(where, "out of memory");
    } catch (const std::exception& error) {
        reportRefusedEntry(where, error.what());
    } catch (...) {
        reportRefusedEntry(where, "an unexpected exception");
    }
    return refusal;
}

// The same for a function that returns nothing.
template <typename Body> void guardedEntry(const char* where, Body&& body) noexcept {
    guardedEntry(where, 0, [&] {
        body();
        return 0;
    });
}

} // namespace velto
