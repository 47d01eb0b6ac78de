/* The operator new and delete of a benchmark program, counting the heap in
 * use and its peak (HeapCount.h). */
#include "HeapCount.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace heap {
std::atomic<std::size_t> heapNow{0}, heapPeak{0};
}

using heap::heapNow;
using heap::heapPeak;

void *operator new(std::size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t now = heapNow += malloc_usable_size(p);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept {
    if (!p) return;
    heapNow -= malloc_usable_size(p);
    std::free(p); // this operator new took it from malloc
}
#pragma GCC diagnostic pop
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
