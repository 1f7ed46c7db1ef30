// Many threads reading and editing envelopes at once: the libraries keep no
// state between calls and each call owns its documents.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/header_writer.h"
#include "envelope/operation.h"
#include "envelope/xml_modifier.h"

namespace {

// Puts n into the first forward path, the hop count, the backward path, the operation name and its
// parameter. A value that leaked in from another thread's envelope would then show up as a wrong
// number.
std::string request(int n) {
  const std::string id = std::to_string(n);
  return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "  <S:Header><h:quorvane-header-block xmlns:h=\"urn:quorvane:header-block:1\">\n"
         "    <h:forwarder><h:forward_path>http://a/" +
         id +
         "</h:forward_path>"
         "<h:forward_path>http://b/</h:forward_path><h:hopcount>" +
         id +
         "</h:hopcount></h:forwarder>\n"
         "    <h:backward_path>http://back/" +
         id +
         "?x=1&amp;y=2</h:backward_path>\n"
         "  </h:quorvane-header-block></S:Header>\n"
         "  <S:Body><m:op" +
         id + " xmlns:m=\"urn:m\"><p>" + id + "</p></m:op" + id + "></S:Body>\n</S:Envelope>\n";
}

TEST(EnvelopeThreads, SixteenThreadsReadAndEdit) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    // failures is shared by reference, which holds because every thread is joined before it goes
    // out of scope.
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        // Unique across all threads as long as kRounds stays at or below 1000: thread 3 in round 5
        // uses 3005.
        const int n = t * 1000 + r;
        std::string req = request(n);
        bool has_fwd = false, has_hop = false;
        std::vector<std::string> fwd;
        unsigned int hop = 0;
        getFwdInfoFromHeader(req, has_fwd, fwd, has_hop, hop);
        if (!has_fwd || fwd.size() != 2 || hop != static_cast<unsigned int>(n)) ++failures;

        std::vector<std::string> op, names, values;
        // The order of the conditions matters: front() is called only after the extraction has
        // reported success.
        if (!extractOperationAndParam(req, op, names, values, nullptr) ||
            op.front() != "op" + std::to_string(n) || values.front() != std::to_string(n)) {
          ++failures;
        }

        // Remove the own forward path entry while the walk goes on below
        // the removed element, then edit further.
        {
          Quorvane::XmlModifier editor(req);
          if (editor.del("/Envelope/Header/quorvane-header-block/forwarder/"
                         "forward_path=?") != 0) {
            ++failures;
          }
          // req takes the text as it stands after the first deletion. The second deletion changes
          // only the editor, so the hop count and received path calls below work on an envelope
          // that has not had it.
          req = editor.toString();
          if (editor.del("/Envelope/Header/quorvane-header-block/forwarder=?/"
                         "forward_path=?") != 0) {
            ++failures;
          }
          if (editor.toString().find("forwarder") != std::string::npos) ++failures;
        }
        if (!decreaseHopCount(req)) ++failures;
        if (!attachReceivedPath(req, std::to_string(r), "http://me/")) ++failures;
        std::string bp;
        // The request holds &amp;amp; in this URL, and the reader must give back the plain
        // character.
        if (!getBackwardPath(req, bp) || bp != "http://back/" + std::to_string(n) + "?x=1&y=2") {
          ++failures;
        }
        if (makeTimeoutMessage().empty()) ++failures;
      }
    });
  }
  // The joins must come before the counter is read, or rounds still running would be missed. One
  // round can add several failures, so the number is not a count of failed rounds.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
