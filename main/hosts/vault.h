// The vault: where the program keeps the person's files, and how it replaces them.
//
// The data folder and the atomic writer are the ground floor's (Base::Storage); the vault
// forwards them under its own name. The sealing of secrets (vault.cpp, over Base::Sealing) and
// the saved-host list (vault_hosts.cpp) are its own.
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

#include "main/base/sealing.h"
#include "main/base/storage.h"
#include "main/hosts/host.h"

namespace Pylonar::Sys {
class Timer;
}

namespace Pylonar::Hosts {

// A sealed text that cannot be opened (main/base/sealing.h).
using VaultOpenError = Base::VaultOpenError;

// The per-user protection of the key file does not answer (no keyring, or a locked one) even
// after the retries: the key may be perfectly good, so nothing is set aside and the vault does
// not start with an empty list.
class VaultKeyUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Vault {
 public:
  // The data folder and the atomic writer (main/base/storage.h) under the vault's name.
  static constexpr const char* PortableMarkerName = Base::Storage::PortableMarkerName;
  static constexpr const char* PortableFolderName = Base::Storage::PortableFolderName;
  static constexpr const char* ProfileFolderName = Base::Storage::ProfileFolderName;
  static constexpr const char* LegacyFolderName = Base::Storage::LegacyFolderName;
  static constexpr const char* TempSuffix = Base::Storage::TempSuffix;
  static bool Portable() { return Base::Storage::Portable(); }
  static const std::filesystem::path& DataFolder() { return Base::Storage::DataFolder(); }
  static const std::filesystem::path& LegacyFolder() { return Base::Storage::LegacyFolder(); }
  static const std::array<uint8_t, 17>& KeyEntropy() { return Base::Storage::KeyEntropy(); }
  static void WriteFileAtomic(const std::filesystem::path& path, std::string_view text) {
    Base::Storage::WriteFileAtomic(path, text);
  }
  static bool IsValidUtf8(std::string_view text) { return Base::Storage::IsValidUtf8(text); }
  static void WriteBytesAtomic(const std::filesystem::path& path, std::string_view bytes) {
    Base::Storage::WriteBytesAtomic(path, bytes);
  }
  static void KeepDamagedCopy(const std::filesystem::path& path) { Base::Storage::KeepDamagedCopy(path); }
  static std::string AsideStamp() { return Base::Storage::AsideStamp(); }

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
  static constexpr const char* AsideTimePattern = Base::Storage::AsideTimePattern;
  // A store file that loaded with errors (saved hosts, settings, forwards) is copied to its
  // name + DamagedMarker + time before the next write replaces it.
  static constexpr const char* DamagedMarker = Base::Storage::DamagedMarker;
  // When the key's protection does not answer: attempts and the wait between them.
  static constexpr int KeyAttempts = 5;
  static constexpr int64_t KeyRetryDelayMs = 2000;
  // Undo window of DeleteWithUndo.
  static constexpr int64_t UndoWindowMs = 10000;
  // Bytes of a sealed payload around the ciphertext: 12 of nonce, 16 of tag.
  static constexpr size_t NonceSize = Base::Sealing::NonceSize;
  static constexpr size_t TagSize = Base::Sealing::TagSize;
  static constexpr size_t KeySize = Base::Sealing::KeySize;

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
  // The first host, in list order, that a person's word names: its title ignoring ASCII case,
  // its identifier, or its endpoint text ("user@address:port" as the lists show it). An empty
  // word names none.
  std::optional<Host> FindNamed(std::string_view word) const;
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

}  // namespace Pylonar::Hosts
