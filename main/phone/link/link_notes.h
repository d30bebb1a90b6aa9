// The phone link's notes for the person (sends and what phones gave), the receivers that
// serve links with the program's neighbours, and the last text and clipboard a phone gave
// (the clipboard sharing never sends those back).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>

#include "main/phone/phone_notes.h"
#include "main/serve/phone/phone_receiver.h"

namespace Pylonar::Link {

class LinkNotes {
 public:
  // What a receiver asks of the program (clipboard, folders); the note hooks are these notes'.
  explicit LinkNotes(PhoneReceiver::Host receiver) : receiver_(std::move(receiver)) {}

  void Post(const PhoneLink::Note& note);
  // Raised on the caller's or a background thread.
  boost::signals2::signal<void(const PhoneLink::Note&)> Noted;
  std::string LastText();
  std::string LastClip();
  std::unique_ptr<PhoneReceiver> NewReceiver();

 private:
  PhoneReceiver::Host receiver_;
  std::mutex mu_;
  std::string lastText_, lastClip_;
};

}  // namespace Pylonar::Link
