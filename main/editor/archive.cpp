// Zip archives through libzip over a buffer.
#include "main/editor/archive.h"

#include <zip.h>

#include <algorithm>

#include "main/base/lang.h"
#include "platform/text.h"

namespace Pylonar::Editor {

using Base::Lang;

namespace {

// Opens a zip archive over a shared byte buffer, lists its files once and later inflates them on
// demand. The constructor fills the entry list that the size total adds up, and each entry carries
// its archive index, so reading works whatever the sorted position. Whole reads go through the
// chunked reader, which holds the size checks. The handle wrapper here closes an opened entry on
// every way out of that reader, exceptions included.
struct File {
  zip_file_t* f;
  ~File() {
    if (f) zip_fclose(f);
  }
};

}  // namespace

ZipArchive::ZipArchive(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {
  // An empty file would read as an empty archive; it is no archive at all.
  if (bytes_->size() < 22) throw NotAnArchive("too short for a zip archive");
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer's ownership here: libzip reads from it for as long as the archive is
  // open, which is why bytes_ is kept as a member.
  zip_source_t* src = zip_source_buffer_create(bytes_->data(), bytes_->size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    throw NotAnArchive("cannot read the buffer");
  }
  zip_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!zip_) {
    // The message is copied before zip_error_fini releases it. A failed open leaves the source
    // with the caller, so it is freed here; after a successful open zip_ owns it.
    const std::string why = zip_error_strerror(&err);
    zip_source_free(src);
    zip_error_fini(&err);
    throw NotAnArchive(why);
  }
  zip_error_fini(&err);
  const zip_int64_t n = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    ArchiveEntry e;
    e.Index = static_cast<uint64_t>(i);
    e.FullName = st.name;
    zip_uint8_t opsys = ZIP_OPSYS_DEFAULT;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip_, e.Index, 0, &opsys, &attributes);
    // "docs\win.txt" is named "win.txt" when made on DOS, but keeps its full name when made on
    // Unix, where a backslash is an ordinary character.
    const char* separators = opsys == ZIP_OPSYS_UNIX ? "/" : "/\\:";
    const size_t cut = e.FullName.find_last_of(separators);
    e.Name = cut == std::string::npos ? e.FullName : e.FullName.substr(cut + 1);
    if (e.Name.empty()) continue;  // a folder entry
    e.Size = (st.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(st.size) : 0;
    e.ModifiedMs = (st.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(st.mtime) * 1000 : 0;
    entries_.push_back(std::move(e));
  }
  // Names equal but for case keep their archive order.
  std::stable_sort(entries_.begin(), entries_.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
    return Sys::AsciiLower(a.FullName) < Sys::AsciiLower(b.FullName);
  });
}

ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
}

int64_t ZipArchive::TotalSize() const {
  int64_t total = 0;
  for (const auto& e : entries_) total += e.Size;
  return total;
}

// The size check comes before the sink, so the sink never gets more than e.Size bytes. A short
// entry is only noticed at the end, when the sink already holds its data.
void ZipArchive::StreamEntry(const ArchiveEntry& e, const std::function<void(const char*, size_t)>& sink) const {
  File f{zip_fopen_index(zip_, e.Index, 0)};
  if (!f.f) throw std::runtime_error(zip_strerror(zip_));
  char buf[65536];
  int64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(f.f, buf, sizeof buf);
    if (got < 0) throw std::runtime_error(zip_file_strerror(f.f));
    if (got == 0) break;
    total += got;
    // A bomb that declares less than it holds stops at what it declared.
    if (total > e.Size) throw std::runtime_error(Lang::Tr("항목이 밝힌 크기보다 큽니다"));
    sink(buf, static_cast<size_t>(got));
  }
  if (total != e.Size) throw std::runtime_error(Lang::Tr("항목이 밝힌 크기와 다릅니다"));
}

std::string ZipArchive::ReadEntry(const ArchiveEntry& e, int64_t limit) const {
  // Checked before the reserve, so a large declared size allocates nothing.
  if (e.Size > limit) throw std::runtime_error(Lang::Tr("항목이 너무 큽니다"));
  std::string out;
  out.reserve(static_cast<size_t>(e.Size));
  StreamEntry(e, [&out](const char* p, size_t n) { out.append(p, n); });
  return out;
}

// The pointers refer into `entries`, which must outlive the result and stay unchanged.
std::vector<const ArchiveEntry*> ZipArchive::Filter(const std::vector<ArchiveEntry>& entries, const std::string& filter) {
  const std::string f = Sys::AsciiLower(Sys::TrimAscii(filter));
  std::vector<const ArchiveEntry*> out;
  for (const auto& e : entries)
    if (f.empty() || Sys::AsciiLower(e.FullName).find(f) != std::string::npos) out.push_back(&e);
  return out;
}

}  // namespace Pylonar::Editor
