#include "main/ui/play/adv_deco_win.h"

#include <bit>

#include <QLinearGradient>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/play_picture.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using AdvWin::Glyph;
using AdvWin::Q;
using Base::Lang;

constexpr char32_t DecoGlyph = 0x2302;

bool& OpenFlag() {
  static bool open = false;
  return open;
}

QWidget* Row(int k, int p, const QString& name, const QString& hint, bool selected, bool owned, bool buyable,
             std::function<void()> onClick) {
  AdvFrame::Style style;
  style.radius = 10;
  style.padding = QMargins(2, 3, 2, 3);
  style.background = Tone::Fixed(0x00FFFFFFu);
  auto* row = new AdvFrame(style, QBoxLayout::LeftToRight);
  row->setObjectName("advDecoRow");
  row->setProperty("deco", k);
  row->setProperty("place", p);
  row->setProperty("selected", selected);
  row->setProperty("owned", owned);
  row->setProperty("buyable", buyable);
  row->Box()->addWidget(AdvDecoWin::Disc(k, p, 18), 0, Qt::AlignVCenter);
  auto* middle = new QVBoxLayout;
  middle->setContentsMargins(10, 0, 8, 0);
  middle->addWidget(Ui::Text(name, 13, owned ? std::nullopt : std::optional(Ui::SubTone)));
  if (!hint.isEmpty()) middle->addWidget(Ui::Text(hint, 11, Ui::SubTone));
  row->Box()->addLayout(middle, 1);
  TextBlock* badge = nullptr;
  if (selected) badge = Ui::Text(Tr("사용 중"), 12, Ui::AccentTone, 700);
  else if (owned) badge = Ui::Text(Tr("보유"), 12, Ui::AccentTone, 400);
  else if (buyable) badge = Ui::Text(Tr("구입"), 12, Ui::AccentTone, 700);
  if (badge) {
    badge->setObjectName("advDecoBadge");
    row->Box()->addWidget(badge, 0, Qt::AlignVCenter);
  }
  if (buyable || (owned && !selected)) row->OnRelease(std::move(onClick));
  return row;
}

class DecoWin : public QObject {
 public:
  DecoWin(Modal* dialog, std::shared_ptr<Play::AdvGame> game) : QObject(dialog), game_(std::move(game)) {
    light_ = Look::Current()->IsLight();
    auto* body = new QWidget;
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    Rebuild();
    auto* scroll = AdvWin::Scroller(body, 600);
    dialog->SetContent(scroll);
    dialog->AddButton(Tr("닫기"), true);
  }

 private:
  void Add(QWidget* w) {
    list_->addWidget(w);
    w->show();
  }

  void Rebuild() {
    const Play::AdvState s = game_->Current();
    const bool open = Play::AdvDeco::CheckUnlocked(s);
    ClearLayout(list_);
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    auto* wallet = open ? Ui::Text(Q(Lang::TrFormat("골드 {0}", Play::AdvGame::FormatNumber(s.Gold))), 12.5,
                                   Tone::Fixed(AdvLook::Ink(light_)), 600)
                        : Ui::Text(Tr("마지막 지역의 보스를 쓰러뜨리면 상점이 열립니다"), 12.5, Ui::SubTone, 600, true);
    wallet->setObjectName("advDecoWallet");
    h->addWidget(wallet, 1);
    h->addWidget(Ui::Text(Q(Lang::TrFormat("{0}/{1}개 보유", std::popcount(static_cast<uint64_t>(s.DecosOwned)),
                                           Play::AdvData::DecoCount)),
                          12, Ui::SubTone),
                 0, Qt::AlignVCenter);
    Add(header);
    std::weak_ptr<Play::AdvGame> weak = game_;
    for (int p = 0; p < Play::AdvState::HomePlaces; ++p) {
      const int placed = Play::AdvDeco::PlacedAt(s, p);
      AdvFrame::Style style;
      style.radius = 12;
      style.padding = QMargins(12, 8, 12, 8);
      style.background = Ui::CardTone;
      style.border = Ui::LineTone;
      style.thickness = 1;
      auto* place = new AdvFrame(style);
      place->setObjectName("advDecoPlace");
      place->Box()->setSpacing(4);
      place->Box()->addWidget(Ui::Text(Q(Play::AdvDeco::PlaceName(p)), 13, std::nullopt, 700));
      place->Box()->addWidget(Row(-1, p, AdvDecoWin::EmptyLabel(p), {}, placed == -1, true, false, [this, p] {
        game_->PlaceDeco(-1, p);
        Rebuild();
      }));
      for (const int k : Play::AdvDeco::ForPlace(p)) {
        const bool owned = Play::AdvDeco::HasBit(s, k);
        const int64_t price = Play::AdvData::DecoPrice[static_cast<size_t>(k)];
        const int floor = Play::AdvData::DecoFloor[static_cast<size_t>(k)];
        QString hint;
        if (!owned)
          hint = floor < 1 ? Q(Lang::TrFormat("골드 {0}", Play::AdvGame::FormatNumber(price)))
                           : Q(Lang::TrFormat("탑 {0}층에서 얻습니다", floor));
        const bool buyable = open && !owned && floor == 0 && s.Gold >= price;
        place->Box()->addWidget(Row(k, p, Q(Play::AdvDeco::Name(k)), hint, placed == k, owned, buyable,
                                    [this, k, p, owned, buyable] {
                                      if (owned) game_->PlaceDeco(k, p);
                                      else if (buyable) game_->BuyDeco(k);
                                      Rebuild();
                                    }));
      }
      Add(place);
    }
    Add(Ui::Points(Tr("장식은 골드로 사거나 탑의 층을 넘어 얻습니다.\n"
                      "산 장식은 바로 제자리에 놓이고, 언제든 바꿔 놓을 수 있습니다.\n"
                      "장식은 영웅의 망토, 모닥불, 밤하늘, 펫과 승리의 빛을 물들입니다."),
                   12, Ui::SubTone));
  }

