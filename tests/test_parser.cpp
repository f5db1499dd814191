// Reading whole boards and libraries through IDF3_BOARD::ReadFile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "idf_parser.h"
#include "parser_test_util.h"

using namespace IDF3;
using namespace parser_test;

namespace
{

/// Stages aBoard (and aLib unless empty) as board.emn / board.emp and reads them.
OUTCOME ReadPair( IDF3_BOARD& aBoard, const Scratch& aDir, const std::string& aBoardText,
                  const std::string& aLibText, bool aNoSubstitute = false )
{
    // Put stores the text in the scratch directory and returns the path of the stored file. Both
    // names share the base "board", since the tests rely on ReadFile to find the library by the
    // board's name and are never told about it here.
    std::string path = aDir.Put( "board.emn", aBoardText );

    // An empty library text means that no board.emp is written at all, so the read takes the path
    // for a missing library. A test that needs a library file of zero bytes can't use this helper
    // and has to store the file itself, as HeaderAndSectionViolations does.
    if( !aLibText.empty() )
        aDir.Put( "board.emp", aLibText );

    // The read comes last because the library is looked up on disk during it. A library stored
    // afterwards would go unnoticed, and the board would get default outlines instead.
    return Read( aBoard, path, aNoSubstitute );
}


// Checks the rule that a refused read, or a call of Clear, leaves nothing behind: a caller must
// not find half a board after a failure. The checks are EXPECTs, so one leftover doesn't hide the
// next. Add a line here when the model gains another container that a read fills.
void ExpectCleared( IDF3_BOARD& aBoard )
{
    EXPECT_TRUE( aBoard.GetComponents()->empty() );
    EXPECT_TRUE( aBoard.GetComponentOutlines().empty() );
    EXPECT_TRUE( aBoard.GetOtherOutlines()->empty() );
    EXPECT_TRUE( aBoard.GetBoardDrills().empty() );
    EXPECT_TRUE( aBoard.GetNotes().empty() );
    EXPECT_EQ( aBoard.GetBoardOutlinesSize(), 0u );
    EXPECT_EQ( aBoard.GetBoardName(), "" );
    // Millimetres are the resting state of a board. The check has teeth for the refused rows built
    // from v2.emn, whose header has already set UNIT_TNM by the time the read fails.
    EXPECT_EQ( aBoard.GetUnit(), UNIT_MM );
}


// Bundles the four values that GetPosition hands back through reference arguments, so that a test
// can fetch a position in one expression and compare the parts it cares about.
struct PLACED
{
    double x, y, angle;
    BOARD_LAYER side;
};

// Reads the position of a component that must have one. The helper returns a value, and gtest's
// ASSERT macros work only in functions returning void, so a missing position is recorded with
// EXPECT and the test goes on. The pointer is dereferenced at once: callers check it for null
// first where the lookup might fail.
PLACED PositionOf( IDF3_COMPONENT* aComp )
{
    // The empty braces set the members to zero. If GetPosition fails without touching its
    // arguments, the checks that follow compare zeros and not indeterminate values.
    PLACED p{};
    EXPECT_TRUE( aComp->GetPosition( p.x, p.y, p.angle, p.side ) ) << aComp->GetRefDes();
    return p;
}

} // namespace


// ---------------------------------------------------------------------------
// A complete board
// ---------------------------------------------------------------------------

TEST( ReadBoard, CompleteBoardLandsInTheModel )
{
    // Follows one board through the whole read, with a section of nearly each kind in the fixture.
    // The checks go from the header through outlines, keepouts and holes to the components, so the
    // first failing line tells which part of the model was filled wrongly.
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, FixturePath( "full.emn" ) );
    // A fatal check on purpose: the lines below dereference front(), begin() and at() results,
    // which would be meaningless or crash after a refused read. The parser's message is streamed
    // so that the log shows why.
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( r.error, "" );

    EXPECT_EQ( board.GetBoardName(), "full board" );
    EXPECT_EQ( board.GetBoardSource(), "Fixture Generator" );
    EXPECT_EQ( board.GetBoardDate(), "2024/01/02.03:04:05" );
    // Board and library carry different file versions in the fixtures, 7 and 2. Had the header of
    // one file overwritten the field of the other, one of these two lines would fail. The source
    // string is the same in both files and can't show that.
    EXPECT_EQ( board.GetBoardVersion(), 7 );
    EXPECT_EQ( board.GetLibraryVersion(), 2 );
    EXPECT_EQ( board.GetLibrarySource(), "Fixture Generator" );
    EXPECT_EQ( board.GetIDFVersion(), VERSION_3 );
    EXPECT_EQ( board.GetUnit(), UNIT_MM );

    // board outline with a circular cut-out
    EXPECT_EQ( board.GetBoardOutlinesSize(), 2u );
    EXPECT_DOUBLE_EQ( board.GetBoardThickness(), 1.6 );
    EXPECT_EQ( board.GetBoardOutline()->GetComments(),
               std::list<std::string>{ "outline comment" } );

    // other outlines by identifier, in byte order
    auto* others = board.GetOtherOutlines();
    // The size is asserted before begin() is dereferenced. The container is ordered by identifier,
    // which is why HS0 is expected in front whatever the order of the sections in the file.
    ASSERT_EQ( others->size(), 2u );
    EXPECT_EQ( others->begin()->first, "HS0" );
    // The raw pointer is borrowed from the smart pointer in the board's container. It stays usable
    // as long as the entry does, so it must not be kept across a Clear or another read.
    OTHER_OUTLINE* hs1 = others->at( "HS1" ).get();
    EXPECT_EQ( hs1->GetSide(), LAYER_BOTTOM );
    EXPECT_DOUBLE_EQ( hs1->Thickness(), 2.5 );
    EXPECT_EQ( hs1->Owner(), OWNER_MCAD );
    EXPECT_EQ( hs1->GetComments(), std::list<std::string>{ "other comment" } );
    // HS1 has a comment and HS0 has none, which shows that pending comments are handed to one
    // section and then forgotten, not repeated for the next one.
    EXPECT_TRUE( others->at( "HS0" )->GetComments().empty() );

    ASSERT_EQ( board.GetRouteOutlines().size(), 1u );
    EXPECT_EQ( board.GetRouteOutlines().front()->GetLayers(), LAYER_ALL );
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the comma
    // inside the braces. Lists with a single element, as above, have no such comma and do without.
    EXPECT_EQ( board.GetRouteOutlines().front()->GetComments(),
               ( std::list<std::string>{ "route comment 1", "route comment 2" } ) );
    EXPECT_EQ( board.GetPlacementOutlines().size(), 1u );
    EXPECT_EQ( board.GetRouteKeepouts().size(), 1u );
    EXPECT_EQ( board.GetViaKeepouts().size(), 1u );
    ASSERT_EQ( board.GetPlacementKeepouts().size(), 1u );
    EXPECT_DOUBLE_EQ( board.GetPlacementKeepouts().front()->GetMaxHeight(), 2.0 );

    // two regions of one group, both kept, in file order
    const auto& groups = board.GetGroupOutlines();
    // The container allows several entries under one key. The count is asserted first because the
    // next two lines step through both entries, and with fewer than two the second step would
    // leave the group.
    ASSERT_EQ( groups.count( "G1" ), 2u );
    EXPECT_EQ( groups.lower_bound( "G1" )->second->GetSide(), LAYER_TOP );
    // Entries with equal keys keep the order of their insertion, so the step after lower_bound is
    // the second region of the file. A container that didn't promise this would make the test
    // depend on chance.
    EXPECT_EQ( std::next( groups.lower_bound( "G1" ) )->second->GetSide(), LAYER_BOTTOM );

    // BOARD and PANEL holes stay on the board, in file order
    ASSERT_EQ( board.GetBoardDrills().size(), 2u );
    EXPECT_EQ( board.GetBoardDrills().front()->RefDesText(), "BOARD" );
    EXPECT_EQ( board.GetBoardDrills().back()->RefDesText(), "PANEL" );
    EXPECT_EQ( board.GetDrillComments(), std::list<std::string>{ "drill comment" } );

    ASSERT_EQ( board.GetNotes().size(), 1u );
    EXPECT_EQ( board.GetNotes().front()->Text(), "hello world" );
    EXPECT_EQ( board.GetNoteComments(), std::list<std::string>{ "note comment" } );
    EXPECT_EQ( board.GetPlacementComments(), std::list<std::string>{ "placement comment" } );

    // components in byte order of their designators
    std::vector<std::string> names;

    for( const auto& entry : *board.GetComponents() )
    {
        // The map key and the designator stored in the component are two copies of the same name.
        // Lookups go by the key while messages and output may go by the component, so the two must
        // never drift apart.
        EXPECT_EQ( entry.first, entry.second->GetRefDes() );
        names.push_back( entry.first );
    }

    // Byte order puts a name before the longer names that begin with it, hence NOREFDES before
    // NOREFDESn0. The list also holds names that no placement wrote: NOREFDES and U9 exist through
    // their holes, and the two numbered names were made up for placements without a designator.
    EXPECT_EQ( names, ( std::vector<std::string>{ "C1", "J1", "NOREFDES", "NOREFDESn0",
                                                  "NOREFDESn1", "R10", "U1", "U9" } ) );
}


TEST( ReadBoard, PlacementsFormComponentsWithRelativeOffsets )
{
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, FixturePath( "full.emn" ) );
    ASSERT_TRUE( r.ok ) << r.error;

    // two placements of C1: the first sets the position, the second is relative
    IDF3_COMPONENT* c1 = board.FindComponent( "C1" );
    // The lookup gives a plain pointer, null when no component has the name. The assertion stops
    // the test before the dereferences below.
    ASSERT_NE( c1, nullptr );
    PLACED p = PositionOf( c1 );
    EXPECT_EQ( p.x, 10 );
    EXPECT_EQ( p.y, 20 );
    EXPECT_EQ( p.angle, 90 );
    EXPECT_EQ( p.side, LAYER_TOP );
    EXPECT_EQ( c1->GetPlacement(), STATUS_PLACED );
    ASSERT_EQ( c1->GetOutlineData().size(), 2u );

    // One set of output variables serves the whole test. Each GetOffsets call overwrites all four,
    // so a value checked after a call belongs to the latest outline asked.
    double x, y, z, a;
    c1->GetOutlineData().front()->GetOffsets( x, y, z, a );
    EXPECT_EQ( x, 0 );
    EXPECT_EQ( y, 0 );
    // The first outline has offsets of zero in X, Y and angle because its placement became the
    // position of the component. Z isn't part of that position, GetPosition has no argument for
    // it, so the height of 0.1 remains with the outline.
    EXPECT_DOUBLE_EQ( z, 0.1 );
    EXPECT_EQ( a, 0 );
    c1->GetOutlineData().back()->GetOffsets( x, y, z, a );
    // The second placement is kept as its distance from the component: 2 along X, none along Y,
    // and a further turn of 90 degrees. Storing the absolute values of the file here would move
    // the outline twice when the component's position is applied.
    EXPECT_DOUBLE_EQ( x, 2 );
    EXPECT_DOUBLE_EQ( y, 0 );
    EXPECT_DOUBLE_EQ( z, 0.5 );
    EXPECT_DOUBLE_EQ( a, 90 );

    // Outlines are registered under the geometry name and the part name joined by an underscore. A
    // record "RES R0805", for example, is found as "RES_R0805". Lookups must build the key in the
    // same way.
    IDF3_COMP_OUTLINE* cap = board.GetComponentOutline( "CAP_0603_C0603" );
    ASSERT_NE( cap, nullptr );
    EXPECT_EQ( c1->GetOutlineData().front()->GetPlacedOutline(), cap );
    // The count goes up per placement and not per component: C1 alone refers to this outline
    // twice. The pointer comparison above shows that placements share the library's object and
    // hold no copies.
    EXPECT_EQ( cap->RefCount(), 2 );
    EXPECT_EQ( cap->GetComments(), std::list<std::string>{ "cap comment" } );
    EXPECT_EQ( cap->GetProperties().at( "TOLERANCE" ), "5 %" );

    IDF3_COMPONENT* u1 = board.FindComponent( "U1" );
    ASSERT_NE( u1, nullptr );
    EXPECT_EQ( PositionOf( u1 ).side, LAYER_BOTTOM );
    EXPECT_EQ( u1->GetPlacement(), STATUS_ECAD );
    EXPECT_EQ( u1->GetOutlineData().front()->GetPlacedOutline()->GetOutlineClass(),
               CLASS_MECHANICAL );

    // J1 got its holes before its placement and keeps them
    IDF3_COMPONENT* j1 = board.FindComponent( "J1" );
    ASSERT_NE( j1, nullptr );
    // The section of drilled holes is read before the placements, so J1 first came into being with
    // two holes and no position. Its placement has to complete that component. Creating a new one
    // under the same name would lose the holes.
    EXPECT_EQ( j1->GetDrills().size(), 2u );
    p = PositionOf( j1 );
    EXPECT_EQ( p.x, 60 );
    EXPECT_EQ( p.y, 25 );
    EXPECT_EQ( j1->GetPlacement(), STATUS_PLACED );
    ASSERT_EQ( j1->GetOutlineData().size(), 1u );
    j1->GetOutlineData().front()->GetOffsets( x, y, z, a );
    EXPECT_EQ( x, 0 );
    EXPECT_EQ( a, 0 );

    // a hole of a component that is never placed makes a component without position
    IDF3_COMPONENT* u9 = board.FindComponent( "U9" );
    ASSERT_NE( u9, nullptr );
    EXPECT_EQ( u9->GetDrills().size(), 1u );
    // Here GetPosition is expected to return false. The variables passed are leftovers from the
    // checks above and serve only as places to write to, so nothing may be read from them
    // afterwards.
    EXPECT_FALSE( u9->GetPosition( x, y, a, p.side ) );
    EXPECT_EQ( u9->GetPlacement(), STATUS_INVALID );
    EXPECT_TRUE( u9->GetOutlineData().empty() );

    // NOREFDES holes go to a component of that name; NOREFDES placements get new names
    EXPECT_EQ( board.FindComponent( "NOREFDES" )->GetDrills().size(), 1u );
    IDF3_COMP_OUTLINE* noNames = board.GetComponentOutline( "NOGEOM_NOPART" );
    ASSERT_NE( noNames, nullptr );
    EXPECT_EQ( board.FindComponent( "NOREFDESn0" )->GetOutlineData().front()->GetPlacedOutline(),
               noNames );

    // two placements of a missing outline share one default outline
    IDF3_COMP_OUTLINE* missing = board.GetComponentOutline( "NOSUCH_PART1" );
    ASSERT_NE( missing, nullptr );
    EXPECT_EQ( missing->RefCount(), 2 );
    EXPECT_EQ( board.FindComponent( "NOREFDESn1" )->GetPlacement(), STATUS_MCAD );
    EXPECT_EQ( board.FindComponent( "R10" )->GetOutlineData().front()->GetPlacedOutline(),
               missing );
    // Five is made up of the three outlines read from the library and two defaults, NOGEOM_NOPART
    // and NOSUCH_PART1. The next test reads the same pair without substitution and finds the three
    // alone.
    EXPECT_EQ( board.GetComponentOutlines().size(), 5u );

    // the first lookup of a missing pair warns; the second finds the default registered
    EXPECT_EQ( Count( r.stderrText, "MISSING OUTLINE\n" ), 2 );
    // Three placements lack an outline: NOREFDESn0 with empty names, then NOREFDESn1 and R10 with
    // the same missing pair. They make two warnings, one per pair. This line pins the exact
    // wording, and the one below shows that empty names are printed as they are.
    EXPECT_NE( r.stderrText.find( "MISSING OUTLINE\n* GeomName( NOSUCH ), PartName( PART1 )\n"
                                  "* Substituting default outline.\n" ),
               std::string::npos )
            << r.stderrText;
    EXPECT_NE( r.stderrText.find( "* GeomName(  ), PartName(  )\n" ), std::string::npos );
}


