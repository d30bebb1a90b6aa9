#include "main/link/rtc/sdp.h"

#include <gtest/gtest.h>

namespace Pylonar::Link::Rtc {
namespace {

TEST(RtcDescription, ReadsTheDataSectionOfABrowserOfferAndIgnoresOtherMedia) {
  const std::string offer =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "a=ice-ufrag:sess\r\na=ice-pwd:sessionpasswordsessionpw\r\n"
      "a=fingerprint:SHA-256 ab:cd:ef\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=setup:passive\r\n"
      "a=candidate:7 1 udp 1 10.9.9.9 1 typ host\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\nc=IN IP4 0.0.0.0\n"
      "a=candidate:1 1 udp 2113937151 192.0.2.2 40547 typ host generation 0\n"
      "a=ice-ufrag:4uJY\na=ice-pwd:Gx0Lcvvsdd9i308zu/sx54CS\n"
      "a=setup:actpass\na=mid:data\na=sctp-port:5001\na=max-message-size:262144\n";
  auto d = ParseDescription(offer);
  EXPECT_TRUE(d.HasApplication);
  EXPECT_EQ(d.IceUfrag, "4uJY");  // the section's own value wins over the session's
  EXPECT_EQ(d.IcePwd, "Gx0Lcvvsdd9i308zu/sx54CS");
  EXPECT_EQ(d.FingerprintAlgorithm, "sha-256");
  EXPECT_EQ(d.Fingerprint, "AB:CD:EF");
  EXPECT_EQ(d.Setup, "actpass");  // the audio section's setup is not ours
  EXPECT_EQ(d.Mid, "data");
  EXPECT_EQ(d.SctpPort, 5001);
  EXPECT_EQ(d.MaxMessageSize, 262144);
  ASSERT_EQ(d.Candidates.size(), 1u);
  EXPECT_EQ(d.Candidates[0].rfind("candidate:1 1 udp", 0), 0u);
}

TEST(RtcDescription, AWrittenDescriptionReadsBackAndAnEmptyTextHasNoDataSection) {
  Description d;
  d.Type = "answer";
  d.Mid = "m1";
  d.IceUfrag = "abcd";
  d.IcePwd = "0123456789012345678901";
  d.FingerprintAlgorithm = "sha-256";
  d.Fingerprint = "01:02";
  d.Setup = "active";
  d.MaxMessageSize = 262144;
  d.Candidates = {"candidate:1 1 UDP 5 127.0.0.1 4000 typ host"};
  auto text = WriteDescription(d, 42);
  EXPECT_NE(text.find("a=group:BUNDLE m1\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=end-of-candidates\r\n"), std::string::npos);
  auto back = ParseDescription(text);
  EXPECT_EQ(back.Mid, "m1");
  EXPECT_EQ(back.IceUfrag, d.IceUfrag);
  EXPECT_EQ(back.Setup, "active");
  EXPECT_EQ(back.Candidates, d.Candidates);
  auto none = ParseDescription("");
  EXPECT_FALSE(none.HasApplication);
  EXPECT_EQ(none.MaxMessageSize, 65536);  // what a peer naming none accepts
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
