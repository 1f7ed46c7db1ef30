/*
 * Implements cancellation tokens and the poll-based wait that obeys them. Scope puts a token in a
 * thread-local pointer, where waitFd finds it without being passed one. Firing sets a flag, makes
 * an eventfd readable for threads in poll and bumps a futex word for a thread asleep on one. One
 * mutex per token orders fire(), commit() and setWakeWord(), so that each sees the others'
 * outcome.
 */
#include "platform/cancel.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace Quorvane {
namespace platform {

struct CancelToken::Rep {
  int fd = -1;
  std::mutex mu;  // decides fire() against commit()
  bool fired = false;
  bool committed = false;
  unsigned int* wake_word = nullptr;  // guarded by mu
};

namespace {
thread_local CancelToken* current_token = nullptr;

// Monotonic, so setting the system clock doesn't move a deadline.
long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

CancelToken::CancelToken() : rep_(new Rep) { rep_->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

CancelToken::~CancelToken() {
  if (rep_->fd >= 0) ::close(rep_->fd);
  delete rep_;
}

// A repeated call returns true again but signals nothing more.
bool CancelToken::fire() {
  std::lock_guard<std::mutex> l(rep_->mu);
  if (rep_->committed) return false;
  if (!rep_->fired) {
    rep_->fired = true;
    if (rep_->fd >= 0) {
      uint64_t one = 1;
      // The counter stays non-zero (nobody reads it), so the fd stays readable.
      ssize_t n = ::write(rep_->fd, &one, sizeof(one));
      (void)n;
    }
    if (rep_->wake_word != nullptr) {
      // The word changes before the wake: a thread just about to sleep on the old value then finds
      // a mismatch and returns at once instead of missing the wake.
      __atomic_add_fetch(rep_->wake_word, 1u, __ATOMIC_SEQ_CST);
      ::syscall(SYS_futex, rep_->wake_word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
  }
  return true;
}

bool CancelToken::commit() {
  std::lock_guard<std::mutex> l(rep_->mu);
  if (rep_->fired) return false;
  rep_->committed = true;
  return true;
}

bool CancelToken::fired() const {
  std::lock_guard<std::mutex> l(rep_->mu);
  return rep_->fired;
}

bool CancelToken::committed() const {
  std::lock_guard<std::mutex> l(rep_->mu);
  return rep_->committed;
}

int CancelToken::fd() const { return rep_->fd; }

// Shares the lock with fire(), so either fire() sees the word or the caller learns here not to
// sleep. Clearing with nullptr succeeds even after a fire, and the word must stay mapped until
// then.
bool CancelToken::setWakeWord(unsigned int* word) {
  std::lock_guard<std::mutex> l(rep_->mu);
  if (word != nullptr && rep_->fired) return false;
  rep_->wake_word = word;
  return true;
}

// Scopes nest like a stack and must end in reverse order on the thread that made them.
CancelToken::Scope::Scope(CancelToken* token) : previous_(current_token) { current_token = token; }

CancelToken::Scope::~Scope() { current_token = previous_; }

CancelToken* CancelToken::current() { return current_token; }

int waitFd(int fd, short events, int timeout_ms) {
  if (fd < 0) {
    errno = EBADF;  // poll would skip it and wait for ever
    return -1;
  }
  CancelToken* token = CancelToken::current();
  if (token != nullptr && token->fired()) {
    errno = ECANCELED;
    return -1;
  }
  struct pollfd fds[2];
  fds[0].fd = fd;
  fds[0].events = events;
  fds[0].revents = 0;
  nfds_t n = 1;
  if (token != nullptr && token->fd() >= 0) {
    fds[1].fd = token->fd();
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    n = 2;
  }
  // An absolute deadline keeps interrupted polls from stretching the wait: with 100 ms asked and a
  // signal after 30, the next poll gets 70.
  const long long deadline = timeout_ms < 0 ? -1 : nowMs() + timeout_ms;
  for (;;) {
    int wait_ms = -1;
    if (deadline >= 0) {
      long long left = deadline - nowMs();
      // Clamped to 0, because poll takes a negative time as no limit.
      wait_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    int rc = ::poll(fds, n, wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Looked at before fds[0], so cancellation wins when both are ready.
    if (n == 2 && (fds[1].revents & POLLIN) != 0) {
      errno = ECANCELED;
      return -1;
    }
    if (rc == 0) return 0;
    if (fds[0].revents != 0) return 1;  // ready, or error/hang-up for the caller to see
  }
}

}  // namespace platform
}  // namespace Quorvane
