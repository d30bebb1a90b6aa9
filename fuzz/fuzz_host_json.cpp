// Saved-host JSON: any JSON value reads as a host without escaping errors, and a host read
// back from its own JSON form is the same host (the stored form is stable).
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/json_fields.h"
#include "main/hosts/host.h"

using namespace Pylonar;
using namespace Pylonar::Hosts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Read as the saved-host file is read: through the limited reader of outside JSON.
  auto json = Base::JsonFields::Read<Host::Json>(Fuzz::Text(data, size));
  if (json.is_discarded()) return 0;
  auto same = [](std::string_view s) { return std::string(s); };
  Host first = Host::FromJson(json, same);
  auto once = first.ToJson(same, true);
  Host second = Host::FromJson(once, same);
  auto twice = second.ToJson(same, true);
  FUZZ_CHECK(once == twice);
  // The compact text of the stored form is JSON that reads back to the same tree.
  auto text = Host::ToJsonText(once);
  FUZZ_CHECK(Host::Json::parse(text, nullptr, false) == once);
  return 0;
}
