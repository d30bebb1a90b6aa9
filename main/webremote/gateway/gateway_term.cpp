// One SSH terminal of the browser gateway: the connection (through the host's jump host when
// it has one), the strict host-key check, the shell and its two loops.
#include <libssh/libssh.h>
#include <pthread.h>

#include <algorithm>
#include <typeinfo>

#include "main/ssh/sftp/ui/failure_texts.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/server_shell.h"
#include "main/text/host_text.h"
#include "main/webremote/gateway/gateway_shared.h"
#include "main/webremote/gateway/web_gateway.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Web {

namespace {

using Base::Lang;
using Json = nlohmann::json;

using GatewayShared::Log;

// Every log-in method the host offers was refused.
class LoginRefused : public Sftp::FileHostError {
 public:
  using Sftp::FileHostError::FileHostError;
};

// Keyboard-interactive with the password: only prompts that ask for the password (hidden input
// naming a password) get it; any other question ends the method unanswered.
void PasswordPrompts(Ssh::SshClient& client, const std::string& password) {
  client.Post([&](ssh_session s) {
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    for (int round = 0; rc == SSH_AUTH_INFO && round < 8; ++round) {
      const int n = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < n; ++i) {
        char echo = 1;
        const char* prompt = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
        const std::string p = Sys::AsciiLower(prompt ? prompt : "");
        if (echo || p.find("password") == std::string::npos)
          throw Ssh::SshError("keyboard-interactive asks for more than the password");
        ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str());
      }
      rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    if (rc != SSH_AUTH_SUCCESS) throw Ssh::SshError("keyboard-interactive log-in not accepted");
    return 0;
  });
}

// Ends a terminal whose browser was already told why.
struct Told {};

void Wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace

WebGateway::Term::Term(std::weak_ptr<WebGateway> gateway, uint32_t id, Hosts::Host host,
                       std::optional<std::string> password, int cols, int rows)
    : gateway_(std::move(gateway)),
      id_(id),
      host_(std::move(host)),
      password_(std::move(password)),
      cols_(std::clamp(cols, MinCols, MaxCols)),
      rows_(std::clamp(rows, MinRows, MaxRows)) {}

WebGateway::Term::~Term() {
  Dispose();
  shell_.reset();
  sftp_.reset();
  main_.reset();
  forward_.reset();
  jump_.reset();
  if (password_) Wipe(*password_);
}

bool WebGateway::Term::SendChunks(const std::function<bool(const char*, size_t)>& send, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += FrameMax)
    if (!send(bytes.data() + at, std::min(FrameMax, bytes.size() - at))) return false;
  return true;
}

std::unique_ptr<Ssh::SshClient> WebGateway::Term::Login(const Hosts::Host& host, const std::string& address, int port,
                                                        const std::string& label, const std::string& direct,
                                                        bool typedAllowed) {
  const int timeout =
      std::max(5, Base::Prefs::GetInt(Sftp::FileHost::ConnectTimeoutKey, Sftp::FileHost::DefaultConnectTimeout));
  auto client = std::make_unique<Ssh::SshClient>(Ssh::SshClient::Options{address, port, host.User, timeout});
  // Only a key recorded already is accepted: the browser never adds nor replaces one.
  auto self = weak_from_this();
  Ssh::KnownHosts::AttachQuiet(*client, label, direct.empty() || direct == label ? std::nullopt : std::optional(direct),
                               false, [self](const std::string& why) {
                                 if (auto t = self.lock()) {
                                   std::lock_guard lock(t->mu_);
                                   t->problem_ = why == Ssh::KnownHosts::ChangedText ? Changed : Unknown;
                                 }
                               });
  client->Connect();
  if (stopping_) throw Ssh::SshError("stopped");
  bool tried = false;
  const bool every = AsksEveryTime(host);
  if (!every && !Text::HostText::Trim(host.PrivateKey).empty()) {
    tried = true;
    try {
      client->AuthKey(host.PrivateKey, std::nullopt);
      return client;
    } catch (const Ssh::SshError& e) {
      if (!client->IsConnected()) throw;
      Log("the saved key of " + host.Title() + " was not used: " + e.what());
    }
  }
  std::string password = typedAllowed && password_ ? *password_ : every ? std::string() : host.Password;
  if (typedAllowed && password_) typedUsed_ = true;
  if (!password.empty()) {
    tried = true;
    for (int method = 0; method < 2; ++method) {
      try {
        if (method == 0)
          client->AuthPassword(password);
        else
          PasswordPrompts(*client, password);
        Wipe(password);
        return client;
      } catch (const Ssh::SshError&) {
        if (!client->IsConnected()) {
          Wipe(password);
          throw;
        }
      }
    }
    Wipe(password);
  }
  if (!tried) {
    if (host.User.empty()) throw Ssh::SshError(Lang::Tr("사용자 이름이 없습니다."));
    try {
      Sftp::AuthNone(*client);
      return client;
    } catch (const Ssh::SshError&) {
      if (!client->IsConnected()) throw;
    }
  }
  throw LoginRefused(Lang::Tr("서버가 로그인을 거부했습니다."));
}

