#include "main/usb/usb_recv_rules.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "platform/clock.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Usb {
namespace {

using Base::Prefs;

class UsbRecvRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { changed_ = UsbRecvRules::Changed().connect([this] { ++changes_; }); }
  Pylonar::Tests::ScopedFakeClock clock_;
  boost::signals2::scoped_connection changed_;
  int changes_ = 0;
};

TEST_F(UsbRecvRulesTest, DeviceKeysComeFromTheIdsElseTheName) {
  struct Case {
    std::optional<int64_t> vendor, product;
    const char* name;
    const char* key;
  } cases[] = {
      {0x0781, 0x5567, "Cruzer", "0781:5567"}, {0xFFFF, 0, "x", "ffff:0000"}, {0, 0x5567, "Disk", "name:Disk"},
      {0x10000, 1, "Big", "name:Big"},         {1, -1, "Neg", "name:Neg"},    {std::nullopt, 1, "Disk", "name:Disk"},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbRecvRules::DeviceKey(c.vendor, c.product, c.name), c.key) << c.name;
}

TEST_F(UsbRecvRulesTest, RulesAreKeptOnceAndRaiseChanged) {
  UsbRecvRules::SetSenderAllowed("pc-1", false);
  UsbRecvRules::SetSenderAllowed("pc-1", false);
  UsbRecvRules::SetSenderAllowed("pc-2", false);
  EXPECT_FALSE(UsbRecvRules::SenderAllowed("pc-1"));
  EXPECT_EQ(Prefs::ListD(), (std::vector<std::string>{"pc-1", "pc-2"}));
  UsbRecvRules::SetSenderAllowed("pc-1", true);
  EXPECT_TRUE(UsbRecvRules::SenderAllowed("pc-1"));
  UsbRecvRules::SetDeviceBlocked("0781:5567", true);
  UsbRecvRules::SetDeviceBlocked("0781:5567", true);
  EXPECT_EQ(Prefs::LinesE(), (std::vector<std::string>{"0781:5567"}));
  UsbRecvRules::SetDeviceBlocked("0781:5567", false);
  EXPECT_TRUE(Prefs::LinesE().empty());
  EXPECT_EQ(changes_, 7);
}

TEST_F(UsbRecvRulesTest, SeenListKeepsTheNewestFiftyAndCountsUses) {
  for (int i = 0; i < 51; ++i) {
    clock_->Advance(1000);
    UsbRecvRules::Record("name:disk" + std::to_string(i), "Disk " + std::to_string(i), "pc-1", "Office");
  }
  auto all = UsbRecvRules::All();
  ASSERT_EQ(all.size(), UsbRecvRules::MaxSeen);
  EXPECT_EQ(all.front().DeviceKey, "name:disk50");
  EXPECT_EQ(all.back().DeviceKey, "name:disk1");  // disk0 was pushed out

  // Recording again moves the entry to the front, keeps the sender name when none is given.
  UsbRecvRules::Record("name:disk7", "Disk seven", "pc-1", "");
  all = UsbRecvRules::All();
  EXPECT_EQ(all.size(), UsbRecvRules::MaxSeen);
  EXPECT_EQ(all.front().Name, "Disk seven");
  EXPECT_EQ(all.front().SenderName, "Office");
  EXPECT_EQ(all.front().LastSeen, clock_->UnixMs());

  // Two devices with the same name from one sender share an entry; another sender has its own.
  UsbRecvRules::Record("name:disk7", "Disk seven", "pc-2", "Laptop");
  EXPECT_EQ(UsbRecvRules::All().size(), UsbRecvRules::MaxSeen);
  EXPECT_EQ(UsbRecvRules::All()[1].SenderId, "pc-1");

  // In-use marks count relays and their length, at least one second.
  UsbRecvRules::MarkInUse("name:disk7", "pc-1");
  EXPECT_TRUE(UsbRecvRules::IsInUse("name:disk7", "pc-1"));
  clock_->Advance(1500);
  UsbRecvRules::Forget("name:disk7", "pc-1");
  EXPECT_FALSE(UsbRecvRules::IsInUse("name:disk7", "pc-1"));
  UsbRecvRules::MarkInUse("name:disk7", "pc-1");
  clock_->Advance(65000);
  UsbRecvRules::Forget("name:disk7", "pc-1");
  UsbRecvRules::Forget("name:disk7", "pc-1");  // nothing in use: no change
  auto e = UsbRecvRules::All().front();
  EXPECT_EQ(e.SenderId, "pc-1");
  EXPECT_EQ(e.Uses, 2);
  EXPECT_EQ(e.LastSeconds, 65);

  // Marks of a device never recorded change nothing in the list and raise nothing.
  int before = changes_;
  UsbRecvRules::MarkInUse("name:other", "pc-9");
  UsbRecvRules::Forget("name:other", "pc-9");
  EXPECT_EQ(changes_, before);
}

