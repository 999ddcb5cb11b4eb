/*
 * Runs named commands with JSON arguments against a real Host and hands back each Answer, with no
 * separate process. TestHost's members are built in the order written, so the folder, config and
 * facilities exist before the Host that is given them, and are destroyed after it.
 */
#pragma once
// A Host for tests: window-free facilities and a data folder in a fresh
// temporary directory that is removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config.h"
#include "dispatcher.h"
#include "host.h"
#include "platform/print_spool.h"
#include "tools/scripted_facilities.h"

namespace tillvane::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp writes over the six X's in place, so it needs this string's own buffer.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tillvane-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct TestHost {
    TempDir dir;
    AppConfig config = build_app_context();
    ScriptedDialogs dialogs;
    RecordingLinkOpener links;
    std::unique_ptr<PrintSpool> spool = make_system_spool();
    Host host{config, dir.path() / "com.tillvane.desktop", dialogs, links, *spool};

    Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        Call c;
        c.name = name;
        c.args = std::move(args);
        return run_command(host, c);
    }
};

}  // namespace tillvane::testing
