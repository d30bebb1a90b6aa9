// A browser session's extras over a recording channel: made once, and the browser's words for
// them executed only as far as the session shares this PC's clipboard and files.
#include "main/webremote/session_extras.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What the extras put on the channel: queued messages and sure ones, by type.
struct Channel {
  std::mutex mu;
  std::vector<Json> queued, sure;

  SessionExtras::Channel Make() {
    SessionExtras::Channel c;
    c.queue = [this](const Json& j) {
      std::lock_guard lock(mu);
      queued.push_back(j);
      return true;
    };
    c.queueSure = [this](Json j) {
      std::lock_guard lock(mu);
      sure.push_back(std::move(j));
    };
    c.bytes = [](const uint8_t*, size_t) { return true; };
    c.buffered = [] { return int64_t{0}; };
    c.relayed = [] { return false; };
    c.ended = [] { return false; };
    return c;
  }
  size_t Count(const std::vector<Json>& of, const char* type) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& j : of) n += j.value(ExtrasWire::KindKey, "") == type;
    return n;
  }
};

// Extras with a clipboard of the test's own that holds `text`.
std::shared_ptr<WebExtras> Extras(Channel& c, const std::string& text) {
  ClipboardShare::Desktop d;
  d.sequence = [] { return 1u; };
  d.readText = [text] { return std::optional<std::string>(text); };
  d.readFiles = [] { return std::optional<std::vector<std::string>>(); };
  d.writeText = [](const std::string&) {};
  auto channel = c.Make();
  return std::make_shared<WebExtras>("Browser", channel.queue, channel.bytes, d);
}

TEST(SessionExtras, TheyAreMadeOnceAndTheirWordsAreTakenEvenBefore) {
  Channel c;
  SessionExtras extras;
  // Before the first hello the words are the extras' all the same: they reach nothing else.
  EXPECT_TRUE(extras.Execute(ExtrasWire::FileListKind, Json::object()));
  EXPECT_TRUE(extras.Execute(ExtrasWire::AudioSwitchKind, Json::object()));
  EXPECT_FALSE(extras.Execute("key", Json::object()));
  EXPECT_EQ(extras.Get(), nullptr);
  int made = 0;
  auto make = [&] {
    ++made;
    return Extras(c, "copied");
  };
  auto first = extras.Make("Browser", {true, true}, c.Make(), make);
  auto second = extras.Make("Browser", {false, false}, c.Make(), make);
  EXPECT_EQ(first, second);
  EXPECT_EQ(made, 1);
  // The first making's sharing holds.
  EXPECT_TRUE(first->Sending().ToOwner);
  EXPECT_FALSE(first->Clipboard().WatcherOff);
  extras.Stop();
  EXPECT_TRUE(first->Stopped());
}

TEST(SessionExtras, ThisPcsClipboardAndFilesGoOnlyWhereTheSessionSharesThem) {
  const fs::path missing = fs::temp_directory_path() / ("pylonar-missing-" + std::to_string(getpid()));
  struct Case {
    const char* what;
    bool clipboard, files;
  } cases[] = {{"the owner's own browser", true, true}, {"a restricted session", false, false}, {"a support session", true, false}};
  for (const auto& c : cases) {
    Channel ch;
    SessionExtras extras;
    extras.Make("Browser", {c.clipboard, c.files}, ch.Make(), [&] { return Extras(ch, "copied"); });
    EXPECT_TRUE(extras.Execute(ExtrasWire::ClipboardRequestKind, Json::object()));
    EXPECT_TRUE(extras.Execute(ExtrasWire::FileListKind, Json{{ExtrasWire::PathKey, ""}}));
    EXPECT_TRUE(extras.Execute(ExtrasWire::FileGetKind, Json{{ExtrasWire::PathKey, missing.string()}}));
    EXPECT_TRUE(extras.Execute(ExtrasWire::SendCancelKind, Json{{ExtrasWire::IdKey, 1}}));
    if (c.files) {
      // A file that cannot start is told once, with its path.
      ASSERT_TRUE(Tests::WaitUntil([&] { return ch.Count(ch.sure, ExtrasWire::SendFailedKind) == 1; })) << c.what;
      std::lock_guard lock(ch.mu);
      EXPECT_EQ(ch.sure.at(0).value(ExtrasWire::PathKey, ""), missing.string());
    }
    extras.Stop();
    EXPECT_EQ(ch.Count(ch.queued, ExtrasWire::ClipboardKind), c.clipboard ? 1u : 0u) << c.what;
    EXPECT_EQ(ch.Count(ch.queued, ExtrasWire::FileListKind), c.files ? 1u : 0u) << c.what;
    EXPECT_EQ(ch.Count(ch.sure, ExtrasWire::SendFailedKind), c.files ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace Pylonar::Web
