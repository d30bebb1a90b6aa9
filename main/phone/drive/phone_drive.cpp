#include "main/phone/drive/phone_drive.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/storage.h"
#include "main/link/requests.h"
#include "main/phone/scope_end.h"
#include "platform/cancel.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace Pylonar::Link {

namespace {
namespace F = Base::JsonFields;
namespace PL = PylonarLink;
using Json = nlohmann::json;
using W = PhoneStorageDrive::Wire;

constexpr const char* NoGateText = "이 기기에는 허용되지 않습니다.";
constexpr const char* MountFailedText = "휴대폰 드라이브를 연결하지 못했습니다.";
constexpr const char* LabelPattern = "{0}의 휴대폰";
constexpr const char* ReplacedReason = "a newer drive replaced it";
constexpr const char* ShutdownReason = "the program ends";
constexpr const char* DefaultReason = "the drive ended";
constexpr const char* LinkFailedPrefix = "the link ended: ";
constexpr const char* FailedPrefix = "not mounted: ";
constexpr const char* GeneralFailure = "failed";

void Log(const std::string& line) { Base::Platform::Log("Phone drive: " + line); }

std::mutex& ActiveMu() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<PhoneStorageDrive::Drive>& ActiveDrive() {
  static auto* d = new std::shared_ptr<PhoneStorageDrive::Drive>;
  return *d;
}

std::optional<std::string> Ask(const PhoneStorageDrive::Neighbours& neighbours, const std::string& peerId) {
  const auto& gate = neighbours.gate;
  if (!gate) return Base::Lang::Tr(NoGateText);
  return gate(peerId);
}

std::string NewToken() {
  uint8_t raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for the drive's token");
  return PL::ToHex(raw, sizeof raw);
}

Json FailureMessage(const std::string& reason) {
  return Json{{W::Kind, W::Failure}, {W::Message, reason}, {W::Code, reason}};
}

}  // namespace

// One request's answers: at most QueueSlots waiting messages.
struct PhoneStorageDrive::Drive::Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Msg> items;
  bool completed = false;
};

std::vector<uint8_t> PhoneStorageDrive::Wire::Frame(int32_t id, bool last, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(5 + data.size());
  const auto u = static_cast<uint32_t>(id);
  out[0] = static_cast<uint8_t>(u >> 24);
  out[1] = static_cast<uint8_t>(u >> 16);
  out[2] = static_cast<uint8_t>(u >> 8);
  out[3] = static_cast<uint8_t>(u);
  out[4] = last ? 1 : 0;
  std::copy(data.begin(), data.end(), out.begin() + 5);
  return out;
}

bool PhoneStorageDrive::Wire::IsValidName(const std::string& s) {
  if (s.empty() || s.size() > 255 || s == "." || s == "..") return false;
  for (unsigned char c : s)
    if (c < 32 || c == '/' || c == '\\' || c == 127) return false;
  return true;
}

std::shared_ptr<PhoneStorageDrive::Drive> PhoneStorageDrive::Active() {
  std::lock_guard lock(ActiveMu());
  return ActiveDrive();
}

bool PhoneStorageDrive::Start(const Neighbours& neighbours, const PL::ChannelPtr& link, const Json& request) {
  if (auto refusal = Ask(neighbours, link->PeerId())) {
    Log("refused for " + link->PeerName() + ": " + *refusal);
    PL::SendJson(*link, FailureMessage(*refusal));
    return false;
  }
  const std::string name = Base::JsonFields::Text(request, W::DriveName);
  auto drive = std::make_shared<Drive>(neighbours, link, PL::CleanText(name, Drive::MaxDriveName));
  std::shared_ptr<Drive> old;
  {
    std::lock_guard lock(ActiveMu());
    old = std::exchange(ActiveDrive(), drive);
  }
  if (old) old->Stop(ReplacedReason);
  drive->Run();
  std::lock_guard lock(ActiveMu());
  if (ActiveDrive() == drive) ActiveDrive().reset();
  return true;
}

void PhoneStorageDrive::StopActive() {
  std::shared_ptr<Drive> drive;
  {
    std::lock_guard lock(ActiveMu());
    drive = ActiveDrive();
  }
  if (!drive) return;
  drive->Stop(ShutdownReason);
  drive->Unmap(ShutdownReason, false);
}

