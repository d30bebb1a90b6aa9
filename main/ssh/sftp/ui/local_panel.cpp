/*
 * Shows one folder of this computer and lets the person open, rename, create, trash and send its
 * entries. Navigate reads the folder into `listing_`, and Render filters and sorts that into rows,
 * so typing in the filter does not touch the disk. Selection, keys and the count go through
 * `list_`, which AttachChoice has to connect before the first Render. Drags between the two sides
 * pass their content through static fields of FilePane, while the drag data holds just a marker
 * text. Failures are shown in the message line and logged by Fail.
 */
#include "main/ssh/sftp/ui/local_panel.h"

#include "main/editor/file_views.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/system_open.h"
#include "main/text/shell_quote.h"
#include "main/kit/flow_layout.h"
#include "main/kit/generic.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

// Spelled as UTF-8 bytes so that the glyphs do not depend on the source encoding the compiler
// assumes.
const QString UpGlyph = QString::fromUtf8("\xE2\x86\x91");
const QString HomeGlyph = QString::fromUtf8("\xE2\x8C\x82");
const QString FilterGlyph = QString::fromUtf8("\xE2\x89\xA1");
const QString ReloadGlyph = QString::fromUtf8("\xE2\x9F\xB3");
const QString NewFolderGlyph = QString::fromUtf8("\xE2\x8A\x9E");
const QString BrowserGlyph = QString::fromUtf8("\xE2\x86\x97");
const QString LocalGlyph = QString::fromUtf8("\xE2\x96\xA3");
const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");
const QString EditGlyph = QString::fromUtf8("\xE2\x9C\x8E");
const QString SendGlyph = QString::fromUtf8("\xE2\xAC\x86");
const QString CopyGlyph = QString::fromUtf8("\xE2\x9D\x90");
const QString DeleteGlyph = QString::fromUtf8("\xE2\x9C\x95");

// {0} is filled with a name or a path by Lang::TrFormat, or with a number by LangCount::Tr, which
// takes the count so that the wording can depend on it.
constexpr const char* CopiedPattern = "복사했습니다: {0}";
constexpr const char* TrashedPattern = "{0}개 항목을 휴지통으로 옮겼습니다";
constexpr const char* TrashOnePattern = "'{0}'을(를) 휴지통으로 옮길까요?";
constexpr const char* TrashManyPattern = "{0}개 항목을 휴지통으로 옮길까요?";

// The action is called without a check, so it must not be empty: calling an empty std::function
// throws.
QAction* MenuEntry(QMenu* menu, const QString& glyph, const QString& text, std::function<void()> action) {
  QAction* a = menu->addAction(glyph + "  " + text);
  a->setFont(Ui::FontOf(12.5));
  QObject::connect(a, &QAction::triggered, menu, [action] { action(); });
  return a;
}

// An unset and an empty HOME both give "/", so the result is never empty and Navigate can use it
// directly.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

}  // namespace

