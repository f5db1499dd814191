// IDF_ERROR frames, edges, loops and loop assembly.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <sstream>
#include <vector>

#include "idf_common.h"
#include "test_util.h"

namespace
{

std::unique_ptr<IDF_EDGE> line( double x1, double y1, double x2, double y2 )
{
    return std::make_unique<IDF_EDGE>( IDF_COORD( x1, y1 ), IDF_COORD( x2, y2 ) );
}

std::unique_ptr<IDF_EDGE> arc( double x1, double y1, double x2, double y2, double a )
{
    return std::make_unique<IDF_EDGE>( IDF_COORD( x1, y1 ), IDF_COORD( x2, y2 ), a, false );
}

std::unique_ptr<IDF_EDGE> circle( double cx, double cy, double x, double y )
{
    return std::make_unique<IDF_EDGE>( IDF_COORD( cx, cy ), IDF_COORD( x, y ), 360.0, false );
}

// A pool of the given edges in that order (a braced list cannot hold move-only edges).
template <typename... EDGES>
IDF_EDGE_POOL poolOf( EDGES&&... aEdges )
{
    IDF_EDGE_POOL pool;
    ( pool.push_back( std::forward<EDGES>( aEdges ) ), ... );
    return pool;
}

// The edges of a pool as plain pointers, to compare which edges are left.
std::list<const IDF_EDGE*> edgesOf( const IDF_EDGE_POOL& aPool )
{
    std::list<const IDF_EDGE*> out;

    for( const auto& edge : aPool )
        out.push_back( edge.get() );

    return out;
}
} // namespace

TEST( IdfError, FrameAndMarkers )
{
    IDF_ERROR e( "file.cpp", "CLASS::method", 42, "body\n* more" );
    EXPECT_STREQ( e.what(), "* file.cpp:42:CLASS::method(): body\n* more" );

    IDF_ERROR n( nullptr, nullptr, 7, "body" );
    EXPECT_STREQ( n.what(), "* [BUG: No Source File]:7:[BUG: No Source Method]:\n* body" );

    try
    {
        IDF_ERROR copy = e;
        throw copy;
    }
    catch( const std::exception& ex )
    {
        EXPECT_STREQ( ex.what(), e.what() );
    }
}

TEST( IdfError, MacrosUseBaseNameAndLine )
{
    try
    {
        IDF_THROW( "X::y", "msg" );
    }
    catch( const IDF_ERROR& e )
    {
        const std::string expect = "* test_common.cpp:" + std::to_string( __LINE__ - 4 )
                                   + ":X::y(): msg";
        EXPECT_EQ( e.what(), expect );
    }

    const std::string head = IDF_ERRTEXT( "A::b" );
    EXPECT_EQ( head, "test_common.cpp:" + std::to_string( __LINE__ - 1 ) + ":A::b():\n" );

    StderrCapture err;
    IDF_WARN( "W::w", "text\n" );
    EXPECT_EQ( err.str(), "* test_common.cpp:" + std::to_string( __LINE__ - 1 ) + ":W::w(): text\n" );
}

TEST( Direction, DegreesTruncateTowardZero )
{
    const IDF_COORD o( 0, 0 );
    EXPECT_DOUBLE_EQ( IDF3::DirectionDegrees( o, IDF_COORD( 1, 1 ) ), 45.0 );

    const double r = 12.345678 * M_PI / 180.0;
    EXPECT_DOUBLE_EQ( IDF3::DirectionDegrees( o, IDF_COORD( std::cos( r ), std::sin( r ) ) ),
                      12.3456 );
    EXPECT_DOUBLE_EQ( IDF3::DirectionDegrees( o, IDF_COORD( std::cos( r ), -std::sin( r ) ) ),
                      -12.3456 );
    EXPECT_DOUBLE_EQ( IDF3::DirectionDegrees( o, IDF_COORD( -1, 0 ) ), 180.0 );
}

