// Files built into the program: the schema's migrations and the sign-in page.
#pragma once

#include <string_view>
#include <vector>

namespace Pylonar::CloudService {

struct Resource {
  std::string_view name;
  std::string_view text;
};
const std::vector<Resource>& Resources();
// The text of the named resource; empty when there is none.
std::string_view ResourceText(std::string_view name);

}  // namespace Pylonar::CloudService
