/*
 * Reads the download folder from disk on each Render and turns it into side-list rows, so between
 * renders only the sub-folder, the selection, the row pointers and the watcher's name lists are
 * kept. Row handlers and menus change that state or the disk and then ask the host to render
 * again. Watch leads there too: it compares folder names and hands differences to Changed, which
 * delays the render or marks the tab. Previews are the one part that leaves the UI thread:
 * Thumbnail queues Decode on a worker, and both meet in a cache guarded by a mutex.
 */
#include "main/ui/phone/received_files.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/phone/files/phone_files_protocol.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/ui/phone/phone_files_shared.h"
#include "main/ui/phone/phone_files_window.h"
#include "main/ui/phone/side_row.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using Base::LangCount;
using Base::Prefs;

using namespace PhoneFilesShared;

namespace {

// Images larger than this many pixels on a side, or needing more memory, are not decoded.
constexpr int MaxThumbnailSide = 16384;
constexpr int ThumbnailMemoryMb = 64;

// Milliseconds since 1970, the scale of Sys::UnixMs, so the two can be subtracted. The file clock
// may have another epoch, hence the conversion. An unreadable time gives 0, which sorts the item
// behind those with a recent time.
int64_t WriteMs(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

bool Hidden(const fs::path& p) { return PhoneFilesRows::HiddenName(p.filename().string()); }

// The thumbnail cache, shared by every window: (path, write time) -> a picture, or none.
std::mutex& CacheMu() {
  static std::mutex m;
  return m;
}
// A stored nullopt means the decode was tried and failed, which differs from a missing key (not
// tried yet). The map is never destroyed, so a worker that ends late in program exit still has it.
// Hold CacheMu for every access.
std::map<std::string, std::optional<QImage>>& Cache() {
  static auto* c = new std::map<std::string, std::optional<QImage>>;
  return *c;
}

// The rounded, clipped 26 x 26 preview.
class ThumbBox : public QWidget {
 public:
  ThumbBox() { setFixedSize(26, 26); }
  void Set(const QImage& img) {
    image_ = img;
    update();
  }
  bool HasImage() const { return !image_.isNull(); }

 protected:
  // The tone is painted first, so a box whose decode is still running shows a plain rounded
  // square.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    const double r = 6 * Look::CornerScale();
    clip.addRoundedRect(QRectF(rect()), r, r);
    p.setClipPath(clip);
    p.fillRect(rect(), Ui::SubtleTone.Color());
    if (image_.isNull()) return;
    // Fill the box uniformly, cropping what overflows.
    QSize s = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    // Centres the enlarged picture, so the overflow is cropped equally on both sides: a 52 x 104
    // image scales to 26 x 52 and starts at y = (26 - 52) / 2 = -13.
    QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// Runs on a pool thread, so it must not touch widgets. Gives nullopt for a size that is unknown or
// too large and for a failed read.
std::optional<QImage> Decode(const std::string& path) {
  QImageReader reader(Q(path));
  // Qt keeps this limit for the whole process, not per reader, so the call also applies to other
  // QImageReader uses.
  reader.setAllocationLimit(ThumbnailMemoryMb);
  // Asked of the reader before read(), so oversized pictures are turned away without decoding
  // their pixels.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > MaxThumbnailSide || size.height() > MaxThumbnailSide) return std::nullopt;
  const int w = ReceivedFiles::ThumbnailWidth;
  // Fixed width, height in proportion: 4000 x 3000 becomes 52 x 39. A very wide picture such as
  // 16384 x 100 would round down to height 0, so the height is held at 1 or more.
  reader.setScaledSize(QSize(w, std::max(1, int(int64_t(size.height()) * w / std::max(1, size.width())))));
  reader.setQuality(100);
  QImage img = reader.read();
  if (img.isNull()) return std::nullopt;
  return img;
}

}  // namespace

ReceivedFiles::ReceivedFiles(Host host) : h_(std::move(host)) {}

// The window is the watcher's parent, and deleting the watcher here also takes it off the window's
// children. This object must therefore go before the window deletes its children. Before Watch the
// pointer is null, which delete accepts.
ReceivedFiles::~ReceivedFiles() { delete watcher_; }

// Forgets the pointers only; the row widgets themselves are not deleted here.
void ReceivedFiles::ClearRows() { rows_.clear(); }

QWidget* ReceivedFiles::AddRow(const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
                               std::function<void()> click, const QString& subtitle, QWidget* thumbnail) {
  return h_.row(glyph, tone, title, selected, enabled, std::move(click), subtitle, thumbnail);
}

// An error while moving on ends the walk and returns what was found so far. The cap counts regular
// files, not the folders passed on the way.
std::vector<fs::path> ReceivedFiles::FilesBelow(const fs::path& folder, size_t cap) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end && out.size() < cap; it.increment(ec)) {
    std::error_code e2;
    // Tested before is_regular_file, which follows links and would accept a link to a file.
    if (it->is_symlink(e2)) {
      if (it->is_directory(e2)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(e2)) out.push_back(it->path());
  }
  return out;
}

// Goes by the file's name and size alone; the content is first looked at in Decode.
bool ReceivedFiles::ThumbnailWanted(const std::string& name, int64_t size) {
  return PhoneFilesRows::FileIcon(name, false).Picture && size <= MaxThumbnailBytes;
}

// Paths come in selection order, not list order. With a and b selected, dragging b gives "a\nb",
// while dragging an unselected c gives just c and leaves the selection out of it.
std::string ReceivedFiles::DragText(const std::vector<std::string>& selection, const std::string& file) {
  const bool among = std::find(selection.begin(), selection.end(), file) != selection.end();
  if (selection.size() >= 2 && among) {
    std::string out;
    for (const auto& p : selection) out += (out.empty() ? "" : "\n") + p;
    return out;
  }
  return file;
}

// subPath_ is relative to the download folder, with '/' between levels; empty means the download
// folder itself.
std::string ReceivedFiles::Root() const {
  const fs::path base = Prefs::DownloadFolder();
  return (subPath_.empty() ? base : base / subPath_).string();
}

// The rows are held by QPointer, so a row widget deleted since the last render gives null, as does
// an unknown path.
QWidget* ReceivedFiles::Row(const std::string& path) const {
  auto it = rows_.find(path);
  return it == rows_.end() ? nullptr : it->second.data();
}

void ReceivedFiles::Render() {
  std::error_code ec;
  // A sub-folder that was removed or renamed meanwhile sends the tab straight back to the download
  // folder, not to the nearest parent.
  if (!subPath_.empty() && !fs::is_directory(Root(), ec)) subPath_.clear();
  const fs::path shown = Root();
  struct File {
    fs::path path;
    int64_t size = 0, written = 0;
  };
  struct Folder {
    fs::path path;
    int count = 0;
    int64_t latest = 0;
  };
  std::vector<File> files;
  std::vector<Folder> folders;
  if (fs::is_directory(shown, ec)) {
    // The entry queries below have no error code and may throw, for example when a file vanishes
    // before its size is read. The listing is then dropped as a whole rather than shown in part.
    try {
      for (const auto& e : fs::directory_iterator(shown, fs::directory_options::skip_permission_denied)) {
        if (Hidden(e.path()) || e.is_symlink()) continue;
        if (e.is_regular_file()) {
          files.push_back({e.path(), int64_t(e.file_size()), WriteMs(e.path())});
        } else if (e.is_directory()) {
          Folder f{e.path()};
          // The walk is capped to bound the cost of a render, so a folder with 12,000 files shows
          // a count of 10,000, and its age comes from the files walked.
          auto below = FilesBelow(e.path(), MaxFolderWalk);
          f.count = int(below.size());
          for (const auto& b : below) f.latest = std::max(f.latest, WriteMs(b));
          // Without files below there is no newest one, so the folder's own write time stands in.
          if (below.empty()) f.latest = WriteMs(e.path());
          folders.push_back(f);
        }
      }
    } catch (const std::exception& ex) {
      App::Log(std::string("Phone files: the received folder could not be listed: ") + ex.what());
      files.clear();
      folders.clear();
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.written > b.written; });
  // Cut after sorting, so the oldest go: of 250 files the 50 oldest get no row. Folders are not
  // limited.
  if (files.size() > MaxReceivedFiles) files.resize(MaxReceivedFiles);
  std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.latest > b.latest; });

  // The selection keeps only listed files.
  std::vector<std::string> kept;
  // Walks the old selection rather than the listing, which keeps the order DragText and uploads
  // use. A file cut by the row limit leaves the selection too.
  for (const auto& s : selection_)
    if (std::any_of(files.begin(), files.end(), [&](const File& f) { return Lower(f.path.string()) == Lower(s); }))
      kept.push_back(s);
  selection_ = kept;

  const int64_t now = Sys::UnixMs();
  if (!subPath_.empty()) {
    AddRow(UpGlyph, Ui::AccentTone, Q(subPath_), false, true, [this] {
      // Goes up one level: "a/b" becomes "a", and "a" becomes empty, the download folder.
      auto slash = subPath_.rfind('/');
      subPath_ = slash == std::string::npos ? std::string() : subPath_.substr(0, slash);
      // The selection holds full paths of files in the folder being left, so it doesn't carry
      // over.
      selection_.clear();
      h_.render();
    });
  }
  for (const auto& f : folders) {
    const std::string name = f.path.filename().string(), path = f.path.string();
    const int count = f.count;
    const QString sub = Q(LangCount::Tr("파일 {0}개", count)) + kSep + PhoneFilesRows::AgeText(f.latest, now);
    // The cast relies on the host's row function returning a SideRowWidget; the handlers are set
    // on that type.
    auto* row = static_cast<SideRowWidget*>(AddRow(FolderGlyph, Ui::WarningTone, Q(name), false, true, [this, name] {
      subPath_ = subPath_.empty() ? name : subPath_ + "/" + name;
      selection_.clear();
      h_.render();
    }, sub));
    row->menu = [this, path, count](const QPoint& at) { FolderMenu(path, count, at); };
    rows_[path] = row;
  }
  for (const auto& f : files) {
    const std::string name = f.path.filename().string(), path = f.path.string();
    const PhoneFilesRows::Kind kind = PhoneFilesRows::FileIcon(name, false);
    // Also null when an earlier decode of this file version failed; the row is then added without
    // a thumbnail.
    QWidget* thumb = ThumbnailWanted(name, f.size) ? Thumbnail(path, f.written) : nullptr;
    const bool selected = std::find(selection_.begin(), selection_.end(), path) != selection_.end();
    const QString sub = Q(Activity::Transfers::FormatBytes(f.size)) + kSep + PhoneFilesRows::AgeText(f.written, now);
    auto* row = static_cast<SideRowWidget*>(AddRow(kind.Glyph, kind.Colour, Q(name), selected, true, nullptr, sub, thumb));
    // Selection changes on release, not on press, so pressing one of several selected files and
    // dragging still carries them all. Ctrl toggles this file; a plain click selects it alone.
    row->released = [this, path](Qt::KeyboardModifiers mods) {
      pressAt_.reset();
      if (mods & Qt::ControlModifier) {
        auto it = std::find(selection_.begin(), selection_.end(), path);
        if (it != selection_.end()) selection_.erase(it);
        else selection_.push_back(path);
      } else {
        selection_ = {path};
      }
      h_.render();
    };
    row->doubled = [this, path] {
      if (!h_.openFile || !h_.openFile(path)) App::Log("Phone files: a received file could not be opened");
    };
    row->pressed = [this](const QPoint& at) { pressAt_ = at; };
    row->moved = [this, path](const QPoint& at) {
      // No drag without a press on a row, without a phone folder as destination, during a phone
      // operation, or while a drag already runs.
      if (!pressAt_ || !h_.hasFolder() || h_.busy() || dragging_) return;
      // Horizontal and vertical movement are added: 3 and 2 pixels make 5 and do nothing, 4 and 2
      // make 6 and start the drag.
      if ((at - *pressAt_).manhattanLength() < DragDistance) return;
      StartDrag(path);
    };
    row->menu = [this, path](const QPoint& at) { FileMenu(path, at); };
    rows_[path] = row;
  }
  if (files.empty() && folders.empty()) {
    auto* t = Ui::Text(subPath_.empty() ? Tr("아직 받은 파일이 없습니다.") : Tr("빈 폴더입니다."), 12.5, Ui::MutedTone,
                       std::nullopt, true);
    t->setContentsMargins(10, 12, 10, 0);
    h_.add(t);
  }
}

