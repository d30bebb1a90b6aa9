// The program's holder of its phone link: it hands out the link made last, and what the phone
// files windows were given keeps that link for their workers after boot dropped it.
#include <gtest/gtest.h>

#include "main/app/program/phone_wiring.h"
#include "main/phone/link/phone_test_support.h"

namespace Pylonar {
namespace {

Link::PhoneService::Neighbours Quiet(const std::string& id) {
  Link::PhoneService::Neighbours n;
  n.account = std::make_shared<Tests::Phone::FakeAccount>(id);
  n.discovery = false;
  n.keepRelays = false;
  return n;
}

TEST(ProgramPhone, HandsOutTheLinkMadeLastAndTheFilesCallsKeepTheirLink) {
  auto holder = std::make_shared<ProgramPhone>();
  EXPECT_EQ(holder->Current(), nullptr);
  ASSERT_TRUE(holder->RawTunnel());
  auto first = MakeProgramPhoneLinkOver(*holder, Quiet("pc-a"), nullptr);
  EXPECT_EQ(holder->Current(), first);
  auto second = MakeProgramPhoneLinkOver(*holder, Quiet("pc-b"), nullptr);
  EXPECT_EQ(holder->Current(), second);

  // The files windows' calls are made over the link held then.
  const auto services = holder->FilesServices();
  ASSERT_TRUE(services.calls && services.displayName);
  std::weak_ptr<Link::PhoneService> made = second;
  first.reset();
  second.reset();
  // Boot dropped its link: the windows' calls still reach it.
  EXPECT_FALSE(made.expired());
  Link::Peer phone;
  phone.Id = "phone-1";
  phone.Name = "Pocket";
  EXPECT_EQ(services.displayName(phone), "Pocket");
  // A window's services (and its workers' copies of the calls) keep it after the holder went too.
  holder.reset();
  EXPECT_FALSE(made.expired());
}

TEST(ProgramPhone, TheLinkGoesWithTheHolderAndTheWindowsServicesOnceBootDroppedIt) {
  std::weak_ptr<Link::PhoneService> made;
  {
    auto holder = std::make_shared<ProgramPhone>();
    auto link = MakeProgramPhoneLinkOver(*holder, Quiet("pc-a"), nullptr);
    made = link;
    ASSERT_TRUE(holder->FilesServices().calls);
    auto relay = ProgramPhoneRelay(holder);
    EXPECT_FALSE(relay.isRelayPort(1));
  }
  EXPECT_TRUE(made.expired()) << "nothing keeps the link past its holder";
}

}  // namespace
}  // namespace Pylonar
