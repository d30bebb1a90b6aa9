// The shared clipboard of a stream view: the host's text put on this PC's clipboard, and this
// PC's text sent when the picture gets the keyboard and whenever the clipboard changes while it
// has it (only when the host shares its clipboard, and never the text that just came from it).
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include <QMetaObject>

namespace Pylonar::Companion {

class PcStreamClient;
class PcStreamView;

class PcStreamClipboard {
 public:
  explicit PcStreamClipboard(PcStreamView* view) : view_(view) {}
  ~PcStreamClipboard();
  PcStreamClipboard(const PcStreamClipboard&) = delete;
  PcStreamClipboard& operator=(const PcStreamClipboard&) = delete;

  // The host's texts of a new client reach this PC's clipboard through `post`; this PC's
  // clipboard is watched from then on.
  void Hook(PcStreamClient& c, const std::function<void(std::function<void()>)>& post);
  void FromPc(const std::string& text);
  void ToPc();

 private:
  // A change of this PC's clipboard (another program copied): sent while the picture has the
  // keyboard, else when it gets it back.
  void Changed();

  PcStreamView* const view_;
  std::string last_;
  QMetaObject::Connection watch_;
};

}  // namespace Pylonar::Companion
