// The real program under Xvfb with openbox and a saved RDP host on a shadow server: a macro
// scheduled for the host plays into the remote desktop once the session is up, and the macro
// list and the editor open over the session. The screenshots stay in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/macros/macro_steps.h"
#include "main/macros/macro_store.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/session_test_support.h"
#include "main/rdp/session/shadow_program_test_support.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/window_shown.h"
#include "testsupport/picture_check.h"

namespace Pylonar {
namespace fs = std::filesystem;
namespace {

std::string AppLog() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }

std::string HistoryFile() {
  return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Macros::MacroHistory::FileName).value_or("");
}

// A screenshot of the display; none when the grab failed.
QImage Grab(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env) {
  fs::create_directories(PYLONAR_SHOTS);
  const std::string file = std::string(PYLONAR_SHOTS) + "/" + name;
  Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  return QImage(QString::fromStdString(file));
}

// Pixels (every second one) that differ between two pictures of the same size.
int Changed(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height() && y < b.height(); y += 2)
    for (int x = 0; x < a.width() && x < b.width(); x += 2) n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
  return n;
}

// The geometry (x, y, w, h) of the visible window with that exact title.
std::optional<std::array<int, 4>> WindowBox(const std::string& title,
                                            const std::vector<std::pair<std::string, std::string>>& env) {
  const auto p = Tests::PlaceOfWindow("^" + title + "$", env);
  if (!p || p->width <= 0) return std::nullopt;
  return std::array<int, 4>{p->x, p->y, p->width, p->height};
}

TEST(MacrosInTheProgram, AScheduledMacroPlaysIntoTheSessionAndTheListAndEditorOpen) {
  Tests::ShadowDesktopForProgram desk;
  if (std::string why = desk.Start(); !why.empty()) GTEST_SKIP() << why;
  auto& remote = desk.remote;
  auto& env = desk.env;
  Hosts::Host& h = desk.host;
  // Pressing A, due every ten minutes from a start eight seconds from now on.
  Macros::Macro m;
  m.Id = Macros::Macro::NewId();
  m.Name = "Press A";
  m.Steps = Macros::MacroEdit::KeyCombo(65, {}, 100);
  m.Schedule = Macros::MacroSchedule{Macros::MacroSchedule::Modes::EVERY, 540, 0, 10, Sys::UnixMs() - 600000 + 8000};
  Macros::MacroStore::Instance().Add(h.Id, m);

  Tests::ChildProcess program({PYLONAR_PROGRAM}, env);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(Tests::WindowShown("^Pylonar$", env)) << program.Log();
  Sys::RunProcess({PYLONAR_PROGRAM, "--host", h.Id}, {.timeoutMs = Tests::Scaled(20000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("RDP connected") != std::string::npos; }, 40000)) << AppLog();

  // The schedule timer's first tick after the due time plays the macro: the remote desktop
  // sees the key and the history file gets the run.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    for (const auto& e : remote.Events())
      if (e.type == Tests::TestWindow::KeyPressKind && (e.keysym == 'a' || e.keysym == 'A')) return true;
    return false;
  }, 40000)) << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([&] { return HistoryFile().find("\"SCHEDULE\"") != std::string::npos; }, 10000))
      << HistoryFile();
  EXPECT_NE(HistoryFile().find("\"DONE\""), std::string::npos) << HistoryFile();

  QImage session = Grab("macros-session.png", env);
  ASSERT_EQ(session.size(), QSize(1024, 768));

  // Ctrl+Alt+R in the session opens the macro list with the host's macro.
  Sys::RunProcess(
      {"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$", "windowactivate", "--sync", "key", "ctrl+alt+r"},
      {.timeoutMs = Tests::Scaled(10000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("Macro list opened") != std::string::npos; }, 15000))
      << AppLog();
  std::optional<std::array<int, 4>> list;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (list = WindowBox("Macros", env)).has_value(); }, 10000));
  QImage listShot;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    listShot = Grab("macro-list-in-program.png", env);
    return !listShot.isNull() && Changed(session, listShot) > 5000;
  }, 15000));
  EXPECT_EQ(listShot.size(), QSize(1024, 768));
  EXPECT_TRUE(Tests::NotBlank(listShot.copy((*list)[0], (*list)[1], (*list)[2], (*list)[3])));
  EXPECT_GE((*list)[2], 560);

  // A click on the card's texts opens the editor over the list.
  const int cardX = (*list)[0] + (*list)[2] / 2, cardY = (*list)[1] + 120;
  Sys::RunProcess({"xdotool", "mousemove", "--sync", std::to_string(cardX), std::to_string(cardY), "click", "1"},
                  {.timeoutMs = Tests::Scaled(10000), .env = env});
  ASSERT_TRUE(Tests::WaitUntil([&] { return AppLog().find("Macro editor opened") != std::string::npos; }, 15000))
      << AppLog();
  std::optional<std::array<int, 4>> editor;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (editor = WindowBox("Edit macro", env)).has_value(); }, 10000));
  QImage editorShot;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    editorShot = Grab("macro-editor-in-program.png", env);
    return !editorShot.isNull() && Changed(listShot, editorShot) > 5000;
  }, 15000));
  EXPECT_GE((*editor)[2], 620);
  EXPECT_GE((*editor)[3], 400);
  EXPECT_TRUE(Tests::NotBlank(editorShot.copy((*editor)[0], (*editor)[1], (*editor)[2], (*editor)[3])));

  ::kill(program.Pid(), SIGTERM);
  EXPECT_TRUE(Tests::WaitUntil([&] { return !program.Running(); }, 20000)) << program.Log();
}

}  // namespace
}  // namespace Pylonar
