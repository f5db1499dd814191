// Boards written by other tools, and inputs found by fuzzing ReadFile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "idf_parser.h"
#include "parser_test_util.h"

using namespace IDF3;
using namespace parser_test;

namespace
{

struct CORPUS_BOARD
{
    const char* dir;
    const char* board;
    const char* library;  // the library when it carries another name than the board's .emp
    bool        named;    // the library is named (no convention finds it)
    const char* function; // null: the board reads
    const char* fragment; // part of the diagnostic body, or nothing
    size_t      components;
    size_t      outlines;
};

// Each refusal was checked against the file by hand.
const CORPUS_BOARD CORPUS[] = {
    // cut-out 1 of the board outline runs counter-clockwise and cut-out 2 follows it
    { "allegro162-isol", "ISOL.emn", nullptr, false, "BOARD_OUTLINE::readOutlines",
      "* violation of loop point order rules by Loop Index 1\n", 0, 0 },
    { "allegro163-parallella-gen0", "parallella_gen0.emn", nullptr, false, nullptr, "", 551, 80 },
    { "allegro163-parallella-gen1", "parallella_gen1.emn", nullptr, false, nullptr, "", 581, 88 },
    { "allegro165-beaglebone", "beaglebone.emn", nullptr, false, nullptr, "", 451, 98 },
    // the designator "U?" names several fiducials, on both sides of the board
    { "allegro166-opencellular-psu", "Power_Source_Board_20180717.emn", nullptr, false,
      "IDF3_COMP_OUTLINE_DATA::readPlaceData",
      "* SIDE value has changed from BOTTOM to TOP\n* line: '5535.000    5355.000       0.000     "
      "  0.000  TOP  PLACED'\n", 0, 0 },
    // U8's part number was edited in this copy: one default outline
    { "apd152-icepak-a1", "A1.bdf", "A1.ldf", false, nullptr, "", 813, 175 },
    { "apd152-icepak-a1-lf", "A1.bdf", "A1.ldf", false, nullptr, "", 813, 174 },
    // RECORD 2 of the header is split: its date stands alone on the next line
    { "atx-cra-idf2", "Cra.brd", nullptr, false, "IDF3_BOARD::readBrdHeader",
      "* HEADER section, RECORD 2, FIELD 4: no Date string", 0, 0 },
    { "cr8000-ain", "ain.emn", nullptr, false, nullptr, "", 201, 56 },
    // RECORD 2 of the library header (and of the board header) lacks FIELD 5
    { "eagle-ulp-untitled", "untitled.emn", nullptr, false, "IDF3_BOARD::readLibHeader",
      "* HEADER section, RECORD 2, FIELD 5: no Library File Version number", 0, 0 },
    // IDF 4.0 syntax: no .HEADER record, refused as that version
    { "negative-idf4-board", "idf_v4_test.emn", nullptr, false, "IDF3_BOARD::readBrdHeader",
      "* IDF 4.0 files are not supported; this reads IDF 2.0 and 3.0", 0, 0 },
    { "mgc86-smtflasher-idf2", "mech.brd", "mech.lib", false, nullptr, "", 18, 8 },
    { "pads95-esp", "esp.emn", nullptr, false, nullptr, "", 218, 30 },
    // placements carry no status word after their side
    { "sdrc-test4-orient-idf2", "TEST_4.BRD", "TEST_4.LIB", false, "IDF3_COMP_OUTLINE_DATA::readPlaceData",
      "* violation: no PLACEMENT value in PLACEMENT RECORD 3\n", 0, 0 },
    // .ROUTE_KEEPOUT on layer ALL, which IDF 2.0 does not have
    { "spec-idf2-sample", "idf_v2_test.emn", nullptr, false, "ROUTE_OUTLINE::readData",
      "* violation: IDFv2 allows only TOP/BOTTOM/BOTH; layer was 'ALL'\n", 0, 0 },
    { "spec-idf3-panel", "panel.emn", nullptr, false, "IDF3_BOARD::readBrdHeader",
      "not a board file\n* PANEL_FILE is not supported (expecting BOARD_FILE)\n"
      "* boards placed on the panel: 'sample_board' (2 times)", 0, 0 },
    { "spec-idf3-sample", "board.emn", "library.emp", true, nullptr, "", 11, 5 },
    { "zuken-visula-brd1", "brd_board.emn", nullptr, false, nullptr, "", 61, 20 },
};

fs::path CorpusDir()
{
    return fs::path( IDF_CORPUS ) / "idf";
}

} // namespace


