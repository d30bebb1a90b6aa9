// The browser gateway: in a gateway session the browser shows no desktop of this PC but uses
// it to reach the person's saved hosts. The gateway greets the browser, lists the saved hosts,
// opens SSH terminals (with SFTP file operations on them) and remote-desktop screens, and ends
// all of them when the session hangs up.
//
// Frames on the control channel (first byte, 32-bit big-endian id, data): 2 JSON (no id),
// 5 terminal text both ways, 6 download data (PC to browser), 7 upload data (browser to PC).
//
// Texts from the browser are outside input: a browser reaches only saved hosts, by their id;
// host keys must already be recorded (the browser never adds or replaces one); passwords and
// keys never reach the log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/ssh_client.h"
#include "main/ssh/term_codec.h"
#include "main/webremote/gateway/screen/web_screen.h"
#include "main/webremote/web_remote.h"
#include "main/webremote/wire_names.h"
#include "platform/bounded_queue.h"

namespace Pylonar::Web {

class WebGateway : public std::enable_shared_from_this<WebGateway> {
 public:
  using Json = nlohmann::json;
  using BytesSender = std::function<bool(const uint8_t*, size_t)>;
  class Term;
  class Upload;

  // What the gateway uses of the program; every member may be empty.
  struct Neighbours {
    // The saved hosts in store order, and one by id.
    std::function<std::vector<Hosts::Host>()> hosts;
    std::function<std::optional<Hosts::Host>(const std::string&)> find;
    // Stores a changed copy of a saved host (the last-use time).
    std::function<void(const Hosts::Host&)> put;
    // How a saved host is reached (unset: its own address).
    Sftp::FileHost::RouteResolver route;
    // This PC's name in the account.
    std::function<std::string()> deviceName;
    // The remote-desktop screens (unset: RDP and VNC hosts are refused as unsupported).
    WebScreen::Maker screens;
  };

  // Frame types.
  static constexpr uint8_t JsonFrame = 2;
  static constexpr uint8_t TermData = 5;
  static constexpr uint8_t DownloadData = 6;
  static constexpr uint8_t UploadData = 7;

  static constexpr size_t MaxOpen = 8;
  static constexpr size_t MaxScreens = 4;
  static constexpr int64_t PipeCeiling = 1'048'576;
  static constexpr int64_t PipeWaitStepMs = 5;
  static constexpr uint64_t RelayedLimit = 104'857'600;
  static constexpr long MaxTypedChars = 2000;
  static constexpr int32_t MaxWheel = 20;

  // Member names and kind texts.
  static constexpr const char* TypeKey = "type";
  static constexpr const char* IdKey = "id";
  static constexpr const char* RequestKey = "request";
  static constexpr const char* HostKey = "host";
  static constexpr const char* GreetingKind = WireNames::Gateway;
  static constexpr const char* HostsKind = WireNames::Hosts;
  static constexpr const char* OpenKind = WireNames::Open;
  static constexpr const char* CloseKind = WireNames::Close;
  static constexpr const char* ResizeKind = WireNames::Resize;
  static constexpr const char* CancelKind = WireNames::Cancel;
  static constexpr const char* StatusKind = WireNames::Status;
  static constexpr const char* ResultKind = WireNames::Result;
  static constexpr const char* DoneKind = WireNames::Done;
  static constexpr const char* ListKind = WireNames::List;
  static constexpr const char* DownloadKind = WireNames::Download;
  static constexpr const char* DownloadStartKind = WireNames::DownloadStart;
  static constexpr const char* DownloadEndKind = WireNames::DownloadEnd;
  static constexpr const char* UploadKind = WireNames::Upload;
  static constexpr const char* UploadEndKind = WireNames::UploadEnd;
  static constexpr const char* UploadProgressKind = WireNames::UploadProgress;
  static constexpr const char* UploadDoneKind = WireNames::UploadDone;
  static constexpr const char* MakeFolderKind = WireNames::MakeFolder;
  static constexpr const char* RemoveKind = WireNames::Remove;
  static constexpr const char* RenameKind = WireNames::Rename;
  static constexpr const char* TermStateKind = WireNames::TermState;
  static constexpr const char* TermOpenedKind = WireNames::TermOpened;
  // Screen input.
  static constexpr const char* KeyKind = WireNames::Key;
  static constexpr const char* PointerKind = WireNames::Pointer;
  static constexpr const char* WheelKind = WireNames::Wheel;
  static constexpr const char* TextKind = WireNames::Text;
  static constexpr const char* ClipboardKind = WireNames::Clipboard;
  static constexpr const char* ClipboardRequestKind = WireNames::ClipboardRequest;
  static constexpr const char* KeyFrameKind = WireNames::KeyFrame;
  static constexpr const char* SizeKind = WireNames::Size;
  static constexpr const char* PauseKind = WireNames::Pause;
  static constexpr const char* CombinationKind = WireNames::Combination;
  static constexpr const char* ReleaseKeysKind = WireNames::ReleaseKeys;
  static constexpr const char* CtrlAltDelName = "ctrl-alt-del";
  // Greeting.
  static constexpr const char* AppText = "pylonar";
  static constexpr const char* FilesFlag = "files";
  // The announcement the account's services store for the browser, and its companion value.
  static constexpr const char* AnnouncementSetting = "webAnnouncement";
  static constexpr const char* AnnouncementSecondSetting = "webAnnouncementSecond";
  // Session status states, reasons and the detail text.
  static constexpr const char* NotFound = "not-found";
  static constexpr const char* Unsupported = "unsupported";
  static constexpr const char* Limit = "limit";
  static constexpr const char* Credentials = "credentials";
  static constexpr const char* Error = "error";
  static constexpr const char* Closed = "closed";
  static constexpr const char* HostKeyState = "host-key";
  static constexpr const char* AskEveryTime = "ask-every-time";
  static constexpr const char* Missing = "missing";
  static constexpr const char* Typed = "typed";
  static constexpr const char* Saved = "saved";
  static constexpr const char* Ask = "ask";
  static constexpr const char* Unknown = "unknown";
  static constexpr const char* Changed = "changed";
  static constexpr const char* PasswordDetail = "password";
  static constexpr const char* StatusSeparator = ", ";

