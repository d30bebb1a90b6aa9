/*
 * Logs in to a saved host, hands out SFTP clients and runs commands over one connection that it
 * keeps for them. ConnectionFor() gathers the route, key, pass phrase and password into a
 * Connection; Connect() opens it, has the host key checked and tries the log-in methods in order.
 * OpenSftp() and Run() both take that path. Answers are cached between connections, and a log-in
 * refused in OpenSftp() drops the password so that the next attempt asks again. Where both locks
 * are needed, runMu_ is taken before credMu_.
 */
#include "main/ssh/sftp/file_host.h"

#include <libssh/libssh.h>

#include "main/hosts/term_overrides.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/ssh_keys.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::Lang;

namespace {

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// Overwrites a connection's secrets when it goes.
struct WipeOnExit {
  // Held by reference, so the guard must be declared after the Connection it wipes and is then
  // destroyed before it.
  FileHost::Connection& c;
  ~WipeOnExit() {
    Ssh::WipeText(c.Password);
    if (c.Passphrase) Ssh::WipeText(*c.Passphrase);
  }
};

// Whether the text is a private key that opens without a passphrase.
bool KeyOpens(const std::string& text) {
  ssh_key key = nullptr;
  // With neither a phrase nor a callback to ask for one, an encrypted key fails to import here.
  int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
  if (key) ssh_key_free(key);
  return rc == SSH_OK;
}

}  // namespace

void AuthNone(Ssh::SshClient& client) {
  client.Post([](ssh_session s) {
    // Connect() catches SshError and moves on to the next method.
    if (ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) throw Ssh::SshError("\"none\" log-in not accepted");
    return 0;
  });
}

void AuthKeyboardInteractive(Ssh::SshClient& client, const std::string& answer) {
  client.Post([&](ssh_session s) {
    // Starts the exchange; SSH_AUTH_INFO means that the server has sent a round waiting for
    // answers.
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    // A server may send several rounds; a bound keeps a server that never ends from looping.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 16; ++round) {
      int n = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < n; ++i) ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), answer.c_str());
      // Sends the answers and fetches the next state. A round without prompts comes straight here,
      // and a server still asking after 16 rounds ends in the throw below.
      rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    if (rc != SSH_AUTH_SUCCESS) throw Ssh::SshError("keyboard-interactive log-in not accepted");
    return 0;
  });
}

FileHost::Route FileHost::DirectRoute(const Hosts::Host& host) {
  Route r;
  r.Address = host.Address;
  r.Port = host.ConnectPort();
  r.Label = Ssh::KnownHosts::Identity(r.Address, r.Port);
  // Equal to Label, so Connect() sees no older identity for a direct route.
  r.DirectText = r.Label;
  r.Network = "direct";
  return r;
}

FileHost::FileHost(PasswordSource passwords, Hosts::Host host, Ssh::KnownHosts::Asker ask, RouteResolver resolve)
    : passwords_(std::move(passwords)),
      ask_(std::move(ask)),
      resolve_(std::move(resolve)),
      initial_(host),
      current_(std::move(host)) {}

FileHost::~FileHost() {
  // Takes runMu_, so a command still running finishes before the members go.
  Close();
  std::lock_guard<std::mutex> lock(credMu_);
  if (cachedPhrase_) Ssh::WipeText(*cachedPhrase_);
}

// Has three outcomes: a phrase that opens the key, a cancellation, or neither when there is no
// source or the tries are used up. In the last case the log-in goes on without the key.
FileHost::Phrase FileHost::AskPhrase(const PhraseSource& source, const Hosts::Host& host, const std::string& key,
                                     const std::function<bool()>& stopped) {
  if (!source) return {};
  for (int tries = 0; tries < PhraseTries; ++tries) {
    std::optional<std::string> phrase = source(host, tries > 0, stopped);
    if (!phrase) return {std::nullopt, true};
    // The phrase is tried on the key itself, so a wrong one costs no log-in attempt at the server.
    if (Ssh::SshKeys::Check(key, *phrase) == Ssh::SshKeys::Readable::Yes) return {std::move(phrase), false};
    Ssh::WipeText(*phrase);
    Base::App::Log("SSH key pass phrase did not open the key of " + host.Title());
  }
  return {};
}

void FileHost::SetPhrases(PhraseSource phrases) {
  std::lock_guard<std::mutex> lock(credMu_);
  phrases_ = std::move(phrases);
}

