// The terminal's codec of servers that do not write UTF-8: output decoded whatever way the
// reads cut it, bad bytes shown as replacement characters, typed text encoded back.
#include <gtest/gtest.h>

#include "main/ssh/server_shell.h"
#include "main/ssh/term_codec.h"

namespace Pylonar::Ssh {
namespace {

struct Sample {
  std::string encoding, bytes, text;
};
const Sample Samples[] = {
    {"CP949", "\xc7\xd1\xb1\xdb \x8c\x63\xb9\xe6\xb0\xa2\xc7\xcf\r\n", "한글 똠방각하\r\n"},
    {"EUC-JP", "\xc6\xfc\xcb\xdc\xb8\xec $ ", "日本語 $ "},
    {"ISO-8859-1", "caf\xe9 \xb5", "café µ"},
};

TEST(TermCodec, OutputSplitAnywhereDecodesWhole) {
  for (const auto& s : Samples) {
    for (size_t cut = 0; cut <= s.bytes.size(); ++cut) {
      auto codec = TermCodec::Open(s.encoding);
      ASSERT_TRUE(codec) << s.encoding;
      std::string shown = codec->Decode(s.bytes.substr(0, cut));
      shown += codec->Decode(s.bytes.substr(cut));
      EXPECT_EQ(shown, s.text) << s.encoding << " cut at " << cut;
    }
    // One byte at a time, too.
    auto codec = TermCodec::Open(s.encoding);
    std::string shown;
    for (char c : s.bytes) shown += codec->Decode(std::string(1, c));
    EXPECT_EQ(shown, s.text) << s.encoding;
    EXPECT_EQ(codec->Encode(s.text), s.bytes) << s.encoding;
  }
}

TEST(TermCodec, BadBytesAndMissingCharacters) {
  auto codec = TermCodec::Open("CP949");
  ASSERT_TRUE(codec);
  // A lead byte followed by a byte that cannot follow it: one replacement, the rest goes on.
  EXPECT_EQ(codec->Decode("\xc7\x0a" "ok"), std::string(TermCodec::Replacement) + "\nok");
  // An unfinished lead byte waits; the next read completes it.
  EXPECT_EQ(codec->Decode("a\xc7"), "a");
  EXPECT_EQ(codec->Decode("\xd1"), "한");
  // What the set lacks is typed as '?', the rest of the line still arrives.
  EXPECT_EQ(codec->Encode("é한€x"), "?\xc7\xd1\xa2\xe6x");
  auto latin = TermCodec::Open("ISO-8859-1");
  EXPECT_EQ(latin->Encode("한a"), "?a");
  EXPECT_FALSE(TermCodec::Open("no-such-set"));
  // Every non-UTF-8 set of the terminal has a codec here.
  for (const auto& c : TermCharsets::All()) {
    if (c.Id == "utf-8") continue;
    EXPECT_TRUE(TermCodec::Open(c.EncodingName)) << c.EncodingName;
  }
}

}  // namespace
}  // namespace Pylonar::Ssh
