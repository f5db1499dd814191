#include "vrml_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
constexpr int MAX_SCALED_DECIMALS = 22; // 5^22 times a 53-bit mantissa fits 128 bits

constexpr uint64_t UPOW10[20] = { 1ULL,
                                  10ULL,
                                  100ULL,
                                  1000ULL,
                                  10000ULL,
                                  100000ULL,
                                  1000000ULL,
                                  10000000ULL,
                                  100000000ULL,
                                  1000000000ULL,
                                  10000000000ULL,
                                  100000000000ULL,
                                  1000000000000ULL,
                                  10000000000000ULL,
                                  100000000000000ULL,
                                  1000000000000000ULL,
                                  10000000000000000ULL,
                                  100000000000000000ULL,
                                  1000000000000000000ULL,
                                  10000000000000000000ULL };

constexpr uint64_t UPOW5[MAX_SCALED_DECIMALS + 1] = {
    1ULL,           5ULL,            25ULL,            125ULL,           625ULL,
    3125ULL,        15625ULL,        78125ULL,         390625ULL,        1953125ULL,
    9765625ULL,     48828125ULL,     244140625ULL,     1220703125ULL,    6103515625ULL,
    30517578125ULL, 152587890625ULL, 762939453125ULL,  3814697265625ULL, 19073486328125ULL,
    95367431640625ULL, 476837158203125ULL, 2384185791015625ULL
};

const char DIGIT_PAIRS[] = "00010203040506070809"
                           "10111213141516171819"
                           "20212223242526272829"
                           "30313233343536373839"
                           "40414243444546474849"
                           "50515253545556575859"
                           "60616263646566676869"
                           "70717273747576777879"
                           "80818283848586878889"
                           "90919293949596979899";

// Writes exactly aCount digits of aValue (aValue < 10^aCount), leading zeros included.
void putDigits( char* aOut, uint64_t aValue, int aCount )
{
    char* p = aOut + aCount;

    while( aCount >= 2 )
    {
        const unsigned pair = static_cast<unsigned>( aValue % 100 );
        aValue /= 100;
        p -= 2;
        std::memcpy( p, DIGIT_PAIRS + 2 * pair, 2 );
        aCount -= 2;
    }

    if( aCount )
        *--p = static_cast<char>( '0' + aValue % 10 );
}

int digitCount( uint64_t aValue )
{
    int n = 1;

    while( n < 20 && aValue >= UPOW10[n] )
        ++n;

    return n;
}
} // namespace


char* VRML_DIGITS::FormatTrimmedReference( char* aOut, double aValue, int aDecimals )
{
    char* end = std::to_chars( aOut, aOut + MaxLength( aDecimals ), aValue,
                               std::chars_format::fixed, aDecimals )
                        .ptr;

    // "inf" and "nan" have no point and no trailing zeros to lose.
    if( std::memchr( aOut, '.', end - aOut ) )
    {
        while( end[-1] == '0' )
            --end;
    }

    return end;
}


namespace
{
// The digits of a rounded scaled value: integer part, point, decimals without
// trailing zeros. D is the number of decimals; a constant for the common
// precisions so that the divisions become multiplications.
template <int D>
char* putScaled( char* aOut, uint64_t aRounded )
{
    char* p = aOut;

    if constexpr( D >= 20 )
    {
        // only tiny values fit 2^52 at this scale: no integer digits
        *p++ = '0';
        *p++ = '.';
    }
    else
    {
        constexpr uint64_t unit = UPOW10[D];
        const uint64_t     integer = aRounded / unit;
        const int          count = digitCount( integer );
        putDigits( p, integer, count );
        p += count;

        if constexpr( D == 0 )
            return p;

        *p++ = '.';
        aRounded %= unit;
    }

    if( aRounded == 0 )
        return p;

    int decimals = D;

    while( aRounded % 10 == 0 )
    {
        aRounded /= 10;
        --decimals;
    }

    putDigits( p, aRounded, decimals );
    return p + decimals;
}

template <int... D>
char* putScaledAt( char* aOut, uint64_t aRounded, int aDecimals,
                   std::integer_sequence<int, D...> )
{
    char* end = nullptr;
    ( void )( ( aDecimals == D && ( end = putScaled<D>( aOut, aRounded ), true ) ) || ... );
    return end;
}
} // namespace


char* VRML_DIGITS::FormatTrimmed( char* aOut, double aValue, int aDecimals )
{
    if( aDecimals < 0 || aDecimals > MAX_SCALED_DECIMALS )
        return FormatTrimmedReference( aOut, aValue, aDecimals );

    // aValue = +-mantissa * 2^exponent, so aValue * 10^d = +-mantissa * 5^d * 2^(exponent + d):
    // the product is exact in 128 bits and the shift's remainder decides the rounding.
    uint64_t bits = 0;
    std::memcpy( &bits, &aValue, sizeof bits );
    const int field = static_cast<int>( ( bits >> 52 ) & 0x7ff );
    uint64_t  mantissa = bits & ( ( uint64_t( 1 ) << 52 ) - 1 );

    if( field == 0x7ff )
        return FormatTrimmedReference( aOut, aValue, aDecimals ); // infinity, NaN

    int exponent = -1074;

    if( field != 0 )
    {
        mantissa |= uint64_t( 1 ) << 52;
        exponent = field - 1075;
    }

    const int shift = -( exponent + aDecimals );

    // a whole scaled value is far beyond the digits kept here
    if( shift <= 0 )
        return FormatTrimmedReference( aOut, aValue, aDecimals );

    using U128 = unsigned __int128;
    const U128 product = static_cast<U128>( mantissa ) * UPOW5[aDecimals];
    uint64_t   rounded = 0;

    // below 2^105 the product shifted by more than 105 is under a half: zero
    if( shift <= 105 )
    {
        const U128 quotient = product >> shift;

        if( quotient >= UPOW10[19] )
            return FormatTrimmedReference( aOut, aValue, aDecimals );

        const U128 remainder = product - ( quotient << shift );
        const U128 half = U128( 1 ) << ( shift - 1 );
        rounded = static_cast<uint64_t>( quotient );

        // half to even, as the fixed conversion rounds the exact value
        if( remainder > half || ( remainder == half && ( rounded & 1 ) ) )
            ++rounded;
    }

    char* p = aOut;

    // The sign stays on a value that rounds to zero, as in to_chars.
    if( bits >> 63 )
        *p++ = '-';

    return putScaledAt( p, rounded, aDecimals,
                        std::make_integer_sequence<int, MAX_SCALED_DECIMALS + 1>() );
}
