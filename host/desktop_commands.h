#pragma once
#include <string>

namespace tillvane {

// The proposed name of a saved file with every control character (U+0000 to
// U+001F, U+007F to U+009F) and each of \ / : * ? " < > | replaced by "-",
// one "-" per Unicode character; everything else is kept as it is.
std::string clean_file_name(const std::string& name);

// The normalised text of an absolute http or https address, as handed to the
// desktop's browser. Throws Failure with the URL parser's message, or with
// "Only web links can be opened." for any other scheme.
std::string web_link(const std::string& url);

// The web view language whose dates have the day order of a shop's date
// format setting: "en-US" for "MM/DD/YYYY", "en-SE" for "YYYY-MM-DD", and
// "en-GB" for the day-first ones and for any other value, which reads as
// "DD/MM/YYYY".
std::string date_box_language(const std::string& date_format);

}  // namespace tillvane