PhoneStorageDrive::Drive::Drive(Neighbours neighbours, PL::ChannelPtr link, std::string driveName)
    : neighbours_(std::move(neighbours)),
      link_(std::move(link)), driveName_(std::move(driveName)), token_(NewToken()) {}

PhoneStorageDrive::Drive::~Drive() = default;

std::string PhoneStorageDrive::Drive::StopReason() {
  std::lock_guard lock(mu_);
  return reason_;
}
std::string PhoneStorageDrive::Drive::Where() {
  std::lock_guard lock(mu_);
  return where_;
}
std::string PhoneStorageDrive::Drive::Url() const {
  return std::string("dav://") + W::User + "@127.0.0.1:" + std::to_string(port_) + "/";
}
std::string PhoneStorageDrive::Drive::Label() const { return Base::Lang::TrFormat(LabelPattern, link_->PeerName()); }

void PhoneStorageDrive::Drive::SendMessage(const Json& message) {
  try {
    PL::SendJson(*link_, message);
  } catch (const std::exception& e) {
    Log(std::string("a message to the phone was not sent: ") + e.what());
  }
}

void PhoneStorageDrive::Drive::Run() {
  PL::KeepOpen(*link_);
  listenFd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!listenFd_ || ::bind(listenFd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_.get(), SOMAXCONN) != 0 || ::getsockname(listenFd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Log("no loopback listener");
    SendMessage(FailureMessage(Base::Lang::Tr(MountFailedText)));
    link_->Dispose();
    return;
  }
  port_ = ntohs(a.sin_port);
  SendMessage(Json{{W::Kind, W::Ready}});
  Log(link_->PeerName() + "'s \"" + driveName_ + "\" on port " + std::to_string(port_));
  threads_.emplace_back([this] { Accept(); });
  threads_.emplace_back([this] { Mount(); });
  threads_.emplace_back([this] { Watch(); });
  try {
    ReceiveLoop();
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    if (!stopped_.load() && reason_.empty()) reason_ = LinkFailedPrefix + std::string(e.what());
  }
  Stop(DefaultReason);
  ::shutdown(listenFd_.get(), SHUT_RDWR);
  {
    std::lock_guard lock(mu_);
    for (auto& [id, q] : pending_) {
      std::lock_guard inner(q->mu);
      q->completed = true;
      q->cv.notify_all();
    }
  }
  for (auto& t : threads_) t.join();
  threads_.clear();
  const std::string reason = StopReason();
  Unmap(reason.empty() ? DefaultReason : reason, true);
  link_->Dispose();
  // Kept-alive connections of the file manager end now, not with their client.
  std::unique_lock lock(mu_);
  for (int fd : connectionFds_) ::shutdown(fd, SHUT_RDWR);
  stopCv_.wait(lock, [this] { return connections_.load() == 0; });
}

void PhoneStorageDrive::Drive::Stop(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    if (stopped_.exchange(true)) return;
    if (reason_.empty()) reason_ = reason;
  }
  stopCv_.notify_all();
  try {
    link_->Dispose();
  } catch (...) {
  }
}

void PhoneStorageDrive::Drive::Unmap(const std::string& reason, bool notify) {
  if (unmapped_.exchange(true)) return;
  const std::string where = Where();
  const auto& neighbours = neighbours_;
  if (where.empty()) {
    Log("ended (" + reason + ")");
    return;
  }
  if (neighbours.mapper) neighbours.mapper->Unmap(Url());
  Log("unmounted " + where + " (" + reason + ")");
  if (notify && neighbours.unmounted) neighbours.unmounted(link_->PeerName());
}

void PhoneStorageDrive::Drive::Watch() {
  const int64_t every = neighbours_.watchMs;
  int refusals = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (stopCv_.wait_for(lock, std::chrono::milliseconds(every), [this] { return stopped_.load(); })) return;
    }
    auto refusal = Ask(neighbours_, link_->PeerId());
    refusals = refusal ? refusals + 1 : 0;
    if (refusals >= 2) {
      Stop(*refusal);
      return;
    }
  }
}

