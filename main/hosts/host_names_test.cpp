// Name rules of saved hosts.
#include "main/hosts/host_names.h"

#include <gtest/gtest.h>

namespace Pylonar::Hosts {
namespace {

Host Named(const std::string& id, const std::string& name, const std::string& source = "") {
  Host h;
  h.Id = id;
  h.Name = name;
  h.SourceHostId = source;
  return h;
}

TEST(HostNames, ClashesWithinOneScopeOnly) {
  std::vector<Host> hosts = {Named("a", "Office PC"), Named("b", "office   pc"), Named("c", "Office PC", "src"),
                             Named("d", "ÉCOLE"), Named("e", "école")};
  EXPECT_EQ(HostNames::Conflict(hosts[0], hosts)->Id, "b");
  EXPECT_FALSE(HostNames::Conflict(hosts[2], hosts));
  EXPECT_FALSE(HostNames::Conflict(hosts[0], {hosts[0]}));
  EXPECT_EQ(HostNames::Conflict(hosts[3], hosts)->Id, "e");
  EXPECT_EQ(HostNames::Duplicates(hosts), (std::set<std::string>{"a", "b", "d", "e"}));
  Host empty = Named("x", "");
  EXPECT_FALSE(HostNames::Conflict(empty, {empty, Named("y", "")}));
  EXPECT_FALSE(HostNames::SuggestName(empty, {Named("y", "")}));
}

TEST(HostNames, MakeUniqueNumbersNames) {
  EXPECT_EQ(HostNames::MakeUnique("  Lab   PC ", {"Other"}), "Lab PC");
  EXPECT_EQ(HostNames::MakeUnique("Lab", {"lab"}), "Lab (2)");
  EXPECT_EQ(HostNames::MakeUnique("Lab (3)", {"Lab (3)", "lab (4)"}), "Lab (5)");
  EXPECT_EQ(HostNames::MakeUnique("Lab (99999999999)", {"Lab (99999999999)"}), "Lab (2)");
  Host h = Named("n", "Lab");
  EXPECT_TRUE(HostNames::RenameIfTaken(h, {Named("o", "LAB")}));
  EXPECT_EQ(h.Name, "Lab (2)");
  EXPECT_FALSE(HostNames::RenameIfTaken(h, {Named("o", "LAB")}));
  EXPECT_EQ(HostNames::FirstFree({1, 2, 4}), 3);
  EXPECT_EQ(HostNames::FirstFree({}), 1);
  EXPECT_EQ(HostNames::WithNumber("Tab", 1), "Tab");
  EXPECT_EQ(HostNames::WithNumber("Tab", 3), "Tab (3)");
}

TEST(HostNames, SuggestsAProtocolNameForAVariant) {
  Host rdp = Named("r", "srv");
  Host ssh = Named("s", "");
  ssh.Address = "SRV";
  ssh.Protocol = Protocol::SSH;
  EXPECT_EQ(HostNames::SuggestName(ssh, {rdp, ssh}), "SRV (SSH)");
  Host otherSsh = Named("t", "srv");
  otherSsh.Protocol = Protocol::SSH;
  EXPECT_EQ(HostNames::SuggestName(ssh, {rdp, ssh, otherSsh}), std::nullopt);
  EXPECT_EQ(HostNames::SuggestName(ssh, {ssh}), std::nullopt);
}

}  // namespace
}  // namespace Pylonar::Hosts
