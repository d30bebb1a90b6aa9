// The fixture of this folder's tests: the kit's offscreen application, the fake clock, motion
// off, a main window, and a recording stand-in for the phone link.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "main/link/peer.h"
#include "main/phone/phone_notes.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/ui/shell/main_window.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Tests {

// The phone link as the windows see it: a list of devices with their marks, recording what is
// sent to whom.
class RecordingPhone : public Link::PhoneDevices {
 public:
  struct Device {
    Link::Peer peer;
    bool linked = false;
    bool nearby = false;
  };
  std::vector<Device> devices;
  std::vector<std::pair<std::string, std::vector<std::string>>> sentFiles;  // (peer id, paths)
  std::vector<std::string> sentClips;

  void Add(const std::string& id, const std::string& name, bool linked, bool nearby) {
    Link::Peer p;
    p.Id = id;
    p.Name = name;
    devices.push_back({p, linked, nearby});
  }
  std::vector<Link::Peer> Peers() override {
    std::vector<Link::Peer> out;
    for (const auto& d : devices) out.push_back(d.peer);
    return out;
  }
  const Device* Of(const Link::Peer& p) const {
    for (const auto& d : devices)
      if (d.peer.Id == p.Id) return &d;
    return nullptr;
  }
  bool IsLinked(const Link::Peer& p) override { return Of(p) && Of(p)->linked; }
  bool IsNearby(const Link::Peer& p) override { return Of(p) && (Of(p)->nearby || Of(p)->linked); }
  std::string DisplayName(const Link::Peer& p) override { return p.Name; }
  void SendFiles(const Link::Peer& p, const std::vector<std::string>& paths) override { sentFiles.emplace_back(p.Id, paths); }
  void SendClipboard(const Link::Peer& p) override { sentClips.push_back(p.Id); }
};

class WithMainWindow : public WithKitApp {
 public:
  WithMainWindow() {
    UI::Motion::SetEnabled(false);
    window = std::make_unique<UI::MainWindow>(UI::MainWindow::Neighbours{});
  }
  ~WithMainWindow() {
    window.reset();
    QCoreApplication::processEvents();
    UI::Motion::SetEnabled(true);
  }
  ScopedFakeClock clock;
  std::unique_ptr<UI::MainWindow> window;
};

}  // namespace Pylonar::Tests
