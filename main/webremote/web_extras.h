// Everything of a remote session besides the picture and the input, in parts with one job
// each: the clipboard in both directions (ClipboardShare), files received from the peer
// (FileReceiver) and files sent to it (FileSender), and this PC's sound as compressed audio
// frames (SessionSound). One object serves one session and dies with it; callers reach the
// part they need.
//
// Owners: a browser desktop session (files are taken as they come, none is sent), a browser
// support session (support mode: the clipboard is shared only while sync is on, every offered
// file needs the person's approval, received files get a marker, files can be sent), and any
// other session that wants the clipboard part alone.
//
// Callbacks run on the parts' threads (worker, send task, clipboard watcher, audio); owners
// move their effects to their UI thread themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/webremote/clipboard_share.h"
#include "main/webremote/extras_wire.h"
#include "main/webremote/file_receiver.h"
#include "main/webremote/file_sender.h"
#include "main/webremote/session_sound.h"

namespace Pylonar::Web {

class WebExtras {
 public:
  using Json = nlohmann::json;
  using TextSender = std::function<bool(const Json&)>;
  using BytesSender = std::function<bool(const uint8_t*, size_t)>;
  enum class Mode { Session, Support };

  WebExtras(std::string peerName, TextSender text, BytesSender bytes, ClipboardShare::Desktop clipboard = {},
            Mode mode = Mode::Session);
  ~WebExtras();
  WebExtras(const WebExtras&) = delete;
  WebExtras& operator=(const WebExtras&) = delete;

  // Starts the clipboard watcher and the receiving worker; the parts' settings are made before.
  void Start();
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  ClipboardShare& Clipboard() { return clipboard_; }
  FileReceiver& Receiving() { return receiving_; }
  FileSender& Sending() { return sending_; }
  SessionSound& Sound() { return sound_; }

 private:
  std::atomic<bool> stopped_{false};
  ClipboardShare clipboard_;
  FileReceiver receiving_;
  FileSender sending_;
  SessionSound sound_;
};

}  // namespace Pylonar::Web
