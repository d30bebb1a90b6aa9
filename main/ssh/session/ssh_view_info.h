// The connection information of an SSH view: the sections of the information window
// (connection, security, traffic, port forwards, terminal) read from the connection and its
// forwards, with the rates taken between two readings, and the window itself. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/hosts/port_forward.h"
#include "main/ssh/sftp/ssh_ping.h"

class QWidget;

namespace Pylonar::Ssh {

class SshLink;
class SessionForwards;

class SshViewInfo {
 public:
  // Rows under section titles; a tone colours a value.
  enum class InfoTone { None, Connecting, Connected, Ended };
  struct InfoRow {
    std::string Label, Value;
    InfoTone Tone = InfoTone::None;
  };
  struct InfoSection {
    std::string Title;
    std::vector<InfoRow> Rows;
  };

  // `store` gives the saved forward rules (none: no saved rules).
  SshViewInfo(const Hosts::Host& host, const SshLink& link, const SessionForwards& forwards,
              std::function<Hosts::ForwardStore*()> store);

  // The sections now; sends a latency probe while connected.
  std::vector<InfoSection> Sections();
  // The sections as text in a dialog over `owner` (and why the session ended, when it has).
  void Show(QWidget* owner);
  // The latency probe of the current connection (none before it).
  std::shared_ptr<Sftp::SshPing> Probe() const;

 private:
  const Hosts::Host& host_;
  const SshLink& link_;
  const SessionForwards& forwards_;
  std::function<Hosts::ForwardStore*()> store_;
  // The rate snapshot of the last reading.
  struct {
    int64_t in = 0, out = 0, at = 0;
    bool set = false;
  } rate_;
  int64_t rateIn_ = 0, rateOut_ = 0;
  // Lives as long as this object; the information window stops refreshing once it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Ssh
