#include "main/phone/files/phone_files_client.h"

#include <algorithm>
#include <memory>

#include "platform/json_fields.h"
#include "main/link/server.h"
#include "main/phone/files/phone_files_protocol.h"

namespace Pylonar::Link {

namespace {
namespace F = Base::JsonFields;
namespace M = FilesMsg;
namespace PL = PylonarLink;
using Json = nlohmann::json;

constexpr const char* WrongFrame = "A file frame was expected from the other device.";
constexpr const char* PastSize = "The other device sent more of the file than its size.";
constexpr const char* EndedEarly = ": the file ended before all of it was sent.";

const Json& Array(const Json& j, const char* key) {
  static const Json empty = Json::array();
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : empty;
}

PhoneFilesClient::Entry ParseEntry(const Json& j) {
  PhoneFilesClient::Entry e;
  e.Name = PL::SafeFileName(F::Typed<std::string>(j, M::EntryName, ""));
  e.IsDir = F::Typed<bool>(j, M::IsDir, false);
  e.Size = std::max<int64_t>(0, F::Typed<int64_t>(j, M::EntrySize, 0));
  e.Modified = F::Typed<int64_t>(j, M::Modified, 0);
  return e;
}

// A relative path with no empty, "." or ".." segment between its '/' and '\' separators.
bool SoundRelPath(const std::string& rel) {
  if (rel.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t sep = rel.find_first_of("/\\", start);
    const std::string part = rel.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (sep == std::string::npos) return true;
    start = sep + 1;
  }
}

}  // namespace

PhoneFilesClient::Outdated::Outdated()
    : std::runtime_error("The app on the other device is too old for this operation.") {}
PhoneFilesClient::Stopped::Stopped() : std::runtime_error("The transfer was stopped.") {}

Json PhoneFilesClient::Request(const std::string& op) {
  return Json{{M::Type, M::FilesType}, {M::Version, 1}, {M::Op, op}};
}

const Json& PhoneFilesClient::Check(const Json& answer) {
  if (answer.is_object() && answer.value(M::Type, Json()) == M::OkType) return answer;
  // An error answer stays an error answer whatever its members hold: a code or message of
  // another type is read as none.
  const std::string message = F::Text(answer, M::Message);
  const bool hasCode = answer.is_object() && answer.contains(M::Code);
  if (!hasCode && message == M::UnknownOpText) throw Outdated();
  std::string code = F::Text(answer, M::Code);
  if (code.empty()) code = message == M::Unavailable ? M::Unavailable : M::GenericError;
  if (code == M::UnknownOp) throw Outdated();
  throw Failed(code, message);
}

Json PhoneFilesClient::Exchange(Channel& channel, const Json& request) {
  PL::SendJson(channel, request);
  auto answer = PL::ReceiveJson(channel);
  Json a = answer ? std::move(*answer) : Json();
  Check(a);
  return a;
}

std::vector<PhoneFilesClient::Root> PhoneFilesClient::ParseRoots(const Json& answer) {
  std::vector<Root> out;
  for (const auto& j : Array(answer, M::Roots)) {
    if (!j.is_object()) continue;
    Root r{F::Typed<std::string>(j, M::Name, ""), F::Typed<std::string>(j, M::Path, "")};
    if (!r.Path.empty()) out.push_back(std::move(r));
  }
  return out;
}

PhoneFilesClient::Listing PhoneFilesClient::ParseListing(const Json& answer) {
  Listing l;
  l.Path = F::Typed<std::string>(answer, M::Path, "");
  for (const auto& j : Array(answer, M::Items))
    if (j.is_object()) l.Entries.push_back(ParseEntry(j));
  l.Total = F::Typed<int32_t>(answer, M::Total, static_cast<int32_t>(l.Entries.size()));
  l.Offset = F::Typed<int32_t>(answer, M::Offset, 0);
  return l;
}

PhoneFilesClient::Found PhoneFilesClient::ParseFound(const Json& answer) {
  Found f;
  f.Path = F::Typed<std::string>(answer, M::Path, "");
  for (const auto& j : Array(answer, M::Items)) {
    if (!j.is_object()) continue;
    Hit h{ParseEntry(j), F::Typed<std::string>(j, M::RelPath, "")};
    if (SoundRelPath(h.RelPath)) f.Hits.push_back(std::move(h));
  }
  f.Truncated = F::Typed<bool>(answer, M::Truncated, false);
  return f;
}

std::vector<PhoneFilesClient::Root> PhoneFilesClient::Roots(Channel& channel) {
  return ParseRoots(Exchange(channel, Request(M::Roots)));
}

PhoneFilesClient::Listing PhoneFilesClient::ListPage(Channel& channel, const std::string& folder, int32_t offset) {
  Json r = Request(M::List);
  r[M::Path] = folder;
  r[M::Offset] = offset;
  return ParseListing(Exchange(channel, r));
}

PhoneFilesClient::Listing PhoneFilesClient::List(Channel& channel, const std::string& folder) {
  Listing page = ListPage(channel, folder, 0);
  std::vector<Entry> all = page.Entries;
  while (static_cast<int64_t>(all.size()) < page.Total && !page.Entries.empty()) {
    page = ListPage(channel, folder, static_cast<int32_t>(all.size()));
    all.insert(all.end(), page.Entries.begin(), page.Entries.end());
  }
  Listing out;
  out.Path = page.Path;
  out.Total = static_cast<int32_t>(all.size());
  out.Entries = std::move(all);
  return out;
}

int64_t PhoneFilesClient::Download(Channel& channel, const std::string& path, std::ostream& to, const Progress& progress) {
  Json r = Request(M::Download);
  r[M::Path] = path;
  r[M::Offset] = 0;
  const Json answer = Exchange(channel, r);
  const int64_t total = std::max<int64_t>(0, F::Typed<int64_t>(answer, M::Size, 0));
  int64_t received = 0;
  while (received < total) {
    auto [data, kind] = PL::ReceiveView(channel);
    if (kind != PL::KindRaw) throw IoError(WrongFrame);
    // The download ends at the size the answer gave; a file that grows is not followed.
    if (static_cast<int64_t>(data.size()) > total - received) throw IoError(PastSize);
    to.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!to) throw IoError("The downloaded file could not be written.");
    received += static_cast<int64_t>(data.size());
    if (progress && !progress(received, total)) throw Stopped();
  }
  return total;
}

