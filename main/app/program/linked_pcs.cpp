#include "main/app/program/linked_pcs.h"

#include "main/app/program/phone_wiring.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/account/account.h"
#include "main/cloud/approval/link_secrets.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/link/net.h"
#include "platform/clock.h"

namespace Pylonar {

namespace {
using Json = nlohmann::json;
namespace PL = Link::PylonarLink;

}  // namespace

std::vector<Link::Peer> PcsOfLinks(const std::map<std::string, Json>& links, const std::string& ownId,
                                   const std::string& linkKey) {
  std::vector<Link::Peer> out;
  for (const auto& [key, entry] : links) {
    auto p = Link::PhoneRoster::PeerOfLink(entry, key);
    if (!p || p->Kind != LinkEntry::PcKind || p->Id == ownId) continue;
    p->LinkKey = linkKey;
    out.push_back(std::move(*p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Link::Peer& a, const Link::Peer& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Id < b.Id;
  });
  return out;
}

LinkedPcs::LinkedPcs(Source source) : source_(std::move(source)) {}

std::shared_ptr<LinkedPcs> LinkedPcs::OfAccount(Cloud::CloudLink& account) {
  Cloud::CloudLink* a = &account;
  auto pcs = std::make_shared<LinkedPcs>(Source{
      [a] {
        a->Secrets().Links();
        return a->Secrets().Snapshot();
      },
      [a] { return a->DeviceId(); },
      [a] { return ProgramLinkId(a); },
      {}});
  std::weak_ptr<LinkedPcs> weak = pcs;
  auto again = [a, weak] {
    a->RunInBackground([weak] {
      if (auto self = weak.lock()) self->Refresh();
    });
  };
  pcs->watches_.emplace_back(account.StateChanged.connect([again](int) { again(); }));
  pcs->watches_.emplace_back(account.DevicesChanged.connect(again));
  again();
  return pcs;
}

void LinkedPcs::Refresh() {
  std::vector<Link::Peer> now;
  try {
    auto links = source_.links ? source_.links() : std::map<std::string, Json>();
    if (!links.empty()) {
      auto key = source_.linkKey ? source_.linkKey() : std::nullopt;
      now = PcsOfLinks(links, source_.ownId ? source_.ownId() : std::string(), key.value_or(""));
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Linked PCs: the link list could not be read: ") + e.what());
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (now == pcs_) return;
    pcs_ = std::move(now);
    Base::App::Log("Linked PCs: " + std::to_string(pcs_.size()) + " in the devices menu");
  }
  Changed();
}

std::vector<Link::Peer> LinkedPcs::Peers() {
  std::lock_guard lock(mu_);
  return pcs_;
}

bool LinkedPcs::IsLinked(const Link::Peer& peer) { return peer.Online; }

bool LinkedPcs::IsNearby(const Link::Peer& peer) {
  if (peer.Online) return true;
  int64_t now = source_.nowMs ? source_.nowMs() : Sys::UnixMs();
  if (peer.LastSeen <= 0 || now - peer.LastSeen >= NearbyMs) return false;
  return std::any_of(peer.Addresses.begin(), peer.Addresses.end(),
                     [](const std::string& a) {
                       auto ip = PL::ParseAddress(a);
                       return ip && PL::IsLocalAddress(*ip);
                     });
}

std::string LinkedPcs::DisplayName(const Link::Peer& peer) {
  auto nameOf = [](const Link::Peer& p) { return p.Name.empty() ? Base::Lang::Tr("이름 없는 PC") : p.Name; };
  std::string name = nameOf(peer);
  // The second and later PCs of one name, in the order of their ids (the same on every PC of
  // the account, whatever order the list came in), get a number.
  int place = 1;
  for (const auto& p : Peers())
    if (nameOf(p) == name && p.Id < peer.Id) ++place;
  return place > 1 ? name + " (" + std::to_string(place) + ")" : name;
}

void LinkedPcs::SendFiles(const Link::Peer& peer, const std::vector<std::string>&) {
  Base::App::Log("Linked PCs: files are not sent to " + peer.Id + " without the phone link");
}

void LinkedPcs::SendClipboard(const Link::Peer& peer) {
  Base::App::Log("Linked PCs: the clipboard is not sent to " + peer.Id + " without the phone link");
}

DeviceList::DeviceList(std::shared_ptr<Link::PhoneDevices> pcs, std::shared_ptr<Link::PhoneService> phone)
    : pcs_(std::move(pcs)), phone_(std::move(phone)) {
  if (pcs_) {
    watches_.emplace_back(pcs_->Changed.connect([this] { Changed(); }));
    watches_.emplace_back(pcs_->Noted.connect([this](const Link::PhoneLink::Note& note) { Noted(note); }));
  }
  if (phone_) {
    watches_.emplace_back(phone_->Roster().Changed.connect([this] { Changed(); }));
    // What the phone link reports (files received, sends done or failed) reaches the windows
    // through the device list they watch.
    watches_.emplace_back(phone_->Notes().Noted.connect([this](const Link::PhoneLink::Note& note) { Noted(note); }));
  }
}

bool DeviceList::IsPhone(const Link::Peer& peer) const { return phone_ && peer.Kind != LinkEntry::PcKind; }

std::vector<Link::Peer> DeviceList::Peers() {
  std::vector<Link::Peer> out = phone_ ? phone_->Roster().PhonePeers() : std::vector<Link::Peer>{};
  if (pcs_)
    for (auto& p : pcs_->Peers()) out.push_back(std::move(p));
  return out;
}
bool DeviceList::IsLinked(const Link::Peer& peer) {
  return IsPhone(peer) ? phone_->Roster().IsLinked(peer) : pcs_ && pcs_->IsLinked(peer);
}
bool DeviceList::IsNearby(const Link::Peer& peer) {
  return IsPhone(peer) ? phone_->Roster().IsNearby(peer) : pcs_ && pcs_->IsNearby(peer);
}
std::string DeviceList::DisplayName(const Link::Peer& peer) {
  return IsPhone(peer) ? phone_->Roster().DisplayName(peer) : pcs_ ? pcs_->DisplayName(peer) : peer.Name;
}
void DeviceList::SendFiles(const Link::Peer& peer, const std::vector<std::string>& paths) {
  if (IsPhone(peer)) return phone_->FileSends().SendFiles(peer, paths);
  if (pcs_) pcs_->SendFiles(peer, paths);
}
void DeviceList::SendClipboard(const Link::Peer& peer) {
  if (IsPhone(peer)) return phone_->Sends().SendClipboard(peer);
  if (pcs_) pcs_->SendClipboard(peer);
}

std::shared_ptr<Link::PhoneDevices> ProgramDevices(Cloud::CloudSync* cloud, std::shared_ptr<Link::PhoneService> phone) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link) return nullptr;
  return std::make_shared<DeviceList>(LinkedPcs::OfAccount(*link), std::move(phone));
}

}  // namespace Pylonar
