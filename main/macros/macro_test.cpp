#include "main/macros/macro.h"

#include <gtest/gtest.h>

#include "main/macros/macro_steps.h"

namespace Pylonar::Macros {
namespace {

using Json = nlohmann::ordered_json;
using K = MacroStep::Kinds;
using Mode = MacroSchedule::Modes;

MacroStep Step(K kind, int64_t delay = 0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0, std::string text = "") {
  return MacroStep(kind, a1, a2, a3, std::move(text), delay, false);
}

TEST(MacroStepTest, TimeoutRegionAndClickText) {
  for (auto [arg, ms] : std::vector<std::pair<int32_t, int64_t>>{{-5, 10000}, {0, 10000}, {1, 1000}, {60, 60000}, {61, 60000}}) {
    EXPECT_EQ(Step(K::CLICK_TEXT, 0, arg).TimeoutMs(), ms) << arg;
  }
  struct Case {
    const char* text;
    std::optional<MacroRegion> want;
  };
  for (const Case& c : std::vector<Case>{
           {"10, 20 ,300,  200", MacroRegion{10, 20, 300, 200}},
           {"abc,1,2,3,4", MacroRegion{1, 2, 3, 4}},
           {"-5,+7,3,4", MacroRegion{-5, 7, 3, 4}},
           {"1,2,3", std::nullopt},
           {"1,2,3,4,5", std::nullopt},
           {"1,2,0,4", std::nullopt},
           {"1,2,3,0", std::nullopt},
           {"1,2,3,99999999999", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(Step(K::WAIT_SCREEN, 0, 0, 0, 0, c.text).Region(), c.want) << c.text;
  }
  std::string joined = MacroStep::JoinText("OK", "5, 5, 100, 40");
  EXPECT_EQ(joined, std::string("OK\x1f") + "5, 5, 100, 40");
  MacroStep click = Step(K::CLICK_TEXT, 0, 0, 0, 0, joined);
  EXPECT_EQ(click.HeadText(), "OK");
  EXPECT_EQ(click.TailRegion(), (MacroRegion{5, 5, 100, 40}));
  MacroStep bare = Step(K::CLICK_TEXT, 0, 0, 0, 0, "OK");
  EXPECT_EQ(bare.HeadText(), "OK");
  EXPECT_FALSE(bare.TailRegion());
  EXPECT_EQ(MacroStep::JoinText("OK", std::nullopt), "OK");
  EXPECT_EQ(MacroStep::JoinText("OK", ""), "OK");

  EXPECT_EQ(Step(K::UI_CLICK, 0, 0, 0, 0, R"({"name":"Save"})").TextJson()["name"], "Save");
  EXPECT_EQ(Step(K::UI_CLICK, 0, 0, 0, 0, "[1,2]").TextJson(), Json::object());
  EXPECT_EQ(Step(K::UI_CLICK, 0, 0, 0, 0, "{broken").TextJson(), Json::object());
}

TEST(MacroStepTest, JsonKindsAndLenientNumbers) {
  // Kind: missing, lower case and unknown read as WAIT; a decimal text of a member is accepted.
  EXPECT_EQ(MacroStep::FromJson(Json::object()).Kind, K::WAIT);
  EXPECT_EQ(MacroStep::FromJson(Json{{"Kind", "key"}}).Kind, K::WAIT);
  EXPECT_EQ(MacroStep::FromJson(Json{{"Kind", "JUMP"}}).Kind, K::WAIT);
  EXPECT_EQ(MacroStep::FromJson(Json{{"Kind", "7"}}).Kind, K::WAIT);
  EXPECT_EQ(MacroStep::FromJson(Json{{"Kind", nullptr}}).Kind, K::WAIT);
  EXPECT_EQ(MacroStep::FromJson(Json{{"Kind", "4"}}).Kind, K::WAIT_SCREEN);
  EXPECT_EQ(MacroStep::FromJson(Json{{"Kind", "CLICK_TEXT"}}).Kind, K::CLICK_TEXT);
  EXPECT_THROW(MacroStep::FromJson(Json{{"Kind", 4}}), MacroFormatError);
  EXPECT_THROW(MacroStep::FromJson(Json{{"Text", 12}}), MacroFormatError);

  MacroStep s = MacroStep::FromJson(Json::parse(
      R"({"Kind":"POINTER","Arg1":12.9,"Arg2":-3e12,"Arg3":"x","Text":null,"DelayMs":1e30,"Disabled":1})"));
  EXPECT_EQ(s.Arg1, 12);
  EXPECT_EQ(s.Arg2, INT32_MIN);
  EXPECT_EQ(s.Arg3, 0);
  EXPECT_EQ(s.Text, "");
  EXPECT_EQ(s.DelayMs, INT64_MAX);
  EXPECT_FALSE(s.Disabled);

  // Written form: seven keys in order, Disabled only when set.
  MacroStep d(K::TEXT, 0, 0, 1, "hello", 250, true);
  Json j = d.ToJson();
  EXPECT_EQ(j.dump(), R"({"Kind":"TEXT","Arg1":0,"Arg2":0,"Arg3":1,"Text":"hello","DelayMs":250,"Disabled":true})");
  EXPECT_EQ(MacroStep::FromJson(j), d);
  EXPECT_FALSE(Step(K::KEY).ToJson().contains("Disabled"));
}

Macro Sample() {
  Macro m;
  m.Id = "2b1f3c4d-0000-4000-8000-000000000001";
  m.Name = "Log in";
  m.ScreenWidth = 1920;
  m.ScreenHeight = 1080;
  m.Steps = {Step(K::POINTER, 100, 10, 20, MacroStep::PtrMove), Step(K::TEXT, 200, 0, 0, 1, "user\n\"quoted\" \u00e9"),
             MacroStep(K::KEY, 13, 1, 0, "", 40, true)};
  m.Speed = 1.1f;
  return m;
}

TEST(MacroTest, JsonRoundTripWritesOnlyWhatIsSet) {
  Macro plain = Sample();
  Json j = plain.ToJson();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Name", "ScreenWidth", "ScreenHeight", "Steps", "Speed", "StepGapMs",
                                            "Repeat", "RepeatPauseMs"}));
  EXPECT_EQ(j["Speed"].dump(), "1.1");
  EXPECT_EQ(Macro::FromJson(Json::parse(j.dump())), plain);

