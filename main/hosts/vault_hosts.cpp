// The vault's life: the key at construction, the saved-host file and the list operations.
#include <time.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "main/base/local_time.h"
#include "platform/json_fields.h"
#include "main/hosts/host_names.h"
#include "main/text/host_text.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/hosts/vault_crypto.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/secret/user_protection.h"
#include "platform/text.h"

namespace Pylonar::Hosts {
namespace fs = std::filesystem;

namespace {

// The view borrows the array's storage and copies nothing, so the key has to outlive whatever uses
// the view.
std::string_view AsBytes(const std::array<uint8_t, Vault::KeySize>& key) {
  return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

// Protecting and unprotecting must both pass these same bytes. If they ever change, key files
// written before can no longer be unprotected and LoadKey sets the sealed files aside. The view
// needs KeyEntropy() to refer to storage that outlives the call.
std::string_view Entropy() {
  const auto& e = Vault::KeyEntropy();
  return std::string_view(reinterpret_cast<const char*>(e.data()), e.size());
}

}  // namespace

// The order of the steps matters. Migration comes before LoadKey, which would otherwise create a
// new key that skip_existing then keeps, leaving the copied hosts sealed with a key that is not
// there. The key comes before Load, which opens secrets with it. An exception from LoadKey leaves
// the constructor, so no vault exists without its key.
Vault::Vault() : hostsPath_(DataFolder() / HostsFileName) {
  Sys::CreatePrivateDirs(DataFolder());
  MigrateLegacy();
  LoadKey(DataFolder() / KeyFileName);
  try {
    hosts_ = Load();
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("vault: the saved-host file cannot be loaded: ") + e.what());
    // Starting empty is acceptable only together with the flag, which makes the first write keep a
    // copy of the file.
    hosts_.clear();
    hostsFileDamaged_ = true;
  }
}

Vault::~Vault() {
  std::vector<std::pair<int64_t, std::unique_ptr<Sys::Timer>>> timers;
  {
    std::lock_guard lock(mu_);
    // The timer callback locks mu_ itself, so a timer destructor that waits for a running callback
    // would never return if it ran under this lock.
    timers.swap(timers_);
  }
  timers.clear();  // cancels the undo timers outside the lock
}

// ---- Key ----

void Vault::LoadKey(const fs::path& path) {
  // Both branches store the same key and differ only in form: raw bytes in portable mode,
  // otherwise bytes protected for the current user.
  auto createKey = [&] {
    key_ = VaultCrypto::NewKey();
    if (Portable()) WriteBytesAtomic(path, AsBytes(key_));
    else WriteBytesAtomic(path, Sys::ProtectForUser(AsBytes(key_), Entropy()));
  };

  std::error_code ec;
  if (!fs::exists(path, ec)) {
    createKey();
    return;
  }
  std::optional<std::string> bytes = Sys::ReadWholeFile(path);
  // An unreadable file must not be treated as a missing one, because createKey would replace the
  // key that the sealed files still need. EIO stands in when errno is 0, which would read as
  // success.
  if (!bytes) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read the vault key file");

  // The length tells the two forms apart outside portable mode: exactly KeySize bytes is a raw
  // key, any other length is taken as protected data.
  if (Portable() || bytes->size() == KeySize) {
    if (bytes->size() == KeySize) {
      std::copy(bytes->begin(), bytes->end(), key_.begin());
      if (!Portable()) {
        // A raw key from portable use or an older release: protect it from now on.
        try {
          // A failure here is only logged, since key_ is already filled and the raw file still
          // works. The next start finds the raw size again and retries.
          WriteBytesAtomic(path, Sys::ProtectForUser(AsBytes(key_), Entropy()));
        } catch (const std::exception& e) {
          Base::Platform::Log(std::string("vault: the key file stays unprotected: ") + e.what());
        }
      }
      return;
    }
    Base::Platform::Log("vault: the portable key file has the wrong size; the sealed files are set aside");
    // SetAside has to run before createKey, because it renames the key file too and would
    // otherwise move the new key away.
    SetAside();
    createKey();
    return;
  }

  // Only Unavailable goes round again. Ok with a wrong length falls through to the end of the loop
  // like a failed unprotection.
  for (int attempt = 1;; ++attempt) {
    Sys::UnprotectResult r = Sys::UnprotectForUser(*bytes, Entropy());
    if (r.status == Sys::UnprotectStatus::Ok && r.data.size() == KeySize) {
      std::copy(r.data.begin(), r.data.end(), key_.begin());
      return;
    }
    if (r.status == Sys::UnprotectStatus::Unavailable) {
      Base::Platform::Log("vault: the key's protection does not answer (attempt " + std::to_string(attempt) + "): " + r.detail);
      // The last attempt throws before sleeping, so n attempts make n - 1 waits. Throwing leaves
      // the files as they are, and a later start can still open them.
      if (attempt >= KeyAttempts)
        throw VaultKeyUnavailable("the keyring that protects the vault key does not answer or is locked: " + r.detail);
      Sys::GetClock().SleepMs(KeyRetryDelayMs);
      continue;
    }
    // Another user, another machine or another entropy: what the old key sealed is lost.
    Base::Platform::Log("vault: the key cannot be unprotected (" + r.detail + "); the sealed files are set aside");
    SetAside();
    createKey();
    return;
  }
}

void Vault::SetAside() const {
  // One stamp is taken for the whole loop, so the files set aside together share it and can be
  // matched later.
  std::string stamp = AsideStamp();
  for (const char* name : {KeyFileName, HostsFileName, CloudStateFileName, OtpFileName}) {
    fs::path from = DataFolder() / name;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::path to = DataFolder() / (std::string(name) + AsideMarker + stamp);
    fs::rename(from, to, ec);
    // A failed rename does not stop the loop; the remaining files are still tried.
    if (ec) Base::Platform::Log("vault: cannot set aside " + from.string() + ": " + ec.message());
  }
}

void Vault::MigrateLegacy() const {
  std::error_code ec;
  // The saved-host file in the data folder marks the migration as done. Once the vault has written
  // its own list, even an empty one, the legacy files are not looked at again.
  if (Portable() || fs::exists(hostsPath_, ec) || !fs::is_directory(LegacyFolder(), ec)) return;
  for (const char* name : {KeyFileName, HostsFileName, CloudStateFileName}) {
    fs::path from = LegacyFolder() / name;
    if (!fs::exists(from, ec)) continue;
    // A file already in the data folder wins. Skipping it is not an error, so the permissions
    // below are set on it as well.
    fs::copy_file(from, DataFolder() / name, fs::copy_options::skip_existing, ec);
    if (ec) Base::Platform::Log("vault: cannot copy " + from.string() + ": " + ec.message());
    else fs::permissions(DataFolder() / name, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
}

// ---- Saved-host file ----

std::vector<Host> Vault::Load() {
  std::error_code ec;
  // No file is a normal first start and not damage, so the flag stays clear.
  if (!fs::exists(hostsPath_, ec)) return {};
  std::optional<std::string> text = Sys::ReadWholeFile(hostsPath_);
  if (!text) throw std::runtime_error("the saved-host file cannot be read");
  Host::Json root = Base::JsonFields::ReadOrThrow<Host::Json>(*text);  // throws on bad JSON
  std::vector<Host> out;
  if (!root.is_array()) {
    hostsFileDamaged_ = true;
    return out;
  }
  auto open = [this](std::string_view sealed) { return Open(sealed); };
  for (const Host::Json& element : root) {
    if (!element.is_object()) {
      hostsFileDamaged_ = true;
      continue;
    }
    // The try block is inside the loop, so one host whose secret does not open costs that host and
    // not the whole list.
    try {
      out.push_back(Host::FromJson(element, open));
    } catch (const std::exception& e) {
      hostsFileDamaged_ = true;
      Base::Platform::Log(std::string("vault: a saved host cannot be read and is left out: ") + e.what());
    }
  }
  return out;
}

// The caller must hold mu_, as this reads hosts_ and changes hostsFileDamaged_.
void Vault::WriteHostsLocked() {
  if (hostsFileDamaged_) {
    // Keep what did not load: the write below would drop it for good.
    std::error_code ec;
    if (fs::exists(hostsPath_, ec)) {
      KeepDamagedCopy(hostsPath_);
    }
    // Cleared only after the copy. If copying throws, the flag stays set and the write below is
    // not reached, so the damaged file is not overwritten.
    hostsFileDamaged_ = false;
  }
  auto seal = [this](std::string_view text) { return Seal(text); };
  Host::Json array = Host::Json::array();
  for (const Host& h : hosts_) array.push_back(h.ToJson(seal, true));
  // With the replace handler, invalid UTF-8 in a field is written as a replacement character. The
  // default handler would throw and the list could not be saved.
  WriteFileAtomic(hostsPath_, array.dump(2, ' ', false, Host::Json::error_handler_t::replace));
}

// ---- List operations ----

std::vector<Host> Vault::Hosts() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so callers can go through it while other threads change
  // the vault.
  return hosts_;
}

std::optional<Host> Vault::Find(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const Host& h : hosts_)
    if (h.Id == id) return h;
  return std::nullopt;
}

std::optional<Host> Vault::FindNamed(std::string_view word) const {
  // Without this check an empty word would match a host that has an empty identifier.
  if (word.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  // All three forms are tried on one host before the next, so list order decides and not the kind
  // of match: an earlier host found by endpoint beats a later one found by title.
  for (const Host& h : hosts_)
    if (Sys::AsciiIEquals(h.Title(), word) || h.Id == word || h.Endpoint() == word) return h;
  return std::nullopt;
}

// The list operations change hosts_ through here. The transform works on a copy, so if it throws,
// hosts_ and the file stay as they were. It runs with mu_ held and must use the list it is given
// instead of calling methods that lock mu_.
void Vault::Update(const std::function<std::vector<Host>(std::vector<Host>)>& transform) {
  {
    std::lock_guard lock(mu_);
    hosts_ = transform(hosts_);
    WriteHostsLocked();
  }
  // Raised after the lock is released, because listeners may call Hosts() or Find(), which take
  // mu_. An exception above skips it.
  Changed();
}

Host Vault::WithLocalOnly(const Host& host, bool value) {
  Host copy = host.Clone();
  copy.LocalOnly = value;
  return copy;
}

// A host and the hosts derived from it share LocalOnly, and this keeps them equal in both
// directions: a derived host takes the flag of its source, and a saved source passes its flag on.
void Vault::Put(const Host& given) {
  Update([&](std::vector<Host> list) {
    Host host = given.Clone();
    // A source that is not in the list leaves the flag as given.
    if (host.HasSourceHost()) {
      for (const Host& h : list) {
        if (h.Id == host.SourceHostId) {
          if (h.LocalOnly != host.LocalOnly) host = WithLocalOnly(host, h.LocalOnly);
          break;
        }
      }
    }
    for (Host& h : list)
      if (h.SourceHostId == host.Id && h.LocalOnly != host.LocalOnly) h = WithLocalOnly(h, host.LocalOnly);
    auto it = std::find_if(list.begin(), list.end(), [&](const Host& h) { return h.Id == host.Id; });
    // Replacing in place keeps the host's position; only an unknown identifier goes to the end.
    if (it != list.end()) *it = std::move(host);
    else list.push_back(std::move(host));
    return list;
  });
}

void Vault::Remove(std::string_view id) {
  std::string key(id);
  Update([&](std::vector<Host> list) {
    // An unknown identifier removes nothing, but Update still writes the file and raises Changed.
    std::erase_if(list, [&](const Host& h) { return h.Id == key; });
    return list;
  });
}

void Vault::Move(std::string_view id, std::optional<std::string> anchorId, bool after, const std::string& group,
                 std::optional<bool> favourite) {
  std::string key(id);
  Update([&](std::vector<Host> list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Host& h) { return h.Id == key; });
    if (it == list.end()) return list;
    Host moved = it->Clone();
    moved.Group = group;
    if (favourite) moved.Favourite = *favourite;
    // Erased before the search, so the positions below count the list without the moved host and
    // it cannot be its own anchor. The clone had to be taken first, as erasing invalidates the
    // iterator.
    list.erase(it);
    if (anchorId) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].Id == *anchorId) {
          // With the anchor last and after set, i + 1 equals the size, which is a valid place to
          // insert.
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(after ? i + 1 : i), std::move(moved));
          return list;
        }
      }
    }
    // Reached without an anchor or when the anchor is not found. The test comes before the
    // decrement, so the unsigned i runs from size - 1 to 0 and an empty list skips the loop.
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i].Group == group) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(moved));
        return list;
      }
    }
    list.push_back(std::move(moved));
    return list;
  });
}

