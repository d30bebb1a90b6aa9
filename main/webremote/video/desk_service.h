// What a browser session's desktop side needs of the privileged service: whether it can be
// used, the secure desktop's frames (sign-in and lock screens, which only the service's
// helper can read), and moving this PC's session back to the console when it was
// disconnected. The program hands in one over its service link; tests hand in a recording
// one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "main/serve/input/viewer_input.h"

namespace Pylonar::Web {

// The secure desktop through the service: its frames, started and flowing, and the input that
// reaches it.
class SecureFeed {
 public:
  virtual ~SecureFeed() = default;
  // The frame size, even in both directions.
  virtual std::pair<int32_t, int32_t> FrameSize() = 0;
  // Pushes BGRx frames at `fps` until StopFrames (blocks the calling thread).
  virtual void Pump(const std::function<void(const uint8_t* bgra, int32_t width, int32_t height)>& push,
                    int32_t fps) = 0;
  virtual void StopFrames() = 0;
  virtual void Dispose() = 0;
  // Keys, buttons and the pointer on the secure desktop; none when only frames come.
  virtual std::shared_ptr<Companion::SecureRoute> Input() = 0;
  virtual void ReleaseModifiers() = 0;
};

class DeskService {
 public:
  // The answers of a console move.
  enum Move : int { Attached = 0, StillDetached = 1, NoReply = 2, Failed = 3 };
  virtual ~DeskService() = default;
  virtual bool Usable() = 0;
  // This PC's user session is not on the console (someone connected to it remotely left).
  virtual bool SessionDisconnected() = 0;
  // Brings the session to the console; `goOn` is asked while the service waits.
  virtual int MoveToConsole(std::function<bool()> goOn) = 0;
  // The console was taken for a browser: guard it against a person at the PC.
  virtual void ConsoleTaken() = 0;
  // Gives the console back (locks it, or disconnects it when locking fails); UI thread.
  virtual void ReleaseConsole() = 0;
  // Starts the secure desktop's frames; none when they do not flow.
  virtual std::shared_ptr<SecureFeed> OpenSecureFrames(std::function<bool()> alive) = 0;
};

}  // namespace Pylonar::Web
