// The readers of the cloud service's answers: the device list and the whole numbers taken from
// any answer. A list reads or is refused as repeating an id, never anything else; this PC
// comes first and the rest by last seen; public keys stay out without end-to-end protection;
// a number reads as itself when a 64-bit integer holds it and as the fallback otherwise.
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "main/cloud/account/account_api.h"
#include "main/cloud/account/account_devices.h"
#include "main/cloud/account/account_record.h"

using namespace Pylonar;
using Cloud::DeviceList;

namespace {

void Devices(const std::string& text, bool e2e) {
  std::vector<DeviceList::Device> list;
  try {
    list = DeviceList::ParseDevices(text, "dev-1", e2e);
  } catch (const Cloud::InvalidOperation&) {
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& d = list[i];
    FUZZ_CHECK(d.IsCurrent == (d.Id == "dev-1"));
    if (!e2e) FUZZ_CHECK(d.PublicKey.empty());
    if (i == 0) continue;
    const auto& before = list[i - 1];
    FUZZ_CHECK(!d.IsCurrent || before.IsCurrent);
    if (before.IsCurrent == d.IsCurrent) FUZZ_CHECK(before.LastSeen >= d.LastSeen);
  }
}

void Numbers(const nlohmann::json& answer) {
  if (!answer.is_object()) return;
  constexpr double Limit = 9223372036854775808.0;
  for (const auto& [key, v] : answer.items()) {
    int64_t n = Cloud::WholeOf(answer, key.c_str(), 42);
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      FUZZ_CHECK(u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? n == 42 : n == static_cast<int64_t>(u));
    } else if (v.is_number_integer()) {
      FUZZ_CHECK(n == v.get<int64_t>());
    } else if (v.is_number_float()) {
      double d = v.get<double>();
      if (d >= -Limit && d < Limit) FUZZ_CHECK(n == static_cast<int64_t>(std::trunc(d)));
      else FUZZ_CHECK(n == 42);
    } else {
      FUZZ_CHECK(n == 42);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(Fuzz::Text(data, size));
  Devices(text, false);
  Devices(text, true);
  auto answer = nlohmann::json::parse(text, nullptr, false);
  Numbers(answer);
  // The members of the entries of a list too.
  if (answer.is_array())
    for (const auto& e : answer) Numbers(e);
  return 0;
}
