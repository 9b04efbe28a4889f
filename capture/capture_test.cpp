// The lease on an acquired frame, with the fake capture that counts what is given back.

#include "capture/capture.h"

#include <gtest/gtest.h>

#include <utility>

#include "testing/fake_session_platform.h"

namespace {

struct Fixture {
    EventLog log;
    FakeClock clock;
    FakeCapture capture{log, clock};
    std::string error;

    Fixture() {
        std::string openError;
        EXPECT_TRUE(capture.open(0, openError));
    }
    FrameLease acquire() { return capture.acquire(100, true, error); }
};

TEST(FrameLease, GivesTheFrameBackOnceWhereverItEnds) {
    {
        Fixture f;
        {
            FrameLease lease = f.acquire();
            ASSERT_TRUE(lease.held());
            EXPECT_TRUE(f.capture.held);
            EXPECT_EQ(lease.frame().pixels, f.capture.framePixels());
        }
        EXPECT_FALSE(f.capture.held) << "at the end of its scope";
        EXPECT_EQ(f.capture.releases, 1);
    }
    {
        Fixture f;
        FrameLease lease = f.acquire();
        lease.end();
        EXPECT_FALSE(lease.held());
        EXPECT_EQ(f.capture.releases, 1) << "ended early";
        lease.end();
        lease = FrameLease();
        EXPECT_EQ(f.capture.releases, 1) << "ending again gives nothing back";
    }
    {
        Fixture f;
        FrameLease first = f.acquire();
        FrameLease moved(std::move(first));
        EXPECT_FALSE(first.held());
        first.end();
        EXPECT_EQ(f.capture.releases, 0) << "a lease moved from holds nothing";
        FrameLease assigned;
        assigned = std::move(moved);
        moved.end();
        EXPECT_EQ(f.capture.releases, 0);
        EXPECT_TRUE(assigned.held());
        EXPECT_EQ(assigned.frame().pixels, f.capture.framePixels()) << "the frame travels with the lease";
        assigned = f.acquire();
        EXPECT_EQ(f.capture.releases, 0) << "the older lease, overtaken by the acquire, gives nothing back";
        assigned.end();
        EXPECT_EQ(f.capture.releases, 1);
        EXPECT_EQ(f.capture.releasesWithoutHold, 0);
    }
}

TEST(FrameLease, OnlyAnOkAcquireHoldsAndAnOvertakenLeaseNeverGivesBackANewerFrame) {
    for (const AcquireResult result : {AcquireResult::Timeout, AcquireResult::NeedsRebuild, AcquireResult::Fatal}) {
        Fixture f;
        f.capture.script = {{result, {}, "scripted"}};
        FrameLease lease = f.acquire();
        EXPECT_EQ(lease.result(), result);
        EXPECT_FALSE(lease.held()) << acquireResultWord(result);
        lease.end();
        EXPECT_EQ(f.capture.releases, 0) << acquireResultWord(result);
    }
    // A capture's own acquire ends the hold of the acquire before (desktop duplication must): a lease still
    // alive from that one must not give back the frame the new acquire holds.
    Fixture f;
    FrameLease older = f.acquire();
    FrameLease newer = f.acquire();
    older.end();
    EXPECT_EQ(f.capture.releases, 0);
    EXPECT_TRUE(newer.held());
    newer.end();
    EXPECT_EQ(f.capture.releases, 1);
}

}  // namespace
