/*
 * Fixed-point number text for the VRML point lists: the digits to_chars gives
 * in fixed notation at a precision, trailing zeros removed, the point kept.
 *
 * Most coordinates are formatted through a scaled integer: the value times
 * 10^precision is rounded exactly (the product's rounding error is recovered
 * with a fused multiply-add, so ties and near-ties are decided on the exact
 * value) and its digits are written directly. Values the integer cannot hold,
 * precisions beyond 22 decimals, infinities and NaN go through to_chars.
 */
#ifndef VRML_DIGITS_H
#define VRML_DIGITS_H

#include <cstddef>

namespace VRML_DIGITS
{
/// Room that FormatTrimmed may need: sign, 309 integer digits, the point and the decimals.
constexpr std::size_t MaxLength( int aDecimals )
{
    return 320 + static_cast<std::size_t>( aDecimals > 0 ? aDecimals : 0 );
}

/**
 * Writes aValue in fixed notation with aDecimals decimals (0 to 1074), then
 * drops every trailing zero after the point; the point itself stays.
 * aOut needs room for MaxLength( aDecimals ) characters. Returns the end.
 */
char* FormatTrimmed( char* aOut, double aValue, int aDecimals );

/// The same text through std::to_chars alone, the reference of FormatTrimmed.
char* FormatTrimmedReference( char* aOut, double aValue, int aDecimals );
} // namespace VRML_DIGITS

#endif // VRML_DIGITS_H