TEST( Coord, NearIsInclusive )
{
    const IDF_COORD a( 0, 0 );
    EXPECT_TRUE( a.IsNear( IDF_COORD( 0.001, 0 ), 0.001 ) );
    EXPECT_FALSE( a.IsNear( IDF_COORD( 0.0011, 0 ), 0.001 ) );
    EXPECT_DOUBLE_EQ( a.DistanceTo( IDF_COORD( 3, 4 ) ), 5.0 );
}

TEST( Edge, ConstructorClassifiesAngles )
{
    const struct
    {
        double angle;
        double storedAngle;
        double radius;
    } cases[] = {
        { 0.005, 0.0, 0.0 },   // line
        { -0.005, 0.0, 0.0 },  // line
        { 360.0, 360.0, 10.0 }, // circle
        { -360.0, 360.0, 10.0 },
        { 359.995, 360.0, 10.0 },
    };

    for( const auto& c : cases )
    {
        IDF_EDGE e( IDF_COORD( 0, 0 ), IDF_COORD( 10, 0 ), c.angle, false );
        EXPECT_DOUBLE_EQ( e.angle, c.storedAngle ) << c.angle;
        EXPECT_DOUBLE_EQ( e.radius, c.radius ) << c.angle;
        EXPECT_DOUBLE_EQ( e.start.x, 0.0 );
        EXPECT_DOUBLE_EQ( e.end.x, 10.0 );
    }

    IDF_EDGE c( IDF_COORD( 1, 2 ), IDF_COORD( 4, 6 ), -360.0, false );
    EXPECT_TRUE( c.IsFullCircle() );
    EXPECT_DOUBLE_EQ( c.centre.x, 1.0 );
    EXPECT_DOUBLE_EQ( c.centre.y, 2.0 );
    EXPECT_DOUBLE_EQ( c.radius, 5.0 );

    IDF_EDGE a( IDF_COORD( 0, 0 ), IDF_COORD( 10, 0 ), 0.02, false );
    EXPECT_DOUBLE_EQ( a.angle, 0.02 );
    EXPECT_GT( a.radius, 1000.0 );
}

TEST( Edge, ComputeCentreAllQuadrants )
{
    const struct
    {
        double angle, cx, cy, startAngle;
    } cases[] = {
        { 180.0, 5.0, 0.0, 180.0 },
        { -180.0, 5.0, 0.0, 180.0 },
        { 90.0, 5.0, 5.0, -135.0 },  // centre left of the chord (chord runs +x)
        { -90.0, 5.0, -5.0, 135.0 }, // mirrored
        { 270.0, 5.0, -5.0, 135.0 }, // long CCW arc: centre on the right
        { -270.0, 5.0, 5.0, -135.0 },
    };

    for( const auto& c : cases )
    {
        IDF_EDGE e( IDF_COORD( 0, 0 ), IDF_COORD( 10, 0 ), c.angle, false );
        EXPECT_NEAR( e.centre.x, c.cx, 1e-9 ) << c.angle;
        EXPECT_NEAR( e.centre.y, c.cy, 1e-9 ) << c.angle;
        EXPECT_NEAR( e.startAngle, c.startAngle, 1e-9 ) << c.angle;
        EXPECT_NEAR( e.radius, e.centre.DistanceTo( e.start ), 1e-9 );
        EXPECT_NEAR( e.radius, e.centre.DistanceTo( e.end ), 1e-9 );
    }
}

TEST( Edge, CentreFirstComputesEnd )
{
    IDF_EDGE e( IDF_COORD( 0, 0 ), IDF_COORD( 1, 0 ), 90.0, true );
    EXPECT_DOUBLE_EQ( e.start.x, 1.0 );
    EXPECT_NEAR( e.end.x, 0.0, 1e-12 );
    EXPECT_NEAR( e.end.y, 1.0, 1e-12 );
    EXPECT_DOUBLE_EQ( e.startAngle, 0.0 );
    EXPECT_DOUBLE_EQ( e.radius, 1.0 );
    EXPECT_DOUBLE_EQ( e.centre.x, 0.0 );
}

