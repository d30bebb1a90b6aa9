#include "main/phone/link/phone_mailbox.h"

#include "main/base/app.h"
#include "main/phone/link/phone_link_prefs.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }
}  // namespace

PhoneMailbox::PhoneMailbox(Neighbours n, PhoneRoster& roster, LinkNotes& notes, PhoneTasks& tasks, Cloud::StopFlag& closing)
    : n_(std::move(n)), roster_(roster), notes_(notes), tasks_(tasks), closing_(closing) {}

bool PhoneMailbox::Claim(const std::string& key) {
  std::lock_guard lock(claimMu_);
  return inFlight_.insert(key).second;
}

void PhoneMailbox::Release(const std::string& key) {
  std::lock_guard lock(claimMu_);
  inFlight_.erase(key);
}

void PhoneMailbox::Inbox() {
  const std::string linkId = roster_.LinkId();
  if (linkId.empty()) {
    Log("the mailbox is not read while the link is off");
    return;
  }
  const int64_t now = Sys::UnixMs();
  for (const auto& [key, note] : n_.account->NotesFor(n_.account->DeviceId())) Take(key, note, now, linkId);
}

void PhoneMailbox::InboxLoop(Cloud::StopFlag& stop) {
  int n = 0;
  while (!stop.Requested()) {
    try {
      Inbox();
    } catch (const std::exception& e) {
      Log(std::string("the mailbox could not be read: ") + e.what());
    }
    int64_t wait = HubInboxMs;
    if (n_.account->HubConnected()) {
      n = 0;
    } else {
      ++n;
      wait = n <= 3 ? 60'000 : n <= 6 ? 120'000 : n <= 10 ? 300'000 : 900'000;
    }
    Cloud::ClockSleep(wait, &stop);
  }
}

void PhoneMailbox::OnNotesWaiting() {
  roster_.Outdate();
  if (roster_.LinkId().empty()) return;
  {
    std::lock_guard lock(wakeMu_);
    if (inboxRunning_) {
      inboxAgain_ = true;
      return;
    }
    inboxRunning_ = true;
  }
  tasks_.Spawn([this] {
    for (;;) {
      try {
        Inbox();
      } catch (const std::exception& e) {
        Log(std::string("the mailbox could not be read: ") + e.what());
      }
      std::lock_guard lock(wakeMu_);
      if (!inboxAgain_ || closing_.Requested()) {
        inboxRunning_ = inboxAgain_ = false;
        return;
      }
      inboxAgain_ = false;
    }
  });
}

void PhoneMailbox::OnNoteArrived(const std::string& key, const Json& note) {
  roster_.Outdate();
  const std::string linkId = roster_.LinkId();
  if (linkId.empty() || closing_.Requested()) return;
  // Off the hub's thread: a stale note is deleted at the service.
  tasks_.Spawn([this, key, note, linkId] { Take(key, note, Sys::UnixMs(), linkId); });
}

void PhoneMailbox::Handle(const std::string& key, const Json& note, const Hook& hook, const std::string& what) {
  tasks_.Spawn([this, key, note, hook, what] {
    try {
      if (hook) hook(key, note);
    } catch (const std::exception& e) {
      Log(what + " failed: " + e.what());
    }
    Release(key);
  });
}

void PhoneMailbox::Take(const std::string& key, const Json& note, int64_t nowMs, const std::string& linkId) {
  if (!RemoteLink::IsFresh(note, nowMs)) {
    n_.account->Notes().DeleteNote(key);
    return;
  }
  if (!note.is_object() || note.contains(RemoteLink::AnswerKey)) return;
  auto kind = note.find(RemoteLink::KindKey);
  const std::string k = kind != note.end() && kind->is_string() ? kind->get<std::string>() : std::string();
  if (k == WebOfferKind) {
    if (!Claim(key)) return;
    Handle(key, note, n_.webOffer ? n_.webOffer : n_.takers ? n_.takers->webOffers.Get() : nullptr, "a browser's offer");
  } else if (k == UiaKind) {
    if (!Claim(key)) return;
    auto hook = n_.uiaRequest ? n_.uiaRequest : n_.takers ? n_.takers->uiaRequests.Get() : nullptr;
    Log("UI automation request " + key.substr(0, 9) + (hook ? "" : " (no UI automation host)"));
    Handle(key, note, hook, "a UI automation request");
  } else if (k == RemoteLink::LineKind && PhoneLinkPrefs::RemoteLines()) {
    if (!Claim(key)) return;
    tasks_.Spawn([this, key, note, linkId] {
      try {
        // Only a device of the account gets an answer.
        const std::string caller = note.value(RemoteLink::CallerIdKey, std::string());
        if (roster_.IsAccountDevice(caller)) {
          auto receiver = notes_.NewReceiver();
          RemoteLink::Answer(linkId, n_.account->DeviceId(), n_.account->DeviceName(), *receiver, note,
                             n_.account->Notes(), key, n_.rtcRoutes);
        } else {
          Log("a line request of " + caller + " was left: no device of the account");
          ++linesLeft_;
        }
      } catch (...) {
      }
      Release(key);
    });
  }
}

}  // namespace Pylonar::Link
