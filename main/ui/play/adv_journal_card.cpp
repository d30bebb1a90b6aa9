/*
 * Builds the folding journal card out of a snapshot of the adventure. Card lays out the header and
 * an empty content area, and the rows are made only when the card is first open, from Figures for
 * the numbers and Sorted with MomentText for the moments. Whether cards are open is one flag for
 * the whole run: a release on a header flips it and redraws that card, and cards built later start
 * from it. The card does not follow later changes of the game; a new one has to be built for that.
 */
#include "main/ui/play/adv_journal_card.h"

#include <algorithm>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_texts.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_records_kit.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;
using Play::AdvGame;

constexpr char32_t OpenGlyph = 0x25BE, ClosedGlyph = 0x25B8;

QString Number(int64_t n) { return Q(AdvGame::FormatNumber(n)); }

}  // namespace

// Returns a reference to a function-level static, so callers both read and assign the shared flag
// through it. It starts folded.
bool& AdvJournalWin::Opened() {
  static bool open = false;
  return open;
}

std::vector<Play::AdvJournal::Moment> AdvJournalWin::Sorted(const Play::AdvState& s) {
  auto moments = Play::AdvJournal::Moments(s);
  // Times decide first and kinds break ties: kinds 9 and 4 at 2000 and kind 1 at 1000 come out as
  // 1, 4, 9. The stable sort leaves moments equal in both as Moments gave them.
  std::stable_sort(moments.begin(), moments.end(), [](const auto& a, const auto& b) {
    return a.TimeMs != b.TimeMs ? a.TimeMs < b.TimeMs : a.Kind < b.Kind;
  });
  return moments;
}

QString AdvJournalWin::FormatDate(int64_t unixMs, bool placeholder) {
  // Zero or less means that no time was recorded; without this check it would print as a date
  // around 1970.
  if (unixMs <= 0) return placeholder ? QStringLiteral("—") : QString();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(unixMs).date(), QLocale::ShortFormat);
}

QString AdvJournalWin::MomentText(const Play::AdvState& s, const Play::AdvJournal::Moment& m) {
  (void)s;
  // The kind number picks the sentence, and each range is shifted back to its own index: 0 to 7
  // are zones, 9 to 16 sets (11 is set 2), 18 to 22 floor marks (20 reads FloorMarks[2]). Any
  // other number falls through to the words for the whole adventure, so a new kind needs its own
  // branch here.
  const int k = m.Kind;
  if (k >= 0 && k <= 7) return Q(Lang::TrFormat("{0}의 보스를 물리쳤어요", Play::AdvWords::Zone(k)));
  if (k == 8) return Q(Lang::Tr("마지막 보스를 물리치고 모험을 끝냈어요"));
  if (k >= 9 && k <= 16) return Q(Lang::TrFormat("{0} 세트를 완성했어요", Play::AdvGoals::SetName(k - 9)));
  if (k == 17) return Q(Lang::Tr("처음으로 전설 장비를 얻었어요"));
  if (k >= 18 && k <= 22)
    return Q(Lang::TrFormat("탑 {0}층에 올랐어요",
                            static_cast<int64_t>(Play::AdvJournal::FloorMarks[static_cast<size_t>(k - 18)])));
  return Q(Lang::Tr("모험 전체"));
}

