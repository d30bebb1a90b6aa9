// The properties dialog of one remote entry of an SFTP panel: kind, place, size, time, owner
// and mode, the size of a folder added up on request, and on hosts that are not Windows hosts
// an editor of the nine permission bits whose result is applied on the server.
#pragma once

#include <array>
#include <functional>
#include <future>
#include <memory>

#include <QString>

#include "main/ssh/sftp/sftp_client.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Sftp {

class PanelRuns;

class SftpProperties {
 public:
  static constexpr int Width = 520;
  // The presets of the octal field.
  static constexpr std::array<const char*, 3> Presets = {"755", "644", "600"};

  struct Editor {
    QWidget* Control = nullptr;
    // The chosen nine bits, or -1 when the field does not hold exactly three octal digits.
    std::function<int()> Mode;
    std::array<QCheckBox*, 9> Boxes{};  // owner read ... others execute
    QLineEdit* Octal = nullptr;
  };
  static Editor PermissionEditor(const Entry& entry);

  // The dialog before it is shown (its parts carry object names for tests).
  static UI::Modal* Make(const std::shared_ptr<PanelRuns>& runs, const Entry& entry);
  static void Show(const std::shared_ptr<PanelRuns>& runs, const Entry& entry);
  // Sets the entry's permission bits to `bits` on a worker, keeping its special bits.
  static std::shared_future<void> Apply(const std::shared_ptr<PanelRuns>& runs, const Entry& entry, int bits);
  // "1.2 MB (1,234,567 bytes)".
  static QString SizeValue(int64_t bytes);
};

}  // namespace Pylonar::Sftp
