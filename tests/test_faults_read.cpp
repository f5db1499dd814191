/*
 * Reading faults, end to end on the built boardmesh: numbers with a decimal
 * comma, files that are no IDF 2.0/3.0 text (IDF 4.0, a byte-order mark, a
 * panel, binary data, endless lines), junk after the header, and libraries
 * beside the board under other names. Each run must end with the true
 * message, a bounded log, and no scene where the board was refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path     FIXTURES( IDF_FIXTURES );
const char* const  BOARDMESH = BOARDMESH_PATH;

std::string Fixture( const std::string& aName )
{
    return ReadText( FIXTURES / "parser" / aName );
}

/// aText with its first aFrom replaced by aTo; the fixture must hold aFrom.
std::string Replaced( std::string aText, const std::string& aFrom, const std::string& aTo )
{
    const size_t at = aText.find( aFrom );

    if( at == std::string::npos )
        throw std::runtime_error( "fixture lacks: " + aFrom );

    return aText.replace( at, aFrom.size(), aTo );
}

std::string Board()
{
    return Fixture( "min.emn" );
}

std::string Library()
{
    return Fixture( "min.emp" );
}

// the header of the fixture board, and what follows it
std::string HeaderThen( const std::string& aRest )
{
    const std::string board = Board();
    return board.substr( 0, board.find( ".BOARD_OUTLINE" ) ) + aRest;
}

/// A file of aSize bytes: aPrefix, then NUL bytes, which take no room on the disk.
void SparseFile( const fs::path& aPath, const std::string& aPrefix, off_t aSize )
{
    WriteText( aPath, aPrefix );

    if( truncate( aPath.c_str(), aSize ) != 0 )
        throw std::runtime_error( "truncate " + aPath.string() );
}

struct READ_FAULT
{
    const char*                        name;
    std::map<std::string, std::string> files; // written into the run's directory
    std::function<void( const fs::path& )> setup; // more files, or null
    std::vector<std::string>           args;
    int                                status;
    const char*                        output;  // the scene the run writes (0) or must not (1)
    std::vector<std::string>           expect;  // parts of standard error
    std::vector<std::string>           absent;  // texts standard error must not hold
    size_t                             mostErr; // bytes of standard error, at most
};

void PrintTo( const READ_FAULT& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

const std::string QUOTED_SECTION =
        Replaced( Board(), ".BOARD_OUTLINE UNOWNED", "\".BOARD_OUTLINE\" ECAD" );

const READ_FAULT CASES[] = {
    // --- a decimal comma changes the number it ends ----------------------------------
    { "DecimalCommaRefused",
      { { "b.emn", Board() },
        { "b.emp", Replaced( Library(), "0 1 0.6 0", "0 2.45 -1,95 0" ) } },
      nullptr, { "-f", "b.emn" }, 1, "b.wrl",
      { "decimal comma in a number: '-1,95' (Y value, RECORD 3, FIELD 3 of COMPONENT OUTLINE); "
        "the decimal mark of IDF numbers is a point\n* line: '0 2.45 -1,95 0'\n"
        "* file position: 138\n* file: b.emp, line 8\n"
        "* lenient reading (--lenient) would repair this: decimal comma read as a decimal point" },
      {}, 4096 },
    { "DecimalCommaReadLeniently",
      { { "b.emn", Replaced( Board(), "10 20 0 90", "10,5 20 0 90" ) },
        { "b.emp", Replaced( Library(), "0 1 0.6 0", "0 2.45 -1,95 0" ) } },
      nullptr, { "-f", "b.emn", "--lenient" }, 0, "b.wrl",
      { "b.emp line 8: decimal comma read as a decimal point (first: '-1,95' (Y value, RECORD 3, "
        "FIELD 3 of COMPONENT OUTLINE))\n",
        "b.emn line 15: decimal comma read as a decimal point (first: '10,5' (X value "
        "(PLACEMENT RECORD 3)))\n" },
      { "Failed" }, 4096 },
    { "DecimalCommaInTheBoardThickness",
      { { "b.emn", Replaced( Board(), "\n1.6\n", "\n1,6\n" ) }, { "b.emp", Library() } },
      nullptr, { "-f", "b.emn", "--check" }, 1, "b.wrl",
      { "decimal comma in a number: '1,6' (board thickness)", "* file: b.emn, line 6" }, {}, 4096 },

    // --- files that are no IDF 2.0/3.0 text --------------------------------------------
    { "Idf4Refused",
      { { "b.emn", "/*****/\n/* Board Part */\n/*****/\nIDF_Header (\nVersion (\"4.0\"),\n"
                   "Creation_Date_Time (\"1998/06/05.10:00:00\"),\n" } },
      nullptr, { "-f", "b.emn" }, 1, "b.wrl",
      { "invalid IDF file\n* IDF 4.0 files are not supported; this reads IDF 2.0 and 3.0\n"
        "* file: b.emn, line 1" },
      { "first line must be .HEADER" }, 4096 },
    { "ByteOrderMarkRefused",
      { { "b.emn", "\xEF\xBB\xBF" + Board() }, { "b.emp", Library() } },
      nullptr, { "-f", "b.emn" }, 1, "b.wrl",
      { "the file starts with a UTF-8 byte-order mark (bytes EF BB BF)",
        "* lenient reading (--lenient) would repair this: UTF-8 byte-order mark at the start of "
        "the file skipped" },
      { "first line must be .HEADER" }, 4096 },
    { "ByteOrderMarkSkippedLeniently",
      { { "b.emn", "\xEF\xBB\xBF" + Board() }, { "b.emp", "\xEF\xBB\xBF" + Library() } },
      nullptr, { "-f", "b.emn", "--lenient" }, 0, "b.wrl",
      { "b.emp line 1: UTF-8 byte-order mark at the start of the file skipped\n",
        "b.emn line 1: UTF-8 byte-order mark at the start of the file skipped\n" },
      { "Failed" }, 4096 },
    { "PanelRefusedNamingItsBoards",
      { { "p.emn", ".HEADER\nPANEL_FILE 3.0 \"G\" 2024/01/01 1\npanel THOU\n.END_HEADER\n"
                   ".PLACEMENT\nsample_board pn-board BOARD\n1700.0 3300.0 0.0 0.0 TOP MCAD\n"
                   "sample_board pn-board BOARD\n14000.0 3300.0 0.0 0.0 BOTTOM MCAD\n"
                   ".END_PLACEMENT\n" } },
      nullptr, { "-f", "p.emn" }, 1, "p.wrl",
      { "PANEL_FILE is not supported (expecting BOARD_FILE)\n"
        "* boards placed on the panel: 'sample_board' (2 times); read each board's own file\n"
        "* file: p.emn, line 2" },
      {}, 4096 },
    // a gigabyte of NUL bytes: refused at its first byte, in a bounded log
    { "GigabyteOfNulBytes", {},
      []( const fs::path& aDir ) { SparseFile( aDir / "b.emn", "", 1L << 30 ); },
      { "-f", "b.emn" }, 1, "b.wrl",
      { "not an IDF text file\n* binary data: a NUL byte in line 1\n* file position: 0\n"
        "* file: b.emn, line 1" },
      {}, 4096 },
    // after the header, a gigabyte without a line end: refused at that line
    { "GigabyteLineAfterTheHeader", {},
      []( const fs::path& aDir )
      {
          SparseFile( aDir / "b.emn", HeaderThen( "" ), 1L << 30 );
          WriteText( aDir / "b.emp", Library() );
      },
      { "-f", "b.emn" }, 1, "b.wrl",
      { "not an IDF text file\n* line 5 is longer than 1048576 bytes, far beyond any IDF record; "
        "the file is not read further\n* file position: 84\n* file: b.emn, line 5" },
      {}, 4096 },
    { "BinaryFirstLine",
      { { "b.emn", std::string( "\x7f" "ELF\x02\x01\x01\x03" ) + "\n" + Board() } },
      nullptr, { "-f", "b.emn" }, 1, "b.wrl",
      { "not an IDF text file\n* the first line of data is not text (binary data)\n" },
      { "ELF\x02" }, 4096 },

    // --- what a message quotes of a line stays short -------------------------------------
    { "HalfMegabyteJunkLineQuotedShort",
      { { "b.emn", HeaderThen( std::string( 500000, 'j' ) + "\n" ) + Board().substr(
                           Board().find( ".BOARD_OUTLINE" ) ) },
        { "b.emp", Library() } },
      nullptr, { "-f", "b.emn", "--check" }, 0, "b.wrl",
      { "unrecognized line skipped: '" + std::string( 400, 'j' ) + "... [499600 more bytes]'" },
      {}, 4096 },

    // --- the true message after the header -------------------------------------------
    { "JunkAfterTheHeader",
      { { "b.emn", HeaderThen( "junk\nmore junk\n" ) }, { "b.emp", Library() } },
      nullptr, { "-f", "b.emn" }, 1, "b.wrl",
      { "invalid IDF file\n* no .BOARD_OUTLINE section: the 2 line(s) after the header start no "
        "section (skipped above)\n* file: b.emn, line 6" },
      { "empty IDF file" }, 8192 },
    { "QuotedSectionNameOnItsOwnLines",
      { { "b.emn", QUOTED_SECTION }, { "b.emp", Library() } },
      nullptr, { "-f", "b.emn" }, 1, "b.wrl",
      { "quoted string where SECTION HEADER expected\n* line: '\".BOARD_OUTLINE\" ECAD'\n"
        "* file position: 84\n* file: b.emn, line 5" },
      {}, 4096 },

    // --- the library beside the board --------------------------------------------------
    { "LibraryInAnotherLetterCase",
      { { "H08a.brd", Board() }, { "H08A.LIB", Library() } },
      nullptr, { "-f", "H08a.brd" }, 0, "H08a.wrl",
      { "[INFO] library file found beside the board: 'H08A.LIB'" },
      { "no associated library", "MISSING OUTLINE" }, 4096 },
    { "LoneLibraryIsNamedWithTheOption",
      { { "board.emn", Board() }, { "library.emp", Library() } },
      nullptr, { "-f", "board.emn" }, 0, "board.wrl",
      { "no associated library file (*.emp)",
        "* library files beside the board: 'library.emp'; name the board's library with -l "
        "(--library)\n" },
      {}, 8192 },
    { "NamedLoneLibraryNeedsNoNotice",
      { { "board.emn", Board() }, { "library.emp", Library() } },
      nullptr, { "-f", "board.emn", "-l", "library.emp" }, 0, "board.wrl", {},
      { "no associated library", "MISSING OUTLINE" }, 4096 },
};

