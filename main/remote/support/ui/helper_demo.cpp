// The helper's window on a real X display for a person to look at (helper_demo <folder>): the
// session runs over the message pipe pair on the fake clock, the other PC's side sends its
// Hello, an H.264 picture from x264, its pointer, a chat line and a file offer; the grabs show
// the start, the connected session, a stalled picture and a lost connection.
#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QPainter>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <cstring>
#include <memory>

#include "main/base/lang.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/ui/helper_window.h"
#include "main/ui/kit/screen_demo.h"
#include "testsupport/fake_clock.h"
#include "testsupport/x264_units.h"

namespace Pylonar::Companion {


namespace {

namespace C = ChannelProtocol;
using nlohmann::json;
using Tests::HelperPipes::PipePair;
using Tests::HelperPipes::TestPeer;

constexpr int PictureWidth = 960, PictureHeight = 600;

// A desktop: a blue background getting lighter to the bottom, a light window with a title
// bar and lines of text, and a dark task bar.
void PaintDesktop(int, AVFrame* f) {
  auto inWindow = [](int x, int y) { return x >= 150 && x < 650 && y >= 90 && y < 450; };
  for (int y = 0; y < PictureHeight; ++y) {
    uint8_t* row = f->data[0] + y * f->linesize[0];
    for (int x = 0; x < PictureWidth; ++x) {
      uint8_t v = static_cast<uint8_t>(70 + y * 50 / PictureHeight);
      if (y >= PictureHeight - 40) v = 35;
      else if (inWindow(x, y)) {
        v = y < 120 ? 90 : 225;
        if (y >= 150 && (y - 150) % 28 < 8 && x >= 180 && x < 180 + 360 - ((y - 150) / 28 % 3) * 70) v = 120;
      } else if (x >= 700 && x < 860 && y >= 120 && y < 240) v = 200;  // a second window
      row[x] = v;
    }
  }
  for (int y = 0; y < PictureHeight / 2; ++y) {
    uint8_t* u = f->data[1] + y * f->linesize[1];
    uint8_t* v = f->data[2] + y * f->linesize[2];
    for (int x = 0; x < PictureWidth / 2; ++x) {
      const bool window = inWindow(x * 2, y * 2) && y * 2 >= 120;
      const bool bar = y * 2 >= PictureHeight - 40;
      const bool tile = x * 2 >= 700 && x * 2 < 860 && y * 2 >= 120 && y * 2 < 240;
      u[x] = window || bar ? 128 : tile ? 90 : 170;
      v[x] = window || bar ? 128 : tile ? 170 : 105;
    }
  }
}

// An arrow pointer as PNG bytes in Base64.
std::string ArrowPng() {
  QImage arrow(16, 24, QImage::Format_ARGB32);
  arrow.fill(Qt::transparent);
  QPainter p(&arrow);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.moveTo(1, 1);
  path.lineTo(1, 20);
  path.lineTo(6, 15);
  path.lineTo(10, 23);
  path.lineTo(13, 21);
  path.lineTo(9, 14);
  path.lineTo(15, 14);
  path.closeSubpath();
  p.setPen(QPen(Qt::black, 1.2));
  p.setBrush(Qt::white);
  p.drawPath(path);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  arrow.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

// A left-button drag over the picture from `from` to `to` (places on the picture), in steps
// more than the drawing's 50 ms apart on the fake clock.
void Drag(HelperPicture* picture, Tests::ScopedFakeClock& clock, QPointF from, QPointF to) {
  const QRectF r = picture->PictureRect();
  auto at = [&](double t) {
    const QPointF place = from + (to - from) * t;
    return QPointF(r.x() + place.x() * r.width(), r.y() + place.y() * r.height());
  };
  auto send = [&](QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
    QMouseEvent e(type, point, picture->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(picture, &e);
  };
  send(QEvent::MouseButtonPress, at(0), Qt::LeftButton);
  for (int i = 1; i <= 8; ++i) {
    clock->Advance(60);
    send(QEvent::MouseMove, at(i / 8.0), Qt::LeftButton);
  }
  send(QEvent::MouseButtonRelease, at(1), Qt::NoButton);
}

}  // namespace
}  // namespace Pylonar::Companion

int main(int argc, char** argv) {
  using namespace Pylonar;
  using namespace Pylonar::Companion;
  Tests::ScreenDemo demo(argc, argv);
  if (!demo.Ok()) return 2;
  Tests::ScopedFakeClock clock;
  ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);

