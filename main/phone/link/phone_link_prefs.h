// The phone link's settings.
#pragma once

#include "main/base/prefs.h"

namespace Pylonar::Link::PhoneLinkPrefs {

inline constexpr const char* OutsideAccessKey = "phoneLinkOutside";   // default off
inline constexpr const char* DialPhonesKey = "phoneLinkDialLocal";    // default on
inline constexpr const char* RemoteLinesKey = "phoneLinkRemoteLines"; // default on
// The host name or address of this PC as the person gives it for outside access.
inline constexpr const char* PublicHostKey = "phoneLinkPublicHost";
// The service that answers a GET with the caller's public address (HTTPS only).
inline constexpr const char* EchoUrlKey = "phoneLinkEchoUrl";
inline constexpr const char* EchoUrlDefault = "https://ip.pylonar.net/";

inline bool OutsideAccess() { return Base::Prefs::GetBool(OutsideAccessKey, false); }
inline bool DialPhones() { return Base::Prefs::GetBool(DialPhonesKey, true); }
inline bool RemoteLines() { return Base::Prefs::GetBool(RemoteLinesKey, true); }

}  // namespace Pylonar::Link::PhoneLinkPrefs