TEST_F(UsbRecvRulesTest, ShortRelayCountsOneSecond) {
  UsbRecvRules::Record("0781:5567", "Cruzer", "pc-1", "Office");
  UsbRecvRules::MarkInUse("0781:5567", "pc-1");
  clock_->Advance(200);
  UsbRecvRules::Forget("0781:5567", "pc-1");
  EXPECT_EQ(UsbRecvRules::All().front().LastSeconds, 1);
}

TEST_F(UsbRecvRulesTest, UnreadableSeenListReadsAsEmptyAndIsReplaced) {
  for (const char* stored : {"not json", "{\"a\":1}", "[1, \"x\", {\"name\":\"no key\"}]"}) {
    Prefs::SetString(UsbRecvRules::SeenKey, stored);
    EXPECT_TRUE(UsbRecvRules::All().empty()) << stored;
  }
  Prefs::SetString(UsbRecvRules::SeenKey, R"([{"key":"name:x","uses":"many"}])");
  auto all = UsbRecvRules::All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name, UsbRecvRules::DefaultName());
  EXPECT_EQ(all[0].Uses, 0);
  UsbRecvRules::Record("0781:5567", "Cruzer", "pc-1", "Office");
  EXPECT_EQ(UsbRecvRules::All().size(), 2u);
}

// What "usbip port" prints for two attached devices.
constexpr const char* Ports =
    "Imported USB devices\r\n"
    "====================\r\n"
    "Port 00: <Port in Use> at High Speed(480Mbps)\r\n"
    "       SanDisk Corp. : Cruzer Blade (0781:5567)\r\n"
    "       3-1 -> usbip://127.0.0.1:40211/1-1.4\r\n"
    "           -> remote bus/dev 001/004\r\n"
    "Port 01: <Port in Use> at High Speed(480Mbps)\r\n"
    "       unknown vendor : unknown product (1234:5678)\r\n"
    "       3-2 -> usbip://127.0.0.1:40212/2-1\r\n"
    "           -> remote bus/dev 002/003\r\n"
    "Port 02: <Port in Use> at Full Speed(12Mbps)\r\n"
    "       Acme : Widget : Pro (abcd:0001)\r\n"
    "       3-3 -> usbip://127.0.0.1:40213/2-2\r\n";

TEST_F(UsbRecvRulesTest, NamesComeFromThePortListing) {
  UsbRecvRules::Record("0781:5567", "Cruzer", "pc-1", "Office");
  UsbRecvRules::NoteNames("0781:5567", "pc-1", "9-9", Ports);  // by ids, whatever the bus
  auto e = UsbRecvRules::All().front();
  EXPECT_EQ(e.Vendor, "SanDisk Corp.");
  EXPECT_EQ(e.Product, "Cruzer Blade");

  // A name key finds its line by the bus id on the line after it.
  UsbRecvRules::Record("name:Widget", "Widget", "pc-1", "Office");
  UsbRecvRules::NoteNames("name:Widget", "pc-1", "2-2", Ports);
  e = UsbRecvRules::All().front();
  EXPECT_EQ(e.Vendor, "Acme : Widget");
  EXPECT_EQ(e.Product, "Pro");

  // Placeholder names are none; with both empty nothing changes.
  UsbRecvRules::Record("name:Blank", "Blank", "pc-1", "Office");
  int before = changes_;
  UsbRecvRules::NoteNames("name:Blank", "pc-1", "2-1", Ports);
  EXPECT_EQ(changes_, before);
  EXPECT_EQ(UsbRecvRules::All().front().Vendor, "");
  // A bus id that only ends like another does not match.
  UsbRecvRules::NoteNames("name:Blank", "pc-1", "1.4", Ports);
  EXPECT_EQ(changes_, before);
}

}  // namespace
}  // namespace Pylonar::Usb
