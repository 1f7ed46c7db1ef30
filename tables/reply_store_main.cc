// replyStore: the table of stored asynchronous answers, listening on 7112.
#include "procshared/startup/process_startup.h"
#include "tables/reply_store.h"

int main(int argc, char** argv) {
  (void)argv;
  return Quorvane::runServerProcess("replyStore", argc, [] {
    Quorvane::ReplyStore store;
    store.run();
  });
}
