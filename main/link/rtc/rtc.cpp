#include "main/link/rtc/rtc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <agent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <usrsctp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "main/base/platform_hooks.h"
#include "main/link/rtc/sdp.h"

namespace Pylonar::Link::Rtc {
namespace {

constexpr uint32_t PpidControl = 50;
constexpr uint32_t PpidString = 51;
constexpr uint32_t PpidBinary = 53;
constexpr uint32_t PpidStringEmpty = 56;
constexpr uint32_t PpidBinaryEmpty = 57;
constexpr uint8_t DcepOpen = 0x03;
constexpr uint8_t DcepAck = 0x02;
constexpr size_t DatagramLimit = 1200;
constexpr int SctpMtu = 1200;
constexpr int SctpBuffer = 4 * 1024 * 1024;

void Log(const std::string& text) { Base::Platform::Log("WebRTC: " + text); }

// One thread that runs posted tasks in order; with a tick it also runs `tick` every 50 ms.
class TaskThread {
 public:
  ~TaskThread() { Stop(); }
  void Start(std::function<void()> tick) {
    tick_ = std::move(tick);
    thread_ = std::thread([this] { Run(); });
  }
  // False when the thread is stopping and the task was dropped.
  bool Post(std::function<void()> fn) {
    {
      std::lock_guard lock(m_);
      if (stop_) return false;
      q_.push_back(std::move(fn));
    }
    cv_.notify_one();
    return true;
  }
  void Stop() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_one();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
  bool OnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_ || !q_.empty(); })) {
          lock.unlock();
          if (tick_) tick_();
          continue;
        }
        if (stop_) return;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        Log(std::string("task failed: ") + e.what());
      } catch (...) {
        Log("task failed");
      }
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::function<void()> tick_;
  std::thread thread_;
};

enum class ChanState { Connecting, Open, Closing, Closed };

struct Chan {
  int Id = 0;
  int Pc = 0;
  std::string Label;
  Reliability Rel;
  int Sid = -1;
  bool Local = false;
  ChanState State = ChanState::Connecting;  // guarded by the peer's m
  std::atomic<void*> User{nullptr};
  std::atomic<IdFn> OnOpen{nullptr};
  std::atomic<IdFn> OnClosed{nullptr};
  std::atomic<MessageFn> OnMessage{nullptr};
  std::atomic<int64_t> Buffered{0};
};

struct Out {
  int ChanId = 0;
  uint16_t Sid = 0;
  uint32_t Ppid = 0;
  bool Unordered = false;
  bool Unreliable = false;
  int MaxRetransmits = 0;
  bool Reset = false;  // reset the outgoing stream instead of sending
  std::vector<uint8_t> Data;
  size_t Counted = 0;  // bytes counted in the channel's buffered amount
};

struct Peer {
  int Id = 0;
  Configuration Config;
  std::atomic<void*> User{nullptr};
  std::atomic<GatheringFn> OnGathering{nullptr};
  std::atomic<DataChannelFn> OnDataChannel{nullptr};

  NiceAgent* Agent = nullptr;
  guint Stream = 0;

  std::mutex m;  // role, descriptions, channel table, states
  int Role = 0;  // 0 none, 1 offerer, 2 answerer
  bool RemoteSet = false;
  Description Remote;
  bool GatheringStarted = false;
  bool Closed = false;
  bool SctpUp = false;
  int NextSid = -1;
  std::map<uint16_t, int> SidToChan;
  std::vector<int> Pending;  // local channels waiting for the association
  std::map<uint16_t, std::vector<uint8_t>> Reassembly;
  std::map<uint16_t, bool> Oversized;

  std::recursive_mutex dtlsM;
  EVP_PKEY* Key = nullptr;
  X509* Cert = nullptr;
  std::string Fingerprint;
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
  BIO* Rbio = nullptr;
  BIO* Wbio = nullptr;
  bool DtlsClient = false;
  bool DtlsStarted = false;
  bool DtlsDone = false;
  bool DtlsFailed = false;
  std::vector<std::vector<uint8_t>> Early;  // DTLS datagrams that came before the remote description

  struct socket* Sock = nullptr;  // touched on the net thread (and at deletion)
  std::mutex sendM;
  std::deque<Out> SendQ;

  TaskThread Net;
  TaskThread Events;

  ~Peer() {
    if (Ssl) SSL_free(Ssl);  // frees the BIOs
    if (Ctx) SSL_CTX_free(Ctx);
    if (Cert) X509_free(Cert);
    if (Key) EVP_PKEY_free(Key);
  }
};

std::mutex gReg;
std::map<int, std::shared_ptr<Peer>> gPeers;
std::map<int, std::shared_ptr<Chan>> gChans;
std::atomic<int> gNextId{1};
GMainContext* gContext = nullptr;
std::once_flag gOnce;

std::shared_ptr<Peer> FindPeer(int id) {
  std::lock_guard lock(gReg);
  auto it = gPeers.find(id);
  return it == gPeers.end() ? nullptr : it->second;
}
std::shared_ptr<Chan> FindChan(int id) {
  std::lock_guard lock(gReg);
  auto it = gChans.find(id);
  return it == gChans.end() ? nullptr : it->second;
}

