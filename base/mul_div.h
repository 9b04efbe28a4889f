#pragma once

// Windows' MulDiv, computed portably: number * numerator / denominator with a 64-bit intermediate, rounded
// to the nearest integer with halves rounded away from zero. A zero denominator, or a result outside
// [-2147483647, 2147483647], gives -1.
int mulDiv(int number, int numerator, int denominator);
