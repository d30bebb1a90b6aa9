/*
 * Drives SupportFiles through recording callbacks, with no real session, window or helper behind
 * it. The rig's ask and sendFile hand out futures whose promises it keeps, so a test decides when
 * the person answers or a send ends, and so fixes the order of events across threads. The usual
 * course is to make a rig, offer or send, wait on `acted` until the expected count is reached,
 * settle a promise, then compare what was queued for the helper and which lines the windows got.
 * Tables cover the limits of ids and sizes and the translation into the channel's words.
 */
#include "main/webremote/support/support_files.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/webremote/web_extras.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
using Tests::WaitUntil;
using Web::ExtrasWire;
using Web::WebExtras;

// 64 bits wide so that 2048 * MiB, which is 2147483648 and equals DirectOfferLimit, does not
// overflow an int. 100 * MiB is 104857600, exactly RelayedOfferLimit.
constexpr int64_t MiB = 1 << 20;

// The session and the windows around one SupportFiles: what was queued to the helper, what
// the extras were asked to do, and the lines the chat window got, in order. `acted` is raised
// after each of them, and at each look at whether the session ended (an answered offer looks
// once it has left the pending ones).
struct Rig : std::enable_shared_from_this<Rig> {
  // Guards the containers below, which the files' threads fill while the test reads them.
  std::mutex mu;
  Tests::EventCount acted;
  std::vector<Json> queued;
  std::vector<std::string> lines;
  std::vector<std::string> asked;
  std::vector<std::pair<uint32_t, std::string>> accepted;
  std::vector<std::string> sendStarts;
  // One promise for each sendFile call, at the same index as its path in sendStarts.
  std::vector<std::shared_ptr<std::promise<std::optional<std::string>>>> sendResults;
  // Keyed by file name: asking again under the same name replaces the earlier promise, so offers
  // that wait together in one rig need different names.
  std::map<std::string, std::shared_ptr<std::promise<std::string>>> answers;
  // Read by callbacks without the mutex, hence atomic.
  std::atomic<bool> relayed{false}, ended{false};
  bool askThrows = false;

