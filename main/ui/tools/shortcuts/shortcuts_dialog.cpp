#include "main/ui/tools/shortcuts/shortcuts_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/tools/shortcuts/shortcuts.h"

namespace Pylonar::UI {

using Base::Lang;

namespace {

const QString KeyboardGlyph = QString(QChar(0x2328));
const QString ResetGlyph = QString(QChar(0x21BA));

// A key chip: the gesture's text on a rounded card; the highlighted one is the recording prompt.
QWidget* KeyChip(const QString& text, bool highlighted) {
  auto* card = new CardFrame(8);
  card->setObjectName("keyChip");
  if (highlighted) {
    card->fill = Ui::Accent.WithAlpha(51);
    card->border = Ui::HighlightTone;
  } else {
    card->fill = Ui::SubtleTone;
    card->border = Ui::LineTone;
  }
  auto* l = new QHBoxLayout(card);
  l->setContentsMargins(10, 4, 10, 5);
  l->addWidget(Ui::Text(text, 12.5, Ui::TextTone, 600, false));
  card->setAttribute(Qt::WA_TransparentForMouseEvents);
  return card;
}

}  // namespace

ShortcutsDialog::ShortcutsDialog(Modal* dialog) : QObject(dialog), dialog_(dialog) {}

Modal* ShortcutsDialog::Make(QWidget* owner) {
  auto* dialog = new Modal(owner, Q(Lang::Tr("단축키")), Q(Lang::Tr("버튼을 누른 다음 새 키를 누르세요")), KeyboardGlyph,
                           std::nullopt, Width);
  auto* self = new ShortcutsDialog(dialog);
  self->setObjectName("shortcutsDialog");
  self->scroll_ = new QScrollArea;
  self->scroll_->setWidgetResizable(true);
  self->scroll_->setFrameShape(QFrame::NoFrame);
  self->scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dialog->SetContent(self->scroll_);
  dialog->Fitted.connect([self](int available) {
    if (self->scroll_) self->scroll_->setMaximumHeight(std::max(120, ListHeight(available)));
  });
  self->scroll_->setMaximumHeight(MaxListHeight);

  auto* resetAll = Ui::Button(Q(Lang::Tr("모두 기본값으로")), false, ResetGlyph);
  resetAll->setObjectName("resetAll");
  dialog->Footer()->addWidget(resetAll);
  QObject::connect(resetAll, &QPushButton::clicked, self, [self, dialog] {
    if (!Dialogs::Ask(dialog, Q(Lang::Tr("단축키 초기화")), Q(Lang::Tr("모든 단축키를 기본값으로 되돌릴까요?")),
                      Q(Lang::Tr("초기화"))))
      return;
    Shortcuts::ResetAll();
    self->Rebuild();
  });
  dialog->AddButton(Q(Lang::Tr("닫기")), true);
  QApplication::instance()->installEventFilter(self);
  self->Rebuild();
  return dialog;
}

void ShortcutsDialog::Show(QWidget* owner) {
  Modal* dialog = Make(owner);
  dialog->ShowModal();
  dialog->deleteLater();
}

ShortcutsDialog* ShortcutsDialog::Of(Modal* dialog) {
  return static_cast<ShortcutsDialog*>(dialog->findChild<QObject*>("shortcutsDialog", Qt::FindDirectChildrenOnly));
}

QPushButton* ShortcutsDialog::KeyButton(const std::string& id) const {
  return list_ ? list_->findChild<QPushButton*>(Q("key:" + id)) : nullptr;
}

void ShortcutsDialog::Rebuild() {
  bool anyChanged = false;
  for (const auto& c : Shortcuts::Table()) anyChanged = anyChanged || !Shortcuts::IsDefault(c.Id);
  const int resetWidth = anyChanged ? 34 : 8;

  auto* list = new QWidget;
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 8, 0);
  v->setSpacing(0);
  auto heading = [v](const std::string& text, bool first) {
    auto* h = Ui::Text(Q(text), 12.5, Ui::Secondary, 600, false);
    h->setContentsMargins(2, first ? 0 : 16, 0, 8);
    v->addWidget(h);
  };
  auto row = [resetWidth](QGridLayout* g, int r, const std::string& label, QWidget* keys, QWidget* reset) {
    auto* text = Ui::Text(Q(label), 13.5, std::nullopt, 400, false);
    g->addWidget(text, r, 0, Qt::AlignVCenter);
    g->addWidget(keys, r, 1, Qt::AlignVCenter);
    if (reset) g->addWidget(reset, r, 2, Qt::AlignVCenter);
    g->setColumnMinimumWidth(2, resetWidth);
  };

