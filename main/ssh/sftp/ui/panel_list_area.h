// What the SFTP panel's list area shows: the folder's rows, a line in their place, or a card
// (connecting, or a failure with its reconnect button). The panel owns one over its scroll
// area (`SftpPanel::Area()`); UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "main/kit/tone.h"

class QScrollArea;
class QWidget;

namespace Pylonar::Sftp {

class PanelListArea {
 public:
  enum class View { Rows, Line, Card };

  explicit PanelListArea(QScrollArea* scroll) : scroll_(scroll) {}
  PanelListArea(const PanelListArea&) = delete;
  PanelListArea& operator=(const PanelListArea&) = delete;

  // Shows `content` (the area takes it) as `view`; what it showed before goes.
  void SetContent(QWidget* content, View view);
  // A card with its glyph, title and detail; given `reconnect`, with the button that runs it.
  void ShowCard(const QString& glyph, const QString& title, const QString& detail, std::optional<UI::Tone> tone,
                std::function<void()> reconnect = {});

  View Showing() const { return showing_; }
  QString CardTitle() const { return cardTitle_; }
  bool CardHasButton() const { return cardButton_; }
  QScrollArea* Scroll() const { return scroll_; }

 private:
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  View showing_ = View::Card;
  QString cardTitle_;
  bool cardButton_ = false;
};

}  // namespace Pylonar::Sftp
