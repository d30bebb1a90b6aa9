// Result codes of the stream library. They keep the numeric values that the error texts
// "%s (0x%08lX)" have always carried, so that logs and callers read the same numbers.
#pragma once

#include <cstdint>

namespace Pylonar::Stream {

using Code = uint32_t;

inline constexpr Code Ok = 0;
inline constexpr Code Fail = 0x80004005;            // unspecified failure
inline constexpr Code NotImplemented = 0x80004001;  // not possible on this source or device
inline constexpr Code OutOfMemory = 0x8007000E;
inline constexpr Code InvalidArg = 0x80070057;
inline constexpr Code NotFound = 0x887A0002;        // no such monitor or output
inline constexpr Code Unsupported = 0x887A0004;
inline constexpr Code CodecNotFound = 0xC00D5212;   // no encoder for the codec
// Screen capture refused, each with words of its own for the person watching (ErrorText):
inline constexpr Code Declined = 0x887A0101;          // the person at this PC declined
inline constexpr Code AsksEachTime = 0x887A0102;      // the desktop asks the person each time
inline constexpr Code NoDesktopCapture = 0x887A0103;  // the desktop offers no way to capture it

inline bool Failed(Code c) { return (c & 0x80000000u) != 0; }

}  // namespace Pylonar::Stream
