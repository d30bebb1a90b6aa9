// The side encoder: a second stream session fed with the pictures of a running one (the
// parent), encoding them at its own size, rate and codec. The parent hands each captured
// picture over by copy and signals after each of its submissions; the side's source waits for
// those signals.
#pragma once

#include <cstdint>
#include <string>

#include "stream/colour_convert.h"
#include "stream/stream_session.h"

namespace Pylonar::Stream {

// Opens a side on `parent`; null with the reason in `error` ("unsupported", "not running",
// "hdr", "444", "push", "busy", "the stream ended meanwhile", or the start-up's error text).
StreamSession* SideOpen(StreamSession* parent, int32_t width, int32_t height, int32_t frameRate, int32_t bitRate,
                        int32_t codec, uint32_t flags, FrameFn callback, void* user, std::string& error);
// Unlinks and stops a side; null is ignored.
void SideClose(StreamSession* side);
// 1 while the side is linked to a running parent and not closed.
int32_t SideAlive(StreamSession* side);

// Called by every session: after a picture was converted, after each encoder submission, and
// when its thread ends. The first two never wait for the side registry.
void SideHandOff(StreamSession* parent, const SourcePicture& picture);
void SideSignal(StreamSession* parent);
void SideDetach(StreamSession* session);

}  // namespace Pylonar::Stream
