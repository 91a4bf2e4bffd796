/*
 * Owns one array of doubles, taken either from an anonymous mapping aligned for large pages or
 * from new[]. hold() reuses the array when it is big enough and otherwise releases it before
 * getting another, trying the mapping first for large counts and falling back to new[]. The mapped
 * byte count records which source was used, and release() relies on it to give the memory back the
 * matching way. Arrays owned by others get only the advice, with no change of ownership.
 */
#include "memory/page_buffer.h"

#include <cstdint>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace perturbix {

namespace {

// A power of two, which the mask arithmetic below needs to round addresses and sizes.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// `bytes` (a multiple of kLargePage) at an address aligned to kLargePage,
// asked to be backed by large pages before anything touches it: mapped with
// one large page of slack, the unaligned ends unmapped again. Null when the
// mapping fails.
void* map_large(std::size_t bytes) {
  // For 4 MB mapped at address 3 MB, the span is 6 MB and the aligned start 4 MB, leaving 1 MB to
  // unmap at each end.
  const std::size_t span = bytes + kLargePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned =
      (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  const std::size_t head = aligned - start, tail = span - head - bytes;
  // With both ends gone exactly `bytes` remain, so release() can unmap from the aligned address
  // with that length alone.
  if (head > 0) munmap(p, head);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  // Only advice: refused (a kernel without them), the pages are small.
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}
constexpr bool kCanMapLarge = true;
#else
void* map_large(std::size_t) { return nullptr; }
constexpr bool kCanMapLarge = false;
#endif

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  // Without this check a self-move would free the array it is meant to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

// From 262144 doubles (2 MB) up; the upper bound keeps the byte count and its rounding in hold()
// from wrapping.
bool PageBuffer::would_be_large(std::uint64_t count) {
  return kCanMapLarge && count >= kLargePage / sizeof(double) &&
         count <= (SIZE_MAX - kLargePage) / sizeof(double);
}

double* PageBuffer::hold(std::uint64_t count) {
  // A zero count on an empty buffer passes this test by and returns null below.
  if (count <= capacity_ && data_ != nullptr) return data_;
  // Old and new arrays are never held together, and if the allocation throws, the buffer is left
  // empty but valid.
  release();
  if (count == 0) return data_;
  if (count > (SIZE_MAX - kLargePage) / sizeof(double)) throw std::bad_alloc();
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
  if (would_be_large(count)) {
    // 300000 doubles are 2400000 bytes, rounded up to 4194304, so the capacity becomes 524288 and
    // a later request for 500000 reuses the mapping.
    const std::size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    if (void* p = map_large(rounded)) {
      data_ = static_cast<double*>(p);
      capacity_ = rounded / sizeof(double);
      mapped_ = rounded;
      return data_;
    }
  }
  // Also reached when the mapping fails; mapped_ is still 0, which makes release() choose
  // delete[].
  data_ = new double[count];
  capacity_ = count;
  return data_;
}

void advise_large_pages(double* data, std::uint64_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || !PageBuffer::would_be_large(count)) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = start + static_cast<std::uintptr_t>(count) * sizeof(double);
  // Rounds inwards so that neighbouring memory is not advised: an array from 1 MB to 5 MB gets
  // advice for 2 MB to 4 MB, one from 1 MB to 3 MB for nothing.
  const std::uintptr_t first =
      (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  const std::uintptr_t last = end & ~std::uintptr_t{kLargePage - 1};
  if (last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)count;
#endif
}

void PageBuffer::release() {
  if (data_ != nullptr) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped_ > 0)
      munmap(data_, mapped_);
    else
#endif
      delete[] data_;
  }
  // Cleared so that a second release does nothing.
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = 0;
}

}  // namespace perturbix
