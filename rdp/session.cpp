/*
 * Creates, configures and frees FreeRDP client sessions and routes FreeRDP's callbacks to the rest
 * of the library. SessionNew has FreeRDP allocate the context, which runs ClientNew to build the
 * SessionState; SessionSet, SessionArgs and SessionMonitors then change settings, and PreConnect
 * imposes the certificate and security rules at connect time, over whatever was set before.
 * Channel events are dispatched by channel name. Certificate checks end in
 * VerifyServerCertificate, which keeps a reported refusal in the state so that EndCode can give it
 * in place of FreeRDP's code. SessionFree waits for the session's thread before it frees the
 * context, and that runs ClientFree.
 */
#include "rdp/session.h"

#include "rdp/guard.h"
#include "rdp/rail.h"

#include <freerdp/channels/cliprdr.h>
#include <freerdp/channels/disp.h>
#include <freerdp/channels/geometry.h>
#include <freerdp/channels/rdpgfx.h>
#include <freerdp/channels/video.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/error.h>
#include <freerdp/event.h>
#include <freerdp/gdi/gfx.h>
extern "C" {
#include <freerdp/gdi/video.h>  // declared without C linkage
}
#include <freerdp/locale/keyboard.h>
#include <freerdp/settings.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

namespace Pylonar::Rdp {

namespace {

// The keyboard layout of this machine, looked up once per process.
DWORD LocalKeyboardLayout() {
  static std::once_flag once;
  static DWORD layout = 0;
  // Sessions created at the same time on several threads wait here for one lookup and then share
  // its result.
  std::call_once(once, [] {
    layout = freerdp_keyboard_init(0);
    // Zero means that no layout was detected; US English (0x409) stands in for it.
    if (layout == 0) layout = 0x409;
  });
  return layout;
}

// Makes a new directory for one session and returns its path, or an empty string on failure, which
// ClientNewUnguarded turns into a failed session. ClientFree removes the directory.
std::string MakeConfigDir() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative XDG_RUNTIME_DIR falls back to /tmp, so the path is absolute either
  // way.
  std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
  std::string pattern = base + "/pylonar-rdp-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable copy that ends in a
  // null byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

// Runs when a connection starts, after the caller's settings are in. Any FALSE from here ends the
// attempt before the network is used, so a rule that could not be set is never skipped.
BOOL PreConnect(freerdp* instance) {
  rdpContext* context = instance->context;
  SessionState* s = StateOf(context);
  rdpSettings* settings = context->settings;
  // Subscribed before the add-ins load, so that no channel can connect unheard.
  PubSub_SubscribeChannelConnected(context->pubSub, OnChannelConnected);
  PubSub_SubscribeChannelDisconnected(context->pubSub, OnChannelDisconnected);
  // Every server and gateway certificate comes to VerifyX509Certificate: no certificate
  // passes on FreeRDP's own store, a public authority or a remembered fingerprint.
  if (!freerdp_settings_set_bool(settings, FreeRDP_IgnoreCertificate, FALSE) ||
      !freerdp_settings_set_bool(settings, FreeRDP_AutoAcceptCertificate, FALSE) ||
      !freerdp_settings_set_bool(settings, FreeRDP_ExternalCertificateManagement, TRUE) ||
      !freerdp_settings_set_string(settings, FreeRDP_CertificateAcceptedFingerprints, nullptr)) {
    return FALSE;
  }
  // FreeRDP keeps its files under ConfigPath, and pointing it at the session's own directory keeps
  // it away from the user's. The empty check comes first because the && and || chain stops at the
  // first failure.
  if (s->configDir.empty() || !freerdp_settings_set_string(settings, FreeRDP_ConfigPath, s->configDir.c_str()) ||
      !ForgetAcceptedCertificates(settings) || !DecideStandardSecurity(s, settings)) {
    return FALSE;
  }
  // Only level 0, which asks for no server authentication, is raised; another level chosen by the
  // caller stays.
  if (freerdp_settings_get_uint32(settings, FreeRDP_AuthenticationLevel) == 0) {
    freerdp_settings_set_uint32(settings, FreeRDP_AuthenticationLevel, 2);
  }
  // Loading comes last because FreeRDP picks the channels to load from the finished settings.
  return freerdp_client_load_addins(context->channels, settings);
}

// This callback brings only a fingerprint text, so the SHA-1 argument stays empty. A SHA-256 hash
// is 32 bytes, hence the 64 hex digits. Subject, issuer and flags play no part in the decision.
DWORD VerifyEx(freerdp* instance, const char* host, UINT16 port, const char* commonName, const char*, const char*,
               const char* fingerprint, DWORD) {
  const std::string sha256 = NormalizeFingerprint(fingerprint, 64);
  return static_cast<DWORD>(VerifyServerCertificate(SessionOf(instance->context), host, port, sha256, std::string(),
                                                    commonName != nullptr ? commonName : ""));
}

// The old subject, issuer and fingerprint are ignored: the session's pins decide what counts as
// changed, not FreeRDP's memory of the host.
DWORD VerifyChangedEx(freerdp* instance, const char* host, UINT16 port, const char* commonName, const char*,
                      const char*, const char* fingerprint, const char*, const char*, const char*, DWORD) {
  const std::string sha256 = NormalizeFingerprint(fingerprint, 64);
  return static_cast<DWORD>(VerifyServerCertificate(SessionOf(instance->context), host, port, sha256, std::string(),
                                                    commonName != nullptr ? commonName : ""));
}

// The route FreeRDP takes while ExternalCertificateManagement is on, as PreConnect sets it. It
// hands over the certificate itself, so both hashes can be worked out.
int VerifyX509(freerdp* instance, const BYTE* data, size_t length, const char* host, UINT16 port, DWORD) {
  return VerifyPemCertificate(SessionOf(instance->context), data, length, host, port);
}

// Answers TRUE without filling in a name, password or domain, so the connection goes on with the
// credentials already in the settings.
BOOL Authenticate(freerdp*, char**, char**, char**) { return TRUE; }
int LogonErrorInfo(freerdp*, UINT32, UINT32) { return 1; }

// Builds the state and installs the callbacks. The state comes first because the callbacks reach
// everything through it. FALSE makes the creation of the context fail.
BOOL ClientNewUnguarded(freerdp* instance, rdpContext* context) {
  auto* session = SessionOf(context);
  session->state = new (std::nothrow) SessionState();
  if (session->state == nullptr) return FALSE;
  SessionState* s = session->state;
  // FreeRDP is C code, so no exception may unwind through it. Each lambda captures nothing and so
  // converts to a plain function pointer, and it gives Catching the answer for a failure: FALSE
  // stops the connection, 0 refuses the certificate.
  instance->PreConnect = [](freerdp* i) { return Catching<BOOL>(FALSE, [&] { return PreConnect(i); }); };
  instance->PostConnect = [](freerdp* i) { return Catching<BOOL>(FALSE, [&] { return PostConnect(i); }); };
  instance->PostDisconnect = [](freerdp* i) {
    Catching<int>(0, [&] {
      PostDisconnect(i);
      return 0;
    });
  };
  instance->VerifyCertificateEx = [](freerdp* i, const char* host, UINT16 port, const char* cn, const char* subject,
                                     const char* issuer, const char* fp, DWORD flags) {
    return Catching<DWORD>(0, [&] { return VerifyEx(i, host, port, cn, subject, issuer, fp, flags); });
  };
  instance->VerifyChangedCertificateEx = [](freerdp* i, const char* host, UINT16 port, const char* cn,
                                            const char* subject, const char* issuer, const char* fp,
                                            const char* oldSubject, const char* oldIssuer, const char* oldFp,
                                            DWORD flags) {
    return Catching<DWORD>(0, [&] {
      return VerifyChangedEx(i, host, port, cn, subject, issuer, fp, oldSubject, oldIssuer, oldFp, flags);
    });
  };
  instance->VerifyX509Certificate = [](freerdp* i, const BYTE* data, size_t length, const char* host, UINT16 port,
                                       DWORD flags) {
    return Catching<int>(0, [&] { return VerifyX509(i, data, length, host, port, flags); });
  };
  instance->Authenticate = Authenticate;
  instance->GatewayAuthenticate = Authenticate;
  instance->LogonErrorInfo = LogonErrorInfo;
  // Manual reset and not signalled at first: once set, the event stays set until code resets it.
  s->inputEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  s->configDir = MakeConfigDir();
  return s->inputEvent != nullptr && !s->configDir.empty();
}

BOOL ClientNew(freerdp* instance, rdpContext* context) {
  return Catching<BOOL>(FALSE, [&] { return ClientNewUnguarded(instance, context); });
}

// Copes with a state that was only partly built, hence the check before each release. RailFree
// still needs the state, so it runs before the delete.
void ClientFree(freerdp*, rdpContext* context) {
  auto* session = SessionOf(context);
  SessionState* s = session->state;
  if (s == nullptr) return;
  if (s->inputEvent != nullptr) CloseHandle(s->inputEvent);
  RailFree(s);
  if (!s->configDir.empty()) {
    std::error_code ignored;
    // With an error_code, a directory that cannot be removed is left behind and no filesystem
    // error is thrown into FreeRDP.
    std::filesystem::remove_all(s->configDir, ignored);
  }
  delete s;
  session->state = nullptr;
}

}  // namespace

void OnChannelConnected(void* context, ChannelConnectedEventArgs* e) {
  Catching<int>(0, [&] {
    // The event system passes the context as an untyped pointer; it is the same rdpContext that
    // PreConnect subscribed with.
    if (e != nullptr) ChannelConnected(SessionOf(static_cast<rdpContext*>(context)), e->name, e->pInterface);
    return 0;
  });
}

void OnChannelDisconnected(void* context, ChannelDisconnectedEventArgs* e) {
  Catching<int>(0, [&] {
    if (e != nullptr) ChannelDisconnected(SessionOf(static_cast<rdpContext*>(context)), e->name, e->pInterface);
    return 0;
  });
}

// FreeRDP lets a certificate equal to a stored accepted one pass without asking the callbacks.
// Clearing text and length, for server and gateway alike, makes each one come to the verify
// callbacks.
bool ForgetAcceptedCertificates(rdpSettings* settings) {
  return freerdp_settings_set_string(settings, FreeRDP_AcceptedCert, nullptr) &&
         freerdp_settings_set_uint32(settings, FreeRDP_AcceptedCertLength, 0) &&
         freerdp_settings_set_string(settings, FreeRDP_GatewayAcceptedCert, nullptr) &&
         freerdp_settings_set_uint32(settings, FreeRDP_GatewayAcceptedCertLength, 0);
}

// Decides once per session whether standard RDP security, which has no server certificate to
// check, may be used. The answer is written over the very setting it was read from, so a second
// reading would no longer show what the caller asked for; later calls only apply the stored answer
// again.
bool DecideStandardSecurity(SessionState* s, rdpSettings* settings) {
  if (!s->securityDecided) {
    s->securityDecided = true;
    const bool asked = freerdp_settings_get_bool(settings, FreeRDP_RdpSecurity) != FALSE;
    const char* host = freerdp_settings_get_string(settings, FreeRDP_ServerHostname);
    const auto port = static_cast<int32_t>(freerdp_settings_get_uint32(settings, FreeRDP_ServerPort));
    // A pin outranks strict mode as the reason. The reason is stored even when the caller did not
    // ask for standard security, because EndCode needs it to explain a failed negotiation.
    if (s->pins.Has(host, port)) {
      s->standardSecurityRefusal = QV_ERROR_RDP_SECURITY_PINNED;
    } else if (s->strict != 0) {
      s->standardSecurityRefusal = QV_ERROR_RDP_SECURITY_STRICT;
    }
    // For example, asked with strict on and no pin gives the strict refusal and FALSE; asked with
    // neither gives no refusal and TRUE.
    s->standardSecurityAllowed = asked && s->standardSecurityRefusal == 0;
  }
  return freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, s->standardSecurityAllowed ? TRUE : FALSE);
}

