/*
 * Decides whether a server's host key may be used, and records the accepted ones in a text file.
 * Attach and AttachQuiet install a HostKeyReceived handler on the client; both handlers lead to
 * Check, which loads the file, looks the endpoint up and then accepts, asks or refuses. Content
 * carries each line's raw text next to its parsed form, so Save can write back lines that nothing
 * here understands. Load, Lookup, Put and Save take no lock themselves: Check holds FileLock
 * around them.
 */
#include "main/ssh/known_hosts.h"

#include <mutex>
#include <sstream>
#include <stdexcept>

#include "main/app/lang.h"
#include "main/core/vault.h"
#include "main/core/vault_crypto.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace Pylonar::Ssh {

namespace {

// Serialises read-change-write of the file across every connection of the process.
std::mutex& FileLock() {
  // A std::mutex is not recursive, so nothing called while it is held may take it again.
  static std::mutex mu;
  return mu;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// A line of one plain name, a key type and a blob whose own type name matches.
KnownHosts::Content::Line ReadLine(const std::string& raw) {
  KnownHosts::Content::Line line{raw, std::nullopt, std::nullopt};
  auto words = SplitWords(raw);
  // Split words are never empty, so their first character can be read. A line returned early has
  // neither Host nor Key: lookups pass over it and Put keeps it.
  if (words.size() < 3 || words[0][0] == '#' || words[0][0] == '@' || words[0][0] == '|') return line;
  if (words[0].find(',') != std::string::npos || words[0].find_first_of("*?!") != std::string::npos) return line;
  auto blob = Core::VaultCrypto::Base64Decode(words[2]);
  if (!blob) return line;
  try {
    // An SSH key blob begins with its own type name, which must agree with the second word. A blob
    // from which that name cannot be read throws, and the line counts as unreadable.
    if (FirstSshString(*blob) != words[1]) return line;
  } catch (const std::out_of_range&) {
    return line;
  }
  // Host and Key are set together, after every test has passed; Lookup relies on this when it
  // tests Host and then reads Key.
  line.Host = words[0];
  line.Key = KnownHosts::Entry{words[1], *blob, FingerprintOf(*blob)};
  return line;
}

std::string LineOf(const std::string& host, const HostKeyEvent& key) {
  return host + " " + key.KeyType + " " + Core::VaultCrypto::Base64Encode(key.Blob);
}

}  // namespace

std::string KnownHosts::Identity(const std::string& address, int port) {
  // A colon in the address means IPv6, and the brackets keep its colons apart from the port's:
  // "::1" with port 22 gives "[::1]:22".
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

std::string KnownHosts::FileHostOf(const std::string& identity) {
  // Any of these characters would make the written line split differently or be read back as a
  // comment, marker, pattern or hashed name.
  if (identity.empty() || identity.find_first_of(" \t\r\n,#*?!|@") != std::string::npos)
    throw std::invalid_argument("endpoint identity cannot stand in the known-hosts file: " + identity);
  auto colon = identity.rfind(':');
  if (colon == std::string::npos || colon + 1 == identity.size()) return identity;
  std::string port = identity.substr(colon + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos) return identity;
  std::string address = identity.substr(0, colon);
  // Brackets come off here so that one form can be rebuilt below. For a bare "::1" the last colon
  // leaves ":" as the address, which still holds a colon, so the identity is returned unchanged.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  else if (address.find(':') != std::string::npos) return identity;  // a bare IPv6 address without a port
  if (port == "22" && address.find(':') == std::string::npos) return address;
  return "[" + address + "]:" + port;
}

fs::path KnownHosts::Path() { return Core::Vault::DataFolder() / FileName; }

KnownHosts::Content KnownHosts::Load() {
  Content content;
  std::error_code ec;
  if (!fs::exists(Path(), ec)) return content;
  auto text = Sys::ReadWholeFile(Path());
  // Throwing matters here: an empty Content would make every server look new, and the next Save
  // would replace the file's entries.
  if (!text) throw std::runtime_error("the known-hosts file cannot be read: " + Path().string());
  std::istringstream in(*text);
  std::string raw;
  while (std::getline(in, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    content.Lines.push_back(ReadLine(raw));
  }
  return content;
}

void KnownHosts::Save(const Content& content) {
  std::string text;
  for (const auto& line : content.Lines) text += line.Raw + "\n";
  Core::Vault::WriteFileAtomic(Path(), text);
}

void KnownHosts::Put(Content& content, const std::string& identity, const HostKeyEvent& key) {
  std::string host = FileHostOf(identity);
  std::vector<Content::Line> kept;
  bool placed = false;
  for (auto& line : content.Lines) {
    if (line.Host && *line.Host == host) {
      // The new line takes the place of the first match and later matches are dropped, including
      // those of other key types, so the old keys no longer count as recorded.
      if (!placed) kept.push_back(ReadLine(LineOf(host, key)));
      placed = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (!placed) kept.push_back(ReadLine(LineOf(host, key)));
  content.Lines = std::move(kept);
}

std::vector<std::string> KnownHosts::Lookup(Content& content, const std::string& identity,
                                            const std::optional<std::string>& olderIdentity,
                                            const std::string& fingerprint) {
  std::string host = FileHostOf(identity);
  std::vector<std::string> found;
  for (const auto& line : content.Lines)
    if (line.Host && *line.Host == host) found.push_back(line.Key->Fingerprint);
  // An entry under the current identity ends the search, even when its fingerprint differs from
  // the presented one; the older name is tried only when there is none.
  if (!found.empty() || !olderIdentity || *olderIdentity == identity) return found;
  std::string older = FileHostOf(*olderIdentity);
  if (older == host) return found;
  for (auto& line : content.Lines) {
    if (line.Host && *line.Host == older && line.Key->Fingerprint == fingerprint) {
      HostKeyEvent key{line.Key->KeyType, line.Key->Blob, line.Key->Fingerprint};
      // The key stays the same and only the name changes, in the same position. This writes the
      // file, so the caller must hold the lock.
      line = ReadLine(LineOf(host, key));
      Save(content);
      return {fingerprint};
    }
  }
  return found;
}

bool KnownHosts::Check(SshClient& client, const HostKeyEvent& key, const std::string& identity,
                       const std::optional<std::string>& older, const Asker* ask, bool acceptNew,
                       const Refused* onRefused) {
  std::vector<std::string> recorded;
  {
    // The lock covers loading, the possible move in Lookup and the quiet recording, and is
    // released before any callback runs.
    std::lock_guard<std::mutex> lock(FileLock());
    Content content = Load();
    recorded = Lookup(content, identity, older, key.Fingerprint);
    // A match with any recorded key is enough, since one server may have keys of several types.
    for (const auto& f : recorded)
      if (f == key.Fingerprint) return true;
    // Requiring an empty record means acceptNew never replaces a known key: a changed one goes on
    // to the refusal below.
    if (recorded.empty() && !ask && acceptNew) {
      Put(content, identity, key);
      Save(content);
      return true;
    }
  }
  if (!ask) {
    if (onRefused && *onRefused) (*onRefused)(recorded.empty() ? NewHostText : ChangedText);
    return false;
  }
  Question q;
  q.Changed = !recorded.empty();
  q.Identity = identity;
  q.Recorded = recorded.empty() ? std::string() : recorded.front();
  q.Presented = key.Fingerprint;
  q.Dangerous = q.Changed;
  if (q.Changed) {
    q.Title = Core::Lang::Tr("호스트 키가 바뀌었습니다");
    q.Message = Core::Lang::TrFormat(
        "{0} 서버의 호스트 키가 기록된 키와 다릅니다. 누군가 연결을 가로채고 있을 수 있습니다.\n\n기록된 지문: SHA256:{1}\n받은 지문: SHA256:{2}\n\n새 키를 믿고 연결할까요?",
        identity, q.Recorded, q.Presented);
    q.ConfirmText = Core::Lang::Tr("새 키로 연결");
  } else {
    q.Title = Core::Lang::Tr("처음 보는 서버");
    q.Message = Core::Lang::TrFormat(
        "{0} 서버에 처음 연결합니다. 서버 관리자에게 받은 지문과 같은지 확인하세요.\n\n지문: SHA256:{1}\n\n이 키를 기록하고 연결할까요?",
        identity, q.Presented);
    q.ConfirmText = Core::Lang::Tr("기록하고 연결");
  }
  // The lock is not held while the person thinks: another connection may record meanwhile.
  if (!(*ask)(q)) {
    client.HostKeyRefused = true;
    return false;
  }
  std::lock_guard<std::mutex> lock(FileLock());
  // The file is loaded again because the earlier Content may be out of date by the time the answer
  // comes; saving that copy could drop another connection's entry.
  Content content = Load();
  Put(content, identity, key);
  Save(content);
  return true;
}

void KnownHosts::Attach(SshClient& client, const std::string& identity, Asker ask,
                        const std::optional<std::string>& olderIdentity) {
  // Called for its exception alone: an identity that cannot be written fails here, at set-up, and
  // not inside the handler during a connection.
  FileHostOf(identity);
  // The client is captured by reference, so the handler must not be called after the client is
  // gone; the other values are the handler's own copies.
  client.HostKeyReceived = [&client, identity, olderIdentity, ask = std::move(ask)](const HostKeyEvent& key) {
    return Check(client, key, identity, olderIdentity, &ask, false, nullptr);
  };
}

void KnownHosts::AttachQuiet(SshClient& client, const std::string& identity,
                             const std::optional<std::string>& olderIdentity, bool acceptNew, Refused onRefused) {
  FileHostOf(identity);
  client.HostKeyReceived = [&client, identity, olderIdentity, acceptNew,
                            onRefused = std::move(onRefused)](const HostKeyEvent& key) {
    // The null asker selects the quiet path in Check, which answers without waiting for a person.
    return Check(client, key, identity, olderIdentity, nullptr, acceptNew, &onRefused);
  };
}

// The flag is set in Check when the person answers no; a quiet refusal is reported through
// onRefused instead. A null client gives false.
bool KnownHosts::WasRejected(const SshClient* client) { return client && client->HostKeyRefused; }

std::string KnownHosts::RejectedText() {
  return Core::Lang::Tr("서버의 호스트 키를 거부해서 연결을 끊었습니다.");
}

}  // namespace Pylonar::Ssh
