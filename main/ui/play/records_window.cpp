/*
 * Shows the records of the current play design in a single window, with a live scene on the left
 * and a scrolling panel on the right. Timer ticks, feed changes and adventure changes all end in
 * Refresh, which sums up the design's state as a text key and rebuilds the panel and toast card
 * only when that key changes. PlayRecords opens or raises the window, and the window calls Forget
 * on it when it closes. Closing stops the timer, the watch and the feed subscription, and from
 * then on closed_ blocks Refresh.
 */
#include "main/ui/play/records_window.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QTime>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/art/adv_scene.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/fish/fish_game.h"
#include "main/play/fish/fish_log.h"
#include "main/play/fish/fish_rolls.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/trip_views.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/mark_row.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/aquarium_window.h"
#include "main/ui/play/play_leg_map.h"
#include "main/ui/play/play_scenes.h"
#include "main/ui/play/records_panels.h"
#include "main/ui/play/records_rules.h"
#include "main/ui/play/records_scenes.h"
#include "platform/clock.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using Base::Lang;
namespace D = Play::Time::Design;

namespace {

// A round dark button over the scene.
class SceneButton final : public QWidget {
 public:
  SceneButton(QWidget* content, std::function<void()> press, const QString& tip) : press_(std::move(press)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(tip);
    // The tip doubles as the accessible name, since the close button shows nothing but a glyph.
    setAccessibleName(tip);
    setFixedHeight(36);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(content, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.32)));
    // The radius is half the fixed height of 36, so the ends are half circles and a button 36 wide
    // becomes a full circle.
    p.drawRoundedRect(QRectF(rect()), 18, 18);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && press_) press_();
  }

 private:
  std::function<void()> press_;
};

// Takes the whole box's presses (also on the child's transparent parts).
class ClickFrame final : public QWidget {
 public:
  ClickFrame(QWidget* child, std::function<void()> open) : open_(std::move(open)) {
    setObjectName("playRecordsClickable");
    setCursor(Qt::PointingHandCursor);
    const QString tip = Q(Lang::Tr("눌러서 놀이 기록 보기"));
    setToolTip(tip);
    setAccessibleName(tip);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(child);
    child->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    child->installEventFilter(this);
    // The list is taken once, here. A widget added under the child later gets no filter of its
    // own, so the child should be complete before it is wrapped.
    for (auto* w : child->findChildren<QWidget*>()) w->installEventFilter(this);
  }

 protected:
  // Returning true swallows the left press before the child or its descendants can act on it.
  // Other buttons and events go through untouched.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      if (open_) open_();
      return true;
    }
    return QWidget::eventFilter(o, e);
  }
  // Covers presses that land on the frame itself and so never pass through the filter.
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && open_) open_();
  }

 private:
  std::function<void()> open_;
};

// Joins parts into a change key. The separator keeps {"1", "23"} and {"12", "3"} apart, and the
// first flag, unlike a test for empty output, keeps the separator after an empty leading part.
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += RecordsWindow::KeySep;
    out += p;
    first = false;
  }
  return out;
}

// Flags go through here too and become "0" or "1".
std::string S(int64_t v) { return std::to_string(v); }

}  // namespace

