/* Recursion: Fibonacci, Ackermann and a recursive function with arguments
   passed on the stack.
   aux[0]: fib(18) = 2584, aux[1]: ackermann(2, 3) = 9, aux[2]: sum7 result */
#include "appout.h"

__attribute__((noinline)) static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static uint32_t ack(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}

__attribute__((noinline)) static int32_t sum7(int32_t depth, int32_t a, int32_t b, int32_t c, int32_t d,
                                              int32_t e, int32_t f) {
  if (depth == 0) return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
  return sum7(depth - 1, b, c, d, e, f, a - depth) + depth;
}

int main(void) {
  app_out.aux[0] = fib(18);
  app_out.aux[1] = ack(2, 3);
  app_out.aux[2] = (uint32_t)sum7(40, 1, -2, 3, -4, 5, -6);
  return 0;
}
