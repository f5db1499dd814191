/*
 * libFuzzer target for sketchlift's DXF path: the input is a DXF file, read
 * by dxflib into the converter, chained (ChainOutline) and written as loop
 * records into memory. The input length picks inch (odd) or millimetre
 * records (and every third a face picked at (0.5, 0.5), every fifth the
 * origin moved to the outline's centre), so every input replays the same way.
 *
 * Beyond the sanitizers: records that were written hold only finite
 * numbers, all with one loop label, a loop of several edges ends on the very
 * point it starts from, and the summary of the drawing can be made.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_numbers.h"
#include "fuzz_scratch.h"
#include "sketchlift.h"

namespace
{
bool RecordsHold( const std::string& aRecords )
{
    if( fuzz_numbers::HasNonFinite( aRecords ) )
        return false;

    std::istringstream  in( aRecords );
    std::string         line;
    std::vector<double> xs, ys;
    char                label = 0;

    while( std::getline( in, line ) )
    {
        std::istringstream fields( line );
        std::string        l, angle, extra;
        double             x = 0.0, y = 0.0;

        if( !( fields >> l >> x >> y >> angle ) || ( fields >> extra ) || l.size() != 1 )
            return false;

        if( label && l[0] != label )
            return false;

        label = l[0];
        xs.push_back( x );
        ys.push_back( y );
    }

    // A circle is its centre and a point on it; any other loop closes on
    // the number its first record holds.
    const size_t n = xs.size();
    return n == 2 || ( n > 2 && xs[0] == xs[n - 1] && ys[0] == ys[n - 1] );
}
} // namespace


extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
    return fuzz_scratch::InitTarget();
}


extern "C" int LLVMFuzzerTestOneInput( const uint8_t* aData, size_t aSize )
{
    const std::string path = fuzz_scratch::Path( "input.dxf" );
    fuzz_scratch::Write( path, aData, aSize );

    const bool inch = ( aSize & 1 ) != 0;
    SKETCHLIFT converter;
    converter.SetOutputUnit( inch ? OUTPUT_UNIT::INCH : OUTPUT_UNIT::MM );

    // the length also picks a face by a point, or moves the outline's origin
    if( aSize % 3 == 0 )
        converter.SetPick( IDF_COORD( 0.5, 0.5 ) );

    if( aSize % 5 == 0 )
        converter.SetOrigin( { SKETCHLIFT_ORIGIN::MODE::CENTRE, 0.0, 0.0 } );

    converter.ReadDxfFile( path );

    std::ostringstream records;

    try
    {
        if( converter.WriteLoopRecords( records, inch ) && !RecordsHold( records.str() ) )
            std::abort();

        if( converter.Summary( inch ).empty() )
            std::abort();
    }
    catch( const IDF_ERROR& )
    {
        // a number that does not fit thousandths: nothing may have been written
        if( !records.str().empty() )
            std::abort();
    }

    return 0;
}