// Tells something only after the negotiation has stored the protocol it chose.
bool OnStandardSecurity(const rdpSettings* settings) {
  // The negotiation's "standard RDP security" protocol number.
  constexpr UINT32 ProtocolStandardRdp = 0;
  return freerdp_settings_get_uint32(settings, FreeRDP_SelectedProtocol) == ProtocolStandardRdp;
}

// Picks the code to report when a session ends. A certificate refusal wins over any FreeRDP code.
// The standard security reason replaces only a failed negotiation: with a pinned server, a
// connection that ends for another cause, such as a failed logon, keeps FreeRDP's code although
// the reason is set.
uint32_t EndCode(const SessionState* s, uint32_t freerdpCode) {
  if (s->certificateRefusal != 0) return s->certificateRefusal;
  if (freerdpCode == FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED && s->standardSecurityRefusal != 0) {
    return s->standardSecurityRefusal;
  }
  return freerdpCode;
}

// Returns string literals that the caller must not free, and null for a code that is not one of
// the library's own.
const char* LibraryErrorText(uint32_t code) {
  switch (code) {
    case QV_ERROR_RDP_SECURITY_PINNED:
      return "The server agreed to no security protocol with a certificate; standard RDP security, which has "
             "none, is refused because a certificate is pinned for this server.";
    case QV_ERROR_RDP_SECURITY_STRICT:
      return "The server agreed to no security protocol with a certificate; standard RDP security, which has "
             "none, is refused because strict certificate checking is on.";
    case QV_ERROR_RDP_CERT_CHANGED:
      return "The server's certificate is not the one pinned for this server; the connection is refused.";
    case QV_ERROR_RDP_CERT_UNTRUSTED:
      return "Strict certificate checking is on and no certificate is pinned for this server; the connection "
             "is refused.";
    default:
      return nullptr;
  }
}

