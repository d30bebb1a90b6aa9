/*
 * Keeps the AI keys and the assistant's settings as one JSON document in memory, with the keys
 * open, and writes it to a file with each key sealed by the vault. Edits pass through Change,
 * which alters the document and saves it under the lock, then raises Changed once the lock is
 * free. SetOn and Clear do their own locking, because neither may set the pending flag. Import
 * replaces the entries with those of a received document but holds back new addresses. Those are
 * asked about after the lock is released, and a yes comes back through TakeAddress.
 */
#include "main/ssh/assist/ai_key_store.h"

#include <stdexcept>
#include <system_error>

#include "main/base/guid.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/files.h"

namespace Pylonar::Ssh {

using Doc = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* EntriesField = "Entries";
constexpr const char* ActiveField = "ActiveId";
constexpr const char* PendingField = "Pending";
// A sealed key this PC's vault cannot open is kept as it was, so a save does not lose it.
constexpr const char* UnopenedField = "SealedKey";

// Options that travel with the document. Automatic run, its step limit and risky commands stay
// on this PC: a received document must not make replies run without a click.
const char* const SyncedOptionKeys[] = {AiKeyStore::CommandSecondsKey, AiKeyStore::HistoryTurnsKey,
                                        AiKeyStore::OutputLinesKey};

namespace JsonFields = ::Pylonar::Base::JsonFields;

// The values go in by position, in the order Entry declares its fields. All are strings, so a
// changed order there would still compile and put a key in the wrong field.
AiKeyStore::Entry EntryOf(const Doc& o) {
  return {JsonFields::Text(o, "Id"), JsonFields::Text(o, "Name"), JsonFields::Text(o, "Kind"),
          JsonFields::Text(o, "Key"), JsonFields::Text(o, "Tier"), JsonFields::Text(o, "Address")};
}

// Builds a new object with only these six fields. An entry replaced through it therefore loses a
// kept sealed key, and the key given here is sealed at the next save.
Doc JsonOf(const AiKeyStore::Entry& e) {
  return {{"Id", e.Id}, {"Name", e.Name}, {"Kind", e.Kind}, {"Key", e.Key}, {"Tier", e.Tier}, {"Address", e.Address}};
}

// The array must be there from the start: the const readers index it directly, and that is
// undefined for a missing member.
Doc EmptyDocument() { return {{EntriesField, Doc::array()}}; }

}  // namespace

std::string AiKeyStore::Entry::TierLabel() const {
  return Tier.empty() ? Base::Lang::Tr("기본 모델") : Base::Lang::Tr("모델");
}

std::string AiKeyStore::Entry::ModelName() const { return Tier; }

std::string AiKeyStore::ProviderName(const std::string& kind) {
  if (kind == CustomKind) return Base::Lang::Tr("사용자 지정 AI 서비스");
  return kind;
}

// The vault is held by reference and must outlive the store. Load needs both vault_ and path_,
// which are set before the body runs.
AiKeyStore::AiKeyStore(const Hosts::Vault& vault) : vault_(vault), path_(Hosts::Vault::DataFolder() / FileName) {
  std::lock_guard lock(mu_);
  doc_ = Load();
}

// Makes the store on first use and again when the application's vault is a different object. A
// caller that still holds the earlier pointer keeps the earlier store.
std::shared_ptr<AiKeyStore> AiKeyStore::Shared() {
  static std::mutex mu;
  static std::shared_ptr<AiKeyStore> store;
  static const Hosts::Vault* of = nullptr;
  std::lock_guard lock(mu);
  auto* vault = Base::Platform::Vault();
  if (!vault) return nullptr;
  if (!store || of != vault) {
    store = std::make_shared<AiKeyStore>(*vault);
    of = vault;
  }
  return store;
}

Doc AiKeyStore::Load() const {
  std::error_code ec;
  // No file yet is the normal first start, so it gives an empty document without a log line or a
  // damaged copy.
  if (!fs::exists(path_, ec)) return EmptyDocument();
  try {
    auto raw = Sys::ReadWholeFile(path_);
    if (!raw) throw std::runtime_error("cannot read the file");
    Doc doc = ::Pylonar::Base::JsonFields::ReadOrThrow<Doc>(*raw);
    if (!doc.is_object()) throw std::runtime_error("not a JSON object");
    if (!doc.contains(EntriesField) || !doc[EntriesField].is_array()) doc[EntriesField] = Doc::array();
    for (Doc& e : doc[EntriesField]) {
      if (!e.is_object()) continue;
      std::string sealed = JsonFields::Text(e, "Key");
      // Caught for each entry, so that one key that does not open does not cost the whole
      // document. The empty key makes the entry invalid, which hides it from Entries while it
      // stays in doc_.
      try {
        e["Key"] = vault_.Open(sealed);
      } catch (const std::exception&) {
        e["Key"] = "";
        e[UnopenedField] = sealed;
      }
    }
    return doc;
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("AI keys: the key file could not be read: ") + e.what());
    Hosts::Vault::KeepDamagedCopy(path_);
    return EmptyDocument();
  }
}

