// What the RDP view needs of RemoteApp: for a host with a RemoteApp program, the session
// behind its local windows, started with the connection and ended with the view.
#pragma once

#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar::Rdp {

class FreeRdpSurface;
class RailLink;
class RailSession;
class RailCard;

class RailViewHook {
 public:
  // None for a host without a RemoteApp program. Otherwise the RemoteApp option is added to
  // `args`; `failed` gets the message the view ends with, `ended` closes the view.
  static std::unique_ptr<RailViewHook> For(FreeRdpSurface* surface, const Hosts::Host& host,
                                           std::vector<std::string>& args,
                                           std::function<void(const std::string&)> failed,
                                           std::function<void()> ended,
                                           std::function<void(const std::string&, int32_t)> toast = {});
  ~RailViewHook();
  // The connection is up (also after a reconnection).
  void Connected();
  // The connection ended after the session logged off: the expected end.
  bool EndedByLogOff();
  RailSession& Session() { return *session_; }
  // The card the view shows instead of the desktop, made once over `parent` (hidden at first);
  // its close button runs `close`. It follows the session's changes.
  RailCard* Card(QWidget* parent, std::function<void()> close);

 private:
  RailViewHook() = default;
  std::unique_ptr<RailLink> link_;
  std::unique_ptr<RailSession> session_;
  RailCard* card_ = nullptr;  // owned by its parent widget
  QPointer<QWidget> surface_;
  QMetaObject::Connection movedScreen_;
};

}  // namespace Pylonar::Rdp