void RaiseEvent(SessionState* s, int32_t kind, int32_t a, int32_t b) {
  if (Calls(s) && s->onEvent != nullptr) s->onEvent(s->user, kind, a, b);
}

// Returns null when the context or a default setting fails. The defaults can be changed before
// connecting, apart from those that PreConnect writes again.
RdpSession* SessionNew(qv_event_fn onEvent, qv_frame_fn onFrame, void* user) {
  const DWORD layout = LocalKeyboardLayout();
  RDP_CLIENT_ENTRY_POINTS entry{};
  entry.Size = sizeof(entry);
  entry.Version = RDP_CLIENT_INTERFACE_VERSION;
  // FreeRDP allocates this many bytes and uses the start as its own context, so the FreeRDP
  // context must stay the first thing in RdpSession.
  entry.ContextSize = sizeof(RdpSession);
  entry.ClientNew = ClientNew;
  entry.ClientFree = ClientFree;
  // ClientNew runs inside this call, so the state exists when it returns.
  rdpContext* context = freerdp_client_context_new(&entry);
  if (context == nullptr) return nullptr;
  auto* session = SessionOf(context);
  SessionState* s = session->state;
  s->user = user;
  s->onEvent = onEvent;
  s->onFrame = onFrame;
  rdpSettings* settings = context->settings;
  // The chain stops at the first setting that fails. H.264 and AVC444 are off, which leaves
  // progressive and RemoteFX among the codecs asked for.
  const bool ok = freerdp_settings_set_bool(settings, FreeRDP_SupportDisplayControl, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_DynamicResolutionUpdate, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_GfxH264, FALSE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_GfxAVC444, FALSE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_GfxProgressive, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_RemoteFxCodec, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_AutoReconnectionEnabled, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_IgnoreCertificate, FALSE) &&
                  // Standard RDP security only when the caller asks for it (see PreConnect).
                  freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE) &&
                  freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32) &&
                  freerdp_settings_set_uint32(settings, FreeRDP_KeyboardLayout, layout) &&
                  freerdp_settings_set_bool(settings, FreeRDP_UnicodeInput, TRUE);
  if (!ok) {
    // Freeing through FreeRDP runs ClientFree, which also releases the event handle and the
    // directory.
    freerdp_client_context_free(context);
    return nullptr;
  }
  return session;
}

