// Importers of the XML connection lists and of the zip bundle.
//
// Format A: a tree of <Node> elements whose attributes carry the values; containers give the
// group (the connection file of mRemoteNG). Format B: connections, credentials and folders as
// separate elements linked by identifiers (Royal TS documents, also zipped). Format C:
// <Connection> entries with child elements (Remote Desktop Manager exports).
//
// XML is read with pugixml, which never expands entities declared in a document type
// definition; documents that carry one are refused outright, so nothing that a DTD declares
// (internal or external entities) can reach a host.
#include "main/import/host_import.h"

#include <zip.h>

#include <fstream>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>

#include "main/text/import_text.h"
#include "main/text/host_text.h"
#include "main/base/lang.h"
#include "main/import/rdp_file.h"

namespace Pylonar::Import {
namespace {

using Text::ImportText::AsciiIEquals;
using Text::ImportText::AsciiIStartsWith;

// ---- Fixed texts of the formats ----

constexpr const char* BundleExtension = ".rtsz";

namespace A {
constexpr const char* Tool = "mRemoteNG";
constexpr const char* Marker1 = "mrng:Connections";
// Marker2 alone is too general to identify the format, so Load accepts it only together with
// Marker3.
constexpr const char* Marker2 = "<Connections";
constexpr const char* Marker3 = "ConfVersion";
constexpr const char* NodeElement = "Node";
constexpr const char* EncryptedAttr = "FullFileEncryption";
constexpr const char* EncryptedValue = "true";
constexpr const char* TypeAttr = "Type";
constexpr const char* ContainerType = "Container";
constexpr const char* HostAttr = "Hostname";
constexpr const char* ProtocolAttr = "Protocol";
constexpr const char* PasswordAttr = "Password";
constexpr const char* NameAttr = "Name";
constexpr const char* PortAttr = "Port";
constexpr const char* UserAttr = "Username";
constexpr const char* DomainAttr = "Domain";
constexpr const char* RdpValue = "rdp";
// The protocol attribute is lower-cased before it is looked up here, so a new value must be
// written in lower case.
const std::set<std::string> SshValues = {"ssh2", "ssh1", "ssh"};
}  // namespace A

namespace B {
constexpr const char* Tool = "Royal TS";
constexpr const char* Extension = ".rtsx";
// Used only for entries inside a bundle, and only when none of them ends in Extension.
constexpr const char* SecondExtension = ".xml";
const std::vector<std::string> Markers = {"<RoyalDocument", "<RoyalRDSConnection", "<RoyalSSHConnection"};
constexpr const char* CredentialElement = "RoyalCredential";
constexpr const char* FolderElement = "RoyalFolder";
constexpr const char* IdChild = "ID";
// In lists of child names like this one the order is a priority: FirstChild returns the first name
// that has a non-empty value.
const std::vector<std::string> CredentialUserChildren = {"UserName", "User"};
constexpr const char* FolderNameChild = "Name";
constexpr const char* ConnectionPrefix = "Royal";
constexpr const char* ConnectionSuffix = "Connection";
const std::vector<std::string> RdpMarkers = {"RDS", "RDP"};
constexpr const char* SshMarker = "SSH";
// This name contains none of the RDP or SSH markers, so it has to be compared as a whole.
constexpr const char* SecondSshName = "RoyalTerminalConnection";
const std::vector<std::string> AddressChildren = {"URI", "ComputerName", "Host"};
const std::vector<std::string> RdpPortChildren = {"RDPPort", "Port"};
const std::vector<std::string> SshPortChildren = {"SSHPort", "Port"};
const std::vector<std::string> UserChildren = {"CredentialUsername", "UserName", "User"};
const std::vector<std::string> CredentialRefChildren = {"CredentialId", "CredentialRef"};
const std::vector<std::string> FolderRefChildren = {"ParentID", "FolderId"};
constexpr const char* NameChild = "Name";
const std::vector<std::string> DomainChildren = {"CredentialDomain", "Domain"};
}  // namespace B

namespace C {
constexpr const char* Tool = "Remote Desktop Manager";
constexpr const char* Extension = ".rdm";
const std::vector<std::string> Markers = {"<RDMExport", "<ArrayOfConnection"};
constexpr const char* EntryElement = "Connection";
constexpr const char* ProtocolChild = "ConnectionType";
constexpr const char* RdpValue = "RDP";
constexpr const char* SshValue = "SSH";
// Entries of these kinds are not connections, so they are passed over without being counted in the
// skipped note.
const std::vector<std::string> SilentKinds = {"Group", "Credential"};
const std::vector<std::string> AddressChildren = {"Url", "Host", "ComputerName", "HostName"};
const std::vector<std::string> PortChildren = {"Port", "HostPort", "RDPPort"};
constexpr const char* FolderChild = "Group";
constexpr const char* NameChild = "Name";
const std::vector<std::string> UserChildren = {"UserName", "Login"};
constexpr const char* DomainChild = "Domain";
}  // namespace C

// ---- Messages ----

std::string SkippedNote(int count) { return Base::Lang::TrFormat("지원하지 않는 연결 {0}개는 건너뛰었습니다.", count); }
std::string NoSecretsNote() { return Base::Lang::Tr("비밀번호와 키는 가져오지 않았습니다. 필요하면 호스트 편집에서 입력하세요."); }

// ---- XML helpers ----

// The parser passes the bytes of a file that claims UTF-8 through unchecked: every text
// taken from it is cleaned to valid UTF-8.
std::string Trimmed(const char* text) { return Text::ImportText::CleanUtf8(Text::HostText::Trim(text ? text : "")); }

// The element's own text (its text and CDATA children), trimmed.
std::string ElementText(const pugi::xml_node& node) {
  // The pieces are joined before trimming, so spaces where text meets a CDATA section are kept.
  // Text inside nested elements is not included.
  std::string text;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return Text::ImportText::CleanUtf8(Text::HostText::Trim(text));
}

// The value of the first child with one of the names (in the order of the names) whose value
// is not empty; child names compared without regard to case.
std::string FirstChild(const pugi::xml_node& node, const std::vector<std::string>& names) {
  // The names form the outer loop, so their order beats the order in the file. With {"UserName",
  // "Login"}, a blank UserName and a Login of "bob" give "bob".
  for (const std::string& name : names) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || !AsciiIEquals(c.name(), name)) continue;
      std::string v = ElementText(c);
      if (!v.empty()) return v;
    }
  }
  return {};
}

