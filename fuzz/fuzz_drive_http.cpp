// The phone drive's WebDAV server as it reads a connection: whatever bytes arrive, in whatever
// pieces, reading request heads and bodies ends (an IoError for malformed input, never more than
// a bounded amount held), and every byte range it grants lies inside the file.
#include <pugixml.hpp>

#include "fuzz/fuzz_check.h"
#include "main/link/link_errors.h"
#include "main/phone/drive/phone_drive_http.h"

using namespace Pylonar;
using namespace Pylonar::Link::DriveHttp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first byte sets the size of the pieces the connection delivers; the next two the size
  // of the file that ranges are asked of.
  const size_t piece = 1 + data[0] % 64;
  const int64_t fileSize = (int64_t{data[1]} << 8 | data[2]) - 1;
  const uint8_t* at = data + 3;
  const uint8_t* end = data + size;
  HttpIn in([&](uint8_t* into, size_t n) {
    const size_t k = std::min({n, piece, static_cast<size_t>(end - at)});
    std::copy(at, at + k, into);
    at += k;
    return k;
  });
  try {
    for (int requests = 0; requests < 64; ++requests) {
      auto head = ReadHead(in);
      if (!head) break;
      FUZZ_CHECK(head->target.size() <= LineMax);
      for (const auto& [name, value] : head->headers) FUZZ_CHECK(name.size() + value.size() <= LineMax);
      if (auto decoded = PercentDecode(head->target)) FUZZ_CHECK(decoded->size() <= head->target.size());
      auto range = head->headers.find("Range");
      const Range r = ParseRange(range == head->headers.end() ? std::nullopt : std::optional(range->second), fileSize);
      if (r.ranged && !r.unsatisfiable) {
        FUZZ_CHECK(r.first >= 0 && r.first <= r.last && r.last < fileSize);
      }
      Body body(in, head->headers);
      if (head->method == "PROPPATCH") {
        const std::string xml = body.ReadAll();
        FUZZ_CHECK(xml.size() <= ReadAllMax + LineMax);
        // The answer's names are XML of their own: empty elements, each of a name and a namespace.
        if (const auto names = PropPatchNames(xml)) {
          pugi::xml_document answer;
          FUZZ_CHECK(answer.load_string(("<r>" + *names + "</r>").c_str()));
          for (const auto& e : answer.first_child().children()) {
            FUZZ_CHECK(e.type() == pugi::node_element && !e.first_child());
            FUZZ_CHECK(std::string_view(e.name()).substr(0, 2) == "x:" && std::string_view(e.name()).size() > 2);
            FUZZ_CHECK(e.attribute("xmlns:x"));
          }
        }
      }
      body.Drain();
      if (!head->keepAlive) break;
    }
  } catch (const Link::IoError&) {
  }
  return 0;
}
