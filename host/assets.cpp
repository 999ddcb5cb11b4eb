/*
 * Answers a request path with a file from a table of Brotli-compressed files held in memory. The
 * path is first matched to a table entry, then the content type is taken from the path of the
 * entry found, not from the one requested, and the body is unpacked anew on each call. A path that
 * matches nothing gets the start page, so the answer is empty only when the table has no
 * "/index.html". Nothing is cached between calls.
 */
#include "assets.h"

#include <array>
#include <stdexcept>
#include <utility>

#include <brotli/decode.h>

namespace tillvane {

namespace {

// The result points into the caller's table and lives only as long as that does. With duplicate
// paths the first entry wins.
const PackedFile* find_exact(std::span<const PackedFile> files, std::string_view path) {
    for (const PackedFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// For example, "/shop/?tab=1" is cut to "/shop", and then "/shop", "/shop.html" and
// "/shop/index.html" are tried in that order.
const PackedFile* lookup_packed(std::span<const PackedFile> files, std::string_view request_path) {
    std::string_view path = request_path.substr(0, request_path.find('?'));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string key(path);
    // A request for "/" is empty by now. Filling it in also keeps front() below from reading an
    // empty string.
    if (key.empty()) key = "/index.html";
    if (key.front() != '/') key.insert(key.begin(), '/');
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
        if (const PackedFile* f = find_exact(files, candidate)) return f;
    return find_exact(files, "/index.html");
}

std::string content_type_for(std::string_view path) {
    // The dot is part of each suffix, so "a.mjs" does not match ".js" and the order of the entries
    // does not matter. Case does matter: ".PNG" gets the default type.
    static const std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    for (const auto& [ext, type] : types)
        if (ends_with(path, ext)) return std::string(type);
    return "application/octet-stream";
}

std::string unpack(const PackedFile& file) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) throw std::runtime_error("out of memory");
    std::string out;
    const std::uint8_t* next_in = file.data;
    std::size_t avail_in = file.size;
    std::array<std::uint8_t, 65536> buffer{};
    BrotliDecoderResult result;
    // The whole input is given at once, so only a full output buffer is a reason to go round
    // again. A decoder that asks for more input has met data that ends too early, and that leaves
    // the loop as a failure.
    do {
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The error code is held by the decoder, so it has to be read before the decoder is destroyed
    // below.
    std::string error = result == BROTLI_DECODER_RESULT_SUCCESS
                            ? std::string()
                            : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        throw std::runtime_error("packed file " + std::string(file.path) + " is damaged: " +
                                 (error.empty() ? "truncated" : error));
    return out;
}

std::optional<ServedFile> serve_packed(std::span<const PackedFile> files, std::string_view request_path) {
    const PackedFile* f = lookup_packed(files, request_path);
    if (!f) return std::nullopt;
    ServedFile served;
    served.path = std::string(f->path);
    served.content_type = content_type_for(f->path);
    served.body = unpack(*f);
    // This looks at the file found, so an unknown path that fell back to the start page sets it
    // too.
    served.start_page = f->path == "/index.html";
    return served;
}

}  // namespace tillvane