// Replaced hosts leave their old places and follow the staying hosts in the order given. The
// result counts replacements as well as new hosts.
size_t Vault::AddMany(const std::vector<Host>& given) {
  Update([&](std::vector<Host> list) {
    std::set<std::string> givenIds, listedIds;
    for (const Host& h : given) givenIds.insert(h.Id);
    for (const Host& h : list) listedIds.insert(h.Id);
    // The names a new host must not take: the hosts that stay, the replacing ones, and the
    // new hosts added before it.
    std::vector<Host> working;
    for (const Host& h : list)
      if (!givenIds.count(h.Id)) working.push_back(h);
    // Replacing hosts enter before any new one is named, so a new host gives way even to a
    // replacing host that comes later in the input.
    for (const Host& h : given)
      if (listedIds.count(h.Id)) working.push_back(h);
    std::vector<Host> added;
    for (const Host& h : given) {
      Host copy = h.Clone();
      // Only new hosts are renamed; a replacing host keeps the name it was given.
      if (!listedIds.count(h.Id)) {
        HostNames::RenameIfTaken(copy, working);
        working.push_back(copy);
      }
      added.push_back(std::move(copy));
    }
    std::vector<Host> out;
    for (const Host& h : list)
      if (!givenIds.count(h.Id)) out.push_back(h);
    for (Host& h : added) out.push_back(std::move(h));
    return out;
  });
  return given.size();
}

