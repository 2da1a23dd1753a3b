// strict_json_lines: reads lines from standard input and checks that each
// non-empty one is a complete JSON text by a strict reader that is not ours
// (well-formed UTF-8, escaped control characters, no NaN, nothing after it).
// Exits 0 when every line is one; otherwise names the first line that is not
// and exits 1. Scripts pipe a tool's one-message-per-line output through it.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    std::string line;
    std::size_t number = 0;
    std::size_t checked = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (line.empty()) continue;
        ++checked;
        if (nlohmann::json::accept(line)) continue;
        std::fprintf(stderr, "strict_json_lines: line %zu is not JSON: %s\n", number, line.c_str());
        return 1;
    }
    std::printf("%zu lines of JSON\n", checked);
    return 0;
}
