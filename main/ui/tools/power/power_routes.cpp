#include "main/ui/tools/power/power_routes.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/hosts/power_commands.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/ssh_client.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI {

using Base::Lang;
using Json = nlohmann::json;

namespace {

constexpr const char* FailurePattern = "{0}: 실패 - {1}";
constexpr const char* SuccessPattern = "{0}: 요청을 보냈습니다";
constexpr const char* ProgressPattern = "{0}: {1}에 보내는 중…";
constexpr const char* NoConnectText = "RDP로 연결하지 못했습니다";
constexpr const char* WaitingText = "컴퓨터가 꺼지기를 기다리는 중…";

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// An SSH failure that came from the server refusing every log-in method.
bool IsAuthFailure(const std::string& what) {
  std::string l = Lower(what);
  return l.find("authentication") != std::string::npos || l.find("access denied") != std::string::npos ||
         l.find("permission denied") != std::string::npos;
}

void Login(Ssh::SshClient& client, const Hosts::Host& host, const std::string& password) {
  std::optional<std::string> lastError;
  bool tried = false;
  if (host.Protocol == Hosts::Protocol::SSH && !Trim(host.PrivateKey).empty()) {
    tried = true;
    try {
      client.AuthKey(host.PrivateKey, std::nullopt);
      return;
    } catch (const Ssh::SshError& e) {
      lastError = e.what();
    }
  }
  if (!password.empty()) {
    tried = true;
    client.AuthPassword(password);
    return;
  }
  if (!tried) throw Ssh::SshError("authentication: no method to log in with");
  throw Ssh::SshError(lastError.value_or("authentication failed"));
}

}  // namespace

// Every worker and every wait holds the core (`self`), so what it runs on lives until it ends.
struct PowerRoutes::Core : std::enable_shared_from_this<Core> {
  explicit Core(Services services) : s_(std::move(services)) {}

  void ViaLink(Request r, const std::string& key);
  void ViaSsh(Request r, const std::string& key);
  void RunBox(Request r, const std::string& key, const std::string& sshError);
  void Fail(const Request& r, const std::string& reason);
  void Succeeded(const Request& r, const std::string& text);
  void Poll(std::shared_ptr<PowerRdpSession> s, PowerRdpSession::Status whileIn, int rounds, std::function<void()> then);
  void AfterTyping(std::shared_ptr<PowerRdpSession> s, Request r, const std::string& key);

  Services s_;
};

PowerRoutes::PowerRoutes(Services services) : core_(std::make_shared<Core>(std::move(services))) {
  Services& s = core_->s_;
  if (!s.runSsh)
    s.runSsh = [ask = s.hostKeyAsk](const Hosts::Host& host, const std::string& password,
                                    const std::optional<Hosts::Host>& jump, const std::string& jumpPassword,
                                    const std::string& command) { RunSsh(host, password, jump, jumpPassword, command, ask); };
  if (!s.work)
    s.work = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
  if (!s.post) s.post = [](std::function<void()> f) { f(); };
  if (!s.tickMs) s.tickMs = [] { return Sys::TickMs(); };
}

std::string PowerRoutes::NewKey(const std::string& hostId) const {
  return std::string(ToastPrefix) + hostId + "|" + std::to_string(core_->s_.tickMs());
}

int PowerRoutes::SshPort(const Hosts::Host& host) {
  return host.Protocol == Hosts::Protocol::SSH ? host.Port : 22;
}

std::string PowerRoutes::SshUser(const Hosts::Host& host) {
  if (host.Protocol == Hosts::Protocol::RDP && !host.Domain.empty()) return host.Domain + "\\" + host.User;
  return host.User;
}