  Macro full = Sample();
  full.FromHost = "Office PC";
  full.OnBar = true;
  full.JitterMs = 120;
  full.JitterPx = 4;
  full.Schedule = MacroSchedule{Mode::AT, 615, 0b0011111, 10, 0};
  full.ChainId = "other";
  full.ChainDelayMs = 2500;
  full.StepGapMs = 30;
  full.Repeat = 0;
  full.RepeatPauseMs = 0;
  Json fj = full.ToJson();
  keys.clear();
  for (auto& [k, v] : fj.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Name", "ScreenWidth", "ScreenHeight", "Steps", "Speed", "StepGapMs",
                                            "Repeat", "RepeatPauseMs", "FromHost", "OnBar", "JitterMs", "JitterPx",
                                            "Schedule", "ChainId", "ChainDelayMs"}));
  EXPECT_EQ(fj["Schedule"].dump(), R"({"Mode":"AT","AtMinute":615,"Days":31,"EveryMinutes":10,"SinceMs":0})");
  EXPECT_EQ(Macro::FromJson(Json::parse(fj.dump())), full);

  // A schedule of mode NONE is not written; the macro reads back without one.
  Macro none = Sample();
  none.Schedule = MacroSchedule{};
  EXPECT_FALSE(none.ToJson().contains("Schedule"));
  EXPECT_FALSE(Macro::FromJson(none.ToJson()).Schedule);
  EXPECT_EQ(Macro::FromJson(none.ToJson()).ScheduleOrNone(), MacroSchedule::None());
}