void PhoneFilesClient::Abort(Channel& channel) {
  try {
    PL::SendJson(channel, Json{{M::Type, M::CancelType}});
    PL::ReceiveJson(channel);
  } catch (...) {
  }
}

std::string PhoneFilesClient::Upload(Channel& channel, const std::string& folder, const std::string& name, int64_t length,
                                     std::istream& from, const Progress& progress) {
  Json r = Request(M::Upload);
  r[M::Folder] = folder;
  r[M::Name] = name;
  r[M::Size] = length;
  Exchange(channel, r);
  auto buffer = std::make_unique<char[]>(M::ChunkBytes);
  int64_t sent = 0;
  while (sent < length) {
    const auto want = static_cast<std::streamsize>(std::min<int64_t>(length - sent, M::ChunkBytes));
    from.read(buffer.get(), want);
    const std::streamsize got = from.gcount();
    if (got < 1) {
      Abort(channel);
      throw IoError(name + EndedEarly);
    }
    PL::Send(channel, PL::KindRaw, reinterpret_cast<const uint8_t*>(buffer.get()), static_cast<size_t>(got));
    sent += got;
    if (progress && !progress(sent, length)) {
      Abort(channel);
      throw Stopped();
    }
  }
  const Json done = Exchange(channel, Json{{M::Type, M::DoneType}});
  const std::string stored = F::Typed<std::string>(done, M::Name, "");
  return stored.empty() ? name : stored;
}

std::string PhoneFilesClient::MakeDir(Channel& channel, const std::string& parent, const std::string& name) {
  Json r = Request(M::MakeDir);
  r[M::Folder] = parent;
  r[M::Name] = name;
  return F::Typed<std::string>(Exchange(channel, r), M::Path, "");
}

std::string PhoneFilesClient::Rename(Channel& channel, const std::string& path, const std::string& newName) {
  Json r = Request(M::Rename);
  r[M::Path] = path;
  r[M::Name] = newName;
  return F::Typed<std::string>(Exchange(channel, r), M::Path, "");
}

int32_t PhoneFilesClient::Delete(Channel& channel, const std::vector<std::string>& paths) {
  Json r = Request(M::Delete);
  r[M::Paths] = paths;
  return F::Typed<int32_t>(Exchange(channel, r), M::Deleted, 0);
}

PhoneFilesClient::Found PhoneFilesClient::Search(Channel& channel, const std::string& folder, const std::string& query) {
  Json r = Request(M::Search);
  r[M::Path] = folder;
  r[M::Query] = query;
  return ParseFound(Exchange(channel, r));
}

std::optional<std::string> PhoneFilesClient::Parent(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash < 1) return std::nullopt;
  return path.substr(0, slash);
}

std::string PhoneFilesClient::Join(const std::string& folder, const std::string& name) {
  std::string f = folder;
  while (!f.empty() && f.back() == '/') f.pop_back();
  return f + "/" + name;
}

}  // namespace Pylonar::Link
