// The row of a macro step list, the read-only row list, and the run log dialog.
#include <QGraphicsOpacityEffect>
#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>

#include "main/base/lang.h"
#include "main/macros/macro_store.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/modal.h"
#include "platform/clock.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Macros::MacroEdit;
using Macros::MacroTexts;
using UI::Ui;

// Builds the widgets that show macro steps as numbered rows, and the modal dialog that lists past
// runs of a host. RowList asks for all captions in one call and lays out one RowView per row;
// RowView can also take a trailing widget and a selected state, which RowList leaves unset. RunLog
// redraws its cards from the history and the store through one local function, which runs again
// after a click, a clearing or a change signal. It neither plays nor edits a macro: the choice
// goes back to the caller once the dialog has closed. ToneOf gives Secondary for tones it does not
// name.
UI::Tone ToneOf(Macros::MacroTone tone) {
  switch (tone) {
    case Macros::MacroTone::Accent: return Ui::AccentText;
    case Macros::MacroTone::Danger: return Ui::Danger;
    case Macros::MacroTone::Warning: return Ui::Warning;
    default: return Ui::Secondary;
  }
}

// Lays the row out in four grid columns: badge, glyph, caption with tags, and a last cell. A
// trailing widget wins over the pause, so a pause passed along with one is not shown. With
// neither, the last cell stays empty.
QWidget* RowView(const std::vector<MacroStep>& steps, const MacroRow& row, const QString& caption, QWidget* trailing,
                 bool selected, int number, std::optional<QString> pause) {
  bool skipped = MacroEdit::RowDisabled(steps, row);
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);

  // A number below 1 leaves the badge blank but keeps its 22 pixel box, so captions stay in line
  // with those of numbered rows.
  auto* badge = Framed(Ui::Text(number >= 1 ? QString::number(number) : QString(), 11,
                                selected ? UI::Tone::Fixed(0xFFFFFFFF) : Ui::Secondary),
                       selected ? Ui::Accent : Ui::Subtle, UI::Tone::Fixed(0), 11, 0, 0, 0, 0);
  badge->setFixedSize(22, 22);
  if (auto* l = badge->findChild<QLabel*>()) l->setAlignment(Qt::AlignCenter);
  badge->setObjectName("rowBadge");
  grid->addWidget(badge, 0, 0, Qt::AlignVCenter);
  grid->setColumnMinimumWidth(0, 30);

  auto* glyph = Framed(Ui::IconText(Q(MacroTexts::RowGlyph(steps, row)), 12, Ui::AccentText), Ui::Accent.WithAlpha(35),
                       UI::Tone::Fixed(0), 8, 0, 0, 0, 0);
  glyph->setFixedSize(26, 26);
  if (auto* l = glyph->findChild<QLabel*>()) l->setAlignment(Qt::AlignCenter);
  grid->addWidget(glyph, 0, 1, Qt::AlignVCenter);

  QVBoxLayout* texts = nullptr;
  auto* textBox = Column(2, &texts);
  textBox->setContentsMargins(10, 0, 0, 0);
  auto* captionText = Ui::Text(caption, 13, Ui::Strong);
  // Captions can hold text that a user typed; the plain format keeps markup in them from being
  // rendered.
  captionText->setTextFormat(Qt::PlainText);
  captionText->setObjectName("rowCaption");
  if (skipped) {
    QFont f = captionText->font();
    f.setStrikeOut(true);
    captionText->setFont(f);
  }
  texts->addWidget(captionText);
  std::vector<QString> tags;
  // The coordinates come from the row's main step, so a negative Main must be ruled out before it
  // serves as an index. A click at 300, 200 gives the tags X 300 and Y 200.
  if (MacroEdit::IsClickInPlace(steps, row) && row.Main >= 0) {
    tags.push_back(Q(Lang::TrFormat("X {0}", steps[row.Main].Arg1)));
    tags.push_back(Q(Lang::TrFormat("Y {0}", steps[row.Main].Arg2)));
  }
  if (skipped) tags.push_back(TrQ("건너뜀"));
  if (!tags.empty()) {
    auto* tagRow = new QHBoxLayout;
    tagRow->setSpacing(4);
    for (const auto& t : tags) {
      auto* tag = Chip(t, 11, Ui::Secondary, Ui::Subtle, 6, 5, 0);
      tag->setObjectName("rowTag");
      tagRow->addWidget(tag);
    }
    tagRow->addStretch(1);
    texts->addLayout(tagRow);
  }
  grid->addWidget(textBox, 0, 2, Qt::AlignVCenter);
  grid->setColumnStretch(2, 1);
  // The glyph and the text fade, while the badge and the last cell keep their full strength. Each
  // widget gets an effect of its own, since Qt takes an effect away from the first widget when it
  // is set on a second.
  if (skipped)
    for (QWidget* w : {static_cast<QWidget*>(glyph), textBox}) {
      auto* fx = new QGraphicsOpacityEffect(w);
      fx->setOpacity(0.45);
      w->setGraphicsEffect(fx);
    }

  QWidget* last = trailing;
  if (!last && pause) {
    last = Framed(Ui::Text(*pause, 11.5, Ui::AccentText), UI::Tone::Fixed(0), Ui::Accent.WithAlpha(102), 10, 8, 2, 8, 2);
    last->setObjectName("rowPause");
  }
  if (last) {
    last->setContentsMargins(8, 0, 0, 0);
    grid->addWidget(last, 0, 3, Qt::AlignVCenter);
  }
  auto* frame = Framed(body, selected ? Ui::Accent.WithAlpha(45) : Ui::CardTone,
                       selected ? Ui::AccentText.WithAlpha(178) : Ui::Line, 10, 8, 5, 8, 5);
  frame->setObjectName(skipped ? "macroRowSkipped" : "macroRow");
  return frame;
}