void* AddrOf(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int IdOf(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

// ---- DTLS ----------------------------------------------------------------------------

// Splits what OpenSSL wrote into datagrams of whole records, at most DatagramLimit bytes
// each unless one record is larger.
std::vector<std::vector<uint8_t>> DrainDatagrams(Peer& p) {
  std::vector<std::vector<uint8_t>> out;
  char* data = nullptr;
  long n = BIO_get_mem_data(p.Wbio, &data);
  if (n <= 0) return out;
  std::vector<uint8_t> all(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
  (void)BIO_reset(p.Wbio);
  size_t pos = 0;
  std::vector<uint8_t> cur;
  while (pos < all.size()) {
    size_t len = all.size() - pos;
    if (len >= 13) len = std::min(len, 13 + (static_cast<size_t>(all[pos + 11]) << 8 | all[pos + 12]));
    if (!cur.empty() && cur.size() + len > DatagramLimit) {
      out.push_back(std::move(cur));
      cur.clear();
    }
    cur.insert(cur.end(), all.begin() + static_cast<long>(pos), all.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

void SendDatagrams(Peer& p, const std::vector<std::vector<uint8_t>>& grams) {
  for (const auto& g : grams)
    nice_agent_send(p.Agent, p.Stream, 1, static_cast<guint>(g.size()), reinterpret_cast<const gchar*>(g.data()));
}

bool MakeCertificate(Peer& p) {
  p.Key = EVP_EC_gen("P-256");
  if (!p.Key) return false;
  p.Cert = X509_new();
  if (!p.Cert) return false;
  X509_set_version(p.Cert, 2);
  uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
  X509_set_serialNumber(p.Cert, sn);
  ASN1_INTEGER_free(sn);
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(p.Cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(p.Cert), 30L * 86400);
  X509_set_pubkey(p.Cert, p.Key);
  X509_NAME* name = X509_get_subject_name(p.Cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pylonar"), -1, -1, 0);
  X509_set_issuer_name(p.Cert, name);
  if (X509_sign(p.Cert, p.Key, EVP_sha256()) <= 0) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  X509_digest(p.Cert, EVP_sha256(), md, &mdLen);
  static const char* hex = "0123456789ABCDEF";
  for (unsigned int i = 0; i < mdLen; ++i) {
    if (i) p.Fingerprint += ':';
    p.Fingerprint += hex[md[i] >> 4];
    p.Fingerprint += hex[md[i] & 15];
  }
  return true;
}

bool MakeSsl(Peer& p) {
  p.Ctx = SSL_CTX_new(DTLS_method());
  if (!p.Ctx) return false;
  SSL_CTX_set_min_proto_version(p.Ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(p.Ctx, DTLS1_2_VERSION);
  SSL_CTX_use_certificate(p.Ctx, p.Cert);
  SSL_CTX_use_PrivateKey(p.Ctx, p.Key);
  // The peer's certificate is self-signed: it is accepted here and checked against the
  // fingerprint of its description once the handshake is done.
  SSL_CTX_set_verify(p.Ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
  SSL_CTX_set_cipher_list(p.Ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256");
  p.Ssl = SSL_new(p.Ctx);
  if (!p.Ssl) return false;
  p.Rbio = BIO_new(BIO_s_mem());
  p.Wbio = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(p.Rbio, -1);
  BIO_set_mem_eof_return(p.Wbio, -1);
  SSL_set_bio(p.Ssl, p.Rbio, p.Wbio);
  SSL_set_options(p.Ssl, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(p.Ssl, 1100);
  return true;
}

bool FingerprintMatches(Peer& p) {
  X509* peerCert = SSL_get1_peer_certificate(p.Ssl);
  if (!peerCert) return false;
  std::string alg = p.Remote.FingerprintAlgorithm;
  const EVP_MD* md = alg == "sha-256" ? EVP_sha256() : alg == "sha-384" ? EVP_sha384() : alg == "sha-512" ? EVP_sha512() : nullptr;
  bool ok = false;
  if (md) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(peerCert, md, buf, &n);
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
      if (i) text += ':';
      text += hex[buf[i] >> 4];
      text += hex[buf[i] & 15];
    }
    ok = CRYPTO_memcmp(text.data(), p.Remote.Fingerprint.data(), std::min(text.size(), p.Remote.Fingerprint.size())) == 0 &&
         text.size() == p.Remote.Fingerprint.size();
  }
  X509_free(peerCert);
  return ok;
}

// ---- events to the user ------------------------------------------------------------------

void EmitChannel(Peer& p, int dc, int kind) {  // 0 open, 1 closed
  p.Events.Post([dc, kind] {
    auto c = FindChan(dc);
    if (!c) return;
    IdFn fn = kind == 0 ? c->OnOpen.load() : c->OnClosed.load();
    if (fn) fn(dc, c->User.load());
  });
}

void EmitMessage(Peer& p, int dc, std::vector<uint8_t> data, bool text) {
  p.Events.Post([dc, data = std::move(data), text] {
    auto c = FindChan(dc);
    if (!c) return;
    MessageFn fn = c->OnMessage.load();
    int size = static_cast<int>(data.size());
    if (fn) fn(dc, reinterpret_cast<const char*>(data.data()), text ? -size : size, c->User.load());
  });
}

// ---- SCTP ------------------------------------------------------------------------------

void Flush(Peer& p);

void Enqueue(Peer& p, Out out) {
  {
    std::lock_guard lock(p.sendM);
    p.SendQ.push_back(std::move(out));
  }
  Flush(p);
}

void Flush(Peer& p) {
  std::lock_guard lock(p.sendM);
  if (!p.Sock) return;
  while (!p.SendQ.empty()) {
    Out& o = p.SendQ.front();
    if (o.Reset) {
      std::vector<uint8_t> buf(sizeof(sctp_reset_streams) + sizeof(uint16_t));
      auto* srs = reinterpret_cast<sctp_reset_streams*>(buf.data());
      srs->srs_assoc_id = SCTP_ALL_ASSOC;
      srs->srs_flags = SCTP_STREAM_RESET_OUTGOING;
      srs->srs_number_streams = 1;
      srs->srs_stream_list[0] = o.Sid;
      if (usrsctp_setsockopt(p.Sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, srs, static_cast<socklen_t>(buf.size())) < 0 &&
          (errno == EAGAIN || errno == EALREADY || errno == EBUSY))
        return;  // a reset is under way; try again later
      p.SendQ.pop_front();
      continue;
    }
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = o.Sid;
    spa.sendv_sndinfo.snd_ppid = htonl(o.Ppid);
    spa.sendv_sndinfo.snd_flags = o.Unordered ? SCTP_UNORDERED : 0;
    if (o.Unreliable) {
      spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
      spa.sendv_prinfo.pr_value = static_cast<uint32_t>(o.MaxRetransmits);
    }
    ssize_t r = usrsctp_sendv(p.Sock, o.Data.data(), o.Data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (r < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == ENOBUFS)) return;
    if (auto c = o.Counted ? FindChan(o.ChanId) : nullptr) c->Buffered -= static_cast<int64_t>(o.Counted);
    p.SendQ.pop_front();
  }
}

int ConnOutput(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  auto p = FindPeer(IdOf(addr));
  if (!p) return -1;
  std::vector<std::vector<uint8_t>> grams;
  {
    std::lock_guard lock(p->dtlsM);
    if (!p->Ssl || !p->DtlsDone || p->DtlsFailed) return -1;
    if (SSL_write(p->Ssl, buffer, static_cast<int>(length)) <= 0) return -1;
    grams = DrainDatagrams(*p);
  }
  SendDatagrams(*p, grams);
  return 0;
}

void CloseAllChannels(Peer& p) {
  std::vector<int> ids;
  {
    std::lock_guard lock(gReg);
    for (auto& [id, c] : gChans)
      if (c->Pc == p.Id) ids.push_back(id);
  }
  std::lock_guard lock(p.m);
  for (int id : ids) {
    auto c = FindChan(id);
    if (!c || c->State == ChanState::Closed) continue;
    bool wasOpen = c->State == ChanState::Open || c->State == ChanState::Closing;
    c->State = ChanState::Closed;
    if (wasOpen || c->Local) EmitChannel(p, id, 1);
  }
}

std::vector<uint8_t> OpenMessage(const Chan& c) {
  uint8_t type = 0x00;
  if (c.Rel.Unreliable) type = 0x01;
  if (c.Rel.Unordered) type |= 0x80;
  uint32_t param = c.Rel.Unreliable ? static_cast<uint32_t>(c.Rel.MaxRetransmits) : 0;
  std::vector<uint8_t> m = {DcepOpen, type, 0, 0,
                            static_cast<uint8_t>(param >> 24), static_cast<uint8_t>(param >> 16),
                            static_cast<uint8_t>(param >> 8), static_cast<uint8_t>(param),
                            static_cast<uint8_t>(c.Label.size() >> 8), static_cast<uint8_t>(c.Label.size()), 0, 0};
  m.insert(m.end(), c.Label.begin(), c.Label.end());
  return m;
}

// Gives the channel a stream id of this side's parity and sends its open message.
void StartChannel(Peer& p, Chan& c) {
  {
    std::lock_guard lock(p.m);
    c.Sid = p.NextSid;
    p.NextSid += 2;
    p.SidToChan[static_cast<uint16_t>(c.Sid)] = c.Id;
  }
  Out o;
  o.ChanId = c.Id;
  o.Sid = static_cast<uint16_t>(c.Sid);
  o.Ppid = PpidControl;
  o.Data = OpenMessage(c);
  Enqueue(p, std::move(o));
}

void OnAssociationUp(Peer& p) {
  std::vector<int> pending;
  {
    std::lock_guard lock(p.m);
    if (p.SctpUp) return;
    p.SctpUp = true;
    pending.swap(p.Pending);
  }
  for (int id : pending)
    if (auto c = FindChan(id)) StartChannel(p, *c);
}

void HandleControl(Peer& p, uint16_t sid, const std::vector<uint8_t>& m) {
  if (m.empty()) return;
  if (m[0] == DcepOpen && m.size() >= 12) {
    size_t labelLen = static_cast<size_t>(m[8]) << 8 | m[9];
    size_t protoLen = static_cast<size_t>(m[10]) << 8 | m[11];
    if (12 + labelLen + protoLen > m.size()) return;
    auto c = std::make_shared<Chan>();
    c->Id = gNextId++;
    c->Pc = p.Id;
    c->Label.assign(m.begin() + 12, m.begin() + 12 + static_cast<long>(labelLen));
    c->Rel.Unordered = (m[1] & 0x80) != 0;
    c->Rel.Unreliable = (m[1] & 0x7f) != 0;
    c->Rel.MaxRetransmits = static_cast<int>(static_cast<uint32_t>(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7]);
    c->Sid = sid;
    c->State = ChanState::Open;
    {
      std::lock_guard lock(gReg);
      gChans[c->Id] = c;
    }
    {
      std::lock_guard lock(p.m);
      p.SidToChan[sid] = c->Id;
    }
    Out ack;
    ack.Sid = sid;
    ack.Ppid = PpidControl;
    ack.Data = {DcepAck};
    Enqueue(p, std::move(ack));
    int pc = p.Id, dc = c->Id;
    p.Events.Post([pc, dc] {
      auto peer = FindPeer(pc);
      if (!peer) return;
      if (DataChannelFn fn = peer->OnDataChannel.load()) fn(pc, dc, peer->User.load());
    });
    EmitChannel(p, dc, 0);
  } else if (m[0] == DcepAck) {
    std::shared_ptr<Chan> c;
    {
      std::lock_guard lock(p.m);
      auto it = p.SidToChan.find(sid);
      if (it == p.SidToChan.end()) return;
      c = FindChan(it->second);
      if (!c || c->State != ChanState::Connecting) return;
      c->State = ChanState::Open;
    }
    EmitChannel(p, c->Id, 0);
  }
}

void HandleData(Peer& p, uint16_t sid, uint32_t ppid, std::vector<uint8_t> m) {
  std::shared_ptr<Chan> c;
  bool opened = false;
  {
    std::lock_guard lock(p.m);
    auto it = p.SidToChan.find(sid);
    if (it == p.SidToChan.end()) return;
    c = FindChan(it->second);
    if (!c || c->State == ChanState::Closed) return;
    if (c->State == ChanState::Connecting) {  // data before the ack stands for the ack
      c->State = ChanState::Open;
      opened = true;
    }
  }
  if (opened) EmitChannel(p, c->Id, 0);
  if (ppid == PpidBinaryEmpty) m.clear();
  if (ppid == PpidStringEmpty) return;
  EmitMessage(p, c->Id, std::move(m), ppid == PpidString);
}

void HandleStreamReset(Peer& p, const sctp_stream_reset_event& ev) {
  if (!(ev.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
  size_t count = (ev.strreset_length - sizeof(sctp_stream_reset_event)) / sizeof(uint16_t);
  for (size_t i = 0; i < count; ++i) {
    uint16_t sid = ev.strreset_stream_list[i];
    std::shared_ptr<Chan> c;
    bool answer = false;
    {
      std::lock_guard lock(p.m);
      auto it = p.SidToChan.find(sid);
      if (it == p.SidToChan.end()) continue;
      c = FindChan(it->second);
      p.SidToChan.erase(it);
      p.Reassembly.erase(sid);
      if (!c || c->State == ChanState::Closed) continue;
      answer = c->State != ChanState::Closing;
      c->State = ChanState::Closed;
    }
    if (answer) {
      Out o;
      o.Sid = sid;
      o.Reset = true;
      Enqueue(p, std::move(o));
    }
    EmitChannel(p, c->Id, 1);
  }
}

void HandleSctp(Peer& p, std::vector<uint8_t> data, uint16_t sid, uint32_t ppid, int flags) {
  if (flags & MSG_NOTIFICATION) {
    if (data.size() < sizeof(sctp_notification::sn_header)) return;
    auto* n = reinterpret_cast<const sctp_notification*>(data.data());
    if (n->sn_header.sn_type == SCTP_ASSOC_CHANGE) {
      auto st = n->sn_assoc_change.sac_state;
      if (st == SCTP_COMM_UP) OnAssociationUp(p);
      else if (st == SCTP_COMM_LOST || st == SCTP_SHUTDOWN_COMP || st == SCTP_CANT_STR_ASSOC) CloseAllChannels(p);
    } else if (n->sn_header.sn_type == SCTP_STREAM_RESET_EVENT) {
      HandleStreamReset(p, n->sn_strreset_event);
    }
    return;
  }
  std::vector<uint8_t> whole;
  {
    std::lock_guard lock(p.m);
    auto& buf = p.Reassembly[sid];
    bool& over = p.Oversized[sid];
    if (!over) {
      if (static_cast<int64_t>(buf.size() + data.size()) > p.Config.MaxMessageSize) {
        over = true;
        buf.clear();
      } else {
        buf.insert(buf.end(), data.begin(), data.end());
      }
    }
    if (!(flags & MSG_EOR)) return;
    bool drop = over;
    over = false;
    whole.swap(buf);
    if (drop) return;
  }
  if (ppid == PpidControl) HandleControl(p, sid, whole);
  else HandleData(p, sid, ppid, std::move(whole));
}

int SctpReceive(struct socket*, union sctp_sockstore, void* data, size_t len, struct sctp_rcvinfo rcv, int flags, void* ulp) {
  if (!data) return 1;
  std::vector<uint8_t> copy(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  free(data);
  auto p = FindPeer(IdOf(ulp));
  if (!p) return 1;
  uint16_t sid = rcv.rcv_sid;
  uint32_t ppid = ntohl(rcv.rcv_ppid);
  Peer* raw = p.get();
  int pc = p->Id;
  raw->Net.Post([pc, copy = std::move(copy), sid, ppid, flags]() mutable {
    if (auto peer = FindPeer(pc)) HandleSctp(*peer, std::move(copy), sid, ppid, flags);
  });
  return 1;
}

int SctpWritable(struct socket*, uint32_t, void* ulp) {
  int pc = IdOf(ulp);
  if (auto p = FindPeer(pc)) p->Net.Post([pc] {
      if (auto peer = FindPeer(pc)) Flush(*peer);
    });
  return 0;
}

void StartSctp(Peer& p) {
  struct socket* s = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, SctpReceive, SctpWritable, 262144, AddrOf(p.Id));
  if (!s) {
    Log("the SCTP socket could not be made");
    return;
  }
  usrsctp_set_non_blocking(s, 1);
  linger lg{1, 0};
  usrsctp_setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int buf = SctpBuffer;
  usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  int on = 1;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  sctp_assoc_value av{};
  av.assoc_id = SCTP_ALL_ASSOC;
  av.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &av, sizeof av);
  for (uint16_t t : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT}) {
    sctp_event ev{};
    ev.se_assoc_id = SCTP_ALL_ASSOC;
    ev.se_type = t;
    ev.se_on = 1;
    usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  sctp_paddrparams pp{};
  pp.spp_address.ss_family = AF_CONN;
  pp.spp_flags = SPP_PMTUD_DISABLE;
  pp.spp_pathmtu = SctpMtu;
  usrsctp_setsockopt(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &pp, sizeof pp);

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(5000);
  local.sconn_addr = AddrOf(p.Id);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    Log("the SCTP socket could not be bound");
    usrsctp_close(s);
    return;
  }
  {
    std::lock_guard lock(p.sendM);
    p.Sock = s;
  }
  sockaddr_conn remote = local;
  int remotePort;
  {
    std::lock_guard lock(p.m);
    remotePort = p.Remote.SctpPort;
    p.NextSid = p.DtlsClient ? 0 : 1;
  }
  remote.sconn_port = htons(static_cast<uint16_t>(remotePort));
  int r = usrsctp_connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  if (r < 0 && errno != EINPROGRESS) Log("the SCTP association could not be started");
}

// ---- ICE and incoming datagrams -----------------------------------------------------------

void FailConnection(Peer& p, const std::string& why) {
  Log(why);
  CloseAllChannels(p);
}

void HandleDatagram(Peer& p, std::vector<uint8_t> d) {
  if (d.empty() || d[0] < 20 || d[0] > 63) return;
  std::vector<std::vector<uint8_t>> grams;
  std::vector<std::vector<uint8_t>> records;
  bool justDone = false;
  bool failed = false;
  bool peerClosed = false;
  {
    std::lock_guard lock(p.m);
    if (!p.RemoteSet) {
      // The other side may start its handshake as soon as its checks succeed, before its
      // description reached us: keep the first datagrams until we know our role.
      std::lock_guard dl(p.dtlsM);
      if (p.Early.size() < 16) p.Early.push_back(std::move(d));
      return;
    }
  }
  {
    std::lock_guard lock(p.dtlsM);
    if (!p.Ssl || p.DtlsFailed) return;
    BIO_write(p.Rbio, d.data(), static_cast<int>(d.size()));
    if (!p.DtlsDone) {
      p.DtlsStarted = true;
      int r = SSL_do_handshake(p.Ssl);
      if (r == 1) {
        if (FingerprintMatches(p)) {
          p.DtlsDone = justDone = true;
        } else {
          p.DtlsFailed = failed = true;
        }
      } else {
        int e = SSL_get_error(p.Ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
          p.DtlsFailed = failed = true;
          ERR_clear_error();
        }
      }
    }
    if (p.DtlsDone) {
      std::vector<uint8_t> buf(65536);
      for (;;) {
        int n = SSL_read(p.Ssl, buf.data(), static_cast<int>(buf.size()));
        if (n > 0) {
          records.emplace_back(buf.begin(), buf.begin() + n);
          continue;
        }
        if (SSL_get_error(p.Ssl, n) == SSL_ERROR_ZERO_RETURN) peerClosed = true;
        ERR_clear_error();
        break;
      }
    }
    grams = DrainDatagrams(p);
  }
  SendDatagrams(p, grams);
  if (failed) {
    FailConnection(p, "the DTLS handshake failed or the certificate does not match the description");
    return;
  }
  if (justDone) StartSctp(p);
  for (auto& r : records) usrsctp_conninput(AddrOf(p.Id), r.data(), r.size(), 0);
  if (peerClosed) CloseAllChannels(p);
}

void StartDtlsClient(Peer& p) {
  std::vector<std::vector<uint8_t>> grams;
  {
    std::lock_guard lock(p.dtlsM);
    if (!p.Ssl || !p.DtlsClient || p.DtlsStarted) return;
    p.DtlsStarted = true;
    SSL_do_handshake(p.Ssl);
    grams = DrainDatagrams(p);
  }
  SendDatagrams(p, grams);
}

void Tick(Peer& p) {
  std::vector<std::vector<uint8_t>> grams;
  {
    std::lock_guard lock(p.dtlsM);
    if (p.Ssl && p.DtlsStarted && !p.DtlsDone && !p.DtlsFailed) {
      DTLSv1_handle_timeout(p.Ssl);
      grams = DrainDatagrams(p);
    }
  }
  SendDatagrams(p, grams);
  bool pending;
  {
    std::lock_guard lock(p.sendM);
    pending = !p.SendQ.empty();
  }
  if (pending) Flush(p);
}

void OnRecv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
  int pc = IdOf(data);
  auto p = FindPeer(pc);
  if (!p) return;
  std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
  p->Net.Post([pc, copy = std::move(copy)]() mutable {
    if (auto peer = FindPeer(pc)) HandleDatagram(*peer, std::move(copy));
  });
}

void OnGatheringDone(NiceAgent*, guint, gpointer data) {
  int pc = IdOf(data);
  auto p = FindPeer(pc);
  if (!p) return;
  p->Events.Post([pc] {
    auto peer = FindPeer(pc);
    if (!peer) return;
    if (GatheringFn fn = peer->OnGathering.load()) fn(pc, GatheringComplete, peer->User.load());
  });
}

void OnComponentState(NiceAgent*, guint, guint, guint state, gpointer data) {
  int pc = IdOf(data);
  auto p = FindPeer(pc);
  if (!p) return;
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
    p->Net.Post([pc] {
      if (auto peer = FindPeer(pc)) StartDtlsClient(*peer);
    });
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    p->Net.Post([pc] {
      if (auto peer = FindPeer(pc)) FailConnection(*peer, "ICE found no working candidate pair");
    });
  }
}

// ---- server URLs ---------------------------------------------------------------------------

struct Server {
  bool Turn = false;
  bool Tls = false;
  bool Tcp = false;
  std::string Host;
  int Port = 3478;
  std::string User, Credential;
};

std::string PercentDecode(const std::string& s) {
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hexv(s[i + 1]), b = hexv(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<Server> ParseServer(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  Server s;
  if (scheme == "stun") {
  } else if (scheme == "turn") {
    s.Turn = true;
  } else if (scheme == "turns") {
    s.Turn = s.Tls = true;
    s.Port = 5349;
  } else {
    return std::nullopt;
  }
  std::string rest = url.substr(colon + 1);
  if (auto q = rest.find('?'); q != std::string::npos) {
    std::string query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (query.find("transport=tcp") != std::string::npos) s.Tcp = true;
  }
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto c = cred.find(':');
    s.User = PercentDecode(cred.substr(0, c));
    if (c != std::string::npos) s.Credential = PercentDecode(cred.substr(c + 1));
  }
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    s.Host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] == ':') rest = rest.substr(1);
    else rest.clear();
  } else {
    auto c = rest.rfind(':');
    s.Host = rest.substr(0, c);
    rest = c == std::string::npos ? std::string() : rest.substr(c + 1);
  }
  if (!rest.empty()) {
    try {
      s.Port = std::stoi(rest);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (s.Host.empty() || s.Port <= 0 || s.Port > 65535) return std::nullopt;
  return s;
}

// The server's scheme and host only: credentials never reach the log.
std::string Masked(const Server& s) { return std::string(s.Turn ? "turn:" : "stun:") + s.Host + ":" + std::to_string(s.Port); }

std::optional<std::string> Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<std::string> out;
  for (addrinfo* a = res; a && !out; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    else if (a->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    if (text[0]) out = text;
  }
  freeaddrinfo(res);
  return out;
}

void GlobalInit() {
  std::call_once(gOnce, [] {
    gContext = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(gContext, FALSE);
    std::thread([loop] { g_main_loop_run(loop); }).detach();
    usrsctp_init(0, ConnOutput, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
  });
}

std::string CandidateText(NiceAgent* agent, NiceCandidate* c) {
  gchar* t = nice_agent_generate_local_candidate_sdp(agent, c);
  std::string s = t ? t : "";
  g_free(t);
  if (s.rfind("a=", 0) == 0) s = s.substr(2);
  return s;
}

void StartGathering(Peer& p, bool controlling) {
  g_object_set(p.Agent, "controlling-mode", controlling ? TRUE : FALSE, nullptr);
  p.GatheringStarted = true;
  if (!nice_agent_gather_candidates(p.Agent, p.Stream)) Log("candidate gathering could not start");
}

int ApplyRemote(Peer& p, const Description& d) {
  if (!nice_agent_set_remote_credentials(p.Agent, p.Stream, d.IceUfrag.c_str(), d.IcePwd.c_str())) return ErrFailure;
  GSList* list = nullptr;
  for (const auto& line : d.Candidates) {
    std::string full = "a=" + line;
    // Only UDP candidates with plain addresses: multicast-DNS names cannot be reached here.
    if (line.find(" UDP ") == std::string::npos && line.find(" udp ") == std::string::npos) continue;
    if (line.find(".local ") != std::string::npos) continue;
    if (NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(p.Agent, p.Stream, full.c_str())) {
      if (c->component_id == 1) list = g_slist_append(list, c);
      else nice_candidate_free(c);
    }
  }
  if (list) nice_agent_set_remote_candidates(p.Agent, p.Stream, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return 0;
}

}  // namespace

void Preload() { GlobalInit(); }

int CreatePeerConnection(const Configuration& config) {
  GlobalInit();
  auto p = std::make_shared<Peer>();
  p->Id = gNextId++;
  p->Config = config;
  if (!MakeCertificate(*p) || !MakeSsl(*p)) {
    Log("the DTLS certificate could not be made");
    return ErrFailure;
  }
  p->Agent = nice_agent_new_full(gContext, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  if (!p->Agent) return ErrFailure;
  g_object_set(p->Agent, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
  if (config.RelayOnly) g_object_set(p->Agent, "force-relay", TRUE, nullptr);
  if (!config.BindAddress.empty()) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (!nice_address_set_from_string(&addr, config.BindAddress.c_str())) {
      g_object_unref(p->Agent);
      Log("the bind address is not an address");
      return ErrInvalid;
    }
    nice_agent_add_local_address(p->Agent, &addr);
  }
  p->Stream = nice_agent_add_stream(p->Agent, 1);
  if (!p->Stream) {
    g_object_unref(p->Agent);
    return ErrFailure;
  }
  bool haveStun = false;
  for (const auto& url : config.IceServers) {
    auto s = ParseServer(url);
    if (!s) {
      Log("an ICE server entry is not understood and is left out");
      continue;
    }
    if (!s->Turn && haveStun) continue;
    auto ip = Resolve(s->Host);
    if (!ip) {
      Log("the ICE server " + Masked(*s) + " does not resolve");
      continue;
    }
    if (!s->Turn) {
      g_object_set(p->Agent, "stun-server", ip->c_str(), "stun-server-port", static_cast<guint>(s->Port), nullptr);
      haveStun = true;
    } else {
      NiceRelayType type = s->Tls ? NICE_RELAY_TYPE_TURN_TLS : s->Tcp ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP;
      if (!nice_agent_set_relay_info(p->Agent, p->Stream, 1, ip->c_str(), static_cast<guint>(s->Port), s->User.c_str(),
                                     s->Credential.c_str(), type))
        Log("the relay server " + Masked(*s) + " was refused");
    }
  }
  {
    std::lock_guard lock(gReg);
    gPeers[p->Id] = p;
  }
  usrsctp_register_address(AddrOf(p->Id));
  int id = p->Id;
  Peer* raw = p.get();
  p->Net.Start([raw] { Tick(*raw); });
  p->Events.Start(nullptr);
  g_signal_connect(p->Agent, "candidate-gathering-done", G_CALLBACK(OnGatheringDone), AddrOf(id));
  g_signal_connect(p->Agent, "component-state-changed", G_CALLBACK(OnComponentState), AddrOf(id));
  nice_agent_attach_recv(p->Agent, p->Stream, 1, gContext, OnRecv, AddrOf(id));
  return id;
}

namespace {
void ShutDown(Peer& p) {
  {
    std::lock_guard lock(p.m);
    if (p.Closed) return;
    p.Closed = true;
  }
  CloseAllChannels(p);
  struct socket* s;
  {
    std::lock_guard lock(p.sendM);
    s = p.Sock;
    p.Sock = nullptr;
    p.SendQ.clear();
  }
  // Lingering 0: the association is aborted. The close runs on the network thread, which is
  // the one that feeds the socket its input: usrsctp frees a socket during input processing
  // once it is closed, so a close racing with input would free it twice.
  if (s) {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    if (p.Net.OnThread()) {
      usrsctp_close(s);
    } else if (!p.Net.Post([s, closed] {
                 usrsctp_close(s);
                 closed->set_value();
               })) {
      usrsctp_close(s);  // the network thread has stopped: nothing feeds the socket any more
    } else if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      Log("the SCTP socket did not close in time");
    }
  }
  std::vector<std::vector<uint8_t>> grams;
  {
    std::lock_guard lock(p.dtlsM);
    if (p.Ssl && p.DtlsDone && !p.DtlsFailed) {
      SSL_shutdown(p.Ssl);
      grams = DrainDatagrams(p);
    }
    p.DtlsFailed = true;
  }
  SendDatagrams(p, grams);
}
}  // namespace

int ClosePeerConnection(int pc) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  ShutDown(*p);
  return 0;
}

int DeletePeerConnection(int pc) {
  std::shared_ptr<Peer> p;
  {
    std::lock_guard lock(gReg);
    auto it = gPeers.find(pc);
    if (it == gPeers.end()) return ErrInvalid;
    p = it->second;
  }
  ShutDown(*p);
  {
    std::lock_guard lock(gReg);
    gPeers.erase(pc);
    for (auto it = gChans.begin(); it != gChans.end();)
      it = it->second->Pc == pc ? gChans.erase(it) : std::next(it);
  }
  p->Net.Stop();
  p->Events.Stop();
  usrsctp_deregister_address(AddrOf(pc));
  nice_agent_attach_recv(p->Agent, p->Stream, 1, gContext, nullptr, nullptr);
  g_signal_handlers_disconnect_matched(p->Agent, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, AddrOf(pc));
  nice_agent_close_async(p->Agent, nullptr, nullptr);
  g_object_unref(p->Agent);
  p->Agent = nullptr;
  return 0;
}

int SetUserPointer(int id, void* user) {
  if (auto p = FindPeer(id)) {
    p->User = user;
    return 0;
  }
  if (auto c = FindChan(id)) {
    c->User = user;
    return 0;
  }
  return ErrInvalid;
}

int SetGatheringStateChangeCallback(int pc, GatheringFn fn) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  p->OnGathering = fn;
  return 0;
}
int SetDataChannelCallback(int pc, DataChannelFn fn) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  p->OnDataChannel = fn;
  return 0;
}
int SetOpenCallback(int dc, IdFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnOpen = fn;
  return 0;
}
int SetClosedCallback(int dc, IdFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnClosed = fn;
  return 0;
}
int SetMessageCallback(int dc, MessageFn fn) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  c->OnMessage = fn;
  return 0;
}

int SetRemoteDescription(int pc, const std::string& sdp, const std::string& type) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  Description d = ParseDescription(sdp);
  if (!d.HasApplication || d.IceUfrag.empty() || d.IcePwd.empty() || d.Fingerprint.empty()) return ErrInvalid;
  bool offer = type == "offer";
  if (!offer && type != "answer") return ErrInvalid;
  std::lock_guard lock(p->m);
  if (p->Closed || p->RemoteSet) return ErrInvalid;
  if (offer) {
    if (p->Role != 0) return ErrInvalid;
    p->Role = 2;
    p->DtlsClient = d.Setup != "active";
  } else {
    if (p->Role != 1) return ErrInvalid;
    p->DtlsClient = d.Setup == "passive";
  }
  p->Remote = d;
  p->RemoteSet = true;
  {
    std::lock_guard dl(p->dtlsM);
    if (p->DtlsClient) SSL_set_connect_state(p->Ssl);
    else SSL_set_accept_state(p->Ssl);
  }
  if (offer) StartGathering(*p, false);
  std::vector<std::vector<uint8_t>> early;
  {
    std::lock_guard dl(p->dtlsM);
    early.swap(p->Early);
  }
  for (auto& e : early)
    p->Net.Post([pc, e = std::move(e)]() mutable {
      if (auto peer = FindPeer(pc)) HandleDatagram(*peer, std::move(e));
    });
  return ApplyRemote(*p, d);
}

int GetLocalDescription(int pc, std::string& out) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  Description d;
  {
    std::lock_guard lock(p->m);
    if (p->Role == 0) return ErrNotAvail;
    d.Type = p->Role == 1 ? "offer" : "answer";
    d.Setup = p->Role == 1 ? "actpass" : (p->DtlsClient ? "active" : "passive");
    d.Mid = p->Role == 2 ? p->Remote.Mid : "0";
  }
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(p->Agent, p->Stream, &ufrag, &pwd)) return ErrFailure;
  d.IceUfrag = ufrag;
  d.IcePwd = pwd;
  g_free(ufrag);
  g_free(pwd);
  d.FingerprintAlgorithm = "sha-256";
  d.Fingerprint = p->Fingerprint;
  d.MaxMessageSize = p->Config.MaxMessageSize;
  GSList* cands = nice_agent_get_local_candidates(p->Agent, p->Stream, 1);
  for (GSList* i = cands; i; i = i->next) {
    auto* c = static_cast<NiceCandidate*>(i->data);
    if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
    d.Candidates.push_back(CandidateText(p->Agent, c));
  }
  g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  out = WriteDescription(d, static_cast<uint64_t>(p->Id) * 7919 + 1000);
  return static_cast<int>(out.size() + 1);
}

int GetSelectedCandidatePair(int pc, std::string& local, std::string& remote) {
  auto p = FindPeer(pc);
  if (!p) return ErrInvalid;
  NiceCandidate* l = nullptr;
  NiceCandidate* r = nullptr;
  if (!nice_agent_get_selected_pair(p->Agent, p->Stream, 1, &l, &r) || !l || !r) return ErrNotAvail;
  local = CandidateText(p->Agent, l);
  remote = CandidateText(p->Agent, r);
  return static_cast<int>(local.size() + 1);
}

int CreateDataChannelEx(int pc, const std::string& label, const Reliability& reliability) {
  auto p = FindPeer(pc);
  if (!p || label.size() > 65535) return ErrInvalid;
  auto c = std::make_shared<Chan>();
  c->Id = gNextId++;
  c->Pc = pc;
  c->Label = label;
  c->Rel = reliability;
  c->Local = true;
  bool startNow = false;
  {
    std::lock_guard lock(gReg);
    gChans[c->Id] = c;
  }
  {
    std::lock_guard lock(p->m);
    if (p->Closed) {
      std::lock_guard reg(gReg);
      gChans.erase(c->Id);
      return ErrFailure;
    }
    if (p->Role == 0) {
      p->Role = 1;
      StartGathering(*p, true);
    }
    if (p->SctpUp) startNow = true;
    else p->Pending.push_back(c->Id);
  }
  if (startNow) {
    int id = c->Id;
    p->Net.Post([pc, id] {
      auto peer = FindPeer(pc);
      auto ch = FindChan(id);
      if (peer && ch) StartChannel(*peer, *ch);
    });
  }
  return c->Id;
}

int CreateDataChannel(int pc, const std::string& label) { return CreateDataChannelEx(pc, label, Reliability{}); }

int GetDataChannelLabel(int dc, std::string& out) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  out = c->Label;
  return static_cast<int>(out.size() + 1);
}