TEST( Corpus, EveryBoardReadsOrNamesItsViolation )
{
    if( !fs::is_directory( CorpusDir() ) )
        GTEST_SKIP() << "no third-party corpus at " << CorpusDir() << " (not part of a clone)";

    size_t listed = 0;

    for( const auto& entry : fs::directory_iterator( CorpusDir() ) )
    {
        if( entry.is_directory() )
            ++listed;
    }

    EXPECT_EQ( listed, std::size( CORPUS ) ) << "a corpus board has no expected outcome";

    for( const CORPUS_BOARD& c : CORPUS )
    {
        SCOPED_TRACE( c.dir );
        std::string path = ( CorpusDir() / c.dir / c.board ).string();
        ASSERT_TRUE( fs::exists( path ) );

        IDF3_BOARD board( SIDE_ECAD );
        OUTCOME    r;

        if( c.library && c.named )
        {
            // no convention leads from this board to its library: it is named
            READ_OPTIONS  options;
            options.library = ( CorpusDir() / c.dir / c.library ).string();
            StderrCapture capture;
            r.ok = board.ReadFile( wxString::FromUTF8( path.c_str() ), options );
            r.error = board.GetErrorText();
            r.stderrText = capture.str();
        }
        else
        {
            r = Read( board, path );
        }

        if( c.function )
        {
            ASSERT_FALSE( r.ok );
            std::string body = BodyAfterFrame( r.error, c.function );
            EXPECT_NE( body.find( c.fragment ), std::string::npos ) << r.error;
            EXPECT_TRUE( board.GetComponents()->empty() );
            EXPECT_TRUE( board.GetComponentOutlines().empty() );
            continue;
        }

        ASSERT_TRUE( r.ok ) << r.error;

        // a library under another name is found beside the board and named
        if( c.library && !c.named )
        {
            const std::string lib = ( CorpusDir() / c.dir / c.library ).string();
            EXPECT_EQ( board.GetLibraryFileName(), lib );
            EXPECT_NE( r.stderrText.find( "[INFO] library file found beside the board: '" + lib
                                          + "'\n" ),
                       std::string::npos );
        }

        EXPECT_EQ( board.GetComponents()->size(), c.components );
        EXPECT_EQ( board.GetComponentOutlines().size(), c.outlines );
        EXPECT_GE( board.GetBoardOutlinesSize(), 1u );
        EXPECT_GT( board.GetBoardThickness(), 0.0 );
        EXPECT_EQ( r.stderrText.find( "no associated library" ), std::string::npos );

        // every placement found its library outline, apart from the one edited part
        int defaults = Count( r.stderrText, "MISSING OUTLINE\n" );
        EXPECT_EQ( defaults, std::string( c.dir ) == "apd152-icepak-a1" ? 1 : 0 );
    }
}


namespace
{
/// Placement records in a board file: the non-blank lines of its .PLACEMENT section, halved.
size_t PlacementsIn( const std::string& aText )
{
    std::istringstream in( aText );
    std::string        line;
    bool               inside = false;
    size_t             records = 0;

    while( std::getline( in, line ) )
    {
        std::string word;
        std::istringstream( line ) >> word;

        for( char& ch : word )
            ch = static_cast<char>( std::toupper( static_cast<unsigned char>( ch ) ) );

        if( word == ".PLACEMENT" )
            inside = true;
        else if( word == ".END_PLACEMENT" )
            inside = false;
        else if( inside && !word.empty() && line[0] != '#' )
            ++records;
    }

    return records / 2;
}

struct LENIENT_BOARD
{
    const char*              dir;
    const char*              board;
    const char*              function; // null: the board reads
    const char*              fragment; // part of the diagnostic body, or nothing
    size_t                   components;
    size_t                   outlines;
    std::vector<std::string> repairs;  // each warned exactly once
};

// What lenient reading makes of the boards that strict reading refuses.
const LENIENT_BOARD LENIENT[] = {
    { "allegro162-isol", "ISOL.emn", nullptr, "", 174, 62, { "wrongly wound loop re-wound" } },
    { "allegro166-opencellular-psu", "Power_Source_Board_20180717.emn", nullptr, "", 1099, 257,
      { "wrongly wound loop re-wound",
        "designator 'U?' repeated on the other side, renamed 'U?_2'" } },
    { "atx-cra-idf2", "Cra.brd", nullptr, "", 0, 0,
      { "header record split over two lines, joined", "wrongly wound loop re-wound" } },
    { "eagle-ulp-untitled", "untitled.emn", nullptr, "", 0, 0,
      { "library file version missing, taken as 1", "board file version missing, taken as 1",
        "wrongly wound loop re-wound" } },
    { "sdrc-test4-orient-idf2", "TEST_4.BRD", nullptr, "", 10, 1,
      { "placement status missing, taken as PLACED" } },
    // published without its library: seven default outlines
    { "spec-idf2-sample", "idf_v2_test.emn", nullptr, "", 26, 7,
      { "IDF 2.0 keep-out on layer ALL, taken as BOTH",
        "several keep-outs in one section, read one by one" } },
    { "negative-idf4-board", "idf_v4_test.emn", "IDF3_BOARD::readBrdHeader",
      "* IDF 4.0 files are not supported; this reads IDF 2.0 and 3.0", 0, 0, {} },
    { "spec-idf3-panel", "panel.emn", "IDF3_BOARD::readBrdHeader",
      "not a board file\n* PANEL_FILE is not supported (expecting BOARD_FILE)", 0, 0, {} },
};
} // namespace


