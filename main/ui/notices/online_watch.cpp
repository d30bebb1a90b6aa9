/*
 * Keeps a table of hosts waiting to come online and reports how each watch ended, as a notice and
 * an optional toast. Watch adds an entry and starts the timer; each tick runs Check, which drops,
 * keeps or reports the entries, and then stops the timer if the table is empty. Reports are posted
 * to UiTimer after the lock is released. What is known about a host comes through the neighbour
 * callbacks.
 */
#include "main/ui/notices/online_watch.h"

#include <algorithm>
#include <exception>

#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/prefs.h"
#include "main/ui/notices/notice_rules.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;

OnlineWatch::OnlineWatch(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}

void OnlineWatch::Watch(const Hosts::Host& host) {
  if (host.Id.empty()) return;
  {
    std::lock_guard g(lock_);
    // An entry already there keeps its start time, so watching again does not extend the limit.
    auto it = std::find_if(table_.begin(), table_.end(), [&](const Entry& e) { return e.id == host.Id; });
    if (it == table_.end()) table_.push_back({host.Id, Sys::TickMs()});
  }
  if (!timer_.Running()) timer_.Start(TickMs, TickMs, [this] { OnTick(); });
  if (neighbours_.nudge) neighbours_.nudge();
}

bool OnlineWatch::IsWatched(const std::string& hostId) const {
  std::lock_guard g(lock_);
  return std::any_of(table_.begin(), table_.end(), [&](const Entry& e) { return e.id == hostId; });
}

bool OnlineWatch::AnyWatched() const {
  std::lock_guard g(lock_);
  return !table_.empty();
}

bool OnlineWatch::IsOpen(const Hosts::Host& host) const {
  if (!neighbours_.isOpen) return false;
  try {
    return neighbours_.isOpen(host);
  } catch (const std::exception&) {
    return false;
  }
}

void OnlineWatch::Check() {
  std::vector<std::pair<Hosts::Host, bool>> reports;
  {
    std::lock_guard g(lock_);
    const int64_t now = Sys::TickMs();
    std::vector<Entry> kept;
    for (const Entry& e : table_) {
      // find, isOpen and reachable run while lock_ is held and table_ is being walked, so they
      // must not call back into this watch. A host that is gone or already open is dropped without
      // a report.
      std::optional<Hosts::Host> host = neighbours_.find ? neighbours_.find(e.id) : std::nullopt;
      if (!host || IsOpen(*host)) continue;
      // An unknown state counts as not online. Such a host stays while its age is at most LimitMs;
      // one millisecond more ends the watch.
      const std::optional<bool> state = neighbours_.reachable ? neighbours_.reachable(*host) : std::nullopt;
      if (state.value_or(false)) {
        reports.emplace_back(std::move(*host), true);
      } else if (now - e.since <= LimitMs) {
        kept.push_back(e);
      } else {
        reports.emplace_back(std::move(*host), false);
      }
    }
    table_ = std::move(kept);
  }
  for (auto& [host, online] : reports)
    UiTimer::Post([this, host = std::move(host), online = online] { Report(host, online); });
}

void OnlineWatch::OnTick() {
  Check();
  if (!AnyWatched()) timer_.Stop();
}

void OnlineWatch::Report(const Hosts::Host& host, bool online) {
  const std::string title = host.Title();
  if (neighbours_.toast && Base::Prefs::GetBool(ToastKey, true)) {
    if (online) {
      // The click gets its own copy of host, since it can come after this call has returned.
      neighbours_.toast(Lang::TrFormat("{0} 컴퓨터가 켜졌습니다", title), Lang::Tr("눌러서 연결하세요."), [this, host] {
        if (neighbours_.connect) neighbours_.connect(host);
      });
    } else {
      neighbours_.toast(Lang::TrFormat("{0} 컴퓨터 감시를 마쳤습니다", title),
                   Lang::Tr("한 시간 동안 켜지지 않았습니다."), {});
    }
  }
  Base::Notices::Post(NoticeRules::HostsKind, online ? Lang::Tr("컴퓨터가 켜졌습니다") : Lang::Tr("컴퓨터 감시가 끝났습니다"),
                      title, NoticeRules::HostAction, host.Id, "",
                      Base::Notices::MakeFacts({{Lang::Tr("이름"), title},
                                                {Lang::Tr("프로토콜"), Hosts::ProtocolName(host.Protocol)}}),
                      {}, online ? NoticeRules::HostOnlineIcon : NoticeRules::HostWatchEndedIcon);
}

}  // namespace Pylonar::UI
