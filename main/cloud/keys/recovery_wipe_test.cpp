// Recovery codes and the end-to-end wipe against the cloud double.
#include <gtest/gtest.h>

#include "main/base/notices.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/keys/key_test_support.h"
#include "main/cloud/keys/key_wipe.h"
#include "main/cloud/keys/key_wire.h"
#include "main/cloud/keys/recovery_codes.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using Tests::KeyPc;
const std::string KeyA(32, '\x0a'), KeyB(32, '\x0b');

class Recovery : public Tests::KeyPcTest {
 protected:
  void SetUp() override {
    KeyPcTest::SetUp();
    if (IsSkipped()) return;
    codes = std::make_unique<RecoveryCodes>(pc->account, *pc->keys);
    wipe = std::make_unique<KeyWipe>(pc->account, *pc->keys);
  }

  std::unique_ptr<RecoveryCodes> codes;
  std::unique_ptr<KeyWipe> wipe;
};

TEST_F(Recovery, TypedCodesParseToTheSameVerifierAndBadOnesSendNothing) {
  Route("PUT", RecoveryCodes::CodePath, 200, Json::object());
  std::string code = RecoveryCodes::NewCode();
  ASSERT_EQ(code.size(), 39u);  // 8 groups of 4 and 7 separators
  std::string loose = code;
  for (char& c : loose) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(codes->RcodeMake(code), std::nullopt);
  EXPECT_EQ(codes->RcodeMake(loose), std::nullopt);
  auto sent = Sent("PUT", RecoveryCodes::CodePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Json::parse(sent[0].body), Json::parse(sent[1].body));
  // Only the verifier goes out, never the code.
  EXPECT_EQ(sent[0].body.find(code.substr(0, 4)), std::string::npos);
  EXPECT_EQ(codes->RcodeMake("ABCD-EFGH"), KeyWire::InvalidCodeText());
  EXPECT_EQ(codes->E2eRecover("ABCD-EFGH"), KeyWire::InvalidCodeText());
  EXPECT_EQ(cloud.Requests().size(), 2u);
}

