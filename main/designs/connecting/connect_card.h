// The card a session view shows in its middle while a session connects: an animation (the
// monitor, or the terminal a shell view passes in, inside the design's scene when it has one),
// the trip line of the world-trip design, the title row, the address, the steps, a message
// slot, the elapsed-seconds pill and an action slot. Everything is drawn in one accent colour
// on a dark card whatever the palette; accent, design, labels and the choice of steps look are
// fixed when the card is built. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "main/kit/ui_timer.h"

class QHBoxLayout;

namespace Pylonar::UI {

class ConnectArtAnimals;
class ConnectStepsLook;
class TextBlock;

// An empty place that a caller fills with one control, centred horizontally.
class CardSlot : public QWidget {
 public:
  explicit CardSlot(QWidget* parent = nullptr);
  // Replaces the content (nullptr empties the slot).
  void SetContent(QWidget* content);
  QWidget* Content() const { return content_; }

 private:
  QHBoxLayout* box_;
  QWidget* content_ = nullptr;
};

// The plain steps row: chips joined by short lines.
class StepChips : public QWidget {
 public:
  enum class State { Done, Current, ToCome };
  StepChips(std::vector<QString> labels, QColor accent, QWidget* parent = nullptr);
  static State StateOf(int i, int step) { return i < step ? State::Done : i == step ? State::Current : State::ToCome; }
  void Show(int step);
  int Step() const { return step_; }
  // How often the row was laid out anew.
  int Rebuilds() const { return rebuilds_; }
  // The chip of a label, in the row's coordinates.
  QRectF ChipRect(int i) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<QString> labels_;
  std::vector<double> widths_;
  QColor accent_;
  int step_ = 0;
  int rebuilds_ = 0;
};

// The elapsed-seconds pill; it keeps its place while hidden.
class ElapsedPill : public QWidget {
 public:
  ElapsedPill(QColor accent, QWidget* parent = nullptr);
  void Set(bool shown, const QString& text);
  bool Shown() const { return shown_; }
  const QString& Text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor accent_;
  bool shown_ = false;
  QString text_;
};

class ConnectCard : public QWidget {
 public:
  // The setting that turns the designed steps on (default true).
  static constexpr const char* StepsArtKey = "connectScene";
  static const QColor White, Muted, Line;

  ConnectCard(const QString& title, const std::optional<QString>& endpoint, const QString& protocol,
              const QString& glyph, std::optional<std::vector<QString>> steps = std::nullopt,
              QWidget* animation = nullptr, std::optional<std::string> designOverride = std::nullopt,
              std::optional<QColor> accent = std::nullopt, QWidget* parent = nullptr);
  ~ConnectCard() override;

  // The step labels of remote desktop and VNC, of shell sessions and of another PC's stream.
  static std::vector<QString> DesktopSteps();
  static std::vector<QString> ShellSteps();
  static std::vector<QString> StreamSteps();
  // The title of the card built last (empty before the first).
  static const QString& LastTitle();

  // The current step: 0 the first stage, 2 the last; 3 or more shows every step as done.
  int Step = 0;
  void SetStep(int step);
  void RenderSteps();
  // Tick count (ms) from which the elapsed seconds count.
  int64_t StartedAt;
  void UpdateElapsed();
  // The pause between the last step and taking the card away (1000 ms for the fishing design).
  int StepMs() const;

  QColor Accent() const { return accent_; }
  const std::string& Design() const { return design_; }
  ConnectArtAnimals* Animals() const { return animals_; }
  CardSlot* Message() const { return message_; }
  CardSlot* Action() const { return action_; }
  // The shown steps: the designed look or the plain chips (the other is nullptr).
  ConnectStepsLook* StepsLook() const { return stepsLook_; }
  StepChips* Chips() const { return chips_; }
  ElapsedPill* Pill() const { return pill_; }
  TextBlock* TitleText() const { return title_; }
  TextBlock* TripLine() const { return trip_; }
  QWidget* AnimationPlace() const { return animationPlace_; }

  // The preview of the connecting card in a dialog of its own: each step for 1.6 s, looping,
  // or once, then closing by itself and calling done. Returns the dialog's result.
  static std::optional<bool> Preview(QWidget* owner, bool terminal, std::optional<std::string> designOverride,
                                     std::optional<QColor> accent, bool once, std::function<void()> done);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QColor accent_;
  std::string design_;
  std::vector<QString> labels_;
  ConnectArtAnimals* animals_ = nullptr;
  ConnectStepsLook* stepsLook_ = nullptr;
  StepChips* chips_ = nullptr;
  ElapsedPill* pill_ = nullptr;
  CardSlot* message_ = nullptr;
  CardSlot* action_ = nullptr;
  TextBlock* title_ = nullptr;
  TextBlock* trip_ = nullptr;
  QWidget* animationPlace_ = nullptr;
  UiTimer elapsed_;
};

}  // namespace Pylonar::UI
