/*
 * Runs a folder synchronisation in either direction as one batch of the transfer queue.
 * UploadItems and DownloadItems follow the same path: start the batch, arm its stop action, then
 * for each item check the target against what the comparison showed, copy it and advance the
 * progress. Finish turns the way the loop ended into both the Outcome and the batch's final state,
 * so it has to be reached on normal and on failing exits. The Stopper is shared between the
 * running loop and the queue's cancel action.
 */
#include "main/ssh/sftp/folders/folder_sync.h"

#include <sys/stat.h>

#include <set>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/transfer_steps.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;
using Activity::Transfers;

namespace {

struct Batch {
  Transfers::BatchPtr batch;
  std::shared_ptr<Stopper> stopper = std::make_shared<Stopper>();
};

// Only registers the batch; the caller still has to call ArmStop before a cancel can reach the
// loop. The context's Group is used without a check, so it must be set.
Batch StartBatch(const FolderSync::Context& c, bool upload, const std::vector<Transfers::FileSpec>& files) {
  Batch b;
  b.batch = c.Group->Start(upload, c.Title, FolderSync::Peer, files);
  return b;
}

// The cancel action holds the stopper weakly, so a batch that stays listed after its run does not
// keep the stopper alive, and a late cancel does nothing.
void ArmStop(Batch& b) {
  std::weak_ptr<Stopper> weak = b.stopper;
  Transfers::SetCancel(b.batch, [weak] {
    if (auto s = weak.lock()) s->Stop();
  });
}

// The remote file at `path` as it is now; none when there is none.
std::optional<Attributes> RemoteNow(SftpClient& client, const std::string& path) {
  try {
    return client.LStat(path);
  } catch (const SftpError& e) {
    // Only a missing file counts as absent. Other errors, such as a refused permission, go on to
    // end the run, because reading them as absent would let RemoteUnchanged pass the target for
    // writing.
    if (e.Code() == Status::NoSuchFile) return std::nullopt;
    throw;
  }
}

// Whether the target still is what the comparison showed (absent when it showed none).
bool RemoteUnchanged(const std::optional<Attributes>& now, const std::optional<Entry>& seen) {
  // With nothing seen, any file there now means it appeared since: seen none and now 5 bytes gives
  // false, so the upload is skipped.
  if (!seen) return !now;
  if (!now) return true;  // gone since: writing it loses nothing
  return now->Size == seen->Attrs.Size && now->MTime == seen->Attrs.MTime;
}

bool LocalUnchanged(const fs::path& target, const std::optional<FolderCompare::LocalFile>& seen) {
  // lstat does not follow links, so even a dangling link at the target counts as existing and is
  // left alone when the comparison showed no file.
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!seen) return !exists;
  if (!exists) return true;
  auto now = FolderCompare::ReadLocal(target);
  // An existing target that ReadLocal gives nothing for counts as changed.
  return now && now->Length == seen->Length && now->ModifiedMs == seen->ModifiedMs;
}

std::string SkipText(const FolderSync::Outcome& o) {
  std::string text;
  if (!o.Changed.empty())
    text += Base::Lang::TrFormat("비교한 뒤에 바뀐 파일 {0}개는 덮어쓰지 않았습니다.", o.Changed.size());
  if (!o.Outside.empty()) {
    if (!text.empty()) text += " ";
    text += Base::Lang::TrFormat("받을 폴더 밖을 가리키는 파일 {0}개는 건너뛰었습니다.", o.Outside.size());
  }
  return text;
}

// Must be called from inside the catch handler when error is set, since std::current_exception is
// empty elsewhere. The batch's error text has three meanings: none is success, an empty text is a
// stop, and other text is the reason shown.
void Finish(const Batch& b, FolderSync::Outcome& o, const std::exception* error, const FolderSync::Context& c,
            const std::string& note) {
  // The stopper is asked before the error is read as a failure, because a stop in the middle of a
  // file also arrives here as an exception.
  if (error != nullptr && b.stopper->Stopped()) {
    o.How = FolderSync::End::Stopped;
    Transfers::Finish(b.batch, std::string(), std::string());
    return;
  }
  if (error != nullptr) {
    o.How = FolderSync::End::Failed;
    o.Error = std::current_exception();
    o.ErrorText = c.FailureText ? c.FailureText(*error) : std::string(error->what());
    Transfers::Finish(b.batch, o.ErrorText, std::string());
    return;
  }
  o.How = FolderSync::End::Done;
  // Files left alone are no success: the batch ends with the reason.
  if (o.Skipped())
    Transfers::Finish(b.batch, SkipText(o), std::string());
  else
    Transfers::Finish(b.batch, std::nullopt, note);
}

}  // namespace

