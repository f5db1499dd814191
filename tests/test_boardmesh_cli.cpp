/*
 * boardmesh's command line: every option in its short and long form, the
 * positional board, what is refused as a usage error, the help and version
 * texts, the exit statuses and --check; the run summary and its JSON report
 * on fixtures and the third-party boards; the thread count under taskset;
 * the progress line and --quiet; names shown with their bytes escaped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sched.h>

#include <nlohmann/json.hpp>

#include "boardmesh_cli.h"
#include "idf_version.h"
#include "test_util.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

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

void CopyBoard( const SCRATCH_DIR& aDir, const std::string& aBoard )
{
    for( const char* ext : { ".emn", ".emp" } )
        fs::copy_file( FIXTURES / ( aBoard + ext ), aDir.path / ( aBoard + ext ) );
}

// The lines of aLog without their time stamps ("12:34:56: ").
std::vector<std::string> LogLines( const std::string& aLog )
{
    std::vector<std::string> lines;
    std::istringstream       in( aLog );

    for( std::string line; std::getline( in, line ); )
    {
        if( line.size() > 10 && line[2] == ':' && line[5] == ':' && line[8] == ':' )
            line = line.substr( 10 );

        lines.push_back( line );
    }

    return lines;
}

// The summary's lines of a run: from "Summary of" to the end of the log.
std::vector<std::string> SummaryOf( const std::string& aLog )
{
    std::vector<std::string> lines = LogLines( aLog );

    for( size_t i = 0; i < lines.size(); ++i )
    {
        if( lines[i].rfind( "Summary of ", 0 ) == 0 )
            return std::vector<std::string>( lines.begin() + i, lines.end() );
    }

    return {};
}

fs::path Corpus()
{
    const char* overridden = std::getenv( "IDF_CORPUS" );
    return overridden ? fs::path( overridden ) : fs::path( IDF_CORPUS );
}

/*
 * A round board (a circle of radius 5 about (5, 5)) with parts and holes
 * inside its box but off the circle, so that only a test against the outline
 * with its arc finds them: U1 inside, U2 across the edge, U3 and its hole
 * wholly outside, U4 a star standing in for an outline the library lacks.
 */
const char* const ROUND_BOARD = R"(.HEADER
BOARD_FILE 3.0 "fixture" 2024/01/01.12:00:00 1
"round" MM
.END_HEADER
.BOARD_OUTLINE ECAD
1.6
0 5 5 0
0 10 5 360
.END_BOARD_OUTLINE
.DRILLED_HOLES
0.5 5 5 NPTH BOARD MTG UNOWNED
0.4 0.6 9.4 NPTH BOARD MTG UNOWNED
1 10 5 NPTH BOARD MTG UNOWNED
0.2 0.6 0.6 PTH U3 PIN ECAD
.END_DRILLED_HOLES
.PLACEMENT
BLOCK B1 U1
5 5 0 0 TOP PLACED
BLOCK B1 U2
1 0.8 0 0 TOP PLACED
SMALL S1 U3
0.6 0.6 0 0 BOTTOM PLACED
MISSING X U4
5 5 0 0 BOTTOM PLACED
.END_PLACEMENT
)";

