/*
 * Keeps the members in a list, least recently idle first, with each member holding its own
 * iterator so leave and set_idle need no search; one mutex guards the list and every member's
 * flags. admit makes room in a full table by reclaiming the idle member nearest the front.
 */
#include "connection_table.hpp"

#include <algorithm>

namespace zorv_mivo::daemon {

bool ConnectionTable::admit(Member& member, std::size_t cap) {
  std::lock_guard lock(mutex_);
  if (members_.size() >= cap) {
    // set_idle moves a member to the back, so the first idle one from the front has been idle
    // longest.
    const auto victim = std::find_if(members_.begin(), members_.end(), [](const Member* m) { return m->idle_; });
    if (victim == members_.end()) return false;
    // Off the table before its request can begin: set_busy then fails.
    (*victim)->listed_ = false;
    (*victim)->reclaim();
    members_.erase(victim);
  }
  member.place_ = members_.insert(members_.end(), &member);
  member.listed_ = true;
  return true;
}

void ConnectionTable::leave(Member& member) {
  std::lock_guard lock(mutex_);
  // A reclaimed member was already erased by admit; the flag keeps it from being erased twice.
  if (member.listed_) members_.erase(member.place_);
  member.listed_ = false;
}

void ConnectionTable::set_idle(Member& member) {
  std::lock_guard lock(mutex_);
  if (!member.listed_) return;
  members_.splice(members_.end(), members_, member.place_);
  member.idle_ = true;
}

bool ConnectionTable::set_busy(Member& member) {
  std::lock_guard lock(mutex_);
  // The result tells a member reclaimed between set_idle and this call that its request must not
  // begin.
  member.idle_ = false;
  return member.listed_;
}

void ConnectionTable::close_all() {
  std::lock_guard lock(mutex_);
  for (Member* member : members_) member->close_now();
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

}  // namespace zorv_mivo::daemon
