// The board model without files: components, placed outlines, registries, settings.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "idf_parser.h"
#include "parser_test_util.h"

using namespace IDF3;
using parser_test::BodyAfterFrame;

namespace
{

// Frame-3 texts: "<file>.cpp:<line>:<function>():" and then the body.
::testing::AssertionResult HasErrText( const std::string& aText, const std::string& aFunction,
                                       const std::string& aBody )
{
    // LocationLength gives the length of the head up to its final colon, or 0 when the text does
    // not start with a head of that function. What follows the colon is the body, compared
    // exactly, leading newlines included.
    size_t length = parser_test::LocationLength( aText, 0, aFunction );

    if( length == 0 || aText.compare( length, 1, ":" ) != 0 )
        return ::testing::AssertionFailure() << "no head of " << aFunction << " in: " << aText;

    if( aText.substr( length + 1 ) != aBody )
        return ::testing::AssertionFailure() << "body differs: [" << aText.substr( length + 1 )
                                             << "] vs [" << aBody << "]";

    return ::testing::AssertionSuccess();
}


// Builds the hole by parsing a drill record, with the designator in its fifth field. The read is
// checked with EXPECT because a function returning a value cannot use ASSERT.
std::unique_ptr<IDF_DRILL_DATA> MakeHole( const std::string& aRefDes )
{
    std::istringstream in( "1.0 5 5 PTH " + aRefDes + " PIN ECAD\n" );
    auto               hole = std::make_unique<IDF_DRILL_DATA>();
    EXPECT_TRUE( hole->read( in, UNIT_MM, STAGE_OUTLINE_READ, VERSION_3 ) );
    return hole;
}

} // namespace


TEST( Component, PositionIsSetOnce )
{
    IDF3_BOARD     board( SIDE_ECAD );
    IDF3_COMPONENT comp( &board );
    double         x, y, a;
    BOARD_LAYER    side;

    // Before a position is set the call fails but still writes the side, so only the side is
    // examined; x, y and a are not read here.
    EXPECT_FALSE( comp.GetPosition( x, y, a, side ) );
    EXPECT_EQ( side, LAYER_INVALID );

    // A refused call must not use up the one chance to set the position: the valid call after it
    // still succeeds.
    EXPECT_FALSE( comp.SetPosition( 1, 2, 3, LAYER_BOTH ) );
    EXPECT_TRUE( HasErrText( comp.GetErrorText(), "IDF3_COMPONENT::SetPosition",
                             "\n\n* invalid side (must be TOP or BOTTOM only): BOTH" ) );

    ASSERT_TRUE( comp.SetPosition( 1, 2, 3, LAYER_BOTTOM ) );
    EXPECT_FALSE( comp.SetPosition( 9, 9, 9, LAYER_TOP ) );
    // The second set is turned down without a message, and the text of the earlier LAYER_BOTH
    // failure is gone as well.
    EXPECT_EQ( comp.GetErrorText(), "" );

    // Still the values of the first successful call, with no trace of 9, 9, 9 on the top side.
    ASSERT_TRUE( comp.GetPosition( x, y, a, side ) );
    EXPECT_EQ( x, 1 );
    EXPECT_EQ( y, 2 );
    EXPECT_EQ( a, 3 );
    EXPECT_EQ( side, LAYER_BOTTOM );
}


TEST( Component, PlacementRangeAndOwnership )
{
    IDF3_BOARD     ecad( SIDE_ECAD );
    IDF3_COMPONENT comp( &ecad );

    EXPECT_FALSE( comp.SetPlacement( STATUS_INVALID ) );
    EXPECT_TRUE( HasErrText( comp.GetErrorText(), "IDF3_COMPONENT::SetPlacement",
                             "\n\n* invalid PLACEMENT value (4)" ) );

    // The designator has to be set before the status. Once the component is MCAD-owned, this board
    // could no longer name it.
    ASSERT_TRUE( comp.SetRefDes( "U1" ) );
    ASSERT_TRUE( comp.SetPlacement( STATUS_MCAD ) );

    // an MCAD-owned component is out of reach of an electrical-side model
    EXPECT_FALSE( comp.SetRefDes( "U2" ) );
    EXPECT_EQ( comp.GetRefDes(), "U1" );
    EXPECT_TRUE( HasErrText( comp.GetErrorText(), "IDF3_COMPONENT::checkOwnership",
                             "\n\n* ownership violation; internal CAD type (ECAD) conflicts "
                             "with PLACEMENT (MCAD)" ) );
    // The status itself is locked too, so an electrical-side model cannot take the component back
    // by changing its placement.
    EXPECT_FALSE( comp.SetPlacement( STATUS_PLACED ) );
    EXPECT_FALSE( comp.SetPosition( 0, 0, 0, LAYER_TOP ) );

    IDF3_BOARD     mcad( SIDE_MCAD );
    IDF3_COMPONENT other( &mcad );
    ASSERT_TRUE( other.SetPlacement( STATUS_MCAD ) );
    EXPECT_TRUE( other.SetRefDes( "U2" ) );
    // The check looks at the status held before the call. An MCAD model may therefore hand its
    // component over to ECAD, and is locked out from the next call on.
    ASSERT_TRUE( other.SetPlacement( STATUS_ECAD ) );
    EXPECT_FALSE( other.SetRefDes( "U3" ) );
    EXPECT_TRUE( HasErrText( other.GetErrorText(), "IDF3_COMPONENT::checkOwnership",
                             "\n\n* ownership violation; internal CAD type (MCAD) conflicts "
                             "with PLACEMENT (ECAD)" ) );

    // Ownership is judged by the CAD type of the parent board. With no parent there is nothing to
    // compare, and the call must fail with a message instead of following the null pointer.
    IDF3_COMPONENT orphan( nullptr );
    EXPECT_FALSE( orphan.SetRefDes( "U4" ) );
    EXPECT_TRUE( HasErrText( orphan.GetErrorText(), "IDF3_COMPONENT::SetRefDes",
                             "\n\n* BUG: parent not set" ) );
}


