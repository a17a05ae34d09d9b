// Command-line access to the Lasso pieces of the core, for the Python
// tests (tests/test_lasso.py). Reads a command name and its matrices from
// standard input and writes the results to standard output.
//
// Matrix format, in both directions: a line "rows cols", then the values
// row by row, separated by white space. Scalars are 1 x 1 matrices and
// index lists are column vectors. An exception prints "error <kind>" and
// its message on one line each and exits with status 0.
#include <lumo/lumo.hpp>

#include "gmr/lasso_path.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Takes the number as a text token first, since stream extraction straight into a double is not
// required to accept nan or inf. Running out of input throws, so a short request ends as an error
// reply.
double read_number() {
  std::string tok;
  if (!(std::cin >> tok)) throw std::runtime_error("probe: input ended early");
  return std::strtod(tok.c_str(), nullptr);  // also reads nan, inf, -0
}

arma::mat read_mat() {
  // Separate statements fix the order, rows before columns.
  const auto r = static_cast<arma::uword>(read_number());
  const auto c = static_cast<arma::uword>(read_number());
  arma::mat m(r, c);
  // Input runs along rows while the matrix stores columns, hence the indexed fill: "2 3" then 1 2
  // 3 4 5 6 gives m(0, 2) = 3 and m(1, 0) = 4.
  for (arma::uword i = 0; i < r; ++i)
    for (arma::uword j = 0; j < c; ++j) m(i, j) = read_number();
  return m;
}

// Vectorising goes column by column, so a k x 1 and a 1 x k input give the same vector.
arma::vec read_vec() { return arma::vectorise(read_mat()); }
arma::rowvec read_row() { return arma::vectorise(read_mat()).t(); }
// Indices arrive as doubles and are converted to unsigned integers here.
arma::uvec read_index() { return arma::conv_to<arma::uvec>::from(read_vec()); }
// A scalar still carries its size line: 0.5 is sent as "1 1 0.5".
double read_scalar() { return read_mat()(0, 0); }

// Seventeen significant digits let the reader recover each finite double exactly. A matrix without
// rows prints its size line only.
void write(const arma::mat& m) {
  std::printf("%llu %llu\n", static_cast<unsigned long long>(m.n_rows),
              static_cast<unsigned long long>(m.n_cols));
  for (arma::uword i = 0; i < m.n_rows; ++i) {
    for (arma::uword j = 0; j < m.n_cols; ++j)
      std::printf(j ? " %.17g" : "%.17g", m(i, j));
    std::printf("\n");
  }
}
void write(const arma::uvec& v) { write(arma::conv_to<arma::mat>::from(v)); }
void write(double x) { write(arma::mat(1, 1, arma::fill::value(x))); }

void run(const std::string& cmd) {
  using namespace lumo;
  if (cmd == "gram") {
    // Declarators are initialised from left to right, so P is read before Z. The order of
    // evaluation of function arguments is unspecified, so no call in these branches holds more
    // than one read among its arguments.
    const arma::mat P = read_mat(), Z = read_mat();
    const arma::rowvec mu = read_row(), sd = read_row();
    const arma::uvec sp = read_index(), de = read_index(), rows = read_index();
    write(standardized_gram(P, Z, mu, sd, sp, de, rows));
  } else if (cmd == "chol") {
    const arma::mat A = read_mat(), B = read_mat();
    write(pivoted_cholesky_solve(A, B, read_scalar()));
  } else if (cmd == "problem") {
    const arma::mat G = read_mat(), C = read_mat();
    const arma::vec w = read_vec();
    const LassoProblem pb = make_lasso_problem(G, C, w, read_scalar());
    // Results carry no names; the reader tells them apart by this order alone.
    write(pb.shrunk);
    write(pb.free);
    write(pb.gram);
    write(pb.cross);
    write(pb.free_map);
    write(pb.free_base);
  } else if (cmd == "cd") {
    const arma::mat G = read_mat();
    const arma::vec c = read_vec(), w = read_vec(), b0 = read_vec();
    const int max_iter = static_cast<int>(read_scalar());
    const double n_obs = read_scalar(), lambda = read_scalar(), tol = read_scalar();
    write(coordinate_descent(G, c, w, b0, max_iter, n_obs, lambda, tol));
  } else if (cmd == "solve") {
    // a fresh problem fitted along a path of lambdas with warm starts
    const arma::mat G = read_mat(), C = read_mat();
    const arma::vec w = read_vec();
    const double n_obs = read_scalar();
    const arma::vec lambdas = read_vec();
    const double tol = read_scalar();
    const LassoProblem pb = make_lasso_problem(G, C, w, n_obs);
    // B lives outside the loop, so each lambda starts from the coefficients of the one before and
    // the order of the lambdas matters. One matrix is printed per lambda.
    arma::mat B(pb.shrunk.n_elem, C.n_cols, arma::fill::zeros);
    for (const double lam : lambdas)
      write(lasso_solve(pb, G.n_rows, B, 1000, lam, tol));
  } else if (cmd == "screen") {
    const arma::mat X = read_mat();
    write(lasso_screen_columns(X, read_vec()));
  } else if (cmd == "folds") {
    // Read in its own statement so that n is taken from the input before the fold argument.
    const double n = read_scalar();
    write(static_cast<double>(
        lasso_fold_count(static_cast<arma::uword>(n), static_cast<int>(read_scalar()))));
  } else if (cmd == "path") {
    const double lmax = read_scalar(), eps = read_scalar();
    write(lasso_lambda_path(lmax, eps, static_cast<int>(read_scalar())));
  } else if (cmd == "shortlist") {
    write(static_cast<double>(lasso_shortlist(read_vec())));
  } else if (cmd == "firstmin") {
    const arma::vec cv = read_vec();
    write(static_cast<double>(
        lasso_first_minimum(cv, static_cast<arma::uword>(read_scalar()))));
  } else if (cmd == "effect") {
    const arma::mat X = read_mat(), Y = read_mat();
    const arma::uvec tc = read_index();
    const arma::vec w = read_vec();
    const int n_lambda = static_cast<int>(read_scalar());
    const double eps = read_scalar();
    const int k = static_cast<int>(read_scalar());
    LassoTrace tr;
    const arma::mat E = lasso_target_effect_traced(X, Y, tc, w, n_lambda, eps, k, &tr);
    write(E);
    write(tr.kept);
    write(tr.lambda);
    write(tr.cv1);
    write(tr.cv2);
    write(static_cast<double>(tr.best));
    write(static_cast<double>(tr.chosen));
  } else {
    // Caught in main and reported under the kind "exception".
    throw std::runtime_error("probe: unknown command " + cmd);
  }
}

}  // namespace

int main() {
  std::string cmd;
  // Status 2 is kept for input without even a command name; there is no error text then.
  if (!(std::cin >> cmd)) return 2;
  try {
    // The handlers go from specific to general, as std::exception would also catch the two kinds
    // above it. Matrices written before a throw stay in the output, ahead of the error lines.
    run(cmd);
  } catch (const std::out_of_range& e) {
    std::printf("error out_of_range\n%s\n", e.what());
  } catch (const std::invalid_argument& e) {
    std::printf("error invalid_argument\n%s\n", e.what());
  } catch (const std::exception& e) {
    std::printf("error exception\n%s\n", e.what());
  }
  return 0;
}
