/*
 * Carries out what the user asks of the SFTP panel: opening, deleting, renaming, making folders
 * and sending text to the terminal. Questions and messages run on the UI thread, while server
 * requests go to workers through the shared PanelRuns, which post their results back. A file
 * opened with the desktop's program becomes a watched private copy: a change waits for quiet, then
 * for a steady length, and is uploaded if the server's file is still the one last seen. Callbacks
 * hold weak references and do nothing once their target is gone; Closing stops the watching and
 * deletes the copies.
 */
#include "main/ssh/sftp/ui/sftp_actions.h"

#include "main/editor/file_views.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QPushButton>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/ui/remote_paths.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"
#include "main/ssh/sftp/ui/system_open.h"
#include "main/ssh/sftp/ui/tail_view.h"
#include "main/text/shell_quote.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/unique_fd.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;

namespace {

using UI::Q;

constexpr const char* DeletedPattern = "{0}개 항목을 삭제했습니다";
constexpr const char* DeleteOnePattern = "'{0}'을(를) 삭제할까요?";
constexpr const char* DeleteManyPattern = "{0}개 항목을 삭제할까요?";
constexpr const char* OpenedPattern = "기본 프로그램으로 열었습니다: {0}";
constexpr const char* SavedBackPattern = "{0}을(를) 서버에 저장했습니다 ({1})";
constexpr const char* ChangedThereText =
    "서버의 파일이 연 뒤에 바뀌어서 올리지 않았습니다. 고친 내용은 이 복사본에 남아 있습니다: ";

// The modification time of a local file in nanoseconds, and its length.
bool LocalState(const std::string& path, int64_t& length, int64_t& modifiedNs) {
  struct stat st {};
  // On failure both outputs keep their values, so callers set them beforehand.
  if (::stat(path.c_str(), &st) != 0) return false;
  length = st.st_size;
  // Nanoseconds tell two saves within one second apart: 2 s and 5 ns become 2000000005.
  modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

// One file opened with the desktop's program: its private folder and the state it was last
// seen in, here and on the server. Touched on the UI thread but for the upload's worker,
// which works on copies and posts its results back.
struct PanelActions::Watched {
  std::string folder, file, remote, name;
  std::unique_ptr<QFileSystemWatcher> watcher;
  // `quiet` delays the reaction to change events; `settle` spaces the repeated length reads of one
  // round.
  UI::UiTimer quiet, settle;
  int attempts = 0;
  std::optional<int64_t> lastLength;
  // The local state that counts as already on the server; Attempt uploads when the file differs
  // from it in length or time.
  int64_t knownLength = 0, knownNs = 0;
  // What the server held when the copy was made or last uploaded: a changed file there is
  // not overwritten by an older copy.
  std::optional<uint64_t> remoteSize;
  std::optional<uint32_t> remoteTime;
  // `uploading` keeps a second upload of this copy from starting; `again` remembers that a change
  // came meanwhile, so the end of the upload starts a new round.
  bool uploading = false, again = false;
};

PanelActions::Made PanelActions::NewPanel(std::shared_ptr<IFileHost> host, const Openers& openers,
                                          const std::optional<QString>& title, SftpPanel::Operations ops) {
  Made m;
  m.Runs = std::make_shared<PanelRuns>();
  // The actions must already be owned by a shared_ptr here, because Neighbours takes
  // weak_from_this. The host is lent to the panel as a raw pointer first and moved into Bind last.
  m.Actions = std::make_shared<PanelActions>(m.Runs, openers);
  m.Panel = new SftpPanel(host.get(), title, m.Runs->Neighbours(m.Actions->Neighbours(std::move(ops))));
  m.Runs->Bind(m.Panel);
  m.Actions->Bind(m.Panel, std::move(host));
  return m;
}

// Removes the copies still listed if Closing did not run; after Closing the list is empty. The
// error_code form keeps a failed removal from throwing out of the destructor.
PanelActions::~PanelActions() {
  for (auto& w : watched_) {
    std::error_code ec;
    fs::remove_all(w->folder, ec);
  }
}

SftpPanel::Operations PanelActions::Neighbours(SftpPanel::Operations ops) {
  std::weak_ptr<PanelActions> weak = weak_from_this();
  // Wraps a handler so that it locks the weak pointer for the length of the call and does nothing
  // when the object is gone. A strong pointer here would let the panel's operations keep this
  // object alive by themselves.
  auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, args...);
    };
  };
  ops.OpenInEditor = with([](PanelActions& a, const Entry& e) { a.OpenInEditor(e); });
  ops.TailView = with([](PanelActions& a, const Entry& e) { a.TailView(e); });
  ops.OpenWithSystem = with([](PanelActions& a, const Entry& e) { a.OpenWithSystem(e); });
  ops.Delete = with([](PanelActions& a, const std::vector<Entry>& e) { a.Delete(e); });
  ops.Rename = with([](PanelActions& a, const Entry& e) { a.Rename(e); });
  ops.NewFolder = with([](PanelActions& a) { a.NewFolder(); });
  ops.SendLine = with([](PanelActions& a, const std::string& t) { a.SendLine(t); });
  ops.Closing = with([](PanelActions& a) { a.Closing(); });
  // Written out by hand because `with` drops the handler's result; a vanished object answers with
  // nothing.
  ops.QuotePath = [weak](const std::string& path) -> std::optional<std::string> {
    if (auto self = weak.lock()) return self->QuotePath(path);
    return std::nullopt;
  };
  return ops;
}

