// A QR code shown on the remote desktop is read from the frame.
#include <gtest/gtest.h>

#include <QImage>

#include "main/rdp/ui/surface_reading.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {

TEST(SurfaceQr, AQrCodeInAFrameIsFound) {
  PYLONAR_REQUIRE_TOOL("qrencode");
  auto file = Tests::MakeTempDir("qr") / "code.png";
  ASSERT_EQ(Sys::RunProcess({"qrencode", "-o", file.string(), "-s", "4", "-m", "2", "otpauth://totp/x?secret=JBSWY3DP"})
                .exitCode, 0);
  QImage code(QString::fromStdString(file.string()));
  ASSERT_FALSE(code.isNull());
  QImage frame(640, 480, QImage::Format_RGB32);
  frame.fill(QColor(0x20, 0x40, 0x80));
  for (int y = 0; y < code.height(); ++y)
    for (int x = 0; x < code.width(); ++x) frame.setPixel(300 + x, 200 + y, code.pixel(x, y));
  auto texts = SurfaceReading::ReadQr(frame);
  EXPECT_EQ(texts, std::vector<std::string>{"otpauth://totp/x?secret=JBSWY3DP"});
  // A picture in another pixel format is read the same; no picture gives none.
  EXPECT_EQ(SurfaceReading::ReadQr(frame.convertToFormat(QImage::Format_RGB888)), texts);
  EXPECT_EQ(SurfaceReading::ReadQr(QImage()), std::nullopt);
}

}  // namespace
}  // namespace Pylonar::Rdp
