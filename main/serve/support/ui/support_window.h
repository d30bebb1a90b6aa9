// The support mode's only window, for the person being helped: it shows this PC's own code
// for a helper to type in, or joins the helper's room by the helper's code; it follows the
// support host through its phases, asks its questions (SupportPrompts), gets out of the way
// while the helper watches, and ends the session and the program when it closes.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"

class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::Companion {

class Support;
class SupportGuard;
class SupportPrompts;

class SupportWindow final : public UI::Modal {
 public:
  static constexpr int NarrowBelow = 440;
  // The scroll area is never made lower than this to fit a small screen.
  static constexpr int MinScrollRoom = 320;
  static constexpr int64_t RestoreGapMs = 1500;

  // `guard` is the take-over guard of the run; `quit` ends the program once the host has closed.
  SupportWindow(std::shared_ptr<Support> host, std::shared_ptr<SupportGuard> guard, std::function<void()> quit);
  ~SupportWindow() override;

  // The arguments of a later launch.
  void HandleArgs(const std::vector<std::string>& args);
  // A code from outside waits in the code box (never joined without the person's Join).
  bool TryJoin(const std::string& code);
  void SetCode(const std::string& code);
  void JoinTyped();
  void Render();
  // The start: the clipboard's code read, a room asked for, a launch code put in the box.
  void Start(const std::string& launchCode);

  Support& Host() const { return *host_; }
  SupportPrompts& Prompts() const { return *prompts_; }
  QLineEdit* CodeBox() const { return codeBox_; }
  const std::string& PendingCode() const { return pending_; }
  QString CountdownShown() const;
  bool KeepWindow() const { return keep_; }
  // Whether a restore of the minimised window while the helper watches was the local user's:
  // ticks of the last local and injected press (-1: none) and the desktop's idle time.
  static bool RestoredByLocalUser(int64_t now, int64_t local, int64_t remote, std::optional<int64_t> idle);

  // What the window reads of the desktop (tests give their own).
  std::function<std::string()> ReadClipboard;
  std::function<std::optional<int64_t>()> IdleMs;
  std::function<bool()> Elevated;

 protected:
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Tick();
  // The height the scroll area may take on the window's screen.
  int ScrollRoom();
  void Activated();
  void WatchRestore();
  void PlaceElevate();

  std::shared_ptr<Support> host_;
  std::shared_ptr<SupportGuard> guard_;
  std::function<void()> quit_;
  std::unique_ptr<SupportPrompts> prompts_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  QLineEdit* codeBox_ = nullptr;
  QWidget* countdown_ = nullptr;
  // Share again while the request guard's hold lasts (disabled) and the note of its time left.
  QWidget* again_ = nullptr;
  QWidget* heldNote_ = nullptr;
  QPushButton *cancel_ = nullptr, *stop_ = nullptr, *close_ = nullptr;
  QPointer<QPushButton> elevate_;
  std::string pending_, clipboardCode_;
  bool keep_ = false, watching_ = false, closing_ = false, minimisedByUs_ = false;
  int lastPhase_ = -1;
  UI::UiTimer tick_, reminimise_;
  std::vector<boost::signals2::scoped_connection> links_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Companion
