// The window questions of the stream against real windows under Xvfb and openbox.
#include "main/serve/windows/program_list.h"
#include "main/serve/windows/stream_window.h"
#include "main/serve/windows/test_desktop.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;

// The result points into `list` and is valid only as long as that list; null means that the window
// was not listed.
const Json* Item(const Json& list, Window w) {
  for (const auto& i : list)
    if (i["window"].get<uint64_t>() == w) return &i;
  return nullptr;
}

}  // namespace

TEST_F(DesktopTest, TheWindowListTakesTheFortyTopmostOfMany) {
  StandIn other;
  std::vector<Window> shown;
  // Five more than the list takes, all of one process and large enough, so only the limit can
  // leave any out.
  for (int i = 0; i < 45; ++i)
    shown.push_back(Show({.x = 10 + i * 5, .y = 10 + i * 5, .width = 200, .height = 150,
                          .title = "w" + std::to_string(i), .pid = other.Pid()}));
  const Json list = StreamWindow::ListWindows();
  ASSERT_EQ(list.size(), 40u);
  // The last shown are on top: the five shown first are the ones left out.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Item(list, shown[i]), nullptr) << i;
  // The list runs from the topmost window down, and the window shown last is on top.
  EXPECT_EQ(list[0]["window"].get<uint64_t>(), shown.back());
  EXPECT_EQ(list[0]["program"], "sleep");
  // The path comes from /proc with symbolic links resolved, so the expected one is resolved as
  // well.
  EXPECT_EQ(list[0]["path"], std::filesystem::canonical("/bin/sleep").string());
}

// A Wayland session's screen records no window of the X server's list (XWayland's windows):
// nothing is offered there, while the same window is listed in an X11 session.
TEST_F(DesktopTest, NoWindowIsListedInAWaylandSession) {
  StandIn other;
  const Window shown = Show({.title = "under XWayland", .pid = other.Pid()});
  struct Case {
    const char* type;
    bool listed;
  } cases[] = {{"wayland", false}, {"x11", true}};
  const char* was = getenv("XDG_SESSION_TYPE");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string before = was ? was : "";
  // The window stays the same and only the session type changes, so the difference can come from
  // nothing else.
  for (const Case& c : cases) {
    setenv("XDG_SESSION_TYPE", c.type, 1);
    EXPECT_EQ(Item(StreamWindow::ListWindows(), shown) != nullptr, c.listed) << c.type;
  }
  // A variable that was not set is removed again rather than left behind empty.
  if (was) setenv("XDG_SESSION_TYPE", before.c_str(), 1);
  else unsetenv("XDG_SESSION_TYPE");
}

