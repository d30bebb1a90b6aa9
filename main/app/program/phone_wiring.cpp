/*
 * Builds the program's phone link from its account and saved hosts, and gives the RDP view, the
 * settings page, the phone drive and the phone files windows their way to it. AddPhoneLink stores
 * factories; when one is called with the cloud, the account adapter is made, the link is built
 * over it and the holder is told. The holder has only a weak reference under a mutex, so the relay
 * and the settings page look the link up on each use, while the files windows' services hold it
 * strongly. Link, raw UDP tunnel, folders and drive take their requests from one shared table.
 */
#include "main/app/program/phone_wiring.h"
#include "main/app/program/serve_wiring.h"

#include <unistd.h>

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <set>
#include <thread>

#include "main/app/program/boot.h"
#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/cloud/account/account.h"
#include "main/cloud/approval/link_secrets.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/services/account_notes.h"
#include "main/instance/idle.h"
#include "main/link/net.h"
#include "main/link/reach.h"
#include "main/link/server.h"
#include "main/link/udp/tunnel_raw_udp.h"
#include "main/phone/drive/phone_drive.h"
#include "main/phone/files/phone_files.h"
#include "main/link/request_table.h"
#include "main/link/rtc_services.h"
#include "main/link/messages.h"
#include "main/rdp/session/routes.h"
#include "main/remote/manager/pc_manage_client.h"
#include "main/serve/windows/program_list.h"
#include "platform/usbip/tcp_table.h"
#include "main/serve/displays/monitor_component.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/listener/host.h"
#include "main/service_link/secure_service.h"
#include "main/ui/identity/local_checks.h"
#include "main/kit/ui_timer.h"
#include "main/ui/phone/phone_files_window.h"
#include "main/ui/settings/pages/page_services.h"

namespace Pylonar {

namespace {

using Json = nlohmann::json;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// What the phone link asks of the program's account.
class ProgramPhoneAccount final : public Link::PhoneAccount {
 public:
  // Turns the cloud link's signals into the phone link's own. A carried note that can be read goes
  // straight on with its name; one that cannot raises NotesWaiting instead, the same signal an
  // addressed message raises. The slots capture `this`, so the connections must not outlive the
  // object.
  explicit ProgramPhoneAccount(Cloud::CloudLink& link) : link_(link), notes_(&link.Acct()) {
    watches_.emplace_back(link.StateChanged.connect([this](int) { StateChanged(); }));
    watches_.emplace_back(link.AccountChanged.connect([this] { StateChanged(); }));
    watches_.emplace_back(link.Secrets().LinkSecretChanged.connect([this] { LinkSecretChanged(); }));
    watches_.emplace_back(link.AddressedMessage.connect([this] { NotesWaiting(); }));
    watches_.emplace_back(link.NoteCarried.connect([this](const std::string& name, const Cloud::AccountNotes::NoteFields& fields) {
      if (auto note = MailboxNote(fields)) return NoteArrived(name, *note);
      NotesWaiting();
    }));
  }

