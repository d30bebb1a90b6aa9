// The authenticator: one-time-password entries, the code generator (HOTP driven by time, with
// Base32 secrets), grouping and display order, and the store that keeps every entry in one
// file sealed by the vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/hosts/vault.h"

namespace Pylonar::Codes {


// One account of the authenticator. A plain value: copies are independent.
class OtpEntry {
 public:
  using Json = nlohmann::ordered_json;

  // The hash names of the key URI format; any other Algorithm text means SHA-1.
  static constexpr const char* Sha1 = "SHA1";
  static constexpr const char* Sha256 = "SHA256";
  static constexpr const char* Sha512 = "SHA512";
  // Title of an entry that names neither issuer nor account.
  static constexpr const char* UntitledText = "OTP";

  // Member names of the JSON forms. They are shared with the person's other installations
  // through the cloud account and never change.
  static constexpr const char* IdKey = "Id";
  static constexpr const char* IssuerKey = "Issuer";
  static constexpr const char* AccountKey = "Account";
  static constexpr const char* SecretKey = "Secret";
  static constexpr const char* AlgorithmKey = "Algorithm";
  static constexpr const char* DigitsKey = "Digits";
  static constexpr const char* PeriodKey = "Period";
  static constexpr const char* PinnedKey = "Pinned";
  static constexpr const char* CreatedMsKey = "CreatedMs";
  static constexpr const char* OrderKey = "Order";
  static constexpr const char* GroupKey = "Group";
  static constexpr const char* SyncedKey = "Synced";
  static constexpr const char* LocalOnlyKey = "LocalOnly";

  // A new entry: a fresh GUID, SHA-1, 6 digits, 30 s, created now (Sys::UnixMs()).
  OtpEntry();

  std::string Id;
  std::string Issuer;
  std::string Account;
  std::string Secret;  // Base32, normalised
  std::string Algorithm = Sha1;
  int32_t Digits = 6;
  int32_t Period = 30;
  bool Pinned = false;
  int64_t CreatedMs = 0;
  int64_t Order = 0;  // 0 or less: not placed
  std::string Group;  // empty: no group
  bool Synced = false;  // uploaded by the cloud account; kept on this PC only
  bool LocalOnly = false;  // never synced with the cloud account; kept on this PC only

  bool operator==(const OtpEntry&) const = default;

  // Issuer when not blank, else Account when not blank, else UntitledText.
  std::string Title() const;
  // The shared form (what the cloud account uploads) and the store file's form (the shared
  // form plus Synced and LocalOnly when set).
  Json ToJson() const;
  Json ToJsonLocal() const;
  // Reads either form. Throws std::invalid_argument when a member has the wrong JSON type
  // (a text that is not a string, a time that is not an integer) or `object` is no object.
  static OtpEntry FromJson(const Json& object);
  // Display order: pinned first; then by Order (unplaced last); then by Title ignoring case.
  static std::vector<OtpEntry> Sorted(std::vector<OtpEntry> entries);
};

// Codes from secrets. Pure functions.
class Totp {
 public:
  // The Base32 characters of the text, after upper-casing: A-Z and 2-7.
  static std::string Normalize(std::string_view text);
  // At least 16 Base32 characters that decode to at least one byte.
  static bool IsValidSecret(std::string_view text);
  // Base32 (RFC 4648) of the normalised text; leftover bits at the end are dropped.
  static std::vector<uint8_t> Decode(std::string_view text);
  // Base32 without padding; the last group is filled with zero bits.
  static std::string Encode(const std::vector<uint8_t>& bytes);
  // One HOTP value (RFC 4226) of `digits` digits with HMAC over SHA-1, SHA-256 or SHA-512.
  static std::string Hotp(const std::vector<uint8_t>& key, int64_t counter, int32_t digits,
                          std::string_view algorithm);
  // The entry's code at `nowMs` (Unix ms; counter = seconds div Period, from the epoch).
  // Throws std::invalid_argument when the entry's Period is below 1.
  static std::string Code(const OtpEntry& entry, int64_t nowMs);
  // Seconds until the code changes, 1 to Period. Throws like Code.
  static int32_t SecondsLeft(const OtpEntry& entry, int64_t nowMs);
};

// Groups of entries, for display. Pure functions.
class OtpGroups {
 public:
  // Group names in use: no blank ones, no exact repeats, ordered ignoring case.
  static std::vector<std::string> Names(const std::vector<OtpEntry>& entries);
  // The ungrouped entries first (group name ""), then each group of Names; each list Sorted;
  // groups without entries are left out.
  static std::vector<std::pair<std::string, std::vector<OtpEntry>>> Grouped(const std::vector<OtpEntry>& entries);
  // The first of `names` that equals the trimmed `name` ignoring case, else the trimmed name.
  static std::string Canonical(std::string_view name, const std::vector<std::string>& names);
};

// All entries of the person, in one file sealed by the vault. Any thread may call it.
class OtpStore {
 public:
  // The vault sets this file aside with its key when the key cannot be opened.
  static constexpr const char* FileName = Hosts::Vault::OtpFileName;
  // A store file that did not load is copied to FileName + this suffix + Unix ms before the
  // first save replaces it.
  static constexpr const char* DamagedSuffix = ".damaged-";

  // Loads the file from the data folder. A file that cannot be read, opened or parsed gives
  // an empty list (and is kept aside at the first save).
  explicit OtpStore(const Hosts::Vault& vault);
  OtpStore(const OtpStore&) = delete;
  OtpStore& operator=(const OtpStore&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // True when the file existed at start-up but could not be loaded.
  bool LoadFailed() const;

  // Copies of all entries, in stored order.
  std::vector<OtpEntry> All() const;
  // Appends the given entries whose (Secret, Account) pair no stored entry has; saves when
  // one was added; returns how many were added.
  int32_t Import(std::vector<OtpEntry> entries);
  // Replaces the first entry with the same Id, else appends; saves.
  void Put(const OtpEntry& entry);
  // Removes every entry with that Id; saves.
  void Remove(const std::string& id);
  // Order = (position + 1) * 1000 for the first entry of each Id; saves when one changed.
  void Reorder(const std::vector<std::string>& ids);
  // Files the entries under the trimmed group name; saves when one changed.
  void SetGroup(const std::vector<std::string>& ids, const std::string& group);
  // Files every entry of group `oldName` under `newName`.
  void RenameGroup(const std::string& oldName, const std::string& newName);
  // The cloud account's change: a new or changed entry (which keeps the stored entry's Synced
  // and LocalOnly flags), or none to remove the entry; saves.
  void ApplyRemote(const std::string& id, std::optional<OtpEntry> entry);
  // Sets Synced on the entries; saves when one changed.
  void SetSynced(const std::vector<std::string>& ids, bool flag);
  // Sets LocalOnly on the entries; saves when one changed.
  void SetLocalOnly(const std::vector<std::string>& ids, bool flag);

  // Raised after every successful save, on the thread that made the change, with no lock held.
  boost::signals2::signal<void()> Changed;

 private:
  std::vector<OtpEntry> Load();
  // Writes the whole list; called with mu_ held. Throws on failure.
  void SaveLocked();
  void KeepDamagedFileLocked();

  const Hosts::Vault& vault_;
  std::filesystem::path path_;
  mutable std::mutex mu_;
  std::vector<OtpEntry> entries_;
  bool loadFailed_ = false;
  bool damagedKept_ = false;
};

}  // namespace Pylonar::Codes
