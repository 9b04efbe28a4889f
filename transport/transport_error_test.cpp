#include "transport/transport_error.h"

#include <gtest/gtest.h>

namespace tova {
namespace {

TEST(CodeError, WritesEightLowerCaseHexDigits) {
    EXPECT_EQ(codeError("could not reach the TOVA server", 12029), "could not reach the TOVA server (0x00002efd)");
    EXPECT_EQ(codeError("send failed", 0xABCDEF01ul), "send failed (0xabcdef01)");
    EXPECT_EQ(codeError("receive failed", 0), "receive failed (0x00000000)");
}

TEST(CodeError, CutsToTheBuffer) {
    std::string phrase(400, 'x');
    EXPECT_EQ(codeError(phrase.c_str(), 1).size(), 255u);
}

}  // namespace
}  // namespace tova