RecordsWindow::RecordsWindow(std::string design, RecordsServices services, PlayRecords* owner)
    : QWidget(nullptr, Qt::Window), design_(std::move(design)), s_(std::move(services)), owner_(owner) {
  setObjectName("playRecords");
  setAttribute(Qt::WA_DeleteOnClose);
  // Must come before BuildScene, which builds the trip scene only when live_ is set and otherwise
  // falls through to an empty widget.
  if (s_.trip)
    live_ = std::make_unique<Play::Time::PlayLive>(
        *s_.trip, s_.tickMs ? s_.tickMs : [] { return Sys::TickMs(); });
  // Header copies this title into its label, so it has to be set before Header runs.
  setWindowTitle(Q(Designs::DesignTable::NameOf(design_)));
  resize(Width, Height);
  setMinimumSize(MinWidth, MinHeight);
  // Escape closes the window whichever of its controls has the focus.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  QObject::connect(escape, &QShortcut::activated, this, [this] { close(); });
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Ui::WindowTone.Color());
  setPalette(pal);
  setFont(Ui::FontOf(13));

  panelHost_ = new QWidget;
  panelHost_->setObjectName("playRecordsPanel");
  new QVBoxLayout(panelHost_);
  panelHost_->layout()->setContentsMargins(0, 0, 0, 0);
  toastHost_ = new QWidget;
  toastHost_->setObjectName("playRecordsToast");
  // Presses on the toast fall through to the scene beneath it.
  toastHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
  new QVBoxLayout(toastHost_);
  toastHost_->layout()->setContentsMargins(0, 0, 0, 0);

  auto* badge = new RoundBox([] { return QColor(0, 0, 0, int(255 * 0.28)); }, 8);
  badge->setObjectName("playRecordsBadge");
  badge->Column()->setContentsMargins(8, 3, 8, 3);
  badgeText_ = Ui::Text(Q(RecordsPanels::PausedText()), 11, Tone::Fixed(0xD9FFFFFFu), 700);
  badge->Column()->addWidget(badgeText_);
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge->hide();
  badge_ = badge;

  auto* scenePanel = new QWidget;
  scenePanel->setObjectName("playRecordsScenePanel");
  // Scene, toast, badge and header share cell 0,0. Siblings stack in the order they are added, so
  // the scene goes first and the header last, which keeps its buttons on top.
  auto* overlay = new QGridLayout(scenePanel);
  overlay->setContentsMargins(0, 0, 0, 0);
  scene_ = BuildScene();
  overlay->addWidget(scene_, 0, 0);
  auto* toastPlace = new QWidget;
  toastPlace->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* tp = new QVBoxLayout(toastPlace);
  // The header's buttons end at 10 + 36 = 46, so a top margin of 60 keeps the toast 14 clear of
  // them.
  tp->setContentsMargins(0, 60, 12, 0);
  tp->addWidget(toastHost_, 0, Qt::AlignRight | Qt::AlignTop);
  overlay->addWidget(toastPlace, 0, 0, Qt::AlignRight | Qt::AlignTop);
  auto* badgePlace = new QWidget;
  badgePlace->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* bp = new QVBoxLayout(badgePlace);
  bp->setContentsMargins(12, 12, 12, 12);
  bp->addWidget(badge_);
  overlay->addWidget(badgePlace, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
  overlay->addWidget(Header(), 0, 0, Qt::AlignTop);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("playRecordsSide");
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* side = new QWidget;
  auto* sv = new QVBoxLayout(side);
  sv->setContentsMargins(16, 14, 16, 14);
  sv->addWidget(panelHost_);
  sv->addStretch(1);
  scroll->setWidget(side);
  scroll->setFixedWidth(380);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->addWidget(scenePanel, 0, 0);
  grid->addWidget(scroll, 0, 1);
  // Only the scene column stretches, as the side is fixed at 380: a window 1000 wide leaves the
  // scene 620.
  grid->setColumnStretch(0, 1);

  if (s_.feed) {
    std::weak_ptr<int> alive = alive_;
    QPointer<RecordsWindow> self(this);
    feedListener_ = s_.feed->Subscribe([alive, self] {
      // The refresh is posted and may run after the window is gone, so the callback holds no bare
      // pointer and checks both the alive_ token and the QPointer first.
      UiTimer::Post([alive, self] {
        if (!alive.expired() && self) self->FeedChanged();
      });
    });
  }
}

// Does the cleanup for a window deleted without being closed. After closeEvent both tests fail,
// because feedListener_ is -1 and owner_ is null.
RecordsWindow::~RecordsWindow() {
  if (s_.feed && feedListener_ >= 0) s_.feed->Unsubscribe(feedListener_);
  if (owner_) owner_->Forget(this);
}

