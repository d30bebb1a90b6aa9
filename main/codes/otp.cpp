/*
 * Generates time-based one-time codes from stored secrets and keeps the entries both in memory and
 * in one vault-sealed JSON file. OtpEntry converts to and from JSON, Totp decodes an entry's
 * secret and runs it through HMAC, and OtpGroups arranges copies of entries for display. OtpStore
 * loads the file once, in its constructor; later changes are made in memory under mu_, written out
 * whole by SaveLocked and announced through Changed after the lock is released. A failed load is
 * remembered, so the first save puts the old file aside before writing a new one.
 */
#include "main/codes/otp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "main/base/guid.h"
#include "platform/json_fields.h"
#include "main/codes/otp_text.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Codes {
namespace fs = std::filesystem;
using Json = OtpEntry::Json;

namespace {

namespace JsonFields = Base::JsonFields;

// A text member: the string, or empty when missing or null; any other type fails the read.
std::string TextMember(const Json& o, const char* key) {
  try {
    return JsonFields::Typed<std::string>(o, key, {});
  } catch (const Json::type_error&) {
    throw std::invalid_argument(std::string("not a text: ") + key);
  }
}

// An integer member: 0 when missing or null; a number with a fraction or beyond ±9.2e18, or a
// member of another type, fails the read.
int64_t Int64Member(const Json& o, const char* key) {
  if (!JsonFields::Has(o, key) || o.at(key).is_null()) return 0;
  const auto d = JsonFields::Number(o, key);
  // The bounds lie inside the int64 range, which ends near 9.223e18, so the cast below cannot
  // overflow.
  if (!d || *d != std::floor(*d) || *d < -9.2e18 || *d > 9.2e18)
    throw std::invalid_argument(std::string("not an integer: ") + key);
  return JsonFields::Whole(o, key, static_cast<int64_t>(*d));  // one written as 3.0 too
}

// A whole number in [lo, hi], else `fallback` (also for a missing value or one of another type).
int32_t RangedMember(const Json& o, const char* key, int32_t lo, int32_t hi, int32_t fallback) {
  const auto d = JsonFields::Number(o, key);
  // The negated range test sends a NaN to the fallback as well. With lo 6, hi 8 and fallback 6, a
  // 7 stays 7, while 9 and 6.5 both give 6.
  if (!d || !(*d >= lo && *d <= hi) || *d != std::floor(*d)) return fallback;
  return static_cast<int32_t>(*d);
}

bool TrueMember(const Json& o, const char* key) { return JsonFields::Flag(o, key); }

// Values run from 0 to 31: 'A' is 0, 'Z' is 25, '2' is 26 and '7' is 31. Lower case gives -1, so
// callers upper-case first, as Normalize does.
int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

constexpr char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool ContainsId(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// ---- OtpEntry ----

OtpEntry::OtpEntry() : Id(Base::NewGuid()), CreatedMs(Sys::UnixMs()) {}

std::string OtpEntry::Title() const {
  if (!OtpText::IsBlank(Issuer)) return Issuer;
  if (!OtpText::IsBlank(Account)) return Account;
  return UntitledText;
}

Json OtpEntry::ToJson() const {
  Json o = Json::object();
  o[IdKey] = Id;
  o[IssuerKey] = Issuer;
  o[AccountKey] = Account;
  o[SecretKey] = Secret;
  o[AlgorithmKey] = Algorithm;
  o[DigitsKey] = Digits;
  o[PeriodKey] = Period;
  o[PinnedKey] = Pinned;
  o[CreatedMsKey] = CreatedMs;
  if (Order > 0) o[OrderKey] = Order;
  if (!OtpText::IsBlank(Group)) o[GroupKey] = Group;
  return o;
}

Json OtpEntry::ToJsonLocal() const {
  Json o = ToJson();
  if (Synced) o[SyncedKey] = true;
  if (LocalOnly) o[LocalOnlyKey] = true;
  return o;
}

OtpEntry OtpEntry::FromJson(const Json& object) {
  if (!object.is_object()) throw std::invalid_argument("an entry is not a JSON object");
  // The constructor's fresh Id stays when the object has none. Its CreatedMs does not: it is
  // overwritten below and becomes 0 when missing.
  OtpEntry e;
  std::string id = TextMember(object, IdKey);
  if (!id.empty()) e.Id = id;
  e.Issuer = TextMember(object, IssuerKey);
  e.Account = TextMember(object, AccountKey);
  // One normal form lets secrets be compared as plain text, which the duplicate test in
  // OtpStore::Import depends on: "abcd efgh" and "ABCDEFGH" become equal.
  e.Secret = Totp::Normalize(TextMember(object, SecretKey));
  std::string algorithm = TextMember(object, AlgorithmKey);
  e.Algorithm = algorithm.empty() ? std::string(Sha1) : algorithm;
  // Digits and Period fall back instead of throwing, unlike the text members: a stored Period of 5
  // is read as 30. The lower limit also means that Code and SecondsLeft do not throw for an
  // entry's Period as loaded.
  e.Digits = RangedMember(object, DigitsKey, 6, 8, 6);
  e.Period = RangedMember(object, PeriodKey, 10, 120, 30);
  e.Pinned = TrueMember(object, PinnedKey);
  e.Synced = TrueMember(object, SyncedKey);
  e.LocalOnly = TrueMember(object, LocalOnlyKey);
  e.CreatedMs = Int64Member(object, CreatedMsKey);
  e.Order = Int64Member(object, OrderKey);
  e.Group = OtpText::Trim(TextMember(object, GroupKey));
  return e;
}

// Sorts small keys instead of the entries, so Title and Lower run once per entry and not in every
// comparison. Each index occurs once, so no entry is read after it was moved out. Entries with
// equal keys keep their input order, because the sort is stable.
std::vector<OtpEntry> OtpEntry::Sorted(std::vector<OtpEntry> entries) {
  struct Keyed {
    bool pinned;
    int64_t order;
    std::string title;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const OtpEntry& e = entries[i];
    // An unplaced entry gets the largest int64 as its order, which puts it behind the placed ones
    // with the same pinned state.
    keys.push_back({e.Pinned, e.Order > 0 ? e.Order : std::numeric_limits<int64_t>::max(), OtpText::Lower(e.Title()), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.order != b.order) return a.order < b.order;
    return a.title < b.title;
  });
  std::vector<OtpEntry> out;
  out.reserve(entries.size());
  for (const Keyed& k : keys) out.push_back(std::move(entries[k.index]));
  return out;
}

// ---- Totp ----

std::string Totp::Normalize(std::string_view text) {
  std::string upper = OtpText::Upper(text);
  std::string out;
  out.reserve(upper.size());
  for (char c : upper) {
    if (Base32Value(c) >= 0) out += c;
  }
  return out;
}

bool Totp::IsValidSecret(std::string_view text) {
  try {
    std::string n = Normalize(text);
    return n.size() >= 16 && !Decode(n).empty();
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<uint8_t> Totp::Decode(std::string_view text) {
  std::string n = Normalize(text);
  std::vector<uint8_t> out;
  out.reserve(n.size() * 5 / 8);
  // The buffer holds the bits not yet written out and gains five per character. "74" gives 31 and
  // 28, in bits 11111 11100: the first eight make the byte 0xFF and the last two are dropped.
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : n) {
    buffer = (buffer << 5) | static_cast<uint32_t>(Base32Value(c));
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
    buffer &= (1u << bits) - 1;  // keep only the bits not yet used
  }
  return out;
}

std::string Totp::Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    // One byte can complete two characters: with 4 bits waiting, 8 more make 12, which is two
    // characters and 2 bits left over.
    while (bits >= 5) {
      bits -= 5;
      out += Base32Alphabet[(buffer >> bits) & 31];
    }
    buffer &= (1u << bits) - 1;
  }
  // The remaining bits move up to fill a group of five. After the single byte 0xFF, 111 is left
  // and becomes 11100, or 28, so the text is "74"; Decode drops the added zeros again.
  if (bits > 0) out += Base32Alphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::string Totp::Hotp(const std::vector<uint8_t>& key, int64_t counter, int32_t digits, std::string_view algorithm) {
  unsigned char message[8];
  uint64_t c = static_cast<uint64_t>(counter);
  // HOTP wants the counter as eight bytes, highest first: counter 1 is seven zero bytes and then a
  // 1.
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(c & 0xFF);
    c >>= 8;
  }
  std::string name = OtpText::Upper(algorithm);
  const EVP_MD* md = name == OtpEntry::Sha256 ? EVP_sha256() : name == OtpEntry::Sha512 ? EVP_sha512() : EVP_sha1();
  // An empty vector may have a null data pointer, and a null key has a meaning of its own in
  // OpenSSL's HMAC calls, so a real address is passed along with length 0.
  static const unsigned char NoKey = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(md, key.empty() ? &NoKey : key.data(), static_cast<int>(key.size()), message, sizeof message, mac, &macLen) ||
      macLen < 20) {
    throw std::runtime_error("HMAC failed");
  }
  // The low four bits of the last byte choose where the code's four bytes start. The offset is at
  // most 15, so the last index read is 18, inside the 20 bytes checked above. Masking with 0x7F
  // keeps the number below 2^31.
  unsigned offset = mac[macLen - 1] & 0x0F;
  uint32_t binary = (uint32_t(mac[offset] & 0x7F) << 24) | (uint32_t(mac[offset + 1]) << 16) |
                    (uint32_t(mac[offset + 2]) << 8) | uint32_t(mac[offset + 3]);
  // The value has at most 10 decimal digits; more digits only add leading zeros.
  uint64_t modulus = 1;
  for (int32_t i = 0; i < std::min<int32_t>(digits, 10); ++i) modulus *= 10;
  // Leading zeros are lost in the number and put back as text: with 6 digits, 5000042 leaves 42,
  // which becomes "000042".
  std::string code = std::to_string(uint64_t(binary) % modulus);
  if (static_cast<int64_t>(code.size()) < digits) code.insert(0, static_cast<size_t>(digits) - code.size(), '0');
  return code;
}

