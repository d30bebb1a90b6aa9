#include "main/ui/split/key_combo_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/split/key_combo.h"

namespace Pylonar::UI {

namespace {
const char* const ModNames[4] = {KeyCombos::CtrlName, KeyCombos::AltName, KeyCombos::ShiftName, KeyCombos::WinName};
}  // namespace

KeyComboDialog::Result KeyComboDialog::Show(QWidget* owner, bool withName) {
  KeyComboDialog d(owner, withName);
  if (withName && d.name_) QTimer::singleShot(0, d.name_, [n = QPointer<QLineEdit>(d.name_)] {
      if (n) n->setFocus();
    });
  d.modal_->ShowModal();
  return d.result_;
}

KeyComboDialog::KeyComboDialog(QWidget* owner, bool withName) {
  modal_ = new Modal(owner, withName ? Tr("키 조합 추가") : Tr("키 조합 단계"),
                     withName ? Tr("원격 세션에 보낼 키 조합을 만듭니다") : Tr("매크로에 넣을 키 조합을 고릅니다"),
                     QString(QChar(0x2328)));
  modal_->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  if (withName) {
    name_ = Ui::Input({}, Tr("예: 작업 관리자"));
    col->addWidget(Ui::Field(Tr("이름"), name_));
  }
  auto* keys = new QWidget;
  auto* stack = new QVBoxLayout(keys);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (int i = 0; i < 4; ++i) {
    auto* b = new QPushButton(ModNames[i]);
    b->setCheckable(true);
    b->setFixedHeight(40);
    b->setStyleSheet("padding: 4px 12px;");
    QObject::connect(b, &QPushButton::toggled, this, [this] { Refresh(); });
    toggles_[i] = b;
    row->addWidget(b);
  }
  row->addWidget(Ui::Text("+", 16, Ui::MutedTone));
  keyButton_ = new QPushButton;
  keyButton_->setFixedHeight(40);
  keyButton_->setMinimumWidth(130);
  keyButton_->setProperty("class", "key");
  keyText_ = Ui::Text({}, 14, Ui::TextTone, 600);
  auto* kb = new QHBoxLayout(keyButton_);
  kb->setContentsMargins(8, 0, 8, 0);
  kb->addWidget(keyText_, 0, Qt::AlignCenter);
  QObject::connect(keyButton_, &QPushButton::clicked, this, [this] { StartCapture(); });
  row->addWidget(keyButton_, 1);
  stack->addLayout(row);
  preview_ = Ui::Text({}, 12.5, Ui::MutedTone);
  preview_->setContentsMargins(2, 8, 0, 0);
  stack->addWidget(preview_);
  col->addWidget(Ui::Field(Tr("키"), keys, Tr("키 단추를 누른 다음 보낼 키를 누르세요")));
  modal_->SetContent(content);
  error_ = Ui::Text({}, 12.5, Ui::DangerTone);
  modal_->Footer()->addWidget(error_);
  modal_->AddButton(Tr("취소"), false);
  primary_ = modal_->AddButton(withName ? Tr("추가") : Tr("넣기"), true, [this] { Confirm(); }, std::nullopt, false);
  modal_->installEventFilter(this);
  for (auto* w : modal_->findChildren<QWidget*>()) w->installEventFilter(this);
  Refresh();
}

KeyComboDialog::~KeyComboDialog() { delete modal_.data(); }

std::string KeyComboDialog::Combo() const {
  return KeyCombos::ComboText(toggles_[0]->isChecked(), toggles_[1]->isChecked(), toggles_[2]->isChecked(),
                              toggles_[3]->isChecked(), key_);
}

QString KeyComboDialog::Preview() const { return preview_->FullText(); }
QString KeyComboDialog::Error() const { return error_->FullText(); }

void KeyComboDialog::Refresh() {
  keyText_->SetFullText(capturing_ ? Tr("키를 누르세요…") : key_.empty() ? Tr("키 없음") : QString::fromStdString(key_));
  keyButton_->setStyleSheet(QString("QPushButton { border: 1px solid %1; border-radius: 6px; }")
                                .arg((capturing_ ? Ui::HighlightTone : Ui::LineTone).Color().name()));
  preview_->SetFullText(key_.empty() ? Tr("키를 골라 조합을 만드세요")
                                     : QString::fromStdString(Base::Lang::TrFormat(
                                           "보낼 조합: {0}", KeyCombos::Display(Combo()))));
}

void KeyComboDialog::StartCapture() {
  capturing_ = true;
  key_.clear();
  modal_->KeysCaptured = true;
  Refresh();
  keyButton_->setFocus();
}

void KeyComboDialog::Confirm() {
  if (key_.empty()) {
    error_->SetFullText(Tr("먼저 키를 고르세요"));
    return;
  }
  result_.Keys = Combo();
  std::string name = name_ ? KeyCombos::CleanName(name_->text().toStdString()) : std::string();
  result_.Name = name.empty() ? KeyCombos::Display(*result_.Keys) : name;
  result_.Ok = true;
  modal_->Close(true);
}

bool KeyComboDialog::eventFilter(QObject* o, QEvent* e) {
  (void)o;
  if (!capturing_ || e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  e->accept();
  switch (k->key()) {
    case Qt::Key_Meta: case Qt::Key_Super_L: case Qt::Key_Super_R: toggles_[3]->setChecked(true); break;
    case Qt::Key_Shift: toggles_[2]->setChecked(true); break;
    case Qt::Key_Control: toggles_[0]->setChecked(true); break;
    case Qt::Key_Alt: case Qt::Key_AltGr: toggles_[1]->setChecked(true); break;
    default: {
      auto name = KeyCombos::KeyName(k->key());
      if (!name) return true;
      auto mods = k->modifiers();
      if (mods & Qt::ControlModifier) toggles_[0]->setChecked(true);
      if (mods & Qt::AltModifier) toggles_[1]->setChecked(true);
      if (mods & Qt::ShiftModifier) toggles_[2]->setChecked(true);
      if (mods & Qt::MetaModifier) toggles_[3]->setChecked(true);
      key_ = *name;
      capturing_ = false;
      modal_->KeysCaptured = false;
    }
  }
  Refresh();
  return true;
}

}  // namespace Pylonar::UI
