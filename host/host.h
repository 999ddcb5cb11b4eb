#pragma once
#include <filesystem>

#include "config.h"
#include "platform/facilities.h"
#include "platform/installer.h"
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
    Installer& installer;
    Open open;
    Waiting waiting;

    Host(const AppConfig& config, std::filesystem::path data_folder, Dialogs& dialogs, LinkOpener& links,
         PrintSpool& spool, Installer& installer = no_installer())
        : config(config),
          data_folder(std::move(data_folder)),
          dialogs(dialogs),
          links(links),
          spool(spool),
          installer(installer) {}
};

// Runs once when the window exists; starts the hourly copy thread.
void setup_app(Host& host);

}  // namespace tillvane