  // Being signed in is not enough: a device still waiting for approval, or one over the account's
  // device limit, may not link yet.
  bool CanLink() override {
    if (!link_.IsSignedIn()) return false;
    const auto state = link_.CurrentState();
    return state != Cloud::CloudAccount::State::WaitingApproval && state != Cloud::CloudAccount::State::TooManyDevices;
  }
  std::string DeviceId() override { return link_.DeviceId(); }
  std::string DeviceName() override { return link_.Acct().Registration().DeviceName(); }
  std::optional<std::vector<uint8_t>> LinkSecret() override {
    auto s = link_.Secrets().LinkSecret();
    return s ? std::optional(Bytes(*s)) : std::nullopt;
  }
  // Same conversion as LinkSecret, but through the secrets' reload call. A missing secret stays
  // nullopt in both and never turns into an empty byte list.
  std::optional<std::vector<uint8_t>> ReloadLinkSecret() override {
    auto s = link_.Secrets().ReloadLinkSecret();
    return s ? std::optional(Bytes(*s)) : std::nullopt;
  }
  // Entries that PeerOfLink cannot turn into a peer are left out, so the result may be shorter
  // than the account's list.
  std::vector<Link::Peer> Devices() override {
    std::vector<Link::Peer> out;
    for (const auto& entry : link_.Secrets().Links())
      if (auto p = Link::PhoneRoster::PeerOfLink(entry)) out.push_back(std::move(*p));
    return out;
  }
  // Either source is enough: the account's device list is looked through first, then the snapshot
  // of the link secrets, so a device missing from one is still known by the other.
  bool HasDevice(const std::string& id) override {
    for (const auto& d : link_.Devices())
      if (d.Id == id) return true;
    return link_.Secrets().Snapshot().count(id) > 0;
  }
  // The id is both the last part of the path and a field of the body, so without one there is
  // nothing to address and the call returns quietly. The hub's answer is not looked at here.
  void AnnounceLink(const Json& link) override {
    const std::string id = DeviceId();
    if (id.empty()) return;
    Json body = {{"deviceId", id}, {"kind", Link::PhoneRoster::PcKind}, {"name", DeviceName()}, {"link", link}};
    link_.Acct().Api().Hub("PUT", std::string(Cloud::LinkSecrets::LinksPath) + "/" + id, &body);
  }
  Cloud::CloudNotes& Notes() override { return link_; }
  // Keeps each note's listed name beside its content. Listed notes without a readable JSON object
  // are skipped, by the same test a carried note goes through.
  std::vector<std::pair<std::string, Json>> NotesFor(const std::string& deviceId) override {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& listed : notes_.NotesFor(deviceId))
      if (auto note = MailboxNote(listed.fields)) out.emplace_back(listed.name, std::move(*note));
    return out;
  }
  Json RelayIce() override { return Cloud::HubCalls::RelayIce(link_.Acct(), 0); }
  // The same hub call as RelayIce, this time with the bytes used instead of 0; the ICE answer it
  // brings is dropped.
  void RelayUsed(int64_t bytes) override { Cloud::HubCalls::RelayIce(link_.Acct(), bytes); }

 private:
  // Borrowed, not owned: the cloud link has to outlive this account object and so the phone link
  // that holds it.
  Cloud::CloudLink& link_;
  Cloud::AccountNotes notes_;
  // Declared last so that it is destroyed first: the slots are disconnected before the members
  // they work with go.
  std::vector<boost::signals2::scoped_connection> watches_;
};

}  // namespace

// Gives nullopt when the note field is missing or does not hold a JSON object; text, numbers and
// arrays are refused, because the writer's name is stored as a key of the object.
std::optional<Json> MailboxNote(const Cloud::AccountNotes::NoteFields& fields) {
  auto field = fields.find(Cloud::CloudLink::NoteField);
  if (field == fields.end()) return std::nullopt;
  Json note = ::Pylonar::Base::JsonFields::Read<Json>(field->second);
  if (!note.is_object()) return std::nullopt;
  // Who wrote the note is what the service recorded, never what the writer put inside it.
  note.erase(Companion::UiaNote::Writer);
  // A missing or empty record leaves the note with no writer at all. If the content claims "pc-9"
  // and the service recorded "ph-1", the result says "ph-1"; with nothing recorded, the claim is
  // gone and nothing replaces it.
  if (auto writer = fields.find(Cloud::CloudLink::NoteWriterField); writer != fields.end() && !writer->second.empty())
    note[Companion::UiaNote::Writer] = writer->second;
  return note;
}

// The link id is derived from the account's link secret, so devices that share the secret come to
// the same id. A null cloud, another kind of CloudSync and an account without a secret each give
// nullopt.
std::optional<std::string> ProgramLinkId(Cloud::CloudSync* cloud) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link) return std::nullopt;
  auto secret = link->Secrets().LinkSecret();
  if (!secret) return std::nullopt;
  return Link::PylonarLink::DeriveHex(Bytes(*secret));
}