  std::shared_ptr<Play::AdvGame> game_;
  bool light_ = false;
  QVBoxLayout* list_ = nullptr;
};

}  // namespace

std::pair<uint32_t, uint32_t> AdvDecoWin::DiscColours(int k, int place) {
  if (k >= 0) return {Play::AdvDeco::Color(k, 0), Play::AdvDeco::Color(k, 1)};
  switch (place) {
    case 1: return {0xFFFF7A1Eu, 0xFFFFB040u};
    case 2: return {0xFFFFE9A8u, 0xFFB8C0E0u};
    case 3: return {0x33888888u, 0x33888888u};
    default: return {0xFFE0A526u, 0xFF9A6A10u};
  }
}

QWidget* AdvDecoWin::Disc(int k, int place, int size) {
  const auto colours = DiscColours(k, place);
  const auto first = colours.first, second = colours.second;
  auto* disc = new Picture(QSize(size, size), [first, second](QPainter& p, QRectF b) {
    const double r = std::min(b.width(), b.height()) * 0.5 - 0.5;
    QLinearGradient g(b.topLeft(), b.bottomRight());
    g.setColorAt(0, QColor::fromRgba(first));
    g.setColorAt(1, QColor::fromRgba(second));
    p.setPen(QPen(Ui::LineTone.Color(), 1));
    p.setBrush(g);
    p.drawEllipse(b.center(), r, r);
  });
  disc->setObjectName("advDecoDisc");
  return disc;
}

QString AdvDecoWin::EmptyLabel(int place) { return place == 0 ? Tr("기본 황금 망토") : Tr("비워 두기"); }

QWidget* AdvDecoWin::Summary(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                             std::function<void()> onClosed) {
  AdvFrame::Style style;
  style.radius = 12;
  style.padding = QMargins(12, 8, 12, 8);
  style.background = Ui::TextTone.WithAlpha(10);
  auto* card = new AdvFrame(style);
  card->setObjectName("advDecoSummary");
  card->Box()->setSpacing(4);
  if (!Play::AdvDeco::CheckUnlocked(s)) {
    auto* locked = Ui::Text(Tr("마지막 지역의 보스를 쓰러뜨리면 상점이 열립니다"), 12, Ui::SubTone, 400, true);
    locked->setObjectName("advDecoLocked");
    card->Box()->addWidget(locked);
  }
  for (int p = 0; p < Play::AdvState::HomePlaces; ++p) {
    const int placed = Play::AdvDeco::PlacedAt(s, p);
    auto* h = new QHBoxLayout;
    h->addWidget(Disc(placed, p, 18), 0, Qt::AlignVCenter);
    auto* name = Ui::Text(Q(Play::AdvDeco::PlaceName(p)), 12.5, Ui::SubTone);
    name->setContentsMargins(8, 0, 8, 0);
    h->addWidget(name, 1, Qt::AlignVCenter);
    auto* what = Ui::Text(placed >= 0 ? Q(Play::AdvDeco::Name(placed)) : EmptyLabel(p), 12.5, std::nullopt, 600);
    what->setObjectName("advDecoPlaced");
    h->addWidget(what, 0, Qt::AlignVCenter);
    card->Box()->addLayout(h);
  }
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  card->OnRelease([weak, keepOwner, onClosed] {
    if (auto g = weak.lock()) Show(keepOwner, g);
    if (onClosed) onClosed();
  });
  return card;
}

bool AdvDecoWin::Showing() { return OpenFlag(); }

Modal* AdvDecoWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (!game) return nullptr;
  return AdvWin::Once(OpenFlag(), [&] {
    auto* m = new Modal(owner, Tr("집 꾸미기"), {}, Glyph(DecoGlyph), std::nullopt, Width);
    new DecoWin(m, std::move(game));
    return m;
  });
}

void AdvDecoWin::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  AdvWin::Run(Make(owner, std::move(game)));
}

}  // namespace Pylonar::UI
