/*
 * Asks which of two adventure saves to go on with and blocks in a modal dialog until it closes.
 * Pressing a card calls back into a local function of Ask, which records the card's index,
 * restyles both cards and enables the button; the index becomes the answer once the dialog has
 * closed. A flag shared by the whole process marks the open question and is cleared before that
 * question's answer is passed on, so the receiver may ask again.
 */
#include "main/play/time/choose/save_choice.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::Play::Time {

namespace {

bool open = false;

QString Tr(const char* source) { return QString::fromStdString(Base::Lang::Tr(source)); }

// A number outside 0 to 2 takes the nearest class: -1 reads as 0, 5 as 2.
QString ClassName(int heroClass) {
  switch (std::clamp(heroClass, 0, 2)) {
    case 0:
      return Tr("전사");
    case 1:
      return Tr("마법사");
    default:
      return Tr("궁수");
  }
}

}  // namespace

SaveChoiceCard::SaveChoiceCard(const QString& label, const AdventureSummary& save, std::function<void()> pressed)
    : pressed_(std::move(pressed)) {
  setObjectName("saveChoiceCard");
  setCursor(Qt::PointingHandCursor);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 10, 14, 10);
  col->setSpacing(4);
  col->addWidget(UI::Ui::Text(label, 12, std::nullopt, 700));
  col->addWidget(UI::Ui::Text(HeroLine(save), 15, std::nullopt, 600));
  col->addWidget(UI::Ui::Text(SummaryLine(save), 12, UI::Ui::SubTone));
  Restyle();
}

QString SaveChoiceCard::HeroLine(const AdventureSummary& save) {
  QString name = QString::fromStdString(save.heroName).trimmed();
  // The name is trimmed first, so one made of blanks also falls back to the class name.
  if (name.isEmpty()) name = ClassName(save.heroClass);
  QString line = name + " · " +
                 QString::fromStdString(Base::Lang::TrFormat("Lv.{0} · {1}층", save.level, save.floor + 1));
  if (save.marked) line += " ★";
  return line;
}

// Adds one to the saved slots and cuts the time to whole minutes: 2 slots and 7260 seconds give 3
// and 121, 59 seconds give 0, and a negative time counts as 0.
QString SaveChoiceCard::SummaryLine(const AdventureSummary& save) {
  return QString::fromStdString(
      Base::Lang::TrFormat("영웅 {0}명 · {1}분 플레이", save.savedSlots + 1, std::max<int64_t>(save.playSeconds, 0) / 60));
}

void SaveChoiceCard::SetSelected(bool on) {
  selected_ = on;
  Restyle();
}

void SaveChoiceCard::Restyle() {
  const int radius = static_cast<int>(14 * UI::Look::CornerScale());
  const QColor line = (selected_ ? UI::Ui::HighlightTone : UI::Ui::LineTone).Color();
  // The selector names this object, so the border does not spread to child widgets.
  setStyleSheet(QString("QFrame#saveChoiceCard { background: %1; border: %2px solid %3; border-radius: %4px; }")
                    .arg(UI::Ui::CardTone.Color().name())
                    .arg(selected_ ? 2 : 1)
                    .arg(line.name())
                    .arg(radius));
}

void SaveChoiceCard::mousePressEvent(QMouseEvent* e) {
  // The base handler still runs on this card afterwards, so the callback must not delete it.
  if (e->button() == Qt::LeftButton && pressed_) pressed_();
  QFrame::mousePressEvent(e);
}

bool SaveChoice::IsOpen() { return open; }

void SaveChoice::Ask(QWidget* owner, const AdventureSummary& local, const AdventureSummary& incoming,
                     PlaySaves::Answer done) {
  // The account waits for an answer: a second question is answered at once instead of left
  // without one.
  if (open) {
    if (done) done(std::nullopt);
    return;
  }
  open = true;
  std::optional<bool> answer;
  try {
    UI::Modal dialog(owner, Tr("어느 모험을 이어 갈까요?"), Tr("이 PC와 계정에 서로 다른 모험 기록이 있습니다"),
                     "\u21C4", std::nullopt, 460);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    int chosen = -1;
    std::array<SaveChoiceCard*, 2> cards{};
    QPushButton* go = nullptr;
    auto pick = [&](int i) {
      chosen = i;
      for (int k = 0; k < 2; ++k) cards[static_cast<size_t>(k)]->SetSelected(k == i);
      if (go) go->setEnabled(true);
    };
    cards[0] = new SaveChoiceCard(Tr("이 PC의 기록"), local, [&] { pick(0); });
    cards[1] = new SaveChoiceCard(Tr("계정의 기록"), incoming, [&] { pick(1); });
    col->addWidget(cards[0]);
    col->addWidget(cards[1]);
    col->addWidget(UI::Ui::Points(Tr("고르지 않은 기록은 이 PC에 따로 보관됩니다"), 12));
    dialog.SetContent(body);
    go = dialog.AddButton(Tr("이 기록으로 계속"), true, {}, std::nullopt, true, true);
    go->setEnabled(false);
    const auto result = dialog.ShowModal();
    // Closing the dialog another way leaves the answer empty, even with a card chosen.
    if (result == true && chosen >= 0) answer = chosen == 0;
  } catch (...) {
    // The final call to done stands outside the try, so an exception thrown by done itself does
    // not bring it a second answer.
    open = false;
    if (done) done(std::nullopt);
    throw;
  }
  open = false;
  if (done) done(answer);
}

}  // namespace Pylonar::Play::Time
