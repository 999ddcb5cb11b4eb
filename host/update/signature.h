#pragma once
// minisign signatures, checked with libsodium.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tillvane {

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The key setting: the Base64 of a public key file's text, whose key line is
// "Ed", the key id and the Ed25519 key. Nothing when it is not one.
std::optional<PublicKey> read_public_key(const std::string& setting);

// Checks `bytes` against `signature`, the Base64 of a signature file's text:
// its signature line over the bytes ("Ed") or over their BLAKE2b-512 ("ED"),
// then the global signature over that signature and the trusted comment.
// Throws Failure with the reason when they do not match.
void verify_signature(std::span<const std::uint8_t> bytes, const std::string& signature, const PublicKey& key);

}  // namespace tillvane
