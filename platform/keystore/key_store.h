// A key store: one JSON object kept in one file, the form a registry key with values and
// subkeys takes here. Several processes may use the same store at once: every change is a
// read-modify-write under an exclusive lock (flock on a lock file beside the data file), and
// the new document replaces the old one atomically (temporary file, flush, rename, flush of
// the folder), so a reader sees either the old or the new document and no change is lost.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Sys {

struct KeyStoreOptions {
  // Mode of the data and lock files when they are created.
  unsigned fileMode = 0600;
  // Mode of the folder (and missing parents) when it is created.
  unsigned dirMode = 0700;
};

class KeyStore {
 public:
  explicit KeyStore(std::filesystem::path file, KeyStoreOptions options = {});

  const std::filesystem::path& File() const { return file_; }

  // The whole document: an empty object when the file is missing, unreadable or not a JSON
  // object. Taken under a shared lock, so it never sees a change half made.
  nlohmann::ordered_json Load() const;

  // Runs `change` on the current document under the exclusive lock and writes the result
  // when it differs. A document that cannot be parsed is kept aside as "<file>.bad" before it
  // is replaced. Returns false when the folder, the lock or the write failed (the document
  // then stays as it was); exceptions of `change` propagate after the lock is released.
  bool Update(const std::function<void(nlohmann::ordered_json&)>& change);

  // Removes the data file and its lock file; true when neither is left.
  bool Remove();

 private:
  int OpenLock(bool create) const;

  std::filesystem::path file_;
  KeyStoreOptions options_;
};

}  // namespace Pylonar::Sys
