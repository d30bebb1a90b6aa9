/*
 * Runs the uploads and downloads of an SFTP panel on detached worker threads and reports them to
 * the panel and the transfer list. UploadWork and DownloadWork follow one path: Start opens a
 * batch, a loop handles the files one by one, and End or Fail closes the batch and makes the
 * closing text. Each run has its own Run object with a stopper and counters, while the connection
 * behind core_ is shared and reached through Client under its lock. Workers reach the panel
 * through Post, which drops the call once the panel has gone.
 */
#include "main/ssh/sftp/ui/sftp_runs.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/failure_texts.h"

#include <sys/stat.h>

#include <thread>
#include <QDir>
#include <QFileDialog>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/ssh/sftp/ui/clash_dialog.h"
#include "main/ssh/sftp/ui/remote_paths.h"
#include "main/ssh/sftp/ui/sftp_properties.h"
#include "main/text/shell_quote.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;
using Activity::Transfers;
using Base::App;
using Base::Lang;

namespace {

using UI::Q;

// The texts of the end of a run.
constexpr const char* UploadDonePattern = "{0}개 파일을 올렸습니다";
constexpr const char* DownloadDonePattern = "{0}개 파일을 받았습니다";
constexpr const char* StoppedPattern = "중지했습니다: {0}개 파일 완료";
constexpr const char* SummarySeparator = " · ";
// A stopped batch finishes with the empty error text.
constexpr const char* StoppedResult = "";
constexpr const char* StopLogPrefix = "sftp run stopped: ";

// Tells a local refusal, including a read-only file system, from other errors. Exceptions of
// std::filesystem derive from std::system_error, so a failed create_directories is recognised here
// too.
bool IsLocalAccessDenied(const std::exception& e) {
  auto* s = dynamic_cast<const std::system_error*>(&e);
  if (!s) return false;
  const int c = s->code().value();
  return c == EACCES || c == EPERM || c == EROFS;
}

// The server counts seconds while clashes are compared in milliseconds. A missing time becomes 0.
int64_t ModifiedMs(const Attributes& a) { return int64_t(a.MTime.value_or(0)) * 1000; }

}  // namespace

// State of one batch. batch stays null until Start has run, and clash stays null for a download to
// one chosen path, so both are tested before use on paths where they may be missing.
struct PanelRuns::Run {
  bool upload = false;
  std::shared_ptr<ClashRule> clash;
  std::shared_ptr<Stopper> stopper = std::make_shared<Stopper>();
  Transfers::BatchPtr batch;
  int done = 0;
  int remaining = 0;
  // Dismissing the clash question ends the run like a stop, though the stopper itself is not set
  // by it here.
  bool Stopped() const { return stopper->Stopped() || (clash && clash->Dismissed()); }
  // The address serves as the key under which FailureTexts collects the failures of this run. The
  // key must be forgotten before the Run is freed, since a later Run could get the same address
  // and inherit them.
  const void* Owner() const { return this; }
};

// The order matters: the object must be owned by a shared_ptr before Neighbours takes a weak
// pointer to it, and the panel must exist before Bind can read its core and host.
std::pair<SftpPanel*, std::shared_ptr<PanelRuns>> PanelRuns::NewPanel(IFileHost* host,
                                                                     const std::optional<QString>& title,
                                                                     SftpPanel::Operations ops) {
  auto runs = std::make_shared<PanelRuns>();
  auto* panel = new SftpPanel(host, title, runs->Neighbours(std::move(ops)));
  runs->Bind(panel);
  return {panel, runs};
}

SftpPanel::Operations PanelRuns::Neighbours(SftpPanel::Operations ops) {
  // The panel keeps its neighbours, and through them this object, for its whole life.
  std::weak_ptr<PanelRuns> weak = weak_from_this();
  // Wraps a handler so that it does nothing once this object has gone. The wrapper returns
  // nothing, so the futures of the uploads and downloads are dropped here.
  auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, args...);
    };
  };
  ops.UploadPaths = with([](PanelRuns& r, const std::string& f, const std::vector<std::string>& p) { r.UploadPaths(f, p); });
  ops.PickUpload = with([](PanelRuns& r) { r.PickUpload(); });
  ops.DownloadToLocal = with([](PanelRuns& r, const std::vector<Entry>& e) { r.DownloadToLocal(e); });
  ops.Download = with([](PanelRuns& r, const Entry& e) { r.Download(e); });
  ops.ShowProperties = with([](PanelRuns& r, const Entry& e) { r.ShowProperties(e); });
  return ops;
}

