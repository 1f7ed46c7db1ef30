// expiryWatch: the table of recorded asynchronous requests, listening on
// 7113.
#include "procshared/startup/process_startup.h"
#include "tables/expiry_watch.h"

int main(int argc, char** argv) {
  (void)argv;
  return Quorvane::runServerProcess("expiryWatch", argc, [] {
    Quorvane::ExpiryWatch watch;
    watch.run();
  });
}
