/*
 * Builds the window's menus and the dialogs through which codes enter the store, change and move
 * between groups. Text read from the screen, the clipboard or an image file goes through
 * ImportText, while a typed code is put together in AddByHand; both paths end in the store's
 * Import. Edits, moves, renames and deletions also go straight to the store, and the list is not
 * redrawn here: the window listens for the store's change event. The callbacks hold a QPointer to
 * the window, because it can close while a menu or a nested dialog is still open.
 */
#include "main/ui/tools/otp/otp_window.h"

// The code window's menus, adding and editing codes, and its groups.

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "main/base/app.h"
#include "main/text/korean_search.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/codes/otp_import.h"
#include "main/security/pin_lock.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/tools/otp/otp_lock.h"
#include "main/ui/tools/otp/otp_scan.h"
#include "main/ui/tools/otp/otp_marks.h"
#include "main/ui/tools/otp/otp_widgets.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using namespace OtpMarks;

// ---- Menus ----

QMenu* OtpWindow::EntryMenu(const Codes::OtpEntry& entry) {
  // The menu deletes itself when it closes, so a caller must not use the pointer after that. The
  // actions hold a copy of the entry from the moment the menu was built.
  auto* m = new QMenu(this);
  m->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<OtpWindow> self(this);
  m->addAction(G(CopyGlyph) + "  " + Tr("복사"), this, [self, entry] {
    if (self) self->Copy(entry);
  });
  m->addAction(G(PinGlyph) + "  " + (entry.Pinned ? Tr("고정 풀기") : Tr("맨 위에 고정")), this, [self, entry] {
    if (!self) return;
    // The captured entry is const inside the lambda, so the flag is flipped on a copy. Put gets
    // the whole entry, with the other fields as they were when the menu was built.
    Codes::OtpEntry e = entry;
    e.Pinned = !e.Pinned;
    self->neighbours_.Store->Put(e);
  });
  m->addAction(G(EditGlyph) + "  " + Tr("편집"), this, [self, entry] {
    if (self) self->Edit(entry);
  });
  m->addAction(G(FolderGlyph) + "  " + Tr("그룹으로 옮기기"), this, [self, entry] {
    if (self) self->MoveToGroup(entry);
  });
  m->addAction(G(TrashGlyph) + "  " + Tr("삭제"), this, [self, entry] {
    if (!self) return;
    if (Dialogs::Ask(self, Tr("코드 삭제"), Q(Base::Lang::TrFormat("{0} 코드를 삭제할까요? 이 코드로 로그인하던 계정에 들어가지 못할 수 있습니다.", entry.Title())),
                     Tr("삭제"), true))
      self->neighbours_.Store->Remove(entry.Id);
  });
  return m;
}

QMenu* OtpWindow::SettingsMenu() {
  auto* m = new QMenu(this);
  m->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<OtpWindow> self(this);
  // Five spaces take the place of the glyph and its two spaces, which keeps checked and unchecked
  // labels roughly in line.
  auto check = [](bool on) { return on ? G(CheckGlyph) + "  " : QString("     "); };
  // The mark is read when the menu is built and the value again at the click. Both reads use true
  // as the default, so the first click on an unset preference stores false.
  m->addAction(check(Base::Prefs::GetBool(CloseAfterCopyKey, true)) + Tr("복사하면 창 닫기"), this,
               [] { Base::Prefs::SetBool(CloseAfterCopyKey, !Base::Prefs::GetBool(CloseAfterCopyKey, true)); });
  m->addSeparator();
  bool on = OtpLock::Enabled();
  m->addAction(check(on) + Tr("코드 목록 잠그기"), this, [] { OtpLock::SetEnabled(!OtpLock::Enabled()); });
  // Lock shows the list when no proof is needed, so the unlock period and the remembered phone
  // have to go first; either of them could otherwise open the list again at once.
  auto* now = m->addAction(G(LockGlyph) + "  " + Tr("지금 잠그기"), this, [self] {
    if (!self) return;
    OtpLock::EndPeriod();
    OtpLock::ForgetPhone();
    self->Lock(false);
  });
  now->setEnabled(on);
  // For example 0 gives "바로", 60 gives "1시간" and 10 gives "10분".
  auto label = [](int32_t minutes) {
    if (minutes == 0) return Tr("바로");
    if (minutes == 60) return Tr("1시간");
    return Q(Base::Lang::TrFormat("{0}분", minutes));
  };
  auto* sub = m->addMenu(Q(Base::Lang::TrFormat("자동 잠금: {0}", label(OtpLock::AutoLockMinutes()).toStdString())));
  sub->setEnabled(on);
  for (int32_t minutes : OtpLock::AutoLockChoices)
    sub->addAction(check(minutes == OtpLock::AutoLockMinutes()) + label(minutes), this,
                   [minutes] { OtpLock::SetAutoLockMinutes(minutes); });
  auto* trust = m->addAction(check(OtpLock::TrustOn()) + Tr("승인한 휴대폰이 가까이 있으면 열어 두기"), this,
                             [] { OtpLock::SetTrustOn(!OtpLock::TrustOn()); });
  trust->setEnabled(on);
  trust->setToolTip(Tr("휴대폰으로 연 뒤 그 휴대폰이 30초마다 응답하는 동안 목록이 잠기지 않습니다. 최대 12시간입니다."));
  // QMenu does not show the tooltips of its actions by default; without this the explanation of
  // the phone setting would stay invisible.
  m->setToolTipsVisible(true);
  return m;
}

