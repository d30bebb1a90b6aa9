#include "main/phone/link/lan_search.h"

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }
}  // namespace

LanSearch::LanSearch(bool on, std::shared_ptr<PhoneAccount> account, Find find, Answer answer)
    : on_(on), account_(std::move(account)), find_(find ? std::move(find) : Find(LanDiscovery::Find)),
      answer_(answer ? std::move(answer) : Answer(LanDiscovery::Answer)) {}

std::vector<Peer> LanSearch::Discover(const std::vector<uint8_t>& secret, const std::string& wanted, int64_t windowMs) {
  std::vector<Peer> out;
  if (!on_) return out;
  try {
    for (const auto& f : find_(secret, account_->DeviceId(), windowMs,
                               wanted.empty() ? std::nullopt : std::optional<std::string>(wanted))) {
      Peer p;
      p.Id = f.Id;
      p.Name = f.Name;
      p.Kind = f.Kind;
      p.Addresses = {f.Address};
      p.Port = f.Port;
      p.LastSeen = Sys::UnixMs();
      out.push_back(std::move(p));
    }
  } catch (const std::exception& e) {
    Log(std::string("LAN discovery failed: ") + e.what());
    out.clear();
  }
  return out;
}

void LanSearch::AnswerFor(const std::vector<uint8_t>& secret, const std::function<LanDiscovery::Found()>& self,
                          const std::function<bool()>& keepGoing) {
  if (!on_) return;
  try {
    answer_(secret, self, keepGoing);
  } catch (const std::exception& e) {
    Log(std::string("LAN discovery is not answered: ") + e.what());
  }
}

}  // namespace Pylonar::Link
