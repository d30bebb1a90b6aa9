// Session descriptions of a data-channel-only connection: one application section carrying
// SCTP over DTLS over ICE, with every gathered candidate inside the description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Link::Rtc {

struct Description {
  std::string Type;              // "offer" or "answer"
  std::string Mid = "0";
  std::string IceUfrag;
  std::string IcePwd;
  std::string FingerprintAlgorithm;  // lower case, e.g. "sha-256"
  std::string Fingerprint;           // upper-case hex pairs joined by ':'
  std::string Setup;                 // "actpass", "active" or "passive"; empty when missing
  int SctpPort = 5000;
  int64_t MaxMessageSize = 65536;    // what a peer that names none accepts
  std::vector<std::string> Candidates;  // "candidate:..." lines without the "a=" prefix
  bool HasApplication = false;       // a data-channel section was found
  // The older form: "m=application <port> DTLS/SCTP <sctp port>" with
  // "a=sctpmap:<sctp port> webrtc-datachannel <streams>" in place of sctp-port.
  bool Legacy = false;
  std::string Error;                 // the first rule the text breaks, empty when none
};

// Longest description text and longest line taken from a peer.
inline constexpr size_t MaxDescriptionSize = 256 * 1024;
inline constexpr size_t MaxLineSize = 4096;
// Longest ICE user fragment and password (RFC 8839).
inline constexpr size_t MaxIceCredentialSize = 256;

// Reads the parts this connection needs; missing parts stay empty. Line ends may be CRLF or LF.
// A text that breaks a rule of the form (a line or the text too long, a port or size that is
// not a number in range) names the rule in Error.
Description ParseDescription(const std::string& text);
// Why a remote description of this type ("offer" or "answer") cannot be used; empty when it
// can.
std::string CheckDescription(const Description& d, const std::string& type);
// Writes a description with CRLF line ends.
std::string WriteDescription(const Description& d, uint64_t sessionId);

}  // namespace Pylonar::Link::Rtc
