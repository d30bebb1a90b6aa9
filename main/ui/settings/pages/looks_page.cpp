// The looks page: previews, design and mode pickers with their cards, font and options.
#include "main/ui/settings/pages/looks_page.h"

#include <algorithm>

#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/design_registry.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_backdrop.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/splash/design_try.h"
#include "main/designs/splash/design_wash.h"
#include "main/designs/splash/native_splash.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/theme_design.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "platform/clock.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI {

using Base::Prefs;

namespace {
// Both readers take the stored preference, not the look now on screen. The two can differ, for
// example while a change waits for a restart.
std::string StoredMode() { return Prefs::GetString(Prefs::ThemeModeKey, Prefs::SystemMode); }
std::string StoredDesign() { return Prefs::GetString(Look::DesignKey, Look::DefaultDesign); }
// Does nothing when the services carry no restart callback, so the change then stays stored until
// the next start.
void Restart(const SettingsServices& services) {
  if (services.restart) services.restart();
}
QWidget* Wrapping(QWidget* parent) {
  auto* panel = new QWidget(parent);
  auto* flow = new FlowLayout(panel, 0);
  flow->setContentsMargins(0, 12, 0, 0);
  return panel;
}
}  // namespace

// Flags a look change that the account has not received yet. A PC that keeps its own look never
// sets the flag, since its changes are not meant for the account.
void LooksPage::MarkLookChanged() {
  if (!Prefs::GetBool(OwnKey, false)) Prefs::SetBool(SyncPendingKey, true);
}

// Callers must store the new design and mode first: this reads them back from the preferences,
// both to share them and to show them. The title and message are used only when live switching is
// off.
void LooksPage::ApplyLook(const SettingsServices& services, QWidget* window, const QString& title, const QString& message) {
  if (!Prefs::GetBool(LiveKey, true)) {
    // Marked before the question, so the change stays flagged for the account whether the user
    // restarts now or declines.
    MarkLookChanged();
    if (SettingsPagesSetup::AskRestart(services, window, title, message)) Restart(services);
    return;
  }
  if (!Prefs::GetBool(OwnKey, false)) {
    auto share = services.lookShare;
    // sent is false when there is no share service or the push is refused at once, and the change
    // is then marked as pending. When the push is accepted, an older pending flag stays until the
    // callback clears it.
    bool sent = share && share->PushLook(StoredDesign(), StoredMode(), [] {
      // The preference is written from a posted task, not from inside the push callback.
      UiTimer::Post([] { Prefs::SetBool(SyncPendingKey, false); });
    });
    if (!sent) MarkLookChanged();
  }
  // Posted instead of called here, because the pickers get here from a card's click handler, which
  // should finish before the look is applied again.
  UiTimer::Post([] { LookFollow::Reapply(); });
}

// Switching on records the current look as the account's, so that switching off can return to it.
// What the user picks in between changes only the stored design and mode, not this recorded pair.
void LooksPage::SetOwnLook(const SettingsServices& services, QWidget* window, bool on) {
  if (on) {
    // The snapshot must come before any new pick, while the stored look is still the one shared
    // with the account. The pending flag is dropped below because this PC's look no longer goes to
    // the account.
    Prefs::SetString(AccountDesignKey, StoredDesign());
    Prefs::SetString(AccountModeKey, StoredMode());
    Prefs::SetBool(OwnKey, true);
    Prefs::SetBool(SyncPendingKey, false);
    Base::App::Log("Settings: this PC keeps its own look; the account's is " + StoredDesign() + "/" + StoredMode());
    return;
  }
  Prefs::SetBool(OwnKey, false);
  std::string design = Prefs::GetString(AccountDesignKey, ""), mode = Prefs::GetString(AccountModeKey, "");
  Base::App::Log("Settings: this PC follows the account's look " + design + "/" + mode);
  // Nothing to restore when either half of the account's look is missing, or when both halves
  // already match. If only the mode differs, the code goes on and writes both.
  if (design.empty() || mode.empty() || (design == StoredDesign() && mode == StoredMode())) return;
  // Written straight to the preferences without ApplyLook, so the account's own look is neither
  // pushed back to it nor marked as pending. Declining the restart question below still leaves
  // these values stored.
  Prefs::SetString(Look::DesignKey, design);
  Prefs::SetThemeModeSetting(mode);
  if (Prefs::GetBool(LiveKey, true)) UiTimer::Post([] { LookFollow::Reapply(); });
  else if (Dialogs::Ask(window, Tr("계정의 모양으로 돌아갈까요?"), Tr("다시 시작하면 계정의 디자인과 색 모드를 씁니다."), Tr("다시 시작")))
    Restart(services);
}

