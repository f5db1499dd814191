/*
 * libFuzzer target for IDF3_BOARD::ReadFile. The input is the board file,
 * optionally followed by a NUL byte and the library file; without a NUL the
 * board has no library. The input length picks the CAD side (odd: MCAD), the
 * no-substitution flag (bit 1) and lenient reading (bit 2), so every input
 * replays the same way.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch.h"
#include "idf_parser.h"

namespace
{
/// Reads everything the scene builder reads, so a dangling pointer is touched here.
double Walk( IDF3_BOARD& aBoard )
{
    double sum = aBoard.GetBoardThickness() + aBoard.GetBoardOutlinesSize();

    for( const auto& drill : aBoard.GetBoardDrills() )
        sum += drill->Diameter();

    for( const auto& entry : *aBoard.GetComponents() )
    {
        double            x, y, a, z;
        IDF3::BOARD_LAYER side;
        entry.second->GetPosition( x, y, a, side );
        sum += x + y + a;

        for( const auto& drill : entry.second->GetDrills() )
            sum += drill->X();

        for( const auto& data : entry.second->GetOutlineData() )
        {
            data->GetOffsets( x, y, z, a );
            sum += x + y + z + a;

            if( IDF3_COMP_OUTLINE* outline = data->GetPlacedOutline() )
            {
                sum += outline->Thickness() + outline->GetOutlineKey().size();

                for( const auto& loop : outline->GetOutlines() )
                {
                    for( const IDF_EDGE* edge : *loop )
                        sum += edge->end.x;
                }
            }
        }
    }

    for( const auto& entry : *aBoard.GetOtherOutlines() )
        sum += entry.second->Thickness() + entry.second->GetSide();

    return sum;
}

} // namespace


extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
    return fuzz_scratch::InitTarget();
}


extern "C" int LLVMFuzzerTestOneInput( const uint8_t* aData, size_t aSize )
{
    const std::string path = fuzz_scratch::WriteBoardAndLibrary( aData, aSize );

    IDF3_BOARD board( ( aSize & 1 ) ? IDF3::SIDE_MCAD : IDF3::SIDE_ECAD );
    IDF3::READ_OPTIONS options;
    options.noSubstituteOutlines = ( aSize & 2 ) != 0;
    options.mode = ( aSize & 4 ) ? IDF3::READ_MODE::LENIENT : IDF3::READ_MODE::STRICT;
    bool ok = board.ReadFile( wxString::FromUTF8( path.c_str() ), options );

    if( ok )
    {
        volatile double sink = Walk( board );
        (void) sink;
    }
    else if( !board.GetComponents()->empty() || !board.GetComponentOutlines().empty()
             || board.GetErrorText().empty() )
    {
        // a failed read must leave an empty board and a diagnostic
        std::abort();
    }

    return 0;
}