// Shows at most MaxListedRows rows and leaves out the rest without a note. captions[i] belongs to
// rows[i], so both lists must keep the same order and length.
QWidget* RowList(const std::vector<MacroStep>& steps, const std::vector<MacroRow>& rows, int height) {
  auto captions = MacroTexts::RowCaptions(steps, rows);
  QVBoxLayout* list = nullptr;
  auto* column = Column(4, &list);
  for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(MaxListedRows); ++i) {
    std::optional<QString> pause;
    // The first row shows no pause, even if it has a delay, because no row comes before it.
    if (i > 0) pause = Q(MacroTexts::KeySeparator + MacroTexts::SecondsText(MacroEdit::RowDelay(steps, rows[i])));
    list->addWidget(RowView(steps, rows[i], Q(captions[i]), nullptr, false, static_cast<int>(i) + 1, pause));
  }
  list->addStretch(1);
  auto* scroll = Scroll(column, height);
  scroll->setObjectName("macroRowList");
  return Framed(scroll, Ui::BandTone, UI::Tone::Fixed(0), 12, 8, 8, 8, 8);
}

// ---- Run log ----

namespace {

// A card that reports a click outside its buttons.
class ClickCard : public UI::CardFrame {
 public:
  explicit ClickCard(std::function<void()> click) : UI::CardFrame(12), click_(std::move(click)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Qt sends the release to the widget that took the press, even when the pointer has left it. The
  // rectangle test lets the user back out by dragging off the card before letting go.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_) click_();
  }

 private:
  std::function<void()> click_;
};

}  // namespace

