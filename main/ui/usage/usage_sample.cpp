// The usage window over a fixed set of hosts and figures around today.
//   ui_usage_sample <folder>             renders every view in the dark and light looks to PNG
//   ui_usage_sample --show <view> <look> shows the window on the display until it is closed
// The figures live in a private data folder under the system's temporary folder.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <QApplication>
#include <QImage>
#include <QLayout>

#include "main/base/prefs.h"
#include "main/base/local_time.h"
#include "main/activity/usage_stats.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/ui/usage/usage_layouts.h"
#include "platform/clock.h"
#include "platform/files.h"

using namespace Pylonar;
namespace fs = std::filesystem;

namespace {

// The ids h1 to h6 must match the keys that WriteFigures builds as "h" plus its host index plus
// one; the window's lookup finds a host by such an id.
std::map<std::string, Hosts::Host> MakeHosts() {
  struct H {
    const char* id;
    const char* name;
    const char* address;
    Hosts::Protocol protocol;
    int colour;
  };
  const H list[] = {{"h1", "Studio PC", "192.168.0.10", Hosts::Protocol::RDP, 6},
                    {"h2", "build-server", "build.lan", Hosts::Protocol::SSH, 4},
                    {"h3", "Office laptop", "10.0.0.21", Hosts::Protocol::RDP, 2},
                    {"h4", "nas", "nas.lan", Hosts::Protocol::SSH, 7},
                    {"h5", "Media box", "192.168.0.40", Hosts::Protocol::VNC, 1},
                    {"h6", "raspberry", "pi.lan", Hosts::Protocol::SSH, 5}};
  std::map<std::string, Hosts::Host> out;
  for (const H& h : list) {
    Hosts::Host host;
    host.Id = h.id;
    host.Name = h.name;
    host.Address = h.address;
    host.Protocol = h.protocol;
    host.Port = Hosts::Host::DefaultPort(h.protocol);
    host.Colour = h.colour;
    host.User = h.protocol == Hosts::Protocol::SSH ? "dev" : "";
    out[h.id] = host;
  }
  return out;
}

// About four months of use before today, with a daily rhythm per host.
void WriteFigures() {
  nlohmann::json root = nlohmann::json::object();
  // The local date becomes a plain day count, so stepping back by days moves by calendar date and
  // no clock change can skip or repeat a day.
  auto today = date::sys_days(Base::LocalDate(Sys::UnixMs()));
  const int weight[] = {9, 6, 4, 3, 2, 1};
  for (int hostIndex = 0; hostIndex < 6; ++hostIndex) {
    nlohmann::json daily = nlohmann::json::object(), counts = nlohmann::json::object(), hours = nlohmann::json::object();
    int64_t total = 0, count = 0;
    for (int back = 0; back < 120; ++back) {
      auto day = today - date::days(back);
      unsigned wd = date::weekday(day).c_encoding();
      // A fixed formula in place of random numbers: seed runs from 0 to 10 and the same host and
      // day offset give the same value in every run.
      int seed = (back * 7 + hostIndex * 13) % 11;
      // The first three hosts rest on seeds 0 to 2, the last three on 0 and 1. Host 0 eight days
      // back has 56 % 11 = 1 and is skipped. Today is kept for every host.
      if (seed < 3 - hostIndex / 3 && back > 0) continue;
      // The weight is multiplied by 10 to 49 minutes. Host 0 with seed 4 on a Wednesday gets 9 *
      // (10 + 51 % 40) = 189 minutes; Sunday (0) and Saturday (6) keep a third.
      int64_t minutes = weight[hostIndex] * (10 + (seed * 9 + wd * 5) % 40);
      if (wd == 0 || wd == 6) minutes /= 3;
      std::string key = date::format("%F", day);
      daily[key] = minutes * 60000;
      counts[key] = 1 + seed % 3;
      nlohmann::json h = nlohmann::json::object();
      int start = 9 + (hostIndex * 2 + seed) % 9;
      int64_t left = minutes;
      // Fills whole hours from the start until the minutes run out, never past hour 23. The 189
      // minutes above start at 13 and become 60, 60, 60 and 9.
      for (int hr = start; hr < 24 && left > 0; ++hr) {
        int64_t part = std::min<int64_t>(left, 60);
        h[std::to_string(hr)] = part * 60000;
        left -= part;
      }
      hours[key] = h;
      // The totals add up the same amounts that went into daily and counts, so the sums agree with
      // the days.
      total += minutes * 60000;
      count += 1 + seed % 3;
    }
    root[fmt::format("h{}", hostIndex + 1)] = {{"count", count},       {"last", Sys::UnixMs() - 3'600'000},
                                               {"total", total},       {"daily", daily},
                                               {"dayCounts", counts},  {"hours", hours}};
  }
  fs::create_directories(Activity::Stats::Path().parent_path());
  Sys::WriteWholeFileSynced(Activity::Stats::Path(), root.dump());
}

}  // namespace