// exec runs its own event loop until the drop, so timers and the watcher go on working meanwhile.
// The press is cleared and dragging_ set before it, so further moves can't start a second drag.
void ReceivedFiles::StartDrag(const std::string& file) {
  auto* mime = new QMimeData;
  mime->setData(ReceivedPathsFormat, QByteArray::fromStdString(DragText(selection_, file)));
  pressAt_.reset();
  dragging_ = true;
  // The window may be closed during exec, and this object may go with it, so dragging_ is written
  // only if the window is still there.
  QPointer<QWidget> owner(h_.owner);
  // The source is the window rather than the row, since a render during the drag can replace the
  // rows. The drag takes ownership of the mime data.
  auto* drag = new QDrag(h_.owner);
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction);
  if (owner) dragging_ = false;
}

// Returns a filled box on a cache hit, null for a known failure, and otherwise an empty box that
// is filled when the decode ends.
QWidget* ReceivedFiles::Thumbnail(const std::string& path, int64_t writeTicks) {
  auto* box = new ThumbBox;
  box->setObjectName("thumbnail");
  // With the write time in the key, a file that was overwritten under the same name is decoded
  // anew instead of showing its old picture.
  const std::string key = path + "|" + std::to_string(writeTicks);
  {
    std::lock_guard lock(CacheMu());
    auto it = Cache().find(key);
    if (it != Cache().end()) {
      if (!it->second) {
        // The box has no parent yet, so nothing else would free it.
        delete box;
        return nullptr;
      }
      box->Set(*it->second);
      return box;
    }
  }
  QPointer<ThumbBox> weak(box);
  // Decodes share the application's thread pool, so a folder of pictures never starts a
  // thread for each of them.
  QThreadPool::globalInstance()->start([weak, key, path] {
    // Decoded outside the lock, so the UI thread never waits for a picture while looking up
    // another.
    auto img = Decode(path);
    {
      // Stored even when the row is gone by now, so the next render finds the result, failures
      // included.
      std::lock_guard lock(CacheMu());
      Cache()[key] = img;
    }
    // The box may be deleted while the decode runs or the posted call waits, so the weak pointer
    // is tested inside the call, right before use.
    UiTimer::Post([weak, img] {
      if (weak && img) weak->Set(*img);
    });
  });
  return box;
}

