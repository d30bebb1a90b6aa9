/*
 * Controls OBS over its WebSocket interface, one blocking request at a time. An action name or a
 * list query becomes a request; Request opens or reuses the shared connection, sends the message
 * and reads until the answer with its own id arrives. One mutex guards the connection and the id
 * counter from sending to answer, so callers on several threads queue. Network and protocol errors
 * are logged and end as an empty result, so Do and Lists need no error handling for them.
 */
#include "main/serve/panels/obs_client.h"

#include <openssl/sha.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <mutex>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/base/sealing.h"
#include "main/hosts/vault.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;

namespace {

constexpr const char* LogPrefix = "OBS: ";

// Actions that need neither data nor the current state: the request goes out as it stands in the
// table.
struct Fixed {
  const char* action;
  const char* request;
};
constexpr Fixed FixedActions[] = {
    {"record", "ToggleRecord"},        {"stream", "ToggleStream"},         {"pause", "ToggleRecordPause"},
    {"replay", "SaveReplayBuffer"},    {"virtualcam", "ToggleVirtualCam"},
};
constexpr const char* StudioAction = "studio";

// The socket refers to the io_context, so the context is declared first and destroyed last.
struct Connection {
  asio::io_context io;
  ws::stream<asio::ip::tcp::socket> socket{io};
};

struct State {
  std::mutex gate;  // one request at a time
  std::unique_ptr<Connection> connection;
  uint32_t counter = 0;
};
State& S() {
  static State s;
  return s;
}

// Runs one asynchronous step to its end within `ms`; a late step closes the socket.
template <typename Start>
void RunFor(Connection& c, int ms, Start start) {
  // The value would_block marks a step that has not finished; the completion handler overwrites it
  // with the real result.
  beast::error_code result = asio::error::would_block;
  start([&](beast::error_code ec, auto&&...) { result = ec; });
  // A context that ran out of work stays stopped, and without the restart the next step's run
  // would return at once with its handler uncalled.
  c.io.restart();
  c.io.run_for(std::chrono::milliseconds(ms));
  if (result == asio::error::would_block) {
    beast::error_code ignored;
    beast::get_lowest_layer(c.socket).close(ignored);
    c.io.restart();
    // Closing the socket only cancels the step. Its handler still has to run here, because it
    // writes to `result` and the step may use the caller's buffers, all of which are gone once the
    // exception unwinds.
    c.io.run();
    throw std::runtime_error("timed out");
  }
  if (result) throw beast::system_error(result);
}

// A message that is not a JSON object comes back as null. Calling value() on null throws, which is
// how a malformed handshake fails in Connected; Request tests for an object first and skips such
// messages.
Json ReceiveJson(Connection& c) {
  beast::flat_buffer buffer;
  RunFor(c, ObsClient::ReceiveMs, [&](auto done) { c.socket.async_read(buffer, done); });
  Json j = Base::JsonFields::Read<Json>(beast::buffers_to_string(buffer.data()));
  return j.is_object() ? j : Json();
}

void SendJson(Connection& c, const Json& message) {
  // The write does not copy the text, so it must live until RunFor returns.
  const std::string text = message.dump();
  c.socket.text(true);
  RunFor(c, ObsClient::ReceiveMs, [&](auto done) { c.socket.async_write(asio::buffer(text), done); });
}

std::string ShaBase64(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Call with the gate held. The handshake runs Hello (op 0), Identify (op 1), Identified (op 2),
// and the connection is stored only after the last, so a failure midway leaves none behind. Port
// and password are read only here: a changed setting takes effect at the next connection.
Connection& Connected(State& s) {
  if (s.connection && s.connection->socket.is_open()) return *s.connection;
  s.connection.reset();
  auto c = std::make_unique<Connection>();
  const int port = ObsClient::Port();
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(ObsClient::Address), static_cast<unsigned short>(port));
  RunFor(*c, ObsClient::ConnectMs, [&](auto done) { beast::get_lowest_layer(c->socket).async_connect(endpoint, done); });
  c->socket.read_message_max(ObsClient::MaxMessage);
  const std::string host = std::string(ObsClient::Address) + ":" + std::to_string(port);
  RunFor(*c, ObsClient::ConnectMs, [&](auto done) { c->socket.async_handshake(host, "/", done); });
  Json hello = ReceiveJson(*c);
  if (hello.value("op", -1) != 0) throw std::runtime_error("no Hello from OBS");
  // With zero event subscriptions OBS sends no events that Request would have to read past.
  Json identify{{"rpcVersion", 1}, {"eventSubscriptions", 0}};
  const Json d = hello.value("d", Json::object());
  if (auto auth = d.find("authentication"); auth != d.end() && auth->is_object())
    identify["authentication"] = ObsClient::Authentication(ObsClient::StoredPassword(),
                                                          auth->value("salt", ""), auth->value("challenge", ""));
  SendJson(*c, Json{{"op", 1}, {"d", identify}});
  if (ReceiveJson(*c).value("op", -1) != 2) throw std::runtime_error("OBS did not accept the identification");
  Base::App::Log(std::string(LogPrefix) + "connected on port " + std::to_string(port));
  s.connection = std::move(c);
  return *s.connection;
}

}  // namespace

