// Sessions without a server: settings, monitors, statistics, and the display-control and
// graphics-pipeline channels driven through recording stand-ins of FreeRDP's channel contexts.
#include <freerdp/channels/disp.h>
#include <freerdp/channels/rdpgfx.h>
#include <freerdp/error.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>

#include <gtest/gtest.h>

#include "rdp/pacing.h"
#include "rdp/qv_api.h"
#include "rdp/session.h"

using namespace Pylonar::Rdp;

namespace {

// Exercises the session library through its C interface and a few internal functions, with no
// connection ever made. A test creates a session with qv_new, changes it, then reads the outcome
// from FreeRDP's settings, the session state or the statistics array, and releases it with
// qv_free. For the two channels, a test fills a FreeRDP channel context with recording callbacks,
// hands it to the session and inspects what came through. Resizes and layouts pass through the
// input queue, so they reach the recorder only once DrainInput runs.
struct Events {
  std::vector<std::array<int, 3>> seen;
  static void On(void* user, int32_t kind, int32_t a, int32_t b) { static_cast<Events*>(user)->seen.push_back({kind, a, b}); }
};

// Records the monitor layouts the session sends over the display-control channel.
struct DispRecorder {
  // Must stay the first member: Send gets only the context's address and casts it back to the
  // recorder.
  DispClientContext context{};
  std::vector<std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT>> layouts;
  static UINT Send(DispClientContext* c, UINT32 n, DISPLAY_CONTROL_MONITOR_LAYOUT* m) {
    auto* self = reinterpret_cast<DispRecorder*>(c);
    // Copies the n records, so the layouts can still be checked after the sender's array is gone.
    self->layouts.emplace_back(m, m + n);
    return CHANNEL_RC_OK;
  }
  DispRecorder() { context.SendMonitorLayout = Send; }
};
// Guards the cast in Send, which is right only while the context sits at offset 0.
static_assert(offsetof(DispRecorder, context) == 0);

rdpSettings* SettingsOf(RdpSession* s) { return s->common.context.settings; }

}  // namespace

TEST(SessionSettings, DefaultsAndSettingByName) {
  RdpSession* s = qv_new(nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  rdpSettings* st = SettingsOf(s);
  EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_SupportDisplayControl));
  EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_SupportGraphicsPipeline));
  EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_GfxH264));
  EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_AutoReconnectionEnabled));
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_ColorDepth), 32u);
  EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_UnicodeInput));
  // The keyboard layout is this machine's, not a fixed one.
  EXPECT_NE(freerdp_settings_get_uint32(st, FreeRDP_KeyboardLayout), 0u);

  // Values arrive as text and are converted to the setting's own type; 1 means accepted, 0
  // refused.
  EXPECT_EQ(qv_set(s, "ColorDepth", "16"), 1);
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_ColorDepth), 16u);
  EXPECT_EQ(qv_set(s, "Username", "사용자"), 1);
  EXPECT_STREQ(freerdp_settings_get_string(st, FreeRDP_Username), "사용자");
  EXPECT_EQ(qv_set(s, "NoSuchSetting", "1"), 0);
  EXPECT_EQ(qv_set(s, "ColorDepth", nullptr), 0);
  EXPECT_EQ(qv_set(s, nullptr, "1"), 0);
  // A name longer than the buffer is cut, and the cut name is unknown.
  EXPECT_EQ(qv_set(s, ("ColorDepth" + std::string(200, 'x')).c_str(), "16"), 0);

  // qv_args takes a char** as main does, hence writable arrays with the program name in slot 0.
  char prog[] = "pylonar", size[] = "/size:1024x768", bad[] = "--nonsense";
  char* good[] = {prog, size};
  EXPECT_EQ(qv_args(s, 2, good), 1);
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopWidth), 1024u);
  char* unknown[] = {prog, bad};
  EXPECT_EQ(qv_args(s, 2, unknown), 0);
  EXPECT_EQ(qv_args(s, 0, nullptr), 0);
  qv_free(s);
}

