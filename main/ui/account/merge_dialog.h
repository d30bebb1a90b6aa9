// The merge question: after a sign-in on a PC that already holds data of its own, the person
// chooses between merging this PC's saved hosts, authenticator entries and AI keys into the
// account and keeping them on this PC only. The account applies the answer; a dialog closed
// without a button drops the question. While the main window is not on screen the question
// waits for its next activation, and then shows whatever question is pending at that moment.
// UI thread only.
#pragma once

#include <QString>

#include "main/cloud/cloud_account.h"

namespace Pylonar::UI {

class MainWindow;

class MergeDialog {
 public:
  // Shows the question now, or once the window is next activated; `account` applies the answer
  // and holds the question pending at that activation (none: nothing is applied). Returns when
  // the dialog has closed (at once when nothing is shown).
  static void Show(MainWindow* window, Cloud::CloudAccount* account, const Cloud::CloudAccount::MergeQuestion& question);
  // The first line of the dialog: the kinds of data the question counts, joined.
  static QString WhatLine(const Cloud::CloudAccount::MergeQuestion& question);

  // Whether the dialog is up; read by tests (Show itself keeps a second one from opening).
  static bool Showing();
  static bool Waiting();
  static void ResetForTests();
};

}  // namespace Pylonar::UI
