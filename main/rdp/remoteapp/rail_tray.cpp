#include "main/rdp/remoteapp/rail_tray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cmath>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/rdp/remoteapp/rail_session.h"
#include "platform/utf.h"

namespace Pylonar::Rdp {

using Base::Lang;

namespace {

std::map<int32_t, RailTray::Icon>& Icons() {
  static std::map<int32_t, RailTray::Icon> icons;
  return icons;
}
int32_t nextLocalId = 1;

// The notification messages passed on to the server.
bool Forwarded(uint32_t e) { return (e >= 0x201 && e <= 0x206) || e == 0x7B || e == 0x400 || e == 0x401 || e == 0x405; }

QString WithHost(const RailSession& session, const std::string& text) {
  return QString::fromStdString(Lang::TrFormat("{0} (원격: {1})", text, session.Host().Title()));
}

QPoint CursorDevicePoint() {
  const QPoint p = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(p);
  const double r = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  return QPoint(static_cast<int>(std::lround(p.x() * r)), static_cast<int>(std::lround(p.y() * r)));
}

}  // namespace

RailTray::RailTray(RailSession& session) : session_(session) {}

RailTray::~RailTray() { Clear(); }

const RailTray::Icon* RailTray::Find(int32_t localId) {
  auto it = Icons().find(localId);
  return it != Icons().end() ? &it->second : nullptr;
}

void RailTray::Update(const RailMsg& m, bool iconPresent, const RailIconPicture& icon) {
  const auto key = std::make_pair(m.WindowId, m.NotifyIconId());
  auto found = ids_.find(key);
  const bool added = found == ids_.end();
  int32_t localId = 0;
  if (added) {
    localId = nextLocalId++;
    ids_[key] = localId;
    Icons()[localId] = Icon{this, m.WindowId, m.NotifyIconId(), 0, {}, false, nullptr};
  } else {
    localId = found->second;
  }
  Icon& entry = Icons()[localId];
  if (m.Fields & 0x8) entry.Version = m.NotifyVersion();
  entry.Hidden = (m.Fields & 0x4) != 0 && (m.NotifyState() & 1) != 0;
  if (m.Fields & 0x1) entry.Tooltip = m.Text ? Sys::Utf16ToUtf8(*m.Text) : std::string(RailSession::DefaultTitle);
  if (entry.Local == nullptr) {
    entry.Local = new QSystemTrayIcon();
    QObject::connect(entry.Local, &QSystemTrayIcon::activated, entry.Local, [localId](QSystemTrayIcon::ActivationReason r) {
      const QPoint p = CursorDevicePoint();
      switch (r) {
        case QSystemTrayIcon::Trigger:
          OnTrayEvent(localId, 0x201, p.x(), p.y());
          OnTrayEvent(localId, 0x202, p.x(), p.y());
          OnTrayEvent(localId, 0x400, p.x(), p.y());
          break;
        case QSystemTrayIcon::DoubleClick:
          OnTrayEvent(localId, 0x203, p.x(), p.y());
          break;
        case QSystemTrayIcon::Context:
          OnTrayEvent(localId, 0x204, p.x(), p.y());
          OnTrayEvent(localId, 0x205, p.x(), p.y());
          OnTrayEvent(localId, 0x7B, p.x(), p.y());
          break;
        default:
          break;
      }
    });
    QObject::connect(entry.Local, &QSystemTrayIcon::messageClicked, entry.Local, [localId] {
      const QPoint p = CursorDevicePoint();
      OnTrayEvent(localId, 0x405, p.x(), p.y());
    });
  }
  if (iconPresent && icon.Width > 0 && icon.Height > 0) {
    QImage image(icon.Pixels.data(), icon.Width, icon.Height, icon.Width * 4, QImage::Format_ARGB32);
    entry.Local->setIcon(QIcon(QPixmap::fromImage(image.copy())));
  } else if (added) {
    entry.Local->setIcon(QIcon::fromTheme("application-x-executable"));
  }
  entry.Local->setToolTip(WithHost(session_, entry.Tooltip));
  entry.Local->setVisible(!entry.Hidden);
  if (added) {
    Base::App::Log("RemoteApp: notification icon " + std::to_string(m.WindowId) + "/" + std::to_string(m.NotifyIconId()) +
                   " version " + std::to_string(entry.Version) + " mirrored as " + std::to_string(localId));
  }
  const std::string balloon = m.TipText() ? Sys::Utf16ToUtf8(*m.TipText()) : std::string(RailSession::DefaultTitle);
  if ((m.Fields & 0x2) && !balloon.empty()) {
    const std::string title = m.TipTitle() ? Sys::Utf16ToUtf8(*m.TipTitle()) : std::string();
    const QSystemTrayIcon::MessageIcon kinds[] = {QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information,
                                                  QSystemTrayIcon::Warning, QSystemTrayIcon::Critical};
    entry.Local->showMessage(WithHost(session_, title), QString::fromStdString(balloon), kinds[m.TipFlags() & 3]);
  }
}

void RailTray::Remove(uint32_t windowId, uint32_t iconId) {
  auto it = ids_.find({windowId, iconId});
  if (it == ids_.end()) return;
  auto icon = Icons().find(it->second);
  if (icon != Icons().end()) {
    delete icon->second.Local;
    Icons().erase(icon);
  }
  ids_.erase(it);
}

void RailTray::Clear() {
  for (auto& [key, id] : ids_) {
    auto icon = Icons().find(id);
    if (icon != Icons().end()) {
      delete icon->second.Local;
      Icons().erase(icon);
    }
  }
  ids_.clear();
}

void RailTray::OnTrayEvent(int32_t localId, uint32_t event, int32_t x, int32_t y) {
  if (!Forwarded(event)) return;
  const Icon* icon = Find(localId);
  if (icon == nullptr) return;
  if ((event >= 0x400 || event == 0x7B) && icon->Version <= 2) return;
  RailSession& session = icon->Tray->session_;
  if (event == 0x7B || event == 0x201 || event == 0x204 || event == 0x400) session.SendPointer(0x0800, QPoint(x, y), false);
  const bool sent = session.Sender().NotifyEvent(icon->WindowId, icon->IconId, event);
  if (event == 0x202 || event == 0x205) {
    Base::App::Log(std::string("RemoteApp: click on notification icon ") + (sent ? "sent" : "not sent"));
  }
}

}  // namespace Pylonar::Rdp
