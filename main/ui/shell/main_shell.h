// The shell as the program's composition root sees it, over the main window. The pieces that
// later parts of the window build (sync pages, jump list, quick open ...) are empty here.
#pragma once

#include <QPointer>

#include "main/ui/shell/main_window.h"
#include "main/ui/shell/shell.h"

namespace Pylonar::UI {

class MainShell : public Shell {
 public:
  explicit MainShell(MainWindow* window) : w_(window) {}
  void Show() override;
  bool IsVisible() override;
  void Notify(const std::string& text, const std::string& glyph, const std::string& actionLabel,
              std::function<void()> action, int durationMs) override;
  void OnSyncState() override {}
  void UpdateJumpList() override {}
  void SnapCurrentTab() override {}
  void OfferLastSession() override {}
  void AddHost() override {}
  void ForEachViewReadShortcuts() override {}
  void OpenMiniTransfer() override {}
  void HookLookNews() override {}
  void ShowMergeDialog(const nlohmann::json&) override {}
  void ShowQuickOpen() override {}
  void WriteClipboardText(const std::string&) override {}
  std::string CurrentDesign() override;
  void OpenFolder(const std::string& folder) override;
  MainWindow* Window() const { return w_; }

 private:
  QPointer<MainWindow> w_;
};

}  // namespace Pylonar::UI
