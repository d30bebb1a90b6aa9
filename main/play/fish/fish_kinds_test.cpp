// The catalogue against its column totals and the rows that stand out.
#include "main/play/fish/fish_kinds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace Pylonar::Play::Fish {
namespace {

// Totals for each column reveal a mistyped cell without repeating the table; a deliberate change
// to a row must change the totals too.
TEST(FishKinds, ColumnTotals) {
  const auto& all = FishKinds::All();
  ASSERT_EQ(all.size(), 100u);
  std::map<int, int> rarity, time, season;
  std::map<std::string, int> shapes;
  int sea = 0;
  std::set<std::string> names;
  for (size_t k = 0; k < all.size(); ++k) {
    const FishKind& f = all[k];
    // Find picks a row by position, so an id out of step would return the wrong kind.
    EXPECT_EQ(f.Id, static_cast<int>(k) + 1);
    EXPECT_LT(f.MinSize, f.MaxSize) << f.Id;
    // Compares addresses: Find must return the catalogue's own row, not an equal copy.
    EXPECT_EQ(FishKinds::Find(f.Id), &f);
    ++rarity[f.Rarity];
    ++time[f.TimeOfDay];
    ++season[f.Season];
    // A shape without a name would be counted under "?" and break the comparison of the map.
    ++shapes[ShapeName(f.Shape)];
    // The flag adds 1 for salt water and 0 for fresh.
    sea += f.Sea;
    EXPECT_FALSE(f.SourceName().empty()) << f.Id;
    names.insert(f.SourceName());
  }
  EXPECT_EQ(names.size(), 100u) << "every kind has a name of its own";
  // The maps must match key for key, so a stray rarity such as 5 fails as well.
  EXPECT_EQ(rarity, (std::map<int, int>{{0, 30}, {1, 30}, {2, 22}, {3, 13}, {4, 5}}));
  EXPECT_EQ(sea, 67);
  EXPECT_EQ(time, (std::map<int, int>{{0, 79}, {1, 15}, {2, 6}}));
  EXPECT_EQ(season, (std::map<int, int>{{0, 24}, {1, 8}, {2, 36}, {3, 11}, {4, 21}}));
  EXPECT_EQ(shapes, (std::map<std::string, int>{{"Std", 51}, {"Tiny", 10}, {"Long", 9}, {"Round", 9}, {"Eel", 5},
                                                {"Shark", 4}, {"Cat", 3}, {"Ray", 3}, {"Sail", 3}, {"Flat", 2},
                                                {"Sun", 1}}));
  // Rarity follows the id bands.
  for (const FishKind& f : all)
    EXPECT_EQ(f.Rarity, f.Id <= 30 ? 0 : f.Id <= 60 ? 1 : f.Id <= 82 ? 2 : f.Id <= 95 ? 3 : 4) << f.Id;
}

TEST(FishKinds, RowsThatStandOut) {
  const auto& all = FishKinds::All();
  const FishKind* smallest = &all[0];
  const FishKind* largest = &all[0];
  for (const FishKind& f : all) {
    // Measures the width of the length range, not the length: id 4 spans 2 cm and id 97 spans 800.
    // On a tie the earlier row stays.
    if (f.MaxSize - f.MinSize < smallest->MaxSize - smallest->MinSize) smallest = &f;
    if (f.MaxSize - f.MinSize > largest->MaxSize - largest->MinSize) largest = &f;
  }
  EXPECT_EQ(smallest->Id, 4);
  EXPECT_EQ(std::pair(smallest->MinSize, smallest->MaxSize), std::pair(2.0, 4.0));
  EXPECT_EQ(largest->Id, 97);
  EXPECT_EQ(std::pair(largest->MinSize, largest->MaxSize), std::pair(400.0, 1200.0));
  EXPECT_EQ(FishKinds::Find(80)->BellyColor, 0xFFFFFFFFu);
  EXPECT_EQ(FishKinds::Find(81)->BellyColor, 0xFFFFFFFFu);
  for (const FishKind& f : all) {
    // Among the rarest kinds only 100 lives in fresh water.
    if (f.Rarity == 4 && !f.Sea) {
      EXPECT_EQ(f.Id, 100);
    }
  }
  EXPECT_EQ(FishKinds::Find(0), nullptr);
  EXPECT_EQ(FishKinds::Find(101), nullptr);
  // 11 is the first value after Sun.
  EXPECT_STREQ(ShapeName(static_cast<FishShape>(11)), "?");
}

TEST(FishKinds, JunkNames) {
  std::set<std::string> names;
  // Distinct names also show that no case was copied from another.
  for (int j = 0; j < FishKinds::JunkCount; ++j) names.insert(FishKinds::JunkName(j));
  EXPECT_EQ(names.size(), 5u);
  EXPECT_THROW(FishKinds::JunkName(5), std::out_of_range);
  EXPECT_THROW(FishKinds::JunkName(-1), std::out_of_range);
}

}  // namespace
}  // namespace Pylonar::Play::Fish
