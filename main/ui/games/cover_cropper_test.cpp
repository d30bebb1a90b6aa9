// The cover cropper: its arithmetic (zoom limits, the pan stopping at the frame's edge, the
// rounding of the cut), the dialog driven by the pointer with a look at what the frame shows,
// and pictures it refuses.
#include "main/ui/games/cover_cropper.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "main/ui/games/cover_picture.h"
#include "main/ui/games/test_pictures.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI {
namespace {

using Tests::ButtonNamed;
using Tests::Halves;
using Tests::RegionIs;

TEST(CropView, AnUntouchedFrameHoldsTheWholeFittingPicture) {
  CropView v = CropView::For(240, 360);
  EXPECT_DOUBLE_EQ(v.baseScale, 1);
  v.Pan(50, -40);
  EXPECT_EQ(v.offsetX, 0) << "no room to pan";
  EXPECT_EQ(v.offsetY, 0);
  const Media::Rect r = v.Source();
  EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{0, 0, 240, 360}));
}

TEST(CropView, ZoomStaysBetweenOneAndSix) {
  CropView v = CropView::For(1200, 1800);
  for (int i = 0; i < 100; ++i) v.Wheel(120);
  EXPECT_DOUBLE_EQ(v.zoom, 6);
  for (int i = 0; i < 100; ++i) v.Wheel(-120);
  EXPECT_DOUBLE_EQ(v.zoom, 1);
  v.Wheel(120);
  EXPECT_NEAR(v.zoom, 1.1, 1e-12);
}

TEST(CropView, PanStopsWhereThePictureMeetsTheFrame) {
  // 480 x 360 at scale 1: 240 pixels to spare across, none down.
  CropView v = CropView::For(480, 360);
  EXPECT_EQ(v.Source().x, 120) << "centred";
  v.Pan(1000, 1000);
  EXPECT_EQ(v.offsetX, 120);
  EXPECT_EQ(v.offsetY, 0);
  EXPECT_EQ(v.Source().x, 0);
  v.Pan(-5000, 0);
  EXPECT_EQ(v.Source().x, 240);
  EXPECT_EQ(v.Source().width, 240);
  // Zooming out again pulls a panned picture back over the frame.
  v.Wheel(120);
  v.Pan(10000, 10000);
  v.Wheel(-120);
  EXPECT_NEAR(v.offsetX, 120, 1e-9);
  EXPECT_NEAR(v.offsetY, 0, 1e-9);
}

TEST(CropView, CutEdgesRoundHalvesToEvenAndSaturate) {
  const struct {
    double in;
    int out;
  } cases[] = {{0.5, 0},       {1.5, 2},      {2.5, 2},       {-0.5, 0},      {-1.5, -2},
               {2.4999, 2},    {2.5001, 3},   {3e9, INT_MAX}, {2147483647.6, INT_MAX},
               {-3e9, INT_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(CropView::RoundSaturated(c.in), c.out) << c.in;
  // A frame whose edge falls on half a pixel: 241 x 361 at scale ~0.997.
  CropView v = CropView::For(481, 361);
  const Media::Rect r = v.Source();
  EXPECT_EQ(r.height, 361);
  EXPECT_EQ(r.x, CropView::RoundSaturated(-v.Placed().left() / v.Scale()));
}

class CropperDialog : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override { Motion::SetEnabled(false); }
  void TearDown() override { Motion::SetEnabled(true); }

  static void Mouse(QWidget* w, QEvent::Type type, QPointF at) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    QApplication::sendEvent(w, &e);
  }
  static void Wheel(QWidget* w, int delta) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(CropperDialog, DragAndWheelChooseThePartThatIsCut) {
  const std::string bytes = Halves(480, 360);
  bool ran = false;
  QImage before, after;
  Tests::OnNextDialog([&](Modal* m) {
    auto* canvas = m->findChild<CropCanvas*>("coverCropCanvas");
    ASSERT_TRUE(canvas);
    ran = true;
    // The middle of the picture at first: red on the left of the frame, blue on the right.
    before = Tests::Render(canvas);
    before.save("cover_cropper_start.png");
    Tests::Render(m).save("cover_cropper.png");
    EXPECT_TRUE(RegionIs(before, QRect(20, 60, 80, 240), Tests::HalvesLeft));
    EXPECT_TRUE(RegionIs(before, QRect(140, 60, 80, 240), Tests::HalvesRight));
    // Dragged far to the right: the picture's left edge meets the frame's, all red.
    Mouse(canvas, QEvent::MouseButtonPress, {100, 100});
    Mouse(canvas, QEvent::MouseMove, {500, 300});
    Mouse(canvas, QEvent::MouseButtonRelease, {500, 300});
    Mouse(canvas, QEvent::MouseMove, {0, 0});  // a move after the release moves nothing
    EXPECT_EQ(canvas->View().offsetX, 120);
    EXPECT_EQ(canvas->View().offsetY, 0);
    after = Tests::Render(canvas);
    after.save("cover_cropper_moved.png");
    EXPECT_TRUE(RegionIs(after, QRect(20, 20, 200, 320), Tests::HalvesLeft));
    // Zoomed in as far as it goes and one step back, then dragged to the left edge again.
    for (int i = 0; i < 30; ++i) Wheel(canvas, 120);
    EXPECT_DOUBLE_EQ(canvas->View().zoom, 6);
    Wheel(canvas, -120);
    Mouse(canvas, QEvent::MouseButtonPress, {0, 0});
    Mouse(canvas, QEvent::MouseMove, {5000, 200});
    Mouse(canvas, QEvent::MouseButtonRelease, {5000, 200});
    ButtonNamed(m, Tr("이 부분 쓰기"))->click();
  });
  bool failed = true;
  const auto cut = CoverCropper::CropCover(nullptr, bytes, "A game", &failed);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(failed);
  // At zoom 6 / 1.1 from the left edge: 44 x 66 pixels of the red half, as a JPEG.
  const QImage out = QImage::fromData(QByteArray::fromStdString(*cut), "JPEG");
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.size(), QSize(44, 66));
  EXPECT_TRUE(RegionIs(out, out.rect(), Tests::HalvesLeft));
}

TEST_F(CropperDialog, UnusablePicturesFailWithoutADialogAndCancelDoesNot) {
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {{"empty", ""},
             {"no picture", "<html>not found</html>"},
             {"15 pixels wide", Halves(15, 400)},
             {"15 pixels high", Halves(400, 15, "JPEG")},
             {"cut off", Halves(300, 300).substr(0, 40)},
             {"a GIF", Halves(300, 300, "GIF")}};
  for (const auto& c : bad) {
    bool opened = false;
    Tests::OnNextDialog([&](Modal*) { opened = true; });
    bool failed = false;
    EXPECT_FALSE(CoverCropper::CropCover(nullptr, c.bytes, {}, &failed)) << c.what;
    EXPECT_TRUE(failed) << c.what;
    QApplication::processEvents();
    EXPECT_FALSE(opened) << c.what;
  }
  Tests::OnNextDialog([](Modal* m) { ButtonNamed(m, Tr("취소"))->click(); });
  bool failed = true;
  EXPECT_FALSE(CoverCropper::CropCover(nullptr, Halves(16, 16, "JPEG"), {}, &failed));
  EXPECT_FALSE(failed) << "cancelled";
}

}  // namespace
}  // namespace Pylonar::UI
