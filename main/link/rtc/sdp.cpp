#include "main/link/rtc/sdp.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace Pylonar::Link::Rtc {
namespace {

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The whole text as a decimal number, or nothing.
std::optional<int64_t> Number(const std::string& s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A value quoted in an error: short, and only printable characters.
std::string Quoted(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 32)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  if (s.size() > 32) out += "...";
  return "\"" + out + "\"";
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

size_t DigestSize(const std::string& algorithm) {
  if (algorithm == "sha-256") return 32;
  if (algorithm == "sha-384") return 48;
  if (algorithm == "sha-512") return 64;
  return 0;
}

}  // namespace

Description ParseDescription(const std::string& text) {
  Description d;
  d.Mid.clear();
  auto fail = [&](std::string why) {
    if (d.Error.empty()) d.Error = std::move(why);
  };
  if (text.size() > MaxDescriptionSize) {
    fail("the description is longer than " + std::to_string(MaxDescriptionSize) + " bytes");
    return d;
  }
  std::istringstream in(text);
  std::string line;
  bool inApplication = false;
  bool inOtherMedia = false;
  bool sctpmapSeen = false;
  std::string legacyFormat;
  while (std::getline(in, line)) {
    if (line.size() > MaxLineSize) {
      fail("a line of the description is longer than " + std::to_string(MaxLineSize) + " bytes");
      return d;
    }
    line = Trim(line);
    if (StartsWith(line, "m=")) {
      auto w = Words(line);
      bool modern = line.find("webrtc-datachannel") != std::string::npos;
      bool legacy = !modern && w.size() >= 4 && w[0] == "m=application" && w[2] == "DTLS/SCTP" && Number(w[3]);
      inApplication = (modern || legacy) && !d.HasApplication;
      inOtherMedia = !inApplication;
      if (inApplication) {
        d.HasApplication = true;
        d.Legacy = legacy;
        if (legacy) {
          legacyFormat = w[3];
          auto port = Number(w[3]);
          if (*port < 1 || *port > 65535) fail("the SCTP port " + Quoted(w[3]) + " of the description is not a port");
          else d.SctpPort = static_cast<int>(*port);
        }
      }
      continue;
    }
    if (inOtherMedia) continue;  // only session-level lines and the data section count
    if (!StartsWith(line, "a=")) continue;
    std::string attr = line.substr(2);
    auto value = [&](const char* name) -> std::optional<std::string> {
      size_t n = std::char_traits<char>::length(name);
      if (attr.size() > n && attr.compare(0, n, name) == 0 && attr[n] == ':') return Trim(attr.substr(n + 1));
      return std::nullopt;
    };
    if (auto v = value("ice-ufrag")) d.IceUfrag = *v;
    else if (auto v2 = value("ice-pwd")) d.IcePwd = *v2;
    else if (auto v3 = value("setup")) d.Setup = *v3;
    else if (auto v4 = value("mid")) { if (inApplication) d.Mid = *v4; }
    else if (auto v5 = value("sctp-port")) {
      auto port = Number(*v5);
      if (!port || *port < 1 || *port > 65535) fail("the sctp-port " + Quoted(*v5) + " of the description is not a port");
      else d.SctpPort = static_cast<int>(*port);
    } else if (auto v6 = value("max-message-size")) {
      auto size = Number(*v6);
      if (!size || *size < 0) fail("the max-message-size " + Quoted(*v6) + " of the description is not a size");
      else d.MaxMessageSize = *size;
    } else if (auto v7 = value("fingerprint")) {
      auto sp = v7->find(' ');
      if (sp != std::string::npos) {
        d.FingerprintAlgorithm = Sys::AsciiLower(v7->substr(0, sp));
        d.Fingerprint = Sys::AsciiUpper(Trim(v7->substr(sp + 1)));
      }
    } else if (auto v8 = value("sctpmap")) {
      auto w = Words(*v8);
      if (inApplication && d.Legacy && w.size() >= 2 && w[0] == legacyFormat && w[1] == "webrtc-datachannel") sctpmapSeen = true;
    } else if (StartsWith(attr, "candidate:")) {
      if (inApplication || !d.HasApplication) d.Candidates.push_back(attr);
    }
  }
  if (d.Legacy && !sctpmapSeen) fail("the DTLS/SCTP section of the description names no sctpmap for webrtc-datachannel");
  if (d.Mid.empty()) d.Mid = "0";
  return d;
}

std::string CheckDescription(const Description& d, const std::string& type) {
  if (!d.Error.empty()) return d.Error;
  if (type != "offer" && type != "answer") return "the description type " + Quoted(type) + " is neither offer nor answer";
  if (!d.HasApplication) return "the description has no data-channel section";
  if (d.IceUfrag.empty() || d.IcePwd.empty()) return "the description has no ICE user fragment or password";
  if (d.IceUfrag.size() > MaxIceCredentialSize || d.IcePwd.size() > MaxIceCredentialSize)
    return "the ICE user fragment or password of the description is longer than " + std::to_string(MaxIceCredentialSize) +
           " characters";
  if (d.Fingerprint.empty()) return "the description has no certificate fingerprint";
  size_t digest = DigestSize(d.FingerprintAlgorithm);
  if (!digest) return "the fingerprint algorithm " + Quoted(d.FingerprintAlgorithm) + " is not sha-256, sha-384 or sha-512";
  bool pairs = d.Fingerprint.size() == digest * 3 - 1;
  for (size_t i = 0; pairs && i < d.Fingerprint.size(); ++i)
    pairs = i % 3 == 2 ? d.Fingerprint[i] == ':' : std::isxdigit(static_cast<unsigned char>(d.Fingerprint[i])) != 0;
  if (!pairs) return "the fingerprint of the description is not " + std::to_string(digest) + " hex pairs";
  if (d.Setup.empty()) return "the description has no setup (actpass, active or passive)";
  if (d.Setup != "actpass" && d.Setup != "active" && d.Setup != "passive")
    return "the setup " + Quoted(d.Setup) + " of the description is not actpass, active or passive";
  if (type == "answer" && d.Setup == "actpass") return "an answer's setup must be active or passive, not actpass";
  return {};
}

std::string WriteDescription(const Description& d, uint64_t sessionId) {
  std::ostringstream o;
  o << "v=0\r\n"
    << "o=- " << sessionId << " 2 IN IP4 127.0.0.1\r\n"
    << "s=-\r\n"
    << "t=0 0\r\n"
    << "a=group:BUNDLE " << d.Mid << "\r\n"
    << "a=msid-semantic: WMS\r\n";
  if (d.Legacy) o << "m=application 9 DTLS/SCTP " << d.SctpPort << "\r\n";
  else o << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  o << "c=IN IP4 0.0.0.0\r\n"
    << "a=mid:" << d.Mid << "\r\n"
    << "a=ice-ufrag:" << d.IceUfrag << "\r\n"
    << "a=ice-pwd:" << d.IcePwd << "\r\n"
    << "a=fingerprint:" << d.FingerprintAlgorithm << " " << d.Fingerprint << "\r\n"
    << "a=setup:" << d.Setup << "\r\n";
  if (d.Legacy) o << "a=sctpmap:" << d.SctpPort << " webrtc-datachannel 1024\r\n";
  else o << "a=sctp-port:" << d.SctpPort << "\r\n";
  o << "a=max-message-size:" << d.MaxMessageSize << "\r\n";
  for (const auto& c : d.Candidates) o << "a=" << c << "\r\n";
  o << "a=end-of-candidates\r\n";
  return o.str();
}

}  // namespace Pylonar::Link::Rtc
