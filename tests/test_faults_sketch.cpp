/*
 * Faults of sketchlift, end to end on the built program: outputs that are
 * the drawing, drawings that are no drawings, impossible geometry, names
 * that are not UTF-8, failed writes. Nothing may be lost or claimed written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path FIXTURES( IDF_FIXTURES );

const std::string SQUARE = ReadText( FIXTURES / "sketchlift" / "square_ccw.dxf" );

// A drawing of one entity (its group codes as text) and nothing else.
std::string Drawing( const std::string& aEntity )
{
    return "0\nSECTION\n2\nENTITIES\n" + aEntity + "0\nENDSEC\n0\nEOF\n";
}

struct ROW
{
    const char*                            name;
    std::vector<std::string>               args;      // after the answers given as options
    std::function<void( const fs::path& )> prepare;   // lays out the directory
    long                                   sizeLimit; // RLIMIT_FSIZE, or -1
    int                                    status;
    std::vector<std::string>               messages;  // each on standard error
    std::vector<std::string>               absent;    // never on standard error
    std::function<void( const fs::path& )> check;     // what the directory holds afterwards
};

void PrintTo( const ROW& aRow, std::ostream* aOut )
{
    *aOut << aRow.name;
}

std::vector<std::string> Options( const std::string& aDrawing, const std::string& aOutput )
{
    return { "--dxf", aDrawing, "--units", "mm", "--name", "G", "--part", "P", "--height", "1",
             "--comment", "", "--output", aOutput };
}

auto Writes( const char* aName, const std::string& aText )
{
    return [aName, aText]( const fs::path& aDir ) { WriteText( aDir / aName, aText ); };
}

auto Unchanged( const char* aName, const std::string& aText )
{
    return [aName, aText]( const fs::path& aDir ) { EXPECT_EQ( ReadText( aDir / aName ), aText ); };
}

auto Absent( const char* aName )
{
    return [aName]( const fs::path& aDir ) { EXPECT_FALSE( fs::exists( fs::symlink_status( aDir / aName ) ) ); };
}

// A square grid of aLines x aLines lines, each crossing all the others.
std::string Grid( int aLines )
{
    std::string entities;

    for( int i = 0; i < aLines; ++i )
    {
        entities += "0\nLINE\n8\n0\n10\n" + std::to_string( i ) + "\n20\n0\n11\n" + std::to_string( i ) + "\n21\n"
                    + std::to_string( aLines - 1 ) + "\n";
        entities += "0\nLINE\n8\n0\n10\n0\n20\n" + std::to_string( i ) + "\n11\n" + std::to_string( aLines - 1 )
                    + "\n21\n" + std::to_string( i ) + "\n";
    }

    return Drawing( entities );
}

std::vector<ROW> Rows()
{
    const std::string longLine = "0\nSECTION\n" + std::string( 2 << 20, 'x' ) + "\n";

    return {
        // the output is the drawing: refused before anything is read or written
        { "OutputIsTheDrawingThroughASymlink", Options( "part.dxf", "out.idf" ),
          []( const fs::path& aDir )
          {
              WriteText( aDir / "part.dxf", SQUARE );
              fs::create_symlink( "part.dxf", aDir / "out.idf" );
          },
          -1, 2, { "out.idf", "part.dxf", "nothing written" }, { "wrote" },
          Unchanged( "part.dxf", SQUARE ) },
        { "OutputNamedAsTheDrawing", Options( "p.dxf.idf", "./p.dxf.idf" ), Writes( "p.dxf.idf", SQUARE ), -1,
          2, { "p.dxf.idf", "nothing written" }, { "wrote" }, Unchanged( "p.dxf.idf", SQUARE ) },

        // impossible circles: refused by entity, never written
        { "CircleOfRadiusNan",
          Options( "c.dxf", "c.idf" ),
          Writes( "c.dxf", Drawing( "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\nnan\n" ) ), -1, 1,
          { "ignored 1 CIRCLE with a number that is not finite", "'c.idf' was not written" }, {},
          Absent( "c.idf" ) },
        { "CircleOfRadiusBelowTheResolution", Options( "c.dxf", "c.idf" ),
          Writes( "c.dxf", Drawing( "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1e-300\n" ) ), -1, 1,
          { "ignored 1 CIRCLE with a radius below the resolution" }, {}, Absent( "c.idf" ) },
        { "ArcCentreBeyondTheDoubles", Options( "c.dxf", "c.idf" ),
          Writes( "c.dxf", Drawing( "0\nARC\n8\n0\n10\n1e400\n20\n0\n40\n5\n50\n0\n51\n90\n" ) ), -1, 1,
          { "ignored 1 ARC with a number that is not finite" }, {}, Absent( "c.idf" ) },

        // drawings that are none, refused when named (a usage error when given as an option)
        { "TextFileNamedDxf", Options( "notes.dxf", "n.idf" ), Writes( "notes.dxf", "milk\neggs\n" ), -1, 2,
          { "'notes.dxf' is not a DXF file: it begins with 'milk', not a group code" }, {},
          Absent( "n.idf" ) },
        { "FirstLineNotText", Options( "z.dxf", "z.idf" ), Writes( "z.dxf", std::string( 4096, '\0' ) ), -1, 2,
          { "'z.dxf' is not a DXF file: its first line is not text" }, {}, Absent( "z.idf" ) },
        { "LineLongerThanAMegabyte", Options( "l.dxf", "l.idf" ), Writes( "l.dxf", longLine ), -1, 2,
          { "'l.dxf' has a line longer than 1048576 bytes (line 3, from byte 10); the drawing is not read" }, { "xxxxxxxxxx" },
          Absent( "l.idf" ) },
        { "DrawingMissing", Options( "gone.dxf", "g.idf" ), nullptr, -1, 2,
          { "cannot open 'gone.dxf': No such file or directory" }, {}, Absent( "g.idf" ) },

        // file names are bytes; messages show what is no text escaped
        { "NameNotUtf8", Options( "\xff.dxf", "\xfe.idf" ), Writes( "\xff.dxf", SQUARE ), -1, 0, {},
          { "\xff", "\xfe" },
          []( const fs::path& aDir ) { EXPECT_TRUE( fs::exists( aDir / "\xfe.idf" ) ); } },
        { "MissingNameNotUtf8", Options( "\xfd.dxf", "o.idf" ), nullptr, -1, 2,
          { "cannot open '\\xfd.dxf': No such file or directory" }, { "\xfd" }, Absent( "o.idf" ) },

        // a layer that is not there is named, with the drawing's layers
        { "UnknownLayer",
          []()
          {
              std::vector<std::string> args = Options( "s.dxf", "s.idf" );
              args.insert( args.end(), { "--layer", "OUTLNE" } );
              return args;
          }(),
          Writes( "s.dxf", SQUARE ), -1, 2,
          { "the drawing has no layer 'OUTLNE'; its layers: '0' (4 entities); nothing written" }, {},
          Absent( "s.idf" ) },

        // a drawing of endless crossings is not split (it would take gigabytes): the
        // loop drawn end to end is written, quickly; a smaller grid is split
        { "GridOfEndlessCrossings", Options( "grid.dxf", "g.idf" ), Writes( "grid.dxf", Grid( 600 ) ), -1, 0,
          { "edges not split where they meet: more than 200000 places where they may",
            "(4 edges, area 358801.000 sq mm)" },
          {}, nullptr },
        { "GridPicked",
          []()
          {
              std::vector<std::string> args = Options( "grid.dxf", "g.idf" );
              args.insert( args.end(), { "--pick", "10.5,20.5" } );
              return args;
          }(),
          Writes( "grid.dxf", Grid( 100 ) ), -1, 0,
          { "edges split where they meet or cross: 9801 faces; wrote the face around (10.500, 20.500) (4 edges, "
            "area 1.000 sq mm); faces around it: 4 beside it" },
          {}, []( const fs::path& aDir ) { EXPECT_NE( ReadText( aDir / "g.idf" ).find( "0 10.000 20.000 0\n" ), std::string::npos ); } },

        // a failed write is never reported as written
        { "WriteFails", Options( "s.dxf", "dir.idf" ),
          []( const fs::path& aDir )
          {
              WriteText( aDir / "s.dxf", SQUARE );
              fs::create_directory( aDir / "dir.idf" );
          },
          -1, 1,
          { "Could not open file 'dir.idf': Is a directory", "could not write the loop through the leftmost edge" },
          { "wrote the loop" }, []( const fs::path& aDir ) { EXPECT_TRUE( fs::is_empty( aDir / "dir.idf" ) ); } },
    };
}

class SKETCH_FAULTS : public testing::TestWithParam<ROW>
{
};

TEST_P( SKETCH_FAULTS, EndCleanlyAndLoseNothing )
{
    const ROW&  row = GetParam();
    SCRATCH_DIR dir;

    if( row.prepare )
        row.prepare( dir.path );

    RUN_OPTIONS options;
    options.fileSizeLimit = row.sizeLimit;
    options.timeLimit = 60;
#if !defined( __SANITIZE_ADDRESS__ )
    // the sanitizer reserves more address space than any limit leaves
    options.memoryLimit = 1L << 30;
#endif
    const PROGRAM_RUN run = RunProgram( SKETCHLIFT_PATH, row.args, dir.path, options );

    ASSERT_EQ( run.setupError, "" );
    EXPECT_FALSE( run.timedOut );
    EXPECT_FALSE( run.signalled ) << run.err;
    EXPECT_EQ( run.status, row.status ) << run.err;

    for( const std::string& message : row.messages )
        EXPECT_NE( run.err.find( message ), std::string::npos ) << message << "\n---\n" << run.err;

    for( const std::string& text : row.absent )
        EXPECT_EQ( run.err.find( text ), std::string::npos ) << text << "\n---\n" << run.err.substr( 0, 2000 );

    // a message quotes at most a few hundred bytes of what it was given
    EXPECT_LT( run.err.size(), 4000u );

    if( row.check )
        row.check( dir.path );
}

INSTANTIATE_TEST_SUITE_P( Sketchlift, SKETCH_FAULTS, testing::ValuesIn( Rows() ),
                          []( const testing::TestParamInfo<ROW>& aInfo ) { return std::string( aInfo.param.name ); } );
} // namespace
