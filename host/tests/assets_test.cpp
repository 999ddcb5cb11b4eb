/*
 * Tests how packed interface files are found by request path, given a content type and
 * decompressed. The lookup and serving tests compress their own entries into a Table and pass its
 * files on, so the Table must outlive every result that points into it. The last test takes the
 * files built into the program and follows the names in their contents, starting at the start
 * page, to prove that the set is complete and has nothing spare.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <map>
#include <set>
#include <vector>

#include "assets.h"
#include "config.h"

using namespace tillvane;

namespace {

// A small table of real Brotli data.
struct Table {
    // Owns the compressed bytes that the entries of files point into, so it must not change once
    // they are filled.
    std::vector<std::string> blobs;
    std::vector<PackedFile> files;
    explicit Table(std::vector<std::pair<std::string, std::string>> entries) {
        blobs.reserve(entries.size());
        for (auto& [path, content] : entries) {
            // The size goes in as the buffer's capacity and comes back as the compressed length,
            // to which the buffer is then cut.
            std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
            std::string out(size, '\0');
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            out.resize(size);
            blobs.push_back(out);
        }
        // Pointers are taken only after blobs has stopped growing: a short string keeps its bytes
        // inside the object, so a later reallocation would leave them dangling.
        for (std::size_t i = 0; i < entries.size(); ++i)
            files.push_back({entries[i].first, reinterpret_cast<const unsigned char*>(blobs[i].data()),
                             blobs[i].size()});
        // string_view paths must outlive the table: keep copies.
        paths = entries;
        // Points each path at the member copy, because entries is a parameter and is gone when the
        // constructor ends.
        for (std::size_t i = 0; i < files.size(); ++i) files[i].path = paths[i].first;
    }
    std::vector<std::pair<std::string, std::string>> paths;
};

}  // namespace

// The cases pin the rules down: "?v=3" and a trailing slash are ignored, "/help" finds
// "/help.html", "/guide" finds its folder's index and not "/guide.txt", and a path that matches
// nothing gets the start page, even one with an extension such as "/assets/missing.js".
TEST(PackedAssets, LookupFollowsTheFallbackOrder) {
    Table t({{"/index.html", "start"},
             {"/assets/app.js", "js"},
             {"/help.html", "help"},
             {"/guide/index.html", "guide"},
             {"/guide.txt", "text"}});
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.js?v=3", "/assets/app.js"},
        {"/assets/app.js/", "/assets/app.js"},
        {"/help", "/help.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/guide.txt", "/guide.txt"},
        {"/manifest.webmanifest", "/index.html"},
        {"/icon.svg?x=1", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/index.html", "/index.html"},
    };
    for (const Case& c : cases) {
        const PackedFile* f = lookup_packed(t.files, c.request);
        ASSERT_NE(f, nullptr) << c.request;
        EXPECT_EQ(f->path, c.served) << c.request;
    }
}

TEST(PackedAssets, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {{"/index.html", "text/html"},     {"/assets/index-x.js", "text/javascript"},
                 {"/a.css", "text/css"},           {"/f.woff2", "font/woff2"},
                 {"/f.woff", "font/woff"},         {"/i.svg", "image/svg+xml"},
                 {"/i.png", "image/png"},          {"/blob.bin", "application/octet-stream"}};
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(PackedAssets, ServingDecompressesAndMarksTheStartPage) {
    // 100000 equal bytes compress to a tiny blob, so this entry checks that the output can grow
    // far beyond the input's size.
    Table t({{"/index.html", "<!doctype html>"}, {"/assets/a.js", std::string(100000, 'x')}});
    auto page = serve_packed(t.files, "/unknown");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->start_page);
    EXPECT_EQ(page->body, "<!doctype html>");
    auto js = serve_packed(t.files, "/assets/a.js");
    ASSERT_TRUE(js);
    EXPECT_FALSE(js->start_page);
    EXPECT_EQ(js->body, std::string(100000, 'x'));
    EXPECT_EQ(js->content_type, "text/javascript");
}

TEST(PackedAssets, DamagedDataFailsTheRequest) {
    static const unsigned char junk[] = {0xff, 0xff, 0x00, 0x13, 0x37};
    PackedFile f{"/index.html", junk, sizeof junk};
    std::vector<PackedFile> files{f};
    // The path itself is found, so the exception has to come from decompressing the five junk
    // bytes.
    EXPECT_THROW(serve_packed(files, "/"), std::runtime_error);
}

TEST(PackedAssets, TheBuiltInterfaceIsPackedWhole) {
    const AppConfig c = build_app_context();
    const PackedFile* index = lookup_packed(c.files, "/");
    ASSERT_NE(index, nullptr);
    const std::string html = unpack(*index);
    EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(html.find("Please turn on JavaScript to use billing."), std::string::npos);

    // Every packed file is reached from the start page: named by it, or by a
    // module or stylesheet that it reaches. A file packed for nothing, or a
    // name that points at nothing packed, is a broken build.
    std::map<std::string, std::string> bodies;  // file name -> content
    for (const PackedFile& f : c.files) {
        const std::string body = unpack(f);  // every entry decompresses
        EXPECT_FALSE(body.empty()) << f.path;
        // Keyed by the bare name after the last slash, so a relative mention in a module counts as
        // well as a full path. The start page is left out because the search begins there.
        if (f.path != "/index.html") bodies[std::string(f.path.substr(f.path.rfind('/') + 1))] = body;
    }
    std::set<std::string> reached;
    // A work list of texts still to be searched. The pointers stay valid because map elements do
    // not move.
    std::vector<const std::string*> to_read{&html};
    while (!to_read.empty()) {
        const std::string& text = *to_read.back();
        to_read.pop_back();
        for (const auto& [name, body] : bodies)
            if (!reached.count(name) && text.find(name) != std::string::npos) {
                // Marking a name before queueing its body means each body is read once, so modules
                // that name each other cannot loop forever.
                reached.insert(name);
                to_read.push_back(&body);
            }
    }
    int fonts = 0, modules = 0;
    for (const auto& [name, body] : bodies) {
        EXPECT_TRUE(reached.count(name)) << name << " is packed but nothing loads it";
        // Each comparison adds 0 or 1. A ".woff2" name does not end in ".woff", so no font is
        // counted twice. The exact total below has to follow when fonts are added or removed.
        fonts += name.ends_with(".woff2") || name.ends_with(".woff");
        modules += name.ends_with(".js");
    }
    EXPECT_EQ(fonts, 39);
    EXPECT_GE(modules, 2);  // the entry module and the screens loaded on demand
    for (std::size_t at = html.find("/assets/"); at != std::string::npos; at = html.find("/assets/", at + 1)) {
        // Skips the 8 characters of "/assets/" and stops at the closing quote. In "/assets/a.js"
        // with its quotes, at is 1 and the quote is at 13, which leaves 13 - 1 - 8 = 4 characters:
        // a.js.
        const std::string name = html.substr(at + 8, html.find('"', at) - at - 8);
        EXPECT_TRUE(bodies.count(name)) << "the start page names " << name << ", which is not packed";
    }
}
