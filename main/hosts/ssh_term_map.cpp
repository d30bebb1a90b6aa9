// The terminal choice lists. The stored forms are what saved hosts carry: never change them.
#include "main/hosts/ssh_term_map.h"

#include <stdexcept>

#include "main/text/host_text.h"

namespace Pylonar::Hosts {

const std::array<SshTermMap::List, 7>& SshTermMap::Lists() {
  static const std::array<List, 7> lists = {
      // 1: cursor shape
      List{{"block", "Block"}, {"underline", "Underline"}, {"bar", "Bar"}, {"blink-block", "BlinkingBlock"}, {"blink-bar", "BlinkingBar"}},
      // 2: colour scheme
      List{{"dark", "Dark"}, {"light", "Light"}, {"solarized", "Solarized"}, {"mono", "Monochrome"}, {"classic", "Classic"}},
      // 3: bell
      List{{"none", "Silent"}, {"sound", "Sound"}, {"flash", "Visual"}},
      // 4: backspace key
      List{{"del", "Delete"}, {"ctrl-h", "ControlH"}, {"auto", "Auto"}},
      // 5: character set
      List{{"UTF-8", "UTF-8"}, {"latin1", "ISO-8859-1"}},
      // 6: right-click action
      List{{"menu", "ContextMenu"}, {"paste", "Paste"}, {"copy-paste", "CopyOrPaste"}, {"word", "SelectWord"}, {"none", "none"}, {"extend", "ExtendSelection"}},
      // 7: terminal type
      List{{"xterm256", "xterm-256color"}, {"xterm", "xterm-color"}, {"vt220", "VT220"}, {"vt100", "VT100"}, {"linux", "LinuxConsole"}},
  };
  return lists;
}

const SshTermMap::List& SshTermMap::ListOf(int n) {
  if (n < 1 || n > 7) throw std::out_of_range("terminal choice lists are numbered 1 to 7");
  return Lists()[static_cast<size_t>(n - 1)];
}

std::optional<std::string> SshTermMap::Match(std::optional<std::string_view> text, const List& list, bool reading) {
  if (!text) return std::nullopt;
  for (const Pair& pair : list) {
    const char* from = reading ? pair.first : pair.second;
    const char* to = reading ? pair.second : pair.first;
    if (Text::HostText::EqualsIgnoreCase(*text, from)) return std::string(to);
  }
  return std::nullopt;
}

}  // namespace Pylonar::Hosts