std::string Totp::Code(const OtpEntry& entry, int64_t nowMs) {
  if (entry.Period < 1) throw std::invalid_argument("the period of a code must be at least one second");
  // Integer division holds the counter steady for a whole period: with Period 30, 59000 ms is
  // second 59 and counter 1, and 60000 ms begins counter 2.
  return Hotp(Decode(entry.Secret), nowMs / 1000 / entry.Period, entry.Digits, entry.Algorithm);
}

int32_t Totp::SecondsLeft(const OtpEntry& entry, int64_t nowMs) {
  if (entry.Period < 1) throw std::invalid_argument("the period of a code must be at least one second");
  // With Period 30, second 59 leaves 30 - 29 = 1, and second 60 starts again at the full 30.
  return static_cast<int32_t>(entry.Period - (nowMs / 1000) % entry.Period);
}

// ---- OtpGroups ----

std::vector<std::string> OtpGroups::Names(const std::vector<OtpEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> names;  // (lower-cased, name)
  for (const OtpEntry& e : entries) {
    if (OtpText::IsBlank(e.Group)) continue;
    // The comparison is exact, so "Work" and "work" count as two names. They share one lower-cased
    // key, so the sort places them together, with the name itself as tie-break.
    bool seen = std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.second == e.Group; });
    if (!seen) names.emplace_back(OtpText::Lower(e.Group), e.Group);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto& n : names) out.push_back(std::move(n.second));
  return out;
}

