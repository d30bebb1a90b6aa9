// The RemoteApp session against a recording stand-in of the library's sending side: the window
// table and what is shown, launching, the application filter, activation, the language, the
// closing countdown and log-off, and the mirrored notification icons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <filesystem>
#include <set>

#include "main/rdp/remoteapp/rail_session.h"
#include "main/rdp/remoteapp/rail_tray.h"
#include "main/rdp/remoteapp/rail_window.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Rdp {

namespace {

// What the session sent, in order ("exec notes|", "activate 66", ...), and the pictures it
// copies: every window's picture is filled with one colour.
class RecordingSender : public RailSender {
 public:
  std::vector<std::string> sent;
  bool session = true;
  bool HasSession() const override { return session; }
  bool Exec(const std::string& p, const std::string& a) override { return Note("exec " + p + "|" + a); }
  bool Activate(uint32_t id, bool) override { return Note("activate " + std::to_string(id)); }
  bool Command(uint32_t id, int32_t c) override { return Note("command " + std::to_string(id) + " " + Hex(c)); }
  bool AppId(uint32_t id) override { return Note("appid " + std::to_string(id)); }
  bool WorkArea(int32_t x, int32_t y, int32_t w, int32_t h) override {
    return Note("workarea " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                std::to_string(h));
  }
  bool Language(int32_t l, int32_t k) override { return Note("language " + Hex(l) + " " + Hex(k)); }
  bool NotifyEvent(uint32_t w, uint32_t i, uint32_t m) override {
    return Note("notify " + std::to_string(w) + " " + std::to_string(i) + " " + Hex(m));
  }
  void Mouse(int32_t f, int32_t x, int32_t y, bool) override {
    Note("mouse " + Hex(f) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  // Paints a window's picture as the server would have it (one colour unless set).
  std::function<void(uint32_t, QImage&)> paint;
  bool Copy(uint32_t id, QImage& picture, RailRect) override {
    if (paint) {
      paint(id, picture);
    } else {
      picture.fill(QColor(40, 120, 200));
    }
    return true;
  }
  void Resize(int32_t w, int32_t h, int32_t scale) override {
    Note("resize " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(scale));
  }
  void Key(QKeyEvent*) override { Note("key"); }
  std::vector<std::string> Take() {
    auto out = sent;
    sent.clear();
    return out;
  }

 private:
  bool Note(std::string s) {
    sent.push_back(std::move(s));
    return session;
  }
  static std::string Hex(int64_t v) {
    char b[16];
    std::snprintf(b, sizeof(b), "%llX", static_cast<long long>(v));
    return b;
  }
};

Hosts::Host NotesHost(const std::string& id = "host-one-0001") {
  Hosts::Host h;
  h.Id = id;
  h.Name = "office";
  h.RemoteAppProgram = "||notes";
  h.RemoteAppArgs = " today.txt ";
  return h;
}

RailMsg Window(uint32_t id, const std::u16string& title, int32_t show = 5, uint32_t owner = 0) {
  RailMsg m;
  m.Kind = RailMsg::WindowInfo;
  m.WindowId = id;
  m.Fields = 0x4 | 0x2 | 0x8 | 0x10 | 0x800 | 0x400 | 0x80 | 0x08000000;
  m.Text = title;
  m.Owner = owner;
  m.Style = 0x14CF0000;
  m.ShowState = static_cast<uint32_t>(show);
  m.G[0] = 100;
  m.G[1] = 80;
  m.G[2] = 300;
  m.G[3] = 200;
  return m;
}

RailMsg Kind(int32_t kind, uint32_t id = 0, uint32_t a = 0, uint32_t b = 0) {
  RailMsg m;
  m.Kind = kind;
  m.WindowId = id;
  m.A = a;
  m.B = b;
  return m;
}

struct SessionTest : ::testing::Test, Tests::WithKitApp {
  Tests::ScopedFakeClock clock;
  RecordingSender sender;
  std::unique_ptr<RailSession> s;
  std::vector<std::pair<std::string, std::string>> failures;
  int ended = 0;
  void SetUp() override { Make(NotesHost()); }
  void Make(Hosts::Host host) {
    s = std::make_unique<RailSession>(sender, std::move(host), QRect(0, 0, 1024, 768), 100);
    s->Failed = [this](const std::string& m, const std::string& k) { failures.emplace_back(m, k); };
    s->Ended = [this] { ++ended; };
    s->KeyboardLayout = [this] { return layout; };
  }
  uint32_t layout = 0x04120412;
  void Open(uint32_t id, const std::u16string& title, int32_t show = 5) {
    s->Handle(Window(id, title, show));
    s->OnFrames({{id, {0, 0, 300, 200}, 300, 200}});
  }
  void AppIdAnswer(uint32_t id, const std::u16string& app) {
    RailMsg m = Kind(RailMsg::AppId, id);
    m.Text2 = app;
    m.Text3 = u"x.exe";
    s->Handle(m);
  }
  RailWindow* LocalWindow(uint32_t id) {
    auto it = s->Windows().find(id);
    return it != s->Windows().end() ? it->second.Window : nullptr;
  }
};

}  // namespace

TEST(RailNames, AppNameAndTaskbarIdentity) {
  const std::pair<const char*, const char*> cases[] = {
      {"||notes", "notes"},          {"C:\\Program Files\\Calc\\Calc.EXE", "calc"}, {"x.exe", "app"},
      {"  /opt/ab.sh ", "app"},       {".profile", ".profile"},                      {"||Word.Viewer", "word"},
  };
  for (auto& [program, name] : cases) EXPECT_EQ(RailSession::MakeAppName(program), name) << program;
  EXPECT_EQ(RailSession::MakeAppUserModelId("3f2a-91c0-44b1-88aa-ffff", "notes"), "Pylonar.RemoteApp.3f2a91c044b1.notes");
  EXPECT_EQ(RailSession::MakeAppUserModelId("h", "--"), "Pylonar.RemoteApp.h.app");
  EXPECT_EQ(RailSession::RemoteAppArguments(" ||notes ", " a b "),
            (std::vector<std::string>{"/app:||notes", "/app-cmd:a b"}));
  EXPECT_EQ(RailSession::RemoteAppArguments("||notes", " "), (std::vector<std::string>{"/app:||notes"}));
}

TEST_F(SessionTest, StartLaunchesTheProgramAndShowsItsWindowsWithServerState) {
  std::vector<std::string> args;
  bool registered = false;
  ASSERT_TRUE(s->Start([&](auto, auto) { return registered = true; }, args));
  EXPECT_TRUE(registered);
  EXPECT_EQ(args, (std::vector<std::string>{"/app:||notes", "/app-cmd:today.txt"}));
  s->Handle(Kind(RailMsg::StartResult, 0, 1, 0));
  EXPECT_EQ(sender.Take(),
            (std::vector<std::string>{"workarea 0,0,1024,768", "language 412 412", "exec ||notes|today.txt"}));

  // A window is shown once it has a picture, at the remote position.
  s->Handle(Window(0x42, u"Notes — today"));
  EXPECT_EQ(LocalWindow(0x42), nullptr);
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"appid 66"});
  AppIdAnswer(0x42, u"Contoso.Notes");
  s->OnFrames({{0x42, {0, 0, 300, 200}, 300, 200}});
  RailWindow* w = LocalWindow(0x42);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Notes — today"));
  EXPECT_EQ(w->geometry(), QRect(100, 80, 300, 200));
  ASSERT_EQ(s->Programs().size(), 1u);
  EXPECT_EQ(s->Programs()[0].Id, 0x42u);

