// perturbix: stability of cluster assignments, scoring against shuffled
// baselines, point-cluster distance summaries and display preparation.
//
// Public interface for native callers. Every routine is a free function over
// caller-owned arrays; none keeps state, validates its inputs or reports an
// error. Labels are 0-based here (0..K-1). Matrices of points by clusters are
// stored row after row (the entry for point i and cluster k at i*K + k)
// unless a routine says otherwise or takes a Layout.
// Temporary buffers are allocated inside a call; a failed allocation throws
// std::bad_alloc, which no routine catches.
#ifndef PERTURBIX_H
#define PERTURBIX_H

#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define PERTURBIX_API __attribute__((visibility("default")))
#else
#define PERTURBIX_API
#endif

namespace perturbix {

// How an n-by-K matrix of points by clusters is stored: row after row
// (point i, cluster k at i*K + k; every routine's layout unless it says
// otherwise) or column after column (at k*n + i; R's and Fortran's).
enum class Layout { rows, columns };

// Where point i, cluster k of an n-by-K matrix in `layout` stands.
inline std::uint64_t entry_index(Layout layout, std::uint64_t n_points,
                                 std::uint64_t n_clusters, std::uint64_t i,
                                 std::uint64_t k) {
  return layout == Layout::rows ? i * n_clusters + k : k * n_points + i;
}

// An n-by-K matrix of points by clusters where it lies: its first entry, its
// sizes and its layout, over entries of type T (double: written; const
// double: only read). at(i, k) is point i, cluster k; a loop over many
// entries can step by point_step() and cluster_step() instead (the same
// places, with the layout decided once). A writable view converts
// implicitly to a read-only one of the same entries, so it passes wherever
// one is taken.
template <typename T>
struct BasicMatrixView {
  T* data;
  std::uint64_t n_points;
  std::uint64_t n_clusters;
  Layout layout;
  // Unset, for a view filled in field by field.
  BasicMatrixView() = default;
  BasicMatrixView(T* d, std::uint64_t n, std::uint64_t k, Layout l)
      : data(d), n_points(n), n_clusters(k), layout(l) {}
  // From the writable view of the same element type (only where T is
  // const: a read-only view never becomes a writable one).
  template <typename U,
            typename = typename std::enable_if<
                std::is_same<const U, T>::value &&
                !std::is_same<U, T>::value>::type>
  BasicMatrixView(const BasicMatrixView<U>& m)
      : data(m.data), n_points(m.n_points), n_clusters(m.n_clusters),
        layout(m.layout) {}
  T& at(std::uint64_t i, std::uint64_t k) const {
    return data[entry_index(layout, n_points, n_clusters, i, k)];
  }
  std::uint64_t point_step() const {
    return layout == Layout::rows ? n_clusters : 1;
  }
  std::uint64_t cluster_step() const {
    return layout == Layout::rows ? 1 : n_points;
  }
};

using MatrixView = BasicMatrixView<double>;
using ConstMatrixView = BasicMatrixView<const double>;

// ---------------------------------------------------------------------------
// Stability kernel
// ---------------------------------------------------------------------------

// A value and the column it came from; ordered by value alone.
struct IdxPair {
  double value;
  std::uint64_t index;
  bool operator<(const IdxPair& other) const { return value < other.value; }
};

// Stability matrix of an n-by-K point-cluster distance matrix: per row, K
// non-negative values summing to 1, largest at the nearest cluster, sharper
// as beta grows. Writes all n*K entries of `stability` (n for K = 1).
PERTURBIX_API void stability_matrix(double* stability, const double* distances,
                                    std::uint64_t n_points,
                                    std::uint64_t n_clusters, double beta);

// The kernel generic over the storage form of the matrices. Provided for two
// forms: raw (Out = double*, In = const double*, each passed by reference to
// the variable holding the address) and growable (Out = In =
// std::vector<double>, never resized, holding at least n*K elements).
//
// Dispatches once per call on n_clusters: 1 writes 1.0, 2..32 runs the fixed
// specialisation, anything else the general routine.
template <typename Out, typename In>
PERTURBIX_API void _calc_stability_matrix(Out& stability, const In& distances,
                                          std::uint64_t n_points,
                                          std::uint64_t n_clusters,
                                          double beta);

// The K of the fixed specialisations, 2 to 32: X(K) for each in turn.
#define PERTURBIX_FIXED_K(X)                                                 \
  X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14)     \
  X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26)   \
  X(27) X(28) X(29) X(30) X(31) X(32)

