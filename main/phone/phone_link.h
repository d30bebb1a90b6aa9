// What the device link's layers know of the phone link: the notes it reports to the windows
// (phone_notes.h). The phone link itself (its receiver, which implements PylonarLink's
// IReceiver, and the drive host) comes with its own work.
#pragma once

namespace Pylonar::Link {

class PhoneLink {
 public:
  // What the phone link reports to the windows (phone_notes.h).
  struct Note;
};

}  // namespace Pylonar::Link