void PanelActions::Bind(SftpPanel* panel, std::shared_ptr<IFileHost> host) {
  panel_ = panel;
  host_ = std::move(host);
  // The panel keeps its neighbours, and through them (weakly) this object: hold it while it lives.
  auto keep = shared_from_this();
  QObject::connect(panel, &QObject::destroyed, [keep] { keep->Closing(); });
}

QWidget* PanelActions::Owner() const { return panel_ ? panel_->window() : nullptr; }

// Accepts one path component only. Rename and NewFolder check this before JoinPath, since a name
// such as "../x" would otherwise lead out of the folder.
bool PanelActions::UsableRemoteName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void PanelActions::OpenInEditor(const Entry& entry) {
  if (!panel_ || !host_) return;
  // Without an archive opener, an archive name falls through to the editor like any other file.
  if (openers_.archive && Editor::FileViews::IsArchiveName(entry.Name)) {
    openers_.archive(host_, entry.FullName, panel_->InTransferWindow ? Owner() : nullptr);
    return;
  }
  if (!openers_.editor) {
    panel_->ShowError(Q(Lang::Tr("편집기를 열 수 없습니다")));
    return;
  }
  openers_.editor(host_, entry.FullName, panel_->InTransferWindow ? Owner() : nullptr);
}

void PanelActions::TailView(const Entry& entry) {
  if (!panel_ || !host_) return;
  Sftp::TailView::Open(Owner(), host_, entry.FullName);
}

