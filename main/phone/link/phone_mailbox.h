// The phone link's note mailbox: the notes addressed to this PC, read every hour while the
// live hub is connected (1, 2, 5, then 15 minutes apart otherwise) and at once when the hub
// says notes wait; a note the hub brings whole is taken without reading the mailbox. Stale notes are deleted; fresh browser offers, UI automation requests and
// line requests without an answer are claimed once and handled on their own thread. A line
// request is answered only for a device of the account.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/rtc_remote_link.h"
#include "main/phone/link/link_notes.h"
#include "main/phone/link/mailbox_takers.h"
#include "main/phone/link/phone_account.h"
#include "main/phone/link/phone_roster.h"
#include "main/phone/link/phone_tasks.h"

namespace Pylonar::Link {

class PhoneMailbox {
 public:
  // Kinds of mailbox notes this PC takes.
  static constexpr const char* WebOfferKind = "web-offer";
  // The element client's kind text (its note keys begin with it too).
  static constexpr const char* UiaKind = "uia:";
  static constexpr int64_t HubInboxMs = 3'600'000;

  using Hook = std::function<void(const std::string&, const nlohmann::json&)>;
  struct Neighbours {
    std::shared_ptr<PhoneAccount> account;
    // A browser's offer and a UI automation request (key, note); an empty hook hands the note
    // to the taker in place in `takers` at the time, if any.
    Hook webOffer, uiaRequest;
    std::shared_ptr<MailboxTakers> takers;
    RtcRoutes rtcRoutes;
  };

  PhoneMailbox(Neighbours n, PhoneRoster& roster, LinkNotes& notes, PhoneTasks& tasks, Cloud::StopFlag& closing);

  // One pass over the notes addressed to this PC.
  void Inbox();
  // Handles one note.
  void Take(const std::string& key, const nlohmann::json& note, int64_t nowMs, const std::string& linkId);
  // A hub message about waiting notes: the next cycle refreshes the lists and, while the link
  // runs, one mailbox pass starts at once (a pass asked for while one runs follows it once).
  void OnNotesWaiting();
  // A note the hub brought whole: taken as a mailbox pass would take it, while the link runs.
  void OnNoteArrived(const std::string& key, const nlohmann::json& note);
  // The run's passes until `stop`.
  void InboxLoop(Cloud::StopFlag& stop);

  // Line requests left unanswered because their caller is no device of the account (or is
  // this PC).
  int64_t LinesLeft() const { return linesLeft_.load(); }

 private:
  bool Claim(const std::string& key);
  void Release(const std::string& key);
  void Handle(const std::string& key, const nlohmann::json& note, const Hook& hook, const std::string& what);

  Neighbours n_;
  PhoneRoster& roster_;
  LinkNotes& notes_;
  PhoneTasks& tasks_;
  Cloud::StopFlag& closing_;
  std::atomic<int64_t> linesLeft_{0};
  std::mutex claimMu_;
  std::set<std::string> inFlight_;
  std::mutex wakeMu_;
  bool inboxRunning_ = false, inboxAgain_ = false;  // under wakeMu_
};

}  // namespace Pylonar::Link
