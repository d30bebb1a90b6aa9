/*
 * Turns what the games report and what the sessions do into toast cards, minute ticks and panel
 * refreshes. HookPlay connects both sides: game callbacks are posted and dropped if this object
 * has gone, while session changes refresh a shared snapshot that the adventure's providers read. A
 * new connection is watched until its view is ready, then StartNeighbours runs the catch, the
 * watering and the minute timers for it. Each find ends in a Show...Toast method that builds a
 * card and hands it to Present. HookPlay has to run before any of this happens.
 */
#include "main/ui/play/play_events.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/hosts/host.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/qt_text.h"
#include "main/kit/session_view.h"
#include "main/kit/ui.h"
#include "main/ui/play/play_picture.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"
#include "platform/clock.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::AdventureToast;

namespace {
const QString Separator = QStringLiteral(" · ");

// The cards' fixed colours (they do not follow the look).
constexpr uint32_t AdventureBack = 0xF2232838, AdventureSub = 0xFFC3CADB;
constexpr uint32_t CardBack = 0xF51C212C, CardLine = 0xFF394154, RareLine = 0xFFE3B341;
constexpr uint32_t TitleInk = 0xFFF3F5F9, BodyInk = 0xFFB5BDCC, Rule = 0xFF3A4356;
constexpr uint32_t BugTileBack = 0xFF283041, BugTileLine = 0xFF47516A;
constexpr uint32_t DigTop = 0xFF5E4937, DigBottom = 0xFF33271E, DigColumn = 0xFF8C7761, DigStrata = 0xFF6A5847;

bool LookIs(const char* design) { return Look::Current()->Design() == design; }

// An event card: a rounded box in fixed colours with its shadow (offset 0,6, soft, black at
// alpha 46) in the margin that the toast place leaves around every card. A press on it takes
// it away at once while it is still the card shown.
class EventCard : public QWidget {
 public:
  // The toast place sets the painted box 10 in from the sides, 7 from the top, 13 from the bottom.
  static constexpr int Side = 10, Top = 7, Bottom = 13;
  // The contents margins add the padding to the shadow's margin, so that a layout on the card
  // stays inside the painted box and off the shadow.
  EventCard(ToastHost* host, uint32_t back, uint32_t line, double lineWidth, double radius, QMargins padding)
      : host_(host), back_(back), line_(line), lineWidth_(lineWidth), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    setContentsMargins(Side + padding.left(), Top + padding.top(), Side + padding.right(), Bottom + padding.bottom());
  }
  std::function<void()> pressed;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(Side, Top, -Side, -Bottom);
    double r = radius_ * Look::CornerScale();
    p.setPen(Qt::NoPen);
    // Soft layers below the box, 6 lower, fading outwards; together about alpha 46 at the core.
    for (int i = 9; i >= 1; i -= 2) {
      p.setBrush(QColor(0, 0, 0, 46 / 5));
      p.drawRoundedRect(box.adjusted(-i + 2, -i + 6 + 2, i - 2, i + 6 - 2 - 4), r + i, r + i);
    }
    p.setBrush(QColor::fromRgba(back_));
    p.setPen(QPen(QColor::fromRgba(line_), lineWidth_));
    // The box is drawn in by half the pen, so the whole border lies inside it. A width of 0 is
    // Qt's one pixel cosmetic pen and not an absent one, so cards without a border pass a line of
    // the fill's own colour or a transparent one.
    double h = lineWidth_ / 2;
    p.drawRoundedRect(box.adjusted(h, h, -h, -h), r, r);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    // The callback is copied to the stack before Clear, so that running it afterwards reads no
    // member of a card that may already be on its way out.
    auto run = pressed;
    // A card that has been replaced must not clear its successor, hence the check that it is still
    // the one shown.
    if (host_ && host_->Card() == this) host_->Clear();
    if (run) run();
  }

 private:
  QPointer<ToastHost> host_;
  uint32_t back_, line_;
  double lineWidth_, radius_;
};

// A rounded tile: a fill (or a vertical gradient), a border, clipping its child.
class Tile : public QWidget {
 public:
  Tile(QSize size, uint32_t top, uint32_t bottom, uint32_t line) : top_(top), bottom_(bottom), line_(line) {
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = 6 * Look::CornerScale();
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor::fromRgba(top_));
    g.setColorAt(1, QColor::fromRgba(bottom_));
    p.setBrush(g);
    // A line colour of 0 means no border, as the dig's tile asks for. The half pixel inset below
    // puts a 1 wide pen on whole pixels instead of across two.
    p.setPen(line_ ? QPen(QColor::fromRgba(line_), 1) : Qt::NoPen);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }

 private:
  uint32_t top_, bottom_, line_;
};

