// The decoder: the integer colour conversion, and round trips of pictures encoded with
// libavcodec's encoders (libx264, libx265, SVT-AV1) through the qvd_ decoder and the core.
#include "stream/decoder.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and other plain names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>

#include "stream/player.h"
#include "testsupport/helpers.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <vector>

namespace Pylonar::Stream {
namespace {

// Encodes `count` pictures of a left half red and a right half blue (4:2:0, BT.709 limited)
// and returns the access units.
std::vector<std::vector<uint8_t>> EncodeHalves(const char* encoder, int w, int h, int count) {
  std::vector<std::vector<uint8_t>> units;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  // An empty result tells the caller that the encoder is missing or did not open. The H.264
  // decoder tests then skip, while the HEVC and AV1 test reports a failure.
  if (!codec) return units;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->bit_rate = 2'000'000;
  ctx->gop_size = 30;
  // Without B-frames the packets leave the encoder in display order, so unit i belongs to picture
  // i and the callers can pass i as its timestamp.
  ctx->max_b_frames = 0;
  if (std::strcmp(encoder, "libx264") == 0) {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  } else if (std::strcmp(encoder, "libx265") == 0) {
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "x265-params", "log-level=none:bframes=0", 0);
  } else {
    av_opt_set(ctx->priv_data, "preset", "12", 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return units;
  }
  // av_frame_get_buffer sizes the planes from format, width and height, so these three are set
  // before it is called.
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  // Collects packets until the encoder asks for more input or reports its end. The bytes are
  // copied into the vector because av_packet_unref gives the packet's own buffer back.
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, p) == 0) {
      units.emplace_back(p->data, p->data + p->size);
      av_packet_unref(p);
    }
  };
  for (int i = 0; i < count; ++i) {
    // The encoder may still hold a reference to the buffer of the last picture sent. This call
    // gives the frame a buffer of its own in that case, so that the writes below don't alter a
    // picture still being encoded.
    av_frame_make_writable(f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = x < w / 2 ? 63 : 32;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        // The chroma planes have half the width, so their border lies at w / 4: with w = 320,
        // chroma column 80 covers luma columns 160 and 161, where the luma changes too.
        bool left = x < w / 4;
        f->data[1][y * f->linesize[1] + x] = left ? 102 : 240;  // BT.709 red / blue
        f->data[2][y * f->linesize[2] + x] = left ? 240 : 118;
      }
    f->pts = i;
    avcodec_send_frame(ctx, f);
    drain();
  }
  // A null frame starts the flush. An encoder that looks ahead gives its remaining packets only
  // now, so the second drain is needed to get them all.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return units;
}

// Samples the middle row at one eighth and seven eighths of the width, columns 40 and 280 of 320,
// far from the colour border where 4:2:0 and lossy coding blend the halves. The bytes are in B, G,
// R, A order, so index 2 is red; the tolerance of 12 covers the coding loss.
void ExpectRedBlue(const uint8_t* bgra, int w, int h) {
  const uint8_t* l = bgra + (static_cast<size_t>(h / 2) * w + w / 8) * 4;
  const uint8_t* r = bgra + (static_cast<size_t>(h / 2) * w + w * 7 / 8) * 4;
  EXPECT_NEAR(l[2], 255, 12);
  EXPECT_NEAR(l[1], 0, 12);
  EXPECT_NEAR(l[0], 0, 12);
  EXPECT_EQ(l[3], 255);
  EXPECT_NEAR(r[0], 255, 12);
  EXPECT_NEAR(r[1], 0, 12);
  EXPECT_NEAR(r[2], 0, 12);
}