TEST( ReadBoard, NoSubstitutionLeavesMissingOutlinesEmpty )
{
    // The third argument of Read turns substitution off. The board must still be accepted: a
    // missing outline is no violation of the format.
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, FixturePath( "full.emn" ), true );
    ASSERT_TRUE( r.ok ) << r.error;

    EXPECT_EQ( r.stderrText.find( "MISSING OUTLINE" ), std::string::npos );
    EXPECT_EQ( board.GetComponentOutlines().size(), 3u );
    // The component keeps an entry for its placement, but the entry's outline pointer is null.
    // Code that walks the outline data of a board read in this way has to expect that null.
    // Dropping the entry would lose the offsets of the placement.
    EXPECT_EQ( board.FindComponent( "R10" )->GetOutlineData().front()->GetPlacedOutline(),
               nullptr );
    EXPECT_EQ( board.FindComponent( "NOREFDESn0" )->GetOutlineData().size(), 1u );
}


TEST( ReadBoard, ClearedBoardReadsAgainWithoutLeftovers )
{
    // A board object may be used for several reads in a row. The same file is read twice with a
    // Clear between, so that any state surviving the Clear shows up as a doubled number or a
    // shifted name.
    IDF3_BOARD board( SIDE_ECAD );
    ASSERT_TRUE( Read( board, FixturePath( "full.emn" ) ).ok );
    board.Clear();
    ExpectCleared( board );
    // The board outline object is there even on an empty board, so Clear has to empty it in place.
    // Comments left in it would be joined by those of the second read, and the size checked below
    // would be 2 and not 1.
    EXPECT_TRUE( board.GetBoardOutline()->GetComments().empty() );

    OUTCOME r = Read( board, FixturePath( "full.emn" ) );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( board.GetBoardOutline()->GetComments().size(), 1u );
    // Two references again, from the two placements of C1. Four would mean that the outline or its
    // count had survived the Clear.
    EXPECT_EQ( board.GetComponentOutline( "CAP_0603_C0603" )->RefCount(), 2 );
    // The file uses up NOREFDESn0 and NOREFDESn1, so the next free name ends in 2. This holds only
    // if Clear also resets the counter: otherwise the second read would have handed out n2 and n3,
    // and n4 would come next.
    EXPECT_EQ( board.GetNewRefDes(), "NOREFDESn2" );
}


// ---------------------------------------------------------------------------
// Versions and units
// ---------------------------------------------------------------------------

TEST( ReadBoard, Version2FileWithTenNanometreUnit )
{
    // Version 2.0 records have fewer fields than those of 3.0 and allow a unit that 3.0 refuses. A
    // mistake in choosing the layout shifts the fields by one, so the values checked here come
    // from different places of the records.
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, FixturePath( "v2.emn" ) );
    ASSERT_TRUE( r.ok ) << r.error;

    EXPECT_EQ( board.GetIDFVersion(), VERSION_2 );
    EXPECT_EQ( board.GetUnit(), UNIT_TNM );
    // One unit of the file is 0.00001 mm. The placement X of 1000000 units thus becomes 10.0 mm,
    // and a board thickness of 1.6 mm is written as 160000. The factor has no exact binary form,
    // hence the comparisons with a tolerance.
    EXPECT_NEAR( board.GetBoardThickness(), 1.6, 1e-12 );
    EXPECT_NEAR( board.GetBoardOutline()->GetOutline( 0 )->front()->end.x, 100.0, 1e-9 );

    // no RECORD 2 in these sections under 2.0
    EXPECT_EQ( board.GetRouteOutlines().front()->GetLayers(), LAYER_ALL );
    EXPECT_EQ( board.GetPlacementOutlines().front()->GetSide(), LAYER_TOP );

    // five-field holes: hole type before designator
    ASSERT_EQ( board.GetBoardDrills().size(), 1u );
    EXPECT_NEAR( board.GetBoardDrills().front()->Diameter(), 3.0, 1e-12 );
    EXPECT_EQ( board.GetBoardDrills().front()->HoleKind(), HOLE_MTG );
    ASSERT_NE( board.FindComponent( "J1" ), nullptr );
    EXPECT_EQ( board.FindComponent( "J1" )->GetDrills().front()->HoleKind(), HOLE_PIN );

    // five-field placements; FIXED belongs to the other side of the exchange
    IDF3_COMPONENT* c1 = board.FindComponent( "C1" );
    ASSERT_NE( c1, nullptr );
    PLACED p = PositionOf( c1 );
    EXPECT_NEAR( p.x, 10.0, 1e-9 );
    EXPECT_NEAR( p.y, 20.0, 1e-9 );
    EXPECT_EQ( p.angle, 90 );
    EXPECT_EQ( c1->GetPlacement(), STATUS_MCAD );

    IDF3_COMP_OUTLINE* cap = board.GetComponentOutline( "CAP_C1" );
    ASSERT_NE( cap, nullptr );
    EXPECT_NEAR( cap->Thickness(), 1.0, 1e-12 );
    EXPECT_EQ( cap->RefCount(), 2 );
    EXPECT_EQ( r.stderrText.find( "MISSING OUTLINE" ), std::string::npos );

    // The same file is read again from the other side. The side given to the constructor decides
    // what FIXED means: an electrical board reads it as held by MCAD, a mechanical one as held by
    // ECAD. One reading alone couldn't tell a fixed answer from a relative one.
    IDF3_BOARD mcad( SIDE_MCAD );
    ASSERT_TRUE( Read( mcad, FixturePath( "v2.emn" ) ).ok );
    EXPECT_EQ( mcad.FindComponent( "C1" )->GetPlacement(), STATUS_ECAD );
}


TEST( ReadBoard, ThouFileIsConvertedToMillimetres )
{
    // Lengths are held in millimetres whatever the file's unit. One thou is 0.0254 mm, so the
    // thickness of 62 becomes 1.5748, and a placement at 1000 by 500 becomes 25.4 by 12.7. Each
    // kind of record is sampled, because each has to do the conversion for its own fields.
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, FixturePath( "thou.emn" ) );
    ASSERT_TRUE( r.ok ) << r.error;

    EXPECT_EQ( board.GetUnit(), UNIT_THOU );
    EXPECT_NEAR( board.GetBoardThickness(), 62 * 0.0254, 1e-12 );
    // The outline remembers the unit of the file although its numbers are already converted.
    // Multiplying them again because of this value would apply the factor twice.
    EXPECT_EQ( board.GetBoardOutline()->Unit(), UNIT_THOU );
    EXPECT_NEAR( board.GetBoardDrills().front()->Diameter(), 0.8001, 1e-12 );
    EXPECT_NEAR( board.GetNotes().front()->TextHeight(), 2.54, 1e-12 );

    PLACED p = PositionOf( board.FindComponent( "R1" ) );
    EXPECT_NEAR( p.x, 25.4, 1e-12 );
    EXPECT_NEAR( p.y, 12.7, 1e-12 );
    EXPECT_EQ( p.angle, 90 ); // degrees are not converted

    double x, y, z, a;
    board.FindComponent( "R1" )->GetOutlineData().front()->GetOffsets( x, y, z, a );
    EXPECT_NEAR( z, 0.254, 1e-12 );
    EXPECT_NEAR( board.GetComponentOutline( "RES_R0805" )->Thickness(), 5.08, 1e-12 );
}


// ---------------------------------------------------------------------------
// Violations: each row changes one spot of a valid pair
// ---------------------------------------------------------------------------

struct VIOLATION
{
    // Becomes the last part of the gtest name through CaseName. It may therefore hold only
    // letters, digits and underscores, and must be unique within its table.
    const char* name;
    const char* board;    // fixture the board text comes from
    // For an existing text, choose enough context that the intended spot is the one replaced.
    // ".HEADER" is given with the line break and the first letter of the next record, for
    // instance, when something has to go between the two.
    const char* from;     // text replaced (empty: the whole board becomes "to")
    const char* to;
    // The name that the frame of the message must carry. It ties a row to the level that noticed
    // the problem, so moving a check into another function means changing the rows here.
    const char* function; // raising function
    const char* body;     // exact message body; "@" stands for the offset of the line in 'at'
    // Empty when the message quotes no position. The test then asks merely that some line is
    // reported. If the body holds "@", this must be a line that exists in the changed text.
    const char* at;       // a line of the mutated board
};