std::vector<std::pair<QString, QString>> AdvJournalWin::Figures(const Play::AdvState& s,
                                                                const std::vector<Play::AdvSlotInfo>& saves) {
  std::vector<std::pair<QString, QString>> rows;
  rows.emplace_back(Q(Lang::Tr("시작한 날")), FormatDate(s.JournalStart));
  // In a journal entry, e[0] is the kind and e[1] the time. The first entry of kind 8 gives the
  // end date and the loop stops, so a second one adds no second row; with none, the row is left
  // out.
  for (const auto& e : s.Journal)
    if (e[0] == 8) {
      rows.emplace_back(Q(Lang::Tr("끝까지 간 날")), FormatDate(e[1]));
      break;
    }
  rows.emplace_back(Q(Lang::Tr("모험한 시간")), Q(AdvGame::FormatDuration(s.Steps)));
  rows.emplace_back(Q(Lang::Tr("물리친 몬스터")), Number(s.Kills));
  rows.emplace_back(Q(Lang::Tr("벌어들인 골드")), Number(s.GoldEarned));
  rows.emplace_back(Q(Lang::Tr("연 상자")), Number(s.ChestsOpened));
  rows.emplace_back(Q(Lang::Tr("강화한 횟수")), Number(s.Upgrades));
  rows.emplace_back(Q(Lang::Tr("빛나는 몬스터")), Number(Play::AdvJournal::ShinyCatches(s)));
  rows.emplace_back(Q(Lang::Tr("피한 보스 공격")), Number(s.BossDodges));
  rows.emplace_back(Q(Lang::Tr("전설 장비")), Number(AdvKit::Bits(s.Legends) + AdvKit::Bits(s.TowerLegends)));
  // Only the zone index gets a + 1 here; the attempt number comes ready for display. Two losses at
  // index 4 read as zone 5, attempt 3.
  if (const auto toughest = Play::AdvJournal::ToughestBoss(s))
    rows.emplace_back(Q(Lang::Tr("가장 힘들었던 보스")),
                      Q(Lang::TrFormat("{0}번째 지역 · {1}번째 도전", static_cast<int64_t>(toughest->first + 1),
                                       static_cast<int64_t>(toughest->second))));
  if (s.BestFloor > 0)
    rows.emplace_back(Q(Lang::Tr("탑 최고 층")), Q(Lang::TrFormat("{0}층", static_cast<int64_t>(s.BestFloor))));
  // The totals need at least two saves. They are summed as raw numbers and formatted once at the
  // end.
  if (saves.size() > 1) {
    int64_t steps = 0, kills = 0, gold = 0;
    for (const auto& slot : saves) {
      steps += slot.Steps;
      kills += slot.Kills;
      gold += slot.GoldEarned;
    }
    rows.emplace_back(Q(Lang::Tr("모든 모험")),
                      Q(Lang::TrFormat("{0} · 몬스터 {1} · 골드 {2}", AdvGame::FormatDuration(steps),
                                       AdvGame::FormatNumber(kills), AdvGame::FormatNumber(gold))));
  }
  return rows;
}

