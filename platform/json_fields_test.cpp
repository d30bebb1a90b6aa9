#include "platform/json_fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>

namespace {
namespace F = Pylonar::Sys::JsonFields;
using nlohmann::json;

// The integer readers over one field: the int reader limits where the 64-bit one saturates,
// and gives the default for an infinity, which the 64-bit one saturates; the whole-number
// reader takes only numbers written without a fraction.
TEST(JsonFields, NumbersAtTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    json value;
    int64_t wide;
    int narrow;
    int64_t whole;
  };
  const Case cases[] = {
      {json(42), 42, 42, 42},
      {json(-7.9), -7, -7, -1},
      {json(7.9), 7, 7, -1},
      {json(3.0), 3, 3, -1},
      {json(2147483647), 2147483647, INT_MAX, 2147483647},
      {json(2147483648LL), 2147483648LL, INT_MAX, 2147483648LL},
      {json(-2147483649LL), -2147483649LL, INT_MIN, -2147483649LL},
      {json(2147483647.5), 2147483647, INT_MAX, -1},
      {json(-2147483648.7), -2147483648LL, INT_MIN, -1},
      {json(UINT64_MAX), INT64_MAX, INT_MAX, INT64_MAX},
      {json(INT64_MIN), INT64_MIN, INT_MIN, INT64_MIN},
      {json(1e300), INT64_MAX, INT_MAX, -1},
      {json(-1e300), INT64_MIN, INT_MIN, -1},
      {json(inf), INT64_MAX, -1, -1},
      {json(-inf), INT64_MIN, -1, -1},
      {json(std::numeric_limits<double>::quiet_NaN()), -1, -1, -1},
      {json("12"), -1, -1, -1},
      {json(true), -1, -1, -1},
      {json(nullptr), -1, -1, -1},
  };
  for (const auto& c : cases) {
    const json m = {{"n", c.value}};
    EXPECT_EQ(F::Int64(m, "n", -1), c.wide) << c.value.dump();
    EXPECT_EQ(F::Int(m, "n", -1), c.narrow) << c.value.dump();
    EXPECT_EQ(F::Whole(m, "n", -1), c.whole) << c.value.dump();
    EXPECT_EQ(F::Whole(m, "n"), c.whole == -1 ? std::nullopt : std::optional<int64_t>(c.whole)) << c.value.dump();
  }
}