const char* const ROUND_LIBRARY = R"(.HEADER
LIBRARY_FILE 3.0 "fixture" 2024/01/01.12:00:00 1
.END_HEADER
.ELECTRICAL
BLOCK B1 MM 2
0 -1 -0.5 0
0 1 -0.5 0
0 1 0.5 0
0 -1 0.5 0
0 -1 -0.5 0
.END_ELECTRICAL
.ELECTRICAL
SMALL S1 MM 1
0 -0.25 -0.25 0
0 0.25 -0.25 0
0 0.25 0.25 0
0 -0.25 0.25 0
0 -0.25 -0.25 0
.END_ELECTRICAL
.ELECTRICAL
UNUSED U0 MM 1
0 0 0 0
0 1 0 0
0 1 1 0
0 0 0 0
.END_ELECTRICAL
)";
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
        // The board as the one argument is the board of -f.
        { { "scene.emn" }, { "--", "scene.emn" }, "Writing file: 'scene.wrl'", "", "DEF OBJECTn" },
        { { "-q", "scene.emn" }, { "--quiet", "-f", "scene.emn" }, "", "Writing file", "" },
    };

    for( const CASE& c : cases )
    {
        std::string scene[2];
        int         form = 0;

        for( const auto& args : { c.shortForm, c.longForm } )
        {
            SCOPED_TRACE( testing::PrintToString( args ) );
            SCRATCH_DIR dir;
            CopyBoard( dir, "scene" );

            const PROGRAM_RUN run = Boardmesh( args, dir );
            ASSERT_EQ( run.status, 0 ) << run.err;
            EXPECT_TRUE( run.out.empty() ) << run.out;

            if( !c.inLog.empty() )
            {
                EXPECT_TRUE( Contains( run.err, c.inLog ) ) << run.err;
            }

            if( !c.notInLog.empty() )
            {
                EXPECT_FALSE( Contains( run.err, c.notInLog ) ) << run.err;
            }

            scene[form] = ReadText( dir.path / "scene.wrl" );

            if( !c.inScene.empty() )
            {
                EXPECT_TRUE( Contains( scene[form], c.inScene ) );
            }

            ++form;
        }

        EXPECT_EQ( scene[0], scene[1] );
        EXPECT_FALSE( scene[0].empty() );

        if( c.shortForm.back() == "-k" )
        {
            EXPECT_FALSE( Contains( scene[0], "USE OBJECTn" ) );
        }
    }

    // The positional board gives the same scene as -f.
    SCRATCH_DIR a, b;
    CopyBoard( a, "scene" );
    CopyBoard( b, "scene" );
    ASSERT_EQ( Boardmesh( { "-k", "scene.emn", "-z" }, a ).status, 0 );
    ASSERT_EQ( Boardmesh( { "-k", "-f", "scene.emn", "-z" }, b ).status, 0 );
    EXPECT_EQ( ReadText( a.path / "scene.wrl" ), ReadText( b.path / "scene.wrl" ) );
}

