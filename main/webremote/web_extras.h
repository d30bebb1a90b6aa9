// Everything of a remote session besides the picture and the input: clipboard sharing in both
// directions (text, and on request the files on the clipboard), files received from the peer
// and files sent to it, and this PC's sound as compressed audio frames (web_extras_audio.cpp).
// One object serves one session and dies with it.
//
// Owners: a browser desktop session (files are taken as they come, none is sent), a browser
// support session (support mode: the clipboard is shared only while sync is on, every offered
// file needs the person's approval, received files get a marker, files can be sent), and any
// other session that wants the clipboard part alone.
//
// Callbacks run on this object's threads (worker, send task, clipboard watcher, audio); owners
// move their effects to their UI thread themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/activity/transfers.h"
#include "platform/clock.h"

namespace Pylonar::Web {

class WebAudioNative;

class WebExtras {
 public:
  using Json = nlohmann::json;
  using TextSender = std::function<bool(const Json&)>;
  using BytesSender = std::function<bool(const uint8_t*, size_t)>;

  // The kind member and the kinds of the messages (the same choice as the browser page's).
  static constexpr const char* KindKey = "type";
  static constexpr const char* IdKey = "id";
  static constexpr const char* NameKey = "name";
  static constexpr const char* SizeKey = "size";
  static constexpr const char* ValueKey = "value";  // the clipboard text, and a listed file's size
  static constexpr const char* PathKey = "path";
  static constexpr const char* ListKey = "list";
  static constexpr const char* FoldersKey = "folders";
  static constexpr const char* MessageKey = "message";
  static constexpr const char* ClipboardKind = "clipboard";
  static constexpr const char* ClipboardRequestKind = "clipboard-request";
  static constexpr const char* ClipboardFilesKind = "clipboard-files";
  static constexpr const char* FileOfferKind = "file-offer";
  static constexpr const char* FileAnswerKind = "file-answer";
  static constexpr const char* FileEndKind = "file-end";
  static constexpr const char* FileCancelKind = "file-cancel";
  static constexpr const char* FileSavedKind = "file-saved";
  static constexpr const char* FileErrorKind = "file-error";
  static constexpr const char* SendStartKind = "send-start";
  static constexpr const char* SendEndKind = "send-end";
  static constexpr const char* SendAbortKind = "send-abort";
  static constexpr const char* AudioKind = "audio";
  static constexpr const char* AudioSwitchKind = "audio-switch";
  static constexpr const char* OnKey = "on";
  static constexpr const char* RateKey = "rate";
  static constexpr const char* CodecKey = "codec";
  static constexpr const char* PreSkipKey = "preSkip";
  static constexpr const char* OpusCodecText = "opus";

  // Frame types.
  static constexpr uint8_t JsonFrame = 2;
  static constexpr uint8_t AacFrame = 3;
  static constexpr uint8_t IncomingFrame = 4;
  static constexpr uint8_t SendFrame = 5;
  static constexpr uint8_t OpusFrame = 215;

  static constexpr int64_t ClipboardPollMs = 500;
  static constexpr size_t MaxClipboardChars = 524288;
  static constexpr size_t MaxClipboardFiles = 200;
  static constexpr size_t MaxIncoming = 8;
  static constexpr int64_t ReportEveryBytes = 262143;
  static constexpr size_t SendChunk = 49152;
  static constexpr int64_t MaxBuffered = 1048576;
  static constexpr int64_t BackPressureStepMs = 5;
  static constexpr int64_t RelayedSendLimit = 104857600;
  static constexpr int64_t DirectSendLimit = 2147483648LL;
  // A received file never leaves its disk with less than this free.
  static constexpr int64_t MinFreeBytes = 512LL << 20;
  // The text a clipboard answer carries when there is nothing to give.
  static constexpr const char* DefaultText = "";
  static constexpr const char* DefaultFileName = "file";
  static constexpr const char* NameReplacement = "_";
  static constexpr const char* CounterOpen = " (";
  static constexpr const char* CounterClose = ")";
  static constexpr const char* MarkerSuffix = ".pylonar-received";
  static constexpr const char* MarkerText = "Received from a remote support session\n";

  // What the object uses of the desktop clipboard; every member has a default (X11).
  struct Clipboard {
    std::function<uint32_t()> sequence;
    std::function<std::optional<std::string>()> readText;
    std::function<std::optional<std::vector<std::string>>()> readFiles;
    // Called on the UI thread.
    std::function<void(const std::string&)> writeText;
  };

  WebExtras(std::string peerName, TextSender text, BytesSender bytes, Clipboard clipboard = {});
  ~WebExtras();
  WebExtras(const WebExtras&) = delete;
  WebExtras& operator=(const WebExtras&) = delete;

  // Set by the owner before Start.
  std::optional<std::filesystem::path> DownloadFolderOverride;
  std::function<int64_t()> BufferedAmount;
  // Bytes free for this user on the disk of a folder; unset: the file system's answer.
  std::function<int64_t(const std::filesystem::path&)> FreeBytes;
  std::function<bool()> Relayed;
  std::function<void(const std::string&)> OnStatus;
  std::function<void(const std::string& name, const std::string& folder)> OnSavedNotice;
  std::function<void(uint32_t id, const std::string& name)> OnIncomingStarted;
  std::function<void(uint32_t id, int percent)> OnIncomingProgress;
  std::function<void(uint32_t id, const std::string& name, const std::string& reason)> OnIncomingFailed;
  std::function<void(uint32_t id, const std::string& name, const std::string& path)> OnIncomingSaved;
  bool SupportMode = false;
  bool ClipboardWatcherOff = false;
  bool TestTone = false;
  bool ExcludeOwnSound = false;
  uint32_t TargetProcessId = 0;