// gtest finds this function through the type of its argument and uses it to print a parameter.
// Without it the struct would appear in the log as a dump of its bytes, which for a set of
// pointers says nothing. It has to stay in the namespace of VIOLATION to be found.
void PrintTo( const VIOLATION& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

// Adds nothing to the base class; it gives the three tables one common test to be attached to, and
// GetParam supplies the row.
class BoardViolation : public ::testing::TestWithParam<VIOLATION>
{
};

// Runs one row: build the changed board, fill the placeholders of the expected message, read the
// pair, then compare the message, its location and the emptied model. The library stays valid, so
// that the refusal can come only from the change in the board.
TEST_P( BoardViolation, IsRefusedWithItsDiagnostic )
{
    const VIOLATION& v = GetParam();
    Scratch          dir;
    // The library has the name of the board fixture with its last letter exchanged: "min.emn"
    // becomes "min.emp". A board fixture used in a row needs such a partner.
    std::string      lib = Fixture( std::string( v.board ).replace( strlen( v.board ) - 1, 1, "p" ) );
    // The test looks at the first character of the text to be replaced. If there is none, the
    // replacement is the whole board, which for the row named "empty" is a file without a single
    // byte. An empty replacement with a text to replace deletes that text.
    std::string      text = *v.from ? Mutate( Fixture( v.board ), v.from, v.to ) : v.to;
    std::string      body = v.body;

    // The offset is computed from the text as changed, so rows stay right when a fixture grows or
    // shrinks. Only the first "@" is replaced.
    if( size_t at = body.find( '@' ); at != std::string::npos )
        body.replace( at, 1, OffsetOf( text, v.at ) );

    if( size_t at = body.find( "$PATH" ); at != std::string::npos )
        body.replace( at, 5, dir.Path( "board.emn" ) );

    // Stands for the number of bytes in the board. Rows use it where the reader ran to the end of
    // the file while still looking for a record, since the position it then quotes is the end.
    if( size_t at = body.find( "$SIZE" ); at != std::string::npos )
        body.replace( at, 5, std::to_string( text.size() ) );

    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = ReadPair( board, dir, text, lib );

    ASSERT_FALSE( r.ok );
    LOCATION loc;
    // The location is split off first and checked on its own below. What remains must match in
    // full after the function's frame. The rows may be written with or without a closing line
    // break, and WithBreak brings them to one form.
    EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), v.function ), WithBreak( body ) );
    // A refused board must be empty even when outlines, holes or a first component had been read
    // before the faulty line.
    ExpectCleared( board );

    // the refusal names the board file and the line of the position it quotes
    EXPECT_EQ( loc.file, dir.Path( "board.emn" ) );

    // Offset and line number are reported separately, so they could disagree. The expected line is
    // counted from the same offset that was put into the message. Without a quoted line, zero or
    // more is required, as -1 stands for a message that carries no location.
    if( *v.at )
        EXPECT_EQ( loc.line, LineAt( text, std::stoul( OffsetOf( text, v.at ) ) ) ) << r.error;
    else
        EXPECT_GE( loc.line, 0 ) << r.error;
}

// These are macros and no constants because neighbouring string literals are joined by the
// compiler, which lets a row continue a prefix directly. Two of them differ in their ends alone:
// VIO closes with a space for text on the same line, VIO_NL closes with the colon because a line
// break follows.
#define HDR "IDF3_BOARD::readBrdHeader"
#define SEC "IDF3_BOARD::readBrdSection"
#define PLC "IDF3_COMP_OUTLINE_DATA::readPlaceData"
#define VIO "invalid IDF file\n* Violation of specification: "
#define VIO_NL "invalid IDF file\n* Violation of specification:"
#define PV "invalid IDF file\n* violation: "
// The complete second record of the header in min.emn. Replacing it with shorter and shorter
// records yields the rows for the missing version, source, date and file version. It has to match
// the fixture character by character.
#define REC2 "BOARD_FILE 3.0 \"Fixture Generator\" 2024/01/02.03:04:05 1"
// Covers both lines of the first placement, names and position. Rows replace the two together and
// cut or alter the second, so every field of the position can be left out in turn.
#define P1 "RES R0805 R1\n10 20 0 90 TOP PLACED"

// The rows follow the header from its first line to its last. Note how narrow the accepted
// spelling of the version is: "3.00" is refused although it equals 3.0 as a number, whereas "3"
// and "3." pass in HeaderVariantsThatAreAccepted. A comment is refused at each place inside the
// header, even one of a lone "#". No row quotes a position, so only the presence of a line number
// is checked.
const VIOLATION HEADER_CASES[] = {
    { "empty", "min.emn", "", "", HDR, "problems reading board header", "" },
    { "comment_first", "min.emn", ".HEADER\nB", "# c\n.HEADER\nB", HDR,
      VIO "first line must be .HEADER\n", "" },
    { "header_trailing_text", "min.emn", ".HEADER\nB", ".HEADER 3.0\nB", HDR,
      VIO_NL "\n* first line must be .HEADER and have no quotes or trailing text", "" },
    { "header_comment_rec2", "min.emn", ".HEADER\nB", ".HEADER\n#\nB", HDR,
      VIO "comment within .HEADER section", "" },
    { "type_quoted", "min.emn", "BOARD_FILE 3.0", "\"BOARD_FILE\" 3.0", HDR,
      VIO_NL "\n* File Type in HEADER section must not be in quotes", "" },
    { "panel_file", "min.emn", "BOARD_FILE", "PANEL_FILE", HDR,
      "not a board file\n* PANEL_FILE is not supported (expecting BOARD_FILE)", "" },
    { "library_file", "min.emn", "BOARD_FILE", "LIBRARY_FILE", HDR,
      "invalid IDF file\n* Expecting string: BOARD_FILE", "" },
    { "no_version", "min.emn", REC2, "BOARD_FILE", HDR,
      VIO "HEADER section, RECORD 2: no FIELD 2", "" },
    { "version_quoted", "min.emn", " 3.0 ", " \"3.0\" ", HDR,
      VIO "IDF Version must not be in quotes", "" },
    { "version_300", "min.emn", " 3.0 ", " 3.00 ", HDR,
      "unsupported IDF version\n* Expecting version to be a variant of '3.0', '2.0' (value: "
      "'3.00')\n", "" },
    { "version_v3", "min.emn", " 3.0 ", " V3 ", HDR,
      "unsupported IDF version\n* Expecting version to be a variant of '3.0', '2.0' (value: "
      "'V3')\n", "" },
    { "no_source", "min.emn", REC2, "BOARD_FILE 3.0", HDR,
      VIO_NL "\n* HEADER section, RECORD 2, FIELD 3: no Source System string", "" },
    { "no_date", "min.emn", REC2, "BOARD_FILE 3.0 \"Fixture Generator\"", HDR,
      VIO_NL "\n* HEADER section, RECORD 2, FIELD 4: no Date string", "" },
    { "no_file_version", "min.emn", REC2, "BOARD_FILE 3.0 \"Fixture Generator\" 2024", HDR,
      VIO_NL "\n* HEADER section, RECORD 2, FIELD 5: no Board File Version number", "" },
    { "file_version_quoted", "min.emn", "05 1\n", "05 \"1\"\n", HDR,
      VIO_NL "\n* HEADER section, RECORD 2, FIELD 5: Board File Version must not be in quotes", "" },
    { "no_board_name", "min.emn", "MIN MM", "MIN", HDR,
      VIO_NL "\n* HEADER section, RECORD 3, FIELD 1: no Board Name", "" },
    { "unit_quoted", "min.emn", "MIN MM", "MIN \"MM\"", HDR,
      VIO_NL "\n* HEADER section, RECORD 3, FIELD 2: UNIT may not be in quotes", "" },
    { "unit_inch", "min.emn", "MIN MM", "MIN INCH", HDR,
      "invalid IDF file\n* HEADER section, RECORD 3, FIELD 2: expecting MM or THOU (got "
      "'INCH')\n", "" },
    { "unit_tnm_in_v3", "min.emn", "MIN MM", "MIN TNM", HDR,
      "invalid IDF file\n* HEADER section, RECORD 3, FIELD 2: expecting MM or THOU (got "
      "'TNM')\n", "" },
    { "comment_rec3", "min.emn", "MIN MM", "# c\nMIN MM", HDR,
      VIO "comment within .HEADER section", "" },
    { "comment_rec4", "min.emn", ".END_HEADER", "# c\n.END_HEADER", HDR,
      VIO "comment within .HEADER section\n", "" },
    { "end_header_text", "min.emn", ".END_HEADER", ".END_HEADER x", HDR,
      VIO "expected .END_HEADER\n* line: '.END_HEADER x'", "" },
};

// Most rows break the order of sections: the board outline comes first and once, and after the
// placement there may be comments but no data. Lines that open no section are skipped, so a file
// with nothing else fails at its end, and the message counts them, 2 in the junk row. The last row
// shows an error of a nested reader passing upwards with its own function name and text.
const VIOLATION SECTION_CASES[] = {
    { "header_only", "min.emn", "",
      ".HEADER\nBOARD_FILE 3.0 \"G\" 2024 1\nMIN MM\n.END_HEADER\n# only a comment\n",
      "IDF3_BOARD::readBoardFile",
      "invalid IDF file\n* no .BOARD_OUTLINE section: the file ends after its header", "" },
    { "junk_after_header", "min.emn", "",
      ".HEADER\nBOARD_FILE 3.0 \"G\" 2024 1\nMIN MM\n.END_HEADER\njunk\nmore junk\n",
      "IDF3_BOARD::readBoardFile",
      "invalid IDF file\n* no .BOARD_OUTLINE section: the 2 line(s) after the header start no "
      "section (skipped above)", "" },
    { "notes_before_outline", "min.emn", ".BOARD_OUTLINE", ".NOTES\n.END_NOTES\n.BOARD_OUTLINE",
      SEC, VIO "expecting .BOARD_OUTLINE, have .NOTES", "" },
    { "placement_before_outline", "min.emn", ".END_HEADER\n", ".END_HEADER\n.placement\n", SEC,
      VIO "expecting .BOARD_OUTLINE, have .PLACEMENT", "" },
    { "second_board_outline", "min.emn", ".PLACEMENT\n",
      ".BOARD_OUTLINE\n1.6\n0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0 0 0\n.END_BOARD_OUTLINE\n.PLACEMENT\n",
      SEC, VIO "no HEADER section", "" },
    { "panel_outline", "min.emn", ".BOARD_OUTLINE UNOWNED", ".PANEL_OUTLINE UNOWNED", SEC,
      "PANEL_OUTLINE not supported", "" },
    { "quoted_keyword", "min.emn", ".PLACEMENT\n", "\".PLACEMENT\"\n", SEC,
      VIO "quoted string where SECTION HEADER expected\n* line: '\".PLACEMENT\"'\n"
          "* file position: @",
      "\".PLACEMENT\"" },
    { "notes_in_v2", "v2.emn", ".PLACEMENT\n", ".NOTES\n.END_NOTES\n.PLACEMENT\n", SEC,
      "invalid IDFv2 file\n* Violation of specification: NOTES section not in specification",
      "" },
    { "duplicate_other_id", "full.emn", "HS0 1.0 TOP", "HS1 1.0 TOP", SEC,
      "invalid IDF file\n* Violation of specification. Non-unique ID in OTHER_OUTLINE 'HS1'\n"
      "* line: '.OTHER_OUTLINE UNOWNED'\n* pos: @", ".OTHER_OUTLINE UNOWNED" },
    { "non_comment_after_placement", "min.emn", ".END_PLACEMENT\n", ".END_PLACEMENT\nJUNK\n",
      "IDF3_BOARD::readBoardFile",
      VIO "non-comment lines after PLACEMENT section", "" },
    { "junk_behind_empty_comment", "min.emn", ".END_PLACEMENT\n",
      ".END_PLACEMENT\n# fine\n#\nJUNK\n", "IDF3_BOARD::readBoardFile",
      VIO "non-comment lines after PLACEMENT section", "" },
    { "outline_error_passes_through", "min.emn", "0 50 30 0", "0 50 x 0",
      "BOARD_OUTLINE::readOutlines",
      "\n* invalid outline: RECORD 3, FIELD 3 of .BOARD_OUTLINE is an invalid Y value\n"
      "* line: '0 50 x 0'\n* file position: @", "0 50 x 0" },
};

