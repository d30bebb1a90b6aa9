/*
 * Turns a byte pipe and a shared secret into a Channel whose two ends have proved that they know
 * the secret, and carries JSON messages over it. Connect and Accept each set a deadline on the
 * pipe and run one half of the same exchange: hello, answer, the connecting side's proof, then the
 * accepting side's. Both nonces enter the session key and both texts enter the proofs, so the two
 * halves must combine them in the same order. The hex, HMAC and text helpers also serve callers
 * outside the handshake.
 */
#include "main/link/link.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

#include <atomic>

#include "platform/json_fields.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Link::PylonarLink {
namespace {

// Shared by every device of the account; changing one breaks the link with older devices.
constexpr std::string_view KeyLabel = "pylonar-link";        // 12 bytes
// The two roles use different labels, so a proof sent back to its sender does not pass as the
// other side's.
constexpr std::string_view ClientLabel = "client";           // 6 bytes
constexpr std::string_view ServerLabel = "server";           // 6 bytes
constexpr std::string_view AccountLabel = "pylonar-account";
// The labels go into the hashed data without a length of their own, so their sizes are fixed here.
static_assert(KeyLabel.size() == 12 && ClientLabel.size() == 6 && ServerLabel.size() == 6);

// Handshake keys (the LAN answer shares "id" and "name").
constexpr const char* KeyVersion = "v";
constexpr const char* KeyId = "id";
constexpr const char* KeyName = "name";
constexpr const char* KeyNonce = "nonce";
constexpr const char* KeyProof = "proof";

using OJson = nlohmann::ordered_json;

// A fresh nonce from each side gives every handshake its own session key, even with the same
// secret.
std::array<uint8_t, 16> RandomNonce() {
  std::array<uint8_t, 16> n{};
  if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1) throw IoError("The random source failed.");
  return n;
}

std::array<uint8_t, 32> Hmac(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t n) {
  std::array<uint8_t, 32> out{};
  unsigned len = 0;
  // An empty container may return a null pointer, so a zero length is passed with the address of
  // this byte instead.
  static const uint8_t empty = 0;
  if (!HMAC(EVP_sha256(), keyLen ? key : &empty, static_cast<int>(keyLen), n ? data : &empty, n, out.data(), &len) ||
      len != 32)
    throw IoError("HMAC-SHA256 failed.");
  return out;
}

// The hashed data is 12 + 16 + 16 = 44 bytes, client nonce first on both sides; another order on
// one side would give different keys.
std::array<uint8_t, 32> SessionKey(const std::string& secret, const Bytes& clientNonce, const Bytes& serverNonce) {
  Bytes data(KeyLabel.begin(), KeyLabel.end());
  data.insert(data.end(), clientNonce.begin(), clientNonce.end());
  data.insert(data.end(), serverNonce.begin(), serverNonce.end());
  return Hmac(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(), data.data(), data.size());
}

// Writes a big-endian length and then the text: 300 bytes start with 00 00 01 2C. Without lengths,
// bytes could move from one hello to the other and leave the hashed data unchanged.
void AppendMessage(Bytes& data, std::string_view text) {
  const auto n = static_cast<uint32_t>(text.size());
  const uint8_t head[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)};
  data.insert(data.end(), head, head + 4);
  data.insert(data.end(), text.begin(), text.end());
}

// A role's proof covers both hellos as they went over the pipe (each with its length), so a
// hello changed on the way (its id, name or nonce) fails both proofs.
Bytes Proof(const std::array<uint8_t, 32>& key, std::string_view label, std::string_view clientHello,
            std::string_view serverHello) {
  Bytes data(label.begin(), label.end());
  AppendMessage(data, clientHello);
  AppendMessage(data, serverHello);
  auto d = Hmac(key.data(), key.size(), data.data(), data.size());
  return Bytes(d.begin(), d.end());
}