std::vector<std::pair<std::string, std::vector<OtpEntry>>> OtpGroups::Grouped(const std::vector<OtpEntry>& entries) {
  std::vector<std::string> groups = Names(entries);
  groups.insert(groups.begin(), std::string());
  std::vector<std::pair<std::string, std::vector<OtpEntry>>> out;
  for (const std::string& g : groups) {
    std::vector<OtpEntry> members;
    for (const OtpEntry& e : entries) {
      // The exact match relies on Group being trimmed, as FromJson and SetGroup leave it.
      if (e.Group == g) members.push_back(e);
    }
    if (!members.empty()) out.emplace_back(g, OtpEntry::Sorted(std::move(members)));
  }
  return out;
}

// Lets a typed name join an existing group: " work " gives "Work" when that is in the list.
// SetGroup does not fold case, so a caller who wants this has to pass the result on.
std::string OtpGroups::Canonical(std::string_view name, const std::vector<std::string>& names) {
  std::string trimmed = OtpText::Trim(name);
  std::string key = OtpText::Lower(trimmed);
  for (const std::string& n : names) {
    if (OtpText::Lower(n) == key) return n;
  }
  return trimmed;
}

// ---- OtpStore ----

OtpStore::OtpStore(const Hosts::Vault& vault) : vault_(vault), path_(Hosts::Vault::DataFolder() / FileName) {
  std::lock_guard<std::mutex> lock(mu_);
  // Loading belongs in the body: loadFailed_ is declared after entries_, so if Load ran in the
  // initializer list, the default initializer of loadFailed_ would run later and reset what Load
  // had set.
  entries_ = Load();
}

