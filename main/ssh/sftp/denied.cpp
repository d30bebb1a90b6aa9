#include "main/ssh/sftp/denied.h"

#include <deque>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <boost/core/demangle.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"

namespace Pylonar::Sftp {
namespace {

struct Records {
  std::mutex mu;
  std::map<const void*, std::deque<std::string>> paths;
};

Records& All() {
  static Records* r = new Records;
  return *r;
}

}  // namespace

void Denied::Note(const void* key, const std::string& path, const std::exception& error) {
  Base::App::Log("Skipped for lack of permission: " + path + " (" + boost::core::demangle(typeid(error).name()) + ")");
  Records& r = All();
  std::lock_guard<std::mutex> g(r.mu);
  r.paths[key].push_back(path);
}

std::string Denied::Summary(const void* key) {
  std::deque<std::string> paths;
  {
    Records& r = All();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.paths.find(key);
    if (it == r.paths.end()) return {};
    paths = std::move(it->second);
    r.paths.erase(it);
  }
  if (paths.empty()) return {};
  std::string names;
  for (size_t i = 0; i < paths.size() && i < static_cast<size_t>(NamedPaths); ++i) {
    const std::string& p = paths[i];
    size_t slash = p.find_last_of('/');
    std::string name = slash == std::string::npos || slash + 1 == p.size() ? p : p.substr(slash + 1);
    if (i) names += ", ";
    names += name;
  }
  if (paths.size() > static_cast<size_t>(NamedPaths)) names += "\u2026";
  return Base::Lang::TrFormat("권한이 없어 {0}개 항목을 건너뛰었습니다: {1}", paths.size(), names);
}

}  // namespace Pylonar::Sftp