QWidget* RecordsWindow::Header() {
  auto* header = new QWidget;
  header->setObjectName("playRecordsHeader");
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(18, 10, 10, 0);
  h->setSpacing(0);
  auto* title = Ui::Text(windowTitle(), 18, Tone::Fixed(0xFFFFFFFFu), 800);
  auto* shadow = new QGraphicsDropShadowEffect(title);
  shadow->setColor(QColor(0, 0, 0, 128));
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 1);
  title->setGraphicsEffect(shadow);
  h->addWidget(title, 1, Qt::AlignVCenter);
  if (design_ == D::Fishing) {
    auto* text = Ui::Text(Q(Lang::Tr("수족관")), 13, Tone::Fixed(0xFFFFFFFFu), 700);
    auto game = s_.fish;
    auto wallpaper = s_.wallpaper;
    QPointer<RecordsWindow> self(this);
    // The press holds its own shares of the game and the wallpaper, but only a QPointer to the
    // window, which is also the parent passed to the aquarium.
    auto* aquarium = new SceneButton(
        text,
        [self, game, wallpaper] {
          if (self && game) Aquarium::Open(self, game, wallpaper);
        },
        Q(Lang::Tr("수족관 열기")));
    aquarium->setObjectName("playRecordsAquarium");
    aquarium->setContentsMargins(14, 0, 14, 0);
    // The 28 is the two side margins of 14 set above: a text 40 wide gives a button at least 68
    // wide.
    aquarium->setMinimumWidth(text->sizeHint().width() + 28);
    h->addWidget(aquarium, 0, Qt::AlignVCenter);
    h->addSpacing(8);
  }
  auto* glyph = Ui::IconText(QString(QChar(0x2715)), 13, Tone::Fixed(0xFFFFFFFFu));
  QPointer<RecordsWindow> self(this);
  auto* close = new SceneButton(
      glyph,
      [self] {
        if (self) self->close();
      },
      Q(Lang::Tr("닫기")));
  close->setObjectName("playRecordsClose");
  close->setFixedWidth(36);
  h->addWidget(close, 0, Qt::AlignVCenter);
  return header;
}

// Picks the scene by design. Trip and adventure also need their service; without it they end at
// the empty widget on the last line, so callers always get a widget.
QWidget* RecordsWindow::BuildScene() {
  if (design_ == D::Trip && live_) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* travel = new Play::Time::TravelScene(s_.tripFeed);
    travel->Scale = 4;
    travel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The scene and the map both read through this bare pointer, so live_ must not be replaced
    // while they exist.
    auto* live = live_.get();
    travel->StateSource = [live]() -> std::optional<Play::Time::TripState> { return live->TripNow(); };
    v->addWidget(travel, 3);
    auto* map = new PlayLegMap([live] { return live->TripNow(); });
    map->setObjectName("playRecordsLegMap");
    map->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    legScene_ = map;
    // The stretches of 3 and 2 share the height: 500 gives the scene about 300 and the map 200.
    v->addWidget(map, 2);
    return w;
  }
  if (design_ == D::Adventure && s_.adventure) {
    lastAdv_ = s_.adventure->Current();
    ++advFetches_;
    advScene_ = new Play::AdvSceneView;
    advScene_->PixelScale = 5.0;
    // The scene does not keep the game alive. Once the game is gone, its clock reads 0.
    std::weak_ptr<Play::AdvGame> weak = s_.adventure;
    advScene_->Clock = [weak] {
      auto g = weak.lock();
      return g ? g->HeartbeatMs.load() : int64_t{0};
    };
    advScene_->Now = [] { return Sys::TickMs(); };
    advScene_->LightLook = [] { return Look::Current()->IsLight(); };
    // Needs both advScene_ and lastAdv_, so it comes after they are set.
    SetAdvState(*lastAdv_);
    return advScene_;
  }
  if (design_ == D::Fishing) return new PlayLake(s_);
  if (design_ == D::Bug) return new PlayMeadow(s_);
  if (design_ == D::Dig) return new DigSiteScene(s_);
  if (design_ == D::Plant) return new PlantSill(s_);
  return new QWidget;
}

// A ready boss overrides the rest: the scene is then neither live nor detailed, even if the game
// is active. Does nothing for designs without an adventure scene.
void RecordsWindow::SetAdvState(const Play::AdvState& s) {
  if (!advScene_) return;
  advScene_->State = s;
  advScene_->BossWait = s.BossReady;
  advScene_->Live = s.BossReady ? false : (s_.adventure && s_.adventure->IsActive());
  advScene_->Detail = !s.BossReady;
  advScene_->update();
}

void RecordsWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Show events come again when the window is shown after being hidden, so a running timer is left
  // as it is.
  if (timer_.Running() || closed_) return;
  Refresh();
  timer_.Start(TickMs, TickMs, [this] { Tick(); });
}

