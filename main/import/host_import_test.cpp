// Importers: the three XML formats, the zip bundle, the terminal sessions and the Remote
// Desktop history, from small fixtures.
#include "main/import/host_import.h"

#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf.h"

#include "platform/paths.h"
#include "testsupport/test_env.h"

namespace Pylonar::Import {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the importers against fixture files and against small files written during the tests.
// MustLoad unwraps a result and ExpectHosts compares its hosts in order, field by field, while the
// error cases look at the exception type or at words in its message. The cases for terminal
// sessions and for the default history read the user's home and configuration folders and count
// what they find. They therefore need those folders to hold no sessions or connection file at the
// start.
const std::filesystem::path Data = PYLONAR_IMPORT_TESTDATA;

// The rows below fill these fields by position, so a change in their order would alter the meaning
// of each row. System and icon are missing because ExpectHosts derives them from the protocol.
struct Expect {
  std::string Name;
  Hosts::Protocol Kind;
  std::string Address;
  int Port;
  std::string User;
  std::string Domain;
  std::string Group;
};

// The order of the hosts matters. A wrong count leaves this helper at once, before any indexing,
// but the calling test goes on.
void ExpectHosts(const std::vector<Hosts::Host>& hosts, const std::vector<Expect>& expected) {
  ASSERT_EQ(hosts.size(), expected.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    // Adds the expected name to each failure in the loop, which would otherwise show only the
    // differing values.
    SCOPED_TRACE(expected[i].Name);
    const Hosts::Host& h = hosts[i];
    EXPECT_EQ(h.Name, expected[i].Name);
    EXPECT_EQ(h.Protocol, expected[i].Kind);
    EXPECT_EQ(h.Os, expected[i].Kind == Hosts::Protocol::SSH ? Hosts::HostOs::LINUX : Hosts::HostOs::WINDOWS);
    // Checks that the icon agrees with the system and protocol of the same host, not which icon it
    // is.
    EXPECT_EQ(h.Icon, Hosts::Host::DefaultIcon(h.Os, h.Protocol));
    EXPECT_EQ(h.Address, expected[i].Address);
    EXPECT_EQ(h.Port, expected[i].Port);
    EXPECT_EQ(h.User, expected[i].User);
    EXPECT_EQ(h.Domain, expected[i].Domain);
    EXPECT_EQ(h.Group, expected[i].Group);
    // Neither secret may be imported from any source, so this holds for each row.
    EXPECT_TRUE(h.Password.empty());
    EXPECT_TRUE(h.PrivateKey.empty());
  }
}

// A function that returns a value cannot use ASSERT, so a missing result is reported and replaced
// by an empty one. The comparisons that follow then fail instead of reading an empty optional.
Importers::Result MustLoad(const std::filesystem::path& path) {
  std::optional<Importers::Result> r = Importers::Load(path);
  EXPECT_TRUE(r.has_value()) << path;
  return r.value_or(Importers::Result{});
}

TEST(Importers, FormatA) {
  Importers::Result r = MustLoad(Data / "connections-a.xml");
  EXPECT_EQ(r.Source, "mRemoteNG");
  ExpectHosts(r.Hosts, {
                           {"File server", Hosts::Protocol::RDP, "files.example.test", 3390, "admin", "CORP", "Servers"},
                           {"10.0.0.7", Hosts::Protocol::SSH, "10.0.0.7", 22, "root", "", "Servers"},
                           {"Old box", Hosts::Protocol::SSH, "old.example.test", 22, "pi", "", "Office"},
                       });
  // One note for the password left behind, one for the VNC and Telnet entries skipped.
  ASSERT_EQ(r.Notes.size(), 2u);
  // The second note carries the number of skipped entries. Looking only for the digit keeps the
  // check independent of the translated wording.
  EXPECT_THAT(r.Notes[1], HasSubstr("2"));
}

TEST(Importers, FormatAEncryptedIsRefused) {
  // The file is recognised as a format but cannot be read, so an exception is expected and not an
  // empty optional.
  EXPECT_THROW(Importers::Load(Data / "connections-a-encrypted.xml"), Importers::Unreadable);
}

TEST(Importers, FormatB) {
  Importers::Result r = MustLoad(Data / "document-b.rtsx");
  EXPECT_EQ(r.Source, "Royal TS");
  // The second row comes from "[fd00::5]:2222": the brackets are gone from both address and name,
  // and the port is split off.
  ExpectHosts(r.Hosts, {
                           {"Build agent", Hosts::Protocol::RDP, "build.example.test", 3391, "labadmin", "LAB", "Lab machines"},
                           {"fd00::5", Hosts::Protocol::SSH, "fd00::5", 2222, "ops", "", ""},
                           {"Router", Hosts::Protocol::SSH, "router.example.test", 2200, "", "", ""},
                       });
  // A fatal check, because the next line indexes the second note.
  ASSERT_EQ(r.Notes.size(), 2u);  // the fixed note and one skipped VNC entry
  EXPECT_THAT(r.Notes[1], HasSubstr("1"));
}

TEST(Importers, FormatC) {
  Importers::Result r = MustLoad(Data / "export-c.rdm");
  EXPECT_EQ(r.Source, "Remote Desktop Manager");
  // The third column of the source data does not decide the order here; hosts are expected in the
  // sequence of these rows.
  ExpectHosts(r.Hosts, {
                           {"Acme DC", Hosts::Protocol::RDP, "dc.acme.test", 3392, "acmeadmin", "ACME", "Hosts"},
                           {"Web", Hosts::Protocol::SSH, "web.acme.test", 2022, "deploy", "", "Linux"},
                       });
  // Groups and credentials are skipped silently, the VNC entry is counted, an entry without
  // a kind is no entry.
  ASSERT_EQ(r.Notes.size(), 2u);
  EXPECT_THAT(r.Notes[1], HasSubstr("1"));
}

TEST(Importers, RecognisesByContentAndExtension) {
  std::filesystem::path dir = Tests::MakeTempDir("recognise");
  // Format B by its markers even under another extension; format C by its extension alone.
  Tests::WriteFile(dir / "renamed.xml", Tests::ReadFile(Data / "document-b.rtsx"));
  EXPECT_EQ(MustLoad(dir / "renamed.xml").Source, "Royal TS");
  // The upper-case ending shows that the extension is compared without regard to case.
  Tests::WriteFile(dir / "plain.RDM", "<Root><Connection><ConnectionType>SSH</ConnectionType><Url>u@h:2</Url></Connection></Root>");
  Importers::Result c = MustLoad(dir / "plain.RDM");
  // This format takes host and port from "u@h:2" but leaves the user empty. With no name given,
  // the address serves as the name.
  ExpectHosts(c.Hosts, {{"h", Hosts::Protocol::SSH, "h", 2, "", "", ""}});
  // Format A by its second and third markers.
  Tests::WriteFile(dir / "a.xml", "<Connections ConfVersion=\"2.6\"><Node Name=\"n\" Hostname=\"x\" Protocol=\"RDP\"/></Connections>");
  EXPECT_EQ(MustLoad(dir / "a.xml").Source, "mRemoteNG");
  // Anything else is not an import file.
  Tests::WriteFile(dir / "other.xml", "<?xml version=\"1.0\"?><settings/>");
  // Well-formed XML without a known marker gives an empty optional, not an exception: the file is
  // simply no import file.
  EXPECT_FALSE(Importers::Load(dir / "other.xml").has_value());
  Tests::WriteFile(dir / "notes.txt", "hello");
  EXPECT_FALSE(Importers::Load(dir / "notes.txt").has_value());
  // Adding or removing a file pattern means changing this number.
  EXPECT_EQ(Importers::Patterns().size(), 4u);
}

TEST(Importers, MalformedFileGivesClearErrorAndNoHosts) {
  std::optional<Importers::Result> result;
  try {
    result = Importers::Load(Data / "malformed-a.xml");
    // Reached only if Load returns normally. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "a broken file was read";
  } catch (const Importers::Unreadable& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("XML"));
    // The parser's own words follow the translated message.
    EXPECT_THAT(std::string(e.what()), HasSubstr("("));
  }
  // The assignment never takes place when Load throws, so the variable must still be empty.
  EXPECT_FALSE(result.has_value());
  // A file that cannot be opened is an error of its own, not "nothing found".
  EXPECT_ANY_THROW(Importers::Load(Data / "missing.rtsx"));
}

