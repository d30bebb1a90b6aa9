// The steps that tests of two PCs as real programs share (header only): each PC's file that
// points its program at the cloud double, its start with the sign-in from the title bar's
// account menu, and the comparison of two screenshots.
#pragma once

#include <QImage>
#include <QRect>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "main/app/program/program_pcs_test_support.h"
#include "main/app/program/real_program_test_support.h"
#include "main/app/program/two_pc_service_test_support.h"

namespace Pylonar::Tests {

// How many pixels of `rect` differ between two screenshots.
inline int Differing(const QImage& a, const QImage& b, const QRect& rect) {
  int n = 0;
  QRect r = rect.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
  return n;
}

// The file that points a PC's program at the double (and at the hub peer when given).
inline std::string PointFile(ProgramPc& pc, CloudDouble& cloud, TwoPcService& service, const std::string& hubUrl) {
  std::filesystem::create_directories(pc.DataFolder());
  std::filesystem::path file = pc.DataFolder() / "test-cloud.txt";
  std::ofstream(file) << cloud.PeerText() << "\ntest-api-key\npylonar-test\n500\n"
                      << service.account.BrowserResult().dump() << "\n" << hubUrl << "\n";
  return file.string();
}

// Starts the PC's program and signs in from the title bar's account menu; the log line that
// ends the sign-in is `until`.
inline ::testing::AssertionResult StartAndSignIn(ProgramPc& pc, const std::string& point, const std::string& until) {
  if (!pc.Launch(PYLONAR_TEST_CLOUD_PROGRAM, {}, {{"PYLONAR_TEST_CLOUD", point}}))
    return ::testing::AssertionFailure() << "did not start";
  if (!pc.WindowShown("^Pylonar$"))
    return ::testing::AssertionFailure() << "no window; running " << pc.Running() << "\n" << pc.Output() << pc.Log();
  QImage before;
  // The window has settled once two screenshots in a row agree.
  pc.ShotUntil("started", [&](const QImage& shot) {
    bool same = !before.isNull() && shot == before;
    before = shot;
    return same;
  });
  QRect menu(AccountX - 260, AccountY + 12, 280, 160);
  QImage opened;
  if (!WaitUntil([&] {
        pc.Click(AccountX, AccountY);
        opened = pc.ShotUntil("account-menu", [&](const QImage& s) { return Differing(s, before, menu) > 800; }, 3000);
        return !opened.isNull();
      }, 20000))
    return ::testing::AssertionFailure() << "the account menu did not open";
  pc.Keys({"Down", "Return"});
  if (!pc.WaitForLog(until, 30000)) return ::testing::AssertionFailure() << pc.Log();
  return ::testing::AssertionSuccess();
}

}  // namespace Pylonar::Tests