// Ends a started session and frees it, waiting at most ten seconds for the thread. The session
// pointer must not be used afterwards, whichever way this ends.
void SessionFree(RdpSession* session) {
  SessionState* s = session->state;
  if (s != nullptr && s->threadStarted) {
    SessionDisconnect(session);
    std::unique_lock<std::mutex> hold(s->doneLock);
    // The predicate is checked before sleeping too, so a thread that finished earlier is not
    // missed.
    const bool done = s->doneCv.wait_for(hold, std::chrono::milliseconds(10000), [s] { return s->threadDone; });
    // Let go before the thread is joined or left, since a thread still running may need this lock
    // to finish.
    hold.unlock();
    if (!done) {
      // The thread still uses the session: leave both to it rather than free under it, and
      // keep it from calling the caller, who may now let its callbacks go.
      s->orphaned.store(true, std::memory_order_release);
      s->thread.detach();
      return;
    }
    // threadDone can be seen while the thread is still in its last steps; the join makes sure that
    // it has left the session's memory before that is freed.
    if (s->thread.joinable()) s->thread.join();
  }
  freerdp_client_context_free(&session->common.context);
}

// Sets one setting by its FreeRDP name without the prefix: "DesktopWidth" with "800" sets
// FreeRDP_DesktopWidth. Returns 0 for a null argument or when FreeRDP does not take the name or
// value.
int32_t SessionSet(RdpSession* session, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return 0;
  char full[128];
  // The prefix takes 8 of the 127 usable characters, so a name is cut after 119.
  std::snprintf(full, sizeof(full), "FreeRDP_%s", name);
  return freerdp_settings_set_value_for_name(session->common.context.settings, full, value) ? 1 : 0;
}

