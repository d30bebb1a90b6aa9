// What a session view lays over the place of the picture: the connection card (its message,
// its row of buttons and the details box below it) while there is no picture, the notice over
// a picture that is late, and the highlight of a file dragged over the view. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Pylonar::UI {
class TextBlock;
}
class QRect;
class QWidget;

namespace Pylonar::UI {
class ConnectCard;
}

namespace Pylonar::Rdp {

class RdpViewCard {
 public:
  // The card of `title` at `endpoint`, `kind` in its badge, made over `view`.
  RdpViewCard(QWidget* view, const QString& title, const QString& endpoint, const QString& kind);

  // Follows the view's size.
  void Place(const QRect& area, int viewWidth);
  // Shows `message` (a busy card while `busy`) with no buttons and the details closed, and
  // brings the card to the front.
  void Show(const std::string& message, bool busy);
  // A new message with the buttons kept; Line changes only the line shown (a countdown), not
  // the message the card stands for.
  void Retext(const std::string& message);
  void Line(const std::string& text);
  const std::string& Message() const { return message_; }
  // The card's step: 1 connecting, 2 waiting for the picture.
  void SetStep(int step);
  // The host's last picture behind the card, faint (none: the plain background).
  void SetBackdrop(std::optional<QImage> picture);
  // The card over the view (Reveal) or out of the way (Hide).
  void Reveal();
  void Hide();

  // Buttons, in their row's order; a primary button goes first.
  void AddButton(const std::string& label, std::function<void()> press, bool primary = false);
  void ClearButtons();
  std::vector<std::string> Buttons() const;
  bool HasButton(const std::string& label) const;
  // Clicks the button of that label (for tests).
  bool Press(const std::string& label);
  // Opens the details box with `text`, or closes it when it is open.
  void ToggleDetails(const QString& text);

  // The notice over the picture.
  void ShowNotice(const std::string& text);
  void HideNotice();
  // The drop highlight.
  void ShowDropHighlight();
  void HideDropHighlight();

 private:
  QWidget* holder_ = nullptr;
  UI::ConnectCard* card_ = nullptr;
  UI::TextBlock* messageLabel_ = nullptr;
  QLabel* detailsLabel_ = nullptr;
  QWidget* buttons_ = nullptr;
  QHBoxLayout* buttonRow_ = nullptr;
  std::vector<std::pair<std::string, QPushButton*>> buttonList_;
  QLabel* notice_ = nullptr;
  QWidget* dropHighlight_ = nullptr;
  std::string message_;
};

}  // namespace Pylonar::Rdp
