// The saved-host record: derived values and the JSON form.
#include "main/hosts/host.h"

#include <cmath>
#include <limits>

#include "platform/json_fields.h"
#include "main/text/host_text.h"
#include "main/base/default_text.h"
#include "main/base/guid.h"
#include "platform/clock.h"

namespace Pylonar::Hosts {
namespace {

using Json = Host::Json;

// Member names of the JSON form.
namespace K {
// These names are the stored form. Renaming one makes FromJson miss the value in data already
// saved and use its fallback.
constexpr const char* Id = "id";
constexpr const char* Name = "name";
constexpr const char* Icon = "icon";
constexpr const char* Colour = "colour";
constexpr const char* Os = "os";
constexpr const char* Protocol = "protocol";
constexpr const char* Address = "address";
constexpr const char* Port = "port";
constexpr const char* AltAddress = "altAddress";
constexpr const char* AltPort = "altPort";
constexpr const char* User = "user";
constexpr const char* Password = "password";
constexpr const char* PrivateKey = "privateKey";
constexpr const char* Domain = "domain";
constexpr const char* Group = "group";
constexpr const char* Tags = "tags";
constexpr const char* Favourite = "favourite";
constexpr const char* LocalOnly = "localOnly";
constexpr const char* CarriedText = "carriedText";
constexpr const char* AdminSession = "adminSession";
constexpr const char* SessionModeOn = "sessionModeOn";
constexpr const char* SessionMode = "sessionMode";
constexpr const char* CarriedNumber = "carriedNumber";
constexpr const char* JumpHostId = "jumpHostId";
constexpr const char* WakeMac = "wakeMac";
constexpr const char* WakeTarget = "wakeTarget";
constexpr const char* WakePort = "wakePort";
constexpr const char* WakeFirst = "wakeFirst";
constexpr const char* Gateway = "gateway";
constexpr const char* GatewayPort = "gatewayPort";
constexpr const char* GatewayUser = "gatewayUser";
constexpr const char* GatewayDomain = "gatewayDomain";
constexpr const char* GatewayPassword = "gatewayPassword";
constexpr const char* RemoteAppProgram = "remoteAppProgram";
constexpr const char* RemoteAppArgs = "remoteAppArgs";
constexpr const char* SourceHostId = "sourceHostId";
constexpr const char* LastConnected = "lastConnected";
constexpr const char* Created = "created";
}  // namespace K

// Treats a member that is null like one that is missing, so both get the caller's fallback. The
// pointer leads into the given JSON and is good only as long as that stays unchanged.
const Json* Member(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;


// The fallback stands for a missing member, null and anything that is not a number, so a port
// written as the text "22" is not read. A number out of range gives the nearest limit instead.
int32_t ReadInt32(const Json& json, const char* key, int32_t fallback) {
  const Json* v = Member(json, key);
  if (!v) return fallback;
  return JsonNumbers::ToInt32(*v).value_or(fallback);
}

int64_t ReadInt64(const Json& json, const char* key, int64_t fallback) {
  const Json* v = Member(json, key);
  if (!v) return fallback;
  return JsonNumbers::ToInt64(*v).value_or(fallback);
}

// The match is exact, case included. FromJson turns any other text into no mode of its own.
bool IsSessionMode(std::string_view text) {
  return text == Host::SessionModeOff || text == Host::SessionModeAuto || text == Host::SessionModeAlways;
}

}  // namespace

// ---- Numbers ----

int32_t JsonNumbers::SaturateToInt32(double value) {
  // NaN compares false with both limits and would reach the cast, whose result is then undefined.
  if (std::isnan(value)) return 0;
  // The bound is 2^31, one above the largest value, so 2147483647.5 passes on and is cut to
  // 2147483647.
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value < -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(value));
}

int64_t JsonNumbers::SaturateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // The largest int64 has no exact double and would round up to 2^63, so the test is against 2^63
  // itself, with equality included.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(value));
}

std::optional<int32_t> JsonNumbers::ToInt32(const nlohmann::ordered_json& value) {
  // Must come before the signed test, because is_number_integer is also true for unsigned values.
  // Read as signed, 18446744073709551615 would turn into -1.
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(u);
  }
  if (value.is_number_integer()) {
    // Out-of-range integers saturate like any other number: a port or colour never wraps
    // to an unrelated value.
    int64_t i = value.get<int64_t>();
    if (i > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (i < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(i);
  }
  if (value.is_number_float()) return SaturateToInt32(value.get<double>());
  // Text, flags, lists and objects are no numbers; the readers above put their fallback in place
  // of this.
  return std::nullopt;
}

std::optional<int64_t> JsonNumbers::ToInt64(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
  }
  // A signed value already has 64 bits, so it needs no limit here, unlike in ToInt32.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return SaturateToInt64(value.get<double>());
  return std::nullopt;
}