TEST(Importers, DocumentTypeDeclarationsAreRefused) {
  // Two file types are tried, so that the refusal is shown for more than one format.
  for (const char* file : {"billion-laughs.xml", "external-entity.rtsx"}) {
    SCOPED_TRACE(file);
    try {
      Importers::Load(Data / file);
      FAIL() << "a document with a DTD was read";
    } catch (const Importers::Unreadable& e) {
      // The message must name the DTD; otherwise an ordinary parse error would satisfy the test
      // too.
      EXPECT_THAT(std::string(e.what()), HasSubstr("DTD"));
    }
  }
}

// A zip bundle with the given entries (name, content).
void MakeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  // The truncate flag discards an archive already at this path, so the bundle holds only the given
  // entries.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // The last argument leaves the buffer with the caller. libzip reads it only in zip_close, so
    // the content must live until then; `entries` does.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(src, nullptr);
    // Returns the index of the new entry, or a negative number on failure. On success the archive
    // takes over the source, so it is not freed here.
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // The archive is written at this point, so a failed close means there is no usable file.
  ASSERT_EQ(zip_close(z), 0);
}

TEST(Importers, ZipBundle) {
  std::filesystem::path dir = Tests::MakeTempDir("bundle");
  // The byte order mark in front checks that a document inside a bundle may start with one.
  std::string doc = "\xEF\xBB\xBF" + Tests::ReadFile(Data / "document-b.rtsx");
  // The wanted entry lies in a subfolder, has an upper-case ending and stands beside an XML file.
  // It must be chosen over both other entries.
  MakeZip(dir / "lab.rtsz", {{"readme.txt", "not this"}, {"docs/Lab.RTSX", doc}, {"other.xml", "<x/>"}});
  Importers::Result r = MustLoad(dir / "lab.rtsz");
  EXPECT_EQ(r.Source, "Royal TS");
  ASSERT_EQ(r.Hosts.size(), 3u);
  EXPECT_EQ(r.Hosts[0].Name, "Build agent");

  // Without a document entry the second ending is taken.
  MakeZip(dir / "xml.rtsz", {{"a.txt", "x"}, {"list.xml", doc}});
  EXPECT_EQ(MustLoad(dir / "xml.rtsz").Hosts.size(), 3u);

  // With neither, with a broken document, or when the file is no zip: a clear error.
  MakeZip(dir / "empty.rtsz", {{"a.txt", "x"}});
  EXPECT_THROW(Importers::Load(dir / "empty.rtsz"), Importers::Unreadable);
  // The elements are never closed, so the entry is found but its XML cannot be parsed.
  MakeZip(dir / "broken.rtsz", {{"a.rtsx", "<RoyalDocument><RoyalRDSConnection>"}});
  EXPECT_THROW(Importers::Load(dir / "broken.rtsz"), Importers::Unreadable);
  // Three hundred equal bytes contain none of the structures a zip archive needs.
  Tests::WriteFile(dir / "junk.rtsz", std::string(300, 'Z'));
  EXPECT_THROW(Importers::Load(dir / "junk.rtsz"), Importers::Unreadable);
}

