// Outline sections: loop records, the board-level sections and component outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>

#include "idf_outlines.h"
#include "idf_parser.h"
#include "test_util.h"

using namespace IDF3;

namespace
{
// BOARD_OUTLINE is built without a board and gets it through setBoard, while the other classes
// take it in their constructor. With the default null board the outline has no parent. Reading and
// writing still work then, but the ownership-checked setters and Clear return false, so tests that
// expect those to succeed must pass a board.
std::unique_ptr<BOARD_OUTLINE> makeOutline( OUTLINE_KIND aKind, IDF3_BOARD* aBoard = nullptr )
{
    switch( aKind )
    {
    case KIND_BOARD:
    {
        auto outline = std::make_unique<BOARD_OUTLINE>();
        outline->setBoard( aBoard );
        return outline;
    }
    case KIND_OTHER: return std::make_unique<OTHER_OUTLINE>( aBoard );
    case KIND_VIA_KEEPOUT: return std::make_unique<VIA_KO_OUTLINE>( aBoard );
    case KIND_ROUTE: return std::make_unique<ROUTE_OUTLINE>( aBoard );
    case KIND_ROUTE_KEEPOUT: return std::make_unique<ROUTE_KO_OUTLINE>( aBoard );
    case KIND_PLACE: return std::make_unique<PLACE_OUTLINE>( aBoard );
    case KIND_PLACE_KEEPOUT: return std::make_unique<PLACE_KO_OUTLINE>( aBoard );
    case KIND_GROUP: return std::make_unique<GROUP_OUTLINE>( aBoard );
    case KIND_COMPONENT: return std::make_unique<IDF3_COMP_OUTLINE>( aBoard );
    }

    // Reached for a kind that has no case above. Callers dereference the result without a test, so
    // a new OUTLINE_KIND needs its own case before it is used in a table here.
    return nullptr;
}

// Feeds aText to aOutline the way the file readers do: the first line is the header.
void readSection( BOARD_OUTLINE& aOutline, const std::string& aText,
                  FILE_VERSION aVersion = VERSION_3 )
{
    std::istringstream in( aText );
    std::string        header;
    bool               comment;
    std::streampos     pos;
    // Takes the header off the stream, so readData starts at the line after it. The comment flag
    // and position of the header are dropped. Because readData goes on with the same stream, the
    // file positions in its messages are plain offsets into aText, which is what lets the
    // violation table mark them inside the text.
    ReadIDFLine( in, header, comment, pos );
    aOutline.readData( in, header, aVersion );
}

// Gives the full text of one section. If writeData throws, the text written up to then is lost
// with the local stream, so tests that check partial output call writeData on a stream of their
// own.
std::string writeSection( BOARD_OUTLINE& aOutline )
{
    std::ostringstream out;
    aOutline.writeData( out );
    return out.str();
}

// What follows aLead + "idf_outlines.cpp:" + line + ":" + aFunc + aTail, or a marked mismatch.
std::string afterHead( const std::string& aText, const std::string& aLead,
                       const std::string& aFunc, const std::string& aTail )
{
    // With an empty aLead, aFunc "F" and aTail "():\n", the text "idf_outlines.cpp:12:F():\n* x"
    // has a 17 character file part. The digits take i from 17 to 19, the rest ":F():\n" is 6 long,
    // and the result is the text from offset 25, "* x".
    const std::string file = aLead + "idf_outlines.cpp:";
    size_t            i = file.size();

    if( aText.compare( 0, i, file ) == 0 )
    {
        // The line number is skipped and not compared, so the expected texts stay valid when lines
        // move in the outline source. The cast keeps isdigit defined for characters with a
        // negative value.
        while( i < aText.size() && isdigit( static_cast<unsigned char>( aText[i] ) ) )
            ++i;

        const std::string rest = ":" + aFunc + aTail;

        // The test on i asks for at least one digit, so a head without a line number counts as a
        // mismatch.
        if( i > file.size() && aText.compare( i, rest.size(), rest ) == 0 )
            return aText.substr( i + rest.size() );
    }

    // A mismatch is returned as text and not reported here. The caller's EXPECT_EQ then fails and
    // prints the name it looked for together with the whole message.
    return "<head is not " + aFunc + ">" + aText;
}

// The body of a thrown error or warning raised in aFunc of the outline source.
std::string bodyOf( const std::string& aWhat, const std::string& aFunc )
{
    // Thrown errors and warnings carry a "* " before the file name and go on after "(): " on the
    // same line, unlike the stored error texts that errorBody takes apart.
    return afterHead( aWhat, "* ", aFunc, "(): " );
}

// The text of an object's error text after its "file:line:func():\n" head.
std::string errorBody( const std::string& aText, const std::string& aFunc )
{
    return afterHead( aText, "", aFunc, "():\n" );
}

// A canonical text of what a read outline holds, for comparing two reads.
std::string describe( BOARD_OUTLINE& aOutline )
{
    std::ostringstream d;
    // Numbers get a fixed six decimals, so two reads compare equal when they agree to that
    // precision and tiny differences from unit conversion do not matter. Comment lines are left
    // out and the unit is printed just for components, so a test that cares about either has to
    // check it separately.
    d << std::fixed << std::setprecision( 6 );
    d << "kind " << aOutline.OutlineKind() << " owner " << aOutline.Owner() << " thick "
      << aOutline.Thickness() << "\n";

    // The casts are separate ifs and not a chain, so an outline prints a line for each listed
    // class it can be cast to. A class without a cast here is compared by its common values and
    // loops alone, so a new field needs a line here to be covered by the round trip.
    if( auto* o = dynamic_cast<OTHER_OUTLINE*>( &aOutline ) )
        d << "id '" << o->GetOutlineIdentifier() << "' side " << o->GetSide() << "\n";
    if( auto* r = dynamic_cast<ROUTE_OUTLINE*>( &aOutline ) )
        d << "layers " << r->GetLayers() << "\n";
    if( auto* p = dynamic_cast<PLACE_OUTLINE*>( &aOutline ) )
        d << "side " << p->GetSide() << " height " << p->GetMaxHeight() << "\n";
    if( auto* g = dynamic_cast<GROUP_OUTLINE*>( &aOutline ) )
        d << "side " << g->GetSide() << " group '" << g->GetGroupName() << "'\n";

    if( auto* c = dynamic_cast<IDF3_COMP_OUTLINE*>( &aOutline ) )
    {
        d << "class " << c->GetOutlineClass() << " '" << c->GetGeomName() << "' '"
          << c->GetPartName() << "' unit " << c->Unit() << "\n";

        for( const auto& prop : c->GetProperties() )
            d << "prop '" << prop.first << "'='" << prop.second << "'\n";
    }

    // Edges are printed in stored order with both end points and the angle. A loop that is the
    // same shape but starts at another point or runs the other way therefore gives a different
    // text. Centre and radius are not printed.
    for( const auto& loop : aOutline.GetOutlines() )
    {
        d << "loop ccw " << loop->IsCounterClockwise() << "\n";

        for( const IDF_EDGE* e : *loop )
        {
            d << "  " << e->start.x << "," << e->start.y << " -> " << e->end.x << ","
              << e->end.y << " a " << e->angle << "\n";
        }
    }

    return d.str();
}

// A case description as a test name: everything but letters and digits becomes "_".
std::string testName( std::string aText )
{
    // Googletest accepts just letters, digits and underscores in a parameter name and wants names
    // to be unique within a suite. "via keep-out MM" becomes "via_keep_out_MM", so two case names
    // that differ only in spaces or punctuation would clash.
    for( char& ch : aText )
    {
        if( !isalnum( static_cast<unsigned char>( ch ) ) )
            ch = '_';
    }

    return aText;
}

// The count limits the comparison to the length of aHead, and a text shorter than aHead gives
// false. Used through EXPECT_PRED2, so a failure prints both strings.
bool StartsWith( const std::string& aText, const std::string& aHead )
{
    return aText.compare( 0, aHead.size(), aHead ) == 0;
}

// Records are label, x, y and angle. The first point opens the loop and each later one adds an
// edge, so five points give four edges, the last of them back on the start. The path goes right
// along x and then up, which is counter-clockwise, the direction an outer loop needs to be read
// without a warning. The side is 100 of whatever unit the section is read in.
const char* const SQUARE_CCW = "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n";
} // namespace

// ---------------------------------------------------------------------------
// Round trips: read -> write -> read holds the same content, in MM and THOU
// ---------------------------------------------------------------------------

struct ROUND_TRIP
{
    // Part of the generated test name, so it has to stay distinct from the other rows after
    // testName has replaced the punctuation.
    const char*  name;
    OUTLINE_KIND kind;
    const char*  text; // $U is the unit word of a component outline
};

// The rows must read without a warning, as the test demands an empty error stream. That is why the
// outer board loop is counter-clockwise and its cutouts are clockwise, such as (100,100),
// (100,200), (200,200). The numbers also have few enough decimals to survive writing, which keeps
// one decimal for THOU and three for angles. The two property names that differ by case must both
// come back.
const ROUND_TRIP ROUND_TRIPS[] = {
    { "board", KIND_BOARD,
      ".BOARD_OUTLINE MCAD\n62\n"
      "0 0 0 0\n0 1000 0 0\n0 1000 500 90.5\n0 0 500 0\n0 0 0 0\n"
      "1 100 100 0\n1 100 200 0\n1 200 200 0\n1 200 100 0\n1 100 100 0\n"
      "2 500 250 0\n2 550 250 360\n"
      ".END_BOARD_OUTLINE\n" },
    { "other", KIND_OTHER,
      ".OTHER_OUTLINE ECAD\n\"HS 1\" 62 BOTTOM\n"
      "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n"
      "1 20 20 0\n1 20 40 0\n1 40 40 -90\n1 20 20 0\n"
      ".END_OTHER_OUTLINE\n" },
    { "via keep-out", KIND_VIA_KEEPOUT,
      ".VIA_KEEPOUT MCAD\n1 0 0 0\n1 0 10 0\n1 10 10 0\n1 10 0 0\n1 0 0 0\n"
      ".END_VIA_KEEPOUT\n" },
    { "route", KIND_ROUTE, ".ROUTE_OUTLINE ECAD\nINNER\n"
      "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n.END_ROUTE_OUTLINE\n" },
    { "route keep-out", KIND_ROUTE_KEEPOUT,
      ".ROUTE_KEEPOUT UNOWNED\nBOTH\n0 30 30 0\n0 40 30 -360\n.END_ROUTE_KEEPOUT\n" },
    { "place", KIND_PLACE, ".PLACE_OUTLINE MCAD\nBOTTOM 250\n"
      "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n.END_PLACE_OUTLINE\n" },
    { "place keep-out", KIND_PLACE_KEEPOUT, ".PLACE_KEEPOUT MCAD\nBOTH 0\n"
      "1 0 0 0\n1 0 100 0\n1 100 100 0\n1 100 0 0\n1 0 0 0\n.END_PLACE_KEEPOUT\n" },
    { "region", KIND_GROUP, ".PLACE_REGION UNOWNED\nTOP \"Group A\"\n"
      "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n.END_PLACE_REGION\n" },
    { "electrical", KIND_COMPONENT, ".ELECTRICAL\n\"CAP\" \"0603\" $U 200\n"
      "0 0 0 0\n0 100 0 0\n0 100 50 0\n0 0 50 180\n0 0 0 0\n"
      "PROP \"Value\" \"10uF\"\nPROP value \"lower case is another name\"\n.END_ELECTRICAL\n" },
    { "mechanical", KIND_COMPONENT, ".MECHANICAL\n\"\" \"BRACKET\" $U 30\n"
      "0 0 0 0\n0 0 80 -45\n0 0 0 -45\n.END_MECHANICAL\n" },
};

// Googletest finds this overload by the type's namespace and uses it in failure messages. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo( const ROUND_TRIP& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

// The parameter is the pair that testing::Combine builds, a table row and a unit. Ten rows and two
// units give twenty tests.
class OutlineRoundTrip : public testing::TestWithParam<std::tuple<ROUND_TRIP, LENGTH_UNIT>>
{
};

