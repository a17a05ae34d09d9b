// One BLAS thread for small solves (see blas_threads.hpp).
#include "common/blas_threads.hpp"

// OpenBLAS's thread control, weak so that another BLAS links too (the
// guard then does nothing).
extern "C" {
int openblas_get_num_threads(void) __attribute__((weak));
void openblas_set_num_threads(int) __attribute__((weak));
}

namespace lumo {

SmallSolveThreads::SmallSolveThreads(bool small) {
  if (!small || openblas_get_num_threads == nullptr || openblas_set_num_threads == nullptr)
    return;
  const int threads = openblas_get_num_threads();
  if (threads <= 1) return;
  openblas_set_num_threads(1);
  restore_ = threads;
}

SmallSolveThreads::~SmallSolveThreads() {
  if (restore_ != 0) openblas_set_num_threads(restore_);
}

}  // namespace lumo
