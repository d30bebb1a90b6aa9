// The service's uploads and notes: a batch versioned and told to the other devices, and a
// note carrying the writer the service saw, read only by its mailbox's owner.
#include <thread>

#include "cloud_service/cloud_service_test.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

// Three uploads from one device, seen from the other: a plain batch, one with a stale document,
// and a deletion. The second device must be approved first and have its hub open before the upload
// it is to hear of.
TEST_P(CloudService_, UploadsVersionTheBatchAndTellTheOtherDevices) {
  TestDevice a = Register("di@example.test", "pc-a");
  TestDevice b = Register("di@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hub = Hub(b);
  auto up =
      As(a, "POST", "/sync/docs",
         {{"deviceId", "pc-a"},
          {"docs", {{{"id", "h:1"}, {"payload", "one"}}, {{"id", "bundles"}, {"payload", "b1"}, {"baseVersion", 0}}}}});
  ASSERT_EQ(200, up.status) << up.body;
  // Two documents went up and the version is 1: it counts batches, not documents.
  EXPECT_EQ(1, up.Json().value("version", 0));
  EXPECT_EQ("pc-a", hub->Next("changed")->value("origin", ""));
  // A stale base version is refused by id; the rest of the batch is kept.
  auto stale =
      As(a, "POST", "/sync/docs",
         {{"docs", {{{"id", "bundles"}, {"payload", "b2"}, {"baseVersion", 0}}, {{"id", "h:2"}, {"payload", "two"}}}}});
  // The first batch left "bundles" at version 1, so a base of 0 is out of date. "h:2" names no
  // base version and is taken.
  EXPECT_EQ(json::array({"bundles"}), stale.Json()["rejected"]);
  EXPECT_EQ(200, As(a, "POST", "/sync/docs", {{"docs", {{{"id", "h:1"}, {"deleted", true}}}}}).status);
  auto changes = As(b, "GET", "/sync/docs/changes?since=1").Json();
  // Since version 1 there are two changes, in order: "h:2" from the second batch and the deletion
  // of "h:1" from the third. The refused "bundles" is not among them.
  ASSERT_EQ(2u, changes["items"].size()) << changes;
  EXPECT_EQ("h:2", changes["items"][0].value("id", ""));
  EXPECT_EQ(true, changes["items"][1].value("deleted", false));
  // The deletion sent no payload; the trash keeps the text the document had before.
  EXPECT_EQ("one", As(b, "GET", "/history/trash").Json()["items"][0].value("payload", ""));
}

TEST_P(CloudService_, NotesCarryTheWriterTheServiceSawAndOnlyTheOwnerReadsItsMailbox) {
  TestDevice a = Register("ed@example.test", "pc-a");
  TestDevice b = Register("ed@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hubB = Hub(b);
  // The note claims pc-b as its writer although pc-a sends it. The service must put its own
  // finding in place of the claim.
  const json note = {{"json", json{{"kind", "line"}, {"targetId", "pc-b"}, {"offer", "o1"}}.dump()},
                     {"writer", "pc-b"}};
  ASSERT_EQ(200, As(a, "PUT", "/notes/line-1", note).status);
  EXPECT_EQ("pc-a", hubB->Next("msg")->value("from", ""));
  auto box = As(b, "GET", "/notes?owner=pc-b").Json();
  ASSERT_EQ(1u, box.size());
  EXPECT_EQ("pc-a", box[0].value("writer", ""));
  EXPECT_EQ(403, As(a, "GET", "/notes?owner=pc-b").status);
  // A read with the text it knows waits until the note changes.
  const std::string known = As(b, "GET", "/notes/line-1").body;
  // The known text is JSON, whose quotes and braces cannot stand in a query as they are. Every
  // byte but letters and digits becomes a percent sign and two hex digits, so { becomes %7B. The
  // buffer holds those three characters and the closing zero.
  auto escape = [](const std::string& t) {
    std::string out;
    for (unsigned char c : t) {
      if (std::isalnum(c)) {
        out += static_cast<char>(c);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  };
  Gate asked;
  HttpResult waited;
  std::thread reader([&] {
    asked.Open();
    waited = Api("GET", "/notes/line-1?known=" + escape(known) + "&wait=20000", {}, b.Headers());
  });
  asked.Wait();
  const json answer = {
      {"json", json{{"kind", "line"}, {"targetId", "pc-b"}, {"offer", "o1"}, {"answer", "a1"}}.dump()}};
  ASSERT_EQ(200, As(b, "PUT", "/notes/line-1", answer).status);
  reader.join();
  EXPECT_EQ(200, waited.status);
  // A read that came back before the change would hold the old text, without "a1".
  EXPECT_NE(std::string::npos, waited.body.find("a1")) << waited.body;
  // The writer follows the latest write: pc-b has now put the note, and this time the body names
  // no writer.
  EXPECT_EQ("pc-b", waited.Json().value("writer", ""));
}

}  // namespace
}  // namespace Pylonar::Tests
