/*
 * Turns the viewer's choices during a stream into JSON messages for the outbox, and hands the
 * host's window lists and clipboard texts to callbacks. The shared terms supply the limits: the
 * starting frame rate bounds later ones, and the clipboard needs the host's consent. A new bit
 * rate is written back to them.
 */
#include "main/remote/viewer/pc_stream_controls.h"

#include <algorithm>

#include "main/remote/viewer/pc_stream_client_shared.h"
#include "main/serve/stream/session_clipboard.h"

namespace Pylonar::Companion {

// Refuses instead of clamping: after a start at 60, 14 and 61 send nothing. A start below 15
// leaves no valid value.
bool StreamControls::SetFps(int32_t fps) {
  if (fps < 15 || fps > terms_.StartFps()) return false;
  return outbox_.Send(Json{{P::Type, P::FrameRate}, {P::Fps, fps}});
}

void StreamControls::SetBitrate(int32_t kbps) {
  // The terms take the clamped value, so they agree with what the host is told: 0 becomes 1000 in
  // both.
  kbps = std::clamp(kbps, 1000, 80000);
  terms_.SetBitrate(kbps);
  outbox_.Send(Json{{P::Type, P::Bitrate}, {P::MaxBitrate, kbps}});
}

void StreamControls::SetMode(int32_t mode) {
  outbox_.Send(Json{{P::Type, P::Quality}, {P::Choice, std::clamp(mode, 0, 2)}});
}

void StreamControls::SetPaused(bool paused) { outbox_.Send(Json{{P::Type, paused ? P::Pause : P::Resume}}); }

// A display size of 0 or less falls back to the stream's size, each side on its own.
void StreamControls::Resize(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight,
                            int32_t displayWidth, int32_t displayHeight) {
  outbox_.Send(Json{{P::Type, P::Resize},
                    {P::Width, width},
                    {P::Height, height},
                    {P::CaptureWidth, screenWidth},
                    {P::CaptureHeight, screenHeight},
                    {P::DisplayWidth, displayWidth > 0 ? displayWidth : width},
                    {P::DisplayHeight, displayHeight > 0 ? displayHeight : height}});
}

void StreamControls::ListWindows() { outbox_.Send(Json{{P::Type, P::WindowList}}); }

void StreamControls::PickWindow(uint64_t window) {
  outbox_.Send(Json{{P::Type, P::PickWindow}, {P::Window, window}});
}

bool StreamControls::SendClipboard(const std::string& text) {
  if (!terms_.ClipboardOk() || text.empty() || SessionClipboard::CharCount(text) > MaxClipboardChars) return false;
  return outbox_.Send(Json{{P::Type, P::Clipboard}, {P::Text, text}});
}

// True means the type belongs here, even if the content was unusable, so the caller should look no
// further. False leaves the message to others.
bool StreamControls::OnMessage(const std::string& type, const Json& m) {
  if (type == P::WindowList) {
    std::vector<ListedWindow> list;
    if (const auto it = m.find(P::Windows); it != m.end() && it->is_array())
      for (const auto& w : *it) {
        if (!w.is_object()) continue;
        const auto id = w.find(P::Window);
        // Zero is no valid window id, and one bad entry does not spoil the rest of the list.
        if (id == w.end() || !id->is_number_unsigned() || id->get<uint64_t>() == 0) continue;
        ListedWindow e;
        e.Id = id->get<uint64_t>();
        if (const auto t = w.find(P::Title); t != w.end() && t->is_string()) e.Title = t->get<std::string>();
        if (const auto p = w.find(P::ProgramName); p != w.end() && p->is_string()) e.Program = p->get<std::string>();
        list.push_back(std::move(e));
      }
    if (WindowsListed) WindowsListed(list);
    return true;
  }
  if (type == P::Clipboard) {
    const auto it = m.find(P::Text);
    if (it == m.end() || !it->is_string() || it->get<std::string>().empty()) return true;
    if (ClipboardFromHost) ClipboardFromHost(it->get<std::string>());
    return true;
  }
  return false;
}

}  // namespace Pylonar::Companion
