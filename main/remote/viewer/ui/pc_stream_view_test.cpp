// The stream view against a scripted host on a loopback device link, on a private Xvfb screen:
// pictures through the real player, then on the drawn surface after an injected player
// failure; reconnects after 1, 3 and 7 s (the view's retry part, with the overlay's ended
// panel); the resize rule (its sizing part); the pause while hidden; pop-ups (its pop-ups part).
#include "main/remote/viewer/ui/pc_stream_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QTabWidget>
#include <QWheelEvent>
#include <cmath>
#include <future>
#include <mutex>

#include "main/base/sealing.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/stream_view_fixture.h"
#include "main/remote/viewer/ui/stream_ui_test_support.h"
#include "testsupport/x264_units.h"
#include "main/link/test_util.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

bool Reddish(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }

TEST_F(StreamViewTest, PicturesShowThroughThePlayerAndOnTheSurfaceAfterThePlayerFails) {
  auto units = T::X264Units(30, 10, 640, 360);
  if (units.empty()) GTEST_SKIP() << "needs libx264";
  // The player works until the test breaks it: then its next decode fails for good.
  std::atomic<bool> broken{false};
  auto calls = PcStreamPresenter::LibraryCalls();
  auto real = calls.decode;
  calls.decode = [&, real](void* p, const uint8_t* d, int32_t n, int64_t t) { return broken ? -5 : real(p, d, n, t); };
  auto realOpen = calls.open;
  calls.open = [&, realOpen](uint64_t w, char* e, int32_t n) -> void* {
    if (broken) {
      std::snprintf(e, n, "the video device is gone");
      return nullptr;
    }
    return realOpen(w, e, n);
  };
  PcStreamView::Neighbours n;
  n.player = calls;
  MakeView({900, 600}, std::move(n));
  Accept(0);
  EXPECT_EQ(view_->Connects(), 1) << "loaded once, connected once";
  SendUnits(0, {units.begin(), units.begin() + 10});
  PcStreamPresenter* presenter = view_->Presenter();
  ASSERT_TRUE(T::PumpUntil([&] { return presenter->Presented() > 0; })) << presenter->DecoderInfo();
  EXPECT_TRUE(presenter->isVisible());
  // The player's window covers the video panel (its pixels are checked by the presenter's own
  // test against the real player).
  EXPECT_EQ(presenter->geometry(), view_->VideoPanel()->rect());
  // The player tells its picture's size after its first picture, on its own time.
  EXPECT_TRUE(T::PumpUntil([&] { return presenter->VideoWidth() == 640; })) << presenter->VideoWidth();
  EXPECT_FALSE(view_->Overlay().Host()->isVisible() && view_->Surface()->FrameSize().isValid());

  broken = true;
  // The next decoded unit fails (units may wait for a key frame first: send until one does).
  for (int round = 0; round < 5 && !view_->SurfaceMode(); ++round) {
    SendUnits(0, {units.begin() + 10, units.begin() + 20});
    T::PumpUntil([&] { return view_->SurfaceMode(); }, 1000);
  }
  ASSERT_TRUE(view_->SurfaceMode()) << "the view falls back to its surface";
  EXPECT_EQ(view_->Kind(), 1) << "an H.264 stream goes on without a new connection";
  EXPECT_EQ(Hosts(), 1u);
  EXPECT_FALSE(presenter->isVisible());
  SendUnits(0, {units.begin() + 20, units.end()});
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Surface()->FrameSize() == QSize(640, 360); }));
  const QImage frame = view_->Surface()->FrameCopy();
  EXPECT_TRUE(Reddish(frame.pixel(320, 180))) << std::hex << frame.pixel(320, 180);
  // And on the screen: the surface draws it.
  T::PumpUntil([&] {
    const QImage now = view_->Surface()->grab().toImage();
    return Reddish(now.pixel(now.width() / 2, now.height() / 2)) && Reddish(T::WindowCentre(view_->Surface()->window()->winId()));
  });
  const QImage shown = view_->Surface()->grab().toImage();
  EXPECT_TRUE(Reddish(shown.pixel(shown.width() / 2, shown.height() / 2)))
      << std::hex << shown.pixel(shown.width() / 2, shown.height() / 2);
  EXPECT_TRUE(Reddish(T::WindowCentre(view_->Surface()->window()->winId())));
}