TextBlock* Label(const QString& text, double size, uint32_t ink, int weight, bool wrap = false) {
  return Ui::Text(text, size, Tone::Fixed(ink), weight, wrap);
}

// A badge: a pill in its colour with a white label.
QWidget* Badge(const QString& label, uint32_t colour) {
  class Pill : public QWidget {
   public:
    explicit Pill(uint32_t c) : c_(c) {}

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(c_));
      double r = 6 * Look::CornerScale();
      p.drawRoundedRect(rect(), r, r);
    }

   private:
    uint32_t c_;
  };
  auto* pill = new Pill(colour);
  pill->setObjectName("PlayBadge");
  auto* box = new QHBoxLayout(pill);
  box->setContentsMargins(5, 1, 5, 1);
  box->addWidget(Label(label, 10.5, 0xFFFFFFFF, 800), 0, Qt::AlignCenter);
  return pill;
}

QWidget* RuleLine() {
  auto* line = new QWidget;
  line->setFixedSize(120, 1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(Rule));
  line->setPalette(pal);
  return line;
}

// A text of at most two lines, cut with an ellipsis.
TextBlock* TwoLines(const QString& text, int width) {
  auto* t = Label(text, 12, BodyInk, 400, true);
  t->setMaximumWidth(width);
  // A wrapping label asks for little width; it takes what its text needs, up to the limit.
  t->setMinimumWidth(std::min(width, t->fontMetrics().horizontalAdvance(text) + 2));
  // The height cap is what limits the text to two lines; the 2 extra pixels are slack, so that the
  // second line is not cut by rounding.
  t->setMaximumHeight(t->fontMetrics().lineSpacing() * 2 + 2);
  return t;
}
}  // namespace

// ---- PenText ----

PenText::PenText(const QString& text, bool reveal, QWidget* parent) : QWidget(parent), text_(text), reveal_(reveal) {
  QFont f = font();
  f.setPointSizeF(15 * 0.75);
  f.setPixelSize(15);
  f.setWeight(QFont::Bold);
  setFont(f);
  setMaximumWidth(MaxWidth);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (reveal_) {
    start_ = Sys::TickMs();
    // The ticks only ask for repaints; how much is shown comes from the clock. The repaint is
    // requested before the stop is checked, so the last frame, with the whole title, is still
    // painted.
    timer_.Start(TickMs, TickMs, [this] {
      update();
      if (Shown() >= 1) timer_.Stop();
    });
  }
}

double PenText::Shown() const {
  if (!reveal_) return 1;
  // Negative during the delay, which the clamp turns into 0, then linear up to 1. At DelayMs +
  // RevealMs / 2 it is 0.5, however many ticks were late or missed.
  double p = static_cast<double>(Sys::TickMs() - start_ - DelayMs) / RevealMs;
  return std::clamp(p, 0.0, 1.0);
}

QSize PenText::sizeHint() const {
  QFontMetrics m(font());
  // Wider titles are held to MaxWidth here and shortened with an ellipsis when painted, which goes
  // by the width the layout really gave.
  return {std::min(MaxWidth, m.horizontalAdvance(text_) + 2), m.height()};
}

