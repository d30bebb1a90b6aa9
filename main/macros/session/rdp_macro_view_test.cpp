// The macro windows bound to a real RDP view on a shadow server: recording through the macro
// tool, saving, playing into the remote desktop, the tool's texts; and text recognition of the
// media library on a known picture.
#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/macros/macro_store.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/macros/session/stream_ocr.h"
#include "main/macros/ui/macro_ui_test_support.h"
#include "main/rdp/screen_reading.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/session/session_test_support.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::MacroUi {
namespace {

using Tests::PumpUntil;
using Tests::ShadowPeer;

struct MacrosOnShadow : Tests::WithKitApp, ::testing::Test {
  void SetUp() override {
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
    UI::Motion::SetEnabled(false);
  }
  void TearDown() override {
    if (view) view->Close();
    view.reset();
    Rdp::FreeRdpSurface::WaitForFrees();
    UI::Motion::SetEnabled(true);
  }
  // An RDP view of the shadow server with the program's macro windows, up and showing.
  void OpenLive(const std::string& hostId, std::shared_ptr<Ocr::IOcrEngine> ocr = nullptr) {
    Hosts::Host host;
    host.Id = hostId;
    host.Name = "Shadow";
    host.Address = "127.0.0.1";
    host.Port = peer.Port();
    host.User = ShadowPeer::User();
    host.Password = ShadowPeer::Password();
    Rdp::RdpView::Neighbours n;
    n.macroWindows = macros.ViewWindows();
    n.ocr = std::move(ocr);
    view = std::make_unique<Rdp::RdpView>(host, std::nullopt, std::nullopt, std::move(n));
    view->Asker = Rdp::CertTrust::Asker{[](auto&&...) { return true; }, [](auto&&...) { return true; }};
    view->resize(800, 600);
    view->show();
    ASSERT_TRUE(PumpUntil([&] { return view->IsLive() && view->Surface()->isVisible(); }, 30000))
        << view->Card().Message();
  }
  // The macro windows as the program gives them to its views.
  RdpMacros macros{Neighbours{}};
  ShadowPeer peer;
  std::unique_ptr<Rdp::RdpView> view;
};

TEST_F(MacrosOnShadow, RecordSaveAndPlayThroughTheMacroTool) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Tests::TestWindow remote;
  ASSERT_TRUE(remote.Open(peer.DisplayName()));
  OpenLive("macro-tool-host");
  if (HasFatalFailure()) return;
  RdpMacroView* mv = macros.Of(view.get());
  ASSERT_EQ(macros.Of(view.get()), mv);
  ASSERT_TRUE(mv->Ready()) << static_cast<int>(view->CurrentStatus()) << " live " << view->IsLive() << " host " << mv->HostId();
  EXPECT_EQ(view->MacroStateLabel(), "매크로");

  // Idle: the tool fills the menu; its record item starts recording.
  QMenu menu;
  view->MacroToolClick(menu);
  QAction* record = nullptr;
  for (QAction* a : menu.actions())
    if (a->text().endsWith(QString::fromStdString(Base::Lang::Tr("새로 녹화")))) record = a;
  ASSERT_NE(record, nullptr);
  record->trigger();
  ASSERT_TRUE(view->Macros().Recording());
  EXPECT_EQ(view->MacroStateLabel(), "녹화 중");
  ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(view->Surface()->Input().Recorder); }, 2000));
  view->Surface()->Input().SendMouse(0x0800, QPoint(120, 90), false);
  view->Surface()->Input().SendMouse(0x9000, QPoint(120, 90), false);
  view->Surface()->Input().SendMouse(0x1000, QPoint(120, 90), false);
  EXPECT_NE(view->MacroStatusText().find("단계 1개"), std::string::npos) << view->MacroStatusText();

  // Recording: the tool ends it and the save dialog stores the macro with the session's size.
  auto [w, h] = mv->FrameSize();
  ASSERT_GT(w, 0);
  Tests::OnNextDialog([](UI::Modal* d) {
    d->findChild<QLineEdit*>("saveName")->setText("Click once");
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == QString::fromStdString(Base::Lang::Tr("저장"))) b->click();
  });
  QMenu second;
  view->MacroToolClick(second);
  EXPECT_TRUE(second.isEmpty());
  EXPECT_FALSE(view->Macros().Recording());
  auto stored = Macros::MacroStore::Instance().ForHost(view->Host().Id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Name, "Click once");
  EXPECT_EQ(stored[0].ScreenWidth, w);
  EXPECT_EQ(stored[0].ScreenHeight, h);

  // Its menu item plays it into the remote desktop, which sees the button.
  size_t seen = remote.Events().size();
  QMenu third;
  view->MacroToolClick(third);
  ASSERT_EQ(third.actions()[0]->text().toStdString(), "Click once");
  third.actions()[0]->trigger();
  ASSERT_TRUE(PumpUntil([&] {
    auto events = remote.Events();
    for (size_t i = seen; i < events.size(); ++i)
      if (events[i].type == Tests::TestWindow::ButtonPress) return true;
    return false;
  }, 15000));
  ASSERT_TRUE(PumpUntil([&] { return !view->Macros().Playing(); }, 15000));
  auto log = Macros::MacroHistory::Instance().For(view->Host().Id);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Result, Macros::MacroLog::Results::DONE);
  EXPECT_EQ(log[0].Via, Macros::MacroLog::Vias::DIRECT);
  EXPECT_EQ(macros.OpenSessions().size(), 1u);