std::vector<OtpEntry> OtpStore::Load() {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return {};
  try {
    std::optional<std::string> raw = Sys::ReadWholeFile(path_);
    if (!raw) throw std::runtime_error("cannot read the file");
    std::string text = vault_.Open(*raw);
    std::vector<OtpEntry> list;
    if (text.empty()) return list;
    Json root = JsonFields::ReadOrThrow<Json>(text);
    if (!root.is_array()) return list;
    for (const Json& item : root) {
      // An entry that FromJson refuses ends the whole load, so no partial list can replace the
      // full file unnoticed.
      if (item.is_object()) list.push_back(OtpEntry::FromJson(item));
    }
    return list;
  } catch (const std::exception& e) {
    loadFailed_ = true;
    Base::Platform::Log(std::string("one-time codes: the code file could not be loaded: ") + e.what());
    return {};
  }
}

bool OtpStore::LoadFailed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loadFailed_;
}

// Does nothing more once the old file is kept or found to be gone. When the file can be neither
// copied nor renamed it throws, which stops SaveLocked before the original is overwritten.
void OtpStore::KeepDamagedFileLocked() {
  if (!loadFailed_ || damagedKept_) return;
  std::error_code ec;
  if (!fs::exists(path_, ec)) {
    damagedKept_ = true;
    return;
  }
  fs::path aside = path_;
  aside += std::string(DamagedSuffix) + std::to_string(Sys::UnixMs());
  fs::copy_file(path_, aside, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, ec);
    ec.clear();
  } else {
    // A file that cannot even be read can still be moved out of the way.
    ec.clear();
    fs::rename(path_, aside, ec);
    if (ec) throw fs::filesystem_error("cannot keep the damaged code file aside", path_, aside, ec);
  }
  Base::Platform::Log("one-time codes: the code file that did not load was kept as " + aside.string());
  damagedKept_ = true;
}

void OtpStore::SaveLocked() {
  KeepDamagedFileLocked();
  Json arr = Json::array();
  for (const OtpEntry& e : entries_) arr.push_back(e.ToJsonLocal());
  // With the replace handler, invalid UTF-8 in a name is written as U+FFFD; the default handler
  // would throw, and one odd name would block saving the whole list.
  std::string sealed = vault_.Seal(arr.dump(-1, ' ', false, Json::error_handler_t::replace));
  Hosts::Vault::WriteFileAtomic(path_, sealed);
}

std::vector<OtpEntry> OtpStore::All() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

