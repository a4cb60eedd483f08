#pragma once
// The control panel's entry: appearance, single instance, the window, the event loop.
#include <QApplication>
#include <QStringList>

#include "panel/app_options.hpp"

namespace panel {

struct PanelEnvironment {
  QString instance_name;  // empty: the shipping single-instance name
  AppOptions app;         // an empty config_dir is decided by settings::get_config_dir
};

// Everything after the choice of role, on an existing application object; returns
// the exit status (0 when another panel already runs and was brought forward).
int panel_main(QApplication& application, const QStringList& arguments,
               PanelEnvironment environment = {});

// Makes the application object and runs panel_main.
int run_panel(int argc, char** argv);

}  // namespace panel