// Returns an empty string both for a missing child and for a blank one; a caller that must tell
// them apart has to look at the children itself, as ReadFormatC does.
std::string Child(const pugi::xml_node& node, const std::string& name) { return FirstChild(node, {name}); }

// Attribute names are compared without regard to case, and the first match decides even when its
// value is blank. A missing attribute also gives an empty string.
std::string Attr(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (AsciiIEquals(a.name(), name)) return Trimmed(a.value());
  return {};
}

void ParseDocument(pugi::xml_document& doc, std::string_view xml) {
  // pugixml leaves document type declarations out of the tree by default; parse_doctype keeps them
  // as nodes, and without it the loop below would find nothing to refuse. The encoding is fixed to
  // UTF-8 because the text has already been decoded, so the parser must not guess again.
  // load_buffer works on its own copy, so xml need not outlive the call.
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) {
    throw Importers::Unreadable(Base::Lang::Tr("파일을 읽을 수 없습니다. XML 형식이 올바르지 않습니다.") + " " +
                                parsed.description() + " (" + std::to_string(parsed.offset) + ")");
  }
  // pugixml accepts a document type declaration only at the top level, so looking at the
  // document's direct children is enough.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype)
      throw Importers::Unreadable(Base::Lang::Tr("문서 형식 선언(DTD)이 들어 있는 파일은 가져오지 않습니다."));
  }
}