QWidget* AdvJournalWin::Card(const Play::AdvState& s, const std::vector<Play::AdvSlotInfo>& saves, QWidget* owner,
                             CardOpener openCard) {
  auto* card = new AdvBox({.background = Ui::RaisedTone,
                           .border = Ui::LineTone,
                           .thickness = 1,
                           .radius = 16,
                           .padding = QMargins(14, 14, 14, 14)});
  card->setObjectName("advJournalCard");
  auto* header = new AdvBox({}, true);
  header->setObjectName("advJournalHeader");
  header->Box()->addWidget(Ui::Text(Q(Lang::Tr("모험 일지")), 14, std::nullopt, 700), 1);
  auto* count = Ui::Text(QString(), 12, Ui::SubTone);
  count->setObjectName("advJournalCount");
  header->Box()->addWidget(count, 0, Qt::AlignVCenter);
  card->Box()->addWidget(header);
  auto* content = new QWidget;
  content->setObjectName("advJournalContent");
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 10, 0, 0);
  v->setSpacing(4);
  card->Box()->addWidget(content);

  // The owner may be destroyed while the card lives. The guarded pointer then turns null, and the
  // opener receives null instead of a dangling pointer.
  QPointer<QWidget> keepOwner(owner);
  // The state, the saves and the opener are copied because this can run long after Card has
  // returned. `v` is a plain pointer, which holds because refresh calls this only after checking
  // that the content widget, the owner of that layout, still exists.
  const auto fill = [s, saves, keepOwner, openCard, v] {
    for (const auto& [label, value] : Figures(s, saves)) {
      auto* row = new QWidget;
      row->setObjectName("advJournalFigure");
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      h->addWidget(Ui::Text(label, 12.5, Ui::SubTone), 1);
      h->addWidget(Ui::Text(value, 12.5, std::nullopt, 600));
      v->addWidget(row);
    }
    if (openCard) {
      auto* whole = Ui::Button(Q(Lang::Tr("모험 카드 보기")), false);
      whole->setObjectName("advJournalWhole");
      whole->setContentsMargins(0, 8, 0, 0);
      // An empty optional asks for the card of the whole adventure; the buttons on the moment rows
      // pass their own moment instead.
      QObject::connect(whole, &QPushButton::clicked, [keepOwner, openCard] { openCard(keepOwner, std::nullopt); });
      v->addSpacing(8);
      v->addWidget(whole);
    }
    auto* heading = Ui::Text(Q(Lang::Tr("기억에 남는 순간")), 13, std::nullopt, 700);
    v->addSpacing(10);
    v->addWidget(heading);
    const auto moments = Sorted(s);
    if (moments.empty()) {
      auto* none = Ui::Text(Q(Lang::Tr("아직 기록된 순간이 없어요")), 12.5, Ui::SubTone);
      none->setObjectName("advJournalNone");
      v->addWidget(none);
    }
    for (const auto& m : moments) {
      auto* row = new QWidget;
      row->setObjectName("advJournalMoment");
      row->setProperty("kind", m.Kind);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      auto* texts = new QWidget;
      auto* tv = new QVBoxLayout(texts);
      tv->setContentsMargins(0, 0, 8, 0);
      tv->setSpacing(0);
      tv->addWidget(Ui::Text(MomentText(s, m), 12.5, std::nullopt, 600, true));
      tv->addWidget(Ui::Text(FormatDate(m.TimeMs), 11, Ui::SubTone));
      h->addWidget(texts, 1, Qt::AlignVCenter);
      if (openCard) {
        auto* button = Ui::Button(Q(Lang::Tr("카드")), false);
        // The moment is copied into the handler, since `moments` is gone once the filling ends and
        // the click comes later.
        QObject::connect(button, &QPushButton::clicked, [keepOwner, openCard, m] { openCard(keepOwner, m); });
        h->addWidget(button, 0, Qt::AlignVCenter);
      }
      v->addWidget(row);
    }
    auto* note = Ui::Points(Q(Lang::Tr("모험의 큰 순간은 저절로 일지에 적힙니다.")), 11.5, Ui::SubTone);
    v->addSpacing(6);
    v->addWidget(note);
  };
  QPointer<TextBlock> keepCount(count);
  QPointer<QWidget> keepContent(content);
  // The header counts the raw journal entries, so it is known without building the moments.
  const int entries = static_cast<int>(s.Journal.size());
  auto refresh = [keepCount, keepContent, entries, fill] {
    if (!keepCount || !keepContent) return;
    const bool open = Opened();
    keepCount->SetFullText(QStringLiteral("%1/%2 ").arg(entries).arg(Play::AdvState::MaxJournal) +
                           AdvKit::Glyph(open ? OpenGlyph : ClosedGlyph));
    keepContent->setVisible(open);
    // An empty layout means that the rows were not made yet. Filling adds at least the heading and
    // the note, so the count is above 0 afterwards, and later openings show the same widgets again
    // instead of adding a second set.
    if (open && keepContent->layout()->count() == 0) fill();
  };
  header->OnRelease([refresh] {
    // The flag is flipped before the refresh, which reads it to choose the arrow and the
    // visibility.
    Opened() = !Opened();
    refresh();
  });
  // Run once now to write the count, and to fill the card at once if the run's choice is open.
  refresh();
  return card;
}

}  // namespace Pylonar::UI
