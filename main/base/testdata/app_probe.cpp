// A small program for the tests of portable mode: it runs where a test puts it (beside a
// portable marker or not) and reports what the settings and the app log do there.
//   app_probe autostart    prints IsAutoStart, then tries to repair and to remove the entry
//   app_probe supportlog   logs one line in the support mode; prints the log folder and file
#include <cstdio>
#include <exception>
#include <string>

#include "main/base/app.h"
#include "main/base/prefs.h"

int main(int argc, char** argv) {
  using Pylonar::Base::App;
  using Pylonar::Base::Prefs;
  try {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "autostart") {
      std::printf("%d\n", Prefs::IsAutoStart() ? 1 : 0);
      Prefs::RepairRunEntry();
      Prefs::SetAutoStart(false);
      Prefs::SetAutoStart(true);
      return 0;
    }
    if (cmd == "supportlog") {
      App::SetSupportMode(true);
      App::Log("support line");
      App::LogException(std::runtime_error("support crash"));
      std::printf("%s\n%s\n%s\n", App::LogFolder().c_str(), App::LogFileName().c_str(), App::CrashFileName().c_str());
      return 0;
    }
    std::fprintf(stderr, "usage: app_probe autostart | supportlog\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "app_probe: %s\n", e.what());
    return 1;
  }
}
