// Tests of sketchlift: DXF collection, loop assembly, the records written and
// the console dialogue of the program.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dl_entities.h>

#include "idf_outlines.h"
#include "idf_version.h"
#include "sketchlift.h"
#include "test_util.h"

namespace
{
// IDF_FIXTURES is wrapped in std::string first because two character pointers cannot be joined
// with +. The name is joined on unchecked, so the same helper serves for a drawing, for areas.txt,
// for the directory "fuzz" and for a drawing that is meant not to exist.
std::string fixture( const std::string& aName )
{
    return std::string( IDF_FIXTURES ) + "/sketchlift/" + aName;
}


// The loop records sketchlift writes for a fixture drawing.
std::string records( const std::string& aName, bool aInch )
{
    // EXPECT is used here, not ASSERT, because gtest's fatal assertions return void and cannot
    // stand in a function that returns a value. After a failed read or write the text made so far
    // still goes back to the caller, whose comparison then fails as well and shows it.
    SKETCHLIFT converter;
    EXPECT_TRUE( converter.ReadDxfFile( fixture( aName ) ) ) << aName;
    std::ostringstream out;
    StderrCapture      notes; // an open chain's note
    EXPECT_TRUE( converter.WriteLoopRecords( out, aInch ) ) << aName;
    return out.str();
}


// Without an angle the edge is straight, from the first point to the second. The direction matters
// to the chaining tests, which tell an edge that starts at a point from one that ends there.
std::unique_ptr<IDF_EDGE> line( double x1, double y1, double x2, double y2 )
{
    return std::make_unique<IDF_EDGE>( IDF_COORD( x1, y1 ), IDF_COORD( x2, y2 ) );
}


// aAngle is the included angle in degrees, positive for counter-clockwise travel from the first
// point to the second. The arc from (0,10) to (0,0) with 180 turns about (0,5) through (-5,5), so
// it bulges to the left; with -180 it would bulge to the right.
std::unique_ptr<IDF_EDGE> arc( double x1, double y1, double x2, double y2, double aAngle )
{
    return std::make_unique<IDF_EDGE>( IDF_COORD( x1, y1 ), IDF_COORD( x2, y2 ), aAngle, false );
}


// A pool of the given edges in that order (a braced list cannot hold move-only edges).
template <typename... EDGES>
IDF_EDGE_POOL poolOf( EDGES... aEdges )
{
    // The parameters are taken by value and moved on, so the pool ends up owning the edges. The
    // fold over the comma operator runs from left to right, which makes the pool's order the order
    // of the arguments; the chaining tests depend on which of two candidate edges comes first.
    IDF_EDGE_POOL pool;
    ( pool.push_back( std::move( aEdges ) ), ... );
    return pool;
}


// A record is the loop label, x, y and an angle. Label 0 marks a counter-clockwise loop and 1 a
// clockwise one. The first two records carry three decimals and the later ones five. The angle
// belongs to the segment that ends at the record's point, so in BULGED_MM the 106.26 beside (0,0)
// bends the way from (0,10) to (0,0). The last record repeats the first point and so closes the
// loop.
const char* const SQUARE_MM = "0 0.000 0.000 0\n"
                              "0 10.000 0.000 0\n"
                              "0 10.00000 10.00000 0\n"
                              "0 0.00000 10.00000 0\n"
                              "0 0.00000 0.00000 0\n";

// (0,10) -> (0,0) bulge 0.5, -> (10,0) bulge -0.25, -> (10,10) bulge 1, -> (0,10)
const char* const BULGED_MM = "0 0.000 10.000 0\n"
                              "0 0.000 0.000 106.26\n"
                              "0 10.00000 0.00000 -56.14\n"
                              "0 10.00000 10.00000 180.00\n"
                              "0 0.00000 10.00000 0\n";

// lines along the bottom, top and left, a half circle on the right
const char* const D_SHAPE_MM = "0 0.000 0.000 0\n"
                               "0 10.000 0.000 0\n"
                               "0 10.00000 10.00000 180.00\n"
                               "0 0.00000 10.00000 0\n"
                               "0 0.00000 0.00000 0\n";

// The area a loop encloses, as the library reader built its edges.
double loopArea( const IDF_OUTLINE& aLoop )
{
    // The sum runs over signed triangles between the origin and each edge, plus the circular
    // segment between an arc and its chord. For the D shape the chords give the 10 x 10 square,
    // 100, and the half circle of radius 5 adds 0.5 * 25 * (pi - 0) = 39.27, which makes 139.27.
    double area = 0.0;

    for( const IDF_EDGE* e : aLoop )
    {
        // A full circle stores its centre as the start and a point on the rim as the end, so the
        // triangle formula would give a meaningless number for it. It is a loop by itself, which
        // is why the function can return at once.
        if( e->IsFullCircle() )
            return M_PI * e->radius * e->radius;

        area += 0.5 * ( e->start.x * e->end.y - e->end.x * e->start.y );

        // Below 0.01 degree an edge counts as straight, the same limit readBack uses for the
        // perimeter, so an edge is not an arc in one sum and a line in the other.
        if( std::fabs( e->angle ) >= 0.01 )
        {
            const double t = std::fabs( e->angle ) * M_PI / 180.0;
            const double segment = 0.5 * e->radius * e->radius * ( t - std::sin( t ) );
            // The sign follows the turn of the arc and matches the sign of the triangles. In a
            // counter-clockwise loop an arc with a positive angle bulges outward and adds area,
            // one with a negative angle cuts into the loop. In a clockwise loop both signs flip
            // together, so the absolute value at the end is right for either direction.
            area += e->angle > 0.0 ? segment : -segment;
        }
    }

    return std::fabs( area );
}


// What one drawing gives: the file the program would write, read back.
struct READ_BACK
{
    // Separate from outline: a drawing with nothing fit to write can still give made true and
    // outline false, as the centre_line.dxf case with the leftmost loop does. Tests look at made
    // first and then at outline.
    bool        made = false;     // MakeSketchliftFile's result
    bool        outline = false;  // loop records were made
    std::string text;             // the file's text
    std::string error;            // the library reader's refusal, if any
    // Stays 0 when no outline was made or when the library reader refused the text, so a test that
    // expects no outline can compare it with 0.
    double      area = 0.0;       // of the outline read back, square millimetres
    double      perimeter = 0.0;  // of the outline read back, millimetres
    // Measured by the converter before the numbers are rounded for the file, while area comes from
    // the written text. The distance between the two is what writing and reading back has cost.
    double      drawnArea = 0.0;  // of the loop chosen from the drawing, square millimetres
    std::string summary;
    std::string err;              // the standard error text
};


// Runs the converter on one drawing without starting the program, then feeds the resulting text to
// the library's own reader and measures what that reader built. A mistake in the written records
// therefore shows as a refusal in error or as a wrong area, not just as a difference in text.
// aSetup can change the converter before the drawing is read.
READ_BACK readBack( const std::string& aPath, bool aInch, LOOP_CHOICE aLoop,
                    const std::vector<std::string>& aLayers = {},
                    const std::function<void( SKETCHLIFT& )>& aSetup = {} )
{
    READ_BACK          result;
    SKETCHLIFT         converter;
    SKETCHLIFT_ANSWERS answers;
    StderrCapture      err;

    answers.dxfName = aPath;
    answers.inch = aInch;
    // Other helpers search for these fixed answers. expectDrawnOnABoard replaces the part name "P"
    // and places parts of geometry "G", and firstRecord finds the loop by the text "MM 1.000" that
    // the height gives. Changing one of them here means changing it there too.
    answers.geometryName = "G";
    answers.partName = "P";
    answers.height = 1.0;
    answers.outName = "out.idf";

    converter.SetLoopChoice( aLoop );
    converter.SetLayers( aLayers );
    converter.SetOutputUnit( aInch ? OUTPUT_UNIT::INCH : OUTPUT_UNIT::MM );

    // Called after the default settings and before the read, so a test can replace a setting made
    // above or add one, such as a pick point, an origin or the treatment of blocks. An empty
    // function means there is nothing to add.
    if( aSetup )
        aSetup( converter );

    converter.ReadDxfFile( aPath );

    // The text is taken from this object and not from a file on disk, so the output name in the
    // answers serves as an answer and no scratch directory is needed.
    CONSOLE_DIALOG::OUTPUT_FILE file;
    result.made = MakeSketchliftFile( answers, converter, file, result.outline );
    result.text = file.text;
    result.summary = converter.Summary( aInch );

    // the drawing's own numbers are inches when it declares no unit and inches are asked for
    const double scale = converter.HasDeclaredUnit() || !aInch ? 1.0 : 25.4;

    // A negative index means that no loop was chosen, and drawnArea then stays 0. The scale enters
    // twice because this is an area: a unit square without a declared unit, read for an inch file,
    // has area 1 in the converter and becomes 25.4 * 25.4 = 645.16 square millimetres here.
    if( converter.GetChosen() >= 0 )
        result.drawnArea = converter.GetLoops()[converter.GetChosen()].area * scale * scale;

    if( result.made && result.outline )
    {
        // The reader is handed the section's first line separately from the stream, so that line
        // is taken off with getline before the call. Starting at the section keyword also skips
        // comment lines, which stand before it in a file that has them.
        const std::string::size_type at = result.text.find( ".ELECTRICAL\n" );
        std::istringstream           in( result.text.substr( at ) );
        std::string                  header;
        std::getline( in, header );
        IDF3_COMP_OUTLINE outline( nullptr );

        // A refusal by the reader is kept as text and not allowed to end the test, so the caller
        // can print it beside the file's text and the drawing's name.
        try
        {
            outline.readData( in, header, IDF3::VERSION_3 );
            EXPECT_EQ( outline.LoopCount(), 1u ) << aPath;

            // The expectation above does not stop the function, so the count is tested again
            // before the first outline is used.
            if( outline.LoopCount() == 1 )
            {
                result.area = loopArea( *outline.GetOutline( 0 ) );

                for( const IDF_EDGE* e : *outline.GetOutline( 0 ) )
                {
                    // A circle gives its circumference, a straight edge the distance between its
                    // ends, and an arc its angle in radians times the radius: 180 degrees at
                    // radius 5 is pi * 5 = 15.71. The corpus test uses the sum to judge how far
                    // rounding along the outline can shift the area.
                    result.perimeter += e->IsFullCircle()          ? 2.0 * M_PI * e->radius
                                        : std::fabs( e->angle ) < 0.01 ? e->start.DistanceTo( e->end )
                                                                     : std::fabs( e->angle ) * M_PI
                                                                               / 180.0 * e->radius;
                }
            }
        }
        catch( const IDF_ERROR& e )
        {
            result.error = e.what();
        }
    }

    // Read last, so it holds the notes of the read, of making the file and of the summary
    // together.
    result.err = err.str();
    return result;
}


// The true areas of the generated drawings, as their generator computed them.
std::map<std::string, double> trueAreas()
{
    // A file that cannot be opened gives an empty map and no error here;
    // EveryShapeReadsBackWithItsArea checks the size of the map before it relies on it.
    std::ifstream                 in( fixture( "areas.txt" ) );
    std::map<std::string, double> areas;
    std::string                   line;

    while( std::getline( in, line ) )
    {
        // Blank lines and lines starting with # carry no data. The empty test has to come first,
        // since it guards the look at the first character.
        if( line.empty() || line[0] == '#' )
            continue;

        std::istringstream fields( line );
        std::string        name;
        double             area = 0.0;
        fields >> name >> area;
        areas[name] = area;
    }

    return areas;
}
} // namespace


// ---------------------------------------------------------------------------
// Records written for whole drawings
// ---------------------------------------------------------------------------

TEST( SketchliftRecords, Drawings )
{
    struct CASE
    {
        const char* file;
        bool        inch;
        const char* expected;
    };

    // Several drawings share one expected text on purpose: however the square is drawn, as lines
    // in mixed directions, as an open or closed polyline or beside a second square, the records
    // must be the same. gap_002.dxf shows the other side of the joining tolerance: its gap of
    // 0.002 is kept as a point of its own and closed by one more edge, so it has six records where
    // the square has five. A circle has just two, its centre and a point with the angle 360.
    const CASE cases[] = {
        { "square_ccw.dxf", false, SQUARE_MM },
        { "square_cw.dxf", false,
          "1 0.000 0.000 0\n1 0.000 10.000 0\n1 10.00000 10.00000 0\n1 10.00000 0.00000 0\n"
          "1 0.00000 0.00000 0\n" },
        { "square_mixed.dxf", false, SQUARE_MM },
        { "gap_0005.dxf", false, SQUARE_MM },
        { "gap_002.dxf", false,
          "0 0.000 0.000 0\n0 10.000 0.000 0\n0 10.00000 10.00000 0\n0 0.00000 10.00000 0\n"
          "0 0.00000 0.00200 0\n0 0.00000 0.00000 0\n" },
        { "circle_left.dxf", false, "0 0.000 5.000 0\n0 3.000 5.000 360\n" },
        { "two_squares.dxf", false, SQUARE_MM },
        { "lw_closed.dxf", false, SQUARE_MM },
        { "lw_open.dxf", false, SQUARE_MM },
        { "pl_closed.dxf", false, SQUARE_MM },
        { "pl_open.dxf", false, SQUARE_MM },
        { "lw_bulge.dxf", false, BULGED_MM },
        { "pl_bulge.dxf", false, BULGED_MM },
        { "lw_bulge_mirrored.dxf", false, BULGED_MM },
        { "pl_bulge_mirrored.dxf", false, BULGED_MM },
        { "arc_wrap.dxf", false, D_SHAPE_MM },
        { "arc_mirrored.dxf", false, D_SHAPE_MM },
        { "units_inch.dxf", false,
          "0 0.000 0.000 0\n0 25.400 0.000 0\n0 25.40000 25.40000 0\n0 0.00000 25.40000 0\n"
          "0 0.00000 0.00000 0\n" },
        { "units_none.dxf", false,
          "0 0.000 0.000 0\n0 1.000 0.000 0\n0 1.00000 1.00000 0\n0 0.00000 1.00000 0\n"
          "0 0.00000 0.00000 0\n" },
        // a drawing in inches comes out in inches, declared or not
        { "units_inch.dxf", true, "0 0 0 0\n0 1000 0 0\n0 1000 1000 0\n0 0 1000 0\n0 0 0 0\n" },
        { "units_none.dxf", true, "0 0 0 0\n0 1000 0 0\n0 1000 1000 0\n0 0 1000 0\n0 0 0 0\n" },
        // -0.0005 and 1.2345 truncate towards zero
        { "truncate.dxf", true, "0 0 0 0\n0 1234 0 0\n0 1234 2500 0\n0 0 0 0\n" },
        { "arc_wrap.dxf", true,
          "0 0 0 0\n0 10000 0 0\n0 10000 10000 180.00\n0 0 10000 0\n0 0 0 0\n" },
    };

    for( const CASE& c : cases )
        EXPECT_EQ( records( c.file, c.inch ), c.expected ) << c.file << ( c.inch ? " (in)" : " (mm)" );
}


