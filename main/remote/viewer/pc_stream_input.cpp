#include "main/remote/viewer/pc_stream_input.h"

#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

void StreamInput::SendPopupPointer(int32_t id, const std::string& action, const std::string& button, double x,
                                   double y) {
  outbox_.Send(
      Json{{P::Type, P::Pointer}, {P::PopupOf, id}, {P::Action, action}, {P::Button, button}, {P::X, x}, {P::Y, y}},
      action == "move");
}

void StreamInput::SendPointer(const std::string& action, const std::string& button, double x, double y) {
  outbox_.Send(Json{{P::Type, P::Pointer}, {P::Action, action}, {P::Button, button}, {P::X, x}, {P::Y, y}},
               action == "move");
}

void StreamInput::SendWheel(int32_t delta, bool horizontal) {
  outbox_.Send(Json{{P::Type, P::Wheel}, {P::Delta, delta}, {P::Horizontal, horizontal}});
}

void StreamInput::SendKey(int32_t code, bool down, bool letter) {
  Json m{{P::Type, P::SequencedKey}, {P::Sequence, ++inputSeq_}, {P::Vk, code}, {P::Down, down}};
  if (letter) m[P::Letter] = true;
  outbox_.Send(std::move(m));
}

void StreamInput::SendText(const std::string& text) {
  if (!text.empty()) outbox_.Send(Json{{P::Type, P::Text}, {P::Sequence, ++inputSeq_}, {P::Text, text}});
}

void StreamInput::SyncKeys(const std::vector<int32_t>& codes) {
  for (int32_t c : codes) SendKey(c, true);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) SendKey(*it, false);
}

void StreamInput::SendExtraButton(const std::string& button, bool down) {
  outbox_.Send(Json{{P::Type, P::SequencedButton}, {P::Sequence, ++inputSeq_}, {P::Button, button}, {P::Down, down}});
}

void StreamInput::SendRelativeMove(int32_t dx, int32_t dy) {
  outbox_.Send(Json{{P::Type, P::RelativeMove}, {P::Dx, dx}, {P::Dy, dy}}, true);
}

}  // namespace Pylonar::Companion
