#include "main/ui/play/adv_ending.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

using AdvWin::Glyph;
using AdvWin::Q;
using Base::Lang;

constexpr char32_t EndingGlyph = 0x265B;


bool& OpenFlag() {
  static bool open = false;
  return open;
}

}  // namespace

QString AdvEndingWin::Sentence(const Play::AdvState& s) {
  return QString::fromStdString(Lang::TrFormat(
      "{0} 동안 모험하며 레벨 {1}에 이르렀고, 도감 {2}/{3}을 채웠습니다. 달성도는 {4}입니다.",
      {Play::AdvGame::FormatDuration(s.Steps), s.HeroLevel, s.CountWhere(), Play::AdvState::DexSize,
       AdvDex::PercentText(Play::AdvStamp::Completion(s)).toStdString()}));
}

bool AdvEndingWin::Showing() { return OpenFlag(); }

Modal* AdvEndingWin::Make(QWidget* owner, const Services& services, Next* next) {
  if (!services.card.game) return nullptr;
  return AdvWin::Once(OpenFlag(), [&] {
    const Play::AdvState s = services.card.game->Current();
    const bool light = Look::Current()->IsLight();
    auto* m = new Modal(owner, Tr("이야기를 끝냈습니다"), {}, Glyph(EndingGlyph), std::nullopt, Width);
    auto* emblem = new Picture(QSize(28, 28), [](QPainter& p, QRectF b) {
      Designs::PainterCanvas c(p);
      Play::AdvSprites::DrawFit(c, Play::AdvData::Sprites().Singles[0], b);
    });
    emblem->setObjectName("advEndingEmblem");
    m->SetBadge(emblem, Tone::Fixed(AdvLook::Ink(light)));
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* sentence = Ui::Text(Sentence(s), 13, std::nullopt, 600, true);
    sentence->setObjectName("advEndingSentence");
    v->addWidget(sentence);
    v->addWidget(Ui::Points(Tr("이제 탑에 올라 끝없이 강해질 수 있습니다.\n"
                               "장식 상점이 열렸습니다.\n"
                               "새 저장 칸에서 다른 직업으로 다시 시작할 수도 있습니다."),
                            12.5, Ui::SubTone));
    m->SetContent(body);
    std::optional<Play::AdvJournal::Moment> ending;
    for (const auto& moment : Play::AdvJournal::Moments(s))
      if (moment.Kind == 8) {
        ending = moment;
        break;
      }
    if (ending) {
      const AdvCardWin::Services card = services.card;
      auto* b = m->AddButton(Tr("카드 만들기"), false, [m, card, ending] { AdvCardWin::Show(m, card, ending); }, std::nullopt,
                             false);
      b->setObjectName("advEndingCard");
    }
    m->AddButton(Tr("닫기"), false)->setObjectName("advEndingClose");
    if (services.card.game->CanAddSlot())
      m->AddButton(Tr("새로 시작"), false, [next] { *next = Next::NewGame; })->setObjectName("advEndingNewGame");
    auto* go = m->AddButton(Tr("계속하기"), true, [next] { *next = Next::Records; });
    go->setObjectName("advEndingContinue");
    QFont f = go->font();
    f.setWeight(QFont::Bold);
    go->setFont(f);
    return m;
  });
}

AdvEndingWin::Next AdvEndingWin::Show(QWidget* owner, const Services& services) {
  Next next = Next::None;
  {
    std::unique_ptr<Modal> m(Make(owner, services, &next));
    if (!m) return Next::None;
    m->ShowModal();
  }
  if (next == Next::Records && services.openRecords) services.openRecords(owner);
  if (next == Next::NewGame && services.openNewGame) services.openNewGame(owner);
  return next;
}

}  // namespace Pylonar::UI