// Arrays, numbers and null are valid JSON but are refused too, so callers can look up fields
// directly.
Json ParseHandshakeMessage(const std::string& text) {
  Json j = ::Pylonar::Base::JsonFields::Read(text, nullptr, {MaxJsonMessage});
  if (j.is_discarded() || !j.is_object()) throw IoError("The handshake message is not a JSON object.");
  return j;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

Bytes NonceField(const Json& j) {
  auto it = j.find(KeyNonce);
  if (it == j.end() || !it->is_string()) throw IoError("The handshake message has no nonce.");
  // 32 hex digits give the 16 bytes required; a character that is not hexadecimal throws
  // FormatError rather than IoError.
  Bytes nonce = FromHex(it->get<std::string>());
  if (nonce.size() != 16) throw IoError(BadNonceLength);
  return nonce;
}

// The handshake's own deadline: a timer on the process clock that disposes the pipe (which
// wakes a blocked read) when the handshake is still running.
class HandshakeDeadline {
 public:
  explicit HandshakeDeadline(IPipe& pipe)
      : timer_(Sys::GetClock().Schedule(HandshakeDeadlineMs, 0, [this, &pipe] {
          // Set before the pipe is disposed, so that the thread woken by the disposal finds the
          // flag and reports a timeout.
          expired_ = true;
          pipe.Dispose();
        })) {}
  ~HandshakeDeadline() { Stop(); }
  // Cancels the timer; throws HandshakeTimedOut when it had already fired.
  void Finish() {
    Stop();
    if (expired_) throw HandshakeFailed(HandshakeTimedOut);
  }
  // Rethrows the failure in flight, as HandshakeTimedOut when the deadline caused it.
  [[noreturn]] void Rethrow() {
    // Call this only inside a catch block: it needs the current exception, both to attach it and
    // to throw it again.
    Stop();
    if (expired_) throw HandshakeFailed(HandshakeTimedOut, std::current_exception());
    throw;
  }

 private:
  // Runs more than once in a handshake, first from Finish or Rethrow and then from the destructor.
  void Stop() {
    if (timer_) timer_->Cancel();
  }
  // Declared before the timer, so it is initialised before the callback can run and destroyed
  // after the timer.
  std::atomic<bool> expired_{false};
  std::unique_ptr<Sys::Timer> timer_;
};

std::string Ascii(const OJson& j) { return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace); }

// UTF-8 to UTF-16 units and back; invalid sequences become U+FFFD.
std::u16string ToUtf16(std::string_view s) { return Sys::Utf8ToUtf16(s); }

std::string ToUtf8(const std::u16string& s) { return Sys::Utf16ToUtf8(s); }

