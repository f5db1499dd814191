/*
 * Faults injected into the built programs, end to end: unwritable and odd
 * output paths, a file size limit, inputs that vanish or cannot be read,
 * huge and hostile inputs, closed standard input. Every case must end within
 * its time bound, without a signal, with a clear message, a non-zero status
 * where nothing useful was made, no partial result and no earlier file lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "atomic_file.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path FIXTURES( IDF_FIXTURES );

// --- generated inputs ----------------------------------------------------------

const char* const BOARD_HEADER = ".HEADER\n"
                                 "BOARD_FILE 3.0 \"faults\" 2024/01/01.12:00:00 1\n"
                                 "\"fault board\" MM\n"
                                 ".END_HEADER\n";

// The tiny fixture board with line aLine (1-based) replaced.
std::string TinyBoardWith( int aLine, const std::string& aText )
{
    std::istringstream in( ReadText( FIXTURES / "boardmesh" / "tiny.emn" ) );
    std::string        line, board;

    for( int n = 1; std::getline( in, line ); ++n )
        board += ( n == aLine ? aText : line ) + "\n";

    return board;
}

// A board whose outline is a polygon of aPoints points on a circle.
std::string RoundBoard( int aPoints )
{
    // The outline is one loop, number 0, of radius 40 about (50, 50), starting at (90, 50). With
    // 100000 points two neighbours lie about 0.0025 mm apart, which six decimals still tell apart;
    // with three decimals some points would fall together.
    std::string text = std::string( BOARD_HEADER ) + ".BOARD_OUTLINE ECAD\n1.6\n";
    char        record[96];

    for( int i = 0; i <= aPoints; ++i )
    {
        // The loop runs to aPoints inclusive and the remainder brings the last index back to 0.
        // The closing record is therefore the first one digit for digit, where the sine of a full
        // turn would only come near it. For 100000 points this writes 100001 records.
        const double a = 2.0 * M_PI * ( i % aPoints ) / aPoints;
        std::snprintf( record, sizeof( record ), "0 %.6f %.6f 0\n", 50 + 40 * std::cos( a ),
                       50 + 40 * std::sin( a ) );
        text += record;
    }

    return text + ".END_BOARD_OUTLINE\n";
}

// A 1 m square board with aRows x aRows square cut-outs (clockwise, as cut-outs run).
std::string PerforatedBoard( int aRows )
{
    // Loop 0 is the board itself, five records with the last repeating the first. The cut-outs are
    // numbered from 1 and counted on across rows, so each of them is a loop of its own in the one
    // outline section.
    std::string text = std::string( BOARD_HEADER ) + ".BOARD_OUTLINE ECAD\n1.6\n"
                       "0 0 0 0\n0 1000 0 0\n0 1000 1000 0\n0 0 1000 0\n0 0 0 0\n";
    char record[160];
    int  loop = 1;

    for( int i = 0; i < aRows; ++i )
    {
        for( int j = 0; j < aRows; ++j, ++loop )
        {
            // Cut-outs stand 10 mm apart and measure 2 mm. With 100 rows the last one runs from
            // 995 to 997, just inside the 1000 mm board; a 101st row would start at 1005 and lie
            // outside, so 100 is the largest count that keeps the board sensible.
            const int x = 5 + i * 10;
            const int y = 5 + j * 10;
            // Five records make one cut-out, the fifth repeating the first. The corners go up,
            // right, down and back, which is the clockwise direction. For 100 rows the longest
            // text is five records of 16 characters, well within the 160 bytes of the buffer.
            std::snprintf( record, sizeof( record ),
                           "%d %d %d 0\n%d %d %d 0\n%d %d %d 0\n%d %d %d 0\n%d %d %d 0\n", loop, x,
                           y, loop, x, y + 2, loop, x + 2, y + 2, loop, x + 2, y, loop, x, y );
            text += record;
        }
    }

    return text + ".END_BOARD_OUTLINE\n";
}

// A closed light-weight polyline of aPoints vertices, declaring aCount of them.
std::string PolylineDrawing( int aPoints, long long aCount )
{
    // Group 90 declares the vertex count and takes aCount as given, so a drawing can claim more
    // vertices than it holds: the hostile case writes 4 and declares 2000000000. Group 70 with
    // value 1 marks the polyline as closed, which is why no closing vertex is written.
    std::string text = "  0\nSECTION\n  2\nENTITIES\n  0\nLWPOLYLINE\n  8\n0\n 90\n"
                       + std::to_string( aCount ) + "\n 70\n1\n";
    char record[96];

    for( int i = 0; i < aPoints; ++i )
    {
        // No remainder here, unlike RoundBoard: the closed flag joins the last vertex to the
        // first. The program must add the closing point itself, and the case of 100000 vertices
        // counts 100001 records of loop 0 in the result.
        const double a = 2.0 * M_PI * i / aPoints;
        std::snprintf( record, sizeof( record ), " 10\n%.6f\n 20\n%.6f\n", 50 + 40 * std::cos( a ),
                       50 + 40 * std::sin( a ) );
        text += record;
    }

    return text + "  0\nENDSEC\n  0\nEOF\n";
}

// --- running a program -----------------------------------------------------------

using RUN = PROGRAM_RUN;

constexpr int TIME_BOUND = 30; // seconds, generous for the sanitizer build

// A run with standard input closed, within the time bound of every case.
RUN_OPTIONS Closed()
{
    // Fields not set here keep their RUN_OPTIONS defaults. Answering() starts from this result as
    // well, so a change to the time limit made here reaches the table rows, the writers and the
    // memory limit runs together.
    RUN_OPTIONS options;
    options.inputMode = STANDARD_INPUT::CLOSED;
    options.timeLimit = TIME_BOUND;
    return options;
}

// A run answering the questions with aInput.
RUN_OPTIONS Answering( const std::string& aInput, long aFileSizeLimit = -1,
                       RUN_AS aUser = RUN_AS::CALLER )
{
    // Starting from Closed() brings the time bound along; only the input mode, the text, the size
    // limit and the user change. The default of -1 sets no limit that the largest results here run
    // into, while the size limit rows pass 64 bytes.
    RUN_OPTIONS options = Closed();
    options.inputMode = STANDARD_INPUT::TEXT;
    options.input = aInput;
    options.fileSizeLimit = aFileSizeLimit;
    options.user = aUser;
    return options;
}

// A scratch tree: work/ is the program's current directory, where anyone
// may write (a run as nobody too); beside it what must be outside it.
class SCRATCH : public SCRATCH_DIR
{
public:
    // The base class is constructed before the members, so path is ready when work is derived from
    // it.
    SCRATCH() : work( path / "work" )
    {
        fs::create_directories( work );
        // The mode that create_directories gives is cut down by the umask, so it is set again
        // explicitly. Without it a run as nobody could create nothing in work/, and cases meant to
        // fail on ro/ or on a locked input could fail for another reason.
        chmod( work.c_str(), 0777 );
    }

    // Names in work/ (top level), sorted.
    std::vector<std::string> List() const { return SCRATCH_DIR::List( "work" ); }

    RUN Run( const std::string& aProgram, const std::vector<std::string>& aArgs,
             const RUN_OPTIONS& aOptions )
    {
        return RunProgram( aProgram, aArgs, work, aOptions );
    }

    const fs::path work;
};

// Coin3D reads aScene without a message, and its first shape, the board, has faces.
void ExpectReadableScene( const fs::path& aScene )
{
    // The probe is a separate program, so a scene that crashes the reader shows up as a status
    // here. The ASSERT on the list guards front() below it; it leaves only this helper, and the
    // calling test goes on to its remaining checks.
    const PROBE probe = ProbeScene( VRML_PROBE_PATH, fs::absolute( aScene ) );

    EXPECT_EQ( probe.status, 0 ) << probe.log;
    EXPECT_EQ( probe.log, "" );
    ASSERT_FALSE( probe.list.empty() );
    EXPECT_GT( probe.list.front().tris, 0 ) << "the board has no faces";
}

// --- the table -------------------------------------------------------------------

enum RESULT
{
    FAILS,      // non-zero status; the output is what it was before (absent or kept)
    WRITES,     // status 0; the output holds the new result
    WRITES_BUT_FAILS // non-zero status; the output is written but says it holds no outline
};

// One row of the table. The test writes previous only if prepare left nothing at output, looks for
// each message anywhere in standard error, and calls check only for results that are not FAILS.
// prepare and check may be null. options is held by value, so rows built from the same variant
// cannot affect each other.
struct FAULT
{
    // Becomes part of the gtest case name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char*                                name;
    const char*                                program;
    std::vector<std::string>                   args;
    RUN_OPTIONS                                options;
    std::function<void( const fs::path& )>     prepare;  // lays out work/
    const char*                                output;   // the result's name in work/
    // A null pointer says that nothing was there before. For a FAILS row the test then expects the
    // output to be absent afterwards, unless a directory stands in its place.
    const char*                                previous; // its content before the run, or none
    RESULT                                     result;
    std::vector<std::string>                   messages; // each on standard error
    std::function<void( const std::string& )> check;    // more about a written result
};

// The test decides whether to probe a scene by comparing a row's program with this pointer, not
// with the text behind it. A row must therefore use the constant itself; a literal with the same
// characters may have another address, and the scene would go unprobed without any message.
const char* const BOARDMESH = BOARDMESH_PATH;
const char* const SLABGEN = SLABGEN_PATH;
const char* const TUBEGEN = TUBEGEN_PATH;
const char* const SKETCHLIFT = SKETCHLIFT_PATH;

const char* const PREVIOUS = "previous result, to be kept\n";

// copy_file takes the permissions of the source along, so a fixture that is read-only in the
// source tree would stay so here. Mode 0644 lets a run as nobody read the copy. An existing file
// of the same name is replaced.
void CopyFixture( const fs::path& aDir, const std::string& aFixture, const std::string& aName )
{
    fs::copy_file( FIXTURES / aFixture, aDir / aName, fs::copy_options::overwrite_existing );
    chmod( ( aDir / aName ).c_str(), 0644 );
}

void TinyBoard( const fs::path& aDir )
{
    CopyFixture( aDir, "boardmesh/tiny.emn", "tiny.emn" );
    CopyFixture( aDir, "boardmesh/tiny.emp", "tiny.emp" );
}

void Square( const fs::path& aDir )
{
    CopyFixture( aDir, "sketchlift/square_ccw.dxf", "square.dxf" );
}

// A read-only directory ro/ holding aName with the previous content.
std::function<void( const fs::path& )> ReadOnlyDir( const char* aName,
                                                    std::function<void( const fs::path& )> aMore )
{
    // The order matters: aMore and WriteText need a writable ro/, so mode 0555 comes last. That
    // mode still allows reading and searching, so boardmesh finds its board inside but can create
    // nothing beside it. aMore may be null for programs that read no file there. aName is kept as
    // a pointer and must outlive the function, as a literal does.
    return [aName, aMore]( const fs::path& aDir )
    {
        fs::create_directory( aDir / "ro" );

        if( aMore )
            aMore( aDir / "ro" );

        // Writing the older file here and not in the test is necessary because ro/ is closed by
        // the time the test looks. The test finds the output present and leaves it, so the row's
        // previous must be this same text for the later comparison to hold.
        WriteText( aDir / "ro" / aName, PREVIOUS );
        chmod( ( aDir / "ro" / aName ).c_str(), 0644 );
        chmod( ( aDir / "ro" ).c_str(), 0555 );
    };
}

// Makes a check that a text does not hold aPart. The part is captured by value, since the returned
// function lives on in the table. Scenes can run to megabytes, so a failure prints their first
// 2000 characters and no more.
std::function<void( const std::string& )> Lacks( const std::string& aPart )
{
    return [aPart]( const std::string& aText )
    {
        EXPECT_EQ( aText.find( aPart ), std::string::npos ) << aText.substr( 0, 2000 );
    };
}

// One answer a line in the order the program asks, without the output name, which Answers() adds
// as the last line. Dropping or adding a line shifts the later answers to other questions, so
// these strings change only together with the programs' dialogues.
const char* const SLAB_ANSWERS = "mm\n10\n5\n2\n0\nn\n";
const char* const TUBE_ANSWERS = "mm\nV\nR\n3\n4\n0\n";
// The G, P and 2 come back as the record "G" "P" MM 2.000 at the head of the result. The blank
// line near the end is an answer too; without it the output name would be given to the question
// before.
const char* const SQUARE_ANSWERS = "square.dxf\nmm\nG\nP\n2\n\n";

std::string Answers( const char* aStart, const char* aFile )
{
    return std::string( aStart ) + aFile + "\n";
}

std::vector<FAULT> MakeFaults()
{
    const std::string slabRo = Answers( SLAB_ANSWERS, "ro/part.idf" );
    const std::string tubeRo = Answers( TUBE_ANSWERS, "ro/part.idf" );
    const std::string sketchRo = Answers( SQUARE_ANSWERS, "ro/part.idf" );
    const std::string slabDir = Answers( SLAB_ANSWERS, "dir.idf" );
    const std::string tubeDir = Answers( TUBE_ANSWERS, "dir.idf" );
    const std::string sketchDir = Answers( SQUARE_ANSWERS, "dir.idf" );
    const std::string slabPart = Answers( SLAB_ANSWERS, "part.idf" );
    const std::string tubePart = Answers( TUBE_ANSWERS, "part.idf" );
    const std::string sketchPart = Answers( SQUARE_ANSWERS, "part.idf" );
    const std::string gone = Answers( "gone.dxf\nmm\nG\nP\n2\n\n", "part.idf" );
    const std::string locked = Answers( "locked.dxf\nmm\nG\nP\n2\n\n", "part.idf" );
    const std::string loop = Answers( "loop.dxf\nmm\nG\nP\n2\n\n", "part.idf" );
    const std::string counted = Answers( "count.dxf\nmm\nG\nP\n2\n\n", "part.idf" );

    auto makeDir = []( const char* aName )
    {
        return [aName]( const fs::path& aDir ) { fs::create_directory( aDir / aName ); };
    };

    // Takes every permission from the file. Mode bits do not stop root from reading, so rows that
    // use this run the program as nobody; run as root they would find the file readable and the
    // expected message would not come.
    auto lock = []( const char* aName )
    {
        return [aName]( const fs::path& aDir ) { chmod( ( aDir / aName ).c_str(), 0 ); };
    };

    // Runs two preparations in the order given. The second may build on the first, as in both(
    // TinyBoard, lock( "tiny.emn" ) ): turned round, the chmod would meet no file, and CopyFixture
    // would afterwards set 0644 in any case.
    auto both = []( std::function<void( const fs::path& )> aFirst,
                    std::function<void( const fs::path& )> aSecond )
    {
        return [aFirst, aSecond]( const fs::path& aDir )
        {
            aFirst( aDir );
            aSecond( aDir );
        };
    };

    // The board b.emn made by aMake when the case runs, with the tiny library.
    auto board = []( std::function<std::string()> aMake )
    {
        // aMake is called when a case is prepared, not when the table is built. The table is
        // needed for registration in every run of the test program, even one that filters down to
        // a single case, and building the 50 MB line or the 100000-point board there would cost
        // each of them.
        return [aMake]( const fs::path& aDir )
        {
            WriteText( aDir / "b.emn", aMake() );
            CopyFixture( aDir, "boardmesh/tiny.emp", "b.emp" );
        };
    };

    auto tinyWith = []( int aLine, const char* aText )
    {
        // Returns a maker, not a text, to fit board(): the fixture is read and patched when the
        // case runs.
        return [aLine, aText]() { return TinyBoardWith( aLine, aText ); };
    };

    // The variants below are copies of this one with a single field changed, so each row shows one
    // departure from an ordinary run with closed input.
    const RUN_OPTIONS plain = Closed();
    RUN_OPTIONS       nobody = plain;
    nobody.user = RUN_AS::NOBODY;
    RUN_OPTIONS limited = plain;
    limited.fileSizeLimit = 1024;
    RUN_OPTIONS closedPipe = plain;
    closedPipe.errorMode = STANDARD_ERROR::CLOSED_PIPE;

    // The thickness line (6) and the second outline point (8) of the tiny board.
    const auto thickness1e400 = tinyWith( 6, "1e400" );
    const auto thicknessNan = tinyWith( 6, "nan" );
    const auto thicknessMinus0 = tinyWith( 6, "-0" );
    // 1e400 lies above the largest double, about 1.8e308, so the reader refuses it and quotes the
    // line. Rows with 3.5e38 or 1e300 use values that a double holds and a float, up to about
    // 3.4e38, does not. Those pass the reader and are refused later, with a "Cannot draw" message
    // or a skipped part.
    const auto point1e400 = tinyWith( 8, "0 1e400 0 0" );
    const auto pointNan = tinyWith( 8, "0 10 nan 0" );
    const auto pointMinus0 = tinyWith( 8, "0 10 -0 0" );
    const auto pointHex = tinyWith( 8, "0 10 0x10 0" );

    // Rows follow the field order of FAULT. File names in arguments and messages are relative,
    // because the program runs inside work/. Where a directory takes the place of the output,
    // previous is null, as there is no text to compare. A FAILS row has no check, since the test
    // would not call it.
    return {
        // --- where the result goes ---------------------------------------------------
        { "BoardmeshOutputDirectoryReadOnly", BOARDMESH, { "-f", "ro/tiny.emn" }, nobody,
          ReadOnlyDir( "tiny.wrl", TinyBoard ), "ro/tiny.wrl", PREVIOUS, FAILS,
          { "Could not open file 'ro/tiny.wrl': Permission denied\n" }, nullptr },
        { "SlabgenOutputDirectoryReadOnly", SLABGEN, { "batch" }, Answering( slabRo, -1, RUN_AS::NOBODY ),
          ReadOnlyDir( "part.idf", nullptr ), "ro/part.idf", PREVIOUS, FAILS,
          { "Could not open file 'ro/part.idf': Permission denied\n" }, nullptr },
        { "TubegenOutputDirectoryReadOnly", TUBEGEN, { "batch" }, Answering( tubeRo, -1, RUN_AS::NOBODY ),
          ReadOnlyDir( "part.idf", nullptr ), "ro/part.idf", PREVIOUS, FAILS,
          { "Could not open file 'ro/part.idf': Permission denied\n" }, nullptr },
        { "SketchliftOutputDirectoryReadOnly", SKETCHLIFT, { "batch" },
          Answering( sketchRo, -1, RUN_AS::NOBODY ), both( Square, ReadOnlyDir( "part.idf", nullptr ) ),
          "ro/part.idf", PREVIOUS, FAILS, { "Could not open file 'ro/part.idf': Permission denied\n" },
          nullptr },

        { "BoardmeshOutputIsDirectory", BOARDMESH, { "-f", "tiny.emn" }, plain,
          both( TinyBoard, makeDir( "tiny.wrl" ) ), "tiny.wrl", nullptr, FAILS,
          { "Could not open file 'tiny.wrl': Is a directory\n" }, nullptr },
        { "SlabgenOutputIsDirectory", SLABGEN, { "batch" }, Answering( slabDir ), makeDir( "dir.idf" ),
          "dir.idf", nullptr, FAILS, { "Could not open file 'dir.idf': Is a directory\n" }, nullptr },
        { "TubegenOutputIsDirectory", TUBEGEN, { "batch" }, Answering( tubeDir ), makeDir( "dir.idf" ),
          "dir.idf", nullptr, FAILS, { "Could not open file 'dir.idf': Is a directory\n" }, nullptr },
        { "SketchliftOutputIsDirectory", SKETCHLIFT, { "batch" }, Answering( sketchDir ),
          both( Square, makeDir( "dir.idf" ) ), "dir.idf", nullptr, FAILS,
          { "Could not open file 'dir.idf': Is a directory\n" }, nullptr },

        // The results are larger than the limit; the messages are not.
        { "BoardmeshFileSizeLimit", BOARDMESH, { "-f", "tiny.emn" }, limited, TinyBoard,
          "tiny.wrl", PREVIOUS, FAILS, { "Could not write file 'tiny.wrl': File too large\n" }, nullptr },
        { "SlabgenFileSizeLimit", SLABGEN, { "batch" }, Answering( slabPart, 64 ), nullptr,
          "part.idf", PREVIOUS, FAILS, { "Could not write file 'part.idf': File too large\n" }, nullptr },
        { "TubegenFileSizeLimit", TUBEGEN, { "batch" }, Answering( tubePart, 64 ), nullptr,
          "part.idf", PREVIOUS, FAILS, { "Could not write file 'part.idf': File too large\n" }, nullptr },
        { "SketchliftFileSizeLimit", SKETCHLIFT, { "batch" }, Answering( sketchPart, 64 ), Square,
          "part.idf", PREVIOUS, FAILS, { "Could not write file 'part.idf': File too large\n" }, nullptr },

        // --- inputs that are not there or cannot be read ----------------------------------
        { "BoardmeshBoardVanished", BOARDMESH, { "-f", "gone.emn" }, plain, nullptr, "gone.wrl",
          nullptr, FAILS, { "Failed to read IDF data: ", "no such file: 'gone.emn'" }, nullptr },
        { "BoardmeshBoardUnreadable", BOARDMESH, { "-f", "tiny.emn" }, nobody,
          both( TinyBoard, lock( "tiny.emn" ) ), "tiny.wrl", PREVIOUS, FAILS,
          { "Failed to read IDF data: ", "cannot read file: 'tiny.emn'" }, nullptr },
        { "BoardmeshBoardIsDirectory", BOARDMESH, { "-f", "dir.emn" }, plain, makeDir( "dir.emn" ),
          "dir.wrl", nullptr, FAILS, { "cannot read file: 'dir.emn' is a directory" }, nullptr },
        { "BoardmeshLibraryUnreadable", BOARDMESH, { "-f", "tiny.emn" }, nobody,
          both( TinyBoard, lock( "tiny.emp" ) ), "tiny.wrl", PREVIOUS, FAILS,
          { "cannot read library file: '", "tiny.emp'" }, nullptr },
        { "BoardmeshLibraryIsDirectory", BOARDMESH, { "-f", "tiny.emn" }, plain,
          []( const fs::path& aDir )
          {
              // The board itself is good, so the run can only fail on the library, which has the
              // board's stem with .emp. The older tiny.wrl must survive although the board was
              // readable.
              CopyFixture( aDir, "boardmesh/tiny.emn", "tiny.emn" );
              fs::create_directory( aDir / "tiny.emp" );
          },
          "tiny.wrl", PREVIOUS, FAILS, { "cannot read library file: '", "tiny.emp' is a directory" },
          nullptr },
        // a FIFO nobody writes would block a reader for ever
        { "BoardmeshBoardIsFifo", BOARDMESH, { "-f", "tiny.emn" }, plain,
          []( const fs::path& aDir )
          {
              // If the program opened this plainly, no error would come back; the case would end
              // at the timedOut check after TIME_BOUND seconds. The library is supplied so that
              // nothing else is missing.
              mkfifo( ( aDir / "tiny.emn" ).c_str(), 0644 );
              CopyFixture( aDir, "boardmesh/tiny.emp", "tiny.emp" );
          },
          "tiny.wrl", PREVIOUS, FAILS, { "cannot read file: 'tiny.emn' is not a regular file" },
          nullptr },
        { "BoardmeshLibraryIsFifo", BOARDMESH, { "-f", "tiny.emn" }, plain,
          []( const fs::path& aDir )
          {
              CopyFixture( aDir, "boardmesh/tiny.emn", "tiny.emn" );
              mkfifo( ( aDir / "tiny.emp" ).c_str(), 0644 );
          },
          "tiny.wrl", PREVIOUS, FAILS, { "cannot read library file: '", "tiny.emp' is not a regular file" },
          nullptr },
        { "SketchliftDrawingVanished", SKETCHLIFT, { "batch" }, Answering( gone ), nullptr, "part.idf",
          PREVIOUS, FAILS,
          { "'gone.dxf' refused for DXF filename: cannot open 'gone.dxf': No such file or directory\n",
            "input ended before the question \"DXF filename\" was answered; no file written" },
          nullptr },
        { "SketchliftDrawingUnreadable", SKETCHLIFT, { "batch" }, Answering( locked, -1, RUN_AS::NOBODY ),
          []( const fs::path& aDir )
          {
              // The copy comes before the chmod, as CopyFixture sets 0644 itself. Once the drawing
              // is refused the same question is put again, so the remaining answers are spent on
              // it until the input ends. That is why a single bad name finishes with "no file
              // written" and not with a wait.
              CopyFixture( aDir, "sketchlift/square_ccw.dxf", "locked.dxf" );
              chmod( ( aDir / "locked.dxf" ).c_str(), 0 );
          },
          "part.idf", PREVIOUS, FAILS,
          { "'locked.dxf' refused for DXF filename: cannot open 'locked.dxf': Permission denied\n",
            "no file written" },
          nullptr },

        // --- huge and hostile inputs ------------------------------------------------------
        { "BoardmeshFiftyMegabyteLine", BOARDMESH, { "-f", "b.emn" }, plain,
          board( [] { return std::string( 50 << 20, 'x' ) + "\n"; } ), "b.wrl", nullptr, FAILS,
          { "Failed to read IDF data: ", "line 1 is longer than 1048576 bytes" }, nullptr },
        { "BoardmeshThickness1e400", BOARDMESH, { "-f", "b.emn" }, plain, board( thickness1e400 ),
          "b.wrl", nullptr, FAILS, { "invalid RECORD 2 (thickness)", "line: '1e400'" }, nullptr },
        { "BoardmeshThicknessNan", BOARDMESH, { "-f", "b.emn" }, plain, board( thicknessNan ),
          "b.wrl", nullptr, FAILS, { "invalid RECORD 2 (thickness)", "line: 'nan'" }, nullptr },
        // zero is no thickness: the default takes its place, as for any value not above 0
        { "BoardmeshThicknessMinusZero", BOARDMESH, { "-f", "b.emn" }, plain,
          board( thicknessMinus0 ), "b.wrl", nullptr, WRITES,
          { "setting board thickness to default 1.6mm (-0)" }, Lacks( "nan" ) },
        { "BoardmeshPoint1e400", BOARDMESH, { "-f", "b.emn" }, plain, board( point1e400 ),
          "b.wrl", nullptr, FAILS, { "Failed to read IDF data: ", "line: '0 1e400 0 0'" }, nullptr },
        { "BoardmeshPointNan", BOARDMESH, { "-f", "b.emn" }, plain, board( pointNan ), "b.wrl",
          nullptr, FAILS, { "Failed to read IDF data: ", "line: '0 10 nan 0'" }, nullptr },
        { "BoardmeshPointMinusZero", BOARDMESH, { "-f", "b.emn" }, plain, board( pointMinus0 ),
          "b.wrl", nullptr, WRITES, { "Writing file: 'b.wrl'" }, Lacks( "nan" ) },
        // a field is read up to where its number ends: "0x10" is 0, the board unchanged
        { "BoardmeshPointHex", BOARDMESH, { "-f", "b.emn" }, plain, board( pointHex ), "b.wrl",
          nullptr, WRITES, { "Writing file: 'b.wrl'" },
          []( const std::string& aText )
          {
              EXPECT_EQ( aText, WithVersion( ReadText( FIXTURES / "boardmesh"
                                                        / "tiny_compact.wrl.golden" ) ) );
          } },
        { "BoardmeshOutlineOf100000Points", BOARDMESH, { "-f", "b.emn" }, plain,
          board( [] { return RoundBoard( 100000 ); } ), "b.wrl", nullptr, WRITES, { "Writing file: 'b.wrl'" },
          []( const std::string& aText ) { EXPECT_EQ( aText.compare( 0, 15, "#VRML V2.0 utf8" ), 0 ); } },
        // --- what the board's scene cannot hold ------------------------------------------
        // The board is the heart of the scene: what of it cannot be drawn is named and the
        // run fails; a component that cannot be drawn is skipped by name.
        { "BoardmeshHoleCoveringTheBoard", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 14, "100 2 3 NPTH BOARD MTG UNOWNED" ) ), "b.wrl", PREVIOUS, FAILS,
          { "Cannot draw the hole of diameter 100 at (2, 3) in the board: it covers the whole board",
            "No scene written: the board could not be drawn" },
          nullptr },
        { "BoardmeshHoleOf100000mm", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 14, "100000 2 3 NPTH U1 PIN ECAD" ) ), "b.wrl", PREVIOUS, FAILS,
          { "Cannot draw the hole of diameter 100000 at (2, 3) of component 'U1': too many segments" },
          nullptr },
        // a circular cut-out of radius 1e5 mm after the outer loop's closing point
        { "BoardmeshCutoutOf100000mm", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 11, "0 0 0 0\n1 5 3 0\n1 100005 3 360" ) ), "b.wrl", PREVIOUS, FAILS,
          { "Cannot draw cut-out 1 of the board outline: too many segments" },
          nullptr },
        { "BoardmeshOutlinePointBeyondFloat", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 9, "0 3.5e38 6 0" ) ), "b.wrl", PREVIOUS, FAILS,
          { "Cannot draw the board outline: point (3.5e+38, 6) is beyond what VRML can hold" },
          nullptr },
        { "BoardmeshThickness1e300", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 6, "1e300" ) ), "b.wrl", PREVIOUS, FAILS,
          { "Cannot draw the board: thickness 1e+300 is beyond what VRML can hold" }, nullptr },
        { "BoardmeshRotation1e308", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 18, "6 3 0.5 1e308 TOP PLACED" ) ), "b.wrl", nullptr, WRITES,
          { "Cannot draw outline 'BLOCK_B1' of component 'U1': rotation 1e+308 is beyond what "
            "VRML can hold; skipping it" },
          // a rotation ends its line; the scene's WorldInfo "info" is no number
          Lacks( "inf\n" ) },
        { "BoardmeshRotation1e308Full", BOARDMESH, { "-f", "b.emn", "-k" }, plain,
          board( tinyWith( 18, "6 3 0.5 1e308 TOP PLACED" ) ), "b.wrl", nullptr, WRITES,
          { "component 'U1': rotation 1e+308 is beyond what VRML can hold; skipping it" },
          Lacks( "nan" ) },
        { "BoardmeshPlacementBeyondFloat", BOARDMESH, { "-f", "b.emn", "-k" }, plain,
          board( tinyWith( 18, "-3.5e38 3 0.5 0 TOP PLACED" ) ), "b.wrl", nullptr, WRITES,
          { "component 'U1': x -3.5e+38 is beyond what VRML can hold; skipping it" }, nullptr },
        // large, but every reader's float holds it: drawn
        { "BoardmeshPlacementAt1e30", BOARDMESH, { "-f", "b.emn" }, plain,
          board( tinyWith( 18, "1e30 3 0.5 1e30 TOP PLACED" ) ), "b.wrl", nullptr, WRITES, {},
          []( const std::string& aText )
          {
              // The double nearest to 1e30, written out in full without an exponent. A value
              // rounded to float on the way would start with 1000000015 instead, so this also
              // shows that the position keeps double precision up to the text.
              EXPECT_NE( aText.find( "translation 1000000000000000019884624838656." ),
                         std::string::npos );
          } },

        // --- signals ------------------------------------------------------------------
        // The log goes to a pipe its reader closed (-m 2>&1 | head): the scene is still written.
        { "BoardmeshLogToClosedPipe", BOARDMESH, { "-f", "tiny.emn", "-m" },
          closedPipe, TinyBoard, "tiny.wrl", PREVIOUS, WRITES, {},
          []( const std::string& aText )
          {
              // The golden scene is the one expected without -m, so losing the log must change
              // nothing in the result. The row lists no messages because the reading end of
              // standard error is closed and there is no text to search.
              EXPECT_EQ( aText, WithVersion( ReadText( FIXTURES / "boardmesh" / "tiny_compact.wrl.golden" ) ) );
          } },

        { "Boardmesh10000Cutouts", BOARDMESH, { "-f", "b.emn" }, plain,
          board( [] { return PerforatedBoard( 100 ); } ), "b.wrl", nullptr, WRITES, { "Writing file: 'b.wrl'" },
          []( const std::string& aText ) { EXPECT_EQ( aText.substr( aText.size() - 4 ), "]\n}\n" ); } },
        { "SketchliftLoopOf100000Points", SKETCHLIFT, { "batch" }, Answering( loop ),
          []( const fs::path& aDir ) { WriteText( aDir / "loop.dxf", PolylineDrawing( 100000, 100000 ) ); },
          "part.idf", nullptr, WRITES, {},
          []( const std::string& aText ) { EXPECT_EQ( CountOf( aText, "\n0 " ), 100001u ); } },
        // dxflib would allocate for two thousand million vertices before reading one
        { "SketchliftVertexCountBeyondFile", SKETCHLIFT, { "batch" }, Answering( counted ),
          []( const fs::path& aDir ) { WriteText( aDir / "count.dxf", PolylineDrawing( 4, 2000000000 ) ); },
          "part.idf", nullptr, FAILS,
          { "the count 2000000000 is more than a file of", "could not read DXF file: 'count.dxf'" },
          nullptr },

        // Answers that are no numbers are asked again; "-0" is zero, never "-0.000".
        { "SlabgenOddNumbers", SLABGEN, { "batch" },
          Answering( "mm\n1e400\nnan\n-0\n0x10\n10\n5\n2\n-0\nn\npart.idf\n" ), nullptr,
          "part.idf", nullptr, WRITES, {},
          []( const std::string& aText )
          {
              // The first number is asked for until 10 arrives: 1e400, nan, -0 and 0x10 are each
              // turned down, then 5 and 2 answer the next two questions. The second -0 answers the
              // chamfer, where zero is allowed, and must be printed as 0.000.
              EXPECT_NE( aText.find( "# width: 10.000 mm\n" ), std::string::npos ) << aText;
              EXPECT_NE( aText.find( "# chamfer: 0.000 mm\n" ), std::string::npos ) << aText;
              EXPECT_EQ( aText.find( "-0.000" ), std::string::npos ) << aText;
          } },
        { "TubegenOddNumbers", TUBEGEN, { "batch" },
          Answering( "mm\nV\nR\n1e400\nnan\n0x10\n3\n4\n-0\npart.idf\n" ), nullptr,
          "part.idf", nullptr, WRITES, {},
          []( const std::string& aText )
          {
              // After 1e400, nan and 0x10 are refused, the answers 3, 4 and -0 appear in this
              // order in the name as 3.000, 4.000 and 0.000. Had one of the refused answers been
              // accepted, the later ones would have moved along by one place.
              EXPECT_NE( aText.find( "\"D3.000_H4.000_Z0.000\"" ), std::string::npos ) << aText;
              EXPECT_EQ( aText.find( "-0.000" ), std::string::npos ) << aText;
          } },
        { "SketchliftOddNumbers", SKETCHLIFT, { "batch" },
          Answering( "square.dxf\nmm\nG\nP\n1e400\nnan\n-0\n0x10\n2\n\npart.idf\n" ),
          Square, "part.idf", nullptr, WRITES, {},
          []( const std::string& aText )
          {
              // rfind with position 0 tries only the start of the text, so this asks whether the
              // result begins with these lines. The height is 2.000 because the four answers
              // before the 2 were refused, and the first point is 0.000 0.000 without a minus
              // sign.
              EXPECT_EQ( aText.rfind( ".ELECTRICAL\n\"G\" \"P\" MM 2.000\n0 0.000 0.000 0\n", 0 ), 0u )
                      << aText;
          } },

        // --- standard input closed from the start ----------------------------------------
        { "SlabgenClosedInput", SLABGEN, { "batch" }, plain, nullptr, "part.idf", PREVIOUS, FAILS,
          { "slabgen: input ended before the question \"Units (mm,in)\" was answered; no file written\n" },
          nullptr },
        { "TubegenClosedInput", TUBEGEN, { "batch" }, plain, nullptr, "part.idf", PREVIOUS, FAILS,
          { "tubegen: input ended before the question \"Units (mm,in)\" was answered; no file written\n" },
          nullptr },
        { "SketchliftClosedInput", SKETCHLIFT, { "batch" }, plain, nullptr, "part.idf", PREVIOUS,
          FAILS,
          { "sketchlift: input ended before the question \"DXF filename\" was answered; no file written\n" },
          nullptr },
    };
}

const std::vector<FAULT>& Faults()
{
    // Built on the first call and then shared by the case range, the name generator and the test
    // bodies, so an index means the same row in each. The reference from Faults()[i] stays valid
    // for the life of the program, as the vector is not changed afterwards.
    static const std::vector<FAULT> faults = MakeFaults();
    return faults;
}

// The parameter is an index and not a FAULT, so gtest has a plain number to print when a case
// fails, and rows with functions and option sets need not be copied or printed.
class FAULTS : public ::testing::TestWithParam<size_t>
{
};

// Lays out work/, notes its names, runs the program once and then compares. The ASSERT lines come
// first, because after a timeout, a signal or a failed start the later checks would only add noise
// about files the program never got to.
TEST_P( FAULTS, EndCleanlyAndKeepWhatWasThere )
{
    const FAULT& fault = Faults()[GetParam()];
    SCRATCH     dir;

    if( fault.prepare )
        fault.prepare( dir.work );

    const fs::path output = dir.work / fault.output;

    // prepare has the first word: ReadOnlyDir has already put the older file into a closed
    // directory, and makeDir may have put a directory there. Only when neither has happened is the
    // older content written here.
    if( fault.previous && !fs::exists( output ) )
        WriteText( output, fault.previous );

    // Taken after the preparation and the older file, so it lists what the program itself found.
    // It covers the top level of work/ only; a result in ro/ is watched through its content.
    std::vector<std::string> before = dir.List();
    const RUN                run = dir.Run( fault.program, fault.args, fault.options );

    ASSERT_FALSE( run.timedOut ) << "still running after " << TIME_BOUND << " s";
    // A program ended by a signal has 128 plus the signal number as its status, as shells report
    // it: 139 would be printed as signal 11.
    ASSERT_FALSE( run.signalled ) << "killed by signal " << run.status - 128 << "\n" << run.err;
    ASSERT_EQ( run.setupError, "" ) << "the test could not start the program";

    for( const std::string& message : fault.messages )
        EXPECT_NE( run.err.find( message ), std::string::npos ) << message << "\n---\n" << run.err;

    if( fault.result == WRITES )
        EXPECT_EQ( run.status, 0 ) << run.err;
    else
        EXPECT_NE( run.status, 0 );

    // A failed run is compared with the state before it. With previous set, the text must be the
    // same; with null, the name must not exist. A directory standing at the output has no text to
    // read, so for it the list comparison at the end does the work. The last check asks for some
    // message even where a row lists none.
    if( fault.result == FAILS )
    {
        // nothing presented as a result, nothing lost, no temporary file left
        if( fault.previous )
        {
            EXPECT_EQ( ReadText( output ), fault.previous );
        }
        else if( !fs::is_directory( output ) )
        {
            EXPECT_FALSE( fs::exists( output ) );
        }

        EXPECT_FALSE( run.err.empty() );
    }
    else
    {
        // before now becomes the list expected after the run. The output is added only if it was
        // not there, otherwise a replaced file would be counted twice. Adding at the end breaks
        // the order, and List() returns sorted names, hence the sort that follows.
        if( std::find( before.begin(), before.end(), fault.output ) == before.end() )
            before.push_back( fault.output );

        std::sort( before.begin(), before.end() );
        // An ASSERT, since reading the output and probing it as a scene make sense only for a
        // regular file.
        ASSERT_TRUE( fs::is_regular_file( output ) );

        if( fault.check )
            fault.check( ReadText( output ) );

        // A scene that boardmesh calls written is one an independent VRML reader takes.
        if( fault.program == BOARDMESH && fault.result == WRITES )
            ExpectReadableScene( output );
    }

    // Applies to failed and successful runs alike. Any extra name, such as a temporary file next
    // to the output, makes the lists differ, and so does an input the program removed.
    EXPECT_EQ( dir.List(), before ) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P( Programs, FAULTS, ::testing::Range( size_t( 0 ), Faults().size() ),
                          []( const ::testing::TestParamInfo<size_t>& aInfo )
                          {
                              // gtest allows only letters, digits and underscores here and refuses
                              // duplicates, which is what restricts FAULT::name. A case is thus
                              // called Programs/FAULTS.EndCleanlyAndKeepWhatWasThere/ followed by
                              // the row's name.
                              return std::string( Faults()[aInfo.param].name );
                          } );

// --- output targets of every kind --------------------------------------------------

// One program writing target t.wrl or t.idf in work/.
struct WRITER
{
    const char*                            name;
    const char*                            program;
    std::vector<std::string>               args;
    std::string                            answers; // standard input; empty: closed
    std::function<void( const fs::path& )> prepare;
    // The name also stands in args or in the answers, and the program only sees it there. Both
    // places must agree, or the tests would look at a file the program was never asked to write.
    std::string                            target;
};

// The four programs, each writing aStem and its extension in work/.
std::vector<WRITER> WritersOf( const std::string& aStem )
{
    // boardmesh must stay the first entry, because AllOutputs() copies it to make the other
    // formats. The stem is captured by value in its preparation, since the writers outlive this
    // call. Without -o boardmesh names its scene after the board, hence the target with .wrl.
    const std::string idf = aStem + ".idf";

    return {
        { "boardmesh", BOARDMESH, { "-f", aStem + ".emn" }, "",
          [aStem]( const fs::path& aDir )
          {
              CopyFixture( aDir, "boardmesh/tiny.emn", aStem + ".emn" );
              CopyFixture( aDir, "boardmesh/tiny.emp", aStem + ".emp" );
          },
          aStem + ".wrl" },
        { "slabgen", SLABGEN, { "batch" }, Answers( SLAB_ANSWERS, idf.c_str() ), nullptr, idf },
        { "tubegen", TUBEGEN, { "batch" }, Answers( TUBE_ANSWERS, idf.c_str() ), nullptr, idf },
        { "sketchlift", SKETCHLIFT, { "batch" }, Answers( SQUARE_ANSWERS, idf.c_str() ), Square,
          idf },
    };
}

const std::vector<WRITER>& Writers()
{
    static const std::vector<WRITER> writers = WritersOf( "t" );
    return writers;
}

// The four programs and boardmesh's other outputs: every file the suite writes.
const std::vector<WRITER>& AllOutputs()
{
    static const std::vector<WRITER> outputs = []
    {
        std::vector<WRITER> all = Writers();

        for( const char* other : { "t.glb", "t.gltf", "t.step", "t.stl" } )
        {
            // A copy of the boardmesh entry with its preparation, whose arguments become -f t.emn
            // -o t.glb and so on. With the four writers this makes eight outputs, and a test that
            // loops over them with several kinds of target starts that many programs for each
            // kind.
            WRITER scene = all.front();
            scene.args.insert( scene.args.end(), { "-o", other } );
            scene.target = other;
            all.push_back( scene );
        }

        return all;
    }();

    return outputs;
}

RUN RunWriter( SCRATCH& aDir, const WRITER& aWriter )
{
    // An empty answers string selects closed standard input and not an empty text, so boardmesh
    // would fail at once if it tried to ask something.
    return aDir.Run( aWriter.program, aWriter.args,
                     aWriter.answers.empty() ? Closed() : Answering( aWriter.answers ) );
}

// What the program writes to a plain new target, to compare with.
std::string ReferenceText( const WRITER& aWriter )
{
    // Runs in a scratch tree of its own, so nothing of the reference is left in the directory
    // under test. The status is checked with EXPECT because gtest's ASSERT cannot be used in a
    // function that returns a value; the caller asserts that the text is not empty.
    SCRATCH dir;

    if( aWriter.prepare )
        aWriter.prepare( dir.work );

    const RUN run = RunWriter( dir, aWriter );
    EXPECT_EQ( run.status, 0 ) << run.err;
    return ReadText( dir.work / aWriter.target );
}

TEST( OutputTargets, ThroughALinkTheFileItPointsToIsReplaced )
{
    // ABSOLUTE and RELATIVE point to an existing file, DANGLING to one that does not exist yet.
    // The dangling link uses the relative form as well, so the program has to resolve it and
    // create the file in the other directory.
    enum LINK { ABSOLUTE, RELATIVE, DANGLING };

    for( const WRITER& writer : Writers() )
    {
        const std::string reference = ReferenceText( writer );
        ASSERT_FALSE( reference.empty() ) << writer.name;

        for( const LINK link : { ABSOLUTE, RELATIVE, DANGLING } )
        {
            SCOPED_TRACE( std::string( writer.name ) + " link " + std::to_string( link ) );
            SCRATCH dir;

            if( writer.prepare )
                writer.prepare( dir.work );

            const fs::path elsewhere = dir.path / "elsewhere";
            const fs::path real = elsewhere / writer.target;
            fs::create_directory( elsewhere );

            if( link != DANGLING )
            {
                WriteText( real, PREVIOUS );
                // Mode 0640 differs from the 0644 that a new file gets under the common umask of
                // 022, so a result that did not take over the old mode is noticed below.
                chmod( real.c_str(), 0640 );
            }

            // A relative link is resolved from the directory that holds it, so from work/ the path
            // ../elsewhere/t.wrl reaches the file beside work/. A program that resolved it from
            // anywhere else would write to another place or fail.
            const fs::path to = link == ABSOLUTE ? real : fs::path( ".." ) / "elsewhere" / writer.target;
            fs::create_symlink( to, dir.work / writer.target );
            const std::vector<std::string> before = dir.List();

            const RUN run = RunWriter( dir, writer );

            ASSERT_EQ( run.status, 0 ) << run.err;
            ASSERT_TRUE( fs::is_symlink( dir.work / writer.target ) ) << "the link stays";
            EXPECT_EQ( fs::read_symlink( dir.work / writer.target ), to );
            EXPECT_EQ( ReadText( real ), reference );
            EXPECT_EQ( dir.List(), before );
            // elsewhere/ must hold the one real file and nothing more. The temporary file belongs
            // next to the file being replaced, so that is where a leftover would be, and the list
            // of work/ would not show it.
            EXPECT_EQ( std::distance( fs::directory_iterator( elsewhere ), fs::directory_iterator() ), 1 );

            struct stat info;
            ASSERT_EQ( stat( real.c_str(), &info ), 0 );

            if( link != DANGLING )
            {
                EXPECT_EQ( info.st_mode & 07777, 0640u ) << "the replaced file keeps its mode";
            }
        }
    }
}

TEST( OutputTargets, WhatIsNoRegularFileIsRefusedUntouched )
{
    enum KIND { FIFO, SOCKET, LINK_TO_FIFO };

    for( const WRITER& writer : AllOutputs() )
    {
        for( const KIND kind : { FIFO, SOCKET, LINK_TO_FIFO } )
        {
            SCOPED_TRACE( std::string( writer.name ) + " kind " + std::to_string( kind ) );
            SCRATCH dir;

            if( writer.prepare )
                writer.prepare( dir.work );

            const fs::path target = dir.work / writer.target;
            // For the link the FIFO lies outside work/ and the target is the link itself. In the
            // other two kinds the node stands directly at the target. The later checks look at
            // node for its type and at target for the link.
            const fs::path node = kind == LINK_TO_FIFO ? dir.path / "fifo" : target;

            if( kind == SOCKET )
            {
                const int sock = socket( AF_UNIX, SOCK_STREAM, 0 );
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // The socket address has a small fixed array for the path. The strict comparison
                // keeps one byte for the terminating zero that strcpy copies too; a scratch path
                // that is too long fails here with its size and does not overrun the array.
                ASSERT_LT( node.string().size(), sizeof( address.sun_path ) );
                std::strcpy( address.sun_path, node.c_str() );
                ASSERT_EQ( bind( sock, reinterpret_cast<sockaddr*>( &address ), sizeof( address ) ), 0 );
                // bind creates the name in the file system, and closing the descriptor does not
                // remove it. Only that name is needed: nobody listens, and the program has to
                // recognise the kind of file without connecting to it.
                close( sock );
            }
            else
            {
                ASSERT_EQ( mkfifo( node.c_str(), 0644 ), 0 );
            }

            if( kind == LINK_TO_FIFO )
                fs::create_symlink( node, target );

            const std::vector<std::string> before = dir.List();
            const RUN run = RunWriter( dir, writer );

            // a plain open of a FIFO would wait for a reader for ever
            ASSERT_FALSE( run.timedOut );
            EXPECT_NE( run.status, 0 );
            EXPECT_NE( run.err.find( "Could not open file '" + writer.target + "': Not a regular file\n" ),
                       std::string::npos ) << run.err;
            // Asked of the node and not of the link, so a FIFO or socket replaced by an ordinary
            // file is seen even if the program reports an error. The next check covers the link:
            // still a link where one was made, and none where there was none.
            EXPECT_EQ( fs::status( node ).type(),
                       kind == SOCKET ? fs::file_type::socket : fs::file_type::fifo );
            EXPECT_EQ( fs::is_symlink( target ), kind == LINK_TO_FIFO );
            EXPECT_EQ( dir.List(), before );
        }
    }
}

TEST( OutputTargets, NamesUpToTheFileSystemsLimitWork )
{
    // These are lengths of the whole name with its four-character extension; for 255 the stem has
    // 251 letters. Linux file systems commonly stop at 255 bytes, so at that length a temporary
    // name made by adding even one character to the target could not be created. The board and
    // library names have the same length and fit too.
    for( const size_t length : { 247, 251, 255 } )
    {
        for( const bool existing : { false, true } )
        {
            for( const WRITER& writer : WritersOf( std::string( length - 4, 'n' ) ) )
            {
                SCOPED_TRACE( std::string( writer.name ) + " " + std::to_string( length )
                              + ( existing ? " replacing" : " new" ) );
                SCRATCH dir;

                if( writer.prepare )
                    writer.prepare( dir.work );

                const fs::path target = dir.work / writer.target;

                if( existing )
                    WriteText( target, PREVIOUS );

                // The expected list is made before the run: the present names, plus the target if
                // it is new. Nothing else may appear, whichever way the program finds a name for
                // its temporary file.
                std::vector<std::string> after = dir.List();

                if( !existing )
                    after.push_back( writer.target );

                std::sort( after.begin(), after.end() );
                const RUN run = RunWriter( dir, writer );

                ASSERT_EQ( run.status, 0 ) << run.err;
                EXPECT_NE( ReadText( target ), PREVIOUS );
                // The older content has 28 bytes, so more than 100 rules out an empty or hardly
                // begun result as well as the old one.
                EXPECT_GT( fs::file_size( target ), 100u );
                EXPECT_EQ( dir.List(), after );
            }
        }
    }
}

// --- the writer itself -------------------------------------------------------------

using TEMP_FILE = ATOMIC_FILE::TEMP_FILE;

TEST( AtomicFile, CommitReplacesWholeAndAnythingElseKeepsTheTarget )
{
    // more than the stream's buffer, written through both ways in
    const std::string head = "head\n";
    const std::string body = std::string( 200000, 'x' ) + "\n";

    // The unnamed kind has no entry in the directory while it is being written, the named kind has
    // one. Both are held to the same outcome, since the one or the other may be all that a file
    // system allows.
    for( const TEMP_FILE kind : { TEMP_FILE::UNNAMED, TEMP_FILE::NAMED } )
    {
        for( const bool commit : { true, false } )
        {
            SCOPED_TRACE( std::string( kind == TEMP_FILE::NAMED ? "named" : "unnamed" )
                          + ( commit ? " commit" : " abandon" ) );
            SCRATCH        dir;
            const fs::path target = dir.work / "out.txt";
            WriteText( target, PREVIOUS );
            // An uncommon mode, so that one made from the defaults cannot match it by chance. The
            // replacing file has to copy it from the target.
            chmod( target.c_str(), 0604 );

            // root can give the new file the old one's owner
            const bool asRoot = geteuid() == 0;

            if( asRoot )
            {
                ASSERT_EQ( chown( target.c_str(), 65534, 65534 ), 0 );
            }

            {
                // The block ends the life of the file before anything is checked. Leaving it
                // without Commit() is how a write is abandoned, and it is the destructor that has
                // to discard the temporary file then.
                ATOMIC_FILE file( target.string(), "", kind );
                ASSERT_TRUE( file.Open() ) << file.Error();
                // The short text goes through the stream and the long one through Write().
                // Comparing with head + body proves the order as well: bytes waiting in the
                // stream's buffer must come out before the block written after them.
                file.Stream() << head;
                EXPECT_TRUE( file.Write( body ) );

                if( commit )
                {
                    EXPECT_TRUE( file.Commit() ) << file.Error();
                }
            }

            EXPECT_EQ( ReadText( target ), commit ? head + body : PREVIOUS );
            EXPECT_EQ( dir.List(), std::vector<std::string>{ "out.txt" } );

            struct stat info;
            ASSERT_EQ( stat( target.c_str(), &info ), 0 );
            // The mask leaves out the file type and keeps the permission bits with setuid, setgid
            // and sticky. Both the committed and the abandoned case must show 0604.
            EXPECT_EQ( info.st_mode & 07777, 0604u );

            if( asRoot )
            {
                EXPECT_EQ( info.st_uid, 65534u );
            }
        }
    }
}

TEST( AtomicFile, ALibraryCanWriteThroughTheReopenPath )
{
    SCRATCH        dir;
    const fs::path target = dir.work / "model.step";
    ATOMIC_FILE    file( target.string() );

    ASSERT_TRUE( file.Open() ) << file.Error();
    // The stream is a temporary object, so it is flushed and closed at the end of this statement.
    // With a named stream still open at Commit(), its text could be sitting in its buffer and miss
    // the file that is put in place.
    std::ofstream( file.ReopenPath(), std::ios::binary ) << "written by a library\n";
    ASSERT_TRUE( file.Commit() ) << file.Error();

    EXPECT_EQ( ReadText( target ), "written by a library\n" );
    EXPECT_EQ( dir.List(), std::vector<std::string>{ "model.step" } );
}

TEST( AtomicFile, ATerminatedWriterLeavesNoFileBehind )
{
    for( const TEMP_FILE kind : { TEMP_FILE::UNNAMED, TEMP_FILE::NAMED } )
    {
        SCOPED_TRACE( kind == TEMP_FILE::NAMED ? "named" : "unnamed" );
        SCRATCH        dir;
        const fs::path target = dir.work / "out.txt";
        WriteText( target, PREVIOUS );

        // The pipe holds the parent back until the child has flushed its data, so that the listing
        // and the signal both meet a file that is open and already has content. A fixed delay
        // instead would be too short on some machines.
        int ready[2];
        ASSERT_EQ( pipe( ready ), 0 );
        const pid_t pid = fork();

        if( pid == 0 )
        {
            ATOMIC_FILE file( target.string(), "", kind );

            // The child leaves with _exit and not with exit or return: it is a copy of the test
            // program, and running its exit handlers or unwinding further would print gtest's
            // buffered output twice and go on with the other tests.
            if( !file.Open() || !file.Write( std::string( 100000, 'x' ) ) )
                _exit( 1 );

            // Write() may leave bytes in the stream's buffer. They are pushed out so that the
            // signal interrupts a file that really holds data.
            file.Stream().flush();

            if( write( ready[1], "r", 1 ) != 1 )
                _exit( 1 );

            pause();
            _exit( 0 );
        }

        char byte = 0;
        ASSERT_EQ( read( ready[0], &byte, 1 ), 1 );
        close( ready[0] );
        close( ready[1] );

        // only the named kind shows a name while it is written
        EXPECT_EQ( dir.List().size(), kind == TEMP_FILE::NAMED ? 2u : 1u );

        kill( pid, SIGTERM );
        int status = 0;
        waitpid( pid, &status, 0 );

        // The process must die of the signal itself, so that whoever started it sees a termination
        // and not an ordinary exit. The named file has an entry that does not vanish with the
        // process, so it has to be removed on the way out; the unnamed one disappears when its
        // last descriptor closes.
        EXPECT_TRUE( WIFSIGNALED( status ) && WTERMSIG( status ) == SIGTERM );
        EXPECT_EQ( dir.List(), std::vector<std::string>{ "out.txt" } );
        EXPECT_EQ( ReadText( target ), PREVIOUS );
    }
}

// --- kills, limits and file systems the test makes -----------------------------------

// A square board with aRows x aRows small holes: a scene of about 2.5 MB for 30 rows.
void HoleGrid( const fs::path& aDir, int aRows = 30 )
{
    WriteText( aDir / "grid.emn", HoleGridBoard( BOARD_HEADER, aRows ) );
    CopyFixture( aDir, "boardmesh/tiny.emp", "grid.emp" );
}

// The size of the file aPid writes without a name in aDir (its descriptor shows
// the directory and "(deleted)"), or -1 while there is none.
long long UnnamedFileSize( pid_t aPid, const fs::path& aDir )
{
    // Watching from outside needs no help from the program: /proc lists each open descriptor as a
    // link. The error code version of the iterator gives an empty range if the process has already
    // ended, and the function then returns -1.
    const fs::path  fds = fs::path( "/proc" ) / std::to_string( aPid ) / "fd";
    std::error_code ec;

    for( const auto& entry : fs::directory_iterator( fds, ec ) )
    {
        const std::string to = fs::read_symlink( entry.path(), ec ).string();
        struct stat       info;

        // The kernel shows resolved paths, so aDir must be canonical or the prefix never matches.
        // The added slash keeps a sibling such as work2 from matching work. stat on the /proc
        // entry follows it to the open file, which gives the size although no name for it exists.
        if( !ec && to.rfind( aDir.string() + "/", 0 ) == 0
            && to.find( "(deleted)" ) != std::string::npos && stat( entry.path().c_str(), &info ) == 0 )
        {
            return info.st_size;
        }
    }

    return -1;
}

TEST( Kills, AKilledRunLeavesTheOldSceneOrTheNewOneWholeAndNothingElse )
{
    SCRATCH reference;
    HoleGrid( reference.work );
    const RUN complete = reference.Run( BOARDMESH, { "-f", "grid.emn" }, Closed() );
    ASSERT_EQ( complete.status, 0 ) << complete.err;
    // The complete scene serves twice: as the only new content allowed after a kill, and for its
    // size, from which the moments of the kills are worked out.
    const std::string scene = ReadText( reference.work / "grid.wrl" );

    SCRATCH dir;
    HoleGrid( dir.work );
    const fs::path target = dir.work / "grid.wrl";
    // Needed by UnnamedFileSize, which compares with the path as the kernel reports it. If the
    // scratch tree is reached through a link, the plain path would find nothing.
    const fs::path work = fs::canonical( dir.work );
    int            killed = 0;

    // Killed when the scene being written has reached a share of its size:
    // just begun, a quarter, half, three quarters, all but its end.
    for( const double share : { 0.0, 0.25, 0.5, 0.75, 0.99 } )
    {
        SCOPED_TRACE( share );
        // Set back for each round, because the run before may have finished and put the new scene
        // there. Without this a later round could not tell an untouched target from a replaced
        // one.
        WriteText( target, PREVIOUS );
        const std::vector<std::string> before = dir.List();

        STARTED_PROGRAM started( BOARDMESH, { "-f", "grid.emn" }, dir.work, Closed() );

        while( started.Running() )
        {
            // While there is no unnamed file the size is -1, which is below even a share of 0, so
            // the kill waits until writing has begun. For a scene of 2500000 bytes the share 0.25
            // means a kill once 625000 bytes are there.
            if( UnnamedFileSize( started.Pid(), work ) >= static_cast<long long>( share * scene.size() ) )
            {
                // SIGKILL cannot be caught, so no code of the program gets to tidy up. Only a file
                // that has no name, or a replacement done in one step, can leave the directory as
                // the checks below want it.
                kill( started.Pid(), SIGKILL );
                break;
            }

            std::this_thread::sleep_for( std::chrono::microseconds( 200 ) );
        }

        const RUN run = started.Wait();
        killed += run.signalled ? 1 : 0;

        const std::string text = ReadText( target );
        // The texts are compared inside EXPECT_TRUE, so that a failure prints the size and not two
        // scenes of megabytes. A size between the two points to a target that was written in
        // place.
        EXPECT_TRUE( text == PREVIOUS || text == scene ) << text.size() << " bytes";
        EXPECT_EQ( dir.List(), before );
    }

    // a run may outpace the watcher on a busy machine, but not most of them
    EXPECT_GE( killed, 3 ) << "too few runs were killed while writing";
}

TEST( Limits, UnderAMemoryLimitTheSceneIsWholeOrNotWritten )
{
#if defined( __SANITIZE_ADDRESS__ )
    GTEST_SKIP() << "the address sanitizer cannot run within an address space limit";
#endif
    // large enough for the layers to be drawn and written on several threads
    constexpr int ROWS = 60;
    SCRATCH       reference;
    HoleGrid( reference.work, ROWS );
    ASSERT_EQ( reference.Run( BOARDMESH, { "-f", "grid.emn" }, Closed() ).status, 0 );
    const std::string scene = ReadText( reference.work / "grid.wrl" );

    SCRATCH dir;
    HoleGrid( dir.work, ROWS );
    const fs::path target = dir.work / "grid.wrl";
    bool           outOfMemory = false;
    bool           written = false;

    // The limits start at the program's own start-up size (its libraries, Open
    // CASCADE among them), found first, and go up in small steps from there.
    const long startup = StartupMegabytes( BOARDMESH, dir.work );
    ASSERT_GT( startup, 0 ) << "boardmesh does not start under any limit";

    // Fine steps where the board's own memory runs out, coarse ones where
    // the threads' does (each may reserve an arena of 64 MB), and at last
    // room for all of them.
    std::vector<long> limits;

    // A start-up size of 200 MB gives limits of 200, 204, 208 and so on up to 2248 MB. The low end
    // is meant to make the run fail and the high end to let it finish; the two flags checked after
    // the loop hold the list to that.
    for( const long more : { 0, 4, 8, 12, 16, 24, 32, 64, 128, 256, 512, 2048 } )
        limits.push_back( startup + more );

    for( const long megabytes : limits )
    {
        SCOPED_TRACE( std::to_string( megabytes ) + " MB" );
        WriteText( target, PREVIOUS );
        const std::vector<std::string> before = dir.List();

        RUN_OPTIONS limited = Closed();
        // The shift turns megabytes into bytes: 300 becomes 314572800.
        limited.memoryLimit = megabytes << 20;
        const RUN run = dir.Run( BOARDMESH, { "-f", "grid.emn" }, limited );

        ASSERT_FALSE( run.timedOut );
        // Running out of memory must end in an error the program reports itself. An uncaught
        // exception would abort it, which counts as a signal here.
        ASSERT_FALSE( run.signalled ) << "killed by signal " << run.status - 128 << "\n" << run.err;

        if( run.status == 0 )
        {
            written = true;
            EXPECT_TRUE( ReadText( target ) == scene ) << "a scene reported written is not whole";
        }
        else
        {
            // The flag gathers over all limits, so a single failed run need not name the cause,
            // but at least one must. A run that shows the raw exception name fails at once, at
            // whichever limit.
            outOfMemory = outOfMemory || run.err.find( "out of memory" ) != std::string::npos;
            EXPECT_EQ( run.err.find( "bad_alloc" ), std::string::npos ) << "said in words:\n" << run.err;
            EXPECT_EQ( ReadText( target ), PREVIOUS );
        }

        EXPECT_EQ( dir.List(), before );
    }

    EXPECT_TRUE( outOfMemory ) << "no limit was low enough for the run to fail for want of memory";
    EXPECT_TRUE( written ) << "no limit was high enough for the scene";
}

// Runs aBody in a child process with a mount namespace of its own, so that the
// file systems it mounts are nobody else's and go with it. Returns the body's
// report: empty when every check held, "SKIP: why" when no namespace can be had.
std::string InPrivateMountNamespace( const std::function<std::string()>& aBody )
{
    // The namespace belongs to the process that calls unshare, so this is done in a child and the
    // test program keeps its own mounts. The body returns its findings as text, because failures
    // recorded by gtest inside a child would not reach the parent.
    return InChildProcess(
            [&aBody]() -> std::string
            {
                // A new namespace starts as a copy whose mounts may still be shared with the old
                // one. Making everything under / private, before anything is mounted, stops later
                // mounts from spreading back to the machine. Both calls need privileges, and a
                // refusal is reported as a reason to skip.
                if( unshare( CLONE_NEWNS ) != 0
                    || mount( nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr ) != 0 )
                {
                    return std::string( "SKIP: no private mount namespace here (" ) + std::strerror( errno ) + ")";
                }

                return aBody();
            } );
}

// A fresh tmpfs of aBytes on aDir, in the namespace of the caller; "" or why not.
std::string MountTmpfs( const fs::path& aDir, long aBytes )
{
    // The mode lets anyone write at the top of the new file system, like the 0777 of work/, whose
    // own mode is hidden by the mount. The first argument of mount is just a label, as tmpfs has
    // no device.
    const std::string options = "size=" + std::to_string( aBytes ) + ",mode=0777";

    if( mount( "idffault", aDir.c_str(), "tmpfs", 0, options.c_str() ) != 0 )
        return std::string( "SKIP: no tmpfs (" ) + std::strerror( errno ) + ")";

    return std::string();
}

// Fills the file system of aDir to the last byte.
void FillUp( const fs::path& aDir )
{
    // Whole blocks take most of the space quickly and single bytes then use up what a block no
    // longer fits into. A file system of 64 KB holds at most 16 blocks of 4096 bytes. Inputs and
    // the older result must be in place before the call, since nothing can be added afterwards.
    const int         fd = open( ( aDir / "filler" ).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
    const std::string block( 4096, 'f' );

    while( write( fd, block.data(), block.size() ) == static_cast<ssize_t>( block.size() ) )
    {
    }

    while( write( fd, "f", 1 ) == 1 )
    {
    }

    close( fd );
}

TEST( FileSystems, AFullDiskAndADeviceNodeKeepWhatIsThere )
{
    SCRATCH     dir;
    std::string report = InPrivateMountNamespace(
            [&dir]() -> std::string
            {
                std::string failures;

                for( const WRITER& writer : AllOutputs() )
                {
                    for( const bool device : { false, true } )
                    {
                        const std::string name = std::string( writer.name )
                                                 + ( device ? " device: " : " full: " );
                        // A fresh file system is laid over work/ for each round and hides what the
                        // directory held, so one round cannot disturb the next. The inputs must
                        // therefore be prepared after this line. It must be large enough for them
                        // and small enough to fill at once.
                        const std::string mounted = MountTmpfs( dir.work, 64 << 10 );

                        if( !mounted.empty() )
                            return mounted;

                        if( writer.prepare )
                            writer.prepare( dir.work );

                        const fs::path target = dir.work / writer.target;
                        std::string    expected;

                        if( device )
                        {
                            // the null device's numbers, on a file system that lives only here
                            if( mknod( target.c_str(), S_IFCHR | 0666, makedev( 1, 3 ) ) != 0 )
                                return std::string( "SKIP: no device nodes here (" ) + std::strerror( errno ) + ")";

                            expected = "Could not open file '" + writer.target + "': Not a regular file\n";
                        }
                        else
                        {
                            // The older result is stored while there is still room, then the rest
                            // is filled. The program can read its input and open a new file, but
                            // finds no space for the data, so the error comes while writing and
                            // not on opening.
                            WriteText( target, PREVIOUS );
                            FillUp( dir.work );
                            expected = "Could not write file '" + writer.target
                                       + "': No space left on device\n";
                        }

                        const std::vector<std::string> before = dir.List();
                        const RUN                      run = RunWriter( dir, writer );
                        struct stat                    info;
                        // lstat describes the entry itself. Together with the device numbers below
                        // it proves that the node is still the same kind of node and has not been
                        // replaced by a file or a link.
                        const bool                     there = lstat( target.c_str(), &info ) == 0;

                        // Inside the child the checks add lines to a text, each starting with the
                        // writer and the kind of target. The loop goes on after a failure, so one
                        // report shows all the targets that went wrong.
                        if( run.signalled || run.timedOut || run.status == 0 )
                            failures += name + "status " + std::to_string( run.status ) + "\n";

                        if( run.err.find( expected ) == std::string::npos )
                            failures += name + "message: " + run.err + "\n";

                        if( device && !( there && S_ISCHR( info.st_mode ) && info.st_rdev == makedev( 1, 3 ) ) )
                            failures += name + "the device node was touched\n";

                        if( !device && ReadText( target ) != PREVIOUS )
                            failures += name + "the older file was lost\n";

                        if( dir.List() != before )
                            failures += name + "a file was left behind\n";

                        // Takes the mount away so that the next round starts from the plain
                        // directory. The early returns do without it, because the mounts go when
                        // the child and its namespace end.
                        umount( dir.work.c_str() );
                    }
                }

                return failures;
            } );

    // The prefix has six characters, so substr( 6 ) leaves the reason alone. Skipping has to
    // happen here in the test's own process; the child can only ask for it.
    if( report.rfind( "SKIP: ", 0 ) == 0 )
        GTEST_SKIP() << report.substr( 6 );

    EXPECT_EQ( report, "" );
}

// --- one verdict for every format ---------------------------------------------------

// The tiny board or its library with lines aFirst..aLast (1-based) replaced by aText.
std::string TinyWith( const char* aFile, int aFirst, int aLast, const std::string& aText )
{
    // aText goes in once, at aFirst, and the lines of the range are left out. Replacing 7 to 11 by
    // two records shortens the board by three lines. With 0 and 0 no line number matches, so the
    // text comes back unchanged, which is how the table obtains the good board and library.
    std::istringstream in( ReadText( FIXTURES / "boardmesh" / aFile ) );
    std::string        line, text;

    for( int n = 1; std::getline( in, line ); ++n )
    {
        if( n == aFirst )
            text += aText + "\n";

        if( n < aFirst || n > aLast )
            text += line + "\n";
    }

    return text;
}

// Each entry carries both complete input files, one of them usually unchanged. The message must
// appear exactly once in the log. Whether skipped is null decides between the two verdicts: null
// wants status 1 and the old output, a name wants status 0 and an output without it.
struct SCENE_FAULT
{
    const char* name;
    std::string board;   // b.emn
    std::string library; // b.emp
    const char* message;
    const char* skipped; // a name drawn nowhere; null: the board is refused
};

const std::vector<SCENE_FAULT>& SceneFaults()
{
    const std::string board = TinyWith( "tiny.emn", 0, 0, "" );
    const std::string library = TinyWith( "tiny.emp", 0, 0, "" );
    const auto        boardWith = [&]( int aFirst, int aLast, const std::string& aText ) {
        return TinyWith( "tiny.emn", aFirst, aLast, aText );
    };
    const auto libraryWith = [&]( int aFirst, int aLast, const std::string& aText ) {
        return TinyWith( "tiny.emp", aFirst, aLast, aText );
    };

    static const std::vector<SCENE_FAULT> faults = {
        { "HoleCoveringTheBoard", boardWith( 14, 14, "100 2 3 NPTH BOARD MTG UNOWNED" ), library,
          "Cannot draw the hole of diameter 100 at (2, 3) in the board: it covers the whole board",
          nullptr },
        { "OutlinePointBeyondFloat", boardWith( 9, 9, "0 3.5e38 6 0" ), library,
          "Cannot draw the board outline: point (3.5e+38, 6) is beyond what VRML can hold", nullptr },
        { "Thickness1e300", boardWith( 6, 6, "1e300" ), library,
          "Cannot draw the board: thickness 1e+300 is beyond what VRML can hold", nullptr },
        // a circle whose point lies 1e160 from its centre: the board, a cut-out
        { "BoardCircle1e160", boardWith( 7, 11, "0 5 3 0\n0 1e160 3 360" ), library,
          "Cannot draw the board outline: too many segments", nullptr },
        { "CutoutCircle1e160", boardWith( 11, 11, "0 0 0 0\n1 5 3 0\n1 1e160 3 360" ), library,
          "Cannot draw cut-out 1 of the board outline: too many segments", nullptr },
        // parts the scene skips by name; the rest is drawn
        { "Rotation1e308", boardWith( 18, 18, "6 3 0.5 1e308 TOP PLACED" ), library,
          "Cannot draw outline 'BLOCK_B1' of component 'U1': rotation 1e+308 is beyond what VRML "
          "can hold; skipping it",
          "U1" },
        { "PlacementBeyondFloat", boardWith( 18, 18, "-3.5e38 3 0.5 0 TOP PLACED" ), library,
          "component 'U1': x -3.5e+38 is beyond what VRML can hold; skipping it", "U1" },
        { "LibraryPointBeyondFloat", board, libraryWith( 7, 7, "0 3.5e38 -0.5 0" ),
          "component 'U1': point (3.5e+38, -0.5) is beyond what VRML can hold; skipping it", "U1" },
        { "OutlineHeightBeyondFloat", board, libraryWith( 5, 5, "BLOCK B1 MM 3.5e38" ),
          "component 'U1': top 3.5e+38 is beyond what VRML can hold; skipping it", "U1" },
        { "LibraryCircle1e160", board, libraryWith( 6, 10, "0 0 0 0\n0 1e160 0 360" ),
          "Cannot draw outline 'BLOCK_B1' of component 'U1'; skipping it", "U1" },
        { "OtherOutlineCircle1e160",
          boardWith( 16, 16,
                     ".OTHER_OUTLINE ECAD\nOO1 1.0 TOP\n0 5 3 0\n0 1e160 3 360\n"
                     ".END_OTHER_OUTLINE\n.PLACEMENT" ),
          library, "Cannot draw other outline 'OO1'; skipping it", "OO1" },
    };

    return faults;
}

// Each name serves as the file extension, as the end of the case name and as the key in
// ExpectSoundOutput. That function takes whatever it does not recognise for binary STL, so a
// format added here needs a branch there as well.
const char* const SCENE_FORMATS[] = { "wrl", "glb", "gltf", "step", "stl" };

// What a written output of aFormat must never hold: a number no reader takes,
// or the name of a part the scene skipped.
void ExpectSoundOutput( const std::string& aFormat, const std::string& aText, const char* aSkipped )
{
    if( aFormat == "wrl" )
    {
        // Only "nan" is searched for, because "inf" also occurs in the field name info of the
        // scene's WorldInfo. The space after the name in the next check keeps U1 from matching a
        // longer name such as U10.
        EXPECT_EQ( aText.find( "nan" ), std::string::npos );
        EXPECT_EQ( aText.find( std::string( "DEF " ) + aSkipped + " " ), std::string::npos );
    }
    else if( aFormat == "glb" || aFormat == "gltf" )
    {
        // JSON has no spelling for infinity or not-a-number, and writers may put null in their
        // place, so null is looked for too. The BOARD check below makes sure that skipping one
        // part has not lost the rest.
        for( const char* bad : { "null", "nan", "inf" } )
            EXPECT_EQ( aText.find( bad ), std::string::npos ) << bad;

        EXPECT_EQ( aText.find( std::string( "\"name\":\"" ) + aSkipped + "\"" ), std::string::npos );
        EXPECT_NE( aText.find( "\"name\":\"BOARD\"" ), std::string::npos );
    }
    else if( aFormat == "step" )
    {
        for( const char* bad : { "NAN", "INF" } )
            EXPECT_EQ( aText.find( bad ), std::string::npos ) << bad;

        EXPECT_EQ( aText.find( std::string( "'" ) + aSkipped + "'" ), std::string::npos );
        EXPECT_NE( aText.find( "NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','BOARD'" ), std::string::npos );
    }
    else
    {
        // binary STL: the header, the count, 50 bytes a triangle, every number finite
        ASSERT_GE( aText.size(), 84u );
        // The count is copied out because the text's bytes need not be aligned for an integer. It
        // is taken in the machine's own byte order, which matches STL's on little-endian machines.
        std::uint32_t count = 0;
        std::memcpy( &count, aText.data() + 80, 4 );
        // 84 bytes are the 80 of the header and the 4 of the count; a triangle has 12 floats, 48
        // bytes, and 2 more. Two triangles make 184 bytes. The exact size must hold before the
        // loop reads, or it could run past the end of a cut-off file.
        ASSERT_EQ( aText.size(), 84u + 50u * count );
        EXPECT_GT( count, 0u );

        for( std::size_t t = 0; t < count; ++t )
        {
            // The twelve numbers are the normal and three corners. Number 3 of triangle 2 lies at
            // 84 + 100 + 12 = 196. The bound of 1e6 is far above any size on the tiny board, so a
            // huge but finite value left over from a part that should be skipped is caught too.
            for( int k = 0; k < 12; ++k )
            {
                float value = 0.0f;
                std::memcpy( &value, aText.data() + 84 + 50 * t + 4 * k, 4 );
                ASSERT_TRUE( std::isfinite( value ) ) << "triangle " << t;
                ASSERT_LT( std::fabs( value ), 1e6f ) << "triangle " << t;
            }
        }
    }
}

class SCENE_FAULTS : public ::testing::TestWithParam<std::tuple<size_t, size_t>>
{
};

// The same board gives the same verdict in every format: a board the scene
// refuses is written nowhere (exit 1, the older file kept), a part it skips
// is named and drawn in no output.
TEST_P( SCENE_FAULTS, EveryFormatGivesTheScenesVerdict )
{
    // The first index picks the fault and the second the format, in the order in which Combine is
    // given its ranges. The name generator reads the tuple the same way.
    const SCENE_FAULT& fault = SceneFaults()[std::get<0>( GetParam() )];
    const std::string  format = SCENE_FORMATS[std::get<1>( GetParam() )];
    const std::string  output = "b." + format;
    SCRATCH            dir;

    WriteText( dir.work / "b.emn", fault.board );
    WriteText( dir.work / "b.emp", fault.library );
    // An older output lies there in both verdicts, so a refused board must keep it and a drawn one
    // must replace it.
    WriteText( dir.work / output, PREVIOUS );

    const RUN run = dir.Run( BOARDMESH, { "-f", "b.emn", "-o", output }, Closed() );

    ASSERT_FALSE( run.timedOut );
    ASSERT_FALSE( run.signalled ) << "killed by signal " << run.status - 128 << "\n" << run.err;
    EXPECT_NE( run.err.find( fault.message ), std::string::npos ) << run.err;
    // said once, however many outputs share the scene
    EXPECT_EQ( run.err.find( fault.message ), run.err.rfind( fault.message ) ) << run.err;
    // The literal list works because .emn and .emp sort before all the formats used. It also
    // demands that an output stands alone: a glTF file with its buffer in a second file beside it
    // would fail here.
    EXPECT_EQ( dir.List(), ( std::vector<std::string>{ "b.emn", "b.emp", output } ) );

    if( !fault.skipped )
    {
        EXPECT_EQ( run.status, 1 ) << run.err;
        EXPECT_NE( run.err.find( "No scene written: the board could not be drawn" ),
                   std::string::npos )
                << run.err;
        // A refusal must also not have begun the output: the older text is still there byte for
        // byte.
        EXPECT_EQ( ReadText( dir.work / output ), PREVIOUS );
        return;
    }

    EXPECT_EQ( run.status, 0 ) << run.err;
    ExpectSoundOutput( format, ReadText( dir.work / output ), fault.skipped );
}

// Every fault is paired with every format, 11 by 5, which makes 55 cases. A case is named like
// Thickness1e300_step.
INSTANTIATE_TEST_SUITE_P( Formats, SCENE_FAULTS,
                          ::testing::Combine( ::testing::Range( size_t( 0 ), SceneFaults().size() ),
                                              ::testing::Range( size_t( 0 ),
                                                                std::size( SCENE_FORMATS ) ) ),
                          []( const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& aInfo )
                          {
                              return std::string( SceneFaults()[std::get<0>( aInfo.param )].name )
                                     + "_" + SCENE_FORMATS[std::get<1>( aInfo.param )];
                          } );

// Under an address space limit every format is written whole or not at all,
// and a run that ran out of memory says so; Open CASCADE's own allocation
// failures included.
TEST( Limits, UnderAMemoryLimitEveryFormatIsWholeOrNotWritten )
{
#if defined( __SANITIZE_ADDRESS__ )
    GTEST_SKIP() << "the address sanitizer cannot run within an address space limit";
#endif
    constexpr int ROWS = 60;

    // The text after STEP's header (which holds the time of writing).
    auto body = []( const std::string& aFormat, const std::string& aText ) {
        // If the marker is missing, find returns npos and min turns it into the size, so substr
        // gives an empty text where npos itself would make it throw. A damaged output then
        // compares as unequal to the reference.
        return aFormat == "step" ? aText.substr( std::min( aText.size(), aText.find( "DATA;" ) ) )
                                 : aText;
    };

    for( const char* format : { "glb", "step", "stl" } )
    {
        SCOPED_TRACE( format );
        const std::string output = std::string( "grid." ) + format;
        SCRATCH           reference;
        HoleGrid( reference.work, ROWS );
        ASSERT_EQ( reference.Run( BOARDMESH, { "-f", "grid.emn", "-o", output }, Closed() ).status, 0 );
        const std::string whole = body( format, ReadText( reference.work / output ) );

        SCRATCH dir;
        HoleGrid( dir.work, ROWS );
        // Measured anew for each format with the directory already laid out, as the offsets in the
        // loop below count from it.
        const long startup = StartupMegabytes( BOARDMESH, dir.work );
        ASSERT_GT( startup, 0 ) << "boardmesh does not start under any limit";

        bool outOfMemory = false;
        bool written = false;

        for( const long more : { 0, 8, 16, 32, 64, 128, 256, 2048 } )
        {
            SCOPED_TRACE( std::to_string( startup + more ) + " MB" );
            WriteText( dir.work / output, PREVIOUS );
            const std::vector<std::string> before = dir.List();

            RUN_OPTIONS limited = Closed();
            limited.memoryLimit = ( startup + more ) << 20;
            const RUN run = dir.Run( BOARDMESH, { "-f", "grid.emn", "-o", output }, limited );

            ASSERT_FALSE( run.timedOut );
            ASSERT_FALSE( run.signalled ) << "killed by signal " << run.status - 128 << "\n" << run.err;

            if( run.status == 0 )
            {
                written = true;
                // For STEP this compares only what follows the header, as the time of writing
                // differs from run to run. The comparison stands inside EXPECT_TRUE to keep large
                // outputs out of the log.
                EXPECT_TRUE( body( format, ReadText( dir.work / output ) ) == whole )
                        << "an output reported written is not whole";
            }
            else
            {
                // (what the reader says of its own memory is the reader's)
                const std::string said = run.err.substr(
                        std::min( run.err.size(), run.err.find( "Writing file" ) ) );
                // Only the log from "Writing file" on is judged. A run that fails before that has
                // no such text, min turns npos into the size, and the empty rest counts neither
                // for nor against it.
                outOfMemory = outOfMemory || said.find( "out of memory" ) != std::string::npos;
                EXPECT_EQ( said.find( "bad_alloc" ), std::string::npos ) << run.err;
                EXPECT_EQ( ReadText( dir.work / output ), PREVIOUS );
            }

            EXPECT_EQ( dir.List(), before );
        }

        EXPECT_TRUE( outOfMemory ) << "no limit was low enough for the run to fail for want of memory";
        EXPECT_TRUE( written ) << "no limit was high enough for the output";
    }
}

// glTF's buffer waits beside its output, so a full /tmp costs nothing; STEP
// is written through the output's own descriptor, so it needs no /proc.
TEST( FileSystems, NeitherAFullTmpNorAMissingProcStopsAnOutput )
{
    // The work directory must lie outside /tmp, which is covered here: beside the test.
    const fs::path work = fs::absolute( "faults-full-tmp-" + std::to_string( getpid() ) );

    // A file system mounted over /tmp would hide the program and its board
    // when the build itself lies there (a checkout under /tmp).
    for( const fs::path& needed : { work.parent_path(), fs::path( BOARDMESH ) } )
    {
        // Links are followed first, so a build reached through a link into /tmp is recognised. The
        // weak form accepts paths that do not exist in full. The comparison with a closing slash
        // keeps a directory like /tmpfiles from counting as /tmp.
        const std::string real = fs::weakly_canonical( needed ).string();

        if( real == "/tmp" || real.rfind( "/tmp/", 0 ) == 0 )
            GTEST_SKIP() << "the build lies under /tmp (" << real << "), which this test covers";
    }

    // Made after the checks above, so that a skipped test leaves no directory behind.
    fs::create_directories( work );
    TinyBoard( work );

    std::string report = InPrivateMountNamespace(
            [&work]() -> std::string
            {
                std::string failures;
                const std::string tmp = MountTmpfs( "/tmp", 64 << 10 );

                if( !tmp.empty() )
                    return tmp;

                // From here on anything the program tries to store in /tmp fails for want of
                // space, while work/ still has room.
                FillUp( "/tmp" );

                for( const char* output : { "t.glb", "t.gltf", "t.stl", "t.step" } )
                {
                    const RUN run = RunProgram( BOARDMESH, { "-f", "tiny.emn", "-o", output }, work,
                                                Closed() );

                    // The status is not enough: a component that cannot be drawn is skipped with
                    // status 0, and only the message tells. The file check catches a run that
                    // reports success and writes nothing.
                    if( run.status != 0 || run.err.find( "Cannot draw" ) != std::string::npos
                        || !fs::is_regular_file( work / output ) )
                    {
                        failures += std::string( output ) + " with /tmp full: " + run.setupError
                                    + run.err + "\n";
                    }
                }

                umount( "/tmp" );

#if defined( __SANITIZE_ADDRESS__ )
                // the leak checker itself reads /proc at exit
                return failures;
#endif
                // no /proc at all: an empty file system over it
                const std::string proc = MountTmpfs( "/proc", 64 << 10 );

                if( !proc.empty() )
                    return proc;

                // Uses a new name, p.step, because t.step from the loop above is still there and
                // could be mistaken for the result of this run.
                const RUN run = RunProgram( BOARDMESH, { "-f", "tiny.emn", "-o", "p.step" }, work,
                                            Closed() );

                // This mark closes a STEP file, so finding it shows that the text was written to
                // its end.
                if( run.status != 0
                    || ReadText( work / "p.step" ).find( "END-ISO-10303-21;" ) == std::string::npos )
                {
                    failures += "STEP without /proc: " + run.setupError + run.err + "\n";
                }

                umount( "/proc" );
                return failures;
            } );

    std::error_code ec;
    // Runs in the parent, after the child with its mounts has gone, and before the skip, which
    // leaves the function. Passing an error code keeps a failed removal from throwing and hiding
    // the report.
    fs::remove_all( work, ec );

    if( report.rfind( "SKIP: ", 0 ) == 0 )
        GTEST_SKIP() << report.substr( 6 );

    EXPECT_EQ( report, "" );
}
} // namespace