ProgramPhone::ProgramPhone(std::function<std::string()> ownId) : ownId_(std::move(ownId)) {
  // A raw UDP tunnel another PC of the account asks for reaches the same targets as a UDP data
  // channel: this PC's remote desktop host or a host of the local network.
  Link::UdpNeighbours udp;
  udp.OpenUdpTarget = [](const std::string& host, int port) { return Link::PhoneReceiver::UdpTarget(host, port, {}, {}); };
  // Only while the phone link runs (it is off while signed out).
  udp.PhoneLinkEnabled = [slot = std::weak_ptr<Slot>(slot_)] {
    // The tunnel is shared with the request table's handler and may outlive the holder. A weak
    // slot lets this callback answer false then, instead of reaching into a destroyed
    // ProgramPhone.
    auto held = slot.lock();
    if (!held) return false;
    std::shared_ptr<Link::PhoneService> phone;
    {
      // The mutex covers just the copy of the pointer. Running() is asked after it is released, so
      // the link's own locks are not taken under the holder's.
      std::lock_guard lock(held->mu);
      phone = held->link.lock();
    }
    return phone && phone->Run().Running();
  };
  tunnel_ = std::make_shared<Link::TunnelRawUdp>(std::move(udp));
}

// Null until a link is held and again once its last owner let go. The caller gets a strong
// reference, so the link stays alive for as long as the result is kept; test it once and use that
// same copy.
std::shared_ptr<Link::PhoneService> ProgramPhone::Current() const {
  std::lock_guard lock(slot_->mu);
  return slot_->link.lock();
}

// Does nothing when no link is held, so the companion host may ask for it at any time.
void ProgramPhone::AnnounceAgain() const {
  if (auto link = Current()) link->Run().AnnounceAgain();
}

// Stores a weak reference that replaces the one before: the link made last is the current one, and
// holding it does not keep it alive.
void ProgramPhone::Hold(const std::shared_ptr<Link::PhoneService>& link) {
  std::lock_guard lock(slot_->mu);
  slot_->link = link;
}

void ProgramPhone::KeepVaultWatch(boost::signals2::connection watch) { vaultWatch_ = watch; }

// Returns null for a cloud that is not a CloudLink, before the holder is touched: a link held
// earlier then stays the current one.
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLink(ProgramPhone& phone, Cloud::CloudSync* cloud,
                                                         std::shared_ptr<Link::MailboxTakers> mailbox,
                                                         std::shared_ptr<Link::PylonarLink::RequestTable> requests,
                                                         std::shared_ptr<const Link::PylonarLink::NamedChannels> channels) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link) return nullptr;
  Link::PhoneService::Neighbours n;
  n.takers = std::move(mailbox);
  n.account = std::make_shared<ProgramPhoneAccount>(*link);
  n.idleMs = [] { return Idle::Milliseconds(); };
  // The test hook may be unset, so it is checked before it is called. When it says quiet,
  // discovery and the kept relays are off as well as the router and echo calls below.
  const bool quiet = TestPhoneLinkQuiet && TestPhoneLinkQuiet();
  n.discovery = !quiet;
  n.keepRelays = !quiet;
  if (quiet) {
    // Neither the router nor the address echo is asked.
    n.mapPort = [](uint16_t, const std::string&) { return std::optional<std::string>(); };
    n.echo = [] { return std::optional<std::string>(); };
    n.unmap = [] {};
  }
  n.receiver.channels = std::move(channels);
  n.receiver.openFolder = [](const std::filesystem::path& folder) {
    // Posted to the UI timer instead of opened in the caller's place; the path is captured by
    // value because it is used after this call returned.
    UI::UiTimer::Post([folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))); });
  };
  n.foregroundProgram = [] { return Companion::ProgramList::ForegroundProcess(); };
  // A home tunnel's loopback port serves this user's programs only.
  n.tunnelCaller = [](uint16_t callerPort, uint16_t tunnelPort) {
    // The connection is looked up by its two ports and its owner compared with this process's
    // effective user. A connection that is not found is refused like one of another user.
    auto socket = Sys::TcpConnection(callerPort, tunnelPort);
    return socket && socket->uid == ::geteuid();
  };
  auto service = MakeProgramPhoneLinkOver(phone, std::move(n), std::move(requests));
  // The account's saved hosts may be reached through this PC by the account's other PCs.
  if (Hosts::Vault* vault = Base::Platform::Vault()) {
    // The hosts saved so far are allowed at once, since Changed reports only later edits; each
    // change then passes the whole list again.
    phone.AllowSavedHostsThrough(vault->Hosts());
    // The watch goes with `phone`.
    phone.KeepVaultWatch(vault->Changed.connect([vault, held = &phone] { held->AllowSavedHostsThrough(vault->Hosts()); }));
  }
  return service;
}

