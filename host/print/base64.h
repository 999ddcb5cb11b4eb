#pragma once
#include <string>
#include <string_view>

namespace tillvane {

// Decodes standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding required).
// Only the canonical encoding is accepted: no white space, no missing or
// extra padding, no stray bits in the last symbol. Throws Failure with one of
//   "Invalid symbol {byte}, offset {index}."
//   "Invalid input length: {n}"
//   "Invalid last symbol {byte}, offset {index}."
//   "Invalid padding"
std::string decode_base64(std::string_view text);

}  // namespace tillvane