FolderSync::Outcome FolderSync::UploadItems(const Context& c, const std::string& remoteFolder,
                                            const std::vector<UploadItem>& items) {
  std::vector<Transfers::FileSpec> files;
  for (const auto& i : items) files.emplace_back(i.Path, i.Local.Length);
  Batch b = StartBatch(c, true, files);
  Transfers::SetRemote(b.batch, remoteFolder, c.HostId);
  ArmStop(b);
  Outcome o;
  try {
    // Connecting happens inside the try, so a failed connection still finishes the batch that is
    // already in the queue.
    std::shared_ptr<SftpClient> client = c.Client();
    // Trailing slashes go so that targets join with exactly one: "/srv/" gives "/srv/a.txt", and
    // "/" becomes empty and gives "/a.txt".
    std::string root = remoteFolder;
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::set<std::string> ensured;
    for (const auto& item : items) {
      if (b.stopper->Stopped()) break;
      const std::string target = root + "/" + item.Path;
      // The folders on the way, each asked about once per run.
      std::string folder = root;
      // Walks the slashes from the top down, so a parent exists before its child is made. For
      // "a/b/c.txt" it visits root/a, then root/a/b; no slash follows, so the file name is never
      // taken for a folder.
      for (size_t start = 0, slash; (slash = item.Path.find('/', start)) != std::string::npos; start = slash + 1) {
        folder += "/" + item.Path.substr(start, slash - start);
        if (!ensured.insert(folder).second) continue;
        ++o.FoldersChecked;
        if (!RemoteNow(*client, folder)) client->MkDir(folder);
      }
      if (!RemoteUnchanged(RemoteNow(*client, target), item.Seen)) {
        o.Changed.push_back(item.Path);
        Transfers::MarkFailed(b.batch, item.Path);
        continue;
      }
      auto stream = std::make_shared<LocalInStream>(item.Local.FullPath);
      // Attached for the length of the copy, so that a stop can reach the stream being read, and
      // detached once the file is complete.
      b.stopper->Attach(stream);
      const int64_t size = stream->Length();
      SftpWrite::Save(*client, *stream, target,
                      [&](uint64_t done) { Transfers::Advance(b.batch, item.Path, static_cast<int64_t>(done), size); });
      // The time of the content just sent, so that the next comparison finds both equal.
      SftpRead::SetRemoteTime(*client, target, stream->ModifiedMs() / 1000);
      Transfers::Advance(b.batch, item.Path, size, size);
      b.stopper->Attach(nullptr);
      ++o.Copied;
      if (c.Landed) c.Landed(item.Path);
    }
    Finish(b, o, nullptr, c, std::string());
  } catch (const std::exception& e) {
    Finish(b, o, &e, c, std::string());
  }
  return o;
}

FolderSync::Outcome FolderSync::DownloadItems(const Context& c, const std::string& localFolder,
                                              const std::vector<DownloadItem>& items) {
  std::vector<Transfers::FileSpec> files;
  for (const auto& i : items) files.emplace_back(i.Path, FolderCompare::RemoteSize(i.Remote));
  Batch b = StartBatch(c, false, files);
  ArmStop(b);
  Outcome o;
  try {
    std::shared_ptr<SftpClient> client = c.Client();
    for (const auto& item : items) {
      if (b.stopper->Stopped()) break;
      auto target = TransferSteps::DownloadTarget(localFolder, item.Path);
      // No target means the relative path would leave the local folder, as "../evil.txt" does.
      // This is checked before anything on disk is touched.
      if (!target) {
        o.Outside.push_back(item.Path);
        Transfers::MarkFailed(b.batch, item.Path);
        continue;
      }
      if (!LocalUnchanged(*target, item.Seen)) {
        o.Changed.push_back(item.Path);
        Transfers::MarkFailed(b.batch, item.Path);
        continue;
      }
      // Made only after both checks, so a skipped file leaves no new folders behind.
      fs::create_directories(target->parent_path());
      const int64_t size = FolderCompare::RemoteSize(item.Remote);
      SftpRead::Download(*client, item.Remote, *target, *b.stopper,
                         [&](uint64_t done) { Transfers::Advance(b.batch, item.Path, static_cast<int64_t>(done), size); });
      Transfers::Advance(b.batch, item.Path, size, size);
      ++o.Copied;
      if (c.Landed) c.Landed(item.Path);
    }
    Finish(b, o, nullptr, c, localFolder);
  } catch (const std::exception& e) {
    Finish(b, o, &e, c, std::string());
  }
  return o;
}

// The copied count is told only for a run that ended as Done, which includes a stop between two
// files; a stop inside a file or a failure returns its own text first.
std::string FolderSync::EndText(bool upload, const Outcome& o) {
  switch (o.How) {
    case End::Stopped: return Base::Lang::Tr("동기화를 멈췄습니다.");
    case End::Failed: return Base::Lang::Tr("동기화하지 못했습니다: ") + o.ErrorText;
    case End::Done: break;
  }
  std::string text = upload ? Base::LangCount::Tr("파일 {0}개를 서버에 보냈습니다.", o.Copied)
                            : Base::LangCount::Tr("파일 {0}개를 이 PC로 받았습니다.", o.Copied);
  if (o.Skipped()) text += " " + SkipText(o);
  return text;
}

}  // namespace Pylonar::Sftp