void ProgramPhone::AllowSavedHostsThrough(const std::vector<Hosts::Host>& hosts) {
  namespace PL = Link::PylonarLink;
  using Target = std::pair<std::string, uint16_t>;
  std::set<Target> wanted;
  auto add = [&](const std::string& address, int32_t port) {
    // The range is checked before the cast to 16 bits, which would otherwise turn 65537 into port
    // 1. Addresses that are not private are not bridged.
    if (port < 1 || port > 65535 || !Rdp::Routes::IsPrivate(address)) return;
    // Addresses that do not parse are skipped. The parsed form is stored, so two spellings of one
    // address become a single target and compare equal on the next call.
    if (auto literal = PL::ParseAddress(address)) wanted.insert({literal->to_string(), static_cast<uint16_t>(port)});
  };
  for (const Hosts::Host& h : hosts) {
    add(h.Address, h.Port);
    // The alternative address goes with ConnectPort(), the main one with Port; both can be allowed
    // for one host.
    if (!h.AltAddress.empty()) add(h.AltAddress, h.ConnectPort());
  }
  // Held over both loops and the assignment, so that two calls cannot mix their changes and
  // bridged_ matches what was applied.
  std::lock_guard lock(bridgeMu_);
  // Targets no longer wanted are withdrawn first. The parse result is used unchecked because the
  // strings in both sets were written from parsed addresses.
  for (const auto& [address, port] : bridged_)
    if (!wanted.count({address, port})) PL::RemoveBridgeTarget(*PL::ParseAddress(address), port);
  for (const auto& [address, port] : wanted)
    if (!bridged_.count({address, port})) PL::AllowBridgeTarget(*PL::ParseAddress(address), port);
  // The next call compares against this set, so it has to be stored after both loops have read the
  // old one.
  bridged_ = std::move(wanted);
}

// The part that needs no cloud account: the caller brings the neighbours. A null table is replaced
// by a new one, so the receiver and the raw UDP handler have one to share.
std::shared_ptr<Link::PhoneService> MakeProgramPhoneLinkOver(ProgramPhone& phone, Link::PhoneService::Neighbours n,
                                                             std::shared_ptr<Link::PylonarLink::RequestTable> requests) {
  if (!requests) requests = std::make_shared<Link::PylonarLink::RequestTable>();
  n.receiver.requests = requests;
  auto service = std::make_shared<Link::PhoneService>(std::move(n));
  phone.Hold(service);
  // The handler captures the tunnel and not `phone`, so the table does not keep the holder alive.
  // It is set before the link is returned, and so before the caller can start it.
  requests->Set(Link::Msg::RawUdp, [tunnel = phone.RawTunnel()](const Link::PylonarLink::ChannelPtr& channel,
                                                                         const Json& request) {
    tunnel->Serve(channel, request);
    return true;
  });
  return service;
}