// Blocks until the dialog closes. The two buttons of an unfolded card set the first value of the
// result to true, and the last value tells them apart: false for editing, true for running again.
// Closing in another way returns a default LogChoice.
LogChoice RunLog(QWidget* parent, MacroView& view) {
  UI::Modal dialog(parent, TrQ("실행 기록"), TrQ("이 PC에서 실행한 매크로"), G(Macros::MacroGlyphs::Log), std::nullopt, 640);
  dialog.setObjectName("macroRunLog");
  const std::string hostId = view.HostId();
  LogChoice result;
  // Index of the unfolded card, or -1 for none, so at most one card shows its buttons.
  int selected = -1;
  QVBoxLayout* stack = nullptr;
  auto* column = Column(6, &stack);
  auto* clear = Ui::Button(TrQ("기록 지우기"), false);
  clear->setStyleSheet("color: " + Ui::Danger.Color().name() + ";");
  dialog.Footer()->addWidget(clear);
  // Declared before it is assigned, because the card handlers made inside the function call it
  // again. It refers to the locals around it, which stay valid while ShowModal blocks.
  std::function<void()> rebuild;
  rebuild = [&] {
    ClearLayout(stack);
    auto entries = Macros::MacroHistory::Instance().For(hostId);
    auto macros = Macros::MacroStore::Instance().ForHost(hostId);
    clear->setVisible(!entries.empty());
    if (entries.empty()) {
      stack->addWidget(Ui::Text(TrQ("아직 실행한 기록이 없습니다."), 13, Ui::Secondary));
      stack->addStretch(1);
      return;
    }
    // Read once per rebuild, so the times on all cards are measured from the same moment.
    int64_t now = Sys::UnixMs();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
      const auto& e = entries[i];
      std::optional<Macro> macro;
      // Looks for the macro as it is stored now. If it is found, the card shows its present name,
      // so renaming a macro also changes its old entries here. If it has been deleted, the name
      // kept in the entry is used.
      for (const auto& m : macros)
        if (m.Id == e.MacroId) {
          macro = m;
          break;
        }
      QVBoxLayout* lines = nullptr;
      auto* content = Column(0, &lines);
      auto* first = new QHBoxLayout;
      first->setSpacing(0);
      auto* when = Ui::Text(Q(MacroTexts::WhenText(e.TimeMs, now)), 12, Ui::Secondary);
      when->setFont(QFont("monospace", when->font().pointSize()));
      when->setContentsMargins(0, 0, 10, 0);
      first->addWidget(when);
      auto* name = Ui::Text(Q(macro ? macro->Name : e.MacroName), 13.5, Ui::Strong);
      name->setTextFormat(Qt::PlainText);
      name->setObjectName("logName");
      first->addWidget(name, 1);
      auto [badgeText, badgeTone] = MacroTexts::ResultBadge(e.Result);
      UI::Tone tone = ToneOf(badgeTone);
      auto* badge = Chip(Q(badgeText), 11, tone, tone.WithAlpha(35), 10, 8, 1, 600);
      badge->setObjectName("logBadge");
      first->addSpacing(8);
      first->addWidget(badge);
      lines->addLayout(first);
      auto* second = new QHBoxLayout;
      second->setSpacing(6);
      second->setContentsMargins(0, 4, 0, 0);
      second->addWidget(Chip(Q(MacroTexts::ViaText(e.Via)), 11, Ui::AccentText, Ui::Accent.WithAlpha(35), 6, 6, 1));
      // Rows done out of the total, then the duration: 3 of 5 rows reads 3/5행 in front of the
      // time.
      auto* figures =
          Ui::Text(Q(Lang::TrFormat("{0}/{1}행 · {2}", e.Done, e.Total, MacroTexts::SecondsText(e.DurationMs))), 12,
                   Ui::Secondary);
      figures->setObjectName("logFigures");
      second->addWidget(figures);
      second->addStretch(1);
      lines->addLayout(second);
      if (i == selected) {
        auto* third = new QHBoxLayout;
        third->setSpacing(6);
        third->setContentsMargins(0, 8, 0, 0);
        third->addStretch(1);
        if (!macro) {
          third->addWidget(Ui::Text(TrQ("이 매크로는 더 이상 없습니다."), 12, Ui::Secondary));
        } else {
          auto* edit = Ui::Button(TrQ("편집"), false, G(Macros::MacroGlyphs::Edit));
          // The macro is copied into the handler, since the local one ends with this loop pass
          // while the button lives on. The result is set before Close, because it is returned as
          // soon as ShowModal ends.
          QObject::connect(edit, &QPushButton::clicked, &dialog, [&, m = *macro] {
            result = {true, m, false};
            dialog.Close(true);
          });
          auto* again = Ui::Button(TrQ("다시 실행"), true, G(Macros::MacroGlyphs::Play));
          QObject::connect(again, &QPushButton::clicked, &dialog, [&, m = *macro] {
            result = {true, m, true};
            dialog.Close(true);
          });
          third->addWidget(edit);
          third->addWidget(again);
        }
        lines->addLayout(third);
      }
      // Clicking the open card folds it, and clicking another one moves the selection: with 2
      // open, a click on 2 gives -1 and a click on 3 gives 3. The rebuild is queued because it
      // clears the layout that holds this very card, whose mouse handler is still running.
      auto* card = new ClickCard([&, i] {
        selected = selected == i ? -1 : i;
        QMetaObject::invokeMethod(&dialog, [&] { rebuild(); }, Qt::QueuedConnection);
      });
      card->fill = i == selected ? Ui::Accent.WithAlpha(45) : Ui::CardTone;
      card->border = i == selected ? Ui::AccentText.WithAlpha(178) : Ui::Line;
      card->setObjectName(i == selected ? "logEntrySelected" : "logEntry");
      auto* box = new QVBoxLayout(card);
      box->setContentsMargins(12, 8, 12, 8);
      box->addWidget(content);
      stack->addWidget(card);
    }
    stack->addStretch(1);
  };
  QObject::connect(clear, &QPushButton::clicked, &dialog, [&] {
    // Nothing is removed until the question is confirmed. The selection is then dropped before the
    // rebuild, as its index belonged to the old list.
    if (!UI::Dialogs::Ask(&dialog, TrQ("실행 기록 지우기"), TrQ("이 PC의 매크로 실행 기록을 모두 지웁니다."),
                          TrQ("지우기"), true))
      return;
    Macros::MacroHistory::Instance().RemoveFor(hostId);
    selected = -1;
    rebuild();
  });
  rebuild();
  dialog.SetContent(Scroll(column, 520));
  dialog.AddButton(TrQ("닫기"), true, {}, std::nullopt, true, false);
  QPointer<UI::Modal> alive(&dialog);
  // The handler only queues work on the dialog, so the rebuild runs from the event loop and not
  // inside the code that raised the signal. The pointer is tested again in the queued call,
  // because the dialog can go away in between.
  auto conn = Macros::MacroHistory::Instance().Changed().connect([alive, &rebuild] {
    if (alive) QMetaObject::invokeMethod(alive.data(), [alive, &rebuild] { if (alive) rebuild(); }, Qt::QueuedConnection);
  });
  dialog.ShowModal();
  // The handler refers to the local rebuild function, so it must be cut off before this function
  // returns.
  conn.disconnect();
  return result;
}

}  // namespace Pylonar::MacroUi