QMenu* OtpWindow::AddMenu() {
  auto* m = new QMenu(this);
  m->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<OtpWindow> self(this);
  m->addAction(Tr("화면의 QR 코드 읽기"), this, [self] {
    if (self) self->ReadScreen();
  });
  m->addAction(Tr("붙여 넣기"), this, [self] {
    if (self) self->Paste();
  });
  m->addAction(Tr("이미지 파일 열기..."), this, [self] {
    if (!self) return;
    // The file dialog runs its own event loop, during which the window can go away, hence the
    // second check of self. An empty name means the person cancelled.
    QString file = QFileDialog::getOpenFileName(self, Tr("QR 코드 이미지 열기"), {},
                                                Tr("이미지") + " (*.png *.jpg *.jpeg *.bmp *.gif *.webp)");
    if (file.isEmpty() || !self) return;
    QFile f(file);
    std::optional<std::string> text;
    // Reads at most 64 MiB (64 << 20 bytes). A file that does not open leaves the text empty and
    // ends in the same message as a picture without a code.
    if (f.open(QIODevice::ReadOnly)) text = OtpScan::FromImage(f.read(64 << 20));
    self->ImportText(text, Tr("이미지에서 QR 코드를 찾지 못했습니다."));
  });
  m->addAction(Tr("직접 입력..."), this, [self] {
    if (self) self->AddByHand();
  });
  return m;
}

// ---- Adding codes ----

void OtpWindow::ReadScreen() {
  // Hidden rather than made transparent: transparency needs a compositor, which a plain X
  // desktop may not have.
  hide();
  std::weak_ptr<int> alive = alive_;
  QPointer<OtpWindow> self(this);
  // The callback holds the timer that runs it, so the timer outlives this function without being a
  // member. That makes a reference cycle, which the end of the callback breaks.
  auto wait = std::make_shared<UiTimer>();
  wait->Start(ScreenReadDelayMs, 0, [self, alive, wait]() mutable {
    if (alive.expired() || !self) return;
    std::optional<std::string> text = OtpScan::FromScreen();
    // The window comes back before the import, because the result is reported on its count line.
    self->show();
    self->activateWindow();
    self->ImportText(text, Tr("화면에서 QR 코드를 찾지 못했습니다."));
    UiTimer::Post([wait] {});  // drops the timer after this call returns
    // The lambda is mutable for this line: it gives up the callback's own reference, leaving the
    // posted one as the last.
    wait.reset();
  });
}

void OtpWindow::Paste() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  std::optional<std::string> text;
  // An image wins over text when the clipboard offers both, and the text is not tried if the image
  // holds no code.
  if (data && data->hasImage()) text = OtpScan::FromBitmap(qvariant_cast<QImage>(data->imageData()));
  else if (data && data->hasText()) text = data->text().toStdString();
  ImportText(text, Tr("클립보드에 코드가 없습니다."));
}

void OtpWindow::ImportText(const std::optional<std::string>& text, const QString& failure) {
  std::vector<Codes::OtpEntry> found;
  if (text && !QString::fromStdString(*text).trimmed().isEmpty()) found = Codes::OtpImport::Parse(*text);
  // New codes join the group being filtered by. No filter and the filter for ungrouped codes both
  // give the empty name, which means no group.
  for (auto& e : found) e.Group = SelectedGroup.value_or("");
  // countLine_ starts out null, so a message is dropped when there is no line to carry it.
  auto say = [this](const QString& line) {
    if (countLine_) countLine_->SetFullText(line);
  };
  if (found.empty()) {
    say(failure);
    return;
  }
  // The message uses the number the store really added, not found.size(); zero is reported as
  // codes already in the list.
  int32_t added = neighbours_.Store->Import(found);
  say(added == 0 ? Tr("이미 목록에 있는 코드입니다.") : Q(Base::LangCount::Tr("코드 {0}개를 추가했습니다.", added)));
}

