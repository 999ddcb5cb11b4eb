#include "print/base64.h"

#include <array>
#include <cstdint>

#include "failure.h"

namespace tillvane {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

[[noreturn]] void invalid_symbol(std::size_t index, unsigned char byte) {
    throw Failure("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(index) + ".");
}

}  // namespace

std::string decode_base64(std::string_view text) {
    const std::size_t len = text.size();
    const std::size_t rem = len % 4;
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

    // A lone trailing character that is no symbol (a line break, say) is named
    // as such rather than as a length fault.
    if (rem == 1 && byte_at(len - 1) != kPad && kTable[byte_at(len - 1)] == kInvalid)
        invalid_symbol(len - 1, byte_at(len - 1));

    // Every quad but the last is plain symbols; the last may carry padding.
    std::size_t body = len - rem;
    if (rem == 0 && body >= 4) body -= 4;

    std::string out;
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t j = i; j < i + 4; ++j) {
            std::uint8_t v = kTable[byte_at(j)];
            if (v == kInvalid) invalid_symbol(j, byte_at(j));
            n = (n << 6) | v;
        }
        out.push_back(static_cast<char>(n >> 16));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n));
    }

    // The last one to four characters.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = body; i < len; ++i) {
        const unsigned char b = byte_at(i);
        if (b == kPad) {
            // Padding may only follow two or three symbols of a quad.
            if (i - body < 2) invalid_symbol(i, b);
            if (padding == 0) first_pad = i;
            ++padding;
            continue;
        }
        if (padding > 0) invalid_symbol(first_pad, kPad);  // a symbol after padding
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) invalid_symbol(i, b);
        morsels[count++] = v;
        last_symbol = b;
    }
    if (len > 0 && count < 2) throw Failure("Invalid input length: " + std::to_string(body + count));
    if ((padding + count) % 4 != 0) throw Failure("Invalid padding");
    if (count == 0) return out;

    const std::uint32_t n = (std::uint32_t(morsels[0]) << 18) | (std::uint32_t(morsels[1]) << 12) |
                            (std::uint32_t(morsels[2]) << 6) | std::uint32_t(morsels[3]);
    const std::size_t bytes = count * 6 / 8;
    // Bits of the last symbol that no output byte uses must be zero.
    const std::uint32_t unused = (std::uint32_t{1} << (24 - 8 * bytes)) - 1;
    if (n & unused) throw Failure("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                                  std::to_string(body + count - 1) + ".");
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(n >> (16 - 8 * k)));
    return out;
}

}  // namespace tillvane
