// The main window's one toast place: at most one card at a time in the bottom-right corner of
// the body. A new card replaces the one shown at once (no queue); a card leaves on its own
// timer; a keyed card can have its text updated in place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class TextBlock;

class ToastHost : public QWidget {
 public:
  static constexpr int DefaultMs = 4500;
  static constexpr int OfferMs = 15000;
  static constexpr int KeyedMs = 60000;
  static constexpr int Margin = 18;
  static const QString& WarningGlyph();

  struct Action {
    QString label;
    std::function<void()> run;
  };

  // `over` is the widget whose bottom-right corner the cards sit in (the window's body).
  explicit ToastHost(QWidget* over);
  ~ToastHost() override;

  void Notify(const QString& text, const QString& glyph, std::optional<Action> action = std::nullopt,
              int durationMs = DefaultMs);
  void UpdateToast(const std::string& key, const QString& text, const QString& glyph);
  // Puts a card that another part built into the place (it clears the key).
  void Show(QWidget* card, int durationMs);
  // The card shown now, or none.
  QWidget* Card() const { return card_; }
  // The text of the last card built by Notify.
  QString Text() const;
  void Clear();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  struct Life;
  void Put(QWidget* card, int durationMs);
  void Place();
  QPointer<QWidget> over_;
  QPointer<QWidget> card_;
  QPointer<TextBlock> text_;
  std::optional<std::string> key_;
  int bottom_ = Margin;
  std::vector<std::unique_ptr<Life>> lives_;
};

}  // namespace Pylonar::UI