// Both cases return false and leave the stream empty, but they differ in what is said: an empty
// pool is announced on standard error, while a leftmost line joined to nothing passes in silence
// at this level. The reason for the second appears in the summary and in the program's own
// messages.
TEST( SketchliftRecords, NoLoop )
{
    // nothing collected: the message, no records
    {
        SKETCHLIFT converter;
        EXPECT_FALSE( converter.ReadDxfFile( fixture( "missing.dxf" ) ) );
        std::ostringstream out;
        // The capture begins after the read, so the exact comparison below sees what
        // WriteLoopRecords says and not what ReadDxfFile may have said about the file.
        StderrCapture      err;
        EXPECT_FALSE( converter.WriteLoopRecords( out, false ) );
        EXPECT_EQ( err.str(), "* SKETCHLIFT: empty outline\n" );
        EXPECT_EQ( out.str(), "" );
    }

    // an isolated leftmost line: no records, no message
    {
        SKETCHLIFT converter;
        ASSERT_TRUE( converter.ReadDxfFile( fixture( "single_line.dxf" ) ) );
        // Two edges in the pool show that the drawing was really read. Without this check the
        // false below could also come from an empty pool, which is the case tested above.
        ASSERT_EQ( converter.GetEdgePool().size(), 2u );
        std::ostringstream out;
        StderrCapture      err;
        EXPECT_FALSE( converter.WriteLoopRecords( out, false ) );
        EXPECT_EQ( err.str(), "" );
        EXPECT_EQ( out.str(), "" );
    }
}


// An inch file holds whole thousandths in an int, whose largest value is 2147483647. The same
// drawing is written in both units to show that the limit belongs to the inch form and not to the
// coordinate itself.
TEST( SketchliftRecords, ThousandthsOutOfRange )
{
    // 3e6 inches is 3e9 thousandths: no int holds it
    SKETCHLIFT converter;
    ASSERT_TRUE( converter.ReadDxfFile( fixture( "huge.dxf" ) ) );
    std::ostringstream out;
    EXPECT_THROW( converter.WriteLoopRecords( out, true ), IDF_ERROR );
    // The exception must come before the first record reaches the stream. A caller that catches it
    // then has no half-written loop to take back.
    EXPECT_EQ( out.str(), "" );

    // millimetres have no such limit
    SKETCHLIFT mm;
    ASSERT_TRUE( mm.ReadDxfFile( fixture( "huge.dxf" ) ) );
    std::ostringstream mmOut;
    EXPECT_TRUE( mm.WriteLoopRecords( mmOut, false ) );
    EXPECT_NE( mmOut.str().find( "0 3000000.000 0.000 0\n" ), std::string::npos );
}


// The conversion reports through its result whether the value fits and delivers the number through
// the second argument. It cuts towards zero instead of rounding, so both 1.2345 and -1.2345 lose
// their last digit and keep 1234 in size.
TEST( SketchliftRecords, ToThousandths )
{
    struct CASE
    {
        double value;
        bool   fits;
        int    thou;
    };

    // Cutting alone would be too strict: 0.0254 / 25.4 may land a hair below 0.001 and would then
    // become 0. The conversion therefore has to forgive arithmetic noise while 0.0009, a real
    // fraction, still becomes 0. The rows around 2147483.647 and -2147483.648 mark the last values
    // an int can hold, and infinity and nan must be refused before they are converted to an
    // integer.
    const CASE cases[] = {
        { 1.2345, true, 1234 },
        { -1.2345, true, -1234 },
        { -0.0005, true, 0 },
        { 0.25, true, 250 },
        { 0.0254 / 25.4, true, 1 }, // a whole thousandth reached through unit arithmetic
        { 0.0009, true, 0 },
        { 2147483.647, true, 2147483647 },
        { -2147483.648, true, std::numeric_limits<int>::min() },
        { 2147483.648, false, 0 },
        { -2147483.649, false, 0 },
        { std::numeric_limits<double>::infinity(), false, 0 },
        { std::nan( "" ), false, 0 },
    };

    for( const CASE& c : cases )
    {
        // A starting value that no row expects, so a conversion that reports success without
        // storing anything is noticed.
        int thou = -7;
        EXPECT_EQ( SKETCHLIFT::ToThousandths( c.value, thou ), c.fits ) << c.value;

        // For a value that does not fit, just the result false is promised; what the variable then
        // holds is left open.
        if( c.fits )
        {
            EXPECT_EQ( thou, c.thou ) << c.value;
        }
    }
}


// ---------------------------------------------------------------------------
// Collection of entities
// ---------------------------------------------------------------------------

TEST( SketchliftCollect, PolylineEdgeCounts )
{
    struct CASE
    {
        const char* file;
        size_t      edges;
        BLOCKS      blocks = BLOCKS::EXPAND;
    };

    // The open polylines have one edge fewer than the closed ones because reading adds no closing
    // edge. That happens later, when the loop is assembled, and is why lw_open.dxf still gives a
    // full square in the Drawings test.
    const CASE cases[] = {
        { "lw_closed.dxf", 4 }, { "lw_open.dxf", 3 }, { "pl_closed.dxf", 4 }, { "pl_open.dxf", 3 },
        { "block.dxf", 4, BLOCKS::IGNORE }, // nothing of the block definition
        { "block.dxf", 4 + 1 + 1 + 3 },     // its line, circle and closed polyline placed once
    };

    for( const CASE& c : cases )
    {
        SKETCHLIFT converter;
        // Set before the read, because the edges are counted straight after it: with EXPAND the
        // placed block's edges are among them, with IGNORE they are not.
        converter.SetBlocks( c.blocks );
        ASSERT_TRUE( converter.ReadDxfFile( fixture( c.file ) ) ) << c.file;
        EXPECT_EQ( converter.GetEdgePool().size(), c.edges ) << c.file;
    }
}


// Checks the edges as collected, before any loop is assembled. The pool keeps the order of the
// drawing, starting at (0,0), whereas the records in BULGED_MM start at (0,10), since the arc from
// there bulges left of x = 0 and so holds the leftmost point.
TEST( SketchliftCollect, BulgesPerSegment )
{
    // the bulge of vertex i shapes the segment from vertex i to vertex i+1
    for( const char* file : { "lw_bulge.dxf", "pl_bulge.dxf", "lw_bulge_mirrored.dxf",
                              "pl_bulge_mirrored.dxf" } )
    {
        SKETCHLIFT converter;
        ASSERT_TRUE( converter.ReadDxfFile( fixture( file ) ) ) << file;
        const std::list<IDF_EDGE*>& pool = converter.GetEdgePool();
        ASSERT_EQ( pool.size(), 4u ) << file;

        // A DXF bulge is the tangent of a quarter of the included angle, so the angle is 4 *
        // atan(bulge): 0.5 gives 106.26 degrees, 1 gives 180 and -0.25 gives -56.14. The last
        // entry belongs to the closing segment from (0,10) back to (0,0), which takes the bulge of
        // the last vertex. The mirrored drawings must reach the same signs, so the flip that a
        // downward extrusion puts on x and on the turn has to be undone.
        const double expected[] = { -4.0 * std::atan( 0.25 ) * 180.0 / M_PI, 180.0, 0.0,
                                    4.0 * std::atan( 0.5 ) * 180.0 / M_PI };
        const double startX[] = { 0, 10, 10, 0 };
        const double startY[] = { 0, 0, 10, 10 };
        int          i = 0;

        for( const IDF_EDGE* edge : pool )
        {
            EXPECT_NEAR( edge->angle, expected[i], 1e-9 ) << file << " segment " << i;
            EXPECT_NEAR( edge->start.x, startX[i], 1e-12 ) << file << " segment " << i;
            EXPECT_NEAR( edge->start.y, startY[i], 1e-12 ) << file << " segment " << i;
            ++i;
        }
    }
}


// An extrusion pointing down mirrors x for entities given in their own plane, such as arcs and
// circles. The test reads such a drawing and then calls the entity methods directly to show that a
// line is exempt.
TEST( SketchliftCollect, MirroredExtrusion )
{
    SKETCHLIFT converter;
    ASSERT_TRUE( converter.ReadDxfFile( fixture( "arc_mirrored.dxf" ) ) );
    const std::list<IDF_EDGE*>& pool = converter.GetEdgePool();
    ASSERT_EQ( pool.size(), 5u );

    // Seen from above, a mirrored arc runs the other way round. The collected edge still has a
    // positive sweep of 180 from (10,0), which requires its two ends to be exchanged along with
    // the sign of x; with the ends left as they were, the half circle would bulge into the shape.
    const IDF_EDGE* arcEdge = *std::next( pool.begin() );
    EXPECT_NEAR( arcEdge->centre.x, 10.0, 1e-12 );
    EXPECT_NEAR( arcEdge->centre.y, 5.0, 1e-12 );
    EXPECT_NEAR( arcEdge->start.x, 10.0, 1e-12 );
    EXPECT_NEAR( arcEdge->start.y, 0.0, 1e-12 );
    EXPECT_DOUBLE_EQ( arcEdge->angle, 180.0 );

    // The point that stands for the circle's radius lies in the positive x direction from the
    // centre, at 41 and not 39, even though the drawing's x axis is mirrored.
    const IDF_EDGE* circle = pool.back();
    EXPECT_TRUE( circle->IsFullCircle() );
    EXPECT_DOUBLE_EQ( circle->start.x, 40.0 );
    EXPECT_DOUBLE_EQ( circle->end.x, 41.0 );
    EXPECT_DOUBLE_EQ( circle->end.y, 5.0 );

    // a LINE is in world coordinates whatever extrusion is current
    SKETCHLIFT direct;
    // The extrusion is set first so that it is in force when the line arrives. If it were applied,
    // the line would run from x = -1 to x = -3.
    direct.setExtrusion( 0, 0, -1, 0 );
    direct.addLine( DL_LineData( 1, 2, 0, 3, 4, 0 ) );
    ASSERT_EQ( direct.GetEdgePool().size(), 1u );
    EXPECT_DOUBLE_EQ( direct.GetEdgePool().front()->start.x, 1.0 );
    EXPECT_DOUBLE_EQ( direct.GetEdgePool().front()->end.x, 3.0 );
}


// Feeds single arcs to addArc without a file. DXF arcs run counter-clockwise from the first angle
// to the second, so a negative difference gains a full turn: from 270 to 90 is -180 + 360 = 180,
// and from 300 to 60 is 120. The pair 0 and 360 must stay a full circle and not collapse to a
// sweep of 0.
TEST( SketchliftCollect, Arcs )
{
    struct CASE
    {
        double a1, a2;       // DXF start and end angle
        double sweep;        // expected included angle
        double sx, sy;       // expected start
        double ex, ey;       // expected end
    };

    // centre (0,0), radius 10
    const CASE cases[] = {
        { 0, 90, 90, 10, 0, 0, 10 },
        { 270, 90, 180, 0, -10, 0, 10 },   // through 0
        { 300, 60, 120, 5, -8.660254037844386, 5, 8.660254037844386 },
        { 0, 360, 360, 0, 0, 10, 0 },      // a full circle: start is the centre
    };

    for( const CASE& c : cases )
    {
        SKETCHLIFT converter;
        converter.addArc( DL_ArcData( 0, 0, 0, 10, c.a1, c.a2 ) );
        ASSERT_EQ( converter.GetEdgePool().size(), 1u ) << c.a1 << " " << c.a2;
        const IDF_EDGE* e = converter.GetEdgePool().front();
        EXPECT_DOUBLE_EQ( e->angle, c.sweep ) << c.a1 << " " << c.a2;
        EXPECT_NEAR( e->start.x, c.sx, 1e-9 ) << c.a1 << " " << c.a2;
        EXPECT_NEAR( e->start.y, c.sy, 1e-9 ) << c.a1 << " " << c.a2;
        EXPECT_NEAR( e->end.x, c.ex, 1e-9 ) << c.a1 << " " << c.a2;
        EXPECT_NEAR( e->end.y, c.ey, 1e-9 ) << c.a1 << " " << c.a2;
    }

    // equal angles describe no arc; a sweep below 0.01 degree is its chord
    SKETCHLIFT converter;
    // Equal angles add nothing to the pool, while the tiny arc after them adds a straight edge.
    // Its angle is set to exactly 0, and its end lies 10 * sin(0.005 degrees), about 0.00087,
    // above the start, so the short step is kept and the neighbouring edges still meet.
    converter.addArc( DL_ArcData( 0, 0, 0, 10, 45, 45 ) );
    EXPECT_TRUE( converter.GetEdgePool().empty() );
    converter.addArc( DL_ArcData( 0, 0, 0, 10, 0, 0.005 ) );
    ASSERT_EQ( converter.GetEdgePool().size(), 1u );
    const IDF_EDGE* chord = converter.GetEdgePool().front();
    EXPECT_EQ( chord->angle, 0.0 );
    EXPECT_NEAR( chord->start.x, 10.0, 1e-12 );
    EXPECT_NEAR( chord->end.y, 10.0 * std::sin( 0.005 * M_PI / 180.0 ), 1e-12 );
}


