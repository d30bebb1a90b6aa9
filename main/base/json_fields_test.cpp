/*
 * Pins down what the JSON field readers return at the limits of the number types and for fields
 * that are absent or of another type. One test runs a table of values through the 64-bit and the
 * int reader side by side. The other asks the text, flag, list and presence readers about one
 * object, then repeats some of the questions on values that are not objects.
 */
#include "main/base/json_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

namespace {
namespace F = Pylonar::Base::JsonFields;
using nlohmann::json;

// Both integer readers over one field: the int reader limits where the 64-bit one saturates,
// and gives the default for an infinity, which the 64-bit one saturates.
TEST(JsonFields, NumbersAtTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    json value;
    int64_t wide;
    int narrow;
  };
  // Both readers get -1 as the default, so -1 in a column means the value was refused. 2147483648
  // is one past INT_MAX: the wide reader returns it whole, the narrow one stops at INT_MAX.
  const Case cases[] = {
      {json(42), 42, 42},
      {json(-7.9), -7, -7},
      {json(7.9), 7, 7},
      {json(2147483647), 2147483647, INT_MAX},
      {json(2147483648LL), 2147483648LL, INT_MAX},
      {json(-2147483649LL), -2147483649LL, INT_MIN},
      {json(2147483647.5), 2147483647, INT_MAX},
      {json(-2147483648.7), -2147483648LL, INT_MIN},
      {json(UINT64_MAX), INT64_MAX, INT_MAX},
      {json(INT64_MIN), INT64_MIN, INT_MIN},
      {json(1e300), INT64_MAX, INT_MAX},
      {json(-1e300), INT64_MIN, INT_MIN},
      {json(inf), INT64_MAX, -1},
      {json(-inf), INT64_MIN, -1},
      {json(std::numeric_limits<double>::quiet_NaN()), -1, -1},
      {json("12"), -1, -1},
      {json(true), -1, -1},
      {json(nullptr), -1, -1},
  };
  for (const auto& c : cases) {
    const json m = {{"n", c.value}};
    // dump() writes infinities and NaN as null, so a failure on those rows names null.
    EXPECT_EQ(F::Int64(m, "n", -1), c.wide) << c.value.dump();
    EXPECT_EQ(F::Int(m, "n", -1), c.narrow) << c.value.dump();
  }
}

TEST(JsonFields, MissingOrMistypedFieldsGiveTheDefault) {
  const json m = {{"s", "text"}, {"b", true}, {"n", 3}, {"list", {"a", 1, "b", nullptr}}, {"nil", nullptr}};
  EXPECT_EQ(F::Text(m, "s"), "text");
  EXPECT_EQ(F::Text(m, "n"), "");
  EXPECT_EQ(F::Text(m, "gone", "def"), "def");
  EXPECT_TRUE(F::Flag(m, "b"));
  EXPECT_FALSE(F::Flag(m, "s"));
  EXPECT_TRUE(F::Flag(m, "gone", true));
  EXPECT_TRUE(F::Flag(m, "n", true));
  // The 1 and the null in the list are dropped, and the texts keep their order.
  EXPECT_EQ(F::Texts(m, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(F::Texts(m, "s").empty());
  EXPECT_TRUE(F::Has(m, "nil"));
  EXPECT_FALSE(F::Has(m, "gone"));
  // A value that is not an object has no fields.
  for (const json& other : {json::array({"s"}), json("s"), json(nullptr), json(5)}) {
    EXPECT_EQ(F::Text(other, "s", "def"), "def") << other.dump();
    EXPECT_EQ(F::Int(other, "s", 9), 9);
    EXPECT_FALSE(F::Has(other, "s"));
    EXPECT_TRUE(F::Texts(other, "s").empty());
  }
}

}  // namespace
