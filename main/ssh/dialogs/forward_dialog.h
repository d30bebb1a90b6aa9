// The session's port forwards as the person sees them: the forward dialog lists the host's
// saved rules with their live status and on/off switch and the forwards added by hand, opens
// new ones, copies a forward's address or opens a web forward in the browser, and leads to
// the host editor; the chip in the tool row sums up what runs, waits or failed. Neither keeps
// forwards of its own: the view owns the running ones, the store the saved rules.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "main/hosts/host.h"
#include "main/hosts/port_forward.h"
#include "main/ssh/session/session_forwards.h"
#include "main/ssh/session/ssh_view.h"
#include "main/kit/tone.h"

class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Ssh {

// What the dialogs use besides the view.
struct ForwardNeighbours {
  Hosts::ForwardStore* store = nullptr;
  // A saved host by its id (the vault in the program).
  std::function<std::optional<Hosts::Host>(const std::string& id)> findHost;
  std::function<void(const Hosts::Host& host)> openHostEditor;
  // Starts the system's handler for a web address; false when it could not.
  std::function<bool(const std::string& url)> openUrl;
};

class ForwardDialog {
 public:
  static constexpr int Width = 640;
  static constexpr int ListHeight = 320;
  static constexpr int MinListHeight = 160;
  static constexpr const char* DefaultTargetHost = "127.0.0.1";
  static constexpr const char* DynamicLabel = "SOCKS";
  static constexpr const char* SecureScheme = "https://";
  static constexpr const char* PlainScheme = "http://";
  static constexpr const char* UrlSuffix = "/";

  enum class RuleState { Off, Running, Failed, Waiting };
  struct Shown {
    RuleState State;
    UI::Tone Tone;
    std::string Text;
  };
  // A saved rule's status as the dialog and the chip show it.
  static Shown StatusOf(bool on, const std::optional<SessionForwards::RuleStatus>& status);
  // The first status of the rule's id.
  static std::optional<SessionForwards::RuleStatus> Find(const std::vector<SessionForwards::RuleStatus>& statuses,
                                                 const std::string& ruleId);
  // A port typed into a box: 1..65535, surrounding blanks and a sign allowed.
  static std::optional<int> ParsePort(const QString& text);
  // host:port, the host in brackets when it holds a ':'.
  static std::string Address(const std::string& host, int port);
  // A running local or SOCKS forward's address as this PC reaches it.
  static std::string AddressOf(const ForwardedPort& forward);
  // The web address a local forward opens.
  static std::string WebAddress(const ForwardedPort& forward);

  static UI::Modal* Make(QWidget* owner, SshView& view, const ForwardNeighbours& deps);
  static std::optional<bool> Show(QWidget* owner, SshView& view, const ForwardNeighbours& deps);
};

class ForwardChip {
 public:
  struct Counts {
    int Running = 0, Failed = 0, Waiting = 0;
    bool operator==(const Counts&) const = default;
  };
  static Counts Count(const std::vector<SessionForwards::RuleStatus>& statuses, size_t added, size_t rulesOn);
  // The chip; `onClick` runs on a left-button press.
  static QWidget* Create(SshView& view, Hosts::ForwardStore* store, std::function<void()> onClick);
};

}  // namespace Pylonar::Ssh
