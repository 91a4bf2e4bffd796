// A scratch array of doubles that the library allocates for itself and
// walks in random order: the shuffles' exchanges and the resampling schemes'
// gathers touch a new page for nearly every entry. Large arrays are placed
// on 2 MB pages where the system allows it (Linux, transparent huge pages
// on request), so that those accesses do not each miss the translation
// buffers too. Elsewhere, and below one large page, it is ordinary memory.
// The contents are left uninitialised.
#ifndef PERTURBIX_MEMORY_PAGE_BUFFER_H
#define PERTURBIX_MEMORY_PAGE_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace perturbix {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  ~PageBuffer() { release(); }

  // At least `count` doubles; what was held before is given back first
  // when it is too small (its contents are not kept). Throws
  // std::bad_alloc when the memory cannot be had.
  double* hold(std::uint64_t count);

  double* get() const { return data_; }
  std::uint64_t capacity() const { return capacity_; }
  // Whether what it holds was asked to be on large pages.
  bool large() const { return mapped_ > 0; }
  // Whether hold(count) would ask for large pages.
  static bool would_be_large(std::uint64_t count);

 private:
  void release();

  double* data_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped for large pages, 0 for new[]
};

// Asks that the whole large pages inside a caller's array of `count`
// doubles be backed by large pages when first touched (only advice: pages
// already touched stay as they are). For an array that a routine is about
// to fill and then walk in random order, such as a scoring call's stability
// output, which its baselines use first as their shuffled copy.
void advise_large_pages(double* data, std::uint64_t count);

}  // namespace perturbix

#endif  // PERTURBIX_MEMORY_PAGE_BUFFER_H