void PhoneStorageDrive::Drive::Mount() {
  const auto& neighbours = neighbours_;
  std::string error;
  std::optional<std::string> where;
  try {
    if (!neighbours.mapper) throw std::runtime_error("no way to mount a drive");
    where = neighbours.mapper->Map(Url(), token_, Label(), error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (stopped_.load()) {
    // Stopped while mounting: what was mounted goes again at once.
    if (where && neighbours.mapper) neighbours.mapper->Unmap(Url());
    return;
  }
  if (!where) {
    Log("not mounted: " + error);
    return Fail(Base::Lang::Tr(MountFailedText));
  }
  {
    std::lock_guard lock(mu_);
    where_ = *where;
  }
  // A stop that came while the place was recorded unmounts it in the run's end.
  Log(link_->PeerName() + "'s \"" + driveName_ + "\" at " + *where);
  SendMessage(Json{{W::Kind, W::Mounted}, {W::Where, *where}});
  if (neighbours.mounted) neighbours.mounted(link_->PeerName(), driveName_, *where);
}

void PhoneStorageDrive::Drive::Fail(const std::string& reason) {
  SendMessage(FailureMessage(reason));
  if (neighbours_.failed) neighbours_.failed(link_->PeerName(), reason);
  Stop(FailedPrefix + reason);
}

// ---- requests ----

void PhoneStorageDrive::Drive::ReceiveLoop() {
  while (!stopped_.load()) {
    auto [payload, kind] = PL::Receive(*link_);
    Msg m;
    int32_t id = -1;
    if (kind == PL::KindRaw) {
      if (payload.size() < 5) continue;
      id = static_cast<int32_t>((uint32_t(payload[0]) << 24) | (uint32_t(payload[1]) << 16) | (uint32_t(payload[2]) << 8) |
                                uint32_t(payload[3]));
      m.Last = (payload[4] & 1) != 0;
      m.Data = std::move(payload);
    } else {
      Json j = F::ReadOrThrow(F::AsText(payload), {PL::MaxJsonMessage});
      if (!j.is_object()) throw FormatError("a drive message is not a JSON object");
      if (j.value(W::Kind, Json()) != W::ReplyKind) continue;
      auto idIt = j.find(W::Id);
      id = idIt != j.end() && idIt->is_number_integer() ? F::Int(j, W::Id, -1) : -1;
      m.Json = std::move(j);
    }
    std::shared_ptr<Pending> q;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id);
      if (it != pending_.end()) q = it->second;
    }
    if (!q) continue;
    std::unique_lock lock(q->mu);
    // A full queue holds the whole drive back, at most HandOffMs; then the message is dropped.
    if (!q->cv.wait_for(lock, std::chrono::milliseconds(HandOffMs), [&] { return q->items.size() < QueueSlots || q->completed; }))
      continue;
    q->items.push_back(std::move(m));
    q->cv.notify_all();
  }
}

std::pair<std::shared_ptr<PhoneStorageDrive::Drive::Pending>, int32_t> PhoneStorageDrive::Drive::Send(Json request) {
  const int32_t id = ++nextId_;
  auto q = std::make_shared<Pending>();
  {
    std::lock_guard lock(mu_);
    pending_[id] = q;
    if (stopped_.load()) q->completed = true;
  }
  request[W::Kind] = W::RequestKind;
  request[W::Id] = id;
  PL::SendJson(*link_, request);
  return {q, id};
}

std::optional<PhoneStorageDrive::Msg> PhoneStorageDrive::Drive::Next(Pending& q, int64_t timeoutMs) {
  if (stopped_.load()) throw Sys::OperationCancelled();
  std::unique_lock lock(q.mu);
  if (!q.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.items.empty() || q.completed; }))
    return std::nullopt;
  if (q.items.empty()) {
    if (stopped_.load()) throw Sys::OperationCancelled();
    return std::nullopt;
  }
  Msg m = std::move(q.items.front());
  q.items.pop_front();
  q.cv.notify_all();
  return m;
}

std::optional<Json> PhoneStorageDrive::Drive::NextJson(Pending& q, int64_t timeoutMs) {
  for (;;) {
    auto m = Next(q, timeoutMs);
    if (!m) return std::nullopt;
    if (m->Json) return std::move(m->Json);
  }
}