// Specialisation for one K from 2 to 32; allocates nothing.
template <typename Out, typename In, std::uint64_t K>
PERTURBIX_API void _calc_stability_matrix_fixed(Out& stability,
                                                const In& distances,
                                                std::uint64_t n_points,
                                                double beta);

// General routine for any K; allocates its row scratch once per call. For K
// from 2 to 32 it gives the same bits as the specialisation.
template <typename Out, typename In>
PERTURBIX_API void _calc_stability_matrix_var(Out& stability,
                                              const In& distances,
                                              std::uint64_t n_points,
                                              std::uint64_t n_clusters,
                                              double beta);

// ---------------------------------------------------------------------------
// Scoring against shuffled baselines
// ---------------------------------------------------------------------------

// The four shuffle schemes, numbered 2 * permute + by_column as the
// scoring routines' (permute, by_column) flags select them.
enum ShuffleScheme : int {
  resample_all = 0,
  resample_by_column = 1,
  permute_all = 2,
  permute_by_column = 3,
};

inline ShuffleScheme shuffle_scheme(bool permute, bool by_column) {
  return static_cast<ShuffleScheme>(2 * int(permute) + int(by_column));
}

// Whether the scheme permutes the distances (else it resamples them).
inline bool permutes(ShuffleScheme scheme) {
  return scheme == permute_all || scheme == permute_by_column;
}

// The scheme's name, as above ("permute_by_column"); null for a number
// that is no scheme.
PERTURBIX_API const char* scheme_name(int scheme);

// Scores a clustering against n_baselines shuffled copies of its distances.
//   scores             n_baselines entries: own-cluster mean stability minus
//                      the copy's log_score
//   cluster_stability  K*K entries, row k the mean stability row of the
//                      points labelled k; null skips it
//   stability          n*K entries, the stability matrix; null uses a buffer
//   distances          handle of the n*K point-cluster distances
//   permute, by_column select the shuffle: 0 resample_all,
//                      1 resample_by_column, 2 permute_all,
//                      3 permute_by_column (2*permute + by_column)
// Besides a small block of rows, a call holds one buffer of n*K doubles
// when n_baselines > 0: the permutation schemes' shuffled copy, or, for the
// resampling schemes and a matrix of 4 MB or more, a copy of the distances
// on large pages (where the system has them), which the baselines' random
// reads reach faster than the caller's array.
// Provided for Handle = const double*.
template <typename Handle>
PERTURBIX_API void calculateScores(double* scores, double* cluster_stability,
                                   double* stability, const Handle& distances,
                                   const std::int32_t* labels,
                                   std::uint64_t n_points,
                                   std::uint64_t n_clusters,
                                   std::uint64_t seed,
                                   std::uint64_t n_baselines, double beta,
                                   bool permute, bool by_column);

// Mean over the n rows of each row's largest entry (no logarithm is taken).
PERTURBIX_API double log_score(const std::vector<double>& matrix,
                               std::uint64_t n_points,
                               std::uint64_t n_clusters);

// ---------------------------------------------------------------------------
// Point-cluster distances from packed pairwise distances
// ---------------------------------------------------------------------------
// `pairwise_distances` holds the n(n-1)/2 distances between distinct points,
// d(a, b) for a < b at a*n - a(a+1)/2 + (b - a - 1): the layout of R's dist.

// The number of packed distances among n points, n(n-1)/2 (0 for none).
inline std::uint64_t pair_count(std::uint64_t n_points) {
  return n_points == 0 ? 0 : n_points * (n_points - 1) / 2;
}

// Entry (i, k): mean distance from point i to the members of cluster k other
// than i, 0 when there are none.
PERTURBIX_API void calculateAverageLinkageDistances(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* pairwise_distances);