// Converts 2 x 2 pictures of one colour with known results, then compares a whole conversion with
// the banded one on a patterned picture.
TEST(DecoderTest, IntegerConversionOfBlackWhiteAndPrimaries) {
  struct Case {
    uint8_t y, u, v, b, g, r;
  } cases[] = {{16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {63, 102, 240, 0, 0, 255},
               {32, 240, 118, 255, 0, 0}, {173, 42, 26, 0, 255, 0}};
  for (const Case& c : cases) {
    uint8_t luma[4] = {c.y, c.y, c.y, c.y}, chroma[2] = {c.u, c.v};
    uint8_t out[16];
    // The four luma samples share one chroma pair. Rows 0 to 2 are converted, with 2 bytes per
    // source row and 8 bytes, two BGRA pixels, per output row.
    Nv12ToBgra(luma, chroma, 2, 2, 0, 2, out, 8);
    EXPECT_NEAR(out[0], c.b, 2) << int(c.y);
    EXPECT_NEAR(out[1], c.g, 2) << int(c.y);
    EXPECT_NEAR(out[2], c.r, 2) << int(c.y);
    EXPECT_EQ(out[3], 255);
    // Byte 12 starts the fourth pixel. Its equality with the first shows that the chroma pair
    // reached the second column and the second row alike.
    EXPECT_EQ(std::memcmp(out, out + 12, 4), 0);
  }
  // Band conversion gives the same picture as one pass.
  int w = 1280, h = 720;
  std::vector<uint8_t> nv12(static_cast<size_t>(w) * h * 3 / 2);
  // i * 7 repeats after 256 bytes and a row is 5 * 256 bytes long, so that term alone would make
  // all rows equal. The shifted term changes every 512 bytes and makes rows differ, which lets a
  // band written to the wrong place show up.
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  std::vector<uint8_t> a(static_cast<size_t>(w) * h * 4), b(a.size());
  Nv12ToBgra(nv12.data(), nv12.data() + static_cast<size_t>(w) * h, w, w, 0, h, a.data(), w * 4);
  Nv12ToBgraBands(nv12.data(), nv12.data() + static_cast<size_t>(w) * h, w, w, h, b.data());
  EXPECT_EQ(a, b);
}

TEST(DecoderTest, SoftDecoderGivesBgraAndNv12OfAnH264Stream) {
  auto units = EncodeHalves("libx264", 320, 180, 3);
  if (units.empty()) GTEST_SKIP() << "libavcodec has no libx264 encoder here";
  char err[256] = "";
  SoftDecoder* d = SoftDecoder::Open(err, sizeof err);
  ASSERT_NE(d, nullptr) << err;
  // Empty input gives -1 and leaves the decoder without a picture, so its width is still 0 and the
  // real units can follow.
  EXPECT_EQ(d->Decode(units[0].data(), 0, 0), -1);
  EXPECT_EQ(d->Width(), 0);
  d->KeepNv12(true);
  int results = 0;
  // Only a return value of 1 counts, so an access unit that gave no picture or an error lowers the
  // sum below 3.
  for (size_t i = 0; i < units.size(); ++i) results += d->Decode(units[i].data(), static_cast<int32_t>(units[i].size()), static_cast<int64_t>(i)) == 1;
  EXPECT_EQ(results, 3) << "one picture per access unit, none held back";
  EXPECT_EQ(d->Pictures(), 3);
  ASSERT_EQ(d->Width(), 320);
  ASSERT_EQ(d->Height(), 180);
  std::vector<uint8_t> bgra(320 * 180 * 4 + 64);
  // The buffer has room for 320 x 180 only, so a request for another size has to be turned down
  // before anything is written.
  EXPECT_EQ(d->Copy(bgra.data(), 320 * 4, 1280, 720), 0) << "a stale size";
  ASSERT_EQ(d->Copy(bgra.data(), 320 * 4, 320, 180), 1);
  ExpectRedBlue(bgra.data(), 320, 180);
  std::vector<uint8_t> nv12(320 * 180 * 3 / 2);
  ASSERT_EQ(d->CopyNv12(nv12.data(), 320, 180), 1);
  // Row 90, column 20 lies in the red half, whose luma was encoded as 63.
  EXPECT_NEAR(nv12[90 * 320 + 20], 63, 4);
  EXPECT_EQ(d->CopyNv12(nv12.data(), 160, 90), 0);
  // Garbage is a decoding error, not a crash.
  std::vector<uint8_t> junk = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37, 0x42};
  // The bytes start like an IDR slice: a start code, then 0x65, whose low five bits are 5. Both an
  // error (-3) and no picture (0) are accepted for the broken rest.
  int r = d->Decode(junk.data(), static_cast<int32_t>(junk.size()), 9);
  EXPECT_TRUE(r == -3 || r == 0) << r;
  delete d;
}

