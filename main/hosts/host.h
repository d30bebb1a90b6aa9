// A saved host: one PC, server or device reached over RDP, SSH or VNC.
//
// Hosts are values. Code that changes a stored host copies it (Clone), changes the copy and
// hands it to the vault, which replaces the stored one. Nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/hosts/host_os.h"

namespace Pylonar::Hosts {

enum class Protocol : int32_t { RDP = 0, SSH = 1, VNC = 2 };

// Names of the enumeration members as they are stored ("RDP", "WINDOWS" ...).
const char* ProtocolName(Protocol protocol);
const char* HostOsName(HostOs os);

class Host {
 public:
  using Json = nlohmann::ordered_json;
  using TextFn = std::function<std::string(std::string_view)>;

  // ---- Fixed texts (stored in files and sent to other devices: never change them) ----

  // The ten icon keys in the editor's order: [0] default and Windows, [1] Mac,
  // [6] Linux and server.
  static const std::array<const char*, 10>& Icons();
  // Session-mode values; SessionModeOff is what a switched-off override resolves to.
  static constexpr const char* SessionModeOff = "off";
  static constexpr const char* SessionModeAuto = "auto";
  static constexpr const char* SessionModeAlways = "always";
  // A global value of older releases and the value that took its place.
  static constexpr const char* SessionModeRetired = "on";
  static constexpr const char* SessionModeSuccessor = "always";

  // Option-bag keys (top level). The RDP overrides share the key of the global setting they
  // override.
  static constexpr const char* AskBeforeConnectKey = "askBeforeConnect";
  static constexpr const char* RdpOverrideAKey = "rdpRedirectClipboard";
  static constexpr const char* RdpTextOptOutKey = "rdpStartProgram";
  static constexpr const char* RdpOverrideBKey = "rdpRedirectDrives";
  static constexpr const char* KeptAKey = "keptA";
  static constexpr const char* KeptBKey = "keptB";
  static constexpr const char* TerminalKey = "terminal";
  static constexpr const char* FilePaneKey = "sftpFolder";
  static constexpr const char* KeptCKey = "keptC";
  static constexpr const char* LinkedRouteKey = "linkedRoute";
  static constexpr const char* ViaPcKey = "viaPc";
  static constexpr const char* ViaPcPinnedKey = "viaPcPinned";
  static constexpr const char* ScheduledPowerAtKey = "scheduledPowerAt";
  // The text of the RDP text opt-out that means "not for this host".
  static constexpr const char* RdpTextOptOutValue = "none";
  // The twelve option members that the JSON form keeps, in their pass-through order.
  static const std::array<const char*, 12>& PassThroughKeys();

  // ---- Fields, in the order of the JSON form ----
  std::string Id;
  std::string Name;
  std::string Icon;
  int32_t Colour = 0;
  HostOs Os = HostOs::WINDOWS;
  Hosts::Protocol Protocol = Hosts::Protocol::RDP;
  std::string Address;
  int32_t Port = 3389;
  std::string AltAddress;
  int32_t AltPort = 0;
  std::string User;
  std::string Password;    // secret: sealed in the JSON form
  std::string PrivateKey;  // secret: sealed in the JSON form
  std::string Domain;
  std::string Group;
  std::vector<std::string> Tags;
  bool Favourite = false;
  bool LocalOnly = false;
  std::string CarriedText;
  bool AdminSession = false;
  bool SessionModeOn = true;
  std::optional<std::string> SessionMode;
  int32_t CarriedNumber = 0;
  std::string JumpHostId;
  std::string WakeMac;
  std::string WakeTarget;
  int32_t WakePort = 9;
  bool WakeFirst = false;
  std::string Gateway;
  int32_t GatewayPort = 443;
  std::string GatewayUser;
  std::string GatewayDomain;
  std::string GatewayPassword;  // secret: sealed in the JSON form
  std::string RemoteAppProgram;
  std::string RemoteAppArgs;
  std::string SourceHostId;
  Json Options = Json::object();
  int64_t LastConnected = 0;
  int64_t Created = 0;

  // A new host: new GUID, creation time now, the defaults above.
  Host();

  // Name, or Address when Name is empty or white space.
  std::string Title() const;
  bool HasSourceHost() const { return !SourceHostId.empty(); }
  // AltPort when it lies in 1..65535, else Port.
  int32_t ConnectPort() const;
  static int32_t DefaultPort(Hosts::Protocol protocol);
  // [user@]address[:port], the address bracketed when it holds a colon; the user only for
  // SSH, the port only when it is not the protocol's default.
  std::string Endpoint() const;
  // A copy with its own Options and Tags.
  Host Clone() const { return *this; }
  static std::string DefaultIcon(HostOs os, Hosts::Protocol protocol);
  // The session mode to use given the global setting's value.
  std::string ResolveText(std::string_view globalMode) const;
  // The tag as the tag editor stores it, or none when nothing is left.
  static std::optional<std::string> NormalizeTag(std::string_view text);

  // The JSON form. `seal` turns each non-empty secret into its stored form; LastConnected
  // is written only with `includeLocal`.
  Json ToJson(const TextFn& seal, bool includeLocal) const;
  // Reads a host; missing or mistyped members give their defaults. `open` is called for each
  // non-empty secret, and what it throws leaves this function.
  static Host FromJson(const Json& json, const TextFn& open);
  // Compact JSON text; only what JSON requires is escaped.
  static std::string ToJsonText(const Json& node);

  // ---- Option bag (host_options.cpp) ----
  bool AskBeforeConnect() const;
  void SetAskBeforeConnect(bool value);
  std::optional<bool> GetBagBool(std::string_view key) const;
  std::optional<bool> RdpTextOptIn() const;
  std::string ViaPc() const;
  void SetViaPc(std::string_view value);
  bool ViaPcPinned() const;
  void SetViaPcPinned(bool value);
  int64_t ScheduledPowerAt() const;
  void SetScheduledPowerAt(int64_t unixMs);

  // The members of the terminal object by key (TermOverrides gives the terminal settings
  // among them their meanings). Setting nothing removes the member, and the last one removed
  // takes the object with it.
  std::optional<std::string> GetOptionText(std::string_view key) const;
  std::optional<bool> GetOptionBool(std::string_view key) const;
  std::optional<double> GetOptionNumber(std::string_view key) const;
  void SetOption(std::string_view key, std::optional<Json> value);
  // Earlier editors kept the RDP clipboard and drive choices among the terminal overrides; a
  // choice found there (and not at the top) moves up to where the RDP view reads it.
  void KeepRdpChoicesOnTop();
};

// Number readers shared by the JSON readers of the host records.
namespace JsonNumbers {
// Exact 32-bit integer, else a number converted toward zero with saturation; none when not a
// number.
std::optional<int32_t> ToInt32(const nlohmann::ordered_json& value);
std::optional<int64_t> ToInt64(const nlohmann::ordered_json& value);
int32_t SaturateToInt32(double value);
int64_t SaturateToInt64(double value);
}  // namespace JsonNumbers

}  // namespace Pylonar::Hosts
