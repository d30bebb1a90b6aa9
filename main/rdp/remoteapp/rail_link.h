// The RemoteApp side of one RDP surface: registers the library's RemoteApp callback for the
// surface's session, turns each record into a RailMsg on the UI thread, merges the frequent
// window-picture updates into one flush per UI turn, and sends the RemoteApp orders.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/rdp/remoteapp/rail_msg.h"

class QKeyEvent;

namespace Pylonar::Rdp {

class FreeRdpSurface;

// One window whose picture changed: the dirty rectangle in the window's own pixels and the
// size of its picture in the library.
struct RailWindowUpdate {
  uint32_t WindowId = 0;
  RailRect Rect;
  int32_t Width = 0, Height = 0;
};

// What the RemoteApp session sends to the server and copies from the library.
class RailSender {
 public:
  virtual ~RailSender() = default;
  virtual bool HasSession() const = 0;
  virtual bool Exec(const std::string& program, const std::string& arguments) = 0;
  virtual bool Activate(uint32_t windowId, bool enabled) = 0;
  virtual bool Command(uint32_t windowId, int32_t command) = 0;
  virtual bool AppId(uint32_t windowId) = 0;
  virtual bool WorkArea(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual bool Language(int32_t languageId, int32_t keyboardLayout) = 0;
  virtual bool NotifyEvent(uint32_t windowId, uint32_t iconId, uint32_t message) = 0;
  // Pointer input in remote desktop pixels (negative coordinates are raised to 0).
  virtual void Mouse(int32_t flags, int32_t x, int32_t y, bool extended) = 0;
  // A new size and scale of the remote desktop (the local screen changed).
  virtual void Resize(int32_t width, int32_t height, int32_t scale) = 0;
  // Copies a rectangle of the window's picture into `picture` (ARGB32, the picture's size).
  virtual bool Copy(uint32_t windowId, QImage& picture, RailRect rect) = 0;
  // A key of a local RemoteApp window, sent as the surface sends its own keys.
  virtual void Key(QKeyEvent* event) = 0;
};

class RailLink : public RailSender {
 public:
  explicit RailLink(FreeRdpSurface* surface);
  ~RailLink() override;

  // Registers the callback and holds the server's start of the program back (the session
  // launches it itself); false without a session or when the library refuses.
  bool StartRail(std::function<void(const RailMsg&)> onMessage,
                 std::function<void(const std::vector<RailWindowUpdate>&)> onFrames);
  int64_t FrameCount() const { return frames_; }

  bool HasSession() const override;
  bool Exec(const std::string& program, const std::string& arguments) override;
  bool Activate(uint32_t windowId, bool enabled) override;
  bool Command(uint32_t windowId, int32_t command) override;
  bool AppId(uint32_t windowId) override;
  bool WorkArea(int32_t x, int32_t y, int32_t width, int32_t height) override;
  bool Language(int32_t languageId, int32_t keyboardLayout) override;
  bool NotifyEvent(uint32_t windowId, uint32_t iconId, uint32_t message) override;
  void Mouse(int32_t flags, int32_t x, int32_t y, bool extended) override;
  void Resize(int32_t width, int32_t height, int32_t scale) override;
  bool Copy(uint32_t windowId, QImage& picture, RailRect rect) override;
  void Key(QKeyEvent* event) override;

  // The library's callback (any thread); `user` is the session's user pointer.
  static void OnRail(void* user, const void* record);
  // One record as the callback takes it, for this link (tests drive it directly).
  void Take(const RailRecord& record);

 private:
  struct Shared;
  void Flush();

  FreeRdpSurface* surface_;
  std::shared_ptr<Shared> shared_;
  int64_t frames_ = 0;
};

}  // namespace Pylonar::Rdp
