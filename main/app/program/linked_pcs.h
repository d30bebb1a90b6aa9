// The account's other PCs in the devices menu. The account announces how each of its devices
// is reached (the link list, device id -> entry); the PCs among them, this PC left out, become
// the program's device list while no phone link hands the program one. Signed out the list is
// empty. A PC's entry opens its stream and its manager rather than sending files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "main/link/peer.h"
#include "main/phone/phone_notes.h"

namespace Pylonar {

namespace Cloud {
class CloudLink;
class CloudSync;
}  // namespace Cloud

// The members of a link entry; the way to reach the device sits in its `link` object (or, in
// older entries, in the entry itself).
struct LinkEntry {
  static constexpr const char* IdMember = "deviceId";
  static constexpr const char* KindMember = "kind";
  static constexpr const char* NameMember = "name";
  static constexpr const char* LinkMember = "link";
  static constexpr const char* AddressesMember = "addresses";
  static constexpr const char* PortMember = "port";
  static constexpr const char* DirectMember = "direct";
  static constexpr const char* LastSeenMember = "lastSeen";
  static constexpr const char* OnlineMember = "online";
  static constexpr const char* PcKind = "pc";
};

// The PCs of a link snapshot in the order of their names: entries of another kind, of this PC
// (`ownId`) and without an id are left out. Each carries the account's link id.
std::vector<Link::Peer> PcsOfLinks(const std::map<std::string, nlohmann::json>& links, const std::string& ownId,
                                   const std::string& linkKey);

class LinkedPcs final : public Link::PhoneDevices {
 public:
  static constexpr int64_t NearbyMs = 12 * 3'600'000LL;

  struct Source {
    // A fresh read of the link list (blocks; empty while signed out).
    std::function<std::map<std::string, nlohmann::json>()> links;
    std::function<std::string()> ownId;
    // The link id of the account's device-link secret; none while there is none.
    std::function<std::optional<std::string>()> linkKey;
    std::function<int64_t()> nowMs;  // none: the system clock
  };

  explicit LinkedPcs(Source source);
  // Over the program's account: read again whenever its state or devices change (on a thread
  // of the account's own).
  static std::shared_ptr<LinkedPcs> OfAccount(Cloud::CloudLink& account);

  // Reads the list again on the caller's thread; raises Changed when the PCs changed.
  void Refresh();

  std::vector<Link::Peer> Peers() override;
  bool IsLinked(const Link::Peer& peer) override;
  bool IsNearby(const Link::Peer& peer) override;
  std::string DisplayName(const Link::Peer& peer) override;
  // Files and the clipboard go to phones through the phone link; a PC's entry offers its
  // stream and its manager instead, so these only log.
  void SendFiles(const Link::Peer& peer, const std::vector<std::string>& paths) override;
  void SendClipboard(const Link::Peer& peer) override;

 private:
  Source source_;
  std::mutex mu_;
  std::vector<Link::Peer> pcs_;
  std::vector<boost::signals2::scoped_connection> watches_;
};

namespace Link {
class PhoneService;
}

// The devices menu's list: the phones of the phone link first, then the account's other PCs.
// Files and the clipboard go to a phone through the phone link; a PC's entry keeps its own.
class DeviceList final : public Link::PhoneDevices {
 public:
  DeviceList(std::shared_ptr<Link::PhoneDevices> pcs, std::shared_ptr<Link::PhoneService> phone);
  std::vector<Link::Peer> Peers() override;
  bool IsLinked(const Link::Peer& peer) override;
  bool IsNearby(const Link::Peer& peer) override;
  std::string DisplayName(const Link::Peer& peer) override;
  void SendFiles(const Link::Peer& peer, const std::vector<std::string>& paths) override;
  void SendClipboard(const Link::Peer& peer) override;

 private:
  bool IsPhone(const Link::Peer& peer) const;
  std::shared_ptr<Link::PhoneDevices> pcs_;
  std::shared_ptr<Link::PhoneService> phone_;
  std::vector<boost::signals2::scoped_connection> watches_;
};

// The program's device list: the phones of the phone link `phone` and the linked PCs of the
// program's account (null without an account).
std::shared_ptr<Link::PhoneDevices> ProgramDevices(Cloud::CloudSync* cloud, std::shared_ptr<Link::PhoneService> phone);

}  // namespace Pylonar
