// The interpreter lock let go while the core computes, and taken back in
// a way that survives the interpreter's exit.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace zelm_module {

// Takes the interpreter lock back for `state`, the thread's state that
// PyEval_SaveThread returned. If the interpreter is finalizing meanwhile
// and ends this thread instead (Python 3.10 to 3.13 end a daemon thread
// that asks for the lock then, with pthread_exit, which unwinds its
// stack), the thread is parked here until the process exits, as Python
// 3.14 parks such threads itself; so it never returns then. The unwinding
// must not go on: it would reach a noexcept frame (std::terminate, an
// aborted exit) or the binding library's argument holders, which release
// Python objects without the lock.
void take_lock_back(PyThreadState* state) noexcept;

// f() run with the interpreter lock let go, so that other Python threads
// run meanwhile; f must not touch a Python object. An exception from f
// passes on once the lock is taken back.
template <typename F>
decltype(auto) without_lock(F&& f) {
  struct LockLetGo {
    PyThreadState* state = PyEval_SaveThread();
    ~LockLetGo() { take_lock_back(state); }
  } let_go;
  return std::forward<F>(f)();
}

}  // namespace zelm_module
