// The archive window.
#include "main/editor/ui/archive_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <fstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/editor/ui/qt_texts.h"
#include "main/editor/file_views.h"
#include "main/editor/ui/editor_window.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::Editor {

using Base::Lang;
using UI::Ui;
namespace {

// The UTF-8 bytes of a middle dot with two spaces on each side. It joins the title, the location
// and the size with the date of a row.
constexpr const char* Separator = "  \xC2\xB7  ";
const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");  // ▸
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");    // ▤

}  // namespace

// Fills in the callbacks that are not set and leaves the others, so a caller can replace one and
// keep the usual ones. Filling twice changes nothing, which is why Open, Show and the constructor
// can each do it.
ArchiveWindow::Dialogs ArchiveWindow::Filled(Dialogs d) {
  if (!d.openEditor)
    d.openEditor = [](QWidget* owner, std::unique_ptr<Sftp::EditorSource> source, const std::string& path) {
      auto* w = new EditorWindow(std::move(source), path, {}, owner);
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->show();
    };
  if (!d.pickSavePath)
    d.pickSavePath = [](QWidget* owner, const QString& title, const QString& name) -> std::optional<std::string> {
      const QString f = QFileDialog::getSaveFileName(owner, title, name);
      // An empty name means the dialog was cancelled.
      if (f.isEmpty()) return std::nullopt;
      return f.toStdString();
    };
  if (!d.inform)
    d.inform = [](QWidget* owner, const QString& title, const QString& message) {
      UI::Dialogs::Info(owner, title, message, QString::fromUtf8("\xE2\x9A\xA0"));
    };
  return d;
}

// Returns the message for a file over the limit, or nothing; a file exactly at the limit passes.
// The size is shown in whole MB rounded down, so 367,001,600 bytes read as 350.
std::optional<std::string> ArchiveWindow::TooLarge(int64_t size) {
  if (size <= ZipArchive::OpenLimit) return std::nullopt;
  return Lang::TrFormat("압축 파일이 너무 큽니다 ({0} MB). 300 MB까지 열 수 있습니다", size / 1'048'576);
}

// Reads the file on a detached thread, so a slow source does not hold up the UI. Widgets belong to
// the UI thread, so the result, window or error message, is queued back to it through qApp. The
// thread holds its own share of the source and copies of the rest.
void ArchiveWindow::Open(QWidget* owner, std::shared_ptr<Sftp::EditorSource> source, const QString& sourceLabel,
                         const std::string& path, Dialogs dialogs) {
  dialogs = Filled(std::move(dialogs));
  std::string trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  // Closing separators are gone by now, so "/a/b.zip/" gives "b.zip" and not an empty name.
  const size_t cut = trimmed.find_last_of("/\\");
  const QString name = Q(cut == std::string::npos ? trimmed : trimmed.substr(cut + 1));
  const QString location = sourceLabel + Separator + Q(path);
  // Turns null by itself if the owner is destroyed while the thread is still reading.
  QPointer<QWidget> o(owner);
  // A null pointer later could mean that there was no owner or that it has gone. hadOwner tells
  // them apart: without an owner the window still opens, with a lost one the result is dropped.
  std::thread([o, source, path, name, location, dialogs, hadOwner = owner != nullptr] {
    try {
      // The size is asked for first, so a file over the limit is refused before its bytes are
      // read. The refusal is thrown to share the catch below with read errors.
      const Sftp::FileState st = source->Stat(path);
      if (st.Exists)
        if (auto big = TooLarge(st.Size)) throw std::runtime_error(*big);
      // Shared, so that the queued call and the window can hold the bytes without copying them.
      auto bytes = std::make_shared<const std::string>(source->ReadAll(path));
      QMetaObject::invokeMethod(qApp, [o, hadOwner, location, name, bytes, dialogs] {
        if (hadOwner && !o) return;
        Show(o, location, name, bytes, dialogs);
      }, Qt::QueuedConnection);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("archive: ") + e.what());
      const QString message = Q(e.what());
      QMetaObject::invokeMethod(qApp, [o, hadOwner, message, dialogs] {
        if (hadOwner && !o) return;
        dialogs.inform(o, Tr("압축 파일을 열지 못했습니다"), message);
      }, Qt::QueuedConnection);
    }
  }).detach();
}

