// The windows of one viewer session: its window follower and popups with their loops, the
// window list the viewer picks from, the pick and the follow switch, and the popups' pointer
// mapping. The application hands `Make` to the stream sessions (StreamNeighbours::windows).
//
// The start request may name a program folder or process file (and its name) to follow, or a
// window picked beforehand; without any the follower waits for a pick.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/windows/stream_popups.h"
#include "main/serve/windows/stream_window.h"

namespace Pylonar::Companion {

class StreamSessionWindows final : public SessionWindows {
 public:
  // Keys of the start request and the messages about windows.
  static constexpr const char* ProgramFolderKey = "programFolder";
  static constexpr const char* ProgramNameKey = "programName";
  // Or the program by the file name its processes run.
  static constexpr const char* ProgramProcessKey = "programProcess";
  static constexpr const char* WindowKey = StreamProtocol::Window;
  static constexpr const char* ListType = StreamProtocol::WindowList;
  static constexpr const char* WindowsKey = StreamProtocol::Windows;
  static constexpr const char* PickType = StreamProtocol::PickWindow;
  static constexpr const char* FollowType = "follow";
  static constexpr const char* OnKey = "on";

  static std::unique_ptr<SessionWindows> Make(const nlohmann::json& request, SessionWindowsAccess access);

  StreamSessionWindows(const nlohmann::json& request, SessionWindowsAccess access,
                       StreamWindow::CaptureCalls calls = StreamWindow::NativeCalls(),
                       std::function<StreamPopups::View(void*)> viewOf = {});
  ~StreamSessionWindows() override;

  bool Handle(const nlohmann::json& message) override;
  std::optional<std::pair<int, int>> PopupPoint(const nlohmann::json& message) override;
  std::optional<ViewRect> View() override;
  void PointerAt(int x, int y) override;
  void End() override;

  StreamWindow& Follower() { return *follower_; }

 private:
  StreamPopups::View CurrentView();

  SessionWindowsAccess access_;
  std::function<StreamPopups::View(void*)> viewOf_;
  std::unique_ptr<StreamWindow> follower_;
  std::unique_ptr<StreamPopups> popups_;
  std::atomic<bool> ended_{false};
  std::thread followerThread_, popupThread_;
};

}  // namespace Pylonar::Companion