TEST(DecoderTest, AParameterSetUnitGivesNoPictureAndTheSliceUnitGivesIt) {
  auto units = EncodeHalves("libx264", 320, 180, 1);
  if (units.empty()) GTEST_SKIP() << "libavcodec has no libx264 encoder here";
  // Split the first access unit before its IDR slice (NAL type 5).
  const auto& u = units[0];
  size_t cut = 0;
  // The bound i + 4 < size keeps the read of u[i + 3], the NAL header after the three-byte start
  // code, inside the unit.
  for (size_t i = 0; i + 4 < u.size(); ++i)
    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 0x1F) == 5) {
      // With a four-byte start code the match begins at its second zero. Stepping back one byte
      // leaves the whole start code with the slice.
      cut = i > 0 && u[i - 1] == 0 ? i - 1 : i;
      break;
    }
  // A cut of 0 means that no IDR slice was found or that nothing precedes it, and then there would
  // be no parameter sets to send on their own.
  ASSERT_GT(cut, 0u);
  SoftDecoder* d = SoftDecoder::Open(nullptr, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Decode(u.data(), static_cast<int32_t>(cut), 0), 0);
  EXPECT_EQ(d->Pictures(), 0);
  // The slice can be decoded only with the parameter sets of the call before, so this also shows
  // that the decoder keeps them between calls.
  EXPECT_EQ(d->Decode(u.data() + cut, static_cast<int32_t>(u.size() - cut), 0), 1);
  EXPECT_EQ(d->Pictures(), 1);
  delete d;
}

TEST(DecoderTest, CoreDecodesHevcAndAv1) {
  struct Case {
    const char* encoder;
    VideoCodec codec;
  } cases[] = {{"libx265", VideoCodec::Hevc}, {"libsvtav1", VideoCodec::Av1}};
  for (const Case& c : cases) {
    auto units = EncodeHalves(c.encoder, 320, 192, 4);
    // A missing encoder counts as a failure here, and the loop goes on so that the other codec is
    // still tested.
    if (units.empty()) {
      ADD_FAILURE() << "no " << c.encoder << " in libavcodec";
      continue;
    }
    DecoderCore core;
    std::string err;
    ASSERT_TRUE(core.Open(c.codec, false, &err)) << err;
    int pictures = 0;
    std::vector<uint8_t> bgra;
    for (size_t i = 0; i < units.size(); ++i) {
      int r = core.Decode(units[i].data(), static_cast<int32_t>(units[i].size()), static_cast<int64_t>(i),
                          [&](const uint8_t* nv12, int w, int h, bool hw) {
                            EXPECT_FALSE(hw);
                            EXPECT_EQ(w, 320);
                            EXPECT_EQ(h, 192);
                            bgra.assign(static_cast<size_t>(w) * h * 4, 0);
                            // The interleaved chroma follows the luma directly, at offset w * h,
                            // and both planes have rows of w bytes.
                            Nv12ToBgraBands(nv12, nv12 + static_cast<size_t>(w) * h, w, w, h, bgra.data());
                            ++pictures;
                            return true;
                          });
      // A unit may give no picture yet, so 0 is accepted for each call; the check after the loop
      // asks for at least one picture out of the four units.
      EXPECT_GE(r, 0) << c.encoder;
    }
    EXPECT_GE(pictures, 1) << c.encoder;
    if (!bgra.empty()) ExpectRedBlue(bgra.data(), 320, 192);
  }
}

TEST(PlayerTest, FittedRectangles) {
  struct Case {
    int pw, ph, w, h, x, y, fw, fh;
  } cases[] = {{1920, 1080, 1280, 1024, 0, 152, 1280, 720}, {320, 180, 400, 300, 0, 37, 400, 225},
               {100, 100, 300, 100, 100, 0, 100, 100}, {1, 1, 8, 8, 0, 0, 8, 8}};
  for (const Case& c : cases) {
    FitRect r = FitInto(c.pw, c.ph, c.w, c.h);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.width, c.fw);
    EXPECT_EQ(r.height, c.fh);
  }
}

