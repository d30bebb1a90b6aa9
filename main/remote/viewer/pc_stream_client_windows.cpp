// The stream client's window list, window pick and shared clipboard.
#include "main/base/app.h"
#include "main/serve/stream/session_clipboard.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/pc_stream_client.h"

namespace Pylonar::Companion {

namespace P = StreamProtocol;
using Json = nlohmann::json;

void PcStreamClient::ListWindows() { Send(Json{{P::Type, P::WindowList}}); }

void PcStreamClient::PickWindow(uint64_t window) { Send(Json{{P::Type, P::PickWindow}, {P::Window, window}}); }

// False means the text was not sent: the clipboard is not agreed on, the text is empty or too
// long, or Send failed. The length is what CharCount gives, not the number of bytes.
bool PcStreamClient::SendClipboard(const std::string& text) {
  if (!clipboardOk_ || text.empty() || SessionClipboard::CharCount(text) > MaxClipboardChars) return false;
  return Send(Json{{P::Type, P::Clipboard}, {P::Text, text}});
}

// Handles the window list and the clipboard, and ignores other types without a word to the caller.
void PcStreamClient::DispatchMore(const std::string& type, const Json& m) {
  if (type == P::WindowList) {
    std::vector<ListedWindow> list;
    if (const auto it = m.find(P::Windows); it != m.end() && it->is_array())
      for (const auto& w : *it) {
        if (!w.is_object()) continue;
        const auto id = w.find(P::Window);
        // An id of 0, a negative number or a string drops that entry alone. A missing title or
        // program name only leaves the field empty.
        if (id == w.end() || !id->is_number_unsigned() || id->get<uint64_t>() == 0) continue;
        ListedWindow e;
        e.Id = id->get<uint64_t>();
        if (const auto t = w.find(P::Title); t != w.end() && t->is_string()) e.Title = t->get<std::string>();
        if (const auto p = w.find(P::ProgramName); p != w.end() && p->is_string()) e.Program = p->get<std::string>();
        list.push_back(std::move(e));
      }
    // Also called with an empty list, so a listener can clear what it showed.
    if (WindowsListed) WindowsListed(list);
  } else if (type == P::Clipboard) {
    const auto it = m.find(P::Text);
    if (it == m.end() || !it->is_string() || it->get<std::string>().empty()) return;
    if (ClipboardFromHost) ClipboardFromHost(it->get<std::string>());
  }
}

}  // namespace Pylonar::Companion