  // The lock ends before `acted` is raised, because the conditions the tests wait on take the same
  // mutex.
  void Line(const std::string& s) {
    {
      std::lock_guard lock(mu);
      lines.push_back(s);
    }
    acted.Add();
  }
  // Gives a copy, so a test can compare and index it while callbacks go on adding.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::vector<Json> Queued() {
    std::lock_guard lock(mu);
    return queued;
  }
  size_t Asked() {
    std::lock_guard lock(mu);
    return asked.size();
  }
  // The question must have been asked already, as `at` throws for an unknown name; tests wait on
  // Asked() first. The promise is settled outside the lock, since the thread it wakes goes on to
  // callbacks that take the mutex. Each question can be answered once: a second set_value would
  // throw.
  void Answer(const std::string& name, const std::string& word) {
    std::shared_ptr<std::promise<std::string>> p;
    {
      std::lock_guard lock(mu);
      p = answers.at(name);
    }
    p->set_value(word);
  }
  // `i` counts the sendFile calls from 0, so a test first waits until sendStarts holds i + 1
  // entries. No error means the bytes went, a text means the send failed.
  void FinishSend(size_t i, std::optional<std::string> error) {
    std::shared_ptr<std::promise<std::optional<std::string>>> p;
    {
      std::lock_guard lock(mu);
      p = sendResults.at(i);
    }
    p->set_value(std::move(error));
  }

  // The callbacks keep the rig: the files' threads may outlive the test body.
  std::shared_ptr<SupportFiles> Make(bool filesOff = false) {
    // Works only on a rig owned by a shared_ptr, which is why the tests create it with make_shared
    // and then use a reference.
    auto keep = shared_from_this();
    SupportFiles::Session s;
    s.ended = [this, keep] {
      acted.Add();
      return ended.load();
    };
    s.relayed = [this, keep] { return relayed.load(); };
    s.queueSure = [this, keep](Json m) {
      {
        std::lock_guard lock(mu);
        queued.push_back(std::move(m));
      }
      acted.Add();
    };
    s.hasExtras = [] { return true; };
    s.sendFile = [this, keep](const std::string& path, std::function<void(int)> progress) {
      auto p = std::make_shared<std::promise<std::optional<std::string>>>();
      // Its progress is shown before the start is recorded: a start seen comes with its line.
      progress(50);
      {
        std::lock_guard lock(mu);
        // Path and promise are added under one lock: whoever sees the start can finish that send
        // at once.
        sendStarts.push_back(path);
        sendResults.push_back(p);
      }
      acted.Add();
      // The future stays open until FinishSend, which holds the file in the sending state for as
      // long as a test needs.
      return p->get_future();
    };
    s.accept = [this, keep](uint32_t id, const std::string& name, int64_t) {
      {
        std::lock_guard lock(mu);
        accepted.emplace_back(id, name);
      }
      acted.Add();
    };
    SupportFiles::Ui ui;
    // Window calls become lines in one list, so their order across different callbacks can be
    // compared. begin("send-1", "one.txt", true), for example, gives "begin send-1 one.txt own".
    // The lines for end and close leave out their text argument.
    ui.status = [this, keep](const std::string& t) { Line("status " + t); };
    ui.begin = [this, keep](const std::string& k, const std::string& n, bool own) {
      Line("begin " + k + " " + n + (own ? " own" : ""));
    };
    ui.progress = [this, keep](const std::string& k, int p) { Line("progress " + k + " " + std::to_string(p)); };
    ui.end = [this, keep](const std::string& k, const std::string&, bool, const std::string& path) {
      Line("end " + k + " " + path);
    };
    ui.close = [this, keep](const std::string& k, const std::string&) { Line("close " + k); };
    ui.chat = [this, keep](const std::string& t) { Line("chat " + t); };
    // The cancelled check is not used: a question whose offer was withdrawn stays open here until
    // the test answers it.
    SupportFiles::Ask ask = [this, keep](const std::string& name, int64_t, std::function<bool()>) {
      // Thrown before anything is recorded, so a failed question does not count in Asked().
      if (askThrows) throw std::runtime_error("no window");
      auto p = std::make_shared<std::promise<std::string>>();
      {
        std::lock_guard lock(mu);
        asked.push_back(name);
        answers[name] = p;
      }
      acted.Add();
      return p->get_future();
    };
    return std::make_shared<SupportFiles>(std::move(s), std::move(ui), std::move(ask), filesOff);
  }
};

Json Offer(uint32_t id, const std::string& name, std::optional<int64_t> size) {
  Json m{{"type", SupportFiles::OfferKind}, {"id", id}, {"name", name}};
  // Without a size the member is left out altogether, which is how the tests make an offer that
  // announces none.
  if (size) m["size"] = *size;
  return m;
}

