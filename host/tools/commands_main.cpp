// tillvane-commands: the host's dispatcher and command bodies without a
// window. One JSON object per line on standard input,
//   {"cmd": name, "args": {...}}
// and one line per call on standard output, {"ok": value} or {"error": text},
// in order; each call ends before the next line is read.
#include <future>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_text.h"
#include "config.h"
#include "host.h"
#include "platform/bridge.h"
#include "platform/data_folder.h"
#include "platform/print_spool.h"
#include "tools/scripted_facilities.h"
#include "tools/test_updates.h"

using tillvane::Answer;
using tillvane::Call;
using json = nlohmann::json;

int main() {
    std::ios::sync_with_stdio(false);
    tillvane::AppConfig config = tillvane::build_app_context();
    tillvane::apply_test_update_settings(config.updater);
    const auto installer = tillvane::make_test_installer();
    tillvane::ScriptedDialogs dialogs;
    tillvane::RecordingLinkOpener links;
    auto spool = tillvane::make_system_spool();
    tillvane::Host host(config, tillvane::app_data_folder(config.identifier), dialogs, links, *spool, *installer);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string out;
        try {
            json in = tillvane::read_call_json(line);
            Call call;
            call.name = in.at("cmd").get<std::string>();
            if (in.contains("args")) call.args = in["args"];
            call.bytes = in.value("bytes", false);
            std::promise<Answer> answered;
            auto answer = answered.get_future();
            tillvane::handle_call(host, config.window.label, std::move(call),
                                  [&answered](Answer a) { answered.set_value(std::move(a)); });
            Answer a = answer.get();
            if (a.ok && !a.text.empty()) {
                // Written text goes out as it is, without another copy.
                std::cout << "{\"ok\":" << a.text << "}\n" << std::flush;
                continue;
            }
            out = tillvane::answer_text(a);
        } catch (const std::exception& e) {
            out = tillvane::answer_text(Answer::failure(e.what()));
        }
        std::cout << out << '\n' << std::flush;
    }
    return 0;
}