void WebGateway::Term::Run() {
  auto self = shared_from_this();
  auto gateway = gateway_.lock();
  if (!gateway) return;
  gateway->SendJson(Json{{TypeKey, TermStateKind}, {IdKey, id_}, {"text", ConnectingText}});
  Log("terminal " + std::to_string(id_) + " to " + host_.Title() + " for " + gateway->PeerName());
  const auto& n = gateway->Services();
  auto routeOf = [&](const Hosts::Host& h) { return n.route ? n.route(h) : Sftp::FileHost::DirectRoute(h); };
  try {
    Sftp::FileHost::Route route = routeOf(host_);
    Target t{route.Address, route.Port, route.Label, route.DirectText};
    std::optional<Hosts::Host> jump;
    if (!host_.JumpHostId.empty() && n.find) jump = n.find(host_.JumpHostId);
    if (jump) {
      if (AsksEveryTime(*jump)) {
        Log("the jump host " + jump->Title() + " asks for its password every time");
        gateway->SendJson(CredentialsPrompt(id_, *jump));
        throw Told{};
      }
      const bool ssh = jump->Protocol == Hosts::Protocol::SSH;
      Sftp::FileHost::Route jr = routeOf(*jump);
      auto client = Login(*jump, jr.Address, ssh ? jr.Port : 22, ssh ? jr.Label : jr.Address + JumpLabelSuffix,
                          ssh ? jr.DirectText : std::string(), false);
      std::lock_guard lock(mu_);
      jump_ = std::move(client);
      if (stopping_) throw Ssh::SshError("stopped");
      forward_ = std::make_unique<Ssh::JumpForward>(*jump_, route.Address, route.Port);
      t.address = "127.0.0.1";
      t.port = forward_->BoundPort();
    }
    {
      std::lock_guard lock(mu_);
      target_ = t;
    }
    auto client = Login(host_, t.address, t.port, t.label, t.direct, true);
    {
      std::lock_guard lock(mu_);
      main_ = std::move(client);
    }
    if (!stopping_) {
      const std::string charset = Base::Prefs::GetString(CharsetSetting, "");
      const bool utf8 = charset != Cp949Charset;
      if (!utf8) codec_ = Ssh::TermCodec::Open(Cp949Name);
      Ssh::TermModes modes{{EchoMode, 1}};
      if (utf8) modes.push_back({Ssh::TermMode::Iutf8, 1});
      auto env = Ssh::ServerLocale::Choose(Lang::Current() == "ko", utf8 ? "utf-8" : "cp949",
                                           Ssh::ServerLocale::Query(*main_));
      std::erase_if(env, [](const auto& e) { return e.first == EnvName; });
      env.emplace_back(EnvName, EnvValue);
      auto shell =
          Ssh::ServerShell::Open(*main_, TermType, cols_.load(), rows_.load(), modes, ReadBlock, env, std::nullopt);
      {
        std::lock_guard lock(mu_);
        shell_ = std::move(shell);
      }
      shellOpen_ = true;
      TouchLastUsed(n, host_.Id);
      gateway->SendJson(Json{{TypeKey, TermOpenedKind},
                             {IdKey, id_},
                             {"version", main_->ServerIdentification()},
                             {"endpoint", host_.Endpoint()}});
      gateway->UpdateStatus();
      input_thread_ = std::thread([self] {
        const std::string name = "gw-input-" + std::to_string(self->Id());
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        self->InputLoop();
      });
      input_thread_.detach();
      auto send = [&](const char* d, size_t len) { return gateway->SendFrame(TermData, id_, d, len); };
      bool sent = true;
      int64_t lastAlive = Sys::TickMs();
      while (!stopping_ && sent) {
        std::string bytes = shell_->Read(ReadBlock, IdleMs);
        if (bytes.empty()) {
          if (!shell_->IsOpen() || !main_->IsConnected()) break;
          if (Sys::TickMs() - lastAlive >= KeepAliveMs) {
            lastAlive = Sys::TickMs();
            main_->PostDetached([](ssh_session ss) { ssh_send_ignore(ss, ""); });
          }
          continue;
        }
        if (codec_) bytes = codec_->Decode(bytes);
        sent = SendChunks(send, bytes);
      }
      if (sent && !stopping_) gateway->SendStatus(id_, Closed, Lang::Tr("연결이 끊어졌습니다."));
    }
  } catch (const Told&) {
  } catch (const std::exception& e) {
    Fail(e);
  }
  gateway->Forget(id_, this);
  Dispose();
  gateway->UpdateStatus();
}