#ifdef PYLONAR_STREAM_LIBRARY
  // Read screen text, from the same menu: the overlay over the session, Enter for the whole
  // screen, then the result of recognising the real frame (the test window shows no text).
  StreamOcr::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  QMenu fourth;
  view->MacroToolClick(fourth);
  QAction* read = fourth.actions().back();
  ASSERT_TRUE(read->text().endsWith(QString::fromStdString(Base::Lang::Tr("화면 글자 읽기"))));
  read->trigger();
  QWidget* overlay = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "screenTextOverlay" && top->isVisible()) overlay = top;
    return overlay != nullptr;
  }, 5000));
  EXPECT_EQ(overlay->size(), view->Surface()->size());
  QString status;
  Tests::OnOpenDialog([&](UI::Modal* d) {
    for (QWidget* child : d->findChildren<QWidget*>("textStatus")) {
      auto* t = dynamic_cast<UI::TextBlock*>(child);
      PumpUntil([&] { return t->FullText() != QString::fromStdString(Base::Lang::Tr("글자를 읽는 중…")); }, 20000);
      status = t->FullText();
    }
    d->Close(true);
  });
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(overlay, &enter);
  ASSERT_TRUE(PumpUntil([&] { return !status.isEmpty(); }, 25000));
  EXPECT_EQ(status.toStdString(), Base::Lang::Tr("이 영역에서 글자를 찾지 못했습니다."));
#endif
}

#ifdef PYLONAR_STREAM_LIBRARY
// A click-on-text step finds a text the remote desktop shows (recognised in the session's
// frame) and clicks it; a text that is not there is reported as not found.
TEST_F(MacrosOnShadow, AClickTextStepFindsTheTextShownOnTheRemoteDesktop) {
  PYLONAR_REQUIRE_TOOL("xterm");
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Tests::ChildProcess shown({"xterm", "-display", peer.DisplayName(), "-geometry", "30x3+20+20", "-fa", "DejaVu Sans Mono",
                             "-fs", "32", "-bg", "white", "-fg", "black", "-e", "sh", "-c",
                             "printf 'PYLONAR TARGET'; sleep 120"});
  ASSERT_TRUE(shown.Started());
  StreamOcr::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  OpenLive("click-text-host", std::shared_ptr<Ocr::IOcrEngine>(std::shared_ptr<void>(), &StreamOcr::Instance()));
  if (HasFatalFailure()) return;

  using Kinds = Macros::MacroStep::Kinds;
  auto play = [&](const std::string& text) {
    Macros::Macro m;
    m.Id = "click-" + text;
    m.Name = text;
    m.Steps = {{Kinds::CLICK_TEXT, 20, 0, 0, text, 0, false}};
    size_t before = Macros::MacroHistory::Instance().For(view->Host().Id).size();
    view->Macros().Play(m, Macros::MacroLog::Vias::DIRECT);
    EXPECT_TRUE(PumpUntil([&] { return Macros::MacroHistory::Instance().For(view->Host().Id).size() > before; }));
    auto log = Macros::MacroHistory::Instance().For(view->Host().Id);
    return log.size() > before ? log.front().Result : Macros::MacroLog::Results::STOPPED;
  };
  EXPECT_EQ(play("pylonar target"), Macros::MacroLog::Results::DONE);
  EXPECT_EQ(play("Nowhere"), Macros::MacroLog::Results::NOT_FOUND);
}

TEST(StreamOcrTest, ReadsTheLinesOfAKnownPicture) {
  Tests::KitApp();
  StreamOcr::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  QImage picture(900, 260, QImage::Format_ARGB32);
  picture.fill(Qt::white);
  {
    QPainter p(&picture);
    QFont f("DejaVu Sans");
    f.setPixelSize(48);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(40, 90, "HELLO MACRO");
    p.drawText(40, 200, "Second line 42");
  }
  Rdp::FrameView frame{picture.constBits(), picture.width(), picture.height(),
                                      static_cast<int32_t>(picture.bytesPerLine())};
  auto words = Rdp::ScreenReading::OcrWords(StreamOcr::Instance(), frame, 0, 0, 0, 0);
  ASSERT_TRUE(words) << "recognition failed";
  auto lines = Rdp::ScreenReading::Lines(*words);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "HELLO MACRO");
  EXPECT_EQ(lines[1], "Second line 42");
}
#endif

}  // namespace
}  // namespace Pylonar::MacroUi