// Reads the row's text, writes the result and reads that again. The two reads must describe alike
// and the second write must equal the first byte for byte. The original text is not compared with
// the written one, since the writer puts numbers and owners in its own form, for instance "62" as
// "62.0" in THOU.
TEST_P( OutlineRoundTrip, ReadWriteReadKeepsContent )
{
    const ROUND_TRIP& c = std::get<0>( GetParam() );
    const LENGTH_UNIT unit = std::get<1>( GetParam() );
    std::string       text = c.text;
    // Just the component rows hold "$U", because a component names its unit in RECORD 2. The
    // board-level sections carry no unit word and depend on the SetUnit call below.
    const size_t      u = text.find( "$U" );

    if( u != std::string::npos )
        text.replace( u, 2, unit == UNIT_THOU ? "THOU" : "MM" );

    auto first = makeOutline( c.kind );
    // Has to come before the read, because values are converted to millimetres while they are
    // read. Setting the unit afterwards would not convert what is already stored.
    first->SetUnit( unit );

    StderrCapture errors;
    readSection( *first, text );
    EXPECT_EQ( errors.str(), "" ) << "well-formed input warns";
    // Stops here when nothing was read. Without this, two outlines with no loops could pass the
    // comparisons below without testing anything.
    ASSERT_GT( first->LoopCount(), 0u );

    if( auto* comp = dynamic_cast<IDF3_COMP_OUTLINE*>( first.get() ) )
        comp->incrementRef(); // unused outlines are not written

    const std::string written = writeSection( *first );

    auto second = makeOutline( c.kind );
    // The written board-level text has figures in the unit of the first outline but does not say
    // which. The second outline needs the same unit, or 62.0 thou would be taken as 62 mm.
    second->SetUnit( unit );
    readSection( *second, written );

    // The second outline is written as well, and without a reference it would give an empty text
    // and fail the last check.
    if( auto* comp = dynamic_cast<IDF3_COMP_OUTLINE*>( second.get() ) )
        comp->incrementRef();

    EXPECT_EQ( describe( *second ), describe( *first ) ) << written;
    // Checks that writing is stable: what the writer produced is read and written again without a
    // further change, so rounding does not drift from one pass to the next.
    EXPECT_EQ( writeSection( *second ), written );
}

INSTANTIATE_TEST_SUITE_P( AllKinds, OutlineRoundTrip,
                          testing::Combine( testing::ValuesIn( ROUND_TRIPS ),
                                            testing::Values( UNIT_MM, UNIT_THOU ) ),
                          []( const auto& aInfo ) {
                              // Gives names such as "board_MM" and "route_keep_out_THOU". The unit
                              // has to be part of the name, as each row occurs once for either
                              // unit.
                              return testName( std::string( std::get<0>( aInfo.param ).name )
                                               + ( std::get<1>( aInfo.param ) == UNIT_MM
                                                           ? " MM"
                                                           : " THOU" ) );
                          } );

TEST( OutlineUnits, ContentIsConvertedToMillimetres )
{
    // THOU values are held as mm; the round trip alone would not see a missing conversion
    BOARD_OUTLINE board;
    // One thou is 0.0254 mm, so the thickness of 62 becomes 1.5748. The round trip converts on the
    // way in and back on the way out, and two missing conversions would cancel, which is why the
    // stored values are looked at directly here.
    board.SetUnit( UNIT_THOU );
    readSection( board, std::string( ".BOARD_OUTLINE MCAD\n62\n" ) + SQUARE_CCW
                                + ".END_BOARD_OUTLINE\n" );
    EXPECT_DOUBLE_EQ( board.Thickness(), 62 * 0.0254 );
    EXPECT_EQ( board.Owner(), OWNER_MCAD );
    ASSERT_EQ( board.LoopCount(), 1u );
    // The last edge of the square runs from (0,100) back to (0,0). Its start is therefore at y =
    // 100 thou, or 2.54 mm.
    EXPECT_DOUBLE_EQ( board.GetOutline( 0 )->back()->start.y, 2.54 );

    OTHER_OUTLINE other( nullptr );
    other.SetUnit( UNIT_THOU );
    readSection( other, std::string( ".OTHER_OUTLINE\n\"HS1\" 62 TOP\n" ) + SQUARE_CCW
                                + ".END_OTHER_OUTLINE\n" );
    EXPECT_NEAR( other.Thickness(), 1.5748, 1e-12 );

    IDF3_COMP_OUTLINE comp( nullptr );
    // No SetUnit here: a component takes its unit from RECORD 2. A height of 200 thou is stored as
    // 5.08 mm, and Unit still gives THOU because that is the unit it is written in.
    readSection( comp, std::string( ".ELECTRICAL\nG P THOU 200\n" ) + SQUARE_CCW
                               + ".END_ELECTRICAL\n" );
    EXPECT_NEAR( comp.Thickness(), 5.08, 1e-12 );
    EXPECT_EQ( comp.Unit(), UNIT_THOU );
}

// ---------------------------------------------------------------------------
// Written text
// ---------------------------------------------------------------------------

TEST( OutlineWrite, ThouSquareInStoredOrder )
{
    BOARD_OUTLINE board;
    board.SetUnit( UNIT_THOU );
    board.AddCommentLine( "made by hand" );
    // An empty comment line leaves no trace in the output. The comments are added before the
    // section is read, so this also shows that readData keeps them.
    board.AddCommentLine( "" );
    readSection( board, ".BOARD_OUTLINE MCAD\n62.0\n0 0 0 0\n0 1000 0 0\n0 1000 1000 0\n"
                        "0 0 1000 0\n0 0 0 0\n.END_BOARD_OUTLINE\n" );
    // The writer converts back, so 1000 thou, held as 25.4 mm, comes out as "1000.0". Straight
    // edges have a bare "0" as angle, comments go above the header, and a blank line ends the
    // section.
    EXPECT_EQ( writeSection( board ), "# made by hand\n"
                                      ".BOARD_OUTLINE MCAD\n"
                                      "62.0\n"
                                      "0 0.0 0.0 0\n"
                                      "0 1000.0 0.0 0\n"
                                      "0 1000.0 1000.0 0\n"
                                      "0 0.0 1000.0 0\n"
                                      "0 0.0 0.0 0\n"
                                      ".END_BOARD_OUTLINE\n\n" );
}

TEST( OutlineWrite, ClockwiseOuterLoopIsWrittenCounterClockwise )
{
    BOARD_OUTLINE board;
    StderrCapture errors;
    // The path goes up the y axis first and is therefore clockwise. With no cutout after it this
    // is a warning and the read goes on. The same winding followed by a cutout is an error, as the
    // violation table shows.
    readSection( board, ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 0 10 -180\n0 10 10 0\n"
                        "0 10 0 -90\n0 0 0 0\n.END_BOARD_OUTLINE\n" );
    EXPECT_EQ( bodyOf( errors.str(), "BOARD_OUTLINE::readOutlines" ),
               "invalid IDF3 file (BOARD_OUTLINE)\n"
               "* WARNING: first outline is not in CCW order\n" );

    const std::string written = writeSection( board );
    // The loop is turned round by swapping the ends of each edge and the sign of its angle. The
    // first edge stays first: (0,0) to (0,10) at -180 becomes (0,10) to (0,0) at 180. The others
    // follow from last to first, so (10,10) to (10,0) at -90 becomes (10,0) to (10,10) at 90.
    EXPECT_EQ( written, ".BOARD_OUTLINE ECAD\n"
                        "1.60000\n"
                        "0 0.00000 10.00000 0\n"
                        "0 0.00000 0.00000 180.000\n"
                        "0 10.00000 0.00000 0\n"
                        "0 10.00000 10.00000 90.000\n"
                        "0 0.00000 10.00000 0\n"
                        ".END_BOARD_OUTLINE\n\n" );

    // Reads the turned loop back. An empty error stream proves that the output has the direction
    // the reader wants, not just that the points were moved about.
    BOARD_OUTLINE again;
    StderrCapture quiet;
    readSection( again, written );
    EXPECT_EQ( quiet.str(), "" );
    EXPECT_TRUE( again.GetOutline( 0 )->IsCounterClockwise() );
}

TEST( OutlineWrite, CounterClockwiseFinalCutoutIsWrittenClockwise )
{
    // Cutout 2 runs right and then up, so it is counter-clockwise where a cutout should be
    // clockwise. It is the last loop, which makes this a warning. A wrong cutout with another one
    // after it is refused. The circle in cutout 1 has a negative angle and causes no warning of
    // its own.
    const std::string text = ".BOARD_OUTLINE UNOWNED\n1.6\n"
                             "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n"
                             "1 50 50 0\n1 60 50 -360\n"
                             "2 10 10 0\n2 20 10 0\n2 20 20 0\n2 10 20 0\n2 10 10 0\n"
                             ".END_BOARD_OUTLINE\n";
    BOARD_OUTLINE     board;
    StderrCapture     errors;
    readSection( board, text );
    // The winding of the last loop is checked when the end keyword has been read, so the reported
    // position is the start of that line. Just the tail is compared because the message starts
    // with the source line.
    EXPECT_TRUE( EndsWith( errors.str(),
                           "(): invalid IDF3 file (BOARD_OUTLINE)\n"
                           "* WARNING: final cutout does not have points in CW order\n"
                           "* file position: "
                                   + std::to_string( text.find( ".END_BOARD_OUTLINE" ) ) + "\n" ) )
            << errors.str();

    // The circle's -360 is written as 360. Cutout 2 is reversed in the same manner as an outer
    // loop: its first edge, (10,10) to (20,10), stays first with its ends swapped, so the written
    // loop starts at (20,10).
    EXPECT_EQ( writeSection( board ), ".BOARD_OUTLINE UNOWNED\n"
                                      "1.60000\n"
                                      "0 0.00000 0.00000 0\n"
                                      "0 100.00000 0.00000 0\n"
                                      "0 100.00000 100.00000 0\n"
                                      "0 0.00000 100.00000 0\n"
                                      "0 0.00000 0.00000 0\n"
                                      "1 50.00000 50.00000 0\n"
                                      "1 60.00000 50.00000 360\n"
                                      "2 20.00000 10.00000 0\n"
                                      "2 10.00000 10.00000 0\n"
                                      "2 10.00000 20.00000 0\n"
                                      "2 20.00000 20.00000 0\n"
                                      "2 20.00000 10.00000 0\n"
                                      ".END_BOARD_OUTLINE\n\n" );
}

TEST( OutlineWrite, WritingClosesTheLoopExactly )
{
    // the last point is within the closing tolerance but not on the start
    BOARD_OUTLINE board;
    // The last point is 0.000004 away from the start, and the reader takes the loop as closed. A
    // gap of 0.0001 is refused in the violation table, so the tolerance lies between the two.
    readSection( board, ".BOARD_OUTLINE\n1.6\n0 0 0 0\n0 10 0 0\n0 10 10 0\n0 0.000004 0 0\n"
                        ".END_BOARD_OUTLINE\n" );
    const std::string written = writeSection( board );
    EXPECT_TRUE( EndsWith( written, "0 10.00000 10.00000 0\n0 0.00000 0.00000 0\n"
                                    ".END_BOARD_OUTLINE\n\n" ) )
            << written;
    // With five decimals 0.000004 would be printed as 0.00000 anyway, so the text alone proves
    // little. This check shows that writing moves the stored end point onto the start, which means
    // writeData changes the outline it writes.
    EXPECT_EQ( board.GetOutline( 0 )->back()->end.x, 0.0 );
}

TEST( OutlineWrite, ComponentOutlineThouWithArcAndProperties )
{
    IDF3_COMP_OUTLINE comp( nullptr );
    // The properties are read in the order Value, Tol and one name has no quotes. The expected
    // text has them sorted by name with quotes round both parts, so the order of the input is not
    // kept.
    readSection( comp, ".ELECTRICAL\n\"CAP\" \"0603\" THOU 200\n0 0 0 0\n0 100 0 0\n"
                       "0 100 50 0\n0 0 50 180\n0 0 0 0\nPROP \"Value\" \"10uF\"\n"
                       "PROP Tol \"5 %\"\n.END_ELECTRICAL\n" );

    EXPECT_EQ( writeSection( comp ), "" ) << "an outline no placement uses is not written";

    // The writer skips a component outline with a count of zero. One reference is enough to have
    // the same outline written in full.
    comp.incrementRef();
    EXPECT_EQ( writeSection( comp ), ".ELECTRICAL\n"
                                     "\"CAP\" \"0603\" THOU 200.0\n"
                                     "0 0.0 0.0 0\n"
                                     "0 100.0 0.0 0\n"
                                     "0 100.0 50.0 0\n"
                                     "0 0.0 50.0 180.000\n"
                                     "0 0.0 0.0 0\n"
                                     "PROP \"Tol\" \"5 %\"\n"
                                     "PROP \"Value\" \"10uF\"\n"
                                     ".END_ELECTRICAL\n\n" );
}

TEST( OutlineWrite, SectionHeadersAndRecord2 )
{
    OTHER_OUTLINE other( nullptr );
    // The bare name HS1 comes back in quotes and 2.5 with five decimals, the precision for
    // millimetres.
    readSection( other, std::string( ".OTHER_OUTLINE MCAD\nHS1 2.5 BOTTOM\n" ) + SQUARE_CCW
                                + ".END_OTHER_OUTLINE\n" );
    EXPECT_PRED2( StartsWith, writeSection( other ),
                  ".OTHER_OUTLINE MCAD\n\"HS1\" 2.50000 BOTTOM\n0 0.00000 0.00000 0\n" );
    EXPECT_TRUE( EndsWith( writeSection( other ), "\n.END_OTHER_OUTLINE\n\n" ) );

    VIA_KO_OUTLINE via( nullptr );
    readSection( via, std::string( ".VIA_KEEPOUT ECAD\n" ) + SQUARE_CCW + ".END_VIA_KEEPOUT\n" );
    // A via keep-out has no RECORD 2 and so no side to read. The side stays LAYER_INVALID, and the
    // writer goes from the header straight to the loop.
    EXPECT_EQ( via.GetSide(), LAYER_INVALID );
    EXPECT_PRED2( StartsWith, writeSection( via ), ".VIA_KEEPOUT ECAD\n0 0.00000 0.00000 0\n" );

    GROUP_OUTLINE group( nullptr );
    // The side is accepted in lower case and written in upper case. The header has no owner, which
    // is stored and written as UNOWNED.
    readSection( group, std::string( ".PLACE_REGION\nboth \"G 1\"\n" ) + SQUARE_CCW
                                + ".END_PLACE_REGION\n" );
    EXPECT_PRED2( StartsWith, writeSection( group ), ".PLACE_REGION UNOWNED\nBOTH \"G 1\"\n0 " );

    ROUTE_KO_OUTLINE route( nullptr );
    readSection( route, std::string( ".ROUTE_KEEPOUT ECAD\nALL\n" ) + SQUARE_CCW
                                + ".END_ROUTE_KEEPOUT\n" );
    EXPECT_PRED2( StartsWith, writeSection( route ), ".ROUTE_KEEPOUT ECAD\nALL\n" );
}