void PanelRuns::Bind(SftpPanel* panel) {
  panel_ = panel;
  // The core is shared with the panel, so workers can still lock it and find the host cleared
  // after the panel has been destroyed.
  core_ = panel->core_;
  host_ = panel->SavedHost();
  // The neighbours hold this object only weakly: the panel keeps it while it lives. Once the panel
  // has gone its file host may go too, so runs still working open no new connection.
  auto keep = shared_from_this();
  // The captured strong pointer keeps this object alive for as long as the panel's connection
  // exists. The lock is the one Client holds, so the host is not cleared in the middle of opening
  // a connection.
  QObject::connect(panel, &QObject::destroyed, [keep] {
    std::lock_guard<std::mutex> l(keep->core_->lock);
    keep->core_->host = nullptr;
  });
}

// Gives a worker the shared client or throws when the panel has gone. The lock is held throughout
// EnsureClient, so two runs cannot enter it together through this method.
std::shared_ptr<SftpClient> PanelRuns::Client() {
  std::lock_guard<std::mutex> l(core_->lock);
  if (!core_->host) throw Ssh::SshError(Lang::Tr("연결이 닫혔습니다"));
  return SftpPanel::EnsureClient(*core_);
}

Hosts::Host PanelRuns::SavedHost() const { return host_; }

// Runs work on a detached thread that holds a strong pointer to this object, which is why callers
// may capture a plain this. The future only tells that work has ended: a std::exception is logged
// here and does not reach whoever waits.
std::shared_future<void> PanelRuns::Spawn(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> f = done->get_future().share();
  std::thread([self = shared_from_this(), work = std::move(work), done] {
    try {
      work();
    } catch (const std::exception& e) {
      App::Log(std::string("sftp run: worker failed: ") + e.what());
    }
    // Comes after the catch, so a waiter is released after a logged failure as well.
    done->set_value();
  }).detach();
  return f;
}

void PanelRuns::Post(std::function<void(SftpPanel&)> fn) {
  QPointer<SftpPanel> panel = panel_;
  UI::UiTimer::Post([panel, fn = std::move(fn)] {
    // Tested when the function runs, not when it is posted, because the panel may be destroyed in
    // between.
    if (panel) fn(*panel);
  });
}

void PanelRuns::Status(const std::string& text) {
  Post([text](SftpPanel& p) { p.ShowStatus(Q(text)); });
}

void PanelRuns::ReloadThen(const std::string& text) {
  ReloadThen([text](SftpPanel& p) { p.ShowStatus(Q(text)); });
}

void PanelRuns::ReloadThen(std::function<void(SftpPanel&)> then) {
  // The reload shows its own loading and ready texts: what follows is shown after it.
  Post([then](SftpPanel& p) {
    // Without a folder there is no navigation to wait for, so the follow-up runs at once.
    if (p.Folder().empty()) {
      p.Current();
      then(p);
      return;
    }
    std::shared_future<void> reload = p.Navigate(p.Folder());
    QPointer<SftpPanel> panel = &p;
    // Waiting here would block the UI thread for the whole reload. A small thread waits instead
    // and posts the follow-up back, where the panel is tested again.
    std::thread([reload, panel, then] {
      reload.wait();
      UI::UiTimer::Post([panel, then] {
        if (panel) then(*panel);
      });
    }).detach();
  });
}

// Carries the exception to the UI thread as a pointer and rethrows it there, so ShowFailure and
// NoteFailure see its real type. Anything not derived from std::exception is dropped silently.
void PanelRuns::PostFailure(const std::string& prefix, std::exception_ptr error) {
  Post([prefix, error](SftpPanel& p) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      p.ShowFailure(Q(prefix), e);
      p.NoteFailure(e);
    } catch (...) {
    }
  });
}