TEST(Importers, SplitEndpoint) {
  // `port` counts only where `hasPort` is true. The rows cover the choices in turn: several colons
  // without brackets mean no port, an unbracketed port out of range stays in the host, and the
  // first "@" ends the user unless nothing stands before it.
  struct Case {
    const char* text;
    const char* user;
    const char* host;
    bool hasPort;
    int64_t port;
  } cases[] = {
      {"[fd00::1]:2222", "", "fd00::1", true, 2222},
      {"fd00::1", "", "fd00::1", false, 0},
      {"host:99999", "", "host:99999", false, 0},
      {"host:22", "", "host", true, 22},
      {"@host", "", "@host", false, 0},
      {" me@host:2 ", "me", "host", true, 2},
      {"a@b@c", "a", "b@c", false, 0},
      {"[fd00::1]:99999", "", "fd00::1", true, 99999},  // no range check in brackets
      {"[fd00::1]x", "", "fd00::1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Importers::Endpoint e = Importers::SplitEndpoint(c.text);
    EXPECT_EQ(e.User, c.user);
    EXPECT_EQ(e.Host, c.host);
    EXPECT_EQ(e.HasPort, c.hasPort);
    // Without a port the field's value is not part of the contract, so it is not compared.
    if (c.hasPort) {
      EXPECT_EQ(e.Port, c.port);
    }
  }
}

TEST(Importers, PortsHostsAndPercentDecoding) {
  // Zero, a number above 65535 and text that is no number all give the protocol's default port;
  // spaces around a number are allowed.
  EXPECT_EQ(Importers::ParsePort("0", Hosts::Protocol::SSH), 22);
  EXPECT_EQ(Importers::ParsePort("70000", Hosts::Protocol::RDP), 3389);
  EXPECT_EQ(Importers::ParsePort(" 2200 ", Hosts::Protocol::SSH), 2200);
  EXPECT_EQ(Importers::ParsePort("x", Hosts::Protocol::VNC), 5900);

  // Each text is padded with spaces to show the trimming, and port 0 gives the default 3389.
  Hosts::Host rdp = Importers::MakeHost(" n ", Hosts::Protocol::RDP, " a ", 0, " u ", " D ", " g ");
  EXPECT_EQ(rdp.Domain, "D");
  EXPECT_EQ(rdp.Port, 3389);
  EXPECT_EQ(rdp.Name, "n");
  // The same domain "D" that the RDP host keeps is dropped for SSH, and port 70000 becomes 22.
  Hosts::Host ssh = Importers::MakeHost("n", Hosts::Protocol::SSH, "a", 70000, "u", "D", "");
  EXPECT_EQ(ssh.Domain, "");
  EXPECT_EQ(ssh.Port, 22);
  EXPECT_EQ(ssh.Os, Hosts::HostOs::LINUX);

  // Each Korean syllable is three encoded bytes, so the bytes must be put together before they are
  // checked as UTF-8.
  EXPECT_EQ(Importers::PercentDecode("My%20%EC%84%9C%EB%B2%84"), "My 서버");
  EXPECT_EQ(Importers::PercentDecode("100%"), "100%");
  // An escape with wrong digits or cut off at the end stays as written.
  EXPECT_EQ(Importers::PercentDecode("a%zzb%4"), "a%zzb%4");
  EXPECT_EQ(Importers::PercentDecode("plain"), "plain");
  // The byte 0xFF cannot occur in UTF-8, so it becomes the replacement character U+FFFD, whose
  // bytes are EF BF BD.
  EXPECT_EQ(Importers::PercentDecode("%FF"), "\xEF\xBF\xBD");
}

TEST(Importers, TerminalSessionsFromTheirLinuxFolder) {
  // No folder: the nothing-found note.
  Importers::Result none = Importers::FromTerminalSessions();
  EXPECT_TRUE(none.Hosts.empty());
  EXPECT_EQ(none.Notes.size(), 1u);

  // The XDG folder serves while the older one does not exist.
  Tests::WriteFile(Sys::ConfigHome() / "putty" / "sessions" / "xdg", "HostName=xdg.test\n");
  ASSERT_EQ(Importers::FromTerminalSessions().Hosts.size(), 1u);

  std::filesystem::path folder = Sys::HomeDir() / ".putty" / "sessions";
  Tests::WriteFile(folder / "Default%20Settings", "HostName=default.test\n");
  // The empty user setting gives way to "me" from the host name.
  Tests::WriteFile(folder / "My%20%EC%84%9C%EB%B2%84", "HostName=me@srv.test\nPortNumber=2200\nProtocol=ssh\nUserName=\n");
  // Carriage returns must not end up in the values, and port 2022 from the host name must beat the
  // setting 22.
  Tests::WriteFile(folder / "nas", "HostName=nas.test:2022\r\nPortNumber=22\r\nUserName=admin\r\n");
  Tests::WriteFile(folder / "telnet", "HostName=old.test\nProtocol=telnet\n");
  // The port is out of range, so the host is still imported, with 22.
  Tests::WriteFile(folder / "badport", "HostName=bp.test\nPortNumber=99999\n");
  Importers::Result r = Importers::FromTerminalSessions();
  EXPECT_EQ(r.Source, "PuTTY");
  // The order is that of the sorted file names, where the capital "M" comes before the small
  // letters. The default settings and the telnet session are absent.
  ExpectHosts(r.Hosts, {
                           {"My 서버", Hosts::Protocol::SSH, "srv.test", 2200, "me", "", ""},
                           {"badport", Hosts::Protocol::SSH, "bp.test", 22, "", "", ""},
                           {"nas", Hosts::Protocol::SSH, "nas.test", 2022, "admin", "", ""},
                       });
  // One note counts the telnet session and the other is the fixed one.
  EXPECT_EQ(r.Notes.size(), 2u);
}

// Crafted entries whose address is empty once the user part is off are skipped in every
// source, and session names are always cleaned to UTF-8.
TEST(Importers, EntriesWithNoAddressAfterTheUserPartAreSkipped) {
  std::filesystem::path dir = Tests::MakeTempDir("crafted");
  std::string b = Tests::ReadFile(Data / "document-b.rtsx");
  // The first replacement leaves a user with no host, the second an empty pair of brackets with a
  // port. Both entries must vanish, so only the untouched "Router" remains.
  for (auto [from, to] : {std::pair<std::string, std::string>{"build.example.test:3391", "pi@"},
                          {"[fd00::5]:2222", "[]:3390"}}) {
    size_t at = b.find(from);
    // Stops if the fixture no longer holds the text, since replacing at `npos` would throw.
    ASSERT_NE(at, std::string::npos) << from;
    b.replace(at, from.size(), to);
  }
  Tests::WriteFile(dir / "crafted.rtsx", b);
  ExpectHosts(MustLoad(dir / "crafted.rtsx").Hosts, {{"Router", Hosts::Protocol::SSH, "router.example.test", 2200, "", "", ""}});

  std::filesystem::path folder = Sys::HomeDir() / ".putty" / "sessions";
  Tests::WriteFile(folder / "user-only", "HostName=u@\n");
  Tests::WriteFile(folder / "user-and-port", "HostName=u@:2200\n");
  Tests::WriteFile(folder / "ok", "HostName=ok.test\n");
  // A Linux file name may hold nearly any bytes, and this one is not valid UTF-8. The session must
  // be kept and its name cleaned.
  Tests::WriteFile(folder / "bad\xFFname", "HostName=bad.test\n");
  Importers::Result r = Importers::FromTerminalSessions();
  ASSERT_EQ(r.Hosts.size(), 2u);
  for (const Hosts::Host& h : r.Hosts) {
    EXPECT_TRUE(Sys::IsValidUtf8(h.Name)) << ::testing::PrintToString(h.Name);
    EXPECT_FALSE(h.Address.empty());
  }
  EXPECT_EQ(r.Hosts[0].Address, "bad.test");
  // Only the beginning is compared, so the test does not fix what stands in for the bad byte.
  EXPECT_EQ(r.Hosts[0].Name.rfind("bad", 0), 0u);
  EXPECT_EQ(r.Hosts[1].Name, "ok");

  // The same rule reached through a registry export: "u@" leaves no address and the session is
  // skipped.
  Tests::WriteFile(dir / "crafted.reg",
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\empty]\r\n\"HostName\"=\"u@\"\r\n\r\n"
                   "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\fine]\r\n\"HostName\"=\"fine.test\"\r\n");
  ExpectHosts(Importers::FromTerminalSessions(dir / "crafted.reg").Hosts,
              {{"fine", Hosts::Protocol::SSH, "fine.test", 22, "", "", ""}});
}

