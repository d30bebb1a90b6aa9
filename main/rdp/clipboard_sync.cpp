#include "main/rdp/clipboard_sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "main/app/app.h"
#include "main/app/lang.h"
#include "platform/utf.h"

namespace Pylonar::Rdp {
namespace fs = std::filesystem;
using Core::Transfers;

namespace {

bool BatchRunning(const Transfers::BatchPtr& batch) {
  if (!batch) return false;
  for (const auto& v : Transfers::Views())
    if (v.Id == batch->Id()) return v.IsRunning();
  return false;
}

void Collect(const fs::path& path, const std::string& name, int depth, std::vector<Transfers::FileSpec>& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    out.emplace_back(name, static_cast<int64_t>(st.st_size));
  } else if (S_ISDIR(st.st_mode) && depth <= ClipboardSync::MaxFolderDepth) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries)
      Collect(e, name + ClipboardSync::FolderSeparator + e.filename().string(), depth + 1, out);
  }
}

}  // namespace

void ClipboardSync::Add(IClipTarget* target) {
  if (std::find(targets_.begin(), targets_.end(), target) == targets_.end()) targets_.push_back(target);
}

void ClipboardSync::Remove(IClipTarget* target) { std::erase(targets_, target); }

bool ClipboardSync::AnyTakesPart() const {
  return std::any_of(targets_.begin(), targets_.end(), [](IClipTarget* t) { return t->TakesPart(); });
}

void ClipboardSync::Start() {
  if (started_) return;
  started_ = true;
  lastSequence_ = local_.SequenceNumber();
}

void ClipboardSync::Tick() {
  uint32_t seq = local_.SequenceNumber();
  if (seq == lastSequence_) return;
  lastSequence_ = seq;
  if (auto text = local_.ReadText()) {
    if (lastServerText_ && *text == *lastServerText_) return;
    if (local_.TextIsMarked()) return;
    std::u16string units = Sys::Utf8ToUtf16(*text);
    for (IClipTarget* t : std::vector(targets_))
      if (t->TakesPart()) t->OfferText(units);
    return;
  }
  if (auto files = local_.ReadFiles(); files && !files->empty()) {
    SetFilesAll(*files);
    return;
  }
  if (!AnyTakesPart()) return;
  if (auto dib = local_.ReadDib()) SetDibAll(*dib);
}

void ClipboardSync::ServerText(std::u16string_view text) {
  lastServerText_ = Sys::Utf16ToUtf8(text);
  local_.WriteText(*lastServerText_);
  lastSequence_ = local_.SequenceNumber();
}

void ClipboardSync::ServerDib(const std::vector<uint8_t>& dib) {
  lastServerText_.reset();
  if (local_.WriteDib(dib)) App::Log("rdp clipboard: server picture " + std::to_string(dib.size() >> 10) + " KiB");
  lastSequence_ = local_.SequenceNumber();
}

void ClipboardSync::SetDibAll(const std::vector<uint8_t>& dib) {
  bool sent = false;
  for (IClipTarget* t : std::vector(targets_)) {
    if (!t->TakesPart()) continue;
    t->OfferDib(dib);
    sent = true;
  }
  if (sent) App::Log("rdp clipboard: picture offered " + std::to_string(dib.size() >> 10) + " KiB");
}

std::vector<Transfers::FileSpec> ClipboardSync::CollectFiles(const std::vector<std::string>& paths) {
  std::vector<Transfers::FileSpec> out;
  for (std::string p : paths) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    Collect(p, fs::path(p).filename().string(), 0, out);
  }
  return out;
}

std::vector<Transfers::FileSpec> ClipboardSync::LocalFiles() const {
  std::lock_guard lock(filesLock_);
  return localFiles_;
}

void ClipboardSync::SetFilesAll(const std::vector<std::string>& paths) {
  auto files = CollectFiles(paths);
  {
    std::lock_guard lock(filesLock_);
    localFiles_ = std::move(files);
  }
  for (IClipTarget* t : targets_) {
    std::lock_guard lock(t->Served().Lock);
    if (!BatchRunning(t->Served().Batch)) t->Served().Batch.reset();
  }
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) joined += (i ? "\n" : "") + paths[i];
  std::u16string units = Sys::Utf8ToUtf16(joined);
  for (IClipTarget* t : std::vector(targets_))
    if (t->TakesPart()) t->OfferFiles(units);
}

void ClipboardSync::Served(IClipTarget& target, const std::string& peer, std::u16string_view name, int64_t offset,
                           int32_t length, int64_t size) {
  ServedBatch& served = target.Served();
  Transfers::BatchPtr batch;
  {
    std::lock_guard lock(served.Lock);
    if (!served.Batch || (offset == 0 && !BatchRunning(served.Batch)))
      served.Batch = Transfers::Start(Transfers::Kind::Rdp, true, peer, Core::Lang::Tr("원격 PC로 보내는 파일"),
                                      LocalFiles(), 0, 0, true);
    batch = served.Batch;
  }
  std::string path = Sys::Utf16ToUtf8(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  Transfers::Advance(batch, path, offset + length, size);
}

}  // namespace Pylonar::Rdp
