/*
 * Builds the aquarium dialog, the small card that opens it, and the header controls for the water
 * and the wallpaper. Build takes a snapshot of the fish log to choose between an empty tank with a
 * note and a live tank with controls; Open runs that dialog, one at a time, and a click on the
 * card leads to Open. The controls and the tank share state through shared_ptr objects captured by
 * their lambdas, so a water change reaches the view, the wallpaper button and the wallpaper. The
 * dialog's widgets hold the wallpaper weakly, the card and the dex pieces strongly.
 */
#include "main/ui/play/aquarium_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "main/base/lang.h"
#include "main/play/fish/aquarium_pick.h"
#include "main/play/fish/art/fish_picture.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/aquarium_view.h"
#include "main/ui/play/aquarium_wallpaper.h"
#include "main/ui/play/fish_dex_cell.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;
using Play::Fish::AquariumPick;

// True from the start of Open until its dialog is destroyed. A dialog made by calling Build
// directly does not set it.
bool AquariumOpen = false;

// A rounded box that clips its children's drawing to its corners.
class RoundFrame final : public QWidget {
 public:
  RoundFrame(double radius, uint32_t fill) : radius_(radius), fill_(fill) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fill_));
    p.drawRoundedRect(rect(), radius_, radius_);
  }
  // Child widgets would paint over the rounded corners, so the mask cuts them off. It is computed
  // from the current size and therefore has to follow each resize.
  void resizeEvent(QResizeEvent*) override {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }

 private:
  double radius_;
  uint32_t fill_;
};

// Black at 35 %, rounded, around one text.
QWidget* Chip(const QString& text, double size, int weight, double radius, int padX, int padY) {
  auto* chip = new RoundFrame(radius, 0x59000000u);
  // Presses pass through to what lies under the chip, such as the aquarium or the clickable card.
  chip->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(padX, padY, padX, padY);
  row->addWidget(Ui::Text(text, size, Tone::Fixed(0xFFFFFFFFu), weight));
  return chip;
}

// A painted rounded box that acts on the left press itself, not on the release. With an empty
// function it is only a background, as for the pill in WaterSwitch.
class Pressable final : public QWidget {
 public:
  explicit Pressable(std::function<void()> pressed) : pressed_(std::move(pressed)) { setCursor(Qt::PointingHandCursor); }
  std::function<void()> restyle;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Accepted for every mouse button, so a press does not travel on to the parent widget.
    e->accept();
    if (e->button() == Qt::LeftButton && pressed_) pressed_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(border ? QPen(QColor::fromRgba(Tone::Resolve(*border)), 1.5) : QPen(Qt::NoPen));
    p.setBrush(QColor::fromRgba(Tone::Resolve(fill)));
    // Half of the 1.5 px pen falls outside the path; the 0.75 inset keeps the whole border inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  }

 public:
  Tone fill = Tone::Fixed(0);
  std::optional<Tone> border;
  double radius = 13;

 private:
  std::function<void()> pressed_;
};

}  // namespace

bool Aquarium::Showing() { return AquariumOpen; }