// Plays the calls a DXF reader makes in orders a well-formed drawing would not have. Vertices
// count just between addPolyline and endEntity, and an endEntity with no polyline open must do no
// harm.
TEST( SketchliftCollect, CirclesAndStrayVertices )
{
    SKETCHLIFT converter;
    converter.addCircle( DL_CircleData( 2, 3, 0, 5 ) );
    // no polyline open: ignored
    converter.addVertex( DL_VertexData( 1, 1, 0, 0 ) );
    converter.endEntity();
    // a closed polyline without vertices has nothing to close
    converter.addPolyline( DL_PolylineData( 0, 0, 0, 1 ) );
    // Ends the polyline. If it stayed open, the two vertices that follow would join into an edge
    // from (1,1) to (2,2) and the pool would hold two edges.
    converter.endEntity();
    converter.addVertex( DL_VertexData( 1, 1, 0, 0 ) );
    converter.addVertex( DL_VertexData( 2, 2, 0, 0 ) );

    ASSERT_EQ( converter.GetEdgePool().size(), 1u );
    const IDF_EDGE* circle = converter.GetEdgePool().front();
    EXPECT_DOUBLE_EQ( circle->start.x, 2.0 );
    EXPECT_DOUBLE_EQ( circle->start.y, 3.0 );
    EXPECT_DOUBLE_EQ( circle->end.x, 7.0 );
    EXPECT_DOUBLE_EQ( circle->end.y, 3.0 );
    EXPECT_DOUBLE_EQ( circle->angle, 360.0 );
}


// The header variable $INSUNITS is turned into the number of millimetres in one drawing unit.
// Whether a unit was declared is reported apart from the scale, and it has to be: code 4 and code
// 0 both give 1.0, but after code 0 the numbers may still be taken as inches.
TEST( SketchliftCollect, UnitScale )
{
    struct CASE
    {
        int    value;
        double scale;
        bool   declared;
    };

    // Codes without a supported unit, here 0, 3, 7, 15 and -1, fall back to a scale of 1 and count
    // as undeclared, so an unusual value does not stop the drawing from being read.
    const CASE cases[] = {
        { 0, 1.0, false },     { 1, 25.4, true },       { 2, 304.8, true },  { 3, 1.0, false },
        { 4, 1.0, true },      { 5, 10.0, true },       { 6, 1000.0, true }, { 7, 1.0, false },
        { 8, 0.0000254, true }, { 9, 0.0254, true },    { 10, 914.4, true }, { 11, 0.0000001, true },
        { 12, 0.000001, true }, { 13, 0.001, true },    { 14, 100.0, true }, { 15, 1.0, false },
        { -1, 1.0, false },
    };

    for( const CASE& c : cases )
    {
        SKETCHLIFT converter;
        // The last argument is the DXF group code under which the value stands in the header; 70
        // is the one for integers of this kind.
        converter.setVariableInt( "$INSUNITS", c.value, 70 );
        EXPECT_DOUBLE_EQ( converter.GetUnitScale(), c.scale ) << c.value;
        EXPECT_EQ( converter.HasDeclaredUnit(), c.declared ) << c.value;
    }

    // the name is matched exactly; other variables change nothing
    SKETCHLIFT converter;
    converter.setVariableInt( "$insunits", 1, 70 );
    converter.setVariableInt( "$LUNITS", 1, 70 );
    EXPECT_DOUBLE_EQ( converter.GetUnitScale(), 1.0 );

    // the scale reaches every entity after it
    converter.setVariableInt( "$INSUNITS", 5, 70 );
    // With a scale of 10 the start's y of 2 becomes 20, the end's x of 3 becomes 30 and the radius
    // of 2 becomes 20. The scale is applied as an entity is added, so the unit has to be known
    // before the first one arrives.
    converter.addLine( DL_LineData( 1, 2, 0, 3, 4, 0 ) );
    converter.addCircle( DL_CircleData( 1, 1, 0, 2 ) );
    const IDF_EDGE* first = converter.GetEdgePool().front();
    EXPECT_DOUBLE_EQ( first->start.y, 20.0 );
    EXPECT_DOUBLE_EQ( first->end.x, 30.0 );
    EXPECT_DOUBLE_EQ( converter.GetEdgePool().back()->radius, 20.0 );
}


// ---------------------------------------------------------------------------
// Loop assembly
// ---------------------------------------------------------------------------

TEST( SketchliftChain, ArcReachingFurthestLeftStarts )
{
    // the closing half circle bulges to x = -5, left of every end point
    IDF_EDGE_POOL pool = poolOf( line( 0, 0, 10, 0 ), line( 10, 0, 10, 10 ),
                                 line( 10, 10, 0, 10 ), arc( 0, 10, 0, 0, 180 ) );
    // ChainOutline moves edges out of the pool into the loop. An empty pool afterwards therefore
    // shows that the whole drawing became part of the outline.
    IDF_OUTLINE loop;
    ChainOutline( pool, loop );
    EXPECT_TRUE( pool.empty() );
    ASSERT_EQ( loop.size(), 4u );
    // The start is chosen by how far left an edge reaches and not by its end points. All the ends
    // have x = 0 or x = 10, but the half circle reaches x = -5, so the loop begins with it at
    // (0,10) although it was given last.
    EXPECT_DOUBLE_EQ( loop.front()->angle, 180.0 );
    EXPECT_DOUBLE_EQ( loop.front()->start.y, 10.0 );
    EXPECT_TRUE( loop.IsCounterClockwise() );
}


// The chain comes along the bottom to (10,0), where the arc ends instead of starting. Turning an
// arc round means more than exchanging its ends: the sweep changes sign and the start angle has to
// be worked out anew.
TEST( SketchliftChain, ArcReversedWhileChaining )
{
    // the right half circle is drawn top to bottom, clockwise
    IDF_EDGE_POOL pool = poolOf( line( 0, 0, 10, 0 ), arc( 10, 10, 10, 0, -180 ),
                                 line( 10, 10, 0, 10 ), line( 0, 10, 0, 0 ) );
    IDF_OUTLINE loop;
    ChainOutline( pool, loop );
    ASSERT_EQ( loop.size(), 4u );
    // After the turn the arc runs from (10,0) to (10,10) about (10,5). Its start lies straight
    // below the centre, hence the start angle of -90, and its sweep of +180 keeps the bulge on the
    // same side as drawn.
    const IDF_EDGE* second = *std::next( loop.begin() );
    EXPECT_DOUBLE_EQ( second->angle, 180.0 );
    EXPECT_DOUBLE_EQ( second->start.y, 0.0 );
    EXPECT_DOUBLE_EQ( second->end.y, 10.0 );
    EXPECT_NEAR( second->startAngle, -90.0, 1e-9 );
    EXPECT_TRUE( loop.IsCounterClockwise() );
}


TEST( SketchliftChain, StartMatchBeforeEndMatchAndCirclesSkipped )
{
    // (5,5)-(10,0) ends where the chain is but comes first; the edge that
    // starts there is taken. The circle centred on that point is never used.
    auto ending = line( 5, 5, 10, 0 );
    auto circle = std::make_unique<IDF_EDGE>( IDF_COORD( 10, 0 ), IDF_COORD( 11, 0 ), 360, false );
    auto starting = line( 10, 0, 10, 10 );
    // Plain pointers are kept because the pool takes over the edges below. They serve to recognise
    // the very same objects later, in the loop or left in the pool.
    const IDF_EDGE* const endingEdge = ending.get();
    const IDF_EDGE* const circleEdge = circle.get();
    const IDF_EDGE* const startingEdge = starting.get();
    IDF_EDGE_POOL pool = poolOf( line( 0, 0, 10, 0 ), std::move( circle ), std::move( ending ),
                                 std::move( starting ) );
    IDF_OUTLINE loop;
    ChainOutline( pool, loop );

    // open at (10,10): closed by a straight edge back to (0,0)
    ASSERT_EQ( loop.size(), 3u );
    // Comparing pointers shows that the drawn edge itself was moved into the loop, not a copy of
    // it.
    EXPECT_EQ( *std::next( loop.begin() ), startingEdge );
    EXPECT_DOUBLE_EQ( loop.back()->start.y, 10.0 );
    EXPECT_DOUBLE_EQ( loop.back()->end.x, 0.0 );
    EXPECT_DOUBLE_EQ( loop.back()->end.y, 0.0 );
    // What was not used stays in the pool in its old order: first the circle, whose stored start
    // is its centre at (10,0) and must not be mistaken for an edge starting there, then the edge
    // that merely ended at that point.
    ASSERT_EQ( pool.size(), 2u );
    EXPECT_EQ( pool.front().get(), circleEdge );
    EXPECT_EQ( pool.back().get(), endingEdge );

    // a lone arc is closed by its chord
    IDF_EDGE_POOL lone = poolOf( arc( 0, 0, 10, 0, 90 ) );
    // The loop still holds the three edges from above. A size of 2 afterwards shows that
    // ChainOutline empties it before filling it: the arc from (0,0) to (10,0) and the straight
    // edge back.
    ChainOutline( lone, loop );
    ASSERT_EQ( loop.size(), 2u );
    EXPECT_EQ( loop.back()->angle, 0.0 );
    EXPECT_DOUBLE_EQ( loop.back()->end.x, 0.0 );
}


// ---------------------------------------------------------------------------
// The program's dialogue, driven through its standard input
// ---------------------------------------------------------------------------

namespace
{
// A run of the program in a directory of its own, and what it left there.
struct RUN : PROGRAM_RUN
{
    // Just the path. The directory belongs to the caller's SCRATCH_DIR, so a RUN is to be used
    // while that object is in scope.
    std::filesystem::path dir;

    std::string file( const std::string& aName ) const { return ReadText( dir / aName ); }

    bool exists( const std::string& aName ) const { return std::filesystem::exists( dir / aName ); }

    // Files the program left in its directory.
    size_t written() const
    {
        // Counts the entries of the top level, subdirectories included, and makes no difference
        // between what the program wrote and what the test put there. It is therefore used in
        // tests that start the program in an empty directory.
        return static_cast<size_t>( std::distance( std::filesystem::directory_iterator( dir ),
                                                   std::filesystem::directory_iterator() ) );
    }
};


// Runs the program in aDir with aInput as its standard input.
RUN runProgram( const SCRATCH_DIR& aDir, const std::string& aInput,
                const std::vector<std::string>& aArgs = {} )
{
    // Starts the real program with aDir as its working directory, so a plain name such as out.idf
    // in an answer lands there and tests do not disturb each other. An empty input means that the
    // first question already meets the end of the input.
    RUN_OPTIONS options;
    options.input = aInput;
    RUN run;
    // The assignment goes to the base part alone: it fills in the status and the two output texts
    // and leaves dir, which is set on the next line.
    static_cast<PROGRAM_RUN&>( run ) = RunProgram( SKETCHLIFT_PATH, aArgs, aDir.path, options );
    run.dir = aDir.path;
    return run;
}


// Compared as a prefix of the standard output, byte for byte. The program prints it before the
// first question when it is started without arguments, and at the head of the longer text given by
// --help, so a change of wording has to be made here too.
const char* const HELP = "sketchlift: this program takes line, arc, and circle segments\n"
                         "         from a DXF file and creates an IDF component outline file.\n\n"
                         "Input:\n"
                         "         DXF filename: the input file, must end in '.dxf'\n"
                         "         Units: mm, in (millimeters or inches)\n"
                         "         Geometry Name: string, as per IDF version 3.0 specification\n"
                         "         Part Name: as per IDF version 3.0 specification of Part Number\n"
                         "         Height: extruded height of the outline\n"
                         "         Comments: all non-empty lines are comments to be added to\n"
                         "                   the IDF file. An empty line signifies the end of\n"
                         "                   the comment block.\n"
                         "         File name: output filename, must end in '.idf'\n\n";
} // namespace


