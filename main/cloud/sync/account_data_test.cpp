// What leaves this PC with the account: the account's copies of hosts and codes, and not what
// this PC brought into it, be it first uploaded from here or already held here when the
// account's copy of it first came.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_test_support.h"
#include "main/codes/otp.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

Codes::OtpEntry Code(const std::string& id, const std::string& issuer) {
  Codes::OtpEntry code;
  code.Id = id;
  code.Issuer = issuer;
  code.Secret = "JBSWY3DPEHPK3PXP";
  return code;
}

// The account's other PC saved a host and a code that this PC also holds (saved here before
// it read the account), and a host and a code that only it holds; this PC holds a host and a
// code of its own that the account never had. After this PC's passes the other PC edits all it
// saved, which this PC then holds as the account's copies: an edit that reaches this PC makes
// none of them this PC's own.
TEST_F(SyncTest, WhatThisPcHeldBeforeTheAccountsCopyCameStaysWhenTheAccountGoes) {
  service.PutFromOther("docs", "h:h-both", key, DocSync::HostSyncText(NewHost("h-both", "both")));
  service.PutFromOther("docs", "h:h-theirs", key, DocSync::HostSyncText(NewHost("h-theirs", "theirs")));
  service.PutFromOther("otp", "otp-both", key, Code("otp-both", "Both mail").ToJson().dump());
  service.PutFromOther("otp", "otp-theirs", key, Code("otp-theirs", "Their mail").ToJson().dump());
  vault->Put(NewHost("h-both", "both-here"));
  vault->Put(NewHost("h-mine", "mine"));
  otp->Put(Code("otp-both", "Both mail here"));
  otp->Put(Code("otp-mine", "My mail"));

  sync->Sync();
  ASSERT_TRUE(vault->Find("h-theirs").has_value()) << "the first pass brought the account's hosts";
  ASSERT_TRUE(service.Open("docs", "h:h-mine", key)) << "the first pass uploaded this PC's own host";
  sync->Sync();
  service.PutFromOther("docs", "h:h-both", key, DocSync::HostSyncText(NewHost("h-both", "both-edited")));
  service.PutFromOther("docs", "h:h-theirs", key, DocSync::HostSyncText(NewHost("h-theirs", "theirs-edited")));
  service.PutFromOther("otp", "otp-both", key, Code("otp-both", "Both mail edited").ToJson().dump());
  service.PutFromOther("otp", "otp-theirs", key, Code("otp-theirs", "Their mail edited").ToJson().dump());
  sync->Sync();
  ASSERT_EQ("theirs-edited", vault->Find("h-theirs")->Name) << "the last pass brought the other PC's edits";

  const DocSync::AccountCopies copies = sync->AccountData();
  EXPECT_EQ(std::set<std::string>{"h-theirs"}, copies.hosts) << "the saved hosts taken for the account's copies";
  EXPECT_EQ(std::set<std::string>{"otp-theirs"}, copies.codes) << "the codes taken for the account's copies";
  EXPECT_EQ(2, sync->RemoveAccountData(copies));

  struct Case {
    const char* what;
    bool held;
    bool stays;
  };
  const auto code = [&](const std::string& id) {
    for (const auto& e : otp->All())
      if (e.Id == id) return true;
    return false;
  };
  const Case cases[] = {
      {"a host the account had and this PC held before its copy came", vault->Find("h-both").has_value(), true},
      {"a host this PC brought into the account", vault->Find("h-mine").has_value(), true},
      {"a host that only the other PC saved", vault->Find("h-theirs").has_value(), false},
      {"a code the account had and this PC held before its copy came", code("otp-both"), true},
      {"a code this PC brought into the account", code("otp-mine"), true},
      {"a code that only the other PC saved", code("otp-theirs"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.stays, c.held) << c.what << (c.stays ? " left this PC" : " stayed on this PC");
}

}  // namespace
}  // namespace Pylonar::Cloud
