// The stable merge sort the display ordering uses for its clusters and its
// points: any comparison leaves a permutation.
#ifndef PERTURBIX_DISPLAY_MERGE_SORT_H
#define PERTURBIX_DISPLAY_MERGE_SORT_H

#include <algorithm>
#include <cstdint>

namespace perturbix {
namespace detail {

// Runs of this many elements are insertion-sorted before merging; a range of
// at most this many is sorted by insertion alone.
constexpr std::uint64_t kInsertionRun = 16;

// Each element moves left past the elements it comes before (`less(x, y)`
// true), so tied elements keep their incoming order. The index bound guards
// the inner loop, so no comparison result can carry it out of the range.
template <typename T, typename Less>
void insertion_sort_by(T* a, std::uint64_t count, Less& less) {
  for (std::uint64_t i = 1; i < count; ++i) {
    const T x = a[i];
    std::uint64_t j = i;
    while (j > 0 && less(x, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = x;
  }
}

// Merges the runs [0, mid) and [mid, end) of `in` into `out`. Each step
// writes one element and advances exactly one of the two cursors, each
// within its own run, so `out` receives every element once whatever `less`
// answers. Ties take the left run first.
template <typename T, typename Less>
void merge_runs(const T* in, std::uint64_t mid, std::uint64_t end, T* out,
                Less& less) {
  std::uint64_t i = 0, j = mid, o = 0;
  while (i < mid && j < end) {
    // Select by address and advance by the answer: no branch on the data.
    const bool right = less(in[j], in[i]);
    const T* next = right ? in + j : in + i;
    out[o++] = *next;
    j += right;
    i += !right;
  }
  while (i < mid) out[o++] = in[i++];
  while (j < end) out[o++] = in[j++];
}

// Stable bottom-up merge sort of a[0..count) using `scratch` (count
// elements). O(count log count) comparisons. `less` need only return a bool:
// when it is not a strict weak order (NaN keys, elements equal to others
// that are not equal to each other) the order it leaves is unspecified, but
// `a` always ends as a permutation of what it held and nothing outside
// a[0..count) or scratch[0..count) is touched. Up to kInsertionRun elements
// it is a plain insertion sort.
template <typename T, typename Less>
void permutation_sort(T* a, std::uint64_t count, T* scratch, Less less) {
  if (count <= kInsertionRun) {
    insertion_sort_by(a, count, less);
    return;
  }
  for (std::uint64_t s = 0; s < count; s += kInsertionRun)
    insertion_sort_by(a + s, std::min(kInsertionRun, count - s), less);
  T* from = a;
  T* to = scratch;
  for (std::uint64_t width = kInsertionRun; width < count; width *= 2) {
    for (std::uint64_t lo = 0; lo < count; lo += 2 * width) {
      const std::uint64_t mid = std::min(width, count - lo);
      const std::uint64_t end = std::min(2 * width, count - lo);
      merge_runs(from + lo, mid, end, to + lo, less);
    }
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + count, a);
}

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISPLAY_MERGE_SORT_H
