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

// The web view's date boxes, which lay their day, month and year out in the
// order of the language given (a tag such as "en-GB"). Called from a
// command's worker thread; returns once the web view has the language.
class DateBoxes {
public:
    virtual ~DateBoxes() = default;
    virtual void set_language(const std::string& language) = 0;
};

// Date boxes that take no language: for hosts without a web view.
inline DateBoxes& no_date_boxes() {
    struct None : DateBoxes {
        void set_language(const std::string&) override {}
    };
    static None none;
    return none;
}

}  // namespace tillvane