TEST( Corpus, LenientReadingDrawsTheBoardsOfRepairableBreaks )
{
    if( !fs::is_directory( CorpusDir() ) )
        GTEST_SKIP() << "no third-party corpus at " << CorpusDir() << " (not part of a clone)";

    for( const LENIENT_BOARD& c : LENIENT )
    {
        SCOPED_TRACE( c.dir );
        const std::string path = ( CorpusDir() / c.dir / c.board ).string();
        ASSERT_TRUE( fs::exists( path ) );

        // the strict refusal says whether lenient reading repairs its break
        IDF3_BOARD strict( SIDE_ECAD );
        OUTCOME    refused = Read( strict, path );
        ASSERT_FALSE( refused.ok );
        LOCATION loc;
        SplitLocation( refused.error, loc );
        EXPECT_EQ( loc.repair.empty(), c.repairs.empty() ) << refused.error;

        if( !loc.repair.empty() )
        {
            EXPECT_NE( std::find( c.repairs.begin(), c.repairs.end(), loc.repair ), c.repairs.end() )
                    << loc.repair;
        }

        READ_OPTIONS options;
        options.mode = READ_MODE::LENIENT;
        IDF3_BOARD    board( SIDE_ECAD );
        StderrCapture capture;
        const bool    ok = board.ReadFile( wxString::FromUTF8( path.c_str() ), options );
        const std::string log = capture.str();

        for( const std::string& repair : c.repairs )
            EXPECT_EQ( Count( log, ": " + repair + "\n" ), 1 ) << repair << "\n" << log;

        EXPECT_EQ( Count( log, " line " ), static_cast<int>( c.repairs.size() ) + Count( log, "* file: " ) )
                << "a repair not listed: " << log;

        if( c.function )
        {
            ASSERT_FALSE( ok );
            EXPECT_NE( BodyAfterFrame( board.GetErrorText(), c.function ).find( c.fragment ),
                       std::string::npos )
                    << board.GetErrorText();
            continue;
        }

        ASSERT_TRUE( ok ) << board.GetErrorText();
        EXPECT_EQ( board.GetComponents()->size(), c.components );
        EXPECT_EQ( board.GetComponentOutlines().size(), c.outlines );

        // every placement of the file is drawn: one placed outline each
        size_t placed = 0;

        for( const auto& entry : *board.GetComponents() )
            placed += entry.second->GetOutlineData().size();

        EXPECT_EQ( placed, PlacementsIn( Slurp( path ) ) );
        const bool hasLibrary = log.find( "no associated library" ) == std::string::npos;
        EXPECT_EQ( Count( log, "MISSING OUTLINE" ), hasLibrary ? 0 : static_cast<int>( c.outlines ) )
                << "each part found its outline, or one default outline per pair";
    }
}


// Inputs in the fuzzer's layout: board bytes, then optionally a NUL and the library
// bytes; the input length picks the CAD side and the no-substitution flag, as there.
TEST( FuzzRegressions, EachInputEndsCleanly )
{
    fs::path dirPath = FixturePath( "fuzz" );

    if( !fs::is_directory( dirPath ) )
        GTEST_SKIP() << "no fuzz regressions recorded";

    std::vector<fs::path> inputs;

    for( const auto& entry : fs::directory_iterator( dirPath ) )
    {
        if( entry.is_regular_file() && entry.path().extension() == ".fuzz" )
            inputs.push_back( entry.path() );
    }

    std::sort( inputs.begin(), inputs.end() );

    for( const fs::path& input : inputs )
    {
        SCOPED_TRACE( input.filename().string() );
        std::string data = Slurp( input.string() );
        std::string expected = Slurp( fs::path( input ).replace_extension( ".expect" ).string() );

        if( !expected.empty() && expected.back() == '\n' )
            expected.pop_back();

        Scratch dir;
        size_t  nul = data.find( '\0' );
        std::string path = dir.Put( "case.emn", data.substr( 0, nul ) );

        if( nul != std::string::npos )
            dir.Put( "case.emp", data.substr( nul + 1 ) );

        IDF3_BOARD board( ( data.size() & 1 ) ? SIDE_MCAD : SIDE_ECAD );
        OUTCOME    r = Read( board, path, ( data.size() & 2 ) != 0 );

        // the .expect file holds "OK" or a part of the diagnostic
        if( expected == "OK" )
        {
            EXPECT_TRUE( r.ok ) << r.error;
        }
        else
        {
            EXPECT_FALSE( r.ok );
            EXPECT_NE( r.error.find( expected ), std::string::npos ) << r.error;
        }

        // lenient reading of the same input ends as cleanly: read, or refused
        // with an empty board and a diagnostic
        READ_OPTIONS options;
        options.mode = READ_MODE::LENIENT;
        options.noSubstituteOutlines = ( data.size() & 2 ) != 0;
        IDF3_BOARD    lenient( ( data.size() & 1 ) ? SIDE_MCAD : SIDE_ECAD );
        StderrCapture capture;

        if( !lenient.ReadFile( wxString::FromUTF8( path.c_str() ), options ) )
        {
            EXPECT_FALSE( lenient.GetErrorText().empty() );
            EXPECT_TRUE( lenient.GetComponents()->empty() );
            EXPECT_TRUE( lenient.GetComponentOutlines().empty() );
        }
    }
}