int ObsClient::Port() {
  const int port = Base::Prefs::GetInt(PortKey, DefaultPort);
  // The range check keeps the later cast to 16 bits exact: 70000 would otherwise turn into port
  // 4464.
  return port >= 1 && port <= 65535 ? port : DefaultPort;
}

std::string ObsClient::Authentication(const std::string& password, const std::string& salt, const std::string& challenge) {
  // The inner hash enters the outer one as base64 text, not as raw bytes.
  return ShaBase64(ShaBase64(password + salt) + challenge);
}

void ObsClient::Close() {
  auto& s = S();
  std::lock_guard lock(s.gate);
  s.connection.reset();
}

// The mutex is not recursive, so nothing called from here may call Request or Close. No value
// means either failure or an answer without data.
std::optional<Json> ObsClient::Request(const std::string& type, const std::optional<Json>& data) {
  auto& s = S();
  std::lock_guard lock(s.gate);
  // A connection that OBS has dropped can still look open until it is used. The first failure
  // discards it and the second attempt connects afresh; a request that OBS refuses is logged but
  // not repeated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Connection& c = Connected(s);
      // The counter carries on across attempts and connections, so an answer to another request
      // does not match.
      const std::string id = std::to_string(++s.counter);
      SendJson(c, Json{{"op", 6}, {"d", {{"requestType", type}, {"requestId", id}, {"requestData", data ? *data : Json::object()}}}});
      for (;;) {
        Json message = ReceiveJson(c);
        if (!message.is_object() || message.value("op", -1) != 7) continue;
        const Json d = message.value("d", Json::object());
        if (d.value("requestId", std::string()) != id) continue;
        const Json status = d.value("requestStatus", Json::object());
        if (status.value("result", false) != true)
          Base::App::Log(std::string(LogPrefix) + type + Base::App::LogSeparator + status.value("comment", std::string()));
        auto response = d.find("responseData");
        if (response != d.end() && response->is_object()) return *response;
        return std::nullopt;
      }
    } catch (const std::exception& e) {
      Base::App::Log(std::string(LogPrefix) + type + Base::App::LogSeparator + e.what());
      s.connection.reset();
    }
  }
  return std::nullopt;
}

void ObsClient::Do(const std::string& action) {
  const std::string scene = ScenePrefix, input = InputPrefix;
  if (action.rfind(scene, 0) == 0) {
    Request("SetCurrentProgramScene", Json{{"sceneName", action.substr(scene.size())}});
  } else if (action.rfind(input, 0) == 0) {
    Request("ToggleInputMute", Json{{"inputName", action.substr(input.size())}});
  } else if (action == StudioAction) {
    auto state = Request("GetStudioModeEnabled", std::nullopt);
    // If the state cannot be read, studio mode is switched on.
    bool on = true;
    if (state) {
      auto it = state->find("studioModeEnabled");
      if (it != state->end() && it->is_boolean()) on = !it->get<bool>();
    }
    Request("SetStudioModeEnabled", Json{{"studioModeEnabled", on}});
  } else {
    for (const auto& f : FixedActions)
      if (action == f.action) {
        Request(f.request, std::nullopt);
        return;
      }
  }
}

std::pair<std::vector<std::string>, std::vector<std::string>> ObsClient::Lists() {
  std::vector<std::string> scenes, inputs;
  auto names = [](const std::optional<Json>& response, const char* array, const char* field) {
    std::vector<std::string> out;
    if (!response) return out;
    auto it = response->find(array);
    if (it == response->end() || !it->is_array()) return out;
    for (const auto& item : *it)
      if (item.is_object())
        if (std::string name = Base::JsonFields::Text(item, field); !name.empty()) out.push_back(std::move(name));
    return out;
  };
  scenes = names(Request("GetSceneList", std::nullopt), "scenes", "sceneName");
  // Scenes are returned in the reverse of the reply's order, inputs in the order received. A
  // failed request gives an empty list.
  std::reverse(scenes.begin(), scenes.end());
  inputs = names(Request("GetInputList", std::nullopt), "inputs", "inputName");
  return {scenes, inputs};
}

std::string ObsClient::StoredPassword() {
  const std::string stored = Base::Prefs::GetString(PasswordKey, "");
  auto* vault = Base::Platform::Vault();
  // Without a vault the stored text is returned as it is.
  if (stored.empty() || !vault) return stored;
  try {
    return vault->Open(stored);
  } catch (const std::exception&) {
    // A password stored before it was sealed; sealed at its next change.
    return stored;
  }
}

bool ObsClient::StorePassword(const std::string& clear) {
  if (clear.empty()) {
    Base::Prefs::SetString(PasswordKey, "");
    return true;
  }
  auto* vault = Base::Platform::Vault();
  // Without a vault nothing is written and the earlier password stays; clearing it, above, needs
  // no vault.
  if (!vault) return false;
  Base::Prefs::SetString(PasswordKey, vault->Seal(clear));
  return true;
}

}  // namespace Pylonar::Companion
