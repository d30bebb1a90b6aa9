// How a power request reaches a saved computer, by the first route that works: a PC-management
// request over the device link to a linked PC of the account, else the power command run by an
// SSH login (through the host's jump host when it names one), else, for Windows RDP hosts, the
// command typed into the run box of an RDP session (an open tab, or a background session that
// the route opens, watches and always closes). Progress shows in one toast of the main window
// that each request keys with its own key; the success effect runs only after a route reported
// success. Decisions, prompts and toasts run on the UI thread; the link call and the SSH
// command run on worker threads and post one continuation back. The workers and the RDP route's
// waits hold the routes' services themselves, so a request in flight finishes on them even when
// the routes object goes first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"
#include "main/link/peer.h"
#include "main/ssh/known_hosts.h"

namespace Pylonar::UI {

// One RDP session a route types into.
class PowerRdpSession {
 public:
  enum class Status { Connecting = 0, Connected = 1, Closed = 2 };
  virtual ~PowerRdpSession() = default;
  virtual Status CurrentStatus() const = 0;
  virtual std::string ErrorText() const = 0;
  // The Windows key with R, then the command and Enter.
  virtual void RunProgram(const std::string& command) = 0;
  virtual void PressEscape() = 0;
  virtual void Close() = 0;
};

class PowerRoutes {
 public:
  struct Request {
    Hosts::Host host;
    std::string label;
    nlohmann::json request;  // the link route's body
    std::string command;     // the SSH and RDP routes' command
    std::function<void()> success;
  };

  // The request body members, as the PC management side reads them.
  static constexpr const char* ActionKey = "action";
  static constexpr const char* DelayKey = "delay";
  static constexpr const char* CancelKey = "cancel";
  static constexpr const char* PowerRequest = "power";

  static constexpr int SshConnectSeconds = 15;
  static constexpr int64_t CommandWaitMs = 12'000;
  static constexpr int ProgressMs = 60'000, SuccessMs = 5000, FailureMs = 8000;
  static constexpr const char* ToastPrefix = "power:";

  struct Services {
    // This PC's device id and the account's device list while it is less than 6 h old.
    std::function<std::string()> ownDeviceId;
    std::function<std::optional<std::vector<Link::Peer>>()> recentDevices;
    // The PC-management request to a peer: the reply's problem, none on success. Throws when
    // the link cannot be opened or the call fails (worker thread).
    std::function<std::optional<std::string>(const Link::Peer&, const std::string& request, const nlohmann::json&)>
        linkCall;
    std::function<std::string(const std::string& problem)> problemText;
    std::function<std::optional<Hosts::Host>(const std::string& id)> findHost;
    // The password of a host: stored, empty for a key login, else asked; none when cancelled.
    std::function<std::optional<std::string>(const Hosts::Host&)> passwordFor;
    // Asks the person about a new or changed host key (any thread; unset: such keys are refused).
    Ssh::KnownHosts::Asker hostKeyAsk;
    // The blocking SSH command; throws on failure (worker thread). Unset: RunSsh with hostKeyAsk.
    std::function<void(const Hosts::Host&, const std::string&, const std::optional<Hosts::Host>&, const std::string&,
                       const std::string&)>
        runSsh;
    // The connected RDP tab of the host, or null; a new background session of a host (null
    // when the program has none).
    std::function<PowerRdpSession*(const std::string& hostId)> openTab;
    std::function<std::unique_ptr<PowerRdpSession>(const Hosts::Host&)> background;
    std::function<void(const std::string& hostId)> forgetRemoteApp;
    // The toast: replaced in place under its key, else a new one for `ms`.
    std::function<void(const std::string& key, const std::string& text)> progress;
    std::function<void(const std::string& text, bool ok, int ms)> finish;
    std::function<void()> nudge;
    std::function<void(std::function<void()>)> post;  // to the UI thread
    std::function<void(std::function<void()>)> work;  // on a worker thread
    // The RDP route's waits run after `ms` on the UI thread (tests shorten them).
    std::function<void(int64_t ms, std::function<void()>)> after;
    std::function<int64_t()> tickMs;
  };

  explicit PowerRoutes(Services services);

  // The toast key of a new request.
  std::string NewKey(const std::string& hostId) const;
  // The whole chain, from the link route on.
  void Run(Request request);

  // The blocking SSH command with a 12 s wait: a command still running then, or a connection
  // that drops while it ends, counts as sent; an exit status other than 0 fails, with the
  // output's last line when there is output. `ask` is asked about a new or changed host key
  // (unset: such keys are refused).
  static void RunSsh(const Hosts::Host& host, const std::string& password, const std::optional<Hosts::Host>& jump,
                     const std::string& jumpPassword, const std::string& command,
                     const Ssh::KnownHosts::Asker& ask = {});
  static int SshPort(const Hosts::Host& host);
  static std::string SshUser(const Hosts::Host& host);
  static std::string FriendlyError(const std::string& text);
  // The linked PC of an RDP host (none for SSH and VNC hosts and for this PC itself).
  static std::string LinkedId(const Hosts::Host& host, const std::string& ownId);
  // The four Windows power commands are typed again when the session stays up.
  static bool TypedAgain(const std::string& command);
  // The problems by which a PC says it does not know the request.
  static bool UnknownRequest(const std::optional<std::string>& problem);

  // The RDP route's figures.
  static constexpr int ConnectRounds = 80, PollMs = 500, WatchRounds = 55, AgainRounds = 24;
  static constexpr int64_t BeforeTypingMs = 3500, PerCharMs = 10, TypingSlackMs = 2500, AgainSlackMs = 500,
                           EscapeMs = 300;

 private:
  // The services and the routes' steps, shared with the requests in flight.
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace Pylonar::UI