bool IsOpen(int dc) {
  auto c = FindChan(dc);
  if (!c) return false;
  auto p = FindPeer(c->Pc);
  if (!p) return false;
  std::lock_guard lock(p->m);
  return c->State == ChanState::Open;
}

int SendMessage(int dc, const void* data, size_t size) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  auto p = FindPeer(c->Pc);
  if (!p) return ErrInvalid;
  Out o;
  {
    std::lock_guard lock(p->m);
    if (c->State != ChanState::Open) return ErrInvalid;
    int64_t limit = std::min(p->Config.MaxMessageSize, p->Remote.MaxMessageSize > 0 ? p->Remote.MaxMessageSize : p->Config.MaxMessageSize);
    if (static_cast<int64_t>(size) > limit) return ErrInvalid;
    o.Sid = static_cast<uint16_t>(c->Sid);
  }
  o.ChanId = dc;
  o.Unordered = c->Rel.Unordered;
  o.Unreliable = c->Rel.Unreliable;
  o.MaxRetransmits = c->Rel.MaxRetransmits;
  if (size == 0) {
    o.Ppid = PpidBinaryEmpty;
    o.Data = {0};
  } else {
    o.Ppid = PpidBinary;
    o.Data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  o.Counted = size;
  c->Buffered += static_cast<int64_t>(size);
  Enqueue(*p, std::move(o));
  return 0;
}

