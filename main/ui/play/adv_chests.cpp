/*
 * Builds the chest window on a modal dialog and turns clicks into openings on the shared game. A
 * click opens chests at once in the game; the window then keeps the results back while a timer
 * drives the animation, and shows them when it ends. Each change of state goes through one rebuild
 * of the content below the canvas, which reads a fresh copy of the game's state. A process-wide
 * flag, set when the window is built and cleared when the dialog is destroyed, admits one window
 * at a time.
 */
#include "main/ui/play/adv_chests.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_chest.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_chest_fx.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;

constexpr char32_t ChestGlyph = 0x2756;
constexpr const char* Bullet = "• ";

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

// A function-local static shared by Make, which sets it, the destroyed handler, which clears it,
// and Showing.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// One shown window: the last opening, its animation and the odds switch. Owned by the dialog.
class ChestWin : public QObject {
 public:
  ChestWin(Modal* dialog, std::shared_ptr<Play::AdvGame> game) : QObject(dialog), dialog_(dialog), game_(std::move(game)) {
    // Read once, so the results panel keeps the look the window was built with.
    light_ = Look::Current()->IsLight();
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    canvas_ = new Picture(QSize(412, 130), [this](QPainter& p, QRectF b) { Draw(p, b); });
    canvas_->setObjectName("advChestCanvas");
    v->addWidget(canvas_, 0, Qt::AlignHCenter);
    auto* contentBox = new QWidget;
    content_ = new QVBoxLayout(contentBox);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(8);
    v->addWidget(contentBox);
    dialog_->SetContent(body);
    odds_ = dialog_->AddButton(Tr("확률 보기"), false, [this] {
      oddsShown_ = !oddsShown_;
      Refresh();
    }, std::nullopt, false);
    odds_->setObjectName("advChestOdds");
    dialog_->AddButton(Tr("닫기"), true);
    // The dialog can outlive its closing until its owner deletes it, so the timer is stopped here
    // and not left to the destructor.
    dialog_->Closed.connect([this] { timer_.Stop(); });
    // Must come last: Refresh fills content_ and writes the text of odds_, so both have to exist.
    Refresh();
  }

  // True from Start until progress_ reaches 1. A startTick_ of 0 means nothing has been opened in
  // this window yet.
  bool Animating() const { return startTick_ > 0 && progress_ < 1; }

 private:
  // Rebuilds everything below the canvas from the game's current state. The state is copied once,
  // so the rows, the empty note and the open-ten button agree with each other.
  void Refresh() {
    const Play::AdvState s = game_->Current();
    const bool animating = Animating();
    ClearLayout(content_);
    auto add = [this](QWidget* w) {
      content_->addWidget(w);
      // A widget added under a parent that is already visible stays hidden at first, so it is
      // shown explicitly.
      w->show();
    };
    // Needs a finished opening: absent before the first one and again while the next one runs.
    if (startTick_ > 0 && !animating) {
      auto* results = new Play::AdvChestFx::ResultsPanel(s, lastOpened_, gemsGained_, light_);
      results->setObjectName("advChestResults");
      add(results);
    }
    if (auto* pity = Play::AdvChestFx::PityPanel(s)) add(pity);
    const auto counts = Play::AdvChest::CountByKind(s);
    for (int kind = 0; kind < Play::AdvChest::Kinds; ++kind) {
      if (counts[static_cast<size_t>(kind)] <= 0) continue;
      auto* row = new QWidget;
      row->setObjectName("advChestRow");
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(8);
      h->addWidget(Ui::Text(AdvChestWin::KindName(kind), 14, Ui::TextTone, 600));
      h->addWidget(Ui::Text(Tr("× ") + QString::number(counts[static_cast<size_t>(kind)]), 13, Ui::SubTone));
      h->addStretch(1);
      auto* open = Ui::Button(Tr("열기"), false);
      open->setObjectName("advChestOpen");
      open->setProperty("kind", kind);
      open->setEnabled(!animating);
      // Captures the kind, not the row position, because kinds with no chest get no row. With one
      // flag chest and two boss chests the second button stands for kind 2.
      QObject::connect(open, &QPushButton::clicked, this, [this, kind] { OpenKind(kind); });
      h->addWidget(open);
      add(row);
    }
    if (s.Chests.empty()) {
      auto* none = Ui::Text(Tr("열 상자가 없습니다."), 13, Ui::SubTone);
      none->setObjectName("advChestNone");
      add(none);
    }
    if (static_cast<int>(s.Chests.size()) > AdvChestWin::OpenTenAbove) {
      auto* ten = Ui::Button(Tr("10개 열기"), false);
      ten->setObjectName("advChestOpenTen");
      ten->setEnabled(!animating);
      QObject::connect(ten, &QPushButton::clicked, this, [this] { OpenTen(); });
      add(ten);
    }
    if (oddsShown_) add(AdvChestWin::OddsTable());
    for (const QString& hint : {Q(Lang::TrFormat("상자가 {0}개를 넘으면 저절로 열립니다.", "20")),
                                Tr("보스와 정예를 물리치면 더 좋은 상자를 얻습니다.")})
      add(Ui::Text(QString::fromUtf8(Bullet) + hint, 11.5, Ui::SubTone, std::nullopt, true));
    odds_->setText(oddsShown_ ? Tr("확률 숨기기") : Tr("확률 보기"));
  }

  // Opens one chest of the kind. The index is looked up at the click, since the chests may have
  // changed since the last refresh; a negative index or a refused opening leaves the window as it
  // was.
  void OpenKind(int kind) {
    if (Animating()) return;
    // Gems are read before and after, and the difference is what the results panel reports, never
    // below zero.
    const int before = game_->Current().Gems;
    const int i = game_->ChestIndexOf(kind);
    if (i < 0) return;
    auto opened = game_->OpenChest(i);
    if (!opened) return;
    gemsGained_ = std::max(0, game_->Current().Gems - before);
    Start({*opened});
  }

