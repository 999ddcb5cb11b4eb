#pragma once
#include <filesystem>

#include "config.h"
#include "failure.h"
#include "platform/data_folder.h"
#include "platform/facilities.h"
#include "platform/installer.h"
#include "state.h"

namespace tillvane {

class PrintSpool;

// What command bodies may take: the host state objects and the facilities.
// Created once by main (or by the command driver) and never replaced.
struct Host {
    const AppConfig& config;
    Dialogs& dialogs;
    LinkOpener& links;
    PrintSpool& spool;
    Installer& installer;
    DateBoxes& date_boxes;
    Open open;
    Waiting waiting;

    Host(const AppConfig& config, DataFolder data_folder, Dialogs& dialogs, LinkOpener& links, PrintSpool& spool,
         Installer& installer = no_installer(), DateBoxes& date_boxes = no_date_boxes())
        : config(config),
          dialogs(dialogs),
          links(links),
          spool(spool),
          installer(installer),
          date_boxes(date_boxes),
          data_folder_(std::move(data_folder)) {}

    // The application data folder; throws the reason when there is none.
    const std::filesystem::path& data_folder() const {
        if (data_folder_.path.empty()) throw Failure(data_folder_.failure);
        return data_folder_.path;
    }

private:
    DataFolder data_folder_;
};

// Runs once when the window exists; starts the hourly copy thread.
void setup_app(Host& host);

// Ends the process at once, once the window is gone: commands still running
// and the copy thread are cut off, not waited for, and no destructor runs
// under them (SQLite rolls back a cut-off write; a cut-off copy was never
// given its name).
[[noreturn]] void end_process(int status);

}  // namespace tillvane
