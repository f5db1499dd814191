/*
 * boardmesh's command line: every option in its short and long form, what the
 * parser refuses, the help and version texts, the exit statuses and --check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idf_version.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
// Tests copy boards from here into a scratch directory and work on the copies, so the fixtures
// stay unchanged for the next test.
const fs::path FIXTURES = fs::path( IDF_FIXTURES ) / "boardmesh";

// The scratch directory goes along as the third argument; the tests pass bare names such as
// 'scene.emn' and then look for 'scene.wrl' in that same directory.
PROGRAM_RUN Boardmesh( const std::vector<std::string>& aArgs, const SCRATCH_DIR& aDir )
{
    return RunProgram( BOARDMESH_PATH, aArgs, aDir.path );
}

// A board is a pair of files with one base name. copy_file throws if a source is absent or the
// target already exists, so a wrong fixture name fails here, before the program is run.
void CopyBoard( const SCRATCH_DIR& aDir, const std::string& aBoard )
{
    for( const char* ext : { ".emn", ".emp" } )
        fs::copy_file( FIXTURES / ( aBoard + ext ), aDir.path / ( aBoard + ext ) );
}
} // namespace

// The scene fixture has a component missing from the library (MISSING_X, drawn as a
// star) and one of zero height (FLAT_Z); the -m mapping shows which were drawn.
TEST( BoardmeshOptions, ShortAndLongFormsDoTheSame )
{
    struct CASE
    {
        std::vector<std::string> shortForm;
        std::vector<std::string> longForm;
        std::string              inLog;    // must appear in the log ("" for none)
        std::string              notInLog; // must not appear ("" for none)
        std::string              inScene;  // must appear in the scene
    };

    // The long forms give values both ways, '--file=scene.emn' and '--file' 'scene.emn', so both
    // spellings are covered. The -d row expects FLAT_Z in the map but not MISSING_X, and the -z
    // row the reverse, which shows that each switch drops its own component and leaves the other.
    const CASE cases[] = {
        { { "-f", "scene.emn" }, { "--file", "scene.emn" }, "Writing file: 'scene.wrl'", "",
          "DEF OBJECTn" },
        { { "-f", "scene.emn", "-m" }, { "--file=scene.emn", "--map" }, "= 'MISSING_X'", "",
          "" },
        { { "-f", "scene.emn", "-m", "-d" }, { "--file", "scene.emn", "--map", "--no-stars" },
          "= 'FLAT_Z'", "MISSING_X", "" },
        { { "-f", "scene.emn", "-m", "-z" }, { "--file", "scene.emn", "--map", "--hide-flat" },
          "= 'MISSING_X'", "FLAT_Z", "" },
        // Full output shares no shape.
        { { "-f", "scene.emn", "-k" }, { "--file", "scene.emn", "--full" }, "", "", "" },
        { { "-f", "scene.emn", "-s", "0.5" }, { "--file", "scene.emn", "--scale=0.5" }, "", "",
          "translation 5.000000 5.000000 0.250000" },
    };

    for( const CASE& c : cases )
    {
        // Slot 0 takes the short form's scene and slot 1 the long form's; form advances in step
        // with the loop, which runs them in that order.
        std::string scene[2];
        int         form = 0;

        for( const auto& args : { c.shortForm, c.longForm } )
        {
            SCOPED_TRACE( testing::PrintToString( args ) );
            // A new directory for each run means that the scene.wrl read below can only come from
            // this run, not from the other form.
            SCRATCH_DIR dir;
            CopyBoard( dir, "scene" );

            const PROGRAM_RUN run = Boardmesh( args, dir );
            // An ASSERT, as a failed run leaves no scene worth reading or comparing; it ends the
            // whole test, later rows included.
            ASSERT_EQ( run.status, 0 ) << run.err;
            // The log goes to stderr, so standard output must stay empty even with -m.
            EXPECT_TRUE( run.out.empty() ) << run.out;

            if( !c.inLog.empty() )
            {
                EXPECT_TRUE( Contains( run.err, c.inLog ) ) << run.err;
            }

            // The guard matters more here than above: a substring search finds "" in any text, so
            // a row with no forbidden word would fail without it.
            if( !c.notInLog.empty() )
            {
                EXPECT_FALSE( Contains( run.err, c.notInLog ) ) << run.err;
            }

            // The text is kept outside the loop because dir goes out of scope at the end of this
            // pass.
            scene[form] = ReadText( dir.path / "scene.wrl" );

            if( !c.inScene.empty() )
            {
                EXPECT_TRUE( Contains( scene[form], c.inScene ) );
            }

            ++form;
        }

        // The whole text is compared, so this holds only while the scene contains nothing that
        // changes from run to run, such as a time stamp.
        EXPECT_EQ( scene[0], scene[1] );

        // The table has no column for text that must be absent from the scene, so the -k row is
        // picked out by its last argument. A row that puts another option after -k would skip this
        // check.
        if( c.shortForm.back() == "-k" )
        {
            EXPECT_FALSE( Contains( scene[0], "USE OBJECTn" ) );
        }
    }
}

// Status 2 is kept for a faulty command line; a file that is absent or cannot be converted gives
// 1, as the --check tests below show.
TEST( BoardmeshOptions, UsageErrorsExitWithTwoAndReadNothing )
{
    struct CASE
    {
        std::vector<std::string> args;
        std::string              message; // the parser's words for the fault
    };

    // The last six rows start with a valid -f, so the parser can only object to what follows it.
    // The first two cover -f itself, left out and given without its value.
    const CASE cases[] = {
        { {}, "The value for the option 'f (or file)' must be specified." },
        { { "-f" }, "Option 'f' requires a value." },
        { { "-f", "tiny.emn", "-s", "abc" }, "'abc' is not a correct numeric value for option 's'." },
        { { "-f", "tiny.emn", "--scale" }, "Option 'scale' requires a value." },
        { { "-f", "tiny.emn", "-x" }, "Unknown option 'x'" },
        { { "-f", "tiny.emn", "--map=yes" }, "Unexpected characters following option 'map'." },
        { { "-f", "tiny.emn", "--nope" }, "Unknown long option 'nope'" },
        { { "-f", "tiny.emn", "extra" }, "Unexpected parameter 'extra'" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( testing::PrintToString( c.args ) );
        SCRATCH_DIR dir;
        // The board is present although it must not be read, so that an absent file cannot be the
        // cause of the failure.
        CopyBoard( dir, "tiny" );

        const PROGRAM_RUN run = Boardmesh( c.args, dir );

        EXPECT_EQ( run.status, 2 ) << run.err;
        EXPECT_TRUE( Contains( run.err, c.message ) ) << run.err;
        EXPECT_TRUE( Contains( run.err, "Usage: boardmesh" ) ) << run.err;
        // This log line would show that the program had gone on to the board after the parser's
        // complaint.
        EXPECT_FALSE( Contains( run.err, "Reading file" ) ) << run.err;
        EXPECT_TRUE( run.out.empty() ) << run.out;
        // The two copied files and nothing else: no scene was begun.
        EXPECT_EQ( dir.List(), ( std::vector<std::string>{ "tiny.emn", "tiny.emp" } ) );
    }
}

// No board is copied here, so the row with -f names a file that does not exist; help must win
// before the file is looked for.
TEST( BoardmeshOptions, HelpAndVersionGoToStandardOutputAndSucceed )
{
    SCRATCH_DIR dir;

    for( const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 { "-h" }, { "--help" }, { "-f", "tiny.emn", "--help" } } )
    {
        SCOPED_TRACE( testing::PrintToString( args ) );
        const PROGRAM_RUN run = Boardmesh( args, dir );

        EXPECT_EQ( run.status, 0 );
        EXPECT_TRUE( run.err.empty() ) << run.err;
        // rfind with position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ( run.out.rfind( "Converts an IDF board file", 0 ), 0u ) << run.out;

        for( const char* option : { "-f, --file=", "-s, --scale=", "-k, --full", "-d, --no-stars",
                                    "-z, --hide-flat", "-m, --map", "--check", "-h, --help",
                                    "--version", "Exit status:\n  0  ", "on stderr" } )
            EXPECT_TRUE( Contains( run.out, option ) ) << option;

        // The help fits a terminal of 80 columns, tabs counted to the next stop.
        std::istringstream lines( run.out );

        for( std::string line; std::getline( lines, line ); )
        {
            // The usage line is exempt from the width limit.
            if( line.rfind( "Usage:", 0 ) == 0 )
                continue;

            size_t column = 0;

            // A tab moves to the next multiple of 8: from column 5 to ( 5 / 8 + 1 ) * 8 = 8, and
            // from column 8 to 16.
            for( char ch : line )
                column = ch == '\t' ? ( column / 8 + 1 ) * 8 : column + 1;

            EXPECT_LE( column, 80u ) << line;
        }
    }

    const PROGRAM_RUN version = Boardmesh( { "--version" }, dir );
    EXPECT_EQ( version.status, 0 );
    // The version is joined to its neighbours as adjacent string literals, so IDFTOOLS_VERSION
    // must itself be a quoted literal. The match is exact, newline included.
    EXPECT_EQ( version.out, "boardmesh (idftools) " IDFTOOLS_VERSION "\n" );
    EXPECT_TRUE( version.err.empty() ) << version.err;
    // All four runs shared this directory, so one look at the end covers them all.
    EXPECT_TRUE( dir.List().empty() );
}

TEST( BoardmeshCheck, ReportsAndWritesNothing )
{
    struct CASE
    {
        std::string board;    // fixture copied in, "" for none
        std::string typed;    // the -f argument
        int         status;
        std::string message;
    };

    // The second row leaves the extension off: the board is still found, and the message repeats
    // the name as typed.
    const CASE cases[] = {
        { "tiny", "tiny.emn", 0,
          "Checked file: 'tiny.emn': no faults (components placed: 1, component outlines: 1)" },
        { "scene", "scene", 0, "Checked file: 'scene': no faults (components placed: 5, component outlines: 4)" },
        { "", "absent.emn", 1, "no such file: 'absent.emn'" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.typed );
        SCRATCH_DIR dir;

        // Without the guard an empty name would make CopyBoard look for files called just '.emn'
        // and '.emp' and throw.
        if( !c.board.empty() )
            CopyBoard( dir, c.board );

        // Taking the list beforehand lets one comparison serve both the rows with a board and the
        // row whose directory is empty.
        const std::vector<std::string> before = dir.List();
        const PROGRAM_RUN run = Boardmesh( { "--check", "-f", c.typed }, dir );

        EXPECT_EQ( run.status, c.status ) << run.err;
        EXPECT_TRUE( Contains( run.err, c.message ) ) << run.err;
        EXPECT_FALSE( Contains( run.err, "Writing file" ) ) << run.err;
        EXPECT_EQ( dir.List(), before );
    }
}

TEST( BoardmeshCheck, FindsTheFaultsAConversionWouldFind )
{
    struct CASE
    {
        std::string name;
        std::string file;  // the fixture file replaced
        std::string text;  // its new text
        std::string fault; // the diagnostic both runs give
    };

    std::string holeBoard = ReadText( FIXTURES / "tiny.emn" );
    // Only the 4 characters of the diameter are replaced, so '0.25 2 3' becomes '100 2 3', the
    // diameter and position quoted in the expected fault. If the fixture loses that text, find
    // gives npos and replace throws.
    holeBoard.replace( holeBoard.find( "0.25 2 3" ), 4, "100" );

    const CASE cases[] = {
        { "library cut short", "tiny.emp", ".HEADER\nLIBRARY_FILE 3.0 \"x\" 2000/01/01.00:00:00 1\n",
          "Failed to read IDF data: " },
        { "board that cannot be drawn", "tiny.emn", holeBoard,
          "Cannot draw the hole of diameter 100 at (2, 3) in the board" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        SCRATCH_DIR dir;
        CopyBoard( dir, "tiny" );
        // This must follow CopyBoard, which would throw if the file were already there.
        WriteText( dir.path / c.file, c.text );

        // The check runs before the conversion so that the directory list below reflects --check
        // alone.
        const PROGRAM_RUN check = Boardmesh( { "--check", "-f", "tiny.emn" }, dir );
        EXPECT_FALSE( Contains( check.err, "Checked file" ) ) << check.err;
        EXPECT_EQ( dir.List(), ( std::vector<std::string>{ "tiny.emn", "tiny.emp" } ) );

        const PROGRAM_RUN convert = Boardmesh( { "-f", "tiny.emn" }, dir );

        EXPECT_EQ( check.status, 1 ) << check.err;
        EXPECT_EQ( convert.status, 1 ) << convert.err;
        // An ASSERT, because substr throws when find has returned npos.
        ASSERT_TRUE( Contains( check.err, c.fault ) ) << check.err;
        // The same diagnostic, time stamps aside.
        const std::string checkTail = check.err.substr( check.err.find( c.fault ) );
        const std::string convertTail = convert.err.substr( convert.err.find( c.fault ) );
        // Each tail begins at the fault text, past any time stamp on its line, and is cut at the
        // first newline, so later log lines do not count.
        EXPECT_EQ( checkTail.substr( 0, checkTail.find( '\n' ) ),
                   convertTail.substr( 0, convertTail.find( '\n' ) ) );
    }
}