void RecordsWindow::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  // A close that was refused, or a second one, must not tear things down.
  if (!e->isAccepted() || closed_) return;
  closed_ = true;
  timer_.Stop();
  if (s_.watch) s_.watch->SetOn(false);
  if (s_.feed && feedListener_ >= 0) s_.feed->Unsubscribe(feedListener_);
  // Keeps the destructor from unsubscribing a second time.
  feedListener_ = -1;
  // WA_DeleteOnClose deletes the window only later, so the owner is told now and can open a new
  // one in the meantime.
  if (owner_) owner_->Forget(this);
  owner_ = nullptr;
  Base::App::Log("Play records window closed");
}

void RecordsWindow::Tick() {
  ++ticks_;
  // Runs before Refresh, so the badge is drawn from the watch state of this tick.
  TickActivity();
  Refresh();
}

// Credits watch minutes only while the window is visible, not minimized and active.
void RecordsWindow::TickActivity() {
  const bool on = isVisible() && !isMinimized() && isActiveWindow();
  if (s_.watch) s_.watch->SetOn(on);
  const int64_t now = s_.tickMs ? s_.tickMs() : Sys::TickMs();
  if (!on) {
    // The stamp moves along while the window is inactive, so time away never counts and a part
    // minute from before is dropped.
    watchStamp_ = now;
    return;
  }
  // Zero means no stamp yet, so the first active tick only starts the measure.
  if (watchStamp_ == 0) {
    watchStamp_ = now;
    return;
  }
  if (now - watchStamp_ < WatchMinuteMs) return;
  // Restarts from now, not from the old stamp plus one minute, so a late tick credits one minute
  // however long the gap was.
  watchStamp_ = now;
  if (s_.watchMinute) s_.watchMinute();
}

void RecordsWindow::FeedChanged() {
  // A built key always holds at least the time, so it can't equal an empty one. This forces a
  // rebuild, and if Refresh returns early the forced rebuild waits for a later call.
  panelKey_.clear();
  Refresh();
}

void RecordsWindow::AdventureChanged() {
  // Makes Refresh fetch the state again without waiting for the next refetch tick. The flag stays
  // set until a fetch happens.
  advDirty_ = true;
  Refresh();
}

QString RecordsWindow::BadgeText() const { return badgeText_->FullText(); }

void RecordsWindow::Replace(QWidget* host, QWidget* content) {
  ClearLayout(host->layout());
  if (content) {
    host->layout()->addWidget(content);
    // A child added to a parent that is already visible stays hidden until it is shown.
    content->show();
  }
}

