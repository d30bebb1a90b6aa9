// What a person is told before the sign-in opens the web browser at a service of their own
// whose certificate comes from a private certificate authority (the CA file setting): the
// browser does not know that authority and will warn that the connection is not private. The
// notice says so before the warning appears, and how to spare it: add the authority's file to
// the browser (Firefox, Chrome and Chromium keep their own lists), then sign in. With no CA
// file set the system's store vouches for the service and nothing is shown. UI thread.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class Modal;

class SignInNotice {
 public:
  // The notice for the service at `address` whose authority is the file `caFile`; Continue
  // closes it with yes. The caller shows and deletes it.
  static Modal* Make(QWidget* owner, const QString& address, const QString& caFile);
  // What the notice says, for a page that shows it in place of the question.
  static QWidget* Body(const QString& address, const QString& caFile);
  // Runs `go` (the sign-in) unless the person cancels the notice; the notice is shown first
  // when the program follows a service of its own with a CA file set.
  static void Then(QWidget* owner, const std::function<void()>& go);
  // True when Then shows the notice (an own service with a CA file set).
  static bool Wanted();
};

}  // namespace Pylonar::UI
