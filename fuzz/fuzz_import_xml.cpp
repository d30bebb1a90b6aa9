// The three XML connection-list formats: a recognised list gives hosts that all have an
// address; a refused one says why through Unreadable; nothing else escapes.
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_import.h"
#include "main/import/host_import.h"

using namespace Pylonar;
using namespace Pylonar::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, so one corpus serves all three.
  std::string_view xml = Fuzz::Text(data + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: Fuzz::CheckImported(Importers::ReadFormatA(xml)); break;
      case 1: Fuzz::CheckImported(Importers::ReadFormatB(xml)); break;
      default: Fuzz::CheckImported(Importers::ReadFormatC(xml)); break;
    }
  } catch (const Importers::Unreadable& e) {
    Fuzz::CheckRefused(e);
  }
  return 0;
}