  // Minimised and hidden on the server: so locally; a delete closes it.
  s->Handle(Window(0x42, u"Notes — today", 2));
  EXPECT_TRUE(w->isMinimized());
  EXPECT_TRUE(s->Programs()[0].Minimized);
  s->Handle(Window(0x42, u"Notes — today", 0));
  EXPECT_FALSE(w->isVisible());
  s->Handle(Window(0x42, u"Notes — today", 5));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());

  // A size of 0 x 0 keeps the size; margins crop the picture's dark frame only.
  RailMsg sized = Window(0x42, u"Notes — today");
  sized.G[2] = 0;
  sized.G[3] = 0;
  s->Handle(sized);
  EXPECT_EQ(s->Windows().at(0x42).W, 300);

  // Closing locally asks the server; the window stays until the server deletes it.
  w->close();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(sender.Take().back(), "command 66 F060");
}

TEST_F(SessionTest, AWindowThatOutlivesItsSessionSendsNothing) {
  s->Handle(Window(0x42, u"Notes"));
  AppIdAnswer(0x42, u"Contoso.Notes");
  s->OnFrames({{0x42, {0, 0, 300, 200}, 300, 200}});
  QPointer<RailWindow> w = LocalWindow(0x42);
  ASSERT_NE(w, nullptr);
  sender.Take();
  // The session ends; its window is deleted only by the event loop, and whatever reaches it
  // until then must not touch the session (memory checks catch a use after free).
  s.reset();
  ASSERT_NE(w, nullptr);
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(w, &activate);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(w, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), QPointF(6, 6), Qt::NoButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &move);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, {}, QStringLiteral("a"));
  QApplication::sendEvent(w, &key);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w, &leave);
  EXPECT_TRUE(sender.Take().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w, nullptr);
}