// `changed` runs only when the half not yet chosen is pressed, after the new look is set. The
// chosen value, both halves and the callback live in one shared struct, because a press on either
// half has to restyle both.
QWidget* Aquarium::WaterSwitch(const Play::Fish::FishLog& log, bool sea, std::function<void(bool)> changed) {
  int fresh = 0;
  // Counts log entries, not the catches recorded in them. With Caught() at 5 and two fresh
  // entries, the sea half shows 3. Both numbers are fixed when the switch is built.
  for (const auto& [id, entry] : log.Entries)
    if (!AquariumPick::KindFor(id).Sea) ++fresh;
  const int seaCount = log.Caught() - fresh;
  auto* pill = new Pressable({});
  pill->setObjectName("AquariumWater");
  pill->setCursor(Qt::ArrowCursor);
  pill->fill = Ui::LineTone.WithAlpha(127);
  pill->radius = 16;
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  struct Shared {
    bool chosen;
    std::array<Pressable*, 2> options{};
    std::array<TextBlock*, 2> labels{};
    std::function<void(bool)> changed;
  };
  auto shared = std::make_shared<Shared>(Shared{sea, {}, {}, std::move(changed)});
  const auto restyle = [shared] {
    for (int i = 0; i < 2; ++i) {
      const bool on = shared->chosen == (i == 1);
      shared->options[static_cast<size_t>(i)]->fill = on ? Ui::AccentTone : Tone::Fixed(0);
      shared->labels[static_cast<size_t>(i)]->SetTone(on ? Tone::Fixed(0xFFFFFFFFu) : Ui::TextTone);
      shared->options[static_cast<size_t>(i)]->update();
    }
  };
  for (int i = 0; i < 2; ++i) {
    const bool value = i == 1;
    auto* option = new Pressable([shared, value, restyle] {
      if (shared->chosen == value) return;
      shared->chosen = value;
      restyle();
      if (shared->changed) shared->changed(value);
    });
    option->setObjectName(value ? "AquariumSea" : "AquariumFresh");
    auto* l = new QHBoxLayout(option);
    l->setContentsMargins(12, 4, 12, 4);
    auto* label = Ui::Text((value ? Tr("바다") : Tr("민물")) + " · " + QString::number(value ? seaCount : fresh), 13,
                           std::nullopt, 700);
    l->addWidget(label);
    shared->options[static_cast<size_t>(i)] = option;
    shared->labels[static_cast<size_t>(i)] = label;
    row->addWidget(option);
  }
  // Has to wait for the end of the loop: it touches both halves, and their pointers are null until
  // then.
  restyle();
  return pill;
}

// `wallpaper` must not be null, since its signal is connected here. The button itself keeps weak
// references: a press after the wallpaper went does nothing, and an owner that went is passed on
// as null. An empty `sea` counts as sea water.
QWidget* AquariumWallButton::Build(QWidget* owner, const std::shared_ptr<DeskWallpaper>& wallpaper,
                                   std::function<bool()> sea) {
  QPointer<QWidget> ownerRef(owner);
  std::weak_ptr<DeskWallpaper> weak = wallpaper;
  auto* button = new Pressable([ownerRef, weak, sea] {
    if (auto w = weak.lock()) w->Toggle(ownerRef, sea ? sea() : true);
  });
  button->setObjectName("AquariumWallpaper");
  button->radius = 16;
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(12, 5, 12, 5);
  row->setSpacing(7);
  struct Icon final : public QWidget {
    Tone tone = Ui::TextTone;
    Icon() { setFixedSize(16, 13); }
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      const QColor c = QColor::fromRgba(Tone::Resolve(tone));
      p.setPen(QPen(c, 1.6));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(0.8, 0.8, 14.4, 11.4));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      const QPointF pts[] = {{2.5, 11}, {7, 5.5}, {10, 8.5}, {11.5, 7}, {14, 11}};
      p.drawPolygon(pts, 5);
    }
  };
  auto* icon = new Icon;
  auto* label = Ui::Text(QString(), 13, std::nullopt, 700);
  label->setObjectName("AquariumWallpaperLabel");
  row->addWidget(icon);
  row->addWidget(label);
  // Reads the wallpaper's state anew instead of tracking presses, so the button also follows a
  // switch-off that the wallpaper makes by itself, for example when its window cannot be placed.
  const auto restyle = [button, icon, label, weak] {
    const auto w = weak.lock();
    const bool on = w && w->Enabled();
    const QString text = on ? Tr("배경화면 끄기") : Tr("배경화면으로 쓰기");
    label->SetFullText(text);
    button->setToolTip(text);
    button->fill = on ? Ui::AccentTone : Tone::Fixed(0);
    button->border = on ? Ui::AccentTone : Ui::LineTone;
    const Tone ink = on ? Tone::Fixed(0xFFFFFFFFu) : Ui::TextTone;
    label->SetTone(ink);
    icon->tone = ink;
    button->update();
    icon->update();
  };
  restyle();
  auto connection = std::make_shared<boost::signals2::scoped_connection>(wallpaper->Changed().connect(restyle));
  // Ties the connection to the button's life: a later Changed would otherwise run restyle with
  // pointers to deleted widgets.
  QObject::connect(button, &QObject::destroyed, [connection]() mutable { connection.reset(); });
  return button;
}

