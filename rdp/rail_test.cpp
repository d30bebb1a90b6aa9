// The RemoteApp bridge: records of the server's window, icon and desktop orders, window
// pictures from graphics surfaces, and the rail channel both ways against a loopback server.
#include <freerdp/freerdp.h>
#include <freerdp/rail.h>
#include <freerdp/window.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "rdp/qv_api.h"
#include "rdp/rail.h"
#include "rdp/rail_server_test_support.h"
#include "rdp/session.h"
#include "testsupport/helpers.h"

using namespace Pylonar::Tests;

namespace {

// A copy of one record, made during the callback.
struct Rec {
  uint32_t kind, windowId, fields, isNew, owner, style, exStyle, showState;
  std::u16string text, text2, text3;
  bool hasText, hasText2, hasText3;
  std::vector<uint16_t> rects;
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> ids;
  int32_t g[8], h[6];
  uint32_t a, b, c, iconWidth, iconHeight;
};

struct Seen {
  std::mutex mu;
  std::vector<Rec> records;
  std::atomic<bool> connected{false};
  std::atomic<bool> ended{false};
  // Set by a test: what the callback does first (for instance copy out a picture at once).
  std::function<void(const QvRailRecord&)> during;
  // Raised after each callback; `alsoRaise`, when set, too (one wait then wakes for either end).
  Pylonar::Tests::EventCount heard;
  Pylonar::Tests::EventCount* alsoRaise = nullptr;
  void Heard() {
    heard.Add();
    if (alsoRaise) alsoRaise->Add();
  }

  static Seen* Of(void* u) { return static_cast<Seen*>(u); }
  static void Event(void* u, int32_t kind, int32_t, int32_t) {
    if (kind == 1) Of(u)->connected = true;
    if (kind == 3) Of(u)->ended = true;
    Of(u)->Heard();
  }
  static void Rail(void* u, const QvRailRecord* r) {
    Rec c{};
    c.kind = r->Kind;
    c.windowId = r->WindowId;
    c.fields = r->Fields;
    c.isNew = r->New;
    c.owner = r->Owner;
    c.style = r->Style;
    c.exStyle = r->ExStyle;
    c.showState = r->ShowState;
    c.hasText = r->Text != nullptr;
    c.hasText2 = r->Text2 != nullptr;
    c.hasText3 = r->Text3 != nullptr;
    if (r->Text) c.text.assign(reinterpret_cast<const char16_t*>(r->Text), r->TextLength);
    if (r->Text2) c.text2.assign(reinterpret_cast<const char16_t*>(r->Text2), r->Text2Length);
    if (r->Text3) c.text3.assign(reinterpret_cast<const char16_t*>(r->Text3), r->Text3Length);
    if (r->WindowRects) c.rects.assign(r->WindowRects, r->WindowRects + 4 * r->WindowRectCount);
    if (r->Pixels) c.pixels.assign(r->Pixels, r->Pixels + 4 * r->IconWidth * r->IconHeight);
    if (r->WindowIds) c.ids.assign(r->WindowIds, r->WindowIds + r->WindowIdCount);
    std::memcpy(c.g, r->G, sizeof(c.g));
    std::memcpy(c.h, r->H, sizeof(c.h));
    c.a = r->A;
    c.b = r->B;
    c.c = r->C;
    c.iconWidth = r->IconWidth;
    c.iconHeight = r->IconHeight;
    if (Of(u)->during) Of(u)->during(*r);
    {
      std::lock_guard<std::mutex> hold(Of(u)->mu);
      Of(u)->records.push_back(std::move(c));
    }
    Of(u)->Heard();
  }
  static void Other(void*, const QvRailRecord*) { ADD_FAILURE() << "the second callback was used"; }
  std::vector<Rec> Take() {
    std::lock_guard<std::mutex> hold(mu);
    std::vector<Rec> out;
    out.swap(records);
    return out;
  }
  std::vector<Rec> OfKind(uint32_t kind) {
    std::lock_guard<std::mutex> hold(mu);
    std::vector<Rec> out;
    for (const auto& r : records) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }
};

RAIL_UNICODE_STRING Rail(std::u16string& s) {
  return RAIL_UNICODE_STRING{static_cast<UINT16>(s.size() * 2), reinterpret_cast<BYTE*>(s.data())};
}

rdpWindowUpdate* Orders(RdpSession* s) { return s->common.context.update->window; }

struct Fixture : ::testing::Test {
  Seen seen;
  RdpSession* s = nullptr;
  void SetUp() override {
    s = qv_new(Seen::Event, nullptr, &seen);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(qv_on_rail(s, Seen::Rail), 1);
  }
  void TearDown() override { qv_free(s); }
  rdpContext* Context() { return &s->common.context; }
};

using RailOrders = Fixture;
using RailSurfaces = Fixture;

}  // namespace

