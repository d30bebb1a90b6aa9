#include "platform/wayland/mutter_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wayland/clipboard_pipe.h"
#include "platform/wayland/session_bus.h"
#include "platform/unique_fd.h"

namespace Pylonar::Platform::Wayland {

namespace {

constexpr const char* RemoteName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RemotePath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* SessionIface = "org.gnome.Mutter.RemoteDesktop.Session";
// The longest the serving thread sleeps between looks at the bus's own timers.
constexpr int IdleMs = 1000;

// The types the clipboard's owner offers: an array, or an array inside a structure as the
// compositor's signal carries it.
bool ReadTypes(sd_bus_message* m, std::vector<std::string>& out) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return false;
  const bool inStruct = strcmp(contents, "(as)") == 0;
  if (!inStruct && strcmp(contents, "as") != 0) return false;
  if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return false;
  if (inStruct && sd_bus_message_enter_container(m, 'r', "as") <= 0) return false;
  if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return false;
  const char* t = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read(m, "s", &t)) > 0) out.emplace_back(t);
  if (r < 0 || sd_bus_message_exit_container(m) < 0) return false;
  if (inStruct && sd_bus_message_exit_container(m) < 0) return false;
  return sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

class MutterClipboard::Session {
 public:
  ~Session() {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    if (bus_ && !path_.empty() && !closed_)
      sd_bus_call_method(bus_, RemoteName, path_.c_str(), SessionIface, "Stop", nullptr, nullptr, "");
    for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  bool Open(std::string& error) {
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    bus_ = SessionBus::OpenUser();
    if (!wake_ || !bus_) {
      error = "no session bus";
      return false;
    }
    owner_ = SessionBus::NameOwner(bus_, RemoteName, &error);
    if (owner_.empty()) return false;
    sd_bus_message* reply = nullptr;
    sd_bus_error err{};
    int r = sd_bus_call_method(bus_, RemoteName, RemotePath, RemoteName, "CreateSession", &err, &reply, "");
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    if (r >= 0 && path) path_ = path;
    if (r < 0) error = SessionBus::Error("CreateSession", r, &err);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    if (r < 0) return false;
    // Only the service's own signals count (matched on its unique name): another program of
    // the session cannot pose as the clipboard's owner or ask for a transfer.
    if (!Watch("Closed", &Session::OnClosed, error) || !Watch("SelectionOwnerChanged", &Session::OnOwner, error) ||
        !Watch("SelectionTransfer", &Session::OnTransfer, error) || !Call("EnableClipboard", error, "a{sv}", 0))
      return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  std::optional<std::string> Read() {
    std::unique_lock hold(mu_);
    Pump();
    if (closed_) return std::nullopt;
    if (ours_) return text_;
    if (readAt_ == changes_) return lastRead_;
    const char* type = nullptr;
    for (const char* t : ClipboardTextTypes)
      for (const std::string& offered : types_)
        if (!type && offered == t) type = t;
    const uint64_t at = changes_;
    if (!type) {
      readAt_ = at;
      lastRead_.reset();
      return std::nullopt;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error err{};
    int fd = -1;
    int r = sd_bus_call_method(bus_, RemoteName, path_.c_str(), SessionIface, "SelectionRead", &err, &reply, "s", type);
    if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
    if (r >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    hold.unlock();
    Wake();  // signals that came with the answer
    Sys::UniqueFd pipe(r >= 0 ? fd : -1);  // the duplicate is ours; the message's own went with it
    if (!pipe) return std::nullopt;
    std::string text;
    const bool ok = ReadPipe(pipe.get(), text, TransferMs, MaxReadBytes);
    pipe.reset();
    if (!ok) return std::nullopt;
    if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    hold.lock();
    if (changes_ == at) {
      readAt_ = at;
      lastRead_ = text;
    }
    return text;
  }

  bool Write(const std::string& text) {
    std::lock_guard hold(mu_);
    if (closed_) return false;
    std::string error;
    // Offered as the text types a Wayland program asks for; the compositor names them to X
    // programs in their own way.
    const bool set = Call("SetSelection", error, "a{sv}", 1, "mime-types", "as", 2, ClipboardTextTypes[0],
                          ClipboardTextTypes[1]);
    if (set) {
      text_ = text;
      ours_ = true;
    }
    Wake();
    return set;
  }

 private:
  template <typename... Args>
  bool Call(const char* method, std::string& error, const char* signature, Args... args) {
    sd_bus_error err{};
    const int r = sd_bus_call_method(bus_, RemoteName, path_.c_str(), SessionIface, method, &err, nullptr, signature, args...);
    if (r < 0) error = SessionBus::Error(method, r, &err);
    sd_bus_error_free(&err);
    return r >= 0;
  }

  bool Watch(const char* member, sd_bus_message_handler_t handler, std::string& error) {
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_match_signal(bus_, &slot, owner_.c_str(), path_.c_str(), SessionIface, member, handler, this);
    if (r < 0) {
      error = SessionBus::Error("the compositor's signals cannot be awaited", r, nullptr);
      return false;
    }
    slots_.push_back(slot);
    return true;
  }

  void Wake() {
    const uint64_t one = 1;
    if (wake_ && write(wake_.get(), &one, sizeof one) < 0) {
    }
  }

  // Takes in what came on the bus and serves the transfers it asked for (the lock held).
  void Pump() {
    for (;;) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) closed_ = true;
      if (r <= 0) break;
    }
    std::vector<std::pair<std::string, uint32_t>> asked;
    asked.swap(transfers_);
    for (const auto& [type, serial] : asked) Transfer(type, serial);
  }

  // A program of the session pastes what this one put on the clipboard.
  void Transfer(const std::string& type, uint32_t serial) {
    int fd = -1;
    bool served = false;
    if (ours_ && IsClipboardTextType(type)) {
      sd_bus_message* reply = nullptr;
      int r = sd_bus_call_method(bus_, RemoteName, path_.c_str(), SessionIface, "SelectionWrite", nullptr, &reply, "u", serial);
      if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
      if (r >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      sd_bus_message_unref(reply);
      if (r >= 0 && fd >= 0) {
        const Sys::UniqueFd pipe(fd);  // closed before the write is reported done
        WritePipe(pipe.get(), text_, TransferMs);
        served = true;
      }
    }
    sd_bus_call_method(bus_, RemoteName, path_.c_str(), SessionIface, "SelectionWriteDone", nullptr, nullptr, "ub", serial,
                       served ? 1 : 0);
  }

  void Serve() {
    while (!stop_) {
      pollfd p[2] = {{-1, 0, 0}, {wake_.get(), POLLIN, 0}};
      int wait = IdleMs;
      {
        std::lock_guard hold(mu_);
        Pump();
        if (closed_) return;
        p[0].fd = sd_bus_get_fd(bus_);
        const int events = sd_bus_get_events(bus_);
        p[0].events = static_cast<short>(events < 0 ? POLLIN : events);
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
          const uint64_t left = until > nowUs ? (until - nowUs + 999) / 1000 : 0;
          if (left < static_cast<uint64_t>(wait)) wait = static_cast<int>(left);
        }
      }
      if (poll(p, 2, wait) < 0 && errno != EINTR) return;
      uint64_t n = 0;
      if (read(wake_.get(), &n, sizeof n) < 0) {
      }
    }
  }

  static int OnClosed(sd_bus_message*, void* user, sd_bus_error*) {
    static_cast<Session*>(user)->closed_ = true;
    return 0;
  }

  static int OnOwner(sd_bus_message* m, void* user, sd_bus_error*) {
    auto* self = static_cast<Session*>(user);
    std::vector<std::string> types;
    int ours = 0;
    SessionBus::ReadDict(m, [&](const char* key, sd_bus_message* v) {
      if (strcmp(key, "mime-types") == 0) return ReadTypes(v, types);
      if (strcmp(key, "session-is-owner") == 0) return sd_bus_message_read(v, "v", "b", &ours) >= 0;
      return false;
    });
    self->ours_ = ours != 0;
    self->types_ = std::move(types);
    ++self->changes_;
    return 0;
  }

  static int OnTransfer(sd_bus_message* m, void* user, sd_bus_error*) {
    const char* type = nullptr;
    uint32_t serial = 0;
    if (sd_bus_message_read(m, "su", &type, &serial) >= 0 && type)
      static_cast<Session*>(user)->transfers_.emplace_back(type, serial);
    return 0;
  }

  // The bus and everything below are used under the lock.
  std::mutex mu_;
  sd_bus* bus_ = nullptr;
  std::string owner_, path_;
  std::vector<sd_bus_slot*> slots_;
  bool closed_ = false;
  // The clipboard's owner as the compositor last told: this session, or another program with
  // its types; counted at each change, and the text last read of it.
  bool ours_ = false;
  std::vector<std::string> types_;
  uint64_t changes_ = 1, readAt_ = 0;
  std::optional<std::string> lastRead_;
  // What this program put on the clipboard.
  std::string text_;
  std::vector<std::pair<std::string, uint32_t>> transfers_;
  Sys::UniqueFd wake_;  // closed after the bus
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

MutterClipboard::MutterClipboard(std::unique_ptr<Session> session) : session_(std::move(session)) {}
MutterClipboard::~MutterClipboard() = default;

std::shared_ptr<MutterClipboard> MutterClipboard::Open(std::string& error) {
  auto session = std::make_unique<Session>();
  if (!session->Open(error)) return nullptr;
  return std::shared_ptr<MutterClipboard>(new MutterClipboard(std::move(session)));
}

std::optional<std::string> MutterClipboard::ReadText() { return session_->Read(); }

bool MutterClipboard::WriteText(const std::string& text) {
  if (!session_->Write(text)) return false;
  static std::mutex keptMu;
  static std::shared_ptr<MutterClipboard> kept;
  std::shared_ptr<MutterClipboard> earlier;
  {
    std::lock_guard hold(keptMu);
    earlier = std::exchange(kept, shared_from_this());
  }
  return true;  // an earlier writer ends here, outside the lock
}

}  // namespace Pylonar::Platform::Wayland
