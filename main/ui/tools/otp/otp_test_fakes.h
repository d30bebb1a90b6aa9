// Recording stand-ins for the neighbours of the code window that are not built here: the
// phone link's approvals and the local presence checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/phone/phone_approval.h"
#include "main/ui/dialogs/presence_check.h"

namespace Pylonar::Tests {

// Approve leaves its callback unanswered in Requests, so a test decides when and in which order
// the phones reply by calling Done itself. Answers replies inside the call with whatever Answering
// holds.
class FakePhones : public Link::PhoneApproval {
 public:
  struct Request {
    std::string Phone, Kind;
    Cancel CancelFlag;
    std::function<void(std::optional<bool>)> Done;
    // Reads the flag shared with the caller, so it turns true when the caller sets that flag after
    // making the request. A null flag counts as not cancelled.
    bool Cancelled() const { return CancelFlag && *CancelFlag; }
  };
  void Add(const std::string& id, const std::string& name) { phones_.push_back({id, name}); }
  std::vector<Phone> Peers() override { return phones_; }
  bool IsLinked(const std::string&) override { return true; }
  void Approve(const std::string& id, const std::string& kind, Cancel cancel,
               std::function<void(std::optional<bool>)> done) override {
    Requests.push_back({id, kind, cancel, std::move(done)});
  }
  void Answers(const std::string&, std::function<void(bool)> done) override {
    ++Pings;
    done(Answering);
  }
  std::vector<Request> Requests;
  int Pings = 0;
  bool Answering = true;

 private:
  std::vector<Phone> phones_;
};

class FakePresence : public UI::PresenceCheck {
 public:
  void Hello(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
    ++HelloCalls;
    done(HelloAnswer);
  }
  void Password(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
    ++PasswordCalls;
    done(PasswordAnswer);
  }
  // Handed out inside the call, before Hello or Password returns. Left empty, the answer means the
  // check is unavailable, which the code window treats differently from false.
  std::optional<bool> HelloAnswer, PasswordAnswer;
  int HelloCalls = 0, PasswordCalls = 0;
};

}  // namespace Pylonar::Tests
