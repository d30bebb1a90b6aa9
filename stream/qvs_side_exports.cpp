// The side-encoder exports. No exception leaves them.
#define PYLONAR_STREAM_BUILD 1
#include "stream/qvs.h"

#include <string>

#include "stream/side_encoder.h"
#include "stream/stream_session.h"

using Pylonar::Stream::StreamSession;

extern "C" {

qvs_session* qvs_side_open(qvs_session* parent, int32_t width, int32_t height, int32_t fps, int32_t kbps,
                           int32_t codec, uint32_t flags, qvs_frame_fn callback, void* user, char* error,
                           int32_t error_length) {
  try {
    std::string why;
    StreamSession* side = Pylonar::Stream::SideOpen(reinterpret_cast<StreamSession*>(parent), width, height, fps,
                                                    kbps, codec, flags, callback, user, why);
    if (!side) Pylonar::Stream::CopyText(why, error, error_length);
    return reinterpret_cast<qvs_session*>(side);
  } catch (...) {
    Pylonar::Stream::CopyText("did not start", error, error_length);
    return nullptr;
  }
}

void qvs_side_close(qvs_session* side) {
  try {
    Pylonar::Stream::SideClose(reinterpret_cast<StreamSession*>(side));
  } catch (...) {
  }
}

int32_t qvs_side_alive(qvs_session* side) {
  try {
    return Pylonar::Stream::SideAlive(reinterpret_cast<StreamSession*>(side));
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
