// The IPP backend used from several threads at once, as the quick-setup worker and the
// application's own thread use one printer: every exchange is answered, over one
// connection.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ipp_backend.hpp"
#include "peers.hpp"

namespace {

// Catches exchanges of two threads that mix on the printer's one connection, and a data
// race on the cached response (under ThreadSanitizer).
TEST(IppThreadTest, ThreadsShareOneBackendAndOneConnection) {
  std::string reason;
  auto peer = zopeer::IppEvePeer::start({}, &reason);
  ZO_PEER_OR_SKIP(peer, reason);
  zopeer::TempDir state;
  spooler::PortEntry entry;
  entry.uri = peer->uri();
  entry.options = {{"cache", "0.01"}, {"state-dir", state.path().string()}};
  zoipp::Target target;
  zoipp::BackendOptions options;
  std::string error;
  ASSERT_EQ(zoipp::parseOptions(entry, &target, &options, &error), 0u) << error;
  zoipp::IppBackend backend(target, options);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::uint32_t command = (i + t) % 2 == 0 ? 0xA009u : 0x9007u;
        if (backend.answer(5, command, {}).result != 0) ++failures;
        const std::vector<std::uint8_t> id = {0x00, 0x30};
        if (backend.answer(5, 0x904E, id).result != 0) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << backend.lastError();
  EXPECT_EQ(backend.connectionsOpened(), 1);
}

}  // namespace
