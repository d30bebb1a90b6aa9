// The vault: where the program keeps the person's files, and how it replaces them.
//
// This header holds the data-folder part of the class: the data folder itself (fixed for the
// life of the process), portable mode, and the one atomic writer through which every store
// replaces its file. The sealing of secrets and the saved-host list join this class in their
// own source files.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/app/host.h"

namespace Pylonar::Sys {
class Timer;
}

namespace Pylonar::Core {

// A sealed text that cannot be opened: bad Base64, too short, or a tag that does not match
// (damaged text, or sealed with another key).
class VaultOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The per-user protection of the key file does not answer (no keyring, or a locked one) even
// after the retries: the key may be perfectly good, so nothing is set aside and the vault does
// not start with an empty list.
class VaultKeyUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Vault {
 public:
  // The marker file that, lying beside the program, makes it run portable.
  static constexpr const char* PortableMarkerName = "pylonar.portable";
  // The data folder beside the program in portable mode.
  static constexpr const char* PortableFolderName = "PylonarData";
  // The data folder under the per-user data home ($XDG_DATA_HOME) otherwise.
  static constexpr const char* ProfileFolderName = "Pylonar";
  // Where an older release kept its files, under the home folder.
  static constexpr const char* LegacyFolderName = ".pylonar";
  // The temporary file that WriteFileAtomic writes before moving it into place is named
  // <file> + TempSuffix + ".<pid>.<16 hex digits>", one of its own per write. <file> +
  // TempSuffix alone is the name earlier releases used.
  static constexpr const char* TempSuffix = ".tmp";
  // A temporary file whose writer is gone is removed once it is this old; any temporary file
  // once it is AbandonedTempAge old (the writer's pid may have been reused).
  static constexpr std::chrono::seconds StaleTempAge{60};
  static constexpr std::chrono::seconds AbandonedTempAge{3600};

  // The statics below are computed once per process, on first use, in this order: portable
  // flag, data folder, legacy folder, key entropy. Nothing is created on disk by them.

  // True when the marker file lies in the folder of the program file.
  static bool Portable();
  // The one folder of all the program's files (not created here).
  static const std::filesystem::path& DataFolder();
  // The older release's folder; read only by the one-time migration.
  static const std::filesystem::path& LegacyFolder();
  // The 17 bytes passed as extra entropy to the per-user key protection of the key file.
  // They never change from one release to the next.
  static const std::array<uint8_t, 17>& KeyEntropy();

  // Replaces the whole content of `path` with `text`:
  //   1. creates the file's folder chain (new folders 0700);
  //   2. removes the temporary files of `path` that writers which died left behind (see
  //      StaleTempAge), never one that a live writer is writing;
  //   3. writes `text` to a temporary file of its own in the same folder (a fresh 0600 file)
  //      and flushes it to the disk;
  //   4. flushes the folder, renames the temporary file onto `path` in one step, and flushes
  //      the folder again.
  // Several threads or processes may write one file at once: each write lands whole, the
  // last rename wins, and no temporary file is left.
  // `text` must be valid UTF-8 (no overlong forms, no encoded surrogates, nothing above
  // U+10FFFF); otherwise std::system_error with errc::illegal_byte_sequence is thrown and
  // nothing is written. Every other failure throws too (std::filesystem::filesystem_error or
  // std::system_error); the target file is then left as it was. No lock is taken: each store
  // serialises its own writes to its own file.
  static void WriteFileAtomic(const std::filesystem::path& path, std::string_view text);
  // The same for bytes that need not be text (the key file).
  static void WriteBytesAtomic(const std::filesystem::path& path, std::string_view bytes);
  // Copies a store file that did not load to its name + DamagedMarker + AsideStamp() before a
  // write replaces it (nothing when the file is gone). Throws when the copy fails, so that the
  // write does not drop what did not load.
  static void KeepDamagedCopy(const std::filesystem::path& path);
  // The local time in AsideTimePattern, for the names of files set aside.
  static std::string AsideStamp();

  // Whether `text` is well-formed UTF-8 in the sense above.
  static bool IsValidUtf8(std::string_view text);

  // ---- Sealed secrets (vault.cpp) and the saved hosts (vault_hosts.cpp) ----

