// The main window's side of the idle games: it tells them whether sessions run, keeps their
// per-minute session ticks going while sessions are connected, plays the adventure's level
// sound, watches each newly connected session until it is usable and then runs the games'
// start neighbours, and shows the games' event cards in the window's toast place. Games that are
// not part of the program are none and get nothing. UI thread only; the games' callbacks
// arrive on any thread and are posted to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include "main/play/play_games.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/play_art.h"

namespace Pylonar::Hosts {
class Host;
}

namespace Pylonar::UI {

class ISessionView;
class MainWindow;

// A title text that can reveal itself from left to right: nothing shows for 250 ms, then the
// shown part grows over 600 ms (a 16 ms timer, stopped once whole or when hidden).
class PenText : public QWidget {
 public:
  static constexpr int TickMs = 16, DelayMs = 250, RevealMs = 600, MaxWidth = 220;
  PenText(const QString& text, bool reveal, QWidget* parent = nullptr);
  QString Text() const { return text_; }
  // The shown share 0..1 (1 without reveal).
  double Shown() const;
  bool Revealing() const { return timer_.Running(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  QString text_;
  bool reveal_;
  int64_t start_ = 0;
  UiTimer timer_;
};

class PlayEvents : public QObject {
 public:
  static constexpr int MinuteMs = 60000;
  static constexpr int WatchTickMs = 500, NotReadyCapMs = 30000, HooksDelayMs = 1000;
  static constexpr int AdventureMs = 3000, BugMs = 3400, BugRevealMs = 4200, DigMs = 3400, DigWideMs = 4600,
                       CatchMs = 3500;
  // The features a session view answers for the watch: still waiting for its first picture,
  // and opened again by a reconnection (so not a first connection).
  static constexpr const char* NotReadyFeature = "not-ready";
  static constexpr const char* ReopenedFeature = "reopened";
  static constexpr const char* LevelSound = "level-up";

  // What the window does around the games that lives elsewhere; any may be empty.
  struct Neighbours {
    std::function<void()> playFeedTick;                        // the companion host's play feed
    std::function<void(const Play::FishCatch&)> feedCatch;     // a catch for the play feed
    std::function<void(const Hosts::Host&)> stepTrip;          // the world trip's step
    std::function<void(int stage)> showGrowthCard;             // a plant reached a new stage
    std::function<void()> refreshPanelArt;                     // the saved-computers panel's art
    std::function<void(QWidget* owner)> openAdventureSkills;   // the adventure's skills window
    std::function<void(QWidget* owner)> openAdventureDecos;    // the adventure's decoration window
  };

  PlayEvents(MainWindow* window, Play::Games games, std::shared_ptr<PlayArt> art, Neighbours neighbours = {});
  ~PlayEvents() override;

  void HookPlay();
  void WatchConnection(ISessionView& view, uint64_t serial);
  void PlaySessionStarted(const Hosts::Host& host);
  void BugSessionStarted(const Hosts::Host& host);
  void DigSessionStarted(const Hosts::Host& host, bool firstConnection);
  void PlaySessionEnded();
  void FishOnConnect(const Hosts::Host& host);

  void ShowAdventureToast(const Play::AdventureToast& toast);
  void ShowBugToast(const Play::BugFind& find);
  void ShowDigToast(const Play::DigFind& find);
  void ShowCatchToast(const Play::FishCatch& fish);

  // Below 10 a short decimal, from 10 on the whole number (truncated, saturated); the unit follows.
  static QString ShortNumber(double value);

  // What a test reads.
  bool AdventureTimerOn() const { return adventureTimer_.Running(); }
  bool BugTimerOn() const { return bugTimer_.Running(); }
  bool DigTimerOn() const { return digTimer_.Running(); }
  size_t Watches() const { return watches_.size(); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  struct Watch;
  // What the games' providers read from any thread; the UI thread keeps it current.
  struct Shared;
  void Publish();
  template <class Game>
  static void StartMinutes(UiTimer& timer, std::shared_ptr<Game> game, std::function<bool()> connected,
                           std::shared_ptr<Shared> shared);
  bool SessionConnected() const;
  void LevelCheck();
  void CounterCheck();
  void StartNeighbours(const Hosts::Host& host, bool first);
  void Present(QWidget* card, int durationMs, bool clearTracker);

  QPointer<MainWindow> main_;
  Play::Games games_;
  std::shared_ptr<PlayArt> art_;
  Neighbours neighbours_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  UiTimer adventureTimer_, bugTimer_, digTimer_;
  int lastLevel_ = -1;
  int64_t lastCounter_ = 0;
  uint64_t nextWatch_ = 0;
  std::map<uint64_t, std::unique_ptr<Watch>> watches_;
  std::shared_ptr<Shared> shared_;
  boost::signals2::scoped_connection connected_, ended_, tabs_;
};

}  // namespace Pylonar::UI