TEST_F(RailOrders, WindowIconAndDesktopOrdersBecomeRecords) {
  // A second registration keeps the first callback; a null one makes no bridge.
  EXPECT_EQ(qv_on_rail(s, Seen::Other), 1);
  RdpSession* bare = qv_new(nullptr, nullptr, nullptr);
  EXPECT_EQ(qv_on_rail(bare, nullptr), 0);
  EXPECT_EQ(qv_rail_hold_start(bare, 1), 0);
  qv_free(bare);
  EXPECT_EQ(qv_on_rail(nullptr, Seen::Rail), 0);

  std::u16string title = u"Notepad 한";
  RECTANGLE_16 rects[2] = {{0, 0, 100, 50}, {10, 10, 20, 20}};
  WINDOW_STATE_ORDER w{};
  w.ownerWindowId = 7;
  w.style = 0x14CF0000;
  w.extendedStyle = 0x100;
  w.showState = 5;
  w.titleInfo = Rail(title);
  w.windowOffsetX = -8;
  w.windowOffsetY = 20;
  w.windowWidth = 640;
  w.windowHeight = 480;
  w.clientOffsetX = 1;
  w.clientOffsetY = 2;
  w.clientAreaWidth = 600;
  w.clientAreaHeight = 400;
  w.visibleOffsetX = 3;
  w.visibleOffsetY = 4;
  w.resizeMarginLeft = 8;
  w.resizeMarginTop = 0;
  w.resizeMarginRight = 9;
  w.resizeMarginBottom = 10;
  w.numWindowRects = 2;
  w.windowRects = rects;
  w.numVisibilityRects = 1;
  w.visibilityRects = rects;
  WINDOW_ORDER_INFO info{0x42, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_TITLE |
                                   WINDOW_ORDER_FIELD_WND_RECTS | WINDOW_ORDER_FIELD_OWNER, 0};
  EXPECT_TRUE(Orders(s)->WindowCreate(Context(), &info, &w));
  // An update without the title and rectangle flags carries neither.
  WINDOW_ORDER_INFO update{0x42, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_FIELD_SHOW, 0};
  EXPECT_TRUE(Orders(s)->WindowUpdate(Context(), &update, &w));

  // Icons: 2 x 2 at 32 bits converts; 300 x 32 is out of range and gives no record.
  uint8_t color[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  uint8_t mask[8] = {};
  ICON_INFO icon{5, 3, 32, 2, 2, 0, 8, 16, mask, nullptr, color};
  WINDOW_ICON_ORDER iconOrder{&icon};
  WINDOW_ORDER_INFO iconInfo{0x42, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_ICON | WINDOW_ORDER_FIELD_ICON_BIG, 0};
  EXPECT_TRUE(Orders(s)->WindowIcon(Context(), &iconInfo, &iconOrder));
  ICON_INFO wide = icon;
  wide.width = 300;
  wide.height = 32;
  WINDOW_ICON_ORDER wideOrder{&wide};
  EXPECT_TRUE(Orders(s)->WindowIcon(Context(), &iconInfo, &wideOrder));
  WINDOW_CACHED_ICON_ORDER cached{{9, 2}};
  WINDOW_ORDER_INFO cachedInfo{0x42, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_CACHED_ICON, 0};
  EXPECT_TRUE(Orders(s)->WindowCachedIcon(Context(), &cachedInfo, &cached));

  // Notification icons: one without an icon, one with a cached icon, then gone.
  std::u16string tip = u"tip", text = u"balloon", btitle = u"title";
  NOTIFY_ICON_STATE_ORDER n{};
  n.version = 4;
  n.toolTip = Rail(tip);
  n.infoTip = NOTIFY_ICON_INFOTIP{3000, 2, Rail(text), Rail(btitle)};
  n.state = 1;
  WINDOW_ORDER_INFO nInfo{0x50, WINDOW_ORDER_TYPE_NOTIFY | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_NOTIFY_TIP |
                                    WINDOW_ORDER_FIELD_NOTIFY_INFO_TIP | WINDOW_ORDER_FIELD_NOTIFY_STATE |
                                    WINDOW_ORDER_FIELD_NOTIFY_VERSION,
                          77};
  EXPECT_TRUE(Orders(s)->NotifyIconCreate(Context(), &nInfo, &n));
  n.cachedIcon = CACHED_ICON_INFO{4, 1};
  WINDOW_ORDER_INFO nCached{0x50, WINDOW_ORDER_TYPE_NOTIFY | WINDOW_ORDER_CACHED_ICON, 77};
  EXPECT_TRUE(Orders(s)->NotifyIconUpdate(Context(), &nCached, &n));
  EXPECT_TRUE(Orders(s)->NotifyIconDelete(Context(), &nCached));

  // Desktop: z-order and active window; then no longer monitored; then the window goes.
  UINT32 ids[3] = {0x42, 0x43, 0x44};
  MONITORED_DESKTOP_ORDER d{0x43, 3, ids};
  WINDOW_ORDER_INFO dInfo{0, WINDOW_ORDER_TYPE_DESKTOP | WINDOW_ORDER_FIELD_DESKTOP_ZORDER |
                                 WINDOW_ORDER_FIELD_DESKTOP_ACTIVE_WND | WINDOW_ORDER_FIELD_DESKTOP_ARC_COMPLETED,
                          0};
  EXPECT_TRUE(Orders(s)->MonitoredDesktop(Context(), &dInfo, &d));
  EXPECT_TRUE(Orders(s)->NonMonitoredDesktop(Context(), &dInfo));
  EXPECT_TRUE(Orders(s)->WindowDelete(Context(), &update));

  const auto r = seen.Take();
  ASSERT_EQ(r.size(), 10u);
  // Window information, new.
  EXPECT_EQ(r[0].kind, 1u);
  EXPECT_EQ(r[0].windowId, 0x42u);
  EXPECT_EQ(r[0].fields, info.fieldFlags);
  EXPECT_EQ(r[0].isNew, 1u);
  EXPECT_EQ(r[0].owner, 7u);
  EXPECT_EQ(r[0].style, 0x14CF0000u);
  EXPECT_EQ(r[0].exStyle, 0x100u);
  EXPECT_EQ(r[0].showState, 5u);
  EXPECT_EQ(r[0].text, title);
  EXPECT_EQ(r[0].rects, (std::vector<uint16_t>{0, 0, 100, 50, 10, 10, 20, 20}));
  const int32_t g[8] = {-8, 20, 640, 480, 1, 2, 600, 400};
  const int32_t h[6] = {3, 4, 8, 0, 9, 10};
  EXPECT_EQ(0, std::memcmp(r[0].g, g, sizeof(g)));
  EXPECT_EQ(0, std::memcmp(r[0].h, h, sizeof(h)));
  // The update: no title, no rectangles, numbers copied all the same.
  EXPECT_EQ(r[1].isNew, 0u);
  EXPECT_FALSE(r[1].hasText);
  EXPECT_TRUE(r[1].rects.empty());
  EXPECT_EQ(r[1].g[2], 640);
  // The icon that converted.
  EXPECT_EQ(r[2].kind, 3u);
  EXPECT_EQ(r[2].a, 1u);
  EXPECT_EQ(r[2].b, 3u);
  EXPECT_EQ(r[2].c, 5u);
  EXPECT_EQ(r[2].iconWidth, 2u);
  EXPECT_EQ(r[2].pixels.size(), 16u);
  // The cached icon (the 300-pixel icon gave nothing).
  EXPECT_EQ(r[3].kind, 4u);
  EXPECT_EQ(r[3].a, 0u);
  EXPECT_EQ(r[3].b, 2u);
  EXPECT_EQ(r[3].c, 9u);
  // Notification icon without an icon.
  EXPECT_EQ(r[4].kind, 14u);
  EXPECT_EQ(r[4].windowId, 0x50u);
  EXPECT_EQ(r[4].a, 77u);
  EXPECT_EQ(r[4].isNew, 1u);
  EXPECT_EQ(r[4].text, tip);
  EXPECT_EQ(r[4].text2, text);
  EXPECT_EQ(r[4].text3, btitle);
  EXPECT_EQ(r[4].g[0], 1);
  EXPECT_EQ(r[4].g[1], 4);
  EXPECT_EQ(r[4].g[2], 3000);
  EXPECT_EQ(r[4].g[3], 2);
  EXPECT_EQ(r[4].b, 0xFFFFFFFFu);
  EXPECT_EQ(r[4].c, 0xFFFFFFFFu);
  EXPECT_TRUE(r[4].pixels.empty());
  // With a cached icon; no tip flag, so no tip.
  EXPECT_EQ(r[5].b, 1u);
  EXPECT_EQ(r[5].c, 4u);
  EXPECT_EQ(r[5].g[6], 1);
  EXPECT_FALSE(r[5].hasText);
  EXPECT_EQ(r[6].kind, 15u);
  EXPECT_EQ(r[6].a, 77u);
  // No rail channel: no start, only the desktop record.
  EXPECT_EQ(r[7].kind, 6u);
  EXPECT_EQ(r[7].ids, (std::vector<uint32_t>{0x42, 0x43, 0x44}));
  EXPECT_EQ(r[7].a, 1u);
  EXPECT_EQ(r[7].b, 0x43u);
  EXPECT_EQ(r[8].kind, 12u);
  EXPECT_EQ(r[9].kind, 2u);
  EXPECT_EQ(r[9].windowId, 0x42u);
}

TEST_F(RailOrders, SendingWithoutAChannelSendsNothing) {
  int32_t w = -1, h = -1;
  EXPECT_EQ(qv_rail_exec(s, "notepad", nullptr), 0);
  EXPECT_EQ(qv_rail_activate(s, 1, 1), 0);
  EXPECT_EQ(qv_rail_command(s, 1, 0xF060), 0);
  EXPECT_EQ(qv_rail_app_id(s, 1), 0);
  EXPECT_EQ(qv_rail_language(s, 0x409, 0x409), 0);
  EXPECT_EQ(qv_rail_work_area(s, 0, 0, 800, 600), 0);
  EXPECT_EQ(qv_rail_moved(s, 1, 0, 0, 10, 10), 0);
  EXPECT_EQ(qv_rail_system_menu(s, 1, 5, 5), 0);
  EXPECT_EQ(qv_rail_notify_event(s, 1, 2, 0x201), 0);
  EXPECT_EQ(qv_rail_size(s, 1, &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(qv_rail_size(s, 1, nullptr, &h), 0);
  EXPECT_EQ(qv_rail_exec(nullptr, "x", nullptr), 0);
  EXPECT_EQ(qv_rail_copy(nullptr, 1, &w, 4, 1, 1, 0, 0, 1, 1), 0);
}

TEST_F(RailSurfaces, UpdatesCopyTheInvalidPartsAndCopiesClip) {
  Pylonar::Rdp::RailBridge* bridge = s->state->railBridge;
  ASSERT_NE(bridge, nullptr);
  // A 40 x 20 surface of distinct pixels (B, G, R, X); one pure black pixel at (1, 0).
  const uint32_t sw = 40, sh = 20;
  std::vector<uint8_t> src(sw * sh * 4);
  for (uint32_t y = 0; y < sh; ++y) {
    for (uint32_t x = 0; x < sw; ++x) {
      uint8_t* p = &src[(y * sw + x) * 4];
      p[0] = static_cast<uint8_t>(x + 1);
      p[1] = static_cast<uint8_t>(y + 1);
      p[2] = 0x80;
      p[3] = 0;
    }
  }
  std::memset(&src[4], 0, 4);
  REGION16 invalid;
  region16_init(&invalid);
  // Mapped wider than the surface: the surface's width counts; the first update copies it all.
  Pylonar::Rdp::RailSurfaceUpdate(bridge, src.data(), sw * 4, PIXEL_FORMAT_BGRX32, sw, sh, 100, 0, &invalid, 0x42);
  int32_t w = 0, h = 0;
  EXPECT_EQ(qv_rail_size(s, 0x42, &w, &h), 1);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
  auto r = seen.Take();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, 11u);
  EXPECT_EQ((std::vector<int32_t>{r[0].g[0], r[0].g[1], r[0].g[2], r[0].g[3], r[0].g[6], r[0].g[7]}),
            (std::vector<int32_t>{0, 0, 40, 20, 40, 20}));

  std::vector<uint8_t> dst(sw * sh * 4, 0xEE);
  ASSERT_EQ(qv_rail_copy(s, 0x42, dst.data(), sw * 4, 40, 20, 0, 0, 40, 20), 1);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[3], 255);  // coloured pixels become opaque
  EXPECT_EQ(dst[4 + 3], 0);  // the black one keeps its alpha

  // Later updates copy only the invalid rectangles, and the region is cleared.
  src[(5 * sw + 30) * 4] = 0xAB;
  src[(0 * sw + 0) * 4] = 0xCD;  // outside the invalid rectangle: not copied
  const RECTANGLE_16 changed{28, 4, 45, 7};  // clipped to the width
  region16_union_rect(&invalid, &invalid, &changed);
  Pylonar::Rdp::RailSurfaceUpdate(bridge, src.data(), sw * 4, PIXEL_FORMAT_BGRX32, sw, sh, 0, 0, &invalid, 0x42);
  EXPECT_TRUE(region16_is_empty(&invalid));
  r = seen.Take();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ((std::vector<int32_t>{r[0].g[0], r[0].g[1], r[0].g[2], r[0].g[3]}), (std::vector<int32_t>{28, 4, 12, 3}));
  std::fill(dst.begin(), dst.end(), 0xEE);
  ASSERT_EQ(qv_rail_copy(s, 0x42, dst.data(), sw * 4, 40, 20, 0, 0, 40, 20), 1);
  EXPECT_EQ(dst[(5 * sw + 30) * 4], 0xAB);
  EXPECT_EQ(dst[0], 1);

  // Copies: a wrong expected size writes nothing; a rectangle starting left of the window is
  // cut at column 0; one entirely below the window succeeds and writes nothing.
  struct Case {
    int32_t ew, eh, x, y, cw, ch, result;
    int32_t firstColumn, lastColumn;  // written columns of row 0, -1 when none
  };
  const Case cases[] = {
      {41, 20, 0, 0, 10, 10, 0, -1, -1},
      {40, 20, -10, 0, 30, 1, 1, 0, 19},
      {40, 20, 0, 25, 10, 10, 1, -1, -1},
      {40, 20, 35, 0, 10, 1, 1, 35, 39},
  };
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(qv_rail_copy(s, 0x42, dst.data(), sw * 4, c.ew, c.eh, c.x, c.y, c.cw, c.ch), c.result) << c.x;
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < 40; ++x) {
      if (dst[x * 4] != 0xEE) {
        if (first < 0) first = x;
        last = x;
      }
    }
    EXPECT_EQ(first, c.firstColumn) << c.x;
    EXPECT_EQ(last, c.lastColumn) << c.x;
  }

  // A new size brings a new buffer and a record for the whole window.
  Pylonar::Rdp::RailSurfaceUpdate(bridge, src.data(), sw * 4, PIXEL_FORMAT_BGRX32, sw, sh, 30, 10, &invalid, 0x42);
  r = seen.Take();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ((std::vector<int32_t>{r[0].g[2], r[0].g[3], r[0].g[6], r[0].g[7]}), (std::vector<int32_t>{30, 10, 30, 10}));
  EXPECT_EQ(qv_rail_copy(s, 0x42, dst.data(), sw * 4, 40, 20, 0, 0, 40, 20), 0);

  // The record comes after the lock is let go: the callback may copy at once.
  int32_t copiedDuring = -1;
  seen.during = [&](const QvRailRecord& rec) {
    std::vector<uint8_t> out(rec.G[6] * rec.G[7] * 4);
    copiedDuring = qv_rail_copy(s, rec.WindowId, out.data(), rec.G[6] * 4, rec.G[6], rec.G[7], 0, 0, 5, 5);
  };
  Pylonar::Rdp::RailSurfaceUpdate(bridge, src.data(), sw * 4, PIXEL_FORMAT_BGRX32, sw, sh, 0, 0, &invalid, 0x43);
  EXPECT_EQ(copiedDuring, 1);
  seen.during = nullptr;
  seen.Take();

  // A deleted window loses its picture; a new connection drops every picture.
  WINDOW_ORDER_INFO gone{0x42, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_DELETED, 0};
  Orders(s)->WindowDelete(Context(), &gone);
  EXPECT_EQ(qv_rail_size(s, 0x42, &w, &h), 0);
  EXPECT_EQ(qv_rail_size(s, 0x43, &w, &h), 1);
  Pylonar::Rdp::RailClearSurfaces(s->state);
  EXPECT_EQ(qv_rail_size(s, 0x43, &w, &h), 0);
  EXPECT_EQ(w, 0);
  region16_uninit(&invalid);
}