// Walks through the whole dialogue in one run, with wrong answers before each right one. A
// question is asked again until its answer is accepted, so the number of prompts equals the number
// of answers given to it: three for the drawing, three for the unit, three for the geometry name,
// two for the part, four for the height and two for the output.
TEST( SketchliftDialogue, ValidationLoopsAndFile )
{
    // Each line answers the question open at that moment, so adding or dropping one shifts all
    // that follow. The height 0.001 is refused because it has to be greater than that; 0.0011
    // passes and is written with three decimals as 0.001. The line of three spaces is a comment,
    // since just an empty line ends the block.
    const std::string input = "shape.txt\n"
                              ".dx\n"
                              + fixture( "square_ccw.dxf" ) + "\n"
                              "cm\n"
                              "m m\n"
                              "mm\n"
                              "\n"
                              "bad\"name\n"
                              "GEOM 1\n"
                              "\"\n"
                              "PART-1\n"
                              "abc\n"
                              "0.001\n"
                              "-2\n"
                              "0.0011\n"
                              "first comment\n"
                              "#second\n"
                              "   \n"
                              "\n"
                              "out.id\n"
                              "out.idf.new\n";
    SCRATCH_DIR  dir;
    const RUN run = runProgram( dir, input );

    EXPECT_EQ( run.status, 0 ) << run.err;
    EXPECT_EQ( run.out.compare( 0, std::string( HELP ).size(), HELP ), 0 ) << run.out;
    EXPECT_EQ( CountOf( run.out, "* DXF filename: " ), 3u );
    EXPECT_EQ( CountOf( run.out, "* Units (mm,in): " ), 3u );
    EXPECT_EQ( CountOf( run.out, "* Geometry name: " ), 3u );
    EXPECT_EQ( CountOf( run.out, "* Part name: " ), 2u );
    EXPECT_EQ( CountOf( run.out, "* Height: " ), 4u );
    EXPECT_EQ( CountOf( run.out, "* File name (*.idf): " ), 2u );
    EXPECT_NE( run.out.find( "* Height: * COMMENTS: any non-blank line is a comment;\n"
                             "            a blank line signifies the end of comments.\n"
                             "* File name (*.idf): " ),
               std::string::npos );
    // one line saying why for each refused answer, then the drawing's summary
    const std::string refusals =
            "'shape.txt' refused for DXF filename: the drawing's name must contain .dxf\n"
            "'.dx' refused for DXF filename: the drawing's name must contain .dxf\n"
            "'cm' refused for Units (mm,in): the unit must be mm or in (in any letter case)\n"
            "'m m' refused for Units (mm,in): the unit must be mm or in (in any letter case)\n"
            "'' refused for Geometry name: geometry name may not be empty\n"
            "[INFO] geometry name may not contain quotation marks\n"
            "[INFO] part name may not contain quotation marks\n"
            "'abc' refused for Height: the height must be a number greater than 0.001\n"
            "'0.001' refused for Height: the height must be a number greater than 0.001\n"
            "'-2' refused for Height: the height must be a number greater than 0.001\n"
            "'out.id' refused for File name (*.idf): the output file's name must contain .idf\n";
    // Compared as one exact block at the start of the text, so the order and number of refusals
    // count too. The summary must follow directly after it, with nothing in between.
    EXPECT_EQ( run.err.substr( 0, refusals.size() ), refusals );
    EXPECT_EQ( run.err.substr( refusals.size() ),
               "sketchlift: used 4 LINE; ignored nothing; 1 closed loop; wrote the loop through the "
               "leftmost edge (4 edges, area 100.000 sq mm); no unit declared ($INSUNITS absent), "
               "numbers taken as millimetres\n" );

    // A comment that does not begin with # gets "# " put before it, while "#second" stays as it
    // is. The line of three spaces becomes # and four spaces. The name out.idf.new is accepted
    // because .idf has to occur in it, not end it.
    EXPECT_EQ( run.file( "out.idf.new" ), std::string( "# first comment\n"
                                                       "#second\n"
                                                       "#    \n"
                                                       ".ELECTRICAL\n"
                                                       "\"GEOM 1\" \"PART-1\" MM 0.001\n" )
                                                  + SQUARE_MM + ".END_ELECTRICAL\n" );
}


// One argument, whatever it says, is enough to suppress the help text, so the output begins with
// the first question. The answer IN shows that the letter case of the unit does not matter. The
// height of 0.25 inch is written as 250 thousandths, in the same whole numbers as the points.
TEST( SketchliftDialogue, InchModeWithoutHelp )
{
    const std::string input = fixture( "units_inch.dxf" ) + "\nIN\nG\nP\n0.25\n\nx.idf\n";
    SCRATCH_DIR  dir;
    const RUN run = runProgram( dir, input, { "anything" } );

    EXPECT_EQ( run.status, 0 ) << run.err;
    EXPECT_EQ( run.out.compare( 0, 16, "* DXF filename: " ), 0 ) << run.out;
    EXPECT_EQ( run.file( "x.idf" ), ".ELECTRICAL\n"
                                    "\"G\" \"P\" THOU 250\n"
                                    "0 0 0 0\n0 1000 0 0\n0 1000 1000 0\n0 0 1000 0\n0 0 0 0\n"
                                    ".END_ELECTRICAL\n" );
}


// The inputs stop one question later each time, with two wrong answers among them and one stop in
// the middle of the comments. Wherever the input ends, the program must say so, fail and leave
// nothing behind, rather than wait or write a file from half the answers.
TEST( SketchliftDialogue, InputEndsEarly )
{
    const std::string dxf = fixture( "square_ccw.dxf" ) + "\n";
    const std::string answers[] = { "", "x.txt\n", dxf, dxf + "mm\n", dxf + "mm\nG\n",
                                    dxf + "mm\nG\nP\n", dxf + "mm\nG\nP\n5\n#c\n",
                                    dxf + "mm\nG\nP\n5\n\n", dxf + "mm\nG\nP\n5\n\nno.txt\n",
                                    // a last answer without its line end
                                    dxf + "mm\nG\nP\n5\n\nout" };

    for( const std::string& input : answers )
    {
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, input );
        EXPECT_NE( run.status, 0 ) << input;
        EXPECT_NE( run.err.find( "input ended" ), std::string::npos ) << input << run.err;
        EXPECT_EQ( run.written(), 0u ) << input;
    }

    // a last line without a line end is still an answer
    SCRATCH_DIR  dir;
    // Differs from the last input above in the ending .idf alone. The end of the input closes the
    // line, so the answer is judged like any other: "out" is refused, "out.idf" is taken.
    const RUN run = runProgram( dir, dxf + "mm\nG\nP\n5\n\nout.idf" );
    EXPECT_EQ( run.status, 0 ) << run.err;
    EXPECT_TRUE( run.exists( "out.idf" ) );
}


TEST( SketchliftDialogue, FailedRuns )
{
    // Answers for unit, geometry, part and height, then the empty line that ends the comments. Put
    // between a drawing's name and an output name, it makes a complete dialogue.
    const std::string tail = "\nmm\nG\nP\n2\n\n";

    // an output directory that does not exist is refused when the name is answered
    {
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, fixture( "square_ccw.dxf" ) + tail + "nodir/out.idf\n" );
        EXPECT_EQ( run.status, 1 );
        EXPECT_NE( run.err.find( "'nodir/out.idf' refused for File name (*.idf): the output "
                                 "file's directory 'nodir' does not exist\n" ),
                   std::string::npos )
                << run.err;
        EXPECT_NE( run.err.find( "input ended" ), std::string::npos ) << run.err;
        EXPECT_EQ( run.written(), 0u );
    }

    // No outline to write: no file, and an older one stays as it was. A
    // drawing that cannot be read is refused when it is named, with the
    // system's reason, and asked for again (here the input then ends).
    struct CASE
    {
        const char* what;
        std::string drawing;
        const char* message;
        const char* ending;
    };

    const char* const askedAgain = "input ended before the question \"DXF filename\" was answered";
    const CASE        cases[] = {
        { "a drawing that does not exist", "missing.dxf",
          "'missing.dxf' refused for DXF filename: cannot open 'missing.dxf': No such file or directory\n",
          askedAgain },
        { "a directory named like a drawing (not read for ever)", "folder.dxf",
          "'folder.dxf' refused for DXF filename: 'folder.dxf' is a directory\n", askedAgain },
        { "a text file named like a drawing", "notes.dxf",
          "'notes.dxf' refused for DXF filename: 'notes.dxf' is not a DXF file: it begins with "
          "'shopping list', not a group code\n",
          askedAgain },
        { "an isolated leftmost line", fixture( "single_line.dxf" ),
          "wrote nothing: the leftmost edge is an isolated line", "; 'out.idf' was not written\n" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.what );
        SCRATCH_DIR dir;
        // Each case gets the directory, the text file and the older outline, whether it uses them
        // or not, so the cases differ in the drawing's name alone.
        ASSERT_TRUE( std::filesystem::create_directory( dir.path / "folder.dxf" ) );
        WriteText( dir.path / "notes.dxf", "shopping list\nmilk\n" );
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the program starts.
        std::ofstream( dir.path / "out.idf" ) << "older outline\n";

        const RUN run = runProgram( dir, c.drawing + tail + "out.idf\n" );
        EXPECT_EQ( run.status, 1 ) << "124 is the time limit";
        EXPECT_NE( run.err.find( c.message ), std::string::npos ) << run.err;
        EXPECT_NE( run.err.find( c.ending ), std::string::npos ) << run.err;
        // The old file must be untouched after a failure. That holds only if the program has the
        // complete outline before it opens the output for writing.
        EXPECT_EQ( run.file( "out.idf" ), "older outline\n" );
    }

    // numbers that do not fit thousandths: no file
    {
        SCRATCH_DIR  dir;
        // The points of this drawing reach 3e6 inches, which is 3e9 thousandths and more than an
        // int holds. In the second run the drawing is fine and the height is what overflows, by
        // the same reckoning, and the message has to name it.
        const RUN coords = runProgram( dir, fixture( "huge.dxf" ) + "\nin\nG\nP\n2\n\nout.idf\n" );
        EXPECT_NE( coords.status, 0 );
        EXPECT_FALSE( coords.exists( "out.idf" ) );
        EXPECT_FALSE( coords.err.empty() );

        SCRATCH_DIR  dir2;
        const RUN height =
                runProgram( dir2, fixture( "square_ccw.dxf" ) + "\nin\nG\nP\n3000000\n\nout.idf\n" );
        EXPECT_NE( height.status, 0 );
        EXPECT_FALSE( height.exists( "out.idf" ) );
        EXPECT_NE( height.err.find( "height" ), std::string::npos ) << height.err;
    }
}


// ---------------------------------------------------------------------------
// Drawings found by fuzzing the DXF path, replayed as the fuzz target reads
// them (odd length: inch records)
// ---------------------------------------------------------------------------

TEST( SketchliftFuzzRegressions, EachDrawingEndsCleanly )
{
    // Each drawing must end in one of two ways: records made of finite numbers, or an IDF_ERROR
    // with nothing written. The expected text fixes the reason, so a drawing that starts to fail
    // for some other cause is noticed.
    struct CASE
    {
        const char* file;
        bool        read;    // ReadDxfFile's result
        const char* message; // part of the standard error text, or nothing
    };

    const CASE cases[] = {
        // dxflib allocates for the declared counts before reading a vertex
        { "lwpolyline_count.fuzz", false, "the count 2000000000 is more than a file of 137 bytes" },
        { "spline_knot_count.fuzz", false, "the count 2000000000 is more than a file of 92 bytes" },
        // junk without a section is no drawing at all
        { "spline_code_with_trailing_bytes.fuzz", false, "is not a DXF file: it has no SECTION" },
        // dxflib's entity name ends at a NUL: "SPLINE\0\0..." is a SPLINE
        { "spline_name_with_nul.fuzz", false, "the count 2000000000 is more than a file of 327 bytes" },
        { "code_line_starting_with_nul.fuzz", false, "is not a DXF file: it has no SECTION" },
        // a header variable without its group code
        { "nan_direction.fuzz", false, "is not a DXF file: it begins with '$INSUNITS', not a group code" },
        // a loop of lines shorter than a thousandth of an inch: no record of it
        { "loop_shrinks_to_a_point.fuzz", true, "" },
    };

    const std::string dir = fixture( "fuzz" );
    // The files in the directory are counted against the table. A new .fuzz file without a row
    // here fails the test instead of being passed over.
    size_t            listed = 0;

    for( const auto& entry : std::filesystem::directory_iterator( dir ) )
        listed += entry.path().extension() == ".fuzz";

    EXPECT_EQ( listed, std::size( cases ) ) << "a finding has no expected outcome";

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.file );
        const std::string path = dir + "/" + c.file;
        const std::string data = ReadText( path );
        // The data is needed for its length, whose lowest bit chooses the unit below. An
        // unreadable file would count as even and silently test the wrong case.
        ASSERT_FALSE( data.empty() );

        SKETCHLIFT         converter;
        std::ostringstream out;
        StderrCapture      err;
        EXPECT_EQ( converter.ReadDxfFile( path ), c.read );

        try
        {
            if( converter.WriteLoopRecords( out, data.size() & 1 ) )
            {
                // a circle's centre and point, or a loop of at least three records
                EXPECT_GE( CountOf( out.str(), "\n" ), 2u ) << out.str();
                EXPECT_EQ( out.str().find( "nan" ), std::string::npos ) << out.str();
                EXPECT_EQ( out.str().find( "inf" ), std::string::npos ) << out.str();
            }
        }
        catch( const IDF_ERROR& e )
        {
            // The one error accepted here is about a number that is not finite, and it must come
            // before any record has been written.
            EXPECT_EQ( out.str(), "" );
            EXPECT_NE( std::string( e.what() ).find( "not a finite number" ), std::string::npos );
        }

        // The reason may stand on standard error or in ReadError, depending on which stage refuses
        // the drawing, so both are searched together. An empty expectation is found in any text
        // and so demands no message.
        EXPECT_NE( ( err.str() + converter.ReadError() ).find( c.message ), std::string::npos )
                << err.str() << converter.ReadError();
    }
}


