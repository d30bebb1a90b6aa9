/*
 * Runs one device's conversation with the host as JSON messages, one per line, over a byte stream.
 * Run reads on the caller's thread and passes each message to Handle, while a second thread,
 * Writer, sends what Send has queued. A session begins with a hello that proves the account; a
 * known device is then admitted at once, and another must first prove the code shown on this PC.
 * Only an admitted session reaches the requests proper. m_ guards the session's details, timers
 * and dialog, and sendLock_ guards the outgoing queue and its stop flags; Close takes both in
 * turn, so it must be called with neither held.
 */
#include "main/serve/listener/device_session.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/serve/listener/host_neighbours.h"
#include "main/serve/listener/paired_store.h"
#include "main/link/link.h"

namespace Pylonar::Companion {

namespace PL = ::Pylonar::Link::PylonarLink;
using Json = nlohmann::json;
using Session = CompanionHost::Link;

using Base::JsonFields::Flag;
using Base::JsonFields::Text;

namespace {

// Six independent uniform decimal digits from the cryptographic random source.
std::string PairingCode() {
  std::string code;
  while (code.size() < 6) {
    uint8_t b = 0;
    if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("random source failed");
    // Bytes 250 to 255 are drawn again, because 256 is not a multiple of 10 and they would make
    // the digits 0 to 5 likelier. Byte 137 gives 7; byte 253 gives nothing.
    if (b < 250) code += static_cast<char>('0' + b % 10);
  }
  return code;
}

}  // namespace

// The relay label is tested first, so low data changes nothing on a relayed route. Any other
// label, even an unknown one, gets the low-data or the full budget.
Session::Budget Session::BudgetFor(const std::string& netLabel, bool lowData) {
  if (netLabel == RelayLabel) return {150'000, 50, 80};
  if (lowData) return {262'000, 55, 80};
  return {1'500'000, 72, 40};
}

// HMAC-SHA256 keyed with the code's digits, as hex. The device must join the same three values in
// the same order; the nonce ties a proof to one session, so it cannot be reused in another.
std::string Session::PairProof(const std::string& code, const std::string& nonce, const std::string& deviceId,
                               const std::string& hostId) {
  const std::string data = nonce + ProofSeparator + deviceId + ProofSeparator + hostId;
  uint8_t mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), code.data(), static_cast<int>(code.size()), reinterpret_cast<const uint8_t*>(data.data()),
       data.size(), mac, &len);
  return PL::ToHex(mac, len);
}

// Initialisers run in the order the class declares its members. neighbours_ reads host_, reader_
// refers to *stream_, and paired_ needs both host_ and deviceId_, so those must stay declared
// first.
Session::Link(std::unique_ptr<ByteStream> stream, std::string deviceId, std::string route, bool overChannel,
              std::shared_ptr<CompanionHost> host)
    : host_(std::move(host)),
      stream_(std::move(stream)),
      neighbours_(host_->Neighbours()),
      reader_(*stream_),
      deviceId_(std::move(deviceId)),
      route_(std::move(route)),
      overChannel_(overChannel),
      nonce_(HostCrypto::RandomHex(16)),
      created_(static_cast<uint64_t>(Sys::TickMs())),
      paired_(PairedStore::Contains(deviceId_, host_->CurrentAccount())) {
  netLabel_ = overChannel_ && route_ == CompanionHost::RouteRelayed ? RelayLabel : LanLabel;
  budget_ = BudgetFor(netLabel_, false);
}

Session::~Link() {
  {
    std::lock_guard lock(sendLock_);
    writerStop_ = true;
  }
  sendWake_.notify_all();
  if (writer_.joinable()) {
    // Writer's thread holds a reference to the session and may drop the last one, which runs this
    // destructor on that very thread. A thread cannot join itself, so it is detached.
    if (writer_.get_id() == std::this_thread::get_id()) writer_.detach();
    else writer_.join();
  }
}

std::string Session::Account() const {
  std::lock_guard lock(m_);
  return account_;
}

std::string Session::DeviceName() const {
  std::lock_guard lock(m_);
  return deviceName_;
}

Session::Budget Session::CurrentBudget() const {
  std::lock_guard lock(m_);
  return budget_;
}

// Blocks until the session ends. The session must already be owned by a shared_ptr, since the
// writer thread takes a reference through shared_from_this.
void Session::Run() {
  {
    std::lock_guard lock(m_);
    netLabel_ = !overChannel_ ? LanLabel : route_ == CompanionHost::RouteRelayed ? RelayLabel : DirectLabel;
    budget_ = BudgetFor(netLabel_, false);
  }
  Base::App::Log("Companion host: device connected over " + route_ + (paired_ ? " (paired)" : " (not paired)"));
  {
    std::lock_guard lock(sendLock_);
    writer_ = std::thread([self = shared_from_this()] { self->Writer(); });
  }
  stream_->SetReadTimeoutMs(ReadTimeoutMs);
  try {
    while (!closed_) {
      // The limit is chosen anew for each line, so it changes as soon as a handled message admits
      // the device.
      auto line = reader_.Next(authenticated_ ? LimitAfterAuth : LimitBeforeAuth);
      if (!line) break;
      if (line->empty()) continue;
      Json message = ::Pylonar::Base::JsonFields::Read<Json>(*line);
      if (!message.is_object()) continue;
      try {
        Handle(message);
      } catch (...) {
        // A request that fails is dropped; the session goes on.
      }
    }
  } catch (...) {
    // An I/O error, the read time-out or an over-long line ends the session.
  }
  Close();
  {
    std::lock_guard lock(sendLock_);
    writerStop_ = true;
  }
  sendWake_.notify_all();
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

// Only queues, so a slow device does not hold up the caller. The newline ends the message, and
// messages leave in queue order. After the close they are dropped without an error.
void Session::Send(const Json& message) {
  if (closed_) return;
  std::string text = PL::JsonText(message) + "\n";
  {
    std::lock_guard lock(sendLock_);
    outgoing_.push_back(std::move(text));
  }
  sendWake_.notify_one();
}

void Session::Writer() {
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(sendLock_);
      sendWake_.wait(lock, [&] { return writerStop_ || closeWhenSent_ || !outgoing_.empty(); });
      // The stop flags count only once the queue is empty. This is how EndNow gets its disconnect
      // message out before the connection closes.
      if (outgoing_.empty()) {
        const bool closeNow = closeWhenSent_ && !writerStop_;
        // Close locks sendLock_ itself, so calling it with the lock still held would deadlock.
        lock.unlock();
        if (closeNow) Close();
        return;
      }
      text = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    // After the close, remaining messages are taken off unwritten until the queue is empty and the
    // loop returns.
    if (closed_) continue;
    try {
      // Written without sendLock_, so Send can go on queueing while the device is slow to read.
      stream_->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    } catch (...) {
      Close();
    }
  }
}

void Session::SendKind(const std::string& kind, Json body) {
  // A body that is not an object, such as null, becomes an empty one, as the type could not be set
  // on it otherwise.
  if (!body.is_object()) body = Json::object();
  body["type"] = kind;
  Send(body);
}

// Unlike EndNow, this leaves ending_ unset, so messages from the device are still handled until
// the timer closes the session.
void Session::Disconnect(const std::string& reason) {
  SendKind(Kind::Disconnect, {{"reason", reason}});
  std::weak_ptr<Link> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(DisconnectDelayMs, 0, [weak] {
    if (auto self = weak.lock()) self->Close();
  });
  std::lock_guard lock(m_);
  closeTimer_ = std::move(timer);
}

// Only the first call counts, so the device gets one reason. From here on Handle ignores whatever
// the device sends.
void Session::EndNow(const std::string& reason) {
  if (ending_.exchange(true)) return;
  SendKind(Kind::Disconnect, {{"reason", reason}});
  {
    std::lock_guard lock(sendLock_);
    closeWhenSent_ = true;
  }
  sendWake_.notify_all();
  // A device that does not read holds the writer: the session closes after the delay anyway.
  std::weak_ptr<Link> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(DisconnectDelayMs, 0, [weak] {
    if (auto self = weak.lock()) self->Close();
  });
  std::lock_guard lock(m_);
  closeTimer_ = std::move(timer);
}

void Session::Revoke(const std::string& reason) {
  // Both flags fall before EndNow, which does nothing if the session is already ending; requests
  // are refused either way.
  paired_ = false;
  authenticated_ = false;
  Base::App::Log("Companion host: ending the session of " + DeviceName() + " (" + reason + ")");
  EndNow(reason);
}

void Session::Guard(std::shared_ptr<void> slot, int64_t deadlineTick) {
  {
    std::lock_guard lock(m_);
    slot_ = std::move(slot);
  }
  // The deadline is an absolute tick, so time already spent connecting counts. With a deadline of
  // 115,000 and a clock at 104,000, 11,000 ms remain; a deadline already past gives 0. Interrupt
  // makes the blocked read fail, and Run then closes the session.
  ArmDeadline(std::max<int64_t>(0, deadlineTick - Sys::TickMs()), [](Link& self) {
    Base::App::Log("Companion host: a device was not admitted in time (" + self.route_ + ")");
    self.stream_->Interrupt();
  });
}

// A session has one deadline at a time: the pairing limit replaces the admission limit. The timer
// holds only a weak reference, so it does not keep the session alive.
void Session::ArmDeadline(int64_t delayMs, std::function<void(Link&)> expired) {
  std::weak_ptr<Link> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(delayMs, 0, [weak, expired = std::move(expired)] {
    auto self = weak.lock();
    if (self && !self->authenticated_ && !self->closed_) expired(*self);
  });
  // Declared outside the locked block, so the replaced timer is destroyed without m_, which an
  // expiry handler may itself need.
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(m_);
    old = std::move(deadline_);
    deadline_ = std::move(timer);
  }
}

