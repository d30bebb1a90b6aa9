#include <filesystem>
#include <fstream>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/cloud/services/phone_unlock.h"
#include "main/cloud/services/services_test_support.h"
#include "main/security/unlock_phones.h"
#include "platform/process.h"

namespace Pylonar::Cloud {
namespace {

// A phone stand-in: a P-256 key made by the openssl command, which also makes its signatures.
struct Phone {
  std::string id;
  std::filesystem::path pem;
  std::string publicKey;  // Base64 SubjectPublicKeyInfo

  static std::optional<Phone> Make(const std::string& id) {
    Phone p{id, std::filesystem::temp_directory_path() / ("phone-" + id + "-" + std::to_string(::getpid()) + ".pem"), ""};
    auto made = Sys::RunProcess({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p.pem.string()});
    if (!made.started || made.exitCode != 0) return std::nullopt;
    auto spki = Sys::RunProcess({"openssl", "pkey", "-in", p.pem.string(), "-pubout", "-outform", "DER"});
    if (spki.exitCode != 0) return std::nullopt;
    p.publicKey = Base::Sealing::Base64Encode(spki.out);
    return p;
  }
  std::string Sign(const std::string& message) const {
    std::filesystem::path file = pem.string() + ".msg";
    std::ofstream(file, std::ios::binary) << message;
    auto signature = Sys::RunProcess({"openssl", "dgst", "-sha256", "-sign", pem.string(), file.string()});
    std::filesystem::remove(file);
    return signature.exitCode == 0 ? Base::Sealing::Base64Encode(signature.out) : "";
  }
};

// Three phones: "trusted" is in the trusted-key map; "allowed" is allowed to unlock in the
// unlock-phone store and "pending" asks to be; the device link taught this PC the keys of all
// three. "stranger" is known nowhere.
class PhoneUnlockTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (IsSkipped()) return;
    for (const char* id : {"trusted", "allowed", "pending", "stranger"}) {
      auto phone = Phone::Make(id);
      if (!phone) GTEST_SKIP() << "no openssl command";
      phones.emplace(id, *phone);
    }
    Base::Prefs::SetString(PhoneUnlock::TrustedKeysSetting, Json{{"trusted", phones.at("trusted").publicKey}}.dump());
    Security::UnlockPhones::Request("allowed", "Mina's phone");
    ASSERT_TRUE(Security::UnlockPhones::Approve("allowed"));
    Security::UnlockPhones::Request("pending", "Jun's phone");
    unlock = std::make_unique<PhoneUnlock>(account.get(), [this](const std::string& id) -> std::optional<std::string> {
      if (id == "stranger") return std::nullopt;
      auto it = phones.find(id);
      return it == phones.end() ? std::nullopt : std::optional(it->second.publicKey);
    });
    cloud.On("POST", "/unlock", [this](const Request& r) {
      Json body = Json::parse(r.body);
      std::lock_guard lock(mu);
      nonce = body.value("nonce", "");
      return Answer{200, Json{{"requestId", "req-1"}, {"phones", 2}}.dump()};
    });
    cloud.On("GET", "/unlock/req-1/answer", [this](const Request&) {
      std::lock_guard lock(mu);
      ++polls;
      if (answers.empty()) return Answer{500, "{}"};
      Answer a = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return a;
    });
    for (auto& [id, p] : phones) {
      (void)id;
      files.push_back(p.pem);
    }
  }
  void TearDown() override {
    for (const auto& f : files) std::filesystem::remove(f);
  }
  // An answer of `phone` to the request this PC asked: signed over `signedNonce` (the
  // request's own nonce by default).
  Answer Decision(bool approved, const std::string& phone, bool sign = true, std::optional<std::string> signedNonce = {}) {
    int64_t time = Sys::UnixMs();
    Json a{{"approved", approved}, {"phoneId", phone}, {"time", time}};
    if (sign) a["signature"] = phones.at(phone).Sign(PhoneUnlock::SignedMessage("req-1", signedNonce.value_or(nonce), time));
    return Answer{200, a.dump()};
  }
  Answer Waiting(int64_t expiry) { return Answer{200, Json{{"time", expiry}}.dump()}; }
  void Queue(std::vector<Answer> list) {
    std::lock_guard lock(mu);
    answers = std::move(list);
    polls = 0;
  }
  int Polls() {
    std::lock_guard lock(mu);
    return polls;
  }

