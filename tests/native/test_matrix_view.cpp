// The matrix views: at(i, k) and the steps reach the place entry_index names
// in either layout, and a read-only view of a view sees the same entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "perturbix.h"

namespace {

using perturbix::ConstMatrixView;
using perturbix::Layout;
using perturbix::MatrixView;

// The one template gives both views: a writable one passes where a
// read-only one is taken, never the other way, and a read-only one hands
// out its entries read-only.
static_assert(std::is_convertible<MatrixView, ConstMatrixView>::value, "");
static_assert(std::is_trivially_copyable<MatrixView>::value &&
                  std::is_default_constructible<MatrixView>::value,
              "");
static_assert(!std::is_convertible<ConstMatrixView, MatrixView>::value, "");
static_assert(!std::is_constructible<MatrixView, ConstMatrixView>::value,
              "");
static_assert(
    std::is_same<decltype(std::declval<ConstMatrixView>().at(0, 0)),
                 const double&>::value,
    "");
static_assert(std::is_same<decltype(std::declval<MatrixView>().at(0, 0)),
                           double&>::value,
              "");

TEST(MatrixView, EntriesStandWhereTheLayoutPutsThem) {
  struct Case {
    Layout layout;
    std::uint64_t n, k;
  } cases[] = {{Layout::rows, 3, 4},    {Layout::columns, 3, 4},
               {Layout::rows, 1, 5},    {Layout::columns, 5, 1},
               {Layout::columns, 7, 7}, {Layout::rows, 7, 7}};
  for (const Case& c : cases) {
    std::vector<double> v(c.n * c.k);
    for (std::uint64_t e = 0; e < v.size(); ++e) v[e] = static_cast<double>(e);
    const MatrixView m{v.data(), c.n, c.k, c.layout};
    const ConstMatrixView r = m;
    const bool by_rows = c.layout == Layout::rows;
    for (std::uint64_t i = 0; i < c.n; ++i)
      for (std::uint64_t j = 0; j < c.k; ++j) {
        const std::uint64_t place = by_rows ? i * c.k + j : j * c.n + i;
        EXPECT_EQ(perturbix::entry_index(c.layout, c.n, c.k, i, j), place);
        EXPECT_EQ(&m.at(i, j), v.data() + place);
        EXPECT_EQ(&r.at(i, j), v.data() + place);
        EXPECT_EQ(i * m.point_step() + j * m.cluster_step(), place);
        EXPECT_EQ(i * r.point_step() + j * r.cluster_step(), place);
      }
  }
  // Written through one view, read through the other layout's view of the
  // transposed storage: the same matrix.
  std::vector<double> rows(6), columns(6);
  const MatrixView a{rows.data(), 2, 3, Layout::rows};
  const MatrixView b{columns.data(), 2, 3, Layout::columns};
  for (std::uint64_t i = 0; i < 2; ++i)
    for (std::uint64_t j = 0; j < 3; ++j) a.at(i, j) = b.at(i, j) = 10.0 * i + j;
  EXPECT_EQ(rows, (std::vector<double>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(columns, (std::vector<double>{0, 10, 1, 11, 2, 12}));
}

}  // namespace