// Builds the panel from top to bottom: header, tools, path, the optional extra widget, filter,
// list bar, list and status line. AttachChoice and Render come last because they use the filter,
// the scroll area and the count label made before them.
LocalPanel::LocalPanel(QWidget* extra, Openers openers) : openers_(std::move(openers)) {
  setObjectName("localPanel");
  // Lets the panel take the focus by click and by Tab; without it keyPressEvent would not get the
  // list's keys.
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QWidget;
  header_ = new QHBoxLayout(header);
  header_->setContentsMargins(12, 10, 8, 2);
  header_->setSpacing(8);
  header_->addWidget(Ui::IconText(LocalGlyph, 14, Ui::HighlightTone));
  header_->addWidget(Ui::Text(Q(Lang::Tr("이 컴퓨터")), 14, std::nullopt, 600), 1);
  v->addWidget(header);

  auto* toolRow = new QWidget;
  auto* tools = new UI::FlowLayout(toolRow, 2);
  tools->setContentsMargins(8, 0, 8, 6);
  // `act` is copied into the connection because the helper and its arguments are gone when the
  // constructor returns, long before a button is clicked.
  auto tool = [&](const QString& glyph, const QString& tip, std::function<void()> act) {
    auto* b = Ui::GlyphButton(glyph, tip, 13);
    connect(b, &QToolButton::clicked, this, [act] { act(); });
    tools->addWidget(b);
  };
  tool(UpGlyph, Q(Lang::Tr("상위 폴더")), [this] { Up(); });
  tool(HomeGlyph, Q(Lang::Tr("홈")), [this] { Navigate(HomeFolder()); });
  tool(FilterGlyph, Q(Lang::Tr("이름 거르기 (Ctrl+F)")), [this] { ToggleFilter(); });
  tool(ReloadGlyph, Q(Lang::Tr("새로 고침 (F5)")), [this] { Reload(); });
  tool(NewFolderGlyph, Q(Lang::Tr("새 폴더")), [this] { NewFolder(); });
  tool(BrowserGlyph, Q(Lang::Tr("파일 관리자에서 열기")), [this] {
    // No folder is set until the first Navigate succeeds.
    if (!folder_.empty()) SystemOpen::Browser(folder_, false);
  });
  v->addWidget(toolRow);

  path_ = Ui::Input("", "");
  path_->setFont(Ui::FontOf(12.5));
  path_->setTextMargins(9, 6, 9, 6);
  // Blanks around a pasted path are dropped. An emptied field leads to the home folder, since
  // Navigate takes an empty path as that.
  connect(path_, &QLineEdit::returnPressed, this, [this] { Navigate(std::string(Sys::TrimAscii(path_->text().toStdString()))); });
  auto* pathWrap = new QWidget;
  auto* pw = new QHBoxLayout(pathWrap);
  pw->setContentsMargins(12, 0, 12, 6);
  pw->addWidget(path_);
  v->addWidget(pathWrap);

  // The extra widget is optional. Adding it to the layout makes it a child of this panel, which
  // then owns it.
  if (extra) {
    auto* wrap = new QWidget;
    auto* ew = new QHBoxLayout(wrap);
    ew->setContentsMargins(10, 0, 10, 6);
    ew->addWidget(extra);
    v->addWidget(wrap);
  }

  filter_ = Ui::Input("", Q(Lang::Tr("이름으로 거르기 (/정규식/)")));
  filter_->setFont(Ui::FontOf(12.5));
  connect(filter_, &QLineEdit::textChanged, this, [this] { Render(); });
  v->addWidget(FilePane::FilterRow(filter_));

  // The hidden-files choice is a preference, not a state of this panel. A change needs a Reload
  // rather than a Render because Navigate leaves hidden entries out while reading, so they are not
  // in `listing_` to be shown.
  listBar_ = FilePane::MakeListBar([] { return Base::Prefs::GetBool(ShowHiddenKey, false); },
                                   [](bool on) { Base::Prefs::SetBool(ShowHiddenKey, on); }, [this] { Reload(); });
  v->addWidget(listBar_);
  // The signal belongs to FilePane as a whole, so a sort change made in another list arrives here
  // too. A panel that is not visible skips the work.
  sortConn_ = FilePane::SortChanged().connect([this] {
    if (isVisible()) Reload();
  });

  scroll_ = FilePane::ListArea();
  v->addWidget(scroll_, 1);

  message_ = Ui::Text("", 12, Ui::MutedTone);
  count_ = Ui::Text("", 12, Ui::MutedTone);
  count_->setContentsMargins(10, 0, 0, 0);
  v->addWidget(FilePane::StatusLine(nullptr, message_, count_));
  AttachChoice();
  Render();
}

