/*
 * Builds the dialog that changes how a terminal looks, for one connection or for all of them. One
 * shared State ties the controls together: a picked value goes through Change, which either hands
 * the look to this terminal alone or saves it to the common settings, then records the result and
 * redraws the preview. Changes take effect at once, so closing the dialog has nothing to save or
 * undo. Switching the scope may change the look in force, so the rows are then filled again. The
 * view is held weakly, and changes are dropped once it is gone.
 */
#include "main/ssh/dialogs/term_settings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ssh/dialogs/dialog_kit.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::Ssh {

using DialogKit::Q;
using UI::Ui;

namespace {

using Items = std::vector<std::pair<std::string, QString>>;

// A number as the lists show and read it back: invariant culture, no trailing zeros.
QString Invariant(double v) {
  // The lists compare these texts as keys, so the current value has to be written the same way as
  // the choices: 1.0 gives "1" and 1.15 gives "1.15", with a point in every language.
  return QLocale::c().toString(v, 'g', 6);
}

// What one open dialog keeps: the shown look and the scope.
struct State {
  // The handlers can outlive the view, so they test this before they touch the terminal.
  QPointer<SshView> view;
  TermSettingsNeighbours deps;
  // The look the controls and the preview stand for, kept in step with the terminal by Change and
  // by the scope switch.
  TermLook::Look shown;
  bool own = false;
  // Stays empty when the neighbours give no preview, so it is tested before each call.
  std::function<void(const TermLook::Look&)> redraw;
  QVBoxLayout* rows = nullptr;
  UI::TextBlock* hint = nullptr;
  std::function<void()> rebuild;
};

QString HintOf(bool own) {
  return own ? UI::Tr("이 탭의 연결에만 쓰이고 어디에도 저장하지 않습니다. 탭을 닫으면 사라집니다.")
             : UI::Tr("저장된 터미널 설정을 바꿉니다. 열려 있는 모든 SSH 탭에 바로 쓰입니다.");
}

// Applies one changed field in the dialog's scope.
void Change(const std::shared_ptr<State>& s, const std::function<void(TermLook::Look&)>& edit) {
  if (!s->view) return;
  if (s->own) {
    // The edit starts from the shown look, so earlier changes for this connection stay; nothing is
    // saved.
    TermLook::Look look = s->shown;
    edit(look);
    s->shown = look;
    s->view->Terminal().SetOwnLook(look);
  } else {
    // The edit starts from the saved settings and not from the shown look, so only the one field
    // changes in what is stored.
    TermLook::Look saved = TermLook::Current();
    edit(saved);
    saved.Save();
    // The callback, where there is one, has to bring the new settings to the terminals, this one
    // included; without it only this dialog's terminal is told.
    if (s->deps.looksChanged) s->deps.looksChanged();
    else s->view->Terminal().ApplyLook();
    // Read back from the terminal, so that the preview shows what is really in force there.
    s->shown = s->view->Terminal().EffectiveLook();
  }
  if (s->redraw) s->redraw(s->shown);
}

QWidget* Row(const QString& label, QWidget* control) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(4, 6, 4, 6);
  h->setSpacing(12);
  h->addWidget(Ui::Text(label, 13), 1);
  h->addWidget(control, 0, Qt::AlignRight);
  return row;
}

QComboBox* Choice(const Items& items, const std::string& current, std::function<void(const std::string&)> picked) {
  auto* box = new QComboBox;
  box->setMinimumWidth(220);
  for (const auto& [key, text] : items) box->addItem(text, Q(key));
  const int at = box->findData(Q(current));
  // A value that is not in the list shows the first entry, but the look keeps its value until
  // something is picked.
  box->setCurrentIndex(at < 0 ? 0 : at);
  // The activated signal comes from the person's choice and not from setCurrentIndex, so building
  // or refilling the rows never changes a look.
  QObject::connect(box, QOverload<int>::of(&QComboBox::activated), box, [box, picked = std::move(picked)](int i) {
    picked(box->itemData(i).toString().toStdString());
  });
  return box;
}