  // Tries index 0 ten times and keeps the openings that succeed. With three chests left the first
  // three tries give results, the other seven give none, and the panel lists three.
  void OpenTen() {
    if (Animating()) return;
    const int before = game_->Current().Gems;
    std::vector<Play::AdvChest::Opened> list;
    for (int i = 0; i < 10; ++i)
      if (auto o = game_->OpenChest(0)) list.push_back(*o);
    gemsGained_ = std::max(0, game_->Current().Gems - before);
    Start(std::move(list));
  }

  // Takes over the results and starts the animation; an empty list starts nothing. The chests are
  // already opened in the game by now, so closing the window early loses only the display.
  void Start(std::vector<Play::AdvChest::Opened> list) {
    if (list.empty()) return;
    lastOpened_ = std::move(list);
    // At least 1, because 0 would read as "nothing opened yet".
    startTick_ = std::max<int64_t>(1, Sys::TickMs());
    progress_ = 0;
    // Runs after progress_ is reset, so this rebuild disables the open buttons and drops the
    // previous results.
    Refresh();
    timer_.Start(AdvChestWin::TickMs, AdvChestWin::TickMs, [this] {
      // Progress comes from elapsed time, not from a tick count, so late ticks don't stretch the
      // animation: 850 ms after the start it is 0.5, and from 1700 ms on it stays at 1.
      progress_ = std::min(1.0, static_cast<double>(Sys::TickMs() - startTick_) / AdvChestWin::OpeningMs);
      canvas_->update();
      if (progress_ >= 1) {
        timer_.Stop();
        // Animating is false by now, so this rebuild adds the results and enables the buttons.
        Refresh();
      }
    });
  }

  void Draw(QPainter& p, QRectF b) {
    std::optional<Play::AdvChest::Opened> best;
    bool lucky = false;
    if (startTick_ > 0)
      for (const auto& o : lastOpened_) {
        // The strict comparison keeps the first of several chests with equal rarity. One picture
        // stands for the whole batch: the rarest opening, marked lucky if any opening was.
        if (!best || o.Rarity > best->Rarity) best = o;
        lucky = lucky || o.Lucky;
      }
    Designs::PainterCanvas c(p);
    Play::AdvChestFx::Draw(c, b, progress_, best, lucky);
  }

  Modal* dialog_;
  std::shared_ptr<Play::AdvGame> game_;
  std::vector<Play::AdvChest::Opened> lastOpened_;
  UiTimer timer_;
  QVBoxLayout* content_ = nullptr;
  QPushButton* odds_ = nullptr;
  Picture* canvas_ = nullptr;
  double progress_ = 1;
  int64_t startTick_ = 0;
  int gemsGained_ = 0;
  bool light_ = false, oddsShown_ = false;
};

}  // namespace

bool AdvChestWin::Showing() { return OpenFlag(); }

// Kind 0 and any number outside 1 to 3 get the flag chest's name.
QString AdvChestWin::KindName(int kind) {
  switch (kind) {
    case 1: return Tr("정예 상자");
    case 2: return Tr("보스 상자");
    case 3: return Tr("일일 상자");
    default: return Tr("깃발 상자");
  }
}

// Leaves out rarities with no chance, so a boss chest gives a single entry of 100.00%. The decimal
// sign follows the default locale.
QString AdvChestWin::OddsText(int kind) {
  const auto odds = Play::AdvChest::Odds(kind);
  QStringList parts;
  for (int r = 0; r < 4; ++r)
    if (odds[static_cast<size_t>(r)] > 0)
      parts << Q(Play::AdvWords::Rarity(r)) + QStringLiteral(" ") + QLocale().toString(odds[static_cast<size_t>(r)], 'f', 2) +
                   QStringLiteral("%");
  return parts.join(QStringLiteral(" · "));
}

QWidget* AdvChestWin::OddsTable() {
  auto* box = new QWidget;
  box->setObjectName("advChestOddsBox");
  box->setAttribute(Qt::WA_StyledBackground, true);
  // The selector names the box itself, so the background and rounding don't spread to the rows
  // inside.
  box->setStyleSheet(QStringLiteral("#advChestOddsBox { background: #0D808080; border-radius: %1px; }")
                         .arg(Base::RoundHalfUpInt32(12 * Look::CornerScale())));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(4);
  for (int kind = 0; kind < Play::AdvChest::Kinds; ++kind) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* name = Ui::Text(KindName(kind), 12, Ui::TextTone, 600);
    name->setFixedWidth(96);
    h->addWidget(name, 0, Qt::AlignTop);
    h->addWidget(Ui::Text(OddsText(kind), 12, Ui::SubTone, std::nullopt, true), 1);
    v->addWidget(row);
  }
  return box;
}

Modal* AdvChestWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (OpenFlag() || !game) return nullptr;
  OpenFlag() = true;
  auto* m = new Modal(owner, Tr("보물 상자"), {}, G(ChestGlyph), std::nullopt, Width);
  // Tied to destruction, not to closing: a closed dialog that still exists keeps a second window
  // from being built.
  QObject::connect(m, &QObject::destroyed, [] { OpenFlag() = false; });
  // Not leaked: the constructor makes the dialog its parent, which deletes it.
  new ChestWin(m, std::move(game));
  return m;
}

void AdvChestWin::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  // Owns the dialog for the modal run; its deletion on return clears the open flag.
  std::unique_ptr<Modal> m(Make(owner, std::move(game)));
  if (m) m->ShowModal();
}

}  // namespace Pylonar::UI
