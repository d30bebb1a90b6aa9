// What the windows use of the phone link: the notes it reports (files, a text, the clipboard
// or a picture arrived; a transfer under way, done or failed) and the devices it knows, with
// the two ways of sending to one of them. Only the interface is declared here; the phone link
// comes with its own work and hands the program one `PhoneDevices` at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/phone/phone_link.h"

namespace Pylonar::Link {

struct Peer;

struct PhoneLink::Note {
  enum class Kind { Files, Text, Clip, Picture, Sending, Sent, Failed, Receiving };
  Kind kind = Kind::Text;
  std::string Device;              // the phone's display name
  std::vector<std::string> Names;  // Files: the received file names
  std::string Folder;              // Files: where they were saved
  std::string FileName;            // Sending, Receiving
  int64_t Done = 0;                // Sending, Receiving: bytes so far
  int64_t Total = 0;               // Sending, Receiving: bytes in all
  int32_t Count = 0;               // Sent: files sent, 0 when what was sent was no file
  std::string Reason;              // Failed
};

class PhoneDevices {
 public:
  virtual ~PhoneDevices() = default;
  // The known devices in the link's order (the live ones and the remembered ones).
  virtual std::vector<Peer> Peers() = 0;
  virtual bool IsLinked(const Peer& peer) = 0;
  // Linked now, or seen within the last 12 hours on a local network.
  virtual bool IsNearby(const Peer& peer) = 0;
  // The name, made unique among the devices.
  virtual std::string DisplayName(const Peer& peer) = 0;
  // Sends files and folders (with their content); progress and results come back as notes.
  virtual void SendFiles(const Peer& peer, const std::vector<std::string>& paths) = 0;
  // Sends this PC's clipboard: a picture when it holds one, else its text.
  virtual void SendClipboard(const Peer& peer) = 0;
  // Raised on any thread when the devices or their state change.
  boost::signals2::signal<void()> Changed;
  // Raised on the link's threads with a note for the windows.
  boost::signals2::signal<void(const PhoneLink::Note&)> Noted;
};

}  // namespace Pylonar::Link
