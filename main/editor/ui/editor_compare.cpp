/*
 * Compares the document being edited with a second text: the saved content, another file or pasted
 * text. All of these end in With, which hands the text to the editor page by script and, once the
 * page has answered, shows the strip with the number of differences. Files are read and remote
 * folders listed through the window's OnWorker, and the results come back in callbacks. The flag
 * open_ and the strip's visibility change together, in With and Forget. The strip's buttons call
 * the page directly, except the one that ends the comparison.
 */
#include "main/editor/ui/editor_compare.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "main/base/lang.h"
#include "main/editor/document.h"
#include "main/editor/ui/editor_parts.h"
#include "main/editor/ui/editor_window.h"
#include "main/editor/ui/qt_texts.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/ui/term_page.h"
#include "platform/text.h"

namespace Pylonar::Editor {

using Base::Lang;
using Parts::IntOf;
using Parts::Item;
using Parts::ReportOf;

namespace {

const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");  // ▸
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");    // ▤
const QString UpGlyph = QString::fromUtf8("\xE2\x86\x91");      // ↑
const QString SavedGlyph = QString::fromUtf8("\xE2\x9F\xB2");   // ⟲
const QString PasteGlyph = QString::fromUtf8("\xE2\x9D\x90");   // ❐
const QString EndGlyph = QString::fromUtf8("\xE2\x9C\x95");     // ✕

// The folder part of a remote path: the root when the last slash is the first character or
// there is none.
std::string ParentOf(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // "/etc/nginx/" loses its final slash and gives "/etc"; "/etc" and "notes" both give "/".
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

// The strip is built once and kept hidden until a comparison opens. BuildStrip also creates
// count_, which With and Count() use without a check, so it has to run here.
EditorCompare::EditorCompare(EditorWindow& window) : window_(window) {
  strip_ = new QWidget(&window_);
  strip_->setObjectName("header");
  strip_->setAttribute(Qt::WA_StyledBackground);
  BuildStrip();
  strip_->setVisible(false);
}

QMenu* EditorCompare::Menu() {
  auto* m = new QMenu(&window_);
  Item(m, SavedGlyph, Tr("저장된 내용과 비교"), [this] {
    window_.FetchPageText("cleanText", [this](const std::string& t) { With(t, Tr("저장된 내용"), false); });
  });
  // The file entry depends on the source: a remote file is compared with another on its server, a
  // local one with another local file, and a document held in memory gets no such entry.
  if (window_.IsSftp()) Item(m, FileGlyph, Tr("서버의 다른 파일과 비교…"), [this] { WithFile(std::nullopt); });
  else if (!window_.IsMemory()) Item(m, FileGlyph, Tr("다른 파일과 비교…"), [this] { PickLocalAndCompare(); });
  Item(m, PasteGlyph, Tr("붙여 넣은 글과 비교"), [this] { With({}, Tr("붙여 넣은 글"), true); });
  // The menu is made anew on each call, so this reflects whether a comparison is open at that
  // moment.
  if (open_) {
    m->addSeparator();
    Item(m, EndGlyph, Tr("비교 끝내기"), [this] { End(); });
  }
  return m;
}

void EditorCompare::With(const std::string& text, const QString& label, bool editable) {
  // Without a ready page and a loaded file there is nothing to compare against; the request is
  // dropped, not queued.
  if (!window_.PageReady() || !window_.File().Loaded) return window_.SetStatus(Tr("불러오는 중…"), false);
  const QString id = Ssh::JsString(Q(window_.NewId("cmp-")));
  // The text is placed in the page's pending table under a fresh id, and compare gets only that
  // id. Both happen in one script, so the text is there when compare looks for it. JsString turns
  // the texts into script literals, whatever quotes or line breaks they hold.
  const QString script = "window.__pylonarPending[" + id + "] = " + Ssh::JsString(Q(text)) + "; PylonarEditor.compare(" +
                         id + ", " + Ssh::JsString(label) + ", " + Ssh::JsString(Tr("편집 중인 문서")) + ", " +
                         (editable ? "true" : "false") + ")";
  QPointer<EditorWindow> self(&window_);
  window_.RunScript(script, [this, self, label, editable](const QVariant& v) {
    // The page answers later; if the window has gone by then, neither window_ nor the strip may be
    // touched.
    if (!self) return;
    // An invalid value means the page gave no answer. Returning here leaves open_ and the strip as
    // they were.
    if (!v.isValid()) return window_.SetStatus(Tr("비교하지 못했습니다: ") + Tr("편집 화면이 응답하지 않습니다"), true);
    const int count = IntOf(ReportOf(v), "chunks", 0);
    // Pasted text starts with an empty right side, so the cursor is put there ready for pasting.
    if (editable) window_.RunScript("PylonarEditor.focusRight()");
    open_ = true;
    strip_->setVisible(true);
    count_->setText(count != 0 ? Q(Lang::TrFormat("차이 {0}곳", count)) : Tr("두 글이 같습니다"));
    window_.SetStatus(Q(Lang::TrFormat("{0}와(과) 비교하는 중", label.toStdString())), false);
  });
}

QString EditorCompare::Count() const { return count_->text(); }

// No path means the person picks a file on the server first; cancelling there ends the call
// quietly.
void EditorCompare::WithFile(std::optional<std::string> path) {
  if (!path) path = PickRemoteFile();
  if (!path || path->empty()) return;
  const std::string p(Sys::TrimAscii(*path));
  window_.SetStatus(Tr("불러오는 중…"), false);
  // The code page is copied here, so the worker does not have to touch the window. The other file
  // is decoded with the open document's code page, not one detected for itself.
  const int cp = window_.File().CodePage;
  window_.OnWorker<std::string>(
      [p, cp](Sftp::EditorSource& s) {
        std::string bytes = s.ReadAll(p);
        // Drops the three bytes of a UTF-8 byte order mark, so that they do not reach Decode as
        // part of the text.
        if (cp == 65001 && bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
        return Decode(bytes, cp).Text;
      },
      [this, p](std::string text) { With(text, Q(p), false); },
      [this](const std::exception& e) { window_.SetStatus(Tr("비교할 파일을 읽지 못했습니다: ") + Q(e.what()), true); });
}

std::optional<std::string> EditorCompare::PickRemoteFile() {
  // The listing below casts the source to SftpSource without checking its type; this test is what
  // makes that cast valid.
  if (!window_.IsSftp()) return std::nullopt;
  const std::string& path = window_.Path();
  const std::string start = path.find('/') == std::string::npos ? "/" : ParentOf(path);
  auto* m = new UI::Modal(&window_, Tr("비교할 파일 고르기"), {}, FolderGlyph, std::nullopt, 640);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  QLineEdit* box = UI::Ui::Input(Q(start), {});
  auto* list = new QListWidget;
  list->setObjectName("remoteList");
  list->setFixedHeight(360);
  v->addWidget(box);
  v->addWidget(list);
  m->SetContent(content);
  // The folder shown, the chosen path and the listing number are shared by the callbacks, some of
  // which can run after this method has returned, so they live on the heap.
  auto folder = std::make_shared<std::string>(start);
  auto result = std::make_shared<std::optional<std::string>>();
  auto seq = std::make_shared<int>(0);
  QPointer<QListWidget> guard(list);
  // Listing runs on a worker, never on the UI thread; a newer listing drops an older one.
  auto listFolder = [this, guard, box, folder, seq](const std::string& dir) {
    // Each listing takes the next number. If folders 1 and 2 are asked for in quick succession,
    // the answer for 1 finds *seq at 2 and is dropped, even when it arrives last.
    const int mine = ++*seq;
    window_.OnWorker<std::vector<Sftp::Entry>>(
        [dir](Sftp::EditorSource& s) { return static_cast<Sftp::SftpSource&>(s).Client().ListDirectory(dir); },
        [guard, box, folder, seq, mine, dir](std::vector<Sftp::Entry> entries) {
          if (!guard || mine != *seq) return;
          // "." would only lead back to the same folder; ".." stays and becomes the row for going
          // up.
          entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.Name == "."; }),
                        entries.end());
          // The way up comes first, then folders, then everything else, each group by name without
          // regard to ASCII case: "..", "conf", "Logs", "a.txt".
          auto rank = [](const Sftp::Entry& e) { return e.Name == ".." ? 0 : (e.Attrs.IsDirectory() ? 1 : 2); };
          std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
            if (rank(a) != rank(b)) return rank(a) < rank(b);
            return Sys::AsciiLower(a.Name) < Sys::AsciiLower(b.Name);
          });
          // The rows, *folder and the box change together, and only once a listing has arrived.
          // After a failed one the old rows still belong to *folder, so the paths built from them
          // stay right.
          guard->clear();
          for (const auto& e : entries) {
            const bool up = e.Name == "..", dirEntry = e.Attrs.IsDirectory();
            auto* item = new QListWidgetItem((up ? UpGlyph : dirEntry ? FolderGlyph : FileGlyph) + "   " +
                                             (up ? Tr("위 폴더") : Q(e.Name)));
            // The plain name is kept apart from the label, which carries a glyph and spaces. The
            // second value is the kind of row: 0 up, 1 folder, 2 file.
            item->setData(Qt::UserRole, Q(e.Name));
            item->setData(Qt::UserRole + 1, up ? 0 : dirEntry ? 1 : 2);
            guard->addItem(item);
          }
          *folder = dir;
          box->setText(Q(dir));
        },
        [this, guard](const std::exception& e) {
          if (guard) window_.SetStatus(Q(e.what()), true);
        });
  };
  // Joins without doubling the slash at the root: "/" and "etc" give "/etc", "/etc" and "hosts"
  // give "/etc/hosts".
  auto full = [folder](const QString& name) {
    return (*folder == "/" ? std::string("/") : *folder + "/") + name.toStdString();
  };
  // Activating a row moves through folders or, on a file, stores its path and closes the dialog.
  // The path is stored before Close, so it is there when ShowDialog returns.
  auto take = [m, folder, result, full, listFolder](QListWidgetItem* item) {
    if (!item) return;
    const int kind = item->data(Qt::UserRole + 1).toInt();
    if (kind == 0) return listFolder(ParentOf(*folder));
    if (kind == 1) return listFolder(full(item->data(Qt::UserRole).toString()));
    *result = full(item->data(Qt::UserRole).toString());
    m->Close(true);
  };
  QObject::connect(list, &QListWidget::itemDoubleClicked, m, take);
  QObject::connect(box, &QLineEdit::returnPressed, m, [box, listFolder] { listFolder(box->text().trimmed().toStdString()); });
  list->installEventFilter(m);
  auto* enter = new QAction(list);
  enter->setShortcut(Qt::Key_Return);
  // Limits the shortcut to when the list itself has the focus, so Return in the path box still
  // lists the typed folder.
  enter->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(enter);
  QObject::connect(enter, &QAction::triggered, m, [list, take] { take(list->currentItem()); });
  m->AddButton(Tr("취소"), false);
  m->AddButton(Tr("이 파일과 비교"), true, [list, result, full] {
    QListWidgetItem* item = list->currentItem();
    // With a folder or nothing selected the result stays empty, and WithFile then ends without
    // comparing.
    if (item && item->data(Qt::UserRole + 1).toInt() == 2) *result = full(item->data(Qt::UserRole).toString());
  });
  // Started before the dialog is shown, because ShowDialog blocks; the answer is handled while the
  // dialog is open.
  listFolder(start);
  window_.ShowDialog(m);
  ++*seq;  // a listing still running finds the dialog gone
  return *result;
}

