/*
 * Pins the exact results of the command-line functions by calling them directly on literal
 * argument vectors, so no process or second instance is needed. Some checks are round trips that
 * feed one function's output to its counterpart: restart arguments go into the wait-switch parser,
 * and an encoded hand-off goes into the decoder. The rest compare whole texts and vectors, so a
 * changed separator, order or wording fails here.
 */
#include "main/instance/program_args.h"

#include <gtest/gtest.h>

namespace Pylonar {

TEST(CommandForm, OnlyExactlyThreeArgumentsWithTheProbeFirst) {
  // The port is compared only where a form is expected. 99999999999 exceeds the 32-bit maximum of
  // 2147483647, so that line is still a command form but carries no port.
  struct Case {
    Args args;
    bool form;
    std::optional<int32_t> port;
  } cases[] = {
      {{"--rdp-name", "pc1", "3389"}, true, 3389},
      {{"--rdp-name", "pc1", " 3390 "}, true, 3390},
      {{"--rdp-name", "pc1", "33x"}, true, std::nullopt},
      {{"--rdp-name", "pc1", "99999999999"}, true, std::nullopt},
      {{"--host", "pc1", "3389"}, false, std::nullopt},
      {{"--rdp-name", "pc1"}, false, std::nullopt},
      {{"--rdp-name", "pc1", "3389", "x"}, false, std::nullopt},
      {{"pc1", "--rdp-name", "3389"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = ParseCommandForm(c.args);
    // A mismatch ends the test here; args[2] below is read only for a recognised form, which has
    // three arguments.
    ASSERT_EQ(f.has_value(), c.form) << c.args[0] << " " << c.args.size();
    if (f) {
      EXPECT_EQ(f->port, c.port) << c.args[2];
    }
  }
  // The answer repeats the port text, not the parsed number, so the plus sign survives.
  auto f = ParseCommandForm({"--rdp-name", "pc1", "+3389"});
  EXPECT_EQ(CommandFormAnswer(*f, "PC-ONE"), "RDP certificate name of pc1:+3389 = PC-ONE");
  EXPECT_EQ(CommandFormAnswer(*f, std::nullopt), "RDP certificate name of pc1:+3389 = ");
}

TEST(WaitSwitch, RemovedOnlyWithAValueThatParses) {
  auto w = TakeWaitSwitch({"--host", "a", "--wait-for", "123", "--quick-open"});
  EXPECT_TRUE(w.present);
  EXPECT_EQ(w.pid, 123);
  EXPECT_EQ(w.rest, (Args{"--host", "a", "--quick-open"}));

  // A value that does not parse leaves switch and value in rest, while present still reports the
  // switch.
  w = TakeWaitSwitch({"--wait-for", "abc", "x"});
  EXPECT_TRUE(w.present);
  EXPECT_FALSE(w.pid);
  EXPECT_EQ(w.rest, (Args{"--wait-for", "abc", "x"}));

  w = TakeWaitSwitch({"--wait-for"});
  EXPECT_TRUE(w.present);
  EXPECT_FALSE(w.pid);

  EXPECT_FALSE(TakeWaitSwitch({"--host", "a"}).present);
  EXPECT_EQ(RestartArgs(4711), (Args{"--wait-for", "4711"}));
  EXPECT_EQ(TakeWaitSwitch(RestartArgs(4711)).rest, Args{});
}

TEST(HandOffMessage, ArgumentsAndMarkerJoinedByLineFeeds) {
  EXPECT_EQ(EncodeHandOff({}), "--handed-over");
  EXPECT_EQ(EncodeHandOff({"--host", "pc 1"}), "--host\npc 1\n--handed-over");
  // The decoder does not strip the marker; it stays as the last entry.
  EXPECT_EQ(DecodeHandOff("--host\npc 1\n--handed-over"), (Args{"--host", "pc 1", "--handed-over"}));
  // Empty entries vanish; a byte-order mark is honoured.
  EXPECT_EQ(DecodeHandOff("\xEF\xBB\xBF" "a\n\n\nb\n"), (Args{"a", "b"}));
  EXPECT_EQ(DecodeHandOff(""), Args{});
  // An argument that held a line feed arrives as two entries (the format has no escape).
  EXPECT_EQ(DecodeHandOff(EncodeHandOff({"x\ny"})), (Args{"x", "y", "--handed-over"}));
}

TEST(DescribeArgs, LinksAreRedacted) {
  EXPECT_EQ(DescribeArgs({"--host", "pc1"}), "--host | pc1");
  EXPECT_EQ(DescribeArgs({}), "");
  // "extra" is no link itself but is hidden too, because beside a link only entries that are
  // switches are shown.
  EXPECT_EQ(DescribeArgs({"--no-splash", "pylonar://join?token=SECRET", "extra", "--handed-over"}),
            "--no-splash | --handed-over | (link arguments hidden)");
  EXPECT_EQ(DescribeArgs({"pylonar://x"}), "(link arguments hidden)");
}

TEST(HandOffRequest, SwitchesAreIndependent) {
  auto r = ParseHandOff({"--quick-open", "--settings", "--tray-menu", "--handed-over"});
  EXPECT_TRUE(r.quickOpen);
  EXPECT_TRUE(r.trayMenu);
  // The entry after the settings switch is another switch, so it is not taken as a page and the
  // default applies.
  EXPECT_EQ(r.settingsPage, "general");
  EXPECT_FALSE(r.namesTarget);
  EXPECT_FALSE(r.addHost);

  r = ParseHandOff({"--settings", "phone", "--host", "pc1", "--handed-over"});
  EXPECT_EQ(r.settingsPage, "phone");
  EXPECT_EQ(r.host, "pc1");
  EXPECT_TRUE(r.namesTarget);

  r = ParseHandOff({"pylonar://x", "--bundle", "--handed-over"});
  EXPECT_TRUE(r.namesTarget);
  EXPECT_EQ(r.bundle, "--handed-over");  // a value is whatever follows; no bundle has that name

  r = ParseHandOff({"--send-to", "/a", "/b c", "--handed-over"});
  EXPECT_EQ(r.sendToFiles, (Args{"/a", "/b c"}));
}

TEST(SupportMode, SwitchOrMarker) {
  EXPECT_TRUE(IsSupportMode({"--support"}, false));
  EXPECT_TRUE(IsSupportMode({}, true));
  EXPECT_FALSE(IsSupportMode({"--host", "x"}, false));
}

}  // namespace Pylonar