namespace {

struct RailPeerFixture : Fixture {
  RailServer server;
  bool Connect(int32_t hold, std::string& why) {
    if (!server.Start(why)) return false;
    seen.alsoRaise = &server.heard;
    EXPECT_EQ(qv_rail_hold_start(s, hold), 1);
    qv_set(s, "ServerHostname", "127.0.0.1");
    qv_set(s, "ServerPort", std::to_string(server.Port()).c_str());
    qv_set(s, "DesktopWidth", "800");
    qv_set(s, "DesktopHeight", "600");
    qv_set(s, "RemoteApplicationMode", "true");
    qv_set(s, "RemoteApplicationProgram", "||notes");
    qv_set(s, "RemoteApplicationCmdLine", "today.txt");
    qv_set(s, "RemoteApplicationWorkingDir", "C:\\work");
    if (qv_connect(s) != 1) {
      why = "the session did not start";
      return false;
    }
    if (!server.heard.WaitUntil([&] { return server.Ready() || seen.ended; }, 20000) || !server.Ready()) {
      why = "the test server did not get the rail channel going";
      return false;
    }
    return true;
  }
  // What a server sends once its desktop is set up: the monitored desktop with the arc
  // completed (handed to the session's order handler, as FreeRDP does when it reads one).
  void DesktopReady() {
    UINT32 ids[1] = {0x42};
    MONITORED_DESKTOP_ORDER d{0x42, 1, ids};
    WINDOW_ORDER_INFO info{0, WINDOW_ORDER_TYPE_DESKTOP | WINDOW_ORDER_FIELD_DESKTOP_ARC_COMPLETED, 0};
    Orders(s)->MonitoredDesktop(Context(), &info, &d);
  }
};

using RailPeer = RailPeerFixture;

}  // namespace

