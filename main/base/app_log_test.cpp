/*
 * Checks the log and crash file by calling App and reading back what lands in the data folder. The
 * cases cover a missing or blocked target, the line format, the byte-order mark, nested
 * exceptions, concurrent writers and support mode. The concurrent cases use long payloads with a
 * recognisable pattern, so a lost, doubled or interleaved write shows up as a wrong count or a
 * broken run.
 */
#include "main/base/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "main/base/storage.h"
#include "testsupport/test_env.h"

namespace {
namespace fs = std::filesystem;
using Pylonar::Base::App;
using Pylonar::Base::Storage;
namespace T = Pylonar::Tests;

const std::string Bom = "\xEF\xBB\xBF";
fs::path LogFile() { return Storage::DataFolder() / App::LogName; }
fs::path CrashFile() { return Storage::DataFolder() / App::CrashName; }

std::vector<std::string> Lines(std::string text) {
  // rfind with position 0 can match only at the very start, so this strips a leading mark and
  // leaves one found later in place.
  if (text.rfind(Bom, 0) == 0) text.erase(0, Bom.size());
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// "yyyy-MM-dd HH:mm:ss.fff | " at the start of the line.
bool HasStamp(const std::string& l) {
  // In the shape, 'd' stands for a digit and other characters must match exactly. It is 26
  // characters long: 23 of time stamp and 3 of separator.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd | ";
  if (l.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(l[i])) : l[i] != shape[i]) return false;
  }
  return true;
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(AppLog, CallsWithoutAFolderNeverThrowAndLaterCallsWrite) {
  // The case depends on starting without a data folder, since Append can create a file but not the
  // folder around it.
  ASSERT_FALSE(fs::exists(Storage::DataFolder()));
  EXPECT_NO_THROW(App::Log("before the data folder exists"));
  EXPECT_NO_THROW(App::LogException(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(fs::exists(Storage::DataFolder())) << "logging creates no folder";

  fs::create_directories(Storage::DataFolder());
  // The file's place taken by a folder (as good as locked): the line is lost, quietly.
  fs::create_directories(LogFile());
  // Opening a folder for writing fails, so Append returns false and Log drops the line.
  EXPECT_NO_THROW(App::Log("lost"));
  fs::remove(LogFile());
  App::Log("kept");
  auto lines = Lines(T::ReadFile(LogFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST(AppLog, LineFormatAndByteOrderMarkOnce) {
  fs::create_directories(Storage::DataFolder());
  App::Log("first");
  App::Log(std::string_view("two\twords"));
  App::Log(nullptr);
  std::string text = T::ReadFile(LogFile());
  EXPECT_EQ(text.rfind(Bom, 0), 0u);
  EXPECT_EQ(Count(text, Bom), 1u);
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_TRUE(HasStamp(l)) << l;
  EXPECT_TRUE(lines[0].ends_with(" | first"));
  EXPECT_TRUE(lines[1].ends_with(" | two\twords"));
  EXPECT_TRUE(lines[2].ends_with(" | ")) << "a null message still writes stamp and separator";
}

TEST(AppLog, ExistingFileGetsNoByteOrderMark) {
  // The file already has content, so its size is not zero and Append adds no mark.
  T::WriteFile(LogFile(), "old line\n");
  App::Log("new");
  std::string text = T::ReadFile(LogFile());
  EXPECT_EQ(text.rfind("old line\n", 0), 0u);
  EXPECT_EQ(Count(text, Bom), 0u);
}

TEST(AppLog, LinesFromManyThreadsStayWhole) {
  fs::create_directories(Storage::DataFolder());
  constexpr int Threads = 8, Each = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t] {
      // A message looks like "t3-17:" followed by 3000 times 'd', so the letter run can be checked
      // against the thread number in front.
      for (int i = 0; i < Each; ++i) App::Log("t" + std::to_string(t) + "-" + std::to_string(i) + ":" + std::string(3000, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines(T::ReadFile(LogFile()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * Each));
  std::vector<int> per(Threads);
  for (const auto& l : lines) {
    ASSERT_TRUE(HasStamp(l)) << l.substr(0, 80);
    // Skips the 26 characters of stamp and separator that HasStamp has just checked.
    std::string msg = l.substr(26);
    ASSERT_GE(msg.size(), 3000u);
    ASSERT_EQ(msg[0], 't');
    // Reading a single digit is enough while Threads stays at 10 or below.
    int t = msg[1] - '0';
    ASSERT_TRUE(t >= 0 && t < Threads) << msg.substr(0, 20);
    EXPECT_EQ(msg.substr(msg.size() - 3000), std::string(3000, static_cast<char>('a' + t))) << msg.substr(0, 20);
    EXPECT_EQ(msg[msg.size() - 3001], ':');
    ++per[static_cast<size_t>(t)];
  }
  for (int n : per) EXPECT_EQ(n, Each);
}

TEST(AppLog, CrashEntriesCarryTypeMessageAndInnerExceptions) {
  fs::create_directories(Storage::DataFolder());
  App::LogException(std::exception_ptr());  // ignored
  EXPECT_FALSE(fs::exists(CrashFile()));
  try {
    try {
      throw std::out_of_range("inner cause");
    } catch (...) {
      // Throws the outer error with the current one attached, which is the form Describe unwinds
      // through rethrow_if_nested.
      std::throw_with_nested(std::runtime_error("outer failure"));
    }
  } catch (...) {
    App::LogException(std::current_exception());
  }
  // An int is not a std::exception, so this takes the catch-all branch of LogException.
  App::LogException(std::make_exception_ptr(42));
  std::string text = T::ReadFile(CrashFile());
  EXPECT_EQ(text.rfind(Bom, 0), 0u);
  // Checks just part of the name, because throw_with_nested throws a type derived from
  // runtime_error and that derived type's name is what gets written. The inner exception keeps its
  // plain type, so it is matched in full below.
  EXPECT_NE(text.find("runtime_error"), std::string::npos) << text;
  EXPECT_NE(text.find("outer failure"), std::string::npos);
  EXPECT_NE(text.find("std::out_of_range: inner cause"), std::string::npos) << text;
  EXPECT_LT(text.find("outer failure"), text.find("inner cause"));
  EXPECT_NE(text.find("not a std::exception"), std::string::npos);
  EXPECT_FALSE(fs::exists(LogFile())) << "crash entries go to their own file";
}

TEST(AppLog, CrashEntriesWrittenAtOnceAreAllKept) {
  fs::create_directories(Storage::DataFolder());
  constexpr int Threads = 6, Each = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < Each; ++i) {
        App::LogException(std::runtime_error("crash " + std::to_string(t) + "/" + std::to_string(i) + " " + std::string(2000, 'z')));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = T::ReadFile(CrashFile());
  for (int t = 0; t < Threads; ++t) {
    for (int i = 0; i < Each; ++i) {
      // The trailing " z" closes the number, so "crash 1/1" does not also match "crash 1/10".
      EXPECT_EQ(Count(text, "crash " + std::to_string(t) + "/" + std::to_string(i) + " z"), 1u) << t << "/" << i;
    }
  }
  // A run of z counts only when the end marker follows directly, which gives 6 * 40 = 240 matches
  // if no entry was split.
  EXPECT_EQ(Count(text, std::string(2000, 'z') + "\n----"), static_cast<size_t>(Threads * Each)) << "entries stay whole";
}

TEST(AppLog, SupportModeKeepsTheDataFolderWhenInstalled) {
  // Support mode alone changes no path or name; Storage::Portable() must be true as well.
  App::SetSupportMode(true);
  EXPECT_EQ(App::LogFolder(), Storage::DataFolder());
  EXPECT_EQ(App::LogFileName(), App::LogName);
  EXPECT_EQ(App::CrashFileName(), App::CrashName);
}

}  // namespace