TEST( Edge, MinX )
{
    // CCW arc from 90 to 180 degrees, radius 2 about (5,5): reaches the leftmost point
    IDF_EDGE a( IDF_COORD( 5, 5 ), IDF_COORD( 5, 7 ), 90.0, true );
    EXPECT_NEAR( a.MinX(), 3.0, 1e-12 );

    // CCW arc from 0 to 90: the smaller end x
    IDF_EDGE b( IDF_COORD( 5, 5 ), IDF_COORD( 7, 5 ), 90.0, true );
    EXPECT_NEAR( b.MinX(), 5.0, 1e-9 );

    // CW arc from -90 to -180 passes the leftmost point
    IDF_EDGE c( IDF_COORD( 5, 5 ), IDF_COORD( 5, 3 ), -90.0, true );
    EXPECT_NEAR( c.MinX(), 3.0, 1e-12 );

    IDF_EDGE circle( IDF_COORD( 5, 5 ), IDF_COORD( 7, 5 ), 360.0, false );
    EXPECT_DOUBLE_EQ( circle.MinX(), 3.0 );

    IDF_EDGE l( IDF_COORD( 4, 0 ), IDF_COORD( -1, 9 ) );
    EXPECT_DOUBLE_EQ( l.MinX(), -1.0 );
}

TEST( Edge, Reverse )
{
    IDF_EDGE l( IDF_COORD( 0, 0 ), IDF_COORD( 1, 2 ) );
    l.Reverse();
    EXPECT_DOUBLE_EQ( l.start.x, 1.0 );
    EXPECT_DOUBLE_EQ( l.end.y, 0.0 );
    EXPECT_DOUBLE_EQ( l.angle, 0.0 );

    IDF_EDGE a( IDF_COORD( 0, 0 ), IDF_COORD( 1, 0 ), 90.0, true ); // (1,0) -> (0,1)
    a.Reverse();
    EXPECT_DOUBLE_EQ( a.angle, -90.0 );
    EXPECT_NEAR( a.start.y, 1.0, 1e-12 );
    EXPECT_DOUBLE_EQ( a.startAngle, 90.0 );

    IDF_EDGE c( IDF_COORD( 0, 0 ), IDF_COORD( 1, 0 ), 360.0, false );
    c.Reverse();
    EXPECT_DOUBLE_EQ( c.angle, -360.0 );
    EXPECT_DOUBLE_EQ( c.start.x, 0.0 );
    EXPECT_TRUE( c.IsFullCircle() );
}

TEST( Outline, PushToleranceAndMessages )
{
    StderrCapture err;
    IDF_OUTLINE o;
    ASSERT_TRUE( o.push( line( 0, 0, 1, 0 ) ) );
    ASSERT_TRUE( o.push( line( 1.0009, 0, 1, 1 ) ) );

    EXPECT_FALSE( o.push( line( 1.0011, 1, 2, 2 ) ) );
    EXPECT_EQ( o.size(), 2u );
    EXPECT_NE( err.str().find( "IDF_OUTLINE::push(): INVALID GEOMETRY\n"
                               "* disjoint segments (current start point != last end point)\n"
                               "* start point: 1.0011, 1\n* end point: 1, 1\n" ),
               std::string::npos )
            << err.str();

    EXPECT_FALSE( o.push( circle( 1, 1, 2, 1 ) ) );
    EXPECT_NE( err.str().find( "* a circle is being added to a non-empty outline\n" ),
               std::string::npos );

    IDF_OUTLINE c;
    ASSERT_TRUE( c.push( circle( 1, 1, 2, 1 ) ) );
    EXPECT_TRUE( c.IsFullCircle() );
    EXPECT_TRUE( c.IsCounterClockwise() );
    EXPECT_FALSE( c.push( line( 2, 1, 3, 3 ) ) );
    EXPECT_EQ( c.size(), 1u );
    EXPECT_NE( err.str().find( "* a line is being added to a circular outline\n" ),
               std::string::npos );
}

