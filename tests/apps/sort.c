/* Quicksort (recursive) and insertion sort of pseudo-random words.
   aux[0]: 1 when both results are sorted and equal
   aux[1]: sum of the sorted words weighted by position
   aux[2]: smallest, aux[3]: largest word */
#include "appout.h"

#define N 512

static int32_t a[N], b[N];

__attribute__((noinline)) static void quicksort(int32_t* v, int lo, int hi) {
  while (lo < hi) {
    int32_t pivot = v[lo + (hi - lo) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < pivot) i++;
      while (v[j] > pivot) j--;
      if (i <= j) {
        int32_t t = v[i];
        v[i] = v[j];
        v[j] = t;
        i++;
        j--;
      }
    }
    if (j - lo < hi - i) {
      quicksort(v, lo, j);
      lo = i;
    } else {
      quicksort(v, i, hi);
      hi = j;
    }
  }
}

__attribute__((noinline)) static void insertion(int32_t* v, int n) {
  for (int i = 1; i < n; i++) {
    int32_t k = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > k) {
      v[j + 1] = v[j];
      j--;
    }
    v[j + 1] = k;
  }
}

int main(void) {
  uint32_t x = 0xC0FFEEu;
  int ok = 1;
  for (int r = 0; r < REPEAT; r++) {
    for (int i = 0; i < N; i++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      a[i] = (int32_t)x;
      b[i] = (int32_t)x;
    }
    quicksort(a, 0, N - 1);
    insertion(b, N);
    for (int i = 0; i < N; i++) {
      if (a[i] != b[i]) ok = 0;
      if (i > 0 && a[i - 1] > a[i]) ok = 0;
    }
  }
  uint32_t sum = 0;
  for (int i = 0; i < N; i++) sum += (uint32_t)a[i] * (uint32_t)(i + 1);
  app_out.aux[0] = (uint32_t)ok;
  app_out.aux[1] = sum;
  app_out.aux[2] = (uint32_t)a[0];
  app_out.aux[3] = (uint32_t)a[N - 1];
  return ok;
}
