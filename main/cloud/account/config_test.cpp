/*
 * Checks configuration parsing, resource lookup and decoding, and the endpoints' host and version
 * rules on fixed inputs, with no server.
 */
#include <gtest/gtest.h>

#include "main/cloud/account/assets.h"
#include "main/cloud/account/config_file.h"
#include "main/cloud/account/endpoints.h"

namespace Pylonar::Cloud {
namespace {

TEST(ConfigFile, LinesAndValues) {
  struct Case {
    const char* text;
    std::string key, project;
  } cases[] = {
      {"apiKey=AAA\nprojectId=proj-1\n", "AAA", "proj-1"},
      {"apiKey=AAA\r\nprojectId=proj-1\r\n", "AAA", "proj-1"},
      {"  apiKey=AAA  \r\n\tprojectId=proj-1 \n", "AAA", "proj-1"},
      {"projectId=p\napiKey=", "", "p"},                         // present but empty
      {"apiKey=a=b=c\nprojectId=p", "a=b=c", "p"},                // everything after the first =
      {"apiKey=first\napiKey=second\nprojectId=p", "first", "p"},  // the first line wins
      {"apiKeyX=no\napiKey = spaced\nprojectId=p", "", "p"},      // the key and "=" must touch
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigFile::Parse(c.text), std::make_pair(c.key, c.project)) << c.text;
  }
}

// Load prefers test endpoints that carry an API key, so none may be set when this runs. The
// resource must exist: a missing one would give the same two empty values.
TEST(ConfigFile, TheShippedResourceLeavesTheAccountUnconfigured) {
  ASSERT_TRUE(Assets::Text(ConfigFile::ResourceName));
  auto [key, project] = ConfigFile::Load();
  EXPECT_EQ(key, "");
  EXPECT_EQ(project, "");
}

TEST(Assets, LookupByNameAndDecoding) {
  std::vector<Assets::Resource> table = {
      {"Pylonar.Assets.signin.html", "a"},
      {"signin.html", "b"},
      {"xsignin.html", "c"},
      {"cloud.properties", "d"},
  };
  ASSERT_TRUE(Assets::Find(table, "SIGNIN.HTML"));
  EXPECT_EQ(Assets::Find(table, "SIGNIN.HTML")->bytes, "a");  // stored order, dotted prefix counts
  EXPECT_EQ(Assets::Find(table, "Cloud.Properties")->bytes, "d");
  EXPECT_EQ(Assets::Find(table, "in.html"), nullptr);         // no dot before the name
  EXPECT_EQ(Assets::Find(table, "missing"), nullptr);
  EXPECT_EQ(Assets::Find(table, ""), nullptr);
  EXPECT_FALSE(Assets::Open("no-such-resource"));
  EXPECT_FALSE(Assets::Text("no-such-resource"));

  EXPECT_EQ(Assets::Decode("\xEF\xBB\xBFok"), "ok");
  // The length is passed because the text holds zero bytes, at which a plain literal would end;
  // the byte order mark picks UTF-16 little or big endian.
  EXPECT_EQ(Assets::Decode(std::string("\xFF\xFEo\0k\0", 6)), "ok");
  EXPECT_EQ(Assets::Decode(std::string("\xFE\xFF\0o\0k", 6)), "ok");
  EXPECT_EQ(Assets::Decode("plain"), "plain");
}

TEST(Endpoints, ApiHostAndVersion) {
  EXPECT_FALSE(Endpoints::IsApiHost(std::nullopt));
  // The host is compared as a whole and without case: user and port are left out, and a longer
  // name that merely begins with the API host is another host.
  EXPECT_TRUE(Endpoints::IsApiHost(std::string("HTTPS://API.PYLONAR.NET/v1/devices")));
  EXPECT_TRUE(Endpoints::IsApiHost(std::string("https://user@api.pylonar.net:443/x")));
  EXPECT_FALSE(Endpoints::IsApiHost(std::string("https://api.pylonar.net.example/x")));
  EXPECT_FALSE(Endpoints::IsApiHost(Endpoints::SecureTokenUrl("k")));
  // A URL without a host is an error and not "another host", while a missing URL just gives false.
  EXPECT_THROW(Endpoints::IsApiHost(std::string("/v1/devices")), std::invalid_argument);
  EXPECT_EQ(Endpoints::HubUrl(), "wss://api.pylonar.net/v1/hub");
  std::string v = Endpoints::AppVersion();
  // Two dots: the version has three parts.
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
  EXPECT_EQ(Endpoints::ClientValue(), std::string(Endpoints::ClientPrefix) + v);
}

}  // namespace
}  // namespace Pylonar::Cloud