// "/home/docs//" becomes "/home/docs", while "/" stays as it is. Without this the filename() of a
// path ending in a slash would be empty and the upload would have no name.
std::string PanelRuns::TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Lists a remote folder once and keys it by name, so that name clashes can be looked up without
// asking the server for each file.
PanelRuns::Snapshot PanelRuns::RemoteEntries(SftpClient& client, const std::string& folder) {
  Snapshot out;
  for (const Entry& e : client.ListDirectory(folder)) {
    if (e.Name == "." || e.Name == "..") continue;
    out[e.Name] = SftpPanel::There{e.Attrs.IsDirectory(), int64_t(e.Attrs.Size.value_or(0)), ModifiedMs(e.Attrs)};
  }
  return out;
}

// Looks up the panel's window for the clash dialog, so it is called before Spawn and not on the
// worker. MakeAsker, when set, replaces the dialog.
std::shared_ptr<PanelRuns::Run> PanelRuns::NewRun(bool upload) {
  auto run = std::make_shared<Run>();
  run->upload = upload;
  QPointer<QWidget> owner = panel_ ? panel_->window() : nullptr;
  run->clash = std::make_shared<ClashRule>(upload, MakeAsker ? MakeAsker(upload) : ClashDialog::For(owner, upload));
  return run;
}

// Opens the batch that Advance, MarkFailed and Finish work on, so it must come before the first
// file is moved.
void PanelRuns::Start(Run& run, const TransferSteps::FileList& files, std::function<void()> repeat) {
  const Hosts::Host host = SavedHost();
  run.batch = group_.Start(run.upload, host.Title(), Peer, files);
  // The batch can outlive the run. Through a weak pointer a late cancel finds no stopper and does
  // nothing.
  std::weak_ptr<Stopper> stopper = run.stopper;
  Transfers::SetCancel(run.batch, [stopper] {
    if (auto s = stopper.lock()) s->Stop();
  });
  std::weak_ptr<PanelRuns> weak = weak_from_this();
  Transfers::SetRetry(run.batch, [weak, repeat] {
    UI::UiTimer::Post([weak, repeat] {
      // A retry starts from the UI thread and only while the panel is there, since repeat enters
      // through methods that read the panel.
      if (auto self = weak.lock(); self && self->panel_) repeat();
    });
  });
}

// Returns the function that a transfer calls with its byte count. It captures a plain this, so it
// may be used only while a worker or caller keeps this object alive.
Progress PanelRuns::StatusProgress(Run& run, const std::string& name, const std::string& relative, int64_t size) {
  // One status text per whole percent keeps the UI thread from being flooded.
  auto last = std::make_shared<int>(-1);
  auto batch = run.batch;
  auto stopper = run.stopper;
  return [this, last, batch, stopper, name, relative, size](uint64_t bytes) {
    // An empty or unknown size counts as 100 and avoids a division by zero. Otherwise 50 of 200
    // bytes give 5000 / 200 = 25.
    const int percent = size <= 0 ? 100 : int(int64_t(bytes) * 100 / size);
    // After a stop no more percentages are posted, so they do not follow the closing text. The
    // batch below still receives every count.
    if (!stopper->Stopped() && percent != *last) {
      *last = percent;
      Status(name + " " + std::to_string(percent) + "%");
    }
    Transfers::Advance(batch, relative, int64_t(bytes), size);
  };
}

// Closes a run whose loop ended without an exception. A stop wins over collected failures;
// otherwise their summary becomes the error of the batch and is added to the status text. The
// summary is read first because Forget discards it.
std::string PanelRuns::End(Run& run, const std::string& place) {
  const std::string summary = FailureTexts::Summary(run.Owner());
  std::string text;
  if (run.Stopped()) {
    Transfers::Finish(run.batch, std::string(StoppedResult), place);
    text = Base::LangCount::Tr(StoppedPattern, int64_t(run.done));
  } else {
    Transfers::Finish(run.batch, summary.empty() ? std::nullopt : std::optional(summary), place);
    text = Base::LangCount::Tr(run.upload ? UploadDonePattern : DownloadDonePattern, int64_t(run.done));
    if (!summary.empty()) text += SummarySeparator + summary;
  }
  FailureTexts::Forget(run.Owner());
  return text;
}

