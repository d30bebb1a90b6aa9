// The decoder of received video over pylonar-stream's qvd_ exports, fed with an x264 stream
// made here: pictures come out as BGRA, gaps drop to the next key frame.
#include "main/remote/viewer/stream_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>

#include "main/serve/stream/screen_stream_native.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/x264_units.h"

namespace Pylonar::Companion {
namespace {

namespace T = Pylonar::Tests;

using Unit = Tests::X264Unit;
// 12 units of a 64 x 48 solid red picture.
std::vector<Unit> X264Units(int count, int gop) { return Tests::X264Units(count, gop); }

class StreamDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    units_ = X264Units(12, 6);
    ASSERT_EQ(units_.size(), 12u);
    ASSERT_TRUE(units_[0].Key);
    ASSERT_TRUE(units_[6].Key);
    ASSERT_FALSE(units_[1].Key);
    decoder_ = std::make_unique<StreamDecoder>(
        [this](int32_t w, int32_t h, const StreamDecoder::Copier& copy) {
          std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
          const bool ok = copy(bgra.data(), w * 4);
          {
            std::lock_guard<std::mutex> hold(m_);
            if (ok) last_ = bgra;
            size_ = {w, h};
            copies_ += ok ? 1 : 0;
          }
          handed_.Add();
        },
        [this] { ++keyRequests_; }, [this] { return now_.load(); });
  }
  // The decoder's thread calls back into the fields below: it ends before they go.
  void TearDown() override { decoder_.reset(); }
  void Push(int i) { decoder_->Push(units_[i].Data, units_[i].Key, i * 33333); }

  std::vector<Unit> units_;
  std::unique_ptr<StreamDecoder> decoder_;
  // Raised after each picture handed on (the decoder counts it first).
  T::EventCount handed_;
  std::atomic<int64_t> now_{100000};
  std::atomic<int> keyRequests_{0};
  std::mutex m_;
  std::vector<uint8_t> last_;
  std::pair<int, int> size_;
  int copies_ = 0;
};

TEST_F(StreamDecoderTest, AnX264StreamDecodesToBgraAfterWaitingForItsKeyFrame) {
  Push(1);
  Push(2);
  EXPECT_EQ(keyRequests_.load(), 1) << "one request within a second";
  now_ += StreamDecoder::KeyRequestGapMs;
  Push(3);
  EXPECT_EQ(keyRequests_.load(), 2);
  for (int i = 6; i < 12; ++i) Push(i);
  ASSERT_TRUE(handed_.WaitUntil([&] { return decoder_->Pictures() == 6; }, 10000)) << decoder_->Pictures();
  EXPECT_EQ(decoder_->Dropped(), 3);
  EXPECT_EQ(decoder_->Received(), 9);
  EXPECT_EQ(decoder_->Width(), 64);
  EXPECT_EQ(decoder_->Height(), 48);
  EXPECT_TRUE(decoder_->DecoderOpen());
  // A picture is counted before it is handed on: the sixth hand-over may still be running.
  ASSERT_TRUE(handed_.WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(m_);
        return copies_ == 6;
      },
      10000));
  std::lock_guard<std::mutex> hold(m_);
  ASSERT_EQ(last_.size(), 64u * 48 * 4);
  // Red in BGRA: blue and green low, red high, opaque.
  const uint8_t* px = &last_[(24 * 64 + 32) * 4];
  EXPECT_LT(px[0], 40);
  EXPECT_LT(px[1], 40);
  EXPECT_GT(px[2], 200);
  EXPECT_EQ(px[3], 255);
}

TEST_F(StreamDecoderTest, AFullQueueDropsToTheNextKeyFrameAndFinishReopensThere) {
  decoder_->HoldForTests(true);
  for (int i = 0; i < 6; ++i) Push(i);
  Push(5);  // the seventh waiting unit
  EXPECT_EQ(decoder_->Dropped(), 1);
  EXPECT_EQ(keyRequests_.load(), 1);
  decoder_->HoldForTests(false);
  ASSERT_TRUE(handed_.WaitUntil([&] { return decoder_->Pictures() == 6; }, 10000));
  Push(7);
  EXPECT_EQ(decoder_->Dropped(), 2) << "waiting for a key frame";
  now_ += StreamDecoder::KeyRequestGapMs;
  decoder_->Finish();
  Push(8);
  EXPECT_EQ(decoder_->Dropped(), 3);
  for (int i = 6; i < 12; ++i) Push(i);
  ASSERT_TRUE(handed_.WaitUntil([&] { return decoder_->Pictures() == 12; }, 10000)) << decoder_->Pictures();
  EXPECT_EQ(decoder_->DecodeErrors(), 0) << "the reopened decoder starts at the key frame";
  decoder_->Dispose();
  decoder_->Dispose();
  Push(6);
  EXPECT_EQ(decoder_->Received(), 15) << "nothing is taken after Dispose";
}

TEST_F(StreamDecoderTest, PiecesAreJoinedAndAPieceOfAnotherUnitAsksForAKeyFrame) {
  auto piece = [](uint8_t flags, uint32_t id, const std::vector<uint8_t>& body, size_t from, size_t to) {
    std::vector<uint8_t> p(StreamDecoder::PieceHeader);
    p[1] = flags;
    for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    p.insert(p.end(), body.begin() + static_cast<long>(from), body.begin() + static_cast<long>(to));
    return p;
  };
  const auto& key = units_[0].Data;
  const size_t half = key.size() / 2;
  auto a = piece(0x1 | 0x2, 7, key, 0, half), b = piece(0x4, 7, key, half, key.size());
  decoder_->PushPiece(a.data(), a.size());
  decoder_->PushPiece(b.data(), b.size());
  ASSERT_TRUE(handed_.WaitUntil([&] { return decoder_->Pictures() == 1; }, 10000));
  EXPECT_EQ(keyRequests_.load(), 0);
  auto c = piece(0x2, 8, units_[1].Data, 0, 10), d = piece(0x4, 9, units_[1].Data, 10, units_[1].Data.size());
  decoder_->PushPiece(c.data(), c.size());
  decoder_->PushPiece(d.data(), d.size());
  EXPECT_EQ(keyRequests_.load(), 1);
  decoder_->PushPiece(d.data(), 13);  // too short: ignored
  EXPECT_EQ(decoder_->Received(), 1);
}

TEST(StreamDecoderLibrary, AMissingLibraryEndsTheThreadWithItsReason) {
  ScreenStreamNative::UseLibraryFile("/nonexistent/libpylonar-stream.so");
  StreamDecoder d(nullptr, nullptr);
  ASSERT_TRUE(T::WaitUntil([&] { return d.Ended(); }));
  ASSERT_TRUE(d.ErrorText());
  EXPECT_NE(d.ErrorText()->find("libpylonar-stream"), std::string::npos);
  EXPECT_FALSE(d.DecoderOpen());
}

}  // namespace
}  // namespace Pylonar::Companion
