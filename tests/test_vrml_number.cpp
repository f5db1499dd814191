// The fast number text of the VRML writers against to_chars: the same bytes
// for every value, above all those where rounding is a close call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "number_cases.h"
#include "vrml_number.h"

using VRML_DIGITS::FormatTrimmed;
using VRML_DIGITS::FormatTrimmedReference;

namespace
{
std::string Fast( double aValue, int aDecimals )
{
    std::string text( VRML_DIGITS::MaxLength( aDecimals ), '\0' );
    text.resize( FormatTrimmed( &text[0], aValue, aDecimals ) - text.data() );
    return text;
}

std::string Reference( double aValue, int aDecimals )
{
    std::string text( VRML_DIGITS::MaxLength( aDecimals ), '\0' );
    text.resize( FormatTrimmedReference( &text[0], aValue, aDecimals ) - text.data() );
    return text;
}
} // namespace

TEST( NumberText, Examples )
{
    // no point without decimals (a writer asks for 4 at the least)
    number_cases::FORMAT_CASE own[] = { { 1234.5678, 0, "1235" } };
    std::vector<number_cases::FORMAT_CASE> cases( std::begin( number_cases::FORMAT_CASES ),
                                                  std::end( number_cases::FORMAT_CASES ) );
    cases.insert( cases.end(), std::begin( own ), std::end( own ) );

    for( const number_cases::FORMAT_CASE& c : cases )
    {
        EXPECT_EQ( Fast( c.value, c.decimals ), c.text ) << c.value << " at " << c.decimals;
        EXPECT_EQ( Reference( c.value, c.decimals ), c.text ) << c.value << " at " << c.decimals;
    }

    // beyond the scaled range: the reference text itself
    for( double v : { 1e300, -4.5e18, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), std::nan( "" ) } )
    {
        EXPECT_EQ( Fast( v, 5 ), Reference( v, 5 ) ) << v;
    }

    EXPECT_EQ( Fast( 1.0 / 3.0, 40 ), Reference( 1.0 / 3.0, 40 ) );
}

TEST( NumberText, SameBytesAsToChars )
{
    // Random bit patterns, coordinates of every size, and values within a
    // few ulps of a rounding tie at the precision, where a scaled product
    // rounded the wrong way would show.
    std::mt19937_64 random( 20261221 );
    long            mismatches = 0;

    for( int decimals : { 4, 5, 6, 7, 8, 1, 12, 17, 22 } )
    {
        for( int i = 0; i < 40000; ++i )
        {
            double v = 0.0;

            switch( i % 4 )
            {
            case 0:
            {
                const uint64_t bits = random();
                std::memcpy( &v, &bits, sizeof v );
                break;
            }

            case 1:
                v = std::ldexp( static_cast<double>( random() >> 11 ), -static_cast<int>( random() % 90 ) );
                break;

            case 2:
            {
                const double tie = ( static_cast<double>( random() % 100000000 ) + 0.5 )
                                   / std::pow( 10.0, decimals );
                const int steps = static_cast<int>( random() % 9 ) - 4;
                v = tie;

                for( int s = 0; s < std::abs( steps ); ++s )
                    v = std::nextafter( v, steps > 0 ? HUGE_VAL : -HUGE_VAL );

                break;
            }

            default:
                v = static_cast<double>( random() % 4000000 ) / 1000.0 - 2000.0;
                break;
            }

            if( random() & 1 )
                v = -v;

            if( Fast( v, decimals ) != Reference( v, decimals ) && ++mismatches <= 10 )
            {
                ADD_FAILURE() << std::hexfloat << v << " at " << decimals << ": "
                              << Fast( v, decimals ) << " against " << Reference( v, decimals );
            }
        }
    }

    EXPECT_EQ( mismatches, 0 );
}
