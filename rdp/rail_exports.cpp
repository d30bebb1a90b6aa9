// The exported RemoteApp functions. Each one catches everything: no exception leaves the library.
#include "rdp/guard.h"
#include "rdp/qv_api.h"
#include "rdp/rail.h"
#include "rdp/session.h"

using namespace Pylonar::Rdp;

namespace {

// The body's result, or 0 without a session or when anything was thrown.
template <typename F>
int32_t OnSession(RdpSession* session, F&& body) noexcept {
  return Catching<int32_t>(0, [&] { return session != nullptr ? body() : 0; });
}

}  // namespace

extern "C" {

int32_t qv_on_rail(RdpSession* session, qv_rail_fn fn) {
  return OnSession(session, [&] { return RailCreate(session, fn); });
}

int32_t qv_rail_hold_start(RdpSession* session, int32_t value) {
  return OnSession(session, [&] { return RailHoldStart(session, value); });
}

int32_t qv_rail_exec(RdpSession* session, const char* program, const char* arguments) {
  return OnSession(session, [&] { return RailExec(session, program, arguments); });
}

int32_t qv_rail_activate(RdpSession* session, uint32_t windowId, int32_t enabled) {
  return OnSession(session, [&] { return RailActivate(session, windowId, enabled); });
}

int32_t qv_rail_command(RdpSession* session, uint32_t windowId, int32_t command) {
  return OnSession(session, [&] { return RailCommand(session, windowId, command); });
}

int32_t qv_rail_app_id(RdpSession* session, uint32_t windowId) {
  return OnSession(session, [&] { return RailAppId(session, windowId); });
}

int32_t qv_rail_language(RdpSession* session, int32_t languageId, int32_t keyboardLayout) {
  return OnSession(session, [&] { return RailLanguage(session, languageId, keyboardLayout); });
}

int32_t qv_rail_work_area(RdpSession* session, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return OnSession(session, [&] { return RailWorkArea(session, left, top, right, bottom); });
}

int32_t qv_rail_moved(RdpSession* session, uint32_t windowId, int32_t left, int32_t top, int32_t right,
                      int32_t bottom) {
  return OnSession(session, [&] { return RailMoved(session, windowId, left, top, right, bottom); });
}

int32_t qv_rail_system_menu(RdpSession* session, uint32_t windowId, int32_t x, int32_t y) {
  return OnSession(session, [&] { return RailSystemMenu(session, windowId, x, y); });
}

int32_t qv_rail_notify_event(RdpSession* session, uint32_t windowId, uint32_t iconId, uint32_t message) {
  return OnSession(session, [&] { return RailNotifyEvent(session, windowId, iconId, message); });
}

int32_t qv_rail_size(RdpSession* session, uint32_t windowId, int32_t* width, int32_t* height) {
  return OnSession(session, [&] { return RailSize(session, windowId, width, height); });
}

int32_t qv_rail_copy(RdpSession* session, uint32_t windowId, void* dst, int32_t dstStride, int32_t expectedWidth,
                     int32_t expectedHeight, int32_t x, int32_t y, int32_t width, int32_t height) {
  return OnSession(session, [&] {
    return RailCopy(session, windowId, dst, dstStride, expectedWidth, expectedHeight, x, y, width, height);
  });
}

}  // extern "C"
