// A viewer's input on this PC during a stream: its points mapped onto the captured view, the
// route of each injection (this program's own input, or the privileged service's helper while
// the desktop does not take ours), keys and buttons in the viewer's order, the fast path for
// relative mouse and gamepad messages, and the keys and buttons held down, released on the
// route they went down by.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/desk_neighbours.h"

namespace Pylonar::ServiceLink {
class SecureSource;
}

namespace Pylonar::Companion {

// A connection to the service's helper that injects into the session's display.
class SecureRoute {
 public:
  virtual ~SecureRoute() = default;
  virtual bool Connect() = 0;
  virtual bool IsOpen() = 0;
  virtual void Dispose() = 0;
  virtual void Key(uint16_t vk, bool down, bool extended) = 0;
  // Button 0 left, 1 middle, 2 right.
  virtual void Button(int index, bool down) = 0;
  virtual void MoveBy(int32_t dx, int32_t dy) = 0;
  // Absolute position as fractions of the screen.
  virtual void MoveTo(double x, double y) = 0;
  virtual void Wheel(int notches, bool horizontal) = 0;
};

// The real route: the program's Secure-socket client; `alive` says whether it is still wanted.
std::shared_ptr<SecureRoute> MakeServiceRoute(std::function<bool()> alive);
// A route over a source that something else holds open (a virtual display's): disposing the
// route leaves the source open.
std::shared_ptr<SecureRoute> MakeBorrowedRoute(std::shared_ptr<::Pylonar::ServiceLink::SecureSource> source);

// What applies one viewer's gamepad messages.
class PadSink {
 public:
  virtual ~PadSink() = default;
  virtual void Apply(const nlohmann::json& message) = 0;
};

struct ViewRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

class ViewerInput {
 public:
  using Json = nlohmann::json;
  static constexpr int64_t RouteLifeMs = 500;
  static constexpr int64_t RouteRetryMs = 5000;
  static constexpr int64_t JumpLimit = 100000;

  struct Neighbours {
    std::shared_ptr<LocalInput> input;
    // Opens a new service route (not yet connected).
    std::function<std::shared_ptr<SecureRoute>()> openRoute;
    // The service is installed and answers.
    std::function<bool()> serviceUsable;
    // The open route of the virtual monitor being streamed, if any.
    std::function<std::shared_ptr<SecureRoute>()> monitorRoute;
    // Makes the session's gamepads; `send` reaches the viewer.
    std::function<std::shared_ptr<PadSink>(std::function<void(const Json&)> send)> makePads;
    std::function<void(const Json&)> sendToViewer;
    bool padsAllowed = false;
  };
  explicit ViewerInput(Neighbours parts);
  ~ViewerInput();

  // (x, y) fractions onto the view: clamp to 0..1, scale by size - 1, add the corner,
  // truncated with saturation.
  static std::pair<int32_t, int32_t> MapPoint(const ViewRect& view, double x, double y);

  // The route for the next injection: none = local.
  std::shared_ptr<SecureRoute> InjectRoute();
  // `byLetter`: the code names the key by the letter it shows (see LocalInput::SendLetterKey).
  void InjectKey(int code, bool down, bool byLetter = false);
  void InjectButton(const std::string& word, bool down);
  void TrackHeld(int code, const std::string& word, bool down, bool viaService, bool byLetter = false);
  // kind 1 is a button (word, or left when empty), 2 a key by its letter, anything else a key by
  // its place.
  void Ordered(int64_t seq, int kind, const std::string& word, int code, bool down);
  // A text typed in its place among the ordered keys and buttons: `type` runs unless `seq`
  // (above 0) is not newer than the last (a copy that came again); 0 types it at once (a viewer
  // that numbers no texts).
  void OrderedText(int64_t seq, const std::function<void()>& type);
  // The characters the last texts could not type, the first time there are any in the
  // session (empty otherwise): the person is told once.
  std::u32string UntypedOnce();
  // Elements [seq, kind, code, down]; a batch after a gap waits for a later one.
  void Batch(const Json& events);
  // Absolute pointer action at desktop pixels (x, y) ("move", "down", "up", "wheel").
  void Pointer(const std::string& action, const std::string& word, int x, int y, int notches, const ViewRect& screen);
  void Wheel(int notches, bool horizontal);
  // Cumulative relative motion (x, y totals) with its sequence.
  void RelativeTotals(int64_t seq, int64_t x, int64_t y);
  // One gamepad message with its sequence.
  void Pad(int64_t seq, const Json& message);
  void ReleaseHeld();
  // Ends the session's own service route.
  void End();

  int64_t LastInputSeq() {
    std::lock_guard hold(orderLock_);
    return lastInputSeq_;
  }

 private:
  static std::string WordOfIndex(int index);
  static int IndexOfWord(const std::string& word);

  Neighbours p_;
  std::mutex inputLock_, orderLock_, routeLock_;
  // Held keys by code, by place and by letter: whether through the service.
  std::map<int, bool> heldKeys_, heldLetters_;
  std::map<std::string, bool> heldButtons_;
  int64_t lastInputSeq_ = 0;
  int64_t lastMoveSeq_ = 0, lastMoveX_ = 0, lastMoveY_ = 0;
  std::array<int64_t, 4> padSeq_{};
  std::shared_ptr<PadSink> pads_;
  std::shared_ptr<SecureRoute> route_, ownSource_;
  int64_t routeCheckedAt_ = 0, routeRetryAt_ = 0;
  bool routeChecked_ = false, retried_ = false, elevatedSeen_ = false;
  std::atomic<bool> ended_{false};
  std::atomic<bool> untypedTold_{false};
};

}  // namespace Pylonar::Companion
