// Puts the devices pieces into the main window: the devices button and text in the title bar
// with the phone notes behind them (when the program has a phone link), and the small transfer
// cards. The returned object keeps them and their subscriptions for the window's life.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/ui/devices/devices_bar.h"

namespace Pylonar::Link {
class PhoneDevices;
struct Peer;
}

namespace Pylonar::UI {

class MainWindow;

class DevicesAttach {
 public:
  struct Neighbours {
    std::function<void()> refreshPhoneProgress;  // the home screen's phone cards
    std::function<void()> showTransfers;          // the main window's transfer panel
    std::function<void(const Link::Peer&)> openStream, manage;  // another PC's entry in the devices menu
    std::function<void(const Link::Peer&)> browseFiles;          // a phone's files window
    // The devices paired with this PC's companion host, forgetting one, and a subscription to
    // their changes (the callback may run on any thread).
    std::function<std::vector<PairedDevice>()> pairedDevices;
    std::function<void(const std::string& id)> forgetPaired;
    std::function<void(std::function<void()>)> watchPaired;
  };
  virtual ~DevicesAttach() = default;
  static std::unique_ptr<DevicesAttach> Attach(MainWindow* window, std::shared_ptr<Link::PhoneDevices> phone, Neighbours neighbours);
};

}  // namespace Pylonar::UI
