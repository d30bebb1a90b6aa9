// The steps that tests of two PCs as real programs share (header only): each PC's file that
// points its program at the cloud double, its start with the sign-in from the title bar's
// account menu, the comparison of two screenshots and the comparison code as drawn.
#pragma once

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "tests/together/programs/program_pcs_test_support.h"
#include "tests/together/programs/two_pc_service_test_support.h"

namespace Pylonar::Tests {

// The comparison code as drawn: the pixels of the code's own colour (`tone`) within `rect`,
// moved so that the first of them stands at the origin. Two screens show the same code in the
// same font when these agree.
inline std::vector<QPoint> CodeShape(const QImage& shot, const QRect& rect, QRgb tone) {
  std::vector<QPoint> points;
  QRect r = rect.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) == tone) points.emplace_back(x, y);
  if (points.empty()) return points;
  int left = points[0].x(), top = points[0].y();
  for (const auto& p : points) left = std::min(left, p.x()), top = std::min(top, p.y());
  for (auto& p : points) p -= QPoint(left, top);
  return points;
}

// The code's colour: the commonest strongly blue tone within `rect`.
inline QRgb CodeTone(const QImage& shot, const QRect& rect) {
  std::map<QRgb, int> counts;
  QRect r = rect.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      QRgb c = shot.pixel(x, y) & 0xFFFFFF;
      if (qBlue(c) > 150 && qBlue(c) > qRed(c) + 60) ++counts[c];
    }
  QRgb best = 0;
  int most = 0;
  for (auto [c, n] : counts)
    if (n > most) best = c, most = n;
  return best;
}

// The peak signal-to-noise ratio of `b` against `a` over `rect`, in dB (RGB).
inline double Psnr(const QImage& a, const QImage& b, const QRect& rect) {
  double sum = 0;
  int64_t n = 0;
  const QRect r = rect.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) sum += d * d;
      n += 3;
    }
  if (n == 0) return 0;
  const double mse = sum / static_cast<double>(n);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A watched screen's background, a colour nothing else on either screen shows.
inline constexpr QRgb Backdrop = qRgb(0x4f, 0x7a, 0x5a);
inline constexpr const char* BackdropText = "#4f7a5a";

// Where a watched screen shows within `area` of the viewer's: the box of its background's
// pixels (within the codec's error), or of `colour`'s.
inline QRect PictureRect(const QImage& shot, const QRect& area, QRgb colour = Backdrop) {
  QRect box;
  const QRect r = area.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb c = shot.pixel(x, y);
      if (std::abs(qRed(c) - qRed(colour)) < 14 && std::abs(qGreen(c) - qGreen(colour)) < 14 &&
          std::abs(qBlue(c) - qBlue(colour)) < 14)
        box |= QRect(x, y, 1, 1);
    }
  return box;
}

// The PSNR of the picture within `area` of the viewer's screen against the watched screen,
// scaled to it; `skipTop` rows of the screen (under a bar) are left out.
inline double PictureMatch(const QImage& source, const QImage& shown, const QRect& area, int skipTop = 0) {
  const QRect picture = PictureRect(shown, area);
  if (picture.width() < 100 || picture.height() < 100) return 0;
  QImage scaled = source.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage placed(shown.size(), QImage::Format_RGB32);
  placed.fill(Qt::black);
  for (int y = 0; y < scaled.height(); ++y)
    for (int x = 0; x < scaled.width(); ++x) placed.setPixel(picture.x() + x, picture.y() + y, scaled.pixel(x, y));
  // A pixel's worth of scaling error at the edges is left out.
  QRect inner = picture.adjusted(2, 2, -2, -2);
  inner.setTop(std::max(inner.top(), skipTop));
  return Psnr(placed, shown, inner);
}

// Where the helper's support tab shows the picture now, below its toolbar however many rows
// that has: the place of the widget that draws it, as the helper's program tells it once `ask`
// had its person's stand-in ask for it ("where helperSurface"); empty when the widget does not
// show.
inline QRect HelperPictureArea(ProgramPc& helper, const std::function<bool()>& ask) {
  const size_t from = helper.Log().size();
  if (!ask()) return {};
  std::string log;
  WaitUntil([&] {
    log = helper.Log().substr(std::min(from, helper.Log().size()));
    return log.find("where helperSurface done") != std::string::npos || log.find("where helperSurface found nothing") != std::string::npos;
  }, 15000);
  static const std::regex where(R"(stand-in: helperSurface at (-?\d+),(-?\d+) (\d+)x(\d+))");
  std::smatch m;
  if (!std::regex_search(log, m, where)) return {};
  return QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])).intersected(QRect(0, 0, 1024, 768));
}

// Where a point of the watched screen shows on the viewer's.
inline QPoint OnViewer(const QRect& picture, int x, int y) {
  return {picture.x() + x * picture.width() / 1024, picture.y() + y * picture.height() / 768};
}

// The button presses that xev reported in its log.
inline size_t Presses(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("ButtonPress"); at != std::string::npos; at = log.find("ButtonPress", at + 1)) ++n;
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

// Starts the PC's program (with `extra` in its environment) and signs in from the title bar's
// account menu; the log line that ends the sign-in is `until`.
inline ::testing::AssertionResult StartAndSignIn(ProgramPc& pc, const std::string& point, const std::string& until,
                                                 ProgramPc::Env extra = {}) {
  extra.emplace_back("PYLONAR_TEST_CLOUD", point);
  if (!pc.Launch(PYLONAR_TEST_CLOUD_PROGRAM, {}, extra))
    return ::testing::AssertionFailure() << "did not start";
  if (auto seen = pc.ProgramShows("^Pylonar$", 60000)) return ::testing::AssertionFailure() << *seen << "\n" << pc.Log();
  // The window has settled once two screenshots in a row agree (but for a caret).
  const QImage before = pc.ShotSettled("started", 30000);
  if (before.isNull()) return ::testing::AssertionFailure() << pc.Name() << ": the window did not settle within 30 s (scaled)";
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