void WebGateway::Term::Fail(const std::exception& e) {
  auto gateway = gateway_.lock();
  if (stopping_ || !gateway) return;
  Log("terminal " + std::to_string(id_) + " failed: " + typeid(e).name() + ": " + e.what());
  std::string problem;
  {
    std::lock_guard lock(mu_);
    problem = problem_;
  }
  if (dynamic_cast<const LoginRefused*>(&e)) {
    const bool typed = typedUsed_.load();
    gateway->SendStatus(id_, Credentials,
                        typed ? Lang::Tr("입력한 암호를 서버가 받아들이지 않았습니다.")
                              : Lang::Tr("저장된 로그인 정보를 서버가 받아들이지 않았습니다."),
                        std::string(PasswordDetail), std::string(typed ? Typed : Saved));
  } else if (!problem.empty()) {
    gateway->SendStatus(id_, HostKeyState, HostKeyText(problem), std::nullopt, problem);
  } else if (Sftp::IsNotFound(e) || Sftp::IsPermissionDenied(e)) {
    gateway->SendStatus(id_, Error, ErrorText(e));
  } else {
    gateway->SendStatus(id_, Error, Sftp::FailureTexts::ForConnection(e, host_.Address, host_.ConnectPort()));
  }
}

void WebGateway::Term::InputLoop() {
  while (auto text = input_.Take()) {
    if (stopping_) break;
    if (text->empty()) continue;
    try {
      std::lock_guard lock(mu_);
      if (!shell_) continue;
      shell_->Write(codec_ ? codec_->Encode(*text) : *text);
    } catch (const std::exception& e) {
      if (!stopping_) Log("terminal " + std::to_string(id_) + ": typing failed: " + e.what());
      break;
    }
  }
}

void WebGateway::Term::Resize(int cols, int rows) {
  cols_ = std::clamp(cols, MinCols, MaxCols);
  rows_ = std::clamp(rows, MinRows, MaxRows);
  std::lock_guard lock(mu_);
  if (shell_) shell_->Resize(cols_.load(), rows_.load());
}

Sftp::SftpClient& WebGateway::Term::Sftp() {
  Target t;
  {
    std::lock_guard lock(mu_);
    if (sftp_ && sftp_->IsConnected()) return *sftp_;
    if (stopping_ || !main_ || !main_->IsConnected())
      throw std::runtime_error(Lang::Tr("터미널이 연결되어 있지 않습니다."));
    t = target_;
  }
  std::unique_ptr<Sftp::SftpClient> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(sftp_);
  }
  if (old) old->Disconnect();
  auto client = std::make_unique<Sftp::SftpClient>(Login(host_, t.address, t.port, t.label, t.direct, true));
  std::lock_guard lock(mu_);
  sftp_ = std::move(client);
  if (stopping_) sftp_->Disconnect();
  return *sftp_;
}

void WebGateway::Term::Dispose() {
  if (stopping_.exchange(true)) return;
  input_.Complete();
  std::lock_guard lock(mu_);
  if (sftp_) sftp_->Disconnect();
  if (shell_) shell_->Close();
  if (main_) main_->Disconnect();
  if (forward_) forward_->Stop();
  if (jump_) jump_->Disconnect();
}

}  // namespace Pylonar::Web