// Entry (i, k): distance from point i to the medoid of cluster k (the member
// with the smallest summed distance to its cluster, lowest index on ties;
// its lowest-index member when no sum is below +Inf). An empty cluster's
// column holds the distances to point 0.
PERTURBIX_API void calculateRepresentativeDistances(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* pairwise_distances);

// ---------------------------------------------------------------------------
// Display preparation
// ---------------------------------------------------------------------------

// One point in the display order: its cluster's position, its stability in
// its own cluster, and its index. Ordered by rank, then most stable first.
struct SortElement {
  std::uint64_t rank;
  double stability;
  std::uint64_t index;
  bool operator<(const SortElement& other) const {
    if (rank != other.rank) return rank < other.rank;
    return stability > other.stability;
  }
};

// Cluster order by size: larger clusters first.
struct KmapSorter_1 {
  const std::vector<std::uint64_t>& sizes;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    return sizes[a] > sizes[b];
  }
};

// Cluster order by mean point index, smaller mean first, compared exactly
// without division: the cross products of index sums and sizes are formed
// in 128 bits (the sums themselves fit in 64 bits up to n = 6e9). Empty
// clusters, which have no mean, come after every other cluster and compare
// equal among themselves, so the order is a strict weak order and a stable
// sort keeps ties in natural order.
struct KmapSorter_2 {
  const std::vector<std::uint64_t>& sizes;
  std::vector<std::uint64_t> sums;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    if (sizes[a] == 0 || sizes[b] == 0) return sizes[b] == 0 && sizes[a] != 0;
    __extension__ typedef unsigned __int128 wide;
    return static_cast<wide>(sums[a]) * sizes[b] <
           static_cast<wide>(sums[b]) * sizes[a];
  }
};

// Orders clusters (ordering 1: by size, 2: by mean point index, otherwise
// natural; empty clusters last under 1 and 2, ties in natural order) and
// points within them (most stable first). Writes the reordered
// matrix and point_order (when n > 0) and cluster_rank (always, K entries).
// `sorted_matrix` must not overlap `stability`.
PERTURBIX_API void sort_stability_matrix(
    double* sorted_matrix, std::int32_t* point_order, std::int32_t* cluster_rank,
    const double* stability, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::int32_t ordering);

// Largest stability over an nx-by-ny grid of cells (row r, column c at
// r*nx + c) around K centres given as (x, y) pairs; the cell nearest each
// centre is set to 1. All four bounds 0 derives them from the centres,
// widened by `margin` on each side. Writes grid_x (nx) and grid_y (ny) for
// K >= 2.
PERTURBIX_API void make_stability_image(
    double* image, std::uint64_t nx, std::uint64_t ny, double xmin,
    double xmax, double ymin, double ymax, const double* centres,
    std::uint64_t n_clusters, double beta, double* grid_x, double* grid_y,
    double margin);

// ---------------------------------------------------------------------------
// Threads and interruption
// ---------------------------------------------------------------------------
// The routines above run on the calling thread to the end. Each but the
// display ordering has a counterpart in namespace run, with the same
// arguments and RunOptions last, that splits the work into blocks of rows (of
// baselines for scoring) over `threads` threads, the calling thread among
// them, and stops early when the caller's hook says so. The results are the
// same bits for every thread count: each row (each baseline) is computed
// whole by one thread, in the order of the plain routine.

struct RunOptions {
  // Threads that compute, the calling thread included; 0 and 1 both mean
  // the calling thread alone (no thread is started).
  unsigned threads = 1;
  // Polled on the calling thread only, between blocks of work, at most
  // every 10 ms: returning true stops the call. Null: never stopped.
  bool (*interrupted)(void* context) = nullptr;
  void* context = nullptr;
  // The least work, in nanoseconds of one thread, that takes one more
  // thread: a call uses no more threads than its work pays for at this
  // rate (each routine estimates its own work), up to `threads`. Starting a
  // thread can cost half a millisecond on a loaded machine, so the default
  // is 2 ms. 0 uses `threads` however little the work.
  double work_per_thread = 2e6;
};