// Gives `list_` the widgets it works on, the callbacks that report the selection, and what each
// command does. The callbacks ask for Selected() when they run, so they act on the selection of
// that moment.
void LocalPanel::AttachChoice() {
  list_.Attach({.panel = this, .filter = filter_, .count = count_, .scroll = scroll_, .revealMargin = 50},
               {.counted = [this] { return Selected(); }, .changed = [this] { Changed(); }},
               {.render = [this] { Render(); },
                .open =
                    [this] {
                      const auto chosen = Selected();
                      // One chosen item is opened; several are sent to the remote side, provided
                      // something is connected to SendRequested. With nothing chosen, nothing
                      // happens.
                      if (chosen.size() == 1) {
                        Open(chosen.front());
                      } else if (chosen.size() > 1 && !SendRequested.empty()) {
                        std::vector<std::string> paths;
                        for (const Item& it : chosen) paths.push_back(it.FullPath);
                        SendRequested(paths);
                      }
                    },
                .parent = [this] { Up(); },
                .reload = [this] { Reload(); },
                .rename =
                    [this] {
                      const auto chosen = Selected();
                      // A name can be given to one item at a time, so a selection of several is
                      // ignored.
                      if (chosen.size() == 1) Rename(chosen.front());
                    },
                .remove =
                    [this] {
                      const auto chosen = Selected();
                      if (!chosen.empty()) Delete(chosen);
                    }});
}

void LocalPanel::AddHeaderControl(QWidget* control) { header_->addWidget(control); }

// The prefix comes already translated, so the log line carries the language of the interface as
// well.
void LocalPanel::Fail(const QString& prefix, const std::string& what) {
  message_->SetFullText(prefix + Q(what));
  App::Log("local panel: " + prefix.toStdString() + what);
}

// Reads the whole folder into local variables first. If the path does not exist or cannot be read,
// the exception ends in Fail and `folder_`, `listing_` and the rows stay as they were. The return
// value tells whether the folder was opened.
bool LocalPanel::Navigate(const std::string& path) {
  const bool showHidden = Base::Prefs::GetBool(ShowHiddenKey, false);
  std::vector<Item> items;
  std::string full;
  try {
    // canonical makes the path absolute and resolves links and "..", so "/tmp/../etc" becomes
    // "/etc" when /tmp is a plain folder. The comparison with `folder_` below relies on this form.
    // It throws when the path does not exist.
    full = fs::canonical(fs::path(path.empty() ? HomeFolder() : path)).string();
    for (const auto& de : fs::directory_iterator(full)) {
      Item it;
      it.Name = de.path().filename().string();
      it.FullPath = de.path().string();
      it.Hidden = !it.Name.empty() && it.Name[0] == '.';
      if (it.Hidden && !showHidden) continue;
      // With an error_code these queries do not throw, so one unreadable entry does not make the
      // whole folder fail.
      std::error_code ec;
      it.IsLink = de.is_symlink(ec);
      // is_directory follows links, so a link to a folder counts as a folder and opens like one.
      it.IsFolder = de.is_directory(ec);
      // file_size returns uintmax_t(-1) on an error, for example for a broken link; the entry is
      // then listed with size 0.
      if (!it.IsFolder) it.Size = int64_t(de.file_size(ec) == uintmax_t(-1) ? 0 : de.file_size(ec));
      struct stat st {};
      // stat gives the time of a link's target. For a broken link it fails, and lstat supplies the
      // time of the link itself.
      if (::stat(it.FullPath.c_str(), &st) == 0 || ::lstat(it.FullPath.c_str(), &st) == 0) it.Modified = st.st_mtime;
      items.push_back(std::move(it));
    }
  } catch (const std::exception& e) {
    Fail(Q(Lang::Tr("폴더를 열지 못했습니다: ")), e.what());
    return false;
  }
  // Local paths on this system are case-sensitive: the same folder is the same text.
  const bool same = full == folder_;
  folder_ = full;
  path_->setText(Q(folder_));
  listing_ = std::move(items);
  // Another folder starts with a fresh selection. A reload of the same folder keeps it, minus the
  // entries that are no longer listed, so commands cannot act on files that have gone.
  if (!same) {
    list_.Reset();
  } else {
    list_.Selection().KeepOnly(list_.Keys(listing_));
  }
  // The rows are rebuilt before the signals are sent, so a listener that asks the panel sees the
  // new folder. PathChanged is left out on a reload of the same folder, while Changed is sent both
  // times.
  Render();
  message_->SetFullText("");
  if (!same) PathChanged(folder_);
  Changed();
  return true;
}