// The relay's functions keep the holder but not the link, which each looks up again when called; a
// link made later is therefore picked up without a new relay. With no link they answer nullopt, an
// empty note or false.
Rdp::PhoneRelay ProgramPhoneRelay(std::shared_ptr<const ProgramPhone> held) {
  // The RDP view reaches hosts behind another PC of the account through its home tunnels.
  Rdp::PhoneRelay relay;
  relay.livePeers = [held]() -> std::optional<std::vector<Link::Peer>> {
    auto phone = held->Current();
    // Without a link the answer is nullopt, which the caller can tell from a link that has no
    // reachable peer.
    return phone ? phone->Roster().ReachablePeers() : std::nullopt;
  };
  relay.relayPort = [held](const Link::Peer& pc, const std::string& host, int32_t port) -> std::optional<int32_t> {
    auto phone = held->Current();
    if (!phone) return std::nullopt;
    // Open reports failure by throwing. The exception stops here: it is logged, and the RDP view
    // sees nullopt, the same as with no link.
    try {
      return phone->Tunnels().Open(pc, host, port);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Phone link: no home tunnel: ") + e.what());
      return std::nullopt;
    }
  };
  // An account PC's own desktop opens through a console tunnel.
  relay.peerRdpPort = [held](const Link::Peer& pc, int32_t width, int32_t height, int32_t scale) -> std::optional<int32_t> {
    auto phone = held->Current();
    if (!phone) return std::nullopt;
    try {
      // ConsoleHost stands in the host's place with port 0, and the desktop's size and scale go
      // along, for example 1920, 1080 and 100.
      return phone->Tunnels().Open(pc, Link::HomeTunnels::ConsoleHost, 0,
                               Link::HomeTunnels::ConsoleSize{width, height, scale});
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Phone link: no console tunnel: ") + e.what());
      return std::nullopt;
    }
  };
  relay.relayNote = [held] {
    auto phone = held->Current();
    return phone ? phone->Tunnels().LastError() : std::string();
  };
  relay.clearRelayNote = [held] {
    if (auto phone = held->Current()) phone->Tunnels().ClearError();
  };
  relay.findByName = [held](const std::string& name) -> std::optional<Link::Peer> {
    auto phone = held->Current();
    return phone ? phone->Roster().FindByName(name) : std::nullopt;
  };
  relay.isRelayPort = [held](int32_t port) {
    auto phone = held->Current();
    return phone && phone->Tunnels().IsTunnelPort(port);
  };
  return relay;
}


namespace {

// The status line of the phone page: whether the link runs, and with outside access the port
// and the public end point.
std::string LinkStatus(const ProgramPhone& held) {
  // The first case that applies wins: link off, no outside access (an empty line), a notice about
  // the port, a note about the end point. The plain port line is left for when none of these has
  // anything to say.
  auto phone = held.Current();
  if (!phone || !phone->Run().Running()) return Base::Lang::Tr("휴대폰 연결이 꺼져 있습니다. 계정에 로그인하면 켜집니다.");
  if (!Link::PhoneLinkPrefs::OutsideAccess()) return {};
  if (std::string notice = phone->Run().PortNotice(); !notice.empty()) return notice;
  if (std::string note = phone->Endpoint().Note(); !note.empty()) return note;
  return Base::Lang::TrFormat("포트 {0}에서 연결을 받습니다.", phone->Run().Port());
}

// Folders from the toolkit's own dialog, which lets several be chosen at once.
std::vector<std::string> PickFolders(QWidget* owner, const QString& title, bool many, const std::string& start) {
  QFileDialog dialog(owner, title, QString::fromStdString(start));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (many) {
    // The views exist as child widgets only in Qt's own dialog, so the native one is turned off
    // before they are searched for. Directory mode selects a single entry, hence the change of
    // selection mode on each view.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  std::vector<std::string> out;
  // Cancelling gives an empty list, which looks the same to the caller as a choice with no local
  // folder in it.
  if (dialog.exec() != QDialog::Accepted) return out;
  // A place without a local path (a remote location of the desktop) is left out.
  for (const QString& f : dialog.selectedFiles())
    if (f.startsWith('/')) out.push_back(f.toStdString());
  return out;
}

}  // namespace

void AddPhonePageServices(UI::SettingsServices& s, std::shared_ptr<const ProgramPhone> held,
                          std::shared_ptr<const ProgramHost> paired) {
  auto& p = s.phone;
  p.linkEnabled = [] { return Link::PhoneLinkPrefs::OutsideAccess(); };
  // Stopping the run waits for its threads; the page does not.
  p.restartLink = [held] {
    // The thread has its own strong reference, so the link outlives the restart even if boot drops
    // it meanwhile. Without a link nothing is started.
    if (auto phone = held->Current()) std::thread([phone] { phone->Run().Restart(); }).detach();
  };
  p.linkStatus = [held] { return LinkStatus(*held); };
  using Companion::CompanionHost;
  // The functions below copy what Host() gives, so they do not hold `paired` itself.
  const auto& host = paired->Host();
  p.paired = [host] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : host->PairedDevices()) out.emplace_back(d.id, d.name);
    return out;
  };
  p.connected = [host](const std::string& id) { return host->IsOnline(id); };
  p.forget = [host](const std::string& id) { host->Forget(id); };
  // Refresh runs on a thread of its own, like the restart above, so the page does not wait for the
  // host to start or stop.
  p.refreshHost = [host] { std::thread([host] { host->Refresh(); }).detach(); };
  p.helpLink = [] { return CompanionHost::HelpLink(); };
  p.serviceUsable = [] { return ServiceLink::SecureService::IsUsable(); };
  p.installService = [](bool install) { ServiceLink::SecureService::Install(install, false); };
  p.presence = &UI::LocalChecks::Program();
  p.pickFolders = PickFolders;
}

