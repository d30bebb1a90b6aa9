#include "main/app/program/per_run.h"

namespace Pylonar {

namespace {
struct Enlisted {
  std::mutex mu;
  std::vector<std::function<void()>> startAnother;
  std::vector<std::shared_ptr<void>> kept;
};
// Never destroyed: per-run objects are function statics whose order of destruction at exit is
// not known here.
Enlisted& List() {
  static auto* list = new Enlisted;
  return *list;
}
}  // namespace

void PerRunDetail::Enlist(std::function<void()> startAnother) {
  std::lock_guard lock(List().mu);
  List().startAnother.push_back(std::move(startAnother));
}

void PerRunDetail::KeepToTheEnd(std::shared_ptr<void> object) {
  if (!object) return;
  std::lock_guard lock(List().mu);
  List().kept.push_back(std::move(object));
}

void StartAnotherRun() {
  std::vector<std::function<void()>> all;
  {
    std::lock_guard lock(List().mu);
    all = List().startAnother;
  }
  for (auto& f : all) f();
}

}  // namespace Pylonar
