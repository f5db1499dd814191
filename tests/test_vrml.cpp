// Planar layer: contour building, tessellation and the point and index writers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mesh_check.h"
#include "number_cases.h"
#include "planar_contours.h"
#include "vrml_lists.h"

namespace
{

// Written out because standard C++ defines no pi macro. Expected angles, chords and areas are
// worked out from it and compared with the layer's own to tolerances as tight as 1e-12, so
// shortening the literal would make correct results fail.
const double PI = 3.14159265358979323846;

// Plain coordinate pair held by value, so points read back from a layer can be kept and compared
// without going through the layer's vertex pointers again.
struct PT
{
    double x;
    double y;
};

int addPolygon( PLANAR_LAYER& aLayer, const std::vector<PT>& aPoints,
                PLATING aPlating = PLATING::UNPLATED )
{
    int c = aLayer.CreateContour( aPlating );

    for( const PT& p : aPoints )
        EXPECT_TRUE( aLayer.AddVertex( c, p.x, p.y ) );

    return c;
}

// The corners start at (aX, aY) and run counter-clockwise unless aClockwise is set. Direction
// matters to the callers, since the layer takes counter-clockwise contours as solids and clockwise
// ones as holes.
std::vector<PT> square( double aX, double aY, double aSide, bool aClockwise = false )
{
    std::vector<PT> pts = { { aX, aY }, { aX + aSide, aY }, { aX + aSide, aY + aSide },
                            { aX, aY + aSide } };

    // Exchanging the second and fourth corners reverses the direction but keeps the starting
    // corner. For square( 4, 4, 2, true ) the order becomes (4,4), (4,6), (6,6), (6,4).
    if( aClockwise )
        std::swap( pts[1], pts[3] );

    return pts;
}

std::vector<PT> contourPoints( PLANAR_LAYER& aLayer, int aContour )
{
    std::vector<PT>         pts;
    const std::vector<int>* c = aLayer.GetContour( aContour );

    if( !c )
        return pts;

    for( int i : *c )
    {
        LAYER_VERTEX* v = aLayer.GetVertexByIndex( i );
        pts.push_back( { v->x, v->y } );
    }

    return pts;
}

// Shoelace sum: positive for counter-clockwise, negative for clockwise, zero for a flat or empty
// list. The unit square from (0,0) gives the terms 0, 1, 1, 0, so 2 / 2 = 1.
double signedArea( const std::vector<PT>& aPts )
{
    double a = 0.0;

    for( size_t i = 0; i < aPts.size(); ++i )
    {
        const PT& p = aPts[i];
        // The modulo joins the last point to the first. With an empty list the loop body never
        // runs, so there is no division by zero.
        const PT& q = aPts[( i + 1 ) % aPts.size()];
        a += p.x * q.y - q.x * p.y;
    }

    return a / 2.0;
}

// Coordinates of the output vertices, read back through the planar writer.
std::vector<PT> outputPoints( PLANAR_LAYER& aLayer )
{
    std::ostringstream os;
    std::string error;
    EXPECT_TRUE( WriteVertices( aLayer, 0.0, os, 12, &error ) ) << error;

    std::string text = os.str();

    for( char& ch : text )
    {
        if( ch == ',' )
            ch = ' ';
    }

    std::istringstream is( text );
    std::vector<PT>    pts;
    double             x, y, z;

    while( is >> x >> y >> z )
        pts.push_back( { x, y } );

    EXPECT_EQ( pts.size(), aLayer.GetOutputMap().size() );
    return pts;
}

// No triangle may be clockwise (GLU may deliver flat ones); returns the total area.
double triangleArea( PLANAR_LAYER& aLayer )
{
    std::vector<PT> pts = outputPoints( aLayer );
    double          total = 0.0;

    for( const LAYER_TRIANGLE& t : aLayer.GetTriangles() )
    {
        double a = signedArea( { pts.at( t.i1 ), pts.at( t.i2 ), pts.at( t.i3 ) } );
        EXPECT_GT( a, -1e-9 );
        total += a;
    }

    return total;
}

// Reads an index list as plain integers, with the -1 terminators kept in the result for faces() to
// split on. Reading stops at the first thing that is not an integer.
std::vector<long long> numbers( const std::string& aText )
{
    std::string text = aText;

    for( char& ch : text )
    {
        if( ch == ',' )
            ch = ' ';
    }

    std::istringstream     is( text );
    std::vector<long long> out;
    long long              n;

    while( is >> n )
        out.push_back( n );

    return out;
}

// Groups of a -1 terminated index list.
std::vector<std::vector<long long>> faces( const std::string& aText )
{
    // One group is open from the start, and each -1 closes it by opening the next. "0, 1, 2, -1"
    // gives { 0, 1, 2 } and an empty group; that last one proves the terminator was there and is
    // then removed. Empty text therefore counts as no faces.
    std::vector<std::vector<long long>> out( 1 );

    for( long long n : numbers( aText ) )
    {
        if( n == -1 )
            out.emplace_back();
        else
            out.back().push_back( n );
    }

    EXPECT_TRUE( out.back().empty() ) << "index list does not end with -1";
    out.pop_back();
    return out;
}

// A 10 x 10 square with a 2 x 2 square hole in its middle.
void squareWithSquareHole( PLANAR_LAYER& aLayer )
{
    addPolygon( aLayer, square( 0, 0, 10 ) );
    addPolygon( aLayer, square( 4, 4, 2, true ) );
}

} // namespace

// ---------------------------------------------------------------------------
// Contours and arcs
// ---------------------------------------------------------------------------

TEST( VrmlContours, CircleVertexCounts )
{
    struct CASE
    {
        double radius;
        size_t count;
    };

    for( const CASE& tc : { CASE{ 1.0, 32 }, CASE{ 0.05, 6 }, CASE{ 10.0, 126 } } )
    {
        SCOPED_TRACE( tc.radius );
        PLANAR_LAYER layer;
        ASSERT_TRUE( layer.AddCircle( 2.0, -3.0, tc.radius ) );
        std::vector<PT> pts = contourPoints( layer, 0 );
        ASSERT_EQ( pts.size(), tc.count );
        EXPECT_EQ( pts[0].x, 2.0 + tc.radius );
        EXPECT_EQ( pts[0].y, -3.0 );

        for( const PT& p : pts )
            EXPECT_NEAR( std::hypot( p.x - 2.0, p.y + 3.0 ), tc.radius, 1e-12 );

        // A solid circle runs counter-clockwise, and its last vertex is one
        // full step before the first, not a second copy of it.
        EXPECT_GT( pts[1].y, -3.0 );
        const double chord = 2.0 * tc.radius * std::sin( PI / tc.count );
        EXPECT_NEAR( std::hypot( pts.back().x - pts[0].x, pts.back().y - pts[0].y ), chord, 1e-12 );
    }
}