std::string PowerRoutes::FriendlyError(const std::string& text) {
  const std::string l = Lower(text);
  auto any = [&l](std::initializer_list<const char*> parts) {
    for (const char* p : parts)
      if (l.find(p) != std::string::npos) return true;
    return false;
  };
  if (any({"timed out", "timeout"})) return Lang::Tr("응답이 없습니다. 컴퓨터가 켜져 있고 SSH가 열려 있는지 확인하세요.");
  if (any({"refused", "unreachable", "no route"})) return Lang::Tr("SSH에 연결할 수 없습니다 (연결 거부 또는 경로 없음).");
  if (any({"could not resolve", "name or service", "unknown host", "host key"}))
    return Lang::Tr("주소나 호스트 키를 확인할 수 없습니다.");
  return text;
}

std::string PowerRoutes::LinkedId(const Hosts::Host& host, const std::string& ownId) {
  if (host.Protocol != Hosts::Protocol::RDP) return {};
  std::string linked = host.ViaPc();
  return linked == ownId ? std::string() : linked;
}

bool PowerRoutes::TypedAgain(const std::string& command) {
  for (int a = 0; a <= 3; ++a)
    if (command == Hosts::PowerCommands::Action(Hosts::HostOs::WINDOWS, static_cast<Hosts::PowerAction>(a))) return true;
  return false;
}

bool PowerRoutes::UnknownRequest(const std::optional<std::string>& problem) {
  return problem && (*problem == "unknown_operation" || *problem == "not-available");
}

void PowerRoutes::Core::Fail(const Request& r, const std::string& reason) {
  if (s_.finish) s_.finish(Lang::TrFormat(FailurePattern, r.label, reason), false, FailureMs);
}

void PowerRoutes::Core::Succeeded(const Request& r, const std::string& text) {
  if (s_.nudge) s_.nudge();
  if (r.success) r.success();
  if (s_.finish) s_.finish(text, true, SuccessMs);
}

void PowerRoutes::Run(Request request) {
  std::string key = NewKey(request.host.Id);
  core_->ViaLink(std::move(request), key);
}


void PowerRoutes::Core::ViaLink(Request r, const std::string& key) {
  const std::string own = s_.ownDeviceId ? s_.ownDeviceId() : std::string();
  const std::string linked = LinkedId(r.host, own);
  std::optional<Link::Peer> peer;
  if (!linked.empty() && s_.recentDevices)
    if (auto devices = s_.recentDevices())
      for (const auto& d : *devices)
        if (d.Id == linked && d.Kind == "pc") {
          peer = d;
          break;
        }
  if (!peer || !s_.linkCall) return ViaSsh(std::move(r), key);
  if (s_.progress) s_.progress(key, Lang::TrFormat(ProgressPattern, r.label, r.host.Title()));
  auto self = shared_from_this();
  s_.work([self, r, key, p = *peer]() mutable {
    std::optional<std::string> problem;
    try {
      problem = self->s_.linkCall(p, PowerRequest, r.request);
      Base::App::Log("Power over the link: " + r.label + " to " + p.Name + ": " + problem.value_or("OK"));
    } catch (const std::exception& e) {
      Base::App::Log("Power over the link failed: " + p.Name + ": " + e.what());
      self->s_.post([self, r, key] { self->ViaSsh(r, key); });
      return;
    }
    self->s_.post([self, r, key, problem] {
      if (UnknownRequest(problem)) return self->ViaSsh(r, key);
      if (problem) return self->Fail(r, self->s_.problemText ? self->s_.problemText(*problem) : *problem);
      self->Succeeded(r, Lang::TrFormat(SuccessPattern, r.label));
    });
  });
}