// Closes a run that an exception ended. The batch may still be null, as when a download cannot
// connect before Start, and is then left out.
void PanelRuns::Fail(Run& run, std::exception_ptr error, const std::string& place) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Stopping can itself make the transfer throw, so after a stop the error is only logged and
    // the run is reported as stopped.
    if (run.stopper->Stopped()) {
      if (run.batch) Transfers::Finish(run.batch, std::string(StoppedResult), place);
      const std::string text = Base::LangCount::Tr(StoppedPattern, int64_t(run.done));
      App::Log(StopLogPrefix + std::string(e.what()));
      // Files finished before the stop are already in place: an upload reloads the remote folder
      // to show them, a download tells the local side.
      if (run.upload) {
        ReloadThen(text);
      } else {
        Status(text);
        Landed();
      }
    } else {
      if (run.batch) Transfers::Finish(run.batch, FailureTexts::For(e, SavedHost()), place);
      PostFailure(run.upload ? Lang::Tr("올리지 못했습니다") : Lang::Tr("받지 못했습니다"), error);
    }
  } catch (...) {
    if (run.batch) Transfers::Finish(run.batch, Lang::Tr("알 수 없는 오류"), place);
  }
  FailureTexts::Forget(run.Owner());
}

// Posted, so DownloadsLanded runs on the UI thread and is skipped when the panel has gone.
void PanelRuns::Landed() {
  std::weak_ptr<PanelRuns> weak = weak_from_this();
  Post([weak](SftpPanel&) {
    if (auto self = weak.lock()) self->DownloadsLanded();
  });
}

// ---- Uploads ----

std::shared_future<void> PanelRuns::UploadPaths(const std::string& folder, const std::vector<std::string>& paths) {
  auto run = NewRun(true);
  return Spawn([this, run, folder, paths] { UploadWork(*run, folder, paths); });
}

void PanelRuns::PickUpload() {
  if (!panel_) return;
  try {
    QStringList files = QFileDialog::getOpenFileNames(panel_->window(), Q(Lang::Tr("올릴 파일 선택")));
    std::vector<std::string> paths;
    for (const QString& f : files)
      if (!f.isEmpty()) paths.push_back(f.toStdString());
    // The file dialog runs its own event loop, during which the panel may be destroyed, so it is
    // tested again.
    if (!paths.empty() && panel_) UploadPaths(panel_->Folder(), paths);
  } catch (const std::exception& e) {
    if (panel_) panel_->ShowFailure(Q(Lang::Tr("파일을 고르지 못했습니다")), e);
  }
}

void PanelRuns::UploadWork(Run& run, const std::string& folder, const std::vector<std::string>& paths) {
  try {
    TransferSteps::FileList list;
    for (const std::string& p : paths) {
      const fs::path path = TrimTrailingSlashes(p);
      TransferSteps::ListLocal(path, path.filename().string(), list);
    }
    std::weak_ptr<PanelRuns> weak = weak_from_this();
    // The batch is opened before the connection, so a failure to connect is recorded in it and can
    // be retried with the same paths.
    Start(run, list, [weak, folder, paths] {
      if (auto self = weak.lock()) self->UploadPaths(folder, paths);
    });
    Transfers::SetRemote(run.batch, folder, SavedHost().Id);
    std::shared_ptr<SftpClient> client = Client();
    run.remaining = int(list.size());
    Snapshot snapshot = RemoteEntries(*client, folder);
    for (const std::string& p : paths) {
      if (run.Stopped()) break;
      const fs::path path = TrimTrailingSlashes(p);
      const std::string name = path.filename().string();
      std::error_code ec;
      // The error code form does not throw. A path that cannot be examined counts as a file, and
      // UploadFile then reports why it cannot be opened.
      if (fs::is_directory(path, ec)) {
        run.done +=
            UploadFolder(run, *client, path.string(), Sftp::JoinPath(folder, name), name, snapshot.count(name) != 0);
      } else {
        // Counted down first, so the clash question gets the number of files after this one.
        --run.remaining;
        if (UploadFile(run, *client, path.string(), folder, name, snapshot, name)) ++run.done;
      }
    }
    ReloadThen(End(run, ""));
  } catch (...) {
    Fail(run, std::current_exception(), "");
  }
}