TEST( OutlineWrite, PlaceOutlineWithoutHeightKeepsNoHeight )
{
    PLACE_OUTLINE place( nullptr );
    readSection( place, std::string( ".PLACE_OUTLINE ECAD\nTOP\n" ) + SQUARE_CCW
                                + ".END_PLACE_OUTLINE\n" );
    // -1 stands for a height that was not given and must stay distinct from 0, which is a real
    // height. The writer leaves the number out in that case, so the second read gets -1 again. In
    // a version 2 file, which has no RECORD 2 here, the height is 0 instead.
    EXPECT_EQ( place.GetMaxHeight(), -1.0 );

    const std::string written = writeSection( place );
    EXPECT_PRED2( StartsWith, written, ".PLACE_OUTLINE ECAD\nTOP\n0 0.00000 0.00000 0\n" );

    PLACE_OUTLINE again( nullptr );
    readSection( again, written );
    EXPECT_EQ( again.GetMaxHeight(), -1.0 );

    // a keep-out always carries its height
    PLACE_KO_OUTLINE keepout( nullptr );
    readSection( keepout, std::string( ".PLACE_KEEPOUT\nTOP 1.5\n" ) + SQUARE_CCW
                                  + ".END_PLACE_KEEPOUT\n" );
    EXPECT_PRED2( StartsWith, writeSection( keepout ),
               ".PLACE_KEEPOUT UNOWNED\nTOP 1.50000\n0 " );
}

TEST( OutlineWrite, LoopsThatCannotBeWritten )
{
    // Both loops are made by hand after a normal read, since a section with such a loop would not
    // come out of the reader.
    const struct
    {
        const char* name;
        bool        withLine; // else the loop is left without edges
        const char* body;
    } cases[] = {
        { "one straight edge", true, "bad outline (single segment item, not circle)" },
        { "no edge", false, "bad outline (no segments)" },
    };

    for( const auto& c : cases )
    {
        BOARD_OUTLINE board;
        readSection( board, std::string( ".BOARD_OUTLINE MCAD\n1.6\n" ) + SQUARE_CCW
                                    + ".END_BOARD_OUTLINE\n" );
        IDF_OUTLINE* loop = board.GetOutline( 0 );
        ASSERT_NE( loop, nullptr );
        // Empties the loop but leaves it in the section. The board still has one loop to write, so
        // the writer reaches the loop check and does not stop at a missing outline.
        loop->Clear();

        if( c.withLine )
        {
            // A loop of one edge can be written only if that edge is a full circle. This one is a
            // straight line from (0,0) to (1,0).
            ASSERT_TRUE( loop->push( std::make_unique<IDF_EDGE>( IDF_COORD( 0, 0 ), IDF_COORD( 1, 0 ) ) ) );
        }

        std::ostringstream out;

        try
        {
            board.writeData( out );
            // Reached just when nothing was thrown. Without it a writer that accepted the loop
            // would let the test pass.
            ADD_FAILURE() << c.name << " written:\n" << out.str();
        }
        catch( const IDF_ERROR& e )
        {
            EXPECT_EQ( bodyOf( e.what(), "BOARD_OUTLINE::writeOutline" ), c.body ) << c.name;
            // The loop is checked after the header and the thickness have gone out, so the stream
            // keeps those two lines. A caller that catches the error has an incomplete section in
            // its stream.
            EXPECT_EQ( out.str(), ".BOARD_OUTLINE MCAD\n1.60000\n" ) << c.name;
        }
    }
}

TEST( OutlineWrite, NothingWithoutLoops )
{
    for( OUTLINE_KIND kind : { KIND_OTHER, KIND_VIA_KEEPOUT, KIND_ROUTE, KIND_ROUTE_KEEPOUT,
                               KIND_PLACE, KIND_PLACE_KEEPOUT, KIND_GROUP } )
    {
        auto outline = makeOutline( kind );
        // The comment shows that the check for loops comes before the comment lines. Otherwise a
        // lone "# lonely comment" would be left in the file without a section below it.
        outline->AddCommentLine( "lonely comment" );
        EXPECT_EQ( writeSection( *outline ), "" ) << OutlineKindName( kind );
    }
}

TEST( OutlineWrite, RouteLayersAreCheckedOnWrite )
{
    // SetLayers checks ownership and would fail without a parent board. The section has no owner,
    // and an unowned outline may be changed from either side.
    IDF3_BOARD    board( SIDE_ECAD );
    ROUTE_OUTLINE route( &board );
    readSection( route, std::string( ".ROUTE_OUTLINE\nTOP\n" ) + SQUARE_CCW
                                + ".END_ROUTE_OUTLINE\n" );

    // SetLayers takes any value; the writer refuses what it cannot write
    ASSERT_TRUE( route.SetLayers( LAYER_INVALID ) );
    std::ostringstream out;

    try
    {
        route.writeData( out );
        ADD_FAILURE() << "unset layers written";
    }
    catch( const IDF_ERROR& e )
    {
        EXPECT_EQ( bodyOf( e.what(), "ROUTE_OUTLINE::writeData" ), "layer not specified" );
        // The layers are checked before the header is written, so nothing reaches the stream. This
        // differs from the side of an other outline, where the start of the section is already
        // out.
        EXPECT_EQ( out.str(), "" );
    }

}

TEST( OutlineWrite, InvalidSideAfterSetterRefusal )
{
    // a refused SetSide leaves LAYER_INVALID, which the writer then refuses
    IDF3_BOARD    board( SIDE_ECAD );
    OTHER_OUTLINE other( &board );
    readSection( other, std::string( ".OTHER_OUTLINE\nA 1 TOP\n" ) + SQUARE_CCW
                                + ".END_OTHER_OUTLINE\n" );
    // LAYER_BOTH is no valid side here. The refusal does not bring back the earlier TOP but leaves
    // LAYER_INVALID, so a caller that ignores the false result gets an outline that can no longer
    // be written.
    EXPECT_FALSE( other.SetSide( LAYER_BOTH ) );

    std::ostringstream out;

    try
    {
        other.writeData( out );
        ADD_FAILURE() << "invalid side written";
    }
    catch( const IDF_ERROR& e )
    {
        EXPECT_EQ( bodyOf( e.what(), "OTHER_OUTLINE::writeData" ),
                   "\n* invalid OTHER_OUTLINE side (neither top nor bottom): 5" );
        // The side is the last field of RECORD 2, so the header, the identifier and the thickness
        // are in the stream when the writer finds it invalid. The 5 in the message is the number
        // of LAYER_INVALID.
        EXPECT_EQ( out.str(), ".OTHER_OUTLINE UNOWNED\n\"A\" 1.00000 " );
    }

    PLACE_OUTLINE place( &board );
    readSection( place, std::string( ".PLACE_OUTLINE\nTOP 1\n" ) + SQUARE_CCW
                                + ".END_PLACE_OUTLINE\n" );
    EXPECT_FALSE( place.SetSide( LAYER_INNER ) );
    std::ostringstream placeOut;
    EXPECT_THROW( place.writeData( placeOut ), IDF_ERROR );
    // For a placement outline the side is the first field of RECORD 2, so the output stops right
    // after the header line.
    EXPECT_EQ( placeOut.str(), ".PLACE_OUTLINE UNOWNED\n" );

    IDF3_COMP_OUTLINE comp( &board );
    // An outline without a reference would be skipped and the class check not reached. With one
    // reference the writer gets to the unset class and throws before the header is written.
    comp.incrementRef();
    std::ostringstream compOut;

    try
    {
        comp.writeData( compOut );
        ADD_FAILURE() << "unset class written";
    }
    catch( const IDF_ERROR& e )
    {
        EXPECT_EQ( bodyOf( e.what(), "IDF3_COMP_OUTLINE::writeData" ),
                   "\n* component type not set or invalid: 2" );
        EXPECT_EQ( compOut.str(), "" );
    }
}

// ---------------------------------------------------------------------------
// Readers: accepted variants
// ---------------------------------------------------------------------------

TEST( OutlineRead, SectionVariants )
{
    const std::string loop = std::string( SQUARE_CCW );

    // version 2: no RECORD 2 for routing and placement outlines
    ROUTE_OUTLINE route( nullptr );
    // In version 2 the loop starts right after the header, and the missing RECORD 2 is filled with
    // defaults: layers ALL for routing, side TOP and height 0 for placement. The same text read as
    // version 3 is refused, because "0 0 0 0" is then taken as the layers.
    readSection( route, ".ROUTE_OUTLINE\n" + loop + ".END_ROUTE_OUTLINE\n", VERSION_2 );
    EXPECT_EQ( route.GetLayers(), LAYER_ALL );

    PLACE_OUTLINE place( nullptr );
    // Section and end keywords are matched without regard to case.
    readSection( place, ".place_outline\n" + loop + ".end_place_outline\n", VERSION_2 );
    EXPECT_EQ( place.GetSide(), LAYER_TOP );
    EXPECT_EQ( place.GetMaxHeight(), 0.0 );

    OTHER_OUTLINE other( nullptr );
    // In version 2 the side may be missing and becomes TOP, whereas version 3 refuses the record.
    readSection( other, ".OTHER_OUTLINE\nX -3 \n" + loop + ".END_OTHER_OUTLINE\n", VERSION_2 );
    EXPECT_EQ( other.GetSide(), LAYER_TOP );
    EXPECT_EQ( other.Thickness(), -3.0 ) << "an other outline's thickness is not tested";

    // version 3 extras: trailing text after the place end keyword, leading numbers
    PLACE_KO_OUTLINE keepout( nullptr );
    // Three things are let through here: the side in quotes, a height with text after the number,
    // where "1.6mm" is read as 1.6, and words after the end keyword. The board and other sections
    // refuse such words after their end keyword, and the routing reader refuses quotes round its
    // layers.
    readSection( keepout, ".PLACE_KEEPOUT MCAD\n\"BOTH\" 1.6mm\n" + loop
                                  + ".END_PLACE_KEEPOUT trailing words\n" );
    EXPECT_EQ( keepout.GetSide(), LAYER_BOTH );
    EXPECT_DOUBLE_EQ( keepout.GetMaxHeight(), 1.6 );

    ROUTE_KO_OUTLINE inner( nullptr );
    readSection( inner, ".ROUTE_KEEPOUT\ninner\n" + loop + ".END_ROUTE_KEEPOUT\n" );
    EXPECT_EQ( inner.GetLayers(), LAYER_INNER );

    // TNM is a version 2 unit: 10 nm steps
    IDF3_COMP_OUTLINE tnm( nullptr );
    // With steps of 10 nm, 500000 is 5 mm and 100000 is 1 mm. The end keyword is the last text of
    // the input without a line break, which a component outline allows.
    readSection( tnm, ".ELECTRICAL\nG P TNM 500000\n0 0 0 0\n0 100000 0 0\n0 0 100000 0\n"
                      "0 0 0 0\n.END_ELECTRICAL",
                 VERSION_2 );
    EXPECT_DOUBLE_EQ( tnm.Thickness(), 5.0 );
    EXPECT_DOUBLE_EQ( tnm.GetOutline( 0 )->front()->end.x, 1.0 );
    tnm.incrementRef();
    // The outline is written in MM and not in TNM, so it becomes valid version 3 text, where TNM
    // is refused.
    EXPECT_PRED2( StartsWith, writeSection( tnm ), ".ELECTRICAL\n\"G\" \"P\" MM 5.00000\n" );
}

