// UI Automation trust lists: decisions, moves between the lists and pruning by the account's
// device list.
#include "main/security/uia_trust.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"

namespace Pylonar::Security {
namespace {

using List = std::vector<std::string>;

TEST(UiaTrust, Decide) {
  List allowed = {"phone-1", "pc-2", "both"};
  List refused = {"tab-3", "both"};
  struct Case {
    const char* id;
    int32_t expect;
  } cases[] = {
      {"phone-1", UiaTrust::Allowed}, {"tab-3", UiaTrust::Refused},  {"both", UiaTrust::Refused},
      {"new-4", UiaTrust::Unknown},   {"PHONE-1", UiaTrust::Unknown}, {"", UiaTrust::Refused},
      {"phone 1", UiaTrust::Refused}, {"phone,1", UiaTrust::Refused}, {"phone\t1", UiaTrust::Refused},
      // No-break space and the ideographic space are white space too.
      {"phone\xc2\xa0" "1", UiaTrust::Refused}, {"phone\xe3\x80\x80" "1", UiaTrust::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UiaTrust::Decide(c.id, allowed, refused), c.expect) << c.id;
  }
  // An invalid id is refused even when a list holds it.
  EXPECT_EQ(UiaTrust::Decide("a b", {"a b"}, {}), UiaTrust::Refused);
  EXPECT_TRUE(UiaTrust::IsValid("\xed\x95\x9c-device"));
}

TEST(UiaTrust, MoveKeepsOneCopyAtTheEnd) {
  auto [into, from] = UiaTrust::Move("b", {"a", "b", "c", "b"}, {"x", "b", "y"});
  EXPECT_EQ(into, (List{"a", "c", "b"}));
  EXPECT_EQ(from, (List{"x", "y"}));
  // Stored through the list settings and read back.
  Base::Prefs::SetListA(into);
  Base::Prefs::SetListB(from);
  EXPECT_EQ(Base::Prefs::ListA(), into);
  EXPECT_EQ(UiaTrust::Decide("b", Base::Prefs::ListA(), Base::Prefs::ListB()), UiaTrust::Allowed);
  auto [refused, allowed] = UiaTrust::Move("b", Base::Prefs::ListB(), Base::Prefs::ListA());
  EXPECT_EQ(refused, (List{"x", "y", "b"}));
  EXPECT_EQ(allowed, (List{"a", "c"}));
}

TEST(UiaTrust, Prune) {
  auto device = [](const char* id, bool current) {
    Cloud::CloudDevice d;
    d.Id = id;
    d.IsCurrent = current;
    return d;
  };
  List list = {"d1", "gone", "d3", "D1"};
  EXPECT_EQ(UiaTrust::Prune(list, {}), std::nullopt);
  EXPECT_EQ(UiaTrust::Prune(list, {device("d1", false), device("d3", false)}), std::nullopt)
      << "a list without this PC is not complete enough to judge";
  auto pruned = UiaTrust::Prune(list, {device("self", true), device("d3", false), device("d1", false)});
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, (List{"d1", "d3"}));
}

}  // namespace
}  // namespace Pylonar::Security
