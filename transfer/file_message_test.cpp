#include "transfer/file_message.h"

#include <gtest/gtest.h>

#include "session/message_type.h"

namespace {

TEST(FileMessage, TypesAreTheCatalogues) {
    EXPECT_EQ(kFileOfferType, toByte(MessageType::FileOffer));
    EXPECT_EQ(kFileChunkType, toByte(MessageType::FileChunk));
    EXPECT_EQ(kFileEndType, toByte(MessageType::FileEnd));
    EXPECT_EQ(kFileCancelType, toByte(MessageType::FileCancel));
    EXPECT_EQ(kFileAckType, toByte(MessageType::FileAck));
    for (int t = 0; t < 256; ++t)
        EXPECT_EQ(isFileMessage(static_cast<uint8_t>(t)), t >= 44 && t <= 48) << t;
}

TEST(FileMessage, LayoutsByteForByte) {
    Sha256Digest d{};
    d[0] = 0xAA, d[31] = 0xBB;
    const auto offer = fileOfferPayload(0x01020304, 0x0000000500000006ull, d, "a.txt");
    ASSERT_EQ(offer.size(), kFileOfferHeaderSize + 5);
    EXPECT_EQ(std::vector<uint8_t>(offer.begin(), offer.begin() + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0, 6}));
    EXPECT_EQ(offer[12], 0xAA);
    EXPECT_EQ(offer[43], 0xBB);
    FileOffer o;
    std::string error;
    ASSERT_TRUE(parseFileOffer(offer.data(), offer.size(), o, error));
    EXPECT_EQ(o.id, 0x01020304u);
    EXPECT_EQ(o.size, 0x0000000500000006ull);
    EXPECT_EQ(o.sha256, d);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.name), o.nameSize), "a.txt");

    const uint8_t data[3] = {7, 8, 9};
    const auto chunk = fileChunkPayload(9, 0x1122334455667788ull, data, 3);
    EXPECT_EQ(chunk, (std::vector<uint8_t>{0, 0, 0, 9, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 7, 8, 9}));
    EXPECT_EQ(fileAckPayload(9, 258, true), (std::vector<uint8_t>{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 1, 2, 1}));
    EXPECT_EQ(fileEndPayload(9), (std::vector<uint8_t>{0, 0, 0, 9}));
    EXPECT_EQ(fileCancelPayload(9, FileCancelReason::DiskFull, "x"), (std::vector<uint8_t>{0, 0, 0, 9, 7, 'x'}));
}

TEST(FileMessage, ShapesThatAreRefused) {
    std::string error;
    FileChunk c;
    const auto big = fileChunkPayload(1, 0, std::vector<uint8_t>(kFileChunkMax + 1).data(), kFileChunkMax + 1);
    EXPECT_FALSE(parseFileChunk(big.data(), big.size(), c, error));
    EXPECT_EQ(error, "the chunk holds more than 262144 bytes");
    const auto most = fileChunkPayload(1, 0, std::vector<uint8_t>(kFileChunkMax).data(), kFileChunkMax);
    EXPECT_TRUE(parseFileChunk(most.data(), most.size(), c, error));
    const auto empty = fileChunkPayload(1, 0, nullptr, 0);
    EXPECT_FALSE(parseFileChunk(empty.data(), empty.size(), c, error));
    EXPECT_EQ(error, "the chunk is empty");
    FileAck a;
    const auto ack = fileAckPayload(0, 1, false);
    EXPECT_FALSE(parseFileAck(ack.data(), ack.size(), a, error));
    EXPECT_EQ(error, "the transfer id is 0");
    EXPECT_FALSE(parseFileAck(ack.data(), ack.size() - 1, a, error));
    EXPECT_EQ(error, "the acknowledgement is not 13 bytes long");
    // A cancel's text is cut to 256 bytes, never inside a character.
    FileCancel k;
    const auto cancel = fileCancelPayload(1, FileCancelReason::Cancelled, std::string(255, 'a') + "\xE2\x82\xAC");
    EXPECT_EQ(cancel.size(), kFileCancelHeaderSize + 255);
    std::vector<uint8_t> longer = fileCancelPayload(1, FileCancelReason::Cancelled, "");
    longer.insert(longer.end(), 300, 'b');
    ASSERT_TRUE(parseFileCancel(longer.data(), longer.size(), k, error));
    EXPECT_EQ(k.text.size(), kFileCancelTextMax);
}

}  // namespace
