/*
 * Checks, against real files in a scratch directory, when two path strings count as one file and
 * how a clash among a run's files is reported. Files on disk are expected to match by inode, so
 * links to a file count as that file, while names not yet on disk are matched by path. The second
 * test looks for such a match among a run's outputs and inputs and checks the sentence made from
 * it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "file_identity.h"
#include "test_util.h"

namespace
{

// The temporary stream closes at the end of its statement, so the file is on disk before the
// caller links to it or compares it.
void touch( const std::string& aPath )
{
    std::ofstream( aPath ) << "x\n";
}

} // namespace


TEST( FileIdentity, TheSameFileUnderEveryName )
{
    SCRATCH_DIR dir;
    std::string a = dir.path.string() + "/a.emn";
    std::string b = dir.path.string() + "/b.emn";
    touch( a );
    touch( b );
    ASSERT_EQ( 0, ::symlink( a.c_str(), ( dir.path.string() + "/link.emn" ).c_str() ) );
    ASSERT_EQ( 0, ::link( a.c_str(), ( dir.path.string() + "/hard.emn" ).c_str() ) );

    struct CASE
    {
        std::string x;
        std::string y;
        bool        same;
    };

    const CASE cases[] = {
        { a, a, true },
        { a, dir.path.string() + "/./a.emn", true },
        { a, dir.path.string() + "/link.emn", true },                // through a symbolic link
        { a, dir.path.string() + "/hard.emn", true },                // a hard link is the same inode
        { a, b, false },
        { dir.path.string() + "/new.wrl", dir.path.string() + "/./new.wrl", true }, // not there yet: by path
        { dir.path.string() + "/new.wrl", dir.path.string() + "/new2.wrl", false },
        { dir.path.string() + "/new.wrl", a, false },
    };

    for( const CASE& c : cases )
        EXPECT_EQ( c.same, SameFile( c.x, c.y ) ) << c.x << " / " << c.y;
}


TEST( FileIdentity, FirstClashNamesBothFiles )
{
    SCRATCH_DIR dir;
    std::string board = dir.path.string() + "/b.emn";
    std::string lib = dir.path.string() + "/b.emp";
    touch( board );
    touch( lib );

    std::vector<RUN_FILE> inputs = { { board, "board" }, { lib, "library" } };

    EXPECT_FALSE( FindFileClash( { { dir.path.string() + "/b.wrl", "output" } }, inputs ) );

    // b.wrl does not exist and matches no input, so the clash reported has to be the second
    // output, which is the library itself.
    auto overLibrary = FindFileClash( { { dir.path.string() + "/b.wrl", "output" }, { lib, "output" } },
                                      inputs );
    ASSERT_TRUE( overLibrary );
    EXPECT_EQ( lib, overLibrary->output.path );
    EXPECT_FALSE( overLibrary->otherIsOutput );
    EXPECT_EQ( "output '" + lib + "' is the library '" + lib + "' (the same file); nothing written",
               DescribeFileClash( *overLibrary ) );

    // Neither spelling exists on disk, so this match rests on the path alone, with the "/./" step
    // dropped.
    auto twice = FindFileClash( { { dir.path.string() + "/a.step", "output" },
                                  { dir.path.string() + "/./a.step", "output" } },
                                inputs );
    ASSERT_TRUE( twice );
    EXPECT_TRUE( twice->otherIsOutput );
    EXPECT_NE( std::string::npos, DescribeFileClash( *twice ).find( "is named twice" ) );
}
