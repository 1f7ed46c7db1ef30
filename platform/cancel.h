#ifndef QUORVANE_PLATFORM_CANCEL_H_
#define QUORVANE_PLATFORM_CANCEL_H_

namespace Quorvane {
namespace platform {

// Cooperative cancellation of one worker thread, used by the watchdog in
// place of thread termination. A worker installs a token for itself
// (CancelToken::Scope); from then on every blocking call of the platform
// layer on that thread (connect, send, receive, pipe reads and writes,
// waits for a named mutex, child process waits) waits on its own descriptor
// and on the token together, and fails at once (errno ECANCELED) when the
// token fires. The worker then unwinds normally, releasing what it holds.
//
// Commit step: before a worker delivers its answer itself, it calls
// commit(). fire() and commit() are decided atomically against each other:
// exactly one of them wins. fire() returns false (and does nothing) once the
// worker has committed; commit() returns false once the token has fired.
//
// Thread-safe: fire(), commit(), fired() and committed() may be called from
// any thread.
class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Fires the token unless the worker has committed. Returns true when the
  // token is (now) fired.
  bool fire();
  // Claims the right to answer. Returns false when the token fired first.
  bool commit();
  bool fired() const;
  bool committed() const;

  // A descriptor that becomes readable once the token fires (for poll()).
  int fd() const;

  // Names the futex word (shared memory) that the worker sleeps on while it
  // waits for a named object, or nullptr when it stops waiting. fire()
  // bumps the word and wakes its sleepers, so such a wait ends at once.
  // Returns false (nothing set) when the token has already fired.
  bool setWakeWord(unsigned int* word);

  // Installs a token as the calling thread's own for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(CancelToken* token);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CancelToken* previous_;
  };

  // The calling thread's token, or nullptr.
  static CancelToken* current();

 private:
  struct Rep;
  Rep* rep_;
};

// Waits until fd is readable (events POLLIN) or writable (POLLOUT), or the
// calling thread's token fires, or timeout_ms passes (-1: no limit).
// Returns 1 when ready, 0 on time-out, -1 on error or cancellation
// (errno ECANCELED). Used by every blocking call of the platform layer.
int waitFd(int fd, short events, int timeout_ms);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_CANCEL_H_
