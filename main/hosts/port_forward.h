// Port-forwarding rules of saved SSH hosts (local, remote and dynamic forwards) and the one
// store that keeps them for all hosts, with a list of rules that are switched off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Hosts {

enum class ForwardType : int32_t { LOCAL = 0, REMOTE = 1, DYNAMIC = 2 };

class PortForward {
 public:
  static constexpr const char* DefaultBindHost = "127.0.0.1";

  std::string Id;
  std::string Label;
  ForwardType Kind = ForwardType::LOCAL;
  std::string HostId;
  std::string BindHost = DefaultBindHost;
  int32_t LocalPort = 0;
  std::string RemoteHost;
  int32_t RemotePort = 0;

  // A new rule with a new GUID.
  PortForward();

  nlohmann::ordered_json ToJson() const;
  // Throws std::invalid_argument when the id is missing or empty.
  static PortForward FromJson(const nlohmann::ordered_json& object);
  // "127.0.0.1:8080 → db.example:5432", or "SOCKS 127.0.0.1:1080" for a dynamic forward.
  std::string Summary() const;
  std::string KindLabel() const;
  bool IsIncomplete() const;
};

class ForwardStore {
 public:
  static constexpr const char* RulesFileName = "forwards.json";
  static constexpr const char* OffFileName = "forwards-off.json";
  // A file that loaded with errors is copied to its name + this marker + local time before
  // the next write replaces it.
  static constexpr const char* DamagedMarker = ".damaged-";

  // Computes the paths, creates the data folder and loads both files.
  ForwardStore();

  const std::filesystem::path& RulesPath() const { return rulesPath_; }
  const std::filesystem::path& OffPath() const { return offPath_; }

  // Called after every successful change, outside the lock.
  void SetChanged(std::function<void()> changed);

  std::vector<PortForward> All() const;
  std::vector<PortForward> ForHost(std::string_view hostId) const;
  void Put(const PortForward& rule);
  void Remove(std::string_view id);
  bool IsEnabled(std::string_view id) const;
  void SetEnabled(std::string_view id, bool enabled);

 private:
  void Change(const std::function<std::vector<PortForward>(const std::vector<PortForward>&)>& edit);
  void Notify();

  std::filesystem::path rulesPath_;
  std::filesystem::path offPath_;
  mutable std::mutex mu_;
  std::vector<PortForward> rules_;
  std::set<std::string> off_;
  bool rulesDamaged_ = false;
  bool offDamaged_ = false;
  std::function<void()> changed_;
};

}  // namespace Pylonar::Hosts
