// The USB devices panel on a real X display for a person to look at: the devices of the test
// recording with one lent to the PC and one attached elsewhere, a failed lending explained,
// and the panel without the USB/IP tool. Each stage is grabbed into <folder>/<stage>.png.
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/screen_demo.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/ui/usb_panel_test_devices.h"
#include "testsupport/helpers.h"

using namespace Pylonar;
using Usb::StreamUsbPanel;

int main(int argc, char** argv) {
  Tests::ScreenDemo demo(argc, argv);
  if (!demo.Ok()) return 2;
  UI::Motion::SetEnabled(false);
  const std::string folder = argv[1];
  Usb::PanelDevices devices(folder + "/sys");
  Link::Peer peer;
  peer.Id = "desk-pc";
  peer.Name = "Desk PC";
  auto listed = devices.share.List();
  if (!listed || listed->size() != 4) return 3;
  if (devices.LendAttached(peer, (*listed)[1]).first) return 4;
  int failures = 0;
  // The rows with their automatic switches (the setting alone changes here).
  auto neighbours = Usb::PanelDevices::Ready();
  neighbours.autoSwitch = [](const std::string&, bool) {};
  {
    StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string("LAN (TCP)"); }, neighbours);
    d.Frame()->show();
    demo.Wait(1500);
    if (!d.Devices() || d.Devices()->size() != 4) ++failures;
    demo.Grab("devices");
    // A lending that the port check stops: the panel says why.
    devices.SetPortHolder("/usr/bin/other-usbip-server");
    d.LendNow((*listed)[0]);
    demo.Wait(1500);
    if (!d.ErrorText()) ++failures;
    demo.Grab("lend-failed");
    d.Frame()->Close(false);
    devices.lend.ReturnAll(peer.Id);
  }
  {
    StreamUsbPanel::Dialog d(nullptr, devices.lend, devices.share, peer, "Desk PC", [] { return std::string(); }, [&] {
      auto without = Usb::PanelDevices::WithoutTool();
      without.autoSwitch = neighbours.autoSwitch;
      return without;
    }());
    d.Frame()->show();
    demo.Wait(1000);
    demo.Grab("tool-missing");
    d.Frame()->Close(false);
  }
  return failures;
}