  auto helper = SupportHelper::Create();
  auto* window = new HelperWindow(helper);
  window->show();
  demo.Wait(700);
  demo.Grab("helper-start");

  // Connected: the other PC says hello, names itself, sends its picture and pointer.
  PipePair pair = Tests::HelperPipes::MakePair();
  auto peer = std::make_shared<TestPeer>();
  peer->end = pair.helper;
  SupportHelperTestAccess::FullControl(*helper);
  SupportHelperTestAccess::Begin(*helper, peer, pair.helper, false);
  pair.host->SendJson({{"type", C::Hello}, {"width", PictureWidth}, {"height", PictureHeight}, {"interactive", true},
                       {C::ClipPermit, true}, {C::DrawPermit, true}, {"version", 2}, {"name", "Bo Lindqvist"}});
  pair.host->SendJson({{"type", C::Label}, {C::LabelKey, "BO-LAPTOP"}});
  auto units = Tests::X264Pictures(2, 30, PictureWidth, PictureHeight, PaintDesktop);
  if (units.empty()) return 3;
  uint32_t number = 1;
  for (auto& unit : units)
    for (auto& part : Tests::HelperPipes::Parts(unit.Data, unit.Key, number++, 3)) pair.host->Send(part.data(), part.size());
  pair.host->SendJson({{"type", C::CursorShape}, {C::PictureKey, ArrowPng()}, {C::HotXKey, 1}, {C::HotYKey, 1}});
  pair.host->SendJson({{"type", C::CursorPos}, {C::XKey, 0.42}, {C::YKey, 0.55}});
  pair.host->SendJson({{"type", C::Chat}, {C::TextKey, "Hi! The printer in the office stopped printing."}});
  demo.Wait(400);
  if (auto* box = window->findChild<QLineEdit*>("HelperChatBox")) box->setText("Hello Bo, I am looking at it now.");
  window->SendChat();
  pair.host->OfferFile(7, 5, "printer-log.txt");
  pair.host->SendChunk(7, "lines");
  pair.host->EndFile(7);
  pair.host->OfferFile(8, 2, "settings.png");
  pair.host->SendChunk(8, "ok");
  pair.host->EndFile(8);
  demo.Wait(900);
  demo.Grab("helper-connected");

  // Drawing: an arrow to the printer's window and a box around its lines.
  helper->SetDrawModeOn(true);
  demo.Wait(200);
  for (auto* b : window->findChildren<QPushButton*>())
    if (b->property("inkShape").toString() == C::ArrowShape) b->click();
  Drag(window->Picture(), clock, {0.82, 0.62}, {0.6, 0.42});
  for (auto* b : window->findChildren<QPushButton*>())
    if (b->property("inkShape").toString() == C::BoxShape) b->click();
  Drag(window->Picture(), clock, {0.17, 0.22}, {0.58, 0.5});
  demo.Wait(400);
  demo.Grab("helper-drawing");
  helper->SetDrawModeOn(false);

  // The other side makes the session view-only; the helper asks for control and waits.
  pair.host->SendJson({{"type", C::Hello}, {"width", PictureWidth}, {"height", PictureHeight}, {"interactive", false},
                       {C::ClipPermit, true}, {C::DrawPermit, true}, {"version", 2}});
  demo.Wait(200);
  if (auto* ask = window->findChild<QPushButton*>("HelperAsk")) ask->click();
  demo.Wait(400);
  demo.Grab("helper-asking");

  // The picture stops: stalled after five seconds; the keep-alive checks every two.
  clock->Advance(6000);
  demo.Wait(500);
  demo.Grab("helper-stalled");

  // Nothing at all for twenty seconds: the connection is lost.
  clock->Advance(16000);
  demo.Wait(500);
  demo.Grab("helper-lost");

  window->close();
  demo.Wait(100);
  return 0;
}
