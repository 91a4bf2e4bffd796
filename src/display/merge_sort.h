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

// The sorts below ask their caller whether to stop after about this many
// elements moved (well under a millisecond's work), so that a long sort
// ends soon after an interrupt.
constexpr std::uint64_t kPollEvery = std::uint64_t{1} << 16;

// Counts the work done and asks `stop()` once per kPollEvery elements; once
// it has said true, it keeps saying so.
template <typename Stop>
class Poll {
 public:
  explicit Poll(Stop& stop) : stop_(stop) {}
  bool tick(std::uint64_t elements) {
    if (stopped_) return true;
    since_ += elements;
    if (since_ < kPollEvery) return false;
    since_ = 0;
    stopped_ = stop_();
    return stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  Stop& stop_;
  std::uint64_t since_ = 0;
  bool stopped_ = false;
};

// A caller that never stops.
struct NeverStop {
  bool operator()() const { return false; }
};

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
// The merge goes in steps of at most kPollEvery elements, `poll` told of
// each; it returns false, `out` partly written, once the poll says to stop.
template <typename T, typename Less, typename P>
bool merge_runs(const T* in, std::uint64_t mid, std::uint64_t end, T* out,
                Less& less, P& poll) {
  std::uint64_t i = 0, j = mid, o = 0;
  while (i < mid && j < end) {
    const std::uint64_t start = o;
    const std::uint64_t limit = o + kPollEvery;
    while (i < mid && j < end && o < limit) {
      // Select by address and advance by the answer: no branch on the data.
      const bool right = less(in[j], in[i]);
      const T* next = right ? in + j : in + i;
      out[o++] = *next;
      j += right;
      i += !right;
    }
    if (poll.tick(o - start)) return false;
  }
  // What is left of one run, copied as it stands.
  const std::uint64_t from = i < mid ? i : j;
  const std::uint64_t to = i < mid ? mid : end;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t step = std::min(kPollEvery, to - at);
    std::copy(in + at, in + at + step, out + o);
    o += step;
    at += step;
    if (poll.tick(step)) return false;
  }
  return true;
}

// Stable bottom-up merge sort of a[0..count) using `scratch` (count
// elements). O(count log count) comparisons. `less` need only return a bool:
// when it is not a strict weak order (NaN keys, elements equal to others
// that are not equal to each other) the order it leaves is unspecified, but
// `a` always ends as a permutation of what it held and nothing outside
// a[0..count) or scratch[0..count) is touched. Up to kInsertionRun elements
// it is a plain insertion sort.
//
// `poll` (a Poll) is told of the elements moved as the sort goes; once it
// says to stop, the sort returns false at once, leaving `a` in an
// unspecified order (not necessarily a permutation). True when sorted.
template <typename T, typename Less, typename P>
bool permutation_sort(T* a, std::uint64_t count, T* scratch, Less less,
                      P& poll) {
  if (count <= kInsertionRun) {
    insertion_sort_by(a, count, less);
    return !poll.tick(count);
  }
  for (std::uint64_t s = 0; s < count; s += kInsertionRun) {
    const std::uint64_t run = std::min(kInsertionRun, count - s);
    insertion_sort_by(a + s, run, less);
    if (poll.tick(run)) return false;
  }
  T* from = a;
  T* to = scratch;
  for (std::uint64_t width = kInsertionRun; width < count; width *= 2) {
    for (std::uint64_t lo = 0; lo < count; lo += 2 * width) {
      const std::uint64_t mid = std::min(width, count - lo);
      const std::uint64_t end = std::min(2 * width, count - lo);
      if (!merge_runs(from + lo, mid, end, to + lo, less, poll)) return false;
    }
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + count, a);
  return true;
}

// The same, never stopped.
template <typename T, typename Less>
void permutation_sort(T* a, std::uint64_t count, T* scratch, Less less) {
  NeverStop never;
  Poll<NeverStop> poll(never);
  permutation_sort(a, count, scratch, less, poll);
}

}  // namespace detail
}  // namespace perturbix

#endif  // PERTURBIX_DISPLAY_MERGE_SORT_H
