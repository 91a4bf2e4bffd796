// perturbix._core: the library's routines for Python, over NumPy arrays.
//
// The Python package (perturbix/*.py) checks and converts every argument
// before it calls here: arrays arrive C-contiguous, float64 (labels int32
// codes 0..K-1), sizes agreeing; data for the distances from data arrive
// float64 in any layout of non-negative strides, and are read in place. This file only re-checks what would make
// the library read or write out of bounds, releases the GIL around the
// native work, lets Ctrl-C stop it, and turns C++ exceptions into Python
// ones. No input array is written.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "memory/page_buffer.h"
#include "perturbix.h"

namespace py = pybind11;
using perturbix::RunOptions;
using perturbix::RunStatus;

namespace {

using Doubles = py::array_t<double, py::array::c_style>;
using Codes = py::array_t<std::int32_t, py::array::c_style>;

// The hook the library polls on the calling thread while the GIL is
// released: it takes the GIL for a moment and runs Python's signal
// handlers. A handler's exception (KeyboardInterrupt for Ctrl-C) is kept
// here and raised once the call has returned.
struct SignalPoll {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool raised = false;
};

bool poll_signals(void* context) {
  auto* poll = static_cast<SignalPoll*>(context);
  if (poll->raised) return true;
  const PyGILState_STATE state = PyGILState_Ensure();
  if (PyErr_CheckSignals() != 0) {
    PyErr_Fetch(&poll->type, &poll->value, &poll->traceback);
    poll->raised = true;
  }
  PyGILState_Release(state);
  return poll->raised;
}

[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Runs `work(options)` without the GIL. Ctrl-C (any exception a signal
// handler raises) comes back as that exception; a failed allocation as
// MemoryError naming the function; any other C++ exception as RuntimeError.
template <typename Work>
void run_native(const char* function, unsigned threads, Work&& work) {
  SignalPoll poll;
  RunOptions options;
  options.threads = threads == 0 ? 1u : threads;
  options.interrupted = &poll_signals;
  options.context = &poll;
  bool out_of_memory = false;
  std::string failure;
  {
    py::gil_scoped_release release;
    try {
      work(options);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (const std::system_error& e) {
      // What std::thread throws when the system has no thread to give.
      failure = std::string("could not start its threads (") + e.what() +
                "); ask for fewer threads";
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "unknown error";
    } catch (...) {
      failure = "unknown error";
    }
  }
  if (poll.raised) {
    PyErr_Restore(poll.type, poll.value, poll.traceback);
    throw py::error_already_set();
  }
  if (out_of_memory)
    raise_python(PyExc_MemoryError,
                 std::string(function) +
                     ": not enough memory for its working buffers; free "
                     "memory, or ask for fewer points, baselines or threads");
  if (!failure.empty())
    raise_python(PyExc_RuntimeError, std::string(function) + ": " + failure);
}

void require(bool ok, const char* function, const std::string& what) {
  if (!ok) raise_python(PyExc_ValueError, std::string(function) + ": " + what);
}

std::uint64_t rows_of(const Doubles& a) {
  return a.ndim() == 2 ? static_cast<std::uint64_t>(a.shape(0)) : 0;
}
std::uint64_t cols_of(const Doubles& a) {
  return a.ndim() == 2 ? static_cast<std::uint64_t>(a.shape(1)) : 0;
}

void check_codes(const Codes& codes, std::uint64_t n, std::uint64_t k,
                 const char* function) {
  require(codes.ndim() == 1 && static_cast<std::uint64_t>(codes.shape(0)) == n,
          function, "labels must hold one code per point");
  const std::int32_t* c = codes.data();
  for (std::uint64_t i = 0; i < n; ++i)
    require(c[i] >= 0 && static_cast<std::uint64_t>(c[i]) < k, function,
            "label codes must lie in 0..K-1");
}

Doubles stability_matrix(const Doubles& distances, double beta,
                         unsigned threads) {
  const char* fn = "point_stability";
  require(distances.ndim() == 2, fn, "D must be two-dimensional");
  const std::uint64_t n = rows_of(distances), k = cols_of(distances);
  Doubles out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
  double* o = out.mutable_data();
  const double* d = distances.data();
  run_native(fn, threads, [&](const RunOptions& options) {
    perturbix::run::stability_matrix(o, d, n, k, beta, options);
  });
  return out;
}

Doubles cluster_distances(const Doubles& condensed, const Codes& codes,
                          std::uint64_t n, std::uint64_t k, bool medoid,
                          unsigned threads) {
  const char* fn = "cluster_distances";
  require(condensed.ndim() == 1 &&
              static_cast<std::uint64_t>(condensed.shape(0)) ==
                  (n < 2 ? 0 : n * (n - 1) / 2),
          fn, "d must hold n(n-1)/2 distances");
  require(k >= 1 || n == 0, fn, "there must be at least one cluster");
  check_codes(codes, n, k, fn);
  Doubles out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
  double* o = out.mutable_data();
  const double* p = condensed.data();
  const std::int32_t* c = codes.data();
  run_native(fn, threads, [&](const RunOptions& options) {
    if (medoid)
      perturbix::run::calculateRepresentativeDistances(o, c, n, k, p, options);
    else
      perturbix::run::calculateAverageLinkageDistances(o, c, n, k, p, options);
  });
  return out;
}

// The data of an (n, p) float64 array as the library reads it in place:
// element (i, c) at data[i * point_step + c * coordinate_step]. The Python
// side hands over C-ordered, Fortran-ordered or other arrays whose strides
// are non-negative multiples of a double.
struct DataView {
  const double* data;
  std::uint64_t n, p, point_step, coordinate_step;
};

DataView data_view(const py::array_t<double>& data, const char* fn) {
  require(data.ndim() == 2, fn, "the data must be two-dimensional");
  const py::ssize_t s0 = data.strides(0), s1 = data.strides(1);
  const py::ssize_t size = static_cast<py::ssize_t>(sizeof(double));
  require(s0 >= 0 && s1 >= 0 && s0 % size == 0 && s1 % size == 0, fn,
          "the data's strides must be non-negative multiples of 8 bytes");
  require(data.shape(1) >= 1, fn, "the data must have at least one column");
  return DataView{data.data(), static_cast<std::uint64_t>(data.shape(0)),
                  static_cast<std::uint64_t>(data.shape(1)),
                  static_cast<std::uint64_t>(s0 / size),
                  static_cast<std::uint64_t>(s1 / size)};
}

perturbix::DataMetric data_metric(int metric, const char* fn) {
  require(metric >= 0 && metric <= 2, fn, "unknown metric code");
  return static_cast<perturbix::DataMetric>(metric);
}

// The n-by-K average-linkage distances of finite data, formed pair by pair
// from the data (nothing of the size of the condensed distances).
Doubles cluster_distances_from_data(const py::array_t<double>& data,
                                    const Codes& codes, std::uint64_t k,
                                    int metric, unsigned threads) {
  const char* fn = "cluster_distances";
  const DataView x = data_view(data, fn);
  const perturbix::DataMetric m = data_metric(metric, fn);
  require(k >= 1 || x.n == 0, fn, "there must be at least one cluster");
  check_codes(codes, x.n, k, fn);
  Doubles out({static_cast<py::ssize_t>(x.n), static_cast<py::ssize_t>(k)});
  double* o = out.mutable_data();
  const std::int32_t* c = codes.data();
  run_native(fn, threads, [&](const RunOptions& options) {
    perturbix::run::calculateAverageLinkageDistancesFromData(
        o, c, x.n, k, x.data, x.p, x.point_step, x.coordinate_step, m,
        options);
  });
  return out;
}

// Silhouette widths of finite data, n values.
Doubles silhouette_from_data(const py::array_t<double>& data,
                             const Codes& codes, std::uint64_t k, int metric,
                             unsigned threads) {
  const char* fn = "silhouette_samples";
  const DataView x = data_view(data, fn);
  const perturbix::DataMetric m = data_metric(metric, fn);
  require(k >= 1 || x.n == 0, fn, "there must be at least one cluster");
  check_codes(codes, x.n, k, fn);
  Doubles out({static_cast<py::ssize_t>(x.n)});
  double* o = out.mutable_data();
  const std::int32_t* c = codes.data();
  run_native(fn, threads, [&](const RunOptions& options) {
    perturbix::run::calculateSilhouetteWidthsFromData(
        o, nullptr, c, x.n, k, x.data, x.p, x.point_step, x.coordinate_step,
        m, options);
  });
  return out;
}

// The scores of every baseline, the K-by-K cluster stability, the n-by-K
// stability matrix and the sum of the points' own stabilities, summed as R
// sums (in long double, in index order), so that own_stability has R's bits.
py::tuple scores(const Doubles& distances, const Codes& codes,
                 std::uint64_t seed, std::uint64_t baselines, double beta,
                 bool permute, bool by_column, unsigned threads) {
  const char* fn = "stability_score";
  require(distances.ndim() == 2, fn, "D must be two-dimensional");
  const std::uint64_t n = rows_of(distances), k = cols_of(distances);
  require(n >= 1 && k >= 1, fn, "D must have at least one row and one column");
  check_codes(codes, n, k, fn);
  Doubles score({static_cast<py::ssize_t>(baselines)});
  Doubles cluster({static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(k)});
  Doubles stability({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
  double* s = score.mutable_data();
  double* cs = cluster.mutable_data();
  double* st = stability.mutable_data();
  const double* d = distances.data();
  const std::int32_t* c = codes.data();
  long double own = 0.0L;
  run_native(fn, threads, [&](const RunOptions& options) {
    // Untouched until the call fills it, its baselines shuffling in it
    // first: large pages serve their random reads best.
    perturbix::advise_large_pages(st, n * k);
    perturbix::run::calculateScores(s, cs, st, d, c, n, k, seed, baselines,
                                    beta, permute, by_column, options);
    for (std::uint64_t i = 0; i < n; ++i) own += st[i * k + c[i]];
  });
  return py::make_tuple(score, cluster, stability, static_cast<double>(own));
}

py::tuple sort_stability(const Doubles& stability, const Codes& codes,
                         std::int32_t ordering, unsigned threads) {
  const char* fn = "sort_stability";
  require(stability.ndim() == 2, fn, "S must be two-dimensional");
  const std::uint64_t n = rows_of(stability), k = cols_of(stability);
  check_codes(codes, n, k, fn);
  Doubles sorted({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
  Codes order({static_cast<py::ssize_t>(n)});
  Codes rank({static_cast<py::ssize_t>(k)});
  double* so = sorted.mutable_data();
  std::int32_t* po = order.mutable_data();
  std::int32_t* cr = rank.mutable_data();
  const double* sp = stability.data();
  const std::int32_t* c = codes.data();
  run_native(fn, threads, [&](const RunOptions&) {
    perturbix::sort_stability_matrix(so, po, cr, sp, c, n, k, ordering);
  });
  return py::make_tuple(sorted, order, rank);
}

py::tuple stability_image(const Doubles& centres, std::uint64_t nx,
                          std::uint64_t ny, double xmin, double xmax,
                          double ymin, double ymax, double beta,
                          double margin, unsigned threads) {
  const char* fn = "stability_image";
  require(centres.ndim() == 2 && centres.shape(1) == 2 && centres.shape(0) >= 2,
          fn, "centres must be a K-by-2 array with K >= 2");
  require(nx >= 1 && ny >= 1, fn, "nx and ny must be at least 1");
  const std::uint64_t k = rows_of(centres);
  Doubles image({static_cast<py::ssize_t>(ny), static_cast<py::ssize_t>(nx)});
  Doubles grid_x({static_cast<py::ssize_t>(nx)});
  Doubles grid_y({static_cast<py::ssize_t>(ny)});
  double* im = image.mutable_data();
  double* gx = grid_x.mutable_data();
  double* gy = grid_y.mutable_data();
  const double* ce = centres.data();
  run_native(fn, threads, [&](const RunOptions& options) {
    perturbix::run::make_stability_image(im, nx, ny, xmin, xmax, ymin, ymax, ce,
                                         k, beta, gx, gy, margin, options);
  });
  return py::make_tuple(image, grid_x, grid_y);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "The perturbix library's routines over NumPy arrays. Call them through "
      "the functions of the perturbix package, which check their arguments.";
  m.def("stability_matrix", &stability_matrix, py::arg("distances"),
        py::arg("beta"), py::arg("threads"));
  m.def("cluster_distances", &cluster_distances, py::arg("condensed"),
        py::arg("codes"), py::arg("n"), py::arg("k"), py::arg("medoid"),
        py::arg("threads"));
  m.def("cluster_distances_from_data", &cluster_distances_from_data,
        py::arg("data"), py::arg("codes"), py::arg("k"), py::arg("metric"),
        py::arg("threads"));
  m.def("silhouette_from_data", &silhouette_from_data, py::arg("data"),
        py::arg("codes"), py::arg("k"), py::arg("metric"), py::arg("threads"));
  m.def("scores", &scores, py::arg("distances"), py::arg("codes"),
        py::arg("seed"), py::arg("baselines"), py::arg("beta"),
        py::arg("permute"), py::arg("by_column"), py::arg("threads"));
  m.def("sort_stability", &sort_stability, py::arg("stability"),
        py::arg("codes"), py::arg("ordering"), py::arg("threads"));
  m.def("stability_image", &stability_image, py::arg("centres"), py::arg("nx"),
        py::arg("ny"), py::arg("xmin"), py::arg("xmax"), py::arg("ymin"),
        py::arg("ymax"), py::arg("beta"), py::arg("margin"),
        py::arg("threads"));
}
