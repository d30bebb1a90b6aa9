// The texts and tones of notice rows and dialogs that depend on the local clock or the palette.
#pragma once

#include <cstdint>

#include <QString>

#include "main/kit/tone.h"
#include "main/ui/notices/notice_rules.h"

namespace Pylonar::UI {

// Today, yesterday, or the date, for a Unix ms time (local calendar; `nowUnixMs` 0 = the clock).
QString NoticeDayLabel(int64_t unixMs, int64_t nowUnixMs = 0);
// Just now, whole minutes under an hour, else the local clock time.
QString NoticeRelativeTime(int64_t unixMs, int64_t nowUnixMs = 0);
Tone NoticeTone(NoticeRules::LookTone tone);

}  // namespace Pylonar::UI
