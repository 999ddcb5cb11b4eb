#include "answer_text.h"

#include <cstring>

namespace tillvane {

namespace {

using ordered = nlohmann::ordered_json;

std::string dumped(const ordered& v) { return v.dump(-1, ' ', false, ordered::error_handler_t::replace); }

}  // namespace

namespace {

// What each byte adds when written: 0 as it is, 1 for a two-character
// escape, 5 for a \u00XX one; bytes from 0x80 on are marked apart.
struct EscapeTable {
    unsigned char extra[256]{};
    EscapeTable() {
        for (int c = 0; c < 0x20; ++c) extra[c] = 5;
        for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) extra[c] = 1;
    }
};
const EscapeTable kEscapes;

}  // namespace

void append_json_text(std::string_view s, std::string& out) {
    static const char* hex = "0123456789abcdef";
    // First the size, so that the text is written in place in one go.
    std::size_t extra = 0;
    unsigned char high = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        extra += kEscapes.extra[c];
        high |= c;
    }
    if (high & 0x80) {
        // Other than ASCII: the library checks and replaces bad UTF-8.
        out += dumped(ordered(std::string(s)));
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + s.size() + extra + 2);
    char* p = out.data() + start;
    *p++ = '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; extra != 0 && i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (kEscapes.extra[c] == 0) continue;
        std::memcpy(p, s.data() + run, i - run);
        p += i - run;
        run = i + 1;
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\t': *p++ = 't'; break;
            case '\n': *p++ = 'n'; break;
            case '\f': *p++ = 'f'; break;
            case '\r': *p++ = 'r'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 15];
        }
    }
    std::memcpy(p, s.data() + run, s.size() - run);
    p += s.size() - run;
    *p = '"';
}

namespace {

void write_text(const std::string& s, std::string& out) { append_json_text(s, out); }

void write(const ordered& v, std::string& out) {
    switch (v.type()) {
        case ordered::value_t::string: write_text(v.get_ref<const std::string&>(), out); return;
        case ordered::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const ordered& item : v) {
                if (!first) out.push_back(',');
                first = false;
                write(item, out);
            }
            out.push_back(']');
            return;
        }
        case ordered::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_text(key, out);
                out.push_back(':');
                write(item, out);
            }
            out.push_back('}');
            return;
        }
        default: out += dumped(v);
    }
}

// Room for the text of a list of record texts, so that it is not copied
// again as it grows.
std::size_t room(const ordered& v) {
    if (!v.is_array()) return 64;
    std::size_t n = 16;
    for (const ordered& item : v) n += item.is_string() ? item.get_ref<const std::string&>().size() * 9 / 8 + 3 : 16;
    return n;
}

}  // namespace

std::string answer_text(const Answer& a) {
    std::string out;
    if (!a.ok) {
        out = "{\"error\":";
        write_text(a.error, out);
    } else if (!a.text.empty()) {
        out.reserve(a.text.size() + 8);
        out = "{\"ok\":";
        out += a.text;
    } else {
        out = "{\"ok\":";
        out.reserve(room(a.value));
        write(a.value, out);
    }
    out.push_back('}');
    return out;
}

}  // namespace tillvane
