// SIMD vectors (the compiler's vector extension) and the program's one way of using the
// widest ones the processor has. A kernel is written once, as an always-inlined template
// over the lane count; it is instantiated in two functions, one marked
// [[gnu::target("avx2")]] with four lanes and one with the two lanes of the SSE2 that
// every x86-64 processor has; widest() picks one of them once, when the program starts.
// Both instantiations do the same arithmetic in the same order, so they give the same
// values, and the files need no flags of their own (but -Wno-psabi, see below).
//
// Every function that takes or returns a vector is always inlined: a real call between
// code compiled with and without AVX would pass the vectors differently (the compiler's
// -Wpsabi note, which therefore concerns no call that is made).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base::simd {

// `lanes` doubles, signed and unsigned 64-bit integers side by side, in one register:
// four with AVX2, two with SSE2.
// (The typedef form: GCC drops a dependent vector_size on an alias declaration.)
template <std::size_t lanes>
struct Vectors {
  typedef double Doubles __attribute__((vector_size(8 * lanes)));
  typedef std::int64_t Integers __attribute__((vector_size(8 * lanes)));
  typedef std::uint64_t Unsigned __attribute__((vector_size(8 * lanes)));
};
static_assert(sizeof(Vectors<4>::Doubles) == 32 && sizeof(Vectors<2>::Unsigned) == 16);

// Whether the processor has AVX2, asked once.
bool has_avx2();

// The AVX2 instantiation of a kernel where the processor has AVX2, else the SSE2 one.
template <class Function>
Function widest(Function avx2, Function sse2) {
  return has_avx2() ? avx2 : sse2;
}

// Vectors from and to memory of any alignment.
template <class Vector, class T>
[[gnu::always_inline]] inline Vector load(const T* from) {
  Vector v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <class T, class Vector>
[[gnu::always_inline]] inline void store(T* to, Vector value) {
  std::memcpy(to, &value, sizeof value);
}

// Rounding to an integer, to nearest with ties to even (the SSE rounding mode, which the
// program never changes), by adding and taking away 1.5 * 2^52: exact for values below 2^51
// in size, and the sum holds the integer in its low bits.
constexpr double rounding_shift = 0x1.8p52;
constexpr std::int64_t rounding_shift_bits = 0x4338000000000000;

// The nearest integers of values below 2^51 in size; as unsigned, a negative one is huge.
template <class Integers, class Doubles>
[[gnu::always_inline]] inline Integers round_to_integer(Doubles value) {
  const Doubles shifted = value + rounding_shift;
  return reinterpret_cast<Integers>(shifted) - rounding_shift_bits;
}

}  // namespace base::simd
