// Taking the interpreter lock back, also while the interpreter exits
// (interpreter_lock.hpp).
#include "module/interpreter_lock.hpp"

#include <chrono>
#include <thread>

namespace zelm_module {

void take_lock_back(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // Only the unwinding of pthread_exit, called by the interpreter while
    // it finalizes, comes out of PyEval_RestoreThread. The handler is
    // never left: leaving it would end the unwinding ("exception not
    // rethrown", an abort). The thread holds nothing the exiting process
    // still needs.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

}  // namespace zelm_module
