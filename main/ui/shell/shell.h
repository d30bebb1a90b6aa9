// What the program's composition root uses of the main window and the application shell. The
// program implements it with the window it has; the pieces a window does not offer yet say so
// (Features lists them) and the application skips them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::UI {

class Shell {
 public:
  virtual ~Shell() = default;
  // Shows the main window and brings its native window to the foreground.
  virtual void Show() = 0;
  virtual bool IsVisible() = 0;
  // A notification in the main window: text, glyph, action label, action, duration.
  virtual void Notify(const std::string& text, const std::string& glyph, const std::string& actionLabel,
                      std::function<void()> action, int durationMs) = 0;
  virtual void OnSyncState() = 0;
  virtual void UpdateJumpList() = 0;
  virtual void SnapCurrentTab() = 0;
  virtual void OfferLastSession() = 0;
  virtual void AddHost() = 0;
  virtual void ForEachViewReadShortcuts() = 0;
  virtual void OpenMiniTransfer() = 0;
  virtual void HookLookNews() = 0;
  virtual void ShowMergeDialog(const nlohmann::json& mergeCase) = 0;
  virtual void ShowQuickOpen() = 0;
  virtual void WriteClipboardText(const std::string& text) = 0;
  // The current look's design id.
  virtual std::string CurrentDesign() = 0;
  // Opens a folder in the system file browser (by URL, never through a shell).
  virtual void OpenFolder(const std::string& folder) = 0;
};

}  // namespace Pylonar::UI