TEST( OutlineRead, OwnerField )
{
    const std::string body = std::string( "1.6\n" ) + SQUARE_CCW + ".END_BOARD_OUTLINE\n";
    // The owner is compared without regard to case, may be in quotes, and text after it is
    // ignored. A missing or unknown owner does not stop the read: the outline becomes UNOWNED and
    // version 3 prints a warning. Version 2 accepts a missing owner in silence.
    const struct
    {
        const char*   header;
        FILE_VERSION  version;
        OUTLINE_OWNER owner;
        const char*   warning; // tail of what reaches the error stream
    } cases[] = {
        { ".BOARD_OUTLINE ecad", VERSION_3, OWNER_ECAD, "" },
        { ".BOARD_OUTLINE \"MCAD\" extra", VERSION_3, OWNER_MCAD, "" },
        { ".BOARD_OUTLINE", VERSION_3, OWNER_UNOWNED,
          "BOARD_OUTLINE::readData(): no OWNER; setting to UNOWNED\n" },
        { ".BOARD_OUTLINE", VERSION_2, OWNER_UNOWNED, "" },
        { ".BOARD_OUTLINE CAM", VERSION_3, OWNER_UNOWNED,
          "BOARD_OUTLINE::readData(): invalid OWNER (reverting to UNOWNED): CAM\n" },
    };

    for( const auto& c : cases )
    {
        BOARD_OUTLINE board;
        StderrCapture errors;
        readSection( board, std::string( c.header ) + "\n" + body, c.version );
        EXPECT_EQ( board.Owner(), c.owner ) << c.header;

        // An empty warning in the table asks for a completely empty error stream, not just for any
        // ending, so unexpected output in the plain cases is caught too.
        if( *c.warning )
            EXPECT_TRUE( EndsWith( errors.str(), c.warning ) ) << errors.str();
        else
            EXPECT_EQ( errors.str(), "" ) << c.header;
    }
}

TEST( OutlineRead, BoardThicknessFixups )
{
    // The reader repairs a bad board thickness with a warning: 0 becomes 1.6 and -2 becomes 2. The
    // setters are stricter and refuse a negative value.
    const struct
    {
        const char* thickness;
        double      stored;
        const char* warning;
    } cases[] = {
        { "0", 1.6, "(): \n* WARNING: setting board thickness to default 1.6mm (0)\n" },
        { "-2", 2.0, "(): \n* WARNING: setting board thickness to positive number (2)\n" },
    };

    for( const auto& c : cases )
    {
        BOARD_OUTLINE board;
        StderrCapture errors;
        readSection( board, std::string( ".BOARD_OUTLINE MCAD\n" ) + c.thickness + "\n"
                                    + SQUARE_CCW + ".END_BOARD_OUTLINE\n" );
        EXPECT_EQ( board.Thickness(), c.stored );
        EXPECT_TRUE( EndsWith( errors.str(), c.warning ) ) << errors.str();
    }
}

TEST( OutlineRead, FullCircleCutoutInEitherDirection )
{
    for( const char* angle : { "360", "-360" } )
    {
        BOARD_OUTLINE board;
        StderrCapture errors;
        // For a full circle the first point is the centre and the second lies on the rim, so
        // (50,50) and (55,50) give a radius of 5. The loop has a single edge. Its direction is not
        // kept: -360 is stored and written as 360.
        readSection( board, std::string( ".BOARD_OUTLINE\n1.6\n" ) + SQUARE_CCW + "1 50 50 0\n1 55 50 "
                                    + angle + "\n.END_BOARD_OUTLINE\n" );
        ASSERT_EQ( board.LoopCount(), 2u );
        const IDF_EDGE* circle = board.GetOutline( 1 )->front();
        EXPECT_EQ( circle->angle, 360.0 );
        EXPECT_DOUBLE_EQ( circle->radius, 5.0 );
        EXPECT_TRUE( EndsWith( writeSection( board ), "1 50.00000 50.00000 0\n"
                                                      "1 55.00000 50.00000 360\n"
                                                      ".END_BOARD_OUTLINE\n\n" ) );
    }
}

TEST( OutlineRead, ArcsAndBlankLines )
{
    // blank lines between records are skipped; CR-LF line ends read the same
    BOARD_OUTLINE board;
    // The three points give two edges: a line from (0,0) to (10,0) and a half circle back to the
    // start. The chord of 180 degrees is the diameter, which puts the centre at x = 5 with a
    // radius of 5.
    readSection( board, ".BOARD_OUTLINE\r\n\r\n1.6\r\n0 0 0 0\r\n\r\n0 10 0 0\r\n"
                        "0 0 0 180\r\n.END_BOARD_OUTLINE\r\n" );
    ASSERT_EQ( board.LoopCount(), 1u );
    const IDF_OUTLINE* loop = board.GetOutline( 0 );
    ASSERT_EQ( loop->size(), 2u );
    EXPECT_EQ( loop->back()->angle, 180.0 );
    EXPECT_NEAR( loop->back()->centre.x, 5.0, 1e-9 );
    EXPECT_NEAR( loop->back()->radius, 5.0, 1e-9 );
}

// ---------------------------------------------------------------------------
// Readers: violations
// ---------------------------------------------------------------------------

// In a case's text, "|" marks where the reported file position lies; "$P" in
// the expected body stands for that offset.
struct VIOLATION
{
    // Turned into the test name by testName, so it must stay distinct after the punctuation is
    // replaced.
    const char*  name;
    OUTLINE_KIND kind;
    FILE_VERSION version;
    // Given to SetUnit before the read. SetUnit accepts UNIT_TNM without looking at the file
    // version, so the rows with TNM in version 3 show that the reader itself refuses the pair.
    LENGTH_UNIT  unit;
    // Blank lines are skipped and cannot stand for an empty record. Rows that need a record
    // without its first field use a lone opening quote instead, which yields no field.
    const char*  text;
    // The function that throws, as it appears in the message head. It can belong to another class
    // than the outline's own: loop records of the different kinds are read by
    // BOARD_OUTLINE::readOutlines, and the via keep-out reports through OTHER_OUTLINE::readData.
    const char*  func;
    // Compared in full and not just by its ending, so a missing or extra line break at the end
    // makes the case fail.
    const char*  body;
};

// The K macros hold the opening lines of the expected messages, one for each section. They are
// macros because neighbouring string literals are joined by the compiler, which a const char*
// would not allow. The texts are matched character by character, so a change to a reader's wording
// has to be repeated here.
#define KB "\n* invalid outline: .BOARD_OUTLINE\n"
#define KO "\n* invalid outline: .OTHER_OUTLINE\n"
#define KV "\n* invalid outline: .VIA_KEEPOUT\n"
#define KR "\n* invalid outline: .ROUTE_OUTLINE\n"
#define KRK "\n* invalid outline: .ROUTE_KEEPOUT\n"
#define KP "\n* invalid outline: .PLACEMENT_OUTLINE\n"
#define KPK "\n* invalid outline: .PLACE_KEEPOUT\n"
#define KG "\n* invalid outline: .PLACE_REGION\n"
#define KC "\n* invalid outline: COMPONENT OUTLINE\n"
// The same path as SQUARE_CCW with a side of 1, as a literal that can be joined with the text
// around it. The loop is closed and correctly wound, so the reader gets past it and the line after
// it is the one that fails.
#define SQ "0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0 1 0\n0 0 0 0\n"
#define BOARD_HEAD ".BOARD_OUTLINE\n1.6\n"
// Ends before the field number, so a row goes on with the number and the reason, for instance "2
// of .BOARD_OUTLINE does not exist".
#define R3 "\n* invalid outline: RECORD 3, FIELD "
#define RL "RECORD 3 of .BOARD_OUTLINE\n"