// Sends one file and returns true only if it was stored. Skipped and refused files return false
// and the run goes on; other transfer errors are thrown and end the run.
bool PanelRuns::UploadFile(Run& run, SftpClient& client, const std::string& local, const std::string& folder,
                           const std::string& name, Snapshot& snapshot, const std::string& relative) {
  struct stat st {};
  const bool present = ::stat(local.c_str(), &st) == 0;
  const int64_t length = present ? int64_t(st.st_size) : 0;
  // Reports the file as fully handled even if it was skipped, so that the progress of the batch
  // can still reach its end.
  auto complete = [&] { Transfers::Advance(run.batch, relative, length, length); };
  std::string target = name;
  if (auto it = snapshot.find(name); it != snapshot.end()) {
    // A file never replaces a remote folder of the same name; it is left out without a question.
    if (it->second.IsDirectory) {
      complete();
      return false;
    }
    // Seconds and nanoseconds become milliseconds: 12 s and 345000000 ns give 12000 + 345 = 12345.
    const int64_t localMs = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    ClashRule::Choice choice =
        run.clash->Decide({name, length, localMs, it->second.Size, it->second.Modified, run.remaining});
    if (choice == ClashRule::Choice::Skip) {
      complete();
      return false;
    }
    // The new name is chosen against the snapshot. Any choice other than skip or rename keeps the
    // name and writes over the remote file.
    if (choice == ClashRule::Choice::Rename)
      target = TransferSteps::FreeName(name, [&](const std::string& n) { return snapshot.count(n) == 0; });
  }
  std::shared_ptr<LocalInStream> in;
  try {
    in = std::make_shared<LocalInStream>(local);
  } catch (const std::exception& e) {
    FailureTexts::LogItem(run.Owner(), relative, e);
    Transfers::MarkFailed(run.batch, relative);
    if (present) complete();
    return false;
  }
  // Lets a stop reach the stream that is being read. It is detached again on success and on
  // failure, so the stopper does not hold on to a finished file.
  run.stopper->Attach(in);
  try {
    SftpWrite::Save(client, *in, Sftp::JoinPath(folder, target), StatusProgress(run, name, relative, length));
  } catch (const std::exception& e) {
    run.stopper->Attach(nullptr);
    // Only a refused permission is a matter of this one file. A stop or a broken connection would
    // hit the following files too, so it goes up to Fail.
    if (run.stopper->Stopped() || !IsPermissionDenied(e)) throw;
    FailureTexts::LogItem(run.Owner(), relative, e);
    Transfers::MarkFailed(run.batch, relative);
    complete();
    return false;
  }
  run.stopper->Attach(nullptr);
  complete();
  // Makes the new file visible to later checks: if /a/x.txt and /b/x.txt are sent together, the
  // second one meets the first as a clash.
  snapshot[target] = SftpPanel::There{false, length, Sys::UnixMs()};
  return true;
}

// Uploads the files of one folder, then descends into its subfolders, and returns how many files
// were stored. relative grows with the depth, as in "docs/img/a.png", and names the file within
// the batch.
int PanelRuns::UploadFolder(Run& run, SftpClient& client, const std::string& local, const std::string& remote,
                            const std::string& relative, bool exists) {
  Snapshot snapshot;
  try {
    // A folder that was just created is empty, so its snapshot needs no listing.
    if (exists) snapshot = RemoteEntries(client, remote);
    else client.MkDir(remote);
  } catch (const std::exception& e) {
    if (run.stopper->Stopped() || !IsPermissionDenied(e)) throw;
    FailureTexts::LogItem(run.Owner(), relative, e);
    // When the folder may not be listed or created, its whole subtree is left out and the run
    // continues beside it.
    return 0;
  }
  std::vector<fs::path> files, folders;
  std::error_code ec;
  // Gathers the entries first, with calls that report through ec instead of throwing; an error
  // ends the listing and what was found so far is uploaded.
  for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) folders.push_back(it->path());
    else files.push_back(it->path());
  }
  int uploaded = 0;
  for (const fs::path& f : files) {
    if (run.Stopped()) return uploaded;
    --run.remaining;
    const std::string name = f.filename().string();
    if (UploadFile(run, client, f.string(), remote, name, snapshot, relative + "/" + name)) ++uploaded;
  }
  for (const fs::path& d : folders) {
    if (run.Stopped()) return uploaded;
    const std::string name = d.filename().string();
    auto it = snapshot.find(name);
    // A remote file with this name does not count as a folder, so the call below tries to create
    // one.
    const bool folderThere = it != snapshot.end() && it->second.IsDirectory;
    uploaded += UploadFolder(run, client, d.string(), remote + "/" + name, relative + "/" + name, folderThere);
  }
  return uploaded;
}

// ---- Downloads ----

