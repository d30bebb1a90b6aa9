// The adventure's strip on the home screen while its design is chosen: one main card (the
// invitation to pick a hero, the boss waiting with its win chance and fight button, or the party
// with its live scene, level, gold, progress and status), then cards for waiting chests, tower
// offers and the recap of the last stretch of play. Cards are rebuilt only when what they show
// changes. The strip changes the game only to start a boss fight or clear the recap; the
// windows it opens do the rest. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_sound.h"
#include "main/kit/ui_timer.h"

class QVBoxLayout;

namespace Pylonar::UI {

// A short badge over the scene for two seconds after a level or power gain.
struct AdvPowerPop {
  static constexpr int64_t ShowMs = 2000;
  std::optional<QString> Text;
  int64_t Until = 0;
  int32_t LastLevel = -1;
  int64_t LastPower = -1;
  // True when a new badge starts now; the first call only records the level and power.
  bool Update(const Play::AdvState& s);
  std::optional<QString> Current() const;
};

class AdvBand : public QWidget {
 public:
  static constexpr int RefreshMs = 15000;
  static constexpr int RecapMs = 60000;
  static constexpr int PopRefreshMs = 2050;
  static constexpr const char* CompactKey = "adventure.stripCompact";

  struct Services {
    std::shared_ptr<Play::AdvGame> game;
    // The win chance of a state (200 silent fights), run off the UI thread; the program runs it
    // on a worker thread, tests at once. `done` may be called on any thread.
    std::function<void(Play::AdvState, std::function<void(double)> done)> winChance;
    std::function<bool()> signedIn;
    // The adventure's records window, the play window and the hero pick, over the owner.
    std::function<void(QWidget* owner)> openRecords, openPlay, openPick;
    std::function<void(QWidget* owner)> openChests;
    std::function<void(Play::AdvSound::Sfx, double)> play;
  };

  explicit AdvBand(Services services, QWidget* parent = nullptr);
  ~AdvBand() override;

  void Refresh();
  const std::string& Signature() const { return lastSignature_; }
  int Builds() const { return builds_; }
  double Chance() const { return chance_; }
  static QString ChanceText(double x);
  static QString TraitHint(int zone);
  static QString PlaceLine(const Play::AdvState& s);
  static QString StatusLine(const Play::AdvState& s, bool active, bool sessionOpen);
  static QStringList RecapLines(const Play::AdvRecap& r);
  // The progress bar's fill 0..1 and its checkpoint count.
  static double BarFraction(const Play::AdvState& s);
  static int BarMarks(const Play::AdvState& s);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QWidget* OwnerWindow();
  QWidget* Frame(QWidget* content, bool highlight, std::function<void()> press);
  QWidget* SmallCard(QWidget* content, bool light, std::function<void()> press);
  QWidget* IntroCard();
  QWidget* PartyCard(const Play::AdvState& s, bool active, const std::optional<QString>& pop, bool light);
  QWidget* BossCard(const Play::AdvState& s, bool light);
  QWidget* RecapCard(const Play::AdvRecap& r, bool light);
  QWidget* Scene(const Play::AdvState& s, int height, double scale, double radius, bool live, bool bossWait);
  void TrackRecap(const Play::AdvRecap& r);
  std::string SignatureOf(const Play::AdvState& s, const std::optional<Play::AdvRecap>& recap, bool active, bool session,
                      const std::optional<QString>& pop, bool light, bool compact, bool signedIn, int64_t nowMs);

  Services services_;
  QVBoxLayout* layout_ = nullptr;
  std::string lastSignature_, lastBossKey_;
  double chance_ = -1;
  AdvPowerPop pop_;
  std::optional<Play::AdvRecap> trackedRecap_;
  UiTimer refresh_, popTimer_, recapTimer_;
  int builds_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
