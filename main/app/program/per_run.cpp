#include "main/app/program/per_run.h"

#include <mutex>
#include <vector>

namespace Pylonar {

namespace {
struct Kept {
  std::mutex mu;
  std::vector<std::shared_ptr<void>> objects;
};
// Never destroyed: what it keeps may be reached from other statics' destructors at exit.
Kept& List() {
  static auto* list = new Kept;
  return *list;
}
}  // namespace

void KeepToTheEnd(std::shared_ptr<void> object) {
  if (!object) return;
  std::lock_guard lock(List().mu);
  List().objects.push_back(std::move(object));
}

}  // namespace Pylonar
