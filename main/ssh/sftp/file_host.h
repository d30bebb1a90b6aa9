// The place where a saved host's files and commands live for every file window.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/known_hosts.h"

namespace Pylonar::Sftp {

// A refused operation of a file host (jump host, refused log-in, refused host key); the
// message is translated.
class FileHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The person cancelled the password question.
class FileHostCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IFileHost {
 public:
  virtual ~IFileHost() = default;
  // The saved host whose files are shown.
  virtual Hosts::Host Host() const = 0;
  // A new, connected SFTP client; the caller owns it.
  virtual std::unique_ptr<SftpClient> OpenSftp() = 0;
  // The command's standard output, or nothing on any failure.
  virtual std::optional<std::string> Run(const std::string& command, int seconds) = 0;
  // Types text into the host's terminal (when it has one).
  virtual void SendText(const std::string& text) = 0;
  // The interactive shell's current folder, when known.
  virtual std::optional<std::string> ShellFolder() const { return std::nullopt; }
  // Whether paths and commands follow Windows rules.
  virtual bool IsWindows() const { return Host().Os == Hosts::HostOs::WINDOWS; }
};

class FileHost : public IFileHost {
 public:
  // The password to use, the empty text for none, or nothing when the person cancelled.
  using PasswordSource = std::function<std::optional<std::string>(const Hosts::Host&)>;
  // The pass phrase of a host's encrypted private key, asked from a connecting thread; `again`:
  // the last phrase given did not open the key; `stopped` says the asker is closing. None: the
  // person cancelled.
  using PhraseSource =
      std::function<std::optional<std::string>(const Hosts::Host& host, bool again, const std::function<bool()>& stopped)>;
  // How often a wrong pass phrase is asked again before the key is left out of the log-in.
  static constexpr int PhraseTries = 5;
  struct Phrase {
    std::optional<std::string> Text;  // the phrase that opens the key; none: the key is left out
    bool Cancelled = false;
  };
  // Asks until a phrase opens `key`, at most PhraseTries times; a wrong phrase is overwritten
  // and logged without its text.
  static Phrase AskPhrase(const PhraseSource& source, const Hosts::Host& host, const std::string& key,
                          const std::function<bool()>& stopped);

  // The way a host is reached (its own address, its alternative address, a relay through a
  // linked PC): the endpoint, the identities its host key is checked under, and what the views
  // say of it. The SSH, VNC and file views take it from the program's one route resolution.
  struct Route {
    std::string Address;
    int Port = 22;
    std::string Label;       // the identity of the host-key check (the host's own address for a relay)
    std::string DirectText;  // an older identity of the same server
    std::string KindText;    // how the host is reached, translated (empty: not said)
    std::string StepText;    // what the connecting view says while it reaches the host (empty: nothing)
    std::string Network;     // the way's name in the usage counters
    bool ViaPeer = false;    // through a linked PC
    // Remembers the way for the saved host once a session went through it (none: nothing to keep).
    std::function<void()> Worked;
  };
  using RouteResolver = std::function<Route(const Hosts::Host&)>;
  // The host's own address and port (hosts reached without a relay).
  static Route DirectRoute(const Hosts::Host& host);

  enum class AuthMethod { Key, Password, KeyboardInteractive, None };
  struct Connection {
    std::string Address;
    int Port = 22;
    std::string User;
    std::vector<AuthMethod> Methods;  // in the order tried
    std::string PrivateKey;           // for AuthMethod::Key
    std::optional<std::string> Passphrase;  // of an encrypted PrivateKey
    std::string Password;             // for Password and KeyboardInteractive
    int TimeoutSec = 15;
    std::string Identity;
    std::string AltIdentity;
  };

  // The application setting of the connect time-out (whole seconds).
  static constexpr const char* ConnectTimeoutKey = "sshConnectTimeout";
  static constexpr int DefaultConnectTimeout = 15;
  static constexpr int KeepAliveSec = 30;
  // Put in front of commands on hosts that do not follow Windows rules.
  static constexpr const char* CommandPrefix = "export LC_ALL=C.UTF-8 2>/dev/null; ";

  FileHost(PasswordSource passwords, Hosts::Host host, Ssh::KnownHosts::Asker ask,
           RouteResolver resolve = DirectRoute);
  ~FileHost() override;
  FileHost(const FileHost&) = delete;
  FileHost& operator=(const FileHost&) = delete;

  Hosts::Host Host() const override;
  std::unique_ptr<SftpClient> OpenSftp() override;
  std::optional<std::string> Run(const std::string& command, int seconds) override;
  void SendText(const std::string&) override {}

  // The settings of the next connection (asks the password source when needed).
  Connection ConnectionFor();
  void Close();
  void UseLogin(const std::string& user);
  Hosts::Host KeylessCopy() const;
  bool LoginRefused() const { return loginRefused_.load(); }
  // Where the pass phrase of an encrypted key comes from (unset: such a key is left out). The
  // phrase that opened it is kept in memory for this file host's later connections.
  void SetPhrases(PhraseSource phrases);

 private:
  // Connects, checks the host key and logs in. `authRefused` tells a refused log-in apart.
  std::unique_ptr<Ssh::SshClient> Connect(const Connection& c, bool* authRefused);

  PasswordSource passwords_;
  Ssh::KnownHosts::Asker ask_;
  RouteResolver resolve_;
  const Hosts::Host initial_;
  mutable std::mutex credMu_;  // the host and the credential flags; never held while asking
  Hosts::Host current_;
  std::optional<std::string> cachedPassword_;
  PhraseSource phrases_;
  std::optional<std::string> cachedPhrase_;
  bool asked_ = false;
  bool keyRefused_ = false;
  std::atomic<bool> loginRefused_{false};
  std::mutex runMu_;  // Run, Close and UseLogin
  std::unique_ptr<Ssh::SshClient> command_;
};

// Log-in helpers of libssh that the SSH client does not carry (run on the client's thread).
void AuthNone(Ssh::SshClient& client);
// Answers every prompt of every round with `answer`.
void AuthKeyboardInteractive(Ssh::SshClient& client, const std::string& answer);

}  // namespace Pylonar::Sftp
