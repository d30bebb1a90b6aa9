// The terminal page's messages as the host reads them, and the paste rule. No Qt here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Ssh {

// What the view does with each message of the page (the SSH view implements it).
class ITermPageView {
 public:
  virtual ~ITermPageView() = default;
  virtual void OnReady() = 0;
  virtual void OnSize(int cols, int rows) = 0;
  virtual void OnInput(const std::string& text) = 0;
  virtual void OnLink(const std::string& uri) = 0;
  virtual void OnBell() = 0;
  virtual void OnTitle(const std::string& title) = 0;
  virtual void OnFocus() = 0;
  virtual void OnCopy(const std::string& text) = 0;
  virtual void OnPaste() = 0;
  virtual void OnFullScreen() = 0;
  virtual void OnCommand(const std::string& id) = 0;
  virtual void OnFont(double size) = 0;
};

class TermPageMessages {
 public:
  static constexpr int DefaultCols = 120;
  static constexpr int DefaultRows = 32;
  static constexpr double DefaultFontSize = 14;
  static constexpr const char* FullScreenId = "fullscreen";

  // Reads one message and calls the view; a message that is not a JSON object, has an unknown
  // kind, or a link that is not http or https, does nothing. An exception thrown by the view is
  // swallowed (the page is not told). True when the view was called.
  static bool Dispatch(std::string_view json, ITermPageView& view);
  // Only web addresses open from terminal output.
  static bool IsOpenableLink(const std::string& uri);
};

// The paste rule: what goes to the page, and whether to ask first.
class TermPaste {
 public:
  static constexpr size_t PreviewLines = 6;
  static constexpr size_t PreviewWidth = 70;
  static constexpr const char* Ellipsis = "…";
  static constexpr const char* Separator = "\n";

  // The lines of the text, trailing CRs and LFs not counted.
  static std::vector<std::string> Lines(const std::string& text);
  // The first six lines, each cut to 70 characters (plus the ellipsis), joined.
  static std::string Preview(const std::vector<std::string>& lines);
  // The text as the page pastes it: CR LF becomes CR, as a terminal's Enter sends it.
  static std::string Payload(const std::string& text);
};

}  // namespace Pylonar::Ssh
