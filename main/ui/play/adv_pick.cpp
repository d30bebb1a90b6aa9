/*
 * Builds the hero pick dialog and carries its result into the game. Make shares one chosen class
 * between the cards and the OK button: a press on a card stores its class and runs a common
 * refresh, which restyles the cards and updates the button's text and enabled state. The OK
 * handler is the one place that writes to the game, with the name before the class. Open runs the
 * same dialog under a flag shared by all callers, so a second call does not stack another one.
 */
#include "main/ui/play/adv_pick.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

constexpr char32_t PickGlyph = 0x2694;

QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

QString Description(int heroClass) {
  switch (heroClass) {
    case 1: return Tr("빠른 손놀림으로 자주 치명타를 노립니다. 체력은 낮습니다.");
    case 2: return Tr("한 번에 큰 피해를 주지만 느리고 방어가 약합니다.");
    default: return Tr("공격과 체력이 고르게 균형 잡혀 있습니다.");
  }
}

// A class card: pressing it with the left button chooses its class.
class ClassCard : public QWidget {
 public:
  ClassCard(int heroClass, std::function<void(int)> chosen) : class_(heroClass), chosen_(std::move(chosen)) {
    setObjectName("advPickCard");
    setCursor(Qt::PointingHandCursor);
    // A QWidget subclass needs this attribute for Qt to paint the background and border of its
    // style sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(0);
    auto* frame = new QWidget;
    frame->setObjectName("advPickHero");
    frame->setFixedSize(76, 76);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QStringLiteral("#advPickHero { background: %1; border-radius: %2px; }")
                             .arg(Ui::AccentTone.WithAlpha(25).Color().name(QColor::HexArgb))
                             .arg(Base::RoundHalfUpInt32(14 * Look::CornerScale())));
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(4, 4, 4, 4);
    // The picture's 68 is the frame's 76 less a margin of 4 on both sides. The class is captured
    // by value because painting happens after the constructor has returned.
    fl->addWidget(new Picture(QSize(68, 68), [heroClass](QPainter& p, QRectF r) {
                    Designs::PainterCanvas c(p);
                    Play::AdvHero::DrawFit(c, Play::AdvHero::LookOf(nullptr, heroClass), r);
                  }),
                  0, Qt::AlignCenter);
    h->addWidget(frame, 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* v = new QVBoxLayout(texts);
    v->setContentsMargins(12, 0, 0, 0);
    v->setSpacing(3);
    v->addWidget(Ui::Text(AdvPick::ClassName(heroClass), 16, Ui::TextTone, 800));
    v->addWidget(Ui::Text(Description(heroClass), 12, Ui::SubTone, std::nullopt, true));
    const auto f = AdvPick::Fractions(heroClass);
    v->addWidget(AdvPick::StatBar(Tr("공격"), f[0]));
    v->addWidget(AdvPick::StatBar(Tr("체력"), f[1]));
    v->addWidget(AdvPick::StatBar(Tr("속도"), f[2]));
    h->addWidget(texts, 1);
    SetChosen(false);
  }
  // The selector names the card's object, so the border does not spread to the widgets inside. The
  // corner scale is read again on each call.
  void SetChosen(bool chosen) {
    setStyleSheet(QStringLiteral("#advPickCard { background: %1; border: %2px solid %3; border-radius: %4px; }")
                      .arg(Ui::CardTone.Color().name(QColor::HexArgb))
                      .arg(chosen ? 2 : 1)
                      .arg((chosen ? Ui::AccentTone : Ui::LineTone).Color().name(QColor::HexArgb))
                      .arg(Base::RoundHalfUpInt32(16 * Look::CornerScale())));
    chosen_flag_ = chosen;
  }
  bool Chosen() const { return chosen_flag_; }

 protected:
  // The choice is made on the press, not on the release. The base handler is not called, so
  // presses of other buttons also end here instead of passing to the parent.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && chosen_) chosen_(class_);
  }

 private:
  int class_;
  std::function<void(int)> chosen_;
  bool chosen_flag_ = false;
};

bool& OpenFlag() {
  static bool open = false;
  return open;
}

}  // namespace

// Out-of-range classes are clamped: -1 is named like class 0 and 5 like class 2.
QString AdvPick::ClassName(int heroClass) {
  switch (std::clamp(heroClass, 0, 2)) {
    case 1: return Tr("궁수");
    case 2: return Tr("마법사");
    default: return Tr("기사");
  }
}

// Class 0 gives 10 / 15 = 0.667, 10 / 11 = 0.909 and (1.0 - 0.5) / 0.9 = 0.556. The table's third
// number, s[2], has no bar.
std::array<double, 3> AdvPick::Fractions(int heroClass) {
  const auto& s = Play::AdvData::ClassStats[static_cast<size_t>(std::clamp(heroClass, 0, 2))];
  return {s[0] / 15.0, s[1] / 11.0, (s[3] - 0.5) / 0.9};
}