void LocalPanel::Up() {
  // The root has no parent to go to. Otherwise the last part is dropped: "/srv/data" leads to
  // "/srv".
  if (folder_.empty() || folder_ == "/") return;
  Navigate(fs::path(folder_).parent_path().string());
}

std::vector<std::string> LocalPanel::ShownKeys() const { return list_.ShownKeys(); }

std::vector<LocalPanel::Item> LocalPanel::Selected() const { return list_.Chosen(listing_); }

// Rebuilds all rows from `listing_` using the present filter text and sort order, without reading
// the disk.
void LocalPanel::Render() {
  const auto test = FilePane::NameFilter(filter_->text().toStdString());
  std::vector<Item> pass;
  for (const Item& it : listing_)
    if (test(it.Name)) pass.push_back(it);
  // Folders count as size 0, in keeping with their rows, which show no size.
  list_.SetShown(UI::FileSort<Item>(
      pass, [](const Item& i) { return i.IsFolder; }, [](const Item& i) { return i.Name; },
      [](const Item& i) { return i.IsFolder ? int64_t(0) : i.Size; }, [](const Item& i) { return i.Modified; }));
  // setWidget below deletes the old content along with its rows, so `list_` has to let go of them
  // first.
  list_.ClearRows();
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(6, 0, 4, 0);
  v->setSpacing(0);
  // The flag separates a folder that has no entries from one whose entries were all filtered out.
  if (list_.Shown().empty()) v->addWidget(FilePane::EmptyLine(listing_.empty()));
  for (const Item& it : list_.Shown()) {
    QString info = QDateTime::fromSecsSinceEpoch(it.Modified).toLocalTime().toString(TimePattern);
    if (!it.IsFolder) info += "  ·  " + FilePane::SizeText(it.Size);
    FileRow* row = FilePane::Row(it.IsFolder, false, Q(it.Name), info);
    // Hidden entries are placed with 0.6 instead of 1.0. The handlers copy the item, because the
    // shown list is replaced by the next Render.
    list_.Place(
        v, row, it, it.Hidden ? 0.6 : 1.0, [this, it] { Open(it); },
        [this](QMouseEvent*) {
          // The paths travel in this static field and the drag itself carries just the marker, so
          // the field has to be filled before StartDrag. Clearing it first drops the paths of an
          // earlier drag.
          FilePane::DraggedLocal.clear();
          for (const Item& s : Selected()) FilePane::DraggedLocal.push_back(s.FullPath);
          FilePane::StartDrag(this, FilePane::LocalMarker);
        },
        [this, it] { return ItemMenu(it); });
  }
  // Takes up the space left over, so a few rows stay at the top instead of spreading out.
  v->addStretch(1);
  scroll_->setWidget(content);
  UpdateCounts();
}

void LocalPanel::RefreshMarks() { list_.Refresh(); }

void LocalPanel::UpdateCounts() { list_.UpdateCount(); }

void LocalPanel::ToggleFilter() { list_.ToggleFilter(); }

void LocalPanel::keyPressEvent(QKeyEvent* e) {
  // Keys the list does not use go on to the base class, which lets parent widgets handle them.
  if (!list_.Press(e)) QWidget::keyPressEvent(e);
}

void LocalPanel::RunCommand(int command, Qt::KeyboardModifiers modifiers) { list_.Run(command, modifiers); }

// The marker text alone is not enough, since another program could drag the same text;
// DraggedRemote must hold something as well.
bool LocalPanel::RemoteDrag(const QMimeData* data) const {
  return FilePane::DragText(data) == QString(FilePane::RemoteMarker) && FilePane::DraggedRemote;
}

void LocalPanel::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

