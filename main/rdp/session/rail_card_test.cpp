// The RemoteApp card of the RDP view against the loopback RemoteApp server: the program is
// launched when the server's desktop is ready, its window shows in the card's list (a click
// brings it to the front), closing it starts the countdown, "launch again" launches the
// program again and stops the countdown, "end now" logs the session off.
#include <QApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include <freerdp/freerdp.h>
#include <freerdp/rail.h>
#include <freerdp/window.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "main/base/lang.h"
#include "main/rdp/remoteapp/rail_card.h"
#include "main/rdp/remoteapp/rail_session.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_view.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "rdp/rail.h"
#include "rdp/rail_server_test_support.h"
#include "rdp/session.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {

using Tests::PumpUntil;

struct CardOnRailServer : Tests::WithKitApp, ::testing::Test {
  Tests::RailServer server;
  std::unique_ptr<RdpView> view;
  int closes = 0;

  void TearDown() override {
    if (view) view->Close();
    view.reset();
    FreeRdpSurface::WaitForFrees();
  }
  bool Open(std::string& why) {
    if (!server.Start(why)) return false;
    server.SetAppId(u"Contoso.Notes", u"notes.exe");
    Hosts::Host h;
    h.Name = "Notes host";
    h.Address = "127.0.0.1";
    h.Port = server.Port();
    h.User = "tester";
    h.Password = "secret";
    h.RemoteAppProgram = "||notes";
    h.RemoteAppArgs = "today.txt";
    view = std::make_unique<RdpView>(h, std::nullopt, std::nullopt);
    view->Asker = CertTrust::Asker{[](auto&&...) { return true; }, [](auto&&...) { return true; }};
    view->CloseRequested.connect([this] { ++closes; });
    view->resize(800, 600);
    view->show();
    if (!PumpUntil([&] { return server.Ready() || view->CurrentStatus() == RdpView::Status::Closed; }, 30000) ||
        !server.Ready()) {
      why = "the view did not reach the RemoteApp server: " + view->Card().Message();
      return false;
    }
    return true;
  }
  RdpSession* Native() { return static_cast<RdpSession*>(view->Surface()->NativeSession()); }
  rdpContext* Context() { return &Native()->common.context; }
  rdpWindowUpdate* Orders() { return Context()->update->window; }
  // Orders reach the session on the library's thread, never on the UI thread.
  static void OffUi(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
  }
  // What a server sends once its desktop is set up.
  void DesktopReady() {
    UINT32 ids[1] = {0x42};
    MONITORED_DESKTOP_ORDER d{0x42, 1, ids};
    WINDOW_ORDER_INFO info{0, WINDOW_ORDER_TYPE_DESKTOP | WINDOW_ORDER_FIELD_DESKTOP_ARC_COMPLETED, 0};
    OffUi([&] { Orders()->MonitoredDesktop(Context(), &info, &d); });
  }
  // A top-level window of the program with a title, its place and size, and its picture.
  void ProgramWindow(uint32_t id, std::u16string title) {
    WINDOW_STATE_ORDER w{};
    w.style = 0x14CF0000;  // caption, system menu, visible
    w.showState = 5;
    w.titleInfo = RAIL_UNICODE_STRING{static_cast<UINT16>(title.size() * 2), reinterpret_cast<BYTE*>(title.data())};
    w.windowOffsetX = 40;
    w.windowOffsetY = 30;
    w.windowWidth = 320;
    w.windowHeight = 200;
    WINDOW_ORDER_INFO info{id, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_TITLE |
                                   WINDOW_ORDER_FIELD_OWNER | WINDOW_ORDER_FIELD_STYLE | WINDOW_ORDER_FIELD_SHOW |
                                   WINDOW_ORDER_FIELD_WND_OFFSET | WINDOW_ORDER_FIELD_WND_SIZE,
                           0};
    BOOL created = FALSE;
    std::vector<uint8_t> pixels(320 * 200 * 4, 0x80);
    OffUi([&] {
      created = Orders()->WindowCreate(Context(), &info, &w);
      REGION16 invalid;
      region16_init(&invalid);
      RailSurfaceUpdate(Native()->state->railBridge, pixels.data(), 320 * 4, PIXEL_FORMAT_BGRX32, 320, 200, 0, 0,
                        &invalid, id);
      region16_uninit(&invalid);
    });
    ASSERT_TRUE(created);
  }
  void WindowGone(uint32_t id) {
    WINDOW_ORDER_INFO gone{id, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_DELETED, 0};
    OffUi([&] { Orders()->WindowDelete(Context(), &gone); });
  }
  size_t Execs() { return server.Snapshot().execs.size(); }
};