// Every usage mistake: its one reason, the pointer to the help, exit 2, nothing read or written.
TEST( BoardmeshOptions, UsageErrorsExitWithTwoAndReadNothing )
{
    struct CASE
    {
        std::vector<std::string> args;
        std::string              reason; // the whole first line after "boardmesh: "
    };

    const CASE cases[] = {
        { {}, "no board file named (boardmesh BOARD.emn, or -f BOARD.emn)" },
        { { "-f" }, "Option 'f' requires a value" },
        { { "tiny.emn", "-s", "abc" }, "'abc' is not a correct numeric value for option 's'" },
        { { "tiny.emn", "--scale" }, "Option 'scale' requires a value" },
        { { "tiny.emn", "-x" }, "Unknown option 'x'" },
        { { "tiny.emn", "--map=yes" }, "Unexpected characters following option 'map'" },
        { { "tiny.emn", "--nope" }, "Unknown long option 'nope'" },
        { { "tiny.emn", "extra" }, "Unexpected parameter 'extra'" },
        { { "-f", "tiny.emn", "other.emn" },
          "the board is named twice (-f 'tiny.emn' and 'other.emn'); name one" },
        { { "tiny.emn", "-s", "100" }, "scale factor out of range (100); range is 0.001 to 10.0" },
        { { "tiny.emn", "-s", "0.0009" },
          "scale factor out of range (0.0009); range is 0.001 to 10.0" },
        { { "tiny.emn", "-j", "0" }, "number of jobs out of range (0); range is 1 to 1024" },
        { { "tiny.emn", "-j", "1025" }, "number of jobs out of range (1025); range is 1 to 1024" },
        { { "tiny.emn", "--unplaced", "maybe" },
          "unknown --unplaced mode 'maybe'; use hide, show or ghost" },
        { { "tiny.emn", "--check", "-o", "t.step" },
          "--check writes nothing, so -o 't.step' cannot go with it" },
        { { "tiny.emn", "-o", "t.obj" },
          "Unknown output format: 't.obj' (use .wrl, .step, .stp, .glb, .gltf or .stl)" },
        { { "tiny.emn", "--min-hole", "-1", "-o", "t.glb" },
          "minimum hole diameter out of range (-1); it must be 0 or more" },
        { { "tiny.emn", "--progress", "--quiet" },
          "--progress and --quiet contradict each other; give one" },
        { { "-f", "" }, "the board file name is empty" },
        { { "tiny.emn", "-s", "1", "--scale=2" }, "option -s (--scale) given twice; give it once" },
        { { "-f", "a.emn", "-f", "tiny.emn" }, "option -f (--file) given twice; give it once" },
        { { "tiny.emn", "--report", "a.json", "--report", "b.json" },
          "option --report given twice; give it once" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( testing::PrintToString( c.args ) );
        SCRATCH_DIR dir;
        CopyBoard( dir, "tiny" );

        const PROGRAM_RUN run = Boardmesh( c.args, dir );

        EXPECT_EQ( run.status, 2 ) << run.err;
        EXPECT_EQ( run.err, "boardmesh: " + c.reason + "\nTry 'boardmesh --help'.\n" );
        EXPECT_TRUE( run.out.empty() ) << run.out;
        EXPECT_EQ( dir.List(), ( std::vector<std::string>{ "tiny.emn", "tiny.emp" } ) );
    }
}

namespace
{
// Models for the tiny board's one outline (BLOCK): a .wrl, a .gltf (a
// tetrahedron, its buffer beside it) and a file that no reader takes.
void WriteTinyModels( const SCRATCH_DIR& aDir )
{
    for( const char* sub : { "wrl", "gltf", "bad" } )
        fs::create_directory( aDir.path / sub );

    WriteText( aDir.path / "wrl" / "BLOCK.wrl", "#VRML V2.0 utf8\nShape { geometry Box { size 1 1 1 } }\n" );
    WriteText( aDir.path / "bad" / "BLOCK.wrl", "no model\n" );

    const float    corners[12] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    const uint16_t faces[12] = { 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3 };
    std::string    buffer( reinterpret_cast<const char*>( corners ), sizeof( corners ) );
    buffer.append( reinterpret_cast<const char*>( faces ), sizeof( faces ) );
    WriteText( aDir.path / "gltf" / "b.bin", buffer );
    WriteText( aDir.path / "gltf" / "BLOCK.gltf", R"({"asset":{"version":"2.0"},"scene":0,
"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
"buffers":[{"uri":"b.bin","byteLength":72}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24}],
"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},
{"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}]})" );

    // the tiny board with a keep-out (before its placements, which come last)
    fs::copy_file( FIXTURES / "tiny.emp", aDir.path / "kept.emp" );
    std::string board = ReadText( FIXTURES / "tiny.emn" );
    board.insert( board.find( ".PLACEMENT" ), ".ROUTE_KEEPOUT ECAD\nTOP\n0 1 1 0\n0 3 1 0\n0 3 2 0\n"
                                              "0 1 1 0\n.END_ROUTE_KEEPOUT\n" );
    WriteText( aDir.path / "kept.emn", board );
}
} // namespace

// Options that would do nothing are warned about, and the run goes on: those
// the command line shows before anything is read, those the board and its
// models show once read.
TEST( BoardmeshOptions, OptionsThatWouldDoNothingAreWarnedAbout )
{
    enum class SAID
    {
        FIRST,       // the first line, before the board is read
        WHEN_READ    // once the board and its models are read, before any output
    };

    struct CASE
    {
        std::vector<std::string> args;
        std::string              warning; // "" for none
        SAID                     said = SAID::FIRST;
    };

    const std::string noModels = "and no --models or --model-map is given";
    const CASE cases[] = {
        { { "-m", "-o", "t.glb" }, "Warning: -m (--map) does nothing here: it lists the VRML "
                                   "scene's objects, and no .wrl output is written" },
        { { "-k", "-o", "t.step" }, "Warning: -k (--full) does nothing here: it changes only the "
                                    "VRML scene, and no .wrl output is written" },
        { { "--min-hole", "0.5" }, "Warning: --min-hole does nothing here: it applies to STEP, "
                                   "glTF and STL outputs, and only VRML is written" },
        { { "--min-hole", "0.5", "--check" }, "Warning: --min-hole does nothing with --check: it "
                                              "applies to STEP, glTF and STL outputs, and --check writes none" },
        { { "-m", "-o", "t.stl" }, "Warning: -m (--map) does nothing here: it lists the VRML "
                                   "scene's objects, and no .wrl output is written" },
        { { "--min-hole", "0.5", "-o", "t.stl" }, "" },
        { { "-m", "-o", "t.glb", "-o", "t.wrl" }, "" },
        { { "--min-hole", "0.5", "-o", "t.wrl", "-o", "t.gltf" }, "" },
        // component models and areas
        { { "--inline" }, "Warning: --inline does nothing here: it names .wrl models in the VRML "
                          "scene instead of copying them, " + noModels },
        { { "--inline", "--check" }, "Warning: --inline does nothing here: it names .wrl models in "
                                     "the VRML scene instead of copying them, " + noModels },
        { { "--models-keep-outline", "-o", "t.glb" },
          "Warning: --models-keep-outline does nothing here: it keeps the outlines of parts that "
          "get a model, " + noModels },
        { { "--inline", "--models", "wrl", "-o", "t.step" },
          "Warning: --inline does nothing here: it changes only the VRML scene, and no .wrl "
          "output is written" },
        { { "--inline", "--models", "wrl", "--check" },
          "Warning: --inline does nothing with --check: it changes only the VRML scene, and "
          "--check writes none" },
        { { "--models-keep-outline", "--model-map", "map.csv", "--check" },
          "Warning: --models-keep-outline does nothing with --check: it changes only what the "
          "outputs draw, and --check writes none" },
        { { "--areas", "show", "--check", "kept.emn" },
          "Warning: --areas show does nothing with --check: it draws keep-outs and areas into the "
          "outputs, and --check writes none" },
        { { "--areas", "ghost" }, "Warning: --areas ghost does nothing here: the board has no "
                                  "keep-outs, route or place outlines", SAID::WHEN_READ },
        { { "--inline", "--models", "gltf" }, "Warning: --inline does nothing here: no part got a "
                                              ".wrl model", SAID::WHEN_READ },
        { { "--models-keep-outline", "--models", "bad" }, "Warning: --models-keep-outline does "
                                                          "nothing here: no part got a model", SAID::WHEN_READ },
        { { "--inline", "--models", "wrl", "-o", "t.wrl", "-o", "t.glb" }, "" },
        { { "--inline", "--model-map", "map.csv" }, "" },
        { { "--models-keep-outline", "--models", "gltf", "-o", "t.glb" }, "" },
        { { "--areas", "show", "kept.emn" }, "" },
        { { "--models", "bad", "--check" }, "" },
        { { "--areas", "hide", "--check" }, "" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( testing::PrintToString( c.args ) );
        SCRATCH_DIR dir;
        CopyBoard( dir, "tiny" );
        WriteTinyModels( dir );
        WriteText( dir.path / "map.csv", "geometry,part,model,x,y,z,rx,ry,rz,scale\nBLOCK,*,wrl/BLOCK.wrl\n" );
        std::vector<std::string> args = c.args;

        if( !EndsWith( args.back(), ".emn" ) )
            args.push_back( "tiny.emn" );

        const PROGRAM_RUN run = Boardmesh( args, dir );
        EXPECT_EQ( run.status, 0 ) << run.err;
        const std::vector<std::string> lines = LogLines( run.err );

        if( c.warning.empty() )
        {
            EXPECT_FALSE( Contains( run.err, "Warning:" ) ) << run.err;
            continue;
        }

        ASSERT_FALSE( lines.empty() );
        EXPECT_EQ( CountOf( run.err, "Warning:" ), 1u ) << run.err;

        if( c.said == SAID::FIRST )
        {
            EXPECT_EQ( lines.front(), c.warning ) << run.err;
            continue;
        }

        const auto at = std::find( lines.begin(), lines.end(), c.warning );
        const auto read = std::find_if( lines.begin(), lines.end(), []( const std::string& aLine ) {
            return aLine.rfind( "Reading file:", 0 ) == 0;
        } );
        const auto written = std::find_if( lines.begin(), lines.end(), []( const std::string& aLine ) {
            return aLine.rfind( "Writing file:", 0 ) == 0;
        } );
        ASSERT_NE( at, lines.end() ) << run.err;
        EXPECT_LT( read - lines.begin(), at - lines.begin() ) << run.err;
        EXPECT_LT( at - lines.begin(), written - lines.begin() ) << run.err;
    }
}

TEST( BoardmeshOptions, HelpAndVersionGoToStandardOutputAndSucceed )
{
    SCRATCH_DIR dir;

    for( const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 { "-h" }, { "--help" }, { "-f", "tiny.emn", "--help" }, { "b.emn", "-h" } } )
    {
        SCOPED_TRACE( testing::PrintToString( args ) );
        const PROGRAM_RUN run = Boardmesh( args, dir );

        EXPECT_EQ( run.status, 0 );
        EXPECT_TRUE( run.err.empty() ) << run.err;
        EXPECT_EQ( run.out.rfind( "Converts an IDF board file", 0 ), 0u ) << run.out;

        for( const char* option :
             { "-f, --file=", "-s, --scale=", "-k, --full", "-d, --no-stars", "-z, --hide-flat",
               "-m, --map", "--check", "-h, --help", "--version", "--report=", "--progress",
               "-q, --quiet", "\nUsage: boardmesh [OPTIONS] [BOARD]\n", "Exit status:\n  0  ",
               "on stderr", "Examples:\n" } )
            EXPECT_TRUE( Contains( run.out, option ) ) << option;

        // The help fits a terminal of 80 columns, tabs counted to the next stop.
        std::istringstream lines( run.out );

        for( std::string line; std::getline( lines, line ); )
        {
            if( line.rfind( "Usage:", 0 ) == 0 )
                continue;

            size_t column = 0;

            for( char ch : line )
                column = ch == '\t' ? ( column / 8 + 1 ) * 8 : column + 1;

            EXPECT_LE( column, 80u ) << line;
        }
    }

    const PROGRAM_RUN version = Boardmesh( { "--version" }, dir );
    EXPECT_EQ( version.status, 0 );
    EXPECT_EQ( version.out, "boardmesh (idftools) " IDFTOOLS_VERSION "\n" );
    EXPECT_TRUE( version.err.empty() ) << version.err;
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

// The summary, word for word, on a board whose parts and holes lie inside its outline's box
// but off its round outline; the report holds the same numbers.
TEST( BoardmeshSummary, CountsWhatWasDrawnAndWhatLiesOffTheOutline )
{
    SCRATCH_DIR dir;
    WriteText( dir.path / "round.emn", ROUND_BOARD );
    WriteText( dir.path / "round.emp", ROUND_LIBRARY );

    const PROGRAM_RUN run = Boardmesh( { "-j", "3", "round.emn", "-o", "r.wrl", "-o", "r.glb",
                                         "--min-hole", "0.3", "--report", "r.json" },
                                       dir );
    ASSERT_EQ( run.status, 0 ) << run.err;

    const std::vector<std::string> expected = {
        "Summary of 'round.emn' (3 threads):",
        "  board: 10 x 10 mm, 1.6 mm thick, 0 cut-outs",
        "  holes: 4 (3 board, 1 component)",
        "  components: 4 (2 top, 2 bottom), 4 outlines placed",
        "  outlines: 3 in the library, 2 used; 0 other outlines",
        "  stand-ins (missing from the library): 1 component (U4)",
        "  off the board outline: 1 part wholly (U3), 1 part partly (U2)",
        "  off the board outline: 2 holes wholly (board, U3), 1 hole partly (board)",
    };

    std::vector<std::string> summary = SummaryOf( run.err );
    ASSERT_EQ( summary.size(), expected.size() + 2 ) << run.err;
    EXPECT_EQ( std::vector<std::string>( summary.begin(), summary.begin() + expected.size() ),
               expected );

    const auto size = [&]( const char* aName )
    { return std::to_string( fs::file_size( dir.path / aName ) ); };
    EXPECT_EQ( summary[expected.size()], "  'r.wrl': VRML, " + size( "r.wrl" ) + " bytes" );
    EXPECT_EQ( summary[expected.size() + 1],
               "  'r.glb': glTF (binary), " + size( "r.glb" )
                       + " bytes, 4 meshes, 5 nodes, 1 hole below 0.3 mm left out" );

    const json report = json::parse( ReadText( dir.path / "r.json" ) );
    EXPECT_EQ( report["schema"], "boardmesh-report" );
    EXPECT_EQ( report["version"], 1 );
    EXPECT_EQ( report["ok"], true );
    EXPECT_EQ( report["mode"], "convert" );
    EXPECT_EQ( report["jobs"], 3 );
    EXPECT_EQ( report["boardFile"], "round.emn" );
    EXPECT_EQ( report["libraryFile"], "round.emp" );
    EXPECT_DOUBLE_EQ( report["board"]["outline"]["width"].get<double>(), 10.0 );
    EXPECT_DOUBLE_EQ( report["board"]["thickness"].get<double>(), 1.6 );
    EXPECT_EQ( report["holes"]["board"], 3 );
    EXPECT_EQ( report["holes"]["component"], 1 );
    EXPECT_EQ( report["holes"]["offBoard"]["wholly"]["count"], 2 );
    EXPECT_EQ( report["holes"]["offBoard"]["partly"]["first"], json::array( { "board" } ) );
    EXPECT_EQ( report["components"]["top"], 2 );
    EXPECT_EQ( report["components"]["bottom"], 2 );
    EXPECT_EQ( report["components"]["standIns"]["first"], json::array( { "U4" } ) );
    EXPECT_EQ( report["components"]["offBoard"]["wholly"]["first"], json::array( { "U3" } ) );
    EXPECT_EQ( report["components"]["offBoard"]["partly"]["first"], json::array( { "U2" } ) );
    EXPECT_EQ( report["outlines"]["library"], 3 );
    ASSERT_EQ( report["outputs"].size(), 2u );
    EXPECT_EQ( report["outputs"][1]["file"], "r.glb" );
    EXPECT_EQ( report["outputs"][1]["format"], "glb" );
    EXPECT_EQ( report["outputs"][1]["written"], true );
    EXPECT_EQ( report["outputs"][1]["bytes"], fs::file_size( dir.path / "r.glb" ) );
    EXPECT_EQ( report["outputs"][1]["holesLeftOut"], 1 );
}

// The report comes with --check too, and from a run that fails, saying why; --quiet
// keeps the summary off the log but not out of the report.
TEST( BoardmeshSummary, ReportOfACheckAndOfAFailedRun )
{
    SCRATCH_DIR dir;
    CopyBoard( dir, "scene" );

    const PROGRAM_RUN check = Boardmesh( { "--check", "--quiet", "scene.emn", "--report", "c.json" },
                                         dir );
    ASSERT_EQ( check.status, 0 ) << check.err;
    EXPECT_FALSE( Contains( check.err, "Summary" ) ) << check.err;
    EXPECT_FALSE( Contains( check.err, "Reading file" ) ) << check.err;
    const json checked = json::parse( ReadText( dir.path / "c.json" ) );
    EXPECT_EQ( checked["mode"], "check" );
    EXPECT_EQ( checked["ok"], true );
    EXPECT_EQ( checked["outputs"], json::array() );
    EXPECT_EQ( checked["components"]["count"], 5 );
    EXPECT_EQ( checked["outlines"]["other"], 3 );

    const PROGRAM_RUN failed = Boardmesh( { "absent.emn", "--report", "f.json" }, dir );
    EXPECT_EQ( failed.status, 1 );
    const json report = json::parse( ReadText( dir.path / "f.json" ) );
    EXPECT_EQ( report["ok"], false );
    EXPECT_TRUE( report["board"].is_null() );
    EXPECT_TRUE( Contains( report["error"].get<std::string>(), "no such file: 'absent.emn'" ) );
}

// Every third-party board that reads: the summary's counts against the records of its file.
TEST( BoardmeshSummary, CorpusBoardsAgreeWithTheirRecords )
{
    const fs::path corpus = Corpus() / "idf";

    if( !fs::is_directory( corpus ) )
        GTEST_SKIP() << "no corpus at " << corpus;

    size_t checked = 0;

    for( const auto& entry : fs::recursive_directory_iterator( corpus ) )
    {
        const std::string ext = entry.path().extension().string();

        if( ext != ".emn" && ext != ".EMN" )
            continue;

        SCOPED_TRACE( entry.path().string() );
        SCRATCH_DIR dir;
        // Lenient reading may take a placement from three lines; the strict count is exact.
        bool        strict = true;
        PROGRAM_RUN run = Boardmesh( { "--check", entry.path().string(), "--report", "r.json" }, dir );

        if( run.status != 0 )
        {
            strict = false;
            run = Boardmesh( { "--check", "--lenient", entry.path().string(), "--report", "r.json" },
                             dir );
        }

        if( run.status != 0 )
            continue; // refused boards are the readers' tests

        // The records: a hole is one line of .DRILLED_HOLES, a placement two of .PLACEMENT.
        std::istringstream board( ReadText( entry.path() ) );
        std::string        section;
        size_t             holes = 0, placementLines = 0;

        for( std::string line; std::getline( board, line ); )
        {
            if( !line.empty() && line.back() == '\r' )
                line.pop_back();

            if( line.empty() || line[0] == '#' )
                continue;

            if( line[0] == '.' )
            {
                section = line.rfind( ".END", 0 ) == 0 ? "" : line.substr( 0, line.find( ' ' ) );
                continue;
            }

            holes += section == ".DRILLED_HOLES";
            placementLines += section == ".PLACEMENT";
        }

        const json report = json::parse( ReadText( dir.path / "r.json" ) );
        EXPECT_EQ( report["holes"]["board"].get<size_t>() + report["holes"]["component"].get<size_t>(),
                   holes );
        if( strict )
        {
            EXPECT_EQ( report["components"]["count"].get<size_t>(), placementLines / 2 );
        }

        EXPECT_EQ( report["components"]["top"].get<size_t>() + report["components"]["bottom"].get<size_t>(),
                   report["components"]["count"].get<size_t>() );
        ++checked;
    }

    EXPECT_GT( checked, 5u );

    // The board of a strip whose parts hang off it: most parts and 50 of its 52 holes.
    const fs::path parallella = corpus / "allegro163-parallella-gen0" / "parallella_gen0.emn";
    SCRATCH_DIR    dir;
    const PROGRAM_RUN run = Boardmesh( { "--check", parallella.string(), "--report", "p.json" }, dir );
    ASSERT_EQ( run.status, 0 ) << run.err;
    const json report = json::parse( ReadText( dir.path / "p.json" ) );
    EXPECT_EQ( report["holes"]["offBoard"]["wholly"]["count"], 50 );
    EXPECT_GT( report["components"]["offBoard"]["wholly"]["count"].get<size_t>(), 500u );
    EXPECT_TRUE( Contains( run.err, "off the board outline: 50 holes wholly (board, J10, J11, J12, J13, ...)" ) )
            << run.err;
    EXPECT_TRUE( Contains( run.err, "off the board outline: 548 parts wholly (C10, C100, C101, C102, C103 and 543 more), 3 parts partly (J4, PTH3, PTH4)" ) )
            << run.err;
}

// The default thread count is the CPUs the process may run on, not the machine's.
TEST( BoardmeshThreads, DefaultIsTheAffinityMask )
{
    cpu_set_t set;
    CPU_ZERO( &set );
    ASSERT_EQ( sched_getaffinity( 0, sizeof( set ), &set ), 0 );
    EXPECT_EQ( AvailableCpus(), static_cast<unsigned>( CPU_COUNT( &set ) ) );

    if( !fs::exists( "/usr/bin/taskset" ) || CPU_COUNT( &set ) < 3 )
        GTEST_SKIP() << "needs taskset and three CPUs";

    // the first two CPUs this process may use
    std::string cpus;

    for( int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu )
    {
        if( CPU_ISSET( cpu, &set ) )
            cpus += ( taken++ ? "," : "" ) + std::to_string( cpu );
    }

    struct CASE
    {
        std::vector<std::string> args;
        unsigned                 jobs;
    };

    const CASE cases[] = {
        { { "taskset", "-c", cpus, BOARDMESH_PATH }, 2 },
        { { "taskset", "-c", cpus, BOARDMESH_PATH, "-j", "5" }, 5 },
        { { BOARDMESH_PATH }, static_cast<unsigned>( CPU_COUNT( &set ) ) },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( testing::PrintToString( c.args ) );
        SCRATCH_DIR dir;
        CopyBoard( dir, "tiny" );
        std::vector<std::string> args( c.args.begin() + 1, c.args.end() );
        args.insert( args.end(), { "--check", "tiny.emn", "--report", "r.json" } );
        const std::string program = c.args.front() == "taskset" ? "/usr/bin/taskset" : c.args.front();

        const PROGRAM_RUN run = RunProgram( program, args, dir.path );
        ASSERT_EQ( run.status, 0 ) << run.err;
        EXPECT_EQ( json::parse( ReadText( dir.path / "r.json" ) )["jobs"], c.jobs );
        EXPECT_TRUE( Contains( run.err, "(" + std::to_string( c.jobs ) + " threads):" ) ) << run.err;
    }
}

// --progress draws the line (phases, rewritten with '\r') and clears it before every
// message and at the end; without a terminal and without --progress there is none.
TEST( BoardmeshProgress, ForcedLineIsClearedAroundMessages )
{
    SCRATCH_DIR dir;
    CopyBoard( dir, "scene" );

    SCRATCH_DIR other;
    CopyBoard( other, "scene" );

    const PROGRAM_RUN plain = Boardmesh( { "scene.emn", "-o", "a.glb" }, dir );
    ASSERT_EQ( plain.status, 0 ) << plain.err;
    EXPECT_FALSE( Contains( plain.err, "\r" ) );

    const PROGRAM_RUN forced = Boardmesh( { "--progress", "scene.emn", "-o", "a.glb" }, other );
    ASSERT_EQ( forced.status, 0 ) << forced.err;
    EXPECT_EQ( ReadText( dir.path / "a.glb" ), ReadText( other.path / "a.glb" ) );

    // The same messages once the progress text is taken out.
    std::string cleaned;
    std::istringstream pieces( forced.err );

    for( std::string line; std::getline( pieces, line ); )
    {
        // what stands after the last '\r' of a line is the message; blanks clear the line
        const size_t cr = line.rfind( '\r' );
        cleaned += ( cr == std::string::npos ? line : line.substr( cr + 1 ) ) + "\n";
    }

    EXPECT_EQ( LogLines( cleaned ), LogLines( plain.err ) ) << forced.err;
    // the line was drawn and is cleared at the end: the log ends with a line end
    EXPECT_TRUE( Contains( forced.err, "\rboardmesh: " ) ) << forced.err;
    EXPECT_EQ( forced.err.back(), '\n' );
}

// On a terminal the line comes once the run has taken about two seconds, and not before:
// a quick run shows none, a long one (a STEP board of 16,900 holes on one thread) does.
TEST( BoardmeshProgress, OnATerminalLongRunsOnly )
{
    SCRATCH_DIR dir;
    CopyBoard( dir, "scene" );

    const PROGRAM_RUN quick = RunOnTerminal( BOARDMESH_PATH, { "scene.emn" }, dir.path );
    ASSERT_EQ( quick.status, 0 ) << quick.out;
    EXPECT_TRUE( Contains( quick.out, "Summary of 'scene.emn'" ) ) << quick.out;
    EXPECT_FALSE( Contains( quick.out, "\rboardmesh: " ) ) << quick.out;

    std::string board = ".HEADER\nBOARD_FILE 3.0 \"t\" 2024/01/01.12:00:00 1\n\"holes\" MM\n"
                        ".END_HEADER\n.BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 262 0 0\n0 262 262 0\n"
                        "0 0 262 0\n0 0 0 0\n.END_BOARD_OUTLINE\n.DRILLED_HOLES\n";

    for( int i = 0; i < 130; ++i )
    {
        for( int j = 0; j < 130; ++j )
            board += "0.5 " + std::to_string( 2 + 2 * i ) + " " + std::to_string( 2 + 2 * j )
                     + " NPTH BOARD MTG UNOWNED\n";
    }

    WriteText( dir.path / "holes.emn", board + ".END_DRILLED_HOLES\n" );
    WriteText( dir.path / "holes.emp",
               ".HEADER\nLIBRARY_FILE 3.0 \"t\" 2024/01/01.12:00:00 1\n.END_HEADER\n" );

    const auto        start = std::chrono::steady_clock::now();
    const PROGRAM_RUN slow = RunOnTerminal( BOARDMESH_PATH, { "-j", "1", "holes.emn", "-o", "h.step" },
                                            dir.path, 300 );
    const double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    ASSERT_EQ( slow.status, 0 ) << slow.out;

    if( seconds < 3.0 )
        GTEST_SKIP() << "the long run took only " << seconds << " s";

    EXPECT_TRUE( Contains( slow.out, "\rboardmesh: writing 'h.step'" ) ) << slow.out;
    // cleared before the summary: the summary's lines start at the margin
    EXPECT_TRUE( Contains( slow.out, "                \r" ) ) << slow.out;
    EXPECT_TRUE( Contains( slow.out, "Summary of 'holes.emn' (1 thread):" ) ) << slow.out;
}

// A name's bytes that are no UTF-8 are shown escaped, never replaced; control
// characters in a name are shown, not obeyed; every valid character stays.
TEST( BoardmeshNames, ShownNameEscapesOnlyWhatIsNoText )
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain.emn", "plain.emn" },
        { "\xc3\xbc.emn", "\xc3\xbc.emn" },                 // ü
        { "\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82" },         // a four-byte character
        { "\xff.wrl", "\\xff.wrl" },
        { "a\xc3", "a\\xc3" },                              // cut short
        { "\xc0\xaf", "\\xc0\\xaf" },                       // overlong '/'
        { "\xed\xa0\x80", "\\xed\\xa0\\x80" },              // a surrogate
        { "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80" },     // beyond U+10FFFF
        { "line\nend\x1b[2J", "line\\x0aend\\x1b[2J" },
    };

    for( const auto& [bytes, shown] : cases )
        EXPECT_EQ( ShownName( bytes ), shown );

    // a message keeps its line ends and tabs, but no other control is obeyed
    EXPECT_EQ( ShownText( "a\n\xff\tb\x1b[2J\r" ), "a\n\\xff\tb\\x1b[2J\\x0d" );
}
