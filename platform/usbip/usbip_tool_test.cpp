/*
 * Checks the bus id pattern, the list parser and the commands the tool builds, mostly without
 * starting a program. A fake runner records each argument vector, checks its time-out against the
 * subcommand and returns a prepared result. Comparing the full record at the end shows both what
 * was run and what was refused. The last test alone uses the installed program and is skipped when
 * none is found.
 */
#include "platform/usbip/usbip_tool.h"

#include <gtest/gtest.h>

namespace Pylonar::Sys {
namespace {

// The accepted "2-1.2.3.4.5.6" is at the limit of six ports and the next case is one past it.
// "--help" and "1-1;reboot" show that neither an option nor shell text passes as an id.
TEST(UsbipToolTest, BusIdShapes) {
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {
      {"1-1", true},          {"3-12", true},        {"1-1.4.2", true},      {"2-1.2.3.4.5.6", true},
      {"2-1.2.3.4.5.6.7", false}, {"1-0", false},     {"0-1", false},         {"01-1", false},
      {"1-1000", false},      {"1-", false},         {"-1", false},          {"1-1.", false},
      {"1-1..2", false},      {"1-1 2", false},      {"--help", false},      {"1-1;reboot", false},
      {"", false},            {"1:1", false},        {"1-1\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidBusId(c.id), c.ok) << "'" << c.id << "'";
}

TEST(UsbipToolTest, ListParsing) {
  // The last three lines fail for different reasons: no "busid=" at the start, a malformed bus id
  // beside a good usbid, and a usbid that is not nine characters long.
  auto devices = ParseUsbipList(
      "busid=1-1.4.2#usbid=046d:c52b#\n"
      "busid=2-3#usbid=0781:5581#\n"
      "usbip: error: something\n"
      "busid=--x#usbid=0781:5581#\n"
      "busid=3-1#usbid=zz#\n");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].busId, "1-1.4.2");
  EXPECT_EQ(devices[0].vendorProduct, "046d:c52b");
  EXPECT_EQ(devices[1].busId, "2-3");
}

TEST(UsbipToolTest, CommandsAreArgumentVectorsWithTimeOuts) {
  std::vector<std::vector<std::string>> calls;
  // Captured by reference, so setting it to 1 later makes the same runner report failure.
  int exitCode = 0;
  UsbipTool tool("/usr/sbin/usbip", [&](const std::vector<std::string>& argv, const ProcessOptions& o) {
    calls.push_back(argv);
    EXPECT_EQ(o.timeoutMs, argv[1] == "list" ? UsbipListTimeoutMs : UsbipCommandTimeoutMs);
    ProcessResult r;
    r.started = true;
    r.exitCode = exitCode;
    r.out = "busid=1-2#usbid=1234:abcd#\n";
    return r;
  });
  EXPECT_TRUE(tool.Bind("1-1.4"));
  EXPECT_TRUE(tool.Unbind("1-1.4"));
  EXPECT_FALSE(tool.Bind("1-1 -h")) << "a bad bus id runs nothing";
  auto list = tool.ListLocal();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  exitCode = 1;
  EXPECT_FALSE(tool.Unbind("1-1.4"));
  // Five calls leave four entries: the refused Bind is absent, while the Unbind that failed by
  // exit code was run.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"/usr/sbin/usbip", "bind", "-b", "1-1.4"},
                                                          {"/usr/sbin/usbip", "unbind", "-b", "1-1.4"},
                                                          {"/usr/sbin/usbip", "list", "-p", "-l"},
                                                          {"/usr/sbin/usbip", "unbind", "-b", "1-1.4"}}));
}

TEST(UsbipToolTest, ReceivingCommandsAttachOnlyFromLoopback) {
  std::vector<std::vector<std::string>> calls;
  UsbipTool tool("/usr/sbin/usbip", [&](const std::vector<std::string>& argv, const ProcessOptions& o) {
    calls.push_back(argv);
    // For Attach, argv[1] is "--tcp-port" and not "port", so the command time-out applies.
    EXPECT_EQ(o.timeoutMs, argv[1] == "port" ? UsbipListTimeoutMs : UsbipCommandTimeoutMs);
    ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    r.out = "Imported USB devices\n";
    return r;
  });
  EXPECT_TRUE(tool.Attach(40211, "1-1.4"));
  // The check stops at the space after "1-1", where only a dot or the end is allowed.
  EXPECT_FALSE(tool.Attach(40211, "1-1 -r 10.0.0.1")) << "a bad bus id runs nothing";
  EXPECT_FALSE(tool.Attach(0, "1-1"));
  EXPECT_FALSE(tool.Attach(70000, "1-1"));
  EXPECT_TRUE(tool.Detach(3));
  EXPECT_FALSE(tool.Detach(-1));
  // An empty optional never equals a string, so this also checks that the call succeeded.
  EXPECT_EQ(tool.Ports(), "Imported USB devices\n");
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"/usr/sbin/usbip", "--tcp-port", "40211", "attach", "-r", "127.0.0.1", "-b", "1-1.4"},
                       {"/usr/sbin/usbip", "detach", "-p", "3"},
                       {"/usr/sbin/usbip", "port"}}));
}

TEST(UsbipToolTest, RealToolRefusesADeviceThatIsNotThere) {
  auto program = FindUsbip();
  if (!program) GTEST_SKIP() << "needs usbip (root-owned in /usr/sbin), which is not installed";
  UsbipTool tool(*program);
  // "9-9.9" has a valid shape, so the refusal has to come from running the program and not from
  // the bus id check.
  EXPECT_FALSE(tool.Bind("9-9.9"));
  EXPECT_TRUE(tool.ListLocal().has_value()) << "listing works without USB devices too";
}

}  // namespace
}  // namespace Pylonar::Sys
