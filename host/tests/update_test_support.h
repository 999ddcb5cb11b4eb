#pragma once
// What the update tests share: keys, a certificate authority and a
// certificate for 127.0.0.1 made at test time (openssl, minisign), the
// account server serving HTTPS in its own process, packages signed for it,
// and a host whose installer writes into a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <stdexcept>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "backup/copies.h"
#include "store_test_support.h"
#include "test_host.h"
#include "tools/test_updates.h"

// Passed to posix_spawnp, so that the server inherits the test's environment.
extern char** environ;

namespace tillvane::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string to_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The command goes through the shell, so callers quote their paths. A result other than 0 covers a
// failing exit, a signal and a shell that could not be started.
inline void run_shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes make 24 bits and so four characters of 6 bits: "Man" becomes "TWFu". Adding to i
    // instead of subtracting from the size keeps the condition right for inputs shorter than three
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise be extended
        // with ones and spoil its neighbours' bits.
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s : {18, 12, 6, 0}) out += table[(v >> s) & 63];
    }
    // One byte left over fills two characters, the missing bits being zero: "M" becomes "TQ==".
    // With two left, "Ma" becomes "TWE=". A length divisible by three, zero included, needs no
    // padding.
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        for (int s : {18, 12, 6}) out += table[(v >> s) & 63];
        out += '=';
    }
    return out;
}

// Made once per test process.
struct UpdateFixtures {
    TempDir dir;
    fs::path ca() const { return dir.path() / "ca.pem"; }
    // The key setting of each key pair: the Base64 of its public key file.
    std::string key(const std::string& name) const { return base64(read_bytes(dir.path() / (name + ".pub"))); }

    // The script fills the folder with the keys and certificates that the other methods read by
    // name. The folder is declared first, so it exists by now.
    UpdateFixtures() { run_shell("'" TILLVANE_SOURCE_DIR "/scripts/update-fixtures.sh' '" + dir.path().string() + "'"); }

    // The `signature` of a release: the Base64 of minisign's signature file.
    std::string sign(const Bytes& package, const std::string& key = "signer", bool legacy = false,
                     const std::string& comment = "tillvane test package") const {
        // Every call uses the same file names, so two calls must not overlap.
        const fs::path file = dir.path() / "package";
        write_bytes(file, to_text(package));
        // Whatever is read back at the end was then written by this call and not left by an
        // earlier one.
        fs::remove(dir.path() / "package.minisig");
        // With -l minisign signs the package itself instead of its hash. Input from /dev/null
        // keeps a password prompt from waiting for the terminal. The comment stands in single
        // quotes and so must not contain one.
        run_shell("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                  (dir.path() / (key + ".key")).string() + "' -m '" + file.string() + "' -t '" + comment +
                  "' </dev/null >/dev/null");
        return base64(read_bytes(dir.path() / "package.minisig"));
    }

    static UpdateFixtures& get() {
        // Made at the first use, so tests that never ask for it don't pay for making keys; the
        // language guarantees a single construction even with several threads.
        static UpdateFixtures fixtures;
        return fixtures;
    }
};

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The account server on a free port, serving HTTPS with the test certificate,
// or plain HTTP when `tls` is false (an address the updater must never use).
class TlsDevserver {
public:
    explicit TlsDevserver(bool tls = true) {
        const auto& fx = UpdateFixtures::get();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string script = TILLVANE_SOURCE_DIR "/devserver/server.js";
        const std::string cert = (fx.dir.path() / "cert.pem").string(), key = (fx.dir.path() / "key.pem").string();
        const char* argv[] = {"node", script.c_str(), "--port", "0", "--test", "--tls-cert", cert.c_str(),
                              "--tls-key", key.c_str(), nullptr};
        if (!tls) argv[5] = nullptr;
        if (posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("node could not be started");
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        while (text.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            char buffer[512];
            ssize_t n = 0;
            if (poll(&p, 1, 20000) <= 0 || (n = read(out[0], buffer, sizeof buffer)) <= 0) break;
            text.append(buffer, n);
        }
        output_ = out[0];  // kept open, so that the server's later lines never meet a closed pipe
        const std::string prefix = "listening on ";
        if (text.rfind(prefix, 0) != 0) throw std::runtime_error("the devserver did not start: " + text);
        url_ = text.substr(prefix.size(), text.find('\n') - prefix.size());
    }
    ~TlsDevserver() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(output_);
    }

    const std::string& url() const { return url_; }
    std::string file_url(const std::string& name) const { return url_ + "/updates/files/" + name; }