TEST( Outline, Winding )
{
    IDF_OUTLINE ccw;
    ccw.push( line( 0, 0, 1, 0 ) );
    ccw.push( line( 1, 0, 1, 1 ) );
    ccw.push( line( 1, 1, 0, 1 ) );
    ccw.push( line( 0, 1, 0, 0 ) );
    EXPECT_TRUE( ccw.IsCounterClockwise() );

    IDF_OUTLINE cw;
    cw.push( line( 0, 0, 0, 1 ) );
    cw.push( line( 0, 1, 1, 1 ) );
    cw.push( line( 1, 1, 1, 0 ) );
    cw.push( line( 1, 0, 0, 0 ) );
    EXPECT_FALSE( cw.IsCounterClockwise() );

    // open three-edge loop: the closing chord is added
    IDF_OUTLINE open;
    open.push( line( 0, 0, 1, 0 ) );
    open.push( line( 1, 0, 1, 1 ) );
    open.push( line( 1, 1, 0, 1 ) );
    EXPECT_TRUE( open.IsCounterClockwise() );

    IDF_OUTLINE halves;
    halves.push( arc( 0, 0, 10, 0, 180 ) );
    halves.push( arc( 10, 0, 0, 0, 180 ) );
    EXPECT_TRUE( halves.IsCounterClockwise() );

    IDF_OUTLINE cwHalves;
    cwHalves.push( arc( 0, 0, 10, 0, -180 ) );
    cwHalves.push( arc( 10, 0, 0, 0, -180 ) );
    EXPECT_FALSE( cwHalves.IsCounterClockwise() );

    // two arcs: the larger angle times radius decides, the first one on a tie
    IDF_OUTLINE crescent;
    crescent.push( arc( 0, 0, 10, 0, -90 ) ); // 90 x 7.07
    crescent.push( arc( 10, 0, 0, 0, 180 ) ); // 180 x 5 decides
    EXPECT_TRUE( crescent.IsCounterClockwise() );

    IDF_OUTLINE tie;
    tie.push( arc( 0, 0, 10, 0, -180 ) );
    tie.push( arc( 10, 0, 0, 0, 180 ) );
    EXPECT_FALSE( tie.IsCounterClockwise() );

    // a D shape: line then a CCW arc closing it
    IDF_OUTLINE d;
    d.push( line( 0, 0, 10, 0 ) );
    d.push( arc( 10, 0, 0, 0, 180 ) );
    EXPECT_TRUE( d.IsCounterClockwise() );

    IDF_OUTLINE e;
    EXPECT_FALSE( e.IsCounterClockwise() );
}

TEST( ChainOutline, StartReversalAndClosing )
{
    // square drawn with mixed directions, not in order, starting right of x=0
    IDF_EDGE_POOL pool = poolOf( line( 10, 0, 10, 10 ), line( 0, 10, 10, 10 ),
                                 line( 0, 0, 10, 0 ), line( 0, 10, 0, 0 ) );
    IDF_OUTLINE loop;
    ChainOutline( pool, loop );
    EXPECT_TRUE( pool.empty() );
    ASSERT_EQ( loop.size(), 4u );
    // leftmost by MinX: first edge with min x 0 in pool order is (0,10)-(10,10)
    EXPECT_DOUBLE_EQ( loop.front()->start.x, 0.0 );
    EXPECT_DOUBLE_EQ( loop.front()->start.y, 10.0 );
    EXPECT_FALSE( loop.IsCounterClockwise() );

    // open chain: closed with a straight edge
    IDF_EDGE_POOL open = poolOf( line( 0, 0, 10, 0 ), line( 10, 0, 10, 10 ) );
    ChainOutline( open, loop );
    ASSERT_EQ( loop.size(), 3u );
    EXPECT_DOUBLE_EQ( loop.back()->end.x, 0.0 );
    EXPECT_DOUBLE_EQ( loop.back()->end.y, 0.0 );

    // a single straight edge leaves the loop empty
    IDF_EDGE_POOL single = poolOf( line( 0, 0, 10, 0 ) );
    ChainOutline( single, loop );
    EXPECT_TRUE( loop.empty() );

    // a leftmost circle is the whole loop; other edges stay in the pool
    IDF_EDGE_POOL withCircle = poolOf( line( 5, 0, 9, 0 ), circle( 2, 0, 3, 0 ) );
    ChainOutline( withCircle, loop );
    ASSERT_EQ( loop.size(), 1u );
    EXPECT_TRUE( loop.IsFullCircle() );
    ASSERT_EQ( withCircle.size(), 1u );
}