// Follows the rule of DragText: the menu acts on the whole selection only when the clicked file is
// among two or more chosen, otherwise on that file alone.
void ReceivedFiles::FileMenu(const std::string& path, const QPoint& at) {
  auto* menu = new QMenu(h_.owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool among = std::find(selection_.begin(), selection_.end(), path) != selection_.end();
  if (selection_.size() >= 2 && among) {
    // A copy, because popup returns at once and a render can change selection_ while the menu is
    // open; the action then still covers the number of files its label names.
    const auto chosen = selection_;
    auto* send = menu->addAction(Q(LangCount::Tr("파일 {0}개를 휴대폰 폴더로 보내기", int64_t(chosen.size()))));
    send->setEnabled(h_.hasFolder());
    QObject::connect(send, &QAction::triggered, h_.owner, [this, chosen] {
      // Asked again on the click, as a phone operation may have begun since the menu opened.
      if (h_.busy()) return;
      std::vector<std::string> there;
      for (const auto& p : chosen) {
        std::error_code ec;
        // Files that went away since the menu opened are left out; the upload is skipped if none
        // remain.
        if (fs::exists(p, ec)) there.push_back(p);
      }
      if (!there.empty()) h_.upload(there);
    });
    menu->addSeparator();
    auto* del = menu->addAction(Q(LangCount::Tr("파일 {0}개 지우기", int64_t(chosen.size()))));
    QObject::connect(del, &QAction::triggered, h_.owner, [this, chosen] {
      Delete(chosen, Q(LangCount::Tr("파일 {0}개를 휴지통으로 옮길까요?", int64_t(chosen.size()))));
    });
  } else {
    QObject::connect(menu->addAction(Tr("열기")), &QAction::triggered, h_.owner, [this, path] {
      if (!h_.openFile || !h_.openFile(path)) App::Log("Phone files: a received file could not be opened");
    });
    QObject::connect(menu->addAction(Tr("폴더에서 보기")), &QAction::triggered, h_.owner, [this, path] {
      if (h_.showInFolder) h_.showInFolder(path);
    });
    auto* send = menu->addAction(Tr("휴대폰 폴더로 보내기"));
    send->setEnabled(h_.hasFolder());
    QObject::connect(send, &QAction::triggered, h_.owner, [this, path] {
      std::error_code ec;
      if (!h_.busy() && fs::exists(path, ec)) h_.upload({path});
    });
    menu->addSeparator();
    QObject::connect(menu->addAction(Tr("이름 바꾸기")), &QAction::triggered, h_.owner, [this, path] { Rename(path); });
    // The empty confirmation makes Delete skip its question: a single file goes to the trash at
    // once, while several files or a folder are asked about first.
    QObject::connect(menu->addAction(Tr("삭제")), &QAction::triggered, h_.owner, [this, path] { Delete({path}, {}); });
  }
  menu->popup(at);
}

void ReceivedFiles::FolderMenu(const std::string& path, int count, const QPoint& at) {
  auto* menu = new QMenu(h_.owner);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* send = menu->addAction(Tr("휴대폰 폴더로 보내기"));
  send->setEnabled(h_.hasFolder());
  QObject::connect(send, &QAction::triggered, h_.owner, [this, path] { h_.uploadFolder(path); });
  QObject::connect(menu->addAction(Tr("폴더 열기")), &QAction::triggered, h_.owner, [this, path] {
    if (h_.openFolder) h_.openFolder(path);
  });
  menu->addSeparator();
  const std::string name = fs::path(path).filename().string();
  // The count is the one from the listing, so it is capped like the row's. It is passed first as
  // {0}, although the sentence begins with the name, {1}.
  QObject::connect(menu->addAction(Tr("삭제")), &QAction::triggered, h_.owner, [this, path, name, count] {
    Delete({path}, Q(LangCount::Tr("{1} 폴더와 그 안의 파일 {0}개를 휴지통으로 옮길까요?", count, name)));
  });
  menu->popup(at);
}

// A cancelled prompt, a blank name and an unchanged name all end without a message. Spaces around
// the new name are removed first.
void ReceivedFiles::Rename(const std::string& path) {
  const std::string old = fs::path(path).filename().string();
  auto answer = Dialogs::Prompt(h_.owner, Tr("이름 바꾸기"), Tr("새 이름"), Q(old), Tr("바꾸기"));
  if (!answer) return;
  const std::string name = S(answer->trimmed());
  if (name.empty() || name == old) return;
  auto fail = [this](const std::string& why) { h_.status(Q(Lang::Tr("이름을 바꾸지 못했습니다.") + kSep + why)); };
  // A name, never a path: the file stays in its folder.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    fail(Lang::Tr("이름에 / 를 쓸 수 없습니다."));
    return;
  }
  const fs::path target = fs::path(path).parent_path() / name;
  // Moved without replacing anything that has the new name.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    fail(std::error_code(errno, std::generic_category()).message());
    return;
  }
  h_.render();
}