// An id is a whole number within 32 bits, whether the message's reader took it as unsigned
// (a plain number in the text) or as signed; each bound beside its near miss.
TEST(SupportFiles, AnIdIsAWholeNumberWithin32Bits) {
  // 4294967296 is one past the largest 32-bit value and would become 0 if merely cut down;
  // 18446744073709551615 would turn into -1 if read as signed. 1.0 is refused although its value
  // is whole, because the parser stores it as a floating-point number.
  const struct {
    const char* text;
    std::optional<uint32_t> id;
  } parsed[] = {{R"({"id":0})", 0u},
                {R"({"id":4294967295})", 4294967295u},
                {R"({"id":4294967296})", std::nullopt},
                {R"({"id":18446744073709551615})", std::nullopt},
                {R"({"id":-1})", std::nullopt},
                {R"({"id":1.0})", std::nullopt},
                {R"({"id":"5"})", std::nullopt},
                {R"({})", std::nullopt}};
  for (const auto& c : parsed) {
    const Json m = Json::parse(c.text);
    EXPECT_EQ(SupportFiles::ReadId(m), c.id) << c.text;
  }
  // The parser stores a non-negative whole number as unsigned, so the table above never reaches a
  // signed non-negative id. Building the message from an int64_t does, and the assertion in the
  // loop makes sure of it.
  const struct {
    int64_t value;
    std::optional<uint32_t> id;
  } signedIds[] = {{0, 0u}, {4294967295, 4294967295u}, {4294967296, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : signedIds) {
    const Json m = {{"id", c.value}};
    ASSERT_FALSE(m["id"].is_number_unsigned());
    EXPECT_EQ(SupportFiles::ReadId(m), c.id) << c.value;
  }
}

TEST(SupportFiles, OffersOutsideTheLimitAreRefusedAtOnce) {
  struct Case {
    bool relayed;
    std::optional<int64_t> size;
    bool asked;
  };
  // Both limits are inclusive: exactly 100 MiB over a relay and exactly 2048 MiB directly are
  // still asked about, while one byte more than the latter is refused. 200 MiB shows that the
  // connection decides, as it is refused over a relay and asked about directly. An empty file is a
  // valid offer; a negative or absent size is not.
  const Case cases[] = {
      {true, 200 * MiB, false},  {false, 200 * MiB, true},     {true, 100 * MiB, true},
      {false, 2048 * MiB, true}, {false, 2048 * MiB + 1, false}, {false, std::nullopt, false},
      {false, -5, false},        {false, 0, true},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so the counts of questions and messages start at zero although id
    // and name repeat.
    auto rigRig = std::make_shared<Rig>();
  Rig& rig = *rigRig;
    rig.relayed = c.relayed;
    auto files = rig.Make();
    files->OfferFile(Offer(7, "a.txt", c.size));
    const std::string what = std::string(c.relayed ? "relayed " : "direct ") + (c.size ? std::to_string(*c.size) : "none");
    if (c.asked) {
      ASSERT_TRUE(rig.acted.WaitUntil([&] { return rig.Asked() == 1; })) << what;
      EXPECT_TRUE(rig.Queued().empty()) << what;
      // Running out of time is an answer too: the helper still gets its one message.
      rig.Answer("a.txt", SupportFiles::TimeoutWord);
      ASSERT_TRUE(rig.acted.WaitUntil([&] { return rig.Queued().size() == 1; })) << what;
    } else {
      // Checked without waiting: the refusal has to be queued by the time OfferFile returns.
      ASSERT_EQ(rig.Queued().size(), 1u) << what;
      EXPECT_EQ(rig.Queued()[0]["reason"], SupportFiles::SizeReason) << what;
      EXPECT_EQ(rig.Asked(), 0u) << what;
    }
  }
}

TEST(SupportFiles, AFifthWaitingOfferIsRefusedUntilOneIsAnswered) {
  auto rigRig = std::make_shared<Rig>();
  Rig& rig = *rigRig;
  auto files = rig.Make();
  // Four offers take up every place MaxPending gives.
  for (uint32_t id = 1; id <= 4; ++id) files->OfferFile(Offer(id, "f" + std::to_string(id), 10));
  ASSERT_TRUE(rig.acted.WaitUntil([&] { return rig.Asked() == 4; }));
  files->OfferFile(Offer(5, "f5", 10));
  // Id 2 is still waiting. With the places full, its repeat is refused in the same way as a new
  // id.
  files->OfferFile(Offer(2, "again", 10));
  ASSERT_EQ(rig.Queued().size(), 2u);
  for (const auto& m : rig.Queued()) {
    EXPECT_EQ(m["type"], SupportFiles::RefusedKind);
    EXPECT_EQ(m["reason"], SupportFiles::TooManyReason);
  }
  rig.Answer("f1", SupportFiles::AcceptWord);
  // It leaves the pending ones, and its answer to the helper follows the two refusals.
  ASSERT_TRUE(rig.acted.WaitUntil([&] { return files->Pending() == 3 && rig.Queued().size() == 3; }));
  files->OfferFile(Offer(6, "f6", 10));
  ASSERT_TRUE(rig.acted.WaitUntil([&] { return rig.Asked() == 5; })) << "a place came free";
  // The accepted one went to the extras, then its answer to the helper.
  std::lock_guard lock(rig.mu);
  ASSERT_EQ(rig.accepted.size(), 1u);
  EXPECT_EQ(rig.accepted[0].first, 1u);
  // f6 has no answer yet, so the acceptance of id 1 is the last message queued. The comparison
  // goes by value: a signed 1 equals an unsigned one in this JSON library.
  EXPECT_EQ(rig.queued.back(), (Json{{"type", SupportFiles::AcceptedKind}, {"id", 1}}));
}

TEST(SupportFiles, AnswersOfTheQuestion) {
  // The person's word, or the question's failure, becomes the helper's answer.
  auto declinedRig = std::make_shared<Rig>();
  Rig& declined = *declinedRig;
  auto a = declined.Make();
  a->OfferFile(Offer(1, "x", 1));
  ASSERT_TRUE(declined.acted.WaitUntil([&] { return declined.Asked() == 1; }));
  declined.Answer("x", "decline");
  ASSERT_TRUE(declined.acted.WaitUntil([&] { return declined.Queued().size() == 1; }));
  EXPECT_EQ(declined.Queued()[0]["reason"], SupportFiles::DeclinedReason);

  auto failingRig = std::make_shared<Rig>();
  Rig& failing = *failingRig;
  // Set before the offer, because the flag is a plain bool and the question runs on another
  // thread.
  failing.askThrows = true;
  auto b = failing.Make();
  b->OfferFile(Offer(2, "y", 1));
  ASSERT_TRUE(failing.acted.WaitUntil([&] { return failing.Queued().size() == 1; }));
  EXPECT_EQ(failing.Queued()[0]["type"], SupportFiles::RefusedKind);
  EXPECT_TRUE(failing.accepted.empty());

  // Withdrawn while asked: no answer at all; ended meanwhile: none either.
  auto withdrawnRig = std::make_shared<Rig>();
  Rig& withdrawn = *withdrawnRig;
  auto c = withdrawn.Make();
  c->OfferFile(Offer(3, "z", 1));
  c->OfferFile(Offer(4, "w", 1));
  // Both questions must be open before either can be answered by name.
  ASSERT_TRUE(withdrawn.acted.WaitUntil([&] { return withdrawn.Asked() == 2; }));
  EXPECT_TRUE(c->Withdraw(3));
  EXPECT_FALSE(c->Withdraw(99));
  // The person accepts an offer the helper has already withdrawn; the word must lead to neither a
  // message nor an accepted file.
  withdrawn.Answer("z", SupportFiles::AcceptWord);
  ASSERT_TRUE(withdrawn.acted.WaitUntil([&] { return c->Pending() == 1; }));
  // Raised before w is answered, so that the thread taking the answer finds the session over.
  withdrawn.ended = true;
  withdrawn.Answer("w", SupportFiles::AcceptWord);
  ASSERT_TRUE(withdrawn.acted.WaitUntil([&] { return c->Pending() == 0; }));
  EXPECT_TRUE(withdrawn.Queued().empty());
  EXPECT_TRUE(withdrawn.accepted.empty());
}

TEST(SupportFiles, NoFilesInARoomWithoutThem) {
  auto rigRig = std::make_shared<Rig>();
  Rig& rig = *rigRig;
  auto files = rig.Make(true);
  files->OfferFile(Offer(1, "a", 1));
  // The refusal comes at once and needs no answer from the person.
  ASSERT_EQ(rig.Queued().size(), 1u);
  EXPECT_EQ(rig.Queued()[0]["reason"], SupportFiles::DeclinedReason);
  files->SendFiles({"/tmp/a"});
  // Waits first, so that a send wrongly started would have had time to show up in sendStarts.
  EXPECT_TRUE(files->WaitSends(Pylonar::Tests::Scaled(1000)));
  EXPECT_TRUE(rig.sendStarts.empty());
}

TEST(SupportFiles, FilesAreSentOneAfterTheOther) {
  auto rigRig = std::make_shared<Rig>();
  Rig& rig = *rigRig;
  auto files = rig.Make();
  files->SendFiles({"/tmp/one.txt", "/tmp/two.txt"});
  ASSERT_TRUE(rig.acted.WaitUntil([&] {
    std::lock_guard lock(rig.mu);
    return rig.sendStarts.size() == 1;
  }));
  // Nothing of two.txt appears while the first send's future is open.
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"begin send-1 one.txt own", "progress send-1 50"}));
  rig.FinishSend(0, std::string("broken"));
  ASSERT_TRUE(rig.acted.WaitUntil([&] {
    std::lock_guard lock(rig.mu);
    return rig.sendStarts.size() == 2;
  })) << "a failed file does not stop the next";
  rig.FinishSend(1, std::nullopt);
  ASSERT_TRUE(files->WaitSends(Pylonar::Tests::Scaled(5000)));
  auto lines = rig.Lines();
  // Four lines for each file. The rig reports only 50, so the 100 of the second file comes from
  // SupportFiles after the send succeeded; the failed first file gets a status and a closed row
  // instead.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[2].find("broken"), std::string::npos) << "the bar shows the error";
  // The wording around the error is not under test: once "broken" was found, only the word
  // "status" is kept for the comparison.
  lines[2] = lines[2].substr(0, 6);
  // All of the second went: it waits for the helper, and is not said to be sent.
  EXPECT_EQ(lines, (std::vector<std::string>{"begin send-1 one.txt own", "progress send-1 50", "status", "close send-1",
                                             "begin send-2 two.txt own", "progress send-2 50", "progress send-2 100",
                                             "status " + Base::Lang::TrFormat("{0}: 지원자가 받기를 기다리는 중입니다.", "two.txt")}));
}