TEST_F(Recovery, TheCodeTimeIsReadAndCached) {
  struct Case {
    const char* name;
    int status;
    Json recovery;  // null: no recovery object
    bool ok;
    int64_t at;
  };
  const std::vector<Case> cases = {
      {"no recovery object", 200, Json(), true, 0},
      {"a time", 200, Json{{"createdAt", 1'700'000'000'000}}, true, 1'700'000'000'000},
      {"the flag wins over a time", 200, Json{{"noTime", true}, {"createdAt", 5}}, true, 1},
      {"an object without a time", 200, Json::object(), true, 1},
      {"the service fails", 500, Json(), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json status{{"on", true}};
    if (!c.recovery.is_null()) status["recovery"] = c.recovery;
    Route("GET", KeyNames::StatusPath, c.status, status);
    auto before = codes->CodeTime();
    EXPECT_EQ(codes->RcodeAt(), std::make_pair(c.ok, c.at));
    EXPECT_EQ(codes->CodeTime(), c.ok ? std::optional<int64_t>(c.at) : before);
  }
}

TEST_F(Recovery, RecoveringWithProtectionOn) {
  pc->keys->SetE2e(true, false);
  std::string code = RecoveryCodes::NewCode();
  auto bytes = *E2eCrypto::ParseCode(code);
  // The package holds key A; the service's check value names key B: refused, nothing sent.
  Json package = pc->keys->RecoveryPackage(bytes, KeyA);
  package["keyCheck"] = KeyPc::Check(KeyB);
  Route("GET", RecoveryCodes::RecoveryPath, 200, package);
  EXPECT_EQ(codes->E2eRecover(code), KeyWire::InvalidCodeText());
  EXPECT_EQ(Sent("POST", RecoveryCodes::CheckPath).size(), 0u);

  // The answers of the check resource.
  Route("GET", RecoveryCodes::RecoveryPath, 200, pc->keys->RecoveryPackage(bytes, KeyA));
  struct Case {
    int status;
    Json body;
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {429, Json::object(), RecoveryCodes::TryLaterText(false)},
      {429, Json{{"retryAfter", 60}}, RecoveryCodes::TryLaterText(true)},
      {403, Json{{"error", "locked"}, {"count", 3}}, RecoveryCodes::LockText(3)},
      {403, Json{{"error", "locked"}, {"count", 0}}, RecoveryCodes::TryLaterText(true)},
      {403, Json{{"error", "locked"}}, RecoveryCodes::TryLaterText(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Route("POST", RecoveryCodes::CheckPath, c.status, c.body);
    EXPECT_EQ(codes->E2eRecover(code), c.result);
    EXPECT_EQ(pc->account.Record().LocalKey(), std::nullopt);
  }
  Route("POST", RecoveryCodes::CheckPath, 200, Json::object());
  pc->account.Registration().DeviceKeys("acct-1");
  EXPECT_EQ(codes->E2eRecover(code), std::nullopt);
  EXPECT_EQ(pc->account.Record().LocalKey(), KeyA);
  EXPECT_EQ(pc->account.Record().StoredCheck(), KeyPc::Check(KeyA));
  EXPECT_FALSE(pc->account.Record().RecordCopy().contains(AccountRecord::DeviceKeysEntry));
  // The secret sent is derived from the code; the code is not in it.
  auto check = Json::parse(Sent("POST", RecoveryCodes::CheckPath).back().body);
  EXPECT_EQ(check["secret"], Base::Sealing::Base64Encode(E2eCrypto::WrapKey(bytes)));
  pc->account.Loop().Stop();
}

TEST_F(Recovery, RotatingTheCodeProvesTheKey) {
  EXPECT_EQ(codes->E2eRotate(RecoveryCodes::NewCode()), KeyWire::NoKeyText());
  pc->account.Record().StoreKey(KeyA);
  Route("PUT", KeyNames::StatusPath, 409, Json{{"error", "key-tag"}});
  EXPECT_EQ(codes->E2eRotate(RecoveryCodes::NewCode()), RecoveryCodes::KeyNotCurrentText());
  Route("PUT", KeyNames::StatusPath, 200, Json::object());
  EXPECT_EQ(codes->E2eRotate(RecoveryCodes::NewCode()), std::nullopt);
  Json body = Json::parse(Sent("PUT", KeyNames::StatusPath).back().body);
  EXPECT_EQ(body["rotate"], true);
  EXPECT_EQ(body["on"], true);
  EXPECT_EQ(body["keyTag"], Base::Sealing::Base64Encode(E2eCrypto::KeyTag(KeyA)));
  EXPECT_EQ(body["keyCheck"], KeyPc::Check(KeyA));
}

TEST_F(Recovery, TheWipeRecordAndItsNotices) {
  EXPECT_EQ(KeyWipe::Build(Json{{"deviceId", ""}, {"running", true}}, "dev-1"), std::nullopt);
  EXPECT_EQ(KeyWipe::Build(Json(), "dev-1"), std::nullopt);
  auto closed = KeyWipe::Build(Json{{"closed", true}, {"askedAt", 7}}, "dev-1");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Count, 3);
  EXPECT_EQ(closed->SecondTime, 7);

  int changed = 0;
  wipe->WipeChanged.connect([&] { ++changed; });
  size_t notices = Base::Notices::All().size();
  Json running{{"deviceId", "dev-2"}, {"running", true}, {"deadline", Sys::UnixMs() + 604'800'000}};
  wipe->SetWipeInfo(running);
  wipe->SetWipeInfo(running);
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(wipe->Info());
  EXPECT_FALSE(wipe->Info()->AskedHere);
  EXPECT_EQ(Base::Notices::All().size(), notices + 1);
  EXPECT_EQ(Base::Notices::All()[0].Kind, KeyWipe::NoticeKind);
  // Asked here: no running notice.
  wipe->SetWipeInfo(Json{{"deviceId", "dev-1"}, {"running", true}, {"deadline", 5}});
  EXPECT_TRUE(wipe->Info()->AskedHere);
  EXPECT_EQ(Base::Notices::All().size(), notices + 1);
}

TEST_F(Recovery, WipeRequests) {
  pc->account.Record().StoreKey(KeyA);
  Json mine{{"deviceId", "dev-1"}, {"running", true}};
  Route("POST", KeyWipe::WipePath, 429, Json{{"retryAt", Sys::UnixMs()}});
  auto later = wipe->E2eWipeAsk(false);
  ASSERT_TRUE(later);
  EXPECT_NE(later->find(KeyWipe::LocalText(Sys::UnixMs())), std::string::npos);
  Route("POST", KeyWipe::WipePath, 200, Json{{"wipe", mine}});
  EXPECT_EQ(wipe->E2eWipeAsk(true), std::nullopt);
  EXPECT_EQ(Json::parse(Sent("POST", KeyWipe::WipePath).back().body), (Json{{"ask", true}}));
  ASSERT_TRUE(wipe->Info());

  // Too early to join: the information stays.
  Route("POST", KeyWipe::JoinPath, 425, Json::object());
  EXPECT_TRUE(wipe->E2eJoin().has_value());
  EXPECT_TRUE(wipe->Info());

  // The device that asked cancels without a key tag; another one proves its key.
  Route("DELETE", KeyWipe::WipePath, 200, Json::object());
  EXPECT_EQ(wipe->E2eWipeCancel(), std::nullopt);
  EXPECT_EQ(Json::parse(Sent("DELETE", KeyWipe::WipePath).back().body), Json::object());
  EXPECT_FALSE(wipe->Info());
  wipe->SetWipeInfo(Json{{"deviceId", "dev-2"}, {"running", true}});
  Route("DELETE", KeyWipe::WipePath, 409, Json{{"error", "key-tag"}});
  EXPECT_EQ(wipe->E2eWipeCancel(), RecoveryCodes::KeyNotCurrentText());
  EXPECT_EQ(Json::parse(Sent("DELETE", KeyWipe::WipePath).back().body)["keyTag"],
            Base::Sealing::Base64Encode(E2eCrypto::KeyTag(KeyA)));
  EXPECT_TRUE(wipe->Info());

  // Support: the link of the answer.
  Route("POST", KeyWipe::WipePath, 200, Json{{"wipe", {{"deviceId", "dev-2"}, {"support", {{"link", "https://help.example/w"}}}}}});
  auto [link, error] = wipe->E2eWipeSupport();
  EXPECT_EQ(link, "https://help.example/w");
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(wipe->Info()->SupportPresent);
}

TEST_F(Recovery, TheWipeRefreshAsksAtMostEveryFiveMinutes) {
  Route("GET", KeyNames::StatusPath, 200, Json{{"on", true}, {"wipe", {{"deviceId", "dev-2"}}}});
  wipe->E2eWipeRefresh();
  wipe->E2eWipeRefresh();
  EXPECT_EQ(cloud.Count("GET", KeyNames::StatusPath), 1u);
  EXPECT_EQ(wipe->Info()->DeviceId, "dev-2");
  clock->Advance(299'999);
  wipe->E2eWipeRefresh();
  EXPECT_EQ(cloud.Count("GET", KeyNames::StatusPath), 1u);
  clock->Advance(1);
  Route("GET", KeyNames::StatusPath, 200, Json{{"on", true}});
  wipe->E2eWipeRefresh();
  EXPECT_EQ(cloud.Count("GET", KeyNames::StatusPath), 2u);
  EXPECT_FALSE(wipe->Info());
}

}  // namespace
}  // namespace Pylonar::Cloud