// The last step for known and newly paired devices alike. When the caps refuse the session,
// authenticated_ stays false, so a paired device still gets no requests through.
bool Session::Admitted() {
  if (!host_->MayAdmit(deviceId_)) {
    Base::App::Log("Companion host: too many sessions; refused " + DeviceName() + " (" + route_ + ")");
    EndNow(Reason::Stopped);
    return false;
  }
  if (!overChannel_) host_->AddressAdmitted(route_);
  // Set before the deadline is taken away, so a timer firing in between sees it and does nothing.
  authenticated_ = true;
  std::unique_ptr<Sys::Timer> timer;
  std::shared_ptr<void> slot;
  {
    std::lock_guard lock(m_);
    timer = std::move(deadline_);
    slot = std::move(slot_);
  }
  return true;
}

void Session::Close() {
  if (closed_.exchange(true)) return;
  {
    // Locals are destroyed in reverse order, so the lock is released before the timer and the slot
    // go.
    std::unique_ptr<Sys::Timer> timer;
    std::shared_ptr<void> slot;
    std::lock_guard lock(m_);
    timer = std::move(deadline_);
    slot = std::move(slot_);
  }
  ClosePairingDialog();
  {
    // What is already queued still leaves, so a disconnect message reaches the device.
    std::unique_lock lock(sendLock_);
    writerStop_ = true;
  }
  sendWake_.notify_all();
  stream_->Close();
  host_->Unregister(this);
  neighbours_->DeviceSessionEnded(this);
  Base::App::Log("Companion host: device session ended (" + route_ + ")");
}

