/*
 * Checks that logging a message or a captured exception does not throw to the caller.
 */
#include "main/app/app.h"

#include <gtest/gtest.h>

#include "main/core/vault.h"

namespace {
using Pylonar::App;

TEST(AppLog, NoFolderNeverThrows) {
  EXPECT_NO_THROW(App::Log("before the data folder exists"));
  EXPECT_NO_THROW(App::LogException(std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
