// Passwords as Argon2id strings in their usual encoded form,
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>" with standard Base64 without
// padding: the form the service has always stored, so a hash made before reads the same.
//
// Each thread runs its checks in memory it keeps between them, mapped once at the size the
// first check asks and given back by ReleasePasswordMemory. A check that mapped its 256 MiB
// afresh and unmapped it after held the process's memory map long enough to stall the
// network threads beside it (a thread growing its allocator's arena waits for the map with the
// arena's lock held, and the others wait for that lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::CloudService {

// A cost's Argon2id figures ("min", "interactive", "moderate", "sensitive"; anything else is
// "moderate"): its passes and the memory of one check, in bytes.
struct PasswordCost {
  uint32_t passes = 0;
  size_t memoryBytes = 0;
};
PasswordCost PasswordCostOf(const std::string& cost);

// Hashes at the configured cost. Throws when its memory cannot be had.
std::string HashPassword(const std::string& password, const std::string& cost);
// False for a wrong password and for a text that is not a hash of the form above.
bool CheckPassword(const std::string& hash, const std::string& password);

// An encoded hash's fields, as read; none for a text of another form.
struct PasswordHashFields {
  bool argon2id = true;  // else Argon2i
  uint32_t memoryKib = 0, passes = 0, lanes = 0;
  std::string salt, hash;
};
std::optional<PasswordHashFields> ReadPasswordHash(const std::string& encoded);

// Gives the calling thread's kept memory back to the system.
void ReleasePasswordMemory();
// For tests: the bytes all threads keep now, and how often a check had to map memory.
int64_t KeptPasswordMemory();
int64_t PasswordMemoryMaps();

}  // namespace Pylonar::CloudService