// A file whose bytes all went is said to be sent once the helper saved it, and its line says
// so then; one the helper declines says that; a reply naming a file that waits for no one
// changes nothing.
TEST(SupportFiles, AFileIsSentOnceTheHelperTookIt) {
  auto rigRig = std::make_shared<Rig>();
  Rig& rig = *rigRig;
  auto files = rig.Make();
  files->SendFiles({"/tmp/afile.bin", "/tmp/other.bin"});
  // The second send starts only after the first has its result, so starts and results have to be
  // taken in turn.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(rig.acted.WaitUntil([&] {
      std::lock_guard lock(rig.mu);
      return rig.sendStarts.size() == i + 1;
    }));
    rig.FinishSend(i, std::nullopt);
  }
  ASSERT_TRUE(files->WaitSends(Pylonar::Tests::Scaled(5000)));
  // Marks where the lines caused by the helper's replies begin.
  const size_t sent = rig.Lines().size();
  // No row may have ended yet, although both files' bytes went. rfind with position 0 matches only
  // at the start of the line.
  for (const auto& line : rig.Lines()) EXPECT_EQ(line.rfind("end ", 0), std::string::npos) << line;
  files->HelperTook(Json{{"type", SupportFiles::SavedKind}, {"name", "nothing.bin"}}, true);
  files->HelperTook(Json{{"type", SupportFiles::SavedKind}, {"name", "afile.bin"}}, true);
  // The last argument follows what TakeSupportMessage passes: true for the saved word, false for
  // the refusal.
  files->HelperTook(Json{{"type", SupportFiles::RefusedKind}, {"name", "other.bin"}, {"reason", "declined"}}, false);
  // A second word on the same file finds it no longer waiting.
  files->HelperTook(Json{{"type", SupportFiles::SavedKind}, {"name", "afile.bin"}}, true);
  // Two of the four replies count, and each gives a status and then the end or close of its row.
  // The unknown name and the repeated word add nothing.
  ASSERT_TRUE(rig.acted.WaitUntil([&] { return rig.Lines().size() == sent + 4; }));
  auto lines = rig.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(sent), lines.end()),
            (std::vector<std::string>{"status " + Base::Lang::TrFormat("{0}을(를) 보냈습니다.", "afile.bin"), "end send-1 /tmp/afile.bin",
                                      "status " + Base::Lang::TrFormat("지원자가 {0}을(를) 받지 않았습니다.", "other.bin"), "close send-2"}));
}

