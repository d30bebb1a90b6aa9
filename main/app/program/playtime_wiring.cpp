/*
 * Joins a run's play objects to the main window and hands other parts the callbacks they need.
 * Session and look changes flow into one window-owned object, which counts sessions and drives the
 * trip's minute timer; trip events it yields are shown as notifications. The fossil dig is reached
 * through an adapter and two openers, which the records window takes together with the trip, plant
 * and adventure. Many callbacks run long after wiring, so they hold widgets through guarded
 * pointers and read play state at the moment they are called. The play time itself is held by
 * reference or plain pointer and has to outlive them.
 */
#include "main/app/program/playtime_wiring.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "main/app/program/plant_wiring.h"
#include "main/app/program/play_run_wiring.h"
#include "main/base/lang.h"
#include "main/designs/art/style_art.h"
#include "main/play/time/art/trip_world_art.h"
#include "main/designs/registry/design_table.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/play/dig/art/fossil_design_art.h"
#include "main/play/dig/dig_game.h"
#include "main/play/time/choose/save_choice.h"
#include "main/play/time/watch_credit.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/look.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/adv_deco_win.h"
#include "main/ui/play/adv_skills.h"
#include "main/ui/play/dig_detail.h"
#include "main/ui/play/dig_museum.h"
#include "main/ui/play/records_window.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar {

namespace {

using namespace Play::Time;

// The trip's minute timer and the window's session and focus state, on the play time `play`
// (kept to the end of the process with its holder).
class PlayTimeWindow : public QObject {
 public:
  // The window is dereferenced at once, so it must not be null. As the QObject parent it also owns
  // this object. The closing Update covers sessions that were already open before the signals were
  // connected.
  PlayTimeWindow(UI::MainWindow* window, PlayTime& play) : QObject(window), window_(window), play_(play) {
    play_.window = window;
    WatchOwnWindows(play_);
    entered_ = window->Connected().Entered.connect([this](UI::ISessionView&, uint64_t) { Update(); });
    left_ = window->Connected().Left.connect([this] { Update(); });
    // Setting up the trip's look draws its first means of travel (or a new one when it ran out).
    look_ = UI::Look::Changed().connect([this] {
      if (UI::Look::Current()->Design() == Design::Trip) StepTrip();
      else Update();
    });
    Update();
  }

  void StepTrip() {
    if (auto e = play_.trip->Step()) ShowTripEvent(play_, *e);
    Update();
  }

 private:
  // Recounts the sessions and starts the timer if it is needed, but never stops it. Going from one
  // session to none sets the count to 0 and leaves the timer running; its next firing sees the 0
  // and stops. A session opened before that firing finds the timer running and keeps the minute
  // already begun.
  void Update() {
    if (!window_) return;
    PlayTime& pt = play_;
    // Stored ahead of the early return, so the count stays right while the timer runs or another
    // look is current.
    pt.sessions = static_cast<int>(window_->Connected().Views().size());
    if (timer_.Running() || pt.sessions.load() == 0 || UI::Look::Current()->Design() != Design::Trip) return;
    // Marks when the current minute began; each firing stamps it again before anything else.
    pt.trip->TimerStart = Sys::TickMs();
    timer_.Start(Trip::MinuteMs, Trip::MinuteMs, [this] {
      PlayTime& p = play_;
      p.trip->TimerStart = Sys::TickMs();
      // Conditions are tested before Tick, so a minute that ends without a session or under
      // another look does not advance the trip.
      if (p.sessions.load() == 0 || UI::Look::Current()->Design() != Design::Trip) {
        timer_.Stop();
        return;
      }
      if (auto e = p.trip->Tick()) ShowTripEvent(p, *e);
    });
  }

