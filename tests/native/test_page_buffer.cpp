// The scratch arrays the library places on large pages where it can.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "memory/page_buffer.h"

namespace {

using perturbix::PageBuffer;

// Every entry written and read back: under the sanitizers, an array
// shorter than it claims, or given back wrongly, is caught here.
bool holds_all(double* data, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) data[i] = static_cast<double>(i);
  for (std::uint64_t i = 0; i < count; ++i)
    if (data[i] != static_cast<double>(i)) return false;
  return true;
}

TEST(PageBuffer, HoldsWhatIsAskedBelowAndAboveALargePage) {
  // Around one large page (2 MB = 262144 doubles) and well above it, not a
  // multiple of it.
  const std::uint64_t counts[] = {1, 1000, 262143, 262144, 262145, 1000003};
  for (std::uint64_t count : counts) {
    PageBuffer b;
    double* data = b.hold(count);
    ASSERT_NE(data, nullptr) << count;
    EXPECT_GE(b.capacity(), count);
    EXPECT_EQ(b.get(), data);
    EXPECT_TRUE(holds_all(data, count)) << count;
    EXPECT_EQ(b.large(), PageBuffer::would_be_large(count)) << count;
  }
  EXPECT_FALSE(PageBuffer::would_be_large(262143));
}

TEST(PageBuffer, GrowsOnlyWhenAskedForMore) {
  PageBuffer b;
  EXPECT_EQ(b.hold(0), nullptr);
  double* small = b.hold(300000);
  EXPECT_EQ(b.hold(300000), small);
  EXPECT_EQ(b.hold(10), small);
  double* more = b.hold(b.capacity() + 1);
  EXPECT_GT(b.capacity(), 300000u);
  EXPECT_TRUE(holds_all(more, b.capacity()));
}

TEST(PageBuffer, MovesHandOverTheArray) {
  PageBuffer a;
  double* data = a.hold(400000);
  const std::uint64_t capacity = a.capacity();
  PageBuffer b(std::move(a));
  EXPECT_EQ(b.get(), data);
  EXPECT_EQ(b.capacity(), capacity);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(a.capacity(), 0u);
  PageBuffer c;
  c.hold(5);
  c = std::move(b);  // gives back its own, takes b's
  EXPECT_EQ(c.get(), data);
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_TRUE(holds_all(c.get(), capacity));
  c = PageBuffer();
  EXPECT_EQ(c.get(), nullptr);
}

}  // namespace