void OtpWindow::AddByHand() {
  Modal m(this, Tr("코드 직접 입력"), Tr("서비스가 보여 주는 비밀 키를 입력하세요."), G(EditGlyph), std::nullopt, 440);
  auto* body = Column(8);
  auto* issuer = Ui::Input("", Tr("서비스 이름 (예: GitHub)"));
  auto* account = Ui::Input("", Tr("계정 (예: 이메일)"));
  auto* secret = Ui::Input("", Tr("비밀 키"));
  secret->setEchoMode(QLineEdit::Password);
  body->layout()->addWidget(issuer);
  body->layout()->addWidget(account);
  body->layout()->addWidget(secret);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(Ui::Text(Tr("자릿수"), 12.5, Ui::SubTone));
  auto* digits = Ui::Combo({{"6", Tr("6자리")}, {"8", Tr("8자리")}}, "6");
  digits->setFixedWidth(90);
  row->addWidget(digits);
  row->addWidget(Ui::Text(Tr("주기"), 12.5, Ui::SubTone));
  auto* period = Ui::Combo({{"30", Q(Base::Lang::TrFormat("{0}초", 30))}, {"60", Q(Base::Lang::TrFormat("{0}초", 60))}}, "30");
  period->setFixedWidth(110);
  row->addWidget(period);
  row->addStretch(1);
  static_cast<QVBoxLayout*>(body->layout())->addLayout(row);
  auto* group = Ui::Input(Q(SelectedGroup.value_or("")), Tr("그룹 (비워 두면 그룹 없음)"));
  auto names = Codes::OtpGroups::Names(neighbours_.Store->All());
  // No button for "no group" here: the box says in its hint that leaving it blank does that.
  body->layout()->addWidget(GroupPicks(group, names, false));
  auto* status = Ui::Text("", 12, Ui::WarningTone, 400, true);
  body->layout()->addWidget(status);
  m.SetContent(body);
  m.AddButton(Tr("취소"), false);
  // The handler captures by value and the dialog is a local object, so it is reached through a
  // pointer. It stays valid because the handler runs while ShowModal is still on the stack.
  Modal* dialog = &m;
  QPointer<OtpWindow> self(this);
  // This handler closes the dialog itself, after the checks have passed. A failed check returns
  // early, so the dialog stays open with the input and a message.
  m.AddButton(
      Tr("추가"), true,
      [=] {
        std::string s = secret->text().toStdString();
        if (!Codes::Totp::IsValidSecret(s)) {
          status->SetFullText(Tr("비밀 키가 올바르지 않습니다. 영문 A-Z와 숫자 2-7로 16자 이상이어야 합니다."));
          return;
        }
        QString is = issuer->text().trimmed(), ac = account->text().trimmed();
        if (is.isEmpty() && ac.isEmpty()) {
          status->SetFullText(Tr("서비스 이름이나 계정을 입력하세요."));
          return;
        }
        Codes::OtpEntry e;
        e.Issuer = is.toStdString();
        e.Account = ac.toStdString();
        e.Secret = Codes::Totp::Normalize(s);
        // Overwrites this local copy of the typed key; e.Secret already holds its own string.
        s.assign(s.size(), '\0');
        e.Group = Codes::OtpGroups::Canonical(group->text().toStdString(), names);
        // Any other key falls back to 6 digits, and below to 30 seconds, so a code entered by hand
        // has 6 or 8 digits.
        e.Digits = Ui::ComboKey(digits) == "8" ? 8 : 6;
        e.Period = Ui::ComboKey(period) == "60" ? 60 : 30;
        dialog->Close(true);
        if (!self) return;
        int32_t added = self->neighbours_.Store->Import({e});
        if (self->countLine_)
          self->countLine_->SetFullText(added == 0 ? Tr("이미 목록에 있는 코드입니다.") : Q(Base::LangCount::Tr("코드 {0}개를 추가했습니다.", added)));
      },
      std::nullopt, false);
  m.ShowModal();
}

void OtpWindow::Edit(const Codes::OtpEntry& entry) {
  Modal m(this, Tr("코드 편집"), Q(entry.Title()), G(EditGlyph), std::nullopt, 440);
  auto* body = Column(8);
  auto* issuer = Ui::Input(Q(entry.Issuer), Tr("서비스 이름 (예: GitHub)"));
  auto* account = Ui::Input(Q(entry.Account), Tr("계정 (예: 이메일)"));
  body->layout()->addWidget(issuer);
  body->layout()->addWidget(account);
  m.SetContent(body);
  m.AddButton(Tr("취소"), false);
  QPointer<OtpWindow> self(this);
  m.AddButton(Tr("저장"), true, [=] {
    if (!self) return;
    // Starting from the whole entry carries the id, secret, digits, period, group and pin through
    // unchanged; the dialog replaces just the two names.
    Codes::OtpEntry e = entry;
    e.Issuer = issuer->text().trimmed().toStdString();
    e.Account = account->text().trimmed().toStdString();
    self->neighbours_.Store->Put(e);
  });
  m.ShowModal();
}