void PanelActions::OpenWithSystem(const Entry& entry) {
  if (!panel_) return;
  // Files above the limit are downloaded the ordinary way instead of opened. A missing size counts
  // as 0 and so takes the path of the private copy.
  if (entry.Attrs.Size.value_or(0) > OpenLimit) {
    runs_->Download(entry);
    return;
  }
  // The local file is named by LeafName, while the question and the requests to the server keep
  // using the entry's own name.
  const std::string leaf = Text::TermQuote::LeafName(entry.Name);
  std::weak_ptr<PanelActions> weak = weak_from_this();
  auto runs = runs_;
  runs_->Spawn([weak, runs, entry, leaf] {
    std::string folder;
    try {
      std::string pattern = (fs::temp_directory_path() / (std::string(CopyFolderPrefix) + "XXXXXX")).string();
      // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards. `folder`
      // is set only once that worked, which tells the catch below whether there is anything to
      // remove.
      if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
      folder = pattern;  // mkdtemp makes it 0700
      const std::string file = (fs::path(folder) / leaf).string();
      // The callback handed along starts the whole opening over, with a new private folder.
      runs->DownloadCopy(entry, file, [weak, entry] {
        if (auto self = weak.lock()) self->OpenWithSystem(entry);
      });
      // Size and time from this Stat become the baseline that Upload compares with, and the
      // permissions feed the execute-bit test below.
      const Attributes there = runs->Client()->Stat(entry.FullName);
      UI::UiTimer::Post([weak, folder, file, entry, there] {
        auto self = weak.lock();
        // Until Watch takes the folder over, nobody else would delete it, so this exit and a
        // refused question both remove it here.
        if (!self || !self->panel_) {
          std::error_code ec;
          fs::remove_all(folder, ec);
          return;
        }
        // The copy is looked at, not only its name: a script or a program by its content or
        // by an execute bit on the server asks first too.
        const bool risky = Text::TermQuote::IsRiskyFile(file) || (there.Permissions && (*there.Permissions & 0111));
        // A mode of 0755 leaves 0111 after the mask and asks; 0644 leaves 0, so the look at the
        // copy's content decides alone.
        if (risky && !self->ConfirmRisky(entry.Name)) {
          std::error_code ec;
          fs::remove_all(folder, ec);
          return;
        }
        // Watching starts before the program does, so the recorded state is that of the untouched
        // copy and a quick first save is noticed. If opening then fails, the copy stays in place
        // and watched, and the message gives its path.
        self->Watch(folder, file, entry, there);
        if (!(self->OpenFile ? self->OpenFile(file) : SystemOpen::File(file))) {
          self->panel_->ShowError(Q(Lang::Tr("기본 프로그램으로 열지 못했습니다: ")) + Q(file));
          return;
        }
        self->panel_->ShowStatus(Q(Lang::TrFormat(OpenedPattern, fs::path(file).filename().string())));
      });
    } catch (const std::exception& e) {
      if (!folder.empty()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
      }
      App::Log(std::string("sftp open: copy failed: ") + e.what());
      // The exception is carried as an exception_ptr because the panel handles it later, after
      // this catch block has ended; rethrowing there gives ShowFailure the original type.
      auto error = std::current_exception();
      runs->Post([error](SftpPanel& p) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& failure) {
          p.ShowFailure(Q(Lang::Tr("열지 못했습니다: ")), failure);
        }
      });
    }
  });
}

// Asks through AskRisky when it is set, else with a dialog of its own, and logs the answer without
// the file's name.
bool PanelActions::ConfirmRisky(const std::string& name) {
  auto ask = AskRisky ? AskRisky : [](QWidget* owner, const std::string& shown) {
    UI::Modal m(owner, Q(Lang::Tr("실행될 수 있는 파일")), Q(shown), QString::fromUtf8("\xE2\x9A\xA0"), UI::Ui::AccentTone, 440);
    auto* body = UI::Ui::Text(Q(Lang::Tr("이 파일은 열면 프로그램으로 실행될 수 있습니다. 믿을 수 있는 파일만 여세요.")), 14);
    m.SetContent(body);
    m.AddButton(Q(Lang::Tr("취소")), false, {}, std::nullopt, true, false, true);
    m.AddButton(Q(Lang::Tr("열기")), true, {}, UI::Ui::AccentTone, true, true, false);
    // An empty result does not equal true, so it counts as a no, just like cancel.
    return m.ShowModal() == std::optional<bool>(true);
  };
  const bool yes = ask(Owner(), name);
  App::Log(yes ? "sftp open: risky file opened after a yes" : "sftp open: risky file not opened");
  return yes;
}

void PanelActions::Watch(const std::string& folder, const std::string& file, const Entry& entry,
                         const Attributes& remote) {
  auto w = std::make_shared<Watched>();
  w->folder = folder;
  w->file = file;
  w->remote = entry.FullName;
  w->name = entry.Name;
  w->remoteSize = remote.Size;
  w->remoteTime = remote.MTime;
  // The length and time of the fresh copy are what later changes are measured against.
  LocalState(file, w->knownLength, w->knownNs);
  w->watcher = std::make_unique<QFileSystemWatcher>();
  w->watcher->addPath(Q(folder));
  w->watcher->addPath(Q(file));
  // The watcher belongs to `w` and stores this callback, so a strong pointer inside it would be a
  // cycle that keeps the copy alive for good.
  std::weak_ptr<Watched> ww = w;
  std::weak_ptr<PanelActions> weak = weak_from_this();
  auto changed = [weak, ww] {
    auto self = weak.lock();
    auto copy = ww.lock();
    if (self && copy) self->Changed(copy);
  };
  // Programs that save by writing a new file and renaming it over the old one end the
  // watch of the file: the folder's change brings it back.
  QObject::connect(w->watcher.get(), &QFileSystemWatcher::fileChanged, changed);
  QObject::connect(w->watcher.get(), &QFileSystemWatcher::directoryChanged, changed);
  // From here on Closing or the destructor deletes the folder.
  watched_.push_back(w);
}