std::unique_ptr<Modal> Aquarium::Build(QWidget* owner, std::shared_ptr<Play::Fish::FishGame> game,
                                      std::shared_ptr<DeskWallpaper> wallpaper) {
  const Play::Fish::FishLog log = game->Current();
  bool sea = AquariumPick::SeaMajority(log);
  auto dialog = std::make_unique<Modal>(owner, Tr("아쿠아리움"), QString(), QString::fromUtf8("\xE2\x89\x8B"),
                                        std::nullopt, 960);
  dialog->setObjectName("AquariumWindow");
  const Play::Fish::FishKind badgeKind = AquariumPick::KindFor(2);
  struct Badge final : public QWidget {
    Play::Fish::FishKind kind;
    explicit Badge(Play::Fish::FishKind k) : kind(k) { setFixedSize(30, 30); }
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      Play::Fish::FishPicture::Draw(c, kind, QRectF(rect()).adjusted(2, 2, -2, -2), 1, false, false, std::nullopt);
    }
  };
  dialog->SetBadge(new Badge(badgeKind));
  dialog->HideFooter();

  auto* frame = new RoundFrame(14 * Look::CornerScale(), 0xFF000000u);
  auto* layers = new QGridLayout(frame);
  layers->setContentsMargins(0, 0, 0, 0);
  frame->setFixedHeight(560);
  QPointer<Modal> self(dialog.get());
  // With nothing caught, the tank gets a limit of 0 fish and the header gets neither the water
  // switch nor the wallpaper button.
  if (log.Entries.empty()) {
    auto* view = new AquariumView(game, false, 0, 1, nullptr, false);
    layers->addWidget(view, 0, 0);
    auto* chip = new RoundFrame(12, 0x59000000u);
    chip->setObjectName("AquariumEmpty");
    auto* l = new QHBoxLayout(chip);
    l->setContentsMargins(18, 12, 18, 12);
    l->addWidget(Ui::Points(Tr("아직 잡은 물고기가 없어요. - 낚시 디자인으로 원격 연결을 하면 물고기가 잡혀요."), 14,
                            Tone::Fixed(0xFFFFFFFFu)));
    layers->addWidget(chip, 0, 0, Qt::AlignCenter);
  } else {
    struct Shown {
      AquariumView* view = nullptr;
      QWidget* empty = nullptr;
    };
    // The press handler is passed to the view's constructor before the view pointer exists, so it
    // reaches the view through this struct, which is filled in below.
    auto shown = std::make_shared<Shown>();
    auto* view = new AquariumView(game, sea, 10, 1, [self, game, shown](const std::shared_ptr<Play::Fish::Swimmer>& fish) {
      fish->Held = true;
      // Clears Held and refreshes the view on every way out of the handler, also when ShowDetail
      // throws.
      struct Release {
        std::shared_ptr<Play::Fish::Swimmer> fish;
        std::shared_ptr<Shown> shown;
        ~Release() {
          fish->Held = false;
          if (shown->view) shown->view->Refresh();
        }
      } release{fish, shown};
      // Read again at the press, because the log may have changed since the dialog was built.
      const Play::Fish::FishLog now = game->Current();
      const auto* entry = now.EntryOf(fish->Kind.Id);
      FishDexCell::ShowDetail(self, game, fish->Kind, entry ? std::optional(*entry) : std::nullopt);
    }, true);
    shown->view = view;
    layers->addWidget(view, 0, 0);
    auto* empty = Ui::Text(Tr("이 물에서 잡은 물고기가 없어요"), 14, Tone::Fixed(0xFFFFFFFFu));
    empty->setObjectName("AquariumNoFish");
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty->setVisible(view->Tank().Swimmers.empty());
    shown->empty = empty;
    layers->addWidget(empty, 0, 0, Qt::AlignCenter);
    auto* hint = Chip(Tr("물고기를 누르면 도감 카드가 열리고, 물을 누르면 먹이를 줘요"), 12.5, 400, 14, 14, 6);
    hint->setObjectName("AquariumHint");
    auto* hintBox = new QWidget;
    hintBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hintRow = new QVBoxLayout(hintBox);
    hintRow->setContentsMargins(0, 0, 0, 12);
    hintRow->addStretch();
    hintRow->addWidget(hint, 0, Qt::AlignHCenter);
    layers->addWidget(hintBox, 0, 0);
    auto hintTimer = std::make_shared<UiTimer>();
    QPointer<QWidget> hintRef(hint);
    hintTimer->Start(HintMs, 0, [hintRef] {
      if (hintRef) hintRef->hide();
    });
    // The timer must outlive Build, and the lambda of this connection holds the reference that
    // keeps it. Without it the timer would be destroyed on return and the hint would stay.
    QObject::connect(hint, &QObject::destroyed, [hintTimer]() mutable { hintTimer->Stop(); });

    auto* header = dialog->HeaderPanel();
    // Shared by the two header controls: the switch writes it and the wallpaper button reads it at
    // the press, so switching on uses the water now shown, not the one at opening.
    auto current = std::make_shared<bool>(sea);
    if (wallpaper) header->insertWidget(0, AquariumWallButton::Build(dialog.get(), wallpaper, [current] { return *current; }));
    std::weak_ptr<DeskWallpaper> weak = wallpaper;
    header->insertWidget(wallpaper ? 1 : 0, WaterSwitch(log, sea, [shown, current, weak](bool water) {
      *current = water;
      shown->view->SetSea(water);
      // Comes after SetSea so that it tests the swimmers of the new water.
      shown->empty->setVisible(shown->view->Tank().Swimmers.empty());
      if (auto w = weak.lock()) w->SetSea(water);
    }));
  }
  dialog->SetContent(frame);
  return dialog;
}

