// The limited JSON reader that every outside JSON goes through. A text is taken only within
// the limits: no deeper than the nesting limit and no longer than the size limit, and then it
// is the parser's own reading; a refused text builds no tree. What is taken can be copied,
// compared and written out (each of which recurses per level) and reads back the same.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/json_fields.h"

using namespace Pylonar;
namespace F = Base::JsonFields;

namespace {

// The deepest level of arrays and objects, found without recursion.
int Depth(const nlohmann::ordered_json& root) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::ordered_json*, int>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *j) todo.push_back({&child, d + 1});
  }
  return deepest;
}

void Check(std::string_view text, const F::Limits& limits) {
  std::string why;
  const auto j = F::Read<nlohmann::ordered_json>(text, &why, limits);
  const bool withinLimits = F::CheckLimits(text, limits).empty();
  if (j.is_discarded()) {
    FUZZ_CHECK(!why.empty());
    // Refused for the limits exactly when the limits say so; otherwise the parser refused it.
    FUZZ_CHECK(withinLimits == (why == F::NotJson));
    if (withinLimits) FUZZ_CHECK(nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false).is_discarded());
    return;
  }
  FUZZ_CHECK(withinLimits);
  FUZZ_CHECK(text.size() <= limits.MaxBytes);
  FUZZ_CHECK(Depth(j) <= limits.MaxDepth);
  const auto copy = j;  // recurses per level: within the limit, safe
  const std::string written = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto again = F::Read<nlohmann::ordered_json>(written, nullptr, {written.size(), limits.MaxDepth});
  FUZZ_CHECK(!again.is_discarded());
  FUZZ_CHECK(again.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = Fuzz::Text(data, size);
  Check(text, {});
  // Small limits, so that the mutations reach both edges.
  Check(text, {size_t{4096}, 8});
  return 0;
}