// Builds and shows the window; it creates widgets, so it has to run on the UI thread. Returns null
// after telling the user when the bytes are not an archive; other exceptions go on to the caller.
// The window deletes itself on closing, so the returned pointer is good until then.
ArchiveWindow* ArchiveWindow::Show(QWidget* owner, const QString& location, const QString& name,
                                   std::shared_ptr<const std::string> bytes, Dialogs dialogs) {
  dialogs = Filled(std::move(dialogs));
  try {
    // If the constructor throws, new releases the half-built window itself, so the catch has
    // nothing to delete.
    auto* w = new ArchiveWindow(location, name, std::move(bytes), owner, dialogs);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->list_->setFocus();
    return w;
  } catch (const NotAnArchive&) {
    dialogs.inform(owner, Tr("압축 파일을 열지 못했습니다"), Tr("zip 압축 파일이 아닙니다"));
    return nullptr;
  }
}

ArchiveWindow::ArchiveWindow(const QString& location, const QString& name, std::shared_ptr<const std::string> bytes,
                             QWidget* owner, Dialogs dialogs)
    : QWidget(owner, Qt::Window),
      dialogs_(Filled(std::move(dialogs))),
      bytes_(std::move(bytes)),
      name_(name),
      location_(location) {
  // Comes before the widgets, so bytes that are refused cost no layout work. It is shared because
  // a worker may still be reading an entry after the window has closed.
  zip_ = std::make_shared<ZipArchive>(bytes_);
  Base::App::Log("archive: opened " + name.toStdString() + " with " + std::to_string(zip_->Entries().size()) + " entries");
  setWindowTitle(name + Separator + location);
  resize(760, 640);
  setMinimumSize(360, 320);
  setFont(Ui::FontOf(12.5));
  const bool light = UI::Look::Current()->IsLight();
  setStyleSheet(QString("ArchiveWindow { background: %1; } QLabel { color: %2; } QLabel#muted { color: %3; }"
                        "QListWidget { background: transparent; border: none; color: %2; }"
                        "QListWidget::item { border-radius: 6px; }"
                        "QListWidget::item:selected { background: %4; }")
                    .arg(Css(Ui::WindowTone.Color()), Css(Ui::TextTone.Color()), Css(Ui::MutedTone.Color()),
                         light ? "#dbe8ff" : "#2c3a55"));
  setAttribute(Qt::WA_StyledBackground);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* head = new QVBoxLayout;
  head->setContentsMargins(16, 12, 16, 8);
  head->setSpacing(2);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(Ui::IconText(FolderGlyph, 15, Ui::AccentTone));
  auto* title = new QLabel(name);
  title->setFont(Ui::FontOf(15, 600));
  titleRow->addWidget(title);
  titleRow->addStretch();
  head->addLayout(titleRow);
  auto* loc = new QLabel(location);
  loc->setObjectName("muted");
  loc->setFont(Ui::FontOf(12));
  head->addWidget(loc);
  summary_ = new QLabel(Q(Base::LangCount::Tr("항목 {0}개, 풀면 {1}", static_cast<int64_t>(zip_->Entries().size()),
                                         Sftp::FilePane::SizeText(zip_->TotalSize()).toStdString())));
  summary_->setObjectName("muted");
  summary_->setFont(Ui::FontOf(12));
  head->addWidget(summary_);
  root->addLayout(head);
  filter_ = Ui::Input({}, Tr("이름으로 거르기"));
  auto* fw = new QHBoxLayout;
  fw->setContentsMargins(16, 0, 16, 8);
  fw->addWidget(filter_);
  root->addLayout(fw);
  // Each change of the text builds the whole list again.
  connect(filter_, &QLineEdit::textChanged, this, [this] { Rebuild(); });
  list_ = new QListWidget;
  list_->setObjectName("entries");
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* lw = new QHBoxLayout;
  lw->setContentsMargins(10, 0, 10, 0);
  lw->addWidget(list_);
  root->addLayout(lw, 1);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  auto* enter = new QAction(list_);
  enter->setShortcuts({Qt::Key_Return, Qt::Key_Enter});
  // The shortcut works while the list itself has the focus, so Return in the filter field does not
  // open an entry. Return and the keypad's Enter are separate keys in Qt, hence both.
  enter->setShortcutContext(Qt::WidgetShortcut);
  list_->addAction(enter);
  connect(enter, &QAction::triggered, this, [this] { OpenSelected(); });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (!SelectedEntry()) return;
    auto* m = new QMenu(this);
    // popup returns at once, so the menu has to outlive this handler; it is deleted when it
    // closes.
    m->setAttribute(Qt::WA_DeleteOnClose);
    connect(m->addAction(FileGlyph + "  " + Tr("열기")), &QAction::triggered, this, [this] { OpenSelected(); });
    connect(m->addAction(QString::fromUtf8("\xE2\x86\xA7  ") + Tr("다른 이름으로 저장…")), &QAction::triggered, this,
            [this] { SaveSelected(); });
    m->popup(list_->viewport()->mapToGlobal(at));
  });
  status_ = new QLabel;
  status_->setObjectName("muted");
  status_->setFont(Ui::FontOf(12));
  auto* sw = new QHBoxLayout;
  sw->setContentsMargins(16, 6, 16, 10);
  sw->addWidget(status_);
  root->addLayout(sw);
  // Has to come last, since it uses the filter, the list and the status label made above.
  Rebuild();
}

