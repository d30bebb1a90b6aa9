// One connection attempt of an SSH view: its clients, its shell, its endpoint and its
// forwards. Shared by the view's own parts only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/ssh/sftp/ssh_ping.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/session/session_forwards.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ssh_keys.h"
#include "main/ssh/term_codec.h"

namespace Pylonar::Ssh {

// The log-in methods of an attempt, in the order they are tried. The password and the key's
// pass phrase are overwritten when a copy goes.
struct LoginMethods {
  std::vector<Sftp::FileHost::AuthMethod> list;
  std::string key, password;
  std::optional<std::string> passphrase;  // of an encrypted key
  LoginMethods() = default;
  LoginMethods(const LoginMethods&) = default;
  LoginMethods& operator=(const LoginMethods& other) {
    if (this != &other) {
      Wipe();
      list = other.list, key = other.key, password = other.password, passphrase = other.passphrase;
    }
    return *this;
  }
  ~LoginMethods() { Wipe(); }
  void Wipe() {
    WipeText(password);
    if (passphrase) WipeText(*passphrase);
  }
};

// ---- one attempt ----

struct SshAttempt {
  std::atomic<bool> stop{false};
  std::atomic<bool> shellClosed{false};
  std::unique_ptr<SshClient> jump;
  std::unique_ptr<JumpForward> jumpForward;
  std::shared_ptr<SshClient> client;  // shared with the commands that run over it
  std::unique_ptr<ShellStream> shell;
  std::mutex mu;  // the error and the endpoint
  std::string clientError;
  std::string address, label, direct;
  bool viaPeer = false;   // the route is a relay through a linked PC
  std::string routeText;  // how the route reaches the host
  int port = 0;
  bool utf8 = true;
  std::shared_ptr<TermCodec> codec;  // the set of a session that is not UTF-8
  Hosts::Host target;  // the host the log-in used (its password included)
  LoginMethods methods;
  int64_t connectedAt = 0;
  // What the information sections show of the connection (set once it is up).
  std::string ident, kex, cipherIn, cipherOut, macIn, macOut, hostKey;
  std::string jumpTitle;
  std::optional<std::string> home;  // the login's home folder as the server says it
  std::shared_ptr<Sftp::SshPing> ping = std::make_shared<Sftp::SshPing>();
  // The forwards of the connection: saved rules, hand-added ones, and the server's ports.
  std::mutex fwdMu;
  std::vector<SessionForwards::RuleStatus> statuses;
  std::vector<std::shared_ptr<ForwardedPort>> added;
  std::unique_ptr<RemoteForwards> remote;
  bool forwardsStopped = false;
};

}  // namespace Pylonar::Ssh