// An empty confirmation means no question, for callers that have asked already or need none.
// Callers pass at least one item.
void ReceivedFiles::Delete(const std::vector<std::string>& items, const QString& confirmation) {
  if (!confirmation.isEmpty() && !Dialogs::Ask(h_.owner, Tr("삭제"), confirmation, Tr("삭제"), true)) return;
  std::optional<std::string> lastError;
  auto& recycle = h_.recycle;
  for (const auto& p : items) {
    // Without a trash function each item counts as failed; nothing is deleted for good instead.
    auto error = recycle ? recycle(p) : std::optional<std::string>(Lang::Tr("휴지통을 쓸 수 없습니다."));
    // A failure doesn't stop the loop, so the remaining items are still moved. Only the last error
    // is shown, in place of the success text.
    if (error) lastError = error;
  }
  if (lastError) h_.status(Q(*lastError));
  else if (items.size() == 1) h_.status(Q(Lang::TrFormat("{0}을(를) 휴지통으로 옮겼습니다.", fs::path(items[0]).filename().string())));
  else h_.status(Q(LangCount::Tr("항목 {0}개를 휴지통으로 옮겼습니다.", int64_t(items.size()))));
  // Done after failures too, as some items may have moved; the render then lists what is really
  // left.
  selection_.clear();
  h_.render();
}