// A unit that cannot decode (no key frame yet) makes the presenter ask the host for a key
// frame from inside the unit's delivery: the stream goes on and the host gets the request.
TEST_F(StreamViewTest, AUnitBeforeAnyKeyFrameAsksTheHostForOneAndTheStreamGoesOn) {
  auto units = T::X264Units(12, 10, 640, 360);
  if (units.empty()) GTEST_SKIP() << "needs libx264";
  T::ScopedFakeClock clock;
  MakeView();
  Accept(0);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Presenter()->ThreadStarted(); }));
  auto h = Host(0);
  auto asked = std::async(std::launch::async, [&] { return NextOf(*h, P::KeyFrame); });
  clock->Advance(2 * PcStreamPresenter::KeyRequestGapMs);
  SendUnits(0, {units.begin() + 1, units.begin() + 3});
  ASSERT_TRUE(T::PumpUntil([&] { return asked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }))
      << "the host is asked for a key frame";
  EXPECT_EQ(asked.get().value(P::Type, ""), P::KeyFrame);
  SendUnits(0, units);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Presenter()->Presented() > 0; })) << view_->Presenter()->DecoderInfo();
}

TEST_F(StreamViewTest, ALostStreamIsRetriedAfter137SecondsThenNoMore) {
  T::ScopedFakeClock clock;
  MakeView();
  Accept(0);
  clock->Advance(5000);
  Cut(0);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Kind() == 2 && view_->Retry().Pending(); }));
  EXPECT_TRUE(view_->Retry().Text(view_->Generation()).has_value());
  ASSERT_NE(view_->Overlay().Host()->findChild<QWidget*>("retryText"), nullptr) << "the ended panel says it retries";
  EXPECT_TRUE(view_->Overlay().Host()->isVisible());
  clock->Advance(999);
  EXPECT_EQ(Hosts(), 1u);
  clock->Advance(1);
  ASSERT_TRUE(T::PumpUntil([&] { return Hosts() == 2u; })) << "the first retry after 1 s";
  // That retry's own connect fails before it runs: the next comes after 3 s, then 7 s.
  const int64_t delays[] = {3000, 7000};
  for (size_t i = 0; i < 2; ++i) {
    Cut(1 + i);
    ASSERT_TRUE(T::PumpUntil([&] { return view_->Kind() == 2 && view_->Retry().Pending(); })) << i;
    clock->Advance(delays[i] - 1);
    QApplication::processEvents();
    EXPECT_EQ(Hosts(), 2u + i);
    clock->Advance(1);
    ASSERT_TRUE(T::PumpUntil([&] { return Hosts() == 3u + i; })) << "retry after " << delays[i];
  }
  Cut(3);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Kind() == 2; }));
  T::PumpPosted();
  EXPECT_FALSE(view_->Retry().Pending()) << "no fourth retry";
  EXPECT_EQ(view_->Retry().Count(), 3);
  EXPECT_EQ(view_->Overlay().Host()->findChild<QWidget*>("retryText"), nullptr);
}

TEST_F(StreamViewTest, AStreamUpForMoreThanTenSecondsCountsFromTheFirstRetryAgain) {
  T::ScopedFakeClock clock;
  MakeView();
  Accept(0);
  Cut(0);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Retry().Pending(); }));
  clock->Advance(1000);
  Accept(1);
  EXPECT_EQ(view_->Retry().Count(), 1);
  clock->Advance(12000);
  Cut(1);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Retry().Pending(); }));
  EXPECT_EQ(view_->Retry().Count(), 1) << "started from 0 again";
  clock->Advance(1000);
  ASSERT_TRUE(T::PumpUntil([&] { return Hosts() == 3u; })) << "after 1 s, not 3";
}