void PhoneStorageDrive::Drive::Forget(int32_t id) {
  std::shared_ptr<Pending> q;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    q = it->second;
    pending_.erase(it);
  }
  // A receive loop waiting for room in this queue goes on.
  std::lock_guard lock(q->mu);
  q->completed = true;
  q->cv.notify_all();
}

std::optional<Json> PhoneStorageDrive::Drive::Request(Json request, int64_t timeoutMs) {
  auto [q, id] = Send(std::move(request));
  ScopeEnd unregister([this, id = id] { Forget(id); });
  return NextJson(*q, timeoutMs);
}

bool PhoneStorageDrive::Drive::IsOk(const std::optional<Json>& a) {
  if (!a) return false;
  auto it = a->find(W::Ok);
  return it != a->end() && it->is_boolean() && it->get<bool>();
}

std::string PhoneStorageDrive::Drive::ErrorText(const std::optional<Json>& a) {
  if (a)
    if (auto it = a->find(W::Error); it != a->end() && it->is_string()) return it->get<std::string>();
  return GeneralFailure;
}

namespace {
PhoneStorageDrive::Entry EntryOf(const Json& j) {
  PhoneStorageDrive::Entry e;
  auto text = j.find(W::Name);
  e.Name = text != j.end() && text->is_string() ? text->get<std::string>() : std::string();
  e.Dir = j.value(W::Dir, false);
  // A size the phone announces is never trusted below 0.
  e.Size = std::max<int64_t>(0, F::Int64(j, W::Size, 0));
  e.Modified = F::Int64(j, W::Modified, 0);
  return e;
}
}  // namespace

std::optional<std::vector<PhoneStorageDrive::Entry>> PhoneStorageDrive::Drive::List(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(path);
    if (it != cache_.end() && Sys::TickMs() - it->second.second < CacheMs) return it->second.first;
  }
  auto [q, id] = Send(Json{{W::Name, W::List}, {W::Path, path}});
  ScopeEnd unregister([this, id = id] { Forget(id); });
  std::vector<Entry> out;
  for (;;) {
    auto a = NextJson(*q, AnswerMs);
    if (!IsOk(a)) return std::nullopt;
    if (auto it = a->find(W::Entries); it != a->end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_object()) out.push_back(EntryOf(e));
    if (!a->value(W::More, false)) break;
  }
  std::lock_guard lock(mu_);
  cache_[path] = {out, Sys::TickMs()};
  return out;
}

std::optional<PhoneStorageDrive::Entry> PhoneStorageDrive::Drive::Stat(const std::string& path) {
  if (path == "/") return Entry{driveName_, true, 0, 0};
  auto [parent, name] = SplitPath(path);
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(parent);
    if (it != cache_.end() && Sys::TickMs() - it->second.second < CacheMs) {
      for (const auto& e : it->second.first)
        if (e.Name == name) return e;
      return std::nullopt;
    }
  }
  auto a = Request(Json{{W::Name, W::Stat}, {W::Path, path}});
  if (!IsOk(a)) return std::nullopt;
  Entry e = EntryOf(*a);
  e.Name = name;
  return e;
}

void PhoneStorageDrive::Drive::ClearCache() {
  std::lock_guard lock(mu_);
  cache_.clear();
}

std::pair<std::string, std::string> PhoneStorageDrive::Drive::SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"/", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void PhoneStorageDrive::Drive::SendRaw(int32_t id, bool last, std::span<const uint8_t> data) {
  PL::Send(*link_, PL::KindRaw, W::Frame(id, last, data));
}

void PhoneStorageDrive::Drive::SendCancel(int32_t id) { SendMessage(Json{{W::Kind, W::CancelKind}, {W::Id, id}}); }

// ---- gvfs ----