// Covers the whole download folder with its sub-folders, whichever folder the tab shows, and
// without the cap used for folder rows.
void ReceivedFiles::Clean() {
  const auto all = FilesBelow(Prefs::DownloadFolder(), SIZE_MAX);
  int64_t total = 0, oldBytes = 0;
  std::vector<std::string> old;
  const int64_t now = Sys::UnixMs();
  for (const auto& f : all) {
    std::error_code ec;
    const int64_t size = int64_t(fs::file_size(f, ec));
    // A file whose size can't be read enters neither the total nor the list of old files.
    if (ec) continue;
    total += size;
    // Strictly more than 2,592,000,000 ms since the last write, so a file exactly 30 days old
    // stays.
    if (now - WriteMs(f) > OldFileMs) {
      old.push_back(f.string());
      oldBytes += size;
    }
  }
  const std::string totalText = Activity::Transfers::FormatBytes(total);
  if (old.empty()) {
    Dialogs::Info(h_.owner, Tr("받은 파일 정리"),
                  Q(Lang::TrFormat("받은 파일은 모두 {0}입니다. 30일이 지난 파일은 없습니다.", totalText)));
    return;
  }
  // The question with sizes is asked here, which is why Delete then gets an empty confirmation.
  if (Dialogs::Ask(h_.owner, Tr("받은 파일 정리"),
                   Q(LangCount::Tr("받은 파일은 모두 {1}입니다. 30일이 지난 파일 {0}개({2})를 휴지통으로 옮길까요?",
                                   int64_t(old.size()), totalText, Activity::Transfers::FormatBytes(oldBytes))),
                   Tr("삭제"), true))
    Delete(old, {});
}

