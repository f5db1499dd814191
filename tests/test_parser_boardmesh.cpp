/*
 * The reading options as boardmesh's users meet them: the library named with
 * -l/--library, and --lenient against the default strict reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path FIXTURES = fs::path( IDF_FIXTURES ) / "parser";

// The scratch directory goes along as the run's directory, so the tests can pass bare names such
// as b.emn and then look for b.wrl under dir.path.
PROGRAM_RUN Boardmesh( const std::vector<std::string>& aArgs, const SCRATCH_DIR& aDir )
{
    return RunProgram( BOARDMESH_PATH, aArgs, aDir.path );
}

// min.emn without the status word of its second placement (line 17)
std::string BoardWithoutStatus()
{
    std::string board = ReadText( FIXTURES / "min.emn" );
    const std::string from = "BOTTOM UNPLACED";
    board.replace( board.find( from ), from.size(), "BOTTOM" );
    return board;
}
} // namespace

TEST( BoardmeshReading, NamedLibraryInShortAndLongForm )
{
    for( const std::vector<std::string>& args :
         { std::vector<std::string>{ "-f", "b.emn", "-l", "parts/lib.txt" },
           std::vector<std::string>{ "-f", "b.emn", "--library=parts/lib.txt" } } )
    {
        // A new directory for each spelling keeps the b.wrl of the first round from satisfying the
        // check in the second.
        SCRATCH_DIR dir;
        WriteText( dir.path / "b.emn", ReadText( FIXTURES / "min.emn" ) );
        fs::create_directory( dir.path / "parts" );
        // Neither the folder nor the name matches the board's, unlike the b.emp used in the strict
        // test, so the option is what has to lead to this library.
        WriteText( dir.path / "parts/lib.txt", ReadText( FIXTURES / "min.emp" ) );

        const PROGRAM_RUN run = Boardmesh( args, dir );
        EXPECT_EQ( run.status, 0 ) << run.err;
        // Exit status 0 alone would not show that the library was read, so the two complaints
        // about missing parts data are ruled out as well.
        EXPECT_FALSE( Contains( run.err, "no associated library" ) ) << run.err;
        EXPECT_FALSE( Contains( run.err, "MISSING OUTLINE" ) ) << run.err;
        EXPECT_TRUE( fs::exists( dir.path / "b.wrl" ) );
    }

    // a named library that is not there fails the run and says which
    SCRATCH_DIR dir;
    WriteText( dir.path / "b.emn", ReadText( FIXTURES / "min.emn" ) );
    const PROGRAM_RUN run = Boardmesh( { "-f", "b.emn", "-l", "gone.emp" }, dir );
    EXPECT_EQ( run.status, 1 );
    EXPECT_TRUE( Contains( run.err, "no such library file: 'gone.emp'" ) ) << run.err;
    EXPECT_FALSE( fs::exists( dir.path / "b.wrl" ) );
}

TEST( BoardmeshReading, StrictRefusalPointsAtLenientReadingWhichRepairs )
{
    SCRATCH_DIR dir;
    WriteText( dir.path / "b.emn", BoardWithoutStatus() );
    WriteText( dir.path / "b.emp", ReadText( FIXTURES / "min.emp" ) );

    const PROGRAM_RUN strict = Boardmesh( { "-f", "b.emn" }, dir );
    EXPECT_EQ( strict.status, 1 );
    EXPECT_TRUE( Contains( strict.err, "Failed to read IDF data: " ) ) << strict.err;
    EXPECT_TRUE( Contains( strict.err, "* violation: no PLACEMENT value in PLACEMENT RECORD 3\n" ) );
    EXPECT_TRUE( Contains( strict.err, "\n* file: b.emn, line 17\n* lenient reading (--lenient) would "
                                  "repair this: placement status missing, taken as PLACED" ) )
            << strict.err;
    // This has to be checked before the lenient run, which writes b.wrl into the same directory;
    // it also shows that the file found at the end came from that second run.
    EXPECT_FALSE( fs::exists( dir.path / "b.wrl" ) );

    const PROGRAM_RUN lenient = Boardmesh( { "-f", "b.emn", "--lenient" }, dir );
    EXPECT_EQ( lenient.status, 0 ) << lenient.err;
    // The repair is worded as in the strict refusal, but here it is reported as done.
    EXPECT_TRUE( Contains( lenient.err, "(): b.emn line 17: placement status missing, taken as PLACED\n" ) )
            << lenient.err;
    EXPECT_TRUE( fs::exists( dir.path / "b.wrl" ) );
}