TEST(MacroTest, ReadingAppliesDefaultsAndRanges) {
  Macro m = Macro::FromJson(Json::object());
  EXPECT_EQ(m.Id.size(), 36u);
  EXPECT_NE(m.Id, Macro::FromJson(Json::object()).Id);
  EXPECT_EQ(Macro::FromJson(Json{{"Id", ""}}).Id.size(), 36u);
  EXPECT_EQ(m.Speed, 1.0f);
  EXPECT_EQ(m.Repeat, 1);
  EXPECT_EQ(m.RepeatPauseMs, 500);
  EXPECT_EQ(m.ChainDelayMs, 1000);
  EXPECT_EQ(m.StepGapMs, 0);
  EXPECT_TRUE(m.Steps.empty());

  Macro r = Macro::FromJson(Json::parse(R"({"Id":"a","Speed":20,"Repeat":123456,"RepeatPauseMs":-4,"StepGapMs":90000,
      "JitterMs":9999,"JitterPx":500,"ChainDelayMs":70000,"OnBar":"yes","Schedule":[1],
      "Steps":[{"Kind":"WAIT","DelayMs":5}, 7, "x", {"Kind":"KEY"}]})"));
  EXPECT_EQ(r.Speed, 8.0f);
  EXPECT_EQ(r.Repeat, 9999);
  EXPECT_EQ(r.RepeatPauseMs, 0);
  EXPECT_EQ(r.StepGapMs, 60000);
  EXPECT_EQ(r.JitterMs, 5000);
  EXPECT_EQ(r.JitterPx, 100);
  EXPECT_EQ(r.ChainDelayMs, 60000);
  EXPECT_FALSE(r.OnBar);
  EXPECT_FALSE(r.Schedule);
  EXPECT_EQ(r.Steps.size(), 2u);  // non-object elements are skipped
  EXPECT_EQ(Macro::FromJson(Json{{"Speed", -1}}).Speed, 0.0f);
  // A wrongly typed repeat count keeps its default instead of meaning "repeat until stopped".
  EXPECT_EQ(Macro::FromJson(Json{{"Repeat", "3"}}).Repeat, 1);
  EXPECT_THROW(Macro::FromJson(Json{{"Name", 5}}), MacroFormatError);
  EXPECT_THROW(Macro::FromJson(Json::parse(R"({"Steps":[{"Kind":3}]})")), MacroFormatError);
}

TEST(MacroTest, DelaysAndTotal) {
  Macro m;
  m.Steps = {Step(K::KEY, 300), Step(K::KEY, 400), Step(K::WAIT, 90000), Step(K::WAIT_SCREEN, 5000),
             Step(K::POINTER, 1000), MacroStep(K::WAIT, 0, 0, 0, "", 700, true), Step(K::WAIT, -5)};
  // Recorded pauses: none before step 0, WAIT limited to 60 s, WAIT_SCREEN none, disabled none.
  std::vector<int64_t> want{0, 400, 60000, 0, 1000, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.DelayBefore(i), want[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(m.TotalMs(), 61400);
  EXPECT_EQ(m.DelayBefore(7), 0);
  EXPECT_EQ(m.DelayBefore(-1), 0);

  // Speed divides recorded pauses in single precision, truncated.
  m.Speed = 3;
  EXPECT_EQ(m.DelayBefore(1), 133);
  EXPECT_EQ(m.DelayBefore(2), 60000);  // WAIT keeps its own pause
  m.Speed = 0;
  EXPECT_EQ(m.DelayBefore(1), 0);
  EXPECT_EQ(m.TotalMs(), 60000);

  // A fixed gap replaces every recorded pause but the first step's, WAIT's and WAIT_SCREEN's.
  m.Speed = 1;
  m.StepGapMs = 250;
  want = {0, 250, 60000, 0, 250, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.DelayBefore(i), want[static_cast<size_t>(i)]) << i;
  m.StepGapMs = 0;

  // Step 0 has a pause only when it is a WAIT; huge recorded pauses saturate.
  Macro w;
  w.Steps = {Step(K::WAIT, 1500), Step(K::KEY, INT64_MAX)};
  w.Speed = 0.001f;
  EXPECT_EQ(w.DelayBefore(0), 1500);
  EXPECT_EQ(w.DelayBefore(1), 60000);
}

TEST(MacroTest, CheckScreen) {
  Macro m = Sample();  // 1920 x 1080 with a pointer step
  EXPECT_EQ(m.CheckScreen(1920, 1200), 2);
  EXPECT_EQ(m.CheckScreen(1280, 720), 0);
  EXPECT_EQ(m.CheckScreen(1920, 1110), 0);  // within 3 %
  EXPECT_EQ(m.CheckScreen(0, 720), 0);
  Macro keys = m;
  keys.Steps = {Step(K::KEY)};
  EXPECT_EQ(keys.CheckScreen(800, 1600), 0);
  Macro unknown = m;
  unknown.ScreenHeight = 0;
  EXPECT_EQ(unknown.CheckScreen(800, 1600), 0);
  Macro copied = m;
  copied.FromHost = "Laptop";
  EXPECT_EQ(copied.CheckScreen(1920, 1080), 1);
  EXPECT_EQ(copied.CheckScreen(0, 0), 1);
}

TEST(MacroScheduleTest, JsonReadingLimits) {
  MacroSchedule s = MacroSchedule::FromJson(Json::object());
  EXPECT_EQ(s, MacroSchedule::None());
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"AtMinute", 2000}}).AtMinute, 1439);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"AtMinute", -3}}).AtMinute, 0);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"EveryMinutes", 0}}).EveryMinutes, 1);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"EveryMinutes", 99999}}).EveryMinutes, 10080);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"Days", 255}}).Days, 127);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"Mode", "EVERY"}}).Mode, Mode::EVERY);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"Mode", "2"}}).Mode, Mode::AFTER);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"Mode", "every"}}).Mode, Mode::NONE);
  EXPECT_EQ(MacroSchedule::FromJson(Json{{"Mode", nullptr}}).Mode, Mode::NONE);
  EXPECT_THROW(MacroSchedule::FromJson(Json{{"Mode", 1}}), MacroFormatError);
  MacroSchedule e{Mode::EVERY, 0, 3, 45, 1767225600000};
  EXPECT_EQ(MacroSchedule::FromJson(e.ToJson()), e);
}