TEST_F(RailPeer, HeldStartSendsNoExecuteAndOrdersGoBothWays) {
  std::string why;
  if (!Connect(1, why)) GTEST_SKIP() << why;
  DesktopReady();
  DesktopReady();  // started already: no second start
  const auto starts = seen.OfKind(13);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].a, 1u);
  EXPECT_EQ(starts[0].b, 0u);
  ASSERT_TRUE(server.heard.WaitUntil([&] { return server.Snapshot().sysParams.size() >= 7; }, 10000));
  auto rec = server.Snapshot();
  EXPECT_EQ(rec.clientStatus.size(), 1u);
  EXPECT_TRUE(rec.execs.empty());

  // The program is launched by the caller; a null argument text is an empty one.
  server.SetAppId(u"Contoso.Notes", u"notes.exe");
  EXPECT_EQ(qv_rail_exec(s, "||notes", nullptr), 1);
  EXPECT_EQ(qv_rail_exec(s, "", nullptr), 0);
  EXPECT_EQ(qv_rail_activate(s, 0x42, 1), 1);
  EXPECT_EQ(qv_rail_command(s, 0x42, 0xF020), 1);
  EXPECT_EQ(qv_rail_command(s, 0x42, 0xF040), 0);
  EXPECT_EQ(qv_rail_app_id(s, 0x42), 1);
  EXPECT_EQ(qv_rail_work_area(s, -5, 0, 800, 560), 1);
  EXPECT_EQ(qv_rail_work_area(s, 10, 0, 10, 560), 0);
  EXPECT_EQ(qv_rail_moved(s, 0x42, 10, 20, 300, 200), 1);
  EXPECT_EQ(qv_rail_system_menu(s, 0x42, 15, 25), 1);
  EXPECT_EQ(qv_rail_notify_event(s, 0x50, 77, 0x204), 1);
  EXPECT_EQ(qv_rail_language(s, 0x409, 0x407), 1);
  ASSERT_TRUE(server.heard.WaitUntil([&] { return !server.Snapshot().languages.empty(); }, 10000));
  rec = server.Snapshot();
  ASSERT_EQ(rec.execs.size(), 1u);
  EXPECT_EQ(rec.execs[0].program, "||notes");
  EXPECT_EQ(rec.execs[0].args, "");
  EXPECT_EQ(rec.activates, (std::vector<std::pair<uint32_t, bool>>{{0x42, true}}));
  EXPECT_EQ(rec.commands, (std::vector<std::pair<uint32_t, uint16_t>>{{0x42, 0xF020}}));
  EXPECT_EQ(rec.appIdRequests, std::vector<uint32_t>{0x42});
  const auto& area = rec.sysParams.back();
  EXPECT_EQ(area.param, static_cast<uint32_t>(SPI_SET_WORK_AREA));
  EXPECT_EQ((std::vector<int>{area.left, area.top, area.right, area.bottom}), (std::vector<int>{0, 0, 800, 560}));
  EXPECT_EQ(rec.moves, (std::vector<std::vector<int32_t>>{{0x42, 10, 20, 300, 200}}));
  EXPECT_EQ(rec.menus, (std::vector<std::vector<int32_t>>{{0x42, 15, 25}}));
  EXPECT_EQ(rec.notifyEvents, (std::vector<std::vector<uint32_t>>{{0x50, 77, 0x204}}));
  EXPECT_EQ(rec.languages, (std::vector<std::vector<uint32_t>>{{2, 0x409, 0x407}}));

  // Server PDUs become records; ignored ones are accepted.
  server.SendZOrderSync(0x42);
  server.SendExecResult(3, 0x80070002, "notes");
  server.SendMinMax(0x42, -2, 700, -8, -8);
  server.SendMoveSize(0x42, true, 9, -3, 40);
  // (A cloak PDU is not sent: FreeRDP 2.11's rail channel fails on it and drops the connection.)
  ASSERT_TRUE(seen.heard.WaitUntil([&] { return !seen.OfKind(7).empty() && !seen.OfKind(10).empty(); }, 10000));
  const auto app = seen.OfKind(10)[0];
  EXPECT_EQ(app.windowId, 0x42u);
  EXPECT_EQ(app.text2, u"Contoso.Notes");
  EXPECT_EQ(app.text3, u"notes.exe");
  const auto exec = seen.OfKind(9)[0];
  EXPECT_EQ(exec.a, 3u);
  EXPECT_EQ(exec.b, 0x80070002u);
  const auto mm = seen.OfKind(8)[0];
  EXPECT_EQ((std::vector<int32_t>(mm.g, mm.g + 8)), (std::vector<int32_t>{-8, -8, -2, 700, 10, 11, 1000, 900}));
  const auto ms = seen.OfKind(7)[0];
  EXPECT_EQ(ms.a, 1u);
  EXPECT_EQ(ms.b, 9u);
  EXPECT_EQ(ms.g[0], -3);
  EXPECT_EQ(ms.g[1], 40);
  EXPECT_FALSE(seen.ended);
}

TEST_F(RailPeer, StartWithoutHoldLaunchesTheConfiguredProgram) {
  std::string why;
  if (!Connect(0, why)) GTEST_SKIP() << why;
  DesktopReady();
  ASSERT_TRUE(server.heard.WaitUntil([&] { return !server.Snapshot().execs.empty(); }, 10000));
  const auto rec = server.Snapshot();
  EXPECT_EQ(rec.execs[0].program, "||notes");
  EXPECT_EQ(rec.execs[0].args, "today.txt");
  ASSERT_EQ(seen.OfKind(13).size(), 1u);
  EXPECT_EQ(seen.OfKind(13)[0].a, 1u);
}