void AiKeyStore::SaveLocked(bool keepFlag) {
  if (!keepFlag) doc_[PendingField] = true;
  // Sealing is done on a copy, because doc_ must keep its keys open for the readers.
  Doc out = doc_;
  for (Doc& e : out[EntriesField]) {
    if (!e.is_object()) continue;
    // The sealed text goes back exactly as it was read. Sealing the empty key instead would
    // overwrite it for good.
    if (e.contains(UnopenedField)) {
      e["Key"] = e[UnopenedField];
      e.erase(UnopenedField);
    } else {
      e["Key"] = vault_.Seal(JsonFields::Text(e, "Key"));
    }
  }
  Hosts::Vault::WriteFileAtomic(path_, out.dump(2));
}

void AiKeyStore::Change(const std::function<void(Doc&)>& edit) {
  {
    std::lock_guard lock(mu_);
    // The edit runs with mu_ held, and the mutex is not recursive, so it must not call a method
    // that locks. If it throws, nothing is saved and Changed is not raised.
    edit(doc_);
    SaveLocked();
  }
  Changed();
}

std::vector<AiKeyStore::Entry> AiKeyStore::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> list;
  for (const Doc& e : doc_[EntriesField]) {
    if (!e.is_object()) continue;
    Entry entry = EntryOf(e);
    if (entry.Valid()) list.push_back(std::move(entry));
  }
  return list;
}

std::optional<AiKeyStore::Entry> AiKeyStore::Active() const {
  // Entries takes the lock itself, so it has to be called before the lock below, not inside it.
  auto list = Entries();
  std::string id;
  {
    std::lock_guard lock(mu_);
    id = JsonFields::Text(doc_, ActiveField);
  }
  for (const auto& e : list)
    if (e.Id == id) return e;
  // Covers a missing active id and one whose entry was removed or has no open key: after
  // SetActive("b") and Remove("b"), the first entry left answers.
  if (!list.empty()) return list.front();
  return std::nullopt;
}

void AiKeyStore::SetActive(const std::string& id) {
  Change([&](Doc& d) { d[ActiveField] = id; });
}

void AiKeyStore::Remove(const std::string& id) {
  Change([&](Doc& d) {
    Doc kept = Doc::array();
    for (const Doc& e : d[EntriesField])
      if (!e.is_object() || JsonFields::Text(e, "Id") != id) kept.push_back(e);
    d[EntriesField] = kept;
  });
}

// Replaces in place, so an edited entry keeps its position. The caller needs the returned entry,
// since it carries an identifier made here.
AiKeyStore::Entry AiKeyStore::Put(Entry entry) {
  if (entry.Id.empty()) entry.Id = Base::NewGuid();
  if (entry.Kind.empty()) entry.Kind = CustomKind;
  Change([&](Doc& d) {
    for (Doc& e : d[EntriesField]) {
      if (e.is_object() && JsonFields::Text(e, "Id") == entry.Id) {
        e = JsonOf(entry);
        return;
      }
    }
    d[EntriesField].push_back(JsonOf(entry));
  });
  return entry;
}

int AiKeyStore::GetInt(const char* key, int def) const {
  std::lock_guard lock(mu_);
  auto it = doc_.find(key);
  // A missing value or one that is not an integer gives the default, but a stored 0 comes back as
  // 0.
  return it != doc_.end() && it->is_number_integer() ? it->get<int>() : def;
}

bool AiKeyStore::GetBool(const char* key, bool def) const {
  std::lock_guard lock(mu_);
  return JsonFields::Flag(doc_, key, def);
}

bool AiKeyStore::AutoRun() const { return GetBool(AutoRunKey, false); }
void AiKeyStore::SetAutoRun(bool on) {
  Change([&](Doc& d) { d[AutoRunKey] = on; });
}
int AiKeyStore::MaxSteps() const { return GetInt(MaxStepsKey, DefaultMaxSteps); }
void AiKeyStore::SetMaxSteps(int n) {
  Change([&](Doc& d) { d[MaxStepsKey] = n; });
}
int AiKeyStore::CommandSeconds() const { return GetInt(CommandSecondsKey, DefaultCommandSeconds); }
void AiKeyStore::SetCommandSeconds(int n) {
  Change([&](Doc& d) { d[CommandSecondsKey] = n; });
}
bool AiKeyStore::RunRisky() const { return GetBool(RunRiskyKey, false); }
void AiKeyStore::SetRunRisky(bool on) {
  Change([&](Doc& d) { d[RunRiskyKey] = on; });
}
int AiKeyStore::HistoryTurns() const { return GetInt(HistoryTurnsKey, DefaultHistoryTurns); }
void AiKeyStore::SetHistoryTurns(int n) {
  Change([&](Doc& d) { d[HistoryTurnsKey] = n; });
}
int AiKeyStore::OutputLines() const { return GetInt(OutputLinesKey, DefaultOutputLines); }
void AiKeyStore::SetOutputLines(int n) {
  Change([&](Doc& d) { d[OutputLinesKey] = n; });
}

