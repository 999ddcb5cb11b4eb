#pragma once
#include <filesystem>

#include "config.h"
#include "platform/facilities.h"
#include "state.h"

namespace tillvane {

class PrintSpool;

// What command bodies may take: the host state objects and the facilities.
// Created once by main (or by the command driver) and never replaced.
struct Host {
    const AppConfig& config;
    std::filesystem::path data_folder;
    Dialogs& dialogs;
    LinkOpener& links;
    PrintSpool& spool;
    Open open;
    Waiting waiting;

    Host(const AppConfig& config, std::filesystem::path data_folder, Dialogs& dialogs, LinkOpener& links,
         PrintSpool& spool)
        : config(config), data_folder(std::move(data_folder)), dialogs(dialogs), links(links), spool(spool) {}
};

// Runs once when the window exists; starts the hourly copy thread.
void setup_app(Host& host);

}  // namespace tillvane