TEST(JsonFields, MissingOrMistypedFieldsGiveTheDefault) {
  const json m = {{"s", "text"}, {"b", true}, {"n", 3}, {"list", {"a", 1, "b", nullptr}}, {"nil", nullptr}};
  EXPECT_EQ(F::Text(m, "s"), "text");
  EXPECT_EQ(F::Text(m, "n"), "");
  EXPECT_EQ(F::Text(m, "gone", "def"), "def");
  EXPECT_EQ(F::FoundText(json{{"e", ""}}, "e"), "");
  EXPECT_EQ(F::FoundText(m, "n"), std::nullopt);
  EXPECT_EQ(F::FoundText(m, "gone"), std::nullopt);
  EXPECT_EQ(F::FoundFlag(json{{"f", false}}, "f"), false);
  EXPECT_EQ(F::FoundFlag(m, "n"), std::nullopt);
  // The ends of the range are in it; one step beyond is not.
  const json range = {{"lo", -5}, {"hi", 5.9}, {"below", -6}, {"above", 6}, {"s", "1"}};
  EXPECT_EQ(F::IntIn(range, "lo", -5, 6), -5);
  EXPECT_EQ(F::IntIn(range, "hi", -5, 6), 5);
  EXPECT_EQ(F::IntIn(range, "above", -5, 6), 6);
  EXPECT_EQ(F::IntIn(range, "below", -5, 6), std::nullopt);
  EXPECT_EQ(F::IntIn(range, "above", -5, 5.99), std::nullopt);
  EXPECT_EQ(F::IntIn(range, "s", -5, 6), std::nullopt);
  EXPECT_TRUE(F::Flag(m, "b"));
  EXPECT_FALSE(F::Flag(m, "s"));
  EXPECT_TRUE(F::Flag(m, "gone", true));
  EXPECT_TRUE(F::Flag(m, "n", true));
  EXPECT_EQ(F::Texts(m, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(F::Texts(m, "s").empty());
  const json numbers = {{"ids", {1, "2", 3.9, -1e300, UINT64_MAX, nullptr}}};
  EXPECT_EQ(F::Ints(numbers, "ids"), (std::vector<int>{1, 3, INT_MIN, INT_MAX}));
  EXPECT_TRUE(F::Ints(m, "n").empty());
  EXPECT_EQ(F::Number(m, "n"), 3.0);
  EXPECT_EQ(F::Number(m, "s"), std::nullopt);
  EXPECT_EQ(F::Number(m, "nil"), std::nullopt);
  for (double notFinite : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(F::Number(json{{"n", notFinite}}, "n"), std::nullopt);
  EXPECT_EQ(F::Number(json{{"n", -1.7976931348623157e308}}, "n"), -1.7976931348623157e308);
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

std::string Nested(int depth, char open = '[', char close = ']') {
  return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
}

// The limits hold to the level and the byte, brackets in strings do not count, and a refused
// text is refused before it is parsed (the deep one would overflow the stack once copied).
TEST(JsonFields, ReadHoldsTheLimits) {
  const F::Limits small{100, 4};
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {Nested(4), true},
      {Nested(5), false},
      {"{\"a\":{\"b\":[[1]]}}", true},
      {"{\"a\":{\"b\":[[[1]]]}}", false},
      {"[\"[[[[[[\",\"\\\"[[[[[[\"]", true},  // brackets and escaped quotes inside strings
      {"[[[[\"]\"]]]]", true},
      {std::string(100, ' '), false},            // within the size but not JSON
      {"[" + std::string(98, ' ') + "]", true},  // 100 bytes
      {"[" + std::string(99, ' ') + "]", false},
      {"[1,", false},
  };
  for (const auto& c : cases) {
    std::string why;
    const json j = F::Read(c.text, &why, small);
    EXPECT_EQ(!j.is_discarded(), c.taken) << c.text;
    EXPECT_EQ(why.empty(), c.taken) << c.text;
    if (c.taken)
      EXPECT_NO_THROW(F::ReadOrThrow<nlohmann::ordered_json>(c.text, small)) << c.text;
    else
      EXPECT_THROW(F::ReadOrThrow(c.text, small), json::parse_error) << c.text;
  }
  std::string why;
  EXPECT_TRUE(F::Read(Nested(64)).is_array());
  EXPECT_TRUE(F::Read(Nested(65), &why).is_discarded());
  EXPECT_NE(why.find("nested deeper than 64"), std::string::npos) << why;
  // Deep enough to overflow the stack of a copy of its tree: refused, not parsed.
  const std::string deep = Nested(200000, '{', '}');
  EXPECT_TRUE(F::Read<nlohmann::ordered_json>(deep).is_discarded());
  EXPECT_TRUE(F::Read(std::string(size_t{16} << 20, ' ') + "1").is_discarded());
}

// The depth count itself, on texts the parser would refuse anyway: a closing bracket with
// nothing open gives no credit for a deeper level after it, siblings do not add up, and an
// opening bracket left unclosed still counts. Each case beside its near miss, at a limit of 4.
TEST(JsonFields, TheDepthCountHoldsOnUnbalancedText) {
  const F::Limits four{1000, 4};
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {"]" + Nested(4), true},
      {"]" + Nested(5), false},
      {"}}}" + Nested(4, '{', '}'), true},
      {"}}}" + Nested(5, '{', '}'), false},
      {Nested(4) + "]" + Nested(4), true},
      {Nested(4) + "]" + Nested(5), false},
      {Nested(2) + "]]]" + Nested(5), false},
      {"[[[[", true},
      {"[[[[[", false},
      {"[{},{},{},{},{},{}]", true},
      {"[[[{}],[{}],[{}]]]", true},
      {"[[[[{}]]]]", false},
      {"[\"]]]]\"" + Nested(4), false},  // a closing bracket inside a string closes nothing
      {"[\"]]]]\"" + Nested(3), true},
  };
  for (const auto& c : cases) {
    const std::string why = F::CheckLimits(c.text, four);
    EXPECT_EQ(why.empty(), c.within) << c.text << ": " << why;
    if (!c.within) {
      EXPECT_NE(why.find("nested deeper than 4"), std::string::npos) << c.text << ": " << why;
    }
    // Within the limits none of them is JSON but the balanced ones, and the reader says which.
    std::string read;
    const json j = F::Read(c.text, &read, four);
    if (j.is_discarded()) {
      EXPECT_EQ(read, c.within ? F::NotJson : why) << c.text;
    }
  }
}

}  // namespace