// Fields are checked from left to right, and the first bad one is named. In the row with the
// version 2 layout, "10 20 90 TOP PLACED", 90 is taken as Z and TOP fails as the rotation.
// Renaming R2 to R1 makes two placements of one component: with BOTTOM the side differs from the
// first, with TOP just the status does. A comment is quoted without its "#". A record 3 that ends
// the file without a line break is refused as unreadable.
const VIOLATION PLACEMENT_CASES[] = {
    { "no_part_name", "min.emn", "RES R0805 R1", "RES", PLC,
      PV "no PART NAME in PLACEMENT RECORD2\n* line: 'RES'\n* file position: @", "RES" },
    { "no_refdes", "min.emn", "RES R0805 R1", "RES R0805", PLC,
      PV "no REFDES in PLACEMENT RECORD2\n* line: 'RES R0805'\n* file position: @",
      "RES R0805" },
    { "refdes_board", "min.emn", "R0805 R1", "R0805 board", PLC,
      "UNSUPPORTED FEATURE\n* RefDes is 'BOARD', indicating this is a PANEL FILE (not "
      "supported)\n* line: 'RES R0805 board'\n* file position: @", "RES R0805 board" },
    { "refdes_panel", "min.emn", "R0805 R1", "R0805 Panel", PLC,
      PV "RefDes in PLACEMENT RECORD2 is 'PANEL'\n* line: 'RES R0805 Panel'\n* file position: @",
      "RES R0805 Panel" },
    { "refdes_empty", "min.emn", "R0805 R1", "R0805 \"\"", PLC,
      PV "empty RefDes string in PLACEMENT RECORD2\n* line: 'RES R0805 \"\"'\n"
      "* file position: @", "RES R0805 \"\"" },
    { "comment_in_place_of_record2", "min.emn", "RES R0805 R2", "#RES R0805 R2", PLC,
      PV "comment within PLACEMENT section\n* line: 'RES R0805 R2'\n* file position: @",
      "#RES R0805 R2" },
    { "comment_in_place_of_record3", "min.emn", "20 20 0 0 BOTTOM", "#20 20 0 0 BOTTOM", PLC,
      PV "comment within PLACEMENT section\n* line: '20 20 0 0 BOTTOM UNPLACED'\n"
      "* file position: @", "#20 20 0 0 BOTTOM UNPLACED" },
    { "x_quoted", "min.emn", P1, "RES R0805 R1\n\"10\" 20 0 90 TOP PLACED", PLC,
      PV "X value must not be in quotes (PLACEMENT RECORD 3)\n* line: '\"10\" 20 0 90 TOP "
      "PLACED'\n* file position: @", "\"10\" 20 0 90 TOP PLACED" },
    { "x_text", "min.emn", P1, "RES R0805 R1\nx 20 0 90 TOP PLACED", PLC,
      PV "X value is not numeric (PLACEMENT RECORD 3)\n* line: 'x 20 0 90 TOP PLACED'\n"
      "* file position: @", "x 20 0 90 TOP PLACED" },
    { "no_y", "min.emn", P1, "RES R0805 R1\n10", PLC,
      PV "no Y value (PLACEMENT RECORD 3)\n* line: '10'\n* file position: @", "10" },
    { "y_text", "min.emn", P1, "RES R0805 R1\n10 y", PLC,
      PV "Y value is not numeric (PLACEMENT RECORD 3)\n* line: '10 y'\n* file position: @",
      "10 y" },
    { "no_z", "min.emn", P1, "RES R0805 R1\n10 20", PLC,
      "invalid IDFv3 file\n* violation: no Z value (PLACEMENT RECORD 3)\n* line: '10 20'\n"
      "* file position: @", "10 20" },
    { "z_text", "min.emn", P1, "RES R0805 R1\n10 20 z", PLC,
      "invalid IDFv3 file\n* violation: Z value is not numeric (PLACEMENT RECORD 3)\n"
      "* line: '10 20 z'\n* file position: @", "10 20 z" },
    { "no_rotation", "min.emn", P1, "RES R0805 R1\n10 20 0", PLC,
      PV "no rotation value (PLACEMENT RECORD 3)\n* line: '10 20 0'\n* file position: @",
      "10 20 0" },
    { "v2_layout_in_v3", "min.emn", P1, "RES R0805 R1\n10 20 90 TOP PLACED", PLC,
      PV "rotation value is not numeric (PLACEMENT RECORD 3)\n* line: '10 20 90 TOP PLACED'\n"
      "* file position: @", "10 20 90 TOP PLACED" },
    { "no_side", "min.emn", P1, "RES R0805 R1\n10 20 0 90", PLC,
      PV "no SIDE value (PLACEMENT RECORD 3)\n* line: '10 20 0 90'\n* file position: @",
      "10 20 0 90" },
    { "side_inner", "min.emn", P1, "RES R0805 R1\n10 20 0 90 INNER PLACED", PLC,
      PV "invalid SIDE value in PLACEMENT RECORD 3 ('INNER'); must be one of TOP/BOTTOM\n"
      "* line: '10 20 0 90 INNER PLACED'\n* file position: @", "10 20 0 90 INNER PLACED" },
    { "no_status", "min.emn", P1, "RES R0805 R1\n10 20 0 90 TOP", PLC,
      PV "no PLACEMENT value in PLACEMENT RECORD 3\n* line: '10 20 0 90 TOP'\n"
      "* file position: @", "10 20 0 90 TOP" },
    { "fixed_in_v3", "min.emn", P1, "RES R0805 R1\n10 20 0 90 TOP FIXED", PLC,
      PV "invalid PLACEMENT value ('FIXED') in PLACEMENT RECORD 3\n"
      "* line: '10 20 0 90 TOP FIXED'\n* file position: @", "10 20 0 90 TOP FIXED" },
    { "mcad_in_v2", "v2.emn", "90 TOP FIXED", "90 TOP MCAD", PLC,
      PV "invalid PLACEMENT value ('MCAD') in PLACEMENT RECORD 3\n"
      "* line: '1000000 2000000 90 TOP MCAD'\n* file position: @",
      "1000000 2000000 90 TOP MCAD" },
    { "side_changed", "min.emn", "R0805 R2\n20 20 0 0 BOTTOM", "R0805 R1\n20 20 0 0 BOTTOM", PLC,
      PV "inconsistent PLACEMENT data; * SIDE value has changed from TOP to BOTTOM\n"
      "* line: '20 20 0 0 BOTTOM UNPLACED'\n* file position: @", "20 20 0 0 BOTTOM UNPLACED" },
    { "status_changed", "min.emn", "R0805 R2\n20 20 0 0 BOTTOM", "R0805 R1\n20 20 0 0 TOP", PLC,
      PV "inconsistent PLACEMENT data; * PLACEMENT value has changed from PLACED to UNPLACED\n"
      "* line: '20 20 0 0 TOP UNPLACED'\n* file position: @", "20 20 0 0 TOP UNPLACED" },
    { "record3_missing", "min.emn", "", ".HEADER\nBOARD_FILE 3 G D 1\nB MM\n.END_HEADER\n"
      ".BOARD_OUTLINE\n1\n0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0 0 0\n.END_BOARD_OUTLINE\n.PLACEMENT\n"
      "RES R0805 R1\n", PLC,
      "invalid IDF file\n* problems reading PLACEMENT SECTION, RECORD 3\n* file position: $SIZE",
      "" },
    { "record3_unterminated", "min.emn", ".END_PLACEMENT\n", "RES R0805 R3\n1 2 3 4 TOP PLACED",
      PLC, "invalid IDF file\n* problems reading PLACEMENT SECTION, RECORD 3\n"
      "* file position: @", "1 2 3 4 TOP PLACED" },
    { "no_end_placement", "min.emn", ".END_PLACEMENT\n", "", PLC,
      "invalid IDF file\n* violation: could not read PLACEMENT section\n* file position: $SIZE",
      "" },
};

// Without this generator gtest would number the rows, and the numbers would shift whenever a row
// is inserted. With it, a single case can be selected by name and keeps that name.
std::string CaseName( const ::testing::TestParamInfo<VIOLATION>& aInfo )
{
    return aInfo.param.name;
}

// Each table gets its own prefix, giving names such as
// Header/BoardViolation.IsRefusedWithItsDiagnostic/empty. The prefix keeps equal row names in
// different tables apart.
INSTANTIATE_TEST_SUITE_P( Header, BoardViolation, ::testing::ValuesIn( HEADER_CASES ), CaseName );
INSTANTIATE_TEST_SUITE_P( Sections, BoardViolation, ::testing::ValuesIn( SECTION_CASES ),
                          CaseName );
INSTANTIATE_TEST_SUITE_P( Placement, BoardViolation, ::testing::ValuesIn( PLACEMENT_CASES ),
                          CaseName );


// Puts the opening line of each other section between the header and the board outline. The
// refusal has to come at that line already: no content or end keyword follows it, so a reader that
// went into the section first would report something else.
TEST( ReadBoard, EverySectionButTheBoardOutlineWaitsForIt )
{
    // written in lower case: the message names the keyword as the format spells it
    for( const char* keyword : { ".OTHER_OUTLINE", ".ROUTE_OUTLINE", ".PLACE_OUTLINE",
                                 ".ROUTE_KEEPOUT", ".VIA_KEEPOUT", ".PLACE_KEEPOUT",
                                 ".PLACE_REGION", ".DRILLED_HOLES", ".NOTES", ".PLACEMENT" } )
    {
        SCOPED_TRACE( keyword );
        std::string lower( keyword );
        // The lambda takes an unsigned char because std::tolower is undefined for negative values
        // other than EOF, and a plain char may be negative. The cast turns the int result back
        // into a character.
        std::transform( lower.begin(), lower.end(), lower.begin(),
                        []( unsigned char c ) { return static_cast<char>( std::tolower( c ) ); } );

        Scratch    dir;
        IDF3_BOARD board( SIDE_ECAD );
        // The library text is empty, so no library exists for these reads. That costs merely a
        // notice and doesn't keep the reader from reaching the board.
        OUTCOME    r = ReadPair( board, dir,
                                 Mutate( Fixture( "min.emn" ), ".END_HEADER\n",
                                         ".END_HEADER\n" + lower + " UNOWNED\n" ),
                                 "" );

        // A fatal check ends the whole test, the remaining keywords included. The trace set at the
        // top of the loop names the keyword at which it stopped.
        ASSERT_FALSE( r.ok );
        LOCATION loc;
        EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), SEC ),
                   WithBreak( std::string( VIO "expecting .BOARD_OUTLINE, have " ) + keyword ) );
    }
}


TEST( ReadBoard, HeaderVariantsThatAreAccepted )
{
    // The counterpart of the header table: deviations that must go on being accepted. Keywords and
    // units are compared without regard to case, a trailing digit of the version may be missing,
    // the board name may be quoted and hold a space, and surplus fields at the end of a record are
    // ignored.
    const struct
    {
        const char* from;
        const char* to;
    } cases[] = {
        { ".HEADER\nB", ".header\nB" },     { " 3.0 ", " 3 " },  { " 3.0 ", " 3. " },
        { ".END_HEADER", ".end_header" }, { "MIN MM", "\"MIN BOARD\" mm extra" },
        { REC2, REC2 " extra fields" },
    };

    for( const auto& c : cases )
    {
        Scratch    dir;
        IDF3_BOARD board( SIDE_ECAD );
        OUTCOME r = ReadPair( board, dir, Mutate( Fixture( "min.emn" ), c.from, c.to ),
                              Fixture( "min.emp" ) );
        EXPECT_TRUE( r.ok ) << c.to << ": " << r.error;
        // Two components, R1 and R2, show that the read went on to the end of the board after the
        // unusual header and didn't just accept the header itself.
        EXPECT_EQ( board.GetComponents()->size(), 2u ) << c.to;
    }
}


TEST( ReadBoard, UnreadableBoardFileVersionDefaultsToOne )
{
    // A file version that is no number isn't worth refusing the board: it gets the value 1 and a
    // warning. A version in quotes, however, is refused by the row "file_version_quoted", since
    // quoting breaks the layout of the record.
    Scratch    dir;
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = ReadPair( board, dir, Mutate( Fixture( "min.emn" ), "05 1\n", "05 rev1\n" ),
                             Fixture( "min.emp" ) );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( board.GetBoardVersion(), 1 );
    EXPECT_EQ( BodyAfterFrame( r.stderrText, HDR ),
               "invalid Board File Version in header\n* Setting default version of 1\n"
               "* file: " + dir.Path( "board.emn" ) + ", line 2\n" );
}


TEST( ReadBoard, BoardWithoutPlacementSectionIsAccepted )
{
    Scratch    dir;
    IDF3_BOARD board( SIDE_ECAD );
    std::string text = Fixture( "min.emn" );
    // Removes everything from the section's first line to the end of the file. If the fixture ever
    // lost that section, find would return npos and erase would throw, so the test can't silently
    // read an unchanged board.
    text.erase( text.find( ".PLACEMENT" ) );

    OUTCOME r = ReadPair( board, dir, text, Fixture( "min.emp" ) );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( board.GetBoardOutlinesSize(), 1u );
    EXPECT_TRUE( board.GetComponents()->empty() );
    // Nothing at all may be printed. The library is there and no placement asks for an outline, so
    // any output would be a needless warning about an optional section.
    EXPECT_EQ( r.stderrText, "" );
}


// ---------------------------------------------------------------------------
// Comments and unknown lines between sections
// ---------------------------------------------------------------------------

