// Test support: the devices of the USB panel's tests and demo, as the USB/IP tool and sysfs
// report them (a recording of `usbip list -p -l` and a small sysfs tree): a memory stick, a
// webcam, a keyboard receiver and a network adapter that a remote client has attached. Also
// a lending that the peer has attached, over a real link pair.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "main/link/test_util.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/usb_lend.h"
#include "main/usb/usb_test_service.h"

namespace Pylonar::Usb {

struct PanelDevices {
  static constexpr const char* ListOutput =
      "busid=1-1.2#usbid=0781:5567#\nbusid=1-1.4#usbid=046d:085e#\nbusid=3-4#usbid=046d:c52b#\n"
      "busid=2-1#usbid=0bda:8153#\n";
  // A PC with the USB/IP tool and the service, and one without the tool.
  static StreamUsbPanel::Neighbours Ready() { return {[] { return true; }, [] { return true; }}; }
  static StreamUsbPanel::Neighbours WithoutTool() { return {[] { return false; }, [] { return true; }}; }

  explicit PanelDevices(const std::filesystem::path& folder)
      : share(UsbIpShare::Sources{folder.string(), {}, UsbIpShare::Port,
                                  [] { return std::optional<std::string>(ListOutput); }}) {
    namespace fs = std::filesystem;
    fs::remove_all(folder);
    const fs::path dev = folder / "bus/usb/devices";
    const auto device = [&](const char* busId, const char* maker, const char* product) {
      fs::create_directories(dev / busId);
      std::ofstream(dev / busId / "manufacturer") << maker << "\n";
      std::ofstream(dev / busId / "product") << product << "\n";
    };
    device("1-1.2", "SanDisk", "Cruzer Blade");
    device("1-1.4", "Logitech", "BRIO Webcam");
    device("3-4", "Logitech", "USB Receiver");
    device("2-1", "Realtek", "USB 10/100/1000 LAN");
    fs::create_directories(folder / "bus/usb/drivers/usbip-host");
    fs::create_directory_symlink(folder / "bus/usb/drivers/usbip-host", dev / "2-1/driver");
    std::ofstream(dev / "2-1/usbip_status") << "2\n";
  }
  ~PanelDevices() {
    {
      std::lock_guard lock(mu);
      for (auto& p : pairs) p.Server->Dispose();  // the far ends let go
    }
    lend.JoinAll();
  }

  // The next lendings' port check finds `holder` on the USB/IP port (none: the port is free).
  void SetPortHolder(std::optional<std::string> holder) {
    std::lock_guard lock(mu);
    portHolder = std::move(holder);
  }

  // Lends the device to `peer` over a link pair whose far end attaches it at once and holds
  // it until returned; gives once the lending is attached.
  UsbLend::Result LendAttached(const Link::Peer& peer, const UsbIpShare::Device& device) {
    return lend.Lend(peer, device, false).get();
  }

  UsbLend::Neighbours Attaching() {
    UsbLend::Neighbours n;
    n.openChannel = [this](const Link::Peer&, int, std::function<void(UsbLend::ChannelPtr)> done) {
      auto pair = Tests::Link::Handshake();
      {
        std::lock_guard lock(mu);
        pairs.push_back(pair);
      }
      done(pair.Client);
    };
    n.serve = [](const UsbLend::ChannelPtr& ch, const std::string&, const std::string&,
                 const std::function<void()>& started, const std::string&) -> std::optional<std::string> {
      started();
      try {
        for (;;) Link::PylonarLink::Receive(*ch);
      } catch (const std::exception&) {
      }
      return std::nullopt;
    };
    n.portConflict = [this] {
      std::lock_guard lock(mu);
      return portHolder ? std::optional<std::string>(*portHolder) : std::optional<std::string>();
    };
    return n;
  }

  ScriptedService service;  // binds and unbinds succeed
  std::mutex mu;
  std::vector<Tests::Link::LinkedPair> pairs;  // the far ends stay open
  std::optional<std::string> portHolder;
  UsbIpShare share;
  UsbLend lend{share, service.service, Attaching()};
};

}  // namespace Pylonar::Usb
