/*
 * An allocator for buffers grown by resize() and then written over at once
 * (the requests of a whole scan): new elements are left unset rather than
 * zeroed first, a pass over memory that a long scan would feel.
 */
#ifndef ZEL_UTIL_UNINITIALISED_H
#define ZEL_UTIL_UNINITIALISED_H

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zel {

template <class T> struct Uninitialised : std::allocator<T> {
    template <class U> struct rebind {
        using other = Uninitialised<U>;
    };
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};

/* Bytes whose resize() leaves the new ones unset. */
using UnsetBytes = std::vector<char, Uninitialised<char>>;

} // namespace zel

#endif
