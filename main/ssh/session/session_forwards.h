// The port forwards of an SSH view's connection: the host's saved rules that are switched on
// start once the shell is open and follow the saved rules when they change; forwards added by
// hand listen on loopback only; every forward stops with its attempt. The forwards live in
// the attempt (ssh_view_session.h); this part starts, stops and reads them.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/hosts/host.h"
#include "main/hosts/port_forward.h"
#include "main/ssh/session/ssh_forwards.h"

namespace Pylonar::Ssh {

class SshLink;
struct SshAttempt;

class SessionForwards {
 public:
  // One saved rule and the forward started for it, or why it could not start.
  struct RuleStatus {
    Hosts::PortForward Rule;
    std::shared_ptr<ForwardedPort> Port;
    std::optional<std::string> Error;
    bool operator==(const RuleStatus& o) const {
      return Rule.ToJson() == o.Rule.ToJson() && Port == o.Port && Error == o.Error;
    }
  };
  // Kinds of Add besides the local one.
  static constexpr const char* RemoteKind = "remote";
  static constexpr const char* DynamicKind = "dynamic";

  // `store` gives the saved rules (none: hand-added forwards only); `line` writes a status
  // line into the terminal; `alive` is the view's.
  SessionForwards(const Hosts::Host& host, std::function<Hosts::ForwardStore*()> store, SshLink& link,
                  std::function<void(const std::string& text, bool error)> line, std::shared_ptr<std::atomic<bool>> alive);

  // The shell of the attempt is open: the server's ports become usable and the rules start.
  void Open(const std::shared_ptr<SshAttempt>& s);
  // Stops every forward of the attempt (its end).
  void Stop(const std::shared_ptr<SshAttempt>& s);
  // Starts the saved rules of the host that are switched on and not running, and stops those
  // that are gone, changed or failed (on the calling thread: it waits for the server). For
  // tests: Open applies them when the shell opens, RulesChanged after a change.
  void Apply();
  // The saved rules changed: applies them again on a worker thread while connected.
  void RulesChanged();
  std::vector<RuleStatus> Statuses() const;
  std::vector<std::shared_ptr<ForwardedPort>> Added() const;
  // A forward added by hand: RemoteKind, DynamicKind or anything else for a local one; the
  // description, or std::runtime_error with the text to show.
  std::string Add(const std::string& kind, int boundPort, const std::string& host, int port);
  void Remove(const std::shared_ptr<ForwardedPort>& forward);

  static std::string Describe(const ForwardedPort& forward);
  // What to show for a forward that failed to start on `port`.
  static std::string ErrorText(const std::exception& error, int port);
  // Whether a TCP listener of this PC uses `port`.
  static bool PortListened(int port);

  // Raised on the UI thread when forwards started or stopped.
  boost::signals2::signal<void()> Changed;

 private:
  void Apply(const std::shared_ptr<SshAttempt>& s);
  void PostChanged();
  std::shared_ptr<SshAttempt> Connected() const;

  const Hosts::Host& host_;
  std::function<Hosts::ForwardStore*()> store_;
  SshLink& link_;
  std::function<void(const std::string& text, bool error)> line_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace Pylonar::Ssh