// ---- Names ----

const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::SSH: return "SSH";
    case Protocol::VNC: return "VNC";
    case Protocol::RDP: break;
  }
  // Also the answer for a value outside the enum. It agrees with FromJson, which takes any name
  // but SSH and VNC as RDP.
  return "RDP";
}

const char* HostOsName(HostOs os) {
  switch (os) {
    case HostOs::LINUX: return "LINUX";
    case HostOs::MAC: return "MAC";
    case HostOs::OTHER: return "OTHER";
    case HostOs::WINDOWS: break;
  }
  // A value outside the enum is written as WINDOWS, while FromJson reads an unknown name as OTHER.
  return "WINDOWS";
}

// DefaultIcon and the constructor pick from this list by position (0, 1 and 6), so a new icon
// belongs at the end.
const std::array<const char*, 10>& Host::Icons() {
  static const std::array<const char*, 10> icons = {"windows", "mac",    "desktop", "laptop", "tablet",
                                                    "phone",   "server", "router",  "camera", "cloud"};
  return icons;
}

// ToJson addresses these by position counted from 1. A new key needs a pass of its own there, or
// the loop at its end made longer; otherwise it is lost on saving.
const std::array<const char*, 12>& Host::PassThroughKeys() {
  static const std::array<const char*, 12> keys = {
      AskBeforeConnectKey, RdpOverrideAKey, RdpTextOptOutKey, RdpOverrideBKey, KeptAKey,  KeptBKey,
      TerminalKey,         FilePaneKey,     KeptCKey,         LinkedRouteKey,  ViaPcKey, ViaPcPinnedKey};
  return keys;
}

// ---- Record ----

Host::Host() : Id(Base::NewGuid()), Icon(Icons()[0]), CarriedText(Base::DefaultText), Created(Sys::UnixMs()) {}

// A name of only white space counts as none, and the address is shown instead.
std::string Host::Title() const { return Text::HostText::IsBlank(Name) ? Address : Name; }

// The other port counts only from 1 to 65535, so 0, the value FromJson uses when it is missing,
// means the ordinary port.
int32_t Host::ConnectPort() const { return AltPort >= 1 && AltPort <= 65535 ? AltPort : Port; }

int32_t Host::DefaultPort(Hosts::Protocol protocol) {
  switch (protocol) {
    case Hosts::Protocol::SSH: return 22;
    case Hosts::Protocol::VNC: return 5900;
    case Hosts::Protocol::RDP: break;
  }
  return 3389;
}

// The short form for display: the user only for SSH, and the port only when it is not the
// protocol's own. SSH with user root, address fe80::1 and port 2222 gives root@[fe80::1]:2222;
// without the brackets the port would run into the address.
std::string Host::Endpoint() const {
  std::string out;
  if (Protocol == Hosts::Protocol::SSH && !Text::HostText::IsBlank(User)) out = User + "@";
  out += Address.find(':') != std::string::npos ? "[" + Address + "]" : Address;
  if (Port != DefaultPort(Protocol)) out += ":" + std::to_string(Port);
  return out;
}

std::string Host::DefaultIcon(HostOs os, Hosts::Protocol protocol) {
  // An SSH host of no known system is taken for a server. The same system over RDP or VNC falls
  // through to the first icon.
  if (os == HostOs::LINUX || (protocol == Hosts::Protocol::SSH && os == HostOs::OTHER)) return Icons()[6];
  if (os == HostOs::MAC) return Icons()[1];
  return Icons()[0];
}

// The switch comes first, then the host's own mode, then the global one. Only the global mode can
// still be the retired one, which is replaced here by its successor.
std::string Host::ResolveText(std::string_view globalMode) const {
  if (!SessionModeOn) return SessionModeOff;
  if (SessionMode) return *SessionMode;
  if (globalMode == SessionModeRetired) return SessionModeSuccessor;
  return std::string(globalMode);
}

std::optional<std::string> Host::NormalizeTag(std::string_view text) {
  std::string tag = Text::HostText::Trim(text);
  size_t hashes = tag.find_first_not_of('#');
  // A tag of nothing but # signs leaves npos, and substr would throw on it, so that case becomes
  // empty.
  tag = hashes == std::string::npos ? std::string() : tag.substr(hashes);
  // Trims again for the space that stood behind the signs: "## web   server" becomes "web
  // server" here and "web server" below.
  tag = Text::HostText::Trim(tag);
  // Runs of white space inside a tag become one space.
  tag = Text::HostText::CollapseSpaces(tag);
  // The limit counts UTF-16 units, not bytes. The cut can fall right behind a space, hence the
  // last trim.
  if (Text::HostText::Utf16Length(tag) > 20) tag = Text::HostText::Trim(Text::HostText::CutUtf16(tag, 20));
  if (tag.empty()) return std::nullopt;
  return tag;
}