namespace {
// The seasons of the services, or the kit's own.
const ThemeDesign& Seasons(const SettingsServices& services) {
  static const ThemeDesign own;
  return services.seasons ? *services.seasons : own;
}
}  // namespace

// Builds the picker's list for one moment in time. The default design is added if the registry
// lacks it or is absent altogether, then the list is sorted, and designs out of season at unixMs
// are left out.
std::vector<LooksPage::Listed> LooksPage::Designs(const SettingsServices& services, int64_t unixMs) {
  std::vector<Designs::DesignInfo> all;
  if (auto reg = services.designs) all = reg->All();
  if (std::none_of(all.begin(), all.end(), [](const auto& d) { return d.id == Look::DefaultDesign; }))
    all.insert(all.begin(), {Look::DefaultDesign, Base::Lang::Tr("기본"), 0, -1, std::nullopt});
  // Stable, so designs with equal sort keys keep the order in which the registry gave them.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.sortKey < b.sortKey; });
  std::vector<Listed> out;
  // The category is clamped because the picker walks exactly the categories 0 to 4. A design with
  // category 7 becomes 4 and lands under the last heading; without the clamp it would not be shown
  // at all.
  for (const auto& d : all)
    if (Seasons(services).InSeason(d.id, unixMs)) out.push_back({d.id, d.name, std::clamp(d.category, 0, 4), d.tag});
  return out;
}

// Returns background, card, line and accent in that order; LookCard::paintEvent and the design
// wash pick them by index, so the order must not change.
std::array<uint32_t, 4> LooksPage::PreviewPalette(const std::string& design, const std::string& mode) {
  // Any mode other than light or contrast is drawn dark, including the system and time-of-day
  // modes. Callers that want to show both sides of such a mode ask for two palettes.
  std::string m = mode == Prefs::LightMode || mode == Prefs::ContrastMode ? mode : std::string(Prefs::DarkMode);
  Look look(design, m == Prefs::LightMode ? Look::Light : m == Prefs::ContrastMode ? Look::Dark2 : Look::Dark);
  return {look.Resolve(Ui::BackgroundTone.argb), look.Resolve(Ui::CardTone.argb), look.Resolve(Ui::LineTone.argb),
          look.Resolve(Ui::AccentTone.argb)};
}

// ---- Cards ----

LookCard::LookCard(const QString& name, std::array<uint32_t, 4> palette, std::optional<std::array<uint32_t, 4>> second,
                   const QString& caption, bool selected, bool compact, std::function<void()> onClick)
    : name_(name), caption_(caption), palette_(palette), second_(second), selected_(selected), compact_(compact),
      onClick_(std::move(onClick)) {
  // The card is a plain painted widget, so it needs a focus policy of its own to receive keys, and
  // an accessible name because its painted text is not readable by assistive tools.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setToolTip(name);
  setAccessibleName(name);
  setContentsMargins(0, 0, 10, 10);
}

void LookCard::SetSelected(bool on) {
  selected_ = on;
  update();
}

// The frame is painted 140 wide and 10 shorter than the widget, so 150 by 134 leaves a gap of 10
// to the right and below. Compact cards have no caption line and are 18 lower.
QSize LookCard::sizeHint() const { return {150, compact_ ? 116 : 134}; }