std::optional<std::shared_future<void>> PanelRuns::DownloadToLocal(const std::vector<Entry>& entries) {
  // Returns no future when there is nowhere to download to or nothing to download. The local
  // folder is read here, before the worker starts, and stays fixed for the run.
  if (!panel_ || !panel_->LocalFolder || entries.empty()) return std::nullopt;
  const std::string folder = panel_->LocalFolder();
  if (folder.empty()) return std::nullopt;
  auto run = NewRun(false);
  panel_->ShowStatus(Q(Lang::Tr("받을 파일을 준비하는 중…")));
  return Spawn([this, run, entries, folder] { DownloadWork(*run, entries, folder); });
}

void PanelRuns::DownloadWork(Run& run, const std::vector<Entry>& entries, const std::string& folder) {
  try {
    std::shared_ptr<SftpClient> client = Client();
    TransferSteps::RemoteList pairs;
    // The selected entries are expanded completely before the batch starts, because Start needs
    // the list of files with their sizes. This is also why the connection comes first here, unlike
    // in an upload.
    for (const Entry& e : entries) TransferSteps::CollectRemote(*client, e, Text::TermQuote::LeafName(e.Name), pairs);
    TransferSteps::FileList files;
    for (const auto& [relative, entry] : pairs) files.emplace_back(relative, int64_t(entry.Attrs.Size.value_or(0)));
    std::weak_ptr<PanelRuns> weak = weak_from_this();
    // A retry goes through DownloadToLocal again and so uses the local folder that is open at that
    // time.
    Start(run, files, [weak, entries] {
      if (auto self = weak.lock()) self->DownloadToLocal(entries);
    });
    run.remaining = int(pairs.size());
    for (const auto& [relative, entry] : pairs) {
      if (run.Stopped()) break;
      --run.remaining;
      // A name that would leave the chosen folder is skipped.
      std::optional<fs::path> target = TransferSteps::DownloadTarget(folder, relative);
      if (!target) continue;
      if (DownloadFile(run, *client, entry, *target, relative)) ++run.done;
    }
    Status(End(run, folder));
    Landed();
  } catch (...) {
    Fail(run, std::current_exception(), folder);
  }
}

// The full name follows the port directly, so its leading slash is the separator: port 22 and
// /srv/a.txt give ":22/srv/a.txt".
std::string PanelRuns::Origin(const Entry& entry) const {
  const Hosts::Host host = SavedHost();
  return "sftp://" + host.Address + ":" + std::to_string(host.Port) + entry.FullName;
}

// Mirrors UploadFile for the other direction, but looks at the disk for each file instead of a
// snapshot. True means that the file was downloaded.
bool PanelRuns::DownloadFile(Run& run, SftpClient& client, const Entry& entry, fs::path path,
                             const std::string& relative) {
  const int64_t size = int64_t(entry.Attrs.Size.value_or(0));
  auto complete = [&] { Transfers::Advance(run.batch, relative, size, size); };
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    complete();
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    const int64_t localMs = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    ClashRule::Choice choice =
        run.clash->Decide({entry.Name, size, ModifiedMs(entry.Attrs), int64_t(st.st_size), localMs, run.remaining});
    if (choice == ClashRule::Choice::Skip) {
      complete();
      return false;
    }
    if (choice == ClashRule::Choice::Rename) {
      const fs::path parent = path.parent_path();
      path = parent / TransferSteps::FreeName(path.filename().string(), [&](const std::string& n) {
               std::error_code e2;
               // symlink_status does not follow links, so a link whose target is missing still
               // counts as a taken name.
               return !fs::exists(fs::symlink_status(parent / n, e2));
             });
    }
  }
  try {
    // Files from subfolders need their local folders first. A refusal here is handled like a
    // refused write: the file is marked as failed and the run goes on.
    fs::create_directories(path.parent_path());
    SftpRead::Download(client, entry, path, *run.stopper, StatusProgress(run, entry.Name, relative, size));
  } catch (const std::exception& e) {
    if (run.stopper->Stopped() || !(IsPermissionDenied(e) || IsLocalAccessDenied(e))) throw;
    FailureTexts::LogItem(run.Owner(), relative, e);
    Transfers::MarkFailed(run.batch, relative);
    complete();
    return false;
  }
  // Reached only after the download returned without throwing, so a broken download is not marked
  // with its origin.
  TransferSteps::MarkDownloaded(path, Origin(entry));
  complete();
  return true;
}