TEST( ReadBoard, CommentsBetweenSectionsGoToTheNextSection )
{
    // Comments are collected while the reader looks for the next section and are handed over once
    // it starts. The fixture puts them in front of two sections, around a misspelt keyword and
    // after the last section, to follow what becomes of each.
    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, FixturePath( "comments.emn" ) );
    ASSERT_TRUE( r.ok ) << r.error;

    EXPECT_EQ( board.GetBoardOutline()->GetComments(),
               std::list<std::string>{ "board outline note" } );

    // the unknown line is skipped; the comments on both sides of it stay pending
    ASSERT_EQ( board.GetRouteOutlines().size(), 1u );
    EXPECT_EQ( board.GetRouteOutlines().front()->GetComments(),
               ( std::list<std::string>{ "before junk", "after junk" } ) );

    const std::string text = Fixture( "comments.emn" );
    // A misspelt keyword after the board outline costs that section but not the board. The warning
    // therefore has to quote the line and its offset, as it is the one sign that data was left
    // out.
    EXPECT_EQ( Count( r.stderrText, "[warning]: unrecognized line skipped" ), 1 );
    EXPECT_NE( r.stderrText.find( "IDF3_BOARD::readBrdSection(): [warning]: unrecognized line "
                                  "skipped: '.ROUTE_OUTLNE misspelt'\n* file position: "
                                  + OffsetOf( text, ".ROUTE_OUTLNE misspelt" ) + "\n" ),
               std::string::npos )
            << r.stderrText;

    // comments after the last section are dropped with one warning
    EXPECT_EQ( Count( r.stderrText, "[warning]: trailing comments in IDF file (comments will be "
                                    "lost)\n" ),
               1 );
}


TEST( ReadBoard, TrailingCommentsAfterPlacementWarnOncePerLine )
{
    Scratch    dir;
    IDF3_BOARD board( SIDE_ECAD );
    // The appended text has three comments, one of them a bare "#", and a blank line between. The
    // last comment has no line break, so the end of the file must not swallow it. Three warnings
    // are expected: the blank line causes none.
    OUTCOME    r = ReadPair( board, dir, Fixture( "min.emn" ) + "# one\n\n#\n# three",
                             Fixture( "min.emp" ) );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( Count( r.stderrText, "IDF3_BOARD::readBoardFile(): [warning]: trailing comments "
                                    "after PLACEMENT\n" ),
               3 );
}


// ---------------------------------------------------------------------------
// The library file
// ---------------------------------------------------------------------------

TEST( ReadLibrary, RepeatedSectionsFollowTheDuplicateRule )
{
    // A library may define the same geometry and part name twice. If the second definition has the
    // same shape and class, it is ignored; if either differs, the library is refused, because
    // placements couldn't tell which one is meant.
    const struct
    {
        const char* lib;
        // The text is searched for in the fixture and compared with the quoted line, so it must
        // have the fixture's spelling. That is why one entry is in lower case.
        const char* second; // header line of the refused section; null: accepted
    } cases[] = {
        { "lib_dup_same.emp", nullptr },
        { "lib_dup_geometry.emp", ".electrical" },
        { "lib_dup_class.emp", ".MECHANICAL" },
    };

    for( const auto& c : cases )
    {
        Scratch     dir;
        IDF3_BOARD  board( SIDE_ECAD );
        std::string lib = Fixture( c.lib );
        OUTCOME     r = ReadPair( board, dir, Fixture( "min.emn" ), lib );

        // Compares the outcome with the expectation in both directions. It is fatal because the
        // two branches below rely on the outcome being the expected one.
        ASSERT_EQ( r.ok, c.second == nullptr ) << c.lib << ": " << r.error;

        if( !c.second )
        {
            // the first section stays with its height, comments and properties
            ASSERT_EQ( board.GetComponentOutlines().size(), 1u );
            IDF3_COMP_OUTLINE* res = board.GetComponentOutline( "RES_R0805" );
            EXPECT_DOUBLE_EQ( res->Thickness(), 0.6 );
            EXPECT_EQ( res->GetComments(), std::list<std::string>{ "first" } );
            EXPECT_EQ( res->GetProperties().size(), 1u );
            // Both placements of min.emn refer to the outline that stayed. The duplicate, dropped
            // without a message, neither adds to the count nor takes a reference of its own.
            EXPECT_EQ( res->RefCount(), 2 );
            EXPECT_EQ( r.stderrText, "" );
            continue;
        }

        LOCATION loc;
        EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), "IDF3_BOARD::readLibSection" ),
                   std::string( "invalid IDF library\nduplicate Component Outline: 'RES_R0805'\n"
                                "* Violation of specification: multiple outlines have the same "
                                "GEOM and PART name\n* line: '" )
                           + c.second + "'\n* pos: " + OffsetOf( lib, c.second ) + "\n" )
                << c.lib;
        // the line of the second section's header, not the end of the section
        EXPECT_EQ( loc.line, LineAt( lib, lib.find( std::string( c.second ) + "\n",
                                                    lib.find( ".END_ELECTRICAL" ) ) ) );
        // A refusal in the library empties the board too, including the first of the two sections,
        // which had been read without complaint.
        ExpectCleared( board );
    }
}


TEST( ReadLibrary, HeaderAndSectionViolations )
{
    // The library's header is checked by a function of its own, with wording that differs in
    // places from that for the board. The rows pin these texts separately: the message for a wrong
    // file type quotes what it got, for instance, and the one for a board doesn't.
    const struct
    {
        const char* from;
        const char* to;
        const char* function;
        const char* body;
        const char* at;
    } cases[] = {
        { "", "", "IDF3_BOARD::readLibHeader",
          "invalid IDF library file\n* premature end of file (no HEADER)", "" },
        { ".HEADER\nL", "#\n.HEADER\nL", "IDF3_BOARD::readLibHeader",
          "invalid IDF library file\n* Violation of specification: first line must be .HEADER", "" },
        { "LIBRARY_FILE", "BOARD_FILE", "IDF3_BOARD::readLibHeader",
          "invalid IDF library\n* Expecting string: LIBRARY_FILE (got 'BOARD_FILE')\n", "" },
        { "LIBRARY_FILE 3.0", "\"LIBRARY_FILE\" 3.0", "IDF3_BOARD::readLibHeader",
          "invalid IDF library file\n* Violation of specification:\n* file Type in HEADER "
          "section must not be in quotes", "" },
        { " 3.0 ", " 3.5 ", "IDF3_BOARD::readLibHeader",
          "unsupported IDF version\n* Expecting version to be a variant of '3.0', '2.0' "
          "(value: '3.5')\n", "" },
        { " 3.0 ", " 4.0 ", "IDF3_BOARD::readLibHeader",
          "unsupported IDF version\n* IDF 4.0 files are not supported; this reads IDF 2.0 and "
          "3.0", "" },
        { "05 1\n", "05\n", "IDF3_BOARD::readLibHeader",
          "invalid IDF library file\n* Violation of specification:\n* HEADER section, RECORD 2, "
          "FIELD 5: no Library File Version number", "" },
        { "05 1\n", "05 \"1\"\n", "IDF3_BOARD::readLibHeader",
          "invalid IDF library file\n* Violation of specification:\n* HEADER section, RECORD 2, "
          "FIELD 5: Library File Version must not be in quotes", "" },
        { ".END_HEADER", "END_HEADER", "IDF3_BOARD::readLibHeader",
          "invalid IDF header\n* Violation of specification: expected .END_HEADER (got "
          "'END_HEADER')\n", "" },
        { ".END_HEADER", "# c\n.END_HEADER", "IDF3_BOARD::readLibHeader",
          "invalid IDF library file\n* Violation of specification: comment within .HEADER "
          "section", "" },
        { ".ELECTRICAL\n", "JUNK LINE\n.ELECTRICAL\n", "IDF3_BOARD::readLibSection",
          "invalid IDF library\n* Expecting .ELECTRICAL or .MECHANICAL, got 'JUNK'\n"
          "* line: 'JUNK LINE'\n* pos: @", "JUNK LINE" },
        { ".ELECTRICAL\n", "\".ELECTRICAL\"\n", "IDF3_BOARD::readLibSection",
          "invalid IDF library\n* Violation of specification: quoted string where .ELECTRICAL "
          "or .MECHANICAL expected\n* line: '\".ELECTRICAL\"'\n* pos: @", "\".ELECTRICAL\"" },
        { ".END_ELECTRICAL\n", ".END_ELECTRICAL\n.PLACEMENT\n", "IDF3_BOARD::readLibSection",
          "invalid IDF library\n* Expecting .ELECTRICAL or .MECHANICAL, got '.PLACEMENT'\n"
          "* line: '.PLACEMENT'\n* pos: @", ".PLACEMENT" },
    };

    for( const auto& c : cases )
    {
        Scratch     dir;
        IDF3_BOARD  board( SIDE_ECAD );
        // The row without a text to replace stands for a library of zero bytes. For the others the
        // board stays the valid min.emn, so any error comes from the library.
        std::string lib = *c.from ? Mutate( Fixture( "min.emp" ), c.from, c.to ) : "";
        std::string body = c.body;

        if( size_t at = body.find( '@' ); at != std::string::npos )
            body.replace( at, 1, OffsetOf( lib, c.at ) );

        // The two files are stored one by one because ReadPair leaves out a library whose text is
        // empty, and the first row is about precisely that file.
        std::string path = dir.Put( "board.emn", Fixture( "min.emn" ) );
        dir.Put( "board.emp", lib ); // an empty library file is still a library file
        OUTCOME r = Read( board, path );

        ASSERT_FALSE( r.ok ) << c.to;
        LOCATION loc;
        EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), c.function ), WithBreak( body ) );
        ExpectCleared( board );

        // library errors, header errors among them, name the library and a line
        EXPECT_EQ( loc.file, dir.Path( "board.emp" ) ) << r.error;

        // Rows that quote a line must report the line number of the same spot. For the others a
        // number of zero or more shows that the error is located in the library file at all.
        if( *c.at )
            EXPECT_EQ( loc.line, LineAt( lib, std::stoul( OffsetOf( lib, c.at ) ) ) );
        else
            EXPECT_GE( loc.line, 0 ) << r.error;
    }
}


TEST( ReadLibrary, HeaderOnlyLibraryAndTrailingComments )
{
    Scratch     dir;
    IDF3_BOARD  board( SIDE_ECAD );
    std::string lib = Fixture( "min.emp" );
    // Leaves the header and nothing after it. Such a library is valid: it just defines no
    // outlines.
    lib.erase( lib.find( ".ELECTRICAL" ) );
    OUTCOME r = ReadPair( board, dir, Fixture( "min.emn" ), lib + "# nothing follows\n" );
    ASSERT_TRUE( r.ok ) << r.error;

    // both placements fall back to the one default outline of their names
    ASSERT_EQ( board.GetComponentOutlines().size(), 1u );
    EXPECT_EQ( board.GetComponentOutline( "RES_R0805" )->RefCount(), 2 );
    // A comment behind the last library section is dropped without a word. Contrast the board,
    // where trailing comments cause a warning.
    EXPECT_EQ( r.stderrText.find( "trailing" ), std::string::npos );
}


TEST( ReadLibrary, LibraryFileAloneIsReadOrRefusedWhereItWasNamed )
{
    // ReadLibraryFile is called directly, without a board. The scratch directory is filled with
    // the awkward cases first: a directory with a library's name, a named pipe and a board stored
    // under the library's extension.
    Scratch     dir;
    std::string lib = dir.Put( "lib.emp", Fixture( "min.emp" ) );
    fs::create_directory( dir.Path( "folder.emp" ) );
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here.
    // The kind of file therefore has to be checked before the file is opened: a reader that
    // skipped the check would hang the test and not fail it.
    ASSERT_EQ( mkfifo( dir.Path( "pipe.emp" ).c_str(), 0600 ), 0 );
    dir.Put( "board.emp", Fixture( "min.emn" ) );

    IDF3_BOARD board( SIDE_ECAD );
    ASSERT_TRUE( board.ReadLibraryFile( lib ) ) << board.GetErrorText();
    EXPECT_NE( board.GetComponentOutline( "RES_R0805" ), nullptr );
    EXPECT_EQ( board.GetLibrarySource(), "Fixture Generator" );

    // refused before it is opened, or while it is read: then located in it
    const struct
    {
        const char* name;
        const char* function;
        std::string body;
        // The value -1 means that the message names no place in a file, which fits the cases where
        // the file was never read.
        long        line;
    } cases[] = {
        { "gone.emp", "IDF3_BOARD::ReadLibraryFile",
          "\n* no such library file: '" + dir.Path( "gone.emp" ) + "'", -1 },
        { "folder.emp", "IDF3_BOARD::ReadLibraryFile",
          "\n* cannot read library file: '" + dir.Path( "folder.emp" ) + "' is a directory", -1 },
        { "pipe.emp", "IDF3_BOARD::ReadLibraryFile",
          "\n* cannot read library file: '" + dir.Path( "pipe.emp" ) + "' is not a regular file",
          -1 },
        { "board.emp", "IDF3_BOARD::readLibHeader",
          WithBreak( "invalid IDF library\n* Expecting string: LIBRARY_FILE (got 'BOARD_FILE')\n" ),
          2 },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.name );
        // Each case gets a fresh board, so ExpectCleared judges the failed call alone and not
        // something left from the case before.
        IDF3_BOARD refused( SIDE_ECAD );
        ASSERT_FALSE( refused.ReadLibraryFile( dir.Path( c.name ) ) );
        LOCATION loc;
        EXPECT_EQ( BodyAfterFrame( SplitLocation( refused.GetErrorText(), loc ), c.function ),
                   c.body );
        EXPECT_EQ( loc.line, c.line );
        ExpectCleared( refused );
    }
}


