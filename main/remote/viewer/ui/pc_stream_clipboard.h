// The shared clipboard of a stream view: the host's text put on this PC's clipboard, and this
// PC's text sent when the picture gets the keyboard (only when the host shares its clipboard,
// and never the text that just came from it). UI thread only.
#pragma once

#include <functional>
#include <string>

namespace Pylonar::Companion {

class PcStreamClient;
class PcStreamView;

class PcStreamClipboard {
 public:
  explicit PcStreamClipboard(PcStreamView* view) : view_(view) {}

  // The host's texts of a new client reach this PC's clipboard through `post`.
  void Hook(PcStreamClient& c, const std::function<void(std::function<void()>)>& post);
  void FromPc(const std::string& text);
  void ToPc();

 private:
  PcStreamView* const view_;
  std::string last_;
};

}  // namespace Pylonar::Companion
