// Small solves on one BLAS thread. OpenBLAS hands even an 8 x 8 solve's
// back substitution (dgesv's dgetrs and its row interchanges) to its
// threads, and waking them costs far more than the solve. A 12-unit
// node_positions with OpenBLAS's default 2 threads: 40 us a call without
// this guard, 14-16 us with it, as with one thread (the guard itself:
// about 100 instructions, 0.13 us).
#pragma once

#include <armadillo>

namespace lumo {

// While alive, and when `small`, OpenBLAS runs on one thread; the thread
// count the caller set is restored at its end. The module holds the
// interpreter lock for the whole call, so no Python code sees the change.
// A no-op when OpenBLAS's thread control is absent or one thread is set.
class SmallSolveThreads {
 public:
  explicit SmallSolveThreads(bool small);
  SmallSolveThreads(const SmallSolveThreads&) = delete;
  SmallSolveThreads& operator=(const SmallSolveThreads&) = delete;
  ~SmallSolveThreads();

 private:
  int restore_ = 0;  // the caller's thread count, 0 when nothing was changed
};

// A square system of fewer than 100 unknowns counts as small. dgesv
// timed alone, 1 against 2 threads on 2 cores: n = 8, 2 right-hand sides
// 1.4 / 19 us; n = 20, 190 sides 40 / 5,700 us (noisy); n = 60, 2 sides
// 22 / 100 us. Larger systems keep OpenBLAS's own threading.
inline bool small_system(arma::uword n) { return n < 100; }

}  // namespace lumo
