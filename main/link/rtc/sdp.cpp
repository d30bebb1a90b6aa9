#include "main/link/rtc/sdp.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace Pylonar::Link::Rtc {
namespace {

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

Description ParseDescription(const std::string& text) {
  Description d;
  d.Mid.clear();
  std::istringstream in(text);
  std::string line;
  bool inApplication = false;
  bool inOtherMedia = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (StartsWith(line, "m=")) {
      inApplication = line.find("webrtc-datachannel") != std::string::npos && !d.HasApplication;
      inOtherMedia = !inApplication;
      if (inApplication) d.HasApplication = true;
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
    else if (auto v5 = value("sctp-port")) { try { d.SctpPort = std::stoi(*v5); } catch (...) {} }
    else if (auto v6 = value("max-message-size")) { try { d.MaxMessageSize = std::stoll(*v6); } catch (...) {} }
    else if (auto v7 = value("fingerprint")) {
      auto sp = v7->find(' ');
      if (sp != std::string::npos) {
        d.FingerprintAlgorithm = v7->substr(0, sp);
        std::transform(d.FingerprintAlgorithm.begin(), d.FingerprintAlgorithm.end(), d.FingerprintAlgorithm.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        d.Fingerprint = Trim(v7->substr(sp + 1));
        std::transform(d.Fingerprint.begin(), d.Fingerprint.end(), d.Fingerprint.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      }
    } else if (StartsWith(attr, "candidate:")) {
      if (inApplication || !d.HasApplication) d.Candidates.push_back(attr);
    }
  }
  if (d.Mid.empty()) d.Mid = "0";
  return d;
}

std::string WriteDescription(const Description& d, uint64_t sessionId) {
  std::ostringstream o;
  o << "v=0\r\n"
    << "o=- " << sessionId << " 2 IN IP4 127.0.0.1\r\n"
    << "s=-\r\n"
    << "t=0 0\r\n"
    << "a=group:BUNDLE " << d.Mid << "\r\n"
    << "a=msid-semantic: WMS\r\n"
    << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    << "c=IN IP4 0.0.0.0\r\n"
    << "a=mid:" << d.Mid << "\r\n"
    << "a=ice-ufrag:" << d.IceUfrag << "\r\n"
    << "a=ice-pwd:" << d.IcePwd << "\r\n"
    << "a=fingerprint:" << d.FingerprintAlgorithm << " " << d.Fingerprint << "\r\n"
    << "a=setup:" << d.Setup << "\r\n"
    << "a=sctp-port:" << d.SctpPort << "\r\n"
    << "a=max-message-size:" << d.MaxMessageSize << "\r\n";
  for (const auto& c : d.Candidates) o << "a=" << c << "\r\n";
  o << "a=end-of-candidates\r\n";
  return o.str();
}

}  // namespace Pylonar::Link::Rtc