// The reported position is mostly the start of the offending line. In "board bad thickness" the
// header and its line break are 20 characters, so "$P" becomes 20. For a quoted section name it is
// the place after the header, which had been read already. Rows whose message has no position
// leave out "$P". Each text should break one rule and be correct up to that point, since the
// reader stops at the first violation.
const VIOLATION VIOLATIONS[] = {
    // board section
    { "board quoted name", KIND_BOARD, VERSION_3, UNIT_MM, "\".BOARD_OUTLINE\" MCAD\n|1.6\n",
      "BOARD_OUTLINE::readData",
      KB "* violation: section names may not be in quotes\n"
         "* line: '\".BOARD_OUTLINE\" MCAD'\n* file position: $P" },
    { "board wrong keyword", KIND_BOARD, VERSION_3, UNIT_MM, ".OTHER_OUTLINE MCAD\n|1.6\n",
      "BOARD_OUTLINE::readData",
      KB "* violation: not a board outline\n* line: '.OTHER_OUTLINE MCAD'\n"
         "* file position: $P" },
    { "board no record 2", KIND_BOARD, VERSION_3, UNIT_MM, ".BOARD_OUTLINE MCAD\n\n|",
      "BOARD_OUTLINE::readData", KB "* violation: premature end\n* file position: $P" },
    { "board record 2 comment", KIND_BOARD, VERSION_3, UNIT_MM, ".BOARD_OUTLINE MCAD\n|#1.6\n",
      "BOARD_OUTLINE::readData",
      KB "* violation: comment within .BOARD_OUTLINE section\n* line: '1.6'\n"
         "* file position: $P" },
    { "board bad thickness", KIND_BOARD, VERSION_3, UNIT_MM, ".BOARD_OUTLINE MCAD\n|thick\n",
      "BOARD_OUTLINE::readData",
      KB "* violation: invalid RECORD 2 (thickness)\n* line: 'thick'\n* file position: $P" },
    { "board record 2 without field", KIND_BOARD, VERSION_3, UNIT_MM,
      ".BOARD_OUTLINE MCAD\n|\"\n", "BOARD_OUTLINE::readData",
      KB "* violation: no thickness specified\n* file position: $P" },
    { "board TNM in version 3", KIND_BOARD, VERSION_3, UNIT_TNM, ".BOARD_OUTLINE MCAD\n1.6\n",
      "BOARD_OUTLINE::readData", "\n* BUG: invalid UNIT type: 2" },
    { "board comment before end", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD SQ "|#.END_BOARD_OUTLINE\n", "BOARD_OUTLINE::readOutlines",
      KB "* violation: comment within section\n* line: '.END_BOARD_OUTLINE'\n"
         "* file position: $P" },
    { "board end without line break", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD SQ "|.END_BOARD_OUTLINE", "BOARD_OUTLINE::readData",
      KB "* violation: premature end\n* file position: $P" },
    { "board wrong end", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD SQ "|.END_BOARD_OUTLINE extra\n", "BOARD_OUTLINE::readData",
      KB "* violation: no .END_BOARD_OUTLINE found\n* file position: $P" },

    // loop records
    { "loops end of file", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD SQ,
      "BOARD_OUTLINE::readOutlines", "problems reading file (premature end of outline)" },
    { "loops comment", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 1 0 0\n|#0 1 1 0\n0 0 1 0\n0 0 0 0\n.END_BOARD_OUTLINE\n",
      "BOARD_OUTLINE::readOutlines",
      KB "* violation: comment within section\n* line: '0 1 1 0'\n* file position: $P" },
    { "loops lone hash", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD SQ "|#\n.END_BOARD_OUTLINE\n", "BOARD_OUTLINE::readOutlines",
      KB "* violation: comment within section\n* line: ''\n* file position: $P" },
    { "field 1 quoted", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "\"0\" 0 0 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "1 of .BOARD_OUTLINE is quoted\n* line: '\"0\" 0 0 0'" },
    { "field 1 not numeric", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|PROP 0 0 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "1 of .BOARD_OUTLINE is not numeric\n* line: 'PROP 0 0 0'\n* file position: $P" },
    { "field 1 negative", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|-1 0 0 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "1 of .BOARD_OUTLINE is invalid\n* line: '-1 0 0 0'\n* file position: $P" },
    { "field 1 negative, more records", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "|-1 0 0 0\n-1 1 0 0\n", "BOARD_OUTLINE::readOutlines",
      R3 "1 of .BOARD_OUTLINE is invalid\n* line: '-1 0 0 0'\n* file position: $P" },
    { "first label not 0", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|1 0 0 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "1 of .BOARD_OUTLINE is invalid (must be 0)\n* line: '1 0 0 0'\n"
         "* file position: $P" },
    { "single loop label 2", KIND_PLACE_KEEPOUT, VERSION_3, UNIT_MM,
      ".PLACE_KEEPOUT\nTOP 1\n|2 0 0 0\n", "BOARD_OUTLINE::readOutlines",
      R3 "1 of .PLACE_KEEPOUT is invalid (must be 0 or 1)\n* line: '2 0 0 0'\n"
         "* file position: $P" },
    { "single loop second loop", KIND_ROUTE, VERSION_3, UNIT_MM,
      ".ROUTE_OUTLINE\nTOP\n" SQ "|1 5 5 0\n", "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: .ROUTE_OUTLINE section may only have one outline\n"
      "* line: '1 5 5 0'\n* file position: $P" },
    { "labels out of order", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD SQ "|2 0.5 0.5 0\n", "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: .BOARD_OUTLINE section must have cutouts in numeric order from 1 "
      "onwards\n* line: '2 0.5 0.5 0'\n* file position: $P" },
    { "loop not closed before next", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 1 0 0\n0 1 1 0\n|1 0.5 0.5 0\n", "BOARD_OUTLINE::readOutlines",
      "invalid outline ( outline # 0 not closed)\n* file position: $P" },
    { "loop not closed at end", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0.0001 0 0\n|.END_BOARD_OUTLINE\n",
      "BOARD_OUTLINE::readOutlines", "invalid outline (not closed)\n* file position: $P" },
    { "cutout wound like the outer loop", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 9 0 0\n0 9 9 0\n0 0 9 0\n0 0 0 0\n"
                 "1 1 1 0\n1 2 1 0\n1 2 2 0\n1 1 1 0\n|2 5 5 0\n",
      "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: .BOARD_OUTLINE\n* violation of loop point order rules by Loop "
      "Index 1\n* line: '2 5 5 0'\n* file position: $P" },
    { "clockwise outer loop with cutouts", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 0 9 0\n0 9 9 0\n0 9 0 0\n0 0 0 0\n|1 5 5 0\n",
      "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: .BOARD_OUTLINE\n* violation of loop point order rules by Loop "
      "Index 0\n* line: '1 5 5 0'\n* file position: $P" },
    { "field 2 missing", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "2 of .BOARD_OUTLINE does not exist\n* line: '0'\n* file position: $P" },
    { "field 3 quoted", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0 1 \"2\" 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "3 of .BOARD_OUTLINE must not be in quotes\n* line: '0 1 \"2\" 0'\n"
         "* file position: $P" },
    { "field 2 not a number", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0 x 2 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "2 of .BOARD_OUTLINE is an invalid X value\n* line: '0 x 2 0'\n* file position: $P" },
    { "field 3 not a number", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0 1 y 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "3 of .BOARD_OUTLINE is an invalid Y value\n* line: '0 1 y 0'\n* file position: $P" },
    { "field 4 missing", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0 1 2\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "4 of .BOARD_OUTLINE does not exist\n* line: '0 1 2'\n* file position: $P" },
    { "field 4 not an angle", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0 1 2 deg\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "4 of .BOARD_OUTLINE is not a valid angle\n* line: '0 1 2 deg'\n"
         "* file position: $P" },
    { "first point angle", KIND_BOARD, VERSION_3, UNIT_MM, BOARD_HEAD "|0 0 0 45\n",
      "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: " RL "* violation: first point of an outline has a non-zero angle\n"
      "* line: '0 0 0 45'\n* file position: $P" },
    { "segment after closed loop", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD SQ "|0 2 2 0\n", "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: " RL "* violation: adding a segment to a closed outline\n"
      "* line: '0 2 2 0'\n* file position: $P" },
    { "segment after circle", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 1 0 360\n|0 2 2 0\n", "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: " RL "* violation: adding a segment to a closed outline\n"
      "* line: '0 2 2 0'\n* file position: $P" },
    { "circle in non-empty loop", KIND_BOARD, VERSION_3, UNIT_MM,
      BOARD_HEAD "0 0 0 0\n0 1 0 0\n|0 1 1 360\n", "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: " RL "* violation: adding a circle to a non-empty outline\n"
      "* line: '0 1 1 360'\n* file position: $P" },

    // other outline and via keep-out
    { "other blank header", KIND_OTHER, VERSION_3, UNIT_MM, "\n", "OTHER_OUTLINE::readData",
      "\n* BUG: invalid invocation: blank header line\n" },
    { "other quoted name", KIND_OTHER, VERSION_3, UNIT_MM, "\".OTHER_OUTLINE\"\n|",
      "OTHER_OUTLINE::readData",
      KO "* violation: section names must not be in quotes\n* line: '\".OTHER_OUTLINE\"'\n"
         "* file position: $P" },
    { "other wrong name", KIND_OTHER, VERSION_3, UNIT_MM, ".VIA_KEEPOUT\n",
      "OTHER_OUTLINE::readData", KO "* BUG: not an .OTHER outline\n" },
    { "via wrong name", KIND_VIA_KEEPOUT, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n",
      "OTHER_OUTLINE::readData", KV "* BUG: not a .VIA_KEEPOUT outline\n" },
    { "other record 2 without line break", KIND_OTHER, VERSION_3, UNIT_MM,
      ".OTHER_OUTLINE\n|A 1 TOP", "OTHER_OUTLINE::readData",
      KO "* violation: premature end\n* file position: $P" },
    { "other record 2 comment", KIND_OTHER, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n|#A 1 TOP\n",
      "OTHER_OUTLINE::readData",
      KO "* violation: comment within .OTHER_OUTLINE section\n* line: 'A 1 TOP'\n"
         "* file position: $P" },
    { "other no identifier", KIND_OTHER, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n|\"\n",
      "OTHER_OUTLINE::readData",
      KO "* violation: no outline identifier\n* line: '\"'\n* file position: $P" },
    { "other no thickness", KIND_OTHER, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n|A\n",
      "OTHER_OUTLINE::readData", KO "* violation: no thickness\n* line: 'A'\n* file position: $P" },
    { "other bad thickness", KIND_OTHER, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n|A thin TOP\n",
      "OTHER_OUTLINE::readData",
      KO "* violation: invalid thickness\n* line: 'A thin TOP'\n* file position: $P" },
    { "other no side", KIND_OTHER, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n|A 1\n",
      "OTHER_OUTLINE::readData",
      KO "* violation: no board side\n* line: 'A 1'\n* file position: $P" },
    { "other side both", KIND_OTHER, VERSION_3, UNIT_MM, ".OTHER_OUTLINE\n|A 1 BOTH\n",
      "OTHER_OUTLINE::readData",
      KO "* violation: invalid side (must be TOP or BOTTOM only)\n* line: 'A 1 BOTH'\n"
         "* file position: $P" },
    { "other TNM in version 3", KIND_OTHER, VERSION_3, UNIT_TNM, ".OTHER_OUTLINE\nA 1 TOP\n",
      "OTHER_OUTLINE::readData", "\n* BUG: invalid UNIT type: 2" },
    { "other end with text", KIND_OTHER, VERSION_3, UNIT_MM,
      ".OTHER_OUTLINE\nA 1 TOP\n" SQ "|.END_OTHER_OUTLINE now\n", "OTHER_OUTLINE::readData",
      KO "* violation: no .END_OTHER_OUTLINE found\n* file position: $P" },
    { "via wrong end", KIND_VIA_KEEPOUT, VERSION_3, UNIT_MM,
      ".VIA_KEEPOUT\n" SQ "|.END_OTHER_OUTLINE\n", "OTHER_OUTLINE::readData",
      KV "* violation: no .END_VIA_KEEPOUT found\n* file position: $P" },
    { "via comment before end", KIND_VIA_KEEPOUT, VERSION_3, UNIT_MM,
      ".VIA_KEEPOUT\n" SQ "|#.END_VIA_KEEPOUT\n", "BOARD_OUTLINE::readOutlines",
      KV "* violation: comment within section\n* line: '.END_VIA_KEEPOUT'\n"
         "* file position: $P" },

    // routing pair
    { "route blank header", KIND_ROUTE, VERSION_3, UNIT_MM, "\n", "ROUTE_OUTLINE::readData",
      "\n* BUG: invalid invocation; blank header line" },
    { "route quoted name", KIND_ROUTE_KEEPOUT, VERSION_3, UNIT_MM, "\".ROUTE_KEEPOUT\"\n|",
      "ROUTE_OUTLINE::readData",
      KRK "* violation: section names must not be in quotes\n* line: '\".ROUTE_KEEPOUT\"'\n"
          "* file position: $P" },
    { "route wrong name", KIND_ROUTE, VERSION_3, UNIT_MM, ".ROUTE_KEEPOUT\n",
      "ROUTE_OUTLINE::readData", "\n* BUG: not a ROUTE outline" },
    { "route keep-out wrong name", KIND_ROUTE_KEEPOUT, VERSION_3, UNIT_MM, ".ROUTE_OUTLINE\n",
      "ROUTE_OUTLINE::readData", "\n* BUG: not a ROUTE KEEPOUT outline" },
    { "route no record 2", KIND_ROUTE, VERSION_3, UNIT_MM, ".ROUTE_OUTLINE\n|",
      "ROUTE_OUTLINE::readData", KR "* violation: premature end\n* file position: $P" },
    { "route record 2 comment", KIND_ROUTE, VERSION_3, UNIT_MM, ".ROUTE_OUTLINE\n|#TOP\n",
      "ROUTE_OUTLINE::readData",
      KR "* violation: comment within a section\n* line: 'TOP'\n* file position: $P" },
    { "route quoted layers", KIND_ROUTE, VERSION_3, UNIT_MM, ".ROUTE_OUTLINE\n|\"TOP\"\n",
      "ROUTE_OUTLINE::readData",
      KR "* violation: layers specification must not be in quotes\n* line: '\"TOP\"'\n"
         "* file position: $P" },
    { "route no layers", KIND_ROUTE, VERSION_3, UNIT_MM, ".ROUTE_OUTLINE\n|\"TOP\n",
      "ROUTE_OUTLINE::readData",
      KR "* violation: no layers specification\n* line: '\"TOP'\n* file position: $P" },
    { "route v3 without record 2", KIND_ROUTE, VERSION_3, UNIT_MM,
      ".ROUTE_OUTLINE\n|" SQ ".END_ROUTE_OUTLINE\n", "ROUTE_OUTLINE::readData",
      KR "* violation: invalid layers specification\n* line: '0 0 0 0'\n* file position: $P" },
    { "route keep-out v2 inner", KIND_ROUTE_KEEPOUT, VERSION_2, UNIT_MM,
      ".ROUTE_KEEPOUT\n|Inner\n", "ROUTE_OUTLINE::readData",
      KRK "* violation: IDFv2 allows only TOP/BOTTOM/BOTH; layer was 'Inner'\n"
          "* line: 'Inner'\n* file position: $P" },
    { "route wrong end", KIND_ROUTE, VERSION_3, UNIT_MM,
      ".ROUTE_OUTLINE\nTOP\n" SQ "|.END_ROUTE_KEEPOUT\n", "ROUTE_OUTLINE::readData",
      KR "* violation: no .END_ROUTE_OUTLINE found\n* file position: $P" },
    { "route keep-out wrong end", KIND_ROUTE_KEEPOUT, VERSION_3, UNIT_MM,
      ".ROUTE_KEEPOUT\nTOP\n" SQ "|.END_ROUTE_OUTLINE\n", "ROUTE_OUTLINE::readData",
      KRK "* violation: no .END_ROUTE_KEEPOUT found\n* file position: $P" },
    { "route end at end of file", KIND_ROUTE, VERSION_3, UNIT_MM,
      ".ROUTE_OUTLINE\nTOP\n" SQ "|.END_ROUTE_OUTLINE", "ROUTE_OUTLINE::readData",
      KR "* violation: premature end\n* file position: $P" },

    // placement pair
    { "place blank header", KIND_PLACE, VERSION_3, UNIT_MM, "\n", "PLACE_OUTLINE::readData",
      "\n* BUG: invalid invocation: blank header line\n" },
    { "place quoted name", KIND_PLACE, VERSION_3, UNIT_MM, "\".PLACE_OUTLINE\"\n|",
      "PLACE_OUTLINE::readData",
      KP "* violation: section name must not be in quotes\n* line: '\".PLACE_OUTLINE\"'\n"
         "* file position: $P" },
    { "place wrong name", KIND_PLACE, VERSION_3, UNIT_MM, ".PLACE_KEEPOUT\n",
      "PLACE_OUTLINE::readData", "\n* BUG: not a .PLACE_OUTLINE" },
    { "place keep-out wrong name", KIND_PLACE_KEEPOUT, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n",
      "PLACE_OUTLINE::readData", "\n* BUG: not a .PLACE_KEEPOUT" },
    { "place keep-out no record 2", KIND_PLACE_KEEPOUT, VERSION_2, UNIT_MM, ".PLACE_KEEPOUT\n|",
      "PLACE_OUTLINE::readData", KPK "* violation: premature end\n* file position: $P" },
    { "place record 2 comment", KIND_PLACE, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n|#TOP 1\n",
      "PLACE_OUTLINE::readData",
      KP "* violation: comment within the section\n* line: 'TOP 1'\n* file position: $P" },
    { "place no side", KIND_PLACE, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n|\"\n",
      "PLACE_OUTLINE::readData",
      KP "* violation: no board side information\n* line: '\"'\n* file position: $P" },
    { "place side inner", KIND_PLACE, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n|INNER 1\n",
      "PLACE_OUTLINE::readData",
      KP "* violation: invalid board side: must be one of TOP/BOTTOM/BOTH\n"
         "* line: 'INNER 1'\n* file position: $P" },
    { "place bad height", KIND_PLACE, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n|TOP high\n",
      "PLACE_OUTLINE::readData",
      KP "* violation: invalid height\n* line: 'TOP high'\n* file position: $P" },
    { "place negative height", KIND_PLACE, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n|TOP -1\n",
      "PLACE_OUTLINE::readData",
      KP "* violation: thickness < 0\n* line: 'TOP -1'\n* file position: $P" },
    { "place keep-out no height", KIND_PLACE_KEEPOUT, VERSION_3, UNIT_MM,
      ".PLACE_KEEPOUT\n|TOP\n", "PLACE_OUTLINE::readData",
      KPK "* violation: missing thickness\n* line: 'TOP'\n* file position: $P" },
    { "place TNM in version 3", KIND_PLACE_KEEPOUT, VERSION_3, UNIT_TNM,
      ".PLACE_KEEPOUT\nTOP 1\n", "PLACE_OUTLINE::readData", "\n* BUG: invalid UNIT type: 2" },
    { "place wrong end", KIND_PLACE, VERSION_3, UNIT_MM,
      ".PLACE_OUTLINE\nTOP 1\n" SQ ".END_PLACE_OUTLINEX\n", "PLACE_OUTLINE::readData",
      "invalid .PLACE_OUTLINE section: no .END_PLACE_OUTLINE found" },
    { "place keep-out wrong end", KIND_PLACE_KEEPOUT, VERSION_3, UNIT_MM,
      ".PLACE_KEEPOUT\nTOP 1\n" SQ ".END_PLACE_OUTLINE\n", "PLACE_OUTLINE::readData",
      "invalid .PLACE_KEEPOUT section: no .END_PLACE_KEEPOUT found" },

    // placement region
    { "region blank header", KIND_GROUP, VERSION_3, UNIT_MM, "\n", "GROUP_OUTLINE::readData",
      "\n* BUG: invalid invocation: blank header line" },
    { "region quoted name", KIND_GROUP, VERSION_3, UNIT_MM, "\".PLACE_REGION\"\n|",
      "GROUP_OUTLINE::readData",
      KG "* violation: section name must not be in quotes\n* line: '\".PLACE_REGION\"'\n"
         "* file position: $P" },
    { "region wrong name", KIND_GROUP, VERSION_3, UNIT_MM, ".PLACE_OUTLINE\n",
      "GROUP_OUTLINE::readData", "\n* BUG: not a .PLACE_REGION" },
    { "region no record 2", KIND_GROUP, VERSION_2, UNIT_MM, ".PLACE_REGION\n\n\n|",
      "GROUP_OUTLINE::readData", KG "* violation: premature end\n* file position: $P" },
    { "region record 2 comment", KIND_GROUP, VERSION_3, UNIT_MM, ".PLACE_REGION\n|#TOP G\n",
      "GROUP_OUTLINE::readData",
      KG "* violation: comment within section\n* line: 'TOP G'\n* file position: $P" },
    { "region no side", KIND_GROUP, VERSION_3, UNIT_MM, ".PLACE_REGION\n|\"\n",
      "GROUP_OUTLINE::readData",
      KG "* violation: no board side specified\n* line: '\"'\n* file position: $P" },
    { "region side inner", KIND_GROUP, VERSION_3, UNIT_MM, ".PLACE_REGION\n|INNER G\n",
      "GROUP_OUTLINE::readData",
      KG "* violation: invalid board side, must be one of TOP/BOTTOM/BOTH\n"
         "* line: 'INNER G'\n* file position: $P" },
    { "region no group", KIND_GROUP, VERSION_3, UNIT_MM, ".PLACE_REGION\n|TOP\n",
      "GROUP_OUTLINE::readData",
      KG "* violation: no outline identifier\n* line: 'TOP'\n* file position: $P" },
    { "region wrong end", KIND_GROUP, VERSION_3, UNIT_MM,
      ".PLACE_REGION\nTOP G\n" SQ ".END_PLACE_OUTLINE\n", "GROUP_OUTLINE::readData",
      "\n* invalid .PLACE_REGION section: no .END_PLACE_REGION found" },
    { "region comment before end", KIND_GROUP, VERSION_3, UNIT_MM,
      ".PLACE_REGION\nTOP G\n" SQ "|#.END_PLACE_REGION\n", "BOARD_OUTLINE::readOutlines",
      KG "* violation: comment within section\n* line: '.END_PLACE_REGION'\n"
         "* file position: $P" },

    // component outlines
    { "component blank header", KIND_COMPONENT, VERSION_3, UNIT_MM, "\n",
      "IDF3_COMP_OUTLINE::readData", "\n* BUG: invalid invocation: blank header line" },
    { "component quoted name", KIND_COMPONENT, VERSION_3, UNIT_MM, "\".ELECTRICAL\"\n|",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: section name must not be in quotes\n* line: '\".ELECTRICAL\"'\n"
         "* file position: $P" },
    { "component wrong header", KIND_COMPONENT, VERSION_3, UNIT_MM, ".MECHANICALS\n|",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: expecting .ELECTRICAL or .MECHANICAL header\n* line: '.MECHANICALS'\n"
         "* file position: $P" },
    { "component no record 2", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\n|G P MM 1",
      "IDF3_COMP_OUTLINE::readData", KC "* violation: premature end\n* file position: $P" },
    { "component record 2 comment", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\n|# G P MM 1\n", "IDF3_COMP_OUTLINE::readData",
      KC "* violation: comment within section\n* line: 'G P MM 1'\n* file position: $P" },
    { "component no part name", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\n|G\n",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: no PART NAME\n* line: 'G'\n* file position: $P" },
    { "component no geometry name", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\n|\"G\n",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: no GEOMETRY NAME\n* line: '\"G'\n* file position: $P" },
    { "component both names empty", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\n|\"\" \"\" MM 1\n", "IDF3_COMP_OUTLINE::readData",
      KC "* violation: both GEOMETRY and PART names are empty\n* line: '\"\" \"\" MM 1'\n"
         "* file position: $P" },
    { "component no unit", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\n|G P\n",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: no UNIT type\n* line: 'G P'\n* file position: $P" },
    { "component TNM in version 3", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\n|G P TNM 1\n", "IDF3_COMP_OUTLINE::readData",
      KC "* violation: invalid UNIT 'TNM': must be one of MM or THOU\n* line: 'G P TNM 1'\n"
         "* file position: $P" },
    { "component no height", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\n|G P mm\n",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: no height specified\n* line: 'G P mm'\n* file position: $P" },
    { "component bad height", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\n|G P MM h5\n",
      "IDF3_COMP_OUTLINE::readData",
      KC "* violation: invalid height 'h5'\n* line: 'G P MM h5'\n* file position: $P" },
    { "component label 2", KIND_COMPONENT, VERSION_3, UNIT_MM, ".ELECTRICAL\nG P MM 1\n|2 0 0 0\n",
      "BOARD_OUTLINE::readOutlines",
      R3 "1 of COMPONENT OUTLINE is invalid (must be 0 or 1)\n* line: '2 0 0 0'\n"
         "* file position: $P" },
    { "component open loop before PROP", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n0 0 0 0\n0 1 0 0\n0 1 1 0\n|PROP A B\n.END_ELECTRICAL\n",
      "BOARD_OUTLINE::readOutlines", "invalid outline (not closed)\n* file position: $P" },
    { "component PROP in version 2", KIND_COMPONENT, VERSION_2, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "|PROP A B\n.END_ELECTRICAL\n", "IDF3_COMP_OUTLINE::readData",
      KC "* violation: no .END_ELECTRICAL found\n* line: 'PROP A B'\n* file position: $P" },
    { "component PROP in mechanical", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".MECHANICAL\nG P MM 1\n" SQ "|PROP A B\n.END_MECHANICAL\n", "IDF3_COMP_OUTLINE::readData",
      KC "* violation: no .END_MECHANICAL found\n* line: 'PROP A B'\n* file position: $P" },
    { "component end missing", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "PROP A B\n|", "IDF3_COMP_OUTLINE::readData",
      KC "* violation: premature end\n* file position: $P" },
    { "component comment before end", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".MECHANICAL\nG P MM 1\n" SQ "|#.END_MECHANICAL\n", "BOARD_OUTLINE::readOutlines",
      KC "* violation: comment within section\n* line: '.END_MECHANICAL'\n"
         "* file position: $P" },
    { "properties comment", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "PROP A B\n|# PROP C D\n",
      "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: comment within section\n* line: 'PROP C D'\n* file position: $P" },
    { "properties no PROP", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "PROP A B\n|\"PROP\n", "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: bad property section (no PROP)\n* line: '\"PROP'\n* file position: $P" },
    { "properties quoted keyword", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "PROP A B\n|\"PROP\" A B\n",
      "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: PROP or .END must not be quoted\n* line: '\"PROP\" A B'\n"
         "* file position: $P" },
    { "properties wrong keyword", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "PROP A B\n|PROPERTY A B\n",
      "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: expecting PROP or .END_ELECTRICAL\n* line: 'PROPERTY A B'\n"
         "* file position: $P" },
    { "properties no name", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "|prop\n", "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: no PROP name\n* line: 'prop'\n* file position: $P" },
    { "properties no value", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "|PROP \"A B\"\n", "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: no PROP value\n* line: 'PROP \"A B\"'\n* file position: $P" },
    { "properties duplicate", KIND_COMPONENT, VERSION_3, UNIT_MM,
      ".ELECTRICAL\nG P MM 1\n" SQ "PROP A B\nPROP a C\n|PROP A D\n",
      "IDF3_COMP_OUTLINE::readProperties",
      KC "* violation: duplicate property name \"A\"\n* line: 'PROP A D'\n"
         "* file position: $P" },
};

// Shows the case name in failure messages in place of the bytes of the struct. It has to be in the
// same namespace as VIOLATION to be found.
void PrintTo( const VIOLATION& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

class OutlineViolation : public testing::TestWithParam<VIOLATION>
{
};

// Runs one row: takes the position mark out of the text, puts its offset into the expected body,
// reads the section and compares the message. An exception of another type is not caught here and
// makes googletest fail the test.
TEST_P( OutlineViolation, IsRefusedWithItsMessage )
{
    const VIOLATION& c = GetParam();
    std::string      text = c.text;
    std::string      body = c.body;

    const size_t mark = text.find( '|' );

    if( mark != std::string::npos )
    {
        // Removing the mark does not move the characters before it, so its old offset is exactly
        // where the marked character now stands in the text that is read.
        text.erase( mark, 1 );
        const size_t p = body.find( "$P" );

        // Replaces the first "$P" alone, which is enough as a message reports one position. A
        // marked row whose body has no "$P" is left as it is.
        if( p != std::string::npos )
            body.replace( p, 2, std::to_string( mark ) );
    }

    auto outline = makeOutline( c.kind );
    outline->SetUnit( c.unit );

    StderrCapture errors; // parsers report unknown words and open quotes there too

    try
    {
        readSection( *outline, text, c.version );
        // A reader that accepts the text fails the case here, and the text is printed without its
        // mark.
        ADD_FAILURE() << "accepted:\n" << text;
    }
    catch( const IDF_ERROR& e )
    {
        EXPECT_EQ( bodyOf( e.what(), c.func ), body );
    }
}

INSTANTIATE_TEST_SUITE_P( Readers, OutlineViolation, testing::ValuesIn( VIOLATIONS ),
                          []( const auto& aInfo ) { return testName( aInfo.param.name ); } );

TEST( OutlineRead, ViolationKeepsWhatWasStored )
{
    IDF3_COMP_OUTLINE comp( nullptr );
    // INCH is no known unit, but by then both names have been stored. A failed read is not rolled
    // back, so the outline is partly filled after the exception and should not be taken as empty.
    EXPECT_THROW( readSection( comp, ".ELECTRICAL\nCAP 0603 INCH 1\n" ), IDF_ERROR );
    EXPECT_EQ( comp.GetGeomName(), "CAP" );
    EXPECT_EQ( comp.GetPartName(), "0603" );

    // the first value of a duplicated property stays
    IDF3_COMP_OUTLINE dup( nullptr );
    EXPECT_THROW( readSection( dup, std::string( ".ELECTRICAL\nG P MM 1\n" ) + SQUARE_CCW
                                            + "PROP A first\nPROP A second\n.END_ELECTRICAL\n" ),
                  IDF_ERROR );
    EXPECT_EQ( dup.GetProperties().at( "A" ), "first" );
}

// ---------------------------------------------------------------------------
// Component outlines
// ---------------------------------------------------------------------------

TEST( CompOutline, OutlineKey )
{
    // The key is the geometry name, an underscore and the part name. The underscore stays when one
    // name is empty, and spaces are kept. An outline that has not been read has an empty key and
    // not a lone underscore.
    const struct
    {
        const char* record2;
        const char* key;
    } cases[] = {
        { "CAP 0603 MM 1", "CAP_0603" },
        { "\"\" X MM 1", "_X" },
        { "\"G 1\" \"\" MM 1", "G 1_" },
    };

    for( const auto& c : cases )
    {
        IDF3_COMP_OUTLINE comp( nullptr );
        readSection( comp, std::string( ".ELECTRICAL\n" ) + c.record2 + "\n" + SQUARE_CCW
                                   + ".END_ELECTRICAL\n" );
        EXPECT_EQ( comp.GetOutlineKey(), c.key );
    }

    IDF3_COMP_OUTLINE empty( nullptr );
    EXPECT_EQ( empty.GetOutlineKey(), "" );

    // the key is built once
    IDF3_COMP_OUTLINE comp( nullptr );
    readSection( comp, std::string( ".MECHANICAL\nA B MM 1\n" ) + SQUARE_CCW + ".END_MECHANICAL" );
    EXPECT_EQ( comp.GetOutlineKey(), "A_B" );
    // The second read replaces the names, but the key asked for in between has been kept and still
    // says "A_B". Code that reuses an outline object for other names cannot rely on the key
    // following them.
    readSection( comp, std::string( ".MECHANICAL\nC D MM 1\n" ) + SQUARE_CCW + ".END_MECHANICAL" );
    EXPECT_EQ( comp.GetPartName(), "D" );
    EXPECT_EQ( comp.GetOutlineKey(), "A_B" );
}

TEST( CompOutline, ReferenceCount )
{
    IDF3_COMP_OUTLINE comp( nullptr );
    // -1 is an error result and not a count. The count itself stays at 0, so one decrement too
    // many does not upset a later increment, which gives 1 again.
    EXPECT_EQ( comp.decrementRef(), -1 );
    EXPECT_EQ( comp.RefCount(), 0 );
    EXPECT_EQ( errorBody( comp.GetErrorText(), "IDF3_COMP_OUTLINE::decrementRef" ),
               "* BUG:  decrementing refNum beyond 0" );

    EXPECT_EQ( comp.incrementRef(), 1 );
    EXPECT_EQ( comp.incrementRef(), 2 );
    EXPECT_EQ( comp.decrementRef(), 1 );
    EXPECT_EQ( comp.decrementRef(), 0 );
    EXPECT_EQ( comp.decrementRef(), -1 );
}

TEST( CompOutline, DefaultOutlineIsAStar )
{
    IDF3_BOARD        board( SIDE_MCAD );
    IDF3_COMP_OUTLINE comp( &board );
    // The outline is set up to differ from the default in what is checked below: mechanical class,
    // unit THOU, height 1, a comment and one reference. Each expectation after MakeDefaultOutline
    // thus shows a real change.
    readSection( comp, std::string( ".MECHANICAL\nA B THOU 1\n" ) + SQUARE_CCW
                               + ".END_MECHANICAL\n" );
    comp.AddCommentLine( "old" );
    comp.incrementRef();

    ASSERT_TRUE( comp.MakeDefaultOutline( "", "" ) );
    EXPECT_EQ( comp.GetOutlineKey(), "NOGEOM_NOPART" );
    EXPECT_EQ( comp.GetGeomName(), "NOGEOM" );
    EXPECT_EQ( comp.GetOutlineClass(), CLASS_ELECTRICAL );
    EXPECT_EQ( comp.Thickness(), 5.0 );
    EXPECT_EQ( comp.Unit(), UNIT_MM );
    EXPECT_EQ( comp.RefCount(), 0 );
    EXPECT_TRUE( comp.GetComments().empty() );
    ASSERT_EQ( comp.LoopCount(), 1u );

    const IDF_OUTLINE* star = comp.GetOutline( 0 );
    ASSERT_EQ( star->size(), 10u );
    EXPECT_TRUE( star->IsCounterClockwise() );

    int k = 0;

    for( const IDF_EDGE* e : *star )
    {
        // The ten corners are 36 degrees apart and start at 18, with radius 1.5 for even k and 2.5
        // for odd k. atan2 gives angles up to 180, so the corner at 18 + 36 * 5 = 198 comes back
        // as -162. That is why 360 is taken off from k = 5 on.
        const double a = std::atan2( e->start.y, e->start.x ) * 180.0 / M_PI;
        const double r = std::hypot( e->start.x, e->start.y );
        EXPECT_NEAR( r, k % 2 ? 2.5 : 1.5, 1e-12 ) << k;
        EXPECT_NEAR( a, 18.0 + 36.0 * k - ( k > 4 ? 360.0 : 0.0 ), 1e-9 ) << k;
        EXPECT_EQ( e->angle, 0.0 );
        ++k;
    }

    EXPECT_TRUE( star->back()->end.IsNear( star->front()->start, 1e-12 ) );

    IDF3_COMP_OUTLINE named( nullptr ); // no parent: must still come out as one star
    readSection( named, std::string( ".ELECTRICAL\nA B MM 1\n" ) + SQUARE_CCW
                                + ".END_ELECTRICAL\n" );
    ASSERT_TRUE( named.MakeDefaultOutline( "", "R0805" ) );
    EXPECT_EQ( named.GetOutlineKey(), "_R0805" );
    // The square that was read before must be gone. If the star were added to it, there would be
    // two loops.
    EXPECT_EQ( named.LoopCount(), 1u );
    EXPECT_EQ( named.GetOutline( 0 )->size(), 10u );

    // the default outline is written as a library section
    named.incrementRef();
    const std::string written = writeSection( named );
    IDF3_COMP_OUTLINE again( nullptr );
    readSection( again, written );
    // The written star has five decimals, so its corners come back slightly moved. SameGeometry
    // allows for that, where an exact comparison of the coordinates would not hold.
    EXPECT_TRUE( again.SameGeometry( &named ) );
    EXPECT_EQ( again.GetOutlineKey(), "_R0805" );
}

TEST( CompOutline, SameGeometry )
{
    // The class word builds both ends of the section: "ELECTRICAL" gives ".ELECTRICAL" and
    // ".END_ELECTRICAL". The loop text must end with a line break, as the end keyword is put
    // directly after it.
    auto make = []( const char* aClass, const char* aRecord2, const std::string& aLoop ) {
        auto comp = std::make_unique<IDF3_COMP_OUTLINE>( nullptr );
        readSection( *comp, std::string( "." ) + aClass + "\n" + aRecord2 + "\n" + aLoop
                                    + ".END_" + aClass + "\n" );
        return comp;
    };

    const std::string square = SQUARE_CCW;
    auto              base = make( "ELECTRICAL", "G P MM 1", square );

    // The rows change one thing at a time against the base outline. The two that move a corner lie
    // on either side of the tolerance of 0.001, with 100.0009 still the same and 100.0011
    // different. The row with an angle of 45 has another shape but the same end points, and counts
    // as the same.
    const struct
    {
        const char* compClass;
        const char* record2;
        std::string loop;
        bool        same;
        const char* why;
    } cases[] = {
        { "ELECTRICAL", "Other Names MM 7", square, true, "names and height do not count" },
        { "ELECTRICAL", "G P MM 1", "0 0 0 0\n0 100.0009 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n",
          true, "within 0.001" },
        { "ELECTRICAL", "G P MM 1", "0 0 0 0\n0 100.0011 0 0\n0 100 100 0\n0 0 100 0\n0 0 0 0\n",
          false, "beyond 0.001" },
        { "MECHANICAL", "G P MM 1", square, false, "class differs" },
        { "ELECTRICAL", "G P MM 1", "0 0 0 0\n0 100 0 0\n0 100 100 0\n0 0 0 0\n", false,
          "edge count differs" },
        { "ELECTRICAL", "G P MM 1", "0 0 0 0\n0 100 0 45\n0 100 100 0\n0 0 100 0\n0 0 0 0\n",
          true, "arc angles are not compared" },
    };

    for( const auto& c : cases )
    {
        auto other = make( c.compClass, c.record2, c.loop );
        EXPECT_EQ( base->SameGeometry( other.get() ), c.same ) << c.why;
        // Asked both ways round, because the result should not depend on which of the two outlines
        // does the comparing.
        EXPECT_EQ( other->SameGeometry( base.get() ), c.same ) << c.why;
    }

    IDF3_COMP_OUTLINE emptyA( nullptr );
    IDF3_COMP_OUTLINE emptyB( nullptr );
    // Two outlines without loops and with the class unset count as the same. A null argument gives
    // false and no exception.
    EXPECT_TRUE( emptyA.SameGeometry( &emptyB ) );
    EXPECT_FALSE( emptyA.SameGeometry( base.get() ) );
    EXPECT_FALSE( base->SameGeometry( nullptr ) );
}

TEST( CompOutline, EndKeywordAtEndOfFileAndClear )
{
    IDF3_BOARD        board( SIDE_ECAD );
    IDF3_COMP_OUTLINE comp( &board );
    // The end keyword after the properties has no line break and is accepted at the end of the
    // text. Board and routing sections report a premature end in that situation.
    readSection( comp, std::string( ".ELECTRICAL\nG P MM 1\n" ) + SQUARE_CCW
                               + "PROP A B\n.END_ELECTRICAL" );
    EXPECT_EQ( comp.GetProperties().size(), 1u );
    comp.incrementRef();

    // Works because the outline has a parent board. The count goes back to 0 as well, so
    // references taken before Clear are forgotten and must not be given back afterwards.
    EXPECT_TRUE( comp.Clear() );
    EXPECT_EQ( comp.LoopCount(), 0u );
    EXPECT_EQ( comp.GetOutlineKey(), "" );
    EXPECT_EQ( comp.GetOutlineClass(), CLASS_UNSET );
    EXPECT_EQ( comp.RefCount(), 0 );
    EXPECT_TRUE( comp.GetProperties().empty() );
}

// ---------------------------------------------------------------------------
// Setters and the ownership rule
// ---------------------------------------------------------------------------

namespace
{
// An outline of aKind owned by aOwner (read from a section), on aBoard.
std::unique_ptr<BOARD_OUTLINE> ownedOutline( OUTLINE_KIND aKind, const char* aOwner,
                                             IDF3_BOARD* aBoard )
{
    // The "%" is replaced by the owner, and the loop goes between the head and the matching entry
    // of the second map, so a new kind needs an entry in both. KIND_COMPONENT is in neither, and
    // at() would throw for it.
    static const std::map<OUTLINE_KIND, std::string> heads = {
        { KIND_BOARD, ".BOARD_OUTLINE %\n1.6\n" },
        { KIND_OTHER, ".OTHER_OUTLINE %\nID 1 TOP\n" },
        { KIND_VIA_KEEPOUT, ".VIA_KEEPOUT %\n" },
        { KIND_ROUTE, ".ROUTE_OUTLINE %\nTOP\n" },
        { KIND_ROUTE_KEEPOUT, ".ROUTE_KEEPOUT %\nTOP\n" },
        { KIND_PLACE, ".PLACE_OUTLINE %\nTOP 1\n" },
        { KIND_PLACE_KEEPOUT, ".PLACE_KEEPOUT %\nTOP 1\n" },
        { KIND_GROUP, ".PLACE_REGION %\nTOP G\n" },
    };
    static const std::map<OUTLINE_KIND, std::string> ends = {
        { KIND_BOARD, ".END_BOARD_OUTLINE" },     { KIND_OTHER, ".END_OTHER_OUTLINE" },
        { KIND_VIA_KEEPOUT, ".END_VIA_KEEPOUT" }, { KIND_ROUTE, ".END_ROUTE_OUTLINE" },
        { KIND_ROUTE_KEEPOUT, ".END_ROUTE_KEEPOUT" }, { KIND_PLACE, ".END_PLACE_OUTLINE" },
        { KIND_PLACE_KEEPOUT, ".END_PLACE_KEEPOUT" }, { KIND_GROUP, ".END_PLACE_REGION" },
    };

    std::string text = heads.at( aKind );
    text.replace( text.find( '%' ), 1, aOwner );
    text += std::string( SQUARE_CCW ) + ends.at( aKind ) + "\n";

    auto outline = makeOutline( aKind, aBoard );
    // Reading a section does not apply the ownership rule. An outline owned by MCAD can therefore
    // be put on an ECAD board here, which is what the refusal tests start from.
    readSection( *outline, text );
    return outline;
}

// Every checked operation of aOutline's class, each returning its result.
std::vector<std::pair<const char*, std::function<bool()>>> checkedOperations( BOARD_OUTLINE& aOutline )
{
    // Pairs the function name expected in the error head with a call. The new values differ from
    // those ownedOutline reads, such as thickness 2 against 1 or 1.6, so that a refused call that
    // still changed something would show up in describe. The calls refer to the outline itself,
    // which has to outlive the list.
    std::vector<std::pair<const char*, std::function<bool()>>> ops = {
        { "BOARD_OUTLINE::SetThickness", [&] { return aOutline.SetThickness( 2.0 ); } },
    };

    if( auto* o = dynamic_cast<OTHER_OUTLINE*>( &aOutline ) )
    {
        ops.push_back( { "OTHER_OUTLINE::SetOutlineIdentifier",
                         [o] { return o->SetOutlineIdentifier( "NEW" ); } } );
        ops.push_back( { "OTHER_OUTLINE::SetSide", [o] { return o->SetSide( LAYER_BOTTOM ); } } );
        ops.push_back( { "OTHER_OUTLINE::Clear", [o] { return o->Clear(); } } );
    }
    else if( auto* r = dynamic_cast<ROUTE_OUTLINE*>( &aOutline ) )
    {
        ops.push_back( { "ROUTE_OUTLINE::SetLayers", [r] { return r->SetLayers( LAYER_ALL ); } } );
        ops.push_back( { "ROUTE_OUTLINE::Clear", [r] { return r->Clear(); } } );
    }
    else if( auto* p = dynamic_cast<PLACE_OUTLINE*>( &aOutline ) )
    {
        ops.push_back( { "PLACE_OUTLINE::SetSide", [p] { return p->SetSide( LAYER_BOTH ); } } );
        ops.push_back( { "PLACE_OUTLINE::SetMaxHeight", [p] { return p->SetMaxHeight( 3.0 ); } } );
        ops.push_back( { "PLACE_OUTLINE::Clear", [p] { return p->Clear(); } } );
    }
    else if( auto* g = dynamic_cast<GROUP_OUTLINE*>( &aOutline ) )
    {
        ops.push_back( { "GROUP_OUTLINE::SetSide", [g] { return g->SetSide( LAYER_BOTH ); } } );
        ops.push_back( { "GROUP_OUTLINE::SetGroupName", [g] { return g->SetGroupName( "H" ); } } );
        ops.push_back( { "GROUP_OUTLINE::Clear", [g] { return g->Clear(); } } );
    }
    else
    {
        // Used when none of the casts above fits. The other classes report Clear under their own
        // name, so this entry must not be added for them too.
        ops.push_back( { "BOARD_OUTLINE::Clear", [&] { return aOutline.Clear(); } } );
    }

    return ops;
}
} // namespace

TEST( OutlineOwnership, RuleOnEcadAndMcadBoards )
{
    // Component outlines are left out because the ownership rule does not apply to them. They have
    // a test of their own below.
    const OUTLINE_KIND kinds[] = { KIND_BOARD, KIND_OTHER, KIND_VIA_KEEPOUT, KIND_ROUTE,
                                   KIND_ROUTE_KEEPOUT, KIND_PLACE, KIND_PLACE_KEEPOUT,
                                   KIND_GROUP };
    // An outline may be changed when its owner is the CAD side of the board or when it is UNOWNED.
    // The six rows are the full set of two sides and three owners.
    const struct
    {
        CAD_SIDE    side;
        const char* owner;
        bool        allowed;
    } rules[] = {
        { SIDE_ECAD, "ECAD", true },     { SIDE_ECAD, "MCAD", false },
        { SIDE_ECAD, "UNOWNED", true },  { SIDE_MCAD, "MCAD", true },
        { SIDE_MCAD, "ECAD", false },    { SIDE_MCAD, "UNOWNED", true },
    };

    for( OUTLINE_KIND kind : kinds )
    {
        for( const auto& rule : rules )
        {
            IDF3_BOARD board( rule.side );
            // Serves to count the operations of this kind, and after the loop to try setThickness.
            // None of the checked operations is run on it.
            auto       probe = ownedOutline( kind, rule.owner, &board );

            for( size_t i = 0; i < checkedOperations( *probe ).size(); ++i )
            {
                // a fresh outline for each operation, so Clear cannot hide the next one
                auto        outline = ownedOutline( kind, rule.owner, &board );
                // Has to be a copy: the vector is a temporary that is gone at the end of the
                // statement, and a reference to its element would be left dangling.
                const auto  op = checkedOperations( *outline )[i];
                const std::string before = describe( *outline );
                const std::string where = std::string( OutlineKindName( kind ) ) + " "
                                          + rule.owner + " on "
                                          + ( rule.side == SIDE_ECAD ? "ECAD" : "MCAD" ) + ": "
                                          + op.first;

                EXPECT_EQ( op.second(), rule.allowed ) << where;

                if( rule.allowed )
                    continue;

                // A refused operation must leave the outline as it was. This is stricter than for
                // an invalid value, where some setters reset the field.
                EXPECT_EQ( describe( *outline ), before ) << where << " changed the outline";
                EXPECT_EQ( errorBody( outline->GetErrorText(), op.first ),
                           std::string( "* ownership violation; CAD type is " )
                                   + ( rule.side == SIDE_ECAD ? "ECAD " : "MCAD " )
                                   + "while outline owner is " + rule.owner + "\n"
                                   + "* outline type: " + OutlineKindName( kind ) )
                        << where;
            }

            // setThickness is not checked
            EXPECT_TRUE( probe->setThickness( 4.0 ) );
            EXPECT_EQ( probe->Thickness(), 4.0 );
        }
    }
}

TEST( OutlineOwnership, ComponentOutlinesAndMissingParent )
{
    IDF3_BOARD        board( SIDE_MCAD );
    IDF3_COMP_OUTLINE comp( &board );
    EXPECT_TRUE( comp.SetThickness( 1.0 ) );
    EXPECT_TRUE( comp.Clear() );

    std::string text;
    // The owner is ECAD and the board MCAD, which is refused for the other outline in the next
    // line. For KIND_COMPONENT the same arguments pass.
    EXPECT_TRUE( CheckOutlineOwnership( 1, "F", &board, OWNER_ECAD, KIND_COMPONENT, text ) );
    EXPECT_FALSE( CheckOutlineOwnership( 12, "F", &board, OWNER_ECAD, KIND_OTHER, text ) );
    // The first argument becomes the line number and the second the function name in the head, so
    // the whole text can be compared here.
    EXPECT_EQ( text, "idf_outlines.cpp:12:F():\n* ownership violation; CAD type is MCAD while "
                     "outline owner is ECAD\n* outline type: .OTHER_OUTLINE" );

    const struct
    {
        OUTLINE_KIND kind;
        const char*  clear;
    } orphans[] = { { KIND_BOARD, "BOARD_OUTLINE::Clear" },
                    { KIND_OTHER, "OTHER_OUTLINE::Clear" },
                    { KIND_COMPONENT, "IDF3_COMP_OUTLINE::Clear" } };

    for( const auto& c : orphans )
    {
        // Made without a board, so the owner cannot be compared with a CAD side and both calls
        // fail. This holds for a component outline too, although it is exempt from the rule once
        // it has a parent.
        auto orphan = makeOutline( c.kind );
        EXPECT_FALSE( orphan->SetThickness( 1.0 ) );
        EXPECT_FALSE( orphan->Clear() );
        // This text has the "* " of a thrown message but the line break of a stored one, so
        // neither bodyOf nor errorBody fits. It names Clear and not the SetThickness that failed
        // before, so a later failure replaces the earlier text.
        EXPECT_EQ( afterHead( orphan->GetErrorText(), "* ", c.clear, "():\n" ),
                   "* BUG: outline's parent not set; cannot enforce ownership rules\n"
                   "* outline type: " + OutlineKindName( c.kind ) );
    }
}

TEST( OutlineSetters, ValuesAndMessages )
{
    IDF3_BOARD board( SIDE_ECAD );

    OTHER_OUTLINE other( &board );
    EXPECT_TRUE( other.SetSide( LAYER_BOTTOM ) );
    // The valid BOTTOM from the line before is lost: a refused side leaves LAYER_INVALID. Messages
    // give the layer as a number, here 2 for LAYER_BOTH.
    EXPECT_FALSE( other.SetSide( LAYER_BOTH ) );
    EXPECT_EQ( other.GetSide(), LAYER_INVALID );
    EXPECT_EQ( errorBody( other.GetErrorText(), "OTHER_OUTLINE::SetSide" ),
               "* BUG: invalid side (2); must be one of TOP/BOTTOM\n"
               "* outline type: .OTHER_OUTLINE" );

    VIA_KO_OUTLINE via( &board );
    EXPECT_FALSE( via.SetSide( LAYER_ALL ) );
    EXPECT_TRUE( EndsWith( via.GetErrorText(), "* outline type: .VIA_KEEPOUT" ) );

    ROUTE_OUTLINE route( &board );
    // The routing setter does not check the value, in contrast to the side setters. An invalid
    // layer is noticed when the outline is written.
    EXPECT_TRUE( route.SetLayers( LAYER_INVALID ) );
    EXPECT_EQ( route.GetLayers(), LAYER_INVALID );

    PLACE_KO_OUTLINE place( &board );
    EXPECT_TRUE( place.SetSide( LAYER_BOTH ) );
    EXPECT_FALSE( place.SetSide( LAYER_INNER ) );
    EXPECT_EQ( place.GetSide(), LAYER_INVALID );
    EXPECT_EQ( errorBody( place.GetErrorText(), "PLACE_OUTLINE::SetSide" ),
               "* BUG: invalid layer (3): must be one of TOP/BOTTOM/BOTH\n"
               "* outline type: .PLACE_KEEPOUT" );
    EXPECT_TRUE( place.SetMaxHeight( 0.0 ) );
    EXPECT_TRUE( place.SetMaxHeight( 7.5 ) );
    // The refused height does not keep the earlier 7.5 but sets both the height and the thickness
    // to 0. A height of exactly 0 is valid.
    EXPECT_FALSE( place.SetMaxHeight( -2.0 ) );
    EXPECT_EQ( place.GetMaxHeight(), 0.0 );
    EXPECT_EQ( place.Thickness(), 0.0 );
    EXPECT_EQ( errorBody( place.GetErrorText(), "PLACE_OUTLINE::SetMaxHeight" ),
               "* BUG: invalid height (-2): must be >= 0.0\n* outline type: .PLACE_KEEPOUT" );

    GROUP_OUTLINE group( &board );
    EXPECT_TRUE( group.SetSide( LAYER_BOTTOM ) );
    EXPECT_FALSE( group.SetSide( LAYER_INNER ) );
    // The region setter behaves differently from the two above: after a refusal the old side
    // stays. Its message also has no file and function head, so it is compared as it is.
    EXPECT_EQ( group.GetSide(), LAYER_BOTTOM );
    EXPECT_EQ( group.GetErrorText(), "invalid side (3); must be one of TOP/BOTTOM/BOTH\n"
                                     "* outline type: .PLACE_REGION" );
    EXPECT_TRUE( group.SetGroupName( "PWR" ) );
    EXPECT_EQ( group.GetGroupName(), "PWR" );

    BOARD_OUTLINE outline;
    outline.setBoard( &board );
    // 3 lies outside the known units. The unit in use stays MM, and the message gives the number
    // it was handed.
    EXPECT_FALSE( outline.SetUnit( static_cast<LENGTH_UNIT>( 3 ) ) );
    EXPECT_EQ( outline.Unit(), UNIT_MM );
    EXPECT_EQ( errorBody( outline.GetErrorText(), "BOARD_OUTLINE::SetUnit" ),
               "* BUG: invalid IDF UNIT (must be one of UNIT_MM, UNIT_THOU or UNIT_TNM): 3\n"
               "* outline type: .BOARD_OUTLINE" );
    EXPECT_TRUE( outline.SetUnit( UNIT_TNM ) );

    EXPECT_TRUE( outline.SetThickness( 0.0 ) );
    // Zero is accepted and a negative thickness is refused by both functions, with the stored 0
    // left alone. The message names setThickness, the unchecked variant, as that is the last one
    // called.
    EXPECT_FALSE( outline.SetThickness( -0.5 ) );
    EXPECT_FALSE( outline.setThickness( -0.5 ) );
    EXPECT_EQ( outline.Thickness(), 0.0 );
    EXPECT_EQ( errorBody( outline.GetErrorText(), "BOARD_OUTLINE::setThickness" ),
               "* BUG: aThickness < 0.0\n* outline type: .BOARD_OUTLINE" );

    // An index beyond the loops gives a null pointer and an error text and does not throw. In the
    // message the first number is the index and the second the number of loops.
    EXPECT_EQ( outline.GetOutline( 0 ), nullptr );
    EXPECT_EQ( errorBody( outline.GetErrorText(), "BOARD_OUTLINE::GetOutline" ),
               "* aIndex (0) is out of range (0)" );
}

TEST( OutlineSetters, ClearResetsEachClass )
{
    IDF3_BOARD board( SIDE_MCAD );

    auto other = ownedOutline( KIND_OTHER, "MCAD", &board );
    other->AddCommentLine( "note" );
    // Allowed because owner and board are both MCAD. Clear also puts the owner back to UNOWNED, so
    // after it either side may change the outline.
    ASSERT_TRUE( other->Clear() );
    auto& o = static_cast<OTHER_OUTLINE&>( *other );
    EXPECT_EQ( o.GetSide(), LAYER_INVALID );
    EXPECT_EQ( o.GetOutlineIdentifier(), "" );
    EXPECT_EQ( o.Thickness(), 1.0 ) << "an other outline keeps its thickness";
    EXPECT_EQ( o.Owner(), OWNER_UNOWNED );
    EXPECT_EQ( o.LoopCount(), 0u );
    EXPECT_TRUE( o.GetComments().empty() );

    auto route = ownedOutline( KIND_ROUTE_KEEPOUT, "MCAD", &board );
    ASSERT_TRUE( route->Clear() );
    EXPECT_EQ( static_cast<ROUTE_OUTLINE&>( *route ).GetLayers(), LAYER_INVALID );

    auto place = ownedOutline( KIND_PLACE, "MCAD", &board );
    ASSERT_TRUE( place->Clear() );
    EXPECT_EQ( static_cast<PLACE_OUTLINE&>( *place ).GetSide(), LAYER_INVALID );
    // A placement outline goes back to height 0, unlike the other and board outlines, which keep
    // their thickness. It is also not the -1 that a read without a height leaves.
    EXPECT_EQ( static_cast<PLACE_OUTLINE&>( *place ).GetMaxHeight(), 0.0 );

    auto group = ownedOutline( KIND_GROUP, "UNOWNED", &board );
    ASSERT_TRUE( group->Clear() );
    EXPECT_EQ( static_cast<GROUP_OUTLINE&>( *group ).GetSide(), LAYER_INVALID );
    EXPECT_EQ( static_cast<GROUP_OUTLINE&>( *group ).GetGroupName(), "" );

    auto outline = ownedOutline( KIND_BOARD, "MCAD", &board );
    ASSERT_TRUE( outline->Clear() );
    EXPECT_EQ( outline->LoopCount(), 0u );
    // The value read from the section survives Clear while the loops are dropped, so code that
    // reuses a board outline has to set the thickness itself.
    EXPECT_EQ( outline->Thickness(), 1.6 ) << "the board outline keeps its thickness";
}
