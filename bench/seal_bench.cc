// Envelope signatures with SHA-1 and a 1,024-bit key, as frontHub, callHub
// and relayHub sign when add_signature is "true", and the canonical Body
// bytes that both signing and verifying hash.

#include <benchmark/benchmark.h>

#include <string>

#include "basekit/basekit.h"
#include "bench/bench_util.h"
#include "seal/sealkit.h"

namespace Quorvane {
namespace {

// Keys made once per process; generation is slow and not what is measured.
class Keys {
 public:
  // The pair is generated on the first call, and C++ builds a function-local static exactly once
  // even when first calls race. Both callers create their Library before calling this and call it
  // ahead of their timing loop, so generation runs with the library initialised and outside the
  // measured time.
  static const Keys& get() {
    static Keys keys;
    return keys;
  }
  bool ok() const { return ok_; }
  const std::string& privatePath() const { return private_path_; }
  const std::string& publicPath() const { return public_path_; }

 private:
  Keys() : dir_("seal") {
    private_path_ = dir_.path() + "/privKey.pem";
    public_path_ = dir_.path() + "/pubKey.pem";
    // The empty-path test must come first: without a scratch directory the two paths would be
    // "/privKey.pem" and "/pubKey.pem" at the file system root, and the short circuit keeps the
    // generator from writing there. ok_ then stays false and the benchmarks skip themselves.
    ok_ =
        !dir_.path().empty() && QuorvaneSecGenerateRSAKeysToFile(
                                    "bench seed", private_path_.c_str(), public_path_.c_str()) == 0;
  }
  // Held as a member so that the directory object lives as long as the paths pointing into it,
  // here until the static Keys is destroyed at exit.
  bench::ScratchDir dir_;
  std::string private_path_;
  std::string public_path_;
  bool ok_ = false;
};

// Returns null when either the byte array or the parse fails. A non-null result belongs to the
// caller, who must pass it to QuorvaneEnvelopeRelease.
QuorvaneEnvelope parseEnvelope(const std::string& text) {
  QuorvaneByteArray bytes = nullptr;
  QuorvaneEnvelope envelope = nullptr;
  if (QuorvaneByteArrayCreateWithData(text.data(), text.size(), &bytes) != 0) return nullptr;
  // The handle is reset on failure so that callers have one value to test, whatever the library
  // left in it. Control falls through instead of returning, so the byte array is released on both
  // outcomes.
  if (QuorvaneEnvelopeCreateCharEncoding("UTF-8", bytes, &envelope) != 0) envelope = nullptr;
  QuorvaneByteArrayRelease(bytes);
  return envelope;
}

// Yields an empty string on any failure, with no error code; the envelope stays the caller's to
// release.
std::string serialise(QuorvaneEnvelope envelope) {
  QuorvaneByteArray bytes = nullptr;
  std::string out;
  if (QuorvaneByteArrayCreate(&bytes) != 0) return out;
  const unsigned char* p = nullptr;
  size_t size = 0;
  // The pointer and size are asked for only once the encoding call has filled the array.
  if (QuorvaneEnvelopeGetCharEncodingString(envelope, "UTF-8", bytes) == 0 &&
      QuorvaneByteArrayGetBeginSizeConst(bytes, &p, &size) == 0) {
    // The text is copied out before the array is released, because p comes from that array.
    out.assign(reinterpret_cast<const char*>(p), size);
  }
  QuorvaneByteArrayRelease(bytes);
  return out;
}

// Holds the library initialised for a benchmark's run.
class Library {
 public:
  Library() : ok_(QuorvaneInitialize(nullptr) == 0) {}
  ~Library() {
    // Paired with a successful QuorvaneInitialize only; after a failed one there is nothing to
    // shut down.
    if (ok_) QuorvaneUltimate();
  }
  // A copy would run the shutdown a second time for a single initialisation.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Pasted after "->", so BENCHMARK(X)->QV_ENVELOPE_SIZES registers X twice, at 4,096 and 65,536
// bytes. The chosen size reaches the function as state.range(0).
#define QV_ENVELOPE_SIZES Arg(4096)->Arg(65536)

// The parse alone: the baseline to subtract from the sign benchmark.
void BM_EnvelopeParse(benchmark::State& state) {
  Library library;
  const std::string text = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    QuorvaneEnvelope envelope = parseEnvelope(text);
    bench::keep(envelope);
    QuorvaneEnvelopeRelease(envelope);
  }
  // The rate counts the bytes of the text actually built, not the size asked for with range(0).
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EnvelopeParse)->QV_ENVELOPE_SIZES;

// Parse, sign with the key file (read per call, as the server does) and
// serialise: one signing of an answer.
void BM_SignSha1(benchmark::State& state) {
  Library library;
  const Keys& keys = Keys::get();
  if (!library.ok() || !keys.ok()) {
    state.SkipWithError("no library or keys");
    return;
  }
  const std::string text = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  // Taken after the keys and the text exist, so that their allocations stay out of the report.
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    // Every iteration needs a fresh envelope, because signing adds a signature to the one it is
    // given.
    QuorvaneEnvelope envelope = parseEnvelope(text);
    int rc = QuorvaneSecAddSignWithFile(envelope, QUORVANE_SEC_HASH_SHA1,
                                        keys.privatePath().c_str(), nullptr);
    if (rc != 0) {
      // The break skips the release at the end of the loop body, so this path has to do its own.
      QuorvaneEnvelopeRelease(envelope);
      state.SkipWithError("signing failed");
      break;
    }
    bench::keep(serialise(envelope));
    QuorvaneEnvelopeRelease(envelope);
  }
  bench::reportAllocs(state, before);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SignSha1)->QV_ENVELOPE_SIZES;

// Verification of a signed envelope parsed once.
void BM_VerifySha1(benchmark::State& state) {
  Library library;
  const Keys& keys = Keys::get();
  if (!library.ok() || !keys.ok()) {
    state.SkipWithError("no library or keys");
    return;
  }
  const std::string text = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  QuorvaneEnvelope envelope = parseEnvelope(text);
  // Signing happens once, ahead of the timing, and is not tried when the parse gave null.
  if (envelope == nullptr || QuorvaneSecAddSignWithFile(envelope, QUORVANE_SEC_HASH_SHA1,
                                                        keys.privatePath().c_str(), nullptr) != 0) {
    QuorvaneEnvelopeRelease(envelope);
    state.SkipWithError("signing failed");
    return;
  }
  bench::AllocStats before = bench::allocStats();
  for (auto _ : state) {
    if (QuorvaneSecVerifySignWithFile(envelope, keys.publicPath().c_str()) != 0) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  bench::reportAllocs(state, before);
  // Reached from the finished loop and from the break alike, so one release serves both.
  QuorvaneEnvelopeRelease(envelope);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_VerifySha1)->QV_ENVELOPE_SIZES;

// The canonical Body bytes (inclusive C14N 1.0) that both sides hash.
void BM_CanonicalBody(benchmark::State& state) {
  Library library;
  const std::string text = bench::requestEnvelope(static_cast<std::size_t>(state.range(0)));
  QuorvaneEnvelope envelope = parseEnvelope(text);
  QuorvaneByteArray bytes = nullptr;
  // When the parse failed, no array is created, and when the array failed, there is none to free;
  // the envelope is the only handle this path gives back.
  if (envelope == nullptr || QuorvaneByteArrayCreate(&bytes) != 0) {
    QuorvaneEnvelopeRelease(envelope);
    state.SkipWithError("no envelope");
    return;
  }
  int64_t produced = 0;
  for (auto _ : state) {
    if (QuorvaneEnvelopeGetBodyCharEncodingString(envelope, "UTF-8", bytes) != 0) {
      state.SkipWithError("canonicalisation failed");
      break;
    }
    size_t size = 0;
    QuorvaneByteArrayGetSize(bytes, &size);
    // Sums the output sizes, so the reported rate is in canonical bytes produced; the other
    // benchmarks here count the envelope text they read.
    produced += static_cast<int64_t>(size);
  }
  QuorvaneByteArrayRelease(bytes);
  QuorvaneEnvelopeRelease(envelope);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(produced);
}
BENCHMARK(BM_CanonicalBody)->QV_ENVELOPE_SIZES;

}  // namespace
}  // namespace Quorvane

BENCHMARK_MAIN();