void PanelRuns::Download(const Entry& entry) {
  if (!panel_) return;
  // With a local folder at hand the entry goes there and clashes are asked about; otherwise the
  // user picks a path.
  if (panel_->LocalFolder) {
    DownloadToLocal({entry});
    return;
  }
  try {
    const QString suggested = QDir::home().filePath(Q(Text::TermQuote::LeafName(entry.Name)));
    const QString path = QFileDialog::getSaveFileName(panel_->window(), Q(Lang::Tr("받을 곳 선택")), suggested);
    if (!path.isEmpty() && panel_) DownloadAs(entry, path.toStdString());
  } catch (const std::exception& e) {
    if (panel_) panel_->ShowFailure(Q(Lang::Tr("저장할 곳을 고르지 못했습니다")), e);
  }
}

std::shared_future<void> PanelRuns::DownloadAs(const Entry& entry, const std::string& localPath) {
  // This run gets no clash rule, because the user has already chosen the exact target path.
  auto run = std::make_shared<Run>();
  return Spawn([this, run, entry, localPath] { DownloadAsWork(*run, entry, localPath); });
}

void PanelRuns::DownloadAsWork(Run& run, const Entry& entry, const std::string& localPath) {
  const std::string folder = fs::path(localPath).parent_path().string();
  // A bare name such as "a.txt" has an empty parent path, which stands for the current folder.
  const std::string place = folder.empty() ? std::string(".") : folder;
  try {
    std::weak_ptr<PanelRuns> weak = weak_from_this();
    FetchOne(run, entry, localPath, place, [weak, entry, localPath] {
      if (auto self = weak.lock()) self->DownloadAs(entry, localPath);
    });
    // FetchOne has already finished the batch at this point, so only the status text and the
    // notice to the local side remain.
    Status(Lang::TrFormat("{0} 파일을 받았습니다", entry.Name));
    Landed();
  } catch (...) {
    if (run.stopper->Stopped()) {
      if (run.batch) Transfers::Finish(run.batch, std::string(StoppedResult), place);
      Status(Lang::Tr("받기를 중지했습니다"));
      try {
        // Rethrows the exception being handled just to reach its text for the log. It is caught
        // again right here, so it does not leave the worker.
        throw;
      } catch (const std::exception& e) {
        App::Log(StopLogPrefix + std::string(e.what()));
      } catch (...) {
      }
      return;
    }
    Fail(run, std::current_exception(), place);
  }
}

// Downloads one file in a batch of its own and finishes that batch only on success. When it
// throws, the caller has to finish the batch.
void PanelRuns::FetchOne(Run& run, const Entry& entry, const std::string& localPath, const std::string& place,
                         std::function<void()> repeat) {
  const int64_t size = int64_t(entry.Attrs.Size.value_or(0));
  Start(run, {{entry.Name, size}}, std::move(repeat));
  std::shared_ptr<SftpClient> client = Client();
  SftpRead::Download(*client, entry, localPath, *run.stopper, StatusProgress(run, entry.Name, entry.Name, size));
  TransferSteps::MarkDownloaded(localPath, Origin(entry));
  Transfers::Advance(run.batch, entry.Name, size, size);
  Transfers::Finish(run.batch, std::nullopt, place);
}

// Works on the calling thread and returns when the file is there. A failure closes the batch and
// is then thrown on, so the caller learns of it too. The Run can live on the stack because the
// batch callbacks hold its stopper only weakly.
void PanelRuns::DownloadCopy(const Entry& entry, const std::string& localPath, std::function<void()> repeat) {
  Run run;
  const std::string place = fs::path(localPath).parent_path().string();
  try {
    FetchOne(run, entry, localPath, place, std::move(repeat));
  } catch (const std::exception& e) {
    if (run.batch)
      Transfers::Finish(run.batch, run.stopper->Stopped() ? std::string(StoppedResult) : FailureTexts::For(e, SavedHost()),
                        place);
    throw;
  } catch (...) {
    if (run.batch) Transfers::Finish(run.batch, Lang::Tr("알 수 없는 오류"), place);
    throw;
  }
}

void PanelRuns::ShowProperties(const Entry& entry) { SftpProperties::Show(shared_from_this(), entry); }

}  // namespace Pylonar::Sftp