// Answers only when req is an integer; without one the device gets no acknowledgement.
void Session::Ack(const Json& message) {
  auto it = message.find("req");
  if (it != message.end() && it->is_number_integer()) SendKind(Kind::Ack, {{"req", it->get<int32_t>()}});
}

void Session::Handle(const Json& message) {
  if (ending_) return;
  const std::string kind = Text(message, "type");
  if (kind == Kind::Hello) return OnHello(message);
  if (kind == Kind::PairProof) return OnPairCode(message);
  if (kind == Kind::Ping) return SendKind(Kind::Pong);
  if (kind == Kind::ClientInfo) return OnClientInfo(message);
  // paired_ alone is not enough: it can be true from the constructor on, before this session has
  // proved the account or passed the caps.
  if (kind.empty() || !paired_ || !authenticated_) return;
  if (kind == Kind::PlayRequest) {
    host_->OnPlayRequest(shared_from_this(), message);
    return;
  }
  neighbours_->DeviceRequest(shared_from_this(), message);
}

void Session::OnHello(const Json& message) {
  {
    // One hello per session: a second one would start a second pairing.
    std::lock_guard lock(m_);
    if (helloSeen_) return;
    helloSeen_ = true;
  }
  std::string name = PL::CleanText(Text(message, "name"), 40);
  if (name.empty()) name = PL::CleanText(Text(message, "device"), 40);
  if (name.empty()) name = DefaultName;
  {
    std::lock_guard lock(m_);
    deviceName_ = name;
  }
  // Every session proves the account's current secret, paired or not; a pairing counts only
  // for the account it was made under.
  const std::string account = host_->CurrentAccount();
  if (account.empty() || !host_->CheckAccountProof(message, deviceId_)) {
    Base::App::Log("Companion host: dropped a device without a valid account proof: " + name + " (" + route_ + ")");
    EndNow(Reason::NotPaired);
    return;
  }
  // Looked up again, because the account may have changed since the constructor asked.
  paired_ = PairedStore::Contains(deviceId_, account);
  {
    std::lock_guard lock(m_);
    account_ = account;
  }
  if (!paired_ && !host_->MayStartPairing(deviceId_)) {
    Base::App::Log("Companion host: too many pairings lately; refused " + name + " (" + route_ + ")");
    EndNow(Reason::TooManyTries);
    return;
  }
  if (!paired_) {
    // The code to come is good for a limited time; then it is void and the session ends.
    ArmDeadline(host_->Limit().pairingMs, [](Link& self) {
      {
        std::lock_guard lock(self.m_);
        self.pairingCode_.reset();
      }
      self.ClosePairingDialog();
      self.EndNow(Reason::TooManyTries);
    });
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The device needs the nonce and the host id from this message to compute its pairing proof.
  SendKind(Kind::Welcome, {{"computer", host},
                           {"paired", paired_.load()},
                           {"nonce", nonce_},
                           {"id", host_->HostId()},
                           {"trial", false},
                           {"modes", {"session", "plain", "mirror"}},
                           {"features", CompanionHost::Features()},
                           {"handoff", true},
                           {"requests", {"split", "close", "reconnect", "thumbs", "keys", "handoff"}},
                           {"keys", {"ctrl-alt-del", "win", "alt-tab", "fullscreen"}}});
  if (paired_) {
    if (!Admitted()) return;
    SendKind(CompanionHost::SessionsType, {{"list", neighbours_->SessionList()}, {"more", false}});
    host_->SendGamesStatus(shared_from_this());
    return;
  }
  const std::string code = PairingCode();
  {
    std::lock_guard lock(m_);
    pairingCode_ = code;
  }
  // Runs later through Post, when the session may already be closed or gone, hence the weak
  // reference and the check.
  auto show = [weak = weak_from_this(), code, name] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    // Code 042917 is shown as 042 917; the space is for reading only, and the proof is keyed with
    // the six digits alone.
    auto close = self->neighbours_->ShowPairingPrompt(Base::Lang::Tr("기기 연결"), Base::Lang::TrFormat("{0}에 이 코드를 입력하세요", name),
                                     code.substr(0, 3) + " " + code.substr(3), Base::Lang::Tr("거부"),
                                     [weak] {
                                       if (auto s = weak.lock()) s->EndNow(Reason::Refused);
                                     });
    std::lock_guard lock(self->m_);
    self->closeDialog_ = std::move(close);
  };
  neighbours_->Post(show);
}