  WebGateway(std::string peerName, bool grant, BytesSender send, std::function<int64_t()> buffered,
             std::function<bool()> relayed, Neighbours neighbours);
  ~WebGateway();
  WebGateway(const WebGateway&) = delete;
  WebGateway& operator=(const WebGateway&) = delete;

  // The status text (titles of what is open) whenever it changes; any thread.
  void OnStatus(std::function<void(const std::string&)> handler);
  // The greeting, then the host list.
  void Hello(bool relayed);
  // The browser's messages and frames (on the session's receive path; never blocks long).
  void Handle(const Json& message);
  void OnData(const std::vector<uint8_t>& frame);
  void Dispose();
  bool IsClosed() const { return closed_.load() != 0; }

  // For terminals and file operations.
  void SendJson(const Json& message);
  bool SendFrame(uint8_t type, uint32_t id, const char* data, size_t length);
  // A whole message (a screen's video chunk) under the send lock; false once closed.
  bool SendBytes(const uint8_t* data, size_t length);
  void SendResult(uint32_t request, const std::string& message, bool exists = false);
  void SendStatus(uint32_t id, const std::string& state, const std::string& message,
                  const std::optional<std::string>& detail = std::nullopt,
                  const std::optional<std::string>& reason = std::nullopt);
  void UpdateStatus();
  bool Relayed() const { return relayed_ && relayed_(); }
  const std::string& PeerName() const { return peerName_; }
  const Neighbours& Services() const { return n_; }
  std::vector<Hosts::Host> Hosts() const;
  // Takes the terminal out of the map when it is still there under its id.
  bool Forget(uint32_t id, const Term* term);

  static bool NeedsCredentials(const Hosts::Host& host);
  // The host asks before every connection: the browser must type the password.
  static bool AsksEveryTime(const Hosts::Host& host);
  static Json CredentialsPrompt(uint32_t id, const Hosts::Host& host);
  static std::string HostKeyText(const std::string& problem);
  static std::string ErrorText(const std::exception& e);
  static Json HostEntry(const Hosts::Host& host);
  static std::string PermissionText(const Sftp::Entry& entry);
  // Stores that the host was just used (on the UI thread).
  static void TouchLastUsed(const Neighbours& n, const std::string& hostId);

 private:
  void SendHosts();
  void Open(const Json& message);
  void Close(uint32_t id);
  void ScreenMessage(const std::string& kind, const Json& message);
  void Cancel(uint32_t request);
  // File operations (gateway_files.cpp).
  void OnTerm(const Json& message);
  void List(Term& term, uint32_t request, const std::string& path);
  void Download(Term& term, uint32_t request, const std::string& path);
  void UploadFile(Term& term, uint32_t request, const Json& message);

  const std::string peerName_;
  const bool grant_;
  BytesSender send_;
  std::function<int64_t()> buffered_;
  std::function<bool()> relayed_;
  Neighbours n_;
  std::mutex sendMu_;
  mutable std::mutex mu_;  // the maps and the handlers
  std::map<uint32_t, std::shared_ptr<Term>> terms_;
  std::map<uint32_t, std::shared_ptr<WebScreen>> screens_;
  std::map<uint32_t, std::shared_ptr<Upload>> uploads_;
  std::map<uint32_t, std::shared_ptr<std::atomic<bool>>> downloads_;
  std::vector<std::function<void(const std::string&)>> handlers_;
  std::atomic<int32_t> closed_{0};
};

// One upload's hand-over from the receive path to the writer.
class WebGateway::Upload {
 public:
  static constexpr size_t QueueCapacity = 258;
  static constexpr size_t MaxWaitingChunks = 256;
  static constexpr int64_t MaxBuffered = 8'388'608;

