// Test pieces of the phone link: an account that the test sets up by hand (with an in-memory
// note mailbox), and a phone double that speaks the device link as a phone does: it listens
// for the PC's dials, dials the PC's listener, and answers approvals and pings.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/link/link.h"
#include "main/link/messages.h"
#include "main/link/requests.h"
#include "main/link/rtc_remote_link.h"
#include "main/link/tcp_client.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_service.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {

using namespace ::Pylonar::Link;
namespace PL = ::Pylonar::Link::PylonarLink;
using Json = nlohmann::json;

// A mailbox in memory, shared by the devices of one test; `changed` is raised after each note
// put or deleted.
class MemoryNotes final : public Cloud::CloudNotes {
 public:
  EventCount changed;
  void PutNote(const std::string& key, const Json& note) override {
    {
      std::lock_guard lock(mu_);
      notes_[key] = note;
      ++puts_;
    }
    cv_.notify_all();
    changed.Add();
  }
  std::optional<Json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) override {
    if (onGet) {
      // The test plays the far side (and moves its clock) instead of a wait.
      onGet(key, waitMs);
      std::lock_guard lock(mu_);
      auto it = notes_.find(key);
      return it == notes_.end() ? std::nullopt : std::optional<Json>(it->second);
    }
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
      auto it = notes_.find(key);
      return it == notes_.end() || it->second.contains(field);
    });
    auto it = notes_.find(key);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
  }
  void DeleteNote(const std::string& key) override {
    {
      std::lock_guard lock(mu_);
      notes_.erase(key);
      deleted_.push_back(key);
    }
    cv_.notify_all();
    changed.Add();
  }
  // The notes addressed to a device (a line request names its target), each with the writer
  // recorded for it as the service names it (`writer`), none when none was.
  std::vector<std::pair<std::string, Json>> For(const std::string& id) {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [k, n] : notes_) {
      if (n.value(RemoteLink::TargetIdKey, id) != id) continue;
      Json note = n;
      note.erase(WriterField);
      if (auto w = writers_.find(k); w != writers_.end()) note[WriterField] = w->second;
      out.emplace_back(k, std::move(note));
    }
    return out;
  }
  // The device that stored the note, as the service records it.
  static constexpr const char* WriterField = "writer";
  void SetWriter(const std::string& key, const std::string& device) {
    std::lock_guard lock(mu_);
    writers_[key] = device;
  }
  std::vector<std::string> Deleted() {
    std::lock_guard lock(mu_);
    return deleted_;
  }
  bool Has(const std::string& key) {
    std::lock_guard lock(mu_);
    return notes_.count(key) > 0;
  }
  std::optional<Json> Peek(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = notes_.find(key);
    return it == notes_.end() ? std::nullopt : std::optional<Json>(it->second);
  }
  void Set(const std::string& key, const std::string& field, const Json& value) {
    std::lock_guard lock(mu_);
    if (auto it = notes_.find(key); it != notes_.end()) it->second[field] = value;
  }
  int Puts() {
    std::lock_guard lock(mu_);
    return puts_;
  }
  // Set before use: (note key, wait) for every GetNote, which then does not wait.
  std::function<void(const std::string&, int64_t)> onGet;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Json> notes_;
  std::map<std::string, std::string> writers_;
  std::vector<std::string> deleted_;
  int puts_ = 0;
};

class FakeAccount final : public PhoneAccount {
 public:
  explicit FakeAccount(std::string id = "this-pc", std::shared_ptr<MemoryNotes> notes = std::make_shared<MemoryNotes>())
      : id_(std::move(id)), notes_(std::move(notes)) {}

  std::atomic<bool> canLink{true};
  std::mutex mu;
  std::optional<std::vector<uint8_t>> secret = std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'};  // under mu
  std::vector<Peer> devices;      // under mu
  std::vector<std::string> registered;  // under mu
  std::vector<Json> announced;    // under mu
  Json relayAnswer = Json::object();  // under mu
  std::atomic<int> secretAsks{0}, reloads{0}, relayAsks{0}, deviceReads{0};
  EventCount asked;  // raised after each of those asks and each announcement

  void SetSecret(std::optional<std::vector<uint8_t>> s) {
    std::lock_guard lock(mu);
    secret = std::move(s);
  }
  std::string LinkIdText() {
    std::lock_guard lock(mu);
    return secret ? PL::DeriveHex(*secret) : std::string();
  }

  bool CanLink() override { return canLink.load(); }
  std::string DeviceId() override { return id_; }
  std::string DeviceName() override { return "Desk PC"; }
  std::optional<std::vector<uint8_t>> LinkSecret() override {
    ++secretAsks;
    asked.Add();
    std::lock_guard lock(mu);
    return secret;
  }
  std::optional<std::vector<uint8_t>> ReloadLinkSecret() override {
    ++reloads;
    asked.Add();
    std::lock_guard lock(mu);
    return secret;
  }
  std::vector<Peer> Devices() override {
    ++deviceReads;
    asked.Add();
    std::lock_guard lock(mu);
    return devices;
  }
  bool HasDevice(const std::string& id) override {
    std::lock_guard lock(mu);
    return std::find(registered.begin(), registered.end(), id) != registered.end();
  }
  void AnnounceLink(const Json& link) override {
    {
      std::lock_guard lock(mu);
      announced.push_back(link);
    }
    asked.Add();
  }
  Cloud::CloudNotes& Notes() override { return *notes_; }
  std::vector<std::pair<std::string, Json>> NotesFor(const std::string& id) override { return notes_->For(id); }
  Json RelayIce() override {
    ++relayAsks;
    asked.Add();
    std::lock_guard lock(mu);
    return relayAnswer;
  }
  MemoryNotes& Mailbox() { return *notes_; }