// Takes arguments in the form of a command line, with the program's name first, and rejects a null
// entry before FreeRDP can read any.
int32_t SessionArgs(RdpSession* session, int32_t argc, char** argv) {
  if (argc < 1 || argv == nullptr) return 0;
  for (int32_t i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return 0;
  }
  const int rc = freerdp_client_settings_parse_command_line(session->common.context.settings, argc, argv, FALSE);
  // Negative results include requests for help or the version as well as real errors, so those
  // also return 0.
  return rc >= 0 ? 1 : 0;
}

// Describes 1 to 16 monitors and sets the desktop to the box around them. The entries go into the
// array FreeRDP allocated, so the count is checked against its size before anything is written.
int32_t SessionMonitors(RdpSession* session, int32_t count, const MonitorRecord* records) {
  if (count < 1 || count > 16 || records == nullptr) return 0;
  rdpSettings* settings = session->common.context.settings;
  if (settings->MonitorDefArray == nullptr || settings->MonitorDefArraySize < static_cast<UINT32>(count)) return 0;
  // The box starts at the origin and only grows. A 1920 x 1080 monitor at (0, 0) and a 1280 x 1024
  // one at (-1280, 0) give left -1280 and right 1920, so a desktop of 3200 x 1080. The sums are
  // 64-bit because left plus width can exceed 32 bits.
  int64_t minLeft = 0, minTop = 0, maxRight = 0, maxBottom = 0;
  for (int32_t i = 0; i < count; ++i) {
    const MonitorRecord& r = records[i];
    rdpMonitor& m = settings->MonitorDefArray[i];
    m.x = r.left;
    m.y = r.top;
    m.width = r.width;
    m.height = r.height;
    m.is_primary = r.primary != 0 ? 1 : 0;
    m.orig_screen = static_cast<UINT32>(i);
    minLeft = std::min<int64_t>(minLeft, r.left);
    minTop = std::min<int64_t>(minTop, r.top);
    maxRight = std::max<int64_t>(maxRight, static_cast<int64_t>(r.left) + r.width);
    maxBottom = std::max<int64_t>(maxBottom, static_cast<int64_t>(r.top) + r.height);
  }
  const int64_t width = maxRight - minLeft;
  const int64_t height = maxBottom - minTop;
  if (width > UINT32_MAX || height > UINT32_MAX) return 0;
  const bool ok = freerdp_settings_set_uint32(settings, FreeRDP_MonitorCount, static_cast<UINT32>(count)) &&
                  freerdp_settings_set_bool(settings, FreeRDP_UseMultimon, TRUE) &&
                  freerdp_settings_set_bool(settings, FreeRDP_ForceMultimon, TRUE) &&
                  freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, static_cast<UINT32>(width)) &&
                  freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, static_cast<UINT32>(height));
  return ok ? 1 : 0;
}

