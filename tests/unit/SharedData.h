/* Test data that lives beside the project, not in it: the chip makers' BSDL
 * files and the JEP106 table in ZELTCL_SHARED_DIR (../shared by default). A
 * user's clone has none of it, so a test that needs it skips and names what
 * it lacks; with CI=true in the environment the same lack is a failure, so
 * CI always proves those tests. */
#ifndef ZEL_TEST_SHAREDDATA_H
#define ZEL_TEST_SHAREDDATA_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace zeltest {

/* A path under the shared folder. */
inline std::string sharedPath(const std::string &relative) { return std::string(ZELTCL_SHARED_DIR) + "/" + relative; }

/* True when the environment says this is a CI run (CI=true, as CI services set it). */
inline bool ciRun() {
    const char *ci = std::getenv("CI");
    return ci && (strcasecmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

/* "" when `relative` exists under the shared folder, else what is missing. */
inline std::string lackOf(const std::string &relative, const char *what) {
    struct stat st;
    const std::string path = sharedPath(relative);
    if (stat(path.c_str(), &st) == 0) return "";
    return "needs " + std::string(what) + ": " + path + " is missing";
}

} // namespace zeltest

/* Skips the running test (or fails it with CI=true) unless `relative`
 * exists under the shared folder. Use in a test body. */
#define ZELTEST_NEED_SHARED(relative, what)                                                                          \
    do {                                                                                                             \
        const std::string lack_ = ::zeltest::lackOf(relative, what);                                                 \
        if (!lack_.empty()) {                                                                                        \
            if (::zeltest::ciRun()) FAIL() << lack_ << " (CI=true: CI must run this test)";                          \
            GTEST_SKIP() << lack_;                                                                                   \
        }                                                                                                            \
    } while (0)

#endif
