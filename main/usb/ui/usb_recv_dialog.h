// The dialog in which the person decides which of the account's devices may lend USB devices
// to this PC, and which devices lent before may be attached again: one card per source with an
// accept switch, and under it every device received from that source with an allow switch, its
// kind, details and past use. The rules themselves are UsbRecvRules'; the dialog re-renders
// after every change they report. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "main/usb/usb_recv_rules.h"

class QWidget;
class QVBoxLayout;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Usb {

class UsbRecvDialog {
 public:
  static constexpr int Width = 720;
  static constexpr int ListHeight = 600;
  // A source of the account's device list whose kind is this one is shown as a PC.
  static constexpr const char* PcKind = "pc";

  struct Source {
    std::string Id, Name;
    bool Pc = false;
    bool operator==(const Source&) const = default;
  };
  struct Neighbours {
    // The account's devices (id, name, kind); none while nothing is known.
    std::function<std::vector<Source>()> devices;
    std::function<std::string()> ownId;
    // How long ago a Unix-ms time was (for 0: the text of no time at all).
    std::function<std::string(int64_t)> ago;
  };

  // What the device is: its label and glyph, from words of its description and name.
  struct Category {
    QString Label, Glyph;
  };
  static Category CategoryOf(const UsbRecvRules::Seen& seen);
  static std::string Duration(int64_t seconds);
  // The activity line under a device (its times told through `n`).
  static std::string Activity(const Neighbours& n, const UsbRecvRules::Seen& seen, bool attached);
  // The sources in the order of their newest use: the account's devices of `n` (this PC left
  // out), then the senders of seen devices that are not among them.
  static std::vector<Source> Sources(const Neighbours& n, const std::vector<UsbRecvRules::Seen>& seen);

  static void Open(QWidget* owner, Neighbours n);

  class Dialog;
};

class UsbRecvDialog::Dialog {
 public:
  Dialog(QWidget* owner, Neighbours n);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  UI::Modal* Frame() const { return frame_; }
  void Render();
  QWidget* List() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  UI::Modal* frame_ = nullptr;
};

}  // namespace Pylonar::Usb
