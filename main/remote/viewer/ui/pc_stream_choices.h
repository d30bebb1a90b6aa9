// What a stream view asks of its stream and keeps between its connections: the menu's stored
// choices (the rate, the size, the pictures a second, the mode, the codec, the sound, the
// shared clipboard), the monitor picked, and one program or game asked for the next
// connection; and the menu that shows and changes them. Choices that the running stream
// cannot change take effect through a new connection. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

#include "main/link/peer.h"

class QWidget;

namespace Pylonar::Companion {

class PcStreamClient;
class PcStreamMenu;
class PcStreamView;
struct StreamMenuFacts;

class PcStreamChoices {
 public:
  // The stream-size setting (a picture height; 0 follows the view) and the frame-rate setting
  // (0: the monitor's rate).
  static constexpr const char* HeightKey = "pcStreamHeight";
  static constexpr const char* FpsKey = "pcStreamFps";

  // The PC's games picker: the picked game's id (empty: the desktop), none when dismissed.
  using GamePickerFn = std::function<std::optional<std::string>(QWidget* owner, const Link::Peer& peer,
                                                                const std::string& name)>;

  // The menu offers the games picker and the USB devices panel when they are given.
  PcStreamChoices(PcStreamView* view, GamePickerFn gamePicker, std::function<void(QWidget* view)> openUsb);

  // The stored choices and the program asked for, into a client before it starts; the label
  // of the program asked for (empty: none).
  QString Fill(PcStreamClient& c);
  // The next connection asks for one program of the PC (a pinned app's id, else a process's
  // file name), told with its label.
  void AskForApp(std::string first, std::string second, std::string label);
  // Opens the picker and connects again for the picked game (or the plain desktop).
  void PickGame();
  int32_t Monitor() const { return monitor_; }

  // The menu (made when first opened) and what it is built from.
  void ShowMenu(QWidget* anchor);
  PcStreamMenu* Menu() const { return menu_; }
  StreamMenuFacts Facts() const;
  void Pick(const std::string& id, const nlohmann::json& value);
  // The host's windows, listed in the open menu.
  void HookWindows(PcStreamClient& c, const std::function<void(std::function<void()>)>& post);
  void Close();

 private:
  void Reconnect();

  PcStreamView* const view_;
  const GamePickerFn gamePicker_;
  const std::function<void(QWidget*)> openUsb_;
  PcStreamMenu* menu_ = nullptr;
  int32_t monitor_ = 0;
  struct AppRequest {
    std::string first, second, label, game;
  };
  std::optional<AppRequest> app_;
};

}  // namespace Pylonar::Companion