// Qt asks again on each move, so entering and moving share one answer. The action is fixed to a
// copy, whatever the drag source proposed.
void LocalPanel::dragMoveEvent(QDragMoveEvent* e) {
  if (RemoteDrag(e->mimeData())) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

void LocalPanel::dropEvent(QDropEvent* e) {
  if (!RemoteDrag(e->mimeData())) return;
  e->acceptProposedAction();
  // What was dragged is read from the static field, not from the drop event, which holds just the
  // marker.
  if (!RemoteDropped.empty()) RemoteDropped(FilePane::DraggedRemote);
}

// ---- Actions ----

void LocalPanel::Open(const Item& item) {
  // Folders are handled first, so a folder whose name looks like an archive still opens as a
  // folder.
  if (item.IsFolder) {
    Navigate(item.FullPath);
    return;
  }
  // Without an archive opener, an archive falls through to the choice between the editor and the
  // system's program.
  if (openers_.archive && Editor::FileViews::IsArchiveName(item.FullPath)) {
    openers_.archive(item.FullPath, window());
    return;
  }
  // Programs and scripts open in the editor, never by running them.
  if (Text::TermQuote::IsRiskyFile(item.FullPath)) OpenInEditor(item.FullPath);
  else OpenWithSystem(item.FullPath);
}

void LocalPanel::OpenInEditor(const std::string& path) {
  // The editor opener is optional; without it the person gets a message and the file is not passed
  // to another program.
  if (openers_.editor) openers_.editor(path, window());
  else message_->SetFullText(Q(Lang::Tr("편집기를 열 수 없습니다")));
}

void LocalPanel::OpenWithSystem(const std::string& path) {
  if (!SystemOpen::File(path)) Fail(Q(Lang::Tr("열지 못했습니다: ")), path);
}

// The entries copy the item, so they still hold its paths if the list is read again while the menu
// is open.
QMenu* LocalPanel::ItemMenu(const Item& item) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (item.IsFolder) {
    MenuEntry(menu, FolderGlyph, Q(Lang::Tr("열기")), [this, item] { Navigate(item.FullPath); });
  } else {
    if (openers_.archive && Editor::FileViews::IsArchiveName(item.FullPath))
      MenuEntry(menu, FolderGlyph, Q(Lang::Tr("압축 파일 열기")), [this, item] { openers_.archive(item.FullPath, window()); });
    MenuEntry(menu, EditGlyph, Q(Lang::Tr("편집")), [this, item] { OpenInEditor(item.FullPath); });
    MenuEntry(menu, FileGlyph, Q(Lang::Tr("기본 프로그램으로 열기")), [this, item] { OpenWithSystem(item.FullPath); });
  }
  MenuEntry(menu, SendGlyph, Q(Lang::Tr("올리기")), [this, item] {
    if (SendRequested.empty()) return;
    std::vector<std::string> paths;
    // A menu opened on a selected row stands for the whole selection, one opened elsewhere for
    // that row alone. With a.txt and b.txt selected, the menu of a.txt sends both, while the menu
    // of c.txt sends c.txt. The delete entry follows the same rule.
    if (list_.Has(item))
      for (const Item& s : Selected()) paths.push_back(s.FullPath);
    else paths.push_back(item.FullPath);
    SendRequested(paths);
  });
  menu->addSeparator();
  MenuEntry(menu, CopyGlyph, Q(Lang::Tr("이름 복사")), [this, item] { Copy(item.Name); });
  MenuEntry(menu, CopyGlyph, Q(Lang::Tr("전체 경로 복사")), [this, item] { Copy(item.FullPath); });
  MenuEntry(menu, FolderGlyph, Q(Lang::Tr("파일 관리자에서 보기")), [item] { SystemOpen::Browser(item.FullPath, true); });
  MenuEntry(menu, EditGlyph, Q(Lang::Tr("이름 바꾸기")), [this, item] { Rename(item); });
  MenuEntry(menu, NewFolderGlyph, Q(Lang::Tr("새 폴더")), [this] { NewFolder(); });
  menu->addSeparator();
  MenuEntry(menu, DeleteGlyph, Q(Lang::Tr("휴지통으로 옮기기")), [this, item] {
    Delete(list_.Has(item) ? Selected() : std::vector<Item>{item});
  });
  return menu;
}

void LocalPanel::Copy(const std::string& text) {
  QClipboard* clip = QApplication::clipboard();
  if (!clip) return;
  clip->setText(Q(text));
  message_->SetFullText(Q(Lang::TrFormat(CopiedPattern, text)));
}

