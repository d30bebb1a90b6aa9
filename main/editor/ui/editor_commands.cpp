// The editor window's commands: its dialogs, the page's text for a comparison (EditorCompare), the review before
// saving, reloading and the class file's raw view. Find and go to line are EditorFind's, the menus and the suggested
// commands EditorTools'.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>

#include "main/base/lang.h"
#include "main/editor/ui/qt_texts.h"
#include "main/base/prefs.h"
#include "main/editor/tools.h"
#include "main/editor/ui/editor_compare.h"
#include "main/editor/ui/editor_parts.h"
#include "main/editor/ui/editor_window.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/ui/term_page.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/text.h"

namespace Pylonar::Editor {

using Base::Lang;
using Parts::IntOf;
using Parts::IsReport;
using Parts::ReportOf;

namespace {

const QString SaveGlyph = QString::fromUtf8("\xE2\x86\xA7");  // ↧

}  // namespace

// ---- dialogs ---------------------------------------------------------------------------

bool EditorWindow::AskUser(const QString& title, const QString& message, const QString& confirm, bool danger) {
  // A handler set in `Ask` answers in place of the dialog, with the same four arguments.
  if (Ask) return Ask(title, message, confirm, danger);
  return UI::Dialogs::Ask(this, title, message, confirm, danger);
}

// Shows the dialog and hands back its result. OnDialog is called first because ShowModal returns
// only when the dialog has closed. deleteLater leaves the dialog alive until control is back in
// the event loop, so a caller can still read its widgets after this returns, as Preview does with
// its check box.
std::optional<bool> EditorWindow::ShowDialog(UI::Modal* m) {
  if (OnDialog) OnDialog(m);
  const std::optional<bool> r = m->ShowModal();
  m->deleteLater();
  return r;
}

// ---- compare ---------------------------------------------------------------------------

void EditorWindow::FetchPageText(const std::string& method, std::function<void(const std::string&)> done) {
  // `done` is stored under a fresh id before the script runs, so an answer carrying that id finds
  // it waiting. Several fetches can be under way at once without mixing their answers.
  const std::string id = NewId("text-");
  pending_[id] = std::move(done);
  RunScript("PylonarEditor." + Q(method) + "(" + Ssh::JsString(Q(id)) + ")");
}

// ---- review --------------------------------------------------------------

void EditorWindow::Preview() {
  // The script answers later, when the window may already be closed; the guarded pointer turns
  // null in that case.
  QPointer<EditorWindow> self(this);
  RunScript("PylonarEditor.stats()", [self](const QVariant& v) {
    // Without a usable report no dialog appears and nothing is saved.
    if (!self || !IsReport(v)) return;
    const QJsonObject r = ReportOf(v);
    const int added = IntOf(r, "added", 0), removed = IntOf(r, "removed", 0);
    auto* m = new UI::Modal(self, Tr("저장하기 전에 확인"), Q(self->path_), SaveGlyph, std::nullopt, 440);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(14);
    auto count = [&](const QString& text, const char* colour, const char* name) {
      auto* l = new QLabel(text);
      l->setObjectName(name);
      l->setFont(UI::Ui::FontOf(18, 600));
      l->setStyleSheet(QString("color: %1;").arg(colour));
      counts->addWidget(l);
    };
    count("+" + QString::number(added) + " " + Tr("줄"), "#2da44e", "added");
    count(QString::fromUtf8("\xE2\x88\x92") + QString::number(removed) + " " + Tr("줄"), "#e5534b", "removed");
    counts->addStretch();
    col->addLayout(counts);
    auto* never = new QCheckBox(Tr("다음부터 묻지 않기"));
    never->setObjectName("never");
    col->addWidget(never);
    m->SetContent(content);
    // 0 is cancelled or closed, 1 save, 2 compare. The buttons only note the choice, and the work
    // is done after the dialog has gone. Capturing by reference holds because ShowDialog blocks
    // while this variable is in scope.
    int choice = 0;
    m->AddButton(Tr("취소"), false);
    m->AddButton(Tr("비교"), false, [&choice] { choice = 2; });
    m->AddButton(Tr("저장"), true, [&choice] { choice = 1; });
    self->ShowDialog(m);
    // The window can be closed while the dialog is up. The check has to come before `never` is
    // read, since the dialog and its check box are children of the window.
    if (!self) return;
    // Applies whichever button was pressed, cancel included.
    if (never->isChecked()) Base::Prefs::SetBool(ReviewKey, false);
    if (choice == 1) self->Save(false);
    else if (choice == 2)
      self->FetchPageText("cleanText", [self](const std::string& t) {
        if (self) self->Compare().With(t, Tr("저장된 내용"), false);
      });
  });
}

void EditorWindow::ToggleRaw() {
  // Flips the view through what is loaded now: a rendered file is loaded raw next, and a file
  // shown raw has Rendered false, so raw_ is cleared and the rendered view returns.
  raw_ = file_.Rendered;
  Load(false);
}

void EditorWindow::Reload() {
  // Without unsaved changes the file is read again at once. Otherwise the person has to confirm
  // first, and the title doubles as the label of the confirming button.
  if (dirty_) {
    const QString title = Tr("파일을 다시 읽기");
    const QString msg = isSftp_ ? Tr("저장하지 않은 변경이 사라지고 서버의 파일을 다시 읽습니다. 계속할까요?")
                                : Tr("저장하지 않은 변경이 사라지고 파일을 다시 읽습니다. 계속할까요?");
    if (!AskUser(title, msg, title, true)) return;
  }
  Load(false);
}

}  // namespace Pylonar::Editor