TEST( Component, RefDesRules )
{
    IDF3_BOARD     board( SIDE_ECAD );
    IDF3_COMPONENT comp( &board );

    EXPECT_FALSE( comp.SetRefDes( "" ) );
    // This message continues on the line of the head, so it is searched for rather than compared
    // through HasErrText.
    EXPECT_NE( comp.GetErrorText().find( "IDF3_COMPONENT::SetRefDes(): invalid RefDes (empty)" ),
               std::string::npos )
            << comp.GetErrorText();

    // Lower case is refused as well: the reserved word is matched without regard to case, unlike
    // ordinary designators, where R1 and r1 are different parts.
    EXPECT_FALSE( comp.SetRefDes( "panel" ) );
    EXPECT_TRUE( HasErrText( comp.GetErrorText(), "IDF3_COMPONENT::SetRefDes",
                             "\n* BUG: PANEL is a reserved designator and may not be used by "
                             "components" ) );
    EXPECT_EQ( comp.GetRefDes(), "" );
}


TEST( Component, DrillsNeedTheExactDesignator )
{
    IDF3_BOARD     board( SIDE_ECAD );
    IDF3_COMPONENT comp( &board );
    ASSERT_TRUE( comp.SetRefDes( "U1" ) );

    EXPECT_EQ( comp.AddDrill( nullptr ), nullptr );

    std::string err;
    {
        // A wrong designator is reported on stderr rather than through the error text. The block
        // ends the capture before the next checks run.
        StderrCapture capture;
        // The designators differ in case only, which is enough for a refusal.
        EXPECT_EQ( comp.AddDrill( MakeHole( "u1" ) ), nullptr ); // the sanitizers see it freed
        err = capture.str();
    }
    EXPECT_EQ( BodyAfterFrame( err, "IDF3_COMPONENT::AddDrill" ),
               "\n* BUG: pushing an incorrect REFDES ('u1') to component ('U1')\n" );

    std::unique_ptr<IDF_DRILL_DATA> right = MakeHole( "U1" );
    // The raw pointer is kept because the unique_ptr is null after the move. It lets the test
    // check that the very same hole is stored.
    IDF_DRILL_DATA*                 held = right.get();
    EXPECT_EQ( comp.AddDrill( std::move( right ) ), held ); // now owned by the component
    ASSERT_EQ( comp.GetDrills().size(), 1u );
    EXPECT_EQ( comp.GetDrills().front().get(), held );

    EXPECT_FALSE( comp.AddOutlineData( nullptr ) );
    EXPECT_NE( comp.GetErrorText().find( "AddOutlineData(): invalid aComponentOutline (nullptr)" ),
               std::string::npos );
}


TEST( Board, UserSettings )
{
    IDF3_BOARD board( SIDE_ECAD );

    EXPECT_EQ( board.GetUserScale(), 1.0 );
    EXPECT_EQ( board.GetUserPrecision(), 5 );

    // A negative scale is valid; zero is the one value this test sees refused.
    EXPECT_TRUE( board.SetUserScale( -2.5 ) );
    EXPECT_FALSE( board.SetUserScale( 0.0 ) );
    // The refused zero leaves the earlier scale in force.
    EXPECT_EQ( board.GetUserScale(), -2.5 );
    EXPECT_TRUE( HasErrText( board.GetErrorText(), "IDF3_BOARD::SetUserScale",
                             "\n* BUG: user scale factor must not be 0" ) );

    // 0 and 9 are the nearest values outside 1..8, and -1 covers negative input. The message must
    // quote the value that was passed.
    for( int bad : { 0, 9, -1 } )
    {
        EXPECT_FALSE( board.SetUserPrecision( bad ) );
        EXPECT_TRUE( HasErrText( board.GetErrorText(), "IDF3_BOARD::SetUserPrecision",
                                 "\n* precision value (" + std::to_string( bad )
                                         + ") must be 1..8" ) );
    }

    EXPECT_TRUE( board.SetUserPrecision( 1 ) );
    EXPECT_TRUE( board.SetUserPrecision( 8 ) );

    // Clear forgets the scale but keeps the precision
    board.Clear();
    EXPECT_EQ( board.GetUserScale(), 1.0 );
    EXPECT_EQ( board.GetUserPrecision(), 8 );
    // The CAD type belongs to the board object, not to its contents, so it survives Clear.
    EXPECT_EQ( board.GetCadType(), SIDE_ECAD );
    EXPECT_EQ( board.GetBoardThickness(), 1.6 );
}


