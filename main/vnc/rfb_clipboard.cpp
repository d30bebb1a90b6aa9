// Clipboard text both ways: the classic Latin-1 cut-text messages and the extended clipboard
// (UTF-8 text, zlib-compressed, through caps, notify, request, peek and provide).
#include <zlib.h>

#include <algorithm>

#include "main/vnc/rfb_client.h"
#include "main/vnc/rfb_internal.h"
#include "platform/utf.h"

namespace Pylonar::Vnc {

namespace {

// Passes clipboard text between the listener and the server in a plain or an extended form. The
// sign of a cut-text length tells the forms apart: zero or more is plain text, a negative value an
// extended body that starts with a flags word. Once the server has sent its caps, local text is
// only announced, and ProvideText sends it when the server requests it. That text waits in
// pendingClipboard_ under pendingLock_, because SendClipboard can run on another thread than the
// reading loop.
constexpr uint32_t TextFormat = 0x00000001;
constexpr uint32_t Caps = 0x01000000;
constexpr uint32_t Request = 0x02000000;
constexpr uint32_t Peek = 0x04000000;
constexpr uint32_t Notify = 0x08000000;
constexpr uint32_t Provide = 0x10000000;

}  // namespace

// Existing CR LF pairs are first reduced to LF, so that the second pass cannot turn them into CR
// CR LF. "a\nb\r\nc\r" becomes "a\r\nb\r\nc\r": a CR without an LF after it is kept.
std::string ToCrLf(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string FromCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

void RfbClient::ReadServerCutText() {
  Skip(3);
  int32_t length = ReadU32();
  // A text beyond 16 MiB is read on and dropped past that point, so the stream stays in step.
  if (length >= 0) {
    std::string raw = ReadBoundedText(uint32_t(length), MaxCutText);
    std::string text;
    text.reserve(raw.size());
    // A Latin-1 byte is its own code point, so 0xE9 becomes C3 A9. The unsigned type keeps bytes
    // above 127 from turning negative.
    for (unsigned char c : raw) Sys::AppendUtf8(text, c);
    if (listener_) listener_->Clipboard(text);
    return;
  }
  // Widened before it is negated, since -2147483648 has no positive counterpart in 32 bits.
  uint64_t n = uint64_t(-int64_t(length));
  uint32_t take = uint32_t(std::min<uint64_t>(n, MaxCutText));
  std::vector<uint8_t> data(take);
  ReadFully(data.data(), take);
  Skip(n - take);
  HandleExtendedClipboard(data);
}

void RfbClient::SendExtended(uint32_t flags, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m = {6, 0, 0, 0};
  // The length covers the flags word as well as the payload, so an empty payload goes out as -4,
  // or FF FF FF FC.
  PutU32(m, uint32_t(-int32_t(4 + payload.size())));
  PutU32(m, flags);
  m.insert(m.end(), payload.begin(), payload.end());
  Send(m);
}

void RfbClient::HandleExtendedClipboard(const std::vector<uint8_t>& data) {
  if (data.size() < 4) return;
  uint32_t flags = GetU32(data.data());
  std::optional<std::string> pending;
  {
    // The text is copied so that the lock is not held while an answer is being sent.
    std::lock_guard<std::mutex> g(pendingLock_);
    pending = pendingClipboard_;
  }
  // Caps must be tested first: in a caps message the other action bits only list what a side
  // supports and are not requests.
  if (flags & Caps) {
    extendedClipboard_ = true;
    std::vector<uint8_t> sizes;
    PutU32(sizes, MaxClipboardText);
    SendExtended(Caps | Request | Peek | Notify | Provide | TextFormat, sizes);
    // A text handed over before the caps arrived has not been announced in this form yet.
    if (pending) SendExtended(Notify | TextFormat, {});
  } else if (flags & Request) {
    if ((flags & TextFormat) && pending) ProvideText(*pending);
  } else if (flags & Peek) {
    SendExtended(Notify | (pending ? TextFormat : 0), {});
  } else if (flags & Notify) {
    if (flags & TextFormat) SendExtended(Request | TextFormat, {});
  } else if (flags & Provide) {
    if (!(flags & TextFormat)) return;
    // The text may not inflate beyond the size this client announced (a compressed bomb stops
    // there and the text is cut).
    Inflater inf;
    inf.Feed(data.data() + 4, data.size() - 4);
    std::vector<uint8_t> out;
    // Four bytes more than the text limit, for the count in front of the text.
    const size_t cap = size_t(MaxClipboardText) + 4;
    for (;;) {
      size_t have = out.size();
      if (have >= cap) break;
      out.resize(std::min(have + 8192, cap));
      size_t k = inf.Take(out.data() + have, out.size() - have);
      out.resize(have + k);
      if (k == 0) break;
    }
    if (out.size() < 4) return;
    int32_t count = int32_t(GetU32(out.data()));
    // The declared count is not relied on: a negative one reads as 0 and one that is too large is
    // cut to the bytes inflated.
    size_t n = std::min<size_t>(count < 0 ? 0 : size_t(count), out.size() - 4);
    std::string text = Sys::CleanUtf8(std::string_view(reinterpret_cast<const char*>(out.data() + 4), n));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (listener_) listener_->Clipboard(FromCrLf(text));
  }
}

void RfbClient::ProvideText(const std::string& text) {
  std::string body = ToCrLf(Sys::CleanUtf8(text));
  // The terminating zero is part of the count: "line1\nline2" gives 12 characters with its CR LF,
  // and 13 is sent.
  body.push_back('\0');
  std::vector<uint8_t> plain;
  PutU32(plain, uint32_t(body.size()));
  plain.insert(plain.end(), body.begin(), body.end());
  uLongf bound = compressBound(uLong(plain.size()));
  std::vector<uint8_t> packed(bound);
  // On entry bound is the room in packed, on return the compressed size, to which packed is then
  // cut.
  if (compress2(packed.data(), &bound, plain.data(), uLong(plain.size()), Z_BEST_SPEED) != Z_OK) return;
  packed.resize(bound);
  SendExtended(Provide | TextFormat, packed);
}

void RfbClient::SendClipboard(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(pendingLock_);
    // Stored even without a connection, so that a later caps or request message finds it.
    pendingClipboard_ = text;
  }
  if (!connected_) return;
  if (extendedClipboard_) {
    std::vector<uint8_t> m = {6, 0, 0, 0};
    PutU32(m, uint32_t(-4));
    PutU32(m, Notify | TextFormat);
    SendFromOwner(m);
    return;
  }
  std::u32string cps = Sys::Utf8ToU32(text);
  std::vector<uint8_t> m = {6, 0, 0, 0};
  // One byte goes out per code point, so the length is counted after decoding: six UTF-8 bytes
  // holding three characters are sent as 3.
  PutU32(m, uint32_t(cps.size()));
  for (char32_t c : cps) m.push_back(c < 256 ? uint8_t(c) : uint8_t('?'));
  SendFromOwner(m);
}

}  // namespace Pylonar::Vnc