  QPointer<UI::MainWindow> window_;
  PlayTime& play_;
  UI::UiTimer timer_;
  // Scoped connections break when this object is destroyed, so the lambdas holding its pointer are
  // not called afterwards.
  boost::signals2::scoped_connection entered_, left_, look_;
};

class DigRecordOfGame final : public Play::DigRecord {
 public:
  explicit DigRecordOfGame(std::shared_ptr<Play::Fossils::DigGame> game) : game_(std::move(game)) {}
  std::vector<Fossil> Kinds() override {
    std::vector<Fossil> out;
    for (const auto& k : Play::Fossils::DigKinds::All()) out.push_back({k.Id, k.Name(), k.Rarity, k.Pieces});
    return out;
  }
  std::map<int, uint32_t> Found() override {
    std::map<int, uint32_t> out;
    for (const auto& [id, entry] : *game_->Current().Found) out[id] = static_cast<uint32_t>(entry.Mask);
    return out;
  }
  bool IsActive() override { return game_->IsActive(); }
  bool CapReached() override { return Today().DayCapReached(); }
  // Held at zero: a count one above the cap gives max(0, -1) = 0, not a negative number.
  int DigsLeft() override { return std::max(0, Play::Fossils::DigLog::DayCap - Today().Today); }
  int FoundToday() override { return Today().Today; }
  int DayBonus() override { return Today().DailyDone ? 1 : 0; }
  int Counter() override { return game_->Current().Spare; }
  int CountKinds() override { return game_->Current().CountKinds(); }
  int SumKinds() override { return game_->Current().SumKinds(); }
  // The soil layers the dig site shows, top first.
  std::string LayerName(int layer) override {
    // Out-of-range layers take the nearest end: -2 becomes 0, the topsoil, and 7 becomes 3, the
    // bedrock in the default case.
    switch (std::clamp(layer, 0, 3)) {
      case 0: return Base::Lang::Tr("겉흙");
      case 1: return Base::Lang::Tr("진흙층");
      case 2: return Base::Lang::Tr("모래층");
      default: return Base::Lang::Tr("암반층");
    }
  }
  std::array<uint32_t, 4> SoilColours() override {
    std::array<uint32_t, 4> out{};
    // The result's size sets the loop, so Strata must have at least four entries.
    for (size_t i = 0; i < out.size(); ++i) out[i] = Designs::FossilInk::Strata[i];
    return out;
  }
  void DrawFossil(Designs::Canvas& c, int kind, double x, double y, double w, double h, std::optional<uint32_t> mask,
                  double opacity, uint32_t ghost) override {
    std::optional<int> m;
    // No mask stays distinct from a mask of 0: the first is passed on as nullopt, the second as a
    // real value.
    if (mask) m = static_cast<int>(*mask);
    Play::Fossils::DigSprites::Draw(c, kind, QRectF(x, y, w, h), m, opacity, std::nullopt, ghost);
  }

 private:
  // Asks for the day's key on every call, so the daily figures follow a change of day while the
  // record is held.
  Play::Fossils::DigLog Today() { return game_->Current().ForDay(game_->TodayKey()); }
  std::shared_ptr<Play::Fossils::DigGame> game_;
};
}  // namespace

UI::PlayEvents::Neighbours WirePlayTime(ProgramPlay& play, UI::MainWindow* window) {
  auto* part = new PlayTimeWindow(window, play.Time());
  UI::PlayEvents::Neighbours neighbours;
  // The part dies with the window, while the returned callbacks may be kept longer; a trip step is
  // then simply skipped.
  QPointer<PlayTimeWindow> guard(part);
  neighbours.stepTrip = [guard](const Hosts::Host&) {
    if (guard) guard->StepTrip();
  };
  neighbours.showGrowthCard = [window = QPointer<UI::MainWindow>(window)](int stage) { ShowPlantGrowth(window.data(), stage); };
  // A new-skill card opens the skills window.
  neighbours.openAdventureSkills = [adventure = play.Adventure()](QWidget* owner) {
    // The adventure was taken at wiring time and is shared by this callback. Without one, the card
    // opens nothing.
    if (adventure) UI::AdvSkillWin::Open(owner, adventure);
  };
  // A decoration card opens the decoration window, where the new decoration can be placed.
  neighbours.openAdventureDecos = [adventure = play.Adventure()](QWidget* owner) {
    if (adventure) UI::AdvDecoWin::Show(owner, adventure);
  };
  return neighbours;
}

Play::PlaySaves ProgramPlaySaves(PlayTime& play, QWidget* owner) {
  QPointer<QWidget> guard(owner);
  return play.Exchange().Neighbours(
      [play = &play, guard](const nlohmann::json& local, const nlohmann::json& incoming, Play::PlaySaves::Answer answer) {
        // The question is posted to the UI thread, so both saves are captured by copy: the
        // references may no longer be valid when it runs. The owner may have gone by then too,
        // which the guard turns into null.
        UI::UiTimer::Post([play, guard, local, incoming, answer] {
          auto adventure = play->Games().adventure;
          auto summary = [&adventure](const nlohmann::json& save) {
            // Without an adventure, both sides of the question get a default summary.
            return adventure ? adventure->Summary(save) : AdventureSummary{};
          };
          Play::Time::SaveChoice::Ask(guard.data(), summary(local), summary(incoming), answer);
        });
      });
}