// The name is joined to a folder path, so a slash would lead to another folder, and an absolute
// name would replace the path altogether. "." and ".." are existing folders, and a NUL would cut
// the name short at c_str().
bool LocalPanel::UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void LocalPanel::Rename(const Item& item) {
  const QString title = Q(Lang::Tr("이름 바꾸기"));
  // When the `Prompt` member is set, it answers in place of the dialog. NewFolder does the same,
  // and Delete has AskDelete for it.
  auto answer = Prompt ? Prompt(title, Q(item.FullPath), Q(item.Name))
                       : UI::Dialogs::Prompt(window(), title, Q(item.FullPath), Q(item.Name), Q(Lang::Tr("바꾸기")));
  if (!answer) return;
  const std::string name = answer->trimmed().toStdString();
  // An empty or unchanged name counts as a cancel, so no error is shown.
  if (name.empty() || name == item.Name) return;
  if (!UsableName(name)) {
    message_->SetFullText(Q(Lang::Tr("쓸 수 없는 이름입니다")));
    return;
  }
  const std::string to = (fs::path(item.FullPath).parent_path() / name).string();
  // rename(2) would silently replace a file of that name: ask the kernel not to.
  if (::syscall(SYS_renameat2, AT_FDCWD, item.FullPath.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // A name that is already taken ends here with EEXIST, and both files stay as they were.
    Fail(Q(Lang::Tr("이름을 바꾸지 못했습니다: ")), std::strerror(errno));
    return;
  }
  Reload();
}

void LocalPanel::NewFolder() {
  if (folder_.empty()) return;
  const QString title = Q(Lang::Tr("새 폴더"));
  auto answer = Prompt ? Prompt(title, Q(folder_), QString())
                       : UI::Dialogs::Prompt(window(), title, Q(folder_), QString(), Q(Lang::Tr("만들기")));
  if (!answer) return;
  const std::string name = answer->trimmed().toStdString();
  if (name.empty()) return;
  if (!UsableName(name)) {
    message_->SetFullText(Q(Lang::Tr("쓸 수 없는 이름입니다")));
    return;
  }
  const std::string path = (fs::path(folder_) / name).string();
  // A folder that already exists under this name counts as success, but a file of that name is an
  // error. The umask narrows the mode: with 022, 0777 becomes 0755.
  if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && fs::is_directory(path))) {
    Fail(Q(Lang::Tr("폴더를 만들지 못했습니다: ")), std::strerror(errno));
    return;
  }
  Reload();
}

// Asks once for the whole list, naming a single item and counting several, then moves the items
// one by one.
void LocalPanel::Delete(const std::vector<Item>& items) {
  if (items.empty()) return;
  const QString title = items.size() == 1 ? Q(Lang::TrFormat(TrashOnePattern, items.front().Name))
                                          : Q(Base::LangCount::Tr(TrashManyPattern, int64_t(items.size())));
  const bool yes = AskDelete ? AskDelete(title)
                             : UI::Dialogs::Ask(window(), title, Q(Lang::Tr("휴지통에서 다시 꺼낼 수 있습니다.")),
                                                Q(Lang::Tr("휴지통으로 옮기기")), true);
  if (!yes) return;
  int moved = 0;
  // A failure does not stop the loop. With three items of which one cannot be moved, two go to the
  // trash, the third is logged and the message says 2.
  for (const Item& it : items) {
    // The desktop's trash of the person's data folder (the freedesktop.org layout).
    if (QFile::moveToTrash(Q(it.FullPath))) ++moved;
    else App::Log("local panel: could not move to the trash: " + it.FullPath);
  }
  App::Log("local panel: moved " + std::to_string(moved) + " entries to the trash");
  Reload();
  // Set after the reload because a successful Navigate clears the message line. If nothing was
  // moved, no success message appears.
  if (moved > 0) message_->SetFullText(Q(Base::LangCount::Tr(TrashedPattern, int64_t(moved))));
}

}  // namespace Pylonar::Sftp
