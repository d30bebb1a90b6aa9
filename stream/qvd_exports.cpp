// The qvd_ and qvp_ exports. No exception leaves them.
#define PYLONAR_STREAM_BUILD 1
#include "stream/qvd.h"

#include "stream/decoder.h"
#include "stream/player.h"

using namespace Pylonar::Stream;

namespace {
SoftDecoder* D(qvd_decoder* d) { return reinterpret_cast<SoftDecoder*>(d); }
Player* P(qvp_player* p) { return reinterpret_cast<Player*>(p); }

template <typename R, typename F>
R Guard(R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}
}  // namespace

extern "C" {

qvd_decoder* qvd_open(char* error, int32_t error_length) {
  return Guard<qvd_decoder*>(nullptr, [&] { return reinterpret_cast<qvd_decoder*>(SoftDecoder::Open(error, error_length)); });
}
int32_t qvd_decode(qvd_decoder* d, const uint8_t* data, int32_t length, int64_t timestamp) {
  return Guard<int32_t>(-4, [&] { return d ? D(d)->Decode(data, length, timestamp) : -1; });
}
int32_t qvd_copy(qvd_decoder* d, uint8_t* dest, int32_t stride, int32_t width, int32_t height) {
  return d ? D(d)->Copy(dest, stride, width, height) : 0;
}
int32_t qvd_copy_nv12(qvd_decoder* d, uint8_t* dest, int32_t width, int32_t height) {
  return d ? D(d)->CopyNv12(dest, width, height) : 0;
}
void qvd_keep_nv12(qvd_decoder* d, int32_t on) {
  if (d) D(d)->KeepNv12(on != 0);
}
int32_t qvd_width(qvd_decoder* d) { return d ? D(d)->Width() : 0; }
int32_t qvd_height(qvd_decoder* d) { return d ? D(d)->Height() : 0; }
int32_t qvd_pictures(qvd_decoder* d) { return d ? D(d)->Pictures() : 0; }
void qvd_flush(qvd_decoder* d) {
  Guard<int>(0, [&] {
    if (d) D(d)->Flush();
    return 0;
  });
}
void qvd_close(qvd_decoder* d) {
  Guard<int>(0, [&] {
    delete D(d);
    return 0;
  });
}

int32_t qvp_can(int32_t codec) { return Guard<int32_t>(0, [&] { return Player::Can(codec); }); }
qvp_player* qvp_open(uint64_t window, char* error, int32_t error_length) {
  return Guard<qvp_player*>(nullptr, [&] { return reinterpret_cast<qvp_player*>(Player::Open(window, error, error_length)); });
}
void qvp_codec(qvp_player* p, int32_t codec) {
  if (p) P(p)->SetCodec(codec);
}
int32_t qvp_restart(qvp_player* p) { return Guard<int32_t>(0, [&] { return p ? P(p)->Restart(true) : 0; }); }
int32_t qvp_restart_software(qvp_player* p) {
  return Guard<int32_t>(0, [&] { return p ? P(p)->Restart(false) : 0; });
}
int32_t qvp_decode(qvp_player* p, const uint8_t* data, int32_t length, int64_t timestamp) {
  return Guard<int32_t>(-4, [&] { return p ? P(p)->Decode(data, length, timestamp) : -1; });
}
void qvp_flush(qvp_player* p) {
  Guard<int>(0, [&] {
    if (p) P(p)->Flush();
    return 0;
  });
}
void qvp_resize(qvp_player* p, int32_t width, int32_t height) {
  Guard<int>(0, [&] {
    if (p) P(p)->Resize(width, height);
    return 0;
  });
}
int32_t qvp_snapshot(qvp_player* p, uint8_t* dest, int32_t stride, int32_t width, int32_t height) {
  return Guard<int32_t>(0, [&] { return p ? P(p)->Snapshot(dest, stride, width, height) : 0; });
}
int32_t qvp_info(qvp_player* p, char* text, int32_t length) {
  return Guard<int32_t>(0, [&] { return p ? P(p)->Info(text, length) : 0; });
}
int32_t qvp_width(qvp_player* p) { return p ? P(p)->Width() : 0; }
int32_t qvp_height(qvp_player* p) { return p ? P(p)->Height() : 0; }
int32_t qvp_pictures(qvp_player* p) { return p ? P(p)->Pictures() : 0; }
int32_t qvp_presented(qvp_player* p) { return p ? P(p)->Presented() : 0; }
void qvp_close(qvp_player* p) {
  Guard<int>(0, [&] {
    delete P(p);
    return 0;
  });
}

}  // extern "C"