std::vector<std::string> Vault::AllTags() const {
  std::lock_guard lock(mu_);
  struct Group {
    std::string spelling;
    size_t count = 0;
    size_t order = 0;
  };
  std::map<std::string, Group> groups;
  for (const Host& h : hosts_) {
    std::set<std::string> seen;
    for (const std::string& tag : h.Tags) {
      std::string key = Text::HostText::FoldCase(tag);
      // Counts a tag once per host: a host with "y" and "Y" adds one, not two.
      if (!seen.insert(key).second) continue;
      auto [it, inserted] = groups.try_emplace(key);
      if (inserted) {
        it->second.spelling = tag;
        it->second.order = groups.size();
      }
      ++it->second.count;
    }
  }
  std::vector<std::pair<std::string, Group>> sorted(groups.begin(), groups.end());
  // Most used first. Ties compare the folded keys, so the spelling shown does not affect the
  // order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.second.count != b.second.count) return a.second.count > b.second.count;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (auto& [key, g] : sorted) out.push_back(g.spelling);
  return out;
}

std::function<void()> Vault::DeleteWithUndo(const Host& host, std::function<void()> onGone) {
  // Shared by the timer callback and the returned function, which may run on different threads and
  // outlive this call.
  struct State {
    std::mutex mu;
    bool undone = false;
    bool used = false;
  };
  auto state = std::make_shared<State>();
  int64_t seq = 0;
  long index = -1;
  std::vector<std::unique_ptr<Sys::Timer>> finished;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < hosts_.size(); ++i) {
      if (hosts_[i].Id == host.Id) {
        index = static_cast<long>(i);
        break;
      }
    }
    // The number tells apart several deletions of one identifier. A timer or undo touches a
    // pending entry only if it still carries its own number.
    seq = ++seq_;
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == host.Id; });
    if (it != pending_.end()) it->second = Pending{host.Clone(), seq};
    else pending_.emplace_back(host.Id, Pending{host.Clone(), seq});
    // Timers of deletions that already ended are dropped outside the lock.
    for (auto t = timers_.begin(); t != timers_.end();) {
      bool live = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) { return p.second.seq == t->first; });
      if (!live) {
        finished.push_back(std::move(t->second));
        t = timers_.erase(t);
      } else {
        ++t;
      }
    }
  }
  finished.clear();
  // Comes after the pending entry is stored, so HostsWithPending() does not miss the host in
  // between.
  Remove(host.Id);

  std::string id = host.Id;
  auto timer = Sys::GetClock().Schedule(UndoWindowMs, 0, [this, state, seq, id, onGone] {
    bool removed = false;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == id; });
      if (it != pending_.end() && it->second.seq == seq) {
        pending_.erase(it);
        removed = true;
      }
    }
    bool undone;
    {
      std::lock_guard lock(state->mu);
      undone = state->undone;
    }
    if (removed && !undone) {
      // The host left the list earlier; this second signal says that it is no longer pending
      // either.
      Changed();
      if (onGone) onGone();
    }
  });
  {
    std::lock_guard lock(mu_);
    timers_.emplace_back(seq, std::move(timer));
  }

  Host kept = host.Clone();
  // The function uses this, so it must not be called once the vault is destroyed. It still
  // restores the host after the window has passed, from its own copy.
  return [this, state, seq, kept, index] {
    {
      std::lock_guard lock(state->mu);
      if (state->used) return;
      state->used = true;
      state->undone = true;
    }
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == kept.Id; });
      if (it != pending_.end() && it->second.seq == seq) pending_.erase(it);
    }
    Update([&](std::vector<Host> list) {
      if (std::any_of(list.begin(), list.end(), [&](const Host& h) { return h.Id == kept.Id; })) return list;
      // The list may have changed since. Index 1 in {a, c} gives {a, b, c}, index 5 in a list of
      // two becomes 2, the end, and -1 for a host that was not listed becomes 0.
      long at = std::clamp<long>(index, 0, static_cast<long>(list.size()));
      list.insert(list.begin() + at, kept);
      return list;
    });
  };
}

std::vector<Host> Vault::HostsWithPending() const {
  std::lock_guard lock(mu_);
  std::vector<Host> out = hosts_;
  for (const auto& entry : pending_) {
    const std::string& id = entry.first;
    // A host deleted and then put back can be listed and pending at once; it is returned once, in
    // its listed form.
    bool listed = std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& h) { return h.Id == id; });
    if (!listed) out.push_back(entry.second.host);
  }
  return out;
}

void Vault::ClearAll() {
  {
    std::lock_guard lock(mu_);
    // The timers keep running but find no entry, so onGone is not called for these deletions.
    pending_.clear();
  }
  Update([](std::vector<Host>) { return std::vector<Host>(); });
}

}  // namespace Pylonar::Hosts