// ---------------------------------------------------------------------------
// Outlines of real-drawing shapes, read back through the library reader
// ---------------------------------------------------------------------------

namespace
{
// The numbers of the first and the last loop record of an outline file.
std::pair<std::string, std::string> firstAndLastPoint( const std::string& aText )
{
    // Gives the ends of the loop in a form that can be compared. Fewer than three records mean a
    // circle or no loop, and two empty strings come back, which compare equal, so callers need no
    // special case.
    std::istringstream       in( aText );
    std::string              line;
    std::vector<std::string> points;

    while( std::getline( in, line ) )
    {
        std::istringstream fields( line );
        std::string        label;
        double             x = 0.0, y = 0.0;

        // A loop record begins with the label 0 or 1 and a space and goes on with numbers. The
        // section keywords, the line with the quoted names and the comments fail one of these
        // tests.
        if( line.size() > 2 && ( line[0] == '0' || line[0] == '1' ) && line[1] == ' '
            && fields >> label >> x >> y )
        {
            std::ostringstream point;
            // The points are read as numbers and printed again because the file writes the first
            // with three decimals and the last with five: 0.000 and 0.00000 have to compare equal.
            // Seventeen digits keep different values apart, so a real difference is not rounded
            // away.
            point.precision( 17 );
            point << x << " " << y;
            points.push_back( point.str() );
        }
    }

    // a circle is its centre and a point on it
    if( points.size() < 3 )
        return {};

    return { points.front(), points.back() };
}
} // namespace


// Covers each drawing listed in areas.txt in both output units. The area is measured in
// millimetres either way, so one true value serves for both, with a tolerance of 0.1 percent.
TEST( SketchliftOutlines, EveryShapeReadsBackWithItsArea )
{
    const std::map<std::string, double> areas = trueAreas();
    // Without this check an unreadable list would give an empty map, the loop below would not run
    // once and the test would pass.
    ASSERT_GE( areas.size(), 17u ) << "areas.txt is made by make_fixtures.py";

    // where the leftmost loop is not the outline, the outer one is
    const std::set<std::string> outer = { "centre_line.dxf", "square_circle.dxf" };

    for( const auto& [name, area] : areas )
    {
        for( bool inch : { false, true } )
        {
            SCOPED_TRACE( name + ( inch ? " (in)" : " (mm)" ) );
            const READ_BACK r = readBack( fixture( name ), inch,
                                          outer.count( name ) ? LOOP_CHOICE::OUTER
                                                              : LOOP_CHOICE::LEFTMOST );
            ASSERT_TRUE( r.made ) << r.err;
            ASSERT_TRUE( r.outline ) << r.err;
            ASSERT_EQ( r.error, "" ) << r.text;
            EXPECT_NEAR( r.area, area, 1e-3 * area ) << r.text.substr( 0, 400 );

            // every shape is closed as drawn: no edge of it may be lost to a gap
            EXPECT_EQ( r.err.find( "outline is open" ), std::string::npos ) << r.err;

            // the loop ends on the very point it starts from, as written
            const auto ends = firstAndLastPoint( r.text );
            // Exact equality, not nearness: the last record has to repeat the first point digit
            // for digit once both are read as numbers.
            EXPECT_EQ( ends.first, ends.second );
        }
    }
}


namespace
{
/*
 * Places every outline section of aSections (files as sketchlift writes
 * them) on one board and has boardmesh draw it; expects a scene with all of
 * them drawn.
 */
void expectDrawnOnABoard( const std::vector<std::string>& aFiles )
{
    // Builds a library holding the outlines and a board that places each of them once, then runs
    // boardmesh on the pair. The texts must come from readBack, because the geometry name "G" and
    // the part name "P" are looked for and replaced.
    SCRATCH_DIR    dir;
    std::string library = ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\n.END_HEADER\n";
    std::string board = ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\n\"shapes\" MM\n"
                        ".END_HEADER\n.BOARD_OUTLINE ECAD\n1.6\n0 -30000 -30000 0\n0 30000 -30000 0\n"
                        "0 30000 30000 0\n0 -30000 30000 0\n0 -30000 -30000 0\n.END_BOARD_OUTLINE\n"
                        ".PLACEMENT\n";
    int         placed = 0;

    for( const std::string& file : aFiles )
    {
        // each section under a part name of its own
        const std::string part = "P" + std::to_string( ++placed );
        // Cuts off anything before the section, since the library has a header of its own. The
        // part name is then replaced so that no two sections share one: the third file becomes
        // part P3 and is placed as U3. The name in the placement has to match the one in the
        // section or the part would not be found.
        std::string       section = file.substr( file.find( ".ELECTRICAL\n" ) );
        section.replace( section.find( "\"P\"" ), 3, "\"" + part + "\"" );
        library += section;
        board += "G " + part + " U" + std::to_string( placed ) + "\n0 0 0 0 TOP PLACED\n";
    }

    board += ".END_PLACEMENT\n";
    std::ofstream( dir.path / "shapes.emn" ) << board;
    std::ofstream( dir.path / "shapes.emp" ) << library;

    RUN_OPTIONS together;
    // Standard error is joined to the output, so the searches below see warnings from either
    // stream.
    together.errorMode = STANDARD_ERROR::WITH_OUTPUT;
    const PROGRAM_RUN run = RunProgram( BOARDMESH_PATH, { "-f", "shapes.emn" }, dir.path, together );
    const std::string log = run.out;
    EXPECT_EQ( run.status, 0 ) << log;
    // The log is searched as well as the status, so a part that is reported as left out fails the
    // test even if the program itself ends normally.
    EXPECT_EQ( log.find( "Cannot draw" ), std::string::npos ) << log;
    EXPECT_EQ( log.find( "skipping" ), std::string::npos ) << log;
    EXPECT_EQ( log.find( "MISSING OUTLINE" ), std::string::npos ) << log;
    EXPECT_GT( ReadText( dir.path / "shapes.wrl" ).size(), 1000u );
}
} // namespace


TEST( SketchliftOutlines, EveryShapeIsDrawnOnABoard )
{
    std::vector<std::string> files;

    for( const auto& entry : trueAreas() )
    {
        for( bool inch : { false, true } )
        {
            // The outer loop is asked for throughout, which also fits the two drawings whose
            // leftmost loop is not the outline. The texts are collected first and drawn in one run
            // of boardmesh.
            const READ_BACK r = readBack( fixture( entry.first ), inch, LOOP_CHOICE::OUTER );
            ASSERT_TRUE( r.made && r.outline ) << entry.first;
            files.push_back( r.text );
        }
    }

    expectDrawnOnABoard( files );
}


// Pairs the outline chosen with the explanation given for it. Several drawings appear more than
// once with a different loop choice or layer list: in layers.dxf the leftmost loop has area 10000,
// while asking for the outer loop or for the one layer gives 90000.
TEST( SketchliftOutlines, WhatIsTakenAndWhy )
{
    struct CASE
    {
        const char*              file;
        LOOP_CHOICE              loop;
        std::vector<std::string> layers;
        double                   area;     // of the outline written; 0 for none
        std::vector<const char*> summary;  // parts of the summary line
    };

    const CASE cases[] = {
        { "paper_space.dxf", LOOP_CHOICE::LEFTMOST, {}, 40000.0,
          { "used 4 LINE; ignored 4 LINE in paper space;" } },
        { "layers.dxf", LOOP_CHOICE::LEFTMOST, {}, 10000.0,
          { "used 8 LINE; ignored 8 LINE on frozen or off layers;", "2 closed loops",
            "1 other closed loop left out (--loop outer would take the one of area 90000.000 sq mm)" } },
        // layer names are matched in any letter case
        { "layers.dxf", LOOP_CHOICE::LEFTMOST, { "outline" }, 90000.0,
          { "8 LINE on frozen or off layers", "4 LINE on other layers", "1 closed loop;" } },
        { "layers.dxf", LOOP_CHOICE::OUTER, {}, 90000.0,
          { "wrote the outer loop (the closed loop of largest area, --loop outer)" } },
        { "centre_line.dxf", LOOP_CHOICE::LEFTMOST, {}, 0.0,
          { "1 closed loop, 1 isolated line; wrote nothing: the leftmost edge is an isolated line "
            "(--loop outer would find an outline: a closed loop of area 62500.000 sq mm)" } },
        { "centre_line.dxf", LOOP_CHOICE::OUTER, {}, 62500.0, { "wrote the outer loop" } },
        // the circle touches the square: one part, whose outer boundary is the square
        { "square_circle.dxf", LOOP_CHOICE::LEFTMOST, {}, 40000.0,
          { "used 1 CIRCLE, 4 LINE", "1 closed loop; edges split where they meet or cross: 5 faces; "
                                     "wrote the outer boundary of the part through the leftmost edge" } },
        { "square_circle.dxf", LOOP_CHOICE::OUTER, {}, 40000.0, { "1 closed loop;" } },
        { "single_line.dxf", LOOP_CHOICE::OUTER, {}, 0.0,
          { "0 closed loops, 2 isolated lines; wrote nothing: no closed loop" } },
        // the block's circle lies furthest left
        { "block.dxf", LOOP_CHOICE::LEFTMOST, {}, M_PI,
          { "used 4 LINE, 1 CIRCLE from 1 INSERT, 1 LINE from 1 INSERT, 1 LWPOLYLINE from 1 INSERT; "
            "ignored nothing;" } },
        { "units_none.dxf", LOOP_CHOICE::LEFTMOST, {}, 1.0,
          { "; no unit declared ($INSUNITS absent), numbers taken as millimetres" } },
        { "spline_open.dxf", LOOP_CHOICE::LEFTMOST, {}, 26294.997890624974,
          { "used 1 LINE, 1 SPLINE; ignored nothing; 1 closed loop;" } },
        { "ellipse_half.dxf", LOOP_CHOICE::LEFTMOST, {}, 42474.332676534,
          { "used 1 ELLIPSE, 1 LINE;" } },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( std::string( c.file ) + ( c.loop == LOOP_CHOICE::OUTER ? " outer" : "" )
                      + ( c.layers.empty() ? "" : " layer " + c.layers[0] ) );
        const READ_BACK r = readBack( fixture( c.file ), false, c.loop, c.layers );
        ASSERT_TRUE( r.made ) << r.err;
        EXPECT_EQ( r.outline, c.area > 0.0 );
        // The tolerance is a share of the expected area and so is zero where no outline is
        // expected; the area must then be exactly 0.
        EXPECT_NEAR( r.area, c.area, 1e-3 * c.area );

        for( const char* part : c.summary )
            EXPECT_NE( r.summary.find( part ), std::string::npos ) << r.summary;
    }

    // a drawing without a declared unit read for an inch file is taken as inches
    const READ_BACK inch = readBack( fixture( "units_none.dxf" ), true, LOOP_CHOICE::LEFTMOST );
    EXPECT_NE( inch.summary.find( "numbers taken as inches" ), std::string::npos ) << inch.summary;
    // A square of side 1 taken as inches is 25.4 * 25.4 = 645.16 square millimetres. In the table
    // above, the same drawing read for a millimetre file has area 1.
    EXPECT_NEAR( inch.area, 25.4 * 25.4, 1e-6 );
    EXPECT_EQ( readBack( fixture( "units_inch.dxf" ), true, LOOP_CHOICE::LEFTMOST )
                       .summary.find( "no unit" ),
               std::string::npos );
}


// Closing an open chain changes what was drawn, so it has to be announced with the place and the
// length of the added edge. The middle case is a closed outline and must give no note at all. The
// lengths are in the unit of the output.
TEST( SketchliftOutlines, OpenChainClosedWithANote )
{
    struct CASE
    {
        const char* file;
        bool        inch;
        const char* note;
    };

    const CASE cases[] = {
        { "lw_open.dxf", false,
          "* SKETCHLIFT: the outline is open; it is closed by a straight edge from (0.000, "
          "10.000) to (0.000, 0.000), 10.000 mm long\n" },
        { "units_inch.dxf", true, "" },
        { "gap_002.dxf", true,
          "* SKETCHLIFT: the outline is open; it is closed by a straight edge from (0.000, "
          "0.002) to (0.000, 0.000), 0.002 in long\n" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.file );
        SKETCHLIFT converter;
        ASSERT_TRUE( converter.ReadDxfFile( fixture( c.file ) ) );
        std::ostringstream out;
        StderrCapture      err;
        EXPECT_TRUE( converter.WriteLoopRecords( out, c.inch ) );
        EXPECT_EQ( err.str(), c.note );
        // The first character of the note decides: it is the terminating zero when no note is
        // expected. The summary must count the same drawing as an open chain or as a closed loop
        // to match.
        EXPECT_NE( converter.Summary( c.inch ).find( *c.note ? "1 open chain" : "1 closed loop" ),
                   std::string::npos )
                << converter.Summary( c.inch );
    }
}


TEST( SketchliftCollect, ArcEndsFromExactAngles )
{
    // far from the centre a start angle cut to 1/10000 degree misses the end by 0.01
    SKETCHLIFT converter;
    // Cutting 12.345678 to 12.3456 loses 0.000078 degree, which at a radius of 10000 is about
    // 0.0136 along the arc. If the end were found from that start plus the sweep it would be off
    // by as much, so it is compared with the value worked out from the end angle itself.
    converter.addArc( DL_ArcData( 5, -3, 0, 10000, 12.345678, 100.0 ) );
    ASSERT_EQ( converter.GetEdgePool().size(), 1u );
    const IDF_EDGE* e = converter.GetEdgePool().front();
    const double    a1 = 100.0 * M_PI / 180.0;
    EXPECT_NEAR( e->end.x, 5 + 10000 * std::cos( a1 ), 1e-9 );
    EXPECT_NEAR( e->end.y, -3 + 10000 * std::sin( a1 ), 1e-9 );
    EXPECT_NEAR( e->angle, 100.0 - 12.345678, 1e-12 );
}


