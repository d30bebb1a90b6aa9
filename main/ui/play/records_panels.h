// The right-hand side of the play records window and the card over its scene: one panel of
// records per play design made of small cards (a title and a large value, in rows of one or
// two), headings and notes; the catch card of the fishing, bug and dig designs (the fresh catch,
// else the best find); and the list of the three newest play events. Panels are built anew
// whenever what they show changes and keep nothing. UI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "main/play/time/play_feed.h"
#include "main/play/time/trip.h"
#include "main/kit/tone.h"
#include "main/ui/play/play_stat_icon.h"
#include "main/ui/play/records_services.h"

class QLabel;
class QVBoxLayout;

namespace Pylonar::UI {

class TextBlock;

// A panel with a rounded background and an optional border, around a vertical layout.
class RoundBox : public QWidget {
 public:
  RoundBox(std::function<QColor()> fill, double radius, QWidget* parent = nullptr);
  std::function<QColor()> Border;
  double BorderWidth = 1;
  QVBoxLayout* Column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<QColor()> fill_;
  double radius_;
  QVBoxLayout* column_;
};

class RecordsPanels {
 public:
  // Building blocks.
  static QWidget* Card(const std::string& title, QWidget* body, const FishStatIcon::Icon* icon = nullptr);
  static QWidget* Card(const std::string& title, std::initializer_list<QWidget*> body,
                       const FishStatIcon::Icon* icon = nullptr);
  static TextBlock* Value(const std::string& text, std::optional<Tone> tone = std::nullopt);
  static QWidget* Heading(const std::string& text);
  static TextBlock* Note(const std::string& text, double size);
  static QWidget* Row(QWidget* left, QWidget* right, double top);
  // A left click released on the control calls `open` with the control's window.
  static QWidget* OnClickOpen(QWidget* control, std::function<void(QWidget*)> open);
  static constexpr const char* Placeholder = "\u2014";

  // The panels; `active` is the game's answer to whether it counts time now.
  static QWidget* BugPanel(const RecordsServices& s, bool active);
  static QWidget* DigPanel(const RecordsServices& s, bool active);
  static QWidget* FishPanel(const RecordsServices& s);
  static QWidget* PlantPanel(const RecordsServices& s);
  static QWidget* AdventurePanel(const RecordsServices& s, std::function<void()> action);
  // The trip's records; `big` gets the large distance text the window moves on every tick.
  static QWidget* TripPanel(const Play::Time::TripState& state, int64_t nowUnixMs, TextBlock** big);
  static std::string TripTimeText(const Play::Time::TripState& state, int64_t nowUnixMs);
  // The plant's ring at progress x (0..1) in a 64 × 64 box.
  static void DrawPlantRing(::Pylonar::Designs::Canvas& c, double x, uint32_t track);
  static constexpr uint32_t RingColour = 0xFF5FBF6Au;
  // The status texts a paused game shows.
  static std::string PausedText();

  // The catch cards, or none when there is nothing to show.
  static QWidget* BugCard(const RecordsServices& s);
  static QWidget* FishCard(const RecordsServices& s);
  static QWidget* DigCard(const RecordsServices& s);
  // The newest play events with their icons and ages.
  static QWidget* FeedPanel(const RecordsServices& s);
  static QWidget* FeedIcon(const Play::Time::PlayFeed::Item& item, uint32_t dot);
  static constexpr uint32_t RevealColour = 0xFFFFE9A8u;
  static constexpr uint32_t PieceTint = 0x40EEDFBCu;
};

}  // namespace Pylonar::UI
