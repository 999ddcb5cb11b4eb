#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tillvane {

// A file type offered by an open dialog, such as {"Shop copies", {"*.db"}}.
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// Native file dialogs. Called from a command's worker thread; the call blocks
// only that thread until the dialog closes. An empty answer means cancelled;
// any other is the absolute local path of the chosen place. A place that has
// none (a remote one) is refused with Failure(kNotOnThisComputer), so no
// command ever takes an address for a path.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual std::optional<std::string> save_file(const std::string& proposed_name,
                                                 const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> open_file(const std::vector<FileFilter>& filters) = 0;
};

// Hands a web address to the desktop's default handler; throws Failure with
// the handler's message when it cannot.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual void open(const std::string& url) = 0;
};

}  // namespace tillvane
