#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tillvane {

// One file of the packed interface: its path ("/index.html") and its
// Brotli-compressed content.
struct PackedFile {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

// The table generated from the interface's build at build time.
std::span<const PackedFile> packed_files();

// Finds the file that answers a request path: the query is dropped, then one
// trailing "/", then the path, path + ".html", path + "/index.html" and
// finally "index.html" are tried in turn.
const PackedFile* lookup_packed(std::span<const PackedFile> files, std::string_view request_path);

std::string content_type_for(std::string_view path);

// Decompresses a packed file; throws std::runtime_error when the data is damaged.
std::string unpack(const PackedFile& file);

struct ServedFile {
    std::string path;
    std::string content_type;
    std::string body;
    bool start_page = false;
};

std::optional<ServedFile> serve_packed(std::span<const PackedFile> files, std::string_view request_path);

}  // namespace tillvane
