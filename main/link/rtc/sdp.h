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
  std::string Setup;                 // "actpass", "active" or "passive"
  int SctpPort = 5000;
  int64_t MaxMessageSize = 65536;    // what a peer that names none accepts
  std::vector<std::string> Candidates;  // "candidate:..." lines without the "a=" prefix
  bool HasApplication = false;       // a data-channel section was found
};

// Reads the parts this connection needs; missing parts stay empty. Line ends may be CRLF or LF.
Description ParseDescription(const std::string& text);
// Writes a description with CRLF line ends.
std::string WriteDescription(const Description& d, uint64_t sessionId);

}  // namespace Pylonar::Link::Rtc