// Takes file and folder events alike, and is also called by Upload when a change came during the
// transfer. It starts the quiet timer rather than reading at once, since one save can raise
// several events.
void PanelActions::Changed(const std::shared_ptr<Watched>& w) {
  // While a program is replacing the file it may be missing for a moment; nothing is added then,
  // and the folder's next change tries again.
  if (fs::exists(w->file) && !w->watcher->files().contains(Q(w->file))) w->watcher->addPath(Q(w->file));
  std::weak_ptr<Watched> ww = w;
  std::weak_ptr<PanelActions> weak = weak_from_this();
  w->quiet.Start(QuietMs, 0, [weak, ww] {
    auto self = weak.lock();
    auto copy = ww.lock();
    if (!self || !copy) return;
    // The running upload updates the known state when it ends, so a new round has to wait for it.
    if (copy->uploading) {
      copy->again = true;
      return;
    }
    // A new round forgets the old reads: a length left from an earlier save could match the first
    // read and pass for settled.
    copy->settle.Stop();
    copy->attempts = 0;
    copy->lastLength.reset();
    self->Attempt(copy);
  });
}

// One step of a settle round. With reads of 100, 250 and 250 bytes the third step finds the length
// steady; the first step can't succeed because `lastLength` was cleared.
void PanelActions::Attempt(const std::shared_ptr<Watched>& w) {
  // The file is complete once two reads 500 ms apart give the same length and it opens.
  ++w->attempts;
  int64_t length = 0, ns = 0;
  std::optional<int64_t> now;
  if (LocalState(w->file, length, ns)) now = length;
  // Testing `now` first keeps two reads of a missing file, both empty, from counting as equal.
  if (now && w->lastLength == now) {
    if (Sys::UniqueFd opened(::open(w->file.c_str(), O_RDONLY | O_CLOEXEC)); opened) {
      opened.reset();
      // An event without a real change ends the round here with no upload. An edit that keeps the
      // length is still seen by its time.
      if (length != w->knownLength || ns != w->knownNs) Upload(w, length, ns);
      return;
    }
  }
  // Bounds the wait for a file that keeps changing length, stays missing or can't be opened. A
  // later change event begins a fresh count.
  if (w->attempts >= SettleAttempts) {
    App::Log("sftp open: saved copy did not settle; not uploaded");
    return;
  }
  w->lastLength = now;
  std::weak_ptr<Watched> ww = w;
  std::weak_ptr<PanelActions> weak = weak_from_this();
  w->settle.Start(SettleStepMs, 0, [weak, ww] {
    auto self = weak.lock();
    auto copy = ww.lock();
    if (self && copy) self->Attempt(copy);
  });
}

// Sends a settled copy back unless the server's file changed. The worker gets values copied here
// on the UI thread and does not touch `w`, whose fields are updated in the posted part.
void PanelActions::Upload(const std::shared_ptr<Watched>& w, int64_t length, int64_t modifiedNs) {
  w->uploading = true;
  std::weak_ptr<Watched> ww = w;
  std::weak_ptr<PanelActions> weak = weak_from_this();
  auto runs = runs_;
  const std::string file = w->file, remote = w->remote, name = w->name;
  const auto size = w->remoteSize;
  const auto time = w->remoteTime;
  runs_->Spawn([weak, ww, runs, file, remote, name, size, time, length, modifiedNs] {
    std::exception_ptr error;
    bool conflict = false;
    Attributes after;
    try {
      auto client = runs->Client();
      const Attributes now = client->Stat(remote);
      // Either difference is a conflict: with 120 bytes at time 1000 remembered, 120 bytes at time
      // 1060 stops the upload. A value the server leaves out matches only one that was also
      // missing before.
      conflict = now.Size != size || now.MTime != time;
      if (!conflict) {
        LocalInStream in(file);
        SftpWrite::Save(*client, in, remote);
        // Saving changes the server's time, so the file is looked at again; with the old baseline
        // the next save would take this upload for someone else's change.
        after = client->Stat(remote);
      }
    } catch (...) {
      error = std::current_exception();
    }
    UI::UiTimer::Post([weak, ww, error, conflict, after, file, name, length, modifiedNs] {
      auto self = weak.lock();
      auto copy = ww.lock();
      if (!self || !copy) return;
      // Cleared whatever the outcome, and before Changed below; while it is set, the quiet timer
      // would do no more than set `again`.
      copy->uploading = false;
      SftpPanel* p = self->panel_;
      // After an error or a conflict the known state and the baseline stay as they were, so the
      // next save is compared with the same values again.
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          App::Log(std::string("sftp open: upload of a saved copy failed: ") + e.what());
          if (p) p->ShowFailure(Q(Lang::Tr("저장한 파일을 올리지 못했습니다: ")), e);
        }
      } else if (conflict) {
        App::Log("sftp open: the server's file changed since the copy was made; not uploaded");
        if (p) p->ShowError(Q(Lang::Tr(ChangedThereText)) + Q(file));
      } else {
        // These are the values read before the upload began. A save made during the transfer
        // therefore still differs from them, and the follow-up round uploads it.
        copy->knownLength = length;
        copy->knownNs = modifiedNs;
        copy->remoteSize = after.Size;
        copy->remoteTime = after.MTime;
        ++self->uploads_;
        const std::string when = QDateTime::currentDateTime().toString("HH:mm:ss").toStdString();
        if (p) p->ShowStatus(Q(Lang::TrFormat(SavedBackPattern, name, when)));
      }
      if (copy->again) {
        copy->again = false;
        self->Changed(copy);
      }
    });
  });
}