// Standard RDP security is off unless asked for; a pin counts only for the server's own host
// and port; the decision is made once, so a reconnect cannot turn it around.
TEST(SessionSettings, StandardSecurityDecision) {
  // As long as a SHA-256 fingerprint in hex: 32 bytes, 64 digits.
  const std::string pin(64, 'B');
  struct Case {
    const char* name;
    bool ask;
    const char* pinHost;
    int pinPort;
    int strict;
    bool allowed;
    uint32_t refusal;
  };
  // The pinned row spells the host in capitals, so it also shows that host names match regardless
  // of case. The last row carries a refusal although nobody asked: strict checking is named as the
  // reason either way.
  const Case cases[] = {
      {"default", false, nullptr, 0, 0, false, 0},
      {"asked", true, nullptr, 0, 0, true, 0},
      {"asked, pin of another port", true, "srv.example", 3390, 0, true, 0},
      {"asked, pin of another host", true, "other.example", 3389, 0, true, 0},
      {"asked, pin of the server", true, "SRV.example", 3389, 0, false, QV_ERROR_RDP_SECURITY_PINNED},
      {"asked, strict", true, nullptr, 0, 1, false, QV_ERROR_RDP_SECURITY_STRICT},
      {"not asked, strict", false, nullptr, 0, 1, false, QV_ERROR_RDP_SECURITY_STRICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RdpSession* s = qv_new(nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    rdpSettings* st = SettingsOf(s);
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_RdpSecurity));
    qv_set(s, "ServerHostname", "srv.example");
    qv_set(s, "ServerPort", "3389");
    if (c.ask) qv_set(s, "RdpSecurity", "true");
    if (c.pinHost != nullptr) {
      EXPECT_EQ(qv_cert_expect(s, c.pinHost, c.pinPort, pin.c_str()), 1);
    }
    qv_cert_strict(s, c.strict);
    SessionState* state = s->state;
    // True here means the decision was made and written, not that standard security is allowed;
    // the verdict is in the setting and in the refusal code.
    EXPECT_TRUE(DecideStandardSecurity(state, st));
    EXPECT_EQ(freerdp_settings_get_bool(st, FreeRDP_RdpSecurity) != FALSE, c.allowed);
    EXPECT_EQ(state->standardSecurityRefusal, c.refusal);
    // A failed negotiation ends with the refusal when one held standard security back.
    EXPECT_EQ(EndCode(state, FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED),
              c.refusal != 0 ? c.refusal : FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED);
    // Only a failed negotiation is blamed on the refusal; a transport failure keeps FreeRDP's code
    // even when a pin or strict checking held standard security back.
    EXPECT_EQ(EndCode(state, FREERDP_ERROR_CONNECT_TRANSPORT_FAILED), FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
    // Later pre-connects keep the first decision.
    qv_set(s, "RdpSecurity", c.allowed ? "false" : "true");
    qv_cert_strict(s, c.strict != 0 ? 0 : 1);
    // The setting now holds the opposite of the first decision, so the check below passes only if
    // this second call writes the first decision back. In the "asked" row, for example,
    // RdpSecurity is now false and strict is on, yet the result must still be true.
    EXPECT_TRUE(DecideStandardSecurity(state, st));
    EXPECT_EQ(freerdp_settings_get_bool(st, FreeRDP_RdpSecurity) != FALSE, c.allowed);
    qv_free(s);
  }
  // One operand is a std::string, so the texts are compared by content and not by address.
  EXPECT_EQ(qv_error_text(QV_ERROR_RDP_SECURITY_PINNED), std::string(LibraryErrorText(QV_ERROR_RDP_SECURITY_PINNED)));
  EXPECT_NE(qv_error_text(FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED), nullptr);
  EXPECT_EQ(LibraryErrorText(FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED), nullptr);
}

TEST(SessionSettings, MonitorsBoxAlwaysHoldsTheOrigin) {
  RdpSession* s = qv_new(nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  rdpSettings* st = SettingsOf(s);
  MonitorRecord one[1] = {{100, 0, 1920, 1080, 1}};
  ASSERT_EQ(qv_monitors(s, 1, one), 1);
  // The width is measured from x = 0, not from the monitor's left edge: 100 + 1920 = 2020.
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopWidth), 2020u);
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopHeight), 1080u);
  EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_UseMultimon));
  MonitorRecord two[2] = {{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1200, 0}};
  ASSERT_EQ(qv_monitors(s, 2, two), 1);
  // The box spans both monitors: 1920 + 1920 = 3840 wide, and as high as the taller one, 1200.
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopWidth), 3840u);
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopHeight), 1200u);
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_MonitorCount), 2u);
  EXPECT_EQ(st->MonitorDefArray[1].x, 1920);
  // orig_screen carries the record's index in the caller's array.
  EXPECT_EQ(st->MonitorDefArray[1].orig_screen, 1u);
  EXPECT_EQ(st->MonitorDefArray[0].is_primary, 1u);
  MonitorRecord many[17] = {};
  EXPECT_EQ(qv_monitors(s, 17, many), 0);
  EXPECT_EQ(qv_monitors(s, 0, many), 0);
  EXPECT_EQ(qv_monitors(s, 1, nullptr), 0);
  // The refused calls above left the accepted two-monitor layout in place.
  EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_MonitorCount), 2u);
  qv_free(s);
}

