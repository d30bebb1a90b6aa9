// Remote Desktop connection files: decoding by byte-order mark and parsing into a host.
#include "main/import/rdp_file.h"

#include <gtest/gtest.h>

#include "testsupport/test_env.h"

namespace Pylonar::Import {
namespace {

const std::filesystem::path Data = PYLONAR_IMPORT_TESTDATA;

// The host's stored form without its identity (new for every host).
Hosts::Host::Json Comparable(const Hosts::Host& h) {
  Hosts::Host::Json j = h.ToJson([](std::string_view s) { return std::string(s); }, true);
  j.erase("id");
  j.erase("created");
  return j;
}

Hosts::Host MustParse(std::string_view text, std::string_view name = "") {
  std::optional<Hosts::Host> h = RdpFile::Parse(text, name);
  EXPECT_TRUE(h.has_value()) << text;
  return h.value_or(Hosts::Host());
}

TEST(RdpFile, SameHostFromEveryEncoding) {
  std::optional<Hosts::Host> reference;
  for (const char* file : {"office.utf8.rdp", "office.utf8bom.rdp", "office.utf16le.rdp", "office.utf16be.rdp",
                           "office.utf16le-nobom.rdp"}) {
    SCOPED_TRACE(file);
    std::string text = RdpFile::DecodeText(Tests::ReadFile(Data / file));
    std::optional<Hosts::Host> host = RdpFile::Parse(text, "Office.RDP");
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->Name, "Office");
    if (!reference) {
      reference = host;
      continue;
    }
    EXPECT_EQ(Comparable(*host).dump(), Comparable(*reference).dump());
  }
  ASSERT_TRUE(reference);
  const Hosts::Host& h = *reference;
  EXPECT_EQ(h.Protocol, Hosts::Protocol::RDP);
  EXPECT_EQ(h.Os, Hosts::HostOs::WINDOWS);
  EXPECT_EQ(h.Address, "rdp.example.test");
  EXPECT_EQ(h.Port, 3390);  // the address's port wins over the port setting
  EXPECT_EQ(h.User, "관리자");
  EXPECT_EQ(h.Domain, "CORP");  // domain\user wins over the domain setting
  EXPECT_EQ(h.Gateway, "gw.example.test");
  EXPECT_EQ(h.GatewayPort, 8443);
  EXPECT_TRUE(h.AdminSession);
  EXPECT_TRUE(h.SessionModeOn);
  EXPECT_EQ(h.GetBagBool(Hosts::Host::RdpOverrideAKey), std::optional<bool>(false));
  EXPECT_EQ(h.GetBagBool(Hosts::Host::RdpOverrideBKey), std::optional<bool>(true));
}

TEST(RdpFile, DecodeText) {
  using namespace std::string_literals;
  EXPECT_EQ(RdpFile::DecodeText("\xFF\xFE" "a\0b\0"s), "ab");
  EXPECT_EQ(RdpFile::DecodeText("\xFE\xFF" "\0a\0b"s), "ab");
  EXPECT_EQ(RdpFile::DecodeText("a\0b\0"s), "ab");
  EXPECT_EQ(RdpFile::DecodeText("\xEF\xBB\xBF" "ab"), "ab");
  EXPECT_EQ(RdpFile::DecodeText("ab"), "ab");
  // Broken sequences become replacement characters, never a failure.
  EXPECT_EQ(RdpFile::DecodeText("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(RdpFile::DecodeText("\xFF\xFE" "\x00\xD8" "a\0"s), "\xEF\xBF\xBD" "a");  // lone high surrogate
  EXPECT_EQ(RdpFile::DecodeText("\xFF\xFE" "a\0b"s), "a\xEF\xBF\xBD");                // odd last byte
  EXPECT_EQ(RdpFile::DecodeText("\xFF\xFE" "\x3D\xD8\x00\xDE"s), "\xF0\x9F\x98\x80");  // a surrogate pair
}

TEST(RdpFile, Addresses) {
  struct Case {
    const char* lines;
    const char* address;
    int port;
  } cases[] = {
      {"full address:s:host.test:3390", "host.test", 3390},
      {"full address:s:host.test:99999\nserver port:i:3391", "host.test:99999", 3391},
      {"full address:s:host.test:99999", "host.test:99999", 3389},
      {"full address:s:[fd00::1]:3395", "fd00::1", 3395},
      {"full address:s:[fd00::1]::3396", "fd00::1", 3396},
      {"full address:s:fd00::1", "fd00::1", 3389},
      {"full address:s:host.test\nserver port:i:0", "host.test", 3389},
      {"full address:s:host.test\nserver port:i:nope", "host.test", 3389},
      {"alternate full address:s:alt.test:4001", "alt.test", 4001},
      {"full address:s:\nalternate full address:s:alt.test", "alt.test", 3389},
      {"FULL ADDRESS:S:Upper.Test", "Upper.Test", 3389},
      {"full address:s:first.test\nfull address:s:second.test", "second.test", 3389},
      {"  full address : s : spaced.test  ", "spaced.test", 3389},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Hosts::Host h = MustParse(c.lines);
    EXPECT_EQ(h.Address, c.address);
    EXPECT_EQ(h.Port, c.port);
  }
  for (const char* none : {"", "full address:s:", "full address:s:   \nalternate full address:s:", "username:s:x",
                           "full address:s:[]:3390", "full address host.test"}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(RdpFile::Parse(none, "x").has_value());
  }
}

TEST(RdpFile, UsersGatewaysAndFlags) {
  Hosts::Host a = MustParse("full address:s:h\nusername:s:alice\ndomain:s: CORP ");
  EXPECT_EQ(a.User, "alice");
  EXPECT_EQ(a.Domain, "CORP");
  EXPECT_FALSE(a.AdminSession);
  EXPECT_TRUE(a.Gateway.empty());
  EXPECT_EQ(a.GatewayPort, 443);
  EXPECT_FALSE(a.GetBagBool(Hosts::Host::RdpOverrideAKey).has_value());
  EXPECT_FALSE(a.GetBagBool(Hosts::Host::RdpOverrideBKey).has_value());

  Hosts::Host b = MustParse("full address:s:h\nadministrative session:i:0\ngatewayhostname:s:gw.test\ngatewayusagemethod:i:0");
  EXPECT_FALSE(b.AdminSession);
  EXPECT_TRUE(b.Gateway.empty());  // usage 0: the gateway is not used

  Hosts::Host c = MustParse("full address:s:h\ngatewayhostname:s:gw.test\ngatewayusagemethod:i:x");
  EXPECT_EQ(c.Gateway, "gw.test");  // a usage that is not an integer allows the gateway
  EXPECT_EQ(c.GatewayPort, 443);

  Hosts::Host d = MustParse("full address:s:h\ndisableconnectionsharing:i:1\nredirectclipboard:i:7");
  EXPECT_FALSE(d.SessionModeOn);
  EXPECT_EQ(d.GetBagBool(Hosts::Host::RdpOverrideAKey), std::optional<bool>(true));
  EXPECT_TRUE(MustParse("full address:s:h\ndisableconnectionsharing:i:0").SessionModeOn);

  EXPECT_EQ(MustParse("full address:s:h", "  My PC.RDP.rdp ").Name, "My PC");
}

}  // namespace
}  // namespace Pylonar::Import
