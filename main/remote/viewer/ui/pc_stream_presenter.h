// The stream's picture through the media library's player: a native X child window that the
// player decodes into and draws on by itself, fed from a queue of at most four units by one
// decode thread. The presenter decides when a unit is skipped, when a key frame is needed,
// when the decoder restarts and when the player is opened again; when it cannot present it
// says so through OnFailed and the view draws the picture itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

namespace Pylonar::Companion {

class PcStreamPresenter : public QWidget {
 public:
  // The player calls, bound by name from the media library; tests wrap them to inject faults.
  struct PlayerCalls {
    std::function<void*(uint64_t window, char* error, int32_t capacity)> open;
    std::function<void(void*, int32_t)> codec;
    std::function<int32_t(void*)> restart;
    std::function<int32_t(void*, const uint8_t*, int32_t, int64_t)> decode;
    std::function<void(void*)> flush;
    std::function<void(void*, int32_t, int32_t)> resize;
    std::function<int32_t(void*, char*, int32_t)> info;
    std::function<int32_t(void*)> width, height, presented;
    std::function<void(void*)> close;
  };
  static PlayerCalls LibraryCalls();

  static constexpr size_t QueueSize = 4;
  static constexpr int64_t KeyRequestGapMs = 1000;
  static constexpr int NoPictureLimit = 90;
  static constexpr int32_t DeviceLost = -5;

  explicit PcStreamPresenter(PlayerCalls calls = LibraryCalls(), QWidget* parent = nullptr);
  ~PcStreamPresenter() override;

  // Whether this PC decodes the codec; H.264 always, the others probed once per process.
  static bool CanDecode(const std::string& codec);
  static int CodecIndex(const std::string& codec);

  // Stream client threads.
  void SetCodec(const std::string& codec);
  void Push(const std::vector<uint8_t>& unit, bool keyFrame, int64_t timestampUs);
  void RequestRestart();
  // Stops the thread (units still queued are dropped); the window goes with the widget.
  void Dispose();

  std::function<void()> OnKeyFrameNeeded;
  std::function<void(const std::string&)> OnFailed;
  std::function<void(int32_t, int32_t)> OnVideoSize;

  int32_t VideoWidth() const { return videoW_.load(); }
  int32_t VideoHeight() const { return videoH_.load(); }
  int32_t Presented() const { return presented_.load(); }
  int32_t DecodeErrors() const { return decodeErrors_.load(); }
  bool ThreadEnded() const { return threadEnded_.load(); }
  bool ThreadStarted() const { return thread_.joinable(); }
  std::string DecoderInfo() const;
  size_t Queued();

  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent*) override {}

 private:
  struct Unit {
    std::vector<uint8_t> Data;
    int64_t Stamp = 0;  // 100-nanosecond units
    bool Key = false;
  };
  void KeyFrameRequest();
  void DecodeLoop(uint64_t window);
  bool OpenPlayer(uint64_t window);
  void Fail(const std::string& text);
  void Resize(int32_t width, int32_t height);
  std::string Info(void* player);
  void SizeWindow();

  PlayerCalls calls_;
  std::mutex qLock_;
  std::condition_variable qCv_;
  std::deque<Unit> queue_;
  bool completed_ = false;

  std::mutex playerLock_;
  void* player_ = nullptr;
  std::atomic<int32_t> windowW_{0}, windowH_{0};

  mutable std::mutex infoLock_;
  std::string info_ = "player not open";
  std::atomic<int64_t> lastKeyRequest_{INT64_MIN / 2};
  std::atomic<int32_t> presented_{0}, decodeErrors_{0}, videoW_{0}, videoH_{0}, codec_{0};
  std::atomic<bool> waitKey_{true}, disposed_{false}, restart_{false}, threadEnded_{false};
  int noPictureRun_ = 0;
  std::thread thread_;
};

}  // namespace Pylonar::Companion
