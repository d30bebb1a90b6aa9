// The program's icon in the notification area for the whole run: a click brings the main
// window to the front, the context click opens the tray menu at the pointer; the tooltip
// carries a status while another party is attached to this PC; toasts go up near it.
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include <QPointer>

#include "main/ui/tools/tools.h"
#include "main/ui/tray/tray_menu_rows.h"

#include <QSystemTrayIcon>

namespace Pylonar::UI {

class MainWindow;
class TrayMenu;

class TrayIcon : public Tray {
 public:
  static constexpr const char* ProductName = "Pylonar";
  static constexpr const char* TipPrefix = "Pylonar — ";
  static constexpr const char* NoAreaLine = "Tray: this desktop has no notification area";

  TrayIcon(MainWindow* window, TrayMenuRows::Source menu);
  ~TrayIcon() override;

  void SetTip(const std::string& status) override;
  // A toast; an action label makes it a button (the toast then stays 30 s), else a click on
  // the toast runs the action.
  std::function<void()> Toast(const std::string& title, const std::string& text, const std::string& glyph,
                              const std::string& actionLabel, std::function<void()> action) override;
  void Hide() override;

  // Builds a new tray menu and shows it at the pointer.
  TrayMenu* OpenMenu();
  static std::string TipFor(const std::string& status);
  QSystemTrayIcon* Icon() const { return icon_; }

 private:
  QPointer<MainWindow> window_;
  TrayMenuRows::Source menu_;
  QPointer<QSystemTrayIcon> icon_;
};

}  // namespace Pylonar::UI