// Call once: each call makes a new watcher and overwrites the pointer the destructor deletes.
void ReceivedFiles::Watch() {
  const fs::path base = Prefs::DownloadFolder();
  std::error_code ec;
  // Only an existing folder can be watched, so it is made before the first download.
  fs::create_directories(base, ec);
  watcher_ = new QFileSystemWatcher(h_.owner);
  // The watcher's signal names the folder that changed but not the entry, so the names are
  // remembered and compared.
  auto snapshot = [](const fs::path& dir) {
    std::set<std::string> names;
    std::error_code e;
    for (fs::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) names.insert(it->path().filename().string());
    return names;
  };
  auto watch = [this, snapshot](const fs::path& dir) {
    // The limit of 256 includes the download folder itself, which is added first; folders met
    // after that are not watched.
    if (watchedNames_.count(dir.string()) || watchedNames_.size() >= 256) return;
    // Entered only when addPath succeeds, so the map's size is the number of watches made and an
    // empty map means none worked.
    if (watcher_->addPath(Q(dir.string()))) watchedNames_[dir.string()] = snapshot(dir);
  };
  watch(base);
  for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) {
      // Links are neither watched nor entered, so a link back to a parent can't lead the walk in
      // circles.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(e2)) watch(it->path());
  }
  if (watchedNames_.empty()) App::Log("Phone files: the received folder is not watched");
  // Names are compared, not contents: {a, b} turning into {a, c} is one Changed(true), while a
  // file that only grows causes nothing. Both helpers are captured by copy, as the handler
  // outlives this method.
  QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, h_.owner, [this, snapshot, watch](const QString& dir) {
    const std::string d = S(dir);
    auto now = snapshot(d);
    // This reference stays in use while watch may insert new folders below. std::map keeps
    // references valid on insertion; a container that moves its elements would not.
    auto& before = watchedNames_[d];
    bool added = false;
    for (const auto& n : now) {
      if (before.count(n)) continue;
      added = true;
      std::error_code e;
      const fs::path p = fs::path(d) / n;
      if (fs::is_directory(p, e) && !fs::is_symlink(p, e)) watch(p);
    }
    const bool removed = std::any_of(before.begin(), before.end(), [&](const std::string& n) { return !now.count(n); });
    before = now;
    if (added || removed) Changed(added);
  });
}

// Answers from the stored names without reading the disk. Names present when the watch began count
// as seen; items in unwatched folders do not.
bool ReceivedFiles::WatcherSaw(const std::string& path) const {
  const fs::path p(path);
  auto it = watchedNames_.find(p.parent_path().string());
  return it != watchedNames_.end() && it->second.count(p.filename().string()) > 0;
}

void ReceivedFiles::Changed(bool added) {
  if (h_.shown && h_.shown()) {
    // The first change starts the timer and later ones don't restart it, so fifty files arriving
    // within 400 ms cause one render, and a steady stream can't hold the refresh off.
    if (refreshPending_) return;
    refreshPending_ = true;
    refreshTimer_.Start(ReceivedRefreshMs, 0, [this] {
      // Cleared before the render, so a change reported during it can schedule the next one.
      refreshPending_ = false;
      h_.render();
    });
  } else if (added) {
    // With the tab hidden only new items are marked; a removal needs no action, as Render reads
    // the disk anyway.
    h_.mark();
  }
}

}  // namespace Pylonar::UI