TEST_F(SessionTest, LastWindowClosedCountsDownAndLogsOff) {
  s->Handle(Kind(RailMsg::StartResult, 0, 1, 0));
  Open(0x42, u"Notes");
  AppIdAnswer(0x42, u"notes");
  sender.Take();
  s->Handle(Kind(RailMsg::WindowDeleted, 0x42));
  clock->Advance(1500);
  EXPECT_FALSE(s->CountdownActive());
  clock->Advance(200);
  ASSERT_TRUE(s->CountdownActive());
  EXPECT_EQ(s->SecondsLeft(), 20);
  // A new window of the program stops it.
  Open(0x43, u"Notes 2");
  AppIdAnswer(0x43, u"notes");
  EXPECT_FALSE(s->CountdownActive());
  s->Handle(Kind(RailMsg::WindowDeleted, 0x43));
  clock->Advance(1700);
  ASSERT_TRUE(s->CountdownActive());
  clock->Advance(19000);
  EXPECT_EQ(s->SecondsLeft(), 1);
  EXPECT_FALSE(s->LoggedOff());
  clock->Advance(1000);
  EXPECT_TRUE(s->LoggedOff());
  EXPECT_EQ(sender.Take().back(), "exec logoff|");
  EXPECT_EQ(ended, 0);
  clock->Advance(1500);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(s->FinishIfLoggedOff());
  EXPECT_EQ(ended, 1);  // finished once
}

TEST_F(SessionTest, LaunchFailuresAndTheStartWatchdog) {
  // Code 3 before any window: the view ends with the allow-list message and the session logs off.
  s->Handle(Kind(RailMsg::StartResult, 0, 1, 0));
  sender.Take();
  s->Handle(Kind(RailMsg::ExecResult, 0, 3, 0));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].second, RailSession::KindNotAllowed);
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"exec logoff|"});

  // Nothing at all within 15 s of the connection.
  Make(NotesHost());
  failures.clear();
  s->ArmStartWatchdog();
  clock->Advance(14999);
  EXPECT_TRUE(failures.empty());
  clock->Advance(1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].second, RailSession::KindFailed);
  // A window before the deadline keeps it quiet.
  Make(NotesHost());
  failures.clear();
  s->ArmStartWatchdog();
  s->Handle(Window(0x42, u"Notes"));
  clock->Advance(16000);
  EXPECT_TRUE(failures.empty());
}

TEST_F(SessionTest, WindowsOfOtherProgramsWaitForTheFallback) {
  Open(0x42, u"Other");
  s->Handle(Window(0x44, u"Owned", 5, 0x42));
  s->OnFrames({{0x44, {0, 0, 300, 200}, 300, 200}});
  AppIdAnswer(0x42, u"Fabrikam.Other");
  EXPECT_TRUE(LocalWindow(0x42) == nullptr || !LocalWindow(0x42)->isVisible());
  EXPECT_TRUE(LocalWindow(0x44) == nullptr || !LocalWindow(0x44)->isVisible());
  EXPECT_TRUE(s->Programs().empty());
  clock->Advance(8000);
  ASSERT_NE(LocalWindow(0x42), nullptr);
  ASSERT_NE(LocalWindow(0x44), nullptr);
  EXPECT_TRUE(LocalWindow(0x42)->isVisible());
  EXPECT_TRUE(LocalWindow(0x44)->isVisible());
}

