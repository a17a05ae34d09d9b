// _libzelm_testing: the core's internal pieces, bound for the test suite.
//
// The Lasso under the generalized means rotation is tested piece by piece
// (tests/test_lasso.py), and the core's copies of the linear-algebra
// library's error texts are compared with what the library itself throws
// (tests/test_library_errors.py), and the processor-specific paths in use
// are reported (tests/test_cpu_features.py). The rotations' SVD of tall
// data, which starts from R, is compared bit for bit with the SVD of the
// data itself (tests/test_svd_via_r.py). The node fits' solve of small
// systems is compared with NumPy's (tests/test_small_solve.py). Thin
// bindings only, as in the module.
#include "module/convert.hpp"

#include "common/cpu_dispatch.hpp"
#include "common/library_errors.hpp"
#include "common/small_solve.hpp"
#include "gmr/constants.hpp"
#include "gmr/lasso_path.hpp"
#include "rotations/right_singular_vectors.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace nb = nanobind;
namespace zm = zelm_module;
using namespace nb::literals;

namespace {

arma::rowvec to_row(const zm::InVec& a) { return zm::to_vec(a).t(); }

nb::object index(const arma::uvec& v) {
  zm::IndexResultBuffer out(v.n_elem);
  out.column() = v;
  return nb::cast(out.release());
}

nb::dict lasso_problem(const zm::InMat& G, const zm::InMat& C, const zm::InVec& w,
                       double n_obs) {
  const lumo::LassoProblem pb = lumo::make_lasso_problem(zm::to_mat(G), zm::to_mat(C),
                                                         zm::to_vec(w), n_obs);
  nb::dict d;
  d["shrunk"] = index(pb.shrunk);
  d["free"] = index(pb.free);
  d["gram"] = zm::to_numpy(pb.gram);
  d["cross"] = zm::to_numpy(pb.cross);
  d["free_map"] = zm::to_numpy(pb.free_map);
  d["free_base"] = zm::to_numpy(pb.free_base);
  return d;
}

// A fresh problem fitted along `lambdas` with warm starts, as the path does.
nb::list lasso_solve_path(const zm::InMat& G, const zm::InMat& C, const zm::InVec& w,
                          double n_obs, const zm::InVec& lambdas, double tol) {
  const arma::mat Gm = zm::to_mat(G), Cm = zm::to_mat(C);
  const lumo::LassoProblem pb = lumo::make_lasso_problem(Gm, Cm, zm::to_vec(w), n_obs);
  arma::mat B(pb.shrunk.n_elem, Cm.n_cols, arma::fill::zeros);
  nb::list out;
  for (const double lam : zm::to_vec(lambdas))
    out.append(zm::to_numpy(lumo::lasso_solve(pb, Gm.n_rows, B, lumo::max_sweeps, lam, tol)));
  return out;
}

nb::dict lasso_target_effect(const zm::InMat& model, const zm::InMat& response,
                             const std::vector<int>& target_cols, const zm::InVec& w,
                             int n_lambda, double lasso_eps, int k_folds) {
  lumo::LassoTrace tr;
  const arma::mat E = lumo::lasso_target_effect_traced(
      zm::to_mat(model), zm::to_mat(response), zm::to_uvec(target_cols), zm::to_vec(w),
      n_lambda, lasso_eps, k_folds, &tr);
  nb::dict d;
  d["effect"] = zm::to_numpy(E);
  d["kept"] = index(tr.kept);
  d["lambda"] = zm::to_numpy(tr.lambda);
  d["cv1"] = zm::to_numpy(tr.cv1);
  d["cv2"] = zm::to_numpy(tr.cv2);
  d["best"] = tr.best;
  d["chosen"] = tr.chosen;
  d["fitted"] = tr.fitted;
  return d;
}

// ------------------------------------------------------- SVD of the data

// {"s", "V"} of the library's divide-and-conquer SVD of `a` itself, as the
// rotations computed it before tall data went through R: economical (job
// "S") for n >= p, full for n < p. None for a failed decomposition.
nb::object svd_of_data(const zm::InMat& a) {
  const arma::mat A = zm::to_mat(a);
  arma::mat U, V;
  arma::vec s;
  const bool ok = (A.n_rows >= A.n_cols) ? arma::svd_econ(U, s, V, A, "both", "dc")
                                         : arma::svd(U, s, V, A, "dc");
  if (!ok) return nb::none();
  nb::dict d;
  d["s"] = zm::to_numpy(s);
  d["V"] = zm::to_numpy(V);
  return d;
}

// The same from the rotations' own helper, on a matrix it must copy.
nb::object right_singular_vectors(const zm::InMat& a) {
  const arma::mat A = zm::to_mat(a);
  arma::mat V;
  arma::vec s;
  if (!lumo::right_singular_vectors(A, s, V)) return nb::none();
  nb::dict d;
  d["s"] = zm::to_numpy(s);
  d["V"] = zm::to_numpy(V);
  return d;
}

// ------------------------------------------------------ library error texts

lumo::Access access(const std::string& name) {
  if (name == "element") return lumo::Access::element;
  if (name == "elem") return lumo::Access::elem;
  if (name == "col") return lumo::Access::col;
  if (name == "row") return lumo::Access::row;
  if (name == "rows") return lumo::Access::rows;
  throw std::invalid_argument("access: unknown member " + name);
}

// The library's own check of `name` on a 2 x 2 matrix, one index past the end.
void library_bounds_error(const std::string& name) {
  arma::mat m(2, 2, arma::fill::zeros);
  const arma::uvec i = {2, 7};
  switch (access(name)) {
    case lumo::Access::element: { const double x = m(2, 0); (void)x; break; }
    case lumo::Access::elem: (void)arma::vec(m.elem(i)); break;
    case lumo::Access::col: (void)m.col(2); break;
    case lumo::Access::row: (void)m.row(2); break;
    case lumo::Access::rows: (void)m.rows(1, 2); break;
  }
  throw std::runtime_error("library_bounds_error: the library did not fail");
}

void helper_bounds_error(const std::string& name) { lumo::bounds_error(access(name)); }

// The library's own size check of `operation` on an a_rows x a_cols and a
// b_rows x b_cols operand (assigned to an a_rows x a_cols view for "copy
// into submatrix").
void library_size_error(const std::string& operation, arma::uword a_rows, arma::uword a_cols,
                        arma::uword b_rows, arma::uword b_cols) {
  const arma::mat a(a_rows, a_cols, arma::fill::zeros), b(b_rows, b_cols, arma::fill::zeros);
  if (operation == "addition") {
    (void)arma::mat(a + b);
  } else if (operation == "matrix multiplication") {
    (void)arma::mat(a * b);
  } else if (operation == "copy into submatrix") {
    arma::mat target(a_rows + 1, a_cols, arma::fill::zeros);
    target.head_rows(a_rows) = b;
  } else {
    throw std::invalid_argument("library_size_error: unknown operation " + operation);
  }
  throw std::runtime_error("library_size_error: the library did not fail");
}

void helper_size_error(const std::string& operation, arma::uword a_rows, arma::uword a_cols,
                       arma::uword b_rows, arma::uword b_cols) {
  lumo::size_error(operation.c_str(), a_rows, a_cols, b_rows, b_cols);
}

}  // namespace