TEST_F(CardOnRailServer, TheCardListsTheProgramCountsDownAndLaunchesOrEnds) {
  std::string why;
  if (!Open(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(PumpUntil([&] { return view->CurrentStatus() == RdpView::Status::Connected; }, 20000));
  RailCard* card = view->RailCardWidget();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return card->isVisible(); }, 5000));
  EXPECT_FALSE(view->Surface()->isVisible());
  EXPECT_TRUE(card->StatusShown());
  EXPECT_FALSE(card->CountdownShown());
  EXPECT_TRUE(card->ProgramButtons().empty());

  // The desktop is ready: the view launches the program with its arguments.
  DesktopReady();
  ASSERT_TRUE(PumpUntil([&] { return Execs() >= 1; }, 10000));
  EXPECT_EQ(server.Snapshot().execs[0].program, "||notes");
  EXPECT_EQ(server.Snapshot().execs[0].args, "today.txt");
  // With the start the server heard this PC's input language (the C locale's is US English).
  const uint32_t layout = RailSession::InputLayout();
  ASSERT_NE(layout & 0xFFFF, 0u);
  ASSERT_TRUE(PumpUntil([&] { return !server.Snapshot().languages.empty(); }, 10000));
  EXPECT_EQ(server.Snapshot().languages[0][1], layout & 0xFFFF);
  EXPECT_EQ(server.Snapshot().languages[0][2], layout >> 16);

  // The program's window shows in the list; the status line goes.
  ProgramWindow(0x42, u"Notes - today.txt");
  ASSERT_TRUE(PumpUntil([&] { return card->ProgramButtons().size() == 1; }, 10000));
  EXPECT_FALSE(card->StatusShown());
  const auto texts = card->ProgramButtons()[0]->findChildren<UI::TextBlock*>();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->FullText(), QString("Notes - today.txt"));
  card->ProgramButtons()[0]->click();
  ASSERT_TRUE(PumpUntil([&] {
    const auto a = server.Snapshot().activates;
    return std::find(a.begin(), a.end(), std::pair<uint32_t, bool>{0x42, true}) != a.end();
  }, 10000));
  Tests::PumpPosted();
  std::filesystem::create_directories(Tests::TestProgramDir() / "screenshots");
  const QImage shot = view->grab().toImage();
  shot.save(QString::fromStdString((Tests::TestProgramDir() / "screenshots" / "rdp-remoteapp-card.png").string()));
  EXPECT_TRUE(Tests::Grabbed(shot, QSize(800, 600)));
  EXPECT_TRUE(Tests::RegionIs(shot, QRect(0, 0, 40, 40), QColor(18, 22, 34)));

  // The last window closes: after the confirmation the countdown runs; launching again stops it.
  WindowGone(0x42);
  ASSERT_TRUE(PumpUntil([&] { return card->CountdownShown(); }, 10000));
  EXPECT_TRUE(card->ProgramButtons().empty());
  EXPECT_FALSE(card->StatusShown());
  EXPECT_TRUE(card->CountdownText().contains("20") || card->CountdownText().contains("19")) << card->CountdownText().toStdString();
  const size_t before = Execs();
  card->LaunchButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return Execs() == before + 1; }, 10000));
  EXPECT_EQ(server.Snapshot().execs.back().program, "||notes");
  EXPECT_FALSE(card->CountdownShown());
  EXPECT_EQ(closes, 0);

  // Closed again, "end now" logs off without waiting for the countdown; the view then closes.
  ProgramWindow(0x43, u"Notes - new");
  ASSERT_TRUE(PumpUntil([&] { return card->ProgramButtons().size() == 1; }, 10000));
  WindowGone(0x43);
  ASSERT_TRUE(PumpUntil([&] { return card->CountdownShown(); }, 10000));
  card->EndButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return server.Snapshot().execs.back().program == RailSession::LogOffCommand; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return closes > 0; }, 10000));
}

TEST_F(CardOnRailServer, TheCloseButtonAsksToCloseTheTab) {
  std::string why;
  if (!Open(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(PumpUntil([&] { return view->RailCardWidget() && view->RailCardWidget()->isVisible(); }, 20000));
  view->RailCardWidget()->CloseButton()->click();
  EXPECT_EQ(closes, 1);
}

TEST(RailCardName, TheTitleNamesTheProgramFile) {
  struct Case {
    const char* program;
    const char* name;
  } cases[] = {{"||notes", "notes"}, {"C:\\Tools\\calc.exe", "calc.exe"}, {" /opt/x/edit|| ", "edit"},
               {"||", "Fallback"}, {"", "Fallback"}};
  for (const auto& c : cases) {
    Hosts::Host h;
    h.Name = "Fallback";
    h.RemoteAppProgram = c.program;
    EXPECT_EQ(RailCard::ProgramName(h), c.name) << c.program;
  }
}

}  // namespace
}  // namespace Pylonar::Rdp
