/*
 * Reads the public key setting and checks a package against a signature text, both wrapped in an
 * outer Base64 whose decoded text holds further Base64 lines. from_base64 and lines_of do the
 * unpacking for both. A setting that is no key yields an empty optional, while verify_signature
 * reports each mismatch by throwing, so its plain return means that package and trusted comment
 * both passed.
 */
#include "update/signature.h"

#include <cstring>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "failure.h"

namespace tillvane {

namespace {

constexpr const char* kUnreadable = "The update's signature cannot be read.";

void start_sodium() {
    // Safe to call from several threads and more than once.
    if (sodium_init() < 0) throw Failure("The signature library could not be started.");
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Four characters decode to three bytes, and the extra three cover the division's remainder:
    // 56 characters get room for 45 bytes and yield 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can stop at a character it does not accept and still report
    // success, so the end has to be compared as well. No characters are skipped, so a stray line
    // break makes the text invalid.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a text, without their "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into the caller's text, which must outlive them. A final "\n" adds no
    // empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<PublicKey> read_public_key(const std::string& setting) {
    start_sodium();
    const auto decoded = from_base64(setting);
    if (!decoded) return std::nullopt;
    const std::string text(decoded->begin(), decoded->end());
    for (std::string_view line : lines_of(text)) {
        if (line.empty() || starts_with(line, "untrusted comment:")) continue;
        const auto key_line = from_base64(line);
        // The 42 bytes are 2 for the algorithm, 8 for the id and 32 for the key. The first line
        // that is neither empty nor a comment decides; later ones are not tried.
        if (!key_line || key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') return std::nullopt;
        PublicKey key;
        std::memcpy(key.id.data(), key_line->data() + 2, 8);
        std::memcpy(key.key.data(), key_line->data() + 10, 32);
        return key;
    }
    return std::nullopt;
}

void verify_signature(std::span<const std::uint8_t> bytes, const std::string& signature, const PublicKey& key) {
    start_sodium();
    const auto decoded = from_base64(signature);
    if (!decoded) throw Failure(kUnreadable);
    const std::string text(decoded->begin(), decoded->end());
    const auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], kTrusted))
        throw Failure(kUnreadable);
    const auto signature_line = from_base64(lines[1]);
    const auto global = from_base64(lines[3]);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!signature_line || signature_line->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        throw Failure(kUnreadable);
    const std::uint8_t* algorithm = signature_line->data();
    const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    if (algorithm[0] != 'E' || (algorithm[1] != 'd' && algorithm[1] != 'D')) throw Failure(kUnreadable);
    // A matching id proves nothing yet; comparing it first gives a different key its own message
    // before the package is hashed.
    if (std::memcmp(signature_line->data() + 2, key.id.data(), 8) != 0)
        throw Failure("The update is signed with another key.");
    const std::uint8_t* sig = signature_line->data() + 10;

    bool good;
    if (prehashed) {
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes.data(), bytes.size(), nullptr, 0);
        good = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) == 0;
    } else {
        good = crypto_sign_verify_detached(sig, bytes.data(), bytes.size(), key.key.data()) == 0;
    }
    if (!good) throw Failure("The update package does not match its signature.");

    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix; leaving the prefix in would make a genuine one fail.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        throw Failure("The update's trusted comment does not match its signature.");
}

}  // namespace tillvane
