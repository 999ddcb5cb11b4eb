#pragma once
#include "platform/facilities.h"

namespace tillvane {

// Native file dialogs (GtkFileChooserNative). Each dialog is created and run
// on the GTK main thread; only the calling worker waits for its answer.
class GtkDialogs : public Dialogs {
public:
    std::optional<std::string> save_file(const std::string& proposed_name,
                                         const std::vector<FileFilter>& filters) override;
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override;
};

// The desktop's default handler for web addresses.
class GioLinkOpener : public LinkOpener {
public:
    void open(const std::string& url) override;
};

}  // namespace tillvane
