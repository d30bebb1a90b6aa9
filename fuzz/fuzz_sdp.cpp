// WebRTC session descriptions from a peer: a description the reader takes (no Error) has
// its ports and sizes in range; one that passes the check has credentials and a fingerprint
// of the promised form; and a usable description written out reads back to the same parts.
#include <cctype>

#include "fuzz/fuzz_check.h"
#include "main/link/rtc/sdp.h"

using namespace Pylonar;
using namespace Pylonar::Link::Rtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(Fuzz::Text(data, size));
  const Description d = ParseDescription(text);
  FUZZ_CHECK(!d.Mid.empty());
  if (!d.Error.empty()) {
    FUZZ_CHECK(!CheckDescription(d, "offer").empty());
    return 0;
  }
  FUZZ_CHECK(d.SctpPort >= 1 && d.SctpPort <= 65535);
  FUZZ_CHECK(d.MaxMessageSize >= 0);
  for (const auto& c : d.Candidates) FUZZ_CHECK(c.rfind("candidate:", 0) == 0);

  for (const char* type : {"offer", "answer"}) {
    if (!CheckDescription(d, type).empty()) continue;
    FUZZ_CHECK(d.HasApplication);
    FUZZ_CHECK(!d.IceUfrag.empty() && d.IceUfrag.size() <= MaxIceCredentialSize);
    FUZZ_CHECK(!d.IcePwd.empty() && d.IcePwd.size() <= MaxIceCredentialSize);
    FUZZ_CHECK(d.FingerprintAlgorithm == "sha-256" || d.FingerprintAlgorithm == "sha-384" ||
               d.FingerprintAlgorithm == "sha-512");
    for (size_t i = 0; i < d.Fingerprint.size(); ++i)
      FUZZ_CHECK(i % 3 == 2 ? d.Fingerprint[i] == ':' : std::isxdigit(static_cast<unsigned char>(d.Fingerprint[i])) != 0);
    if (std::string(type) == "answer") FUZZ_CHECK(d.Setup != "actpass");
  }

  // What we write of a description we took reads back the same (bounded so the written form,
  // with its CRLF line ends, stays within the size a peer may send).
  if (d.HasApplication && text.size() < MaxDescriptionSize / 2) {
    const Description back = ParseDescription(WriteDescription(d, 7));
    FUZZ_CHECK(back.Error.empty());
    FUZZ_CHECK(back.HasApplication && back.Legacy == d.Legacy);
    FUZZ_CHECK(back.SctpPort == d.SctpPort && back.MaxMessageSize == d.MaxMessageSize);
    FUZZ_CHECK(back.IceUfrag == d.IceUfrag && back.IcePwd == d.IcePwd && back.Setup == d.Setup);
    FUZZ_CHECK(back.FingerprintAlgorithm == d.FingerprintAlgorithm && back.Fingerprint == d.Fingerprint);
    FUZZ_CHECK(back.Candidates == d.Candidates);
  }
  return 0;
}