  std::unique_ptr<PhoneUnlock> unlock;
  std::map<std::string, Phone> phones;
  std::vector<std::filesystem::path> files;
  std::mutex mu;
  std::string nonce;
  std::vector<Answer> answers;
  int polls = 0;
};

TEST_F(PhoneUnlockTest, OnlyATrustedSignatureOverThisRequestUnlocks) {
  auto ask = unlock->AskPhoneUnlock();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->requestId, "req-1");
  EXPECT_EQ(ask->phones, 2);
  EXPECT_FALSE(ask->refused);
  ASSERT_EQ(nonce.size(), 2 * PhoneUnlock::NonceBytes);
  const std::string earlier(32, '0');

  struct Case {
    const char* what;
    Answer answer;
    std::optional<bool> result;
    bool untrusted, allowed, pending;
    std::string phone;
  };
  const std::vector<Case> cases = {
      {"trusted approves", Decision(true, "trusted"), true, false, false, false, ""},
      {"refused without a signature", Decision(false, "stranger", false), false, false, false, false, ""},
      {"allowed phone approves", Decision(true, "allowed"), false, true, true, false, "allowed"},
      {"pending phone approves", Decision(true, "pending"), false, true, false, true, "pending"},
      {"empty signature", Decision(true, "trusted", false), false, true, false, false, ""},
      {"unknown phone", Decision(true, "stranger"), false, true, false, false, ""},
      {"an earlier request's approval", Decision(true, "trusted", true, earlier), false, true, false, false, ""},
      {"allowed phone, earlier request", Decision(true, "allowed", true, earlier), false, true, false, false, ""},
  };
  for (const auto& c : cases) {
    Queue({c.answer});
    EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), c.result) << c.what;
    EXPECT_EQ(unlock->AnsweredUntrusted(), c.untrusted) << c.what;
    EXPECT_EQ(unlock->AllowedPhone(), c.allowed) << c.what;
    EXPECT_EQ(unlock->PendingPhone(), c.pending) << c.what;
    EXPECT_EQ(unlock->AnsweringPhone(), c.phone) << c.what;
    EXPECT_EQ(Polls(), 1) << c.what;
  }
  // A signature that is not Base64, and a key that is not one, are plain refusals of trust.
  EXPECT_FALSE(PhoneUnlock::VerifyUnlockSignature(phones.at("trusted").publicKey, "req-1", nonce, 5, "not base64!"));
  EXPECT_FALSE(PhoneUnlock::VerifyUnlockSignature("AAAA", "req-1", nonce, 5, phones.at("trusted").Sign("x")));
  // A request this PC never asked has no nonce: even a trusted phone cannot unlock it.
  EXPECT_FALSE(unlock->VerifyUnlockAnswer("req-2", 5, "trusted", phones.at("trusted").Sign("x")));
}

