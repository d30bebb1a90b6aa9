// The encoder of a stream session: which encoder is opened (the hardware slots in order, then
// the software encoder, with the reasons a slot was skipped), its settings from the session's
// state, rate changes and their refusals, the hardware failure streaks and the developer
// switches, and the encode thread on which a software encoder encodes one picture behind the
// session thread (a hardware encoder encodes on the session thread). Set-up, frames and
// teardown run on the session thread; the read-outs may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "stream/encode_worker.h"
#include "stream/encoder_config.h"
#include "stream/session_capture.h"
#include "stream/session_requests.h"
#include "stream/session_settings.h"
#include "stream/session_status.h"
#include "stream/video_encoder.h"

namespace Pylonar::Stream {

class SessionEncoder {
 public:
  struct Neighbours {
    SessionSettings& settings;
    // Told what recovery the encoder offers; asked for a new encoder (a size request of the
    // size in use) and a key frame after failures.
    SessionRequests& requests;
    // "GPU lost".
    SessionStatus& status;
    // The pictures to encode; goes back from 4:4:4 when the encoder refuses it.
    SessionCapture& capture;
  };

  explicit SessionEncoder(Neighbours n) : n_(n) {}
  SessionEncoder(const SessionEncoder&) = delete;
  SessionEncoder& operator=(const SessionEncoder&) = delete;

  // ---- the session thread
  // Chooses and opens the encoder for the settings in use (without 4:4:4 when the encoder
  // refuses it) and tells the requests what recovery it offers.
  Code Setup();
  // Waits for the encode thread's picture, then closes the encoder.
  void Teardown();
  // Ends the encode thread (the session thread ends).
  void EndThread() { worker_.End(); }
  // The encoder open now (null between a teardown and a set-up).
  VideoEncoder* Current() const { return encoder_.get(); }
  // The encoder of the first hardware slot is open.
  bool OnFirstSlot() const { return slot_ == 0; }
  // Before each frame: the developer switches (every 2 s on hardware), a refused rate tried
  // again, a requested bit rate.
  void BeforeFrame();
  // New settings for the encoder; `qp` >= 0 sets the QP ceiling, else the adaptive rate's
  // ceiling is taken (when adaptive). Three refusals in a row ask for a new encoder.
  void Reconfigure(int32_t qp);
  // Encodes the capture's newest picture with `control`: a software encoder on the encode
  // thread, a hardware one here. `refused` runs when the picture is not encoded (on the
  // encode thread for a software encoder); packets go to `deliver`.
  void Encode(const FrameControl& control, std::function<void()> refused, PacketSink deliver);
  // Waits until the encode thread has finished its picture (at once without one); after that
  // the encoder and the pictures are the session thread's again. False when that encode threw.
  bool WaitEncoded();
  // The hardware device went away: the session cannot go on.
  bool Lost() const { return lost_; }

  // ---- read-outs
  int32_t HardwareEncoder() const { return hardware_.load() ? 1 : 0; }
  std::string Name();
  // The intra refresh period in frames, with the encoder's name ("?" before one opened).
  int32_t Refresh(char* text, int32_t length);
  // The encoder's report (with a refused rate); its length.
  int32_t CodecReport(char* text, int32_t length);
  EncoderConfig LastConfig();
  int32_t QpCeiling() const { return qpCeiling_.load(); }
  int32_t IntraRefresh() const { return refreshPeriod_.load(); }
  int32_t FailureStreaks() const { return streaks_.load(); }
  bool FailedWhileStreaming() const { return failedWhileStreaming_.load(); }
  int32_t Opens() const { return opens_.load(); }

 private:
  ConfigInput MakeConfigInput();
  Code Choose();
  // A frame went through: the failure count starts again and an old streak is forgotten.
  void NoteEncoded();
  void SetReport(const std::string& report);
  void AskNewEncoder();

  Neighbours n_;
  std::unique_ptr<VideoEncoder> encoder_;
  int slot_ = -1;  // 0 NVENC, 1 AMF, -1 software
  std::atomic<bool> hardware_{false};
  std::atomic<int32_t> refreshPeriod_{0};
  std::atomic<int32_t> qpCeiling_{0};
  std::atomic<int32_t> opens_{0};
  std::mutex configMutex_;
  EncoderConfig lastConfig_;
  std::mutex textMutex_;
  std::string name_;
  std::string codecReport_;
  // Rate changes the encoder refused in a row, and when the last was tried.
  int32_t refusals_ = 0;
  int64_t lastReconfigureTick_ = 0;
  // Hardware frames failed in a row; streaks of three, the last one's tick, and whether a
  // second came within a minute (hardware is then skipped).
  int32_t consecutiveFailures_ = 0;
  std::atomic<int32_t> streaks_{0};
  int64_t lastStreakTick_ = 0;
  std::atomic<bool> failedWhileStreaming_{false};
  bool lost_ = false;
  // The developer switches: a simulated failure, the encoder options, the invalidation depth
  // the flags wanted at set-up, and when they were last read.
  bool simulatedFailure_ = false;
  std::string optionText_;
  int32_t rfiWanted_ = 0;
  int64_t lastDevCheck_ = 0;
  // The encode thread and the one picture it is given.
  EncodeWorker worker_;
};

}  // namespace Pylonar::Stream