// ---- Groups ----

QWidget* OtpWindow::GroupPicks(QLineEdit* box, const std::vector<std::string>& names, bool offerNoGroup) {
  // The layout takes ownership of the box, so the caller places the returned block and keeps the
  // box pointer for reading the name later.
  auto* block = Column(6);
  block->layout()->addWidget(box);
  auto* flow = new WrapRow;
  for (const auto& n : names) {
    auto* b = Ui::Button(Q(n), false, G(FolderGlyph));
    QString name = Q(n);
    QObject::connect(b, &QPushButton::clicked, box, [box, name] {
      box->setText(name);
      box->setFocus();
      // Puts the cursor behind the name without selecting it, so a picked name can be extended by
      // typing.
      box->end(false);
    });
    flow->Add(b);
  }
  if (offerNoGroup) {
    auto* b = Ui::Button(Tr("그룹 없음"), false);
    QObject::connect(b, &QPushButton::clicked, box, [box] { box->clear(); });
    flow->Add(b);
  }
  // An empty row was never put into a layout and has no parent, so it has to be deleted here.
  if (!flow->Items().empty()) block->layout()->addWidget(flow);
  else delete flow;
  return block;
}

void OtpWindow::MoveToGroup(const Codes::OtpEntry& entry) {
  auto names = Codes::OtpGroups::Names(neighbours_.Store->All());
  // The present group is no useful target, so it gets no button; for an ungrouped code this
  // removes nothing that matters.
  std::erase(names, entry.Group);
  Modal m(this, Tr("그룹으로 옮기기"), Q(entry.Title()), G(FolderGlyph), std::nullopt, 440);
  auto* box = Ui::Input(Q(entry.Group), Tr("그룹 이름"));
  m.SetContent(GroupPicks(box, names, !entry.Group.empty()));
  m.AddButton(Tr("취소"), false);
  QPointer<OtpWindow> self(this);
  m.AddButton(Tr("저장"), true, [=] {
    if (self) self->neighbours_.Store->SetGroup({entry.Id}, Codes::OtpGroups::Canonical(box->text().toStdString(), names));
  });
  m.ShowModal();
}

void OtpWindow::RenameGroup(const std::string& oldName) {
  Modal m(this, Tr("그룹 이름 바꾸기"), Q(oldName), G(EditGlyph), std::nullopt, 440);
  auto* box = Ui::Input(Q(oldName), Tr("그룹 이름"));
  m.SetContent(box);
  m.AddButton(Tr("취소"), false);
  QPointer<OtpWindow> self(this);
  m.AddButton(Tr("저장"), true, [=] {
    if (!self) return;
    // The names are read at saving time, so groups that appeared while the dialog was open count
    // too. The old name is taken out so that it is not among the candidates given to Canonical.
    auto names = Codes::OtpGroups::Names(self->neighbours_.Store->All());
    std::erase(names, oldName);
    std::string now = Codes::OtpGroups::Canonical(box->text().toStdString(), names);
    // An empty name would dissolve the group, which is DeleteGroup's job, so it changes nothing
    // here.
    if (now.empty() || now == oldName) return;
    auto set = CollapsedGroups();
    if (set.erase(oldName)) {
      set.insert(now);
      SaveCollapsed(set);
    }
    // The filter has to follow before the store changes: a redraw drops a filter whose group no
    // longer exists, and the person would land in the full list.
    if (self->SelectedGroup == oldName) self->SelectedGroup = now;
    self->neighbours_.Store->RenameGroup(oldName, now);
  });
  m.ShowModal();
}

void OtpWindow::DeleteGroup(const std::string& name) {
  auto all = neighbours_.Store->All();
  auto count = std::count_if(all.begin(), all.end(), [&](auto& e) { return e.Group == name; });
  if (!Dialogs::Ask(this, Tr("그룹 풀기"), Q(Base::Lang::TrFormat("{0} 그룹을 풀까요? 코드 {1}개는 지워지지 않고 그룹 없이 남습니다.", name, count)),
                    Tr("그룹 풀기"), true))
    return;
  auto set = CollapsedGroups();
  if (set.erase(name)) SaveCollapsed(set);
  // A group exists just as a name on its codes, so renaming it to the empty name dissolves it and
  // keeps the codes.
  neighbours_.Store->RenameGroup(name, "");
}

}  // namespace Pylonar::UI
