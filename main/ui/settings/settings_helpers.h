// Small shared operations of the settings window: rebuilding the shown page when the colour
// look changes, the pager of long lists, a device's label, appending a run to a text, the test
// for Korean letters and opening an address or file with the desktop. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "main/cloud/cloud_device.h"

class QLabel;
class QScrollArea;
class QWidget;

namespace Pylonar::UI {

class SettingsHelpers {
 public:
  static constexpr int PageSize = 10;

  // While `window` lives: on a look change the page `currentPage` names (none when empty) is
  // shown again through `showPage`, and the scroller's offset is put back afterwards.
  static void RebuildOnLookChange(QWidget* window, std::function<std::string()> currentPage,
                                  std::function<void(const std::string&)> showPage, QScrollArea* scroller);
  // Previous and next buttons around "page i of n", for lists shown ten at a time; hidden when
  // everything fits on one page.
  static QWidget* Pager(int pageIndex, int itemCount, std::function<void(int)> onChange);
  // The device's name among the account's devices (with the end of its id when two devices
  // share the name); an unknown id shows its first eight characters.
  static QString DeviceLabel(const std::string& deviceId, const std::vector<Cloud::CloudDevice>& devices);
  // Hangul syllables and Hangul compatibility letters.
  static bool IsHangul(char32_t c) { return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3131 && c <= 0x318E); }
  // Opens an address, a file or a folder with the desktop's handler; a failure shows nothing.
  static void ShellOpen(const std::string& target);
  // Runs `fn` when the left button is released over the control (the press is taken).
  static void OnPress(QWidget* control, std::function<void()> fn);
};

}  // namespace Pylonar::UI