// Unix ms of a wall-clock time in a zone (the time must exist and be unique there).
int64_t At(const char* zone, int y, unsigned mo, unsigned d, int h, int mi) {
  auto local = date::local_days(date::year(y) / mo / d) + std::chrono::hours(h) + std::chrono::minutes(mi);
  return date::locate_zone(zone)->to_sys(local).time_since_epoch().count() * 1000;
}

std::string Wall(const char* zone, std::optional<int64_t> ms) {
  if (!ms) return "none";
  auto t = date::make_zoned(zone, date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(*ms)));
  return date::format("%F %H:%M", date::floor<std::chrono::minutes>(t.get_local_time())) + " " +
         t.get_info().abbrev;
}

TEST(MacroScheduleTest, NextRunAtTimeOfDay) {
  const char* berlin = "Europe/Berlin";
  const date::time_zone* z = date::locate_zone(berlin);
  MacroSchedule nine{Mode::AT, 540, 0, 10, 0};
  EXPECT_EQ(Wall(berlin, nine.NextRun(At(berlin, 2026, 6, 10, 8, 59), z)), "2026-06-10 09:00 CEST");
  EXPECT_EQ(Wall(berlin, nine.NextRun(At(berlin, 2026, 6, 10, 9, 0), z)), "2026-06-11 09:00 CEST");

  // Only Sunday (bit 6): from Wednesday 2026-06-10, the coming Sunday; from Sunday after the
  // time, the Sunday a week later (the eighth day looked at).
  MacroSchedule sunday{Mode::AT, 540, 1 << 6, 10, 0};
  EXPECT_EQ(Wall(berlin, sunday.NextRun(At(berlin, 2026, 6, 10, 12, 0), z)), "2026-06-14 09:00 CEST");
  EXPECT_EQ(Wall(berlin, sunday.NextRun(At(berlin, 2026, 6, 14, 10, 0), z)), "2026-06-21 09:00 CEST");
  MacroSchedule monday{Mode::AT, 540, 1, 10, 0};
  EXPECT_EQ(Wall(berlin, monday.NextRun(At(berlin, 2026, 6, 14, 10, 0), z)), "2026-06-15 09:00 CEST");

  // Across the spring change (2026-03-29, 02:00 -> 03:00): 09:00 stays 09:00 local, 23 hours
  // after the day before's; 02:30 does not exist that night and runs at 03:30.
  auto before = nine.NextRun(At(berlin, 2026, 3, 28, 10, 0), z);
  EXPECT_EQ(Wall(berlin, before), "2026-03-29 09:00 CEST");
  EXPECT_EQ(*before - *nine.NextRun(At(berlin, 2026, 3, 27, 10, 0), z), 23 * 3600000LL);
  MacroSchedule half2{Mode::AT, 150, 0, 10, 0};
  EXPECT_EQ(Wall(berlin, half2.NextRun(At(berlin, 2026, 3, 28, 12, 0), z)), "2026-03-29 03:30 CEST");
  EXPECT_EQ(Wall(berlin, half2.NextRun(At(berlin, 2026, 3, 29, 12, 0), z)), "2026-03-30 02:30 CEST");

  // Across the autumn change (2026-10-25, 03:00 -> 02:00): 02:30 happens twice and runs at
  // its first pass, in summer time; once that has passed, the next run is the next day's.
  EXPECT_EQ(Wall(berlin, half2.NextRun(At(berlin, 2026, 10, 24, 12, 0), z)), "2026-10-25 02:30 CEST");
  EXPECT_EQ(*half2.NextRun(At(berlin, 2026, 10, 24, 12, 0), z), At("UTC", 2026, 10, 25, 0, 30));
  EXPECT_EQ(Wall(berlin, half2.NextRun(At("UTC", 2026, 10, 25, 0, 45), z)), "2026-10-26 02:30 CET");
  auto autumn = nine.NextRun(At(berlin, 2026, 10, 24, 10, 0), z);
  EXPECT_EQ(*autumn - *nine.NextRun(At(berlin, 2026, 10, 23, 10, 0), z), 25 * 3600000LL);

  // New York: 2026-03-08 02:00 -> 03:00 and 2026-11-01 02:00 -> 01:00.
  const char* ny = "America/New_York";
  const date::time_zone* nz = date::locate_zone(ny);
  MacroSchedule two15{Mode::AT, 135, 0, 10, 0};
  EXPECT_EQ(Wall(ny, two15.NextRun(At(ny, 2026, 3, 7, 23, 0), nz)), "2026-03-08 03:15 EDT");
  MacroSchedule one30{Mode::AT, 90, 0, 10, 0};
  EXPECT_EQ(Wall(ny, one30.NextRun(At(ny, 2026, 10, 31, 23, 0), nz)), "2026-11-01 01:30 EDT");
  EXPECT_EQ(*one30.NextRun(At(ny, 2026, 10, 31, 23, 0), nz), At("UTC", 2026, 11, 1, 5, 30));
}

