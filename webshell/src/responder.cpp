/*
 * Sends a responder's answer, success or failure, through its channel, at most once.
 */
#include "webshell/responder_channel.hpp"

namespace webshell {

void Responder::Channel::answer(bool ok, std::string payload) {
  // exchange returns the old flag, so only the first answer gets through and later ones are
  // dropped.
  if (answered_.exchange(true)) return;
  if (deliver_) deliver_(ok, std::move(payload));
}

void Responder::resolve(std::string json_value) const {
  if (channel_) channel_->answer(true, std::move(json_value));
}

void Responder::reject(std::string message) const {
  if (channel_) channel_->answer(false, std::move(message));
}

}  // namespace webshell
