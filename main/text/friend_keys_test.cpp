// Friend key names, named key sets, physical key tracking and the key request gate.
#include "main/text/friend_keys.h"

#include <gtest/gtest.h>

#include "main/text/key_gate.h"

namespace Pylonar::Text {
namespace {

TEST(FriendKeySet, Vocabulary) {
  EXPECT_EQ(FriendKeySet::All().size(), 75u);
  EXPECT_EQ(FriendKeySet::Guarded().size(), 19u);
  EXPECT_EQ(FriendKeySet::Ordinary().size(), 56u);
  EXPECT_EQ(FriendKeySet::Default().size(), 34u);
  EXPECT_EQ(FriendKeySet::PresetA().size(), 6u);
  EXPECT_EQ(FriendKeySet::PresetB().size(), 6u);
  EXPECT_EQ(FriendKeySet::PresetC().size(), 10u);
  EXPECT_EQ(FriendKeySet::AllSet().size(), 75u);  // no name twice
  // The guarded names close the list, in their order.
  EXPECT_TRUE(std::equal(FriendKeySet::Guarded().begin(), FriendKeySet::Guarded().end(),
                         FriendKeySet::All().end() - 19));
  for (const auto* group : {&FriendKeySet::Default(), &FriendKeySet::PresetA(), &FriendKeySet::PresetB(),
                            &FriendKeySet::PresetC()})
    for (const std::string& n : *group) EXPECT_TRUE(FriendKeySet::IsKnown(n)) << n;
  EXPECT_TRUE(FriendKeySet::IsGuarded("MetaLeft"));
  EXPECT_FALSE(FriendKeySet::IsGuarded("KeyA"));
  EXPECT_FALSE(FriendKeySet::IsKnown(std::nullopt));
  EXPECT_FALSE(FriendKeySet::IsGuarded(std::nullopt));

  EXPECT_EQ(FriendKeySet::Label("KeyQ"), "Q");
  EXPECT_EQ(FriendKeySet::Label("Digit7"), "7");
  EXPECT_EQ(FriendKeySet::Label("Numpad3"), "Num3");
  EXPECT_EQ(FriendKeySet::Label("ControlLeft"), FriendKeySet::Label("ControlRight"));
  EXPECT_EQ(FriendKeySet::Label("ShiftLeft"), "Shift");
  EXPECT_EQ(FriendKeySet::Label("F5"), "F5");
  EXPECT_EQ(FriendKeySet::Label("Unknown"), "Unknown");
}

TEST(FriendKeySet, ParseAndCanonical) {
  std::set<std::string> s = FriendKeySet::ParseSet("Space;KeyW, keyA  KeyA,,Bogus;;ArrowUp\tF1");
  EXPECT_EQ(s, (std::set<std::string>{"Space", "KeyW", "KeyA", "ArrowUp", "F1"}));
  EXPECT_EQ(FriendKeySet::Canonical(s), "KeyA,KeyW,Space,ArrowUp,F1");
  EXPECT_EQ(FriendKeySet::Canonical(FriendKeySet::ParseSet("F1 ArrowUp Space KeyW KeyA")),
            FriendKeySet::Canonical(s));
  EXPECT_EQ(FriendKeySet::ParseSet(FriendKeySet::Canonical(s)), s);
  EXPECT_TRUE(FriendKeySet::ParseSet(std::nullopt).empty());
  EXPECT_EQ(FriendKeySet::Canonical(std::vector<std::string>{"Bogus", "KeyB", "KeyB"}), "KeyB");
}

TEST(FriendKeySets, CleanName) {
  EXPECT_EQ(FriendKeySets::CleanName("  Racing\t\tkeys \x01 "), std::optional<std::string>("Racing keys"));
  EXPECT_FALSE(FriendKeySets::CleanName("\x01\x02 \t\xC2\x85").has_value());
  EXPECT_FALSE(FriendKeySets::CleanName(std::nullopt).has_value());
  EXPECT_EQ(FriendKeySets::CleanName(std::string(40, 'x')), std::string(30, 'x'));
  // The 30th unit is the first half of a surrogate pair: that character goes.
  EXPECT_EQ(FriendKeySets::CleanName(std::string(29, 'x') + "\xF0\x9F\x8E\xAE" + "y"), std::string(29, 'x'));
  EXPECT_EQ(FriendKeySets::CleanName(std::string(28, 'x') + " \xF0\x9F\x8E\xAE"), std::string(28, 'x'));
}

TEST(FriendKeySets, JsonAndEdits) {
  FriendKeySets def = FriendKeySets::Parse("  ");
  EXPECT_EQ(def.ToJson(), FriendKeySets::DefaultJson());
  EXPECT_EQ(def.Items().size(), 2u);
  EXPECT_TRUE(FriendKeySets::Parse("[1,2]").Items().empty());
  EXPECT_TRUE(FriendKeySets::Parse("{broken").Items().empty());

  FriendKeySets sets =
      FriendKeySets::Parse(R"({"Race":"Space KeyW","race":"KeyA","  ":"KeyB","n":5,"Fight":"KeyZ;Bogus"})");
  ASSERT_EQ(sets.Items().size(), 2u);
  EXPECT_EQ(sets.Items()[0], (std::pair<std::string, std::string>{"Race", "KeyW,Space"}));
  EXPECT_EQ(sets.Items()[1], (std::pair<std::string, std::string>{"Fight", "KeyZ"}));
  EXPECT_EQ(sets.ToJson(), R"({"Race":"KeyW,Space","Fight":"KeyZ"})");
  EXPECT_EQ(sets.IndexOf(" RACE "), 0);
  EXPECT_EQ(sets.IndexOf("\x01"), -1);
  EXPECT_EQ(sets.Get("fight"), (std::set<std::string>{"KeyZ"}));

  EXPECT_TRUE(sets.Set("RACE", {"ArrowUp"}));  // replaces in place, takes the new spelling
  EXPECT_EQ(sets.Items()[0], (std::pair<std::string, std::string>{"RACE", "ArrowUp"}));
  EXPECT_FALSE(sets.Rename("RACE", "fight"));
  EXPECT_TRUE(sets.Rename("RACE", "race"));
  EXPECT_FALSE(sets.Rename("nope", "x"));
  EXPECT_FALSE(sets.Rename("race", " "));
  EXPECT_TRUE(sets.Remove("FIGHT"));
  EXPECT_FALSE(sets.Remove("FIGHT"));

  std::string many = "{";
  for (int i = 0; i < 31; ++i) many += (i ? "," : "") + std::string("\"s") + std::to_string(i) + "\":\"KeyA\"";
  many += "}";
  FriendKeySets full = FriendKeySets::Parse(many);
  EXPECT_EQ(full.Items().size(), 30u);
  EXPECT_EQ(full.IndexOf("s30"), -1);
  EXPECT_FALSE(full.Set("new", {"KeyA"}));
  EXPECT_TRUE(full.Set("s29", {"KeyB"}));
}

TEST(PhysicalKeys, FriendAndPersonShareKeys) {
  PhysicalKeys keys;
  const int A = 0x41, Ctrl = 0x11;
  // A physical release of a key the friend holds is swallowed and counted.
  keys.MarkFriend(A);
  EXPECT_FALSE(keys.OnKey(A, 0, true));
  EXPECT_TRUE(keys.OnKey(A, 0, false));
  // Injected events never count.
  EXPECT_FALSE(keys.OnKey(A, PhysicalKeys::InjectedFlag, false));
  EXPECT_EQ(keys.TakeKept(), 1);
  EXPECT_EQ(keys.TakeKept(), 0);

  // The extended variant is the same key for both checks.
  keys.MarkFriend(Ctrl + 256);
  EXPECT_TRUE(keys.OnKey(Ctrl, 0, false));
  EXPECT_TRUE(keys.UnmarkFriend(Ctrl + 256));
  EXPECT_FALSE(keys.OnKey(Ctrl, PhysicalKeys::ExtendedFlag, true));
  keys.MarkFriend(Ctrl);
  EXPECT_FALSE(keys.UnmarkFriend(Ctrl));  // the person holds the right-hand variant
  EXPECT_FALSE(keys.OnKey(Ctrl, PhysicalKeys::ExtendedFlag, false));
  EXPECT_TRUE(keys.UnmarkFriend(Ctrl));

  // Out-of-range codes.
  EXPECT_FALSE(keys.OnKey(0, 0, true));
  EXPECT_FALSE(keys.OnKey(256, 0, false));
  EXPECT_TRUE(keys.UnmarkFriend(0));
  EXPECT_TRUE(keys.UnmarkFriend(512));
  keys.MarkFriend(-1);

  keys.MarkFriend(A);
  keys.OnKey(A, 0, true);
  keys.Clear();
  EXPECT_TRUE(keys.UnmarkFriend(A));
  EXPECT_FALSE(keys.OnKey(A, 0, false));
  EXPECT_EQ(keys.TakeKept(), 0);
}

TEST(KeyAskGate, Spacing) {
  KeyAskGate gate;
  EXPECT_TRUE(gate.ShouldAsk("KeyA", 0));
  EXPECT_FALSE(gate.ShouldAsk("KeyB", 1500));  // within 2000 ms of any question
  EXPECT_TRUE(gate.ShouldAsk("KeyB", 2500));
  EXPECT_FALSE(gate.ShouldAsk("KeyA", 59999));  // 59 999 ms after its own question
  EXPECT_TRUE(gate.ShouldAsk("KeyA", 60000));
  EXPECT_FALSE(gate.ShouldAsk("Bogus", 1000000));
  EXPECT_FALSE(gate.ShouldAsk("keya", 1000000));

  gate.Forget("KeyA");
  EXPECT_FALSE(gate.ShouldAsk("KeyA", 61000));  // still 2000 ms after the last question
  EXPECT_TRUE(gate.ShouldAsk("KeyA", 62000));
}

}  // namespace
}  // namespace Pylonar::Text