// completed: every output written as by the plain routine. interrupted: the
// hook asked to stop; the outputs hold an unspecified mix of old and new
// values, and every thread the call started has ended.
enum class RunStatus { completed, interrupted };

// How run::calculateScores (and its column and range forms) runs a score
// of n_baselines baselines on these options, and the most memory it holds.
struct ScorePlan {
  // The baselines run one at a time over every thread (a permutation
  // scheme, more than one thread paid for, a matrix of 2^22 entries or
  // more), not each whole on one thread.
  bool baselines_together;
  // The most n*K arrays of doubles the call holds besides the caller's:
  // under the permutation schemes, when the baselines run each whole, one
  // per thread past the first (up to one thread per baseline); when they
  // run together under permute_by_column, one for the next baseline's
  // copy, shuffled while the kernel of the one before runs (two baselines
  // or more; a matrix stored row after row holds none).
  std::uint64_t extra_matrices;
  // The bytes of its outputs (n_baselines scores, K*K cluster means, the
  // n*K stability matrix), one seed and one mean per baseline, and those
  // arrays: what the call needs at its peak, less a few rows per thread.
  double peak_bytes;
};
PERTURBIX_API ScorePlan plan_score(std::uint64_t n_points,
                                   std::uint64_t n_clusters,
                                   std::uint64_t n_baselines,
                                   ShuffleScheme scheme,
                                   const RunOptions& options);