TEST( VrmlContours, ACircleIsTheSameAfterManyOtherSizes )
{
    // More sizes than the layer keeps the angles of: each circle drawn again
    // after all the others has the same points, in both directions.
    PLANAR_LAYER          layer;
    std::vector<double> radii;

    for( int i = 0; i < 90; ++i )
        radii.push_back( 0.3 + 0.21 * i );

    for( int round = 0; round < 2; ++round )
        for( size_t i = 0; i < radii.size(); ++i )
            ASSERT_TRUE( layer.AddCircle( 1.0, 2.0, radii[i],
                                          i % 2 ? CONTOUR_KIND::HOLE : CONTOUR_KIND::SOLID ) );

    std::set<size_t> sizes;

    for( size_t i = 0; i < radii.size(); ++i )
        sizes.insert( layer.GetContour( static_cast<int>( i ) )->size() );

    ASSERT_GT( sizes.size(), 64u );

    for( size_t i = 0; i < radii.size(); ++i )
    {
        const std::vector<PT> first = contourPoints( layer, static_cast<int>( i ) );
        const std::vector<PT> again = contourPoints( layer, static_cast<int>( i + radii.size() ) );
        ASSERT_EQ( again.size(), first.size() ) << radii[i];

        for( size_t k = 0; k < first.size(); ++k )
        {
            EXPECT_EQ( again[k].x, first[k].x ) << radii[i] << " " << k;
            EXPECT_EQ( again[k].y, first[k].y ) << radii[i] << " " << k;
        }
    }
}

TEST( VrmlContours, ArcVertexCounts )
{
    struct CASE
    {
        double sweep;
        size_t count;
        double stepDeg;
    };

    // 10 degrees: n = 7 though the segments are shorter than the minimum length.
    for( const CASE& tc : { CASE{ 90.0, 15, 6.0 }, CASE{ -90.0, 15, -6.0 },
                            CASE{ 10.0, 7, 10.0 / 7.0 } } )
    {
        SCOPED_TRACE( tc.sweep );
        PLANAR_LAYER layer;
        int        c = layer.CreateContour();
        ASSERT_TRUE( layer.AppendArc( 1.0, 1.0, 1.0, 30.0, tc.sweep, c ) );
        std::vector<PT> pts = contourPoints( layer, c );
        ASSERT_EQ( pts.size(), tc.count );

        // The start is the first vertex; the end point is left to the next
        // edge, the last vertex one full step before it.
        for( size_t i = 0; i < pts.size(); ++i )
        {
            double t = ( 30.0 + tc.stepDeg * i ) / 180.0 * PI;
            EXPECT_NEAR( pts[i].x, 1.0 + std::cos( t ), 1e-12 );
            EXPECT_NEAR( pts[i].y, 1.0 + std::sin( t ), 1e-12 );
        }
    }

    // Zero sweep adds nothing and succeeds.
    PLANAR_LAYER layer;
    int        c = layer.CreateContour();
    EXPECT_TRUE( layer.AppendArc( 0, 0, 1.0, 0.0, 0.0, c ) );
    EXPECT_EQ( layer.VertexCount(), 0u );
}

// The count depends on the size of the sweep only: a clockwise arc (what a
// bottom-side part's arcs become when mirrored) is as fine as the
// counter-clockwise one.
TEST( VrmlContours, ClockwiseArcsAreAsFineAsCounterClockwise )
{
    struct CASE
    {
        double radius;
        double sweep;
        size_t count;
    };

    // With c = int(48 |sweep| / pi) and l = int(r pi / 0.1): an LED's ring
    // (c 67, l 40: n 40, made odd), a connector's rounded end (c 48, l 18),
    // a corner (c 24, l 94 >= 2c: n = int(94 x 0.1 / 0.5) = 18, made odd) and
    // a slight arc of a large radius (c raised to 3, l 785: n 157).
    const CASE cases[] = { { 1.3, 253.74, 41 }, { 0.6, 180.0, 19 }, { 3.0, 90.0, 19 },
                           { 25.0, 5.0, 157 } };

    for( const CASE& tc : cases )
    {
        for( const double sense : { 1.0, -1.0 } )
        {
            SCOPED_TRACE( std::to_string( tc.radius ) + " " + std::to_string( sense * tc.sweep ) );
            PLANAR_LAYER layer;
            int        c = layer.CreateContour();
            ASSERT_TRUE( layer.AppendArc( 0, 0, tc.radius, 10.0, sense * tc.sweep, c ) );
            EXPECT_EQ( layer.VertexCount(), tc.count );
        }
    }
}