  // Files of the data folder.
  static constexpr const char* KeyFileName = "vault.key";
  static constexpr const char* HostsFileName = "hosts.json";
  // The stores whose secrets the key seals; they are set aside with the key when it cannot
  // be unprotected, and the legacy migration copies the account state.
  static constexpr const char* CloudStateFileName = "account.json";
  static constexpr const char* OtpFileName = "otp.dat";
  // A file set aside is renamed to its name + AsideMarker + local time in AsideTimePattern.
  static constexpr const char* AsideMarker = ".unreadable-";
  static constexpr const char* AsideTimePattern = "%Y%m%d-%H%M%S";
  // A store file that loaded with errors (saved hosts, settings, forwards) is copied to its
  // name + DamagedMarker + time before the next write replaces it.
  static constexpr const char* DamagedMarker = ".damaged-";
  // When the key's protection does not answer: attempts and the wait between them.
  static constexpr int KeyAttempts = 5;
  static constexpr int64_t KeyRetryDelayMs = 2000;
  // Undo window of DeleteWithUndo.
  static constexpr int64_t UndoWindowMs = 10000;
  // Bytes of a sealed payload around the ciphertext: 12 of nonce, 16 of tag.
  static constexpr size_t NonceSize = 12;
  static constexpr size_t TagSize = 16;
  static constexpr size_t KeySize = 32;

  // Creates the data folder, runs the one-time legacy migration, reads or creates the key,
  // and loads the saved hosts. Throws VaultKeyUnavailable when the key's protection does not
  // answer after KeyAttempts tries.
  Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  // Seals `text` with AES-256-GCM under the vault key and a fresh random nonce, giving
  // standard Base64 of nonce | ciphertext | tag. The empty text gives the empty text.
  // Takes no lock; safe from any thread.
  std::string Seal(std::string_view text) const;
  // Opens a text made by Seal. The empty text gives the empty text. Throws VaultOpenError on
  // bad Base64, on fewer than 28 bytes and on a tag mismatch. Invalid UTF-8 in the opened
  // bytes becomes U+FFFD.
  std::string Open(std::string_view sealed) const;

  // ---- Saved hosts. Any thread may call; events run after the lock is released. ----

  const std::filesystem::path& HostsPath() const { return hostsPath_; }
  // Raised after a successful write of the list, and when a deletion becomes final.
  boost::signals2::signal<void()> Changed;

  std::vector<Host> Hosts() const;
  std::optional<Host> Find(std::string_view id) const;
  // The single writer: replaces the list with transform(list) and writes the file. What the
  // transform or the write throws reaches the caller (the list then already holds the
  // transform's result, and Changed is not raised).
  void Update(const std::function<std::vector<Host>(std::vector<Host>)>& transform);
  void Put(const Host& host);
  void Remove(std::string_view id);
  void Move(std::string_view id, std::optional<std::string> anchorId, bool after, const std::string& group,
            std::optional<bool> favourite);
  size_t AddMany(const std::vector<Host>& hosts);
  std::vector<std::string> AllTags() const;
  // Removes the host at once; the returned action puts it back (first call only).
  std::function<void()> DeleteWithUndo(const Host& host, std::function<void()> onGone);
  std::vector<Host> HostsWithPending() const;
  void ClearAll();
  static Host WithLocalOnly(const Host& host, bool value);

 private:
  struct Pending {
    Host host;
    int64_t seq;
  };
  void LoadKey(const std::filesystem::path& path);
  void SetAside() const;
  void MigrateLegacy() const;
  std::vector<Host> Load();
  void WriteHostsLocked();

  std::array<uint8_t, KeySize> key_{};
  std::filesystem::path hostsPath_;
  mutable std::mutex mu_;
  std::vector<Host> hosts_;
  std::vector<std::pair<std::string, Pending>> pending_;
  int64_t seq_ = 0;
  // Set when the saved-host file loaded with errors; the next write copies it aside first.
  bool hostsFileDamaged_ = false;
  std::vector<std::pair<int64_t, std::unique_ptr<Sys::Timer>>> timers_;
};

}  // namespace Pylonar::Core