namespace run {

// The kernel over blocks of rows.
PERTURBIX_API RunStatus stability_matrix(double* stability,
                                         const double* distances,
                                         std::uint64_t n_points,
                                         std::uint64_t n_clusters, double beta,
                                         const RunOptions& options);

// The kernel of a matrix stored column after column (R's and Fortran's
// layout: point i, cluster k at k*n + i), written in the same layout; the
// bits of stability_matrix on the transposed matrices. Each block of rows is
// transposed in a buffer of its own; nothing of size n*K is allocated.
PERTURBIX_API RunStatus stability_matrix_columns(double* stability,
                                                 const double* distances,
                                                 std::uint64_t n_points,
                                                 std::uint64_t n_clusters,
                                                 double beta,
                                                 const RunOptions& options);
// The same, setting *distances_nan to whether any distance and
// *stability_nan to whether any stability is NaN, each block looked over
// while it is in cache (both set when the call completes).
PERTURBIX_API RunStatus stability_matrix_columns(
    double* stability, const double* distances, std::uint64_t n_points,
    std::uint64_t n_clusters, double beta, const RunOptions& options,
    bool* distances_nan, bool* stability_nan);

// Scoring: each baseline whole on one thread (its seed drawn up front, as
// in the plain routine), then the kernel of the distances over blocks of
// rows. The baselines run while `stability` is still free and use it as
// their n*K buffer: under the permutation schemes the first thread's
// shuffled copy is made there and each further thread holds one n*K buffer
// of its own, except that permute_by_column on several threads and a
// matrix of 2^22 entries or more runs one baseline at a time over every
// thread (its columns shuffled side by side) in that one buffer; under the
// resampling schemes of calculateScores_columns the
// row-ordered matrix every thread reads is made there (calculateScores
// copies a large matrix onto large pages, where the system has them). So
// on one thread the call holds no n*K array besides the caller's; an
// untouched `stability` advised onto large pages serves the shuffles best.
// Null cluster_stability skips it, null stability uses a buffer.
PERTURBIX_API RunStatus calculateScores(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t n_baselines, double beta, bool permute, bool by_column,
    const RunOptions& options);

// The same with `distances` and `stability` both stored column after
// column (point i, cluster k at k*n + i; R's layout): the same scores and
// stabilities, bit for bit, as calculateScores on the transposed matrices.
// The K*K cluster_stability comes in the same layout, entry (c, j) at
// j*K + c: calculateScores' matrix transposed, bit for bit.
// The call makes no transposed copy of the distances beyond the one its
// scheme needs (the resampling schemes' row-ordered matrix; the
// permutation schemes build their shuffled copy from the columns).
PERTURBIX_API RunStatus calculateScores_columns(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t n_baselines, double beta, bool permute, bool by_column,
    const RunOptions& options);

// Baselines first_baseline .. first_baseline + n_baselines - 1 of a score
// under `seed`: scores[b] is, bit for bit, scores[first_baseline + b] of
// calculateScores with the same seed and at least first_baseline +
// n_baselines baselines (the stream of baseline seeds jumped to the first,
// in about log2(first_baseline) steps). So a score's baselines can be
// split over calls, processes or machines and put together exactly; the
// stability and cluster_stability outputs are those of the whole call.
PERTURBIX_API RunStatus calculateScores_range(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t first_baseline, std::uint64_t n_baselines, double beta,
    bool permute, bool by_column, const RunOptions& options);
// The same in R's layout, as calculateScores_columns.
PERTURBIX_API RunStatus calculateScores_columns_range(
    double* scores, double* cluster_stability, double* stability,
    const double* distances, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::uint64_t seed,
    std::uint64_t first_baseline, std::uint64_t n_baselines, double beta,
    bool permute, bool by_column, const RunOptions& options);

// sort_stability_matrix on matrices stored column after column (point i,
// cluster k at k*n + i; R's layout), `stability` and `sorted_matrix` alike;
// point_order and cluster_rank as there. Runs on the calling thread (the
// order is one counting pass and a sort per cluster); the hook is asked
// between its steps.
PERTURBIX_API RunStatus sort_stability_matrix_columns(
    double* sorted_matrix, std::int32_t* point_order, std::int32_t* cluster_rank,
    const double* stability, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, std::int32_t ordering,
    const RunOptions& options);

// The distance routines over chunks of points: each pair is still read once
// and feeds both of its points' sums, the chunks taking the bands of rows in
// an order that keeps every sum in index order.
PERTURBIX_API RunStatus calculateAverageLinkageDistances(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* pairwise_distances,
    const RunOptions& options);
PERTURBIX_API RunStatus calculateRepresentativeDistances(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* pairwise_distances,
    const RunOptions& options);
// The same, setting *nan_seen to whether any of the packed distances is NaN
// (the pass reads every pair once, and looks at each on the way).
PERTURBIX_API RunStatus calculateRepresentativeDistances(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* pairwise_distances,
    const RunOptions& options, bool* nan_seen);
// Both with `distances` written in `layout` (Layout::columns: R's); the
// same values, bit for bit. Written by columns, the average linkage holds
// its running sums in a buffer of n*K doubles of its own.
PERTURBIX_API RunStatus calculateAverageLinkageDistances(
    double* distances, Layout layout, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters,
    const double* pairwise_distances, const RunOptions& options);
PERTURBIX_API RunStatus calculateRepresentativeDistances(
    double* distances, Layout layout, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters,
    const double* pairwise_distances, const RunOptions& options,
    bool* nan_seen);

// The image over blocks of grid rows.
PERTURBIX_API RunStatus make_stability_image(
    double* image, std::uint64_t nx, std::uint64_t ny, double xmin,
    double xmax, double ymin, double ymax, const double* centres,
    std::uint64_t n_clusters, double beta, double* grid_x, double* grid_y,
    double margin, const RunOptions& options);

}  // namespace run

// ---------------------------------------------------------------------------
// Explicit instantiations provided by the library
// ---------------------------------------------------------------------------
using RawOut = double*;
using RawIn = const double*;
using Growable = std::vector<double>;

extern template PERTURBIX_API void _calc_stability_matrix<RawOut, RawIn>(
    RawOut&, const RawIn&, std::uint64_t, std::uint64_t, double);
extern template PERTURBIX_API void _calc_stability_matrix<Growable, Growable>(
    Growable&, const Growable&, std::uint64_t, std::uint64_t, double);
extern template PERTURBIX_API void _calc_stability_matrix_var<RawOut, RawIn>(
    RawOut&, const RawIn&, std::uint64_t, std::uint64_t, double);