namespace {
constexpr const char* MountedListName = "pylonar-phone-drives";

std::vector<std::string> ReadMountedList() {
  std::ifstream in(GioDriveMapper::MountedList());
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

void WriteMountedList(const std::vector<std::string>& urls) {
  std::error_code ec;
  if (urls.empty()) {
    std::filesystem::remove(GioDriveMapper::MountedList(), ec);
    return;
  }
  std::string text;
  for (const auto& u : urls) text += u + "\n";
  try {
    Base::Storage::WriteFileAtomic(GioDriveMapper::MountedList(), text);
  } catch (const std::exception& e) {
    Log(std::string("the list of mounted drives was not written: ") + e.what());
  }
}

// The list changes under one lock (drives of one process mount and unmount on their threads).
std::mutex& MountedListMu() {
  static auto* m = new std::mutex;
  return *m;
}

void Remember(const std::string& url, bool mounted) {
  std::lock_guard lock(MountedListMu());
  auto urls = ReadMountedList();
  std::erase(urls, url);
  if (mounted) urls.push_back(url);
  WriteMountedList(urls);
}
}  // namespace

std::filesystem::path GioDriveMapper::MountedList() { return Sys::RuntimeDir() / MountedListName; }

std::filesystem::path GioDriveMapper::FuseFolder(const std::string& url) {
  // dav://<user>@<host>:<port>/ shows as gvfs/dav:host=<host>,port=<port>,ssl=false,user=<user>
  std::string rest = url.substr(std::string("dav://").size());
  rest = rest.substr(0, rest.find('/'));
  const auto at = rest.find('@');
  const std::string user = at == std::string::npos ? std::string() : rest.substr(0, at);
  const std::string hostPort = at == std::string::npos ? rest : rest.substr(at + 1);
  const auto colon = hostPort.rfind(':');
  std::string name = "dav:host=" + hostPort.substr(0, colon) + ",port=" + hostPort.substr(colon + 1) + ",ssl=false";
  if (!user.empty()) name += ",user=" + user;
  return Sys::RuntimeDir() / "gvfs" / name;
}

std::optional<std::string> GioDriveMapper::Map(const std::string& url, const std::string& password, const std::string& /*label*/,
                                               std::string& error) {
  Sys::ProcessOptions o;
  o.timeoutMs = 30'000;
  // gio asks for the password gvfs wants on its standard input, and saves none.
  o.input = password + "\n";
  Remember(url, true);
  auto r = Sys::RunProcess({"gio", "mount", url}, o);
  if (r.exitCode != 0) {
    error = !r.started ? r.error : r.err.empty() ? "gio mount ended with " + std::to_string(r.exitCode) : r.err;
    // A mount that timed out may still come; the list keeps it for the next start's clean-up.
    if (!r.timedOut) Remember(url, false);
    return std::nullopt;
  }
  // The folder gvfs shows the mount at for every program, when its FUSE side runs.
  const auto folder = FuseFolder(url);
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) ? folder.string() : url;
}

std::vector<std::string> GioDriveMapper::OwnMounts(const std::string& mountList) {
  static const std::regex own(std::string("dav://") + W::User + R"(@127\.0\.0\.1:[0-9]{1,5}/)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(mountList.begin(), mountList.end(), own); it != std::sregex_iterator(); ++it)
    if (std::find(out.begin(), out.end(), it->str()) == out.end()) out.push_back(it->str());
  return out;
}

void GioDriveMapper::CleanupStale() {
  std::vector<std::string> left;
  {
    std::lock_guard lock(MountedListMu());
    left = ReadMountedList();
  }
  if (left.empty()) return;
  Sys::ProcessOptions o;
  o.timeoutMs = 30'000;
  auto r = Sys::RunProcess({"gio", "mount", "-l"}, o);
  if (r.exitCode != 0) return;
  GioDriveMapper mapper;
  for (const auto& url : OwnMounts(r.out)) {
    if (PhoneStorageDrive::Active()) return;
    Log("an earlier drive was left mounted: " + url);
    mapper.Unmap(url);
  }
  // What gvfs no longer shows went with its session.
  std::lock_guard lock(MountedListMu());
  auto urls = ReadMountedList();
  for (const auto& url : left) std::erase(urls, url);
  WriteMountedList(urls);
}

void GioDriveMapper::Unmap(const std::string& url) {
  Sys::ProcessOptions o;
  o.timeoutMs = 30'000;
  auto r = Sys::RunProcess({"gio", "mount", "-u", url}, o);
  if (r.exitCode != 0) Log("gio did not unmount " + url + ": " + r.err);
  Remember(url, false);
}

}  // namespace Pylonar::Link
