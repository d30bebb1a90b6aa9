/*
 * Turns an adventure state into goal text, either a single line for the next goal or a panel of up
 * to three rows. Both ask the same ranked list for their goals, using the current time and the
 * local date, and word them through the same kind-by-kind switch. A row becomes clickable only
 * when its kind has a window and the caller supplied an opener; a click then runs the opener and
 * the follow-up callback in that order. The panel is a snapshot, so a changed state or theme shows
 * only after it is built again.
 */
#include "main/ui/play/adv_goals_panel.h"

#include <algorithm>
#include <ctime>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_texts.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;
using Play::AdvGoals::Goal;

// Packs the local calendar date into one integer, so 7 March 2025 becomes 20250307. tm_year counts
// from 1900 and tm_mon from 0, hence the two offsets. Packed this way, later dates always compare
// greater, but subtracting two of them does not give a number of days.
int32_t LocalToday() {
  const std::time_t t = static_cast<std::time_t>(Sys::UnixMs() / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// A row that opens its goal's window when released over it.
class GoalRow : public QWidget {
 public:
  // An empty function makes a plain row: it keeps the normal cursor and ignores clicks.
  explicit GoalRow(std::function<void()> open) : open_(std::move(open)) {
    if (open_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Qt sends the release to the widget that took the press, even when the pointer has left it, so
  // the rect test lets the user cancel by dragging off the row.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (open_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) open_();
  }

 private:
  std::function<void()> open_;
};

}  // namespace

std::vector<Goal> AdvGoalsWin::Goals(const Play::AdvState& s, size_t count) {
  return Play::AdvGoals::Top(s, Sys::UnixMs(), LocalToday(), count);
}

// The kinds listed here decide which rows Panel makes clickable, so an opener must handle each of
// them. A new kind stays plain until it is added.
bool AdvGoalsWin::CanOpen(int kind) {
  switch (kind) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 10:
    case 11:
    case 13: return true;
    default: return false;
  }
}

QString AdvGoalsWin::PieceName(int piece) {
  switch (piece) {
    case 0: return Tr("투구");
    case 1: return Tr("갑옷");
    case 2: return Tr("장갑");
    case 3: return Tr("장화");
    default: return Tr("장신구");
  }
}

// Step and Detail change meaning with the kind: Detail is a bit mask of pieces for 10, a number of
// monsters for 11 and a skill index for 13. Indexes into name tables are clamped, so an
// out-of-range goal still yields text.
QString AdvGoalsWin::GoalText(const Goal& g, int heroClass) {
  // Negative minutes mark a goal that can be done now; they are raised to 0 before formatting.
  const std::string minutes = Play::AdvGame::FormatDuration(std::max(0, g.Minutes));
  const std::string subject = std::to_string(g.Subject);
  const auto tier = [](int step) { return AdvDex::TierName(step); };
  switch (g.Kind) {
    case 0: return Tr("지역 보스에 도전할 수 있습니다");
    case 1: return Q(Lang::TrFormat("쓰지 않은 재능 점수 {0}점", subject));
    case 2: return Tr("탑 강화를 고를 수 있습니다");
    case 3: return Q(Lang::TrFormat("레벨 {0}까지 {1}", subject, minutes));
    case 4: return Q(Lang::TrFormat("{0}까지 {1}", Play::AdvWords::Boss(std::clamp(g.Subject, 0, 7)), minutes));
    case 5: return Q(Lang::TrFormat("탑 {0}층까지 {1}", subject, minutes));
    case 6: return Q(Lang::TrFormat("알이 부화하기까지 {0}", minutes));
    case 7: return Q(Lang::TrFormat("일일 상자까지 {0}", minutes));
    case 8: return Q(Lang::TrFormat("새 기능이 열리기까지 {0}", minutes));
    case 9: return Q(Lang::TrFormat("사냥터 정예까지 {0}", minutes));
    case 10: {
      QStringList missing;
      // Bit i stands for piece i, so a Detail of 0b10010 lists pieces 1 and 4, in that order.
      for (int i = 0; i < 5; ++i)
        if (g.Detail & (1 << i)) missing << PieceName(i);
      return Q(Lang::TrFormat("{0} {1}/5 · 남은 부위: {2}", Play::AdvGoals::SetName(std::clamp(g.Subject, 0, 7)),
                              std::to_string(g.Step), missing.join(QStringLiteral(", ")).toStdString()));
    }
    case 11:
      // Subject counts from 0 while the shown number counts from 1: Subject 4 reads as #5.
      return Q(Lang::TrFormat("도감 #{0} {1} 등급까지 {2}마리", std::to_string(g.Subject + 1), tier(g.Step).toStdString(),
                              Play::AdvGame::FormatNumber(g.Detail)));
    case 13:
      return Q(Lang::TrFormat("{0} (레벨 {1})까지 {2}",
                              Play::AdvNames::Skill(heroClass, std::clamp(g.Step, 0, 2), std::clamp(g.Detail, 0, 3)),
                              subject, minutes));
    // Kind 12 lands here, and so does any unknown kind; the clamp keeps the array index within its
    // three names.
    default: {
      static const char* kinds[] = {"RDP", "SSH", "VNC"};
      return Q(Lang::TrFormat("{0} 숙련 {1} 등급까지 {2}", kinds[std::clamp(g.Subject, 0, 2)], tier(g.Step).toStdString(),
                              minutes));
    }
  }
}

std::optional<QString> AdvGoalsWin::TopLine(const Play::AdvState& s) {
  const auto goals = Goals(s, 1);
  if (goals.size() != 1) return std::nullopt;
  return Q(Lang::TrFormat("다음 목표: {0}", GoalText(goals[0], s.HeroClass).toStdString()));
}

// The returned panel has no parent, so the caller must take ownership. The owner is only handed on
// to the opener; rows keep the raw pointer, so it has to stay valid as long as they can be
// clicked.
QWidget* AdvGoalsWin::Panel(const Play::AdvState& s, QWidget* owner, Opener open, std::function<void()> afterOpen) {
  const auto goals = Goals(s, 3);
  if (goals.empty()) return nullptr;
  auto* panel = new QWidget;
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  auto* header = Ui::Text(Tr("다음 목표"), 13, std::nullopt, 700);
  v->addWidget(header);
  v->addSpacing(4);
  const bool light = Look::Current()->IsLight();
  for (const Goal& g : goals) {
    // An empty opener turns every row plain, whatever its kind.
    const bool now = g.Minutes < 0, opens = CanOpen(g.Kind) && open;
    const int kind = g.Kind;
    auto* row = new GoalRow(opens ? std::function<void()>([open, kind, owner, afterOpen] {
      open(kind, owner);
      if (afterOpen) afterOpen();
    })
                                  : std::function<void()>());
    row->setObjectName(opens ? "advGoalRowOpens" : "advGoalRow");
    row->setProperty("kind", kind);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(2, 5, 2, 5);
    h->setSpacing(0);
    // The colour is resolved once here and copied into the painter, which therefore does not
    // follow a later theme change.
    const uint32_t dot = now ? Ui::AccentTone.Color().rgba() : light ? AdvLook::Accent : AdvLook::Ink(false);
    auto* d = new Picture(QSize(7, 7), [dot](QPainter& p, QRectF r) {
      p.setPen(Qt::NoPen);
      // fromRgba keeps the alpha byte, which the plain QRgb constructor of QColor would drop.
      p.setBrush(QColor::fromRgba(dot));
      p.drawEllipse(r);
    });
    d->setObjectName("advGoalDot");
    d->setProperty("colour", dot);
    h->addWidget(d, 0, Qt::AlignVCenter);
    auto* text = Ui::Text(GoalText(g, s.HeroClass), 12.5, std::nullopt, now ? 600 : 400, true);
    text->setObjectName("advGoalText");
    h->addSpacing(8);
    h->addWidget(text, 1, Qt::AlignVCenter);
    if (opens) h->addWidget(Ui::Text(QStringLiteral("›"), 16, Ui::SubTone), 0, Qt::AlignVCenter);
    v->addWidget(row);
  }
  return panel;
}

}  // namespace Pylonar::UI
