// The dialog frame and the standard questions. A Modal is a frameless dialog with a header
// (icon badge, title, subtitle, close glyph), one content control and a footer of buttons;
// ShowModal runs it and gives yes, no or none (dismissed, or closed by code without a
// result). Escape closes with no unless KeysCaptured is set; Enter and Space are ignored for
// 700 ms after showing, so a key meant for the window below does not answer it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/signals2/signal.hpp>
#include <QDialog>
#include <QPointer>

#include "main/kit/tone.h"
#include "main/kit/window_helpers.h"

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace Pylonar::UI {

class TextBlock;
class WindowMotion;

// A top-level window that dims itself while a dialog it owns is open (the main window).
class ShadedWindow {
 public:
  virtual ~ShadedWindow() = default;
  virtual void SetShade(bool on) = 0;
};

class Modal : public QDialog {
 public:
  static constexpr int EnterGuardMs = 700;

  Modal(QWidget* owner, const QString& title, const QString& subtitle, const QString& glyph,
        std::optional<Tone> accent = std::nullopt, int width = 440);
  ~Modal() override;

  void SetContent(QWidget* content);
  QWidget* Content() const { return content_; }
  // Footer buttons appear in call order. A closing button runs its action, then closes with
  // its result, or (without one) yes when primary and no otherwise.
  QPushButton* AddButton(const QString& text, bool primary, std::function<void()> action = {},
                         std::optional<Tone> tone = std::nullopt, bool closes = true,
                         std::optional<bool> result = std::nullopt, std::optional<bool> isDefault = std::nullopt);
  // The footer's left-hand area for the dialog's own controls.
  QHBoxLayout* Footer() const { return footerExtra_; }
  QHBoxLayout* HeaderPanel() const { return headerPanel_; }
  void HideHeader();
  void HideFooter();
  void SetIcon(const QString& glyph);
  void SetBadge(QWidget* control, std::optional<Tone> tone = std::nullopt);
  // Sets the title and clears the footer's buttons and extra area.
  void SetTitle(const QString& title);

  std::optional<bool> ShowModal();
  // Closes once with the result; later calls do nothing.
  void Close(std::optional<bool> result);
  std::optional<bool> Result() const { return result_; }

  bool EscapeSuspended = false;
  bool& KeysCaptured = EscapeSuspended;

  // Raised with the working-area height of the dialog's screen when shown and when it changes.
  boost::signals2::signal<void(int)> Fitted;
  // Before closing; setting the flag keeps the dialog open.
  boost::signals2::signal<void(bool& cancel)> Closing;
  boost::signals2::signal<void()> Closed;


 protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void Fit();
  // Asked once, when the dialog is made (right before it opens).
  const bool composited_ = Chrome::Composited();
  QWidget* frame_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* footerRow_ = nullptr;
  QWidget* badge_ = nullptr;
  TextBlock* badgeGlyph_ = nullptr;
  TextBlock* title_ = nullptr;
  QVBoxLayout* contentBox_ = nullptr;
  QWidget* content_ = nullptr;
  QHBoxLayout* footerExtra_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  QHBoxLayout* headerPanel_ = nullptr;
  Tone accent_;
  std::optional<bool> result_;
  bool closing_ = false, shaded_ = false, screenHooked_ = false;
  int64_t shownAt_ = 0;
  int fittedHeight_ = -1;
  QPointer<QWidget> owner_;
  WindowMotion* motion_ = nullptr;
};

class Dialogs {
 public:
  // A question whose first button is Cancel; true when the person confirms.
  static bool Ask(QWidget* owner, const QString& title, const QString& message, const QString& confirm,
                  bool danger = false);
  struct Answer {
    bool confirmed = false, ticked = false;
  };
  static Answer AskWithOption(QWidget* owner, const QString& title, const QString& message, const QString& confirm,
                              const QString& option = {}, const QString& hintTicked = {},
                              const QString& hintUnticked = {}, bool tickedAtStart = false);
  static void Info(QWidget* owner, const QString& title, const QString& message, const QString& glyph = {},
                   bool topmost = false);
  // The entered text, or none when cancelled.
  static std::optional<QString> Prompt(QWidget* owner, const QString& title, const QString& label,
                                       const QString& initial = {}, const QString& okText = {}, bool secret = false);

  // The dialogs the functions above build, before they are shown (tests, and callers that
  // add controls of their own).
  static Modal* MakeAsk(QWidget* owner, const QString& title, const QString& message, const QString& confirm,
                        bool danger);
};

// Korean source text -> the person's language.
QString Tr(const char* source);

}  // namespace Pylonar::UI
