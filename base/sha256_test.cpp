#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hashOf(const std::string& text, size_t piece) {
    Sha256 h;
    for (size_t i = 0; i < text.size(); i += piece)
        h.update(reinterpret_cast<const uint8_t*>(text.data()) + i, std::min(piece, text.size() - i));
    return sha256Hex(h.finish());
}

TEST(Sha256, KnownVectorsInPiecesOfEverySize) {
    struct Case {
        std::string text;
        std::string hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the padding needs a block of its own.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'x'),
         "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},  // one block, length in it
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Case& c : cases) {
        const std::string whole = hashOf(c.text, c.text.size() + 1);
        EXPECT_EQ(whole, c.hex) << c.text.size() << " bytes";
        for (size_t piece : {1, 3, 63, 64, 65, 4096})
            EXPECT_EQ(hashOf(c.text, piece), whole) << c.text.size() << " bytes in pieces of " << piece;
    }
}

}  // namespace