void PenText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  double shown = Shown();
  // The text is laid out at its full width and only the clip grows from the left, so the letters
  // stay in place during the reveal.
  if (shown < 1) p.setClipRect(QRectF(0, 0, width() * shown, std::max(1, height())));
  p.setPen(QColor::fromRgba(TitleInk));
  QString text = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  CutReport::Painted(p, this, rect(), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void PenText::hideEvent(QHideEvent* e) {
  // Nothing starts the timer again on a later show. Shown goes by the clock, so a paint after that
  // still gets the right share of the title.
  timer_.Stop();
  QWidget::hideEvent(e);
}

// ---- PlayEvents ----

struct PlayEvents::Shared {
  // A snapshot of the window for the games' questions, written by Publish. The providers hold it
  // by shared pointer, so they never reach for the window, and the atomics and the lock allow them
  // to be called from another thread.
  std::atomic<int> connected{0};
  std::atomic<bool> inUse{false};
  std::mutex lock;
  std::optional<std::string> protocol;
};

// One connection waiting to become ready. The host and the first flag are copied at the start
// because the view may be gone when the wait ends; the serial tells this connection from a later
// one of the same view.
struct PlayEvents::Watch {
  ISessionView* view = nullptr;
  uint64_t serial = 0;
  Hosts::Host host;
  int64_t start = 0;
  bool first = true;
  UiTimer timer;
};

PlayEvents::PlayEvents(MainWindow* window, Play::Games games, std::shared_ptr<PlayArt> art, Neighbours neighbours)
    : main_(window), games_(std::move(games)), art_(std::move(art)), neighbours_(std::move(neighbours)),
      shared_(std::make_shared<Shared>()) {}

PlayEvents::~PlayEvents() {
  // The games may outlive the window: their callbacks find the window gone.
  alive_.reset();
}

bool PlayEvents::SessionConnected() const { return main_ && !main_->Connected().Views().empty(); }

// Refreshes the snapshot from the window. The protocol is that of the current tab if it is
// connected, else of the first connected session view, else none.
void PlayEvents::Publish() {
  if (!main_) return;
  shared_->connected = static_cast<int>(main_->Connected().Views().size());
  shared_->inUse = main_->isActiveWindow() && !main_->isMinimized();
  std::optional<std::string> protocol;
  auto connected = [this](ISessionView* v) { return v && main_->Connected().Views().count(v); };
  if (auto* tab = main_->CurrentTab(); tab && connected(tab->View.get())) {
    protocol = Hosts::ProtocolName(tab->View->Host().Protocol);
  } else {
    for (auto* other : main_->SessionViews())
      if (connected(other->View.get())) {
        protocol = Hosts::ProtocolName(other->View->Host().Protocol);
        break;
      }
  }
  // The lock covers only the handover; the name is worked out before it, so a reader on another
  // thread waits no longer than a move takes.
  std::lock_guard<std::mutex> g(shared_->lock);
  shared_->protocol = std::move(protocol);
}

void PlayEvents::HookPlay() {
  if (!main_) return;
  main_->installEventFilter(this);
  connected_ = main_->Connected().Entered.connect([this](ISessionView& view, uint64_t serial) {
    Publish();
    WatchConnection(view, serial);
  });
  ended_ = main_->Connected().Left.connect([this] {
    Publish();
    PlaySessionEnded();
  });
  tabs_ = main_->TabsChanged.connect([this] { Publish(); });
  Publish();
  std::weak_ptr<int> alive = alive_;
  // Wraps a game's callback so that it runs later through UiTimer::Post. Whether this object still
  // exists is checked when the function runs and not when it is posted, since the window may close
  // in between; the captured this is used only after that check.
  auto post = [alive](std::function<void()> fn) {
    UiTimer::Post([alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
  };
  if (auto adventure = games_.adventure) {
    std::shared_ptr<Shared> shared = shared_;
    // In order: is a session connected, which protocol, is the window in use. They capture shared
    // and not this, so they stay valid after the window closes, and Publish has already run, so
    // the first question gets a real answer.
    adventure->SetProviders({
        [shared] { return shared->connected > 0; },
        [shared] {
          std::lock_guard<std::mutex> g(shared->lock);
          return shared->protocol;
        },
        [shared] { return shared->inUse.load(); },
    });
    adventure->SetToastCallback([this, post](const AdventureToast& t) { post([this, t] { ShowAdventureToast(t); }); });
    adventure->SetBossLiveCallback([this, post](std::shared_ptr<Play::BossLive> live) {
      // The window gets the only hold on the fight: one closed before the end is played out and
      // settled as the window goes, before the ending is looked for.
      post([this, live = std::move(live)]() mutable {
        if (!art_ || !main_) return;
        art_->ShowBossLive(main_, std::move(live));
        if (games_.adventure->EndedNow()) art_->ShowEnding(main_);
      });
    });
    // -1 makes the first LevelCheck see a change, so the present level is offered to PlaySound at
    // once. The counter starts from its present value instead, so CounterCheck acts only on later
    // changes.
    lastLevel_ = -1;
    LevelCheck();
    lastCounter_ = adventure->Counter();
    adventure->OnChanged([this, post] {
      post([this] {
        LevelCheck();
        CounterCheck();
      });
    });
  }
  if (games_.bugs) games_.bugs->OnCatch([this, post](const Play::BugFind& f) { post([this, f] { ShowBugToast(f); }); });
  if (games_.dig) games_.dig->OnFind([this, post](const Play::DigFind& f) { post([this, f] { ShowDigToast(f); }); });
  if (games_.fishing)
    games_.fishing->OnCatch([this, post](const Play::FishCatch& f) { post([this, f] { ShowCatchToast(f); }); });
}

bool PlayEvents::eventFilter(QObject* o, QEvent* e) {
  if (o == main_) {
    if (e->type() == QEvent::WindowActivate && games_.adventure) games_.adventure->OnActivated();
    // A filter sees the event before the window has handled it, so the snapshot is taken in a
    // posted call, when isActiveWindow and isMinimized have settled.
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate ||
        e->type() == QEvent::WindowStateChange)
      UiTimer::Post([w = std::weak_ptr<int>(alive_), this] {
        if (!w.expired()) Publish();
      });
  }
  // The base filter returns false, so the window still receives each event that was looked at
  // here.
  return QObject::eventFilter(o, e);
}

void PlayEvents::LevelCheck() {
  auto adventure = games_.adventure;
  if (!adventure) return;
  int level = adventure->DisplayLevel();
  if (level == lastLevel_) return;
  lastLevel_ = level;
  // The condition handed to PlaySound holds the window and the game weakly, so a sound that is
  // still waiting keeps neither alive, and it answers no once either has gone.
  QPointer<MainWindow> w = main_;
  std::weak_ptr<Play::Adventure> weak = adventure;
  adventure->PlaySound(LevelSound, Lang::TrFormat("레벨 {0}", static_cast<int64_t>(level)), [w, weak] {
    // Only for the person looking at the adventure's look on the home page.
    auto a = weak.lock();
    return a && w && LookIs(Play::AdventureDesign) && a->Counter() >= 0 && !w->CurrentTab() && w->isVisible() &&
           !w->isMinimized();
  });
}

void PlayEvents::CounterCheck() {
  auto adventure = games_.adventure;
  if (!adventure) return;
  int64_t counter = adventure->Counter();
  if (counter == lastCounter_) return;
  // Stored before the look is checked, so a change made under another look is used up and does not
  // cause a refresh later.
  lastCounter_ = counter;
  if (LookIs(Play::AdventureDesign) && neighbours_.refreshPanelArt) neighbours_.refreshPanelArt();
}

// ---- session ticks ----

// A game's minute timer (the bug hunt's, the dig's): the game learns whether sessions run; each
// minute stores the tick count and counts a minute while a session is connected, else ends.
template <class Game>
void PlayEvents::StartMinutes(UiTimer& timer, std::shared_ptr<Game> game, std::function<bool()> connected,
                              std::shared_ptr<Shared> shared) {
  // A second session joins the minutes already running; starting again would push the next tick
  // back by up to a minute.
  if (timer.Running()) return;
  game->SetSessionActive([shared] { return shared->connected > 0; });
  game->SetLastSessionTick(Sys::TickMs());
  // Nothing stops this timer when a session ends: the next tick finds none connected and ends it.
  // A reconnection within that minute therefore carries on with the same timer. The reference to
  // the timer is to a member of PlayEvents, which also owns the callback through it.
  timer.Start(MinuteMs, MinuteMs, [&timer, game, connected] {
    game->SetLastSessionTick(Sys::TickMs());
    if (connected()) game->SessionMinute();
    else timer.Stop();
  });
}

void PlayEvents::PlaySessionStarted(const Hosts::Host&) {
  auto adventure = games_.adventure;
  if (!adventure) return;
  // The game hears of each session that becomes ready, while the minute timer below is started
  // only for the first of several running at once.
  adventure->SessionStarted();
  if (adventureTimer_.Running()) return;
  adventure->SetLastSessionTick(Sys::TickMs());
  adventureTimer_.Start(MinuteMs, MinuteMs, [this, adventure] {
    int64_t now = Sys::TickMs();
    adventure->SetLastSessionTick(now);
    // PlaySessionEnded normally stops the timer first. This check ends it too if a tick finds no
    // session, and that minute is not counted.
    if (!SessionConnected()) {
      adventureTimer_.Stop();
      adventure->SessionsEnded();
      return;
    }
    adventure->SessionMinute(now);
    if (neighbours_.playFeedTick) neighbours_.playFeedTick();
  });
}

void PlayEvents::PlaySessionEnded() {
  if (SessionConnected()) return;
  // A running timer stands for a started run that has not been closed. Both ways of ending stop it
  // before or together with SessionsEnded, so a run is closed once, and a session that left before
  // it was ready closes nothing.
  if (!adventureTimer_.Running()) return;
  adventureTimer_.Stop();
  if (games_.adventure) games_.adventure->SessionsEnded();
}

void PlayEvents::BugSessionStarted(const Hosts::Host& host) {
  auto bugs = games_.bugs;
  if (!bugs || !LookIs(Play::BugDesign)) return;
  // Set for each new connection, even when the minutes already run, so the place is the host that
  // became ready last. The look is checked only here: a timer once started goes on if the look
  // changes.
  bugs->SetPlace(host.Title());
  StartMinutes(bugTimer_, bugs, [this] { return SessionConnected(); }, shared_);
}

void PlayEvents::DigSessionStarted(const Hosts::Host& host, bool firstConnection) {
  auto dig = games_.dig;
  if (!dig || !LookIs(Play::DigDesign)) return;
  dig->SessionStarted(host.Title(), firstConnection);
  StartMinutes(digTimer_, dig, [this] { return SessionConnected(); }, shared_);
}

// ---- connection watch ----

void PlayEvents::WatchConnection(ISessionView& view, uint64_t serial) {
  // The wait has two stages: look at the view every WatchTickMs until it is ready or NotReadyCapMs
  // has passed, then wait HooksDelayMs more and start the neighbours if the same connection is
  // still there.
  auto watch = std::make_unique<Watch>();
  watch->view = &view;
  watch->serial = serial;
  watch->host = view.Host();
  watch->start = Sys::TickMs();
  watch->first = !view.Has(ReopenedFeature);
  // Ids only count up, so a late callback can erase only its own watch, even when several
  // connections are waiting.
  uint64_t id = ++nextWatch_;
  Watch* w = watch.get();
  watches_[id] = std::move(watch);
  w->timer.Start(WatchTickMs, WatchTickMs, [this, id, w] {
    // The view is read only while it is still the connected one this watch began with.
    bool live = main_ && main_->Connected().Has(w->view, w->serial);
    // A view that is gone does not return here; it passes on to the second stage, where the check
    // fails and the watch is removed without starting anything.
    if (live && w->view->Has(NotReadyFeature) && Sys::TickMs() - w->start < NotReadyCapMs) return;
    w->timer.Start(HooksDelayMs, 0, [this, id, w] {
      bool still = main_ && main_->Connected().Has(w->view, w->serial);
      // Copied to locals first, because erase destroys the Watch that w points to.
      Hosts::Host host = w->host;
      bool first = w->first;
      watches_.erase(id);
      if (still) StartNeighbours(host, first);
    });
  });
}

void PlayEvents::StartNeighbours(const Hosts::Host& host, bool first) {
  Base::App::Log("Play: session ready on " + host.Title() + (first ? " (first connection)" : ""));
  // A reopened session gets no catch and no watering, so reopening does not earn them again. The
  // trip, the minute timers and the panel refresh below follow every connection.
  if (first) {
    FishOnConnect(host);
    if (games_.plants)
      if (auto stage = games_.plants->Water(host.Id); stage && neighbours_.showGrowthCard) neighbours_.showGrowthCard(*stage);
  }
  if (neighbours_.stepTrip) neighbours_.stepTrip(host);
  PlaySessionStarted(host);
  BugSessionStarted(host);
  DigSessionStarted(host, first);
  if (neighbours_.playFeedTick) neighbours_.playFeedTick();
  if ((LookIs(Play::AdventureDesign) || LookIs(Play::BugDesign) || LookIs(Play::DigDesign)) && neighbours_.refreshPanelArt)
    neighbours_.refreshPanelArt();
}

void PlayEvents::FishOnConnect(const Hosts::Host& host) {
  if (!games_.fishing) return;
  if (auto fish = games_.fishing->CatchAt(host.Id, host.Title())) ShowCatchToast(*fish);
}

// ---- cards ----

void PlayEvents::Present(QWidget* card, int durationMs, bool clearTracker) {
  ToastHost* host = main_ ? main_->Toasts() : nullptr;
  if (!host) {
    // The card has no parent until the toast place takes it, so without a toast place it has to be
    // deleted here. Callers give the card away in either case.
    delete card;
    return;
  }
  // Bug, dig and catch cards clear the toast place before they are shown; adventure cards pass
  // false and leave that to Show.
  if (clearTracker) host->Clear();
  host->Show(card, durationMs);
}

void PlayEvents::ShowAdventureToast(const AdventureToast& t) {
  auto adventure = games_.adventure;
  if (!adventure || !main_) return;
  Base::App::Log("Play: adventure card " + std::to_string(static_cast<int>(t.kind)) + " " + std::to_string(t.index) +
                 " " + std::to_string(t.number));
  std::string title, subtitle;
  using Kind = AdventureToast::Kind;
  switch (t.kind) {
    case Kind::BossReady:
      // A number above 0 adds the ordinal: 3 gives "3번째 … 등장!", while 0 leaves it out.
      title = t.number > 0 ? Lang::TrFormat("{0}번째 {1} 등장!", t.number, adventure->BossName(t.index))
                           : Lang::TrFormat("{0} 등장!", adventure->BossName(t.index));
      subtitle = Lang::Tr("눌러서 전투 시작");
      break;
    case Kind::BossWon:
      title = Lang::TrFormat("{0} 물리침!", adventure->BossName(t.index));
      // The same field means something else for a won fight: 500 is shown as 500 gold, and 0 or
      // less asks the game for the reward's own text.
      subtitle = t.number <= 0 ? Lang::TrFormat("보상: {0}", adventure->RewardText(t.index))
                               : Lang::TrFormat("보상: 골드 {0}", t.number);
      break;
    case Kind::Legend:
      title = Lang::TrFormat("전설 달성: {0}", adventure->GoalText(t.index, t.number));
      subtitle = adventure->GoalTitle(t.index);
      break;
    case Kind::TowerLegend:
      title = Lang::TrFormat("탑의 전설: {0}", adventure->ItemName(t.kind, t.index));
      subtitle = adventure->ItemSubtitle(t.kind, t.index);
      break;
    case Kind::Hatch:
      title = Lang::TrFormat("{0} 부화!", adventure->ItemName(t.kind, t.index));
      subtitle = adventure->ItemSubtitle(t.kind, t.index);
      break;
    case Kind::Deco:
      title = Lang::TrFormat("새 장식: {0}", adventure->ItemName(t.kind, t.index));
      subtitle = adventure->ItemSubtitle(t.kind, t.index);
      break;
    case Kind::Skill: {
      title = Lang::Tr("새 기술");
      auto names = adventure->SkillNamesAt(t.index);
      // For a skill the index is the level reached, and one level may bring several. Names A and B
      // give "새 기술 A, B": a space before the first, a comma before the others.
      for (size_t i = 0; i < names.size(); ++i) title += (i ? ", " : " ") + names[i];
      subtitle = Lang::TrFormat("레벨 {0} 달성", static_cast<int64_t>(t.index));
      break;
    }
    default:
      // Leaves before any widget is made, so a kind without a card does not disturb the one on
      // show.
      return;
  }
  ToastHost* host = main_->Toasts();
  auto* card = new EventCard(host, AdventureBack, AdventureBack, 0, 16, QMargins(14, 10, 14, 10));
  card->setObjectName("AdventureCard");
  card->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(card);
  row->setSpacing(12);
  std::shared_ptr<PlayArt> art = art_;
  // The picture is painted long after this method returns, so it keeps its own copy of the toast
  // and a share in the art.
  row->addWidget(new Picture(QSize(44, 44), [art, t](QPainter& p, QRectF box) {
                   if (art) art->DrawAdventure(p, t, box);
                 }),
                 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addStretch();
  texts->addWidget(Label(Q(title), 15, 0xFFFFFFFF, 700));
  texts->addWidget(Label(Q(subtitle), 12, AdventureSub, 400));
  texts->addStretch();
  row->addLayout(texts);
  // Only three kinds get an action, and two of these only if the neighbour is there. On any other
  // card a press just takes it away.
  if (t.kind == Kind::BossReady) card->pressed = [adventure] { adventure->Peek(true); };
  if (t.kind == Kind::Skill && neighbours_.openAdventureSkills)
    card->pressed = [open = neighbours_.openAdventureSkills, owner = QPointer<QWidget>(main_)] { open(owner); };
  if (t.kind == Kind::Deco && neighbours_.openAdventureDecos)
    card->pressed = [open = neighbours_.openAdventureDecos, owner = QPointer<QWidget>(main_)] { open(owner); };
  Present(card, AdventureMs, false);
}

void PlayEvents::ShowBugToast(const Play::BugFind& f) {
  if (!main_ || !games_.bugs) return;
  const auto& flag = f.flags;
  // Tier 3 and up gets the gold, thicker line. A catch without a kind has no tier and stays plain.
  bool rare = f.kind && f.kind->tier > 2;
  ToastHost* host = main_->Toasts();
  auto* card = new EventCard(host, CardBack, rare ? RareLine : CardLine, rare ? 1.5 : 1, 10, QMargins(12, 9, 12, 9));
  card->setObjectName("BugCard");
  // The shadow's margin is part of the widget, so a painted box of 360 needs a limit of 380.
  card->setMaximumWidth(360 + 2 * EventCard::Side);
  auto* row = new QHBoxLayout(card);
  row->setSpacing(10);
  auto* tile = new Tile(QSize(56, 56), BugTileBack, BugTileBack, BugTileLine);
  std::shared_ptr<PlayArt> art = art_;
  auto* sprite = new Picture(QSize(56, 56), [art, f](QPainter& p, QRectF) {
    if (art) art->DrawBug(p, f, QRectF(6, 5, 42, 44));
  });
  // The picture has the tile's own size and is placed by being its child, at the corner, without a
  // layout.
  sprite->setParent(tile);
  row->addWidget(tile, 0, Qt::AlignVCenter);

  QString title = f.kind ? Q(f.kind->name) + Separator + ShortNumber(f.size) : Q(games_.bugs->LabelAt(f.kindIndex));
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(4);
  // Flag 1, a new kind, drives three things: the title is revealed bit by bit, the blue badge
  // comes first, and the card stays for BugRevealMs.
  titleRow->addWidget(new PenText(title, flag[1]), 0, Qt::AlignVCenter);
  // The first three badges that apply, in this order. The flags are, in order: golden, new
  // kind, record, big, giant, tenth catch of the kind.
  struct B {
    bool on;
    std::string label;
    uint32_t colour;
  };
  const B badges[] = {
      {flag[1], Lang::Tr("새 종"), 0xFF3B82F6},
      {flag[0], Lang::Tr("황금"), 0xFFD99A1E},
      {f.kind && f.kind->ownBadge, Lang::Tr("특별"), 0xFF8B5CF6},
      {flag[4], Lang::Tr("최대"), 0xFF10A37F},
      {!flag[4] && flag[3], Lang::Tr("큰 개체"), 0xFF10A37F},
      {flag[5], Lang::Tr("10마리째"), 0xFFE0475B},
      {flag[2], Lang::Tr("기록"), 0xFF64748B},
  };
  // Later badges give way: a new, golden, big find that is also a record shows the first three and
  // drops the record. Giant and big exclude each other in the table, so one size never takes two
  // places.
  int shown = 0;
  for (const auto& b : badges)
    if (b.on && shown < 3) {
      titleRow->addWidget(Badge(Q(b.label), b.colour), 0, Qt::AlignVCenter);
      ++shown;
    }
  titleRow->addStretch();
  column->addLayout(titleRow);
  auto* rule = RuleLine();
  column->addSpacing(3);
  column->addWidget(rule, 0, Qt::AlignLeft);
  column->addSpacing(3);
  QString text = f.kind ? Q(games_.bugs->TierName(f.kind->tier)) + Separator + Q(Lang::TrFormat("{0}에서 잡음", f.place))
                        : Q(Lang::Tr("무언가 잡혔지만 정체를 모릅니다"));
  column->addWidget(TwoLines(text, 270));
  row->addLayout(column, 1);
  Present(card, flag[1] ? BugRevealMs : BugMs, true);
}

void PlayEvents::ShowDigToast(const Play::DigFind& f) {
  if (!main_ || !games_.dig) return;
  const auto& flag = f.flags;
  // Flag 1 is the legendary find: it alone widens the card and the tile and picks the longer
  // duration. Going by the texts below, flag 0 is a first find, 2 a complete skeleton, 3 a perfect
  // one and 4 a new specimen.
  bool wide = flag[1];
  bool rare = f.kind && (f.kind->tier >= 3 || flag[1]);
  ToastHost* host = main_->Toasts();
  auto* card = new EventCard(host, CardBack, rare ? RareLine : CardLine, rare ? 1.5 : 1, 10, QMargins(12, 9, 12, 9));
  card->setObjectName("DigCard");
  card->setMaximumWidth((wide ? 420 : 360) + 2 * EventCard::Side);
  auto* row = new QHBoxLayout(card);
  row->setSpacing(10);
  QSize tileSize(wide ? 96 : 64, 56);
  auto* tile = new Tile(tileSize, DigTop, DigBottom, 0);
  std::shared_ptr<PlayArt> art = art_;
  auto* drawn = new Picture(tileSize, [art, f](QPainter& p, QRectF all) {
    QRectF box = all.adjusted(4, 4, -4, -4);
    if (f.kind) {
      if (art) art->DrawDig(p, f, box);
      return;
    }
    // The placeholder: a column of earth with four strata and the unknown find in it.
    double w = 0.7 * box.height();
    QRectF column(box.center().x() - w / 2, box.top() + 2, w, box.height() - 4);
    p.fillRect(column, QColor::fromRgba(DigColumn));
    p.setPen(QPen(QColor::fromRgba(DigStrata), 1));
    // Dividing by 5 leaves equal bands above, between and below the four lines. In a 64 by 56
    // picture the box is 48 high and the column 44, so the lines lie 8.8, 17.6, 26.4 and 35.2
    // below its top.
    for (int i = 1; i <= 4; ++i) {
      double y = column.top() + column.height() * i / 5.0;
      p.drawLine(QPointF(column.left() + 3, y), QPointF(column.right() - 3, y));
    }
    double s = 0.6 * w;
    if (art) art->DrawDigSprite(p, 16, QRectF(column.center().x() - s / 2, column.center().y() - s / 2, s, s), 0.85);
  });
  drawn->setParent(tile);
  row->addWidget(tile, 0, Qt::AlignVCenter);

  QString name = f.kind ? Q(f.kind->name) : QString();
  QString title;
  // The order decides when several flags are set: a complete skeleton wins over the legendary
  // title, though the card stays wide. The last case shows count and number, as in "4번째 · No.12",
  // and its max keeps the count from reading 0.
  if (!f.kind) title = Q(Lang::Tr("무언가 발견"));
  else if (flag[2]) title = name + Separator + Q(Lang::Tr("완전한 골격"));
  else if (flag[1]) title = Q(Lang::Tr("전설의 발굴!"));
  else if (flag[4]) title = name + Separator + Q(Lang::Tr("새 표본"));
  else
    title = name + Separator +
            Q(Lang::TrFormat("{0}번째 · No.{1}", static_cast<int64_t>(std::max(1, games_.dig->Count(*f.kind))),
                             static_cast<int64_t>(f.kind->number)));
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(4);
  auto* titleText = Label(title, 15, TitleInk, 700);
  titleText->setMaximumWidth(wide ? 280 : 220);
  titleRow->addWidget(titleText, 0, Qt::AlignVCenter);
  // The first-find badge is left out on a legendary card, whose title already marks it as special.
  if (flag[0] && !flag[1]) titleRow->addWidget(Badge(Q(Lang::Tr("처음")), 0xFF3B82F6), 0, Qt::AlignVCenter);
  if (flag[3]) titleRow->addWidget(Badge(Q(Lang::Tr("완벽")), 0xFFD99A1E), 0, Qt::AlignVCenter);
  titleRow->addStretch();
  column->addLayout(titleRow);
  column->addSpacing(3);
  column->addWidget(RuleLine(), 0, Qt::AlignLeft);
  column->addSpacing(3);
  QString text;
  // Follows the same order as the title. A new specimen has no text of its own and gets the tier
  // and place like an ordinary find.
  if (!f.kind) text = Q(Lang::Tr("흙 속에서 알 수 없는 것이 나왔습니다"));
  else if (flag[2]) text = Q(Lang::Tr("완성")) + Separator + Q(Lang::Tr("모든 뼈를 모았습니다"));
  else if (flag[1]) text = name + Separator + Q(Lang::Tr("아주 드문 발굴입니다"));
  else text = Q(games_.dig->TierName(f.kind->tier)) + Separator + Q(Lang::TrFormat("{0}에서 발굴", f.place));
  column->addWidget(TwoLines(text, wide ? 300 : 270));
  row->addLayout(column, 1);
  Present(card, wide ? DigWideMs : DigMs, true);
}

void PlayEvents::ShowCatchToast(const Play::FishCatch& fish) {
  if (!main_) return;
  // The feed is told before the card is made, so a catch reaches it even when there is no art or
  // the art gives no card.
  if (neighbours_.feedCatch) neighbours_.feedCatch(fish);
  if (fish.species)
    Base::App::Log("Play: caught " + *fish.species + " · " + QLocale().toString(fish.size, 'f', 1).toStdString());
  else
    Base::App::Log("Play: caught small fish · " + std::to_string(fish.count));
  QWidget* card = art_ ? art_->CatchCard(fish) : nullptr;
  if (!card) return;
  ToastHost* host = main_->Toasts();
  // A frame with transparent fill and line: the game's card brings its own look, and the frame
  // adds the shadow, the margins and the press that dismisses it. Adding the card to the layout
  // makes the frame its parent, so both are deleted together.
  auto* frame = new EventCard(host, 0, 0, 0, 0, QMargins());
  frame->setObjectName("CatchCard");
  auto* box = new QVBoxLayout(frame);
  box->addWidget(card);
  Present(frame, CatchMs, true);
}

QString PlayEvents::ShortNumber(double value) {
  QString unit = Q(Lang::Tr("cm"));
  // NaN is shown as 0.0. Below 10 one decimal is kept, 7.4 as "7.4cm"; from 10 on the fraction is
  // cut and not rounded, so 12.9 becomes "12cm".
  if (std::isnan(value)) value = 0;
  if (value < 10) return QLocale().toString(value, 'f', 1) + unit;
  double whole = std::trunc(value);
  // Converting a double beyond the int64 range is undefined, so anything from 9.2e18 up, just
  // under 2^63, and infinity too, becomes the largest int64 value.
  int64_t n = whole >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(whole);
  return QLocale().toString(static_cast<qlonglong>(n)) + unit;
}

}  // namespace Pylonar::UI