std::optional<bool> Aquarium::Open(QWidget* owner, std::shared_ptr<Play::Fish::FishGame> game,
                                   std::shared_ptr<DeskWallpaper> wallpaper) {
  if (AquariumOpen || !game) return std::nullopt;
  AquariumOpen = true;
  // Declared before the dialog, so it is destroyed after it, and it also clears the flag when
  // Build or ShowModal throws.
  struct Guard {
    ~Guard() { AquariumOpen = false; }
  } guard;
  auto dialog = Build(owner, game, std::move(wallpaper));
  return dialog->ShowModal();
}

FishDex::Pieces Aquarium::DexPieces(std::shared_ptr<Play::Fish::FishGame> game, std::shared_ptr<DeskWallpaper> wallpaper) {
  FishDex::Pieces pieces;
  // The closure holds its own strong references, so the wallpaper cannot be destroyed while these
  // pieces live.
  pieces.aquariumBanner = [game = std::move(game), wallpaper = std::move(wallpaper)](std::function<QWidget*()> owner) {
    return Card(game, wallpaper, std::move(owner));
  };
  return pieces;
}

// Gives null without a game or with an empty log, so callers must be ready for no card.
QWidget* Aquarium::Card(std::shared_ptr<Play::Fish::FishGame> game, std::shared_ptr<DeskWallpaper> wallpaper,
                        std::function<QWidget*()> owner) {
  if (!game) return nullptr;
  const Play::Fish::FishLog log = game->Current();
  if (log.Entries.empty()) return nullptr;
  auto* border = new RoundFrame(12 * Look::CornerScale(), 0xFF000000u);
  border->setObjectName("AquariumCard");
  border->setFixedHeight(120);
  border->setCursor(Qt::PointingHandCursor);
  border->setToolTip(Tr("아쿠아리움"));
  auto* layers = new QGridLayout(border);
  layers->setContentsMargins(0, 0, 0, 0);
  // `owner` is called at the click, not when the card is made; an empty one opens the dialog with
  // a null owner.
  auto* clickable =
      new FishClickable([game, wallpaper, owner] { Aquarium::Open(owner ? owner() : nullptr, game, wallpaper); });
  auto* inner = new QGridLayout(clickable);
  inner->setContentsMargins(0, 0, 0, 0);
  auto* view = new AquariumView(game, AquariumPick::SeaMajority(log), 5, 0.75, nullptr, false);
  // Lets the press reach `clickable`, which the view covers.
  view->setAttribute(Qt::WA_TransparentForMouseEvents);
  inner->addWidget(view, 0, 0);
  auto* chip = Chip(Tr("아쿠아리움") + " ›", 12.5, 700, 12, 10, 4);
  auto* corner = new QWidget;
  corner->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* cornerRow = new QVBoxLayout(corner);
  cornerRow->setContentsMargins(10, 10, 10, 10);
  cornerRow->addWidget(chip, 0, Qt::AlignRight | Qt::AlignTop);
  cornerRow->addStretch();
  inner->addWidget(corner, 0, 0);
  layers->addWidget(clickable, 0, 0);
  return border;
}

}  // namespace Pylonar::UI
