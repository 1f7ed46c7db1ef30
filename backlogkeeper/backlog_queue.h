#ifndef QUORVANE_BACKLOGKEEPER_BACKLOG_QUEUE_H_
#define QUORVANE_BACKLOGKEEPER_BACKLOG_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backlogkeeper/backlog_journal.h"

namespace Quorvane {

// What one delivery attempt came to.
enum class DeliveryResult {
  kDelivered,     // the receiver took the spool id (and, where it answers, answered)
  kNotDelivered,  // the receiver could not be reached or given the id
  kNotAnswered,   // the receiver took the id but ended without its answer
};

// The queue of one backlogKeeper: spool ids held in the journal and handed
// to the receiver in arrival order by a few delivery threads at once (an
// asynchronous service call lasts as long as its service). When the
// receiver cannot be reached the id keeps its place and every delivery
// pauses, the pause growing from one failure to the next (up to a limit)
// and starting small again after a success. An id whose receiver took it
// and ended without answering (it may have died mid-call) is handed on
// again like one not delivered, at most max_unanswered times in all, so a
// request that can never be answered does not circle for ever; it is then
// handed to give_up (the receiver's way to answer it with a fault), which
// is tried again after a pause until it succeeds, and only then released.
//
// Thread-safety: add() may be called from any thread.
class BacklogQueue {
 public:
  using Deliver = std::function<DeliveryResult(const std::string& id)>;

  struct Options {
    int parallel = 4;
    std::chrono::milliseconds first_pause{500};
    std::chrono::milliseconds max_pause{30000};
    int max_unanswered = 5;
    // Called (outside the queue's lock) with each id that has left the
    // journal, delivered or dropped: its spool file is no longer needed.
    std::function<void(const std::string& id)> released;
  };

  // give_up answers an id whose deliveries were used up; kDelivered
  // releases it. Without one the id is released at once.
  BacklogQueue(Deliver deliver, const Options& options, Deliver give_up = nullptr);
  ~BacklogQueue();  // stops the delivery threads (waiting for the running ones)
  BacklogQueue(const BacklogQueue&) = delete;
  BacklogQueue& operator=(const BacklogQueue&) = delete;

  // Loads the journal at path; what it holds is delivered first.
  bool open(const std::string& path);
  void start();

  // Holds id once it is in the journal: true then, false when the id is not
  // acceptable or the journal cannot be written.
  bool add(const std::string& id);

  // Ids held and not yet delivered (waiting or being delivered).
  size_t pendingCount();

 private:
  void deliveryLoop();
  DeliveryResult giveUp(const std::string& id);

  Deliver deliver_;
  Deliver give_up_;
  Options options_;
  BacklogJournal journal_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<uint64_t, std::string> waiting_;      // by arrival
  std::map<uint64_t, std::string> undelivered_;  // waiting or in flight
  std::map<uint64_t, int> unanswered_;           // deliveries that got no answer
  std::chrono::steady_clock::time_point not_before_;
  std::chrono::milliseconds pause_;
  bool stopping_;
  std::vector<std::thread> threads_;
};

}  // namespace Quorvane

#endif  // QUORVANE_BACKLOGKEEPER_BACKLOG_QUEUE_H_
