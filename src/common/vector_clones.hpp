// Hot loops compiled twice on x86-64: for processors with AVX2 (x86-64-v3)
// and for the baseline the module is built for; the loader picks the
// version once, at load time. The loops are plain C++, vectorised by the
// compiler; with floating-point contraction off (the build's flags) both
// versions round every operation the same way, so their results are
// identical. Elsewhere, and with compilers without target clones, one
// version is built.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define LUMO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
// A few kernels are written with AVX2 intrinsics and chosen at run time
// (see use_avx2 below).
#define LUMO_HAVE_AVX2_KERNELS 1
#elif defined(__x86_64__) && defined(__clang__) && defined(__linux__)
// clang (the release wheels' compiler): the intrinsic kernels, no clones
#define LUMO_VECTOR_CLONES
#define LUMO_HAVE_AVX2_KERNELS 1
#else
#define LUMO_VECTOR_CLONES
#define LUMO_HAVE_AVX2_KERNELS 0
#endif

namespace lumo {

// Whether the intrinsic kernels may run: the processor has AVX2, and the
// environment variable LIBZELM_DISABLE_CPU_FEATURES (read once; a list of
// words, such as "AVX2", case as written) does not name it. Every kernel
// has a plain C++ path that gives the same results.
bool use_avx2();

}  // namespace lumo