void EditorCompare::PickLocalAndCompare() {
  const std::string& path = window_.Path();
  const QString folder = path.find('/') != std::string::npos ? Q(ParentOf(path)) : QString();
  const QString title = Tr("비교할 파일 열기");
  std::optional<std::string> picked;
  // A handler set in PickLocalFile replaces the system's file dialog. Either one gets an empty
  // start folder when the document's own folder does not exist.
  if (PickLocalFile) {
    picked = PickLocalFile(title, QDir(folder).exists() ? folder : QString());
  } else {
    const QString f = QFileDialog::getOpenFileName(&window_, title, QDir(folder).exists() ? folder : QString());
    if (!f.isEmpty()) picked = f.toStdString();
  }
  if (picked) WithFile(picked);
}

void EditorCompare::End() {
  window_.RunScript("PylonarEditor.endCompare()");
  Forget();
  window_.SetStatus(Tr("비교를 끝냈습니다"), false);
}

// Resets only the window's side and runs no script; End tells the page first.
void EditorCompare::Forget() {
  open_ = false;
  strip_->setVisible(false);
}

void EditorCompare::BuildStrip() {
  QWidget* bar = strip_;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(4);
  // `call` is both the button's object name and the page function to run: "cmpNext" runs
  // "cmpNext()". "end" is the exception and goes through End(), which also hides the strip and
  // sets the status.
  auto button = [&](const char* glyph, const char* name, const char* what, const char* call) {
    auto* b = new QToolButton(bar);
    b->setText(QString::fromUtf8(glyph));
    b->setFont(UI::Ui::FontOf(14));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(Tr(name) + " — " + Tr(what));
    b->setObjectName(call);
    const QString c = call;
    QObject::connect(b, &QToolButton::clicked, bar, [this, c] {
      if (c == "end") End();
      else window_.RunPage(c + "()");
    });
    row->addWidget(b);
  };
  auto divider = [&] {
    auto* d = new QWidget(bar);
    d->setObjectName("divider");
    d->setFixedSize(1, 18);
    row->addSpacing(4);
    row->addWidget(d);
    row->addSpacing(4);
  };
  button("\xE2\x86\x91", "이전 차이", "앞의 다른 곳으로 갑니다", "cmpPrev");
  button("\xE2\x86\x93", "다음 차이", "다음 다른 곳으로 갑니다", "cmpNext");
  divider();
  button("\xE2\x87\x90", "이 블록 가져오기", "커서가 있는 블록을 오른쪽에서 가져옵니다", "cmpBlock");
  button("\xE2\x87\xA0", "고른 줄 가져오기", "오른쪽에서 고른 줄을 가져옵니다", "cmpLines");
  button("\xE2\x87\x9A", "모두 가져오기", "오른쪽 글 전체를 가져옵니다", "cmpAll");
  divider();
  button("\xE2\x9C\x95", "비교 끝내기", "비교를 닫고 왼쪽 글을 문서로 씁니다", "end");
  row->addStretch();
  // Stands after the stretch, at the far end of the strip, and stays empty until With fills in a
  // result.
  count_ = new QLabel(bar);
  count_->setObjectName("where");
  count_->setFont(UI::Ui::FontOf(12));
  row->addWidget(count_);
}

}  // namespace Pylonar::Editor
