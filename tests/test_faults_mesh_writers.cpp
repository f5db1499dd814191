/*
 * The mesh writers (glTF, binary STL) run on the built boardmesh under
 * address space limits, close enough to each other to meet every allocation
 * of the writer: each run either writes the whole file and says so, or says
 * it ran out of memory, exits 1 and keeps the older file. Never a run that
 * ends at an unhandled exception, whatever status it then has.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const char* const BOARDMESH = BOARDMESH_PATH;
const char* const PREVIOUS = "previous result, to be kept\n";

const char* const HEADER = ".HEADER\nBOARD_FILE 3.0 \"writers\" 2024/01/01.12:00:00 1\n"
                          "\"grid\" MM\n.END_HEADER\n";

const char* const LIBRARY = ".HEADER\nLIBRARY_FILE 3.0 \"writers\" 2024/01/01.12:00:00 1\n"
                            ".END_HEADER\n";

// Standard input closed, and an address space of aMegabytes (none when negative).
RUN_OPTIONS Limited( long aMegabytes )
{
    RUN_OPTIONS options;
    options.inputMode = STANDARD_INPUT::CLOSED;
    options.memoryLimit = aMegabytes < 0 ? -1 : aMegabytes << 20;
    options.timeLimit = 60;
    return options;
}
} // namespace

TEST( MeshWriterFaults, OutOfMemoryIsSaidAndTheOlderFileKept )
{
#if defined( __SANITIZE_ADDRESS__ )
    GTEST_SKIP() << "the address sanitizer cannot run within an address space limit";
#endif
    SCRATCH_DIR dir;
    WriteText( dir.path / "grid.emn", HoleGridBoard( HEADER, 60 ) );
    WriteText( dir.path / "grid.emp", LIBRARY );
    const long startup = StartupMegabytes( BOARDMESH, dir.path, 2 );
    ASSERT_GT( startup, 0 ) << "boardmesh does not start under any limit";

    for( const char* format : { "glb", "gltf", "stl" } )
    {
        SCOPED_TRACE( format );
        const std::string              output = std::string( "grid." ) + format;
        const std::vector<std::string> args = { "-j", "4", "-f", "grid.emn", "-o", output };
        ASSERT_EQ( RunProgram( BOARDMESH, args, dir.path, Limited( -1 ) ).status, 0 );
        const std::string whole = ReadText( dir.path / output );
        ASSERT_FALSE( whole.empty() );
        bool outOfMemory = false;
        bool written = false;

        // every 2 MB from where the reading has room (about 16 MB above the
        // start-up's size) until the writer has room to spare
        for( long more = 12; more <= 60; more += 2 )
        {
            SCOPED_TRACE( std::to_string( startup + more ) + " MB" );
            WriteText( dir.path / output, PREVIOUS );
            const PROGRAM_RUN run = RunProgram( BOARDMESH, args, dir.path, Limited( startup + more ) );
            ASSERT_FALSE( run.timedOut );
            ASSERT_FALSE( run.signalled ) << run.err;
            EXPECT_EQ( run.err.find( "Unhandled" ), std::string::npos ) << run.err;

            if( run.status == 0 )
            {
                written = true;
                EXPECT_TRUE( ReadText( dir.path / output ) == whole ) << "reported written, not whole";
                continue;
            }

            // (the reading, the scene and the writer each say it in words of their own)
            outOfMemory = outOfMemory || run.err.find( "out of memory" ) != std::string::npos;
            EXPECT_EQ( run.status, 1 ) << run.err;
            EXPECT_EQ( ReadText( dir.path / output ), PREVIOUS ) << run.err;
        }

        EXPECT_TRUE( outOfMemory ) << "no limit was tight enough";
        EXPECT_TRUE( written ) << "no limit left the writer room";
    }
}