QString ArchiveWindow::Summary() const { return summary_->text(); }
QString ArchiveWindow::StatusText() const { return status_->text(); }
void ArchiveWindow::SetStatus(const QString& text) { status_->setText(text); }

// Fills the list again from the entries that match the filter. Clearing removes the old rows along
// with the selection, and the status line is overwritten at the end, so a message set before a
// rebuild is lost.
void ArchiveWindow::Rebuild() {
  const std::string filter = filter_->text().trimmed().toStdString();
  list_->clear();
  const auto shown = ZipArchive::Filter(zip_->Entries(), filter);
  const QString muted = Css(Ui::MutedTone.Color());
  for (const ArchiveEntry* e : shown) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 2, 4, 2);
    const bool nested = FileViews::IsArchiveName(e->Name);
    QLabel* icon = Ui::IconText(nested ? FolderGlyph : FileGlyph, 13, nested ? Ui::AccentTone : Ui::TextTone);
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    h->addWidget(icon);
    // Rich text lets one label show the folder in the muted colour and the name in the normal one.
    // Both parts are escaped, so a name such as "<b>.txt" appears as typed and is not taken as
    // markup.
    auto* text = new QLabel("<span style='color:" + muted + "'>" + Q(e->Folder()).toHtmlEscaped() + "</span>" +
                            Q(e->Name).toHtmlEscaped());
    text->setTextFormat(Qt::RichText);
    text->setFont(Ui::FontOf(12.5));
    // An explicit small minimum replaces the one Qt derives from the text, so a long path cannot
    // force the row wider than the list.
    text->setMinimumWidth(40);
    h->addWidget(text, 1);
    // A time of 0 stands for no known date and leaves the place after the separator empty.
    const QString when = e->ModifiedMs ? QDateTime::fromMSecsSinceEpoch(e->ModifiedMs).toString("yyyy-MM-dd HH:mm") : QString();
    auto* info = new QLabel(Sftp::FilePane::SizeText(e->Size) + Separator + when);
    info->setObjectName("muted");
    QFont f(Sftp::FilePane::MonoFont());
    f.setPixelSize(11);
    info->setFont(f);
    h->addWidget(info, 0, Qt::AlignVCenter);
    auto* item = new QListWidgetItem(list_);
    // Stores the position in the full list of entries, not the row: with a filter on, row 0 may
    // carry 7. The subtraction works because the filter returns pointers into that same list.
    item->setData(Qt::UserRole, static_cast<qulonglong>(e - zip_->Entries().data()));
    // An item does not take its size from the widget set on it, so the height has to be given
    // here.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
  }
  SetStatus(filter.empty() ? QString() : Q(Base::LangCount::Tr("{0}개 항목", static_cast<int64_t>(shown.size()))));
}

// Turns the current row back into its entry through the stored index. Null when no row is current,
// which callers have to check. The pointer leads into the archive's own list.
const ArchiveEntry* ArchiveWindow::SelectedEntry() const {
  QListWidgetItem* item = list_->currentItem();
  if (!item) return nullptr;
  const size_t i = item->data(Qt::UserRole).toULongLong();
  return i < zip_->Entries().size() ? &zip_->Entries()[i] : nullptr;
}

