// The person's input for the host: the pointer over the picture and over the host's pop-up
// windows, the wheel, keys and side buttons in the order they happened, and the captured
// pointer's relative motion. Each goes out through the outbox; moves may be dropped there when
// the link is behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "main/remote/viewer/pc_stream_outbox.h"

namespace Pylonar::Companion {

class StreamInput {
 public:
  explicit StreamInput(StreamOutbox& outbox) : outbox_(outbox) {}

  // The pointer over the picture as fractions of it: action move, down or up, a button name
  // (left, middle, right; moves carry left).
  void SendPointer(const std::string& action, const std::string& button, double x, double y);
  // The pointer over one of the host's pop-up windows, as fractions of the picture.
  void SendPopupPointer(int32_t id, const std::string& action, const std::string& button, double x, double y);
  void SendWheel(int32_t delta, bool horizontal);
  // A key by its stream code (a virtual key, plus 256 for an extended key), in the order of
  // the keys and buttons before it. `letter`: the code is the letter's ('A' to 'Z') that the
  // key shows here, which the host presses where its layout has it; else the key's place.
  void SendKey(int32_t code, bool down, bool letter = false);
  // Characters as the person's keyboard typed them (after its dead keys, Compose and input
  // method), which the host types whatever its layout; numbered with the keys and buttons, so
  // that the host types them in their place among the keys around them.
  void SendText(const std::string& text);
  // A key combination: each key down in order, then each up in reverse order.
  void SyncKeys(const std::vector<int32_t>& codes);
  // A button change without a position (left, middle, right, x1, x2), in the same order.
  void SendExtraButton(const std::string& button, bool down);
  // Relative motion of the captured pointer.
  void SendRelativeMove(int32_t dx, int32_t dy);

 private:
  StreamOutbox& outbox_;
  // The order of keys, buttons and texts at the host (it skips anything not newer than the last).
  std::atomic<int64_t> inputSeq_{0};
};

}  // namespace Pylonar::Companion
