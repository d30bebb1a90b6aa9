// Every text of this folder that a person sees is in every translation table.
#include <gtest/gtest.h>

#include "main/ssh/testdata/lang_scan.h"

namespace Pylonar::Ssh {
namespace {

TEST(SshTexts, EveryTranslatedTextIsInEveryTable) {
  EXPECT_GE(Tests::ExpectTextsInTables(PYLONAR_SSH_SOURCES, PYLONAR_SHIPPED_TABLES).size(), 7u);
}

}  // namespace
}  // namespace Pylonar::Ssh