// Unpacks the current entry on a worker and opens it on the UI thread: an inner archive in another
// archive window, anything else in the editor.
void ArchiveWindow::OpenSelected() {
  const ArchiveEntry* e = SelectedEntry();
  if (!e) return;
  const bool nested = FileViews::IsArchiveName(e->Name);
  // The editor's limit does not apply to an inner archive, which is read up to the larger limit
  // below. Testing the declared size here refuses the entry before a thread is started.
  if (!nested && e->Size > ZipArchive::EditorLimit) return SetStatus(Tr("편집기에서 열기에는 너무 큰 항목입니다 (50 MB까지)"));
  // The worker gets a copy of the entry and its own share of the archive, so it can finish even if
  // this window is closed meanwhile.
  const ArchiveEntry entry = *e;
  std::shared_ptr<ZipArchive> zip = zip_;
  SetStatus(Tr("푸는 중…"));
  QPointer<ArchiveWindow> self(this);
  // Inflating runs on a worker, never beyond what the entry declares.
  std::thread([self, zip, entry, nested] {
    try {
      auto data = std::make_shared<std::string>(zip->ReadEntry(entry, nested ? ZipArchive::OpenLimit : ZipArchive::EditorLimit));
      QMetaObject::invokeMethod(qApp, [self, entry, nested, data] {
        // Tested here and not on the worker: the window is destroyed on the UI thread, so it
        // cannot vanish between this test and the lines below.
        if (!self) return;
        Base::App::Log("archive: opened " + self->name_.toStdString() + " / " + entry.FullName);
        self->SetStatus({});
        if (nested) {
          // The location becomes this archive's name and the path inside it, such as "a.zip", the
          // dot, then "in/b.zip". The same dialogs are passed on, so replaced callbacks also hold
          // for inner archives.
          Show(self, self->name_ + Separator + Q(entry.FullName), Q(entry.Name), data, self->dialogs_);
        } else {
          self->dialogs_.openEditor(self, std::make_unique<Sftp::MemorySource>(self->name_.toStdString() + " (zip)", *data, entry.ModifiedMs),
                     entry.FullName);
        }
      }, Qt::QueuedConnection);
    } catch (const std::exception& ex) {
      const QString message = Q(ex.what());
      QMetaObject::invokeMethod(qApp, [self, message] {
        if (self) self->SetStatus(Tr("항목을 열지 못했습니다: ") + message);
      }, Qt::QueuedConnection);
    }
  }).detach();
}

// Asks for the target on the UI thread, then writes on a worker. Success and failure both come
// back as one status message, which is dropped if the window has closed.
void ArchiveWindow::SaveSelected() {
  const ArchiveEntry* e = SelectedEntry();
  if (!e) return;
  const std::optional<std::string> path = dialogs_.pickSavePath(this, Tr("항목 저장"), Q(e->Name));
  if (!path || path->empty()) return;
  const ArchiveEntry entry = *e;
  std::shared_ptr<ZipArchive> zip = zip_;
  const std::string target = *path;
  QPointer<ArchiveWindow> self(this);
  std::thread([self, zip, entry, target] {
    QString message;
    try {
      // Streamed to a side file and moved into place when whole.
      const std::string part = target + ".pylonar-part";
      {
        // The inner braces close the file before it is renamed.
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        if (!f) throw std::runtime_error(Lang::Tr("파일을 만들 수 없습니다"));
        // A failed write puts the stream into an error state that lasts, so one check after the
        // flush covers all pieces. The flush comes first because a full disk may show up only
        // then.
        zip->StreamEntry(entry, [&f](const char* p, size_t n) { f.write(p, static_cast<std::streamsize>(n)); });
        f.flush();
        if (!f) throw std::runtime_error(Lang::Tr("파일을 쓰지 못했습니다"));
      }
      // The side file is in the target's own folder, so this is a rename within one file system.
      // Until it succeeds, an existing target keeps its old content.
      if (std::rename(part.c_str(), target.c_str()) != 0) {
        std::remove(part.c_str());
        throw std::runtime_error(Lang::Tr("파일을 쓰지 못했습니다"));
      }
      message = Q(Lang::TrFormat("{0}에 저장했습니다", target));
    } catch (const std::exception& ex) {
      // Reached from every failure above, so no partial file stays behind. The name is put
      // together again because part is out of scope here; after a failed rename the file is
      // already gone and this does nothing.
      std::remove((target + ".pylonar-part").c_str());
      message = Tr("저장하지 못했습니다: ") + Q(ex.what());
    }
    QMetaObject::invokeMethod(qApp, [self, message] {
      if (self) self->SetStatus(message);
    }, Qt::QueuedConnection);
  }).detach();
}

}  // namespace Pylonar::Editor
