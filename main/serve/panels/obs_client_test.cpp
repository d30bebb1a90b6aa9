// The OBS client against a WebSocket stand-in on loopback that speaks the protocol's
// Hello/Identify exchange with authentication and answers requests among stray messages.
#include "main/serve/panels/obs_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/desk/desk_protocol.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/panels/pc_test_link.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace T = Tests;

// base64(sha256(text)), written apart from the client's own helpers.
std::string Digest64(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  unsigned char out[64] = {};
  EVP_EncodeBlock(out, d, sizeof d);
  return reinterpret_cast<char*>(out);
}

class ObsStandIn {
 public:
  explicit ObsStandIn(std::string password) : password_(std::move(password)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { Run(); });
  }
  ~ObsStandIn() {
    stop_ = true;
    beast::error_code ec;
    {
      // Wakes a blocked read of the served connection.
      std::lock_guard lock(mu_);
      if (current_) current_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
    // Wakes a blocked accept.
    asio::ip::tcp::socket poke(io_);
    poke.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Port())}, ec);
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Json> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Connections() const { return connections_; }
  std::string seenAuth;

 private:
  void Run() {
    while (!stop_) {
      asio::ip::tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      ++connections_;
      {
        std::lock_guard lock(mu_);
        current_ = &socket;
      }
      try {
        Serve(socket);
      } catch (const std::exception&) {
      }
      std::lock_guard lock(mu_);
      current_ = nullptr;
    }
  }
  Json Read(ws::stream<asio::ip::tcp::socket&>& s) {
    beast::flat_buffer b;
    s.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }
  void Write(ws::stream<asio::ip::tcp::socket&>& s, const Json& j) { s.write(asio::buffer(j.dump())); }
  void Serve(asio::ip::tcp::socket& socket) {
    ws::stream<asio::ip::tcp::socket&> s(socket);
    s.accept();
    s.text(true);
    const std::string salt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
    const std::string challenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
    Write(s, Json{{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1},
                                    {"authentication", {{"salt", salt}, {"challenge", challenge}}}}}});
    Json identify = Read(s);
    seenAuth = identify["d"].value("authentication", "");
    if (identify["op"] != 1 || identify["d"]["rpcVersion"] != 1 ||
        seenAuth != Digest64(Digest64(password_ + salt) + challenge)) {
      s.close(ws::close_reason(4009));
      return;
    }
    Write(s, Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
    for (;;) {
      Json request = Read(s);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      const Json d = request["d"];
      const std::string type = d["requestType"];
      Json data = Json::object();
      if (type == "GetSceneList")
        data = {{"scenes", Json::array({{{"sceneName", "Game"}}, {{"sceneName", ""}}, {{"sceneName", "Chat"}}, {{"x", 1}}})}};
      if (type == "GetInputList") data = {{"inputs", Json::array({{{"inputName", "Mic"}}, {{"inputName", "Desktop"}}})}};
      if (type == "GetStudioModeEnabled") data = {{"studioModeEnabled", true}};
      // A stray reply and an event come first; only the matching reply counts.
      Write(s, Json{{"op", 7}, {"d", {{"requestId", "stray"}, {"requestStatus", {{"result", true}}}, {"responseData", {{"wrong", 1}}}}}});
      Write(s, Json{{"op", 5}, {"d", {{"eventType", "SceneChanged"}}}});
      const bool ok = type != "ToggleRecord";
      Write(s, Json{{"op", 7}, {"d", {{"requestType", type}, {"requestId", d["requestId"]},
                                      {"requestStatus", {{"result", ok}, {"code", ok ? 100 : 501}, {"comment", "not recording here"}}},
                                      {"responseData", data}}}});
    }
  }
  std::string password_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  asio::ip::tcp::socket* current_ = nullptr;
  std::vector<Json> requests_;
};

class ObsClientTest : public ::testing::Test {
 protected:
  void TearDown() override { ObsClient::Close(); }
};

