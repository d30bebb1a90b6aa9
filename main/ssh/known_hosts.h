// The host keys the program has accepted, one file in OpenSSH's known_hosts format in the data
// folder (so `ssh-keygen -F '[addr]:port' -f <file>` reads it), and the check that every SSH
// connection runs against it.
//
// An endpoint identity is "address:port" (IPv6 addresses in brackets); in the file it is
// written as OpenSSH writes it: the bare address for port 22, else "[address]:port". Each
// managed line holds one identity, the key type and the key's Base64 blob. Lines the program
// did not write (comments, hashed names, markers, several names) are kept as they are; lines
// it cannot read are kept too and never overwritten.
//
// Every check reads the file afresh; read, change and write run under one process-wide lock,
// so checks of several connections at once never lose each other's entries. A file that
// exists but cannot be read fails the check (nothing is trusted and nothing is written).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/ssh/ssh_client.h"

namespace Pylonar::Ssh {

class KnownHosts {
 public:
  static constexpr const char* FileName = "known_hosts";

  // What the asking check puts to the person; every text is translated.
  struct Question {
    bool Changed = false;  // false: a server seen for the first time
    std::string Identity;
    std::string Recorded;   // the recorded fingerprint (empty for a new server)
    std::string Presented;  // the presented fingerprint
    std::string Title;
    std::string Message;
    std::string ConfirmText;
    bool Dangerous = false;
  };
  // Asks the person on the UI thread and returns the answer (yes = true). It blocks the
  // client's I/O thread until answered; the UI side runs the dialog synchronously.
  using Asker = std::function<bool(const Question&)>;
  using Refused = std::function<void(const std::string&)>;

  // One key of the file.
  struct Entry {
    std::string KeyType;
    std::string Blob;  // raw bytes
    std::string Fingerprint;
  };
  // The file's lines: those the program reads, and the rest kept verbatim.
  struct Content {
    struct Line {
      std::string Raw;                     // the line as it stands in the file
      std::optional<std::string> Host;     // the single name of a managed line
      std::optional<Entry> Key;
    };
    std::vector<Line> Lines;
  };

  // Asking check: a new server or a changed key is put to the person; yes records it.
  static void Attach(SshClient& client, const std::string& identity, Asker ask,
                     const std::optional<std::string>& olderIdentity = std::nullopt);
  // Quiet check: never asks; a new server is recorded only with `acceptNew`; a refusal calls
  // `onRefused` (when given) with NewHostText or ChangedText, untranslated.
  static void AttachQuiet(SshClient& client, const std::string& identity,
                          const std::optional<std::string>& olderIdentity, bool acceptNew, Refused onRefused);

  static bool WasRejected(const SshClient* client);
  static std::string RejectedText();

  // Untranslated refusal texts of the quiet check.
  static constexpr const char* NewHostText = "host key not recorded";
  static constexpr const char* ChangedText = "host key changed";

  // The file; it lies in the data folder.
  static std::filesystem::path Path();
  // The current file content (read afresh). Throws std::runtime_error when the file exists
  // but cannot be read.
  static Content Load();
  // Writes the whole content through the data folder's atomic writer.
  static void Save(const Content& content);
  // The recorded fingerprints of `identity` (several key types may be recorded), after the
  // migration from `olderIdentity`: when `identity` has none and `olderIdentity` holds the
  // presented key, that line moves to `identity` and the file is saved.
  static std::vector<std::string> Lookup(Content& content, const std::string& identity,
                                         const std::optional<std::string>& olderIdentity,
                                         const std::string& fingerprint);
  // Replaces every managed line of `identity` with one line of the key.
  static void Put(Content& content, const std::string& identity, const HostKeyEvent& key);

  // "address:port" -> the host name as OpenSSH writes it; throws std::invalid_argument for
  // an identity that cannot stand in the file (white space, commas, "#").
  static std::string FileHostOf(const std::string& identity);
  // The endpoint identity of an address and port.
  static std::string Identity(const std::string& address, int port);

 private:
  static bool Check(SshClient& client, const HostKeyEvent& key, const std::string& identity,
                    const std::optional<std::string>& older, const Asker* ask, bool acceptNew, const Refused* onRefused);
};

}  // namespace Pylonar::Ssh