  explicit Upload(int64_t expected) : expected_(expected < 1 ? 0 : expected) {}
  // A data frame's bytes; false when the upload failed or was cancelled.
  bool Add(std::vector<uint8_t> chunk);
  // The browser's end of the data.
  bool Finish();
  void Consumed(size_t count) { buffered_ -= static_cast<int64_t>(count); }
  bool Fail(const std::string& text);
  void Cancel();
  // The next chunk; none at the end, after a failure or a cancel.
  std::optional<std::vector<uint8_t>> Next();
  bool Cancelled() const { return cancelled_.load(); }
  std::optional<std::string> Failure();
  int64_t Received() const { return received_.load(); }
  int64_t Expected() const { return expected_; }
  bool Ended() const { return ended_.load(); }

 private:
  Sys::BoundedQueue<std::optional<std::vector<uint8_t>>> queue_{QueueCapacity};
  std::mutex mu_;
  std::optional<std::string> failure_;
  const int64_t expected_;
  std::atomic<int64_t> received_{0}, buffered_{0};
  std::atomic<bool> cancelled_{false}, ended_{false};
};

// One SSH terminal of the browser (gateway_term.cpp).
class WebGateway::Term : public std::enable_shared_from_this<WebGateway::Term> {
 public:
  static constexpr size_t InputCapacity = 4096;
  static constexpr size_t ReadBlock = 65536;
  static constexpr size_t FrameMax = 16384;
  static constexpr int IdleMs = 10;
  static constexpr int64_t KeepAliveMs = 30'000;
  static constexpr int MinCols = 20, MaxCols = 500, MinRows = 5, MaxRows = 300;
  static constexpr uint8_t EchoMode = 53;
  static constexpr const char* TermType = "xterm-256color";
  static constexpr const char* ConnectingText = "connecting";
  static constexpr const char* EnvName = "PYLONAR_GATEWAY";
  static constexpr const char* EnvValue = "1";
  // The character-set setting's value that selects code page 949.
  static constexpr const char* Cp949Charset = "euc-kr";
  static constexpr const char* CharsetSetting = "sshCharset";
  static constexpr const char* Cp949Name = "CP949";
  static constexpr const char* JumpLabelSuffix = "#jump";

  Term(std::weak_ptr<WebGateway> gateway, uint32_t id, Hosts::Host host, std::optional<std::string> password, int cols,
       int rows);
  ~Term();
  void Run();
  void Resize(int cols, int rows);
  void Input(std::string text) { input_.TryAdd(std::move(text)); }
  // This terminal's SFTP client (made on first use); throws when the terminal is not connected.
  Sftp::SftpClient& Sftp();
  void Dispose();
  bool Stopping() const { return stopping_.load(); }
  uint32_t Id() const { return id_; }
  const Hosts::Host& Host() const { return host_; }
  bool ShellOpen() const { return shellOpen_.load(); }
  // One file operation at a time on this terminal, in the order they were asked for: the
  // receive path takes a number, the operation's task waits for it and passes the turn on.
  uint64_t TakeTurn() {
    std::lock_guard lock(gateMu_);
    return nextTurn_++;
  }
  void WaitTurn(uint64_t turn) {
    std::unique_lock lock(gateMu_);
    gateCv_.wait(lock, [&] { return serving_ == turn; });
  }
  void EndTurn() {
    std::lock_guard lock(gateMu_);
    ++serving_;
    gateCv_.notify_all();
  }

  // Splits output into frames of at most FrameMax bytes; false when one could not be sent.
  static bool SendChunks(const std::function<bool(const char*, size_t)>& send, const std::string& bytes);

 private:
  struct Target {
    std::string address;
    int port = 22;
    std::string label, direct;
  };
  std::unique_ptr<Ssh::SshClient> Login(const Hosts::Host& host, const std::string& address, int port,
                                        const std::string& label, const std::string& direct, bool typedAllowed);
  void InputLoop();
  void Fail(const std::exception& e);

  std::weak_ptr<WebGateway> gateway_;
  const uint32_t id_;
  const Hosts::Host host_;
  std::optional<std::string> password_;
  std::atomic<int> cols_, rows_;
  Sys::BoundedQueue<std::string> input_{InputCapacity};
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  uint64_t nextTurn_ = 0, serving_ = 0;
  std::mutex mu_;  // the clients below
  std::unique_ptr<Ssh::SshClient> jump_, main_;
  std::unique_ptr<Ssh::JumpForward> forward_;
  std::unique_ptr<Ssh::ShellStream> shell_;
  std::unique_ptr<Sftp::SftpClient> sftp_;
  std::unique_ptr<Ssh::TermCodec> codec_;
  Target target_;
  std::string problem_;  // the host-key check's refusal (unknown, changed)
  std::atomic<bool> stopping_{false}, shellOpen_{false}, typedUsed_{false};
  std::thread input_thread_;
};

// Gives the gateway sessions of the service made with `web` their gateway: made at the hello
// over the neighbours `program` gives then (unset: none), it gets the browser's messages and
// frames, names what is open in `status` and ends with the session.
void AddGateway(WebRemote::Neighbours& web, std::function<void(const std::string& name, const std::string& status)> status,
                std::function<WebGateway::Neighbours()> program);

}  // namespace Pylonar::Web
