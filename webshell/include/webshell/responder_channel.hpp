#pragma once
// The far end of a Responder: where its one answer goes. The shell makes one
// per page call; a test or another host can make its own to catch the answer.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "webshell/app.hpp"

namespace webshell {

class Responder::Channel {
 public:
  // ok: resolved with a serialised JSON value; otherwise rejected with a message.
  using Deliver = std::function<void(bool ok, std::string payload)>;
  explicit Channel(Deliver deliver) : deliver_(std::move(deliver)) {}
  // Only the first answer is delivered, whichever thread gives it.
  void answer(bool ok, std::string payload);

 private:
  std::atomic<bool> answered_{false};
  Deliver deliver_;
};

inline Responder make_responder(Responder::Channel::Deliver deliver) {
  return Responder(std::make_shared<Responder::Channel>(std::move(deliver)));
}

}  // namespace webshell