NB_MODULE(_libzelm_testing, m) {
  zelm_module::import_numpy_api();
  lumo::choose_kernels();  // at import, as _libzelm chooses its own
  m.doc() = "The core's internal pieces, for the libzelm test suite only.";

  m.def("standardized_gram",
        [](const zm::InMat& P, const zm::InMat& Z, const zm::InVec& mu, const zm::InVec& sd,
           const std::vector<int>& sparse_cols, const std::vector<int>& dense_cols,
           const std::vector<int>& rows) {
          return zm::to_numpy(lumo::standardized_gram(
              zm::to_mat(P), zm::to_mat(Z), to_row(mu), to_row(sd), zm::to_uvec(sparse_cols),
              zm::to_uvec(dense_cols), zm::to_uvec(rows)));
        },
        "P"_a, "Z"_a, "mu"_a, "sd"_a, "sparse_cols"_a, "dense_cols"_a, "rows"_a);
  m.def("pivoted_cholesky_solve",
        [](const zm::InMat& A, const zm::InMat& B, double tol) {
          return zm::to_numpy(lumo::pivoted_cholesky_solve(zm::to_mat(A), zm::to_mat(B), tol));
        },
        "A"_a, "B"_a, "tol"_a);
  m.def("make_lasso_problem", &lasso_problem, "G"_a, "C"_a, "w"_a, "n_obs"_a);
  m.def("coordinate_descent",
        [](const zm::InMat& G, const zm::InVec& c, const zm::InVec& w, const zm::InVec& b0,
           int max_iter, double n_obs, double lam, double tol) {
          return zm::to_numpy(lumo::coordinate_descent(zm::to_mat(G), zm::to_vec(c),
                                                       zm::to_vec(w), zm::to_vec(b0),
                                                       max_iter, n_obs, lam, tol));
        },
        "G"_a, "c"_a, "w"_a, "b0"_a, "max_iter"_a, "n_obs"_a, "lam"_a, "tol"_a);
  m.def("lasso_solve_path", &lasso_solve_path, "G"_a, "C"_a, "w"_a, "n_obs"_a,
        "lambdas"_a, "tol"_a);
  m.def("lasso_screen_columns",
        [](const zm::InMat& X, const zm::InVec& w) {
          return index(lumo::lasso_screen_columns(zm::to_mat(X), zm::to_vec(w)));
        },
        "X"_a, "w"_a);
  m.def("lasso_fold_count",
        [](arma::uword n, int k_folds) { return lumo::lasso_fold_count(n, k_folds); }, "n"_a,
        "k_folds"_a);
  m.def("lasso_lambda_path",
        [](double lambda_max, double lasso_eps, int n_lambda) {
          return zm::to_numpy(lumo::lasso_lambda_path(lambda_max, lasso_eps, n_lambda));
        },
        "lambda_max"_a, "lasso_eps"_a, "n_lambda"_a);
  m.def("lasso_shortlist",
        [](const zm::InVec& cv) { return lumo::lasso_shortlist(zm::to_vec(cv)); }, "cv"_a);
  m.def("lasso_first_minimum",
        [](const zm::InVec& cv, arma::uword last) {
          return lumo::lasso_first_minimum(zm::to_vec(cv), last);
        },
        "cv"_a, "last"_a);
  m.def("lasso_target_effect", &lasso_target_effect, "model"_a, "response"_a,
        "target_cols"_a, "w"_a, "n_lambda"_a, "lasso_eps"_a, "k_folds"_a);

  m.def("small_solve",
        [](const zm::InMat& A, const zm::InMat& B) -> nb::object {
          const arma::mat a = zm::to_mat(A), b = zm::to_mat(B);
          arma::mat X;
          const bool solved = lumo::small_solve(X, a, b);
          if (!solved) return nb::none();
          return nb::cast(zm::to_numpy(X));
        },
        "A"_a, "B"_a, "X with A X = B, or None for a singular A.");
  m.def("svd_of_data", &svd_of_data, "a"_a);
  m.def("right_singular_vectors", &right_singular_vectors, "a"_a);
  m.def("cpu_features",
        [] {
          nb::dict d;
          d["avx2_supported"] = lumo::cpu_has_avx2();
          d["avx2_in_use"] = lumo::use_avx2();
          return d;
        },
        "Whether the processor has AVX2, and whether the AVX2 kernels run.");

  m.def("library_bounds_error", &library_bounds_error, "access"_a);
  m.def("helper_bounds_error", &helper_bounds_error, "access"_a);
  m.def("library_size_error", &library_size_error, "operation"_a, "a_rows"_a, "a_cols"_a,
        "b_rows"_a, "b_cols"_a);
  m.def("helper_size_error", &helper_size_error, "operation"_a, "a_rows"_a, "a_cols"_a,
        "b_rows"_a, "b_cols"_a);
  m.def("require_row",
        [](const zm::InMat& m, arma::uword r) { lumo::require_row(zm::to_mat(m), r); },
        "m"_a, "r"_a);
}
