#include "transfer/transfer_text.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferText, SizesAndDurations) {
    EXPECT_EQ(sizeText(0), "0 bytes");
    EXPECT_EQ(sizeText(1), "1 byte");
    EXPECT_EQ(sizeText(1023), "1023 bytes");
    EXPECT_EQ(sizeText(1024), "1.0 KB");
    EXPECT_EQ(sizeText(1536), "1.5 KB");
    EXPECT_EQ(sizeText(10 * 1024 - 1), "9.9 KB");  // cut, never rounded up to a size it does not have
    EXPECT_EQ(sizeText(200ull << 20), "200 MB");
    EXPECT_EQ(sizeText(2ull << 30), "2.0 GB");
    EXPECT_EQ(durationText(-1), "");
    EXPECT_EQ(durationText(45), "45 s");
    EXPECT_EQ(durationText(185), "3 min 5 s");
    EXPECT_EQ(durationText(3720), "1 h 2 min");
}

TEST(TransferText, LinesOfEachState) {
    TransferView v;
    v.name = "report.pdf";
    v.size = 3 << 20;
    v.peer = "Sam";
    v.done = 1 << 20;
    v.bytesPerSecond = 1 << 20;
    v.secondsLeft = 2;
    EXPECT_EQ(transferTitle(v), "report.pdf (3.0 MB) from Sam");
    EXPECT_EQ(transferProgress(v), "Receiving: 33 % - 1.0 MB/s, 2 s left");
    v.bytesPerSecond = 0;
    EXPECT_EQ(transferProgress(v), "Receiving: 33 %");
    v.state = TransferState::Done;
    v.name = "report (1).pdf";
    EXPECT_EQ(transferProgress(v), "Saved in Downloads as report (1).pdf");
    v.state = TransferState::Failed;
    v.text = "the user's disk is full";
    EXPECT_EQ(transferProgress(v), "Not saved: the user's disk is full");
    v.direction = TransferDirection::Outgoing;
    EXPECT_EQ(transferTitle(v), "report (1).pdf (3.0 MB) to the technician");
    EXPECT_EQ(transferProgress(v), "Not sent: the user's disk is full");
    v.state = TransferState::Moving;
    EXPECT_EQ(transferProgress(v), "Sending: 33 %");
}

}  // namespace