TEST(RailLayout, ALocaleGivesTheLayoutHandleOfItsLanguageAndTerritory) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"ko_KR", 0x04120412u}, {"en_US", 0x04090409u}, {"en_GB", 0x08090809u}, {"zh_CN", 0x08040804u},
      {"zh_TW", 0x04040404u}, {"de_AT", 0x0C070C07u}, {"de_DE", 0x04070407u}, {"fr_CA", 0x0C0C0C0Cu},
      {"ja_JP", 0x04110411u}, {"pt_PT", 0x08160816u}, {"pt_BR", 0x04160416u}, {"C", 0x04090409u},
      // A territory without a row of its own keeps the language's usual layout.
      {"fr_LU", 0x040C040Cu}, {"en_IN", 0x04090409u},
      // A language without a known layout sends nothing.
      {"zu_ZA", 0u}};
  for (auto& [name, handle] : cases) EXPECT_EQ(RailSession::LayoutHandleOf(QLocale(name)), handle) << name;
}

TEST_F(SessionTest, TheInputLanguageFollowsTheLocalInputMethod) {
  s->Handle(Kind(RailMsg::StartResult, 0, 0, 5));
  EXPECT_TRUE(sender.Take().empty());  // a failed start sends nothing
  s->Handle(Kind(RailMsg::StartResult, 0, 1, 0));
  auto sent = sender.Take();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1], "language 412 412");
  // The person switches the input language in a local window; the same one again sends nothing.
  layout = 0x04070407;
  emit QGuiApplication::inputMethod()->localeChanged();
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"language 407 407"});
  emit QGuiApplication::inputMethod()->localeChanged();
  EXPECT_TRUE(sender.Take().empty());
  // Gone with the session.
  s.reset();
  layout = 0x04110411;
  emit QGuiApplication::inputMethod()->localeChanged();
  EXPECT_TRUE(sender.Take().empty());
}

TEST_F(SessionTest, AScreenChangeResizesTheDesktopAndPlacesTheWindowsAgain) {
  Open(0x42, u"Notes");
  AppIdAnswer(0x42, u"notes");
  ASSERT_NE(LocalWindow(0x42), nullptr);
  const QPoint before = LocalWindow(0x42)->pos();
  QCoreApplication::processEvents();  // the shown window's activation
  sender.Take();
  std::pair<QRect, int32_t> now{QRect(0, 0, 1024, 768), 100};
  s->ScreenNow = [&] { return now; };
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  auto notify = [&] {
    emit screen->geometryChanged(screen->geometry());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  };
  // The same screen: nothing.
  notify();
  EXPECT_EQ(sender.Take(), std::vector<std::string>{});
  // Bigger and at a higher scale: the desktop takes the new size.
  now = {QRect(0, 0, 2560, 1440), 150};
  notify();
  EXPECT_EQ(sender.Take(), (std::vector<std::string>{"resize 2560x1440 150", "workarea 0,0,2560,1440"}));
  EXPECT_EQ(s->Screen(), QRect(0, 0, 2560, 1440));
  EXPECT_EQ(s->Scale(), 150);
  // Only moved: the windows follow without a resize.
  now = {QRect(200, 0, 2560, 1440), 150};
  notify();
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"workarea 0,0,2560,1440"});
  EXPECT_GT(LocalWindow(0x42)->pos().x(), before.x());
  // Without a native session nothing is followed.
  sender.session = false;
  now = {QRect(0, 0, 800, 600), 100};
  notify();
  EXPECT_TRUE(sender.Take().empty());
  EXPECT_EQ(s->Screen(), QRect(200, 0, 2560, 1440));
}

