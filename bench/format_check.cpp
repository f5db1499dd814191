/*
 * The fast number formatter against to_chars on many values (default 40
 * million): random bit patterns, coordinates of every size and values within
 * a few ulps of a rounding tie, at the precisions boardmesh uses and a few
 * more. Prints the mismatches (none expected) and both speeds.
 *
 *     bench_format_check [millions]
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "vrml_number.h"

int main( int argc, char** argv )
{
    const long          millions = argc > 1 ? std::atol( argv[1] ) : 40;
    const int           precisions[] = { 4, 5, 6, 7, 8, 0, 12, 22 };
    // The total is split evenly over the eight precisions: 40 million gives 5 million values for
    // each.
    const long          perPrecision = millions * 1000000 / 8;
    // The fixed seed repeats the same values on every run with the same count, so a mismatch can
    // be reproduced.
    std::mt19937_64     random( 1 );
    char                a[2048];
    char                b[2048];
    long                mismatches = 0;
    long                checked = 0;

    for( int p : precisions )
    {
        const double tieScale = std::pow( 10.0, p );

        for( long i = 0; i < perPrecision; ++i )
        {
            double v = 0.0;

            switch( i % 4 )
            {
            case 0:
            {
                // Raw bits also yield infinities, NaNs and subnormals, on which both formatters
                // must agree.
                const uint64_t bits = random();
                std::memcpy( &v, &bits, sizeof v );
                break;
            }

            // The shift leaves 53 bits, which a double holds exactly; the exponent then scales
            // them by 2^0 down to 2^-99.
            case 1: v = std::ldexp( static_cast<double>( random() >> 11 ), -static_cast<int>( random() % 100 ) ); break;

            case 2:
            {
                // Half a unit of the last decimal is a rounding tie: at 4 decimals, 12345 gives
                // 1.23455, midway between 1.2345 and 1.2346. The steps then move it up to 4
                // representable values either way.
                v = ( static_cast<double>( random() % 1000000000 ) + 0.5 ) / tieScale;
                const int steps = static_cast<int>( random() % 9 ) - 4;

                for( int s = 0; s < std::abs( steps ); ++s )
                    v = std::nextafter( v, steps > 0 ? HUGE_VAL : -HUGE_VAL );

                break;
            }

            default: v = static_cast<double>( random() % 4000000000 ) / 1000000.0 - 2000.0; break;
            }

            if( random() & 1 )
                v = -v;

            char* ea = VRML_DIGITS::FormatTrimmed( a, v, p );
            char* eb = VRML_DIGITS::FormatTrimmedReference( b, v, p );
            ++checked;

            // Lengths are compared first, so the byte comparison runs on equally long results. The
            // text is measured by the returned end pointer, not by a terminator.
            if( ea - a != eb - b || std::memcmp( a, b, ea - a ) != 0 )
            {
                // Every mismatch is counted but just the first 20 are printed; %a shows the exact
                // value.
                if( ++mismatches <= 20 )
                    std::printf( "mismatch at %d decimals: %a gives %.*s, to_chars %.*s\n", p, v,
                                 static_cast<int>( ea - a ), a, static_cast<int>( eb - b ), b );
            }
        }
    }

    std::printf( "%ld values checked, %ld mismatches\n", checked, mismatches );

    // Speed on board coordinates at 5 decimals.
    std::vector<double> values( 4000000 );

    for( double& v : values )
        v = static_cast<double>( random() % 1200000000 ) / 1000000.0;

    // Both loops add to this sum and it is printed, so the formatting calls cannot be dropped as
    // unused work.
    size_t bytes = 0;
    auto   t0 = std::chrono::steady_clock::now();

    for( double v : values )
        bytes += VRML_DIGITS::FormatTrimmed( a, v, 5 ) - a;

    auto t1 = std::chrono::steady_clock::now();

    for( double v : values )
        bytes += VRML_DIGITS::FormatTrimmedReference( a, v, 5 ) - a;

    auto t2 = std::chrono::steady_clock::now();
    std::printf( "per number: fast %.1f ns, to_chars and trim %.1f ns (%zu bytes)\n",
                 std::chrono::duration<double, std::nano>( t1 - t0 ).count() / values.size(),
                 std::chrono::duration<double, std::nano>( t2 - t1 ).count() / values.size(), bytes );
    return mismatches == 0 ? 0 : 1;
}