  void Start();
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  void SetClipboardBlocked(bool blocked) { blocked_ = blocked; }
  void SetClipboardFilesAllowed(bool allowed) { filesAllowed_ = allowed; }
  // The sync flag in support mode; always true otherwise.
  bool Mode() const { return !SupportMode || sync_.load(); }
  void SetClipboardSync(bool on);
  void ApplyClipboard(const std::string& text);
  void SendClipboardNow();

  // The owner's receive path: both only enqueue; false once stopped.
  bool QueueMessage(const Json& message);
  bool QueueData(std::vector<uint8_t> frame);
  void AcceptOffer(uint32_t id, const std::string& name, std::optional<int64_t> size);

  // Support mode only: sends one file (one at a time); the result is a translated error text,
  // none on success. The progress callback takes a whole percent.
  std::future<std::optional<std::string>> SendFile(const std::filesystem::path& path,
                                                   std::function<void(int)> progress);

  // Sound (web_extras_audio.cpp).
  void SetAudio(bool on);
  void SetOpusSink(BytesSender sink);
  static bool AacAvailable();
  bool AudioRunning();
  // The audio library's binding (tests point it at another file).
  static WebAudioNative& Native();

  // The cleaning of a peer-supplied file name into one that is safe to store.
  static std::string SafeName(const std::string& name);
  // A type-215 frame: the current Opus packet, with the previous one behind it while the
  // whole frame stays within 1 100 bytes.
  static std::vector<uint8_t> MakeOpusFrame(uint16_t sequence, const std::vector<uint8_t>& packet,
                                            const std::vector<uint8_t>& previous);
  static constexpr size_t MaxOpusFrame = 1100;
  static constexpr size_t MaxAacFrame = 8192;

  // Sends a message behind byte 2 through the bytes sender, in order with the data frames.
  bool SendMessageAsData(const Json& message);

 private:
  struct Incoming {
    std::ofstream stream;
    std::filesystem::path path;
    std::string name;
    Activity::Transfers::BatchPtr batch;
    int64_t size = -1;
    int64_t received = 0;
    int64_t reported = 0;
    int percent = -1;
  };
  using Item = std::variant<Json, std::vector<uint8_t>>;

  void Watch(uint32_t first);
  void Work();
  void SendFileList();
  void Handle(const Item& item);
  void BeginIncoming(uint32_t id, const std::string& name, int64_t size);
  void WriteIncoming(const std::vector<uint8_t>& frame);
  void EndIncoming(uint32_t id);
  void FailIncoming(uint32_t id, const std::string& reason);
  void ReportProgress(uint32_t id, Incoming& in);
  void SendFileError(uint32_t id, const std::string& failure);
  int64_t Free(const std::filesystem::path& folder);
  std::optional<std::string> SendBody(const std::filesystem::path& path, uint32_t id, const std::string& name,
                                      int64_t size, const std::function<void(int)>& progress);
  bool SendText(const Json& message) { return text_ && text_(message); }
  uint32_t Sequence() { return clip_.sequence ? clip_.sequence() : 0; }

  // Audio.
  void StartAudio();
  void StopAudio();
  void OnPcm(const int16_t* samples, int32_t frames);
  void OnAacPacket(const uint8_t* data, int32_t length);
  void EncodeOpus(const int16_t* samples, int32_t frames);
  void RunTone();
  void LogStats();
  static void PcmThunk(void* user, const int16_t* samples, int32_t frames);
  static void AacThunk(void* user, const uint8_t* data, int32_t length);
  int32_t AacRate() const { return rate_ == 44100 || rate_ == 48000 ? rate_ : 48000; }

  const std::string peer_;
  TextSender text_;
  BytesSender bytes_;
  Clipboard clip_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> blocked_{false};
  std::atomic<bool> filesAllowed_{false};
  std::atomic<bool> sync_{false};

  // Clipboard, under clipMu_.
  std::mutex clipMu_;
  std::string lastText_;
  uint32_t syncSequence_ = 0;

  // Incoming: the queue under queueMu_; the map belongs to the worker.
  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<Item> queue_;
  bool queueDone_ = false;
  std::map<uint32_t, Incoming> incoming_;
  std::mutex approvedMu_;
  std::set<uint32_t> approved_;

  // Outgoing.
  std::mutex sendGate_;
  std::atomic<uint32_t> lastSendId_{0};

  // Threads; stopCv_ wakes the watcher.
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  std::thread watcher_, worker_;

  // Audio, under audioMu_.
  std::recursive_mutex audioMu_;
  void* capture_ = nullptr;  // the library's handle, or &toneMark_ in test-tone mode
  int toneMark_ = 0;
  void* aac_ = nullptr;
  void* opus_ = nullptr;
  BytesSender opusSink_;
  int32_t rate_ = 48000;
  double resamplePos_ = 0;
  std::vector<int16_t> resampled_;
  std::vector<uint8_t> aacFrame_;
  std::vector<uint8_t> opusPull_;
  std::vector<uint8_t> previousOpus_;
  uint16_t opusSequence_ = 0;
  int64_t aacStampUs_ = 0;
  std::atomic<int64_t> packets_{0};
  std::unique_ptr<Sys::Timer> statsTimer_;
  int statsTicks_ = 0;
  int64_t loggedFrames_ = -1, loggedPackets_ = -1;
  std::thread tone_;
};

}  // namespace Pylonar::Web