// A phone of the account that approves without being trusted has asked to be allowed to
// unlock this PC: its request waits in the unlock-phone store for the person, under the
// account's name of the phone; the phone that approved the QR sign-in is allowed at once.
TEST_F(PhoneUnlockTest, AnUntrustedApprovalAsksToBeAllowed) {
  using Security::UnlockPhones;
  cloud.On("GET", "/devices", [](const Request&) {
    return Answer{200, Json::array({{{"deviceId", "dev-1"}, {"name", "This PC"}},
                                    {{"deviceId", "stranger"}, {"name", "Ara's phone"}},
                                    {{"deviceId", "qr-phone"}, {"name", "Bo's phone"}}})
                           .dump()};
  });
  account->Devices().RefreshDevices();
  ASSERT_EQ(account->Devices().CachedDevices()->size(), 3u);
  ASSERT_TRUE(unlock->AskPhoneUnlock());
  std::vector<std::string> asked;
  boost::signals2::scoped_connection watch =
      UnlockPhones::Requested.connect([&](const std::string& id) { asked.push_back(id); });

  Queue({Decision(true, "stranger")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), false);
  EXPECT_EQ(UnlockPhones::NameOf("stranger"), std::optional<std::string>("Ara's phone"));
  EXPECT_EQ(asked, std::vector<std::string>{"stranger"});
  // A refusal asks nothing; neither does an id the account does not list, nor this PC.
  UnlockPhones::KeepOnly({});
  for (const auto& [phone, approved] : std::vector<std::pair<std::string, bool>>{
           {"stranger", false}, {"nowhere", true}, {"dev-1", true}}) {
    Queue({Answer{200, Json{{"approved", approved}, {"phoneId", phone}, {"time", Sys::UnixMs()}, {"signature", "AAAA"}}.dump()}});
    unlock->WaitPhoneUnlock("req-1", nullptr);
  }
  EXPECT_TRUE(UnlockPhones::Pending().empty());
  EXPECT_EQ(asked.size(), 1u);

  // Pre-approved by the QR sign-in: allowed without asking.
  UnlockPhones::Arm("qr-phone");
  Queue({Answer{200, Json{{"approved", true}, {"phoneId", "qr-phone"}, {"time", Sys::UnixMs()}, {"signature", "AAAA"}}.dump()}});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), false);
  EXPECT_EQ(UnlockPhones::List().count("qr-phone"), 1u);
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(PhoneUnlockTest, WaitsUntilThirtySecondsAfterTheExpiry) {
  ASSERT_TRUE(unlock->AskPhoneUnlock());
  // Expired 29 s ago: still waiting, one poll a second, then the decision.
  int64_t start = Sys::TickMs();
  Queue({Waiting(Sys::UnixMs() - 29'000), Decision(true, "trusted")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), true);
  EXPECT_EQ(Polls(), 2);
  EXPECT_EQ(Sys::TickMs() - start, PhoneUnlock::PollSpacingMs);
  // Expired 31 s ago: no decision, at once.
  Queue({Waiting(Sys::UnixMs() - 31'000), Decision(true, "trusted")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), std::nullopt);
  EXPECT_EQ(Polls(), 1);
  // The expiry is the service's time: a service clock 3 s ahead makes 29 s into 32 s.
  cloud.SetSkewMs(3'000);
  ASSERT_TRUE(unlock->AskPhoneUnlock());  // the answer's Date moves the offset
  Queue({Waiting(Sys::UnixMs() - 29'000), Decision(true, "trusted")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), std::nullopt);
}

TEST_F(PhoneUnlockTest, TwoFailedPollsAreToleratedTheThirdEndsTheWait) {
  ASSERT_TRUE(unlock->AskPhoneUnlock());
  Queue({Answer{500, "{}"}, Answer{200, "not json"}, Decision(false, "trusted")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), false);
  EXPECT_EQ(Polls(), 3);
  Queue({Answer{500, "{}"}, Answer{503, "{}"}, Answer{200, "[]"}, Decision(true, "trusted")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), std::nullopt);
  EXPECT_EQ(Polls(), 3);
  // A request the service does not know ends the wait at once; so does the caller.
  Queue({Answer{404, "{}"}, Decision(true, "trusted")});
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", nullptr), std::nullopt);
  EXPECT_EQ(Polls(), 1);
  Queue({Waiting(Sys::UnixMs()), Decision(true, "trusted")});
  int asked = 0;
  EXPECT_EQ(unlock->WaitPhoneUnlock("req-1", [&] { return ++asked > 3; }), std::nullopt);
  EXPECT_EQ(Polls(), 1);
}

TEST_F(PhoneUnlockTest, AskingGivesNothingWhenTheServiceWillNot) {
  cloud.On("POST", "/unlock", [](const Request&) { return Answer{200, R"({"refused":true})"}; });
  auto ask = unlock->AskPhoneUnlock();
  ASSERT_TRUE(ask);
  EXPECT_TRUE(ask->refused);
  EXPECT_EQ(ask->phones, 0);
  EXPECT_EQ(ask->requestId, "");
  cloud.On("POST", "/unlock", [](const Request&) { return Answer{429, "{}"}; });
  EXPECT_FALSE(unlock->AskPhoneUnlock());
  SignOut();
  EXPECT_FALSE(unlock->AskPhoneUnlock());
  EXPECT_EQ(cloud.Count("POST", "/unlock"), 2u);
}

}  // namespace
}  // namespace Pylonar::Cloud
