// The connection buffers' memory: pages given back after a burst read as
// zeros and leave the resident set, the pages before them keep their bytes.
#include "platform/socket.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

const std::size_t PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// How many of the buffer's pages are resident.
std::size_t ResidentPages(platform::ByteBuffer& buffer) {
  const std::size_t pages = (buffer.Size() + PAGE - 1) / PAGE;
  std::vector<unsigned char> resident(pages);
  if (mincore(buffer.Data(), pages * PAGE, resident.data()) != 0) return 0;
  std::size_t count = 0;
  for (unsigned char page : resident) count += page & 1;
  return count;
}

TEST(ByteBufferTest, DiscardGivesBackThePagesAfterTheOffset) {
  struct Case {
    std::size_t offset;
    std::size_t keptPages;  // pages before the first one given back
  } const cases[] = {{0, 0}, {1, 1}, {PAGE, 1}, {PAGE + 1, 2}, {4 * PAGE, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    platform::ByteBuffer buffer(16 * PAGE);
    std::memset(buffer.Data(), 0x5A, buffer.Size());
    ASSERT_EQ(ResidentPages(buffer), 16u);

    buffer.Discard(c.offset);
    EXPECT_EQ(ResidentPages(buffer), c.keptPages);
    const std::size_t kept = c.keptPages * PAGE;
    if (kept > 0) {
      EXPECT_EQ(buffer.Data()[kept - 1], 0x5A);
    }
    EXPECT_EQ(buffer.Data()[kept], 0);
    EXPECT_EQ(buffer.Data()[buffer.Size() - 1], 0);
    // Written again, the pages hold what is written.
    buffer.Data()[buffer.Size() - 1] = 7;
    EXPECT_EQ(buffer.Data()[buffer.Size() - 1], 7);
  }
}

TEST(ByteBufferTest, DiscardPastTheEndChangesNothing) {
  platform::ByteBuffer buffer(4 * PAGE);
  std::memset(buffer.Data(), 1, buffer.Size());
  buffer.Discard(buffer.Size());
  buffer.Discard(buffer.Size() + 10 * PAGE);
  EXPECT_EQ(ResidentPages(buffer), 4u);
  EXPECT_EQ(buffer.Data()[buffer.Size() - 1], 1);
}

}  // namespace