// Covers the C0 controls, then DEL and the C1 controls.
bool IsControl(char16_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The format characters (general category Cf) of the Basic Multilingual Plane. Characters
// outside it travel as surrogate pairs, whose units are not format characters.
bool IsFormat(char16_t c) {
  return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
         c == 0x0890 || c == 0x0891 || c == 0x08E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool IsWhite(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// ---- hex, HMAC, comparison ----

std::string ToHex(const uint8_t* data, size_t n) { return Sys::Hex(data, n); }

// Takes upper and lower case: "1F" and "1f" both give 1 * 16 + 15 = 31. Empty text gives no bytes
// and does not throw, so callers check the length they need.
Bytes FromHex(std::string_view hex) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2) throw FormatError("The hexadecimal text has an odd length.");
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = val(hex[2 * i]), lo = val(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw FormatError("The text is not hexadecimal.");
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

bool FixedTimeEquals(const Bytes& a, const Bytes& b) {
  // Only the contents are compared in constant time. A missing proof reads as empty bytes and
  // fails here against the expected 32.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The label is the hashed message and the key is the HMAC key, so one key yields separate values
// for separate uses, such as the LAN discovery tag.
std::array<uint8_t, 32> Derive(const Bytes& key, std::string_view label) {
  return Hmac(key.data(), key.size(), reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

// Gives 64 lowercase digits for the 32-byte digest.
std::string DeriveHex(const Bytes& key) {
  const auto d = Derive(key, AccountLabel);
  return ToHex(d.data(), d.size());
}

// ---- text cleaning ----

std::string CleanText(std::string_view text, size_t maximum) {
  // The maximum counts UTF-16 units, not UTF-8 bytes or whole characters, so an emoji outside the
  // basic plane counts as two.
  const std::u16string in = ToUtf16(text);
  std::u16string out;
  for (char16_t c : in) {
    // Tabs and line breaks are removed, not turned into spaces: "a", tab, "b" becomes "ab".
    if (IsControl(c)) continue;
    // The zero-width non-joiner and joiner stay, since some scripts and joined emoji need them.
    if (IsFormat(c) && c != 0x200C && c != 0x200D) continue;
    // Tested after the skips above, so removed characters do not use up the limit.
    if (out.size() >= maximum) break;
    out.push_back(c);
  }
  // The limit can fall inside a surrogate pair. With a maximum of 3, "ab" and an emoji leave a
  // lone high surrogate, which is dropped to give "ab".
  if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
  // Trimming comes after the cut, so the result may be shorter than the maximum even when the
  // input was longer.
  size_t b = 0, e = out.size();
  while (b < e && IsWhite(out[b])) ++b;
  while (e > b && IsWhite(out[e - 1])) --e;
  return ToUtf8(out.substr(b, e - b));
}

// ---- handshake ----

void WriteHandshakeMessage(IPipe& pipe, const std::string& text) {
  // The big-endian length and the text share one buffer and go out in a single write.
  Bytes buf(4 + text.size());
  const auto n = static_cast<uint32_t>(text.size());
  buf[0] = static_cast<uint8_t>(n >> 24);
  buf[1] = static_cast<uint8_t>(n >> 16);
  buf[2] = static_cast<uint8_t>(n >> 8);
  buf[3] = static_cast<uint8_t>(n);
  std::memcpy(buf.data() + 4, text.data(), text.size());
  pipe.Write(buf.data(), buf.size());
  // The peer waits for this message before it answers, so bytes held back in a buffer would stall
  // both sides until the deadline.
  pipe.Flush();
}

std::string ReadHandshakeText(IPipe& pipe) {
  uint8_t head[4];
  ReadExact(pipe, head, 4);
  const uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  // Checked before the text is allocated, as four received bytes could otherwise ask for almost 4
  // GiB.
  if (n < 1 || n > MaxHandshakeMessage) throw IoError(BadHandshakeLength);
  std::string text(n, '\0');
  ReadExact(pipe, reinterpret_cast<uint8_t*>(text.data()), n);
  return text;
}

Json ReadHandshakeMessage(IPipe& pipe) { return ParseHandshakeMessage(ReadHandshakeText(pipe)); }

namespace {

ChannelPtr ConnectWithin(std::shared_ptr<IPipe> pipe, const std::string& linkSecret, const std::string& ownId,
                         const std::string& ownName, HandshakeDeadline& deadline) {
  const auto nonce = RandomNonce();
  const Bytes clientNonce(nonce.begin(), nonce.end());
  try {
    OJson hello;
    hello[KeyVersion] = 1;
    hello[KeyId] = ownId;
    hello[KeyName] = ownName;
    hello[KeyNonce] = ToHex(clientNonce.data(), clientNonce.size());
    // This exact text is kept because the proofs cover it; writing the JSON out a second time
    // would depend on both sides formatting it alike.
    const std::string helloText = Ascii(hello);
    WriteHandshakeMessage(*pipe, helloText);

    // The answer is read as raw text first, for the proofs, and parsed separately.
    const std::string answerText = ReadHandshakeText(*pipe);
    const Json answer = ParseHandshakeMessage(answerText);
    const Bytes serverNonce = NonceField(answer);
    const auto key = SessionKey(linkSecret, clientNonce, serverNonce);

    OJson proof;
    proof[KeyProof] = ToHex(Proof(key, ClientLabel, helloText, answerText).data(), 32);
    WriteHandshakeMessage(*pipe, Ascii(proof));

    const Json reply = ReadHandshakeMessage(*pipe);
    const Bytes theirs = FromHex(JsonFields::Text(reply, KeyProof));
    // The peer's identity is proved only here, so the name and id from its answer are not handed
    // on before this check.
    if (!FixedTimeEquals(theirs, Proof(key, ServerLabel, helloText, answerText)))
      throw HandshakeFailed(ClientProofMismatch);
    // The timer is stopped before the channel is made, so a late deadline does not close a pipe
    // that is already in use.
    deadline.Finish();
    return std::make_shared<Channel>(std::move(pipe), key, true, JsonFields::Text(answer, KeyName), JsonFields::Text(answer, KeyId));
  } catch (const HandshakeFailed&) {
    // These two types pass unchanged, while IoError and ObjectDisposed become HandshakeFailed with
    // the original attached. Malformed hex from the peer therefore surfaces as FormatError.
    throw;
  } catch (const FormatError&) {
    throw;
  } catch (const IoError& e) {
    throw HandshakeFailed(e.what(), std::current_exception());
  } catch (const ObjectDisposed& e) {
    throw HandshakeFailed(e.what(), std::current_exception());
  }
}

// Unlike ConnectWithin, this wraps nothing: an unsupported version or a broken pipe reaches the
// caller of Accept as the type first thrown, unless the deadline had fired.
ChannelPtr AcceptWithin(std::shared_ptr<IPipe> pipe, const std::string& linkSecret, const std::string& ownId,
                        const std::string& ownName, HandshakeDeadline& deadline) {
  const std::string helloText = ReadHandshakeText(*pipe);
  const Json hello = ParseHandshakeMessage(helloText);
  auto v = hello.find(KeyVersion);
  // The version must be the integer 1; 1.0 parses as a floating-point number and is refused, as is
  // the text "1".
  if (v == hello.end() || !v->is_number_integer() || v->get<int64_t>() != 1) throw IoError(UnsupportedVersion);
  const Bytes clientNonce = NonceField(hello);
  const auto nonce = RandomNonce();
  const Bytes serverNonce(nonce.begin(), nonce.end());

  OJson answer;
  answer[KeyVersion] = 1;
  answer[KeyId] = ownId;
  answer[KeyName] = ownName;
  answer[KeyNonce] = ToHex(serverNonce.data(), serverNonce.size());
  const std::string answerText = Ascii(answer);
  WriteHandshakeMessage(*pipe, answerText);

  // The peer's nonce goes first here and this side's second, which matches the order in
  // ConnectWithin.
  const auto key = SessionKey(linkSecret, clientNonce, serverNonce);
  const Json proof = ReadHandshakeMessage(*pipe);
  const Bytes theirs = FromHex(JsonFields::Text(proof, KeyProof));
  // The connecting side has to prove itself first; a peer with the wrong secret gets no server
  // proof.
  if (!FixedTimeEquals(theirs, Proof(key, ClientLabel, helloText, answerText))) {
    pipe->Dispose();
    throw HandshakeFailed(ServerProofMismatch);
  }
  OJson reply;
  reply[KeyProof] = ToHex(Proof(key, ServerLabel, helloText, answerText).data(), 32);
  WriteHandshakeMessage(*pipe, Ascii(reply));
  deadline.Finish();
  // The flag is false on this side and true in ConnectWithin, so the two ends of a channel differ
  // in it.
  return std::make_shared<Channel>(std::move(pipe), key, false, JsonFields::Text(hello, KeyName), JsonFields::Text(hello, KeyId));
}

}  // namespace

ChannelPtr Connect(std::shared_ptr<IPipe> pipe, const std::string& linkSecret, const std::string& ownId,
                   const std::string& ownName) {
  // The deadline's timer refers to the pipe, which this copy keeps alive until it is stopped.
  HandshakeDeadline deadline(*pipe);
  try {
    return ConnectWithin(pipe, linkSecret, ownId, ownName, deadline);
  } catch (...) {
    // Catches everything, because a pipe disposed by the deadline can surface as different
    // exceptions, which Rethrow turns into one timeout failure.
    deadline.Rethrow();
  }
}

ChannelPtr Accept(std::shared_ptr<IPipe> pipe, const std::string& linkSecret, const std::string& ownId,
                  const std::string& ownName) {
  // The deadline's timer refers to the pipe, which this copy keeps alive until it is stopped.
  HandshakeDeadline deadline(*pipe);
  try {
    return AcceptWithin(pipe, linkSecret, ownId, ownName, deadline);
  } catch (...) {
    deadline.Rethrow();
  }
}

// ---- JSON frames (the framing itself is in link_frames.cpp) ----

std::string JsonText(const Json& message) {
  // Unlike the handshake text, this keeps non-ASCII characters as UTF-8; invalid sequences are
  // replaced.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void SendJson(Channel& channel, const Json& message) {
  const std::string text = JsonText(message);
  // The limit counts encoded bytes and is tested before sending, so a message that is too large
  // leaves the channel untouched.
  if (text.size() > MaxJsonMessage) throw InvalidOperation(MessageTooLarge);
  Send(channel, KindJson, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Json ParseJsonFrame(std::span<const uint8_t> payload) {
  std::string why;
  Json j = JsonFields::Read(JsonFields::AsText(payload), &why, {MaxJsonMessage});
  if (!j.is_discarded()) return j;
  // Text that is not JSON gets the general message; text refused for another reason has that
  // reason appended.
  if (why == JsonFields::NotJson) throw IoError(BadMessage);
  throw IoError(std::string(RefusedMessage) + why);
}

std::optional<Json> ReceiveJson(Channel& channel) {
  auto [payload, kind] = ReceiveView(channel);
  if (kind != KindJson) throw IoError(JsonExpected);
  Json j = ParseJsonFrame(payload);
  // A JSON null is a valid message that gives none; other values that are not objects throw.
  if (j.is_null()) return std::nullopt;
  if (!j.is_object()) throw IoError(BadMessage);
  return j;
}

// ---- route and pipe switches ----

const char* Route(const Channel& channel) {
  // Data channels are sorted out first, by whether they are relayed. Of the rest, a socket pipe
  // from outside is outside TCP, and a pipe of another type counts as local TCP.
  IPipe& pipe = channel.Pipe();
  if (pipe.IsDataChannel()) return pipe.IsRelayed() ? RouteRelayedChannel : RouteDirectChannel;
  const auto* sp = dynamic_cast<const SocketPipe*>(&pipe);
  return sp && sp->FromOutside() ? RouteOutsideTcp : RouteLocalTcp;
}

bool IsDataChannelRoute(const Channel& channel) { return channel.Pipe().IsDataChannel(); }

RtcPeer* RtcPeerOf(const Channel& channel) {
  return channel.Pipe().IsDataChannel() ? channel.Pipe().Rtc() : nullptr;
}

std::optional<IpAddress> PeerAddress(const Channel& channel) {
  const auto* sp = dynamic_cast<const SocketPipe*>(&channel.Pipe());
  // None for a data channel, and for a socket that came from outside, even though that socket has
  // a peer.
  if (!sp || sp->FromOutside()) return std::nullopt;
  return sp->PeerAddress();
}

void KeepOpen(Channel& channel) { channel.Pipe().KeepOpen(); }

void LowerSendLimit(Channel& channel) {
  // 0x30000 is 196608; pipes that are not data channels keep their limit.
  if (channel.Pipe().IsDataChannel()) channel.Pipe().SetSendLimit(0x30000);
}

bool IsClosed(const Channel& channel) { return channel.Pipe().IsClosed(); }

}  // namespace Pylonar::Link::PylonarLink
