// The stream view's menu: a pop-up below the toolbar's Menu button with the stream's settings
// (bit rate, resolution limit, frame rate, stream mode, codec, monitor, sound, clipboard) as
// rows of choice chips, the running stream's facts, the PC's windows to stream one of, and key
// combinations for the PC. Which rows
// it has follows the stream's state; the rows are a plain model, drawn by PcStreamMenu.
#pragma once

#include <QFrame>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::Companion {

struct StreamMenuFacts {
  bool Running = false;
  // Stored settings.
  int32_t Bitrate = 0, Height = 0, Fps = 0, Mode = 1;
  std::string Codec, Sound;
  bool Clipboard = true;
  std::string Shortcuts = "letter";
  int32_t MonitorChoice = 0;
  // What this PC decodes besides H.264.
  bool HevcOk = false, Av1Ok = false;
  // The running stream (from the client).
  int32_t MaxFps = 120, MonitorCount = 0, StreamWidth = 0, StreamHeight = 0, Kbps = 0, StartFps = 0;
  bool AllMonitorsOffered = false;
  // The program can open the PC's games picker, and the USB devices panel.
  bool GamesOffered = false;
  bool UsbOffered = false;
  std::string StreamCodec;
};

struct StreamMenuRow {
  // Windows: the PC's window list with its buttons.
  enum Kind { Header, Choice, Hint, Keys, Button, Windows };
  struct Option {
    std::string Label;  // as shown
    nlohmann::json Value;
  };
  struct KeyButton {
    std::string Label;
    std::vector<int32_t> Codes;
  };
  Kind Type = Header;
  std::string Id;    // the setting a choice changes, or the button's action
  std::string Text;  // header, caption or hint as shown
  std::vector<Option> Options;
  nlohmann::json Current;
  std::vector<KeyButton> KeyButtons;
};

// The rows for a state, in order.
std::vector<StreamMenuRow> StreamMenuRows(const StreamMenuFacts& f);

class PcStreamMenu : public QFrame {
 public:
  // Setting keys and values.
  static constexpr const char* BitrateKey = "pcStreamBitrate";
  static constexpr const char* ModeKey = "pcStreamMode";
  static constexpr const char* CodecKey = "pcStreamCodec";
  static constexpr const char* SoundKey = "pcStreamSound";
  static constexpr const char* ClipboardKey = "pcStreamClipboard";
  // How a shortcut's key reaches the PC: by the letter it shows here (ShortcutsByLetter, the
  // default: Ctrl+Z is Ctrl+Z whatever the two layouts), or by its place (ShortcutsByPlace, for
  // games and programs that take keys by where they sit).
  static constexpr const char* ShortcutsKey = "pcStreamShortcuts";
  static constexpr const char* ShortcutsByLetter = "letter";
  static constexpr const char* ShortcutsByPlace = "place";
  static constexpr const char* AutoCodec = "auto";

  // What picking does: a choice's row id and value, or a key combination.
  struct Actions {
    std::function<StreamMenuFacts()> facts;
    std::function<void(const std::string&, const nlohmann::json&)> pick;
    std::function<void(const std::vector<int32_t>&)> keys;
    // Asks the PC for its windows (answered through ShowWindows), and streams one (0: the
    // whole screen).
    std::function<void()> listWindows;
    std::function<void(uint64_t)> pickWindow;
    // Opens the PC's games picker.
    std::function<void()> pickGame;
    // Opens the USB devices panel over the view (the menu's parent).
    std::function<void(QWidget* view)> openUsb;
  };
  // A window of the PC as the list shows it: its title (the program's name when it has
  // none) and its id.
  struct ListedWindow {
    std::string Title, Program;
    uint64_t Id = 0;
  };

  static constexpr const char* UsbRow = "usb";
  static constexpr const char* GamesRow = "games";

  PcStreamMenu(QWidget* parent, Actions actions);
  // Opens below the anchor, right edges aligned.
  void ShowAt(QWidget* anchor);
  // Builds the rows again from the current facts.
  void Fill();
  const std::vector<StreamMenuRow>& Rows() const { return rows_; }
  // The PC's answer to the window list's button: one button per window.
  void ShowWindows(const std::vector<ListedWindow>& windows);
  QPushButton* ListButton() const { return listButton_; }
  QWidget* WindowList() const { return windowList_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Actions actions_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::vector<StreamMenuRow> rows_;
  QPushButton* listButton_ = nullptr;
  QWidget* windowList_ = nullptr;
  void AddWindowsBlock(const std::string& caption);
};

}  // namespace Pylonar::Companion