// Returns a copy made under the lock, because UseLogin() may replace current_ from another thread.
Hosts::Host FileHost::Host() const {
  std::lock_guard<std::mutex> lock(credMu_);
  return current_;
}

Hosts::Host FileHost::KeylessCopy() const {
  Hosts::Host copy = Host().Clone();
  copy.PrivateKey.clear();
  return copy;
}

FileHost::Connection FileHost::ConnectionFor() {
  Hosts::Host host = Host();
  // Comes before the route and the questions, so nobody is asked for a password that could not be
  // used.
  if (!host.JumpHostId.empty()) throw FileHostError(Lang::Tr("파일 창은 점프 호스트를 거쳐 연결할 수 없습니다."));
  Route route = resolve_(host);
  Connection c;
  c.Address = route.Address;
  c.Port = route.Port;
  c.User = host.User;
  c.Identity = route.Label;
  c.AltIdentity = route.DirectText;

  std::string key = Trim(host.PrivateKey);
  // A key that neither opens plainly nor reports that it needs a phrase is left out, and the
  // log-in relies on the other methods.
  if (!key.empty() && KeyOpens(key)) {
    c.Methods.push_back(AuthMethod::Key);
    c.PrivateKey = key;
  } else if (!key.empty() && Ssh::SshKeys::Check(key) == Ssh::SshKeys::Readable::NeedsPassphrase) {
    // An encrypted key: the phrase given before on this host, else the person is asked (never
    // under the lock).
    std::optional<std::string> phrase;
    PhraseSource source;
    {
      // Both are copied out so that the question runs unlocked: it may wait long on a person, and
      // a callback that called Host() would deadlock on this mutex.
      std::lock_guard<std::mutex> lock(credMu_);
      phrase = cachedPhrase_;
      source = phrases_;
    }
    if (!phrase) {
      Phrase asked = AskPhrase(source, host, key, [] { return false; });
      if (asked.Cancelled) throw FileHostCancelled(Lang::Tr("로그인이 취소되었습니다."));
      phrase = std::move(asked.Text);
      // Only a phrase that opened the key is cached; after failed tries the next connection asks
      // again.
      if (phrase) {
        std::lock_guard<std::mutex> lock(credMu_);
        cachedPhrase_ = phrase;
      }
    }
    if (phrase) {
      c.Methods.push_back(AuthMethod::Key);
      c.PrivateKey = key;
      c.Passphrase = std::move(phrase);
    }
  }
  bool ask;
  bool keyless;
  {
    std::lock_guard<std::mutex> lock(credMu_);
    ask = !asked_;
    keyless = keyRefused_;
  }
  if (ask) {
    // After a refusal of the log-in without a password, the source gets a copy of the host without
    // its key.
    std::optional<std::string> answer = passwords_ ? passwords_(keyless ? KeylessCopy() : host) : std::nullopt;
    std::lock_guard<std::mutex> lock(credMu_);
    cachedPassword_ = answer;
    // A cancelled question still counts as asked when there is a key, and the log-in goes on with
    // the key alone. Without a key it stays open, so the next connection asks again.
    if (answer || !c.Methods.empty()) asked_ = true;
    if (!answer && c.Methods.empty()) {
      // Cancelling is not a refusal by the server, so an earlier refusal no longer shows.
      loginRefused_ = false;
      throw FileHostCancelled(Lang::Tr("로그인이 취소되었습니다."));
    }
  }
  {
    std::lock_guard<std::mutex> lock(credMu_);
    // No answer and an empty answer both add no password method. A usable key with a password
    // gives Key, Password, KeyboardInteractive; with neither, the list holds only None.
    if (cachedPassword_ && !cachedPassword_->empty()) {
      c.Password = *cachedPassword_;
      c.Methods.push_back(AuthMethod::Password);
      c.Methods.push_back(AuthMethod::KeyboardInteractive);
    }
  }
  if (c.Methods.empty()) c.Methods.push_back(AuthMethod::None);
  c.TimeoutSec = Hosts::TermOverrides(host).EffectiveConnectTimeout(Base::Prefs::GetInt(ConnectTimeoutKey, DefaultConnectTimeout));
  return c;
}