void Session::OnPairCode(const Json& message) {
  std::string code;
  {
    std::lock_guard lock(m_);
    // No code is open before the hello, after a success, or once the code has expired or been
    // voided. Such a proof is ignored and uses up no try.
    if (!pairingCode_) return;
    code = *pairingCode_;
  }
  const std::string expected = PairProof(code, nonce_, deviceId_, host_->HostId());
  bool ok = false;
  try {
    ok = PL::FixedTimeEquals(PL::FromHex(Text(message, "proof")), PL::FromHex(expected));
  } catch (...) {
    // A proof that is not valid hex counts as a wrong try like any other.
    ok = false;
  }
  if (ok) {
    std::string account;
    {
      std::lock_guard lock(m_);
      pairingCode_.reset();
      account = account_;
    }
    paired_ = true;
    Base::App::Log("Companion host: paired " + DeviceName());
    // Stored under the account proved in the hello, not whichever is current now. It comes before
    // Admitted, so the pairing stays even if the caps refuse this session.
    PairedStore::Add(deviceId_, DeviceName(), account);
    Base::Prefs::SetBool(CompanionHost::PairHintDoneKey, true);
    ClosePairingDialog();
    SendKind(Kind::PairResult, {{"ok", true}});
    neighbours_->Changed();
    if (!Admitted()) return;
    SendKind(CompanionHost::SessionsType, {{"list", neighbours_->SessionList()}, {"more", false}});
    host_->SendGamesStatus(shared_from_this());
    return;
  }
  int left;
  {
    // The last wrong code voids the code: later proofs are not even checked.
    std::lock_guard lock(m_);
    left = MaxCodeTries - ++failedTries_;
    if (left <= 0) pairingCode_.reset();
  }
  SendKind(Kind::PairResult, {{"ok", false}, {"left", std::max(left, 0)}});
  if (left <= 0) {
    Base::App::Log("Companion host: wrong pairing codes; the code is void (" + route_ + ")");
    ClosePairingDialog();
    EndNow(Reason::TooManyTries);
  }
}

void Session::OnClientInfo(const Json& message) {
  std::string label = Text(message, "net");
  // The device's own label is not taken over TLS, which is always LAN here, and a channel that
  // claims LAN is counted as direct.
  if (!overChannel_) label = LanLabel;
  else if (label == LanLabel) label = DirectLabel;
  const bool low = Flag(message, "low");
  {
    std::lock_guard lock(m_);
    netLabel_ = label;
    budget_ = BudgetFor(label, low);
  }
  Base::App::Log("Companion host: " + DeviceName() + " on " + label + (low ? " (low data)" : ""));
  SendKind(Kind::ClientInfo, {{"low", false}});
}

void Session::ClosePairingDialog() {
  std::function<void()> close;
  {
    std::lock_guard lock(m_);
    // Taking the function out under the lock means that of several callers, such as Close and the
    // pairing deadline, only one posts it.
    close = std::move(closeDialog_);
    closeDialog_ = nullptr;
  }
  if (close) neighbours_->Post(close);
}

}  // namespace Pylonar::Companion