TEST( ChainOutline, FirstInPoolOrderWhereverItsCellLies )
{
    // The chain ends at (10,0). Candidates lie in cells on either side of that
    // point, the later ones in the cells searched first; the pool's first
    // near edge is taken all the same. A start 0.0011 away is not near.
    IDF_EDGE_POOL pool = poolOf( line( 0, 0, 10, 0 ), line( 9.9989, 0, 9.9989, 20 ),
                                 line( 10.0009, 0.0001, 10.0009, 10 ),
                                 line( 9.9995, -0.0005, 9.9995, 30 ), line( 10, -0.0009, 10, 40 ) );
    const std::list<const IDF_EDGE*>   before = edgesOf( pool );
    const std::vector<const IDF_EDGE*> e( before.begin(), before.end() );
    const IDF_EDGE* far = e[1];
    const IDF_EDGE* first = e[2];
    const IDF_EDGE* laterLeft = e[3];
    const IDF_EDGE* laterBelow = e[4];
    IDF_OUTLINE loop;
    ChainOutline( pool, loop );

    ASSERT_GE( loop.size(), 2u );
    EXPECT_EQ( *std::next( loop.begin() ), first );
    EXPECT_EQ( edgesOf( pool ), ( std::list<const IDF_EDGE*>{ far, laterLeft, laterBelow } ) );

    // Without a start near the chain's end, the first edge ending there is
    // reversed, even behind later ones that start and end elsewhere.
    IDF_EDGE_POOL byEnd = poolOf( line( 0, 0, 10, 0 ), line( 5, 5, 10.0007, 0.0007 ),
                                  line( 6, 6, 9.9993, -0.0007 ) );
    const IDF_EDGE* endsNear = *std::next( edgesOf( byEnd ).begin() );
    const IDF_EDGE* endsNearLater = edgesOf( byEnd ).back();
    ChainOutline( byEnd, loop );
    ASSERT_GE( loop.size(), 2u );
    EXPECT_EQ( *std::next( loop.begin() ), endsNear );
    EXPECT_DOUBLE_EQ( endsNear->end.x, 5.0 );
    EXPECT_EQ( edgesOf( byEnd ), ( std::list<const IDF_EDGE*>{ endsNearLater } ) );
}

TEST( ChainOutline, LargeShuffledLoopIsChainedWhole )
{
    // A polygon of 100,000 edges around a circle far from the origin, pooled
    // in a scrambled order with every other edge reversed, plus stray edges
    // and circles. Scanning the pool per edge took seconds; the grid does not.
    const int            n = 100000;
    const double         r = 5000.0;
    std::vector<std::unique_ptr<IDF_EDGE>> edges;

    for( int i = 0; i < n; ++i )
    {
        const double a0 = 2.0 * M_PI * i / n;
        const double a1 = 2.0 * M_PI * ( i + 1 ) / n;
        IDF_COORD p0( 1e6 + r * std::cos( a0 ), -1e6 + r * std::sin( a0 ) );
        IDF_COORD p1( 1e6 + r * std::cos( a1 ), -1e6 + r * std::sin( a1 ) );

        if( i == n - 1 )
            p1 = IDF_COORD( 1e6 + r, -1e6 );

        edges.push_back( i % 2 ? std::make_unique<IDF_EDGE>( p1, p0 )
                               : std::make_unique<IDF_EDGE>( p0, p1 ) );
    }

    IDF_EDGE_POOL pool;

    for( int i = 0; i < n; ++i )
        pool.push_back( std::move(
                edges[static_cast<size_t>( ( static_cast<long long>( i ) * 7919 ) % n )] ) );

    pool.push_back( line( 2e6, 0, 2e6 + 1, 0 ) );
    pool.push_back( circle( 1e6, -1e6, 1e6 + 1, -1e6 ) );

    IDF_OUTLINE loop;
    ChainOutline( pool, loop );

    EXPECT_EQ( loop.size(), static_cast<size_t>( n ) );
    EXPECT_EQ( pool.size(), 2u );
    EXPECT_TRUE( loop.front()->StartsNear( loop.back()->end, 1e-9 ) );
}