void RecordsWindow::Refresh() {
  if (closed_ || !isVisible() || isMinimized()) return;
  const std::string current = s_.design ? s_.design() : std::string();
  // The window belongs to one design for life. When the look changes to another, it closes instead
  // of switching.
  if (current != design_) {
    close();
    return;
  }
  const int64_t nowMs = s_.unixMs ? s_.unixMs() : Sys::UnixMs();
  std::string key;
  std::function<QWidget*()> panel;
  // Fishing and plant never set this, so their badge appears only for the watch texts.
  bool paused = false;
  if (design_ == D::Trip && live_) {
    const auto st = live_->TripNow();
    // The distance left counts in steps of 100: with 1,250 left the part is 12, and it changes
    // once less than 1,200 is left.
    key = Join({S(st.Mode), S(st.Leg()), S(st.Laps()), RecordsPanels::TripTimeText(st, nowMs),
                S((Play::Time::TripViews::LegLength(st) - st.LegMeters()) / 100)});
    panel = [this, st, nowMs] {
      TextBlock* big = nullptr;
      QWidget* w = RecordsPanels::TripPanel(st, nowMs, &big);
      big_ = big;
      return w;
    };
    paused = st.Mode < 0 || !s_.trip->IsActive();
    // The total distance is not part of the key, so it is written straight into the label of the
    // panel built last. On the first call there is no panel yet, hence the test.
    if (big_) big_->SetFullText(Q(Play::Time::PlayLive::FormatKm(st.Meters, 2)));
    // At least 1, so a leg of length zero can't cause a division by zero below.
    const int64_t len = std::max<int64_t>(1, Play::Time::TripViews::LegLength(st));
    // Progress counts in thousandths of the leg, so a leg of 200,000 repaints the map every 200.
    // The scheme is included so that a change of look repaints it too.
    const std::string sceneKey =
        Join({S(st.Leg()), S(st.Laps()), S(st.LegMeters() * 1000 / len), Look::Current()->Scheme()});
    if (sceneKey != sceneKey_) {
      sceneKey_ = sceneKey;
      if (legScene_) legScene_->update();
    }
  } else if (design_ == D::Adventure && s_.adventure) {
    // Between refetches the last state is reused, and advFetches_ counts the real fetches.
    if (advDirty_ || !lastAdv_ || ticks_ % AdventureRefetchTicks == 0) {
      lastAdv_ = s_.adventure->Current();
      ++advFetches_;
      advDirty_ = false;
    }
    SetAdvState(*lastAdv_);
    const auto& a = *lastAdv_;
    key = Join({S(a.HeroClass), S(a.Zone), S(a.Stage), S(a.Gold), AdvBand::PlaceLine(a).toStdString(), S(a.BossReady),
                S(int64_t(AdvBand::BarFraction(a) * 1000)), S(a.Kills), S(Play::AdvEngine::PowerOf(a)),
                S(s_.adventure->CanFightBoss()), S(a.HeroLevel)});
    auto game = s_.adventure;
    auto raise = s_.raiseMainWindow;
    std::weak_ptr<int> alive = alive_;
    QPointer<RecordsWindow> self(this);
    panel = [this, game, raise, alive, self] {
      return RecordsPanels::AdventurePanel(s_, [game, raise, alive, self] {
        if (raise) raise();
        // Asked again at the press, because the panel may be older than the game's state.
        if (game && game->CanFightBoss()) game->FightBoss(true);
        if (!alive.expired() && self) self->advDirty_ = true;
      });
    };
    // Waiting for the boss does not count as paused.
    paused = a.BossReady ? false : !s_.adventure->IsActive();
  } else if (design_ == D::Fishing) {
    const auto log = s_.fish ? s_.fish->Current() : Play::Fish::FishLog{};
    const auto big = Play::Fish::FishRolls::Biggest(log);
    key = Join({S(log.Caught()), S(Play::Fish::FishRules::MilestonesReached(log)), S(big.has_value()),
                big ? std::to_string(big->second) : "-"});
    panel = [this] { return RecordsPanels::FishPanel(s_); };
  } else if (design_ == D::Bug) {
    const auto log = s_.bugs ? s_.bugs->Current() : Play::Bugs::BugLog::Empty();
    const bool active = s_.bugs && s_.bugs->IsActive();
    key = Join({S(log.KindsCaught()), S(log.Rolls), S(active), S(log.MinutesToRoll()), S(s_.hour ? s_.hour() : 0)});
    panel = [this, active] { return RecordsPanels::BugPanel(s_, active); };
    paused = !active;
  } else if (design_ == D::Dig) {
    const bool active = s_.dig && s_.dig->IsActive();
    if (s_.dig) {
      // Only the phase of the age goes into the key. The age itself grows all the time and would
      // rebuild the panel on every tick.
      const auto age = RecordsRules::DigFeedAge(s_.feed ? s_.feed->LastDig() : std::nullopt, nowMs);
      key = Join({S(s_.dig->DayBonus()), S(s_.dig->Counter()), S(active), S(s_.dig->DigsLeft()),
                  S(s_.dig->CapReached()), S(s_.dig->FoundToday()), S(RecordsRules::DigPhase(age))});
    }
    panel = [this, active] { return RecordsPanels::DigPanel(s_, active); };
    paused = !active;
  } else if (design_ == D::Plant) {
    key = S(s_.plant ? s_.plant->Growth() : 0);
    panel = [this] { return RecordsPanels::PlantPanel(s_); };
  }

  // A counting watch session takes precedence over spent time, and both over the pause text. This
  // runs before the key check, so the badge stays current when the panel is not rebuilt.
  if (s_.watch && s_.watch->SessionCounts()) {
    badgeText_->SetFullText(Q(Lang::TrFormat("지켜보는 시간 · 오늘 {0}분 남음", s_.watch->MinutesLeft())));
    badge_->show();
  } else if (s_.watch && s_.watch->Spent()) {
    badgeText_->SetFullText(Q(Lang::Tr("오늘 지켜보는 시간을 다 썼어요")));
    badge_->show();
  } else {
    badgeText_->SetFullText(Q(RecordsPanels::PausedText()));
    badge_->setVisible(paused);
  }

  // The minute is part of the key, so the panel is rebuilt when 14:05 turns to 14:06 even if
  // nothing else changed.
  const std::string full = Join({key, S(s_.feed ? s_.feed->Version() : 0),
                                 QTime::currentTime().toString("HH:mm").toStdString(), Look::Current()->Scheme()});
  if (full == panelKey_) return;
  panelKey_ = full;
  ++builds_;
  auto* stack = new QWidget;
  auto* v = new QVBoxLayout(stack);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  if (panel) v->addWidget(panel());
  v->addWidget(RecordsPanels::FeedPanel(s_));
  Replace(panelHost_, stack);
  // Trip, adventure and plant have no card, and the null then just empties the toast host.
  QWidget* card = nullptr;
  if (design_ == D::Fishing)
    card = RecordsPanels::FishCard(s_);
  else if (design_ == D::Bug)
    card = RecordsPanels::BugCard(s_);
  else if (design_ == D::Dig)
    card = RecordsPanels::DigCard(s_);
  Replace(toastHost_, card);
}