// The player draws into a window of a private Xvfb display, read back with XGetImage.
TEST(PlayerTest, PresentsFittedPicturesIntoAnXvfbWindow) {
  ::Pylonar::Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb: " << why;
  // XOpenDisplay(nullptr) reads DISPLAY, so it has to name the private server before any
  // connection is opened.
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  auto units = EncodeHalves("libx264", 320, 180, 2);
  ASSERT_FALSE(units.empty());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, WhitePixel(d, 0));
  XMapWindow(d, w);
  // XSync waits until the server has created and mapped the window, so its id is valid when the
  // player gets it.
  XSync(d, False);

  char err[256] = "";
  EXPECT_EQ(Player::Open(0x7FFFFF, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no window (0x80070006)");
  Player* p = Player::Open(w, err, sizeof err);
  ASSERT_NE(p, nullptr) << err;
  EXPECT_EQ(p->Width(), 0);
  std::vector<uint8_t> snap(160 * 160 * 4);
  EXPECT_EQ(p->Snapshot(snap.data(), 160 * 4, 160, 160), 0) << "no picture yet";
  EXPECT_EQ(p->Decode(units[0].data(), 0, 0), -1);
  for (size_t i = 0; i < units.size(); ++i)
    EXPECT_EQ(p->Decode(units[i].data(), static_cast<int32_t>(units[i].size()), static_cast<int64_t>(i)), 1);
  EXPECT_EQ(p->Width(), 320);
  EXPECT_EQ(p->Height(), 180);
  EXPECT_EQ(p->Pictures(), 2);
  EXPECT_EQ(p->Presented(), 2);

  XImage* img = XGetImage(d, w, 0, 0, 400, 300, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  auto px = [&](int x, int y) { return static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF; };
  // 320 x 180 fitted into 400 x 300 covers rows 37 to 261, so rows 10 and 290 lie in the bars.
  EXPECT_EQ(px(200, 10), 0u) << "black bar above";
  EXPECT_EQ(px(200, 290), 0u) << "black bar below";
  uint32_t left = px(50, 150), right = px(350, 150);
  EXPECT_GT((left >> 16) & 0xFF, 240u);
  EXPECT_LT(left & 0xFF, 16u);
  EXPECT_GT(right & 0xFF, 240u);
  EXPECT_LT((right >> 16) & 0xFF, 16u);
  XDestroyImage(img);

  ASSERT_EQ(p->Snapshot(snap.data(), 160 * 4, 160, 160), 1);
  // In a 160 x 160 snapshot the picture is 160 x 90 and starts at row 35. Row 10 is therefore bar,
  // while row 80, column 20 lies in the red half.
  EXPECT_EQ(snap[(10 * 160 + 80) * 4 + 2], 0) << "fitted with bars";
  EXPECT_GT(snap[(80 * 160 + 20) * 4 + 2], 240);

  char info[256];
  int n = p->Info(info, sizeof info);
  EXPECT_EQ(std::string(info, static_cast<size_t>(n)).find("software nv12 tearing 400x300"), 5u) << info;
  p->Resize(400, 300);
  EXPECT_EQ(p->Presented(), 2) << "the same size does nothing";
  p->Resize(200, 100);
  EXPECT_EQ(p->Presented(), 3) << "a new size shows the picture again";
  // Another codec takes effect at the restart.
  p->SetCodec(7);
  EXPECT_EQ(p->Restart(false), 1);
  // The first unit carries the parameter sets and a key picture, so a decoder that has just been
  // restarted can begin with it.
  EXPECT_EQ(p->Decode(units[0].data(), static_cast<int32_t>(units[0].size()), 5), 1) << "7 selects H.264";
  XDestroyWindow(d, w);
  // The test's own connection is closed before the server stops, because Xlib's default handler
  // for a broken connection ends the process.
  XCloseDisplay(d);
  // A lost server is the player's device loss: sticky -5, no exit.
  xvfb.Stop();
  EXPECT_EQ(p->Decode(units[1].data(), static_cast<int32_t>(units[1].size()), 6), -5);
  EXPECT_EQ(p->Decode(units[1].data(), static_cast<int32_t>(units[1].size()), 7), -5);
  n = p->Info(info, sizeof info);
  EXPECT_NE(std::string(info).find(" | GPU lost"), std::string::npos) << info;
  delete p;
  EXPECT_EQ(Player::Can(0), 1);
  EXPECT_EQ(Player::Can(1), 1);
  EXPECT_EQ(Player::Can(2), 1);
}

}  // namespace
}  // namespace Pylonar::Stream
