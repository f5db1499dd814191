// The breaks of the format that real exports commit: refused by default with the
// format's message and a note, repaired by lenient reading with one warning each.
#include <gtest/gtest.h>

#include <functional>

#include "idf_parser.h"
#include "parser_test_util.h"

using namespace IDF3;
using namespace parser_test;

namespace
{

// One row of the table: a single text edit to a healthy fixture pair, what strict reading must say
// about it, and what lenient reading must warn and build. A row with a null strictFunction is a
// break that strict reading accepts without a word.
struct BREAK
{
    // Doubles as the suffix of the generated test name, so it has to be unique and made of
    // letters, digits and underscores only.
    const char* name;
    const char* file;     // "board.emn" or "board.emp": the file the break is in
    // Must end in "n": the test swaps that last letter for "p" to get the library fixture, so
    // "v2.emn" brings "v2.emp" along.
    const char* fixture;  // the board fixture the pair comes from
    const char* from;     // text of that file replaced
    const char* to;
    const char* strictFunction; // raising function of the strict refusal; null: none
    const char* strictBody;     // its exact body; "@" stands for the offset of 'at'
    // Searched in the text after the edit, since the edit moves offsets. Empty when the body
    // reports no position.
    const char* at;
    const char* repairFunction;
    const char* repair;   // the lenient warning after "<file> line <n>: "
    long        line;     // the line the warning names
    std::function<void( IDF3_BOARD& )> check; // the repaired model
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of BREAK.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo( const BREAK& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

// Holds no state: boards and scratch directories are made inside the test body, so no row can
// influence another.
class FormatBreak : public ::testing::TestWithParam<BREAK>
{
};

// Changes nothing but the mode. The other options keep their defaults, so strict and lenient runs
// of a case differ in that one setting.
OUTCOME ReadWith( IDF3_BOARD& aBoard, const std::string& aPath, READ_MODE aMode )
{
    READ_OPTIONS options;
    options.mode = aMode;
    return Read( aBoard, aPath, options );
}

// Writes the edited pair once and reads it with two fresh boards, strict first. Both outcomes
// therefore come from the same bytes, and nothing left over from the refusal can reach the lenient
// model.
TEST_P( FormatBreak, RefusedStrictlyRepairedLeniently )
{
    const BREAK&      c = GetParam();
    Scratch           dir;
    const std::string emn = c.fixture;
    std::string       board = Fixture( emn );
    std::string       lib = Fixture( emn.substr( 0, emn.size() - 1 ) + "p" );
    const bool        inBoard = std::string( c.file ) == "board.emn";
    // A reference, not a copy: the edit has to land in the string that is written to disk below,
    // and the offsets are later looked up in the same string.
    std::string&      broken = inBoard ? board : lib;
    broken = Mutate( broken, c.from, c.to );

    // Both files get the stem "board" whatever the fixture was called, because the library is not
    // named in the options and has to be found by its matching name.
    const std::string path = dir.Put( "board.emn", board );
    dir.Put( "board.emp", lib );

    IDF3_BOARD strict( SIDE_ECAD );
    OUTCOME    s = ReadWith( strict, path, READ_MODE::STRICT );

    if( c.strictFunction )
    {
        std::string body = c.strictBody;

        // At most one "@" is replaced. Bodies without it, such as those of the header rows, are
        // compared as they stand.
        if( size_t at = body.find( '@' ); at != std::string::npos )
            body.replace( at, 1, OffsetOf( broken, c.at ) );

        ASSERT_FALSE( s.ok );
        LOCATION loc;
        // The location is split off first, so the body is compared exactly while file and repair
        // note are checked on their own.
        EXPECT_EQ( BodyAfterFrame( SplitLocation( s.error, loc ), c.strictFunction ),
                   WithBreak( body ) );
        // For a break in the library this must be board.emp, although the read was started with
        // the path of board.emn.
        EXPECT_EQ( loc.file, dir.Path( c.file ) );
        // the refusal's last line says that lenient reading repairs it
        EXPECT_EQ( loc.repair, c.repair ) << s.error;
        // The note has to be the very last line, with no newline after it. If the text had no
        // newline at all, npos + 1 wraps to 0 and the whole text is compared.
        EXPECT_EQ( s.error.substr( s.error.rfind( '\n' ) + 1 ),
                   std::string( "* lenient reading (--lenient) would repair this: " ) + c.repair );
    }
    else
    {
        // nothing to refuse, and no repair in strict reading
        ASSERT_TRUE( s.ok ) << s.error;
        // Strict reading must not even mention the repair, or a user would take the default
        // outline for a matched one.
        EXPECT_EQ( s.stderrText.find( c.repair ), std::string::npos );
    }

    IDF3_BOARD lenient( SIDE_ECAD );
    OUTCOME    l = ReadWith( lenient, path, READ_MODE::LENIENT );
    ASSERT_TRUE( l.ok ) << l.error;

    const std::string warning = dir.Path( c.file ) + " line " + std::to_string( c.line ) + ": "
                                + c.repair + "\n";
    EXPECT_EQ( Count( l.stderrText, warning ), 1 ) << l.stderrText;
    // The count above pins file and line; this one also catches the same repair being reported a
    // second time for another line.
    EXPECT_EQ( Count( l.stderrText, c.repair ), 1 ) << "warned once: " << l.stderrText;
    // in the frame of the function that repaired it
    const size_t      at = l.stderrText.find( warning );
    // The function name must stand directly in front of the file path, so the text just before the
    // warning is cut out and compared.
    const std::string head = std::string( c.repairFunction ) + "(): ";
    ASSERT_NE( at, std::string::npos );
    // Guards the unsigned subtraction below, which would wrap if the warning began too early. The
    // npos test has to come first, because npos would pass this one.
    ASSERT_GE( at, head.size() );
    EXPECT_EQ( l.stderrText.substr( at - head.size(), head.size() ), head );
    // Called for every row, so each row needs a check: an empty std::function would throw here.
    c.check( lenient );
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The test goes on
// after a miss, so callers have to assert the pointer before they follow it.
IDF3_COMPONENT* Part( IDF3_BOARD& aBoard, const char* aRefDes )
{
    IDF3_COMPONENT* comp = aBoard.FindComponent( aRefDes );
    EXPECT_NE( comp, nullptr ) << aRefDes;
    return comp;
}

// The state of the unbroken min.emn. Rows use it when the repair should leave no trace in the
// model, and R2 staying UNPLACED shows that its own status was kept rather than replaced.
void TwoPartsAsUsual( IDF3_BOARD& aBoard )
{
    EXPECT_EQ( aBoard.GetComponents()->size(), 2u );
    ASSERT_NE( Part( aBoard, "R2" ), nullptr );
    EXPECT_EQ( Part( aBoard, "R2" )->GetPlacement(), STATUS_UNPLACED );
}

// The board outline of min.emn: one loop of four edges, counter-clockwise.
void BoardOutlineOfFourEdges( IDF3_BOARD& aBoard )
{
    ASSERT_EQ( aBoard.GetBoardOutlinesSize(), 1u );
    const IDF_OUTLINE* loop = aBoard.GetBoardOutline()->GetOutline( 0 );
    ASSERT_NE( loop, nullptr );
    // Four edges come from five points, as the last point repeats the first. A skipped comment or
    // a point read twice would change this count.
    EXPECT_EQ( loop->size(), 4u );
    EXPECT_TRUE( loop->IsCounterClockwise() );
    // Compares the two ends of the chain within a tolerance. In the open_loop row the edge that
    // ends here, from 0 30 back to 0 0, is the one the repair adds.
    EXPECT_TRUE( loop->front()->StartsNear( loop->back()->end, 1e-9 ) );
    TwoPartsAsUsual( aBoard );
}

#define PLC "IDF3_COMP_OUTLINE_DATA::readPlaceData"
#define OLN "BOARD_OUTLINE::readOutlines"

// cut-out 1 counter-clockwise, cut-out 2 clockwise
#define CUTOUTS                                                      \
    "1 10 10 0\n1 20 10 0\n1 20 20 0\n1 10 20 0\n1 10 10 0\n"           \
    "2 30 10 0\n2 30 20 0\n2 40 20 0\n2 40 10 0\n2 30 10 0\n"

// The order of fields follows BREAK. CUTOUTS is a macro because it is joined with the string
// literals around it, which a constant would not allow.
const BREAK BREAKS[] = {
    { "split_header", "board.emn", "min.emn", "\"Fixture Generator\" 2024",
      "\"Fixture Generator\"\n2024", "IDF3_BOARD::readBrdHeader",
      "invalid IDF file\n* Violation of specification:\n"
      "* HEADER section, RECORD 2, FIELD 4: no Date string", "",
      "IDF3_BOARD::readBrdHeader", "header record split over two lines, joined", 2,
      []( IDF3_BOARD& b ) {
          // The date and the version both stood behind the line break, and the name belongs to the
          // record after it. Together they show that the join took exactly one extra line.
          EXPECT_EQ( b.GetBoardDate(), "2024/01/02.03:04:05" );
          EXPECT_EQ( b.GetBoardVersion(), 1 );
          EXPECT_EQ( b.GetBoardName(), "MIN" );
          TwoPartsAsUsual( b );
      } },
    { "library_version_missing", "board.emp", "min.emn", "03:04:05 1\n", "03:04:05\n",
      "IDF3_BOARD::readLibHeader",
      "invalid IDF library file\n* Violation of specification:\n"
      "* HEADER section, RECORD 2, FIELD 5: no Library File Version number", "",
      "IDF3_BOARD::readLibHeader", "library file version missing, taken as 1", 2,
      []( IDF3_BOARD& b ) {
          // The edit removes a version that was 1 already, so the model ends up equal to that of
          // the intact library.
          EXPECT_EQ( b.GetLibraryVersion(), 1 );
          EXPECT_EQ( b.GetLibraryDate(), "2024/01/02.03:04:05" );
          EXPECT_NE( b.GetComponentOutline( "RES_R0805" ), nullptr );
      } },
    { "comment_among_placements", "board.emn", "min.emn", "RES R0805 R2\n",
      "#note\nRES R0805 R2\n", PLC,
      "invalid IDF file\n* violation: comment within PLACEMENT section\n* line: 'note'\n"
      "* file position: @", "#note", PLC, "comment line inside a section, skipped", 16,
      TwoPartsAsUsual },
    { "comment_in_a_loop", "board.emn", "min.emn", "0 50 0 0\n", "0 50 0 0\n# mid\n", OLN,
      "\n* invalid outline: .BOARD_OUTLINE\n* violation: comment within section\n"
      "* line: 'mid'\n* file position: @", "# mid", "IDF3::FetchRecord",
      "comment line inside a section, skipped", 9, BoardOutlineOfFourEdges },
    { "status_missing", "board.emn", "min.emn", "BOTTOM UNPLACED", "BOTTOM", PLC,
      "invalid IDF file\n* violation: no PLACEMENT value in PLACEMENT RECORD 3\n"
      "* line: '20 20 0 0 BOTTOM'\n* file position: @", "20 20 0 0 BOTTOM", PLC,
      "placement status missing, taken as PLACED", 17,
      []( IDF3_BOARD& b ) {
          EXPECT_EQ( b.GetComponents()->size(), 2u );
          ASSERT_NE( Part( b, "R2" ), nullptr );
          // The fixture says UNPLACED for R2, so PLACED can only come from the repair.
          EXPECT_EQ( Part( b, "R2" )->GetPlacement(), STATUS_PLACED );
      } },
    { "status_alone_on_the_next_line", "board.emn", "min.emn", "BOTTOM UNPLACED",
      "BOTTOM\n  UNPLACED", PLC,
      "invalid IDF file\n* violation: no PLACEMENT value in PLACEMENT RECORD 3\n"
      "* line: '20 20 0 0 BOTTOM'\n* file position: @", "20 20 0 0 BOTTOM", PLC,
      "placement status on a line of its own, joined", 17, TwoPartsAsUsual },
    { "angle_missing", "board.emn", "min.emn", "0 50 30 0\n", "0 50 30\n", OLN,
      "\n* invalid outline: RECORD 3, FIELD 4 of .BOARD_OUTLINE does not exist\n"
      "* line: '0 50 30'\n* file position: @", "0 50 30", OLN,
      "outline point without its angle, taken as 0", 9, BoardOutlineOfFourEdges },
    { "open_loop", "board.emn", "min.emn", "0 0 30 0\n0 0 0 0\n", "0 0 30 0\n", OLN,
      "invalid outline (not closed)\n* file position: @", ".END_BOARD_OUTLINE", OLN,
      "open loop closed with a straight edge", 11, BoardOutlineOfFourEdges },
    { "counter_clockwise_cutout", "board.emn", "min.emn", "0 0 0 0\n.END_BOARD_OUTLINE",
      "0 0 0 0\n" CUTOUTS ".END_BOARD_OUTLINE", OLN,
      "\n* invalid outline: .BOARD_OUTLINE\n* violation of loop point order rules by Loop "
      "Index 1\n* line: '2 30 10 0'\n* file position: @", "2 30 10 0", OLN,
      "wrongly wound loop re-wound", 17,
      []( IDF3_BOARD& b ) {
          ASSERT_EQ( b.GetBoardOutlinesSize(), 3u );
          EXPECT_TRUE( b.GetBoardOutline()->GetOutline( 0 )->IsCounterClockwise() );
          EXPECT_FALSE( b.GetBoardOutline()->GetOutline( 1 )->IsCounterClockwise() );
          EXPECT_FALSE( b.GetBoardOutline()->GetOutline( 2 )->IsCounterClockwise() );
          // Re-winding must reverse the edges without losing or adding one.
          EXPECT_EQ( b.GetBoardOutline()->GetOutline( 1 )->size(), 4u );
      } },
    { "designator_on_both_sides", "board.emn", "min.emn",
      "RES R0805 R2\n20 20 0 0 BOTTOM UNPLACED", "RES R0805 R1\n20 20 0 0 BOTTOM PLACED", PLC,
      "invalid IDF file\n* violation: inconsistent PLACEMENT data; * SIDE value has changed "
      "from TOP to BOTTOM\n* line: '20 20 0 0 BOTTOM PLACED'\n* file position: @",
      "20 20 0 0 BOTTOM PLACED", PLC, "designator 'R1' repeated on the other side, renamed 'R1_2'",
      17,
      []( IDF3_BOARD& b ) {
          // The edit gives R2's record the designator R1, so two records now claim R1, one on each
          // side. Both must survive as separate components.
          EXPECT_EQ( b.GetComponents()->size(), 2u );
          ASSERT_NE( Part( b, "R1_2" ), nullptr );
          double      x, y, a;
          BOARD_LAYER side;
          // The position 20 20 on the bottom belongs to the second record, which proves that the
          // later one was renamed and the first kept its name.
          ASSERT_TRUE( Part( b, "R1_2" )->GetPosition( x, y, a, side ) );
          EXPECT_EQ( side, LAYER_BOTTOM );
          EXPECT_DOUBLE_EQ( x, 20.0 );
      } },
    { "all_layers_in_an_idf2_keepout", "board.emn", "v2.emn", ".END_PLACE_OUTLINE\n",
      ".END_PLACE_OUTLINE\n.ROUTE_KEEPOUT\nALL\n0 0 0 0\n0 1000000 0 0\n0 1000000 1000000 0\n"
      "0 0 0 0\n.END_ROUTE_KEEPOUT\n",
      "ROUTE_OUTLINE::readData",
      "\n* invalid outline: .ROUTE_KEEPOUT\n* violation: IDFv2 allows only TOP/BOTTOM/BOTH; "
      "layer was 'ALL'\n* line: 'ALL'\n* file position: @", "ALL", "ROUTE_OUTLINE::readData",
      "IDF 2.0 keep-out on layer ALL, taken as BOTH", 27,
      []( IDF3_BOARD& b ) {
          ASSERT_EQ( b.GetRouteKeepouts().size(), 1u );
          // BOTH is the widest choice the IDF 2.0 rule quoted in the refusal allows, so the
          // keep-out still covers top and bottom.
          EXPECT_EQ( b.GetRouteKeepouts().front()->GetLayers(), LAYER_BOTH );
          EXPECT_EQ( b.GetRouteKeepouts().front()->LoopCount(), 1u );
      } },
    { "several_keepouts_in_one_section", "board.emn", "v2.emn", ".END_PLACE_OUTLINE\n",
      ".END_PLACE_OUTLINE\n.ROUTE_KEEPOUT\nTOP\n0 0 0 0\n0 1000000 0 0\n0 1000000 1000000 0\n"
      "0 0 0 0\nBOTTOM\n1 0 0 0\n1 0 1000000 0\n1 1000000 1000000 0\n1 0 0 0\n"
      ".END_ROUTE_KEEPOUT\n",
      OLN,
      "\n* invalid outline: RECORD 3, FIELD 1 of .ROUTE_KEEPOUT is not numeric\n"
      "* line: 'BOTTOM'\n* file position: @", "BOTTOM", OLN,
      "several keep-outs in one section, read one by one", 32,
      []( IDF3_BOARD& b ) {
          ASSERT_EQ( b.GetRouteKeepouts().size(), 2u );
          EXPECT_EQ( b.GetRouteKeepouts().front()->GetLayers(), LAYER_TOP );
          EXPECT_EQ( b.GetRouteKeepouts().back()->GetLayers(), LAYER_BOTTOM );
          // This loop carries index 1 in the file but is the first loop of its own keep-out, and
          // it keeps its clockwise winding.
          EXPECT_FALSE( b.GetRouteKeepouts().back()->GetOutline( 0 )->IsCounterClockwise() );
          EXPECT_EQ( b.GetComponents()->size(), 3u ); // the section after it is read as well
      } },
    // strict reading substitutes a default outline here, as it does for any unknown pair
    { "names_swapped", "board.emn", "min.emn", "RES R0805 R1", "R0805 RES R1", nullptr, "", "",
      PLC, "geometry and part names swapped, matched on the library's geometry names", 15,
      []( IDF3_BOARD& b ) {
          ASSERT_NE( Part( b, "R1" ), nullptr );
          // The placed outline must be the library's own object, compared by pointer, not a
          // lookalike made under the swapped names.
          EXPECT_EQ( Part( b, "R1" )->GetOutlineData().front()->GetPlacedOutline(),
                     b.GetComponentOutline( "RES_R0805" ) );
          EXPECT_EQ( b.GetComponentOutlines().size(), 1u ); // no default outline made
      } },
};

INSTANTIATE_TEST_SUITE_P( Breaks, FormatBreak, ::testing::ValuesIn( BREAKS ),
                          []( const ::testing::TestParamInfo<BREAK>& aInfo ) {
                              return std::string( aInfo.param.name );
                          } );

} // namespace


// Two placements share one kind of break, which must give a single warning, while a break outside
// the repairs must still stop a lenient read.
TEST( LenientReading, EachKindOfRepairIsWarnedOnceAndTheRestStaysStrict )
{
    Scratch     dir;
    std::string board = Fixture( "min.emn" );
    board = Mutate( board, "BOTTOM UNPLACED", "BOTTOM" );
    board = Mutate( board, "TOP PLACED", "TOP" );
    const std::string path = dir.Put( "board.emn", board );
    dir.Put( "board.emp", Fixture( "min.emp" ) );

    IDF3_BOARD lenient( SIDE_ECAD );
    OUTCOME    l = ReadWith( lenient, path, READ_MODE::LENIENT );
    ASSERT_TRUE( l.ok ) << l.error;
    EXPECT_EQ( Count( l.stderrText, "placement status missing, taken as PLACED" ), 1 );
    EXPECT_EQ( Count( l.stderrText, " line 15: placement status missing" ), 1 ); // the first

    // a break that no repair covers is refused as strict reading refuses it
    std::string bad = Mutate( Fixture( "min.emn" ), "TOP PLACED", "SIDEWAYS PLACED" );
    // Starts again from the intact fixture, so the unknown side is the only break in this file.
    IDF3_BOARD  refused( SIDE_ECAD );
    OUTCOME     r = ReadWith( refused, dir.Put( "bad.emn", bad ), READ_MODE::LENIENT );
    ASSERT_FALSE( r.ok );
    LOCATION loc;
    EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), PLC ),
               "invalid IDF file\n* violation: invalid SIDE value in PLACEMENT RECORD 3 "
               "('SIDEWAYS'); must be one of TOP/BOTTOM\n* line: '10 20 0 90 SIDEWAYS PLACED'\n"
               "* file position: "
                       + OffsetOf( bad, "10 20 0 90 SIDEWAYS PLACED" ) + "\n" );
    EXPECT_EQ( loc.line, 15 );
    // An empty repair means that the refusal carries no note, since lenient reading has nothing to
    // offer here.
    EXPECT_EQ( loc.repair, "" );
}