TEST(MacroScheduleTest, NextRunUsesTheLocalZoneWhenNoneIsGiven) {
  ::setenv("TZ", "America/New_York", 1);
  MacroSchedule nine{Mode::AT, 540, 0, 10, 0};
  int64_t now = At("America/New_York", 2026, 6, 10, 8, 0);
  EXPECT_EQ(nine.NextRun(now), At("America/New_York", 2026, 6, 10, 9, 0));
  ::setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(nine.NextRun(now), At("Europe/Berlin", 2026, 6, 11, 9, 0));
}

TEST(MacroScheduleTest, NextRunAfterAndEvery) {
  // Minute-based schedules count real time: a daylight-saving change does not move them.
  const date::time_zone* z = date::locate_zone("Europe/Berlin");
  int64_t since = At("Europe/Berlin", 2026, 3, 29, 1, 55);
  int64_t min = 60000;
  MacroSchedule after{Mode::AFTER, 540, 0, 10, since};
  EXPECT_EQ(after.NextRun(since + 5 * min, z), since + 10 * min);
  EXPECT_EQ(Wall("Europe/Berlin", after.NextRun(since + 5 * min, z)), "2026-03-29 03:05 CEST");
  EXPECT_EQ(after.NextRun(since + 10 * min, z), std::nullopt);
  EXPECT_EQ(after.NextRun(since + 11 * min, z), std::nullopt);

  MacroSchedule every{Mode::EVERY, 540, 0, 10, since};
  EXPECT_EQ(every.NextRun(since - 1, z), since + 10 * min);
  EXPECT_EQ(every.NextRun(since, z), since + 10 * min);
  EXPECT_EQ(every.NextRun(since + 10 * min, z), since + 20 * min);
  EXPECT_EQ(every.NextRun(since + 10 * min - 1, z), since + 10 * min);
  MacroSchedule broken{Mode::EVERY, 540, 0, 0, since};
  EXPECT_EQ(broken.NextRun(since, z), std::nullopt);
  // Stored start times at the ends of the range give none instead of overflowing.
  MacroSchedule huge{Mode::EVERY, 540, 0, 10080, INT64_MAX - 5};
  EXPECT_EQ(huge.NextRun(INT64_MAX - 1, z), std::nullopt);
  MacroSchedule low{Mode::EVERY, 540, 0, 1, INT64_MIN};
  EXPECT_EQ(low.NextRun(INT64_MAX - 1, z), std::nullopt);
  MacroSchedule afterHuge{Mode::AFTER, 540, 0, 10, INT64_MAX - 5};
  EXPECT_EQ(afterHuge.NextRun(0, z), std::nullopt);
  EXPECT_EQ(MacroSchedule::None().NextRun(0, z), std::nullopt);
}

}  // namespace
}  // namespace Pylonar::Macros