// Paints in fixed coordinates for a card 140 wide: the frame, the miniature at 7,7 sized 126 by
// 66, then the name and caption. The picker places its overlays by the same numbers, so change
// them together.
void LookCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double cs = Look::CornerScale();
  QRectF frame(0.5, 0.5, 140 - 1, height() - 10 - 1);
  // Selection wins over focus: a selected card has the full accent in a 2 px line, a focused one a
  // translucent accent, and the rest the plain line tone.
  Tone border = selected_ ? Ui::AccentTone : hasFocus() ? Ui::AccentTone.WithAlpha(140) : Ui::LineTone;
  if (hovered_ && !selected_) {
    QPainterPath bg;
    bg.addRoundedRect(frame, 12 * cs, 12 * cs);
    p.fillPath(bg, Ui::SubtleTone.Color());
  }
  p.setPen(QPen(border.Color(), selected_ ? 2 : 1));
  p.drawRoundedRect(frame, 12 * cs, 12 * cs);
  QRectF shot(7, 7, 140 - 14, 66);
  // Draws one miniature window into r: background, a card strip with a text bar, and an accent
  // button at the lower right. It must also work at half width, when a card shows two palettes.
  auto draw = [&](QRectF r, const std::array<uint32_t, 4>& pal) {
    p.fillRect(r, QColor::fromRgba(pal[0]));
    QRectF surface(r.x() + 7, r.y() + 7, r.width() - 14, 20);
    p.setPen(QPen(QColor::fromRgba(pal[2]), 1));
    p.setBrush(QColor::fromRgba(pal[1]));
    p.drawRoundedRect(surface, 4 * cs, 4 * cs);
    QColor accent = QColor::fromRgba(pal[3]);
    QColor half = accent;
    half.setAlphaF(0.5);
    // The bar shrinks with the strip. A full miniature has a strip of 126 - 14 = 112 and a bar of
    // 30; a half has 63 - 14 = 49, so the bar is 49 - 22 = 27.
    p.fillRect(QRectF(surface.x() + 18, surface.y() + 8, std::min(30.0, surface.width() - 22), 4), half);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(r.right() - 7 - 28, r.bottom() - 7 - 11, 28, 11), 5.5 * cs, 5.5 * cs);
  };
  // The clip rounds the miniature's corners and would also cut the texts below, so it is dropped
  // again by the restore.
  p.save();
  QPainterPath clip;
  clip.addRoundedRect(shot, 8 * cs, 8 * cs);
  p.setClipPath(clip);
  if (second_) {
    draw(QRectF(shot.x(), shot.y(), shot.width() / 2, shot.height()), palette_);
    draw(QRectF(shot.center().x(), shot.y(), shot.width() / 2, shot.height()), *second_);
  } else {
    draw(shot, palette_);
  }
  p.restore();
  // A text longer than the card is drawn a little smaller (down to 2.5 px less), so that it
  // shows whole rather than cut at the card's edge.
  auto fitted = [](const QString& text, double size, int weight, double width) {
    QFont font = Ui::FontOf(size, weight);
    // Each round measures the font chosen so far and steps down half a pixel if it is too wide.
    // From 12.5 it can go through 12, 11.5, 11 and 10.5 to 10; the last size is used without
    // measuring, so a very long text may still not fit.
    for (double less = size - 0.5; less >= size - 2.5 && QFontMetricsF(font).horizontalAdvance(text) > width; less -= 0.5)
      font = Ui::FontOf(less, weight);
    return font;
  };
  p.setPen(Ui::TextTone.Color());
  QString title = (selected_ ? QString(QChar(0x2713)) + " " : QString()) + name_;
  // The miniature ends at 73, so the name takes 80 to 98 and the caption 100 to 116, both inside
  // the frame of a card 134 high.
  QRectF nameBox(9, shot.bottom() + 7, 140 - 18, 18);
  p.setFont(fitted(title, 12.5, 600, nameBox.width()));
  CutReport::Painted(p, this, nameBox, (compact_ ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, title);
  if (!compact_) {
    const QString caption = caption_.isEmpty() ? Tr("두 색 모드 모두") : caption_;
    const QRectF captionBox(9, nameBox.bottom() + 2, 140 - 18, 16);
    p.setFont(fitted(caption, 11, 400, captionBox.width()));
    p.setPen(Ui::SubTone.Color());
    CutReport::Painted(p, this, captionBox, Qt::AlignLeft | Qt::AlignVCenter, caption);
  }
}

