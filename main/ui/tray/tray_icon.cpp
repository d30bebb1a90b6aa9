#include "main/ui/tray/tray_icon.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "main/base/app.h"
#include "main/kit/controls.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/tray/tray_menu.h"
#include "main/ui/tray/tray_toast.h"

namespace Pylonar::UI {

std::string TrayIcon::TipFor(const std::string& status) {
  return status.empty() ? std::string(ProductName) : std::string(TipPrefix) + status;
}

TrayIcon::TrayIcon(MainWindow* window, TrayMenuRows::Source menu) : window_(window), menu_(std::move(menu)) {
  icon_ = new QSystemTrayIcon(Logo::AppIcon(), window);
  icon_->setToolTip(ProductName);
  QObject::connect(icon_, &QSystemTrayIcon::activated, icon_, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) {
      if (window_) window_->BringToFront();
    } else if (r == QSystemTrayIcon::Context) {
      OpenMenu();
    }
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
  else Base::App::Log(NoAreaLine);
}

TrayIcon::~TrayIcon() {
  if (icon_) icon_->hide();
}

TrayMenu* TrayIcon::OpenMenu() {
  auto* m = new TrayMenu(menu_);
  m->ShowAtCursor();
  return m;
}

void TrayIcon::SetTip(const std::string& status) {
  if (icon_) icon_->setToolTip(QString::fromStdString(TipFor(status)));
}

std::function<void()> TrayIcon::Toast(const std::string& title, const std::string& text, const std::string&,
                                      const std::string& actionLabel, std::function<void()> action) {
  std::vector<TrayToast::Button> buttons;
  std::function<void()> click = action;
  if (!actionLabel.empty()) buttons.push_back({QString::fromStdString(actionLabel), action, true});
  return TrayToast::Show(QString::fromStdString(title), QString::fromStdString(text), std::move(click),
                         std::move(buttons));
}

void TrayIcon::Hide() {
  if (icon_) icon_->hide();
}

}  // namespace Pylonar::UI
