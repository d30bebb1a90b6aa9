// Every text of this folder that a person sees is in every translation table.
#include <gtest/gtest.h>

#include "main/ssh/testdata/lang_scan.h"

namespace Pylonar::Sftp {
namespace {

TEST(SftpTexts, EveryTranslatedTextIsInEveryTable) {
  EXPECT_GE(Ssh::Tests::ExpectTextsInTables(PYLONAR_SFTP_SOURCES, PYLONAR_SHIPPED_TABLES).size(), 5u);
}

}  // namespace
}  // namespace Pylonar::Sftp