// Removes the contents first and the folder last, because RmDir takes an empty folder. An
// exception from a request ends the walk, and what was removed before it stays removed.
void PanelActions::DeleteTree(SftpClient& client, const std::string& path) {
  for (const Entry& e : client.ListDirectory(path)) {
    // Following "." would recurse without end, and ".." would climb to the parent and delete
    // there.
    if (e.Name == "." || e.Name == "..") continue;
    const std::string child = Sftp::JoinPath(path, e.Name);
    if (e.Attrs.IsDirectory() && !e.Attrs.IsSymlink()) DeleteTree(client, child);
    else client.Remove(child);
  }
  client.RmDir(path);
}

void PanelActions::Delete(const std::vector<Entry>& entries) {
  if (entries.empty() || !panel_) return;
  bool anyFolder = false;
  // Uses the same test as the removal below, so the warning about contents appears exactly when a
  // folder will be walked.
  for (const Entry& e : entries) anyFolder = anyFolder || (e.Attrs.IsDirectory() && !e.Attrs.IsSymlink());
  const QString title = entries.size() == 1 ? Q(Lang::TrFormat(DeleteOnePattern, entries.front().Name))
                                            : Q(Lang::TrFormat(DeleteManyPattern, int64_t(entries.size())));
  const QString message = anyFolder ? Q(Lang::Tr("폴더는 안의 모든 항목과 함께 삭제됩니다. 되돌릴 수 없습니다."))
                                    : Q(Lang::Tr("서버에서 삭제하면 되돌릴 수 없습니다."));
  const QString confirm = Q(Lang::Tr("삭제"));
  const bool yes = AskDelete ? AskDelete(Owner(), title, message, confirm)
                             : UI::Dialogs::Ask(Owner(), title, message, confirm, true);
  if (!yes) return;
  auto runs = runs_;
  runs_->Spawn([runs, entries] {
    int count = 0;
    std::exception_ptr error;
    try {
      auto client = runs->Client();
      for (const Entry& e : entries) {
        // Only a real folder is walked: a link to a folder is removed as the link it is.
        if (e.Attrs.IsDirectory() && !e.Attrs.IsSymlink()) DeleteTree(*client, e.FullName);
        else client->Remove(e.FullName);
        // Counts the chosen entries, not what lies inside them: a folder with fifty files adds 1.
        // An exception skips the entries that remain.
        ++count;
      }
    } catch (...) {
      error = std::current_exception();
    }
    App::Log("sftp delete: " + std::to_string(count) + " of " + std::to_string(entries.size()) + " removed");
    // The list is reloaded after a failure too, since some entries may already be gone.
    runs->ReloadThen([error, count](SftpPanel& p) {
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          p.ShowFailure(Q(Lang::Tr("삭제하지 못했습니다: ")), e);
        }
      } else if (count > 1) {
        p.ShowStatus(Q(Lang::TrFormat(DeletedPattern, int64_t(count))));
      }
    });
  });
}