// Collects the elements below root in document order; root itself is not included. The nodes are
// light handles into the document, so the result must not be used after the document is gone.
std::vector<pugi::xml_node> Descendants(pugi::xml_node root) {
  std::vector<pugi::xml_node> out;
  struct Walker : pugi::xml_tree_walker {
    std::vector<pugi::xml_node>* out;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element) out->push_back(node);
      // Returning false would end the whole walk, not just skip this node.
      return true;
    }
  } walker;
  // A local class cannot capture variables of the function around it, so the walker gets a pointer
  // to the result.
  walker.out = &out;
  root.traverse(walker);
  return out;
}

// Shared by formats B and C. The note about secrets appears only when at least one host was
// imported, while the skipped count is reported even if no host was.
void AddCommonNotes(Importers::Result& result, int skipped) {
  if (!result.Hosts.empty()) result.Notes.push_back(NoSecretsNote());
  if (skipped > 0) result.Notes.push_back(SkippedNote(skipped));
}

// ---- Files ----

std::string ReadWholeFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, so the size measured by seeking equals the number of
  // bytes to read.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg reports failure as -1, which must be caught before the cast to an unsigned type below
  // turns it into a huge number.
  if (size < 0) throw std::runtime_error("cannot read " + path.string());
  // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
  // exactly MaxFileBytes still passes.
  if (static_cast<uint64_t>(size) > Importers::MaxFileBytes)
    throw Importers::Unreadable(Base::Lang::Tr("파일이 너무 커서 가져올 수 없습니다."));
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0 && !in.read(bytes.data(), size)) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

std::string ZipError(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? text : "";
}

// Picks one document out of the zip archive and returns its decoded text, ready for ReadFormatB.
// Every failure is thrown as Unreadable, since the extension has already identified the file.
std::string ReadBundle(const std::filesystem::path& path) {
  int code = 0;
  // zip_discard closes the archive without writing anything back, and the smart pointer runs it on
  // every throw below.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(path.c_str(), ZIP_RDONLY, &code), &zip_discard);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The message is copied into a string before zip_error_fini releases the memory that the error
    // text may live in.
    std::string message = Base::Lang::Tr("압축 파일을 열 수 없습니다.") + " " + ZipError(&error);
    zip_error_fini(&error);
    throw Importers::Unreadable(message);
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Returns the index of the first entry whose name has this ending, at any folder depth, or -1.
  // Entries whose name cannot be read are passed over.
  auto find = [&](const char* ending) -> zip_int64_t {
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
      if (name && Text::ImportText::AsciiIEndsWith(name, ending)) return i;
    }
    return -1;
  };
  zip_int64_t index = find(B::Extension);
  // The fallback runs only after all entries were tried, so an archive holding "a.xml" and then
  // "b.rtsx" yields "b.rtsx".
  if (index < 0) index = find(B::SecondExtension);
  if (index < 0) throw Importers::Unreadable(Base::Lang::Tr("압축 파일에 연결 목록 문서가 없습니다."));

  zip_stat_t st;
  zip_stat_init(&st);
  // The size field means something only if ZIP_STAT_SIZE is set, and both the limit and the buffer
  // below depend on it.
  if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw Importers::Unreadable(Base::Lang::Tr("압축 파일을 열 수 없습니다.") + " " + zip_strerror(archive.get()));
  // This is the uncompressed size, so a small archive that unpacks to a very large document is
  // refused before memory is reserved.
  if (st.size > Importers::MaxFileBytes) throw Importers::Unreadable(Base::Lang::Tr("파일이 너무 커서 가져올 수 없습니다."));
  // Declared after the archive and therefore destroyed before it: the entry must be closed while
  // its archive is still open.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), &zip_fclose);
  if (!entry) throw Importers::Unreadable(Base::Lang::Tr("압축 파일을 열 수 없습니다.") + " " + zip_strerror(archive.get()));
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_uint64_t done = 0;
  // zip_fread may return fewer bytes than asked for, so reading goes on until the stated size is
  // reached. An early end leaves the loop and is caught by the comparison after it.
  while (done < st.size) {
    zip_int64_t n = zip_fread(entry.get(), bytes.data() + done, st.size - done);
    if (n < 0) {
      throw Importers::Unreadable(Base::Lang::Tr("압축 파일을 열 수 없습니다.") + " " +
                                  ZipError(zip_file_get_error(entry.get())));
    }
    if (n == 0) break;
    done += static_cast<zip_uint64_t>(n);
  }
  if (done != st.size) throw Importers::Unreadable(Base::Lang::Tr("압축 파일을 열 수 없습니다."));
  return RdpFile::DecodeText(bytes);
}