TEST( ReadLibrary, Version2LibraryThenVersion3Board )
{
    Scratch    dir;
    IDF3_BOARD board( SIDE_ECAD );
    // The library is read before the board, and each file is understood by its own version. Here a
    // 2.0 library and a 3.0 board are combined.
    OUTCOME    r = ReadPair( board, dir, Fixture( "min.emn" ), Fixture( "v2.emp" ) );
    ASSERT_TRUE( r.ok ) << r.error;

    // The version reported is that of the board. The value set while reading the library must not
    // remain, or the board's records would be taken apart by the shorter layout of version 2.
    EXPECT_EQ( board.GetIDFVersion(), VERSION_3 );
    EXPECT_EQ( board.GetLibraryVersion(), 1 );
    ASSERT_NE( board.GetComponentOutline( "CAP_C1" ), nullptr );
    EXPECT_NEAR( board.GetComponentOutline( "CAP_C1" )->Thickness(), 1.0, 1e-12 );
}


// ---------------------------------------------------------------------------
// Finding the files
// ---------------------------------------------------------------------------

TEST( ReadFileNames, MissingLibraryIsOnlyANotice )
{
    Scratch     dir;
    std::string path = dir.Put( "board.emn", Fixture( "min.emn" ) );

    IDF3_BOARD board( SIDE_ECAD );
    OUTCOME    r = Read( board, path );
    ASSERT_TRUE( r.ok ) << r.error;
    // Compares the first line of the notice alone, which is 35 characters long with its line
    // break. The attempts listed after it depend on the directory and have a test of their own,
    // and the warning about the default outline comes later in the same output.
    EXPECT_EQ( BodyAfterFrame( r.stderrText, "IDF3_BOARD::ReadFile" ).substr( 0, 35 ),
               "no associated library file (*.emp)\n" );

    IDF3_COMP_OUTLINE* res = board.GetComponentOutline( "RES_R0805" );
    ASSERT_NE( res, nullptr );
    EXPECT_EQ( res->GetOutlines().front()->size(), 10u ); // the star
    // The component refers to the very outline that the board has registered, so the default is
    // owned by the board like one from a library.
    EXPECT_EQ( board.FindComponent( "R1" )->GetOutlineData().front()->GetPlacedOutline(), res );

    // With substitution off, the same files leave the board without outlines and the placements
    // with null pointers. The library's absence is still no error.
    IDF3_BOARD strict( SIDE_ECAD );
    r = Read( strict, path, true );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_TRUE( strict.GetComponentOutlines().empty() );
    EXPECT_EQ( strict.FindComponent( "R1" )->GetOutlineData().front()->GetPlacedOutline(),
               nullptr );
    EXPECT_EQ( r.stderrText.find( "MISSING OUTLINE" ), std::string::npos );
}


