#include "main/link/rtc/sdp.h"

#include <string>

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

// A description of ours, with one line replaced (or added) per case.
std::string Good() {
  Description d;
  d.IceUfrag = "abcd";
  d.IcePwd = "0123456789012345678901";
  d.FingerprintAlgorithm = "sha-256";
  for (int i = 0; i < 32; ++i) d.Fingerprint += std::string(i ? ":" : "") + "A0";
  d.Setup = "actpass";
  d.MaxMessageSize = 262144;
  return WriteDescription(d, 1);
}

std::string Replace(std::string text, const std::string& prefix, const std::string& line) {
  auto at = text.find(prefix);
  if (at == std::string::npos) return text + line + "\r\n";
  return text.replace(at, text.find("\r\n", at) - at, line);
}

TEST(RtcDescription, BadDescriptionsAreRefusedWithTheRuleTheyBreak) {
  struct Case {
    const char* prefix;
    std::string line;
    const char* type;
    const char* reason;
  };
  std::string sha1 = "a=fingerprint:sha-1 ";
  for (int i = 0; i < 20; ++i) sha1 += std::string(i ? ":" : "") + "AB";
  const Case cases[] = {
      {"a=fingerprint:", sha1, "offer", "fingerprint algorithm \"sha-1\""},
      {"a=fingerprint:", "a=fingerprint:md5 AB:CD", "offer", "fingerprint algorithm \"md5\""},
      {"a=fingerprint:", "a=fingerprint:sha-256 AB:CD", "offer", "not 32 hex pairs"},
      {"a=setup:", "a=setup:sideways", "offer", "setup \"sideways\""},
      {"a=setup:", "a=setup:", "offer", "has no setup"},
      {"a=setup:", "a=setup: ", "answer", "has no setup"},
      {"a=setup:", "a=x-none:1", "offer", "has no setup"},
      {"a=setup:", "a=setup:actpass", "answer", "not actpass"},
      {"a=sctp-port:", "a=sctp-port:70000", "offer", "sctp-port \"70000\""},
      {"a=sctp-port:", "a=sctp-port:0", "offer", "sctp-port \"0\""},
      {"a=sctp-port:", "a=sctp-port:5000x", "offer", "sctp-port \"5000x\""},
      {"a=max-message-size:", "a=max-message-size:-1", "offer", "max-message-size \"-1\""},
      {"a=max-message-size:", "a=max-message-size:lots", "offer", "max-message-size \"lots\""},
      {"a=ice-ufrag:", "a=ice-ufrag:" + std::string(257, 'u'), "offer", "longer than 256"},
      {"a=x-huge:", "a=x-huge:" + std::string(100000, 'x'), "offer", "line of the description is longer"},
      {"m=application", "m=application 9 DTLS/SCTP 5000", "offer", "no sctpmap"},
      {"m=application", "m=application 9 DTLS/SCTP 99999\r\na=sctpmap:99999 webrtc-datachannel 1024", "offer", "not a port"},
      {"a=ice-pwd:", "a=ice-pwd:", "offer", "no ICE user fragment or password"},
      {"a=setup:", "a=setup:active", "pranswer", "neither offer nor answer"},
  };
  auto good = ParseDescription(Good());
  EXPECT_EQ(CheckDescription(good, "offer"), "");
  for (const auto& c : cases) {
    std::string text = Replace(Good(), c.prefix, c.line);
    std::string why = CheckDescription(ParseDescription(text), c.type);
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.line.substr(0, 60) << ": " << why;
    EXPECT_LT(why.size(), 200u);  // a huge value is never echoed
  }
  EXPECT_NE(CheckDescription(ParseDescription(std::string(MaxDescriptionSize + 1, '\n')), "offer").find("longer than"),
            std::string::npos);
}

TEST(RtcDescription, TheOlderSctpFormReadsItsPortFromTheSectionAndWritesBackTheSameForm) {
  std::string text = Replace(Replace(Good(), "m=application", "m=application 9 DTLS/SCTP 5001"), "a=sctp-port:",
                             "a=sctpmap:5001 webrtc-datachannel 1024");
  text = Replace(text, "a=max-message-size:", "a=x-none:1");
  auto d = ParseDescription(text);
  EXPECT_EQ(CheckDescription(d, "offer"), "");
  EXPECT_TRUE(d.HasApplication);
  EXPECT_TRUE(d.Legacy);
  EXPECT_EQ(d.SctpPort, 5001);
  EXPECT_EQ(d.MaxMessageSize, 65536);
  auto back = WriteDescription(d, 2);
  EXPECT_NE(back.find("m=application 9 DTLS/SCTP 5001\r\n"), std::string::npos);
  EXPECT_NE(back.find("a=sctpmap:5001 webrtc-datachannel 1024\r\n"), std::string::npos);
  EXPECT_EQ(back.find("a=sctp-port"), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
