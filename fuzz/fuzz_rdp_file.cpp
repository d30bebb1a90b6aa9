// .rdp files: any bytes decode to valid UTF-8 text, and a host read from them has an address
// and, unless the address is bracketed, a port in range.
#include "fuzz/fuzz_check.h"
#include "main/import/rdp_file.h"

using namespace Pylonar;
using namespace Pylonar::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = RdpFile::DecodeText(Fuzz::Text(data, size));
  FUZZ_CHECK(Sys::IsValidUtf8(text));
  if (auto host = RdpFile::Parse(text, "fuzz.rdp")) {
    FUZZ_CHECK(!host->Address.empty());
    FUZZ_CHECK(Sys::IsValidUtf8(host->Address));
    // A bracketed address keeps the port it names unchecked, as the format has it.
    if (text.find('[') == std::string::npos) FUZZ_CHECK(host->Port >= 1 && host->Port <= 65535);
  }
  auto split = RdpFile::SplitAddress(text);
  if (split.Port && text.find('[') == std::string::npos) FUZZ_CHECK(*split.Port >= 1 && *split.Port <= 65535);
  return 0;
}
