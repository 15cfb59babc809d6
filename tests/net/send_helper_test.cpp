// The send helper over local socket pairs: every entry of every list is sent
// exactly once, whichever thread takes it, and each gets its own outcome.
#include "net/send_helper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Pair {
  int sender = -1;
  int peer = -1;
};

class SendHelperTest : public ::testing::Test {
 protected:
  static constexpr std::size_t PAIRS = 300;

  void SetUp() override {
    for (std::size_t i = 0; i < PAIRS; ++i) {
      int ends[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
      fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
      pairs_.push_back({ends[0], ends[1]});
    }
  }
  void TearDown() override {
    for (const Pair& pair : pairs_) {
      close(pair.sender);
      if (pair.peer >= 0) close(pair.peer);
    }
  }

  // What the peer of pair i has been sent since the last look.
  std::string Arrived(std::size_t i) {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pairs_[i].peer, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  std::vector<Pair> pairs_;
};

TEST_F(SendHelperTest, EveryEntryOfEveryListIsSentOnce) {
  SendHelper helper;
  // Lists below, at and far above the size that is shared, one after the
  // other on the same helper.
  const std::size_t sizes[] = {1, SHARED_SENDS_MIN - 1, SHARED_SENDS_MIN, PAIRS, 7, PAIRS};
  for (std::size_t round = 0; round < std::size(sizes); ++round) {
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < sizes[round]; ++i) {
      payloads.push_back("round " + std::to_string(round) + " entry " + std::to_string(i));
    }
    // Each payload in two pieces, which arrive as one.
    std::vector<platform::ByteSpan> spans;
    for (const std::string& payload : payloads) {
      spans.push_back({payload.data(), 5});
      spans.push_back({payload.data() + 5, payload.size() - 5});
    }
    std::vector<SendEntry> entries;
    for (std::size_t i = 0; i < sizes[round]; ++i) {
      SendEntry entry;
      entry.socket = pairs_[i].sender;
      entry.spans = &spans[2 * i];
      entry.count = 2;
      entries.push_back(entry);
    }
    helper.Run(entries);
    for (std::size_t i = 0; i < sizes[round]; ++i) {
      SCOPED_TRACE(payloads[i]);
      EXPECT_EQ(entries[i].result.status, platform::IoStatus::Transferred);
      EXPECT_EQ(entries[i].result.count, payloads[i].size());
      EXPECT_EQ(Arrived(i), payloads[i]);
    }
  }
}

TEST_F(SendHelperTest, EachEntryGetsItsOwnOutcome) {
  // Every third peer has gone, every third other socket is full.
  const std::string payload(100, 'p');
  std::vector<platform::IoStatus> expected(PAIRS, platform::IoStatus::Transferred);
  for (std::size_t i = 0; i < PAIRS; ++i) {
    if (i % 3 == 1) {
      close(pairs_[i].peer);
      pairs_[i].peer = -1;
      expected[i] = platform::IoStatus::Failed;
    } else if (i % 3 == 2) {
      const std::string filler(65536, 'f');
      while (write(pairs_[i].sender, filler.data(), filler.size()) > 0) {
      }
      expected[i] = platform::IoStatus::WouldBlock;
    }
  }
  const platform::ByteSpan span{payload.data(), payload.size()};
  std::vector<SendEntry> entries(PAIRS);
  for (std::size_t i = 0; i < PAIRS; ++i) {
    entries[i].socket = pairs_[i].sender;
    entries[i].spans = &span;
    entries[i].count = 1;
  }
  SendHelper helper;
  helper.Run(entries);
  for (std::size_t i = 0; i < PAIRS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].result.status, expected[i]);
    if (expected[i] == platform::IoStatus::Transferred) {
      EXPECT_EQ(Arrived(i), payload);
    }
  }
}

}  // namespace
