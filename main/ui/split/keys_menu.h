// The keys menu of an RDP session: the person's saved key combinations (sent into the
// session), adding one through the key combination dialog and removing one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QString>

class QMenu;
class QWidget;

namespace Pylonar::UI {

// What an RDP view offers for sending a combination (the RDP view implements it).
class RdpComboSender {
 public:
  virtual ~RdpComboSender() = default;
  virtual void SendCombo(uint32_t key, bool ctrl, bool alt, bool shift, bool win) = 0;
};

class KeysMenu {
 public:
  struct Neighbours {
    std::function<void(const QString& text)> warn;  // a toast
    // The dialog and the removal question (tests answer them).
    std::function<std::pair<bool, std::pair<std::string, std::string>>(QWidget* owner)> askCombo;
    std::function<bool(QWidget* owner, const std::string& label)> askRemove;
  };
  // Fills the menu for the view (built anew on every opening).
  static void Fill(QMenu& menu, RdpComboSender* view, QWidget* owner, Neighbours neighbours);
  // Parses and sends; an invalid combination gives the warning and sends nothing.
  static bool SendComboTo(RdpComboSender* view, const std::string& combo, const Neighbours& neighbours);
  static void AddCombo(QWidget* owner, const Neighbours& neighbours);
  static void RemoveCombo(QWidget* owner, const std::string& label, const std::string& combo, const Neighbours& neighbours);
};

}  // namespace Pylonar::UI