// With the normal (0, -0.6, 0.8) the plane's x axis stays the drawing's x axis and its y axis
// becomes (0, 0.8, 0.6). A point at y = 3 in the plane therefore lies at 3 * 0.8 = 2.4 when seen
// from above.
TEST( SketchliftCollect, TiltedPlanes )
{
    // a plane tilted about the x axis: seen from above its y shrinks to 0.8,
    // a line (world coordinates) stays as it is
    SKETCHLIFT converter;
    converter.setExtrusion( 0.0, -0.6, 0.8, 0.0 );
    converter.addPolyline( DL_PolylineData( 2, 0, 0, 0 ) );
    converter.addVertex( DL_VertexData( 4, 3, 0, 0 ) );
    converter.addVertex( DL_VertexData( 0, 3, 0, 0 ) );
    converter.endEntity();
    converter.addLine( DL_LineData( 4, 3, 0, 0, 3, 0 ) );

    ASSERT_EQ( converter.GetEdgePool().size(), 2u );
    const IDF_EDGE* projected = converter.GetEdgePool().front();
    EXPECT_NEAR( projected->start.x, 4.0, 1e-12 );
    EXPECT_NEAR( projected->start.y, 2.4, 1e-12 );
    EXPECT_NEAR( converter.GetEdgePool().back()->start.y, 3.0, 1e-12 );

    // the same plane at a height: its origin moves along the normal
    SKETCHLIFT raised;
    raised.setExtrusion( 0.0, -0.6, 0.8, 0.0 );
    // The height of 10 is measured along the normal, which moves the centre to y = -0.6 * 10 = -6.
    // The circle of radius 1 then covers 0.8 to either side of it.
    raised.addCircle( DL_CircleData( 0, 0, 10, 1 ) );
    ASSERT_FALSE( raised.GetEdgePool().empty() );
    // A tilted circle is an ellipse from above and is held as several edges. The extreme starts
    // among them stand for its extent, which is why the tolerance is wider than in the exact
    // checks above.
    double minY = 1e9, maxY = -1e9;

    for( const IDF_EDGE* edge : raised.GetEdgePool() )
    {
        minY = std::min( minY, edge->start.y );
        maxY = std::max( maxY, edge->start.y );
    }

    EXPECT_NEAR( minY, -6.0 - 0.8, 1e-3 );
    EXPECT_NEAR( maxY, -6.0 + 0.8, 1e-3 );
}


// ---------------------------------------------------------------------------
// Answers as options
// ---------------------------------------------------------------------------

TEST( SketchliftOptions, AnswersGivenAsOptions )
{
    // every answer given: no question, no help
    {
        // The standard input is empty, so a question asked in spite of the options would meet the
        // end of the input and fail the run. The output must be empty as well, which also rules
        // out the help text.
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, "",
                                    { "--dxf", fixture( "square_ccw.dxf" ), "--units", "mm",
                                      "--name", "GEOM 1", "--part", "P-1", "--height", "2",
                                      "--comment", "first", "--comment", "#second", "--output",
                                      "out.idf" } );
        EXPECT_EQ( run.status, 0 ) << run.err;
        EXPECT_EQ( run.out, "" );
        EXPECT_EQ( run.file( "out.idf" ), std::string( "# first\n#second\n.ELECTRICAL\n"
                                                       "\"GEOM 1\" \"P-1\" MM 2.000\n" )
                                                  + SQUARE_MM + ".END_ELECTRICAL\n" );
    }

    // some answers given: the others are asked as before; names in capitals
    {
        // The input holds just the four answers not given as options, in the order of the
        // questions. An empty --comment answers the comment question with no comment, so neither
        // its prompt nor an empty line in the input is expected. The capitals show that .DXF and
        // .IDF are recognised in either letter case.
        SCRATCH_DIR dir;
        std::filesystem::copy_file( fixture( "square_ccw.dxf" ), dir.path / "SQUARE.DXF" );
        const RUN run = runProgram( dir, "SQUARE.DXF\nP\n0.25\nPART.IDF\n",
                                    { "--units", "IN", "--name", "G", "--comment", "" } );
        EXPECT_EQ( run.status, 0 ) << run.err;
        EXPECT_EQ( run.out, "* DXF filename: * Part name: * Height: * File name (*.idf): " );
        EXPECT_EQ( run.file( "PART.IDF" ), ".ELECTRICAL\n\"G\" \"P\" THOU 250\n"
                                           "0 0 0 0\n0 10000 0 0\n0 10000 10000 0\n0 0 10000 0\n"
                                           "0 0 0 0\n.END_ELECTRICAL\n" );
    }

    // options after other arguments still count
    {
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, fixture( "square_ccw.dxf" ) + "\nG\nP\n2\nx.idf\n",
                                    { "anything", "--units", "mm", "--comment", "" } );
        EXPECT_EQ( run.status, 0 ) << run.err;
        EXPECT_EQ( run.out, "* DXF filename: * Geometry name: * Part name: * Height: "
                            "* File name (*.idf): " );
    }

    // the loop and the layers
    {
        // Joins the layer and loop options in a run of the program itself. The corner at (300,300)
        // belongs to the loop of area 90000, so finding it shows that the outline and not the
        // smaller loop was written.
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, "",
                                    { "--dxf", fixture( "layers.dxf" ), "--units", "mm", "--name",
                                      "G", "--part", "P", "--height", "1", "--comment", "",
                                      "--output", "out.idf", "--layer", "OUTLINE", "--loop",
                                      "outer" } );
        EXPECT_EQ( run.status, 0 ) << run.err;
        EXPECT_NE( run.file( "out.idf" ).find( "0 300.00000 300.00000 0\n" ), std::string::npos );
    }
}


// A wrong option is refused before any question is asked: status 2, the reason on standard error,
// nothing on standard output and no file. Status 2 keeps this apart from the 1 that a run failing
// later returns in the tests above.
TEST( SketchliftOptions, RefusedAndInformational )
{
    const std::string square = fixture( "square_ccw.dxf" );

    // a case's options, then the drawing
    auto drawn = [&square]( std::vector<std::string> aArgs )
    {
        aArgs.insert( aArgs.end(), { "--dxf", square } );
        return aArgs;
    };

    struct CASE
    {
        std::vector<std::string> args;
        int                      status;
        const char*              err; // part of the standard error text, or the whole standard output
        bool                     out;
    };

    const CASE cases[] = {
        { drawn( { "--units", "cm" } ), 2, "sketchlift: --units 'cm' refused: the unit must be mm or in (in any letter case)\n"
                                           "Try 'sketchlift --help' for the options.\n", false },
        { { "--dxf", "shape.txt" }, 2, "--dxf 'shape.txt' refused: the drawing's name must contain .dxf", false },
        { drawn( { "--height", "0.001" } ), 2, "--height '0.001' refused: the height must be a number greater than 0.001", false },
        { drawn( { "--height", "abc" } ), 2, "the height must be a number greater than 0.001", false },
        { drawn( { "--name", "a\"b" } ), 2, "--name 'a\"b' refused: geometry name may not contain quotation marks", false },
        { drawn( { "--part", "" } ), 2, "--part '' refused: part name may not be empty", false },
        { drawn( { "--output", "o.id" } ), 2, "the output file's name must contain .idf", false },
        { drawn( { "--output", "nodir/o.idf" } ), 2, "the output file's directory 'nodir' does not exist", false },
        { drawn( { "--loop", "middle" } ), 2, "--loop 'middle' refused: the loop is outer or leftmost", false },
        { drawn( { "--units", "mm", "--units", "mm" } ), 2, "option '--units' given twice", false },
        { drawn( { "--frobnicate" } ), 2, "unknown option '--frobnicate'", false },
        { drawn( { "--layer", "" } ), 2, "--layer '' refused: a layer has a name", false },
        { { "--dxf", square, "--units", "mm", "--name", "G", "--part", "P", "--height", "1", "--comment", "",
            "--output", "o.idf", "--dxf" },
          2, "option '--dxf' needs a value", false },
        { { "--version" }, 0, "sketchlift (idftools) " IDFTOOLS_VERSION "\n", true },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( testing::PrintToString( c.args ) );
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, "", c.args );
        EXPECT_EQ( run.status, c.status ) << run.err;

        if( c.out )
        {
            // For the informational options the text is the entire output, so it is compared as a
            // whole; for refusals a part is enough.
            EXPECT_EQ( run.out, c.err );
        }
        else
        {
            EXPECT_NE( run.err.find( c.err ), std::string::npos ) << run.err;
            EXPECT_EQ( run.out, "" );
        }

        EXPECT_EQ( run.written(), 0u );
    }

    // the help text, then every option
    for( const std::vector<std::string>& help :
         { std::vector<std::string>{ "--help" }, std::vector<std::string>{ "-h", "--units", "cm" } } )
    {
        SCOPED_TRACE( testing::PrintToString( help ) );
        SCRATCH_DIR  dir;
        const RUN run = runProgram( dir, "", help );
        EXPECT_EQ( run.status, 0 );
        EXPECT_EQ( run.out.compare( 0, std::string( HELP ).size(), HELP ), 0 ) << run.out;

        for( const char* option : { "--dxf FILE", "--units mm|in", "--name GEOMETRY", "--part PART",
                                    "--height LENGTH", "--comment TEXT", "--output FILE",
                                    "--layer NAME", "--loop leftmost|outer", "--version" } )
        {
            EXPECT_NE( run.out.find( option ), std::string::npos ) << option;
        }
    }
}


// ---------------------------------------------------------------------------
// The drawings of other writers
// ---------------------------------------------------------------------------

TEST( SketchliftCorpus, EveryDrawingReadsBack )
{
    // The drawings are optional. Without their directory the test is skipped, but a directory that
    // holds none of them fails at the end, so a wrong path does not look like success.
    const std::filesystem::path dir = std::filesystem::path( IDF_CORPUS ) / "dxf";

    if( !std::filesystem::is_directory( dir ) )
        GTEST_SKIP() << "no drawings of other writers at " << dir;

    size_t                   drawings = 0;
    std::vector<std::string> files;

    for( const auto& entry : std::filesystem::directory_iterator( dir ) )
    {
        if( entry.path().extension() != ".dxf" )
            continue;

        ++drawings;

        // Four runs per drawing, with either loop choice and either unit. A drawing need not yield
        // an outline, but it must always be handled without an error and with a summary.
        for( LOOP_CHOICE loop : { LOOP_CHOICE::LEFTMOST, LOOP_CHOICE::OUTER } )
        {
            for( bool inch : { false, true } )
            {
                SCOPED_TRACE( entry.path().filename().string() + ( inch ? " in" : " mm" )
                              + ( loop == LOOP_CHOICE::OUTER ? " outer" : "" ) );
                const READ_BACK r = readBack( entry.path().string(), inch, loop );
                ASSERT_TRUE( r.made ) << r.err;
                EXPECT_EQ( r.error, "" );
                EXPECT_NE( r.summary.find( "sketchlift: used " ), std::string::npos );

                if( r.outline )
                {
                    // within 0.1 %, and within what the written numbers can hold: a
                    // thousandth of an inch, a thousandth of a millimetre, along the outline
                    const double resolution = inch ? 0.0254 : 0.001;
                    EXPECT_NEAR( r.area, r.drawnArea, 1e-3 * r.drawnArea + resolution * r.perimeter )
                            << r.summary;
                    const auto ends = firstAndLastPoint( r.text );
                    EXPECT_EQ( ends.first, ends.second );
                    // boardmesh splits no arc into more than 65,536 segments; the
                    // arcs of 40 m radius in this 300 m drawing would need more
                    if( entry.path().filename() != "ezdxf-closed-loop-with-arcs.dxf" )
                        files.push_back( r.text );
                }
            }
        }
    }

    EXPECT_GT( drawings, 0u );
    expectDrawnOnABoard( files );
}


// ---------------------------------------------------------------------------
// Drawings as people draw them: junctions, frames, placement, blocks, loops
// without area
// ---------------------------------------------------------------------------

