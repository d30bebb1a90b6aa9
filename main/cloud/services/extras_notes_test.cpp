#include "main/cloud/services/account_notes.h"
#include "main/cloud/services/service_extras.h"
#include "main/cloud/services/services_test_support.h"

namespace Pylonar::Cloud {
namespace {

using ExtrasTest = ServicesTest;
using NotesTest = ServicesTest;

TEST_F(ExtrasTest, MarketingConsentReadsAndConfirms) {
  ServiceExtras extras(account.get());
  struct Read {
    int status;
    std::string body;
    std::optional<std::pair<bool, bool>> flags;
  };
  // Three outcomes are kept apart: a 404 is a known "not answered", an object gives its flags, and
  // a list or a 500 gives no flags at all.
  const std::vector<Read> reads = {
      {404, "", std::pair{false, false}},  // the service has no answer yet: ask the question
      {200, R"({"on":true,"answered":true})", std::pair{true, true}},
      {200, R"({"on":"yes","answered":1})", std::pair{false, false}},  // mistyped reads as missing
      {200, "[]", std::nullopt},
      {500, "{}", std::nullopt},
  };
  for (const auto& r : reads) {
    cloud.On("GET", "/consent/marketing", [&](const Request&) { return Answer{r.status, r.body}; });
    auto flags = extras.Marketing();
    // An assert, not an expect: with a mismatch the compare below could read an optional that is
    // empty.
    ASSERT_EQ(flags.has_value(), r.flags.has_value()) << r.body;
    if (flags) {
      EXPECT_EQ(std::pair(flags->consent, flags->known), *r.flags) << r.body;
    }
  }

  // The handler captures this text by reference, so changing it later changes the next answer
  // without a new handler.
  std::string stored = R"({"on":false})";
  cloud.On("POST", "/consent/marketing", [&](const Request&) { return Answer{200, stored}; });
  // Success means that the service's answer holds the value asked for, not merely that it answered
  // 200: true was sent and false came back.
  EXPECT_FALSE(extras.SetMarketing(true));  // the service kept another value
  stored = R"({"on":true})";
  EXPECT_TRUE(extras.SetMarketing(true));
  EXPECT_EQ(Bodies("POST", "/consent/marketing").back(), (Json{{"on", true}, {"source", "pc"}}));
  // A refused write gives false and does not throw, unlike the download link below, which throws
  // on a 500.
  cloud.On("POST", "/consent/marketing", [&](const Request&) { return Answer{503, "{}"}; });
  EXPECT_FALSE(extras.SetMarketing(false));
}

TEST_F(ExtrasTest, PopupsAndTheDownloadLink) {
  ServiceExtras extras(account.get());
  cloud.On("GET", "/popups", [](const Request&) { return Answer{200, R"([{"id":"p1"}])"}; });
  EXPECT_EQ(extras.PopupsJson(), R"([{"id":"p1"}])");
  extras.PopupEvent("p1", "closed");
  EXPECT_EQ(Bodies("POST", "/popups/events").back(), (Json{{"popupId", "p1"}, {"event", "closed"}}));

  std::string target;
  cloud.OnPrefix("GET", "/download/", [&](const Request& r) {
    // The target is kept as sent, so the check below sees the escaping: the space in the name has
    // to arrive as %20.
    target = r.target;
    return Answer{200, R"({"link":"https://download.example/p.deb"})"};
  });
  EXPECT_EQ(extras.PcDownloadLink("Pylonar Setup"), "https://download.example/p.deb");
  EXPECT_EQ(target, "/v1/download/Pylonar%20Setup");
  // A link that is not text counts as no link, even though the service answered 200.
  cloud.OnPrefix("GET", "/download/", [](const Request&) { return Answer{200, R"({"link":5})"}; });
  EXPECT_EQ(extras.PcDownloadLink("x"), std::nullopt);
  cloud.OnPrefix("GET", "/download/", [](const Request&) { return Answer{500, "{}"}; });
  EXPECT_THROW(extras.PcDownloadLink("x"), InvalidOperation);

  // Signed out: nothing is sent and every call gives its empty result.
  SignOut();
  // Counted after the sign-out, so that requests made by the sign-out itself cannot upset the
  // compare at the end.
  size_t sent = cloud.Requests().size();
  EXPECT_EQ(extras.PopupsJson(), std::nullopt);
  extras.PopupEvent("p1", "shown");
  EXPECT_FALSE(extras.Marketing());
  EXPECT_FALSE(extras.SetMarketing(true));
  EXPECT_EQ(extras.PcDownloadLink("x"), std::nullopt);
  EXPECT_EQ(cloud.Requests().size(), sent);
}

TEST_F(NotesTest, FieldsGoOutAsTheirNodesAndComeBackAsText) {
  AccountNotes notes(account.get());
  cloud.OnPrefix("PUT", "/notes/", [](const Request&) { return Answer{200, "{}"}; });
  // One field for each branch of ToNode. The large value, 1,099,511,627,776, does not fit in 32
  // bits and would show a narrowing on the way; the last three have no node of their own and go
  // out as JSON text.
  notes.PutNote("support-1", {{"text", "hello"},
                              {"flag", true},
                              {"small", int32_t{7}},
                              {"large", int64_t{1} << 40},
                              {"list", Json::array({"a", "b"})},
                              {"ratio", 0.5},
                              {"mixed", Json::array({"a", 1})},
                              {"none", nullptr}});
  EXPECT_EQ(Bodies("PUT", "/notes/support-1").back(),
            (Json{{"text", "hello"}, {"flag", true}, {"small", 7}, {"large", int64_t{1} << 40}, {"list", {"a", "b"}},
                  {"ratio", "0.5"}, {"mixed", R"(["a",1])"}, {"none", "null"}}));

  // Filled in call order: 0 is "missing", 1 is "odd", 2 is "line" and 3 is "../devices". The index
  // checks below rest on that order, so a read added in between moves them.
  std::vector<std::string> targets;
  cloud.OnPrefix("GET", "/notes/", [&](const Request& r) {
    targets.push_back(r.target);
    if (r.path == "/notes/missing") return Answer{404, "{}"};
    if (r.path == "/notes/odd") return Answer{200, "[1]"};
    return Answer{200, R"({"offer":"sdp","count":3,"ok":true})"};
  });
  // A note that does not exist gives no text, and no exception.
  EXPECT_EQ(notes.GetNoteText("missing", std::nullopt, 0), std::nullopt);
  // The text itself is handed over as it came, here a list; it is FieldsOf that finds no fields in
  // it.
  EXPECT_EQ(AccountNotes::FieldsOf(Json::parse(*notes.GetNoteText("odd", std::nullopt, 0))), AccountNotes::NoteFields{});
  // The known text differs from the answer, and the number and the boolean come back as the texts
  // "3" and "true".
  EXPECT_EQ(AccountNotes::FieldsOf(Json::parse(*notes.GetNoteText("line", std::string(R"({"offer":"old"})"), 25'000))),
            (AccountNotes::NoteFields{{"offer", "sdp"}, {"count", "3"}, {"ok", "true"}}));
  EXPECT_EQ(targets[2], "/v1/notes/line?known=%7B%22offer%22%3A%22old%22%7D&wait=25000");
  // A name cannot leave the notes: it is one path segment.
  EXPECT_TRUE(notes.GetNoteText("../devices", std::nullopt, 0).has_value());
  EXPECT_EQ(targets[3], "/v1/notes/..%2Fdevices");
  // Had the name been sent unescaped, the path could have resolved to the device list; the count
  // shows that no such request came.
  EXPECT_EQ(cloud.Count("GET", "/devices"), 0u);

  cloud.On("GET", "/notes", [](const Request& r) {
    EXPECT_EQ(r.target, "/v1/notes?owner=dev%201");
    return Answer{200, R"([{"id":"n1","a":"x"}, 5, {"b":[1]}])"};
  });
  auto listed = notes.NotesFor("dev 1");
  // Of the three entries the bare 5 is skipped, while the object without an id is kept with an
  // empty name.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "n1");
  EXPECT_EQ(listed[0].fields.at("a"), "x");
  EXPECT_EQ(listed[1].name, "");
  EXPECT_EQ(listed[1].fields.at("b"), "[1]");
}

TEST_F(NotesTest, DeletingNeverFailsAndSendsNothingSignedOut) {
  AccountNotes notes(account.get());
  cloud.OnPrefix("DELETE", "/notes/", [](const Request&) { return Answer{500, "{}"}; });
  notes.DeleteNote("line");  // the failure is dropped
  // Shows that the request did go out and that its 500 was swallowed, not that the call was
  // skipped.
  EXPECT_EQ(cloud.Count("DELETE", "/notes/line"), 1u);
  cloud.OnPrefix("GET", "/notes/", [](const Request&) { return Answer{503, "{}"}; });
  // A read does not hide a failure as a delete does: a 503 must not look like a missing note.
  EXPECT_THROW(notes.GetNoteText("line", std::nullopt, 0), InvalidOperation);

  // Removing the account id alone is enough, since that is what the notes check before they send.
  account->Record().EditRecord([](Json& r) { r.erase(AccountRecord::AccountIdEntry); });
  size_t sent = cloud.Requests().size();
  notes.DeleteNote("line");
  EXPECT_EQ(notes.GetNoteText("line", std::nullopt, 0), std::nullopt);
  EXPECT_TRUE(notes.NotesFor("dev-1").empty());
  EXPECT_EQ(cloud.Requests().size(), sent);
}

}  // namespace
}  // namespace Pylonar::Cloud
