// What the RDP view needs of RemoteApp: for a host with a RemoteApp program, the session
// behind its local windows, started with the connection and ended with the view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Rdp {

class FreeRdpSurface;
class RailLink;
class RailSession;

class RailViewHook {
 public:
  // None for a host without a RemoteApp program. Otherwise the RemoteApp option is added to
  // `args`; `failed` gets the message the view ends with, `ended` closes the view.
  static std::unique_ptr<RailViewHook> For(FreeRdpSurface* surface, const Hosts::Host& host,
                                           std::vector<std::string>& args,
                                           std::function<void(const std::string&)> failed,
                                           std::function<void()> ended);
  ~RailViewHook();
  // The connection is up (also after a reconnection).
  void Connected();
  // The connection ended after the session logged off: the expected end.
  bool EndedByLogOff();
  RailSession& Session() { return *session_; }

 private:
  RailViewHook() = default;
  std::unique_ptr<RailLink> link_;
  std::unique_ptr<RailSession> session_;
};

}  // namespace Pylonar::Rdp
