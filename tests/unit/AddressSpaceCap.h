/* An address-space limit a little above what the process uses, for tests of
 * what a call does when a buffer cannot be made. The old limit comes back
 * when the cap goes out of scope. A sanitizer's allocator ignores it. */
#ifndef ZEL_TEST_ADDRESSSPACECAP_H
#define ZEL_TEST_ADDRESSSPACECAP_H

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>

namespace zeltest {

class AddressSpaceCap {
public:
    explicit AddressSpaceCap(std::size_t headroom) {
        long pages = 0;
        if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0 || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit capped = saved_;
        capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + headroom;
        capped_ = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() {
        if (capped_) setrlimit(RLIMIT_AS, &saved_);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;

    bool capped() const { return capped_; }

private:
    rlimit saved_{};
    bool capped_ = false;
};

} // namespace zeltest

#endif
