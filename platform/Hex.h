#pragma once
// Bytes as lower-case hexadecimal text: the form digests take in the release
// index, the key pin and the checks that compare with them.
#include <cstddef>
#include <string>

namespace platform {

inline std::string LowerHex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace platform