bool AiKeyStore::IsOn() { return GetBool(PendingField, false); }

// Does not use Change, whose save would set the flag to true again, so that clearing it could
// never last.
void AiKeyStore::SetOn(bool on) {
  {
    std::lock_guard lock(mu_);
    doc_[PendingField] = on;
    SaveLocked(true);
  }
  Changed();
}

// Entries without an open key are left out, so a sealed text this PC cannot open is not passed on.
// The pending flag is not copied either.
std::string AiKeyStore::Json() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = {{EntriesField, nlohmann::json::array()}};
  for (const auto& e : doc_[EntriesField]) {
    if (!e.is_object()) continue;
    Entry entry = EntryOf(e);
    if (entry.Valid()) out[EntriesField].push_back(JsonOf(entry));
  }
  if (doc_.contains(ActiveField)) out[ActiveField] = doc_[ActiveField];
  for (const char* k : SyncedOptionKeys)
    if (doc_.contains(k)) out[k] = doc_[k];
  return out.dump();
}

void AiKeyStore::SetAddressQuestion(AddressQuestion question) {
  std::lock_guard lock(mu_);
  question_ = std::move(question);
}

void AiKeyStore::Import(const std::string& text) {
  nlohmann::json in = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  if (!in.is_object() || !in.contains(EntriesField) || !in[EntriesField].is_array())
    throw std::invalid_argument("not an AI keys document");
  // Gathered under the lock but asked about only after Change returns: a question may be answered
  // at once, and TakeAddress then takes the same lock.
  std::vector<AddressChange> held;
  Change([&](nlohmann::json& d) {
    std::vector<Entry> before;
    for (const auto& e : d[EntriesField])
      if (e.is_object()) before.push_back(EntryOf(e));
    // Looks through all identifiers before any key, so an entry with the same identifier wins over
    // an earlier one that only shares the key. The pointer leads into `before`, which must not
    // change while it is used.
    auto match = [&](const Entry& incoming) -> const Entry* {
      for (const Entry& b : before)
        if (b.Id == incoming.Id) return &b;
      for (const Entry& b : before)
        if (!b.Key.empty() && b.Key == incoming.Key) return &b;
      return nullptr;
    };
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : in[EntriesField]) {
      if (!e.is_object()) continue;
      Entry entry = EntryOf(e);
      if (!entry.Valid()) continue;
      const Entry* was = match(entry);
      if (was && entry.Address.empty()) {
        // Another PC holds this entry without an address until its person agrees to one.
        entry.Address = was->Address;
      } else if (was && was->Address != entry.Address) {
        // If the entry held here has address A and the document says B, A is stored and the change
        // from A to B waits. The identifier is the incoming one, under which the entry is stored,
        // so TakeAddress finds it even after a match by key.
        held.push_back({entry.Id, entry.Name, was->Address, entry.Address});
        entry.Address = was->Address;
      } else if (!was && !entry.Address.empty()) {
        // A new entry is asked like a moved one: it has no address here until the yes.
        held.push_back({entry.Id, entry.Name, std::string(), entry.Address});
        entry.Address.clear();
      }
      entries.push_back(JsonOf(entry));
    }
    // Entries the document does not have are dropped here. The active id may then name none of
    // them, and Active falls back to the first.
    d[EntriesField] = entries;
    // Which entry answers is this PC's choice: the document's active entry is never taken.
    for (const char* k : SyncedOptionKeys)
      if (in.contains(k)) d[k] = in[k];
  });
  if (held.empty()) return;
  AddressQuestion question;
  {
    std::lock_guard lock(mu_);
    question = question_;
  }
  // The answer may come after the store is gone. alive_ ends with the store, so lock() then gives
  // null and `this` is not used.
  std::weak_ptr<bool> alive = alive_;
  for (const AddressChange& c : held) {
    Base::Platform::Log("AI keys: a received document " + std::string(c.From.empty() ? "adds the key " : "moves the key ") +
                        c.Id + (c.From.empty() ? " with an address; " : " to another address; ") +
                        (question ? "asking first" : "the key keeps its address"));
    if (!question) continue;
    question(c, [this, alive, c](bool yes) {
      if (yes && alive.lock()) TakeAddress(c);
    });
  }
}

// The old address is compared too, so a late yes does not undo a newer edit: if the person has set
// C since the change from A to B was asked, C stays. For a new entry the old address is empty.
void AiKeyStore::TakeAddress(const AddressChange& change) {
  Change([&](Doc& d) {
    for (Doc& e : d[EntriesField])
      if (e.is_object() && JsonFields::Text(e, "Id") == change.Id && JsonFields::Text(e, "Address") == change.From)
        e["Address"] = change.To;
  });
}

// Empties the memory as well, settings and pending flag included, and does not save, since a save
// would create the file again. A file that is already missing is no error.
void AiKeyStore::Clear() {
  {
    std::lock_guard lock(mu_);
    std::error_code ec;
    fs::remove(path_, ec);
    doc_ = EmptyDocument();
  }
  Changed();
}

}  // namespace Pylonar::Ssh
