#include "main/phone/link/link_notes.h"

#include "main/base/app.h"

namespace Pylonar::Link {

void LinkNotes::Post(const PhoneLink::Note& note) {
  using K = PhoneLink::Note::Kind;
  if (note.kind == K::Sent) Base::App::Log("Phone link: sent to " + note.Device);
  if (note.kind == K::Failed) Base::App::Log("Phone link: sending to " + note.Device + " failed: " + note.Reason);
  Noted(note);
}

std::string LinkNotes::LastText() {
  std::lock_guard lock(mu_);
  return lastText_;
}

std::string LinkNotes::LastClip() {
  std::lock_guard lock(mu_);
  return lastClip_;
}

std::unique_ptr<PhoneReceiver> LinkNotes::NewReceiver() {
  PhoneReceiver::Host host = receiver_;
  host.post = [this](const PhoneLink::Note& note) { Post(note); };
  host.lastText = [this](const std::string& t) {
    std::lock_guard lock(mu_);
    lastText_ = t;
  };
  host.lastClip = [this](const std::string& t) {
    std::lock_guard lock(mu_);
    lastClip_ = t;
  };
  return std::make_unique<PhoneReceiver>(std::move(host));
}

}  // namespace Pylonar::Link
