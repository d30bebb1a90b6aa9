// The pages of the settings window. Each page is one registration: its id, the glyph and label
// of its navigation item and the builder that makes a fresh page panel each time it is shown
// (or built for search). The navigation order is the fixed order of the ids below; a page
// whose id is not one of them is refused. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class Modal;
class SettingsOpener;
struct SettingsServices;

// What a builder gets: the window that opened the settings, the settings dialog, whether the
// page is built for search (then it must not start anything: no reads over the network, no
// status requests, no prompts; the rows only show what is stored), and what opened the window
// (its other pages are shown through it; none: the page opens nothing), and what the pages use
// of the program, which the opener holds (none: the page leaves out what needs the program).
struct SettingsPageContext {
  QWidget* owner = nullptr;
  Modal* dialog = nullptr;
  bool forSearch = false;
  SettingsOpener* opener = nullptr;
  std::shared_ptr<SettingsServices> services;
};

struct SettingsPage {
  std::string id;
  QString glyph;
  std::function<QString()> label;  // translated when the window is built
  std::function<QWidget*(const SettingsPageContext&)> build;
  // Posted (below normal priority) each time the page has been shown by navigation.
  std::function<void(const SettingsPageContext&)> shown;
};

class SettingsPages {
 public:
  static constexpr const char* General = "general";
  static constexpr const char* Alerts = "alerts";
  // Every page id in navigation order.
  static const std::array<const char*, 11>& Order();
  // The pages whose keyed rows get changed marks, reset and undo.
  static bool Tracked(const std::string& id);

  // Adds the page, or replaces the registered page of that id; false for an id not in Order.
  static bool Add(SettingsPage page);
  // The registered pages in navigation order (the built-in ones first registered on first use).
  static std::vector<SettingsPage> List();
};

// The built-in pages.
QWidget* BuildGeneralPage(const SettingsPageContext& context);
QWidget* BuildAlertsPage(const SettingsPageContext& context);

}  // namespace Pylonar::UI
