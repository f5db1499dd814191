/*
 * libFuzzer target for the whole boardmesh conversion, in memory: the board
 * and library are read as fuzz_readfile reads them (board, optionally a NUL
 * byte and the library), then the scene is written as the program writes it,
 * into a string. The input length picks the options, so every input replays
 * the same way: bit 0 full output (-k), bit 1 no default outlines (-d), bit 2
 * hide zero-height outlines (-z), bit 3 object mapping (-m), and the length
 * over 16 the scale factor from a small table.
 *
 * Beyond the sanitizers, a scene the writer calls finished must be well
 * formed: brackets and braces balanced outside strings, and no number that is
 * not finite or beyond what a single-precision float holds.
 */
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <wx/log.h>

#include "fuzz_scratch.h"
#include "idf_parser.h"
#include "vrml_board.h"
#include "vrml_scene.h"

namespace
{
// The scene writer's own text is ASCII; names from the file are quoted.
bool WellFormed( const std::string& aScene )
{
    long braces = 0;
    long brackets = 0;

    for( size_t i = 0; i < aScene.size(); ++i )
    {
        const char c = aScene[i];

        if( c == '"' )
        {
            for( ++i; i < aScene.size() && aScene[i] != '"'; ++i )
            {
                if( aScene[i] == '\\' )
                    ++i;
            }

            if( i >= aScene.size() )
                return false;

            continue;
        }

        if( c == '#' )
        {
            while( i < aScene.size() && aScene[i] != '\n' )
                ++i;

            continue;
        }

        braces += c == '{' ? 1 : c == '}' ? -1 : 0;
        brackets += c == '[' ? 1 : c == ']' ? -1 : 0;

        if( braces < 0 || brackets < 0 )
            return false;

        // "nan", "-nan", "inf": a number the writer should never produce
        if( ( c == 'n' && aScene.compare( i, 3, "nan" ) == 0 )
            || ( c == 'i' && aScene.compare( i, 3, "inf" ) == 0 ) )
        {
            // a whole word: the WorldInfo field "info" is none
            const bool wordStart = i == 0 || !std::isalnum( static_cast<unsigned char>( aScene[i - 1] ) );
            const bool wordEnd = i + 3 >= aScene.size()
                                 || !std::isalnum( static_cast<unsigned char>( aScene[i + 3] ) );

            if( wordStart && wordEnd )
                return false;
        }

        // 40 digits before the point are at least 1e39: beyond every single-precision float
        if( std::isdigit( static_cast<unsigned char>( c ) ) )
        {
            size_t digits = 0;

            while( i + digits < aScene.size()
                   && std::isdigit( static_cast<unsigned char>( aScene[i + digits] ) ) )
                ++digits;

            if( digits >= 40 )
                return false;

            i += digits - 1;
        }
    }

    return braces == 0 && brackets == 0;
}
} // namespace


extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
    // no log target, no formatting: the scene builder's messages are not checked here
    wxLog::EnableLogging( false );
    delete wxLog::SetActiveTarget( nullptr );
    return fuzz_scratch::InitTarget();
}


extern "C" int LLVMFuzzerTestOneInput( const uint8_t* aData, size_t aSize )
{
    static const double SCALES[] = { 1.0, 0.001, 0.05, 0.5, 10.0 };

    const std::string path = fuzz_scratch::WriteBoardAndLibrary( aData, aSize );
    const double      scale = SCALES[( aSize >> 4 ) % ( sizeof( SCALES ) / sizeof( SCALES[0] ) )];

    SCENE_OPTIONS options;
    options.output = ( aSize & 1 ) ? SCENE_OUTPUT::FULL : SCENE_OUTPUT::COMPACT;
    options.hideZeroHeight = ( aSize & 4 ) != 0;
    options.showObjectMapping = ( aSize & 8 ) != 0;

    IDF3_BOARD board( IDF3::SIDE_ECAD );

    if( !board.ReadFile( wxString::FromUTF8( path.c_str() ), ( aSize & 2 ) != 0 ) )
        return 0;

    board.SetUserScale( scale );
    board.SetUserPrecision( PrecisionForScale( scale ) );

    // A scene without its board is not written (the program keeps the older
    // file), so only a finished scene has to be well formed.
    std::ostringstream scene;

    if( WriteScene( board, scene, options ) && !WellFormed( scene.str() ) )
        std::abort();

    return 0;
}