namespace
{
// DXF text is made of pairs of lines, a group code and its value. Code 0 names the entity, 8 its
// layer, 10 and 20 give the start, 11 and 21 the end. Seventeen significant digits bring a double
// back unchanged, so the drawing holds exactly the numbers the test names.
std::string dxfLine( double x1, double y1, double x2, double y2 )
{
    return CONSOLE_DIALOG::Format( "0\nLINE\n8\n0\n10\n%.17g\n20\n%.17g\n11\n%.17g\n21\n%.17g\n", x1, y1, x2, y2 );
}

// Codes 10 and 20 give the centre and 40 the radius.
std::string dxfCircle( double cx, double cy, double r )
{
    return CONSOLE_DIALOG::Format( "0\nCIRCLE\n8\n0\n10\n%.17g\n20\n%.17g\n40\n%.17g\n", cx, cy, r );
}

// Like a circle, with codes 50 and 51 for the start and end angles in degrees, counter-clockwise.
// An arc from 0 to 180 is the upper half.
std::string dxfArc( double cx, double cy, double r, double a1, double a2 )
{
    return CONSOLE_DIALOG::Format( "0\nARC\n8\n0\n10\n%.17g\n20\n%.17g\n40\n%.17g\n50\n%.17g\n51\n%.17g\n",
                                   cx, cy, r, a1, a2 );
}

// A drawing of these entities in millimetres, written to aDir/aName; its path.
std::string drawing( const SCRATCH_DIR& aDir, const std::string& aName, const std::vector<std::string>& aEntities )
{
    // The header sets $INSUNITS to 4, millimetres, so no note about an undeclared unit gets into
    // the summaries. The entities are joined without separators; each must end with its own line
    // break or the pairs of lines would slip out of step.
    std::string text = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";

    for( const std::string& e : aEntities )
        text += e;

    WriteText( aDir.path / aName, text + "0\nENDSEC\n0\nEOF\n" );
    return ( aDir.path / aName ).string();
}

// The numbers of the first loop record of an outline file.
std::string firstRecord( const std::string& aText )
{
    // The height of 1.0 that readBack answers is written as "MM 1.000" at the end of the line
    // before the loop. The search text has 9 characters including its line break, hence the 9 in
    // the offsets. An inch file has no such text and gives an empty string.
    const std::string::size_type header = aText.find( "MM 1.000\n" );
    return header == std::string::npos ? std::string()
                                       : aText.substr( header + 9, aText.find( '\n', header + 9 ) - header - 9 );
}

// Gives readBack a setup function that picks a point. The coordinates are captured by value
// because the function is called after this one has returned.
auto picking( double aX, double aY )
{
    return [aX, aY]( SKETCHLIFT& aConverter ) { aConverter.SetPick( IDF_COORD( aX, aY ) ); };
}
} // namespace


// Where edges cross or end on one another, following them from end to end could turn into an inner
// cell. These drawings are cut at their junctions into faces, and the outline has to be the
// outside of the whole connected part.
TEST( SketchliftFaces, WhereEdgesMeetTheOutlineIsTheOuterBoundary )
{
    SCRATCH_DIR  dir;
    const double r = 10.0;
    // The area shared by two circles of radius r whose centres lie d apart is 2 r² acos(d / 2r) -
    // (d / 2) sqrt(4 r² - d²). With r = 10 and d = 10 that is 209.44 - 86.60 = 122.84, and the
    // union of both circles is 628.32 - 122.84 = 505.48.
    const double lens = 2.0 * r * r * std::acos( 0.5 ) - 5.0 * std::sqrt( 4.0 * r * r - 100.0 );

    struct CASE
    {
        const char* what;
        std::string path;
        LOOP_CHOICE loop;
        double      area;
        const char* summary;
    };

    // The number of edges in the summary matters as much as the area. In the half disc, the radius
    // line cuts the arc at (0,10) and the base at (0,0), yet the outline has two edges: pieces of
    // one arc or one line that follow each other are joined again. The generated drawings are
    // written to the scratch directory while this table is built, so that has to exist first.
    const CASE cases[] = {
        // today's chaining gave a 6 of 25 mm2 inner face
        { "a nut's front view", fixture( "nut_t.dxf" ), LOOP_CHOICE::LEFTMOST, 25.0,
          "1 closed loop; edges split where they meet or cross: 3 faces; wrote the outer boundary of "
          "the part through the leftmost edge (4 edges, area 25.000 sq mm)" },
        { "a nut's front view", fixture( "nut_t.dxf" ), LOOP_CHOICE::OUTER, 25.0,
          "wrote the outer boundary of the largest part (--loop outer) (4 edges" },
        // sides running past the corners, a row line ending on both sides, key holes
        { "a plate", fixture( "plate_t.dxf" ), LOOP_CHOICE::LEFTMOST, 6000.0,
          "3 closed loops; edges split where they meet or cross: 4 faces; wrote the outer boundary of "
          "the part through the leftmost edge (4 edges, area 6000.000 sq mm); 2 other closed loops left out" },
        { "a plate", fixture( "plate_t.dxf" ), LOOP_CHOICE::OUTER, 6000.0, "(4 edges, area 6000.000" },
        // two crossing circles: their union, drawn by two arcs
        { "crossing circles",
          drawing( dir, "venn.dxf", { dxfCircle( 0, 0, r ), dxfCircle( 10, 0, r ) } ), LOOP_CHOICE::LEFTMOST,
          2.0 * M_PI * r * r - lens, "3 faces; wrote the outer boundary of the part through the leftmost edge (2 edges" },
        // a line from the centre ending on the middle of an arc
        { "a half disc with a radius drawn",
          drawing( dir, "half.dxf", { dxfArc( 0, 0, 10, 0, 180 ), dxfLine( -10, 0, 10, 0 ), dxfLine( 0, 0, 0, 10 ) } ),
          LOOP_CHOICE::LEFTMOST, M_PI * 50.0, "2 faces; wrote the outer boundary of the part through the leftmost edge (2 edges" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( std::string( c.what ) + ( c.loop == LOOP_CHOICE::OUTER ? " (outer)" : "" ) );
        const READ_BACK back = readBack( c.path, false, c.loop );
        ASSERT_TRUE( back.outline ) << back.summary << back.err;
        ASSERT_EQ( back.error, "" ) << back.text;
        EXPECT_NEAR( back.area, c.area, 1e-4 * c.area ) << back.text;
        EXPECT_NE( back.summary.find( c.summary ), std::string::npos ) << back.summary;
    }
}


// A picked point selects a cell of the drawing instead of a whole part. Circles that cross give
// three cells, and which one is written depends on the point alone, whatever the loop choice would
// have taken.
TEST( SketchliftFaces, PickTakesTheSmallestFaceAroundThePoint )
{
    SCRATCH_DIR  dir;
    const std::string venn = drawing( dir, "venn.dxf", { dxfCircle( 0, 0, 10 ), dxfCircle( 10, 0, 10 ) } );
    const double      lens = 200.0 * std::acos( 0.5 ) - 5.0 * std::sqrt( 300.0 );

    struct CASE
    {
        std::string path;
        double      x, y;
        double      area; // 0: nothing written
        const char* summary;
    };

    // In frame_part.dxf the sheet of 297 x 210 is 62370; the title block in its corner takes 3880
    // and leaves 58490 for the face around it. The part of area 200 standing free in that face is
    // not subtracted, nor is the hole of radius 2 from the part, since an outline is one loop. A
    // point outside, or on an edge where two faces have equal claim, gives nothing.
    const CASE cases[] = {
        // the part inside a sheet frame, its hole named
        { fixture( "frame_part.dxf" ), 105, 102, 200.0,
          "wrote the face around (105.000, 102.000) (4 edges, area 200.000 sq mm); faces around it: 1 beside "
          "it (area 58490.000), 1 part inside it" },
        { fixture( "frame_part.dxf" ), 110, 105, 4.0 * M_PI, "faces around it: 1 beside it (area 200.000)" },
        // the title block, in the frame's corner
        { fixture( "frame_part.dxf" ), 250, 20, 3880.0, "1 beside it (area 58490.000), the outside" },
        { fixture( "frame_part.dxf" ), 150, 150, 297.0 * 210.0 - 3880.0, "" },
        { fixture( "frame_part.dxf" ), 400, 20, 0.0, "wrote nothing: the point (400.000, 20.000) lies outside every loop" },
        { fixture( "frame_part.dxf" ), 100, 105, 0.0, "lies on an edge, between faces" },
        // the lens where two circles cross, and what is left of one of them
        { venn, 5, 0, lens, "faces around it: 2 beside it" },
        { venn, -5, 0, M_PI * 100.0 - lens, "(2 edges" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.path + " at " + std::to_string( c.x ) + "," + std::to_string( c.y ) );
        const READ_BACK back = readBack( c.path, false, LOOP_CHOICE::LEFTMOST, {}, picking( c.x, c.y ) );
        EXPECT_EQ( back.outline, c.area > 0.0 ) << back.summary;
        EXPECT_EQ( back.error, "" ) << back.text;
        // Where nothing is expected, the tolerance is zero as well and the area must be exactly 0.
        EXPECT_NEAR( back.area, c.area, 1e-4 * c.area ) << back.text;
        EXPECT_NE( back.summary.find( c.summary ), std::string::npos ) << back.summary;
    }

    // the point is in drawing units: a drawing in inches is picked in inches
    const std::string inches = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n1\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
                               + dxfCircle( 0, 0, 1 ) + dxfCircle( 3, 0, 1 ) + "0\nENDSEC\n0\nEOF\n";
    // This drawing has a header of its own because drawing() declares millimetres. The pick (3,0)
    // is in inches and finds the second circle; taken as millimetres it would fall into the first,
    // whose radius is 25.4 mm. The record then shows the centre at 3 * 25.4 = 76.2.
    WriteText( dir.path / "in.dxf", inches );
    const READ_BACK inch = readBack( ( dir.path / "in.dxf" ).string(), false, LOOP_CHOICE::LEFTMOST, {},
                                     picking( 3, 0 ) );
    EXPECT_NEAR( inch.area, M_PI * 25.4 * 25.4, 1e-3 ) << inch.summary;
    EXPECT_EQ( firstRecord( inch.text ), "0 76.200 0.000 0" );
}


// The part's box runs from (120,80) to (130,100). Its centre is (125,90), so moving that to the
// origin puts the first corner at (-5,-10); with the point (120,100) as the origin the same corner
// comes to (0,-20). The shape and its area stay as they are.
TEST( SketchliftOrigin, TheNamedPointBecomesTheOrigin )
{
    using MODE = SKETCHLIFT_ORIGIN::MODE;

    struct CASE
    {
        SKETCHLIFT_ORIGIN origin;
        const char*       first;   // the first loop record
        // The nearest corner lies sqrt(120² + 80²) = 144.222 from the origin, far more than the
        // part's longer side of 20. Once the part has been moved, the distance is small and the
        // warning must be gone.
        bool              warning; // that the outline lies far from the origin
        const char*       summary;
    };

    // a 10 x 20 part drawn at (120, 80)
    const CASE cases[] = {
        { { MODE::KEEP, 0, 0 }, "0 120.000 80.000 0", true, "(4 edges, area 200.000 sq mm)" },
        { { MODE::CENTRE, 0, 0 }, "0 -5.000 -10.000 0", false,
          "; moved by (-125.000, -90.000) mm to put the centre of its box at the origin" },
        { { MODE::LOWER_LEFT, 0, 0 }, "0 0.000 0.000 0", false, "the lower left corner of its box" },
        { { MODE::POINT, 120, 100 }, "0 0.000 -20.000 0", false, "the point (120.000, 100.000)" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.first );
        const READ_BACK back = readBack( fixture( "offset_part.dxf" ), false, LOOP_CHOICE::LEFTMOST, {},
                                         [&c]( SKETCHLIFT& aConverter ) { aConverter.SetOrigin( c.origin ); } );
        ASSERT_TRUE( back.outline );
        EXPECT_EQ( firstRecord( back.text ), c.first );
        EXPECT_NEAR( back.area, 200.0, 1e-9 );
        // Compares whether the warning was found with whether it was expected, so a needless
        // warning fails just as an absent one does.
        EXPECT_EQ( back.err.find( "144.222 mm from the drawing's origin, further than its own size (20.000 mm)" )
                           != std::string::npos,
                   c.warning )
                << back.err;
        EXPECT_NE( back.summary.find( c.summary ), std::string::npos ) << back.summary;
    }

    // a part around the origin, or near it, gets no warning
    for( const char* file : { "square_ccw.dxf", "arc_wrap.dxf" } )
    {
        const READ_BACK near = readBack( fixture( file ), false, LOOP_CHOICE::LEFTMOST );
        EXPECT_EQ( near.err.find( "from the drawing's origin" ), std::string::npos ) << file << near.err;
    }
}


TEST( SketchliftBlocks, InsertsArePlacedScaledTurnedAndRepeated )
{
    // PAD: 10 x 10 about its base point (5, 5), at (100, 50), scaled 2 x 3,
    // turned 30 degrees, 3 columns 40 apart and 2 rows 50 apart
    const double a = 30.0 * M_PI / 180.0;

    // Each copy is found by picking its own insertion point, which lies in the middle of the pad
    // because the base point is the pad's centre. One wrongly placed copy therefore fails under
    // its own column and row.
    for( int row = 0; row < 2; ++row )
    {
        for( int col = 0; col < 3; ++col )
        {
            // The spacing of columns and rows turns with the insert but is not scaled by it.
            // Column 1 of row 0 lies 40 along the turned x axis: 100 + 34.641 = 134.641 and 50 +
            // 20 = 70.
            const double x = 100.0 + std::cos( a ) * col * 40.0 - std::sin( a ) * row * 50.0;
            const double y = 50.0 + std::sin( a ) * col * 40.0 + std::cos( a ) * row * 50.0;
            SCOPED_TRACE( "copy " + std::to_string( col ) + "," + std::to_string( row ) );
            const READ_BACK back = readBack( fixture( "blocks_placed.dxf" ), false, LOOP_CHOICE::LEFTMOST, {},
                                             picking( x, y ) );
            ASSERT_TRUE( back.outline ) << back.summary;
            // the first two records have three decimals, as ever
            EXPECT_NEAR( back.area, 600.0, 0.05 ) << back.text;

            // its corners at the turned, scaled offsets of the pad's corners
            EXPECT_NE( back.text.find( CONSOLE_DIALOG::Format( "%.3f %.3f",
                                                               x + std::cos( a ) * -10.0 - std::sin( a ) * -15.0,
                                                               y + std::sin( a ) * -10.0 + std::cos( a ) * -15.0 ) ),
                       std::string::npos )
                    << back.text;
        }
    }

    // a D placed mirrored by a block that is itself placed at twice the size:
    // leftmost, its arc still bulging outward
    const READ_BACK d = readBack( fixture( "blocks_placed.dxf" ), false, LOOP_CHOICE::LEFTMOST );
    ASSERT_TRUE( d.outline );
    EXPECT_EQ( d.error, "" );
    // The D is a 10 x 10 square with a half circle of radius 5, 100 + 12.5 pi. At twice the size
    // its area is four times that, about 557.08. If mirroring had not reversed the arc, the half
    // circle would be taken away instead of added.
    EXPECT_NEAR( d.area, 4.0 * ( 100.0 + M_PI * 12.5 ), 1e-3 ) << d.text;
    // Six pads of four lines and the three lines of the D make 27.
    EXPECT_NE( d.summary.find( "used 1 ARC from 1 INSERT, 27 LINE from 2 INSERT; ignored nothing;" ),
               std::string::npos )
            << d.summary;

    // without blocks: the INSERTs are ignored, as they always were
    const READ_BACK none = readBack( fixture( "blocks_placed.dxf" ), false, LOOP_CHOICE::LEFTMOST, {},
                                     []( SKETCHLIFT& aConverter ) { aConverter.SetBlocks( BLOCKS::IGNORE ); } );
    EXPECT_FALSE( none.outline );
    EXPECT_NE( none.summary.find( "used nothing; ignored 2 INSERT;" ), std::string::npos ) << none.summary;

    // a block that places itself ends, and one the drawing lacks is named
    SCRATCH_DIR       dir;
    // Codes 70 and 71 ask for two columns and two rows, 44 and 45 for their spacing. The block
    // contains this same insert, so each level of nesting multiplies the copies by four and would
    // go on without end.
    const std::string insert = "0\nINSERT\n8\n0\n2\nSELF\n10\n0\n20\n0\n70\n2\n71\n2\n44\n1\n45\n1\n";
    WriteText( dir.path / "self.dxf", "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nSELF\n70\n0\n10\n0\n20\n0\n"
                                              + dxfLine( 0, 0, 1, 0 ) + insert + "0\nENDBLK\n8\n0\n0\nENDSEC\n"
                                              "0\nSECTION\n2\nENTITIES\n" + insert
                                              + "0\nINSERT\n8\n0\n2\nNONE\n10\n0\n20\n0\n0\nENDSEC\n0\nEOF\n" );
    SKETCHLIFT self;
    ASSERT_TRUE( self.ReadDxfFile( ( dir.path / "self.dxf" ).string() ) );
    // The upper bound shows that the expansion stops. More than 4 edges show that it still went
    // below the first level, where the four copies have one line each.
    EXPECT_LE( self.GetEdgePool().size(), 2000000u );
    EXPECT_GT( self.GetEdgePool().size(), 4u );
    EXPECT_NE( self.Summary( false ).find( "1 INSERT of blocks the drawing does not define" ), std::string::npos )
            << self.Summary( false );
}


// A chain can close and still enclose nothing. Such a loop must not be written as an outline, and
// the summary has to say why and name a better choice where there is one. Entities that cannot be
// used are counted by kind and reason, while the rest of the drawing still gives its outline.
TEST( SketchliftOutlines, NoLoopWithoutArea )
{
    struct CASE
    {
        const char* file;
        LOOP_CHOICE loop;
        double      area; // of the outline written; 0 for none
        const char* summary;
    };

    const CASE cases[] = {
        // a straight open spline, closed by its chord, encloses nothing
        { "spline_zero.dxf", LOOP_CHOICE::LEFTMOST, 0.0,
          "1 closed loop, 1 open chain; wrote nothing: the loop through the leftmost edge encloses no area "
          "(area 0.000 sq mm) (--loop outer would take the closed loop of area 100.000 sq mm)" },
        { "spline_zero.dxf", LOOP_CHOICE::OUTER, 100.0, "wrote the outer loop" },
        // a polyline of one vertex is a point, counted
        { "one_vertex.dxf", LOOP_CHOICE::LEFTMOST, 100.0,
          "used 4 LINE; ignored 1 LWPOLYLINE of one vertex (a point); 1 closed loop; wrote the loop" },
        // impossible circles and numbers: refused by entity, never written
        { "bad_numbers.dxf", LOOP_CHOICE::LEFTMOST, 100.0,
          "used 4 LINE; ignored 1 ARC with a number that is not finite, 1 CIRCLE with a number that is not "
          "finite, 1 LINE with a number that is not finite, 1 CIRCLE with a radius below the resolution; "
          "1 closed loop; wrote the loop" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.file );
        const READ_BACK back = readBack( fixture( c.file ), false, c.loop );
        EXPECT_EQ( back.outline, c.area > 0.0 ) << back.text;
        EXPECT_NEAR( back.area, c.area, 1e-6 );
        EXPECT_NE( back.summary.find( c.summary ), std::string::npos ) << back.summary;
    }

    // a loop narrower than the resolution of an inch file (0.001 in): a
    // sliver of 0.01 x 20 mm; in millimetres it is an outline
    SCRATCH_DIR       dir;
    const std::string sliver = drawing( dir, "sliver.dxf",
                                        { dxfLine( 0, 0, 20, 0 ), dxfLine( 20, 0, 20, 0.01 ),
                                          dxfLine( 20, 0.01, 0, 0.01 ), dxfLine( 0, 0.01, 0, 0 ) } );
    // The strip is 0.01 mm wide, about 0.0004 inch, which is 0 in whole thousandths, so its long
    // sides would fall on one another. In millimetres three decimals are enough to hold 0.01, and
    // the area of 20 * 0.01 = 0.2 survives.
    const READ_BACK thin = readBack( sliver, true, LOOP_CHOICE::LEFTMOST );
    EXPECT_FALSE( thin.outline );
    EXPECT_NE( thin.summary.find( "0 closed loops, 1 loop without area; wrote nothing: the loop through the "
                                  "leftmost edge encloses no area (area 0.000 sq in)" ),
               std::string::npos )
            << thin.summary;
    EXPECT_NEAR( readBack( sliver, false, LOOP_CHOICE::LEFTMOST ).area, 0.2, 1e-9 );
}


// SketchliftDrawingRefusal judges a file by its content before it is read as a drawing and returns
// the reason, or an empty string if the file is acceptable. Some of these files are plain mistakes
// of naming, others are real drawings with a harmless peculiarity that must get through.
TEST( SketchliftDrawing, RefusedWhenNamedWithTheReason )
{
    SCRATCH_DIR dir;
    WriteText( dir.path / "text.dxf", "# a list\nof things\n" );
    // The length is given because the text contains a zero byte, at which a plain string constant
    // would end. The same goes for the 22 bytes of the binary header below.
    WriteText( dir.path / "nul.dxf", std::string( "0\0SECTION\n", 10 ) );
    WriteText( dir.path / "empty.dxf", "" );
    WriteText( dir.path / "binary.dxf", std::string( "AutoCAD Binary DXF\r\n\x1a\0", 22 ) );
    WriteText( dir.path / "number.dxf", "42\n" );
    WriteText( dir.path / "long.dxf", "0\nSECTION\n2\n" + std::string( ( 1 << 20 ) + 1, 'x' ) );
    // A UTF-8 byte order mark before the first group code, and in the next file blank lines before
    // it. Both stand in front of an otherwise ordinary drawing and have to be skipped.
    WriteText( dir.path / "bom.dxf", "\xef\xbb\xbf" + ReadText( fixture( "square_ccw.dxf" ) ) );
    WriteText( dir.path / "blank.dxf", "\n  \n" + ReadText( fixture( "square_ccw.dxf" ) ) );
    std::filesystem::create_directory( dir.path / "dir.dxf" );

    struct CASE
    {
        const char* name;
        const char* refusal; // after the quoted name; empty: taken
    };

    const CASE cases[] = {
        { "missing.dxf", "cannot open '" },
        { "dir.dxf", "is a directory" },
        { "text.dxf", "is not a DXF file: it begins with '# a list', not a group code" },
        { "nul.dxf", "is not a DXF file: its first line is not text" },
        { "empty.dxf", "is not a DXF file: it is empty" },
        { "binary.dxf", "a binary DXF (save the drawing as ASCII DXF)" },
        { "number.dxf", "is not a DXF file: it has no SECTION" },
        { "long.dxf", "long.dxf' has a line longer than 1048576 bytes (line 4, from byte 12); the drawing is not read" },
        { "bom.dxf", "" },
        { "blank.dxf", "" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        const std::string why = SketchliftDrawingRefusal( ( dir.path / c.name ).string() );

        if( *c.refusal == '\0' )
        {
            EXPECT_EQ( why, "" );
        }
        else
        {
            EXPECT_NE( why.find( c.refusal ), std::string::npos ) << why;
        }

        // a message never quotes more than a few hundred bytes
        EXPECT_LT( why.size(), 600u );
    }

    // Passing the check is not enough: the reader itself must also get past the byte order mark
    // and find the four edges of the square.
    SKETCHLIFT bom;
    ASSERT_TRUE( bom.ReadDxfFile( ( dir.path / "bom.dxf" ).string() ) ) << bom.ReadError();
    EXPECT_EQ( bom.GetEdgePool().size(), 4u );
}


// Names from the user are quoted in messages, so bytes that are not valid UTF-8 and control
// characters such as a line break are shown as \x and two hex digits. A message then stays on one
// line and remains readable text. Names longer than 200 bytes are cut there and marked with three
// dots.
TEST( SketchliftDrawing, NamesShownAsTheirBytes )
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain.dxf", "'plain.dxf'" },
        { "\xff.dxf", "'\\xff.dxf'" },
        { "caf\xc3\xa9.dxf", "'caf\xc3\xa9.dxf'" }, // UTF-8 stays text
        { "\xc3.dxf", "'\\xc3.dxf'" },              // a sequence cut short does not
        { "\xed\xa0\x80", "'\\xed\\xa0\\x80'" },    // nor a surrogate
        { "a\nb", "'a\\x0ab'" },
        { std::string( 1000, 'n' ), "'" + std::string( 200, 'n' ) + "...'" },
    };

    for( const auto& [text, shown] : cases )
        EXPECT_EQ( SketchliftShown( text ), shown );
}


