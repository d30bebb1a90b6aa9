// The helped PC's side of a remote support session: it makes a room and shows its code, or
// joins the room of a helper by the helper's 9-digit code, talks to the room service over
// HTTPS (RoomClient, support_room_client.h), asks the local user whether to let the helper in
// and how far, answers the helper's WebRTC offer and hands the opened data channel to the web
// remote session in support mode.
// It sends and reads no channel message itself.
//
// One object belongs to one support window, which sets the two questions and subscribes to
// Changed. Public operations come from the window's thread; the poll loop, the offers and
// the serving run on threads of their own, and Changed is raised on whichever thread changed
// the phase. Stale work is dropped by comparison: the offer serial, the generation of the
// serving session and the identity of the current peer.
//
// Its jobs are parts of their own (SupportEntry, RoomPoll, SupportOffers, SupportSessions), over
// one state under one lock (SupportState). The static text helpers clean every display text
// that comes from another party.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "main/serve/support/support_entry.h"
#include "main/serve/support/support_offers.h"
#include "main/serve/support/support_peer.h"
#include "main/serve/support/support_poll.h"
#include "main/serve/support/support_room_client.h"
#include "main/serve/support/support_sessions.h"
#include "main/serve/support/support_state.h"

namespace Pylonar::Companion {

class Support : public std::enable_shared_from_this<Support> {
 public:
  using Phase = SupportPhase;

  static constexpr int64_t FailureWaitMs = RoomPoll::FailureWaitMs;
  static constexpr int64_t TeardownWaitMs = 3000;
  static constexpr int HelperNameMax = 40;

  using AskAcceptFn = SupportOffers::AskAcceptFn;
  using AskFileFn = SupportSessions::AskFileFn;
  using AskControlFn = SupportSessions::AskControlFn;

  using Neighbours = SupportServing::Neighbours;
  static std::shared_ptr<Support> Create(Neighbours n);
  ~Support();
  Support(const Support&) = delete;
  Support& operator=(const Support&) = delete;

  std::future<void> Make();
  std::future<void> Join(const std::string& code);
  void Cancel(const std::string& message);
  std::future<void> Close();
  void End(const std::string& message, bool notify, const std::string& reason);

  // Set by the window before Make or Join.
  void SetAskAccept(AskAcceptFn fn);
  void SetAskFile(AskFileFn fn);
  void SetAskControl(AskControlFn fn);

  Phase GetPhase() const;
  std::string Status() const;
  std::string Code() const;
  std::string HelperName() const;
  std::string HelperLabel() const;
  bool ViewOnly() const;
  uint32_t Serial() const;
  int64_t Deadline() const;
  // The end (tick ms) of the hold the program's request guard put on the room calls, 0 when
  // there was none: until then a new room is not made, since its polls would be refused.
  int64_t HeldUntil() const;

  boost::signals2::signal<void()> Changed;

  // The cleaning of display texts that come from another party, and the code mask
  // (support_text.cpp).
  static std::string CleanText(const std::string& text, int maximum);
  static std::string CleanLabel(const std::string& text);
  static std::string Mask(const std::string& code);
  // This PC's name for the helper: the variable PYLONAR_SUPPORT_NAME, else the host name.
  static std::string HostName();

 private:
  // The parts do the object's jobs, each on the state under its lock.
  friend class SupportEntry;
  friend class RoomPoll;
  friend class SupportOffers;
  friend class SupportSessions;

  explicit Support(Neighbours n) : n_(std::move(n)) {}
  void SetPhase(Phase phase, const std::string& text);
  // Shows `phase` only while the room's work `cancel` is live and `current` (called under the
  // lock) holds: the check and the change are one step under the state's lock, so that a room
  // ended meanwhile keeps its end. False when it was not shown.
  bool SetLivePhase(const Sys::CancelSource& cancel, Phase phase, const std::string& text,
                    const std::function<bool()>& current = {});
  // The phase and its text, under the state's lock; Announce logs and raises Changed after it.
  void SetPhaseLocked(Phase phase, const std::string& text);
  void Announce(Phase phase, const std::string& text);
  // The test seam before a phase of the room's set-up is shown.
  void BeforeLivePhase(Phase phase) const;
  // The end call of a room left, on the calling thread; its failure is logged.
  void EndRoom(const std::string& id, const std::string& token, const std::string& reason);

  const Neighbours n_;
  const RoomClient rooms_;
  SupportState state_;
  // Making and joining rooms, the helper's offers, the serving sessions.
  SupportEntry entry_{*this};
  SupportOffers offers_{*this};
  SupportSessions sessions_{*this};
};

}  // namespace Pylonar::Companion