// The search is case-sensitive and covers the whole text, not just its start, so a marker is also
// found behind a long XML header or comment.
bool ContainsAny(std::string_view text, const std::vector<std::string>& markers) {
  for (const std::string& m : markers)
    if (text.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

const std::vector<std::string>& Importers::Patterns() {
  static const std::vector<std::string> patterns = {"*.xml", "*" + std::string(B::Extension),
                                                    "*" + std::string(BundleExtension), "*" + std::string(C::Extension)};
  return patterns;
}

// The three readers build their hosts here, so trimming and the port range are enforced in one
// place whatever the source format.
Hosts::Host Importers::MakeHost(std::string_view name, Hosts::Protocol protocol, std::string_view address, int64_t port,
                         std::string_view user, std::string_view domain, std::string_view group) {
  Hosts::Host host;
  host.Name = Text::HostText::Trim(name);
  host.Protocol = protocol;
  // The formats' own data is not consulted for the operating system; it follows from the protocol
  // alone, and the icon is then chosen from both, so Os has to be set first.
  host.Os = protocol == Hosts::Protocol::SSH ? Hosts::HostOs::LINUX : Hosts::HostOs::WINDOWS;
  host.Icon = Hosts::Host::DefaultIcon(host.Os, protocol);
  host.Address = Text::HostText::Trim(address);
  // The range is tested on the 64-bit value before narrowing. Both 0 and 70000 fall back to the
  // default port of the protocol, while 65535 is kept.
  host.Port = (port >= 1 && port <= 65535) ? static_cast<int32_t>(port) : Hosts::Host::DefaultPort(protocol);
  host.User = Text::HostText::Trim(user);
  // A domain is kept for RDP only; for SSH it is dropped even if the file has one.
  host.Domain = protocol == Hosts::Protocol::RDP ? Text::HostText::Trim(domain) : std::string();
  host.Group = Text::HostText::Trim(group);
  return host;
}

Importers::Endpoint Importers::SplitEndpoint(std::string_view text) {
  Endpoint out;
  std::string trimmed = Text::HostText::Trim(text);
  // rest is a view into trimmed, which must stay alive until the address has been split.
  std::string_view rest = trimmed;
  size_t at = rest.find('@');
  // The first "@" divides the text: "admin@srv" gives the user "admin" and leaves "srv". With a
  // leading "@" there is no user to take, so the text is left whole.
  if (at != std::string_view::npos && at > 0) {
    out.User = std::string(rest.substr(0, at));
    rest = rest.substr(at + 1);
  }
  RdpFile::Split split = RdpFile::SplitAddress(rest);
  out.Host = split.Host;
  // HasPort tells a port that was given from the default value 0. The number is not range-checked
  // here; MakeHost does that.
  if (split.Port) {
    out.HasPort = true;
    out.Port = *split.Port;
  }
  return out;
}

// Blank text, text that is not a number and numbers outside 1 to 65535 all give the protocol's
// default port, so callers need no error path: "3390" gives 3390, "0" the default.
int32_t Importers::ParsePort(std::string_view text, Hosts::Protocol protocol) {
  std::optional<int64_t> port = Text::ImportText::ParseDecimal(Text::HostText::Trim(text));
  if (port && *port >= 1 && *port <= 65535) return static_cast<int32_t>(*port);
  return Hosts::Host::DefaultPort(protocol);
}

std::string Importers::PercentDecode(std::string_view text) {
  // A name without escapes is cleaned the same way as one with them.
  if (text.find('%') == std::string_view::npos) return Text::ImportText::CleanUtf8(std::string(text));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only "%" followed by two hex digits is an escape; anything else is copied as it stands, so
    // "a%2" and "50%zz" stay unchanged. The index test keeps both lookups inside the text.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Skips the two digits just used. Decoded output is not scanned again, so "%2541" becomes
      // "%41" and not "A".
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Cleaning waits until all bytes are joined, because a character may span several escapes:
  // "%C3%A9" is valid only as a pair.
  return Text::ImportText::CleanUtf8(bytes);
}

// The order of the tests matters. A bundle is recognised by extension alone, before anything is
// read as text; format B comes next, then A, which is recognised by content only, and C last. The
// first match decides, and the chosen reader may still throw Unreadable.
std::optional<Importers::Result> Importers::Load(const std::filesystem::path& path) {
  std::string ext = Text::ImportText::AsciiLower(path.extension().string());
  if (ext == BundleExtension) return ReadFormatB(ReadBundle(path));

  std::string text = RdpFile::DecodeText(ReadWholeFile(path));
  if (ext == B::Extension || ContainsAny(text, B::Markers)) return ReadFormatB(text);
  if (text.find(A::Marker1) != std::string::npos ||
      (text.find(A::Marker2) != std::string::npos && text.find(A::Marker3) != std::string::npos))
    return ReadFormatA(text);
  if (ext == C::Extension || ContainsAny(text, C::Markers)) return ReadFormatC(text);
  return std::nullopt;
}

Importers::Result Importers::ReadFormatA(std::string_view xml) {
  pugi::xml_document doc;
  ParseDocument(doc, xml);
  pugi::xml_node root = doc.document_element();
  if (!root) throw Unreadable(Base::Lang::Tr("파일에 연결 목록이 없습니다."));

  std::vector<pugi::xml_node> nodes;
  // The walk starts below the root element, so the root is not taken for an entry. Nodes at every
  // depth are collected, containers included.
  for (const pugi::xml_node& n : Descendants(root))
    if (std::string_view(n.name()) == A::NodeElement) nodes.push_back(n);
  Result result;
  result.Source = A::Tool;
  if (nodes.empty()) {
    // Encryption is looked at only when no nodes were found, which tells an encrypted list from
    // one that is just empty. The empty list is a valid result with no hosts and no notes.
    if (AsciiIEquals(Attr(root, A::EncryptedAttr), A::EncryptedValue))
      throw Unreadable(Base::Lang::Tr("이 연결 목록은 파일 전체가 암호화되어 있어 읽을 수 없습니다. 암호화 없이 다시 내보낸 뒤 가져오세요."));
    return result;
  }

  int skipped = 0;
  bool passwords = false;
  for (const pugi::xml_node& node : nodes) {
    // Containers and nodes without an address are dropped before the protocol is examined, so they
    // do not add to the skipped count.
    if (AsciiIEquals(Attr(node, A::TypeAttr), A::ContainerType)) continue;
    std::string address = Attr(node, A::HostAttr);
    if (address.empty()) continue;
    std::string protocolText = Text::ImportText::AsciiLower(Attr(node, A::ProtocolAttr));
    Hosts::Protocol protocol;
    if (protocolText == A::RdpValue) {
      protocol = Hosts::Protocol::RDP;
    } else if (A::SshValues.count(protocolText)) {
      protocol = Hosts::Protocol::SSH;
    } else {
      ++skipped;
      continue;
    }
    // The value is only tested for being present, so that the note can be given; it is not copied
    // into the host. Entries skipped above do not trigger the note.
    if (!Attr(node, A::PasswordAttr).empty()) passwords = true;
    std::string group;
    // Climbs towards the root and stops at the nearest container, so a host in "Web" inside
    // "Servers" gets the group "Web". Without a container the group stays empty.
    for (pugi::xml_node p = node.parent(); p; p = p.parent()) {
      if (p.type() == pugi::node_element && std::string_view(p.name()) == A::NodeElement &&
          AsciiIEquals(Attr(p, A::TypeAttr), A::ContainerType)) {
        group = Attr(p, A::NameAttr);
        break;
      }
    }
    std::string name = Attr(node, A::NameAttr);
    if (name.empty()) name = address;
    result.Hosts.push_back(MakeHost(name, protocol, address, ParsePort(Attr(node, A::PortAttr), protocol),
                                    Attr(node, A::UserAttr), Attr(node, A::DomainAttr), group));
  }
  if (passwords) result.Notes.push_back(Base::Lang::Tr("비밀번호는 가져오지 않았습니다. 연결할 때 다시 입력하세요."));
  if (skipped > 0) result.Notes.push_back(SkippedNote(skipped));
  return result;
}

Importers::Result Importers::ReadFormatB(std::string_view xml) {
  pugi::xml_document doc;
  ParseDocument(doc, xml);
  // Starting from the document instead of its root element includes the root in the list.
  std::vector<pugi::xml_node> all = Descendants(doc);

  // Both maps are filled in a pass of their own, because a connection may come before the
  // credential or folder it refers to. They are separate, so a credential and a folder may share
  // an identifier.
  std::map<std::string, std::string> credentials, folders;
  // An element without an identifier cannot be referred to, so it joins no map.
  auto add = [](std::map<std::string, std::string>& map, const std::string& id, std::string value) {
    if (id.empty()) return;
    // emplace does not overwrite an existing entry. A repeated identifier makes references
    // ambiguous, so the whole file is refused instead of one of the two being picked.
    if (!map.emplace(id, std::move(value)).second)
      throw Unreadable(Base::Lang::TrFormat("파일에 같은 식별자가 두 번 있습니다: {0}", id));
  };
  for (const pugi::xml_node& n : all) {
    std::string_view name = n.name();
    if (name == B::CredentialElement) add(credentials, Child(n, B::IdChild), FirstChild(n, B::CredentialUserChildren));
    else if (name == B::FolderElement) add(folders, Child(n, B::IdChild), Child(n, B::FolderNameChild));
  }

  Result result;
  result.Source = B::Tool;
  int skipped = 0;
  for (const pugi::xml_node& n : all) {
    std::string_view element = n.name();
    // Selects connections by the shape of the element name, so unknown kinds are still seen and
    // can be counted as skipped. "RoyalCredential" and "RoyalFolder" lack the suffix and fall out
    // here.
    if (!element.starts_with(B::ConnectionPrefix) || !element.ends_with(B::ConnectionSuffix)) continue;
    Hosts::Protocol protocol;
    if (element.find(B::RdpMarkers[0]) != std::string_view::npos ||
        element.find(B::RdpMarkers[1]) != std::string_view::npos) {
      protocol = Hosts::Protocol::RDP;
    } else if (element.find(B::SshMarker) != std::string_view::npos || element == B::SecondSshName) {
      protocol = Hosts::Protocol::SSH;
    } else {
      ++skipped;
      continue;
    }
    Endpoint ep = SplitEndpoint(FirstChild(n, B::AddressChildren));
    if (ep.Host.empty()) continue;  // nothing to connect to once the user part is off
    // A port written in the address wins over a port child. It is passed on as read, since
    // MakeHost replaces an out-of-range value with the default.
    int64_t port = ep.HasPort ? ep.Port
                              : ParsePort(FirstChild(n, protocol == Hosts::Protocol::RDP ? B::RdpPortChildren
                                                                                        : B::SshPortChildren),
                                          protocol);
    std::string user = FirstChild(n, B::UserChildren);
    // The connection's own user name has priority; the linked credential only fills a gap. A
    // reference to an unknown credential leaves the user blank and is not an error.
    if (user.empty()) {
      std::string ref = FirstChild(n, B::CredentialRefChildren);
      auto it = ref.empty() ? credentials.end() : credentials.find(ref);
      if (it != credentials.end()) user = it->second;
    }
    std::string group;
    std::string folderRef = FirstChild(n, B::FolderRefChildren);
    auto folder = folderRef.empty() ? folders.end() : folders.find(folderRef);
    // The group is the name of the directly linked folder only; that folder's own parents are not
    // followed.
    if (folder != folders.end()) group = folder->second;
    std::string name = Child(n, B::NameChild);
    if (name.empty()) name = ep.Host;
    result.Hosts.push_back(MakeHost(name, protocol, ep.Host, port, user, FirstChild(n, B::DomainChildren), group));
  }
  AddCommonNotes(result, skipped);
  return result;
}

Importers::Result Importers::ReadFormatC(std::string_view xml) {
  pugi::xml_document doc;
  ParseDocument(doc, xml);
  Result result;
  result.Source = C::Tool;
  int skipped = 0;
  for (const pugi::xml_node& n : Descendants(doc)) {
    if (std::string_view(n.name()) != C::EntryElement) continue;
    // An element without a protocol child is not treated as an entry and is ignored, while one
    // whose protocol child is blank is counted as skipped. Child returns an empty string for both,
    // hence the separate search.
    bool hasProtocol = false;
    for (pugi::xml_node c = n.first_child(); c && !hasProtocol; c = c.next_sibling())
      hasProtocol = c.type() == pugi::node_element && AsciiIEquals(c.name(), C::ProtocolChild);
    if (!hasProtocol) continue;
    std::string kind = Child(n, C::ProtocolChild);
    Hosts::Protocol protocol;
    // Only the beginning is compared, ignoring case, so a longer kind such as "RDPConfigured" also
    // counts as RDP.
    if (AsciiIStartsWith(kind, C::RdpValue)) {
      protocol = Hosts::Protocol::RDP;
    } else if (AsciiIStartsWith(kind, C::SshValue)) {
      protocol = Hosts::Protocol::SSH;
    } else if (AsciiIEquals(kind, C::SilentKinds[0]) || AsciiIEquals(kind, C::SilentKinds[1])) {
      continue;
    } else {
      ++skipped;
      continue;
    }
    Endpoint ep = SplitEndpoint(FirstChild(n, C::AddressChildren));
    if (ep.Host.empty()) continue;  // nothing to connect to
    int64_t port = ep.HasPort ? ep.Port : ParsePort(FirstChild(n, C::PortChildren), protocol);
    std::string group;
    std::string path = Child(n, C::FolderChild);
    size_t start = 0;
    // Keeps the last non-empty part of the path: "Sites\Berlin\" sets "Sites", then "Berlin", and
    // the empty part after the final separator changes nothing. start moves past end each time, so
    // the loop ends even for an empty path.
    while (start <= path.size()) {
      size_t end = path.find_first_of("\\/", start);
      if (end == std::string::npos) end = path.size();
      if (end > start) group = path.substr(start, end - start);
      start = end + 1;
    }
    std::string name = Child(n, C::NameChild);
    // A nameless entry is shown under its host, without the user or port that may have been part
    // of the address.
    if (name.empty()) name = ep.Host;
    std::string user = FirstChild(n, C::UserChildren);
    result.Hosts.push_back(MakeHost(name, protocol, ep.Host, port, user, Child(n, C::DomainChild), group));
  }
  AddCommonNotes(result, skipped);
  return result;
}

}  // namespace Pylonar::Import