// The helper answers as soon as it hears a file's end, which can be before the send's result
// reaches this PC: the answer closes the row, and the result that comes after changes nothing,
// whether it says the file went or failed.
TEST(SupportFiles, AnAnswerBeforeTheSendsResultClosesTheRowOnce) {
  auto rigRig = std::make_shared<Rig>();
  Rig& rig = *rigRig;
  auto files = rig.Make();
  files->SendFiles({"/tmp/quick.bin", "/tmp/late.bin"});
  // The first send later reports success and the second a failure, each after the helper's answer
  // to that file.
  const std::optional<std::string> results[] = {std::nullopt, std::string("gone")};
  const Json answers[] = {{{"type", SupportFiles::SavedKind}, {"name", "quick.bin"}},
                          {{"type", SupportFiles::RefusedKind}, {"name", "late.bin"}, {"reason", "declined"}}};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(rig.acted.WaitUntil([&] {
      std::lock_guard lock(rig.mu);
      return rig.sendStarts.size() == i + 1;
    }));
    // Begin and progress are already in the list here, as the rig records a start only after
    // showing its progress.
    const size_t before = rig.Lines().size();
    files->HelperTook(answers[i], i == 0);
    // The two lines must arrive while the send's own future is still open, so they can only stem
    // from the helper's answer.
    ASSERT_TRUE(rig.acted.WaitUntil([&] { return rig.Lines().size() == before + 2; }))
        << "the helper's answer to file " << i + 1 << " was lost";
    rig.FinishSend(i, results[i]);
  }
  ASSERT_TRUE(files->WaitSends(Pylonar::Tests::Scaled(5000)));
  // Comparing the whole list shows that the late results left no trace: no "progress 100", no
  // waiting status for quick.bin, and no error for late.bin.
  EXPECT_EQ(rig.Lines(),
            (std::vector<std::string>{
                "begin send-1 quick.bin own", "progress send-1 50",
                "status " + Base::Lang::TrFormat("{0}을(를) 보냈습니다.", "quick.bin"), "end send-1 /tmp/quick.bin",
                "begin send-2 late.bin own", "progress send-2 50",
                "status " + Base::Lang::TrFormat("지원자가 {0}을(를) 받지 않았습니다.", "late.bin"), "close send-2"}));
}

