#pragma once
// The open connections, for the connection cap and for shutdown. A full
// table makes room for a newcomer by closing the connection that has been
// idle longest (waiting for a request, or not yet sent a byte), as a web
// server drops idle keep-alive connections; busy ones are never taken.
#include <cstddef>
#include <list>
#include <mutex>

namespace zorv_mivo::daemon {

class ConnectionTable {
 public:
  // What a connection gives the table.
  class Member {
   public:
    Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   protected:
    ~Member() = default;
    // Closes the connection on its own executor; called from another thread.
    virtual void reclaim() = 0;
    // Closes it at once; called only while no I/O thread runs.
    virtual void close_now() = 0;

   private:
    friend class ConnectionTable;
    // Guarded by the table's mutex.
    std::list<Member*>::iterator place_;
    bool listed_ = false;
    bool idle_ = true;  // may be reclaimed
  };

  // Lists `member` when fewer than `cap` are open, else after reclaiming the
  // member idle longest; false when every open one is busy.
  bool admit(Member& member, std::size_t cap);
  // Takes `member` off the table (from its destructor).
  void leave(Member& member);
  // The member waits for a request: it may be reclaimed from now on.
  void set_idle(Member& member);
  // A request began; false when the member was reclaimed first.
  bool set_busy(Member& member);
  // Closes every member; only while no I/O thread runs.
  void close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::list<Member*> members_;  // least recently idle first
};

}  // namespace zorv_mivo::daemon