class ReadFaults : public ::testing::TestWithParam<READ_FAULT>
{
};

TEST_P( ReadFaults, EndWithTheTrueMessage )
{
    const READ_FAULT& c = GetParam();
    SCRATCH_DIR       dir;

    for( const auto& [name, text] : c.files )
        WriteText( dir.path / name, text );

    if( c.setup )
        c.setup( dir.path );

    RUN_OPTIONS options;
    options.inputMode = STANDARD_INPUT::CLOSED;
    options.timeLimit = 60;
    const PROGRAM_RUN run = RunProgram( BOARDMESH, c.args, dir.path, options );

    ASSERT_EQ( run.setupError, "" );
    ASSERT_FALSE( run.timedOut );
    ASSERT_FALSE( run.signalled ) << run.err.substr( 0, 4096 );
    EXPECT_EQ( run.status, c.status ) << run.err.substr( 0, 4096 );

    for( const std::string& part : c.expect )
        EXPECT_TRUE( Contains( run.err, part ) ) << "missing: " << part << "\nin:\n"
                                                 << run.err.substr( 0, 8192 );

    for( const std::string& part : c.absent )
        EXPECT_FALSE( Contains( run.err, part ) ) << "present: " << part;

    EXPECT_LE( run.err.size(), c.mostErr ) << run.err.substr( 0, 2048 );

    // a scene only where the board was read and converted
    const bool converted =
            c.status == 0 && std::find( c.args.begin(), c.args.end(), "--check" ) == c.args.end();
    EXPECT_EQ( fs::exists( dir.path / c.output ), converted ) << c.output;
}

