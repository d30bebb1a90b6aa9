// What the view changes of a running stream: its frame rate, bit rate, mode, size and pause;
// the host's windows (listed, and the one to stream) and the clipboard shared both ways.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/remote/viewer/pc_stream_outbox.h"
#include "main/remote/viewer/pc_stream_terms.h"

namespace Pylonar::Companion {

class StreamControls {
 public:
  static constexpr size_t MaxClipboardChars = 1048576;
  // The host's answer to ListWindows, in its order.
  struct ListedWindow {
    std::string Title, Program;
    uint64_t Id = 0;
  };

  StreamControls(StreamOutbox& outbox, StreamTerms& terms) : outbox_(outbox), terms_(terms) {}

  // ---- filled in by the view before Start ----
  std::function<void(const std::vector<ListedWindow>&)> WindowsListed;
  // Clipboard text copied on the host (never empty).
  std::function<void(const std::string&)> ClipboardFromHost;

  // Frame rate 15..StartFps; false (nothing sent) otherwise.
  bool SetFps(int32_t fps);
  // Clamped to 1 000..80 000 kbit/s, stored and sent.
  void SetBitrate(int32_t kbps);
  // The stream mode 0..2 (clamped).
  void SetMode(int32_t mode);
  // Pauses the host's pictures while the view cannot be seen, and resumes them.
  void SetPaused(bool paused);
  // The view's new size, the viewer's screen and the size of a virtual display for the view
  // (0: the stream's size).
  void Resize(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t displayWidth = 0,
              int32_t displayHeight = 0);
  // The host's windows (answered through WindowsListed), and the one to stream (0: the whole
  // screen).
  void ListWindows();
  void PickWindow(uint64_t window);
  // Text copied here, for the host's clipboard: false (nothing sent) unless the host shares
  // its clipboard and the text is not empty and at most MaxClipboardChars long.
  bool SendClipboard(const std::string& text);
  // The host's window list and clipboard messages: true when `type` is one of them.
  bool OnMessage(const std::string& type, const nlohmann::json& m);

 private:
  StreamOutbox& outbox_;
  StreamTerms& terms_;
};

}  // namespace Pylonar::Companion