TEST( VrmlContours, ArcLimits )
{
    PLANAR_LAYER layer;
    int        seg;
    double     lo, hi;
    layer.GetArcLimits( seg, lo, hi );
    EXPECT_EQ( seg, 48 );
    EXPECT_EQ( lo, 0.1 );
    EXPECT_EQ( hi, 0.5 );

    struct CASE
    {
        int    seg;
        double lo;
        double hi;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();

    for( const CASE& bad : { CASE{ 48, 0.5, 0.5 }, CASE{ 48, 0.0, 1.0 }, CASE{ 48, -1.0, 1.0 },
                             CASE{ 48, 0.6, 0.5 }, CASE{ 48, nan, 1.0 }, CASE{ 48, 0.1, nan } } )
    {
        EXPECT_FALSE( layer.SetArcLimits( bad.seg, bad.lo, bad.hi ) );
        layer.GetArcLimits( seg, lo, hi );
        EXPECT_EQ( seg, 48 );
        EXPECT_EQ( lo, 0.1 );
        EXPECT_EQ( hi, 0.5 );
    }

    EXPECT_TRUE( layer.SetArcLimits( 4, 0.2, 1.0 ) );
    layer.GetArcLimits( seg, lo, hi );
    EXPECT_EQ( seg, 8 );
    EXPECT_EQ( lo, 0.2 );
    EXPECT_EQ( hi, 1.0 );

    // The new limits govern the counts: r = 1 now gives n = 6.
    layer.AddCircle( 0, 0, 1.0 );
    EXPECT_EQ( layer.VertexCount(), 6u );
}

TEST( VrmlContours, VerticesAreNumberedLayerWide )
{
    PLANAR_LAYER layer;
    int        a = layer.CreateContour();
    int        b = layer.CreateContour( PLATING::PLATED );
    EXPECT_EQ( a, 0 );
    EXPECT_EQ( b, 1 );
    layer.AddVertex( a, 1, 1 );
    layer.AddVertex( b, 2, 2 );
    layer.AddVertex( a, 3, 3 );

    EXPECT_EQ( *layer.GetContour( a ), ( std::vector<int>{ 0, 2 } ) );
    EXPECT_EQ( *layer.GetContour( b ), ( std::vector<int>{ 1 } ) );

    LAYER_VERTEX* v = layer.GetVertexByIndex( 1 );
    ASSERT_NE( v, nullptr );
    EXPECT_EQ( v->x, 2.0 );
    EXPECT_TRUE( v->plated );
    EXPECT_FALSE( layer.GetVertexByIndex( 0 )->plated );
    EXPECT_EQ( layer.GetVertexByIndex( 3 ), nullptr );
    EXPECT_EQ( layer.GetErrorText(), "GetVertexByIndex(): invalid index" );

    // Addresses stay put while the layer grows.
    for( int i = 0; i < 5000; ++i )
        layer.AddVertex( a, i, 0 );

    EXPECT_EQ( layer.GetVertexByIndex( 1 ), v );
    EXPECT_EQ( layer.GetVertexByIndex( 4002 )->x, 3999.0 );

    // A plated flag only reaches a circle that is a hole.
    layer.AddCircle( 0, 0, 1, CONTOUR_KIND::SOLID, PLATING::PLATED );
    EXPECT_FALSE( layer.GetVertexByIndex( 5003 )->plated );
    layer.AddCircle( 0, 0, 1, CONTOUR_KIND::HOLE, PLATING::PLATED );
    EXPECT_TRUE( layer.GetVertexByIndex( static_cast<int>( layer.VertexCount() ) - 1 )->plated );
}

TEST( VrmlContours, FailuresSetTheirText )
{
    PLANAR_LAYER layer;
    EXPECT_EQ( layer.GetVertexByIndex( 0 ), nullptr );
    EXPECT_EQ( layer.GetErrorText(), "GetVertexByIndex(): invalid index" );

    int c = layer.CreateContour();
    layer.AddVertex( c, 0, 0 );
    layer.AddVertex( c, 1, 0 );

    struct CASE
    {
        bool ( *call )( PLANAR_LAYER& );
        const char* text;
    };

    const CASE cases[] = {
        { []( PLANAR_LAYER& l ) { return l.AddVertex( -1, 0, 0 ); },
          "AddVertex(): aContour is not within a valid range" },
        { []( PLANAR_LAYER& l ) { return l.AddVertex( 1, 0, 0 ); },
          "AddVertex(): aContour is not within a valid range" },
        { []( PLANAR_LAYER& l ) { return l.AppendArc( 0, 0, 1, 0, 90, 1 ); },
          "AppendArc(): invalid contour (out of range)" },
        { []( PLANAR_LAYER& l ) { return l.AppendArc( 0, 0, 1, 0, 90, -1 ); },
          "AppendArc(): invalid contour (out of range)" },
        { []( PLANAR_LAYER& l ) { return l.AppendCircle( 0, 0, 1, 1 ); },
          "AppendCircle(): invalid contour (out of range)" },
        { []( PLANAR_LAYER& l ) { return l.EnsureWinding( 1, CONTOUR_KIND::SOLID ); },
          "EnsureWinding(): aContour is outside the valid range" },
        { []( PLANAR_LAYER& l ) { return l.EnsureWinding( -1, CONTOUR_KIND::HOLE ); },
          "EnsureWinding(): aContour is outside the valid range" },
        { []( PLANAR_LAYER& l ) { return l.EnsureWinding( 0, CONTOUR_KIND::SOLID ); },
          "EnsureWinding(): there are fewer than 3 vertices" },
        { []( PLANAR_LAYER& l ) { return l.GetVertexByIndex( -1 ) != nullptr; },
          "GetVertexByIndex(): invalid index" },
    };

    for( const CASE& tc : cases )
    {
        SCOPED_TRACE( tc.text );
        layer.AddVertex( 7, 0, 0 ); // leaves a different text behind
        EXPECT_FALSE( tc.call( layer ) );
        EXPECT_EQ( layer.GetErrorText(), tc.text );
    }

    EXPECT_EQ( layer.VertexCount(), 2u );
}

TEST( VrmlContours, NoGrowthAfterTesselateUntilReset )
{
    PLANAR_LAYER layer;
    addPolygon( layer, square( 0, 0, 1 ) );
    ASSERT_TRUE( layer.Tesselate() );
    EXPECT_TRUE( layer.IsTessellated() );

    EXPECT_FALSE( layer.AddVertex( 0, 5, 5 ) );
    EXPECT_EQ( layer.GetErrorText(),
               "AddVertex(): no more vertices may be added (Tesselate was previously executed)" );
    EXPECT_FALSE( layer.AppendArc( 0, 0, 1, 0, 90, 0 ) );
    EXPECT_FALSE( layer.AppendCircle( 0, 0, 1, 0 ) );
    EXPECT_EQ( layer.VertexCount(), 4u );

    layer.Reset();
    EXPECT_FALSE( layer.IsTessellated() );
    EXPECT_EQ( layer.VertexCount(), 0u );
    EXPECT_TRUE( layer.GetOutlines().empty() );
    EXPECT_TRUE( layer.GetTriangles().empty() );
    EXPECT_TRUE( layer.GetOutputMap().empty() );
    EXPECT_EQ( layer.CreateContour(), 0 );
    EXPECT_TRUE( layer.AddVertex( 0, 5, 5 ) );
    EXPECT_EQ( layer.GetVertexByIndex( 0 )->x, 5.0 );
    EXPECT_EQ( layer.GetVertexByIndex( 0 )->index, 0 );
}

TEST( VrmlContours, CreateContourAndAddCircleRefusedWhenTessellated )
{
    PLANAR_LAYER layer;
    addPolygon( layer, square( 0, 0, 1 ) );
    ASSERT_TRUE( layer.Tesselate() );
    EXPECT_EQ( layer.CreateContour(), -1 );
    EXPECT_FALSE( layer.AddCircle( 0, 0, 1, CONTOUR_KIND::HOLE ) );
    EXPECT_EQ( layer.GetErrorText(), "AddCircle(): failed to add a contour" );
    EXPECT_EQ( layer.ContourCount(), 1u );
}

TEST( VrmlContours, AbsurdArcsFailInsteadOfExhaustingMemory )
{
    PLANAR_LAYER layer;
    int        c = layer.CreateContour();
    EXPECT_FALSE( layer.AppendArc( 0, 0, 1e12, 0, 90, c ) );
    EXPECT_EQ( layer.GetErrorText().rfind( "AppendArc(): too many segments", 0 ), 0u );
    // A slight arc of a 10 m radius: not 62,832 vertices, but none closer than
    // the minimum segment length either once past a thousand.
    ASSERT_TRUE( layer.AppendArc( 0, 0, 1e4, 0, 0.01, c ) );
    EXPECT_EQ( layer.VertexCount(), 1025u );
    ASSERT_TRUE( layer.AppendArc( 0, 0, 1e4, 0, 3.6, c ) );
    EXPECT_EQ( layer.VertexCount(), 1025u + 6283u );
    layer.Reset();
    c = layer.CreateContour();
    EXPECT_FALSE( layer.AppendCircle( 0, 0, 1e12, c ) );
    EXPECT_EQ( layer.GetErrorText().rfind( "AppendCircle(): too many segments", 0 ), 0u );
    EXPECT_FALSE( layer.AppendCircle( 0, 0, std::numeric_limits<double>::infinity(), c ) );
    EXPECT_EQ( layer.VertexCount(), 0u );

    // A start angle so large that the step no longer moves it: the arc still ends.
    EXPECT_TRUE( layer.AppendArc( 0, 0, 1, 1e20, 90, c ) );
    EXPECT_LE( layer.VertexCount(), 16u );
}

// ---------------------------------------------------------------------------
// Winding
// ---------------------------------------------------------------------------

TEST( VrmlWinding, TriangleTurnedAndBack )
{
    PLANAR_LAYER            layer;
    const std::vector<PT> cw = { { 0, 0 }, { 0, 1 }, { 1, 0 } };
    int                   c = addPolygon( layer, cw );
    const std::vector<int> entered = *layer.GetContour( c );
    const std::vector<int> reversed( entered.rbegin(), entered.rend() );

    ASSERT_TRUE( layer.EnsureWinding( c, CONTOUR_KIND::SOLID ) );
    EXPECT_EQ( *layer.GetContour( c ), reversed );
    EXPECT_GT( signedArea( contourPoints( layer, c ) ), 0.0 );

    ASSERT_TRUE( layer.EnsureWinding( c, CONTOUR_KIND::SOLID ) );
    EXPECT_EQ( *layer.GetContour( c ), reversed );

    ASSERT_TRUE( layer.EnsureWinding( c, CONTOUR_KIND::HOLE ) );
    EXPECT_EQ( *layer.GetContour( c ), entered );

    ASSERT_TRUE( layer.EnsureWinding( c, CONTOUR_KIND::HOLE ) );
    EXPECT_EQ( *layer.GetContour( c ), entered );

    // A flat contour has no direction and stays as it is.
    int flat = addPolygon( layer, { { 0, 0 }, { 1, 0 }, { 2, 0 } } );
    const std::vector<int> flatOrder = *layer.GetContour( flat );
    EXPECT_TRUE( layer.EnsureWinding( flat, CONTOUR_KIND::SOLID ) );
    EXPECT_TRUE( layer.EnsureWinding( flat, CONTOUR_KIND::HOLE ) );
    EXPECT_EQ( *layer.GetContour( flat ), flatOrder );
}

TEST( VrmlWinding, HoleAndSolidCirclesMirror )
{
    PLANAR_LAYER layer;
    ASSERT_TRUE( layer.AddCircle( 3, 0, 2, CONTOUR_KIND::SOLID ) );
    ASSERT_TRUE( layer.AddCircle( 3, 0, 2, CONTOUR_KIND::HOLE ) );
    std::vector<PT> solid = contourPoints( layer, 0 );
    std::vector<PT> hole = contourPoints( layer, 1 );
    ASSERT_EQ( solid.size(), hole.size() );
    EXPECT_EQ( solid[0].x, hole[0].x );
    EXPECT_EQ( solid[0].y, hole[0].y );

    for( size_t i = 1; i < solid.size(); ++i )
    {
        EXPECT_EQ( solid[i].x, hole[i].x );
        EXPECT_EQ( solid[i].y, -hole[i].y );
    }

    EXPECT_GT( signedArea( solid ), 0.0 );
    EXPECT_LT( signedArea( hole ), 0.0 );

    // Both are already as they should be.
    const std::vector<int> s = *layer.GetContour( 0 );
    const std::vector<int> h = *layer.GetContour( 1 );
    layer.EnsureWinding( 0, CONTOUR_KIND::SOLID );
    layer.EnsureWinding( 1, CONTOUR_KIND::HOLE );
    EXPECT_EQ( *layer.GetContour( 0 ), s );
    EXPECT_EQ( *layer.GetContour( 1 ), h );
}

TEST( VrmlWinding, AfterTesselateTheClosingPairIsNotCountedTwice )
{
    // Counter-clockwise, with a large closing term: counting it twice would
    // call the contour clockwise.
    PLANAR_LAYER layer;
    int        c = addPolygon( layer, { { 10, 20 }, { 0, 20 }, { 0, 10 } } );
    ASSERT_TRUE( layer.Tesselate() );
    const std::vector<int> order = *layer.GetContour( c );

    ASSERT_TRUE( layer.EnsureWinding( c, CONTOUR_KIND::SOLID ) );
    EXPECT_EQ( *layer.GetContour( c ), order );
    EXPECT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
}

// ---------------------------------------------------------------------------
// Tessellation
// ---------------------------------------------------------------------------

// Every tessellation result must hold for the general passes and for the
// fast path that disjoint contours take.
class VrmlTessellate : public ::testing::TestWithParam<bool>
{
};

// Each TEST_P below runs twice, with false for the general passes and true for the fast path. The
// lambda puts a readable name in place of gtest's running number, so a failure shows at once which
// of the two is concerned.
INSTANTIATE_TEST_SUITE_P( Engines, VrmlTessellate, ::testing::Values( false, true ),
                          []( const ::testing::TestParamInfo<bool>& aInfo )
                          { return aInfo.param ? "FastPath" : "GeneralPasses"; } );

TEST_P( VrmlTessellate, SquareWithSquareHole )
{
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    squareWithSquareHole( layer );
    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();

    const auto& loops = layer.GetOutlines();
    ASSERT_EQ( loops.size(), 2u );
    ASSERT_EQ( layer.GetSolidFlags().size(), 2u );
    EXPECT_NE( layer.GetSolidFlags()[0], layer.GetSolidFlags()[1] );
    EXPECT_EQ( loops[0].size(), 4u );
    EXPECT_EQ( loops[1].size(), 4u );
    EXPECT_EQ( layer.GetOutputMap().size(), 8u );
    EXPECT_EQ( layer.GetTriangles().size(), 8u );
    EXPECT_NEAR( triangleArea( layer ), 96.0, 1e-9 );

    // Solid loops run counter-clockwise, hole loops clockwise.
    std::vector<PT> pts = outputPoints( layer );

    for( size_t i = 0; i < loops.size(); ++i )
    {
        std::vector<PT> loop;

        for( int o : loops[i] )
            loop.push_back( pts[o] );

        EXPECT_EQ( signedArea( loop ) > 0, layer.GetSolidFlags()[i] );
        EXPECT_NEAR( std::fabs( signedArea( loop ) ), layer.GetSolidFlags()[i] ? 100.0 : 4.0,
                     1e-9 );
    }
}

TEST_P( VrmlTessellate, OverlappingSquaresMerge )
{
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    addPolygon( layer, square( 0, 0, 2 ) );
    addPolygon( layer, square( 1, 1, 2 ) );
    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();

    ASSERT_EQ( layer.GetOutlines().size(), 1u );
    EXPECT_TRUE( layer.GetSolidFlags()[0] );
    const std::vector<int>& loop = layer.GetOutlines()[0];
    ASSERT_EQ( loop.size(), 8u );

    // The two crossings are new vertices, numbered after the layer's own.
    std::vector<PT> pts = outputPoints( layer );
    std::vector<PT> extra;

    for( int o : loop )
    {
        if( layer.GetOutputMap()[o] >= 8 )
            extra.push_back( pts[o] );
    }

    ASSERT_EQ( extra.size(), 2u );
    EXPECT_NEAR( extra[0].x + extra[1].x, 3.0, 1e-12 );
    EXPECT_NEAR( extra[0].x * extra[1].x, 2.0, 1e-12 );
    EXPECT_NEAR( extra[0].x + extra[0].y, 3.0, 1e-12 );
    EXPECT_NEAR( triangleArea( layer ), 7.0, 1e-9 );
}

TEST_P( VrmlTessellate, HoleOutsideTheSolidChangesNothing )
{
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    addPolygon( layer, square( 0, 0, 1 ) );
    layer.AddCircle( 10, 10, 1, CONTOUR_KIND::HOLE );
    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
    ASSERT_EQ( layer.GetOutlines().size(), 1u );
    EXPECT_EQ( layer.GetOutlines()[0].size(), 4u );
    EXPECT_EQ( layer.GetOutputMap().size(), 4u );
    EXPECT_EQ( layer.GetTriangles().size(), 2u );

    for( int idx : layer.GetOutputMap() )
        EXPECT_LT( idx, 4 );
}

TEST_P( VrmlTessellate, RefusedLayers )
{
    struct CASE
    {
        const char*                  name;
        std::vector<std::vector<PT>> contours;
        const char*                  text;
    };

    const CASE cases[] = {
        { "no contour", {}, "Tesselate(): not enough vertices" },
        { "two vertices", { { { 0, 0 }, { 1, 0 } } }, "Tesselate(): not enough vertices" },
        { "only short contours",
          { { { 0, 0 }, { 1, 0 } }, { { 0, 1 }, { 1, 1 } } },
          "tesselate(): no solid contours" },
        { "only clockwise", { square( 0, 0, 1, true ), square( 3, 0, 1, true ) },
          "tesselate(): no solid contours" },
        { "hole covers the solid", { square( 1, 1, 1 ), square( 0, 0, 5, true ) },
          "pushOutline() failed: no vertices to push" },
    };

    for( const CASE& tc : cases )
    {
        SCOPED_TRACE( tc.name );
        PLANAR_LAYER layer;
        layer.SetFastTessellation( GetParam() );

        for( const auto& c : tc.contours )
            addPolygon( layer, c );

        EXPECT_FALSE( layer.Tesselate() );
        EXPECT_EQ( layer.GetErrorText(), tc.text );
    }
}

TEST_P( VrmlTessellate, RepeatGivesTheSameResult )
{
    // The solid triangle has a large closing term: adding it into its sum a
    // second time would turn it into a hole.
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    addPolygon( layer, { { 10, 20 }, { 0, 20 }, { 0, 10 } } );
    layer.AddCircle( 2.5, 17.5, 1, CONTOUR_KIND::HOLE );
    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();

    const auto loops = layer.GetOutlines();
    const auto flags = layer.GetSolidFlags();
    const auto ordmap = layer.GetOutputMap();
    const auto tris = layer.GetTriangles();
    ASSERT_EQ( loops.size(), 2u );

    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
    EXPECT_EQ( layer.GetOutlines(), loops );
    EXPECT_EQ( layer.GetSolidFlags(), flags );
    EXPECT_EQ( layer.GetOutputMap(), ordmap );
    ASSERT_EQ( layer.GetTriangles().size(), tris.size() );

    for( size_t i = 0; i < tris.size(); ++i )
    {
        EXPECT_EQ( layer.GetTriangles()[i].i1, tris[i].i1 );
        EXPECT_EQ( layer.GetTriangles()[i].i2, tris[i].i2 );
        EXPECT_EQ( layer.GetTriangles()[i].i3, tris[i].i3 );
    }
}

// Small outlines as a scale of 0.001 gives them (8 decimals written), written
// as prisms, must be closed as written. An arc meeting the next edge at a
// point 3e-9 away, with points in a line and a hole: as given, the two close
// points are written alike. A triangle with a point in the middle of its
// base: the general engine spans a flat triangle over the three.
TEST_P( VrmlTessellate, OnTheOutputGridTheSolidIsClosed )
{
    struct CASE
    {
        const char*                       name;
        std::function<void( PLANAR_LAYER& )> fill;
        bool                              faultyAsGiven[2]; // general engine, fast path
    };

    const CASE cases[] = {
        { "arc",
          []( PLANAR_LAYER& aLayer )
          {
              int c = addPolygon( aLayer, { { 0, 0 }, { 0.001, 0 }, { 0.002, 0 } } );
              ASSERT_TRUE( aLayer.AppendArc( 0, 0, 0.003, 0, 90, c ) );
              ASSERT_TRUE( aLayer.AddVertex( c, 3e-9, 0.003 ) );
              ASSERT_TRUE( aLayer.AddVertex( c, 0, 0.003 ) );
              ASSERT_TRUE( aLayer.AddVertex( c, 0, 0.0015 ) );
              ASSERT_TRUE( aLayer.AddCircle( 0.001, 0.001, 0.0003, CONTOUR_KIND::HOLE ) );
          },
          { true, true } },
        { "point on the base",
          []( PLANAR_LAYER& aLayer )
          { addPolygon( aLayer, { { 0, 0 }, { 0.002, 0 }, { 0.004, 0 }, { 0.002, 0.002 } } ); },
          { true, false } },
    };

    for( const CASE& tc : cases )
    {
        for( const bool onGrid : { false, true } )
        {
            SCOPED_TRACE( std::string( tc.name ) + ( onGrid ? " on the grid" : " as given" ) );
            PLANAR_LAYER layer;
            layer.SetFastTessellation( GetParam() );

            if( onGrid )
                layer.SetOutputDecimals( 8 );

            tc.fill( layer );
            ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();

            std::ostringstream points, indices;
            ASSERT_TRUE( Write3DVertices( layer, 0.0016, 0, points, 8 ) );
            ASSERT_TRUE( Write3DIndices( layer, indices ) );
            const mesh_check::REPORT report = mesh_check::Check(
                    "point [\n" + points.str() + "\n]\ncoordIndex [\n" + indices.str() + "\n]\n",
                    8 );

            EXPECT_EQ( report.shapes, 1u );

            if( onGrid )
                EXPECT_TRUE( report.Clean() ) << report;
            else
                EXPECT_EQ( report.Clean(), !tc.faultyAsGiven[GetParam() ? 1 : 0] ) << report;
        }
    }
}

// A hole smaller than one step of the output grid has nothing to show: on the
// grid it is dropped, as given it is cut (and written as points alike).
TEST_P( VrmlTessellate, OnTheOutputGridAVanishingHoleIsDropped )
{
    for( const bool onGrid : { false, true } )
    {
        SCOPED_TRACE( onGrid ? "on the grid" : "as given" );
        PLANAR_LAYER layer;
        layer.SetFastTessellation( GetParam() );

        if( onGrid )
            layer.SetOutputDecimals( 8 );

        addPolygon( layer, square( 0, 0, 0.002 ) );
        ASSERT_TRUE( layer.AddCircle( 0.001, 0.001, 3e-9, CONTOUR_KIND::HOLE ) );
        ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
        EXPECT_EQ( layer.GetOutlines().size(), onGrid ? 1u : 2u );
        EXPECT_EQ( layer.GetOutputMap().size(), onGrid ? 4u : 10u );
    }
}

TEST_P( VrmlTessellate, SliverTrianglesAreDropped )
{
    // Squared distance of the two close corners: 4e-10 (dropped), 1.6e-9 (kept).
    struct CASE
    {
        double height;
        size_t triangles;
    };

    for( const CASE& tc : { CASE{ 2e-5, 0 }, CASE{ 4e-5, 1 } } )
    {
        SCOPED_TRACE( tc.height );
        PLANAR_LAYER layer;
        layer.SetFastTessellation( GetParam() );
        addPolygon( layer, { { 0, 0 }, { 1, 0 }, { 0, tc.height } } );
        ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
        EXPECT_EQ( layer.GetOutlines().size(), 1u );
        EXPECT_EQ( layer.GetTriangles().size(), tc.triangles );
    }
}

TEST_P( VrmlTessellate, RecoversAfterAFailedPass )
{
    // Each failure leaves a polygon begun inside the tessellator.
    struct CASE
    {
        const char*     name;
        std::vector<PT> solid;
        std::vector<PT> hole;
        const char*     text;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CASE   cases[] = {
        // pass 3 finds nothing to push
        { "covering hole", square( 1, 1, 1 ), square( 0, 0, 5, true ),
            "pushOutline() failed: no vertices to push" },
        // pass 2 gets an error while its contours are fed
        { "huge hole", square( 0, 0, 10 ), { { 1, 1 }, { 1, 2 }, { 1e200, 1 } },
            "a coordinate is too large" },
    };

    PLANAR_LAYER layer;

    layer.SetFastTessellation( GetParam() );

    for( const CASE& tc : cases )
    {
        SCOPED_TRACE( tc.name );
        layer.Reset();
        addPolygon( layer, tc.solid );
        addPolygon( layer, tc.hole );
        EXPECT_FALSE( layer.Tesselate() );
        EXPECT_EQ( layer.GetErrorText(), tc.text );

        // The same layer, refilled, tessellates normally again.
        layer.Reset();
        squareWithSquareHole( layer );
        ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
        EXPECT_EQ( layer.GetTriangles().size(), 8u );
    }

    // A hole layer with a NaN vertex: reported, not a crash.
    PLANAR_LAYER holes;
    holes.SetFastTessellation( GetParam() );
    addPolygon( holes, { { 2, 2 }, { 2, 3 }, { nan, 3 } } );
    layer.Reset();
    addPolygon( layer, square( 0, 0, 10 ) );
    EXPECT_FALSE( layer.Tesselate( &holes ) );
    EXPECT_EQ( layer.GetErrorText(), "a coordinate is too large" );
    layer.Reset();
    addPolygon( layer, square( 0, 0, 10 ) );
    EXPECT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
}

TEST_P( VrmlTessellate, HoleLayerIsCutOut )
{
    PLANAR_LAYER board;
    board.SetFastTessellation( GetParam() );
    PLANAR_LAYER holes;
    holes.SetFastTessellation( GetParam() );
    addPolygon( board, square( 0, 0, 10 ) );
    board.AddCircle( 8, 8, 0.5, CONTOUR_KIND::HOLE );
    addPolygon( holes, square( 2, 2, 2, true ) );
    ASSERT_TRUE( board.Tesselate( &holes ) ) << board.GetErrorText();

    ASSERT_EQ( board.GetOutlines().size(), 3u );
    EXPECT_NEAR( triangleArea( board ), 100.0 - 4.0 - 16 * 0.25 * std::sin( PI / 16 ), 1e-9 );

    // The hole layer's vertices follow the board's own in the numbering.
    const int own = static_cast<int>( board.VertexCount() );
    int       imported = 0;

    for( int idx : board.GetOutputMap() )
    {
        if( idx >= own && idx < own + 4 )
            ++imported;
    }

    EXPECT_EQ( imported, 4 );

    std::ostringstream os;
    std::string error;
    EXPECT_TRUE( Write3DVertices( board, 1, 0, os, 4, &error ) ) << error;

    // The hole layer, tessellated on its own, is numbered from 0 again.
    PLANAR_LAYER solid;
    solid.SetFastTessellation( GetParam() );
    holes.Reset();
    addPolygon( holes, square( 0, 0, 1 ) );
    addPolygon( solid, square( 0, 0, 3 ) );
    ASSERT_TRUE( solid.Tesselate( &holes ) );
    ASSERT_TRUE( holes.Tesselate() ) << holes.GetErrorText();
    EXPECT_EQ( outputPoints( holes ).size(), 4u );
}

TEST_P( VrmlTessellate, ImportRefusals )
{
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    addPolygon( layer, square( 0, 0, 1 ) );
    EXPECT_EQ( layer.Import( -1, nullptr ), -1 );
    EXPECT_EQ( layer.GetErrorText(), "Import(): invalid index ( start < 0 )" );
    EXPECT_EQ( layer.Import( 0, nullptr ), -1 );
    EXPECT_EQ( layer.GetErrorText(), "Import(): NULL tesselator pointer" );
}

TEST_P( VrmlTessellate, HolesOnly )
{
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    addPolygon( layer, square( 0, 0, 2, true ) );
    addPolygon( layer, square( 1, 1, 2, true ) );
    addPolygon( layer, square( 10, 10, 2 ) );
    ASSERT_TRUE( layer.Tesselate( nullptr, TESS_REGION::HOLE_OUTLINE ) ) << layer.GetErrorText();
    ASSERT_EQ( layer.GetOutlines().size(), 1u );
    EXPECT_EQ( layer.GetOutlines()[0].size(), 8u );
    EXPECT_TRUE( layer.GetTriangles().empty() );

    PLANAR_LAYER solids;

    solids.SetFastTessellation( GetParam() );
    addPolygon( solids, square( 0, 0, 2 ) );
    EXPECT_FALSE( solids.Tesselate( nullptr, TESS_REGION::HOLE_OUTLINE ) );
    EXPECT_EQ( solids.GetErrorText(), "tesselate(): no hole contours" );
}

TEST_P( VrmlTessellate, ManyCrossingsAndHoles )
{
    // A chain of overlapping squares, each crossing the next twice, and a grid
    // of holes: many tessellator-made vertices and many loops.
    PLANAR_LAYER layer;
    layer.SetFastTessellation( GetParam() );
    const int  nSquares = 700;

    for( int i = 0; i < nSquares; ++i )
        addPolygon( layer, square( i, ( i % 2 ) * 0.5, 1.5 ) );

    PLANAR_LAYER board;

    board.SetFastTessellation( GetParam() );
    addPolygon( board, square( 0, 0, 100 ) );

    for( int i = 0; i < 30; ++i )
    {
        for( int j = 0; j < 30; ++j )
            board.AddCircle( 2 + i * 3.3, 2 + j * 3.3, 1, CONTOUR_KIND::HOLE );
    }

    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
    ASSERT_EQ( layer.GetOutlines().size(), 1u );
    int extra = 0;

    for( int idx : layer.GetOutputMap() )
    {
        if( idx >= 4 * nSquares )
            ++extra;
    }

    EXPECT_EQ( extra, 2 * ( nSquares - 1 ) );

    // GLU places crossings through float weights: about 1e-7 of the coordinates.
    EXPECT_NEAR( triangleArea( layer ), nSquares * 2.25 - ( nSquares - 1 ) * 0.5, 1e-2 );

    ASSERT_TRUE( board.Tesselate() ) << board.GetErrorText();
    EXPECT_EQ( board.GetOutlines().size(), 901u );
    EXPECT_EQ( board.GetOutputMap().size(), 4u + 900u * 32u );
    EXPECT_NEAR( triangleArea( board ), 10000.0 - 900 * 16 * std::sin( PI / 16 ), 1e-6 );

    std::ostringstream os;
    ASSERT_TRUE( Write3DIndices( board, os ) );
    EXPECT_EQ( faces( os.str() ).size(),
               2 * board.GetTriangles().size() + 2 * ( 4 + 900 * 32 ) );
}

TEST( VrmlTessellateBudget, TangledContourIsRefusedQuickly )
{
    // A star polygon of 301 points on a circle, each joined to the 100th
    // after it: about 30,000 crossings for 301 vertices.
    PLANAR_LAYER       layer;
    const int        n = 301;
    std::vector<PT>  star;

    for( int i = 0; i < n; ++i )
    {
        const double t = 2.0 * PI * ( ( i * 100 ) % n ) / n;
        star.push_back( { 10.0 * std::cos( t ), 10.0 * std::sin( t ) } );
    }

    addPolygon( layer, star );
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE( layer.Tesselate() );
    EXPECT_EQ( layer.GetErrorText(), "tesselate(): the contours cross each other too often to be drawn" );
    EXPECT_LT( std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count(), 20.0 );

    // a star of few crossings is still drawn: 31 points joined to the 3rd after
    PLANAR_LAYER      small;
    std::vector<PT> few;

    for( int i = 0; i < 31; ++i )
    {
        const double t = 2.0 * PI * ( ( i * 3 ) % 31 ) / 31;
        few.push_back( { 10.0 * std::cos( t ), 10.0 * std::sin( t ) } );
    }

    addPolygon( small, few );
    EXPECT_TRUE( small.Tesselate() ) << small.GetErrorText();
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

TEST( VrmlWriters, UnitSquarePrismVertices )
{
    PLANAR_LAYER layer;
    addPolygon( layer, square( 0, 0, 1 ) );
    ASSERT_TRUE( layer.Tesselate() );
    ASSERT_EQ( layer.GetOutputMap().size(), 4u );

    auto corner = [&]( int k, const char* z )
    {
        LAYER_VERTEX* v = layer.GetVertexByIndex( layer.GetOutputMap()[k] );
        return std::string( v->x == 0 ? "0." : "1." ) + " " + ( v->y == 0 ? "0." : "1." ) + " "
               + z;
    };

    std::string expected = corner( 0, "1.6" ) + ", " + corner( 1, "1.6" ) + ",\n"
                           + corner( 2, "1.6" ) + ", " + corner( 3, "1.6" ) + ",\n"
                           + corner( 0, "0." ) + ", " + corner( 1, "0." ) + ",\n"
                           + corner( 2, "0." ) + ", " + corner( 3, "0." );

    std::ostringstream os;
    ASSERT_TRUE( Write3DVertices( layer, 1.6, 0.0, os, 5 ) );
    EXPECT_EQ( os.str(), expected );

    std::ostringstream planar;
    ASSERT_TRUE( WriteVertices( layer, 1.6, planar, 5 ) );
    EXPECT_EQ( planar.str(), corner( 0, "1.6" ) + ", " + corner( 1, "1.6" ) + ",\n"
                                     + corner( 2, "1.6" ) + ", " + corner( 3, "1.6" ) );
}

TEST( VrmlWriters, NumberFormat )
{
    struct CASE
    {
        double      value;
        int         precision;
        const char* text;
    };

    // the shared cases, and the writer's own limits of the decimals: 4 at the least
    std::vector<CASE> cases;

    for( const number_cases::FORMAT_CASE& c : number_cases::FORMAT_CASES )
        cases.push_back( { c.value, c.decimals, c.text } );

    cases.insert( cases.end(), {
        { 0.123456789, 2, "0.1235" },
        { 0.123456789, -3, "0.1235" },
        { 0.1, 2000, "0.1000000000000000055511151231257827021181583404541015625" },
    } );

    for( const CASE& tc : cases )
    {
        SCOPED_TRACE( tc.text );
        PLANAR_LAYER layer;
        addPolygon( layer, { { 0, 0 }, { 1, 0 }, { 0, 1 } } );
        ASSERT_TRUE( layer.Tesselate() );

        std::ostringstream os;
        ASSERT_TRUE( WriteVertices( layer, tc.value, os, tc.precision ) );

        // The three corners come in the order of the output map.
        const std::string z = std::string( " " ) + tc.text;
        const std::string triples[] = { "0. 0." + z, "1. 0." + z, "0. 1." + z };
        std::string       expected;

        for( int k = 0; k < 3; ++k )
        {
            LAYER_VERTEX* v = layer.GetVertexByIndex( layer.GetOutputMap()[k] );
            expected += ( k == 0 ? "" : k == 1 ? ", " : ",\n" );
            expected += triples[v->x == 1 ? 1 : v->y == 1 ? 2 : 0];
        }

        EXPECT_EQ( os.str(), expected );
    }
}

TEST( VrmlWriters, PlanarIndicesAndTheirSwap )
{
    PLANAR_LAYER layer;
    squareWithSquareHole( layer );
    ASSERT_TRUE( layer.Tesselate() );
    const auto& t = layer.GetTriangles();
    ASSERT_EQ( t.size(), 8u );

    auto entry = []( int a, int b, int c )
    {
        return std::to_string( a ) + ", " + std::to_string( b ) + ", " + std::to_string( c )
               + ", -1";
    };

    std::string top, bottom;

    for( size_t i = 0; i < t.size(); ++i )
    {
        const char* sep = i == 0 ? "" : i == 4 ? ",\n" : ", ";
        top += sep + entry( t[i].i1, t[i].i2, t[i].i3 );
        bottom += sep + entry( t[i].i2, t[i].i1, t[i].i3 );
    }

    std::ostringstream os;
    ASSERT_TRUE( WriteIndices( layer, FACING::UP, os ) );
    EXPECT_EQ( os.str(), top );

    std::ostringstream down;
    ASSERT_TRUE( WriteIndices( layer, FACING::DOWN, down ) );
    EXPECT_EQ( down.str(), bottom );
}

TEST( VrmlWriters, PrismIndicesOfUnitSquare )
{
    PLANAR_LAYER layer;
    addPolygon( layer, square( 0, 0, 1 ) );
    ASSERT_TRUE( layer.Tesselate() );
    const auto& t = layer.GetTriangles();
    ASSERT_EQ( t.size(), 2u );
    const std::vector<int>& l = layer.GetOutlines().at( 0 );
    ASSERT_EQ( l.size(), 4u );

    auto tri = []( int a, int b, int c )
    {
        return std::to_string( a ) + ", " + std::to_string( b ) + ", " + std::to_string( c )
               + ", -1";
    };
    auto wall = [&]( int p, int c ) { return tri( c, p, c + 4 ) + ", " + tri( c + 4, p, p + 4 ); };

    std::string expected = tri( t[0].i1, t[0].i2, t[0].i3 ) + ", " + tri( t[1].i1, t[1].i2, t[1].i3 )
                           + ", " + tri( t[0].i2 + 4, t[0].i1 + 4, t[0].i3 + 4 ) + ", "
                           + tri( t[1].i2 + 4, t[1].i1 + 4, t[1].i3 + 4 ) + ",\n"
                           + wall( l[0], l[1] ) + ", " + wall( l[1], l[2] ) + ",\n"
                           + wall( l[2], l[3] ) + ", " + wall( l[3], l[0] );

    std::ostringstream os;
    ASSERT_TRUE( Write3DIndices( layer, os ) );
    EXPECT_EQ( os.str(), expected );
}

TEST( VrmlWriters, PrismWallsWithoutTriangles )
{
    // Every triangle is a sliver: the walls alone are written.
    PLANAR_LAYER layer;
    addPolygon( layer, { { 0, 0 }, { 1, 0 }, { 0, 1e-5 } } );
    ASSERT_TRUE( layer.Tesselate() );
    ASSERT_TRUE( layer.GetTriangles().empty() );
    const std::vector<int>& l = layer.GetOutlines().at( 0 );
    ASSERT_EQ( l.size(), 3u );

    auto tri = []( int a, int b, int c )
    {
        return std::to_string( a ) + ", " + std::to_string( b ) + ", " + std::to_string( c )
               + ", -1";
    };
    auto wall = [&]( int p, int c ) { return tri( c, c + 3, p ) + ", " + tri( c + 3, p + 3, p ); };

    std::string expected = " \n" + wall( l[0], l[1] ) + ", " + wall( l[1], l[2] ) + ",\n"
                           + wall( l[2], l[0] );

    std::ostringstream os;
    ASSERT_TRUE( Write3DIndices( layer, os ) );
    EXPECT_EQ( os.str(), expected );

    std::ostringstream planar;
    std::string error;
    EXPECT_FALSE( WriteIndices( layer, FACING::UP, planar, &error ) );
    EXPECT_EQ( error, "WriteIndices(): no triplets (triangular facets) to write" );
}

TEST( VrmlWriters, PrismWallsAroundAHole )
{
    struct CASE
    {
        PLATING      plating;
        PLATED_WALLS platedWalls;
        size_t       walls;
    };

    for( const CASE& tc : { CASE{ PLATING::UNPLATED, PLATED_WALLS::LEAVE_OUT, 36 },
                            CASE{ PLATING::PLATED, PLATED_WALLS::DRAW, 36 },
                            CASE{ PLATING::PLATED, PLATED_WALLS::LEAVE_OUT, 4 } } )
    {
        SCOPED_TRACE( testing::Message() << ( tc.plating == PLATING::PLATED )
                                         << ( tc.platedWalls == PLATED_WALLS::DRAW ) );
        PLANAR_LAYER layer;
        addPolygon( layer, square( 0, 0, 10 ) );
        layer.AddCircle( 5, 5, 1, CONTOUR_KIND::HOLE, tc.plating );
        ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
        ASSERT_EQ( layer.GetOutputMap().size(), 36u );

        std::ostringstream os;
        ASSERT_TRUE( Write3DIndices( layer, os, tc.platedWalls ) );
        auto         f = faces( os.str() );
        const size_t nTri = layer.GetTriangles().size();
        const long long N = 36;
        ASSERT_EQ( f.size(), 2 * nTri + 2 * tc.walls );

        // Bottom faces: the top ones swapped and moved to the lower copy.
        for( size_t i = 0; i < nTri; ++i )
        {
            EXPECT_EQ( f[nTri + i],
                       ( std::vector<long long>{ f[i][1] + N, f[i][0] + N, f[i][2] + N } ) );
        }

        // Each wall quad joins an edge of a loop to its lower copy.
        for( size_t w = 0; w < tc.walls; ++w )
        {
            const auto& a = f[2 * nTri + 2 * w];
            const auto& b = f[2 * nTri + 2 * w + 1];
            long long   cur = a[0];
            long long   prev = a[1];
            EXPECT_EQ( a, ( std::vector<long long>{ cur, prev, cur + N } ) );
            EXPECT_EQ( b, ( std::vector<long long>{ cur + N, prev, prev + N } ) );
            EXPECT_LT( cur, N );
            EXPECT_LT( prev, N );
        }
    }
}

TEST( VrmlWriters, Refusals )
{
    PLANAR_LAYER         empty;
    std::ostringstream os;
    std::string error;
    EXPECT_FALSE( WriteVertices( empty, 0, os, 5, &error ) );
    EXPECT_EQ( error, "WriteVertices(): not enough vertices" );
    EXPECT_FALSE( Write3DVertices( empty, 1, 0, os, 5, &error ) );
    EXPECT_EQ( error, "Write3DVertices(): insufficient vertices" );
    EXPECT_FALSE( WriteIndices( empty, FACING::UP, os, &error ) );
    EXPECT_EQ( error, "WriteIndices(): no triplets (triangular facets) to write" );
    EXPECT_FALSE( Write3DIndices( empty, os, PLATED_WALLS::LEAVE_OUT, &error ) );
    EXPECT_EQ( error, "WriteIndices(): no outline available" );
    EXPECT_EQ( os.str(), "" );

    PLANAR_LAYER layer;
    addPolygon( layer, square( 0, 0, 1 ) );
    ASSERT_TRUE( layer.Tesselate() );

    for( double bottom : { 1.6, 2.0, std::numeric_limits<double>::quiet_NaN() } )
    {
        error.clear();
        EXPECT_FALSE( Write3DVertices( layer, 1.6, bottom, os, 5, &error ) );
        EXPECT_EQ( error, "Write3DVertices(): top <= bottom" );
    }

    EXPECT_EQ( os.str(), "" );

    // A failed stream is reported.
    std::ostringstream bad;
    bad.setstate( std::ios::badbit );
    EXPECT_FALSE( Write3DVertices( layer, 1, 0, bad, 5 ) );
    EXPECT_FALSE( Write3DIndices( layer, bad ) );
}
