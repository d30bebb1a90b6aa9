// LAN discovery datagrams, as a device of the account and as a stranger would send them: an
// answer is taken only with the account's tag, from a device other than this one, with a
// port in range; a query is taken only with the account's tag. Whatever is taken can be
// answered (the answer is JSON that reads back to the same device).
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "main/link/discovery.h"

using namespace Pylonar;
using namespace Pylonar::Link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string tag = LanDiscovery::AccountTag({1, 2, 3, 4});
  static const std::string ownId = "own-device";
  const char* text = reinterpret_cast<const char*>(data);
  std::string_view view = Fuzz::Text(data, size);

  if (auto f = LanDiscovery::ReadAnswer(text, size, tag, ownId)) {
    FUZZ_CHECK(view.find(tag) != std::string_view::npos);
    FUZZ_CHECK(!f->Id.empty() && f->Id != ownId);
    FUZZ_CHECK(f->Port >= 0 && f->Port <= 65535);
    FUZZ_CHECK(f->Address.empty());
    // The found device, sent on as the answering side writes it, reads back the same.
    nlohmann::json a = {{"m", "pylonar-lan/1"}, {"a", tag}, {"id", f->Id}, {"name", f->Name},
                        {"kind", f->Kind}, {"port", f->Port}};
    std::string again = a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto back = LanDiscovery::ReadAnswer(again.data(), again.size(), tag, ownId);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->Port == f->Port);
  }
  // The same datagram under another account's tag is never taken (unless it carries that tag).
  const std::string other = tag.substr(0, 23) + "!";
  if (view.find(other) == std::string_view::npos) FUZZ_CHECK(!LanDiscovery::ReadAnswer(text, size, other, ownId));

  if (auto from = LanDiscovery::ReadQuery(text, size, tag)) FUZZ_CHECK(view.find(tag) != std::string_view::npos);
  return 0;
}
