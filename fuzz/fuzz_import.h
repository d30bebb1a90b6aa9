// What the importer targets check of every imported host: an address, valid UTF-8 texts and
// a port in range.
#pragma once

#include "fuzz/fuzz_check.h"
#include "main/import/host_import.h"

namespace Pylonar::Fuzz {

inline void CheckImported(const Import::Importers::Result& r) {
  for (const auto& h : r.Hosts) {
    FUZZ_CHECK(!h.Address.empty());
    FUZZ_CHECK(Sys::IsValidUtf8(h.Address));
    FUZZ_CHECK(Sys::IsValidUtf8(h.Name));
    FUZZ_CHECK(h.Port >= 0 && h.Port <= 65535);
  }
}

}  // namespace Pylonar::Fuzz
