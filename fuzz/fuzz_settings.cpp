// The settings file: whatever bytes it holds, reading it never throws and gives an object,
// and the typed getters answer with values of their type.
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "main/base/prefs.h"

using namespace Pylonar;
using namespace Pylonar::Base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto home = Fuzz::PrivateDataHome();
  const auto& path = Prefs::Path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  auto root = Prefs::Load();
  FUZZ_CHECK(root.is_object());
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it.value().is_number()) {
      double v = it.value().get<double>();
      int64_t l = Prefs::ToLong(v);
      if (std::isnan(v)) FUZZ_CHECK(l == 0);
    }
  }
  return 0;
}