void PowerRoutes::Core::ViaSsh(Request r, const std::string& key) {
  std::optional<Hosts::Host> jump;
  if (!r.host.JumpHostId.empty()) {
    jump = s_.findHost ? s_.findHost(r.host.JumpHostId) : std::nullopt;
    if (!jump) return Fail(r, Lang::Tr("경유 호스트를 찾을 수 없습니다"));
  }
  auto password = s_.passwordFor ? s_.passwordFor(r.host) : std::optional<std::string>(r.host.Password);
  if (!password) return;
  std::string jumpPassword;
  if (jump) {
    auto jp = s_.passwordFor ? s_.passwordFor(*jump) : std::optional<std::string>(jump->Password);
    if (!jp) return;
    jumpPassword = *jp;
  }
  if (s_.progress) s_.progress(key, Lang::TrFormat(ProgressPattern, r.label, r.host.Title()));
  Base::App::Log("Power over SSH: " + r.label + " to " + r.host.Title());
  auto self = shared_from_this();
  s_.work([self, r, key, pw = *password, jump, jumpPassword] {
    std::optional<std::string> error;
    try {
      self->s_.runSsh(r.host, pw, jump, jumpPassword, r.command);
    } catch (const std::exception& e) {
      error = IsAuthFailure(e.what()) ? Lang::Tr("SSH 로그인에 실패했습니다 (인증 거부)") : FriendlyError(e.what());
    }
    Base::App::Log("Power over SSH: " + r.host.Title() + ": " + error.value_or("OK"));
    self->s_.post([self, r, key, error] {
      if (error && r.host.Protocol == Hosts::Protocol::RDP && r.host.Os == Hosts::HostOs::WINDOWS &&
          !r.host.HasSourceHost())
        return self->RunBox(r, key, *error);
      if (error) return self->Fail(r, *error);
      self->Succeeded(r, Lang::TrFormat(SuccessPattern, r.label));
    });
  });
}