  std::vector<std::string> groups;
  for (const auto& c : Shortcuts::Table())
    if (std::find(groups.begin(), groups.end(), c.Group) == groups.end()) groups.push_back(c.Group);
  bool first = true;
  for (const auto& group : groups) {
    heading(group, first);
    first = false;
    auto* inner = new QWidget;
    auto* g = new QGridLayout(inner);
    g->setContentsMargins(6, 0, 0, 0);
    g->setVerticalSpacing(6);
    g->setColumnStretch(0, 1);
    int r = 0;
    for (const auto& c : Shortcuts::Table()) {
      if (c.Group != group) continue;
      auto* button = new QPushButton;
      button->setObjectName(Q("key:" + c.Id));
      button->setFixedHeight(32);
      button->setFlat(true);
      button->setCursor(Qt::PointingHandCursor);
      button->setToolTip(Q(Lang::Tr("눌러서 새 키 정하기")));
      auto* bl = new QHBoxLayout(button);
      bl->setContentsMargins(0, 0, 0, 0);
      const bool recording = recording_ == c.Id;
      QWidget* chip = recording ? KeyChip(Q(Lang::Tr("키를 누르세요…")), true)
                                : KeyChip(Q(Shortcuts::Display(Shortcuts::KeysOf(c.Id))), false);
      bl->addWidget(chip);
      button->setMinimumWidth(chip->sizeHint().width());
      QObject::connect(button, &QPushButton::clicked, this, [this, id = c.Id] { StartRecording(id); });
      QToolButton* reset = nullptr;
      if (!Shortcuts::IsDefault(c.Id)) {
        reset = Ui::GlyphButton(ResetGlyph, Q(Lang::TrFormat("기본값({0})으로", Shortcuts::Display(c.DefaultKeys))), 12);
        reset->setObjectName(Q("reset:" + c.Id));
        QObject::connect(reset, &QToolButton::clicked, this, [this, id = c.Id, keys = c.DefaultKeys] {
          Shortcuts::SetKeys(id, keys);
          Rebuild();
        });
      }
      row(g, r++, c.Label, button, reset);
    }
    v->addWidget(Ui::Card(inner, 10));
  }
  heading(Lang::Tr("고정 단축키"), false);
  auto* inner = new QWidget;
  auto* g = new QGridLayout(inner);
  g->setContentsMargins(6, 0, 0, 0);
  g->setVerticalSpacing(6);
  g->setColumnStretch(0, 1);
  int r = 0;
  for (const auto& f : Shortcuts::Fixed()) row(g, r++, f.Label, KeyChip(Q(f.Gesture), false), nullptr);
  v->addWidget(Ui::Card(inner, 10));
  v->addStretch(1);

  const int at = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  scroll_->setWidget(list);
  list_ = list;
  if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(at);
  if (!recording_.empty())
    if (auto* b = KeyButton(recording_)) b->setFocus();
}

void ShortcutsDialog::StartRecording(const std::string& id) {
  recording_ = id;
  if (dialog_) dialog_->EscapeSuspended = true;
  Rebuild();
}

void ShortcutsDialog::EndRecording() {
  recording_.clear();
  if (dialog_) dialog_->EscapeSuspended = false;
  Rebuild();
}

bool ShortcutsDialog::eventFilter(QObject* o, QEvent* e) {
  if (recording_.empty() || e->type() != QEvent::KeyPress || !dialog_) return false;
  auto* w = qobject_cast<QWidget*>(o);
  if (!w || w->window() != dialog_) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  OnKey(k->key(), k->modifiers());
  return true;
}

void ShortcutsDialog::OnKey(int key, Qt::KeyboardModifiers modifiers) {
  const bool bare = !(modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier));
  const std::string id = recording_;
  if (key == Qt::Key_Escape && bare) return EndRecording();
  if (key == Qt::Key_Backspace && bare) {
    Shortcuts::SetKeys(id, "");
    return EndRecording();
  }
  auto gesture = Shortcuts::GestureOf(key, modifiers);
  if (!gesture) return;
  for (const auto& c : Shortcuts::Table()) {
    if (c.Id == id || Shortcuts::KeysOf(c.Id) != *gesture) continue;
    if (!Dialogs::Ask(dialog_, Q(Lang::Tr("이미 쓰는 단축키")),
                      Q(Lang::TrFormat("{0}은(는) '{1}'에 쓰이고 있습니다. 이 명령으로 옮길까요?", Shortcuts::Display(*gesture),
                                       c.Label)),
                      Q(Lang::Tr("옮기기"))))
      return EndRecording();
    Shortcuts::SetKeys(c.Id, "");
    break;
  }
  Shortcuts::SetKeys(id, *gesture);
  EndRecording();
}

}  // namespace Pylonar::UI