TEST( ReadFileNames, ExtensionsAndFallbacks )
{
    // The rows go from the format's own extension to the names used by other programs. A library
    // under the format's own name is taken silently. Any other find is reported, because it rests
    // on a guess from the name. In the row "b.emn" with "b.EMP" the extension's case differs from
    // the board's, which already counts as such a find.
    const struct
    {
        const char* board;   // name the board is stored under
        const char* lib;     // name the library is stored under (null: none)
        // The name given can differ from the one stored: a missing extension is completed, and an
        // extension in lower case also finds the file in upper case. The second row of that kind
        // shows something only on a file system that tells the cases apart.
        const char* given;   // name handed to ReadFile
        const char* found;   // library named in the info message; null: the format's own name
    } cases[] = {
        { "b.emn", "b.emp", "b.emn", nullptr },
        { "b.EMN", "b.EMP", "b.EMN", nullptr },
        { "b.EMN", "b.EMP", "b.emn", nullptr },   // lower case tried, upper case found
        { "b.emn", "b.emp", "b", nullptr },       // no extension: ".emn" is tried
        { "b.bdf", "b.emp", "b.bdf", nullptr },   // another extension names the board itself
        // what other writers put beside the board, in any letter case
        { "b.bdf", "b.ldf", "b.bdf", "b.ldf" },
        { "b.emn", "b.EMP", "b.emn", "b.EMP" },
        { "b.brd", "b.lib", "b.brd", "b.lib" },
        { "B.BRD", "B.LIB", "B.BRD", "B.LIB" },
        { "b.brd", "b.Pro", "b.brd", "b.Pro" },
        { "x_brd", "x_lib", "x_brd", "x_lib" },
        { "x_BRD.txt", "x_LIB.txt", "x_BRD.txt", "x_LIB.txt" },
        { "x_brd.emn", "x_lib.emp", "x_brd.emn", "x_lib.emp" },
        // the base name in another letter case, when none has the board's own
        { "H08a.brd", "H08A.LIB", "H08a.brd", "H08A.LIB" },
        { "board.emn", "BOARD.emp", "board.emn", "BOARD.emp" },
        { "X_brd", "x_LIB", "X_brd", "x_LIB" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( std::string( c.board ) + " + " + c.lib );
        Scratch dir;
        dir.Put( c.board, Fixture( "min.emn" ) );
        dir.Put( c.lib, Fixture( "min.emp" ) );
        // Lies in the directory in every case and has a library's extension but no relation to the
        // board's name. If the search accepted it, most rows would end with several candidates, or
        // with the wrong name.
        dir.Put( "other.lib", Fixture( "min.emp" ) ); // another board's library is no candidate

        IDF3_BOARD board( SIDE_ECAD );
        OUTCOME    r = Read( board, dir.Path( c.given ) );
        ASSERT_TRUE( r.ok ) << r.error;
        EXPECT_EQ( board.GetLibrarySource(), "Fixture Generator" );
        EXPECT_EQ( r.stderrText.find( "no associated library" ), std::string::npos );
        // Checked against the name as stored, so a library found in another letter case must be
        // reported with the spelling it has on disk.
        EXPECT_EQ( board.GetLibraryFileName(), dir.Path( c.lib ) );

        if( c.found )
        {
            EXPECT_EQ( BodyAfterFrame( r.stderrText, "IDF3_BOARD::ReadFile" ),
                       "[INFO] library file found beside the board: '" + dir.Path( c.found )
                               + "'\n" );
        }
        else
        {
            EXPECT_EQ( r.stderrText, "" );
        }
    }
}


TEST( ReadFileNames, SeveralCandidatesAreRefusedAndNoneIsANoticeNamingTheTries )
{
    Scratch dir;
    // Two libraries fit this board, one by .lib and one by .LDF in capitals. Choosing between them
    // could give the parts wrong shapes without anyone noticing, so the read is refused and the
    // user is asked to name one.
    std::string board = dir.Put( "b.brd", Fixture( "min.emn" ) );
    dir.Put( "b.lib", Fixture( "min.emp" ) );
    dir.Put( "b.LDF", Fixture( "min.emp" ) );

    IDF3_BOARD several( SIDE_ECAD );
    OUTCOME    r = Read( several, board );
    ASSERT_FALSE( r.ok );
    // The candidates are listed in byte order, capitals first, not in the order in which they were
    // stored. The fixed order keeps the message the same on every file system.
    EXPECT_EQ( BodyAfterFrame( r.error, "IDF3_BOARD::ReadFile" ),
               "\n* several library files fit the board '" + board + "'; name one (--library):\n* '"
                       + dir.Path( "b.LDF" ) + "'\n* '" + dir.Path( "b.lib" ) + "'" );

    // the format's own name wins over the others without a word
    dir.Put( "b.emp", Fixture( "min.emp" ) );
    // Adding b.emp makes three libraries for the board, yet the read succeeds. The format's own
    // name is tried first, and the search among the others, which would complain, isn't reached.
    IDF3_BOARD own( SIDE_ECAD );
    r = Read( own, board );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( own.GetLibraryFileName(), dir.Path( "b.emp" ) );
    EXPECT_EQ( r.stderrText, "" );

    Scratch     lone;
    std::string alone = lone.Put( "x_brd.emn", Fixture( "min.emn" ) );
    IDF3_BOARD  none( SIDE_ECAD );
    // Substitution is off so that the output holds the notice and nothing else. With defaults, a
    // warning about a missing outline would follow and the comparison of the whole text would
    // fail.
    r = Read( none, alone, true );
    ASSERT_TRUE( r.ok ) << r.error;
    // The notice lists the attempts in their order: the board's name with .emp, the same base with
    // each library extension, and last the name with "brd" exchanged for "lib". The last attempt
    // exists because the board is called x_brd.
    const std::string base = lone.Path( "x_brd" );
    EXPECT_EQ( BodyAfterFrame( r.stderrText, "IDF3_BOARD::ReadFile" ),
               "no associated library file (*.emp)\n* tried: '" + base + ".emp'\n* tried: '"
                       + base + ".emp', '" + base + ".lib', '" + base + ".ldf', '" + base
                       + ".pro' (extensions in any letter case)\n* tried: '" + lone.Path( "x_lib" )
                       + "' bare, with the board's extension or a library extension (any letter "
                         "case)\n" );
}


TEST( ReadFileNames, OwnLetterCaseWinsAndLibrariesThatDoNotFitAreNamed )
{
    // a library in the board's own case is the one, beside one in another case
    Scratch     dir;
    // The directory holds two names that differ in letter case alone, so this test needs a file
    // system that keeps such names apart. On one that doesn't, the second library would overwrite
    // the first.
    std::string board = dir.Put( "H08a.brd", Fixture( "min.emn" ) );
    dir.Put( "H08a.lib", Fixture( "min.emp" ) );
    dir.Put( "H08A.LIB", Fixture( "full.emp" ) );
    IDF3_BOARD own( SIDE_ECAD );
    OUTCOME    r = Read( own, board );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( own.GetLibraryFileName(), dir.Path( "H08a.lib" ) );

    // two that differ from the board in case alone are as ambiguous as any two
    Scratch other;
    // Now the board is spelt h08a, and neither library has exactly that base. The preference for
    // the board's own case can't decide, and the two are refused as ambiguous even though their
    // bases differ in one letter's case.
    board = other.Put( "h08a.brd", Fixture( "min.emn" ) );
    other.Put( "H08A.LIB", Fixture( "min.emp" ) );
    other.Put( "H08a.lib", Fixture( "min.emp" ) );
    IDF3_BOARD several( SIDE_ECAD );
    r = Read( several, board );
    ASSERT_FALSE( r.ok );
    EXPECT_NE( r.error.find( "several library files fit the board" ), std::string::npos );

    // nothing fits: the library-like files there are named, with the option
    Scratch lone;
    // None of the files fits the name "board". The two with a library's extension are listed as a
    // help, in either letter case, while notes.txt has no such extension and must not appear.
    board = lone.Put( "board.emn", Fixture( "min.emn" ) );
    lone.Put( "library.emp", Fixture( "min.emp" ) );
    lone.Put( "parts.LIB", Fixture( "min.emp" ) );
    lone.Put( "notes.txt", "" );
    IDF3_BOARD none( SIDE_ECAD );
    // Without substitution no outline warnings follow, so the list of libraries is the end of the
    // output and EndsWith can check it.
    r = Read( none, board, true );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_TRUE( EndsWith( r.stderrText, "* library files beside the board: '"
                                                 + lone.Path( "library.emp" ) + "', '"
                                                 + lone.Path( "parts.LIB" )
                                                 + "'; name the board's library with -l "
                                                   "(--library)\n" ) )
            << r.stderrText;

    // and only those there are: without any, the notice ends with the tries
    Scratch bare;
    board = bare.Put( "board.emn", Fixture( "min.emn" ) );
    IDF3_BOARD alone( SIDE_ECAD );
    r = Read( alone, board, true );
    ASSERT_TRUE( r.ok ) << r.error;
    EXPECT_EQ( r.stderrText.find( "library files beside" ), std::string::npos ) << r.stderrText;
}


TEST( ReadFileNames, NamedLibraryIsReadWhateverItsName )
{
    Scratch     dir;
    std::string board = dir.Put( "b.emn", Fixture( "min.emn" ) );
    dir.Put( "b.emp", "not a library" ); // not even looked at
    std::string lib = dir.Put( "parts.txt", Fixture( "min.emp" ) );

    READ_OPTIONS options;
    // A library named in the options replaces the search. Its extension doesn't matter, so even
    // parts.txt is read.
    options.library = lib;
    IDF3_BOARD    board1( SIDE_ECAD );
    // The capture has to exist before ReadFile is called, since it collects what is written to
    // stderr from then on. The empty result below means that neither a find nor a notice was
    // reported: the user named the library and needs no hint.
    StderrCapture capture;
    ASSERT_TRUE( board1.ReadFile( wxString::FromUTF8( board.c_str() ), options ) )
            << board1.GetErrorText();
    EXPECT_EQ( board1.GetLibrarySource(), "Fixture Generator" );
    EXPECT_EQ( board1.GetLibraryFileName(), lib );
    EXPECT_EQ( capture.str(), "" );

    // a named library that is not there is an error, not a missing library
    options.library = dir.Path( "gone.emp" );
    // A missing library is harmless when it was merely searched for, but not when it was asked for
    // by name. Carrying on with default outlines would hide a mistyped path.
    IDF3_BOARD board2( SIDE_ECAD );
    EXPECT_FALSE( board2.ReadFile( wxString::FromUTF8( board.c_str() ), options ) );
    EXPECT_EQ( BodyAfterFrame( board2.GetErrorText(), "IDF3_BOARD::ReadFile" ),
               "\n* no such library file: '" + dir.Path( "gone.emp" ) + "'" );
}


TEST( ReadFileNames, BoardsAndLibrariesThatAreNoRegularFiles )
{
    Scratch dir;
    // The pipes stand in for each file the reader might open: the board itself, a library with the
    // format's own name and one found by the wider search. None of them has a writer, so opening
    // one would block the test.
    ASSERT_EQ( mkfifo( dir.Path( "pipe.emn" ).c_str(), 0600 ), 0 );
    dir.Put( "b.emn", Fixture( "min.emn" ) );
    ASSERT_EQ( mkfifo( dir.Path( "b.emp" ).c_str(), 0600 ), 0 );
    dir.Put( "c.emn", Fixture( "min.emn" ) );
    ASSERT_EQ( mkfifo( dir.Path( "c.lib" ).c_str(), 0600 ), 0 );

    const struct
    {
        // The row "pipe" leaves out the extension. The file is found all the same, but the message
        // quotes the name as the user gave it.
        const char* given;
        std::string body;
    } cases[] = {
        { "pipe.emn", "\n* cannot read file: '" + dir.Path( "pipe.emn" ) + "' is not a regular file" },
        { "pipe", "\n* cannot read file: '" + dir.Path( "pipe" ) + "' is not a regular file" },
        // a library that is there but cannot be read fails the run, found or not
        { "b.emn",
          "\n* cannot read library file: '" + dir.Path( "b.emp" ) + "' is not a regular file" },
        { "c.emn",
          "\n* cannot read library file: '" + dir.Path( "c.lib" ) + "' is not a regular file" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.given );
        IDF3_BOARD board( SIDE_ECAD );
        OUTCOME    r = Read( board, dir.Path( c.given ) );
        ASSERT_FALSE( r.ok );
        // The refusal must come from ReadFile itself. A frame of one of the section or header
        // readers would mean that the pipe had been opened.
        EXPECT_EQ( BodyAfterFrame( r.error, "IDF3_BOARD::ReadFile" ), c.body );
    }
}


TEST( ReadFileNames, MissingAndUnreadableBoards )
{
    Scratch    dir;
    IDF3_BOARD board( SIDE_ECAD );

    std::string missing = dir.Path( "none.emn" );
    OUTCOME     r = Read( board, missing );
    ASSERT_FALSE( r.ok );
    EXPECT_EQ( BodyAfterFrame( r.error, "IDF3_BOARD::ReadFile" ),
               "\n* no such file: '" + missing + "'" );

    // Permissions mean nothing to root: the reads run in a child process, as
    // nobody when the tests run as root, in a directory anyone may enter.
    SCRATCH_DIR       unreadable;
    // Three files in one directory: a board that can't be read, and a second board that can, next
    // to a library that can't. The pair keeps the two refusals apart.
    const std::string locked = ( unreadable.path / "locked.emn" ).string();
    const std::string readable = ( unreadable.path / "open.emn" ).string();
    const std::string lib = ( unreadable.path / "open.emp" ).string();
    WriteText( locked, Fixture( "min.emn" ) );
    WriteText( readable, Fixture( "min.emn" ) );
    WriteText( lib, Fixture( "min.emp" ) );
    // The permissions are taken away after the texts are written, as the writing needs them.
    fs::permissions( locked, fs::perms::none );
    fs::permissions( lib, fs::perms::none );

    // A process that gives up root can't take it back, so this happens in a child and the test
    // process keeps its rights. Changes to objects in the child don't reach the parent either: the
    // function's returned string is the one result that counts here.
    const std::string bodies = InChildProcess(
            [&]() -> std::string
            {
                if( !BecomeNobodyIfRoot() )
                    return "could not become nobody";

                std::string found;

                // The first board fails on its own file. The second can be opened, and its read
                // must fail on the library: a library that exists but can't be read isn't to be
                // treated like a missing one.
                for( const std::string& given : { locked, readable } )
                {
                    const OUTCOME outcome = Read( board, given );
                    found += outcome.ok ? "read\n"
                                        : BodyAfterFrame( outcome.error, "IDF3_BOARD::ReadFile" ) + "\n";
                }

                return found;
            } );

    // Both results are compared as one string, so a read that succeeded, in which case the child
    // adds "read", or a failed change of user shows up directly in the difference.
    EXPECT_EQ( bodies, "\n* cannot read file: '" + locked + "'\n"
                       "\n* cannot read library file: '" + lib + "'\n" );
}


// A decimal comma in any numeric field: strict reading refuses it at the field,
// lenient reading takes the comma as a point and warns once.
TEST( DecimalComma, RefusedAtTheFieldOrReadAsAPoint )
{
    // One row per kind of numeric field, since each has its own description in the message. The
    // field and the line are given separately, because the changed line may hold several numbers
    // and the message has to point at the right one.
    const struct
    {
        const char* board;   // fixture
        // Null means that the board is changed. Otherwise the change goes into the library, and
        // the entry also decides which file name the location must carry.
        const char* lib;     // fixture of the library, changed instead of the board when set
        const char* from;
        const char* to;      // the changed line
        const char* field;   // the field with the comma
        const char* name;
    } cases[] = {
        { "min.emn", nullptr, "\n1.6\n", "\n1,6\n", "1,6", "board thickness" },
        { "min.emn", nullptr, "0 50 30 0", "0 50 30,5 0", "30,5",
          "Y value, RECORD 3, FIELD 3 of .BOARD_OUTLINE" },
        { "min.emn", nullptr, "10 20 0 90 TOP", "10 20 0 90,5 TOP", "90,5",
          "rotation value (PLACEMENT RECORD 3)" },
        { "min.emn", nullptr, "10 20 0 90 TOP", "-10,25 20 0 90 TOP", "-10,25",
          "X value (PLACEMENT RECORD 3)" },
        { "full.emn", nullptr, "HS0 1.0 TOP", "HS0 1,0 TOP", "1,0", "thickness" },
        { "full.emn", nullptr, "TOP 10.0", "TOP 10,5", "10,5", "height" },
        { "full.emn", nullptr, "3.0 5 5 NPTH", "3,0 5 5 NPTH", "3,0", "drill diameter" },
        { "full.emn", nullptr, "1.0 60 25 PTH", "1.0 60,5 25 PTH", "60,5",
          "X position of a drilled hole" },
        { "full.emn", nullptr, "10 10 2.5 20", "10 10 2,5 20", "2,5", "text height of a note" },
        { "min.emn", "min.emp", "0 1 0.6 0", "0 2.45 -1,95 0", "-1,95",
          "Y value, RECORD 3, FIELD 3 of COMPONENT OUTLINE" },
        { "min.emn", "min.emp", "RES R0805 MM 0.6", "RES R0805 MM 0,6", "0,6", "height" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.to );
        Scratch     dir;
        std::string board = Fixture( c.board );
        std::string lib = Fixture( std::string( c.board ).replace( strlen( c.board ) - 1, 1, "p" ) );
        // A reference to whichever of the two texts is changed. The assignment below writes
        // through it, so the pair handed to the read contains the change without further
        // distinction.
        std::string& changed = c.lib ? lib : board;
        changed = Mutate( changed, c.from, c.to );
        // The search for the field begins where the changed text begins, which avoids an equal
        // number earlier in the file. In "10 20 0 90,5 TOP" the field "90,5" lies 8 characters
        // further on. The message quotes this offset of the field, not that of the line.
        const size_t      position = changed.find( c.field, changed.find( c.to ) );
        // Steps back to the line break before the field and one further. On the first line there
        // is none: rfind gives npos, and adding 1 wraps it to 0, the start of the text.
        const size_t      lineStart = changed.rfind( '\n', position ) + 1;
        const std::string lineText =
                changed.substr( lineStart, changed.find( '\n', lineStart ) - lineStart );

        IDF3_BOARD strict( SIDE_ECAD );
        OUTCOME    r = ReadPair( strict, dir, board, lib );
        ASSERT_FALSE( r.ok );
        LOCATION loc;
        // All rows expect the same function in the frame. The check for the comma sits in the one
        // place where records turn a field into a number, so new numeric fields read through it
        // are covered as well.
        EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), "IDF3::IDF_RECORD::NumberField" ),
                   "invalid IDF file\n* Violation of specification: decimal comma in a number: '"
                           + std::string( c.field ) + "' (" + c.name
                           + "); the decimal mark of IDF numbers is a point\n* line: '" + lineText
                           + "'\n* file position: " + std::to_string( position ) + "\n" );
        EXPECT_EQ( loc.file, dir.Path( c.lib ? "board.emp" : "board.emn" ) );
        EXPECT_EQ( loc.line, LineAt( changed, position ) );
        // The strict refusal tells the user about the option that would accept the file. The next
        // test shows that this hint is missing where lenient reading couldn't help.
        EXPECT_NE( r.error.find( "* lenient reading (--lenient) would repair this: decimal comma "
                                 "read as a decimal point" ),
                   std::string::npos );
        ExpectCleared( strict );

        READ_OPTIONS options;
        options.mode = READ_MODE::LENIENT;
        IDF3_BOARD lenient( SIDE_ECAD );
        // Reads the files that ReadPair stored for the strict attempt. The same pair of texts is
        // thus refused in one mode and accepted in the other.
        r = Read( lenient, dir.Path( "board.emn" ), options );
        ASSERT_TRUE( r.ok ) << r.error;
        EXPECT_EQ( CountOf( r.stderrText, "decimal comma read as a decimal point (first: '"
                                                  + std::string( c.field ) + "' (" + c.name
                                                  + "))\n" ),
                   1u )
                << r.stderrText;
    }
}


TEST( DecimalComma, LenientReadingTakesTheWholeNumberAndWarnsOnce )
{
    Scratch     dir;
    std::string board = Mutate( Fixture( "min.emn" ), "\n1.6\n", "\n1,25\n" );
    // The board now has three numbers with a comma: 1,25 as the thickness, then 50,5 and 30,5 in
    // one outline record.
    board = Mutate( board, "0 50 30 0", "0 50,5 30,5 0" );

    READ_OPTIONS options;
    options.mode = READ_MODE::LENIENT;
    IDF3_BOARD lenient( SIDE_ECAD );
    dir.Put( "board.emp", Fixture( "min.emp" ) );
    OUTCOME r = Read( lenient, dir.Put( "board.emn", board ), options );
    ASSERT_TRUE( r.ok ) << r.error;
    // The exact value shows that the digits after the comma were used. A conversion that stopped
    // at the comma would give 1 and lose a fifth of the thickness unnoticed.
    EXPECT_DOUBLE_EQ( lenient.GetBoardThickness(), 1.25 );
    EXPECT_EQ( CountOf( r.stderrText, "decimal comma" ), 1u ) << r.stderrText;
    EXPECT_NE( r.stderrText.find( "board.emn line 6: decimal comma" ), std::string::npos )
            << r.stderrText;

    // a number with a point and a comma has no sure reading: refused even so
    board = Mutate( Fixture( "min.emn" ), "\n1.6\n", "\n1.234,5\n" );
    // The number 1.234,5 might use either sign for grouping, so it could be meant as 1234.5 or be
    // plain damage. Lenient reading repairs only what has one possible meaning, and the hint about
    // the option is left out for the same reason.
    IDF3_BOARD both( SIDE_ECAD );
    r = Read( both, dir.Put( "board.emn", board ), options );
    ASSERT_FALSE( r.ok );
    EXPECT_NE( r.error.find( "decimal comma in a number: '1.234,5' (board thickness); a number "
                             "with both a point and a comma has no sure reading" ),
               std::string::npos )
            << r.error;
    EXPECT_EQ( r.error.find( "lenient reading (--lenient) would repair" ), std::string::npos );
}