TEST(SessionStatistics, FillsAsManyValuesAsAskedAndAlwaysSays31) {
  RdpSession* s = qv_new(nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  int64_t values[31];
  // 77 marks slots that were not written; values[10] must still hold it after a request for ten.
  std::fill(std::begin(values), std::end(values), 77);
  // The result is the full number of statistics, not the number written, so a null or zero-length
  // call can be used to ask for the size.
  EXPECT_EQ(qv_stats(s, values, 10), 31);
  EXPECT_EQ(values[0], 0);  // not connected
  EXPECT_EQ(values[7], 0);  // H.264 off by default
  EXPECT_EQ(values[9], 1);  // RemoteFX on
  EXPECT_EQ(values[10], 77);
  EXPECT_EQ(qv_stats(s, nullptr, 31), 31);
  EXPECT_EQ(qv_stats(s, values, 0), 31);
  EXPECT_EQ(qv_stats(s, values, 31), 31);
  EXPECT_EQ(values[12], 32);
  EXPECT_EQ(values[22], -1);  // no graphics pipeline
  // Null handles fail quietly.
  qv_set_frame_cap(nullptr, 30);
  EXPECT_EQ(qv_width(nullptr), 0);
  EXPECT_EQ(qv_copy(nullptr, values, 4, 1, 1, 0, 0, 1, 1), 0);
  EXPECT_EQ(qv_key(nullptr, 1, 0, 1), 0);
  EXPECT_EQ(qv_connect(nullptr), 0);
  // Failure is -1 here because 0 is a possible file size.
  EXPECT_EQ(qv_clip_file_size(nullptr, 0), -1);
  qv_free(nullptr);
  qv_free(s);
}

TEST(DisplayControl, ResizeBeforeTheChannelIsDroppedAndAfterItIsSent) {
  Events events;
  RdpSession* s = qv_new(Events::On, nullptr, &events);
  ASSERT_NE(s, nullptr);
  DispRecorder disp;
  // 1 means queued, not sent: without a channel the request is dropped later, while draining.
  ASSERT_EQ(qv_resize(s, 1921, 1080, 150), 1);
  // No connection thread runs in this test, so it empties the queue itself.
  DrainInput(s);
  EXPECT_TRUE(disp.layouts.empty());

  ChannelConnected(s, DISP_DVC_CHANNEL_NAME, &disp.context);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0], (std::array<int, 3>{5, 1, 0}));
  ASSERT_EQ(qv_resize(s, 1921, 1080, 150), 1);
  MonitorRecord two[2] = {{0, 0, 1280, 1024, 0}, {1280, 0, 1920, 1080, 1}};
  ASSERT_EQ(qv_layout(s, 2, two, 100), 1);
  MonitorRecord many[17] = {};
  // Refused layouts never enter the queue, which is why the drain below yields exactly two.
  EXPECT_EQ(qv_layout(s, 17, many, 100), 0);
  EXPECT_EQ(qv_layout(s, 1, nullptr, 100), 0);
  DrainInput(s);
  ASSERT_EQ(disp.layouts.size(), 2u);
  ASSERT_EQ(disp.layouts[0].size(), 1u);
  // The odd width 1921 is lowered to the even 1920. The physical size is in millimetres and agrees
  // with 96 dpi scaled by 150 percent, or 144 dpi: 1920 / 144 * 25.4 = 338.67, cut to 338, and
  // 1080 / 144 * 25.4 = 190.5, cut to 190.
  const auto& r = disp.layouts[0][0];
  EXPECT_EQ(r.Flags, 1u);
  EXPECT_EQ(r.Width, 1920u);
  EXPECT_EQ(r.Height, 1080u);
  EXPECT_EQ(r.DesktopScaleFactor, 150u);
  EXPECT_EQ(r.DeviceScaleFactor, 140u);
  EXPECT_EQ(r.PhysicalWidth, 338u);
  EXPECT_EQ(r.PhysicalHeight, 190u);
  ASSERT_EQ(disp.layouts[1].size(), 2u);
  EXPECT_EQ(disp.layouts[1][0].Flags, 0u);
  EXPECT_EQ(disp.layouts[1][1].Flags, 1u);
  EXPECT_EQ(disp.layouts[1][1].Left, 1280);

  // After this the session must no longer use the context; the resize below is still accepted but
  // the recorder's count stays at 2.
  ChannelDisconnected(s, DISP_DVC_CHANNEL_NAME, &disp.context);
  ASSERT_EQ(qv_resize(s, 800, 600, 100), 1);
  DrainInput(s);
  EXPECT_EQ(disp.layouts.size(), 2u);
  qv_free(s);
}