void AddWorldTripDesign(PlayTime& play) {
  Designs::StyleArt::Register(Designs::DesignTable::WorldTrip, Designs::StyleArt::Route::Style,
                              Play::Time::WorldArt::Neighbours([trip = play.trip] { return trip->CurrentState(); }));
}

std::shared_ptr<Play::DigRecord> DigRecordOf(const Play::Games& games) {
  auto game = DigGameOf(games);
  return game ? std::make_shared<DigRecordOfGame>(std::move(game)) : nullptr;
}

std::function<void(QWidget*)> DigMuseumOpener(const Play::Games& games) {
  auto game = DigGameOf(games);
  if (!game) return {};
  // Sharing the game keeps it alive as long as the opener. With no dig the function returned above
  // is empty, and calling an empty std::function throws, so test it first.
  return [game](QWidget* owner) { UI::DigMuseum::Open(owner, game); };
}

std::function<void(QWidget*, int)> DigFossilOpener(const Play::Games& games) {
  auto game = DigGameOf(games);
  if (!game) return {};
  // Current is read when the page is opened, so it shows finds made after the opener was created.
  return [game](QWidget* owner, int kind) { UI::DigDetail::Open(owner, kind, game->Current()); };
}

namespace {

// What the play records window reads of the run's play objects `objects` and of `games`, over
// `window`.
UI::RecordsServices RecordsServicesOf(ProgramPlay& objects, UI::MainWindow* window, const Play::Games& games) {
  PlayTime& play = objects.Time();
  UI::RecordsServices s;
  // Feed and watch are plain pointers into the play time, unlike the shared trip, so the play time
  // must outlive the records window.
  s.feed = &play.feed;
  s.watch = &play.watch;
  // A new credit is built for each call, from the games and shows of that moment.
  s.watchMinute = [p = &play] { WatchCredit(p->watch, p->Games(), p->Shows(), Base::Lang::Tr("놀이 기록 창")).Tick(); };
  s.trip = play.trip;
  s.tripFeed = ProgramTripFeed(play);
  s.fish = objects.Fish();
  s.bugs = BugGameOf(games);
  s.plant = PlantRecordOf(play.Plant());
  s.dig = DigRecordOf(games);
  s.openMuseum = DigMuseumOpener(games);
  s.openFossil = DigFossilOpener(games);
  s.adventure = objects.Adventure();
  s.design = [] { return UI::Look::Current()->Design(); };
  s.unixMs = [] { return Sys::UnixMs(); };
  s.tickMs = [] { return Sys::TickMs(); };
  // Copied from the trip feed, so this must follow the line that fills it.
  s.hour = s.tripFeed.hour;
  QPointer<UI::MainWindow> main(window);
  s.raiseMainWindow = [main] {
    // A hidden main window stays hidden; only a visible one is brought forward.
    if (main && main->isVisible()) main->BringToFront();
  };
  s.ago = [](int64_t ms) { return UI::HomePane::AgoText(ms); };
  return s;
}

// The window follows the adventure while it lives: changes come on the adventure's threads, the
// window reads them on the UI thread.
void FollowAdventure(const std::shared_ptr<Play::AdvGame>& adventure, UI::PlayRecords* records) {
  if (!adventure) return;
  std::weak_ptr<int> alive = records->Alive();
  adventure->Notices().OnChanged([alive, records] {
    UI::UiTimer::Post([alive, records] {
      // Tested inside the posted call, because the window can be destroyed between the post and
      // its run. The weak pointer does not prolong its life, and the plain pointer is used only
      // while the token lives.
      if (!alive.expired()) records->AdventureChanged();
    });
  });
}

}  // namespace

UI::PlayRecords* AttachPlayRecords(ProgramPlay& play, UI::MainWindow* window, const Play::Games& games,
                                   std::shared_ptr<UI::DeskWallpaper> wallpaper) {
  if (!window) return nullptr;
  UI::RecordsServices services = RecordsServicesOf(play, window, games);
  // Has to be set before the services are moved into the window on the next line.
  services.wallpaper = std::move(wallpaper);
  // The main window takes ownership; the pointer returned to the caller is only borrowed.
  auto* records = window->Keep(std::make_unique<UI::PlayRecords>(std::move(services)));
  FollowAdventure(play.Adventure(), records);
  return records;
}

}  // namespace Pylonar