TEST_F(DesktopTest, TheListLeavesOutWhatCannotBeShownAndKeepsMinimizedWindows) {
  StandIn other;
  const uint32_t pid = other.Pid();
  const Window normal = Show({.title = "normal", .pid = pid, .icon = true});
  // The size test measures the frame, so the borders must be counted in: a window 159 wide inside
  // its borders could make a frame wide enough to pass.
  const Window narrow = Show({.width = 159, .height = 500, .title = "narrow", .pid = pid, .exactFrame = true});
  const Window low = Show({.width = 500, .height = 119, .title = "low", .pid = pid, .exactFrame = true});
  // Left out of the list because it has an owner, yet accepted as a candidate further down.
  const Window owned = Show({.title = "owned", .pid = pid, .owner = normal});
  const Window tool = Show({.title = "tool", .pid = pid, .tool = true});
  const Window untitled = Show({.title = "", .pid = pid});
  const Window shell = Show({.title = "shell", .cls = "Conky", .pid = pid});
  const Window mine = Show({.title = "mine", .pid = pid});
  // Rewrites the pid on a window already shown; from then on it counts as this program's own.
  client_->SetOwnPid(mine);
  // Far above the highest pid Linux gives out, so there is no /proc entry to read.
  const Window gone = Show({.title = "unreadable", .pid = 999999999});
  // Too small to be listed while open, which shows that a minimized window skips the size test.
  const Window minimized = Show({.width = 100, .height = 50, .title = "minimized", .pid = pid});
  client_->Iconify(minimized);
  // The manager minimizes in its own time; listing earlier could still find the window open and
  // drop it for its size.
  ASSERT_TRUE(Eventually([&] { return XWindows::Iconic(minimized); }));

  const Json list = StreamWindow::ListWindows();
  for (Window w : {narrow, low, owned, tool, untitled, shell, mine}) EXPECT_EQ(Item(list, w), nullptr) << w;
  // Points into `list`, as do `m` and `g`, so the list is kept in a variable.
  const Json* n = Item(list, normal);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ((*n)["title"], "normal");
  EXPECT_FALSE((*n)["minimized"].get<bool>());
  EXPECT_EQ((*n)["icon"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u) << "a PNG in Base64";
  const Json* m = Item(list, minimized);
  ASSERT_NE(m, nullptr) << "a minimized window is listed even when small";
  EXPECT_TRUE((*m)["minimized"].get<bool>());
  // A process whose image cannot be read: the placeholder, no path, no icon.
  const Json* g = Item(list, gone);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ((*g)["program"], StreamWindow::UnknownProgram);
  EXPECT_EQ((*g)["path"], "");
  EXPECT_EQ((*g)["icon"], "");

  // A minimized or narrow window is never picked to stream.
  int64_t area = 0;
  EXPECT_FALSE(StreamWindow::IsCandidate(minimized, &area));
  EXPECT_FALSE(StreamWindow::IsCandidate(narrow, &area));
  EXPECT_TRUE(StreamWindow::IsCandidate(normal, &area));
  // At least the size asked for, since the frame's borders can only add to it.
  EXPECT_GE(area, 300 * 200);
  EXPECT_TRUE(StreamWindow::IsCandidate(owned, &area)) << "owned windows may be streamed";
  EXPECT_EQ(StreamWindow::ProcessFileName(999999999), StreamWindow::UnknownProgram);
}

TEST_F(DesktopTest, PickingFollowsTheProgramFolderAndPrefersTheForegroundThenTheLargest) {
  const auto folder = T::TestRoot() / "Games" / "Hero";
  // `game` runs from a copy inside the folder, `other` from the system's sleep outside it, so only
  // their image paths tell the two apart.
  StandIn game(folder), other;
  // The doubled slash at the end must not keep the folder from matching. The session function
  // answers -1, as no capture is needed to ask for a window.
  StreamWindow follower(folder.string() + "//", "Hero", true, [](auto) { return -1; }, [](const Json&) {});
  const Window small = Show({.width = 300, .height = 200, .title = "launcher", .pid = game.Pid()});
  const Window large = Show({.x = 300, .width = 600, .height = 400, .title = "main", .pid = game.Pid()});
  // Larger than both windows of the program and then in front, so only the check of its process
  // can rule it out.
  const Window foreign = Show({.width = 900, .height = 700, .title = "other", .pid = other.Pid()});
  client_->Activate(foreign);
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == foreign; }));
  // The window in front belongs to another program and nothing is followed yet, so size decides:
  // 600 x 400 beats 300 x 200.
  EXPECT_EQ(follower.PickWindow(), large) << "the largest window of the program";
  client_->Activate(small);
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == small; }));
  // Being in front outweighs size: the smaller window is chosen although the larger one is still
  // open.
  EXPECT_EQ(follower.PickWindow(), small) << "the program's window in front";
  // A folder that only starts like the program's does not count.
  StreamWindow prefix((T::TestRoot() / "Games" / "Her").string(), "Her", true, [](auto) { return -1; },
                      [](const Json&) {});
  EXPECT_EQ(prefix.PickWindow(), 0u);
  // A program named by its process (a pinned app of the PC panels) is followed the same way.
  StreamWindow byProcess("", "Hero", true, [](auto) { return -1; }, [](const Json&) {});
  byProcess.FollowProcess("GAME-BIN");
  EXPECT_EQ(byProcess.PickWindow(), small);
  // Covering the monitor.
  const Window full = Show({.x = 0, .y = 0, .width = 1024, .height = 768, .title = "full", .pid = other.Pid()});
  XWindows::Maximize(full, true);
  // Maximizing is carried out by the manager, so the frame may take a while to reach all four
  // edges.
  EXPECT_TRUE(Eventually([&] { return StreamWindow::CoversMonitor(full); }));
  EXPECT_FALSE(StreamWindow::CoversMonitor(small));
}

TEST_F(DesktopTest, TheForegroundProgramIsNamedUnlessItIsThisProgram) {
  StandIn other;
  const Window theirs = Show({.title = "theirs", .pid = other.Pid()});
  client_->Activate(theirs);
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == theirs; }));
  EXPECT_EQ(ProgramList::ForegroundProgram(), "sleep");
  EXPECT_EQ(ProgramList::ForegroundProcess(), "sleep");
  // Carries the test's own pid, so for the queries it is a window of this program.
  const Window mine = Show({.x = 300, .title = "mine", .pid = static_cast<uint32_t>(getpid())});
  client_->Activate(mine);
  ASSERT_TRUE(Eventually([&] { return XWindows::Active() == mine; }));
  // Empty although a window is in front: this program does not name itself.
  EXPECT_EQ(ProgramList::ForegroundProgram(), "");
}

}  // namespace Pylonar::Companion
