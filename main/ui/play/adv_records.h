// The adventure's records window: four pages (overview: the next-step chips, the save slots,
// the hero with its portrait, journey bar, rename and change of class, the stats, skills,
// points, pets, decorations and the map with the tower; gear: the gear grid and the sets;
// times: the monster kills and the activity times, the journal; collections: the completion,
// the goals and the quests). It changes nothing itself: every change goes through the game or
// the window a row opens, and when that window closes the current page is built again. The
// last page shown is kept in the settings. One records window at a time; UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"
#include "main/ui/play/adv_journal_card.h"
#include "main/ui/play/adv_records_kit.h"

namespace Pylonar::Play {
class AdvGame;
class AdvSound;
}  // namespace Pylonar::Play

namespace Pylonar::UI {

class Modal;

class AdvRecord {
 public:
  static constexpr int Width = 1000;
  static constexpr int Pages = 4;
  static constexpr int ScrollHeight = 600;
  static constexpr int ForgeFromStep = 30;
  static constexpr const char* PageKey = "adventure.recordsPage";
  static constexpr uint32_t PortraitDark = 0xFF1C2236u, PortraitLight = 0xFFE9E2CFu;

  // What the window shows and opens of the rest of the program; an empty member leaves its
  // panel out, or its row inert.
  struct Services {
    std::shared_ptr<Play::AdvGame> game;
    Play::AdvSound* sound = nullptr;
    std::function<void(QWidget*owner)> openTalents, openDex;
    std::function<void(QWidget* owner, int area)> openHunt;
    AdvJournalWin::CardOpener openCard;
    using Panel = std::function<QWidget*(const Play::AdvState&, QWidget* owner, std::function<void()> refresh)>;
    Panel talentPanel, decoPanel;
    std::function<QWidget*(const Play::AdvState&, bool dark)> dexProgress;
    std::function<QWidget*(const Play::AdvState&, QWidget* owner)> dexKills;
    // The gear grid's extra cells 0 and 1; none leaves the cell out.
    std::function<QWidget*(int kind, QWidget* owner, std::function<void()> refresh)> gearCell;
  };

  class Session;

  // Shows the window and returns when it closes; returns at once while one is open.
  static void Open(QWidget* owner, Services services);
  // The window, built and not shown (Open shows it); with its session, which lives as long as
  // the dialog.
  static std::pair<Modal*, std::shared_ptr<Session>> Make(QWidget* owner, Services services);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();

  // The stored page, clamped to 0..3.
  static int StoredPage();
  static QWidget* Tabs(int selected, std::function<void(int)> pick);
  // The windows of the records window: its own and those of the services.
  static AdvOpeners Openers(const Services& services);

  // A monster's name by its place in the kill table: regular 0..111, area elites 112..119, area
  // bosses 120..127, shiny ones from 128; "???" past the table.
  static QString MonsterName(int index);
  // The gear slot's figure: (label, value), rounded half away from zero.
  static std::pair<QString, int64_t> SlotStat(const Play::AdvState& s, int slot);
  static QString SlotStatText(const Play::AdvState& s, int slot);
  static QString StatLabel(int which);  // 0 attack, 1 defence, 2 health
  static QString RankTitle(int level);
  static QString SlotName(int slot);
  // The journey bar's fill: steps over 60 times the areas' lengths, 0..1.
  static double Journey(const Play::AdvState& s);
  // The stats rows (label, value) in order.
  static std::vector<std::pair<QString, QString>> Stats(const Play::AdvState& s);

  // The cards and panels of the pages.
  static QWidget* Card(QWidget* content);
  static QWidget* Section(const QString& title, const QString& note, QWidget* content);
  // The change of class builds the page again (`refresh`) once the pick has closed.
  static QWidget* HeroCard(const Play::AdvState& s, bool dark, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                           std::function<void()> refresh = {});
  static QWidget* StatsCard(const Play::AdvState& s);
  static QWidget* GearGrid(const Play::AdvState& s, QWidget* owner, const Services& services,
                           std::function<void()> refresh);
  static QWidget* TimesCard(const Play::AdvState& s);
  // The save slots with the button for a new adventure; none with fewer than two saves and
  // none to add.
  static QWidget* SlotPanel(QWidget* owner, std::shared_ptr<Play::AdvGame> game);
  static QWidget* SoundPanel(Play::AdvSound& sound);
};

// One open records window: its dialog, the page and the actions the panels share.
class AdvRecord::Session : public std::enable_shared_from_this<AdvRecord::Session> {
 public:
  Session(QWidget* owner, Services services) : owner_(owner), services_(std::move(services)) {}

  // Stores the page, shows it and scrolls to the top.
  void SwitchTo(int page);
  // Builds the current page again at the same scroll place.
  void Refresh();
  // A hint chip's kind: its window, then a refresh (see the window's table).
  void OnAction(int kind);
  // A refresh while this session's dialog is open, nothing after.
  std::function<void()> Forwarder();
  QWidget* Page(int page);
  int CurrentPage() const { return page_; }
  Modal* Dialog() const;
  QWidget* Scroller() const;

 private:
  friend class AdvRecord;
  QWidget* owner_;
  Services services_;
  QPointer<Modal> dialog_;
  QPointer<QWidget> scroller_, tabsHolder_;
  int page_ = 0;
};

}  // namespace Pylonar::UI