namespace {

// What the program serves its phones besides the link: this PC's offered folders, whose stored
// uploads become the received-files notice, and a phone's storage as a drive mounted through gvfs
// (allowed while the phone watches this PC's screen), unmounted when the program ends.
class ProgramPhoneDrive final : public Link::PhoneDrive {
 public:
  ProgramPhoneDrive(Link::PhoneNeighbours n, std::shared_ptr<Link::PylonarLink::RequestTable> requests)
      : n_(std::move(n)), requests_(std::move(requests)) {}
  ~ProgramPhoneDrive() override { Link::PhoneStorageDrive::StopActive(); }
  // The order matters: folder requests are served at once, but drive requests are accepted only
  // after the stale mounts are cleaned up, so the cleanup cannot take away a drive that was just
  // mounted. Neither handler captures `this`, so both may stay in the table after this object is
  // gone.
  void Start() override {
    auto files = std::make_shared<const Link::PhoneFiles>(Link::PhoneFiles::Neighbours{n_.received});
    requests_->Set(Link::Msg::PhoneFiles, [files](const Link::PylonarLink::ChannelPtr& link, const Json& request) {
      return files->Handle(link, request);
    });
    Link::PhoneStorageDrive::Neighbours drive;
    drive.gate = n_.decide;
    drive.mounted = n_.mapped;
    drive.unmounted = n_.unmapped;
    // Copied out because the callback outlives this call. It may be empty, and then a failed drive
    // is not reported; the callback's first argument is dropped and the reason alone passed on.
    auto error = n_.error;
    drive.failed = [error](const std::string&, const std::string& reason) {
      if (error) error(reason);
    };
    drive.mapper = std::make_shared<Link::GioDriveMapper>();
    // Boot runs this in the background: a drive a crash left mounted goes first.
    Link::GioDriveMapper::CleanupStale();
    requests_->Set(Link::Msg::DriveOpen, [drive = std::move(drive)](const Link::PylonarLink::ChannelPtr& link,
                                                                           const Json& request) {
      Link::PhoneStorageDrive::Start(drive, link, request);
      return true;
    });
  }

 private:
  Link::PhoneNeighbours n_;
  // The device link's request table the drive's and the files' requests go into.
  std::shared_ptr<Link::PylonarLink::RequestTable> requests_;
};

}  // namespace

// Makes neither link nor drive, only the factories for them. The table and the channels are
// created here if missing, since both factories must capture the same table: the drive's handlers
// would otherwise land where the link does not look.
void AddPhoneLink(Neighbours& n, std::shared_ptr<Link::MailboxTakers> mailbox, std::shared_ptr<ProgramPhone> phone) {
  if (!n.requests) n.requests = std::make_shared<Link::PylonarLink::RequestTable>();
  if (!n.channels) n.channels = std::make_shared<Link::PylonarLink::NamedChannels>();
  n.phone = [mailbox, phone, requests = n.requests,
             channels = n.channels](Cloud::CloudSync* cloud) -> std::shared_ptr<Link::PhoneLinkService> {
    return MakeProgramPhoneLink(*phone, cloud, mailbox, requests, channels);
  };
  n.phoneDrive = [requests = n.requests](Link::PhoneNeighbours given) -> std::shared_ptr<Link::PhoneDrive> {
    return std::make_shared<ProgramPhoneDrive>(std::move(given), requests);
  };
}