int64_t GetBufferedAmount(int dc) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  return c->Buffered.load();
}

int Close(int dc) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  auto p = FindPeer(c->Pc);
  if (!p) return ErrInvalid;
  bool reset = false, closedNow = false;
  {
    std::lock_guard lock(p->m);
    if (c->State == ChanState::Closed || c->State == ChanState::Closing) return 0;
    if (p->SctpUp && c->Sid >= 0 && !p->Closed) {
      c->State = ChanState::Closing;
      reset = true;
    } else {
      c->State = ChanState::Closed;
      closedNow = true;
      std::erase(p->Pending, dc);
    }
  }
  if (reset) {
    Out o;
    o.Sid = static_cast<uint16_t>(c->Sid);
    o.Reset = true;
    Enqueue(*p, std::move(o));
  }
  if (closedNow) EmitChannel(*p, dc, 1);
  return 0;
}

int DeleteDataChannel(int dc) {
  auto c = FindChan(dc);
  if (!c) return ErrInvalid;
  Close(dc);
  c->OnOpen = nullptr;
  c->OnClosed = nullptr;
  c->OnMessage = nullptr;
  c->User = nullptr;
  std::lock_guard lock(gReg);
  gChans.erase(dc);
  return 0;
}

}  // namespace Pylonar::Link::Rtc
