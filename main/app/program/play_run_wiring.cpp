/*
 * Joins the games, the world trip and the play clock to the running program. ProgramPlay makes its
 * objects through Once, while PlayTime holds the trip with its watch and visits, and wraps the bug
 * hunt, the dig and the adventure in adapters that SavesExchange gets as one PlayGameSet. Trip
 * events and redraws go through UiTimer::Post, so the window is touched in the posted step and not
 * by the caller. Many callbacks hold plain pointers to these objects, which therefore have to live
 * to the end of the process. The games belong in place before the first Exchange(), which takes
 * the set once.
 */
#include "main/app/program/play_run_wiring.h"
#include "main/app/program/serve_wiring.h"

#include <ctime>
#include <mutex>
#include <random>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QWidget>

#include "main/app/program/designs_wiring.h"
#include "main/app/program/per_run.h"
#include "main/app/program/plant_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/storage.h"
#include "main/designs/packs/theme_packs.h"
#include "main/instance/idle.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_hunt_link.h"
#include "main/play/dig/dig_game.h"
#include "main/play/dig/dig_link.h"
#include "main/play/plant/plant.h"
#include "main/play/time/trip_tables.h"
#include "main/play/time/watch_credit.h"
#include "main/serve/listener/host.h"
#include "main/kit/look.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"
#include "platform/x11idle/idle.h"

namespace Pylonar {

namespace {

using namespace Play::Time;

QString Tr(const char* source) { return QString::fromStdString(Base::Lang::Tr(source)); }
// A name of the trip's tables, in the current language.
QString TableName(const char* source) { return QString::fromStdString(Base::Lang::Tr(source)); }

// Marks the last input in the program's own windows on a play time.
class InputWatch : public QObject {
 public:
  InputWatch(QObject* parent, PlayTime* play) : QObject(parent), play_(play) {}
  PlayTime* Play() const { return play_; }