TEST_F(ObsClientTest, AuthenticatesAndMatchesRepliesByRequestId) {
  ObsStandIn obs("hunter2-secret");
  Base::Prefs::SetInt(ObsClient::PortKey, obs.Port());
  Base::Prefs::SetString(ObsClient::PasswordKey, "hunter2-secret");

  auto [scenes, inputs] = ObsClient::Lists();
  EXPECT_EQ(scenes, (std::vector<std::string>{"Chat", "Game"}));  // reversed, empty names dropped
  EXPECT_EQ(inputs, (std::vector<std::string>{"Mic", "Desktop"}));

  ObsClient::Do("scene:Chat");
  ObsClient::Do("mute:Mic");
  ObsClient::Do("studio");
  ObsClient::Do("record");  // refused by OBS: logged with its comment
  ObsClient::Do("dance");   // no request at all
  auto requests = obs.Requests();
  ASSERT_EQ(requests.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& r : requests) {
    EXPECT_EQ(r["op"], 6);
    ids.push_back(r["d"]["requestId"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(requests[2]["d"]["requestType"], "SetCurrentProgramScene");
  EXPECT_EQ(requests[2]["d"]["requestData"], (Json{{"sceneName", "Chat"}}));
  EXPECT_EQ(requests[3]["d"]["requestType"], "ToggleInputMute");
  EXPECT_EQ(requests[3]["d"]["requestData"], (Json{{"inputName", "Mic"}}));
  EXPECT_EQ(requests[5]["d"]["requestType"], "SetStudioModeEnabled");
  EXPECT_EQ(requests[5]["d"]["requestData"], (Json{{"studioModeEnabled", false}}));
  EXPECT_EQ(requests[6]["d"]["requestData"], Json::object());
  EXPECT_EQ(obs.Connections(), 1);  // kept between requests

  const std::string log = T::ReadLog();
  EXPECT_NE(log.find("not recording here"), std::string::npos);
  EXPECT_EQ(log.find("hunter2-secret"), std::string::npos);
}

// A paired device's buttons: its command and its list request go through its desk to OBS, and
// the lists come back to it.
TEST_F(ObsClientTest, ADevicesCommandAndListsReachObsThroughItsDesk) {
  ObsStandIn obs("pw");
  Base::Prefs::SetInt(ObsClient::PortKey, obs.Port());
  Base::Prefs::SetString(ObsClient::PasswordKey, "pw");
  auto n = std::make_shared<DeviceDesk::Neighbours>();
  n->obs = std::make_shared<ObsDesk>();
  std::vector<Json> sent;
  auto desk = std::make_shared<DeviceDesk>(n, [&](const std::string& kind, Json body) {
    body["type"] = kind;
    sent.push_back(body);
  }, [] { return DeviceDesk::Budget{}; }, "Phone", "phone-1");
  int acks = 0;
  ASSERT_TRUE(desk->Handle({{"type", DeskProtocol::ObsCommand}, {"name", "scene:Chat"}}, [&] { ++acks; }));
  ASSERT_TRUE(desk->Handle({{"type", DeskProtocol::ObsState}}, [&] { ++acks; }));
  EXPECT_EQ(acks, 1);
  ASSERT_EQ(obs.Requests().size(), 3u);
  EXPECT_EQ(obs.Requests()[0]["d"]["requestData"], (Json{{"sceneName", "Chat"}}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (Json{{"type", "obs-state"}, {"scenes", {"Chat", "Game"}}, {"active", {"Mic", "Desktop"}}}));
  desk->Close();
}

TEST_F(ObsClientTest, AWrongPasswordOrNoServerGivesNothing) {
  {
    ObsStandIn obs("right");
    Base::Prefs::SetInt(ObsClient::PortKey, obs.Port());
    Base::Prefs::SetString(ObsClient::PasswordKey, "");
    EXPECT_EQ(ObsClient::Request("GetVersion", std::nullopt), std::nullopt);
    EXPECT_EQ(obs.Connections(), 2);  // tried twice
    EXPECT_EQ(obs.seenAuth, Digest64(Digest64("lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=") +
                                      "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="));
    EXPECT_TRUE(obs.Requests().empty());
  }
  auto [scenes, inputs] = ObsClient::Lists();
  EXPECT_TRUE(scenes.empty() && inputs.empty());

  for (int port : {0, 70000, -1}) {
    Base::Prefs::SetInt(ObsClient::PortKey, port);
    EXPECT_EQ(ObsClient::Port(), ObsClient::DefaultPort);
  }
}

}  // namespace
}  // namespace Pylonar::Companion
