#include "main/ui/play/adv_blessing.h"

#include <algorithm>

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/art/adv_sprites.h"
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

constexpr char32_t BlessGlyph = 0x2726;

bool& OpenFlag() {
  static bool open = false;
  return open;
}

QString Title(bool second) { return second ? Tr("두 번째 축복") : Tr("축복 고르기"); }

QString Guide(bool second) {
  return second ? Tr("두 번째 축복은 주 축복과 함께 효과를 줍니다.\n"
                     "주 축복으로 고른 축복은 두 번째로 고를 수 없습니다.\n"
                     "혼자만 쓸 수 있는 효과가 든 축복은 두 번째 축복이 될 수 없습니다.")
                : Tr("축복은 영웅에게 한 가지 효과를 더해 줍니다.\n"
                     "지역 보스를 쓰러뜨릴 때마다 그 보스의 축복이 열립니다.\n"
                     "언제든 다른 축복으로 바꿀 수 있습니다.");
}

const Play::Spr& IconSprite(int blessing) {
  const auto& art = Play::AdvData::Sprites();
  if (blessing == 8) return art.Singles[0];
  if (blessing == 9) return art.Singles[4];
  return art.SpecialSheets[static_cast<size_t>(8 + std::clamp(blessing, 0, 7))];
}

class BlessWin : public QObject {
 public:
  BlessWin(Modal* dialog, std::shared_ptr<Play::AdvGame> game, bool second)
      : QObject(dialog), game_(std::move(game)), second_(second) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(Ui::Points(Guide(second), 12, Ui::SubTone));
    auto* listBox = new QWidget;
    list_ = new QVBoxLayout(listBox);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    auto* scroll = AdvWin::Scroller(listBox, 460);
    v->addWidget(scroll);
    dialog->SetContent(body);
    if (second) {
      clear_ = dialog->AddButton(Tr("두 번째 축복 빼기"), false, [this] {
        game_->SetSecondBlessing(-1);
        Fill();
      }, std::nullopt, false);
      clear_->setObjectName("advBlessClear");
    }
    dialog->AddButton(Tr("닫기"), true);
    Fill();
  }

 private:
  void Fill() {
    const Play::AdvState s = game_->Current();
    ClearLayout(list_);
    for (const int a : AdvBlessWin::Order) {
      bool chosen = false, canChoose = false;
      if (second_) {
        if (a == s.Blessing) continue;
        chosen = a == s.SecondBlessing;
        canChoose = Play::AdvBless::CanBeSecond(s, a) || chosen;
      } else {
        chosen = a == s.Blessing;
        canChoose = Play::AdvBless::Available(s, a);
      }
      const bool available = Play::AdvBless::Available(s, a);
      auto* row = Row(a, canChoose, chosen, available, [this, a] {
        if (second_) game_->SetSecondBlessing(a);
        else game_->SetBlessing(a);
        Fill();
      });
      list_->addWidget(row);
    }
    list_->addStretch(1);
    if (clear_) clear_->setVisible(s.SecondBlessing >= 0);
  }

  QWidget* Row(int a, bool canChoose, bool chosen, bool available, std::function<void()> onChoose) {
    AdvFrame::Style style;
    style.background = Ui::TextTone.WithAlpha(10);
    style.border = chosen ? Tone::Fixed(AdvLook::Accent) : Ui::LineTone;
    style.thickness = chosen ? 2 : 1;
    style.radius = 14;
    style.padding = QMargins(10, 10, 10, 10);
    auto* row = new AdvFrame(style, QBoxLayout::LeftToRight);
    row->setObjectName("advBlessRow");
    row->setProperty("blessing", a);
    row->setProperty("canChoose", canChoose);
    row->setProperty("chosen", chosen);
    auto* icon = AdvBlessWin::Icon(a, canChoose, 40);
    row->Box()->addWidget(icon, 0, Qt::AlignVCenter);
    row->Box()->addSpacing(10);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    middle->addWidget(Ui::Text(Q(Play::AdvBless::Name(a)), 13, canChoose ? std::nullopt : std::optional(Ui::SubTone), 700));
    middle->addWidget(Ui::Text(Q(Play::AdvBless::Describe(a)), 12,
                               canChoose ? std::nullopt : std::optional(Ui::SubTone.WithAlpha(178)), 400, true));
    if (!canChoose) {
      const QString reason = available ? AdvBlessWin::SecondRule()
                                       : Q(Lang::TrFormat("{0}지역 보스를 쓰러뜨리면 열립니다", a + 1));
      auto* r = Ui::Text(reason, 11, Ui::SubTone, 400, true);
      r->setObjectName("advBlessReason");
      middle->addWidget(r);
    }
    row->Box()->addLayout(middle, 1);
    if (chosen) {
      auto* label = Ui::Text(Tr("선택됨"), 12, Tone::Fixed(AdvLook::Accent), 700);
      label->setObjectName("advBlessChosen");
      row->Box()->addWidget(label, 0, Qt::AlignVCenter);
    } else if (canChoose) {
      auto* b = Ui::Button(Tr("고르기"), false);
      b->setObjectName("advBlessChoose");
      b->setStyleSheet(QStringLiteral("QPushButton { font-weight: 700; background: %1; color: %2; }")
                           .arg(Ui::AccentTone.WithAlpha(45).Color().name(QColor::HexArgb),
                                Ui::AccentTone.Color().name(QColor::HexArgb)));
      QObject::connect(b, &QPushButton::clicked, b, [onChoose] { onChoose(); });
      row->Box()->addWidget(b, 0, Qt::AlignVCenter);
    }
    return row;
  }

  std::shared_ptr<Play::AdvGame> game_;
  bool second_;
  QVBoxLayout* list_ = nullptr;
  QPushButton* clear_ = nullptr;
};

}  // namespace

