// Texts, links, pictures and clipboard contents sent to phones, the carried pushes through
// the mailbox for a phone that is not on the LAN, and the sharing of this PC's clipboard with
// the linked phones (never what a phone gave, nor what looks like a password).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/peer.h"
#include "main/phone/link/link_notes.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_calls.h"
#include "main/phone/link/phone_roster.h"
#include "main/phone/link/phone_tasks.h"

namespace Pylonar::Link {

class PhoneSends {
 public:
  // Carried pushes: a sealed mailbox note that the phone acknowledges.
  static constexpr size_t CarriedMaxBytes = 1500;
  static constexpr int64_t CarriedWaitMs = 20'000;
  static constexpr const char* CarriedKind = "carried";
  static constexpr const char* CarriedAckKey = "ack";
  static constexpr const char* CarriedDelivered = "delivered";
  static constexpr const char* CarriedLabel = "pylonar-carried/v1";
  static constexpr int64_t ClipboardPollMs = 1500;

  struct Parts {
    PhoneRoster& roster;
    PhoneCalls& calls;
    LinkNotes& notes;
    PhoneTasks& tasks;
  };
  // foregroundProgram: the program of the foreground window (lower case); none: no program is checked.
  PhoneSends(std::shared_ptr<PhoneAccount> account, Parts parts, std::function<std::string()> foregroundProgram);

  // Each on its own thread; the person's sends report notes.
  // A text (asClip: for the phone's clipboard). Not quiet: a carried push first, else a link
  // on the LAN or over a line; quiet: the LAN only and no notes.
  void SendText(const Peer& phone, const std::string& text, bool quiet, bool asClip);
  // An http or https link.
  void SendUrl(const Peer& phone, const std::string& text);
  void SendImage(const Peer& phone, const std::vector<uint8_t>& png);
  // This PC's clipboard: its picture, else its text.
  void SendClipboard(const Peer& phone);
  // The same on the caller's thread.
  void SendTextNow(const Peer& phone, const std::string& text, bool quiet, bool asClip);
  bool SendUrlNow(const Peer& phone, const std::string& text);
  void SendImageNow(const Peer& phone, const std::vector<uint8_t>& png);
  // Clipboard text to a phone on the LAN; only logged.
  void SendClipNow(const Peer& phone, const std::string& text);

  // Whether clipboard text is held back: a password manager is in front, or the text looks
  // like a password (16 to 64 characters without white space, three of the four classes of
  // lower case, upper case, digits and others, not a web address).
  bool LooksSecret(const std::string& text);
  // Offers the item through the mailbox to a phone that is not on the LAN: true when the phone
  // acknowledged it within 20 s. The note is always deleted.
  bool PushCarried(const Peer& phone, const std::string& kind, const std::string& payload);
  // The key of a carried push: SHA-256 of the label and the link secret.
  static std::array<uint8_t, 32> CarriedKey(const std::vector<uint8_t>& secret);
  // Base64 of nonce, ciphertext and tag of AES-256-GCM over `inner`, the note id as associated data.
  static std::string SealCarried(const std::vector<uint8_t>& secret, const std::string& id, const std::string& inner);

  // Shares the clipboard's new texts with the linked phones while the setting is on, until `stop`.
  void WatchClipboard(Cloud::StopFlag& stop);

 private:
  std::shared_ptr<PhoneAccount> account_;
  Parts p_;
  std::function<std::string()> foregroundProgram_;
};

}  // namespace Pylonar::Link
