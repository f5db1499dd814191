/*
 * Boards whose contours cross, run on the built boardmesh under a memory
 * limit: a few records of near-full arcs of huge radii make hundreds of
 * thousands of points that cross each other, and such a board must be
 * refused at once, in words, without the memory the arrangement would take;
 * crossing boards of real sizes, and large boards that do not cross, are
 * still drawn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const char* const BOARDMESH = BOARDMESH_PATH;

const char* const HEADER = ".HEADER\n"
                           "BOARD_FILE 3.0 \"crossing\" 2024/01/02.03:04:05 1\n"
                           "\"crossing board\" MM\n"
                           ".END_HEADER\n";

// Loop aLabel: aPoints points on a circle of radius aRadius about (50, 50),
// each joined to the aStep-th after it (a star polygon when aStep > 1) by an
// arc of aAngle degrees; aReverse runs it clockwise.
std::string StarLoop( int aLabel, int aPoints, int aStep, double aRadius, const char* aAngle,
                      bool aReverse )
{
    std::string text;
    char        record[96];

    for( int i = 0; i <= aPoints; ++i )
    {
        const double a = 2.0 * M_PI * ( ( i * aStep ) % aPoints ) / aPoints * ( aReverse ? -1 : 1 );
        std::snprintf( record, sizeof( record ), "%d %.1f %.1f %s\n", aLabel,
                       50 + aRadius * std::cos( a ), 50 + aRadius * std::sin( a ),
                       i == 0 ? "0" : aAngle );
        text += record;
    }

    return text;
}

std::string Board( const std::string& aLoops )
{
    return std::string( HEADER ) + ".BOARD_OUTLINE UNOWNED\n1.6\n" + aLoops + ".END_BOARD_OUTLINE\n";
}

// A 1.2 kB outline: 70 arcs of 350 degrees, each of a radius near 460 mm,
// joining the points of a star; about 195,000 points that cross each other.
std::string ArcStarBoard()
{
    return Board( StarLoop( 0, 70, 29, 40, "350", false ) );
}

// A round outline with cut-outs that are stars of arcs of aAngle degrees. At
// -359 (radii of metres) three make over a million points, refused before
// by the cut-outs leaving nothing, after seconds and most of a gigabyte.
std::string ArcStarCutOutBoard( int aCutOuts, const char* aAngle )
{
    std::string loops = StarLoop( 0, 15, 1, 40, "0", false );

    for( int c = 0; c < aCutOuts; ++c )
        loops += StarLoop( c + 1, 15, 7, 30 + c * 5, aAngle, true );

    return Board( loops );
}

// A square outline whose round cut-out crosses its edge: crossing, small, drawn.
std::string NotchedBoard()
{
    return Board( "0 0 0 0\n0 100 0 0\n0 100 50 0\n0 0 50 0\n0 0 0 0\n"
                  "1 100 25 0\n1 104 25 360\n" );
}

// Concentric circles of metres, alternately outline and cut-outs: 350,000
// points that never cross, drawn as before.
std::string RingsBoard()
{
    std::string loops = "0 0 0 0\n0 3000 0 360\n";

    for( int k = 1; k <= 16; ++k )
        loops += std::to_string( k ) + " 0 0 0\n" + std::to_string( k ) + " "
                 + std::to_string( 3000 - 170 * k ) + " 0 360\n";

    return Board( loops );
}

TEST( CrossingContours, RefusedInBoundedMemoryOrDrawn )
{
    struct ROW
    {
        const char*              name;
        std::string              board;
        std::vector<std::string> args;
        const char*              output;
        long                     moreMegabytes; // allowed above the start-up size
        int                      status;
        std::vector<std::string> messages;      // each on standard error
    };

    const std::string crowded =
            "Cannot draw the board: the contours cross each other and have too many vertices to be "
            "drawn (";
    const std::string nothing = "; no board solid is written";

    // Before, the first two took 200 MB to 1.6 GB and were written or refused
    // as "no vertices to push"; under these limits they ran out of memory.
    const std::vector<ROW> rows = {
        { "outline of crossing arcs", ArcStarBoard(), { "-j", "1" }, "b.wrl", 48, 1,
          { crowded + "194554, at most 98560)" + nothing } },
        { "cut-outs of crossing arcs", ArcStarCutOutBoard( 3, "-359" ), { "-j", "1" }, "b.wrl", 160, 1,
          { crowded + "1127556, at most 99328)" + nothing } },
        { "cut-outs of crossing arcs, glTF", ArcStarCutOutBoard( 1, "-359" ), { "-j", "1", "-o", "b.glb" },
          "b.glb", 96, 1, { crowded } },
        // arcs of 300 degrees: few points, and their arcs cover the whole outline
        { "cut-out of crossing arcs that leaves nothing", ArcStarCutOutBoard( 1, "300" ), {},
          "b.wrl", 48, 1,
          { "Cannot draw the board: its cut-outs and holes leave nothing of it" + nothing } },
        { "cut-out across the edge", NotchedBoard(), { "-j", "1" }, "b.wrl", 48, 0, {} },
        { "rings of metres that never cross", RingsBoard(), { "-j", "1" }, "b.wrl", 256, 0, {} },
    };

#if defined( __SANITIZE_ADDRESS__ )
    // the address sanitizer cannot run within an address space limit: the
    // outcomes and messages are checked all the same
    const long startup = -1;
#else
    SCRATCH_DIR probeDir;
    const long startup = StartupMegabytes( BOARDMESH, probeDir.path );
    ASSERT_GT( startup, 0 ) << "boardmesh does not start under any limit";
#endif

    for( const ROW& row : rows )
    {
        SCOPED_TRACE( row.name );
        SCRATCH_DIR dir;
        WriteText( dir.path / "b.emn", row.board );

        std::vector<std::string> args = { "-f", "b.emn" };
        args.insert( args.end(), row.args.begin(), row.args.end() );

        RUN_OPTIONS limited;
        limited.memoryLimit = startup < 0 ? -1 : ( startup + row.moreMegabytes ) << 20;
        const PROGRAM_RUN run = RunProgram( BOARDMESH, args, dir.path, limited );

        ASSERT_TRUE( run.setupError.empty() ) << run.setupError;
        ASSERT_FALSE( run.timedOut );
        ASSERT_FALSE( run.signalled ) << run.err;
        EXPECT_EQ( run.status, row.status ) << run.err;

        for( const std::string& message : row.messages )
            EXPECT_TRUE( Contains( run.err, message ) ) << "wanted: " << message << "\n" << run.err;

        // no internal words, and no memory fault, whatever the outcome
        for( const char* word : { "failed:", "pushOutline", "tesselate()", "out of memory", "bad_alloc" } )
            EXPECT_FALSE( Contains( run.err, word ) ) << word << "\n" << run.err;

        if( row.status == 0 )
            EXPECT_GT( fs::file_size( dir.path / row.output ), 0u );
        else
            EXPECT_EQ( dir.List(), std::vector<std::string>{ "b.emn" } ) << "a refused board left a file";
    }
}
} // namespace
