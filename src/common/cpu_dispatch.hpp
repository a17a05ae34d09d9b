// The processor-specific paths and the one switch that turns them off.
//
// On x86-64 a few loops have AVX2 versions, each in a file of its own
// (*_avx2.cpp), written with intrinsics and chosen at run time by
// use_avx2(). Every one has a plain C++ path that gives the same bytes;
// with LIBZELM_DISABLE_CPU_FEATURES naming AVX2 every call takes it.
// Nothing else in the core depends on the processor. Each kernel's own
// gain is beside it; the switch as a whole, by python bench/kernels.py
// (the same rows with and without LIBZELM_DISABLE_CPU_FEATURES=AVX2:
// per-process minimum, median over 10 alternating processes a side, one
// BLAS thread, busy 2-core machine; two runs, with the kernels against
// without): node_positions 5,000 x 20 codes, 6 dims 2.63 and 2.65 ms
// against 3.80 and 5.30 ms; 190 dims 8.51 and 13.55 against 11.71 and
// 15.44 ms; directed_node_positions 5,000 x 400, 190 dims 13.64 and 15.69
// against 18.92 and 19.47 ms; deflate 5,000 x 190 1.81 and 1.86 against
// 1.89 and 1.90 ms.
#pragma once

// GCC and clang (the release wheels' compiler) on x86-64 Linux
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define LUMO_HAVE_AVX2_KERNELS 1
#else
#define LUMO_HAVE_AVX2_KERNELS 0
#endif

namespace lumo {

// Whether the processor has AVX2 (false where the build has no AVX2
// kernels).
bool cpu_has_avx2();

// Whether the AVX2 kernels run: the processor has AVX2, and the
// environment variable LIBZELM_DISABLE_CPU_FEATURES (a list of words, such
// as "AVX2", case as written) does not name it. Decided once, by
// choose_kernels().
bool use_avx2();

// Reads the processor's features and LIBZELM_DISABLE_CPU_FEATURES, once;
// later calls change nothing. The module calls it when it is imported, with
// the interpreter lock held: a kernel chosen later, without the lock, never
// reads the environment while another thread may be setting it.
void choose_kernels();

}  // namespace lumo