// Sets authRefused only when each method was turned down on a live connection; a network fault or
// a rejected host key leaves it false, so OpenSftp() keeps the cached password.
std::unique_ptr<Ssh::SshClient> FileHost::Connect(const Connection& c, bool* authRefused) {
  *authRefused = false;
  auto client = std::make_unique<Ssh::SshClient>(Ssh::SshClient::Options{c.Address, c.Port, c.User, c.TimeoutSec});
  std::optional<std::string> older;
  if (!c.AltIdentity.empty() && c.AltIdentity != c.Identity) older = c.AltIdentity;
  // Has to come before Connect(), during which the server presents its key.
  Ssh::KnownHosts::Attach(*client, c.Identity, ask_, older);
  try {
    client->Connect();
  } catch (const std::exception& e) {
    // Nesting keeps the original error beneath the translated message.
    if (Ssh::KnownHosts::WasRejected(client.get())) std::throw_with_nested(FileHostError(Ssh::KnownHosts::RejectedText()));
    throw;
  }
  for (AuthMethod m : c.Methods) {
    try {
      switch (m) {
        case AuthMethod::Key: client->AuthKey(c.PrivateKey, c.Passphrase); break;
        case AuthMethod::Password: client->AuthPassword(c.Password); break;
        case AuthMethod::KeyboardInteractive: AuthKeyboardInteractive(*client, c.Password); break;
        case AuthMethod::None: AuthNone(*client); break;
      }
      return client;
    } catch (const Ssh::SshError&) {
      // With the link still up, the error means that this method was refused and the next may be
      // tried. With the link gone no other method can work, so the error passes on.
      if (!client->IsConnected()) throw;
    }
  }
  *authRefused = true;
  throw FileHostError(Lang::Tr("서버가 로그인을 거부했습니다."));
}

std::unique_ptr<SftpClient> FileHost::OpenSftp() {
  Connection c = ConnectionFor();
  // Wipes the copied secrets on success and on failure alike.
  WipeOnExit wipe{c};
  bool authRefused = false;
  try {
    auto client = std::make_unique<SftpClient>(Connect(c, &authRefused));
    loginRefused_ = false;
    return client;
  } catch (const std::exception&) {
    if (authRefused) {
      loginRefused_ = true;
      std::lock_guard<std::mutex> lock(credMu_);
      // An empty password means that none was sent, so the refusal was of the key or of the "none"
      // log-in. This must be read before the reset below.
      if (cachedPassword_ && cachedPassword_->empty()) keyRefused_ = true;
      asked_ = false;
      // Only the password is forgotten; the pass phrase did open the key and stays.
      cachedPassword_.reset();
    }
    throw;
  }
}

std::optional<std::string> FileHost::Run(const std::string& command, int seconds) {
  // Held for the whole command, so commands run one at a time and Close() waits for them.
  std::lock_guard<std::mutex> lock(runMu_);
  try {
    if (!command_ || !command_->IsConnected()) {
      command_.reset();
      Connection c = ConnectionFor();
      WipeOnExit wipe{c};
      bool authRefused = false;
      command_ = Connect(c, &authRefused);
    }
    std::string text = Host().Os == Hosts::HostOs::WINDOWS ? command : CommandPrefix + command;
    // Widened before multiplying: 3,000,000 seconds in milliseconds would overflow a 32-bit int.
    auto result = command_->Run(text, static_cast<int64_t>(seconds) * 1000);
    if (result.TimedOut) return std::nullopt;
    return result.Output;
  } catch (...) {
    return std::nullopt;
  }
}

void FileHost::Close() {
  std::lock_guard<std::mutex> lock(runMu_);
  try {
    if (command_) command_->Disconnect();
  } catch (...) {
  }
  command_.reset();
}

// Switches later connections to another user. SFTP clients already handed out are not touched,
// while the command connection is dropped because it is logged in as the previous user.
void FileHost::UseLogin(const std::string& user) {
  std::lock_guard<std::mutex> lock(runMu_);
  try {
    if (command_) command_->Disconnect();
  } catch (...) {
  }
  command_.reset();
  std::lock_guard<std::mutex> cred(credMu_);
  // Built from initial_ and not from current_: going from the saved "admin" to "root" and back
  // brings the saved password and key back.
  if (user == initial_.User) {
    current_ = initial_;
  } else {
    current_ = initial_.Clone();
    current_.User = user;
    // The saved password and key belong to the saved user, so another user starts without them.
    current_.Password.clear();
    current_.PrivateKey.clear();
  }
  // Makes the next connection ask anew instead of reusing the previous user's answer.
  asked_ = false;
  cachedPassword_.reset();
  if (cachedPhrase_) Ssh::WipeText(*cachedPhrase_);
  cachedPhrase_.reset();
  keyRefused_ = false;
}

}  // namespace Pylonar::Sftp