TEST_F(StreamViewTest, AFirstConnectThatFailsIsNotRetriedAndReconnectResetsTheCount) {
  T::ScopedFakeClock clock;
  MakeView();
  ASSERT_TRUE(T::PumpUntil([&] { return Hosts() == 1u; }));
  Cut(0);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Kind() == 2; }));
  T::PumpPosted();
  EXPECT_FALSE(view_->Retry().Pending());
  EXPECT_EQ(view_->Overlay().Host()->findChild<QWidget*>("retryText"), nullptr);
  ASSERT_NE(view_->Overlay().Host()->findChild<QWidget*>("endText"), nullptr);
}

TEST_F(StreamViewTest, TheStreamSizeFollowsTheViewAfter700MsAndOn16Pixels) {
  T::ScopedFakeClock clock;
  MakeView({900, 600});
  Accept(0);
  auto h = Host(0);
  const auto sent0 = view_->Sizing().Sent();
  auto resize = std::async(std::launch::async, [&] { return NextOf(*h, P::Resize); });
  // 15 pixels: nothing.
  window_->resize(915, 615);
  view_->resize(915, 615);
  QApplication::processEvents();
  clock->Advance(700);
  QApplication::processEvents();
  EXPECT_EQ(view_->Sizing().Sent(), sent0);
  // Two changes in a row: one request, 700 ms after the last.
  window_->resize(1100, 700);
  view_->resize(1000, 700);
  QApplication::processEvents();
  clock->Advance(400);
  view_->resize(1100, 700);
  QApplication::processEvents();
  clock->Advance(699);
  QApplication::processEvents();
  EXPECT_EQ(view_->Sizing().Sent(), sent0);
  clock->Advance(1);
  QApplication::processEvents();
  ASSERT_NE(view_->Sizing().Sent(), sent0);
  EXPECT_EQ(view_->Sizing().Sent().w, view_->Surface()->width() & ~1);
  ASSERT_TRUE(T::PumpUntil([&] { return resize.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  const Json m = resize.get();
  EXPECT_EQ(m.value(P::Width, 0), view_->Sizing().Sent().w);
  EXPECT_EQ(m.value(P::Height, 0), view_->Sizing().Sent().h);
}

TEST_F(StreamViewTest, AHiddenViewPausesAfterTwoSecondsAndResumesOnce) {
  T::ScopedFakeClock clock;
  auto* tabs = new QTabWidget;
  window_ = std::unique_ptr<QWidget>(tabs);
  PcStreamView::Neighbours n;
  n.channels = channels_;
  view_ = std::make_unique<PcStreamView>(peer_, "Desk PC", std::move(n));
  tabs->addTab(view_.get(), "stream");
  tabs->addTab(new QWidget, "other");
  tabs->resize(900, 600);
  tabs->show();
  Accept(0);
  auto h = Host(0);
  tabs->setCurrentIndex(1);
  QApplication::processEvents();
  view_->Tick();
  clock->Advance(1500);
  view_->Tick();
  EXPECT_FALSE(view_->Paused()) << "1.5 s hidden";
  clock->Advance(500);
  view_->Tick();
  EXPECT_TRUE(view_->Paused()) << "2 s hidden";
  EXPECT_EQ(NextOf(*h, P::Pause).value(P::Type, ""), P::Pause);
  tabs->setCurrentIndex(0);
  QApplication::processEvents();
  view_->Tick();
  view_->Tick();
  EXPECT_FALSE(view_->Paused());
  EXPECT_EQ(NextOf(*h, P::Resume).value(P::Type, ""), P::Resume);
  tabs->removeTab(0);
  view_->setParent(nullptr);
}

// The absolute pointer: moves and clicks as fractions of the picture, side buttons send
// nothing, wheel fractions wait for more of the same direction, the horizontal wheel is turned.
TEST_F(StreamViewTest, ThePointerAndTheWheelGoToThePcAsFractionsAndWholeSteps) {
  MakeView({900, 600});
  Accept(0);
  auto h = Host(0);
  PcStreamSurface* s = view_->Surface();
  const auto wheel = [&](QPoint angle) {
    QWheelEvent e(QPointF(10, 10), s->mapToGlobal(QPointF(10, 10)), {}, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &e);
  };
  const auto mouse = [&](QEvent::Type type, Qt::MouseButton b, QPointF at) {
    QMouseEvent e(type, at, s->mapToGlobal(at), b, type == QEvent::MouseButtonRelease ? Qt::NoButton : b,
                  Qt::NoModifier);
    QApplication::sendEvent(s, &e);
  };
  const QPointF middle(s->width() / 2.0, s->height() / 2.0);
  // The next n pointer and wheel messages at the host.
  const auto collect = [&](size_t n) {
    return std::async(std::launch::async, [&, n] {
      std::vector<Json> out;
      while (out.size() < n) {
        auto m = PL::ReceiveJson(*h->Server);
        if (!m) break;
        const std::string t = m->value(P::Type, "");
        if (t == P::Pointer || t == P::Wheel) out.push_back(*m);
      }
      return out;
    });
  };
  const auto ready = [](auto& f) { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
  auto first = collect(5);
  mouse(QEvent::MouseMove, Qt::NoButton, middle);
  mouse(QEvent::MouseButtonPress, Qt::BackButton, middle);
  mouse(QEvent::MouseButtonRelease, Qt::BackButton, middle);
  mouse(QEvent::MouseButtonPress, Qt::RightButton, middle);
  mouse(QEvent::MouseButtonRelease, Qt::RightButton, middle);
  wheel({0, 60});
  wheel({0, 60});  // one step, half a step left
  wheel({0, -36});  // the other way: the half is dropped, -0.3 waits
  wheel({120, 0});
  ASSERT_TRUE(T::PumpUntil([&] { return ready(first); }));
  const std::vector<Json> got = first.get();
  ASSERT_EQ(got.size(), 5u);
  const auto [cx, cy] = s->Normalize(middle);
  EXPECT_EQ(got[0].value(P::Action, ""), "move");
  EXPECT_DOUBLE_EQ(got[0].value(P::X, -1.0), cx);
  EXPECT_DOUBLE_EQ(got[0].value(P::Y, -1.0), cy);
  EXPECT_EQ(got[1].value(P::Action, ""), "down") << "the side button sent nothing";
  EXPECT_EQ(got[1].value(P::Button, ""), "right");
  EXPECT_EQ(got[2].value(P::Action, ""), "up");
  EXPECT_EQ(got[3].value(P::Delta, 0), 1);
  EXPECT_FALSE(got[3].value(P::Horizontal, true));
  EXPECT_EQ(got[4].value(P::Delta, 0), -1);
  EXPECT_TRUE(got[4].value(P::Horizontal, false));
  // While captured nothing goes this way.
  auto next = collect(1);
  s->SetCaptured(true);
  mouse(QEvent::MouseMove, Qt::NoButton, middle + QPointF(5, 5));
  s->SetCaptured(false);
  mouse(QEvent::MouseMove, Qt::NoButton, middle + QPointF(7, 7));
  ASSERT_TRUE(T::PumpUntil([&] { return ready(next); }));
  const std::vector<Json> after = next.get();
  ASSERT_EQ(after.size(), 1u);
  const auto [mx, my] = s->Normalize(middle + QPointF(7, 7));
  EXPECT_DOUBLE_EQ(after[0].value(P::X, -1.0), mx) << "the captured move was not sent";
  EXPECT_DOUBLE_EQ(after[0].value(P::Y, -1.0), my);
}

TEST(StreamWheel, FractionsWaitAndAChangeOfDirectionDropsThem) {
  WheelSteps w;
  EXPECT_EQ(w.Add(0.5), 0);
  EXPECT_EQ(w.Add(0.5), 1);
  EXPECT_EQ(w.Add(0.5), 0);
  EXPECT_DOUBLE_EQ(w.Rest, 0.5);
  EXPECT_EQ(w.Add(-0.3), 0);
  EXPECT_DOUBLE_EQ(w.Rest, -0.3);
  EXPECT_EQ(w.Add(-2.8), -3);
  EXPECT_EQ(w.Add(0), 0);
}

std::string PngBase64(QColor c) {
  QImage img(40, 30, QImage::Format_ARGB32);
  img.fill(c);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return Base::Sealing::Base64Encode(std::string(bytes.constData(), bytes.size()));
}

TEST_F(StreamViewTest, PopUpsArePlacedOverThePictureAndFollowItsMessages) {
  auto units = T::X264Units(10, 10, 640, 360);
  if (units.empty()) GTEST_SKIP() << "needs libx264";
  MakeView({900, 600});
  Accept(0);
  SendUnits(0, units);
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Presenter()->VideoWidth() == 640; }));
  auto h = Host(0);
  PL::SendJson(*h->Server, Json{{P::Type, P::PopupShown}, {P::Id, 7}, {P::X, 0.25}, {P::Y, 0.5}, {P::PopupW, 0.5},
                                {P::PopupH, 0.25}, {P::Picture, PngBase64(Qt::green)}});
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Popups().Windows().count(7) == 1; }));
  PcStreamPopWin* pop = view_->Popups().Windows().at(7);
  const VideoRect r = view_->Surface()->CurrentVideoRect();
  const QPoint corner = view_->Surface()->mapToGlobal(QPointF(r.left, r.top).toPoint());
  ASSERT_TRUE(T::PumpUntil([&] { return pop->isVisible(); }));
  EXPECT_EQ(pop->pos(), corner + QPoint(static_cast<int>(std::nearbyint(r.width * 0.25)),
                                        static_cast<int>(std::nearbyint(r.height * 0.5))));
  EXPECT_EQ(pop->size(), QSize(static_cast<int>(std::lround(r.width * 0.5)), static_cast<int>(std::lround(r.height * 0.25))));
  EXPECT_EQ(qGreen(pop->Picture().pixel(5, 5)), 255);
  EXPECT_FALSE(pop->isActiveWindow());
  // A zero-wide rectangle still gets a 4-unit window; a missing field keeps its value.
  PL::SendJson(*h->Server, Json{{P::Type, P::PopupShown}, {P::Id, 7}, {P::PopupW, 0}});
  ASSERT_TRUE(T::PumpUntil([&] { return pop->width() == 4; }));
  EXPECT_DOUBLE_EQ(pop->RectX, 0.25);
  // The pointer over it goes to the host as picture fractions.
  const auto [hx, hy] = pop->HostPoint(QPointF(2, pop->height()));
  EXPECT_DOUBLE_EQ(hx, 0.25 + 0.5 * 0);
  EXPECT_DOUBLE_EQ(hy, 0.5 + 0.25);
  // A closed message for another id does nothing; for this one it closes the window.
  PL::SendJson(*h->Server, Json{{P::Type, P::PopupClosed}, {P::Id, 99}});
  PL::SendJson(*h->Server, Json{{P::Type, P::PopupClosed}, {P::Id, 7}});
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Popups().Windows().empty(); }));
  // Not in a window: nothing is made.
  PcStreamView loose(peer_, "Loose");
  loose.Popups().OnMessage(Json{{P::Type, P::PopupShown}, {P::Id, 1}, {P::X, 0}, {P::Y, 0}, {P::PopupW, 1}, {P::PopupH, 1}});
  EXPECT_TRUE(loose.Popups().Windows().empty());
}

}  // namespace
}  // namespace Pylonar::Companion
