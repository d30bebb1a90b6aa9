#include "main/ui/start/window_keys.h"

#include <charconv>

#include <QKeySequence>

#include "main/base/app.h"
#include "main/security/pin_lock.h"
#include "main/ui/tools/shortcuts/shortcuts.h"

namespace Pylonar::UI {

WindowKeys::WindowKeys(MainWindow* window, Neighbours neighbours) : w_(window), neighbours_(std::move(neighbours)) {}

std::string WindowKeys::GestureOf(int key, Qt::KeyboardModifiers mods) {
  QKeyCombination combo(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier),
                        static_cast<Qt::Key>(key));
  return QKeySequence(combo).toString(QKeySequence::PortableText).toStdString();
}

bool WindowKeys::Matches(const std::string& gesture, const QKeyEvent& e) {
  if (gesture.empty()) return false;
  // The shortcut table's own gesture of the press: the key with Shift names the key, not its
  // shifted character (Ctrl+Shift+Tab arrives as Backtab).
  if (auto g = Shortcuts::GestureOf(e); g && *g == gesture) return true;
  QKeySequence want = QKeySequence::fromString(QString::fromStdString(gesture), QKeySequence::PortableText);
  if (want.count() != 1) return false;
  QKeySequence got(QKeyCombination(
      e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier),
      static_cast<Qt::Key>(e.key())));
  return want == got;
}

std::optional<int> WindowKeys::SlotNumber(int key) {
  if (key < Qt::Key_0 || key > Qt::Key_9) return std::nullopt;
  int d = key - Qt::Key_0;
  return d == 0 ? 10 : d;
}

std::optional<int> WindowKeys::TabCommandNumber(const std::string& name) {
  std::string_view prefix = TabPrefix;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  int n = 0;
  const char* b = name.data() + prefix.size();
  const char* end = name.data() + name.size();
  auto [p, ec] = std::from_chars(b, end, n);
  if (ec != std::errc() || p != end || n < 1 || n > 10) return std::nullopt;
  return n;
}

bool WindowKeys::IsFree(const std::string& gesture) const {
  if (!neighbours_.shortcuts) return true;
  QKeySequence want = QKeySequence::fromString(QString::fromStdString(gesture), QKeySequence::PortableText);
  for (const auto& d : neighbours_.shortcuts())
    if (QKeySequence::fromString(QString::fromStdString(d.gesture), QKeySequence::PortableText) == want) return false;
  return true;
}

void WindowKeys::Step(int by) {
  const auto& tabs = w_->Tabs();
  int n = static_cast<int>(tabs.size());
  auto it = std::find(tabs.begin(), tabs.end(), w_->CurrentTab());
  int i = it == tabs.end() ? 0 : static_cast<int>(it - tabs.begin());
  w_->SelectTab(tabs[static_cast<size_t>(((i + by) % n + n) % n)]);
}

bool WindowKeys::RunCommand(const std::string& name) {
  if (!w_) return false;
  MainWindow::Tab* tab = w_->CurrentTab();
  int count = static_cast<int>(w_->Tabs().size());
  auto run = [](const std::function<void()>& f) {
    if (!f) return false;
    f();
    return true;
  };
  if (name == AddHost) return !tab && run(neighbours_.addHost);
  if (name == OneTimeCodes) return run(neighbours_.oneTimeCodes);
  if (name == PictureInPicture) {
    if (!tab) return false;
    w_->Detached().Detach(tab, true);
    return true;
  }
  if (name == QuickConnect) return run(neighbours_.quickConnect);
  if (name == SideView) {
    if (!tab) return false;
    w_->CycleSideMode();
    if (neighbours_.renderBar) neighbours_.renderBar();
    return true;
  }
  if (name == Split) return tab && count >= 2 && run(neighbours_.splitMenu);
  if (name == NextTab || name == PreviousTab) {
    if (count < 2) return false;
    Step(name == NextTab ? 1 : -1);
    return true;
  }
  if (name == Close) {
    if (!tab || !neighbours_.isSsh || !neighbours_.isSsh(tab) || !neighbours_.requestClose) return false;
    neighbours_.requestClose(tab);
    return true;
  }
  if (name == Settings) return run(neighbours_.settings);
  if (name == Broadcast) {
    if (!neighbours_.panesSideBySide || neighbours_.panesSideBySide() < 2 || !neighbours_.toggleBroadcast) return false;
    neighbours_.toggleBroadcast();
    if (neighbours_.renderBar) neighbours_.renderBar();
    return true;
  }
  if (name == ShortcutsList) return run(neighbours_.shortcutsDialog);
  if (name == FullScreen) return tab && run(neighbours_.toggleFullScreen);
  if (name == ScreenRead) return run(neighbours_.screenRead);
  if (auto n = TabCommandNumber(name)) {
    w_->SelectTabByNumber(*n);
    return true;
  }
  return false;
}

bool WindowKeys::OnKeyDown(const QKeyEvent& e) {
  if (!w_) return false;
  if ((neighbours_.overlayVisible && neighbours_.overlayVisible()) || Security::AppLock::Locked()) return false;
  if (neighbours_.shortcuts)
    for (const auto& d : neighbours_.shortcuts()) {
      if (d.systemWide || !Matches(d.gesture, e)) continue;
      if (RunCommand(d.command)) return true;
    }
  Qt::KeyboardModifiers m = e.modifiers();
  bool ctrl = m & Qt::ControlModifier, alt = m & Qt::AltModifier, shift = m & Qt::ShiftModifier;
  int key = e.key();
  MainWindow::Tab* tab = w_->CurrentTab();
  if (ctrl && alt && (key == Qt::Key_Slash || key == Qt::Key_Question)) {
    if (neighbours_.shortcutsDialog) neighbours_.shortcutsDialog();
    return true;
  }
  if (!ctrl) return false;
  if (alt && key == Qt::Key_F4 && tab) {
    if (neighbours_.closeTabAnywhere) neighbours_.closeTabAnywhere(tab);
    return true;
  }
  if (alt && !shift && key == Qt::Key_R && tab && neighbours_.hasMacroRunner && neighbours_.hasMacroRunner(tab) &&
      IsFree(GestureOf(key, m))) {
    if (neighbours_.showMacroPanel) neighbours_.showMacroPanel(tab);
    return true;
  }
  auto slot = SlotNumber(key);
  if (alt && !shift && slot && IsFree(GestureOf(key, m))) {
    w_->SelectTabByNumber(*slot);
    return true;
  }
  if (key == Qt::Key_K && !shift && !tab && neighbours_.quickConnect) {
    neighbours_.quickConnect();
    return true;
  }
  if (key == Qt::Key_Escape && w_->IsFullScreen) {
    if (neighbours_.toggleFullScreen) neighbours_.toggleFullScreen();
    return true;
  }
  if (!shift && slot && *slot <= 9 && !w_->Tabs().empty()) {
    const auto& tabs = w_->Tabs();
    size_t i = *slot == 9 ? tabs.size() - 1 : std::min(tabs.size(), static_cast<size_t>(*slot)) - 1;
    w_->SelectTab(tabs[i]);
    return true;
  }
  return false;
}

}  // namespace Pylonar::UI
