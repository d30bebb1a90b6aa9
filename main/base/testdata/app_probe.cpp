// A small program for the tests of portable mode: it runs where a test puts it (beside a
// portable marker or not) and reports what the settings and the app log do there.
//   app_probe autostart    prints IsAutoStart, then tries to repair and to remove the entry
//   app_probe supportlog   logs one line in the support mode; prints the log folder and file
//   app_probe save K N     saves the setting K N times (values 1..N); prints the saves that
//                          failed and exits 1 when any did
//   app_probe count K N    the same, printing each value once its save has completed
//   app_probe list K ITEM  saves the string list K as the one item ITEM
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
    if ((cmd == "save" || cmd == "count") && argc == 4) {
      const std::string key = argv[2];
      const long count = std::stol(argv[3]);
      long failed = 0;
      for (long i = 1; i <= count; ++i) {
        try {
          Prefs::SetInt(key, i);
          if (cmd == "count") {
            std::printf("%ld\n", i);
            std::fflush(stdout);
          }
        } catch (const std::exception& e) {
          if (failed++ == 0) std::fprintf(stderr, "save %ld failed: %s\n", i, e.what());
        }
      }
      if (cmd == "save") std::printf("%ld\n", failed);
      return failed == 0 ? 0 : 1;
    }
    if (cmd == "list" && argc == 4) {
      Prefs::SetStringList(argv[2], {argv[3]});
      return 0;
    }
    std::fprintf(stderr, "usage: app_probe autostart | supportlog | save KEY COUNT | count KEY COUNT | list KEY ITEM\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "app_probe: %s\n", e.what());
    return 1;
  }
}
