#pragma once
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/facilities.h"

namespace tillvane {

// Dialogs without a window, for the command driver: each dialog takes the next
// line of the file named by TILLVANE_DIALOG_SCRIPT (a path or an address, or
// an empty line for "cancelled"), read as a real dialog's choice is: a place
// without a local path is refused. With no script or no lines left every
// dialog is cancelled.
// Each dialog shown is written to standard error.
class ScriptedDialogs : public Dialogs {
public:
    std::optional<std::string> save_file(const std::string& proposed_name,
                                         const std::vector<FileFilter>& filters) override;
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override;

private:
    std::optional<std::string> next_answer();
    std::mutex mutex_;
    std::size_t used_ = 0;
};

// Appends each opened link to the file named by TILLVANE_LINK_LOG.
class RecordingLinkOpener : public LinkOpener {
public:
    void open(const std::string& url) override;

private:
    std::mutex mutex_;
};

}  // namespace tillvane