    // A test switch under /__test/; answers the body.
    std::string control(const std::string& method, const std::string& name, const json& body = nullptr) const {
        // The owner frees the handle on every way out, the throw below included.
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        CURL* c = curl.get();
        // The payload has to live until the transfer is over, because CURLOPT_POSTFIELDS keeps the
        // pointer and copies nothing.
        std::string answer, payload = body.is_null() ? "" : body.dump();
        const std::string address = url_ + "/__test/" + name;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl_easy_setopt(c, CURLOPT_CAINFO, UpdateFixtures::get().ca().c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        // Setting the post fields would give even a GET a body, so they are left out for it.
        if (method != "GET") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        }
        // The plus turns the lambda into a plain function pointer, which a variadic call such as
        // curl_easy_setopt needs. Returning fewer bytes than were delivered would make curl abort
        // the transfer.
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(d, s * n);
            return s * n;
        });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Freed after the transfer that uses the list, and before the throw that would skip it.
        curl_slist_free_all(headers);
        // curl counts an HTTP error status as a successful transfer, so the status is tested
        // separately.
        if (rc != CURLE_OK || status >= 300) throw std::runtime_error("/__test/" + name + " failed: " + answer);
        return answer;
    }

    // The release the update path answers (null: none) and the packages under /updates/files/.
    void release(const json& release, const std::map<std::string, Bytes>& files = {}) const {
        // Starts as an object so that no files are sent as {} and not as null. The packages are
        // binary and travel inside the JSON as Base64.
        json f = json::object();
        for (const auto& [name, bytes] : files) f[name] = base64(to_text(bytes));
        control("POST", "release", {{"release", release}, {"files", f}});
    }
    void fault(const json& rule) const { control("POST", "faults", rule); }
    // The paths asked, with their Accept headers, oldest first.
    std::vector<std::pair<std::string, std::string>> asked() const {
        std::vector<std::pair<std::string, std::string>> out;
        const json log = json::parse(control("GET", "log"));
        // The server also logs the test's own control requests; only paths under /updates/ are
        // passed on. A request without an Accept header gives an empty text.
        for (const json& r : log["requests"])
            if (r["path"].get<std::string>().rfind("/updates/", 0) == 0)
                out.emplace_back(r["path"], r["headers"]["accept"].is_string() ? r["headers"]["accept"] : "");
        return out;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string url_;
};

// A release description offering `version` for this platform.
inline json release_of(const std::string& version, const std::string& url, const std::string& signature) {
    // The signature is passed through unchecked, so tests can describe releases that must be
    // refused.
    return {{"version", version},
            {"notes", "Fixes."},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

inline Bytes file_bytes(const fs::path& path) { return to_bytes(read_bytes(path)); }

// A ZIP archive in memory, entries in the order given.
inline Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& entries) {
    TempDir dir;
    const fs::path path = dir.path() / "package.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open");
    // libzip reads the buffers only in zip_close, and the 0 given to zip_source_buffer leaves
    // their ownership here. These copies must therefore outlive that call.
    std::vector<Bytes> kept;
    kept.reserve(entries.size());
    for (const auto& [name, bytes] : entries) {
        // A name ending in a slash makes a folder entry and its bytes are ignored. Names must not
        // be empty, since back() needs a character.
        if (name.back() == '/') {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_dir_add");
            continue;
        }
        kept.push_back(bytes);
        zip_source_t* source = zip_source_buffer(archive, kept.back().data(), kept.back().size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add");
    }
    // The archive reaches the disk only here, so the file cannot be read back any earlier.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    return file_bytes(path);
}

// A host whose updater trusts the test authority and key, with short
// time-outs, and whose installer writes "tillvane" in its own folder and
// records each restart with the manual copies there were at that moment.
struct UpdateHost {
    // The order of the members matters: the host is built last from those above it and is
    // destroyed first.
    TempDir dir;
    AppConfig config = test_config();
    ScriptedDialogs dialogs;
    RecordingLinkOpener links;
    std::unique_ptr<PrintSpool> spool = make_system_spool();
    fs::path target = dir.path() / "tillvane";
    std::vector<std::size_t> restarts;  // the number of manual copies at each restart
    // The callback uses the host, which is declared after it; that works because it runs only at a
    // restart, when everything is built. It also holds this object's address, so an UpdateHost
    // must stay where it was made.
    RecordingInstaller installer{target, [this] { restarts.push_back(manual_copies()); }};
    Host host{config, dir.path() / "com.tillvane.desktop", dialogs, links, *spool, installer};

    static AppConfig test_config() {
        AppConfig c = build_app_context();
        c.updater.public_key = UpdateFixtures::get().key("signer");
        c.updater.ca_file = UpdateFixtures::get().ca().string();
        // A download has no total limit among these; what ends a hanging one is the stall limit on
        // the next line.
        c.updater.check_connect = c.updater.check_total = c.updater.download_connect = std::chrono::seconds(5);
        c.updater.download_stall = std::chrono::seconds(3);
        return c;
    }

    // Goes through the dispatcher by command name, so tests see the same answers and error texts
    // as a caller of the command.
    Answer call(const std::string& name, json a = json::object()) { return run_command(host, Call{name, a}); }
    Answer check(const std::string& server) { return call("update_check", {{"server", server}}); }
    void open_shop() { ok(call("db_open", {{"business", kShop}})); }

    std::size_t manual_copies() const {
        // A host whose shop was never opened may have no such folder; that counts as no copies.
        if (!fs::exists(host.data_folder() / "backups" / kShop)) return 0;
        std::size_t n = 0;
        // The comparison adds 1 for a manual copy and 0 for any other kind.
        for (const BackupEntry& e : list_copies(host.data_folder(), kShop)) n += e.kind == "manual";
        return n;
    }
    std::optional<std::string> waiting_version() {
        // The version is copied out while the lock is held, so the result stays valid after
        // Waiting changes.
        std::lock_guard lock(host.waiting.mutex);
        return host.waiting.update ? std::optional(host.waiting.update->version) : std::nullopt;
    }
};

// The answer's value, or its message prefixed by "error: ".
inline std::string outcome(const Answer& a) { return a.ok ? a.value.dump() : "error: " + a.error; }

}  // namespace tillvane::testing
