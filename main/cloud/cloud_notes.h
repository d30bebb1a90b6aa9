// What other areas use of the cloud account's small notes: short-lived JSON objects stored
// under a key, which two devices of the account use to exchange connection offers. The cloud
// account (CloudSync, cloud_sync.h) is one; the link code receives the notes part alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class CloudNotes {
 public:
  virtual ~CloudNotes() = default;
  // Stores (or replaces) the note under the key; throws on a cloud failure.
  virtual void PutNote(const std::string& key, const nlohmann::json& note) = 0;
  // The note under the key once it holds `field` (waiting up to waitMs for it), or the note as
  // it stands (none when absent) after the wait; throws on a cloud failure.
  virtual std::optional<nlohmann::json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) = 0;
  virtual void DeleteNote(const std::string& key) = 0;
};

}  // namespace Pylonar::Cloud
