// What a terminal looks like: the built-in colour schemes, the look record and its settings,
// the fonts offered, and the options object the terminal page takes (see term_page.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Hosts {
class Host;
}

namespace Pylonar::Ssh {

class TermLook {
 public:
  struct Scheme {
    std::string Id;
    std::string Label;  // the label as shown (translated for the 2nd and 3rd scheme)
    bool Light = false;
    std::string Background;
    std::string Foreground;
    std::string Cursor;
    std::vector<std::string> Colors;  // ANSI 0..15
  };

  struct Look {
    std::string Font;
    double FontSize = 14;
    double LineHeight = 1.15;
    std::string Scheme;
    std::string Cursor;  // "block", "underline" or "bar"
    bool Blink = true;
    bool BoldBright = true;

    // Writes the seven look settings (each write stores the settings file).
    void Save() const;
    bool operator==(const Look&) const = default;
  };

  // Setting keys.
  static constexpr const char* FontKey = "termFont";
  static constexpr const char* FontSizeKey = "termFontSize";
  static constexpr const char* LineHeightKey = "termLineHeight";
  static constexpr const char* SchemeKey = "termScheme";
  static constexpr const char* CursorKey = "termCursor";
  static constexpr const char* BlinkKey = "termCursorBlink";
  static constexpr const char* BoldBrightKey = "termBoldBright";
  static constexpr const char* ScrollbackKey = "termScrollback";
  static constexpr const char* CopyOnSelectKey = "termCopyOnSelect";
  static constexpr const char* RightPasteKey = "termRightPaste";
  static constexpr const char* BellKey = "termBell";
  static constexpr const char* BackspaceKey = "termBackspace";
  static constexpr const char* LinkCtrlKey = "termLinkCtrl";

  // Defaults and fixed values.
  static constexpr const char* DefaultFont = "Noto Sans Mono CJK KR";
  static constexpr const char* DefaultCursor = "bar";
  static constexpr const char* DefaultBell = "none";            // "none", "sound" or "visual"
  static constexpr const char* BackspaceDel = "Delete";         // the key sends DEL (0x7F)
  static constexpr const char* BackspaceBs = "ControlH";        // the key sends BS (0x08)
  static constexpr const char* DarkSchemeId = "default";
  static constexpr const char* LightSchemeId = "light";

  // The 15 built-in schemes; the first is the default.
  static const std::vector<Scheme>& Schemes();
  // The scheme whose Id equals `id` exactly, else the first.
  static const Scheme& SchemeNamed(const std::string& id);

  // The global look from the settings.
  static Look Current();
  // The look an SSH view uses: its own when set, else Current() with the host's choices laid over.
  static Look Effective(const std::optional<Look>& own, const Hosts::Host* host);

  // The host's own right-button choice as "the right button pastes": yes for paste and
  // copy-or-paste, no for the menu, unset for anything else (the setting decides).
  static std::optional<bool> HostRightPaste(const Hosts::Host& host);

  // The 19 candidates.
  static const std::vector<std::string>& FontCandidates();
  // The installed candidates (`installed` = the system's families), the current font setting
  // first when it is not among them.
  static std::vector<std::string> FontChoices(const std::vector<std::string>& installed);
  static std::string FontStack(const std::string& font);
  // "rgba(r,g,b,a)" of "#rrggbb"; the alpha is always written with a point.
  static std::string CssColor(const std::string& hex, double alpha);

  // The options object for the page as compact JSON text. `keys`: the page's shortcut entries
  // (id, code, ctrl, shift, alt, local) from the program's shortcut table; anything but an
  // array gives an empty list.
  static std::string PageOptions(const std::optional<Look>& look, std::optional<bool> rightPaste, const Hosts::Host* host,
                                 const nlohmann::json& keys = nlohmann::json::array());
  static nlohmann::ordered_json PageOptionsJson(const std::optional<Look>& look, std::optional<bool> rightPaste,
                                                const Hosts::Host* host,
                                                const nlohmann::json& keys = nlohmann::json::array());
};

}  // namespace Pylonar::Ssh