void PanelActions::Rename(const Entry& entry) {
  if (!panel_) return;
  const QString title = Q(Lang::Tr("이름 바꾸기")), ok = Q(Lang::Tr("바꾸기"));
  auto answer = Prompt ? Prompt(Owner(), title, Q(entry.FullName), Q(entry.Name), ok)
                       : UI::Dialogs::Prompt(Owner(), title, Q(entry.FullName), Q(entry.Name), ok);
  // A closed dialog, an empty answer and an unchanged name all end without a request. The answer
  // is not trimmed, so spaces at its ends become part of the name.
  if (!answer || answer->isEmpty()) return;
  const std::string name = answer->toStdString();
  if (name == entry.Name) return;
  if (!UsableRemoteName(name)) {
    panel_->ShowError(Q(Lang::Tr("쓸 수 없는 이름입니다")));
    return;
  }
  // The entry stays in its folder: "/srv/a.txt" renamed to "b.txt" gives "/srv/b.txt".
  const std::string to = Sftp::JoinPath(Sftp::ParentOf(entry.FullName), name);
  auto runs = runs_;
  const std::string from = entry.FullName;
  runs_->Spawn([runs, from, to] {
    try {
      // The plain request: the server refuses it when the new name is taken.
      runs->Client()->Rename(from, to);
      // The empty function asks for the reload alone, with no message after it.
      runs->ReloadThen([](SftpPanel&) {});
    } catch (const std::exception&) {
      runs->PostFailure(Lang::Tr("이름을 바꾸지 못했습니다: "), std::current_exception());
    }
  });
}

void PanelActions::NewFolder() {
  if (!panel_) return;
  const QString title = Q(Lang::Tr("새 폴더")), ok = Q(Lang::Tr("만들기"));
  auto answer = Prompt ? Prompt(Owner(), title, Q(panel_->Folder()), QString(), ok)
                       : UI::Dialogs::Prompt(Owner(), title, Q(panel_->Folder()), QString(), ok);
  if (!answer) return;
  // Unlike in Rename, outer spaces are dropped: " logs " makes "logs", and an answer of spaces
  // alone makes nothing.
  const std::string name = answer->trimmed().toStdString();
  if (name.empty()) return;
  if (!UsableRemoteName(name)) {
    panel_->ShowError(Q(Lang::Tr("쓸 수 없는 이름입니다")));
    return;
  }
  // The full path is fixed before the worker starts, so browsing elsewhere meanwhile does not move
  // the new folder.
  const std::string path = Sftp::JoinPath(panel_->Folder(), name);
  auto runs = runs_;
  runs_->Spawn([runs, path] {
    try {
      runs->Client()->MkDir(path);
      runs->ReloadThen([](SftpPanel&) {});
    } catch (const std::exception&) {
      runs->PostFailure(Lang::Tr("폴더를 만들지 못했습니다: "), std::current_exception());
    }
  });
}

// Quotes by the rules of the host's system. Windows quoting can refuse a path; the user is then
// told, and the caller gets nothing to insert.
std::optional<std::string> PanelActions::QuotePath(const std::string& path) {
  if (!host_) return std::nullopt;
  if (!host_->IsWindows()) return Text::TermQuote::Posix(path);
  auto quoted = Text::TermQuote::Windows(path);
  if (!quoted && panel_) panel_->ShowError(Q(Lang::Tr("이 경로는 터미널에 안전하게 넣을 수 없습니다")));
  return quoted;
}

void PanelActions::SendLine(const std::string& text) {
  if (!host_) return;
  host_->SendText(text + LineEnd);
  // A host that is not an SshViewSide still gets the text, but no focus change follows.
  if (auto* side = dynamic_cast<SshViewSide*>(host_.get())) side->FocusTerminal();
}

// Can run twice, from the panel's closing operation and from its destruction; the second run finds
// no copies left.
void PanelActions::Closing() {
  runs_->Group().CancelAll();
  for (auto& w : watched_) {
    w->quiet.Stop();
    w->settle.Stop();
    // The watcher goes before its folder, so that deleting the copy raises no change events for
    // it.
    w->watcher.reset();
    std::error_code ec;
    fs::remove_all(w->folder, ec);
  }
  // Dropping these pointers lets the weak ones in uploads still under way come up empty, so their
  // results are ignored.
  watched_.clear();
}

}  // namespace Pylonar::Sftp