void LookCard::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (onClick_) onClick_();
}
void LookCard::keyPressEvent(QKeyEvent* e) {
  // Return is the main key and Enter the one on the keypad. Other keys go to the base class, so
  // that the dialog can still handle them.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    e->accept();
    if (onClick_) onClick_();
    return;
  }
  QWidget::keyPressEvent(e);
}
void LookCard::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}
void LookCard::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}
void LookCard::focusInEvent(QFocusEvent*) { update(); }
void LookCard::focusOutEvent(QFocusEvent*) { update(); }

// ---- Play progress ----

std::array<bool, 5> PlayProgress::Flags(const Facts& f) {
  // The adventure stage counts from 0 and is negative before the start, so it is tested with >= 0,
  // while the other games need a count above 0.
  return {f.design == "adventure" || f.adventureStage >= 0, f.design == "fishing" || f.fishCaught > 0,
          f.design == "worldtrip" || f.tripProgress > 0, f.design == "bughunt" || f.bugsCollected > 0,
          f.design == "fossildig" || f.fossilsFound > 0};
}
bool PlayProgress::Any(const Facts& f) {
  auto flags = Flags(f);
  return std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
}

// Adds the section only when there is something to show: without a facts callback, or with all
// flags false, the page gets no heading either. The facts are read once, so the rows keep the
// state from when the page was built.
void PlayProgress::Build(const std::shared_ptr<SettingsServices>& services, QWidget* page, QWidget* owner) {
  if (!services->playFacts) return;
  Facts f = services->playFacts();
  if (!Any(f)) return;
  QWidget* s = SettingRows::Section(page, Tr("놀이 진행"));
  auto flags = Flags(f);
  // The texts for all five games are made up front and filtered by the flags below. Stages are
  // shown from 1, so stage 0 reads as 1. The collection texts name the total first: 3 caught of 40
  // kinds puts {1}, the 40, before {0}, the 3.
  QString rows[5][2] = {
      {Tr("모험"), f.adventureStage < 0 ? Tr("아직 시작하지 않았습니다.")
                                        : Q(Base::Lang::TrFormat("레벨 {0} · {1}단계", f.adventureLevel, f.adventureStage + 1))},
      {Tr("낚시"), Q(Base::Lang::TrFormat("물고기 {1}종 가운데 {0}종을 잡았습니다.", f.fishCaught, f.fishKinds))},
      {Tr("세계 여행"), Q(f.tripSummary)},
      {Tr("곤충 채집"), Q(Base::Lang::TrFormat("곤충 {1}종 가운데 {0}종을 모았습니다.", f.bugsCollected, f.bugKinds))},
      {Tr("화석 발굴"), Q(Base::Lang::TrFormat("화석 {1}종 가운데 {0}종을 찾았습니다.", f.fossilsFound, f.fossilKinds))}};
  QPointer<QWidget> over(owner);
  for (int i = 0; i < 5; ++i) {
    if (!flags[i]) continue;
    auto* row = new QWidget;
    auto* g = new QGridLayout(row);
    g->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 12, 0);
    tv->setSpacing(2);
    tv->addWidget(Ui::Text(rows[i][0], 13.5, Ui::TextTone));
    auto* status = Ui::Text(rows[i][1], 12, Ui::SubTone, std::nullopt, true);
    // Plain text, so that a summary containing angle brackets or ampersands is shown as it is and
    // not read as markup.
    status->setTextFormat(Qt::PlainText);
    tv->addWidget(status);
    g->addWidget(texts, 0, 0);
    g->setColumnStretch(0, 1);
    auto* open = Ui::Button(i == 1 ? Tr("도감") : Tr("열기"), false);
    QPointer<QWidget> r(row);
    QObject::connect(open, &QPushButton::clicked, open, [services, i, r, over] {
      // The game opens over the row's window, or over the page's owner if the row is gone. Both
      // are guarded pointers, so either may end up null here.
      if (auto& fn = services->openGame) fn(i, r ? r->window() : over.data());
    });
    g->addWidget(open, 0, 1, Qt::AlignVCenter);
    qobject_cast<QVBoxLayout*>(s->layout())->addWidget(row);
  }
}

// ---- The page ----

