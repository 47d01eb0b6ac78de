/* Heap in use and its peak, in bytes, counted at every operator new and
 * delete of a benchmark program that links HeapCount.cpp. */
#ifndef ZEL_BENCH_HEAPCOUNT_H
#define ZEL_BENCH_HEAPCOUNT_H

#include <atomic>
#include <cstddef>

namespace heap {
extern std::atomic<std::size_t> heapNow, heapPeak;
}

#endif
