/*
 * Checks decode_base64 against fixed texts, against libsodium's encoder and against malformed
 * input, where the exact message counts. The decoder is strict: it takes only the standard
 * alphabet with full padding, and throws a Failure otherwise.
 */
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include "failure.h"
#include "print/base64.h"

using tillvane::decode_base64;
using tillvane::Failure;

namespace {

// Returns a marker when nothing is thrown, so a text that is wrongly accepted shows up as a
// mismatch with the expected message.
std::string decode_error(const std::string& text) {
    try {
        decode_base64(text);
    } catch (const Failure& f) {
        return f.what();
    }
    return "(decoded)";
}

}  // namespace

TEST(Base64, DecodesCanonicalStandardText) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmFy", "foobar"},
        {"/w==", "\xff"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AA==", std::string(1, '\0')},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Base64, EveryByteValueSurvivesARoundTripWithAnotherEncoder) {
    // The lengths leave remainders of 0, 1 and 2 when divided by 3, so each form of padding occurs
    // both in short and in long texts.
    for (std::size_t len : {0u, 1u, 2u, 3u, 255u, 256u, 257u}) {
        // An odd step walks through all 256 values in every 256 bytes.
        std::string bytes;
        for (std::size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
        // The macro counts the terminating NUL: one byte needs 5 characters here, of which 4 are
        // text.
        std::string text(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), len,
                          sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);  // the terminating NUL
        EXPECT_EQ(decode_base64(text), bytes) << len;
    }
}

TEST(Base64, RefusesWithTheDecodersMessages) {
    // The order of the checks shows in the cases: "Zm9v Zg==" has 9 characters, yet the space is
    // reported and not the length. For the last group, "h" is 33, or 100001 in bits; before "=="
    // only its top two bits belong to a byte, so the low four must be zero, as they are in "g"
    // (32).
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        // missing or broken padding
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        // a quad of one symbol
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        // symbols outside the alphabet, by their byte value and offset
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v Zg==", "Invalid symbol 32, offset 4."},
        {"-_8=", "Invalid symbol 45, offset 0."},
        {"Zm9v\xc3\xa9Zg=", "Invalid symbol 195, offset 4."},
        // padding in the wrong place
        {"====", "Invalid symbol 61, offset 0."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"Zm9vY===", "Invalid symbol 61, offset 5."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Zm9v=", "Invalid symbol 61, offset 4."},
        // bits of the last symbol that no byte uses
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_error(c.text), c.message) << c.text;
}