TEST_F(SessionTest, ActivationLanguageAndIcons) {
  Open(0x42, u"Notes");
  AppIdAnswer(0x42, u"notes");
  sender.Take();
  // The server's activation: not for 0xFFFFFFFF, not within 800 ms of a local click.
  s->Handle(Kind(RailMsg::DesktopInfo, 0, 1, 0xFFFFFFFFu));
  EXPECT_TRUE(sender.Take().empty());
  s->Activate(0x42);
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"activate 66"});
  s->Handle(Kind(RailMsg::DesktopInfo, 0, 1, 0x43));
  EXPECT_TRUE(sender.Take().empty());
  clock->Advance(800);
  s->Handle(Kind(RailMsg::DesktopInfo, 0, 1, 0x43));
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"activate 67"});

  const std::pair<uint32_t, const char*> layouts[] = {
      {0xF0020409u, "language 409 409"}, {0x04090409u, ""}, {0x04070409u, "language 409 407"}, {0x04070000u, ""}};
  for (auto& [handle, expected] : layouts) {
    s->SendLanguage(handle);
    const auto got = sender.Take();
    EXPECT_EQ(got.empty() ? "" : got[0], std::string(expected)) << std::hex << handle;
  }

  // A small icon after a big one does not replace it; a cached icon that was never cached changes nothing.
  RailMsg big = Kind(RailMsg::WindowIcon, 0x42, 1, 2);
  big.C = 5;
  big.Pixels.assign(4 * 4 * 4, 0xFF);
  big.IconWidth = big.IconHeight = 4;
  s->Handle(big);
  RailMsg small = big;
  small.A = 0;
  small.Pixels.assign(2 * 2 * 4, 0x10);
  small.IconWidth = small.IconHeight = 2;
  s->Handle(small);
  EXPECT_EQ(s->Windows().at(0x42).Icon.Width, 4);
  s->Handle(Kind(RailMsg::WindowCachedIcon, 0x42, 0, 9));
  EXPECT_EQ(s->Windows().at(0x42).Icon.Width, 4);
}

TEST(RailWindowMath, WheelAndEdges) {
  EXPECT_EQ(RailWindow::WheelFlags(0.5, 0x0200), 0x0200 | 60);
  EXPECT_EQ(RailWindow::WheelFlags(-3, 0x0200), 0x0200 | 0x0100 | 0x01);
  EXPECT_EQ(RailWindow::WheelFlags(0, 0x0200), 0);
  // A 1-pixel dark border on the left, top and right of a light picture: of crop limits 8, 2, 8, 0
  // only that pixel is cut.
  QImage p(40, 30, QImage::Format_ARGB32);
  p.fill(QColor(230, 230, 230));
  for (int y = 0; y < 30; ++y) p.setPixel(0, y, qRgb(40, 40, 40)), p.setPixel(39, y, qRgb(40, 40, 40));
  for (int x = 0; x < 40; ++x) p.setPixel(x, 0, qRgb(40, 40, 40));
  EXPECT_EQ(RailWindow::MeasureEdges(p, {8, 2, 8, 0}), (RailRect{1, 1, 1, 0}));
  EXPECT_EQ(RailWindow::MeasureEdges(QImage(6, 6, QImage::Format_ARGB32), {3, 3, 0, 0}), (RailRect{3, 3, 0, 0}));
  // A border pixel is dark grey: its brightest channel at most 71 and its channels less than 10
  // apart. Mid grey, a tinted dark pixel one step off, and the same one step inside, on the left.
  struct Case {
    QRgb border;
    int cut;
  } cases[] = {{qRgb(100, 100, 100), 0}, {qRgb(70, 60, 65), 0}, {qRgb(69, 60, 65), 1}, {qRgb(72, 72, 72), 0},
               {qRgb(71, 71, 71), 1}};
  for (const Case& c : cases) {
    QImage q(40, 30, QImage::Format_RGB32);
    q.fill(QColor(230, 230, 230));
    for (int y = 0; y < 30; ++y) q.setPixel(0, y, c.border);
    EXPECT_EQ(RailWindow::MeasureEdges(q, {8, 0, 0, 0}).X, c.cut) << std::hex << c.border;
  }
}

