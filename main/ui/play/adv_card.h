// The adventure card: a 1080 x 1350 picture of a moment of the adventure (the party in its
// zone, the headline, the hero line, two or three figures and the date), drawn off screen, and
// the card window that shows it and saves it as a PNG file where the person chooses. A card
// shows the adventure as it is now, or one milestone of the journal. One card window at a time;
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/adv_state.h"

class QPushButton;

namespace Pylonar::Play {
class AdvGame;
}

namespace Pylonar::UI {

class Modal;
class TextBlock;

class AdvCard {
 public:
  static constexpr int Width = 1080, Height = 1350;
  static constexpr uint32_t Back = 0xFF12152Au, Gold = 0xFFFFD86Bu, Soft = 0xFFB8C0E0u, Dim = 0xFF8088A8u;
  static constexpr int MinTextSize = 26;

  struct Words {
    QString Title, Subtitle;
    std::vector<std::pair<QString, QString>> Stats;
    QString Date;
    bool operator==(const Words&) const = default;
  };

  // The texts of a moment (none: the adventure now), the save's short name before the hero line.
  static Words WordsOf(const Play::AdvState& s, const std::optional<Play::AdvJournal::Moment>& moment,
                       const std::string& saveName, int64_t nowMs);
  static QString TitleOf(const Play::AdvState& s, int kind, const std::array<int64_t, 3>& values);
  static int ZoneOf(const Play::AdvState& s, int kind, int64_t arg);
  static QString DateText(int64_t unixMs, bool placeholder);
  static QString PercentText(int64_t n);
  // kind -1 (the adventure now) or a milestone 0..22 with its first value.
  static QImage Render(const Play::AdvState& s, int kind, int64_t arg, const Words& words);
  // A text's size after fitting: from its size down in steps of 2 while wider than maxWidth, not
  // below 26.
  static double FittedSize(const QString& text, double size, bool bold, double maxWidth);
  // The centre of figure i of n.
  static double FigureX(int i, int n);
};

class AdvCardWin {
 public:
  static constexpr int Width = 460;
  static constexpr int PreviewWidth = 432, PreviewHeight = 540;

  struct Services {
    std::shared_ptr<Play::AdvGame> game;
    // Asks the person where to save (title, suggested file name); none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* owner, const QString& title, const QString& name)> pickFile;
  };

  static void Show(QWidget* owner, const Services& services, const std::optional<Play::AdvJournal::Moment>& moment);
  // The window, built and not shown; none while one is open (it is open until destroyed).
  static Modal* Make(QWidget* owner, const Services& services, const std::optional<Play::AdvJournal::Moment>& moment);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // A button that opens the card of the journal's first moment of a kind over the window that
  // holds it; none when the journal has no such moment.
  static QPushButton* MomentButton(const Services& services, int kind);
  // Asks for a file and writes the card there; the status line tells how it went (cancelling
  // leaves it as it was).
  static void Save(QWidget* owner, const Services& services, const QImage& card, TextBlock* status);
  static QString SuggestedName(int64_t unixMs);
};

}  // namespace Pylonar::UI
