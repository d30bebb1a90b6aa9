// The launcher's quoted key/value files (library list, app manifests): any bytes read without
// failing, and the pairs written back in the same form read back to the same pairs.
#include <string>

#include "fuzz/fuzz_check.h"
#include "main/serve/games/vdf.h"

using namespace Pylonar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto pairs = Games::VdfPairs(Fuzz::Text(data, size));
  std::string again;
  for (const auto& [k, v] : pairs) {
    FUZZ_CHECK(k.size() + v.size() + 4 <= size);
    FUZZ_CHECK(Games::VdfUnescape(v).size() <= v.size());
    again += "\"" + k + "\"\t\"" + v + "\"\n";
  }
  FUZZ_CHECK(Games::VdfPairs(again) == pairs);
  return 0;
}