// Runs when the dialog is built and after each change of scope. The old controls go and new ones
// are made from the shown look; each handler keeps the State alive through its own shared pointer.
void FillRows(const std::shared_ptr<State>& s) {
  UI::ClearLayout(s->rows);
  const TermLook::Look& look = s->shown;
  auto* rows = s->rows;

  // ---- section 1: the font ----
  std::vector<std::string> installed;
  for (const QString& f : QFontDatabase::families()) installed.push_back(f.toStdString());
  Items fonts;
  std::vector<std::string> names = TermLook::FontChoices(installed);
  // A font in use that the choices lack is put first, so the list can show it and does not fall
  // back to another name.
  if (std::find(names.begin(), names.end(), look.Font) == names.end()) names.insert(names.begin(), look.Font);
  for (const std::string& f : names)
    if (std::none_of(fonts.begin(), fonts.end(), [&](const auto& i) { return i.first == f; })) fonts.push_back({f, Q(f)});
  rows->addWidget(Row(UI::Tr("글꼴"), Choice(fonts, look.Font, [s](const std::string& v) {
    Change(s, [&](TermLook::Look& l) { l.Font = v; });
  })));

  Items sizes;
  for (double v : {10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24}) sizes.push_back({Invariant(v).toStdString(), Invariant(v)});
  // The size is rounded only to find its entry: 13.4 is shown as 13, and the look stays at 13.4
  // until a size is picked.
  rows->addWidget(Row(UI::Tr("글자 크기"), Choice(sizes, Invariant(std::round(look.FontSize)).toStdString(), [s](const std::string& v) {
    // The key was written with the C locale, so it is read back with the same one; the language's
    // own decimal sign plays no part.
    const double size = QLocale::c().toDouble(Q(v));
    Change(s, [&](TermLook::Look& l) { l.FontSize = size; });
  })));

  Items heights;
  for (double v : {1.0, 1.1, 1.15, 1.2, 1.3, 1.4, 1.5}) heights.push_back({Invariant(v).toStdString(), Invariant(v)});
  rows->addWidget(Row(UI::Tr("줄 높이"), Choice(heights, Invariant(look.LineHeight).toStdString(), [s](const std::string& v) {
    const double height = QLocale::c().toDouble(Q(v));
    Change(s, [&](TermLook::Look& l) { l.LineHeight = height; });
  })));

  // ---- section 2: colours and cursor ----
  auto* heading = Ui::Text(UI::Tr("색과 커서"), 12, Ui::MutedTone, 600);
  heading->setContentsMargins(4, 12, 4, 2);
  rows->addWidget(heading);
  Items schemes;
  for (const auto& sc : TermLook::Schemes()) schemes.push_back({sc.Id, Q(sc.Label)});
  // The selected id is that of the scheme the stored name leads to, so it is one the list can
  // hold.
  rows->addWidget(Row(UI::Tr("색 구성"), Choice(schemes, TermLook::SchemeNamed(look.Scheme).Id, [s](const std::string& v) {
    Change(s, [&](TermLook::Look& l) { l.Scheme = v; });
  })));
  // The first part is the value kept in the look and must stay as it is; only the second part is
  // translated.
  const Items cursors{{"block", UI::Tr("블록")}, {"underline", UI::Tr("밑줄")}, {"bar", UI::Tr("세로 막대")}};
  rows->addWidget(Row(UI::Tr("커서 모양"), Choice(cursors, look.Cursor, [s](const std::string& v) {
    Change(s, [&](TermLook::Look& l) { l.Cursor = v; });
  })));
  auto* blink = new UI::Switch(UI::Tr("커서 깜박임"), look.Blink);
  blink->setObjectName("term-blink");
  blink->Toggled.connect([s](bool on) { Change(s, [&](TermLook::Look& l) { l.Blink = on; }); });
  rows->addWidget(blink);
  auto* bright = new UI::Switch(UI::Tr("굵은 글자를 밝은 색으로"), look.BoldBright);
  bright->setObjectName("term-bold-bright");
  bright->Toggled.connect([s](bool on) { Change(s, [&](TermLook::Look& l) { l.BoldBright = on; }); });
  rows->addWidget(bright);
  rows->addStretch(1);
}

}  // namespace

int TermSettings::RowsHeight(std::optional<int> workHeight) {
  // The reserve is the height left to the rest of the dialog. However small or large the screen,
  // the result stays between MinRows and MaxRows, and an unknown screen counts as UnknownScreen
  // high.
  return std::clamp(workHeight.value_or(UnknownScreen) - RowsReserve, MinRows, MaxRows);
}