// Returns the folder's path, or an empty string when there is no temporary directory or the folder
// fails the check. The user id in the name gives each user a separate folder.
std::string PhoneOpenFolder() {
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(ec) / ("pylonar-phone-files-" + std::to_string(::geteuid()));
  if (ec) return {};
  ::mkdir(folder.c_str(), 0700);
  // Only a folder of this user's that nobody else may enter: never a link or another's folder.
  struct stat st {};
  // The folder usually exists from an earlier call, so mkdir's result is ignored and this check
  // decides. lstat looks at a link itself and not at its target. Mode 0700 masked with 077 gives 0
  // and passes; 0750 gives 050 and is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    Base::App::Log("Phone files: the folder for opened phone files is not this user's own");
    return {};
  }
  return folder.string();
}

namespace {

// The file browser selects the file (its D-Bus interface), else shows the file's folder.
void ShowInFileBrowser(const std::string& path) {
  auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
  // Waits up to three seconds for the answer. An error of any kind, such as no session bus, no
  // file browser that offers the interface or a timeout, leads on to opening the folder.
  auto reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  // A bare file name has an empty parent path; the root is opened then.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!QProcess::startDetached("xdg-open", {QString::fromStdString(folder.empty() ? "/" : folder)}))
    Base::App::Log("Phone files: the file browser could not be started");
}

// What the phone files windows use of the program, over the link `service`.
UI::PhoneFilesWindow::Services PhoneFilesServices(const std::shared_ptr<Link::PhoneService>& service) {
  // With a null service `calls` and `displayName` stay empty, while the functions that need only
  // this PC are still set.
  UI::PhoneFilesWindow::Services s;
  if (service) {
    // The calls reach the phone through the service: they keep it while any holder has them.
    s.calls = std::shared_ptr<Link::PhoneFileCalls>(new Link::PhoneFileCalls(Link::PhoneFileCalls::ForService(*service)),
                                                    [service](Link::PhoneFileCalls* calls) { delete calls; });
    s.displayName = [service](const Link::Peer& p) { return service->Roster().DisplayName(p); };
  }
  // True means that xdg-open was started, not that a program showed the file.
  s.openFile = [](const std::string& path) { return QProcess::startDetached("xdg-open", {QString::fromStdString(path)}); };
  s.showInFolder = ShowInFileBrowser;
  s.openFolder = [](const std::string& folder) {
    if (!QProcess::startDetached("xdg-open", {QString::fromStdString(folder)}))
      Base::App::Log("Phone files: the folder could not be opened");
  };
  s.pickFiles = [](QWidget* owner, const QString& title) {
    std::vector<std::string> out;
    for (const auto& f : QFileDialog::getOpenFileNames(owner, title)) out.push_back(f.toStdString());
    return out;
  };
  s.pickFolder = [](QWidget* owner, const QString& title, const std::string& start) -> std::optional<std::string> {
    const QString picked = QFileDialog::getExistingDirectory(owner, title, QString::fromStdString(start));
    // The dialog gives an empty string when cancelled; that becomes nullopt, so callers need not
    // test for an empty path.
    if (picked.isEmpty()) return std::nullopt;
    return picked.toStdString();
  };
  s.recycle = [](const std::string& path) { return Link::PhoneFiles::Recycle(path); };
  s.openFolderForPhoneFiles = PhoneOpenFolder;
  return s;
}

}  // namespace

// Call it once a link is held: the services are built over the link current at the first call and
// reused from then on. From that moment the holder owns the link through them, until it is
// destroyed itself.
const UI::PhoneFilesWindow::Services& ProgramPhone::FilesServices() {
  if (!files_) files_ = PhoneFilesServices(Current());
  return *files_;
}

// Windows of different phones are given the same services; the phone is passed separately.
void OpenPhoneFiles(ProgramPhone& link, const Link::Peer& phone) { UI::PhoneFilesWindow::Show(phone, link.FilesServices()); }

}  // namespace Pylonar
