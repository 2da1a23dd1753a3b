#pragma once
// Trap capture for death tests: a sink that writes the packet it receives to
// standard error as hexadecimal, so that a death test's regular expression can
// check every byte, and the matching pattern for an expected packet.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velto::test {

inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// "trap packet <length>: <hex> site[ ctx=<context>]\n". The context, when
// given, must be a NUL-terminated text.
inline void hexSink(void* context, const uint8_t* packet, size_t length, uint64_t site) {
    std::string line = "trap packet " + std::to_string(length) + ": " +
                       hex(std::string_view((const char*)packet, length)) +
                       (site ? " site" : " nosite");
    if (context) line += std::string(" ctx=") + (const char*)context;
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

// The packet: 0x01, message, 0x1F, code, 0x1F, entry name.
inline std::string packet(std::string_view message, std::string_view code, std::string_view entry) {
    std::string p = "\x01";
    p.append(message);
    p += '\x1f';
    p.append(code);
    p += '\x1f';
    p.append(entry);
    return p;
}

// What hexSink writes for exactly these packet bytes.
inline std::string sinkLine(std::string_view packetBytes) {
    return "trap packet " + std::to_string(packetBytes.size()) + ": " + hex(packetBytes) + " site";
}

inline std::string packetPattern(std::string_view message, std::string_view code,
                                 std::string_view entry) {
    return sinkLine(packet(message, code, entry)) + "\n";
}

} // namespace velto::test
