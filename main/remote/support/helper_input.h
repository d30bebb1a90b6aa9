// What the helper's person does to the other side's PC: the pointer, the wheel, keys (held
// ones are remembered so they can be let go together), typed text, the clipboard both ways,
// the view's size, and the question for control of a view-only session. The helper owns it and
// hands it itself (the session's phase, state, notices and the channel's sending).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace Pylonar::Companion {

class SupportHelper;

class HelperInput {
 public:
  static constexpr int KeyMax = 511;
  static constexpr int WheelMax = 20;
  static constexpr size_t ClipMax = 524288;
  static constexpr int DefaultViewWidth = 1280, DefaultViewHeight = 720;

  explicit HelperInput(SupportHelper& helper) : helper_(helper) {}

  // Connected, with control, and the other side's person has not paused input.
  bool InputOpen() const;
  bool SendPoint(const std::string& kind, const std::string& button, double x, double y);
  bool SendWheel(int delta, bool horizontal);
  // A key up goes only for a key this side holds down.
  bool SendKey(int code, bool down);
  void ReleaseKeys();
  bool SendText(const std::string& text);
  // Sends this PC's clipboard text; `explicitCall`: the person asked, so each refusal is told
  // and the same text goes again.
  void SendClipboard(bool explicitCall);
  // The other side's clipboard text was written here: it is not sent back.
  void RememberClip(const std::string& text);
  void SetViewSize(int width, int height);
  // The view's size for the hello (the default until the view says).
  std::pair<int, int> ViewSize() const;
  // Asks the other side's person for control of a view-only session (one question at a
  // time); the answer comes back as `RequestAnswered`, and a yes opens input.
  bool AskControl();

 private:
  SupportHelper& helper_;
  std::mutex m_;
  std::set<int> heldKeys_;
  std::string lastClip_;
  std::atomic<int> viewWidth_{0}, viewHeight_{0};
};

}  // namespace Pylonar::Companion
