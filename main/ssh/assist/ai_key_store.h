// The AI key store: the person's keys for the assistant service and the assistant's settings,
// one JSON document in its own file of the data folder. Every secret key is sealed by the vault
// in the file; the document handed to the cloud sync carries the keys open, because only the
// sync's own encrypted upload takes it off this PC.
//
// Any thread may call; Changed is raised after the store's lock is released.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/ssh/ai_keys.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Ssh {

class AiKeyStore : public AiKeys {
 public:
  static constexpr const char* FileName = "ai_keys.json";
  // Settings of the document and their defaults.
  static constexpr const char* AutoRunKey = "aiAutoRun";
  static constexpr const char* MaxStepsKey = "aiMaxSteps";
  static constexpr const char* CommandSecondsKey = "aiCommandSeconds";
  static constexpr const char* RunRiskyKey = "aiRunRisky";
  static constexpr const char* HistoryTurnsKey = "aiHistoryTurns";
  static constexpr const char* OutputLinesKey = "aiOutputLines";
  static constexpr int DefaultMaxSteps = 15;
  static constexpr int DefaultCommandSeconds = 120;
  static constexpr int DefaultHistoryTurns = 10;
  static constexpr int DefaultOutputLines = 80;
  // The one provider kind: a chat service at an address the person gives.
  static constexpr const char* CustomKind = "custom";

  struct Entry {
    std::string Id, Name, Kind, Key, Tier;
    // The service's address (https only; checked by the editor and again by the client).
    std::string Address;
    std::string TierLabel() const;
    std::string ModelName() const;
    bool Valid() const { return !Id.empty() && !Key.empty(); }
  };

  explicit AiKeyStore(const Hosts::Vault& vault);
  // The store of the application's vault (none before the vault exists).
  static std::shared_ptr<AiKeyStore> Shared();

  std::vector<Entry> Entries() const;
  std::optional<Entry> Active() const;
  void SetActive(const std::string& id);
  void Remove(const std::string& id);
  // Adds the entry, or replaces the one with its identifier (a new identifier when empty).
  Entry Put(Entry entry);
  static std::string ProviderName(const std::string& kind);

  bool AutoRun() const;
  void SetAutoRun(bool on);
  int MaxSteps() const;
  void SetMaxSteps(int n);
  int CommandSeconds() const;
  void SetCommandSeconds(int n);
  bool RunRisky() const;
  void SetRunRisky(bool on);
  int HistoryTurns() const;
  void SetHistoryTurns(int n);
  int OutputLines() const;
  void SetOutputLines(int n);

  // An entry this PC holds whose address a received document would change.
  struct AddressChange {
    std::string Id, Name, From, To;
  };
  // Asks the person whether the entry may move to the new address and calls `answer` with the
  // reply (on any thread). Without a question the entry keeps its address.
  using AddressQuestion = std::function<void(const AddressChange& change, std::function<void(bool)> answer)>;
  void SetAddressQuestion(AddressQuestion question);

  // The pending-upload flag: set by every save, cleared by the sync after an upload.
  bool IsOn() override;
  void SetOn(bool on);
  // The document as synced: entries (keys open) and options, without the run options
  // (automatic run, its steps and risky commands), which stay on this PC.
  std::string Json() const;
  // Makes the incoming document's entries that carry a key, and its options but the run
  // options and the active entry, the content. An entry that matches a held one (by
  // identifier, else by key) keeps the held address until the person agrees to the new one
  // (SetAddressQuestion); a new entry has no address until then.
  // A text that is not such a document changes nothing and throws std::invalid_argument.
  void Import(const std::string& text);
  void StoreReceived(const std::string& text) override { Import(text); }
  // Deletes the file.
  void Clear();

  const std::filesystem::path& Path() const { return path_; }

 private:
  nlohmann::json Load() const;
  // Writes doc_ (caller holds mu_); sets the pending-upload flag unless `keepFlag`.
  void SaveLocked(bool keepFlag = false);
  void Change(const std::function<void(nlohmann::json&)>& edit);
  int GetInt(const char* key, int def) const;
  bool GetBool(const char* key, bool def) const;

  // Moves the entry to the change's new address when it still has the old one.
  void TakeAddress(const AddressChange& change);

  const Hosts::Vault& vault_;
  AddressQuestion question_;  // under mu_
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // answers after the store ends are dropped
  std::filesystem::path path_;
  mutable std::mutex mu_;
  nlohmann::json doc_;  // keys open in memory
};

}  // namespace Pylonar::Ssh