// Writes the record so that FromJson can read it back. Secrets go through seal, and empty ones are
// left out, so seal does not get an empty text. Members that are left out must match the fallback
// FromJson uses for them.
Json Host::ToJson(const TextFn& seal, bool includeLocal) const {
  Json j = Json::object();
  // Copies one pass-through option as it was read, with n counted from 1. The calls stand between
  // the named members to give each option its place in the sequence.
  auto pass = [&](int n) {
    const char* key = PassThroughKeys()[n - 1];
    auto it = Options.find(key);
    if (it != Options.end() && !it->is_null()) j[key] = *it;
  };
  j[K::Id] = Id;
  j[K::Name] = Name;
  j[K::Icon] = Icon;
  j[K::Colour] = Colour;
  j[K::Os] = HostOsName(Os);
  j[K::Protocol] = ProtocolName(Protocol);
  j[K::Address] = Address;
  j[K::Port] = Port;
  // The second port is written only along with its address, so a port without an address is not
  // kept.
  if (!AltAddress.empty()) {
    j[K::AltAddress] = AltAddress;
    j[K::AltPort] = AltPort;
  }
  j[K::User] = User;
  if (!Password.empty()) j[K::Password] = seal(Password);
  if (!PrivateKey.empty()) j[K::PrivateKey] = seal(PrivateKey);
  j[K::Domain] = Domain;
  j[K::Group] = Group;
  if (!Tags.empty()) j[K::Tags] = Tags;
  j[K::Favourite] = Favourite;
  // Written only when true, as a missing member reads as false.
  if (LocalOnly) j[K::LocalOnly] = true;
  j[K::CarriedText] = CarriedText;
  j[K::AdminSession] = AdminSession;
  pass(1);
  j[K::SessionModeOn] = SessionModeOn;
  if (SessionMode) j[K::SessionMode] = *SessionMode;
  pass(2);
  pass(3);
  pass(4);
  j[K::CarriedNumber] = CarriedNumber;
  pass(5);
  pass(6);
  if (!JumpHostId.empty()) j[K::JumpHostId] = JumpHostId;
  pass(7);
  pass(8);
  // The wake settings hang on the MAC address: without one none are written, and reading gives
  // port 9 again.
  if (!WakeMac.empty()) {
    j[K::WakeMac] = WakeMac;
    j[K::WakeTarget] = WakeTarget;
    j[K::WakePort] = WakePort;
    j[K::WakeFirst] = WakeFirst;
  }
  if (!Gateway.empty()) {
    j[K::Gateway] = Gateway;
    j[K::GatewayPort] = GatewayPort;
    j[K::GatewayUser] = GatewayUser;
    j[K::GatewayDomain] = GatewayDomain;
    // Sealed like the other secrets, but written only when there is a gateway to use it.
    if (!GatewayPassword.empty()) j[K::GatewayPassword] = seal(GatewayPassword);
  }
  if (!RemoteAppProgram.empty()) {
    j[K::RemoteAppProgram] = RemoteAppProgram;
    j[K::RemoteAppArgs] = RemoteAppArgs;
  }
  if (!SourceHostId.empty()) j[K::SourceHostId] = SourceHostId;
  for (int n = 9; n <= 12; ++n) pass(n);
  // Left out unless the caller asks for local values; a record read without it starts again at 0.
  if (includeLocal) j[K::LastConnected] = LastConnected;
  j[K::Created] = Created;
  return j;
}

