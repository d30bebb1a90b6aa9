#include "main/app/program/playtime_wiring.h"

#include "main/app/program/per_run.h"

#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include "main/app/program/plant_wiring.h"
#include "main/app/program/play_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include "main/app/program/play_art_wiring.h"
#include "main/designs/art/style_art.h"
#include "main/designs/art/trip_world_art.h"
#include "main/designs/registry/design_table.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/dig/dig_game.h"
#include "main/play/plant/plant.h"
#include "main/play/time/watch_credit.h"
#include "main/play/time/choose/save_choice.h"
#include "main/play/time/trip_tables.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/play/adv_deco_win.h"
#include "main/ui/play/adv_skills.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/play/records_window.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"
#include "platform/x11idle/idle.h"

namespace Pylonar {

namespace {

using namespace Play::Time;

QString Tr(const char* source) { return QString::fromStdString(Base::Lang::Tr(source)); }
// A name of the trip's tables, in the current language.
QString TableName(const char* source) { return QString::fromStdString(Base::Lang::Tr(source)); }

// The tick of the last keyboard or mouse input in the program's own windows; the X server's
// idle time cannot be read on every desktop.
std::atomic<int64_t> lastOwnInput{0};

class InputWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
        lastOwnInput = Sys::TickMs();
        break;
      default:
        break;
    }
    return QObject::eventFilter(o, e);
  }
};

std::optional<uint32_t> LastInputTick32() {
  const int64_t now = Sys::TickMs();
  if (auto idle = Sys::TryIdleMilliseconds()) return static_cast<uint32_t>(static_cast<uint64_t>(now - *idle));
  if (const int64_t own = lastOwnInput.load(); own != 0) return static_cast<uint32_t>(static_cast<uint64_t>(own));
  return std::nullopt;
}

int64_t SharedUniform(int64_t bound) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard l(mu);
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(rng);
}

// The bug hunt as the exchange and the watch minutes see it.
class BugMinutes final : public MinuteGame {
 public:
  explicit BugMinutes(std::shared_ptr<Play::Bugs::BugGame> game) : game_(std::move(game)) {}
  std::optional<nlohmann::ordered_json> ExportJson() override { return game_->ExportJson(); }
  bool ImportJson(const nlohmann::json& save) override { return game_->ImportJson(save); }
  // Every kind's count and every junk count.
  int64_t Progress(const nlohmann::json& save) override {
    int64_t sum = 0;
    if (auto bugs = save.find("bugs"); bugs != save.end() && bugs->is_object())
      for (const auto& [id, entry] : bugs->items())
        if (entry.is_object()) sum += ReadCount(entry.value("count", nlohmann::json()));
    if (auto junk = save.find("counts"); junk != save.end() && junk->is_object())
      for (const auto& [index, count] : junk->items()) sum += ReadCount(count);
    return sum;
  }
  void Credit(int64_t minutes, const std::string& source) override { game_->Credit(minutes, source); }

 private:
  static int64_t ReadCount(const nlohmann::json& v) {
    return v.is_number_integer() && !v.is_number_unsigned() ? std::max<int64_t>(v.get<int64_t>(), 0) : 0;
  }
  std::shared_ptr<Play::Bugs::BugGame> game_;
};

// The fossil dig as the exchange and the watch minutes see it.
class DigMinutes final : public MinuteGame {
 public:
  explicit DigMinutes(std::shared_ptr<Play::Fossils::DigGame> game) : game_(std::move(game)) {}
  std::optional<nlohmann::ordered_json> ExportJson() override { return game_->ExportJson(); }
  bool ImportJson(const nlohmann::json& save) override { return game_->ImportJson(save); }
  // The digs made.
  int64_t Progress(const nlohmann::json& save) override {
    auto digs = save.find("digs");
    return digs != save.end() && digs->is_number_integer() && !digs->is_number_unsigned()
               ? std::max<int64_t>(digs->get<int64_t>(), 0)
               : 0;
  }
  void Credit(int64_t minutes, const std::string& source) override { game_->Credit(minutes, source); }

 private:
  std::shared_ptr<Play::Fossils::DigGame> game_;
};

void ShowTripEvent(const TripEvent& event) {
  UI::UiTimer::Post([event] {
    const QString text = TripEventText(event);
    Base::App::Log("World trip: " + text.toStdString());
    if (auto* w = ProgramPlayTime().window.data()) w->Notify(text, QString::fromUtf8("\u2708"));
    if (std::holds_alternative<TripDrew>(event)) ProgramPlayTime().tripDrew();
  });
}

// The trip's minute timer and the window's session and focus state.
class PlayTimeWindow : public QObject {
 public:
  explicit PlayTimeWindow(UI::MainWindow* window) : QObject(window), window_(window) {
    ProgramPlayTime().window = window;
    WatchOwnWindows();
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
    if (auto e = ProgramPlayTime().trip->Step()) ShowTripEvent(*e);
    Update();
  }