// How files that are no IDF 2.0/3.0 text start, and the refusal each gets at once.
TEST( ForeignStarts, AreRefusedForWhatTheyAre )
{
    // The valid board is the tail of most of the texts, so the reader is tempted to go on to good
    // data behind the bad start. The refusal must come at the first line that holds data, without
    // the rest being searched.
    const std::string board = Fixture( "min.emn" );
    const struct
    {
        const char* name;
        // A std::string rather than a pointer, as one text contains 5000 NUL bytes. A C string
        // would end at the first of them.
        std::string text;
        const char* body;  // the refusal after the frame of readBrdHeader
        long        line;
    } cases[] = {
        { "idf4", "/*****/\n/* Board Part */\nIDF_Header (\nVersion (\"4.0\"),\n",
          "invalid IDF file\n* IDF 4.0 files are not supported; this reads IDF 2.0 and 3.0\n", 1 },
        { "idf4_lower_after_blank_comment", "\n/* multi\n line */ idf_header(\n",
          "invalid IDF file\n* IDF 4.0 files are not supported; this reads IDF 2.0 and 3.0\n", 2 },
        { "idf4_version_field", Mutate( board, " 3.0 ", " 4.0 " ),
          "unsupported IDF version\n* IDF 4.0 files are not supported; this reads IDF 2.0 and "
          "3.0\n", 2 },
        { "comment_then_header_word", "/* c */\nIDF_Headers\n",
          "invalid IDF file\n* Violation of specification:\n* first line must be .HEADER and "
          "have no quotes or trailing text\n", 1 },
        { "bom", "\xEF\xBB\xBF" + board,
          "invalid IDF file\n* the file starts with a UTF-8 byte-order mark (bytes EF BB BF); an "
          "IDF file starts with .HEADER\n", 1 },
        { "control_bytes", "\r\n a\x01\x02\x03junk\n" + board,
          "not an IDF text file\n* the first line of data is not text (binary data)\n"
          "* file position: 2\n", 2 },
        { "bad_utf8", "\xC3\x28 x\n" + board,
          "not an IDF text file\n* the first line of data is not text (binary data)\n"
          "* file position: 0\n", 1 },
        { "nul_first", "\n\n" + std::string( 5000, '\0' ) + board,
          "not an IDF text file\n* binary data: a NUL byte in line 3\n* file position: 2\n", 3 },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.name );
        Scratch    dir;
        IDF3_BOARD b( SIDE_ECAD );
        OUTCOME    r = ReadPair( b, dir, c.text, Fixture( "min.emp" ) );
        ASSERT_FALSE( r.ok );
        LOCATION          loc;
        const std::string body = SplitLocation( r.error, loc );
        // The NUL byte is noticed by the function that reads single lines, before the header's
        // reader gets a line to judge. The other starts are valid lines as far as that function is
        // concerned and are refused one level higher.
        const std::string frame = std::string( c.name ) == "nul_first"
                                          ? "IDF3::ReadIDFLine"
                                          : "IDF3_BOARD::readBrdHeader";
        EXPECT_EQ( BodyAfterFrame( body, frame.c_str() ), c.body );
        EXPECT_EQ( loc.line, c.line ) << r.error;
    }

    // lenient reading skips the mark, saying so, and reads the board
    Scratch      dir;
    // The library is stored once and serves both reads below. The board file is overwritten in
    // each round.
    READ_OPTIONS options;
    options.mode = READ_MODE::LENIENT;
    dir.Put( "board.emp", Fixture( "min.emp" ) );

    for( const std::string& start : { std::string( "\xEF\xBB\xBF" ), std::string( "\xEF\xBB\xBF\n" ) } )
    {
        IDF3_BOARD lenient( SIDE_ECAD );
        OUTCOME    r = Read( lenient, dir.Put( "board.emn", start + board ), options );
        ASSERT_TRUE( r.ok ) << r.error;
        EXPECT_EQ( lenient.GetComponents()->size(), 2u );
        EXPECT_NE( r.stderrText.find( "board.emn line 1: UTF-8 byte-order mark at the start of the "
                                      "file skipped\n" ),
                   std::string::npos )
                << r.stderrText;
    }

    // the mark in a library is refused the same way
    IDF3_BOARD lib( SIDE_ECAD );
    // No options are passed, so this is a strict read. ReadPair replaces the valid library with
    // one that starts with the mark, and the error comes from the library's header although the
    // board is in order.
    OUTCOME    r = ReadPair( lib, dir, board, "\xEF\xBB\xBF" + Fixture( "min.emp" ) );
    ASSERT_FALSE( r.ok );
    EXPECT_NE( BodyAfterFrame( r.error, "IDF3_BOARD::readLibHeader" )
                       .find( "invalid IDF library file\n* the file starts with a UTF-8 "
                              "byte-order mark" ),
               std::string::npos )
            << r.error;
}


TEST( PanelFile, RefusalNamesTheBoardsItPlaces )
{
    // A placement on a panel with the designator BOARD stands for a whole board. The text places
    // brd_a twice and brd_b once, with a comment between the records. FID has the designator F1:
    // it is an ordinary part and must not be listed among the boards.
    const std::string panel = ".HEADER\nPANEL_FILE 3.0 \"G\" 2024/01/01 1\np THOU\n.END_HEADER\n"
                              ".PANEL_OUTLINE MCAD\n62.0\n0 0 0 0\n0 10 0 0\n0 10 10 0\n0 0 0 0\n"
                              ".END_PANEL_OUTLINE\n.PLACEMENT\nbrd_a pn-a BOARD\n1 1 0 0 TOP MCAD\n"
                              "# between\nbrd_b pn-b BOARD\n2 2 0 0 TOP MCAD\nbrd_a pn-a BOARD\n"
                              "3 3 0 0 BOTTOM MCAD\nFID FID1 F1\n4 4 0 0 TOP MCAD\n.END_PLACEMENT\n";
    Scratch    dir;
    IDF3_BOARD b( SIDE_ECAD );
    OUTCOME    r = ReadPair( b, dir, panel, "" );
    ASSERT_FALSE( r.ok );
    LOCATION loc;
    // Collecting the names means reading on past the header that caused the refusal. The names
    // come in the order of their first placement, with a count where there is more than one.
    EXPECT_EQ( BodyAfterFrame( SplitLocation( r.error, loc ), "IDF3_BOARD::readBrdHeader" ),
               "not a board file\n* PANEL_FILE is not supported (expecting BOARD_FILE)\n"
               "* boards placed on the panel: 'brd_a' (2 times), 'brd_b'; read each board's own "
               "file\n" );
    // located at the header record that says so, not where the names were read
    EXPECT_EQ( loc.line, 2 );
}


// ---------------------------------------------------------------------------
// Progress of the reading
// ---------------------------------------------------------------------------

namespace
{
/// full.emn with aHoles more board holes, so that every percent of the read is a few lines.
std::string BoardWithHoles( int aHoles )
{
    // The positions form a grid 90 holes wide: hole 0 lies at 1,1, hole 89 at 90,1 and hole 90 at
    // 1,2. No two added holes share a place, so a hole that was lost, doubled or moved changes the
    // result of DrillTexts.
    std::string holes;

    for( int i = 0; i < aHoles; ++i )
        holes += "0.8 " + std::to_string( 1 + i % 90 ) + " " + std::to_string( 1 + i / 90 )
                 + " NPTH BOARD MTG UNOWNED\n";

    // The records go in front of the section's end keyword, which is put back behind them. The
    // holes of the fixture thus stay first in the list.
    return Mutate( Fixture( "full.emn" ), ".END_DRILLED_HOLES", holes + ".END_DRILLED_HOLES" );
}

// Turns the holes into text in the order of the board, so that two boards can be compared as whole
// lists and gtest prints readable differences. The numbers are rounded to six decimals, which is
// enough to tell the grid's positions apart.
std::vector<std::string> DrillTexts( const IDF3_BOARD& aBoard )
{
    std::vector<std::string> texts;

    for( const auto& drill : aBoard.GetBoardDrills() )
        texts.push_back( std::to_string( drill->Diameter() ) + " " + std::to_string( drill->X() )
                         + " " + std::to_string( drill->Y() ) );

    return texts;
}
} // namespace


TEST( ReadProgress, FractionsGrowByPercentsToOneAndLeaveTheReadAsItIs )
{
    Scratch           dir;
    const std::string path = dir.Put( "board.emn", BoardWithHoles( 2000 ) );
    dir.Put( "board.emp", Fixture( "full.emp" ) );

    // The same files are read once without a callback. This board is the measure for the second:
    // watching the progress must not change what is read.
    IDF3_BOARD plain( SIDE_ECAD );
    ASSERT_TRUE( Read( plain, path ).ok ) << plain.GetErrorText();

    std::vector<double> seen;
    READ_OPTIONS        options;
    // The lambda stores into a vector outside it by reference. The vector must therefore live as
    // long as the options can still call it, here until the end of the test.
    options.progress = [&seen]( double aFraction ) { seen.push_back( aFraction ); };

    IDF3_BOARD watched( SIDE_ECAD );
    ASSERT_TRUE( Read( watched, path, options ).ok ) << watched.GetErrorText();

    // one call per percent at most, never back, and the whole at the end
    ASSERT_FALSE( seen.empty() );
    EXPECT_EQ( seen.back(), 1.0 );
    // The value 1 tells the caller that the read is complete, so it may come a single time. A
    // rounded value reported shortly before the end would count as a second one.
    EXPECT_EQ( std::count( seen.begin(), seen.end(), 1.0 ), 1 );
    // There are 101 whole percents from 0 to 100, which is the most that one call per percent can
    // give.
    EXPECT_LE( seen.size(), 101u );
    // a line is far below a percent of this board: no percent is skipped
    EXPECT_GE( seen.size(), 95u );

    for( size_t i = 1; i < seen.size(); ++i )
    {
        // The fractions are compared as whole percents, by cutting off the decimals. Two calls at
        // 41.2 and 41.7 percent would grow but still fail here, because both stand for 41.
        EXPECT_GT( static_cast<int>( seen[i] * 100 ), static_cast<int>( seen[i - 1] * 100 ) )
                << "call " << i << ": " << seen[i - 1] << " then " << seen[i];
    }

    // the library counts: its bytes come first, before any byte of the board
    const double libShare = 420.0 / ( 420.0 + fs::file_size( path ) );
    // An added line has at least 31 bytes, so 2000 of them make the board larger than 62000 and
    // this bound smaller than 0.7 percent. The first call has to come that early in the read.
    EXPECT_LE( seen.front(), libShare );

    EXPECT_EQ( DrillTexts( watched ), DrillTexts( plain ) );
    // The 2000 added holes and the two the fixture has for BOARD and PANEL. Comparing the lists
    // alone would also succeed if both reads had dropped the same holes.
    EXPECT_EQ( DrillTexts( watched ).size(), 2002u );
    EXPECT_EQ( watched.GetComponents()->size(), plain.GetComponents()->size() );
    EXPECT_EQ( watched.GetComponentOutlines().size(), plain.GetComponentOutlines().size() );
}


TEST( ReadProgress, FailedReadNeverReachesOne )
{
    Scratch     dir;
    std::string text = BoardWithHoles( 500 );
    // a broken record near the end: the read stops there
    text = Mutate( text, ".END_DRILLED_HOLES", "0.8 x 1 NPTH BOARD MTG UNOWNED\n.END_DRILLED_HOLES" );
    // The broken record is the last one of the section and has a letter for its X position. More
    // than 500 records come before it, so many calls have been made by the time the read fails.
    const std::string path = dir.Put( "board.emn", text );
    dir.Put( "board.emp", Fixture( "full.emp" ) );

    std::vector<double> seen;
    READ_OPTIONS        options;
    options.progress = [&seen]( double aFraction ) { seen.push_back( aFraction ); };

    IDF3_BOARD board( SIDE_ECAD );
    ASSERT_FALSE( Read( board, path, options ).ok );
    // Calling back() on an empty vector is undefined, so the test stops here if no progress was
    // reported at all.
    ASSERT_FALSE( seen.empty() );
    // A caller may take the value 1 as the sign of success. A failed read must stay below it, even
    // though the error lies close to the end of the file.
    EXPECT_LT( seen.back(), 1.0 );
    EXPECT_TRUE( std::is_sorted( seen.begin(), seen.end() ) );
}