INSTANTIATE_TEST_SUITE_P( Boardmesh, ReadFaults, ::testing::ValuesIn( CASES ),
                          []( const ::testing::TestParamInfo<READ_FAULT>& aInfo )
                          { return std::string( aInfo.param.name ); } );


// The NUL gigabyte under an address-space limit a little above the program's
// own start-up size: reading it whole (as it once was) cannot fit.
TEST( ReadFaultsMemory, GigabyteOfNulBytesIsRefusedWithinAFewMegabytes )
{
#if defined( __SANITIZE_ADDRESS__ )
    GTEST_SKIP() << "the address sanitizer cannot run within an address space limit";
#endif

    SCRATCH_DIR dir;
    SparseFile( dir.path / "b.emn", "", 1L << 30 );

    const long startup = StartupMegabytes( BOARDMESH, dir.path );
    ASSERT_GT( startup, 0 ) << "boardmesh does not start under any limit";

    RUN_OPTIONS limited;
    limited.inputMode = STANDARD_INPUT::CLOSED;
    limited.memoryLimit = ( startup + 48 ) << 20;
    const PROGRAM_RUN run = RunProgram( BOARDMESH, { "-f", "b.emn" }, dir.path, limited );

    ASSERT_FALSE( run.signalled ) << run.err;
    EXPECT_EQ( run.status, 1 );
    EXPECT_TRUE( Contains( run.err, "binary data: a NUL byte in line 1" ) ) << run.err;
    EXPECT_FALSE( Contains( run.err, "out of memory" ) ) << run.err;
}
} // namespace
