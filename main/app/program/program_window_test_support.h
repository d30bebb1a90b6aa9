// The program's application object and its own main window in a test process, with
// everything the application builds into the window (on the display the test set up).
#pragma once

#include <memory>

#include "main/app/program/application.h"
#include "main/designs/registry/seasons_seen_test_support.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::Tests {

struct ProgramWindow {
  std::unique_ptr<Application> app;
  std::shared_ptr<UI::Shell> shell;
  UI::MainWindow* window = nullptr;

  ProgramWindow() = default;
  ProgramWindow(ProgramWindow&&) = default;
  // The main window goes with the test, before its application: a window left behind would
  // still follow the look and the settings in the next test of the process.
  ~ProgramWindow() {
    shell.reset();
    if (app && app->Main()) delete app->Main();
  }

  // The application of this test alone (others of the process may need their own); its shell
  // goes first. `window` is shown, or none when the shell made none.
  static ProgramWindow Start() {
    static int argc = 1;
    static char name[] = "pylonar_tests";
    static char* argv[] = {name, nullptr};
    MarkSeasonsSeen();
    ProgramWindow p;
    p.app = std::make_unique<Application>(argc, argv);
    p.app->Initialize();
    p.shell = p.app->ProgramNeighbours().makeShell();
    p.window = p.app->Main();
    if (p.window) p.window->show();
    return p;
  }
};

}  // namespace Pylonar::Tests