namespace {

// Selection state shared by the click handlers of both pickers. The cards belong to their parent
// widgets; the guarded pointers turn null when a card is deleted, so check them before use.
struct Pickers {
  std::shared_ptr<SettingsServices> services;
  std::vector<std::pair<std::string, QPointer<LookCard>>> designs, modes;
  // Updates the mode cards only. The design picker calls it too, because choosing a design can
  // change the mode; the design cards are marked in that picker's own click handler.
  void Refresh() {
    std::string mode = StoredMode();
    for (auto& [k, card] : modes)
      if (card) card->SetSelected(k == mode);
  }
};

QString CategoryTitle(int c) {
  switch (c) {
    case 0: return Tr("추천");
    case 1: return Tr("그 밖의 디자인");
    case 2: return Tr("동물 디자인");
    case 3: return Tr("계절 디자인");
    default: return Tr("놀이가 있는 디자인");
  }
}

void DesignPicker(QWidget* section, const std::shared_ptr<Pickers>& pickers) {
  auto* v = qobject_cast<QVBoxLayout*>(section->layout());
  auto listed = LooksPage::Designs(*pickers->services, Sys::GetClock().UnixMs());
  std::string stored = StoredDesign();
  bool known = std::any_of(listed.begin(), listed.end(), [&](const auto& d) { return d.id == stored; });
  // A stored design may be missing from the list, for example when its season has ended. The card
  // of the design now in use is marked then.
  std::string selected = known ? stored : Look::Current()->Design();
  std::string current = Look::Current()->Scheme() == Look::Light ? Prefs::LightMode
                        : Look::Current()->Scheme() == Look::Dark2 ? Prefs::ContrastMode
                                                                   : Prefs::DarkMode;
  bool first = true;
  // This is the order on the page: seasonal designs first, then the recommended ones. Categories
  // without designs get no heading.
  for (int category : {3, 0, 1, 2, 4}) {
    std::vector<LooksPage::Listed> in;
    for (const auto& d : listed)
      if (d.category == category) in.push_back(d);
    if (in.empty()) continue;
    auto* heading = Ui::Text(CategoryTitle(category), 12, Ui::SubTone, 600);
    heading->setContentsMargins(2, first ? 0 : 6, 0, 8);
    first = false;
    v->addWidget(heading);
    QWidget* panel = Wrapping(section);
    v->addWidget(panel);
    for (const auto& d : in) {
      // The preview uses a mode the design supports. With a light look running, a dark-only design
      // is previewed dark; with the contrast look running it is previewed in contrast, and a
      // light-only one is still light.
      std::string mode = !d.tag ? current : *d.tag == Prefs::LightMode ? std::string(Prefs::LightMode)
                                         : current == Prefs::ContrastMode ? std::string(Prefs::ContrastMode)
                                                                          : std::string(Prefs::DarkMode);
      QString caption;
      // The season's end takes precedence over the note on a single color mode. With neither, the
      // card itself writes that both modes are supported.
      if (auto end = Seasons(*pickers->services).SeasonEndText(d.id)) caption = Q(*end);
      else if (d.tag) caption = *d.tag == Prefs::DarkMode ? Tr("어두운 색 모드 전용") : Tr("밝은 색 모드 전용");
      std::string id = d.id;
      std::optional<std::string> tag = d.tag;
      // Held weakly, so a card does not keep the shared state alive and a click after the page's
      // state is gone does nothing.
      std::weak_ptr<Pickers> weak = pickers;
      auto* card = new LookCard(Q(d.name), LooksPage::PreviewPalette(d.id, mode), std::nullopt, caption,
                                id == selected, false, [weak, id, tag] {
        auto pk = weak.lock();
        // Clicking the design that is already stored neither pushes it again nor asks for a
        // restart.
        if (!pk || StoredDesign() == id) return;
        QWidget* win = nullptr;
        for (auto& [k, c] : pk->designs) {
          if (c) c->SetSelected(k == id);
          if (c && !win) win = c->window();
        }
        Prefs::SetString(Look::DesignKey, id);
        // The design may not support the stored mode. When the table returns another mode for its
        // tag, that is stored before the mode cards are refreshed and before ApplyLook reads both
        // values.
        if (auto m = Designs::DesignTable::SwitchFor(tag, StoredMode())) Prefs::SetThemeModeSetting(*m);
        pk->Refresh();
        LooksPage::ApplyLook(*pk->services, win, Tr("디자인을 바꿨습니다"), Tr("새 디자인은 프로그램을 다시 시작하면 보입니다. 지금 다시 시작할까요?"));
      });
      card->setObjectName(Q("design_" + id));
      // The try button over the card's corner, and the design's wash behind its frame.
      const auto swatch = LooksPage::PreviewPalette(d.id, mode);
      // The button keeps to the lower left corner of the card's miniature, clear of its texts.
      card->setContentsMargins(7, 0, 10, card->sizeHint().height() - 73);
      QPointer<QWidget> over(section);
      QWidget* tile = DesignTry::Overlay(card, [over]() -> QWidget* { return over ? over->window() : nullptr; }, id,
                                         mode, swatch, pickers->services->tryOut);
      // The wash covers just the painted frame, 140 by 124, and shares the card's grid cell, so
      // the stacking order decides what is seen.
      auto* wash = new DesignWash::View(DesignWash::LayersOf(id, mode == Prefs::LightMode), swatch[3], 12, tile);
      wash->setFixedSize(140, card->sizeHint().height() - 10);
      static_cast<QGridLayout*>(tile->layout())->addWidget(wash, 0, 0, Qt::AlignLeft | Qt::AlignTop);
      if (Designs::StyleArt::HasMini(id)) {
        // The design's own small backdrop over the card's miniature, under the try button.
        auto* mini = new Designs::DesignMini(id, mode == Prefs::LightMode);
        // Same size and offset as the miniature that the card paints, so the backdrop covers it
        // exactly.
        mini->setFixedSize(126, 66);
        QWidget* shot = Designs::Drawn::Margined(mini, QMargins(7, 7, 0, 0), Qt::AlignLeft | Qt::AlignTop);
        static_cast<QGridLayout*>(tile->layout())->addWidget(shot, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        // Each lower() moves a widget to the very bottom, so the calls run from front to back:
        // backdrop, card, then the wash below. The wash ends up behind the card, the card behind
        // the backdrop, and the try button stays on top.
        shot->lower();
        card->lower();
      }
      wash->lower();
      panel->layout()->addWidget(tile);
      pickers->designs.push_back({id, card});
    }
  }
}

void ModePicker(QWidget* section, const std::shared_ptr<Pickers>& pickers) {
  QWidget* panel = Wrapping(section);
  qobject_cast<QVBoxLayout*>(section->layout())->addWidget(panel);
  std::string design = StoredDesign();
  std::string mode = StoredMode();
  const std::pair<const char*, QString> modes[] = {{Prefs::SystemMode, Tr("시스템 따르기")},
                                                   {Prefs::LightMode, Tr("밝게")},
                                                   {Prefs::DarkMode, Tr("어둡게")},
                                                   {Prefs::ContrastMode, Tr("더 어둡게")},
                                                   {Prefs::TimeOfDayMode, Tr("시간 따라")}};
  for (const auto& [key, label] : modes) {
    std::string k = key;
    // These two modes can show either side, so their cards are split, with the light palette on
    // the left and the dark one on the right.
    bool split = k == Prefs::SystemMode || k == Prefs::TimeOfDayMode;
    auto pal = LooksPage::PreviewPalette(design, split ? std::string(Prefs::LightMode) : k);
    std::optional<std::array<uint32_t, 4>> second;
    if (split) second = LooksPage::PreviewPalette(design, Prefs::DarkMode);
    std::weak_ptr<Pickers> weak = pickers;
    auto* card = new LookCard(label, pal, second, {}, k == mode, true, [weak, k] {
      auto pk = weak.lock();
      // As with the designs, picking the stored mode again has no effect.
      if (!pk || StoredMode() == k) return;
      Prefs::SetThemeModeSetting(k);
      pk->Refresh();
      QWidget* win = nullptr;
      for (auto& [key2, c] : pk->modes)
        if (c && !win) win = c->window();
      LooksPage::ApplyLook(*pk->services, win, Tr("색 모드를 바꿨습니다"), Tr("새 색 모드는 프로그램을 다시 시작하면 보입니다. 지금 다시 시작할까요?"));
    });
    card->setObjectName(Q("mode_" + k));
    panel->layout()->addWidget(card);
    pickers->modes.push_back({k, card});
  }
}

// Keeps the pickers' shared state while the page lives.
struct PickersHolder : QObject {
  std::shared_ptr<Pickers> pickers;
};

}  // namespace

QWidget* LooksPage::Build(const SettingsPageContext& context) {
  QWidget* owner = context.dialog ? static_cast<QWidget*>(context.dialog) : context.owner;
  QWidget* page = SettingRows::PageHead(Tr("모양"), Tr("디자인, 색 모드, 글꼴과 연결 화면을 고릅니다."));
  const std::shared_ptr<SettingsServices> services = SettingsPagesSetup::Of(context);
  auto pickers = std::make_shared<Pickers>();
  pickers->services = services;
  auto* holder = new PickersHolder;
  holder->pickers = pickers;
  holder->setParent(page);
  // Read once for the notes on this page; ApplyLook reads the setting again at each pick.
  bool live = Prefs::GetBool(LiveKey, true);

  QWidget* previews = SettingRows::Section(page, Tr("미리 보기"));
  SettingRows::NoteRow(previews, Tr("연결하는 동안 보이는 화면을 미리 봅니다."));
  QPointer<QWidget> over(owner);
  SettingRows::ButtonBar(previews, {{Tr("원격 데스크톱 연결 화면"), QString(QChar(0x25B6)),
                                     [over] { ConnectCard::Preview(over, false, std::nullopt, std::nullopt, false, {}); }},
                                    {Tr("터미널 연결 화면"), QString(QChar(0x25B6)),
                                     [over] { ConnectCard::Preview(over, true, std::nullopt, std::nullopt, false, {}); }},
                                    {Tr("시작 화면"), QString(QChar(0x25B6)), [] { NativeSplash::Preview(); }}});

  QWidget* designs = SettingRows::Section(page, Tr("디자인"));
  SettingRows::NoteRow(designs, live ? Tr("고르면 바로 바뀝니다.") : Tr("고른 디자인은 다시 시작하면 쓰입니다."));
  DesignPicker(designs, pickers);

  PlayProgress::Build(services, page, owner);

  QWidget* modes = SettingRows::Section(page, Tr("색 모드"));
  SettingRows::NoteRow(modes, live ? Tr("고르면 바로 바뀝니다.") : Tr("고른 색 모드는 다시 시작하면 쓰입니다."));
  ModePicker(modes, pickers);

  FontSection::Build(services, page, owner);

  QWidget* options = SettingRows::Section(page, Tr("모양 선택"));
  SettingRows::ToggleRow(options, Tr("시작 화면 보이기"), Tr("프로그램이 뜨는 동안 시작 화면을 보입니다."), Prefs::GetBool(SplashKey, true),
                         [](bool v) { Prefs::SetBool(SplashKey, v); });
  SettingRows::ToggleRow(options, Tr("연결 화면에 디자인 장면"), Tr("연결하는 동안 디자인의 움직이는 장면을 보입니다."),
                         Prefs::GetBool(ConnectCard::StepsArtKey, true), [services](bool v) {
                           Prefs::SetBool(ConnectCard::StepsArtKey, v);
                           // With an unsent look pending or an own look on this PC, the switch
                           // changes only the local setting. Otherwise the current look is pushed
                           // again, although the design and mode are the same, and a failed push
                           // is not marked as pending.
                           if (Prefs::GetBool(SyncPendingKey, false) || Prefs::GetBool(OwnKey, false)) return;
                           if (auto share = services->lookShare) share->PushLook(StoredDesign(), StoredMode(), {});
                         });
  QPointer<QWidget> self(page);
  SettingRows::ToggleRow(options, Tr("이 PC만의 모양"), Tr("켜 두면 이 PC의 디자인과 색 모드를 계정의 다른 PC와 맞추지 않습니다."),
                         Prefs::GetBool(OwnKey, false),
                         [services, self](bool on) { LooksPage::SetOwnLook(*services, self ? self->window() : nullptr, on); });
  return page;
}

}  // namespace Pylonar::UI
