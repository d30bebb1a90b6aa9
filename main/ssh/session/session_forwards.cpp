#include "main/ssh/session/session_forwards.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/ssh_view_session.h"
#include "main/ssh/text_util.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::App;
using Base::Lang;

std::string SessionForwards::Describe(const ForwardedPort& f) {
  switch (f.Kind) {
    case Hosts::ForwardType::REMOTE:
      return Lang::TrFormat("원격 {0} → {1}:{2}", f.BindPort, f.TargetHost, f.TargetPort);
    case Hosts::ForwardType::DYNAMIC: return "SOCKS " + std::to_string(f.BindPort);
    default: return Lang::TrFormat("{0}:{1} → {2}:{3}", f.BindHost, f.BindPort, f.TargetHost, f.TargetPort);
  }
}

bool SessionForwards::PortListened(int port) {
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state;
      row >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
  }
  return false;
}

std::string SessionForwards::ErrorText(const std::exception& error, int port) {
  if (auto* e = dynamic_cast<const ForwardSocketError*>(&error)) {
    if (e->Errno == EADDRINUSE || (e->Errno == EACCES && PortListened(port)))
      return Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", port);
    if (e->Errno == EACCES) return Lang::TrFormat("포트 {0}을(를) 열 권한이 없습니다", port);
    return error.what();
  }
  if (dynamic_cast<const SshError*>(&error)) return Lang::Tr("서버가 포워딩을 허락하지 않았습니다");
  return error.what();
}

SessionForwards::SessionForwards(const Hosts::Host& host, std::function<Hosts::ForwardStore*()> store, SshLink& link,
                                 std::function<void(const std::string& text, bool error)> line,
                                 std::shared_ptr<std::atomic<bool>> alive)
    : host_(host), store_(std::move(store)), link_(link), line_(std::move(line)), alive_(std::move(alive)) {}

std::shared_ptr<SshAttempt> SessionForwards::Connected() const {
  auto s = link_.Current();
  return s && link_.State() == UI::ISessionView::Connected ? s : nullptr;
}

void SessionForwards::PostChanged() {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    auto a = alive.lock();
    if (a && a->load()) Changed();
  });
}

void SessionForwards::Open(const std::shared_ptr<SshAttempt>& s) {
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    s->remote = std::make_unique<RemoteForwards>(*s->client);
  }
  if (!s->stop) Apply(s);
}

void SessionForwards::Apply() {
  if (auto s = Connected()) Apply(s);
}

void SessionForwards::RulesChanged() {
  auto s = Connected();
  if (!s) return;
  link_.Spawn([this, s] {
    if (!s->stop) Apply(s);
  });
}

void SessionForwards::Apply(const std::shared_ptr<SshAttempt>& s) {
  std::vector<Hosts::PortForward> rules;
  if (Hosts::ForwardStore* store = store_ ? store_() : nullptr)
    for (auto& r : store->ForHost(host_.Id))
      if (store->IsEnabled(r.Id) && !r.IsIncomplete()) rules.push_back(std::move(r));
  SshClient* client = nullptr;
  {
    std::lock_guard<std::mutex> g(s->mu);
    client = s->client.get();
  }
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    if (s->forwardsStopped || !client || !s->remote) return;
    for (auto it = s->statuses.begin(); it != s->statuses.end();) {
      auto rule = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.Id == it->Rule.Id; });
      bool keep = rule != rules.end() && rule->ToJson() == it->Rule.ToJson() && it->Port && !it->Error;
      if (keep) {
        ++it;
        continue;
      }
      if (it->Port) it->Port->Stop();
      it = s->statuses.erase(it);
    }
    for (const auto& rule : rules) {
      if (std::any_of(s->statuses.begin(), s->statuses.end(), [&](const auto& st) { return st.Rule.Id == rule.Id; })) continue;
      RuleStatus st{rule, nullptr, std::nullopt};
      try {
        switch (rule.Kind) {
          case Hosts::ForwardType::REMOTE:
            // The bound address is the server's own; the target is reached from this PC.
            st.Port = s->remote->Start(rule.BindHost, rule.LocalPort, rule.RemoteHost, rule.RemotePort);
            break;
          case Hosts::ForwardType::DYNAMIC: st.Port = StartSocksForward(*client, rule.BindHost, rule.LocalPort); break;
          default: st.Port = StartLocalForward(*client, rule.BindHost, rule.LocalPort, rule.RemoteHost, rule.RemotePort); break;
        }
        App::Log("SSH forward started: " + rule.KindLabel() + " " + rule.Summary());
        if (rule.Kind != Hosts::ForwardType::REMOTE && !Text::IsLoopback(rule.BindHost))
          line_(Lang::TrFormat("포워딩 {0}이(가) 다른 컴퓨터도 접속할 수 있는 주소에서 열렸습니다", rule.Summary()), true);
      } catch (const std::exception& e) {
        st.Error = ErrorText(e, rule.LocalPort);
        App::Log("SSH forward failed: " + rule.KindLabel() + " " + rule.Summary() + ": " + e.what());
      }
      s->statuses.push_back(std::move(st));
    }
  }
  PostChanged();
}

void SessionForwards::Stop(const std::shared_ptr<SshAttempt>& s) {
  std::unique_ptr<RemoteForwards> remote;
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    s->forwardsStopped = true;
    for (auto& st : s->statuses)
      if (st.Port) st.Port->Stop();
    for (auto& f : s->added) f->Stop();
    s->statuses.clear();
    s->added.clear();
    remote = std::move(s->remote);
  }
  if (remote) remote->Stop();
  PostChanged();
}

std::vector<SessionForwards::RuleStatus> SessionForwards::Statuses() const {
  auto s = link_.Current();
  if (!s) return {};
  std::lock_guard<std::mutex> g(s->fwdMu);
  return s->statuses;
}

std::vector<std::shared_ptr<ForwardedPort>> SessionForwards::Added() const {
  auto s = link_.Current();
  if (!s) return {};
  std::lock_guard<std::mutex> g(s->fwdMu);
  return s->added;
}

std::string SessionForwards::Add(const std::string& kind, int boundPort, const std::string& host, int port) {
  auto s = Connected();
  SshClient* client = nullptr;
  if (s) {
    std::lock_guard<std::mutex> g(s->mu);
    client = s->client.get();
  }
  if (!client) throw std::runtime_error(Lang::Tr("연결되어 있지 않습니다."));
  std::shared_ptr<ForwardedPort> f;
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    if (s->forwardsStopped || !s->remote) throw std::runtime_error(Lang::Tr("연결되어 있지 않습니다."));
    try {
      // Hand-added forwards listen on loopback only: the server's own for a remote one.
      if (kind == RemoteKind) f = s->remote->Start("127.0.0.1", boundPort, host, port);
      else if (kind == DynamicKind) f = StartSocksForward(*client, "127.0.0.1", boundPort);
      else f = StartLocalForward(*client, "127.0.0.1", boundPort, host, port);
    } catch (const std::exception& e) {
      throw std::runtime_error(ErrorText(e, boundPort));
    }
    s->added.push_back(f);
  }
  App::Log("SSH forward added: " + Describe(*f));
  PostChanged();
  return Describe(*f);
}

void SessionForwards::Remove(const std::shared_ptr<ForwardedPort>& forward) {
  auto s = Connected();
  if (!s) throw std::runtime_error(Lang::Tr("연결되어 있지 않습니다."));
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    auto it = std::find(s->added.begin(), s->added.end(), forward);
    if (it == s->added.end()) return;
    (*it)->Stop();
    s->added.erase(it);
  }
  PostChanged();
}

}  // namespace Pylonar::Ssh
