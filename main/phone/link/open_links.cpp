#include "main/phone/link/open_links.h"

#include <algorithm>
#include <string>
#include <vector>

#include "main/base/app.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }
}  // namespace

bool OpenLinks::Admit(const PL::ChannelPtr& link) {
  std::lock_guard lock(mu_);
  const std::string& device = link->PeerId();
  const auto own = static_cast<size_t>(
      std::count_if(links_.begin(), links_.end(), [&](const PL::ChannelPtr& l) { return l->PeerId() == device; }));
  if (own >= MaxLinksPerDevice || links_.size() >= MaxLinks) {
    Log("closed a link of " + link->PeerName() + ": " + std::to_string(own) + " of its links and " +
        std::to_string(links_.size()) + " in all are open");
    link->Dispose();
    return false;
  }
  links_.insert(link);
  return true;
}

void OpenLinks::Hold(const PL::ChannelPtr& link) {
  std::lock_guard lock(mu_);
  links_.insert(link);
}

void OpenLinks::Forget(const PL::ChannelPtr& link) {
  std::lock_guard lock(mu_);
  links_.erase(link);
}

size_t OpenLinks::Count() {
  std::lock_guard lock(mu_);
  return links_.size();
}

void OpenLinks::CloseAll() {
  std::vector<PL::ChannelPtr> links;
  {
    std::lock_guard lock(mu_);
    links.assign(links_.begin(), links_.end());
    links_.clear();
  }
  if (!links.empty()) Log("closing " + std::to_string(links.size()) + " link(s)");
  for (auto& link : links) {
    try {
      link->Dispose();
    } catch (...) {
    }
  }
}

}  // namespace Pylonar::Link
