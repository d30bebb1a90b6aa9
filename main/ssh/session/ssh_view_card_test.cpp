// The SSH view's connecting card: made on the first step and laid over the whole view,
// following its steps and size, hidden by a step below 0, and left alone once the view has gone.
#include "main/ssh/session/ssh_view_card.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include "main/designs/connecting/connect_card.h"
#include "main/ssh/ui/term_page_test_app.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

void Drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

Hosts::Host Box() {
  Hosts::Host h;
  h.Name = "box";
  h.Address = "10.0.0.7";
  h.Protocol = Hosts::Protocol::SSH;
  h.Port = 22;
  return h;
}

TEST(SshViewCard, StepsShowTheCardOverTheViewAndABelowZeroStepHidesIt) {
  Pylonar::Tests::TermPageApp();
  QWidget view;
  view.resize(640, 400);
  view.show();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  SshViewCard card(view, Box(), alive);
  EXPECT_EQ(card.Shown(), nullptr);
  card.Step(0);
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return card.Shown() != nullptr; }, 5000));
  EXPECT_EQ(card.Shown()->Step, 0);
  EXPECT_EQ(card.Shown()->parentWidget()->geometry(), view.rect());
  card.Step(2);
  Drain();
  EXPECT_EQ(card.Shown()->Step, 2);
  view.resize(800, 500);
  card.Fit();
  EXPECT_EQ(card.Shown()->parentWidget()->geometry(), view.rect());
  card.Step(-1);
  Drain();
  EXPECT_EQ(card.Shown(), nullptr);
  // Shown again for the next attempt, the same card.
  card.Step(1);
  Drain();
  ASSERT_NE(card.Shown(), nullptr);
  EXPECT_EQ(card.Shown()->Step, 1);
}

TEST(SshViewCard, AStepPostedAfterTheViewWentDoesNothing) {
  Pylonar::Tests::TermPageApp();
  QWidget view;
  auto alive = std::make_shared<std::atomic<bool>>(true);
  SshViewCard card(view, Box(), alive);
  alive->store(false);  // the view closed
  card.Step(0);
  Drain();
  EXPECT_EQ(card.Shown(), nullptr);
  EXPECT_TRUE(view.findChildren<UI::ConnectCard*>().isEmpty());
}

}  // namespace
}  // namespace Pylonar::Ssh
