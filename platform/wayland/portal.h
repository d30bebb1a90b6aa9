// The desktop portal's screen cast on the session bus: whether this is a Wayland session and
// what the portal offers, and a screen-cast session (sources chosen by the portal or the
// person, the PipeWire streams and the remote they are read from, the token that restores the
// same choice without asking again). And the portal's remote desktop: pointer, keyboard and
// touch on the monitors of its own screen cast, for desktops whose compositor offers no
// virtual devices of its own (GNOME, KDE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/virtual_input.h"

namespace Pylonar::Platform::Wayland {

// Source and cursor kinds as the portal numbers them (bit masks).
namespace Cast {
inline constexpr uint32_t Monitor = 1, Window = 2, Virtual = 4;
inline constexpr uint32_t CursorHidden = 1, CursorEmbedded = 2, CursorMetadata = 4;
}  // namespace Cast

// XDG_SESSION_TYPE is "wayland", or it is unset and WAYLAND_DISPLAY is set.
bool IsWaylandSession();
// Whether a portal request's error says that the person declined (the dialog cancelled).
bool IsDeclined(const std::string& error);

// Where the portals' restore tokens live between sessions, one per kind of session (the kinds
// below): by default a file of the user's configuration folder, readable by the user alone.
inline constexpr const char* CastTokenKind = "screen-cast";
inline constexpr const char* RemoteTokenKind = "remote-desktop";
struct TokenStore {
  std::function<std::string(const std::string& kind)> load;
  std::function<void(const std::string& kind, const std::string& token)> save;
};
void SetTokenStore(TokenStore store);
// A line kept in a file of the user's configuration folder (pylonar/<name>) that only the user
// may read: empty when there is none or it is longer than `maxSize`. Saving an empty line
// removes the file; false when it could not be written.
std::string LoadKeptLine(const std::string& name, size_t maxSize);
bool SaveKeptLine(const std::string& name, const std::string& line);
std::string LoadToken(const std::string& kind);
void SaveToken(const std::string& kind, const std::string& token);

// What the screen-cast portal of the session bus offers; `present` false when there is none.
struct CastOffer {
  bool present = false;
  uint32_t version = 0, sourceTypes = 0, cursorModes = 0;
};
CastOffer QueryCastOffer();

// One stream of a started cast: its PipeWire node and where it sits on the desktop (0 x 0
// when the portal did not say).
struct CastStream {
  uint32_t node = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t sourceType = 0;
};

// A started screen cast, the portal's or the compositor's own: its streams and the PipeWire
// remote they are read from.
class ScreenCast {
 public:
  virtual ~ScreenCast() = default;
  virtual const std::vector<CastStream>& Streams() const = 0;
  // The PipeWire remote of the cast: a new descriptor the caller owns, -1 on failure.
  virtual int OpenRemote(std::string& error) = 0;
};

struct CastRequest {
  uint32_t types = Cast::Monitor;
  bool multiple = false;
  // The cursor as metadata when the portal offers it, else drawn into the picture.
  bool cursorMetadata = true;
  // Kept by the portal until revoked (persist mode 2), restored with this token.
  std::string restoreToken;
  int32_t timeoutMs = 60000;  // the person may be asked
};

class CastSession final : public ScreenCast {
 public:
  // Creates a session, selects the sources and starts it; null with `error` set when the
  // portal is missing, the person declined or the portal gave no stream.
  static std::unique_ptr<CastSession> Open(const CastRequest& request, std::string& error);
  ~CastSession() override;
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  const std::vector<CastStream>& Streams() const override { return streams_; }
  // The token for the next session (empty when the portal gave none).
  const std::string& RestoreToken() const { return token_; }
  uint32_t CursorMode() const { return cursorMode_; }
  int OpenRemote(std::string& error) override;

 private:
  struct Bus;
  CastSession();
  std::unique_ptr<Bus> bus_;
  std::string session_;
  std::vector<CastStream> streams_;
  std::string token_;
  uint32_t cursorMode_ = 0;
};

// Device kinds of the remote desktop as the portal numbers them (bit masks).
namespace Remote {
inline constexpr uint32_t Keyboard = 1, Pointer = 2, Touchscreen = 4;
}  // namespace Remote

struct RemoteDesktopOffer {
  bool present = false;
  uint32_t version = 0, devices = 0;
};
RemoteDesktopOffer QueryRemoteDesktopOffer();

struct RemoteDesktopRequest {
  uint32_t devices = Remote::Keyboard | Remote::Pointer | Remote::Touchscreen;
  // Kept by the portal until revoked (persist mode 2), restored with this token.
  std::string restoreToken;
  int32_t timeoutMs = 60000;  // the person may be asked
};

// Opens a remote-desktop session with the devices the portal offers of those asked, and a cast
// of every monitor (the places absolute moves land on). `token` gets the token for the next
// session (empty when the portal gave none). Null with `error` set when the portal is missing,
// the person declined or the portal gave no device or no stream.
std::unique_ptr<VirtualInput> OpenRemoteDesktop(const RemoteDesktopRequest& request, std::string& token,
                                               std::string& error);

}  // namespace Pylonar::Platform::Wayland