TEST( Board, ComponentsAndDesignators )
{
    IDF3_BOARD board( SIDE_ECAD );

    EXPECT_EQ( board.AddComponent( nullptr ), nullptr );
    EXPECT_NE( board.GetErrorText().find( "AddComponent(): Invalid component pointer (nullptr)" ),
               std::string::npos );

    // Makes a component that belongs to this board but is not registered yet. The board learns of
    // it, and checks for a duplicate, only in AddComponent.
    auto named = [&board]( const char* aRefDes )
    {
        auto comp = std::make_unique<IDF3_COMPONENT>( &board );
        comp->SetRefDes( aRefDes );
        return comp;
    };

    IDF3_COMPONENT* r1 = board.AddComponent( named( "R1" ) );
    ASSERT_NE( r1, nullptr );
    IDF3_COMPONENT* lower = board.AddComponent( named( "r1" ) );
    ASSERT_NE( lower, nullptr ); // case matters

    EXPECT_EQ( board.AddComponent( named( "R1" ) ), nullptr ); // freed, the first one stays
    EXPECT_NE( board.GetErrorText().find( "AddComponent(): \n* duplicate RefDes ('R1')" ),
               std::string::npos );
    // The refused duplicate must not have replaced the first R1, hence the comparison by pointer.
    EXPECT_EQ( board.FindComponent( "R1" ), r1 );
    EXPECT_EQ( board.FindComponent( "r1" ), lower );
    EXPECT_EQ( board.FindComponent( "R2" ), nullptr );

    // Each call uses up a number, even though no component has been given the name.
    EXPECT_EQ( board.GetNewRefDes(), "NOREFDESn0" );
    EXPECT_EQ( board.GetNewRefDes(), "NOREFDESn1" );
    board.Clear();
    EXPECT_TRUE( board.GetComponents()->empty() );
    // Clear restarts the numbering, which cannot clash because the components are gone too.
    EXPECT_EQ( board.GetNewRefDes(), "NOREFDESn0" );
}


TEST( Board, DefaultOutlinesAreSharedAndCounted )
{
    // Kept on the heap so that the test can destroy the board at a chosen point, at its end.
    auto board = std::make_unique<IDF3_BOARD>( SIDE_ECAD );

    // Empty names are replaced by NOGEOM and NOPART in the key. Asking again must return the same
    // object, or every placement without a known outline would add one more.
    IDF3_COMP_OUTLINE* none = board->GetInvalidOutline( "", "" );
    ASSERT_NE( none, nullptr );
    EXPECT_EQ( none->GetOutlineKey(), "NOGEOM_NOPART" );
    EXPECT_EQ( board->GetInvalidOutline( "", "" ), none );
    EXPECT_EQ( board->GetComponentOutline( "NOGEOM_NOPART" ), none );

    IDF3_COMP_OUTLINE* cap = board->GetInvalidOutline( "CAP", "0603" );
    ASSERT_NE( cap, nullptr );
    // The key is geometry, underscore, part, so "CAP" and "0603" give "CAP_0603".
    EXPECT_EQ( cap->GetOutlineKey(), "CAP_0603" );
    EXPECT_EQ( cap->GetOutlines().size(), 1u );

    auto owned = std::make_unique<IDF3_COMPONENT>( board.get() );
    owned->SetRefDes( "C1" );
    IDF3_COMPONENT* comp = board->AddComponent( std::move( owned ) );
    ASSERT_NE( comp, nullptr );
    using DATA = IDF3_COMP_OUTLINE_DATA;
    ASSERT_TRUE( comp->AddOutlineData( std::make_unique<DATA>( comp, cap, 1, 2, 3, 4 ) ) );
    ASSERT_TRUE( comp->AddOutlineData( std::make_unique<DATA>( comp, cap, 0, 0, 0, 0 ) ) );
    // A placed outline may have no library outline behind it. It is accepted and adds to no count.
    ASSERT_TRUE( comp->AddOutlineData( std::make_unique<DATA>( comp, nullptr, 0, 0, 0, 0 ) ) );
    // Three entries were added and two of them point to this outline. The null entry is not booked
    // on the NOGEOM outline either.
    EXPECT_EQ( cap->RefCount(), 2 );
    EXPECT_EQ( none->RefCount(), 0 );

    double x, y, z, a;
    // Four different values were passed to the constructor, so a swapped pair of offsets would
    // show.
    comp->GetOutlineData().front()->GetOffsets( x, y, z, a );
    EXPECT_EQ( x, 1 );
    EXPECT_EQ( y, 2 );
    EXPECT_EQ( z, 3 );
    EXPECT_EQ( a, 4 );

    // destroying the board releases the component's references while the
    // outlines still exist; the sanitizer build checks the order
    board.reset();
}