 private:
  void Update() {
    if (!window_) return;
    PlayTime& pt = ProgramPlayTime();
    pt.sessions = static_cast<int>(window_->Connected().Views().size());
    if (timer_.Running() || pt.sessions.load() == 0 || UI::Look::Current()->Design() != Design::Trip) return;
    pt.trip->TimerStart = Sys::TickMs();
    timer_.Start(Trip::MinuteMs, Trip::MinuteMs, [this] {
      PlayTime& p = ProgramPlayTime();
      p.trip->TimerStart = Sys::TickMs();
      if (p.sessions.load() == 0 || UI::Look::Current()->Design() != Design::Trip) {
        timer_.Stop();
        return;
      }
      if (auto e = p.trip->Tick()) ShowTripEvent(*e);
    });
  }

  QPointer<UI::MainWindow> window_;
  UI::UiTimer timer_;
  boost::signals2::scoped_connection entered_, left_, look_;
};

}  // namespace

void WatchOwnWindows() {
  // Once per application: a test program makes one after another.
  static QPointer<QCoreApplication> watched;
  if (!qApp || watched == qApp) return;
  watched = qApp;
  ProgramPlayTime().inFront = QGuiApplication::applicationState() == Qt::ApplicationActive;
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                   [](Qt::ApplicationState s) { ProgramPlayTime().inFront = s == Qt::ApplicationActive; });
  qApp->installEventFilter(new InputWatch(qApp));
}

PlayTime::PlayTime()
    : use(PlayUse::Sources{[] { return Sys::TickMs(); }, [this] { return inFront.load(); }, LastInputTick32}),
      watch(Base::Storage::DataFolder() / PlayWatch::FileName, use, [] { return UI::Look::Current()->Design(); },
            [] { return PlayWatch::LocalDayNumber(Sys::UnixMs()); }),
      visits(Base::Storage::DataFolder() / TripVisits::FileName, [] { return Sys::UnixMs(); }),
      trip(std::make_shared<Trip>(
          Base::Storage::DataFolder() / Trip::FileName, visits, watch,
          Trip::Neighbours{[] { return Sys::UnixMs(); }, SharedUniform,
                      [] { return TripTables::HomeCity(TripTables::SystemRegion(), Base::Lang::Current()); }})),
      feed([] { return Sys::UnixMs(); }) {
  use.SetSessionActive([this] { return sessions.load() > 0; });
}

namespace {
PerRun<PlayTime> RunPlayTime([] { return std::make_shared<PlayTime>(); });
}  // namespace

PlayTime& ProgramPlayTime() { return *RunPlayTime.Get(); }

void PlayTime::SetBugGame(std::shared_ptr<Play::Bugs::BugGame> game) {
  bugs_ = game ? std::make_shared<BugMinutes>(std::move(game)) : nullptr;
}

void PlayTime::SetDigGame(std::shared_ptr<Play::Fossils::DigGame> game) {
  dig_ = game ? std::make_shared<DigMinutes>(std::move(game)) : nullptr;
}

void PlayTime::SetPlant(std::shared_ptr<Play::Plant> plant) { plant_ = std::move(plant); }

PlayGameSet PlayTime::Games() {
  PlayGameSet g;
  g.trip = trip;
  g.bug = bugs_;
  g.dig = dig_;
  g.fishing = fishing_;
  g.plant = plant_;
  return g;
}

PlayShows PlayTime::Shows() {
  PlayShows s;
  s.tripEvent = ShowTripEvent;
  s.plantStage = [](int stage) {
    UI::UiTimer::Post([stage] { ShowPlantGrowth(ProgramPlayTime().window.data(), stage); });
  };
  s.redraw = [] {
    UI::UiTimer::Post([] {
      if (auto* w = ProgramPlayTime().window.data()) w->update();
    });
  };
  return s;
}

SavesExchange& PlayTime::Exchange() {
  if (!exchange_)
    exchange_ = std::make_unique<SavesExchange>(Base::Storage::DataFolder() / SavesExchange::FileName, watch, Games(),
                                                Shows(), Base::Lang::Tr("다른 기기의 놀이 시간"),
                                                [] { return Sys::UnixMs(); });
  return *exchange_;
}

UI::PlayEvents::Neighbours WirePlayTime(UI::MainWindow* window) {
  auto* part = new PlayTimeWindow(window);
  UI::PlayEvents::Neighbours neighbours;
  QPointer<PlayTimeWindow> guard(part);
  neighbours.stepTrip = [guard](const Hosts::Host&) {
    if (guard) guard->StepTrip();
  };
  neighbours.showGrowthCard = [window = QPointer<UI::MainWindow>(window)](int stage) { ShowPlantGrowth(window.data(), stage); };
  // A new-skill card opens the skills window.
  neighbours.openAdventureSkills = [](QWidget* owner) {
    if (auto adventure = ProgramAdventure()) UI::AdvSkillWin::Open(owner, adventure);
  };
  // A decoration card opens the decoration window, where the new decoration can be placed.
  neighbours.openAdventureDecos = [](QWidget* owner) {
    if (auto adventure = ProgramAdventure()) UI::AdvDecoWin::Show(owner, adventure);
  };
  return neighbours;
}