int main(int argc, char** argv) {
  // The process id in the name keeps two runs at once apart. Both XDG variables must be set before
  // WriteFigures asks for its path.
  fs::path data = fs::temp_directory_path() / fmt::format("pylonar-usage-sample-{}", ::getpid());
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
  const bool show = argc >= 2 && std::string(argv[1]) == "--show";
  // Qt picks its platform plugin when QApplication is constructed, so this has to come first. With
  // --show the real display is used.
  if (!show) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QFont f("DejaVu Sans");
  f.setPixelSize(13);
  QApplication::setFont(f);
  // Each picture is taken after a single round of events, which could otherwise catch a transition
  // halfway.
  UI::Motion::SetEnabled(false);
  WriteFigures();
  auto hosts = MakeHosts();
  // Holds the map by reference, so the map must outlive every window that uses the lookup.
  UI::UsageDialog::HostLookup lookup = [&hosts](const std::string& id) -> std::optional<Hosts::Host> {
    auto it = hosts.find(id);
    if (it == hosts.end()) return std::nullopt;
    return it->second;
  };
  int rc = 0;
  if (show) {
    // atoi turns text that is not a number into 0, the same view as no argument.
    int view = argc >= 3 ? std::atoi(argv[2]) : 0;
    std::string look = argc >= 4 ? argv[3] : UI::Look::Dark;
    Base::Prefs::SetString(Base::Prefs::ThemeModeKey, look);
    UI::Look::Reset();
    UI::LookTheme::Bind();
    UI::Look::Set(UI::Look::DefaultDesign, look);
    // UsageWindow keeps a reference to these settings, so they are declared before it and
    // destroyed after it.
    UI::UsageDialog::Settings choices;
    choices.view = view;
    choices.kind = view == UI::UsageDialog::Chart ? UI::UsageDialog::Month : UI::UsageDialog::Week;
    UI::UsageWindow w(nullptr, lookup, choices, nullptr);
    w.Dialog()->ShowModal();
  } else {
    fs::path out = argc >= 2 ? fs::path(argv[1]) : fs::current_path();
    fs::create_directories(out);
    UI::LookTheme::Bind();
    for (const char* look : {UI::Look::Dark, UI::Look::Light}) {
      UI::Look::Set(UI::Look::DefaultDesign, look);
      // Indexed by the view number, so the order here must follow the order of the views.
      const char* names[] = {"cards", "table", "chart"};
      for (int view = 0; view < 3; ++view) {
        UI::UsageDialog::Settings choices;
        choices.view = view;
        choices.kind = view == UI::UsageDialog::Chart ? UI::UsageDialog::Month : UI::UsageDialog::Week;
        UI::UsageWindow w(nullptr, lookup, choices, nullptr);
        w.Dialog()->resize(900, 860);
        w.Dialog()->ensurePolished();
        w.Dialog()->layout()->activate();
        w.Dialog()->show();
        QApplication::processEvents();
        // A new QImage holds uninitialised pixels; without the transparent fill, places the dialog
        // does not paint would show garbage.
        QImage img(w.Dialog()->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        w.Dialog()->render(&img);
        // A picture that cannot be saved makes the exit code 1, but the loop goes on to the
        // others.
        if (!img.save(QString::fromStdString((out / fmt::format("usage-{}-{}.png", names[view], look)).string()))) rc = 1;
        w.Dialog()->hide();
      }
    }
  }
  // With an error code, a failed removal neither throws nor changes the exit code.
  std::error_code ec;
  fs::remove_all(data, ec);
  return rc;
}
