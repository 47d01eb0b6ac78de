/* Two sessions on one board: sharing, locks and who may drive the cable. */
#include <gtest/gtest.h>

#include "Harness.h"
#include "api/State.h"
#include "sim/Board.h"

using namespace zeltest;

namespace {

uint32_t lockStatus(uint32_t h) {
    uint32_t status = 9;
    EXPECT_EQ(ZelJtag_target_getLockStatus(h, &status), 0u);
    return status;
}

} // namespace

TEST(Locks, SessionsOpeningOneNameShareTheBoardAndItsTap) {
    Session a(DEMO_BOARD), b(DEMO_BOARD);
    EXPECT_EQ(zel::api::boardOf(a.handle()), zel::api::boardOf(b.handle()));
    a.navigate(PAUSE_IR);
    EXPECT_EQ(b.state(), "Pause-IR");
    // Joining needs the same board options or none.
    Session c;
    EXPECT_EQ(c.open({"device=none:4"}), failureStatus(1));
    EXPECT_EQ(lastError(c.handle()),
              "target 'virtual' is open with the options {}: join it with those or none, not {device=none:4}");
}

TEST(Locks, LockUnlockStatusAndClean) {
    Session a(DEMO_BOARD), b(DEMO_BOARD);
    uint32_t value = 7;
    EXPECT_EQ(lockStatus(a.handle()), 0u);
    ASSERT_EQ(ZelJtag_target_lock(a.handle(), 0, &value), 0u);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(ZelJtag_target_lock(a.handle(), 0, &value), 0u); // already ours
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(lockStatus(a.handle()), 1u);
    EXPECT_EQ(lockStatus(b.handle()), 2u);

    // b waits (in virtual time) and fails; it may not drive the cable.
    const uint64_t before = zel::api::boardOf(b.handle())->timePs();
    EXPECT_EQ(ZelJtag_target_lock(b.handle(), 250, &value), failureStatus(8));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(lastError(b.handle()),
              "target 'virtual' is locked by session " + std::to_string(a.handle()) + " (waited 250 ms)");
    EXPECT_EQ(zel::api::boardOf(b.handle())->timePs() - before, 250ull * 1000000000ull);
    EXPECT_EQ(ZelJtag_tap_navigate(b.handle(), TLR, 0, 0), failureStatus(8));
    EXPECT_EQ(ZelJtag_target_unlock(b.handle()), failureStatus(4));
    uint32_t count = 0;
    EXPECT_EQ(ZelJtag_tap_getDeviceCount(b.handle(), &count), 0u); // reading the configuration drives nothing
    a.navigate(TLR);

    ASSERT_EQ(ZelJtag_target_cleanLocks(b.handle()), 0u); // frees it whoever holds it
    EXPECT_EQ(lockStatus(a.handle()), 0u);
    ASSERT_EQ(ZelJtag_target_lock(b.handle(), 0, &value), 0u);
    ASSERT_EQ(ZelJtag_target_unlock(b.handle()), 0u);
    EXPECT_EQ(lockStatus(b.handle()), 0u);
}

TEST(Locks, CloseAndDestroyFreeTheSessionsLock) {
    Session a(DEMO_BOARD);
    uint32_t value = 0;
    {
        Session b(DEMO_BOARD);
        ASSERT_EQ(ZelJtag_target_lock(b.handle(), 0, &value), 0u);
        ASSERT_EQ(ZelJtag_target_close(b.handle()), 0u);
        EXPECT_EQ(lockStatus(a.handle()), 0u);
        ASSERT_EQ(b.open({}), 0u);
        ASSERT_EQ(ZelJtag_target_lock(b.handle(), 0, &value), 0u);
        EXPECT_EQ(lockStatus(a.handle()), 2u);
    } // b destroyed
    EXPECT_EQ(lockStatus(a.handle()), 0u);
}

TEST(Locks, TheLastSessionToLeaveEndsTheBoard) {
    {
        Session a({"device=none:3"});
        EXPECT_EQ(a.deviceCount(), 1u);
    }
    Session b({"device=none:3", "device=none:4"}); // a new board from new options
    EXPECT_EQ(b.deviceCount(), 2u);
}