PlayRecords::PlayRecords(RecordsServices services) : s_(std::move(services)) {}

PlayRecords::~PlayRecords() {
  // Closing calls Forget, which clears window_, so a local copy is needed to delete the window
  // right away and not leave it to the deferred delete. If it is already gone, the delete gets
  // null and does nothing.
  QPointer<RecordsWindow> w = window_;
  if (w) w->close();
  delete w.data();
}

bool PlayRecords::IsPlayDesign(const std::string& d) {
  return d == D::Trip || d == D::Adventure || d == D::Fishing || d == D::Plant || d == D::Bug || d == D::Dig;
}

void PlayRecords::Open() {
  const std::string design = s_.design ? s_.design() : std::string();
  if (!IsPlayDesign(design)) return;
  // An open window of the same design is restored and raised, not built anew.
  if (window_) {
    if (window_->Design() == design) {
      if (window_->isMinimized()) window_->showNormal();
      window_->raise();
      window_->activateWindow();
      return;
    }
    // The close event clears window_ through Forget before the new window is stored there.
    window_->close();
  }
  Base::App::Log("Play records window opened: " + design);
  window_ = new RecordsWindow(design, s_, this);
  Ui::FitWindow(window_);
  window_->show();
  window_->activateWindow();
}

void PlayRecords::Forget(RecordsWindow* w) {
  // The test keeps a call from an older window from dropping a newer one.
  if (window_ == w) window_ = nullptr;
}

void PlayRecords::AdventureChanged() {
  if (window_) window_->AdventureChanged();
}

QWidget* PlayRecords::Clickable(QWidget* child) {
  // The frame keeps a bare pointer to this object, which must outlive any press on it.
  return new ClickFrame(child, [this] { Open(); });
}

// Keeps a row's first item in place and moves the widgets after it into one clickable frame: A, B,
// C becomes A, [B, C]. Strips that are null, not a row or shorter than two items stay as they are,
// and so do those of trip and adventure.
void PlayRecords::WrapStrip(QWidget* strip) {
  const std::string design = s_.design ? s_.design() : std::string();
  if (!strip || !(design == D::Fishing || design == D::Plant || design == D::Bug || design == D::Dig)) return;
  QLayout* layout = strip->layout();
  auto* box = qobject_cast<QBoxLayout*>(layout);
  const bool row =
      (box && (box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft)) ||
      dynamic_cast<MarkRow*>(layout) != nullptr;
  if (!row || layout->count() < 2) return;
  std::vector<QWidget*> moved;
  while (layout->count() > 1) {
    // Always index 1, because the remaining items move up after each take.
    QLayoutItem* item = layout->takeAt(1);
    if (item->widget()) moved.push_back(item->widget());
    // Deletes the layout item, not its widget. Spacers held no widget, so they vanish here.
    delete item;
  }
  auto* inner = new QWidget;
  auto* h = new QHBoxLayout(inner);
  h->setContentsMargins(0, 0, 0, 0);
  // A MarkRow is not a box layout, so box is null and a spacing of 6 is used.
  h->setSpacing(box ? box->spacing() : 6);
  // The widgets must be inside inner before Clickable runs, since the frame puts its filters on
  // the descendants it finds at that moment.
  for (QWidget* w : moved) h->addWidget(w);
  layout->addWidget(Clickable(inner));
}

}  // namespace Pylonar::UI