void PowerRoutes::RunSsh(const Hosts::Host& host, const std::string& password, const std::optional<Hosts::Host>& jump,
                         const std::string& jumpPassword, const std::string& command, const Ssh::KnownHosts::Asker& ask) {
  std::string address = host.Address;
  int port = SshPort(host);
  std::unique_ptr<Ssh::SshClient> jumpClient;
  std::unique_ptr<Ssh::JumpForward> forward;
  auto attach = [&ask](Ssh::SshClient& c, const std::string& identity) {
    if (ask) Ssh::KnownHosts::Attach(c, identity, ask);
    else Ssh::KnownHosts::AttachQuiet(c, identity, std::nullopt, false, [](const std::string&) {});
  };
  if (jump) {
    jumpClient = std::make_unique<Ssh::SshClient>(
        Ssh::SshClient::Options{jump->Address, SshPort(*jump), SshUser(*jump), SshConnectSeconds});
    attach(*jumpClient, Ssh::KnownHosts::Identity(jump->Address, SshPort(*jump)));
    jumpClient->Connect();
    Login(*jumpClient, *jump, jumpPassword);
    forward = std::make_unique<Ssh::JumpForward>(*jumpClient, address, port);
    address = "127.0.0.1";
    port = forward->BoundPort();
  }
  Ssh::SshClient client(Ssh::SshClient::Options{address, port, SshUser(host), SshConnectSeconds});
  // The key is the target's own, recorded under its address rather than the forward's.
  attach(client, Ssh::KnownHosts::Identity(host.Address, SshPort(host)));
  auto cleanup = [&] {
    try {
      client.Disconnect();
    } catch (...) {
    }
    if (forward) forward->Stop();
    if (jumpClient) try {
        jumpClient->Disconnect();
      } catch (...) {
      }
  };
  try {
    client.Connect();
    Login(client, host, password);
    Ssh::SshClient::RunResult result;
    try {
      result = client.Run(command, CommandWaitMs);
    } catch (const Ssh::SshError&) {
      // The connection dropped while the command ended: the computer is going down.
      cleanup();
      return;
    }
    if (!result.TimedOut && result.ExitStatus > 0) {
      std::string output = Trim(result.Output + "\n" + result.Error);
      size_t nl = output.find_last_of('\n');
      // A command that failed without a word (sudo that found no terminal for its password
      // prompt) did not power anything off either.
      if (output.empty()) throw Ssh::SshError(Lang::TrFormat("명령이 실패했습니다 (종료 코드 {0})", result.ExitStatus));
      throw Ssh::SshError(Trim(nl == std::string::npos ? output : output.substr(nl + 1)));
    }
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

void PowerRoutes::Core::Poll(std::shared_ptr<PowerRdpSession> s, PowerRdpSession::Status whileIn, int rounds,
                             std::function<void()> then) {
  if (rounds <= 0 || s->CurrentStatus() != whileIn) return then();
  s_.after(PollMs, [this, self = shared_from_this(), s, whileIn, rounds, then] {
    Poll(s, whileIn, rounds - 1, then);
  });
}

void PowerRoutes::Core::RunBox(Request r, const std::string& key, const std::string& sshError) {
  if (PowerRdpSession* tab = s_.openTab ? s_.openTab(r.host.Id) : nullptr) {
    tab->RunProgram(r.command);
    return Succeeded(r, Lang::TrFormat("{0}: 열린 세션에 명령을 보냈습니다", r.label));
  }
  if (r.host.Password.empty() || !s_.background || !s_.after) return Fail(r, sshError);
  Base::App::Log("Power over an RDP session: " + r.host.Title());
  if (!Trim(r.host.RemoteAppProgram).empty() && s_.forgetRemoteApp) s_.forgetRemoteApp(r.host.Id);
  if (s_.progress) s_.progress(key, Lang::TrFormat("{0}에 RDP로 연결하는 중…", r.host.Title()));
  std::shared_ptr<PowerRdpSession> session(s_.background(r.host).release());
  if (!session) return Fail(r, sshError);
  auto close = [session] { session->Close(); };
  auto self = shared_from_this();
  Poll(session, PowerRdpSession::Status::Connecting, ConnectRounds, [this, self, session, r, key, close] {
    if (session->CurrentStatus() != PowerRdpSession::Status::Connected) {
      const std::string why = session->ErrorText();
      Base::App::Log("Power over RDP: no session: " + (why.empty() ? std::string("closed") : why));
      close();
      return Fail(r, Lang::Tr(NoConnectText));
    }
    if (s_.progress) s_.progress(key, Lang::TrFormat("{0}: 명령을 보내는 중…", r.label));
    s_.after(BeforeTypingMs, [this, self, session, r, key] { AfterTyping(session, r, key); });
  });
}

void PowerRoutes::Core::AfterTyping(std::shared_ptr<PowerRdpSession> s, Request r, const std::string& key) {
  if (s->CurrentStatus() != PowerRdpSession::Status::Connected) {
    s->Close();
    return Fail(r, Lang::Tr(NoConnectText));
  }
  s->RunProgram(r.command);
  // Typed: the success effect runs now, before the session is watched.
  if (s_.nudge) s_.nudge();
  if (r.success) r.success();
  auto self = shared_from_this();
  auto finish = [this, self, s, label = r.label] {
    Base::App::Log(std::string("Power over RDP: the session is ") +
                   (s->CurrentStatus() == PowerRdpSession::Status::Connected ? "still up" : "gone"));
    s->Close();
    if (s_.finish) s_.finish(Lang::TrFormat(SuccessPattern, label), true, SuccessMs);
  };
  auto watch = [this, self, s, key, finish, length = int64_t(r.command.size())] {
    if (s_.progress) s_.progress(key, Lang::Tr(WaitingText));
    s_.after(length * PerCharMs + TypingSlackMs,
             [this, self, s, finish] { Poll(s, PowerRdpSession::Status::Connected, WatchRounds, finish); });
  };
  if (!TypedAgain(r.command)) return watch();
  const std::string command = r.command;
  s_.after(int64_t(command.size()) * PerCharMs + AgainSlackMs, [this, self, s, command, watch] {
    Poll(s, PowerRdpSession::Status::Connected, AgainRounds, [this, self, s, command, watch] {
      if (s->CurrentStatus() != PowerRdpSession::Status::Connected) return watch();
      Base::App::Log("Power over RDP: still on, typing the command again");
      s->PressEscape();
      s_.after(EscapeMs, [s, command, watch] {
        s->RunProgram(command);
        watch();
      });
    });
  });
}

}  // namespace Pylonar::UI
