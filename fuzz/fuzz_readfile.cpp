/*
 * libFuzzer target for IDF3_BOARD::ReadFile. The input is the board file,
 * optionally followed by a NUL byte and the library file; without a NUL the
 * board has no library. The input length picks the CAD side (odd: MCAD) and
 * the no-substitution flag (bit 1), so every input replays the same way.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "idf_parser.h"

namespace
{

std::string g_dir;
std::string g_board;
std::string g_library;


void RemoveScratch()
{
    unlink( g_board.c_str() );
    unlink( g_library.c_str() );
    rmdir( g_dir.c_str() );
}


bool WriteFile( const std::string& aPath, const uint8_t* aData, size_t aSize )
{
    FILE* f = std::fopen( aPath.c_str(), "wb" );

    if( !f )
        return false;

    bool ok = std::fwrite( aData, 1, aSize, f ) == aSize;
    return std::fclose( f ) == 0 && ok;
}


/// Reads everything the scene builder reads, so a dangling pointer is touched here.
double Walk( IDF3_BOARD& aBoard )
{
    double sum = aBoard.GetBoardThickness() + aBoard.GetBoardOutlinesSize();

    for( const IDF_DRILL_DATA* drill : aBoard.GetBoardDrills() )
        sum += drill->Diameter();

    for( const auto& entry : *aBoard.GetComponents() )
    {
        double            x, y, a, z;
        IDF3::BOARD_LAYER side;
        entry.second->GetPosition( x, y, a, side );
        sum += x + y + a;

        for( const IDF_DRILL_DATA* drill : entry.second->GetDrills() )
            sum += drill->X();

        for( const IDF3_COMP_OUTLINE_DATA* data : entry.second->GetOutlineData() )
        {
            data->GetOffsets( x, y, z, a );
            sum += x + y + z + a;

            if( IDF3_COMP_OUTLINE* outline = data->GetPlacedOutline() )
            {
                sum += outline->Thickness() + outline->GetOutlineKey().size();

                for( const IDF_OUTLINE* loop : outline->GetOutlines() )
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
    // two files are written per input: prefer memory-backed storage
    const char* tmp = std::getenv( "TMPDIR" );
    struct stat st;
    std::string base = tmp && *tmp ? tmp
                       : ( stat( "/dev/shm", &st ) == 0 && S_ISDIR( st.st_mode ) ) ? "/dev/shm"
                                                                                  : "/tmp";
    g_dir = base + "/idf_fuzz_" + std::to_string( getpid() );

    if( mkdir( g_dir.c_str(), 0700 ) != 0 && errno != EEXIST )
    {
        std::perror( g_dir.c_str() );
        std::abort();
    }

    g_board = g_dir + "/input.emn";
    g_library = g_dir + "/input.emp";
    std::atexit( RemoveScratch );

    // the readers' warnings would drown the fuzzer's own output
    std::cerr.rdbuf( nullptr );
    return 0;
}


extern "C" int LLVMFuzzerTestOneInput( const uint8_t* aData, size_t aSize )
{
    const void* nul = aSize ? std::memchr( aData, 0, aSize ) : nullptr;
    size_t      boardSize = nul ? static_cast<const uint8_t*>( nul ) - aData : aSize;

    if( !WriteFile( g_board, aData, boardSize ) )
        std::abort();

    if( nul )
    {
        if( !WriteFile( g_library, aData + boardSize + 1, aSize - boardSize - 1 ) )
            std::abort();
    }
    else
    {
        unlink( g_library.c_str() );
    }

    IDF3_BOARD board( ( aSize & 1 ) ? IDF3::SIDE_MCAD : IDF3::SIDE_ECAD );
    bool       ok = board.ReadFile( wxString::FromUTF8( g_board.c_str() ), ( aSize & 2 ) != 0 );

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