// SupportExtras relies on both translations: ToChannel for queued messages, FrameToChannel for the
// JSON frames of the byte sender.
TEST(SupportFiles, ExtrasMessagesSpeakTheChannelsWords) {
  struct Case {
    Json in, out;
  };
  // The error case changes more than its type: the text moves from "message" to "label". A kind
  // outside the mapping, here "clipboard", keeps its members as they are.
  const Case cases[] = {
      {{{"type", ExtrasWire::SendStartKind}, {"id", 1}, {"name", "a"}, {"size", 3}},
       {{"type", SupportFiles::OfferKind}, {"id", 1}, {"name", "a"}, {"size", 3}}},
      {{{"type", ExtrasWire::SendEndKind}, {"id", 1}}, {{"type", SupportFiles::EndKind}, {"id", 1}}},
      {{{"type", ExtrasWire::SendAbortKind}, {"id", 1}}, {{"type", SupportFiles::AbortKind}, {"id", 1}}},
      {{{"type", ExtrasWire::FileSavedKind}, {"id", 2}, {"name", "b"}},
       {{"type", SupportFiles::SavedKind}, {"id", 2}, {"name", "b"}}},
      {{{"type", ExtrasWire::FileErrorKind}, {"id", 2}, {"message", "full"}},
       {{"type", SupportFiles::FailedKind}, {"id", 2}, {"label", "full"}}},
      {{{"type", "clipboard"}, {"value", "x"}}, {{"type", "clipboard"}, {"value", "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SupportFiles::ToChannel(c.in), c.out) << c.in.dump();
  const std::string end = R"({"type":"send-end","id":4})";
  // A frame is one kind byte followed by its content, here the JSON text.
  std::vector<uint8_t> frame{ExtrasWire::JsonFrame};
  frame.insert(frame.end(), end.begin(), end.end());
  auto out = SupportFiles::FrameToChannel(frame.data(), frame.size());
  ASSERT_EQ(out[0], ExtrasWire::JsonFrame);
  // Skips the kind byte and compares parsed values, so the spacing and member order of the
  // rewritten text do not matter.
  EXPECT_EQ(Json::parse(out.begin() + 1, out.end()), (Json{{"type", SupportFiles::EndKind}, {"id", 4}}));
  // The first byte alone marks this as something other than JSON, so what follows must not be
  // parsed or rewritten.
  const std::vector<uint8_t> data{ExtrasWire::SendFrame, 0, 0, 0, 4, 9, 9};
  EXPECT_EQ(SupportFiles::FrameToChannel(data.data(), data.size()), data) << "file data passes unchanged";
}

}  // namespace
}  // namespace Pylonar::Companion