namespace {

// Stands in for the pipeline's own callbacks. The counters are static because the context's custom
// pointer is taken by the renderer, which leaves the callbacks no way to find a recorder object.
struct GfxRecorder {
  static inline int surfaceCalls = 0;
  static inline int endFrameCalls = 0;
  static UINT Surface(RdpgfxClientContext*, const RDPGFX_SURFACE_COMMAND*) {
    ++surfaceCalls;
    return CHANNEL_RC_OK;
  }
  static UINT EndFrame(RdpgfxClientContext*, const RDPGFX_END_FRAME_PDU*) {
    ++endFrameCalls;
    return CHANNEL_RC_OK;
  }
};

}  // namespace

TEST(GraphicsPipeline, HooksCountCodecsAndPaceEndsOfFrame) {
  RdpSession* s = qv_new(nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  // The pipeline reaches the session through FreeRDP's renderer, its custom pointer.
  rdpGdi gdi{};
  gdi.context = &s->common.context;
  RdpgfxClientContext gfx{};
  gfx.custom = &gdi;
  gfx.SurfaceCommand = GfxRecorder::Surface;
  gfx.EndFrame = GfxRecorder::EndFrame;
  // The recorder's callbacks have to be in place before this call, since hooking saves them and
  // puts the session's own in their stead.
  HookGraphicsPipeline(s, &gfx);
  RDPGFX_SURFACE_COMMAND cmd{};
  cmd.codecId = 12;  // alpha
  // Called through the context, so the session's hook runs first and then forwards to the
  // recorder.
  EXPECT_EQ(gfx.SurfaceCommand(&gfx, &cmd), CHANNEL_RC_OK);
  cmd.codecId = 13;  // progressive v2
  gfx.SurfaceCommand(&gfx, &cmd);
  EXPECT_EQ(GfxRecorder::surfaceCalls, 2);
  int64_t stats[31];
  qv_stats(s, stats, 31);
  EXPECT_EQ(stats[11], 1);
  EXPECT_EQ(stats[22], 13);
  // The per-codec counters start at index 23: alpha is counted in slot 7 and progressive v2 in
  // slot 3.
  EXPECT_EQ(stats[23 + 7], 1);
  EXPECT_EQ(stats[23 + 3], 1);

  // Cap 30: ends of frame that arrive back to back leave one period (33 333 us) apart; the
  // first one does not wait.
  qv_set_frame_cap(s, 30);
  RDPGFX_END_FRAME_PDU end{};
  std::vector<uint64_t> returns;
  const uint64_t start = MonotonicUs();
  for (int i = 0; i < 5; ++i) {
    gfx.EndFrame(&gfx, &end);
    returns.push_back(MonotonicUs());
  }
  EXPECT_LT(returns[0] - start, 30000u);
  // The bound is one period looser than the pacing and uses 33 000 us for the period, leaving room
  // for timer jitter: the fifth return (i = 4) must come at least 99 000 us after the first, where
  // four full periods would be about 133 333.
  for (size_t i = 2; i < returns.size(); ++i) EXPECT_GE(returns[i] - returns[0], (i - 1) * 33000u) << i;
  EXPECT_EQ(GfxRecorder::endFrameCalls, 5);
  qv_stats(s, stats, 31);
  EXPECT_EQ(stats[21], 5);
  // After the cap is lifted, nothing waits.
  qv_set_frame_cap(s, 0);
  const uint64_t t0 = MonotonicUs();
  gfx.EndFrame(&gfx, &end);
  EXPECT_LT(MonotonicUs() - t0, 30000u);

  UnhookGraphicsPipeline(s, &gfx);
  // Unhooking puts the saved callbacks back, and the statistics return to their values for a
  // session without a pipeline.
  EXPECT_EQ(gfx.SurfaceCommand, &GfxRecorder::Surface);
  EXPECT_EQ(gfx.EndFrame, &GfxRecorder::EndFrame);
  qv_stats(s, stats, 31);
  EXPECT_EQ(stats[11], 0);
  EXPECT_EQ(stats[22], -1);
  qv_free(s);
}