TEST_F(SessionTest, NotificationIconsAreMirroredAndClicksForwarded) {
  RecordingSender otherSender;
  RailSession other(otherSender, NotesHost("host-two"), QRect(0, 0, 1024, 768), 100);
  RailMsg icon = Kind(RailMsg::NotifyIcon, 0x50, 7);
  icon.Fields = 0x1 | 0x4 | 0x8;
  icon.Text = u"sync";
  icon.G[0] = 1;  // hidden
  icon.G[1] = 4;
  icon.B = icon.C = 0xFFFFFFFFu;
  s->Handle(icon);
  other.Handle(icon);
  const int32_t mine = s->Tray().LocalIds().at({0x50, 7});
  const int32_t theirs = other.Tray().LocalIds().at({0x50, 7});
  EXPECT_NE(mine, theirs);
  EXPECT_TRUE(RailTray::Find(mine)->Hidden);
  // An update without the tip flag keeps the tip and clears the hidden bit.
  RailMsg update = icon;
  update.Fields = 0x4;
  update.G[0] = 0;
  update.Text.reset();
  s->Handle(update);
  EXPECT_FALSE(RailTray::Find(mine)->Hidden);
  EXPECT_EQ(RailTray::Find(mine)->Tooltip, "sync");

  // A right click on a version-4 icon: down, up and context menu, the pointer moved first.
  sender.Take();
  for (uint32_t e : {0x204u, 0x205u, 0x7Bu}) RailTray::OnTrayEvent(mine, e, -20, 300);
  EXPECT_EQ(sender.Take(), (std::vector<std::string>{"mouse 800 -20,300", "notify 80 7 204", "notify 80 7 205",
                                                     "mouse 800 -20,300", "notify 80 7 7B"}));
  // On a version-0 icon the context menu is dropped.
  RailMsg old = icon;
  old.A = 8;
  old.Fields = 0x1;
  s->Handle(old);
  const int32_t oldId = s->Tray().LocalIds().at({0x50, 8});
  RailTray::OnTrayEvent(oldId, 0x7B, 5, 5);
  RailTray::OnTrayEvent(oldId, 0x202, 5, 5);
  EXPECT_EQ(sender.Take(), std::vector<std::string>{"notify 80 8 202"});
  // Deleting an icon that was never mirrored does nothing; a mirrored one goes.
  s->Handle(Kind(RailMsg::NotifyIconDeleted, 0x51, 7));
  s->Handle(Kind(RailMsg::NotifyIconDeleted, 0x50, 7));
  EXPECT_EQ(RailTray::Find(mine), nullptr);
  EXPECT_NE(RailTray::Find(theirs), nullptr);
}

namespace {

// A remote window's picture: a 1-pixel dark frame, a title bar with the title, a light body.
void PaintRemoteWindow(QImage& picture, const QString& title, bool menu) {
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRect all(0, 0, picture.width(), picture.height());
  p.fillRect(all, QColor(45, 45, 48));
  p.fillRect(all.adjusted(1, 1, -1, -1), menu ? QColor(250, 250, 250) : QColor(255, 255, 255));
  QFont f("DejaVu Sans");
  f.setPixelSize(13);
  p.setFont(f);
  if (!menu) {
    p.fillRect(QRect(1, 1, picture.width() - 2, 30), QColor(32, 90, 160));
    p.setPen(Qt::white);
    p.drawText(QRect(10, 1, picture.width() - 20, 30), Qt::AlignVCenter, title);
    p.drawText(QRect(picture.width() - 30, 1, 20, 30), Qt::AlignCenter, QString::fromUtf8("✕"));
    p.setPen(QColor(60, 60, 60));
    const char* lines[] = {"Meeting notes — Tuesday", "• call the printer service", "• send the budget draft",
                           "• book the room for Friday"};
    int y = 50;
    for (const char* l : lines) {
      p.drawText(QPoint(14, y), QString::fromUtf8(l));
      y += 22;
    }
  } else {
    p.setPen(QColor(30, 30, 30));
    const char* items[] = {"Open…", "Save", "Print", "Close"};
    int y = 22;
    for (const char* i : items) {
      p.drawText(QPoint(12, y), QString::fromUtf8(i));
      y += 24;
    }
  }
}

}  // namespace