// Starts from a fresh host and overwrites its fields, so JSON that is no object gives a new host
// with an id of its own. Bad values do not stop the reading; each falls back alone.
Host Host::FromJson(const Json& json, const TextFn& open) {
  Host h;
  if (!json.is_object()) return h;
  auto secret = [&](const char* key) {
    std::string text = JsonFields::Text(json, key);
    // An empty secret is returned as it is, so open is called only on text that was stored.
    return text.empty() ? text : open(text);
  };

  // The protocol is read first because the fallback for the port depends on it: SSH without a port
  // gets 22, not 3389.
  h.Protocol = Hosts::Protocol::RDP;
  std::string protocol = JsonFields::Text(json, K::Protocol);
  if (Text::HostText::EqualsIgnoreCase(protocol, "SSH")) h.Protocol = Hosts::Protocol::SSH;
  else if (Text::HostText::EqualsIgnoreCase(protocol, "VNC")) h.Protocol = Hosts::Protocol::VNC;

  h.Id = JsonFields::Text(json, K::Id);
  h.Name = JsonFields::Text(json, K::Name);
  h.Icon = JsonFields::Text(json, K::Icon, Icons()[0]);
  h.Colour = ReadInt32(json, K::Colour, 0);
  std::string os = JsonFields::Text(json, K::Os);
  // Unlike the protocol, the system's name must match in case: "linux" reads as OTHER.
  h.Os = os == "WINDOWS" ? HostOs::WINDOWS : os == "LINUX" ? HostOs::LINUX : os == "MAC" ? HostOs::MAC : HostOs::OTHER;
  h.Address = JsonFields::Text(json, K::Address);
  h.Port = ReadInt32(json, K::Port, DefaultPort(h.Protocol));
  h.AltAddress = JsonFields::Text(json, K::AltAddress);
  h.AltPort = ReadInt32(json, K::AltPort, 0);
  h.User = JsonFields::Text(json, K::User);
  h.Password = secret(K::Password);
  h.PrivateKey = secret(K::PrivateKey);
  h.Domain = JsonFields::Text(json, K::Domain);
  h.Group = JsonFields::Text(json, K::Group);
  h.Tags.clear();
  // Anything but a list gives no tags. Items that are blank or no text are dropped, and the others
  // are taken as stored, without NormalizeTag.
  if (const Json* tags = Member(json, K::Tags); tags && tags->is_array()) {
    for (const Json& item : *tags)
      if (item.is_string() && !Text::HostText::IsBlank(item.get<std::string>())) h.Tags.push_back(item.get<std::string>());
  }
  h.Favourite = JsonFields::Flag(json, K::Favourite, false);
  h.LocalOnly = JsonFields::Flag(json, K::LocalOnly, false);
  h.CarriedText = JsonFields::Text(json, K::CarriedText);
  // Empty text gets the same default that a new host starts with.
  if (h.CarriedText.empty()) h.CarriedText = Base::DefaultText;
  h.AdminSession = JsonFields::Flag(json, K::AdminSession, false);
  // A missing switch counts as on, so such a host follows its own mode or the global one.
  h.SessionModeOn = JsonFields::Flag(json, K::SessionModeOn, true);
  std::string mode = JsonFields::Text(json, K::SessionMode);
  // A mode that is not known becomes none, which makes ResolveText use the global mode.
  h.SessionMode = IsSessionMode(mode) ? std::optional<std::string>(mode) : std::nullopt;
  h.CarriedNumber = ReadInt32(json, K::CarriedNumber, 0);
  h.JumpHostId = JsonFields::Text(json, K::JumpHostId);
  h.WakeMac = JsonFields::Text(json, K::WakeMac);
  h.WakeTarget = JsonFields::Text(json, K::WakeTarget);
  h.WakePort = ReadInt32(json, K::WakePort, 9);
  h.WakeFirst = JsonFields::Flag(json, K::WakeFirst, false);
  h.Gateway = JsonFields::Text(json, K::Gateway);
  h.GatewayPort = ReadInt32(json, K::GatewayPort, 443);
  h.GatewayUser = JsonFields::Text(json, K::GatewayUser);
  h.GatewayDomain = JsonFields::Text(json, K::GatewayDomain);
  h.GatewayPassword = secret(K::GatewayPassword);
  h.RemoteAppProgram = JsonFields::Text(json, K::RemoteAppProgram);
  h.RemoteAppArgs = JsonFields::Text(json, K::RemoteAppArgs);
  h.SourceHostId = JsonFields::Text(json, K::SourceHostId);
  // Keeps the whole object, because ToJson takes the pass-through options from it. Other members
  // without a field stay in this copy but are not written back. Secrets are in it as stored,
  // before open.
  h.Options = json;
  h.KeepRdpChoicesOnTop();
  h.LastConnected = ReadInt64(json, K::LastConnected, 0);
  // A record without a creation time gets the time of reading, so it changes with each reading
  // until it is saved.
  h.Created = ReadInt64(json, K::Created, Sys::UnixMs());
  return h;
}

std::string Host::ToJsonText(const Json& node) {
  // Writes one line without indentation and leaves non-ASCII text as it is. Bytes that are not
  // valid UTF-8 become the replacement character; with the default handler, dump would throw on
  // them.
  return node.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace Pylonar::Hosts