// The XML lists claim UTF-8 but may hold any bytes: every text of an imported host is valid
// UTF-8 all the same.
TEST(Importers, XmlTextsWithInvalidBytesAreCleaned) {
  std::filesystem::path dir = Tests::MakeTempDir("invalid-utf8");
  for (const char* file : {"connections-a.xml", "document-b.rtsx", "export-c.rdm"}) {
    std::string xml = Tests::ReadFile(Data / file);
    // The step covers the inserted byte and the five characters of ".test". Without it the search
    // would find the same match again and never end.
    for (size_t at = 0; (at = xml.find(".test", at)) != std::string::npos; at += 6) xml.insert(at, "\xFF");
    // 0xC3 opens a two-byte sequence, but the "a" after it cannot continue one, so the text
    // becomes invalid.
    for (size_t at = 0; (at = xml.find("admin", at)) != std::string::npos; at += 7) xml.insert(at, "\xC3");
    Tests::WriteFile(dir / file, xml);
    Importers::Result r = MustLoad(dir / file);
    // Without this check an import that lost its hosts would pass, as the loop below would test
    // nothing.
    EXPECT_FALSE(r.Hosts.empty()) << file;
    for (const Hosts::Host& h : r.Hosts) {
      for (const std::string* text : {&h.Name, &h.Address, &h.User, &h.Domain, &h.Group})
        EXPECT_TRUE(Sys::IsValidUtf8(*text)) << file << ": " << ::testing::PrintToString(*text);
    }
  }
}

