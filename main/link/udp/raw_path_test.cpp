// The device-link messages of the path set-up: what the viewer accepts of an offer, which
// endpoints the host punches toward, and the public endpoint messages.
#include <gtest/gtest.h>

#include "main/link/udp/raw_path.h"
#include "main/link/udp/udp_test_util.h"

namespace Pylonar::Tests::Udp {
namespace {

using nlohmann::json;

TEST(RawPath, TheViewerAcceptsOnlyACompleteOffer) {
  std::array<uint8_t, 32> key{};
  // The one set byte is the last of the 32, so a key that comes back cut short or shifted fails
  // the comparison below.
  key[31] = 0xEE;
  const json good = RawPath::Offer(47177, key, {"192.168.1.4", "100.64.0.9"});
  auto accepted = RawPath::ParseOffer(good);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->Port, 47177);
  EXPECT_EQ(accepted->Key, key);
  EXPECT_EQ(accepted->Candidates.size(), 2u);

  // Copies the good offer and swaps one member, so each bad case built with it fails for that
  // member alone.
  auto with = [&](const char* k, json v) {
    json o = good;
    o[k] = std::move(v);
    return o;
  };
  // "AAAA" is well-formed base64 but decodes to 3 bytes, not 32. Port 65536 is one past the range,
  // and the last entry is not an object at all.
  const std::vector<json> bad = {
      with(RawPathMsg::Port, 0),          with(RawPathMsg::Port, 65536),     with(RawPathMsg::Port, "47177"),
      with(RawPathMsg::Key, "AAAA"),      with(RawPathMsg::Key, "not base64!"), with(RawPathMsg::Candidates, json::array()),
      with(RawPathMsg::Candidates, 5),    json::array(),
  };
  for (const auto& o : bad) EXPECT_FALSE(RawPath::ParseOffer(o)) << o.dump();
  EXPECT_FALSE(RawPath::ParseOffer(with(RawPathMsg::Candidates, json::array({""})))) << "an empty text is no candidate";

  // The device link's own peer joins the list once; with it an offer of no candidates serves.
  const std::vector<std::string> joined = {"192.168.1.4", "100.64.0.9", "10.1.1.1"};
  // The link peer goes to the end of the list, after the host's own candidates.
  EXPECT_EQ(RawPath::ParseOffer(good, "10.1.1.1")->Candidates, joined);
  EXPECT_EQ(RawPath::ParseOffer(good, "192.168.1.4")->Candidates.size(), 2u);
  auto only = RawPath::ParseOffer(with(RawPathMsg::Candidates, json::array()), "10.1.1.1");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->Candidates, std::vector<std::string>{"10.1.1.1"});
}

TEST(RawPath, TheHostPunchesTowardValidCandidatesAndThePublicEndpoint) {
  const auto answer = RawPath::Answer(5000, {"10.0.0.7", "fe80::1", "name.example", "10.0.0.8"},
                                      Endpoint4{0xCB007107, 6000});
  std::vector<std::string> texts;
  for (const auto& e : RawPath::AnswerEndpoints(answer)) texts.push_back(e.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.7:5000", "10.0.0.8:5000", "203.0.113.7:6000"}));
  json badPort = answer;
  // Each port rules out its own part: 65536 drops the listed addresses and 0 drops the public
  // endpoint, which leaves nothing.
  badPort[RawPathMsg::Port] = 65536;
  badPort[RawPathMsg::PublicPort] = 0;
  EXPECT_TRUE(RawPath::AnswerEndpoints(badPort).empty());
  json lastPort = badPort;
  // Two IPv4 candidates at 65535 and the public endpoint at 1 make the three.
  lastPort[RawPathMsg::Port] = 65535;
  lastPort[RawPathMsg::PublicPort] = 1;
  EXPECT_EQ(RawPath::AnswerEndpoints(lastPort).size(), 3u) << "the first and last ports are ports";

  const auto pub = RawPath::PublicEndpoint(Endpoint4{0x0A000001, 1234});
  EXPECT_EQ(RawPath::ParsePublicEndpoint(pub)->ToString(), "10.0.0.1:1234");
  json wrong = pub;
  wrong[RawPathMsg::Address] = "::1";
  EXPECT_FALSE(RawPath::ParsePublicEndpoint(wrong));
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