// Calls the option parser directly, so the parsed values can be examined and not merely the
// program's reaction to them. RUN means that the options were accepted and USAGE that they were
// refused with a message.
TEST( SketchliftOptions, PickOriginAndBlocks )
{
    struct CASE
    {
        std::vector<std::string> args;
        SKETCHLIFT_COMMAND       result;
        const char*              err;
    };

    const CASE cases[] = {
        { { "--pick", "12.5,-3" }, SKETCHLIFT_COMMAND::RUN, "" },
        { { "--pick", "12.5" }, SKETCHLIFT_COMMAND::USAGE, "--pick '12.5' refused: the point is X,Y (two numbers)" },
        { { "--pick", "1,2x" }, SKETCHLIFT_COMMAND::USAGE, "refused" },
        { { "--pick", "nan,1" }, SKETCHLIFT_COMMAND::USAGE, "refused" },
        { { "--origin", "centre" }, SKETCHLIFT_COMMAND::RUN, "" },
        { { "--origin", "3,4" }, SKETCHLIFT_COMMAND::RUN, "" },
        { { "--origin", "middle" }, SKETCHLIFT_COMMAND::USAGE,
          "--origin 'middle' refused: the origin is keep, centre, lower-left or X,Y" },
        { { "--no-blocks" }, SKETCHLIFT_COMMAND::RUN, "" },
        { { "--dxf", "missing.dxf" }, SKETCHLIFT_COMMAND::USAGE,
          "--dxf 'missing.dxf' refused: cannot open 'missing.dxf': No such file or directory" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.args[0] + ( c.args.size() > 1 ? " " + c.args[1] : "" ) );
        // The first entry stands for the program's name, as in main. The list is complete before
        // pointers into it are taken, since growing it could move the strings and leave the
        // pointers invalid.
        std::vector<std::string> args = { "sketchlift" };
        args.insert( args.end(), c.args.begin(), c.args.end() );
        std::vector<char*> argv;

        for( std::string& a : args )
            argv.push_back( a.data() );

        // The closing null pointer is part of the convention for argv and is not counted in the
        // number of arguments.
        argv.push_back( nullptr );
        SKETCHLIFT_OPTIONS options;
        std::ostringstream err;
        EXPECT_EQ( ParseSketchliftOptions( static_cast<int>( args.size() ), argv.data(), options, err ), c.result );
        EXPECT_NE( err.str().find( c.err ), std::string::npos ) << err.str();

        if( c.args[0] == "--pick" && c.result == SKETCHLIFT_COMMAND::RUN )
        {
            // Checked with ASSERT because the lines below look into the optional. The numbers 12.5
            // and -3 are exact in binary, so plain equality is enough.
            ASSERT_TRUE( options.pick );
            EXPECT_EQ( options.pick->x, 12.5 );
            EXPECT_EQ( options.pick->y, -3.0 );
        }

        // The second argument is looked at after the first has matched. Each --origin case has
        // one, whereas --no-blocks stands alone.
        if( c.args[0] == "--origin" && c.args[1] == "3,4" )
        {
            EXPECT_EQ( options.origin.mode, SKETCHLIFT_ORIGIN::MODE::POINT );
            EXPECT_EQ( options.origin.y, 4.0 );
        }

        if( c.args[0] == "--no-blocks" )
        {
            EXPECT_EQ( options.blocks, BLOCKS::IGNORE );
        }
    }
}
