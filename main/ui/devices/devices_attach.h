// Puts the devices pieces into the main window: the devices button and text in the title bar
// with the phone notes behind them (when the program has a phone link), and the small transfer
// cards. The returned object keeps them and their subscriptions for the window's life.
#pragma once

#include <functional>
#include <memory>

namespace Pylonar::Link {
class PhoneDevices;
struct Peer;
}

namespace Pylonar::UI {

class MainWindow;

class DevicesAttach {
 public:
  struct Hooks {
    std::function<void()> refreshPhoneProgress;  // the home screen's phone cards
    std::function<void()> showTransfers;          // the main window's transfer panel
    std::function<void(const Link::Peer&)> openStream, manage;  // another PC's entry in the devices menu
  };
  virtual ~DevicesAttach() = default;
  static std::unique_ptr<DevicesAttach> Attach(MainWindow* window, std::shared_ptr<Link::PhoneDevices> phone, Hooks hooks);
};

}  // namespace Pylonar::UI
