// What the importer targets check of every imported host: an address, valid UTF-8 texts and
// a port in range; and of every note and refusal: valid UTF-8 a person can read.
#pragma once

#include "fuzz/fuzz_check.h"
#include "main/import/host_import.h"

namespace Pylonar::Fuzz {

inline void CheckImported(const Import::Importers::Result& r) {
  for (const auto& h : r.Hosts) {
    FUZZ_CHECK(!h.Address.empty());
    FUZZ_CHECK(Sys::IsValidUtf8(h.Address));
    FUZZ_CHECK(Sys::IsValidUtf8(h.Name));
    FUZZ_CHECK(Sys::IsValidUtf8(h.User));
    FUZZ_CHECK(Sys::IsValidUtf8(h.Domain));
    FUZZ_CHECK(Sys::IsValidUtf8(h.Group));
    FUZZ_CHECK(h.Port >= 0 && h.Port <= 65535);
  }
  for (const auto& note : r.Notes) FUZZ_CHECK(Sys::IsValidUtf8(note));
}

inline void CheckRefused(const Import::Importers::Unreadable& e) {
  std::string_view why = e.what();
  FUZZ_CHECK(!why.empty());
  FUZZ_CHECK(Sys::IsValidUtf8(why));
}

}  // namespace Pylonar::Fuzz