QString AdvBlessWin::SecondRule() {
  const QStringList lines = Guide(true).split('\n', Qt::SkipEmptyParts);
  QString last = lines.isEmpty() ? QString() : lines.back();
  while (!last.isEmpty() && (last[0] == QChar(0x2022) || last[0].isSpace())) last.remove(0, 1);
  return last;
}

QWidget* AdvBlessWin::Icon(int blessing, bool bright, int size) {
  const Play::Spr& sprite = IconSprite(blessing);
  auto* icon = new Picture(QSize(size, size), [&sprite, bright](QPainter& p, QRectF b) {
    Designs::PainterCanvas c(p);
    Play::AdvSprites::DrawFit(c, sprite, b, std::nullopt, bright ? 1.0 : 0.22);
  });
  icon->setObjectName("advBlessIcon");
  icon->setProperty("blessing", blessing);
  icon->setProperty("bright", bright);
  return icon;
}

QWidget* AdvBlessWin::Tile(const Play::AdvState& s, bool second, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                           std::function<void()> afterClose) {
  const int c = second ? s.SecondBlessing : s.Blessing;
  AdvFrame::Style style;
  style.border = c < 0 ? Ui::LineTone : Tone::Fixed(AdvLook::Accent);
  style.thickness = c < 0 ? 1 : 2;
  style.radius = 12;
  style.padding = QMargins(6, 8, 6, 8);
  auto* tile = new AdvFrame(style);
  tile->setObjectName("advBlessTile");
  tile->setContentsMargins(4, 4, 4, 4);
  tile->Box()->setSpacing(2);
  tile->Box()->addWidget(Icon(std::max(c, 0), c >= 0, 36), 0, Qt::AlignHCenter);
  auto centred = [&](const QString& text, double size, std::optional<Tone> tone, int weight, bool wrap, const char* name) {
    auto* t = Ui::Text(text, size, tone, weight, wrap);
    t->setAlignment(Qt::AlignCenter);
    t->setObjectName(name);
    tile->Box()->addWidget(t);
  };
  if (c < 0) {
    centred(second ? Title(true) : Tr("축복 없음"), 11, Ui::SubTone, 400, false, "advBlessTileCaption");
    centred(Title(false), 10.5, Ui::SubTone, 400, true, "advBlessTilePrompt");
  } else {
    centred(Q(Play::AdvBless::Describe(c)), 11, std::nullopt, 700, true, "advBlessTileDescription");
    centred(Q(Play::AdvBless::Name(c)), 10.5, Tone::Fixed(AdvLook::Accent), 400, true, "advBlessTileName");
  }
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  tile->OnRelease([weak, keepOwner, second, afterClose] {
    if (auto g = weak.lock()) Show(keepOwner, g, second);
    if (afterClose) afterClose();
  });
  return tile;
}

bool AdvBlessWin::Showing() { return OpenFlag(); }

Modal* AdvBlessWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, bool second) {
  if (!game) return nullptr;
  return AdvWin::Once(OpenFlag(), [&] {
    auto* m = new Modal(owner, Title(second), {}, Glyph(BlessGlyph), std::nullopt, Width);
    new BlessWin(m, std::move(game), second);
    return m;
  });
}

void AdvBlessWin::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game, bool second) {
  AdvWin::Run(Make(owner, std::move(game), second));
}

}  // namespace Pylonar::UI
