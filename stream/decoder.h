// Decoding of received video with libavcodec: H.264 and HEVC by libavcodec's own decoders,
// AV1 by libdav1d. `DecoderCore` is shared by the in-memory decoder (`SoftDecoder`, the qvd_
// exports) and the player; it hands each decoded picture over as NV12 (luma rows, then
// interleaved chroma rows, packed) of the picture's even size.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Pylonar::Stream {

enum class VideoCodec { H264 = 0, Hevc = 1, Av1 = 2 };

// BT.709 limited-range NV12 to BGRA with 10-bit integer coefficients, rows [y0, y1) of a
// picture of `width` x `height` (y0 and y1 even). Planes may have any pitch >= width.
void Nv12ToBgra(const uint8_t* luma, const uint8_t* chroma, int pitch, int width, int y0, int y1, uint8_t* bgra,
                int bgraStride);
// The whole picture; from 921 600 pixels on in four bands, three of them on threads.
void Nv12ToBgraBands(const uint8_t* luma, const uint8_t* chroma, int pitch, int width, int height, uint8_t* bgra);

class DecoderCore {
 public:
  // One NV12 picture: `nv12` holds width x height luma bytes, then height / 2 rows of width
  // interleaved chroma bytes. `onHardware` tells that it came from a hardware surface.
  using PictureFn = std::function<bool(const uint8_t* nv12, int width, int height, bool onHardware)>;

  ~DecoderCore() { Close(); }
  // Opens the decoder for `codec`; with `hardware` it tries VAAPI first. False with the
  // reason ("%s (0x%08lX)") in `error`.
  bool Open(VideoCodec codec, bool hardware, std::string* error);
  void Close();
  bool HardwareOn() const { return hw_ != nullptr; }
  // Results as qvd_decode: 1 picture, 0 none yet, -1 bad input, -2 refused, -3 decoding error.
  // `fn` returns false when a picture could not be taken (counts as no picture).
  int Decode(const uint8_t* data, int32_t length, int64_t timestamp, const PictureFn& fn);
  void Flush();
  int CodedWidth() const;
  int CodedHeight() const;

 private:
  int Collect(const PictureFn& fn, bool* produced);
  bool Deliver(AVFrame* frame, const PictureFn& fn);
  VideoCodec codec_ = VideoCodec::H264;
  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hw_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* swFrame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> nv12_;
};

// The in-memory decoder of the qvd_ exports: H.264 to BGRA (and NV12 on request).
class SoftDecoder {
 public:
  static SoftDecoder* Open(char* error, int32_t errorLength);
  int Decode(const uint8_t* data, int32_t length, int64_t timestamp);
  int Copy(uint8_t* dest, int32_t stride, int32_t width, int32_t height) const;
  int CopyNv12(uint8_t* dest, int32_t width, int32_t height) const;
  void KeepNv12(bool on) { keepNv12_ = on; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int32_t Pictures() const { return pictures_; }
  void Flush() { core_.Flush(); }
  const std::string& Error() const { return error_; }

 private:
  SoftDecoder() = default;
  bool Take(const uint8_t* nv12, int width, int height);
  DecoderCore core_;
  std::vector<uint8_t> bgra_;
  int width_ = 0, height_ = 0;
  bool keepNv12_ = false;
  std::vector<uint8_t> nv12Copy_;
  int nv12Width_ = 0, nv12Height_ = 0;
  int32_t pictures_ = 0;
  std::string error_;
};

// Writes `text` (cut to the buffer) with a terminating zero.
void WriteErrorText(const std::string& text, char* out, int32_t length);

}  // namespace Pylonar::Stream
