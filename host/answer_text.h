#pragma once
#include <string>
#include <string_view>

#include "dispatcher.h"

namespace tillvane {

// The one-line JSON text of an answer, {"ok": value} or {"error": text}, as
// the bridge and the command driver send it. It is the text of a compact
// dump with invalid UTF-8 replaced, written without copying the value and
// with a quick path for plain ASCII texts: the long lists of record texts
// that db_all and db_range answer spend most of their time here.
std::string answer_text(const Answer& a);

// Appends `text` as a JSON string, as that dump writes it.
void append_json_text(std::string_view text, std::string& out);

}  // namespace tillvane
