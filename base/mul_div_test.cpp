#include "base/mul_div.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct MulDivCase {
    int number, numerator, denominator, expected;
};

TEST(MulDiv, RoundsHalvesAwayFromZeroAndReportsFailuresAsMinusOne) {
    const MulDivCase cases[] = {
        {16, 96, 96, 16},
        {10, 120, 96, 13},  // 12.5
        {6, 168, 96, 11},   // 10.5
        {1, 1, 2, 1},       // 0.5
        {-1, 1, 2, -1},     // -0.5
        {-3, 1, 2, -2},     // -1.5
        {3, -1, 2, -2},
        {5, 1, -2, -3},  // a negative divisor counts like a negative factor
        {-5, -1, 2, 3},  // two negative factors
        {-5, 1, -2, 3},
        {1, 1, 3, 0},  // 0.33
        {2, 1, 3, 1},  // 0.67
        {-2, 1, 3, -1},
        {7, 0, 5, 0},
        {1, 1, 0, -1},                                     // division by zero
        {2000000000, 2000000000, 2000000000, 2000000000},  // the product needs 64 bits
        {INT_MAX, 2, 1, -1},                               // too large
        {INT_MIN + 1, 2, 1, -1},                           // too small
        {INT_MIN + 1, 1, 1, INT_MIN + 1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
    };
    for (const MulDivCase& c : cases) {
        EXPECT_EQ(mulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

}  // namespace