QWidget* AdvPick::StatBar(const QString& label, double fraction) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 2, 0, 0);
  h->setSpacing(0);
  auto* name = Ui::Text(label, 11, Ui::SubTone);
  name->setFixedWidth(44);
  h->addWidget(name);
  // std::clamp would let a NaN through, so it is turned into 0 first. The lower limit keeps a stub
  // visible: 0.05 of a 160 wide bar is 8.
  const double shown = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.05, 1.0);
  auto* bar = new Picture(QSize(160, 6), [shown](QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::TextTone.WithAlpha(30).Color());
    p.drawRoundedRect(r, 3, 3);
    p.setBrush(Ui::AccentTone.Color());
    p.drawRoundedRect(QRectF(r.x(), r.y(), r.width() * shown, r.height()), 3, 3);
  });
  bar->setObjectName("advPickBar");
  bar->setProperty("fraction", shown);
  h->addWidget(bar, 0, Qt::AlignVCenter);
  h->addStretch(1);
  return row;
}

// The caller owns the returned dialog. A null game still gives a complete dialog, but its OK then
// changes nothing.
Modal* AdvPick::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, Mode mode) {
  const bool change = mode == Mode::ChangeClass, fresh = mode == Mode::NewAdventure;
  // -1 stands for no current class; the first card is then preselected.
  const int current = fresh || !game ? -1 : game->Current().HeroClass;
  auto chosen = std::make_shared<int>(current < 0 ? 0 : current);

  const QString title = fresh ? Tr("새 모험") : change ? Tr("직업 바꾸기") : Tr("영웅 고르기");
  auto* m = new Modal(owner, title, {}, G(PickGlyph), std::nullopt, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  v->addWidget(Ui::Points(fresh    ? Tr("새 저장 칸에서 처음부터 시작할 영웅의 직업을 고르세요.")
                          : change ? Tr("영웅의 직업을 바꿉니다. 레벨과 장비는 그대로입니다.")
                                   : Tr("모험을 떠날 영웅의 직업을 고르세요."),
                          12.5, Ui::SubTone));
  std::vector<ClassCard*> cards;
  // The cards need the refresh before the OK button exists, so they share an empty function that
  // is filled in further down.
  auto refresh = std::make_shared<std::function<void()>>();
  for (int i = 0; i < 3; ++i) {
    auto* card = new ClassCard(i, [chosen, refresh](int c) {
      *chosen = c;
      (*refresh)();
    });
    cards.push_back(card);
    v->addWidget(card);
  }
  QLineEdit* name = nullptr;
  if (!change) {
    v->addWidget(Ui::Text(Tr("영웅 이름"), 12.5, Ui::SubTone));
    name = Ui::Input(fresh || !game ? QString() : Q(game->SaveName()), Tr("영웅 이름"));
    name->setMaxLength(NameLength);
    name->setObjectName("advPickName");
    v->addWidget(name);
  }
  m->SetContent(body);
  QPointer<QLineEdit> nameBox(name);
  // The dialog does not keep the game alive; if the game is gone by the time OK is pressed, the
  // handler returns early.
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> over(owner);
  QPushButton* ok = m->AddButton(QString(), true, [chosen, nameBox, weak, fresh, over] {
    auto g = weak.lock();
    if (!g) return;
    const std::string text = nameBox ? nameBox->text().toStdString() : std::string();
    // The name's file may not be writable: the person is told, and a new adventure is not
    // started without it (the class of the current one is still chosen).
    try {
      if (fresh) {
        g->NewSlot(*chosen, text);
        return;
      }
      // The text is passed on untrimmed; "  Bran  " typed here reads back from SaveName as "Bran".
      // In a change of class there is no name box and the saved name is left alone.
      if (nameBox) g->SetSaveName(text);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Adventure: the hero's name was not saved: ") + e.what());
      Dialogs::Info(over, Tr("영웅 고르기"), Tr("영웅 이름을 저장하지 못했습니다."));
      if (fresh) return;
    }
    g->ChooseClass(*chosen);
  });
  ok->setObjectName("advPickOk");
  QPointer<QPushButton> okButton(ok);
  *refresh = [cards, chosen, okButton, change, current] {
    for (size_t i = 0; i < cards.size(); ++i) cards[i]->SetChosen(static_cast<int>(i) == *chosen);
    if (!okButton) return;
    const QString cls = ClassName(*chosen);
    okButton->setText(change ? Q(Base::Lang::TrFormat("{0}(으)로 바꾸기", cls.toStdString()))
                             : Q(Base::Lang::TrFormat("{0}(으)로 시작", cls.toStdString())));
    // In a change of class from 2, picking 2 disables OK and picking 0 or 1 enables it. The other
    // modes leave it enabled.
    okButton->setEnabled(!(change && *chosen == current));
  };
  (*refresh)();
  // The refresh lives with the dialog (the cards hold it through their callbacks).
  QObject::connect(m, &QObject::destroyed, [refresh] { *refresh = nullptr; });
  return m;
}

void AdvPick::Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game, Mode mode) {
  if (OpenFlag() || !game) return;
  OpenFlag() = true;
  // The destructor resets the flag on every way out, including an exception. It is declared before
  // the dialog, so the dialog is destroyed first and the flag falls after it.
  struct Clear {
    ~Clear() { OpenFlag() = false; }
  } clear;
  std::unique_ptr<Modal> m(Make(owner, std::move(game), mode));
  m->ShowModal();
}

}  // namespace Pylonar::UI