 protected:
  // Only stamps the time of the input. The base class returns false, so the event still reaches
  // its receiver; returning true here would swallow the input of the whole application, since the
  // filter sits on qApp.
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
        play_->lastOwnInput = Sys::TickMs();
        break;
      default:
        break;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  // Kept to the end of the process with its holder.
  PlayTime* play_;
};

// The idle time of the whole system comes first; the program's own last input is used only when
// that can't be read. An own input of 0 means none was seen yet and gives nullopt. The result
// keeps the low 32 bits of the tick, so it wraps about every 49.7 days: a now of 4294967396 with
// 50 ms idle gives 4294967346, which is returned as 50. Compare it only with ticks cut in the same
// way.
std::optional<uint32_t> LastInputTick32(const PlayTime& play) {
  const int64_t now = Sys::TickMs();
  if (auto idle = Sys::TryIdleMilliseconds()) return static_cast<uint32_t>(static_cast<uint64_t>(now - *idle));
  if (const int64_t own = play.lastOwnInput.load(); own != 0) return static_cast<uint32_t>(static_cast<uint64_t>(own));
  return std::nullopt;
}

// A uniform draw below `bound` from one generator, which the trip's threads share.
std::function<int64_t(int64_t)> SharedUniform() {
  struct Source {
    std::mutex mu;
    std::mt19937_64 rng{std::random_device{}()};
  };
  // Copies of a std::function copy its captures, so the generator and its mutex sit behind one
  // shared_ptr: every copy then draws from the same sequence under the same lock. The bound must
  // be at least 1, because the distribution needs its lower end not above its upper one; a bound
  // of 6 gives 0 to 5.
  return [source = std::make_shared<Source>()](int64_t bound) {
    std::lock_guard l(source->mu);
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(source->rng);
  };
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
    // A part that is missing or isn't an object adds nothing. The check on each entry matters too,
    // as value() throws on JSON that isn't an object.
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

// The adventure as the exchange and the watch minutes see it: its export holds the live hero's
// state, the save's name and the other saved heroes by slot number.
class AdventureSaves final : public AdventureGame {
 public:
  explicit AdventureSaves(std::shared_ptr<Play::AdvGame> game) : game_(std::move(game)) {}
  std::optional<nlohmann::ordered_json> ExportJson() override {
    auto save = game_->ExportJson();
    if (!save) return std::nullopt;
    return nlohmann::ordered_json(*save);
  }
  bool ImportJson(const nlohmann::json& save) override { return game_->ImportJson(save); }
  // The seconds played by every hero of the save (a step is one minute of play).
  int64_t Progress(const nlohmann::json& save) override {
    // Sums the live hero and the saved slots with Plus, which stops at INT64_MAX. A live hero of
    // 90 steps and one slot of 30 make 120 steps, so 7200 seconds.
    int64_t steps = 0;
    if (auto live = LiveState(save)) steps = Plus(steps, live->Steps);
    for (const auto& slot : Saved(save)) steps = Plus(steps, slot.State.Steps);
    // The limit is tested before multiplying, since a signed overflow would be undefined.
    return steps > INT64_MAX / 60 ? INT64_MAX : steps * 60;
  }
  bool CanCredit() override { return game_->CanCredit(); }
  void Credit(int minutes) override { game_->Credit(minutes); }
  // Fills in what the save holds and leaves the other fields at their defaults, so a save without
  // a live hero still reports its name, slots and play time.
  AdventureSummary Summary(const nlohmann::json& save) override {
    AdventureSummary s;
    if (!save.is_object()) return s;
    if (auto name = save.find(Play::AdvSaveFile::NameKey); name != save.end() && name->is_string())
      s.heroName = name->get<std::string>();
    if (auto live = LiveState(save)) {
      // Keeps a class number from a foreign or damaged save within 0 to 2.
      s.heroClass = std::clamp(live->HeroClass, 0, 2);
      s.level = live->HeroLevel;
      // The summary's floor is one below the state's and stops at 0: a Floor of 5 gives 4, while 1
      // and 0 both give 0.
      s.floor = std::max(live->Floor - 1, 0);
      s.marked = live->Ascended;
    }
    // Counts every entry under the slots key, also those that Saved() drops because they can't be
    // read, so this number can be higher than the count of heroes in playSeconds.
    if (auto kept = save.find(Play::AdvSaveFile::SlotsKey); kept != save.end() && kept->is_object())
      s.savedSlots = static_cast<int>(kept->size());
    s.playSeconds = Progress(save);
    return s;
  }

 private:
  // Adds without overflow and ignores steps of zero or less, so a negative count can't lower the
  // sum. The subtraction in the test can't overflow itself, as steps is above 0 by then.
  static int64_t Plus(int64_t sum, int64_t steps) { return steps <= 0 ? sum : sum > INT64_MAX - steps ? INT64_MAX : sum + steps; }
  static std::optional<Play::AdvState> LiveState(const nlohmann::json& save) {
    if (!save.is_object()) return std::nullopt;
    auto state = save.find(Play::AdvSaveFile::StateKey);
    if (state == save.end() || !state->is_object()) return std::nullopt;
    // FromJson of the state takes text, so the parsed object is written out again first. Its
    // nullopt is passed on, and callers treat it like a save with no live hero.
    return Play::AdvState::FromJson(state->dump());
  }
  // Returns the slots that can be read; one bad entry is skipped and doesn't cost the others.
  static std::vector<Play::AdvSlots::Slot> Saved(const nlohmann::json& save) {
    std::vector<Play::AdvSlots::Slot> out;
    if (!save.is_object()) return out;
    auto kept = save.find(Play::AdvSaveFile::SlotsKey);
    if (kept == save.end() || !kept->is_object()) return out;
    for (const auto& entry : kept->items())
      if (auto slot = Play::AdvSlots::Slot::FromJson(entry.value())) out.push_back(std::move(*slot));
    return out;
  }
  std::shared_ptr<Play::AdvGame> game_;
};

// The music pack's file of a track file.
std::optional<std::string> PackNameOf(const std::string& file) {
  // The track's index is used directly as the index into the pack's file list, so both lists must
  // keep the same order. An unknown track, or an index past the end of the list, gives nullopt; a
  // negative index would turn into a huge size_t and end there too.
  const auto& files = Designs::PackTable::Adventure().files;
  const auto at = Play::AdvSound::TrackIndex(file);
  if (!at || static_cast<size_t>(*at) >= files.size()) return std::nullopt;
  return files[static_cast<size_t>(*at)].name;
}

// Qt gives no active window while another application has the focus, so that case counts as
// inactive, just like a minimized window.
bool AppActive() {
  const QWidget* w = QApplication::activeWindow();
  return w && !w->isMinimized();
}

}  // namespace

void ShowTripEvent(PlayTime& play, const TripEvent& event) {
  // The event is copied into the step, because the caller's reference may be gone when the step
  // runs. The play time is held by plain pointer and must outlive it.
  UI::UiTimer::Post([play = &play, event] {
    const QString text = TripEventText(event);
    Base::App::Log("World trip: " + text.toStdString());
    // The window is looked up when the step runs and may be gone by then. The log line and
    // tripDrew don't depend on it.
    if (auto* w = play->window.data()) w->Notify(text, QString::fromUtf8("\u2708"));
    if (std::holds_alternative<TripDrew>(event)) play->tripDrew();
  });
}

void WatchOwnWindows(PlayTime& play) {
  // Once per application and play time (a test program makes one after another): the
  // application keeps its input watch.
  if (!qApp) return;
  for (QObject* child : qApp->children())
    if (auto* watch = dynamic_cast<InputWatch*>(child); watch && watch->Play() == &play) return;
  // The signal below reports only changes, so the state at this moment has to be read once, or
  // inFront would stay wrong until the first switch.
  play.inFront = QGuiApplication::applicationState() == Qt::ApplicationActive;
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                   [play = &play](Qt::ApplicationState s) { play->inFront = s == Qt::ApplicationActive; });
  // Making the watch a child of qApp does two things: it is deleted with the application, and the
  // search above finds it on a later call, which then adds neither a second filter nor a second
  // connection.
  qApp->installEventFilter(new InputWatch(qApp, &play));
}

// Members are initialized in the order the class declares them, whatever the order here, so use
// has to be declared before watch, and watch and visits before trip. The callbacks capture this,
// so the object must stay at its address. The design, the day and the home city are worked out at
// each call, not fixed at construction.
PlayTime::PlayTime()
    : use(PlayUse::Sources{[] { return Sys::TickMs(); }, [this] { return inFront.load(); },
                           [this] { return LastInputTick32(*this); }}),
      watch(Base::Storage::DataFolder() / PlayWatch::FileName, use, [] { return UI::Look::Current()->Design(); },
            [] { return PlayWatch::LocalDayNumber(Sys::UnixMs()); }),
      visits(Base::Storage::DataFolder() / TripVisits::FileName, [] { return Sys::UnixMs(); }),
      trip(std::make_shared<Trip>(
          Base::Storage::DataFolder() / Trip::FileName, visits, watch,
          Trip::Neighbours{[] { return Sys::UnixMs(); }, SharedUniform(),
                      [] { return TripTables::HomeCity(TripTables::SystemRegion(), Base::Lang::Current()); }})),
      feed([] { return Sys::UnixMs(); }) {
  use.SetSessionActive([this] { return sessions.load() > 0; });
}

// Passing null takes the game out again, instead of leaving an adapter around a null pointer that
// its methods would follow.
void PlayTime::SetBugGame(std::shared_ptr<Play::Bugs::BugGame> game) {
  bugs_ = game ? std::make_shared<BugMinutes>(std::move(game)) : nullptr;
}

void PlayTime::SetDigGame(std::shared_ptr<Play::Fossils::DigGame> game) {
  dig_ = game ? std::make_shared<DigMinutes>(std::move(game)) : nullptr;
}

void PlayTime::SetPlant(std::shared_ptr<Play::Plant> plant) { plant_ = std::move(plant); }

void PlayTime::SetAdventure(std::shared_ptr<Play::AdvGame> game) {
  adventure_ = game ? std::make_shared<AdventureSaves>(std::move(game)) : nullptr;
}

// A game that hasn't been set stays a null pointer in the set, so users of it have to test each
// one.
PlayGameSet PlayTime::Games() {
  PlayGameSet g;
  g.trip = trip;
  g.adventure = adventure_;
  g.bug = bugs_;
  g.dig = dig_;
  g.fishing = fishing_;
  g.plant = plant_;
  return g;
}

PlayShows PlayTime::Shows() {
  PlayShows s;
  // The play time is kept to the end of the process with its holder.
  s.tripEvent = [this](const TripEvent& event) { ShowTripEvent(*this, event); };
  // Window lookup happens inside the posted step, not here, so a window that closed in between is
  // seen as null.
  s.plantStage = [this](int stage) {
    UI::UiTimer::Post([this, stage] { ShowPlantGrowth(window.data(), stage); });
  };
  s.redraw = [this] {
    UI::UiTimer::Post([this] {
      if (auto* w = window.data()) w->update();
    });
  };
  return s;
}

// Made at the first call and then reused. Games() and the translated label are evaluated only
// then: a game set afterwards isn't in the set passed on, and a later change of language doesn't
// translate the label anew.
SavesExchange& PlayTime::Exchange() {
  if (!exchange_)
    exchange_ = std::make_unique<SavesExchange>(Base::Storage::DataFolder() / SavesExchange::FileName, watch, Games(),
                                                Shows(), Base::Lang::Tr("다른 기기의 놀이 시간"),
                                                [] { return Sys::UnixMs(); });
  return *exchange_;
}

// Tests the kinds of event in turn; whatever is not a draw, an arrival or a finished lap gets the
// text about resuming the trip. A new kind of event therefore needs its own branch above the last
// line.
QString TripEventText(const TripEvent& event) {
  const auto& modes = TripTables::Modes();
  const auto& cities = TripTables::Cities();
  // Clamping keeps a bad index inside the table, so 35 is shown as city 29. This relies on the
  // table having at least 30 cities.
  auto city = [&cities](int i) { return TableName(cities[static_cast<size_t>(std::clamp(i, 0, 29))].Name.c_str()); };
  if (const auto* d = std::get_if<TripDrew>(&event))
    return QString::fromStdString(Base::Lang::TrFormat(
        "이번에는 {0}(으)로 여행합니다",
        TableName(modes[static_cast<size_t>(std::clamp(d->Mode, 0, TripTables::ModeCount - 1))].Name.c_str()).toStdString()));
  if (const auto* a = std::get_if<TripArrived>(&event))
    return QString::fromStdString(Base::Lang::TrFormat("{0}에 도착했습니다. 다음은 {1}까지 {2} km",
                                                       city(a->City).toStdString(), city(a->Next).toStdString(),
                                                       a->NextKm));
  // The sentence shows the lap count itself, while the title is picked by LapIndex, which maps the
  // count to a place in the title table.
  if (const auto* l = std::get_if<TripLap>(&event))
    return QString::fromStdString(Base::Lang::TrFormat(
        "세계 일주 {0}바퀴를 마쳤습니다: {1}", l->Laps,
        TableName(TripTables::LapTitles()[static_cast<size_t>(TripTables::LapIndex(l->Laps))].c_str()).toStdString()));
  return Tr("쉬는 동안 멈췄던 여행을 다시 이어 갑니다");
}

// The callbacks share ownership of the trip instead of pointing at the play time, so the feed
// stays usable on its own.
Play::Time::TripFeed ProgramTripFeed(PlayTime& play) {
  Play::Time::TripFeed feed;
  feed.state = [trip = play.trip] { return trip->CurrentState(); };
  feed.active = [trip = play.trip] { return trip->IsActive(); };
  feed.unixMs = [] { return Sys::UnixMs(); };
  feed.hour = [] {
    // Milliseconds become the whole seconds that time_t counts here. localtime_r writes into the
    // local struct, so calls from several threads don't share a buffer as they would with
    // localtime.
    const std::time_t t = static_cast<std::time_t>(Sys::UnixMs() / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_hour;
  };
  return feed;
}

UI::TripRecordServices ProgramTripRecord(PlayTime& play) {
  UI::TripRecordServices s;
  s.feed = ProgramTripFeed(play);
  s.setHome = [trip = play.trip](int city) { trip->SetHome(city); };
  // Unlike setHome, which shares ownership of the trip, this one holds the play time by plain
  // pointer and needs it to stay alive.
  s.visit = [play = &play](const std::string& city) { return play->visits.Get(city); };
  return s;
}

std::shared_ptr<ProgramPlay> ProgramPlay::Make() {
  std::shared_ptr<ProgramPlay> play(new ProgramPlay);
  // Plain pointers to the objects made later, such as the play time in the adventure's callbacks,
  // rely on this holder never being released while the program runs.
  KeepToTheEnd(play);
  return play;
}

PlayTime& ProgramPlay::Time() {
  return *Once(time_, [] { return std::make_shared<PlayTime>(); });
}

// Its answers are shared with the game's neighbours, so it is made with the adventure.
std::shared_ptr<Play::AdventureLink::Window> ProgramPlay::AdventureWindow() {
  return Once(adventureWindow_, [] { return std::make_shared<Play::AdventureLink::Window>(); });
}

std::shared_ptr<Play::AdvGame> ProgramPlay::Adventure() {
  // The making step itself calls Time() and AdventureWindow(), so Once must allow a nested call
  // for another member. None of those may ask for the adventure in turn, or the making would wait
  // on itself.
  return Once(adventure_, [this] {
    PlayTime* play = &Time();
    Play::AdvGame::Neighbours h;
    h.designCurrent = [] { return UI::Look::Current()->Design() == Play::AdventureDesign; };
    h.idleMs = [] { return static_cast<int64_t>(Idle::Milliseconds()); };
    h.playFeed = [play](const nlohmann::json& event) { play->feed.Push(event); };
    h.playEvent = [play](int zone, int floor) {
      play->companions({{"game", Play::AdventureDesign}, {"event", 0}, {"zone", zone}, {"floor", floor}});
    };
    // Has to come before h is moved into the game; afterwards the window's answers would go into a
    // moved-from object.
    Play::UseWindow(h, AdventureWindow());
    return std::make_shared<Play::AdvGame>(Base::Storage::DataFolder(), std::move(h));
  });
}

std::shared_ptr<Play::Fish::FishGame> ProgramPlay::Fish() {
  return Once(fish_, [] {
    Play::Fish::FishGame::Rules rules;
    rules.designCurrent = [] { return UI::Look::Current()->Design() == Play::Fish::FishGame::Design; };
    rules.tickMs = [] { return Sys::TickMs(); };
    rules.hourAndMonth = [] {
      // Hour and month come from one reading of the clock, so they belong together. With two
      // readings around midnight on 31 January, hour 23 could be paired with month 2.
      const QDateTime now = QDateTime::currentDateTime();
      return std::pair{now.time().hour(), now.date().month()};
    };
    return std::make_shared<Play::Fish::FishGame>(Base::Storage::DataFolder() / Play::Fish::FishGame::FileName,
                                                  std::move(rules));
  });
}

std::shared_ptr<FishingLink> ProgramPlay::Fishing() {
  return Once(fishing_, [this] { return std::make_shared<FishingLink>(Fish()); });
}

Designs::ThemePacks& ProgramPlay::Packs() { return *Once(packs_, [] { return MakeDesignPacks(); }); }

// The adventure's sounds play the music pack of the design packs: the packs tell the sounds of
// their progress, and go on after each file only while some part of the program asks for music.
Play::AdvSound& ProgramPlay::AdventureSound() {
  return *Once(sound_, [this] {
    Designs::ThemePacks* packs = &Packs();
    Play::AdvSound::Neighbours h;
    h.appActive = AppActive;
    h.packFile = [packs](const std::string& file) -> std::optional<std::filesystem::path> {
      const auto name = PackNameOf(file);
      return name ? packs->PathOf(Designs::PackTable::Adventure(), *name) : std::nullopt;
    };
    h.ensurePack = [packs](const std::string& file) { packs->Start(Designs::PackTable::Adventure(), PackNameOf(file), false); };
    h.postToUi = [](std::function<void()> step) { UI::UiTimer::Post(std::move(step)); };
    h.packState = [packs] {
      const Designs::PackState s = packs->StateOf(Designs::PackTable::Adventure());
      // The fields are filled by position, so their order must match the sound's own struct; a
      // swap of two of the same type would compile unnoticed.
      return Play::AdvSound::PackState{s.have, s.total, s.busy, s.failed, s.bytes};
    };
    h.fetchPack = [packs] { packs->Start(Designs::PackTable::Adventure(), std::nullopt, true); };
    auto sound = std::make_shared<Play::AdvSound>(Base::Storage::DataFolder(), Play::SystemSoundOut(), std::move(h));
    // A run's objects are kept to the end of the process, so the packs may reach the sounds.
    packs->OnChanged([s = sound.get()] { s->PackChanged(); });
    packs->SetMayContinue([s = sound.get()] { return s->InUse(); });
    return sound;
  });
}

// Flattens a catch into plain fields. A fish gives its kind's name and id; otherwise the id is 0
// and the name comes from the junk number, if that is in range. With neither, the species keeps
// its default.
Play::FishCatch FishingLink::ToCard(const Play::Fish::Catch& c) {
  Play::FishCatch card;
  if (c.Kind) card.species = c.Kind->Name();
  else if (c.Junk >= 0 && c.Junk < Play::Fish::FishKinds::JunkCount) card.species = Play::Fish::FishKinds::JunkName(c.Junk);
  card.size = c.Size;
  card.kindId = c.Kind ? c.Kind->Id : 0;
  card.junk = c.Junk;
  card.weight = c.Weight;
  card.gold = c.Shiny;
  card.isNew = c.New;
  card.record = c.Record;
  card.big = c.Big;
  card.huge = c.Huge;
  card.trophy = c.Trophy;
  card.place = c.Spot;
  return card;
}

// The way back from ToCard. The kind is looked up by id and the card's species text is not read,
// so a card with an unknown id comes back without a kind.
Play::Fish::Catch FishingLink::FromCard(const Play::FishCatch& card) {
  Play::Fish::Catch c;
  if (const auto* kind = Play::Fish::FishKinds::Find(card.kindId)) c.Kind = *kind;
  // A catch is either a fish or junk: once a kind is found, the junk number is forced to -1,
  // whatever the card says.
  c.Junk = c.Kind ? -1 : card.junk;
  c.Size = card.size;
  c.Weight = card.weight;
  c.Shiny = card.gold;
  c.New = card.isNew;
  c.Record = card.record;
  c.Big = card.big;
  c.Huge = card.huge;
  c.Trophy = card.trophy;
  c.Spot = card.place;
  return c;
}

// Hands the catch only to the caller; the listener set with OnCatch is not told, as it is by
// CatchNow.
std::optional<Play::FishCatch> FishingLink::CatchAt(const std::string& hostId, const std::string& hostTitle) {
  auto c = game_->CatchOnConnect(hostId, hostTitle);
  return c ? std::optional(ToCard(*c)) : std::nullopt;
}

// There is one listener: a new one replaces the last, and an empty function removes it.
void FishingLink::OnCatch(std::function<void(const Play::FishCatch&)> caught) {
  std::lock_guard l(lock_);
  caught_ = std::move(caught);
}

std::optional<Play::FishCatch> FishingLink::CatchNow(const std::string& source) {
  auto c = game_->CatchNow(source);
  if (!c) return std::nullopt;
  Play::FishCatch card = ToCard(*c);
  std::function<void(const Play::FishCatch&)> caught;
  {
    std::lock_guard l(lock_);
    // The listener is copied under the lock and called after its release, so it may itself call
    // OnCatch without blocking. In exchange, a listener that is replaced at this moment can still
    // get this one catch.
    caught = caught_;
  }
  if (caught) caught(card);
  return card;
}

// The cast gives null both for an empty pointer and for a link of another type, so callers get
// null in either case and must test for it.
std::shared_ptr<Play::Fossils::DigGame> DigGameOf(const Play::Games& games) {
  auto link = std::dynamic_pointer_cast<Play::Fossils::DigLink>(games.dig);
  return link ? link->Game() : nullptr;
}

std::shared_ptr<Play::Bugs::BugGame> BugGameOf(const Play::Games& games) {
  auto link = std::dynamic_pointer_cast<Play::Bugs::BugHuntLink>(games.bugs);
  return link ? link->Game() : nullptr;
}

}  // namespace Pylonar
