// Control of the local OBS Studio through its WebSocket server (protocol version 5): scene
// switches, audio input mutes, a few fixed commands, and the lists of scenes and inputs. One
// request is in flight at a time; the connection is kept between requests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/desk_neighbours.h"

namespace Pylonar::Companion {

class ObsClient {
 public:
  static constexpr const char* PortKey = "obs_port";
  static constexpr const char* PasswordKey = "obs_password";
  static constexpr int DefaultPort = 4455;
  static constexpr const char* Address = "127.0.0.1";
  static constexpr int ConnectMs = 4000;
  static constexpr int ReceiveMs = 5000;
  static constexpr size_t MaxMessage = 16 << 20;
  static constexpr const char* ScenePrefix = "scene:";
  static constexpr const char* InputPrefix = "mute:";

  // The password as stored sealed with the vault's key, and storing one sealed (false, storing
  // nothing, while no vault is open). A stored value that does not open is taken as it stands.
  static std::string StoredPassword();
  static bool StorePassword(const std::string& clear);

  // Maps an action text to its requests and sends them; unknown texts send nothing.
  static void Do(const std::string& action);
  // (scene names, input names); empty lists when OBS does not answer.
  static std::pair<std::vector<std::string>, std::vector<std::string>> Lists();
  // The responseData of one request, or none.
  static std::optional<nlohmann::json> Request(const std::string& type, const std::optional<nlohmann::json>& data);
  // The authentication string of the protocol for a password, salt and challenge.
  static std::string Authentication(const std::string& password, const std::string& salt, const std::string& challenge);
  static int Port();
  // Closes the kept connection (tests, exit).
  static void Close();
};

// The client as a device's desk uses it: its commands are the actions above, its state the
// scene and input lists.
class ObsDesk final : public Obs {
 public:
  void Command(const std::string& name) override { ObsClient::Do(name); }
  std::pair<std::vector<std::string>, std::vector<std::string>> State() override { return ObsClient::Lists(); }
};

}  // namespace Pylonar::Companion