// The local windows under a real X server and window manager: a program window at its
// remote place and an open menu of it, both without local decorations.
TEST(RailWindowsOnXvfb, ProgramWindowAndMenuShowAtTheirRemotePlaces) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  qputenv("DISPLAY", QByteArray::fromStdString(x.Name()));
  qputenv("QT_QPA_PLATFORM", "xcb");
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why << "\n" << wm.Log();
  static int argc = 1;
  static char name[] = "rail_windows";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  RecordingSender sender;
  sender.paint = [](uint32_t id, QImage& picture) {
    PaintRemoteWindow(picture, QString::fromUtf8("Notes — today.txt"), id == 0x44);
  };
  Hosts::Host host = NotesHost();
  RailSession s(sender, host, QRect(0, 0, 1024, 768), 100);
  RailMsg main = Window(0x42, u"Notes — today.txt");
  main.G[0] = 180;
  main.G[1] = 120;
  s.Handle(main);
  RailMsg id = Kind(RailMsg::AppId, 0x42);
  id.Text2 = u"Contoso.Notes";
  id.Text3 = u"notes.exe";
  s.Handle(id);
  s.OnFrames({{0x42, {0, 0, 480, 300}, 480, 300}});
  RailMsg menu = Window(0x44, u"", 5, 0x42);
  menu.ExStyle = 0x80 | 0x08000000;  // a tool window that takes no activation: a popup
  menu.Style = 0x80000000;
  menu.G[0] = 200;
  menu.G[1] = 160;
  s.Handle(menu);
  s.OnFrames({{0x44, {0, 0, 140, 104}, 140, 104}});
  ASSERT_TRUE(Tests::PumpUntil([&] {
    auto* w = s.Windows().at(0x42).Window;
    return w != nullptr && w->isVisible() && w->windowHandle() != nullptr && w->windowHandle()->isExposed();
  }, 10000));
  // Until the window manager has mapped both windows and they are painted.
  QImage shot;
  Tests::PumpUntil([&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return QColor(shot.pixel(380, 130)) == QColor(32, 90, 160) && QColor(shot.pixel(270, 250)) == QColor(250, 250, 250);
  }, 10000);
  std::filesystem::create_directories("screenshots");
  shot.save("screenshots/remoteapp_windows.png");
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int xx = 0; xx < shot.width(); xx += 3) colours.insert(shot.pixel(xx, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 40u) << "blank";
  // The title bar of the program window where the server put it (no local frame above it;
  // the remote frame's dark border is cut, so the title bar starts at the top edge).
  EXPECT_EQ(QColor(shot.pixel(180 + 200, 120 + 10)), QColor(32, 90, 160));
  // The menu over it, at its own place.
  EXPECT_EQ(QColor(shot.pixel(200 + 70, 160 + 90)), QColor(250, 250, 250));
  s.Stop();
}

}  // namespace Pylonar::Rdp

namespace Pylonar::Rdp {

TEST(RailLinkTest, WithoutASessionNothingRegistersOrFlushes) {
  Tests::KitApp();
  RailLink link(nullptr);
  int messages = 0, flushes = 0;
  EXPECT_FALSE(link.StartRail([&](const RailMsg&) { ++messages; }, [&](const auto&) { ++flushes; }));
  EXPECT_FALSE(link.Exec("notes", ""));
  QImage picture(4, 4, QImage::Format_ARGB32);
  EXPECT_FALSE(link.Copy(1, picture, {0, 0, 4, 4}));
  // Picture updates that arrive anyway are merged into one flush, which does nothing while
  // the session is gone.
  RailRecord r{};
  r.Kind = RailMsg::SurfaceUpdated;
  r.WindowId = 7;
  r.G[2] = r.G[3] = 4;
  r.G[6] = r.G[7] = 4;
  link.Take(r);
  link.Take(r);
  QCoreApplication::processEvents();
  EXPECT_EQ(flushes, 0);
  EXPECT_EQ(link.FrameCount(), 0);
}

}  // namespace Pylonar::Rdp