int32_t OtpStore::Import(std::vector<OtpEntry> entries) {
  int32_t added = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::pair<std::string, std::string>> stored;
    stored.reserve(entries_.size());
    // Collected before the loop, so the given entries are compared with what the store already
    // held, not with each other.
    for (const OtpEntry& e : entries_) stored.emplace_back(e.Secret, e.Account);
    for (OtpEntry& e : entries) {
      bool known = std::any_of(stored.begin(), stored.end(),
                               [&](const auto& s) { return s.first == e.Secret && s.second == e.Account; });
      if (known) continue;
      entries_.push_back(std::move(e));
      ++added;
    }
    if (added == 0) return 0;
    SaveLocked();
  }
  // Raised after the block has released mu_, because a listener that calls All would otherwise
  // lock the same non-recursive mutex twice on one thread. If SaveLocked throws, this line is not
  // reached.
  Changed();
  return added;
}

void OtpStore::Put(const OtpEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OtpEntry& e) { return e.Id == entry.Id; });
    if (it != entries_.end()) {
      *it = entry;
    } else {
      entries_.push_back(entry);
    }
    SaveLocked();
  }
  Changed();
}

void OtpStore::Remove(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(entries_, [&](const OtpEntry& e) { return e.Id == id; });
    SaveLocked();
  }
  Changed();
}

void OtpStore::Reorder(const std::vector<std::string>& ids) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool changed = false;
    for (size_t i = 0; i < ids.size(); ++i) {
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OtpEntry& e) { return e.Id == ids[i]; });
      if (it == entries_.end()) continue;
      // Counting starts at 1 because an Order of 0 means not placed: three ids get 1000, 2000 and
      // 3000. An unknown id still uses up its position, and entries not listed keep their Order.
      int64_t order = static_cast<int64_t>(i + 1) * 1000;
      if (it->Order != order) {
        it->Order = order;
        changed = true;
      }
    }
    if (!changed) return;
    SaveLocked();
  }
  Changed();
}

void OtpStore::SetGroup(const std::vector<std::string>& ids, const std::string& group) {
  std::string g = OtpText::Trim(group);
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool changed = false;
    for (OtpEntry& e : entries_) {
      if (ContainsId(ids, e.Id) && e.Group != g) {
        e.Group = g;
        changed = true;
      }
    }
    if (!changed) return;
    SaveLocked();
  }
  Changed();
}

void OtpStore::RenameGroup(const std::string& oldName, const std::string& newName) {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const OtpEntry& e : entries_) {
      if (e.Group == oldName) ids.push_back(e.Id);
    }
  }
  // SetGroup locks mu_ itself, so the lock taken above has to be released by now. An empty newName
  // ungroups the entries; with no ids nothing is saved.
  SetGroup(ids, newName);
}

void OtpStore::ApplyRemote(const std::string& id, std::optional<OtpEntry> entry) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OtpEntry& e) { return e.Id == id; });
    if (entry) {
      if (it != entries_.end()) {
        // The shared JSON form carries neither flag, so without these two copies a remote change
        // would reset the local state of the entry.
        entry->Synced = it->Synced;
        entry->LocalOnly = it->LocalOnly;
        *it = std::move(*entry);
      } else {
        entries_.push_back(std::move(*entry));
      }
    } else if (it != entries_.end()) {
      entries_.erase(it);
    }
    SaveLocked();
  }
  Changed();
}

namespace {

// `flag` is a pointer to a bool member, which lets SetSynced and SetLocalOnly share one loop. A
// false result means that no value differed, and the callers then return without saving or raising
// Changed.
template <typename Flag>
bool SetFlag(std::vector<OtpEntry>& entries, const std::vector<std::string>& ids, bool value, Flag flag) {
  bool changed = false;
  for (OtpEntry& e : entries) {
    if (ContainsId(ids, e.Id) && e.*flag != value) {
      e.*flag = value;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void OtpStore::SetSynced(const std::vector<std::string>& ids, bool flag) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!SetFlag(entries_, ids, flag, &OtpEntry::Synced)) return;
    SaveLocked();
  }
  Changed();
}

void OtpStore::SetLocalOnly(const std::vector<std::string>& ids, bool flag) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!SetFlag(entries_, ids, flag, &OtpEntry::LocalOnly)) return;
    SaveLocked();
  }
  Changed();
}

}  // namespace Pylonar::Codes