TEST(Importers, TerminalSessionsFromARegistryExport) {
  Importers::Result r = Importers::FromTerminalSessions(Data / "terminal-sessions.reg");
  ExpectHosts(r.Hosts, {
                           {"Build 서버", Hosts::Protocol::SSH, "build.example.test", 22, "deploy", "", ""},
                           {"nas", Hosts::Protocol::SSH, "nas.example.test", 2354, "admin", "", ""},
                       });
  ASSERT_EQ(r.Notes.size(), 2u);  // the serial session skipped, and the fixed note
  // For sessions the count of skipped ones is the first note, unlike the XML formats, where it is
  // the second.
  EXPECT_THAT(r.Notes[0], HasSubstr("1"));

  std::filesystem::path dir = Tests::MakeTempDir("reg");
  Tests::WriteFile(dir / "other.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n");
  // A proper export without the sessions key is no error and gives no hosts.
  EXPECT_TRUE(Importers::FromTerminalSessions(dir / "other.reg").Hosts.empty());
  Tests::WriteFile(dir / "not.reg", "HostName=x\n");
  // The text lacks the header of a registry export, so it is refused rather than taken as empty.
  EXPECT_THROW(Importers::FromTerminalSessions(dir / "not.reg"), Importers::Unreadable);
}

TEST(Importers, RdpHistory) {
  std::filesystem::path dir = Tests::MakeTempDir("history");
  std::filesystem::path defaultFile = dir / "Default.rdp";
  // The default file names a server already listed, whose entry has a user: it is dropped.
  Tests::WriteFile(defaultFile, "full address:s:DESK.example.test\r\nusername:s:carol\r\n");
  // The default file is passed in, so this part does not depend on the user's Documents folder.
  Importers::Result r = Importers::FromRdpHistory(Data / "rdp-history.reg", defaultFile);
  ExpectHosts(r.Hosts, {
                           {"Desk.Example.Test", Hosts::Protocol::RDP, "Desk.Example.Test", 3389, "alice", "CORP", ""},
                           {"10.1.1.1", Hosts::Protocol::RDP, "10.1.1.1", 3390, "bob", "", ""},
                           {"laptop.example.test", Hosts::Protocol::RDP, "laptop.example.test", 3389, "", "", ""},
                       });
  ASSERT_EQ(r.Notes.size(), 1u);

  // A default file for a listed server without a user replaces that entry; one for a new
  // server is added, named by its address.
  Tests::WriteFile(defaultFile, "full address:s:LAPTOP.example.test\r\nusername:s:dave\r\n");
  r = Importers::FromRdpHistory(Data / "rdp-history.reg", defaultFile);
  ASSERT_EQ(r.Hosts.size(), 3u);
  // The upper-case spelling shows that the whole entry was replaced, not just its user, and the
  // index shows that it kept its place.
  EXPECT_EQ(r.Hosts[2].Name, "LAPTOP.example.test");
  EXPECT_EQ(r.Hosts[2].User, "dave");
  Tests::WriteFile(defaultFile, "full address:s:new.example.test:3400\r\n");
  // Without an export the default file is the only source.
  r = Importers::FromRdpHistory(std::nullopt, defaultFile);
  ASSERT_EQ(r.Hosts.size(), 1u);
  EXPECT_EQ(r.Hosts[0].Name, "new.example.test");
  // The port comes from the address text, after its single colon.
  EXPECT_EQ(r.Hosts[0].Port, 3400);

  // Nothing anywhere: the nothing-found note.
  Importers::Result none = Importers::FromRdpHistory();
  EXPECT_TRUE(none.Hosts.empty());
  EXPECT_EQ(none.Notes.size(), 1u);
}

}  // namespace
}  // namespace Pylonar::Import
