// The sync dialogs on a real X display with a window manager: each grab is the screen's size
// and not blank.
#include <gtest/gtest.h>

#include "main/kit/screen_test_support.h"

namespace Pylonar {
namespace {

TEST(SyncDialogsOnScreen, EveryDialogIsShownAndNotBlank) {
  std::string skip = Tests::RunDemoOnScreen(PYLONAR_SYNC_DEMO, PYLONAR_SHOTS,
                                            {"sync-page", "devices-tab", "waiting-card", "delete-confirmation", "history"});
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace Pylonar
