/*
 * Keeps one process-wide list of settings pages and hands out sorted copies of it. Both Add and
 * List register the built-in pages first, so a page added under a built-in id replaces that entry
 * instead of standing beside it. Order decides, through Rank, which ids are valid and how the
 * pages are sorted.
 */
#include "main/ui/settings/settings_pages.h"

#include <algorithm>
#include <set>

#include "main/base/app.h"
#include "main/kit/modal.h"

namespace Pylonar::UI {

namespace {
std::vector<SettingsPage>& Registered() {
  static std::vector<SettingsPage> pages;
  return pages;
}

// Gives the index in Order, such as 2 for alerts, or -1 for an id that is not in it; Add refuses a
// page on -1 and List sorts by the index.
int Rank(const std::string& id) {
  const auto& order = SettingsPages::Order();
  for (size_t i = 0; i < order.size(); ++i)
    if (id == order[i]) return static_cast<int>(i);
  return -1;
}

void AddBuiltins() {
  static bool done = false;
  if (done) return;
  done = true;
  auto add = [](SettingsPage p) {
    if (Rank(p.id) >= 0 && std::none_of(Registered().begin(), Registered().end(),
                                        [&](const SettingsPage& r) { return r.id == p.id; }))
      Registered().push_back(std::move(p));
  };
  add({SettingsPages::General, QString(QChar(0x2302)), [] { return Tr("일반"); }, BuildGeneralPage, {}});
  add({SettingsPages::Alerts, QString(QChar(0x266A)), [] { return Tr("알림"); }, BuildAlertsPage, {}});
}
}  // namespace

const std::array<const char*, 11>& SettingsPages::Order() {
  static const std::array<const char*, 11> order = {"general", "looks",      "alerts", "rdp",     "ssh",  "phone",
                                                    "host",    "components", "ai",     "account", "about"};
  return order;
}

bool SettingsPages::Tracked(const std::string& id) {
  static const std::set<std::string> tracked = {"general", "rdp", "ssh"};
  return tracked.count(id) > 0;
}

bool SettingsPages::Add(SettingsPage page) {
  if (Rank(page.id) < 0 || !page.build) {
    Base::App::Log("Settings: a page with the unknown id '" + page.id + "' was not added");
    return false;
  }
  AddBuiltins();
  auto& pages = Registered();
  auto it = std::find_if(pages.begin(), pages.end(), [&](const SettingsPage& p) { return p.id == page.id; });
  if (it != pages.end()) *it = std::move(page);
  else pages.push_back(std::move(page));
  return true;
}

std::vector<SettingsPage> SettingsPages::List() {
  AddBuiltins();
  // A copy, so that the pages a window holds stay as they were when a later Add changes the
  // registry.
  std::vector<SettingsPage> out = Registered();
  std::stable_sort(out.begin(), out.end(),
                   [](const SettingsPage& a, const SettingsPage& b) { return Rank(a.id) < Rank(b.id); });
  return out;
}

}  // namespace Pylonar::UI