extern template PERTURBIX_API void
_calc_stability_matrix_var<Growable, Growable>(Growable&, const Growable&,
                                               std::uint64_t, std::uint64_t,
                                               double);

#define PERTURBIX_EXTERN_FIXED(K)                                          \
  extern template PERTURBIX_API void                                       \
  _calc_stability_matrix_fixed<RawOut, RawIn, K>(RawOut&, const RawIn&,    \
                                                 std::uint64_t, double);   \
  extern template PERTURBIX_API void                                       \
  _calc_stability_matrix_fixed<Growable, Growable, K>(                     \
      Growable&, const Growable&, std::uint64_t, double);
PERTURBIX_FIXED_K(PERTURBIX_EXTERN_FIXED)
#undef PERTURBIX_EXTERN_FIXED

extern template PERTURBIX_API void calculateScores<RawIn>(
    double*, double*, double*, const RawIn&, const std::int32_t*,
    std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, double, bool,
    bool);

// ---------------------------------------------------------------------------
// Point-cluster distances and silhouette widths from data
// ---------------------------------------------------------------------------
// The average-linkage distances and silhouette widths of n points given by
// their coordinates, with no packed vector of pairwise distances: each
// pair's distance is formed from the data where it is needed, as R's dist()
// forms it on finite data (over the coordinates in index order from 0.0:
// the squared differences then the square root, the absolute differences,
// or the largest absolute difference), and fed to the same sums in the same
// order as calculateAverageLinkageDistances on that packed vector: the same
// bits. Coordinate c of point i is at
// data[i * point_step + c * coordinate_step]: point_step = p and
// coordinate_step = 1 for points stored one after another (C order),
// 1 and n for coordinates stored one after another (R's and Fortran's
// layout). The data must be finite, p at least 1.
//
// Each pair's distance is formed twice, once for each of its points, so
// that a call holds, besides its output, only a few buffers of 8 * (2K + p)
// doubles per thread. Peak memory: the output (n*K doubles; n widths and
// n neighbours) plus the cluster sizes (K) and those buffers.

enum class DataMetric : std::int32_t { euclidean = 0, manhattan = 1, maximum = 2 };

// Entry (i, k) as calculateAverageLinkageDistances gives it on the packed
// distances of the data.
PERTURBIX_API void calculateAverageLinkageDistancesFromData(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* data, std::uint64_t n_coordinates,
    std::uint64_t point_step, std::uint64_t coordinate_step,
    DataMetric metric);

// Each point's silhouette width, (b - a) / max(a, b) with a its average-
// linkage distance to its own cluster and b the smallest to another
// cluster, and that nearest other cluster (its neighbour: the first other
// cluster, replaced only by a later one strictly nearer). Width 0 for a
// point alone in its cluster, where a = b, and where the quotient is NaN
// (both infinite); with K = 1, width 0 and neighbour -1. Null `neighbours`
// skips them.
PERTURBIX_API void calculateSilhouetteWidthsFromData(
    double* widths, std::int32_t* neighbours, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, const double* data,
    std::uint64_t n_coordinates, std::uint64_t point_step,
    std::uint64_t coordinate_step, DataMetric metric);

namespace run {

// The two routines above over blocks of 64 rows, each row whole on one
// thread: the same bits on any thread count. The hook is asked at least
// every 4096 partners of each group of eight rows.
PERTURBIX_API RunStatus calculateAverageLinkageDistancesFromData(
    double* distances, const std::int32_t* labels, std::uint64_t n_points,
    std::uint64_t n_clusters, const double* data, std::uint64_t n_coordinates,
    std::uint64_t point_step, std::uint64_t coordinate_step, DataMetric metric,
    const RunOptions& options);
PERTURBIX_API RunStatus calculateSilhouetteWidthsFromData(
    double* widths, std::int32_t* neighbours, const std::int32_t* labels,
    std::uint64_t n_points, std::uint64_t n_clusters, const double* data,
    std::uint64_t n_coordinates, std::uint64_t point_step,
    std::uint64_t coordinate_step, DataMetric metric,
    const RunOptions& options);

}  // namespace run

}  // namespace perturbix

#endif  // PERTURBIX_H
