// What the sign-in tests share: an account configured against the cloud double, a browser
// stand-in that records the page addresses it is asked to open, and a plain HTTP caller for
// the loopback listener.
#pragma once

#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signin.h"
#include "main/hosts/vault.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {

// An unsigned ID token carrying `claims`, as the test identity servers hand them out.
inline std::string IdTokenOf(const nlohmann::json& claims) {
  auto base64url = [](const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int bits = 0, value = 0;
    for (unsigned char c : bytes) {
      value = (value << 8) | c;
      bits += 8;
      while (bits >= 6) out += alphabet[(value >> (bits -= 6)) & 63];
    }
    if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
    return out;
  };
  return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".";
}

class SignInTest : public ::testing::Test {
 public:
  static uint16_t PortOf(const std::string& url) {
    return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1, url.rfind('/') - url.rfind(':') - 1)));
  }
  // The random path of the listener's address the browser is given.
  static std::string OpenPathOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }
  // Where the listener's address sends the browser ("" when it answers no redirect).
  static std::string Target(const std::string& url);

 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    cloud.Configure("test-api-key", "pylonar-test");
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
    vault = std::make_unique<Hosts::Vault>();
    Base::Prefs::SetThemeModeSetting(Base::Prefs::LightMode);
    account = std::make_unique<Account>(vault.get(), nullptr);
    browser = [this](const std::string& url) {
      {
        std::lock_guard lock(mu);
        opened.push_back(url);
      }
      pages.Add();
    };
    signIn = std::make_unique<AccountSignIn>(account.get(), [this](const std::string& url) { browser(url); });
  }
  void TearDown() override {
    signIn.reset();
    account.reset();
  }

  // The next page address the browser stand-in was asked to open ("" after 5 s).
  std::string NextPage() {
    std::string url;
    pages.WaitUntil([&] {
      std::lock_guard lock(mu);
      if (opened.empty()) return false;
      url = opened.front();
      opened.pop_front();
      return true;
    }, 5000);
    return url;
  }
  // The state of the provider's page that the listener's address redirects to.
  static std::string StateOf(const std::string& url) {
    std::string target = Target(url);
    return target.empty() ? std::string() : target.substr(1);
  }
  // The origin of the page the listener serves itself.
  static std::string OwnOrigin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

  // Sends `raw` to the loopback port and reads until the listener closes: (status, body);
  // status 0 when the connection closed without an answer or could not be made.
  static std::pair<int, std::string> Call(uint16_t port, const std::string& raw) { return Exchange(Connect(port), raw); }
  // A connection to the loopback port (-1 when refused); Exchange sends, reads and closes it.
  static int Connect(uint16_t port);
  static std::pair<int, std::string> Exchange(int fd, const std::string& raw);
  // A post with `origin` as its Origin header (none when empty).
  static std::string PostText(const std::string& path, const std::string& body, const std::string& origin) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // A post of the listener's own page.
  static std::pair<int, std::string> Post(uint16_t port, const std::string& path, const std::string& body) {
    return Call(port, PostText(path, body, OwnOrigin(port)));
  }
  static std::pair<int, std::string> Get(uint16_t port, const std::string& path) {
    return Call(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  AccountState::Kind Kind() { return account->CurrentState().kind; }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Account> account;
  // The browser the sign-in opens its page in (a test may replace it).
  AccountSignIn::Browser browser;
  std::unique_ptr<AccountSignIn> signIn;
  std::mutex mu;
  std::deque<std::string> opened;
  Tests::EventCount pages;  // raised after each page the browser stand-in is asked to open
};

}  // namespace Pylonar::Cloud