 private:
  std::string id_;
  std::shared_ptr<MemoryNotes> notes_;
};

// A PC's phone link over the account, quiet on the network (no discovery, no relay
// keeping); with `run`, started and listening. A device may reach its `moreServices` on it
// besides the Remote Desktop port.
inline std::unique_ptr<PhoneService> QuietPc(std::shared_ptr<FakeAccount> account, bool run,
                                             std::shared_ptr<MailboxTakers> takers = {},
                                             std::shared_ptr<const PylonarLink::RequestTable> requests = {},
                                             std::set<uint16_t> moreServices = {}) {
  // The run announces its link as its first cycle begins, right after the listener opens.
  EventCount& announced = account->asked;
  PhoneService::Neighbours n;
  n.account = std::move(account);
  n.takers = std::move(takers);
  n.receiver.requests = std::move(requests);
  n.receiver.moreServices = std::move(moreServices);
  n.discovery = false;
  n.keepRelays = false;
  auto s = std::make_unique<PhoneService>(n);
  if (!run) return s;
  s->Run().Start();
  EXPECT_TRUE(announced.WaitUntil([&] { return s->Run().Port() > 0; }));
  return s;
}

// A TCP port free on every IPv4 address, held for the object's life for a listener that binds
// it on every address with address reuse (as the PC's listener does): bound the same way but
// never listening, so that neither a connection's own end nor another listener can take it
// meanwhile, while that listener still can. 0 when none could be bound.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A TCP listener (on 127.0.0.1, or every address of the namespace it is made in).
class Listening {
 public:
  explicit Listening(bool anyAddress = false, int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listening() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  bool Ok() const { return ok_; }
  int Port() const { return port_; }
  std::shared_ptr<TcpClient> Accept() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? nullptr : std::make_shared<TcpClient>(c);
  }
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

// A phone: its own listener for the PC's dials, and a dial to the PC's listener. What a link
// does after the handshake is the test's script (`serve`), run on the link's own thread.
class PhoneDouble {
 public:
  using Script = std::function<void(const PL::ChannelPtr&)>;

  PhoneDouble(std::string id, std::string name, std::string linkId, bool anyAddress = false)
      : id_(std::move(id)), name_(std::move(name)), linkId_(std::move(linkId)), listening_(anyAddress) {
    thread_ = std::thread([this] {
      while (auto client = listening_.Accept()) {
        {
          std::lock_guard lock(mu_);
          ++dialled;
          clients_.push_back(client);
        }
        std::thread([this, client] {
          try {
            client->SetReceiveTimeoutMs(20'000);
            auto link = PL::Accept(std::make_shared<SocketPipe>(client, false), linkId_, id_, name_);
            Script script;
            {
              std::lock_guard lock(mu_);
              script = serve_;
            }
            if (script) script(link);
          } catch (...) {
          }
          client->Dispose();
          // The last touch of this double: its end waits for every link's thread to get here.
          std::lock_guard lock(mu_);
          ++ended;
          linkEnds.Add();
          linkEnded_.notify_all();
        }).detach();
      }
    });
  }
  ~PhoneDouble() {
    listening_.Shutdown();
    thread_.join();
    // A link still running its script ends, and its thread lets go of the double (and of what
    // the test's script uses) before they go.
    std::vector<std::shared_ptr<TcpClient>> clients;
    {
      std::lock_guard lock(mu_);
      clients = clients_;
    }
    for (auto& c : clients) c->Dispose();
    std::unique_lock lock(mu_);
    linkEnded_.wait(lock, [this] { return ended.load() == dialled.load(); });
  }

  void Serve(Script script) {
    std::lock_guard lock(mu_);
    serve_ = std::move(script);
  }
  int Port() const { return listening_.Port(); }
  const std::string& Id() const { return id_; }
  // The phone as the PC's discovery sees it.
  LanDiscovery::Found Found(const std::string& address = "127.0.0.1") const {
    return {id_, name_, PhoneRoster::PhoneKind, address, Port()};
  }
  Peer AsPeer() const {
    Peer p;
    p.Id = id_;
    p.Name = name_;
    p.Kind = PhoneRoster::PhoneKind;
    p.Addresses = {"127.0.0.1"};
    p.Port = Port();
    return p;
  }

  // Dials the PC; the link after the handshake, or the failure.
  PL::ChannelPtr Dial(const std::string& host, int port, const std::string& linkId) {
    auto client = TcpClient::Connect(host, static_cast<uint16_t>(port), 5000);
    client->SetReceiveTimeoutMs(20'000);
    return PL::Connect(std::make_shared<SocketPipe>(std::move(client), false), linkId, id_, name_);
  }

  std::atomic<int> dialled{0}, ended{0};
  EventCount linkEnds;  // raised as each link's thread ends

 private:
  std::string id_, name_, linkId_;
  Listening listening_;
  std::mutex mu_;
  Script serve_;
  std::vector<std::shared_ptr<TcpClient>> clients_;  // under mu_
  std::condition_variable linkEnded_;
  std::thread thread_;
};

// The answer a phone gives to an approval: yes, no, another reply, or none until the link closes.
inline void AnswerApproval(const PL::ChannelPtr& link, const std::string& how) {
  auto request = PL::ReceiveJson(*link);
  if (!request || PL::TypeOf(*request) != Msg::AskPhone) return;
  if (how == "yes") PL::SendJson(*link, PL::Request(Msg::Ok));
  if (how == "no") PL::SendJson(*link, PL::ErrorReply(Msg::DefaultError));
  if (how == "odd") PL::SendJson(*link, PL::Request("maybe"));
  if (how == "hold") {
    try {
      PL::ReceiveJson(*link);  // until the PC closes the link
    } catch (...) {
    }
  }
}

}  // namespace Pylonar::Tests::Phone