UI::Modal* TermSettings::Make(QWidget* owner, SshView& view, const TermSettingsNeighbours& deps) {
  auto* modal = new UI::Modal(owner, UI::Tr("터미널 모양"), Q(view.DisplayName()), QString::fromUtf8("\u2699"), std::nullopt, Width);
  auto s = std::make_shared<State>();
  s->view = &view;
  s->deps = deps;
  // A view that already has a look of its own opens the dialog in the scope of this connection,
  // the others in that of all.
  s->own = view.Terminal().OwnLook().has_value();
  s->shown = view.Terminal().EffectiveLook();

  auto* body = new QWidget;
  auto* column = DialogKit::Column(body, 10);

  auto* scope = new UI::Segment({UI::Tr("이 연결만"), UI::Tr("모든 연결")}, s->own ? 0 : 1, true);
  scope->setObjectName("term-scope");
  scope->setFixedHeight(ScopeHeight);
  column->addWidget(scope);
  s->hint = Ui::Text(HintOf(s->own), 12, Ui::MutedTone);
  s->hint->setObjectName("term-scope-hint");
  column->addWidget(s->hint);

  if (deps.preview) {
    auto* frame = new UI::CardFrame(10);
    frame->fill = Ui::Surface;
    frame->border = Ui::Line;
    auto* inner = DialogKit::Column(frame);
    inner->setContentsMargins(1, 1, 1, 1);
    // The neighbour returns the preview widget together with the function that draws a new look
    // into it.
    auto [preview, redraw] = deps.preview(s->shown);
    inner->addWidget(preview);
    s->redraw = std::move(redraw);
    column->addWidget(frame);
  }

  auto* rowsBox = new QWidget;
  s->rows = DialogKit::Column(rowsBox, 2);
  s->rows->setContentsMargins(0, 0, 14, 0);  // room for the scroll bar
  auto* scroll = DialogKit::Scroll(RowsHeight(std::nullopt), "term-rows");
  scroll->setWidget(rowsBox);
  column->addWidget(scroll);
  // The dialog is measured with the rows as tall as the owner's screen leaves them (the scroll
  // area's own wish is a strip of two rows); once shown, a taller preview takes from the rows.
  QScreen* screen = Ui::ScreenOf(owner);
  scroll->setFixedHeight(RowsHeight(screen ? std::optional<int>(screen->availableGeometry().height()) : std::nullopt));
  modal->Fitted.connect([scroll](int workHeight) {
    if (!scroll->window()->isVisible()) return scroll->setFixedHeight(RowsHeight(workHeight));
    // The fixed height set earlier holds both limits at one value, so both are set anew to let the
    // rows shrink.
    scroll->setMinimumHeight(MinRows);
    scroll->setMaximumHeight(RowsHeight(workHeight));
  });
  FillRows(s);

  scope->Changed.connect([s](int index) {
    if (!s->view) return;
    const bool own = index == 0;
    // A report of the scope already in force must do nothing, or it would set or drop the
    // terminal's own look again.
    if (own == s->own) return;
    s->own = own;
    if (own) {
      // The connection's own look starts as a copy of the shown one, so nothing changes on the
      // screen yet and the preview needs no redraw.
      s->view->Terminal().SetOwnLook(s->shown);
    } else {
      // Going back to all connections drops the own look with its unsaved changes; the saved one
      // takes over and may differ, hence the redraw.
      s->view->Terminal().SetOwnLook(std::nullopt);
      s->shown = s->view->Terminal().EffectiveLook();
      if (s->redraw) s->redraw(s->shown);
    }
    s->hint->setText(HintOf(own));
    // The scope switch stands outside the rows, so clearing them does not remove the control whose
    // signal is being handled.
    FillRows(s);
  });
  modal->SetContent(body);

  auto* all = Ui::Button(UI::Tr("모든 터미널 설정"), false, QString(QChar(0x2328)));
  all->setObjectName("term-open-settings");
  modal->Footer()->addWidget(all);
  QPointer<UI::Modal> dialog(modal);
  auto open = deps.openSettings;
  QObject::connect(all, &QPushButton::clicked, modal, [dialog, open] {
    if (dialog) dialog->Close(std::nullopt);
    // The settings are posted and not opened directly, so that this click is finished and the
    // dialog told to close before they appear.
    if (open) UI::UiTimer::Post(open);
  });
  modal->AddButton(UI::Tr("완료"), true);
  return modal;
}

void TermSettings::Show(QWidget* owner, SshView& view, const TermSettingsNeighbours& deps) {
  std::unique_ptr<UI::Modal> modal(Make(owner, view, deps));
  // The result is not needed, as each change was applied when it was made.
  modal->ShowModal();
}

}  // namespace Pylonar::Ssh
