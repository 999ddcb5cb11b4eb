/*
 * Stands in for file dialogs and the browser by way of files that environment variables name. The
 * variables are read at every call, and a mutex in each class keeps parallel calls from mixing up
 * the script's position or the log.
 */
#include "tools/scripted_facilities.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "failure.h"
#include "platform/local_place.h"

namespace tillvane {

std::optional<std::string> ScriptedDialogs::next_answer() {
    std::lock_guard lock(mutex_);
    const char* script = std::getenv("TILLVANE_DIALOG_SCRIPT");
    if (!script || !*script) return std::nullopt;
    std::ifstream in(script);
    std::string line;
    // Reopens the script and reads past the lines already used: with used_ at 2, the third line
    // read is the answer. The count rises only when a line was found, and an empty line is used up
    // too.
    for (std::size_t i = 0; i <= used_; ++i)
        if (!std::getline(in, line)) return std::nullopt;
    ++used_;
    if (line.empty()) return std::nullopt;
    return local_place(line);
}

std::optional<std::string> ScriptedDialogs::save_file(const std::string& proposed_name,
                                                  const std::vector<FileFilter>& filters) {
    std::cerr << "dialog: save " << proposed_name;
    for (const FileFilter& f : filters) std::cerr << " [" << f.name << "]";
    std::cerr << std::endl;
    return next_answer();
}

std::optional<std::string> ScriptedDialogs::open_file(const std::vector<FileFilter>& filters) {
    std::cerr << "dialog: open";
    for (const FileFilter& f : filters) std::cerr << " " << f.name;
    std::cerr << std::endl;
    return next_answer();
}

void RecordingLinkOpener::open(const std::string& url) {
    std::lock_guard lock(mutex_);
    const char* log = std::getenv("TILLVANE_LINK_LOG");
    if (!log || !*log) throw Failure("No web browser is available.");
    std::ofstream out(log, std::ios::app);
    out << url << '\n';
    if (!out) fail_os(errno);
}

}  // namespace tillvane