// Hands a newly opened channel to the part that uses it; a name not listed is ignored. The
// interface pointer's type depends on the name, so each cast belongs to its comparison.
void ChannelConnected(RdpSession* session, const char* name, void* iface) {
  if (session == nullptr || name == nullptr) return;
  SessionState* s = session->state;
  rdpGdi* gdi = session->common.context.gdi;
  if (std::strcmp(name, DISP_DVC_CHANNEL_NAME) == 0) {
    // Stored before the event is raised, so a callback that reacts at once already finds the
    // display channel.
    s->disp.store(static_cast<DispClientContext*>(iface));
    RaiseEvent(s, 5, 1, 0);
  } else if (std::strcmp(name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
    ClipAttach(session, static_cast<CliprdrClientContext*>(iface));
  } else if (std::strcmp(name, RAIL_SVC_CHANNEL_NAME) == 0) {
    RailChannelConnected(session, static_cast<RailClientContext*>(iface));
  } else if (std::strcmp(name, RDPGFX_DVC_CHANNEL_NAME) == 0) {
    auto* gfx = static_cast<RdpgfxClientContext*>(iface);
    // The setup comes before the hook, which is put on only if the graphics context has its custom
    // pointer set.
    RailInitGraphics(session, gdi, gfx);
    if (gfx != nullptr && gfx->custom != nullptr) HookGraphicsPipeline(session, gfx);
  } else if (std::strcmp(name, GEOMETRY_DVC_CHANNEL_NAME) == 0) {
    // Geometry and video draw through gdi, so they are left alone while there is none.
    if (gdi != nullptr) gdi_video_geometry_init(gdi, static_cast<GeometryClientContext*>(iface));
  } else if (std::strcmp(name, VIDEO_CONTROL_DVC_CHANNEL_NAME) == 0) {
    if (gdi != nullptr) gdi_video_control_init(gdi, static_cast<VideoClientContext*>(iface));
  } else if (std::strcmp(name, VIDEO_DATA_DVC_CHANNEL_NAME) == 0) {
    if (gdi != nullptr) gdi_video_data_init(gdi, static_cast<VideoClientContext*>(iface));
  }
}

// Undoes ChannelConnected name by name. A closed display channel only clears the pointer; no event
// is raised.
void ChannelDisconnected(RdpSession* session, const char* name, void* iface) {
  if (session == nullptr || name == nullptr) return;
  SessionState* s = session->state;
  rdpGdi* gdi = session->common.context.gdi;
  if (std::strcmp(name, DISP_DVC_CHANNEL_NAME) == 0) {
    s->disp.store(nullptr);
  } else if (std::strcmp(name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
    ClipDetach(session);
  } else if (std::strcmp(name, RAIL_SVC_CHANNEL_NAME) == 0) {
    RailChannelDisconnected(session, static_cast<RailClientContext*>(iface));
  } else if (std::strcmp(name, RDPGFX_DVC_CHANNEL_NAME) == 0) {
    auto* gfx = static_cast<RdpgfxClientContext*>(iface);
    // Taken off before the pipeline is torn down, the reverse of the order used on connecting.
    UnhookGraphicsPipeline(session, gfx);
    if (gdi != nullptr && gfx != nullptr) gdi_graphics_pipeline_uninit(gdi, gfx);
  } else if (std::strcmp(name, GEOMETRY_DVC_CHANNEL_NAME) == 0) {
    if (gdi != nullptr) gdi_video_geometry_uninit(gdi, static_cast<GeometryClientContext*>(iface));
  } else if (std::strcmp(name, VIDEO_CONTROL_DVC_CHANNEL_NAME) == 0) {
    if (gdi != nullptr) gdi_video_control_uninit(gdi, static_cast<VideoClientContext*>(iface));
  } else if (std::strcmp(name, VIDEO_DATA_DVC_CHANNEL_NAME) == 0) {
    if (gdi != nullptr) gdi_video_data_uninit(gdi, static_cast<VideoClientContext*>(iface));
  }
}

// All the verify callbacks end here. The result is the decision's accept value, where 0 refuses.
// The caller's callback is only told: its answer is not read, and the decision has already been
// made.
int VerifyServerCertificate(RdpSession* session, const char* host, uint16_t port, const std::string& sha256,
                            const std::string& sha1, const std::string& commonName) {
  if (session == nullptr) return 0;
  SessionState* s = session->state;
  const CertDecision d = DecideCertificate(s->pins, s->strict != 0, host, port, sha256, sha1);
  // Refuses without a callback and without storing a refusal, so EndCode falls through to its
  // other rules.
  if (!d.report) return 0;
  // The text pointers are only good during the call; a callback that wants to keep them must copy.
  if (Calls(s) && s->onCert != nullptr) s->onCert(s->user, host, port, sha256.c_str(), commonName.c_str(), d.kind);
  // Kept because FreeRDP would report only a general connection failure. A changed certificate
  // gets its own code, and any other reported refusal counts as untrusted.
  if (d.accept == 0) s->certificateRefusal = d.kind == CertChanged ? QV_ERROR_RDP_CERT_CHANGED : QV_ERROR_RDP_CERT_UNTRUSTED;
  return d.accept;
}

int VerifyPemCertificate(RdpSession* session, const uint8_t* pem, size_t length, const char* host, uint16_t port) {
  if (host == nullptr || pem == nullptr) return 0;
  std::string sha256, sha1, commonName;
  // A certificate that cannot be read is refused before the pins are looked at, and the caller is
  // not told of it.
  if (!PemCertificateInfo(pem, length, sha256, sha1, commonName)) return 0;
  return VerifyServerCertificate(session, host, port, sha256, sha1, commonName);
}

}  // namespace Pylonar::Rdp