Play::PlaySaves ProgramPlaySaves(QWidget* owner) {
  QPointer<QWidget> guard(owner);
  return ProgramPlayTime().Exchange().Neighbours(
      [guard](const nlohmann::json& local, const nlohmann::json& incoming, Play::PlaySaves::Answer answer) {
        UI::UiTimer::Post([guard, local, incoming, answer] {
          SavesExchange& x = ProgramPlayTime().Exchange();
          auto summary = [&x](const nlohmann::json& save) {
            AdventureSummary s;
            s.playSeconds = x.Progress(Kind::Adventure, save);
            return s;
          };
          Play::Time::SaveChoice::Ask(guard.data(), summary(local), summary(incoming), answer);
        });
      });
}

void AddWorldTripDesign() {
  Designs::StyleArt::Register(Designs::DesignTable::WorldTrip, Designs::StyleArt::Route::Style,
                              Designs::WorldArt::Neighbours([] { return ProgramPlayTime().trip->CurrentState(); }));
}

Designs::TripFeed ProgramTripFeed() {
  Designs::TripFeed feed;
  feed.state = [] { return ProgramPlayTime().trip->CurrentState(); };
  feed.active = [] { return ProgramPlayTime().trip->IsActive(); };
  feed.unixMs = [] { return Sys::UnixMs(); };
  feed.hour = [] {
    const std::time_t t = static_cast<std::time_t>(Sys::UnixMs() / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_hour;
  };
  return feed;
}

UI::PlayRecords* AttachPlayRecords(UI::MainWindow* window, const Play::Games& games) {
  if (!window) return nullptr;
  PlayTime& play = ProgramPlayTime();
  UI::RecordsServices s;
  s.feed = &play.feed;
  s.watch = &play.watch;
  s.watchMinute = [] {
    PlayTime& p = ProgramPlayTime();
    WatchCredit(p.watch, p.Games(), p.Shows(), Base::Lang::Tr("놀이 기록 창")).Tick();
  };
  s.trip = play.trip;
  s.tripFeed = ProgramTripFeed();
  s.fish = ProgramFishGame();
  s.bugs = BugGameOf(games);
  s.plant = PlantRecordOf(play.Plant());
  s.dig = DigRecordOf(games);
  s.openMuseum = DigMuseumOpener(games);
  s.openFossil = DigFossilOpener(games);
  s.adventure = ProgramAdventure();
  s.design = [] { return UI::Look::Current()->Design(); };
  s.unixMs = [] { return Sys::UnixMs(); };
  s.tickMs = [] { return Sys::TickMs(); };
  s.hour = s.tripFeed.hour;
  QPointer<UI::MainWindow> main(window);
  s.raiseMainWindow = [main] {
    if (main && main->isVisible()) main->BringToFront();
  };
  s.ago = [](int64_t ms) { return UI::HomePane::AgoText(ms); };
  auto* records = window->Keep(std::make_unique<UI::PlayRecords>(std::move(s)));
  if (auto adventure = ProgramAdventure()) {
    std::weak_ptr<int> alive = records->Alive();
    // Changes come on the adventure's threads; the window reads them on the UI thread.
    adventure->OnChanged([alive, records] {
      UI::UiTimer::Post([alive, records] {
        if (!alive.expired()) records->AdventureChanged();
      });
    });
  }
  return records;
}

UI::TripRecordServices ProgramTripRecord() {
  UI::TripRecordServices s;
  s.feed = ProgramTripFeed();
  s.setHome = [](int city) { ProgramPlayTime().trip->SetHome(city); };
  s.visit = [](const std::string& city) { return ProgramPlayTime().visits.Get(city); };
  return s;
}

QString TripEventText(const TripEvent& event) {
  const auto& modes = TripTables::Modes();
  const auto& cities = TripTables::Cities();
  auto city = [&cities](int i) { return TableName(cities[static_cast<size_t>(std::clamp(i, 0, 29))].Name.c_str()); };
  if (const auto* d = std::get_if<TripDrew>(&event))
    return QString::fromStdString(Base::Lang::TrFormat(
        "이번에는 {0}(으)로 여행합니다",
        TableName(modes[static_cast<size_t>(std::clamp(d->Mode, 0, TripTables::ModeCount - 1))].Name.c_str()).toStdString()));
  if (const auto* a = std::get_if<TripArrived>(&event))
    return QString::fromStdString(Base::Lang::TrFormat("{0}에 도착했습니다. 다음은 {1}까지 {2} km",
                                                       city(a->City).toStdString(), city(a->Next).toStdString(),
                                                       a->NextKm));
  if (const auto* l = std::get_if<TripLap>(&event))
    return QString::fromStdString(Base::Lang::TrFormat(
        "세계 일주 {0}바퀴를 마쳤습니다: {1}", l->Laps,
        TableName(TripTables::LapTitles()[static_cast<size_t>(TripTables::LapIndex(l->Laps))].c_str()).toStdString()));
  return Tr("쉬는 동안 멈췄던 여행을 다시 이어 갑니다");
}

}  // namespace Pylonar
