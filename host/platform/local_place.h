#pragma once
#include <string>

namespace tillvane {

// The refusal of a place that is not on this computer (a remote place with
// no local path of its own), the same for every dialog.
inline constexpr const char* kNotOnThisComputer = "Choose a place on this computer.";

// A chosen place as a dialog hands it over, an absolute path or an address,
// turned into the absolute local path that file commands can use. Throws
// Failure(kNotOnThisComputer) for a place that has none.
std::string local_place(const std::string& chosen);

}  // namespace tillvane
