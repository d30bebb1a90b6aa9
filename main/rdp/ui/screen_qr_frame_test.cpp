// A QR code shown on the remote desktop is read from the frame.
#include <gtest/gtest.h>

#include <QImage>

#include "main/rdp/screen_reading.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {

TEST(ScreenReadingQr, AQrCodeInAFrameIsFound) {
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
  auto texts = ScreenReading::ReadQr({frame.constBits(), frame.width(), frame.height(),
                                      static_cast<int32_t>(frame.bytesPerLine())});
  EXPECT_EQ(texts, std::vector<std::string>{"otpauth://totp/x?secret=JBSWY3DP"});
  EXPECT_TRUE(ScreenReading::ReadQr({}).empty());
}

}  // namespace
}  // namespace Pylonar::Rdp
