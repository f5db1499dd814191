// Fast tessellation of disjoint contours: region, boundary loops, triangles,
// and the inputs it must leave to the general tessellator.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "planar_cdt.h"

using namespace PLANAR_CDT;

namespace
{
// Checks Tessellate against small layers whose result can be worked out by hand. LAYER collects
// points in x and y and contours that refer to them by index; a test builds one, passes its
// vectors to Tessellate and compares the RESULT with known areas, loop counts and statuses.
// Triangles and loops index the same points, with r.newPoints numbered after them, so a test
// appends those with add, in order, before it measures. The expected region is the union of the
// solids minus the union of the holes, whatever their nesting.
struct LAYER
{
    // Parallel arrays: point i is ( x[i], y[i] ), and contour ids are indices into both.
    std::vector<double>  x, y;
    std::vector<CONTOUR> contours;

    // A rectangle; counter-clockwise for a solid, clockwise for a hole.
    void rect( double x0, double y0, double x1, double y1, bool hole )
    {
        CONTOUR c{ {}, hole };
        const double px[] = { x0, x1, x1, x0 };
        const double py[] = { y0, y0, y1, y1 };

        for( int i = 0; i < 4; ++i )
        {
            // Walking the corners backwards reverses the winding: a hole gets ( x0, y1 ), ( x1, y1
            // ), ( x1, y0 ), ( x0, y0 ). This needs x0 < x1 and y0 < y1; swapping one pair of
            // bounds would flip the winding.
            const int k = hole ? 3 - i : i;
            c.ids.push_back( add( px[k], py[k] ) );
        }

        contours.push_back( c );
    }

    // A regular n-gon with its corners on the circle. Its area is n / 2 * r * r * sin( 2 pi / n ),
    // a little less than the circle's, and expected areas must use that.
    void circle( double cx, double cy, double r, int n, bool hole )
    {
        CONTOUR c{ {}, hole };

        for( int i = 0; i < n; ++i )
        {
            // A negative angle step runs clockwise, as holes do in rect. i stops at n - 1, so the
            // first point is not repeated at the end.
            const double a = ( hole ? -1 : 1 ) * 2 * M_PI * i / n;
            c.ids.push_back( add( cx + r * std::cos( a ), cy + r * std::sin( a ) ) );
        }

        contours.push_back( c );
    }

    // Always appends, even at coordinates already present, and returns the new index. The tests of
    // repeated points depend on getting distinct ids for one position.
    int add( double px, double py )
    {
        x.push_back( px );
        y.push_back( py );
        return static_cast<int>( x.size() ) - 1;
    }

    // Sums the triangles' areas and checks each one's winding on the way. Overlapping triangles
    // would count twice and push the sum off the expected area. Each id must be below x.size().
    double triangleArea( const RESULT& r ) const
    {
        double area = 0;

        for( const auto& t : r.triangles )
        {
            // Cross product of two edges: twice the signed area, positive when counter-clockwise.
            // ( 0, 0 ), ( 4, 0 ), ( 4, 4 ) gives 4 * 4 - 4 * 0 = 16, an area of 8.
            const double a = ( x[t[1]] - x[t[0]] ) * ( y[t[2]] - y[t[0]] )
                             - ( x[t[2]] - x[t[0]] ) * ( y[t[1]] - y[t[0]] );
            EXPECT_GT( a, 0.0 ) << "triangle not counter-clockwise";
            area += a / 2;
        }

        return area;
    }
};

// Every triangle corner must be a loop vertex: the two share one numbering.
void expectTrianglesOnLoops( const RESULT& r )
{
    std::set<int> onLoops;

    for( const auto& loop : r.loops )
        onLoops.insert( loop.begin(), loop.end() );

    for( const auto& t : r.triangles )
        for( int id : t )
            EXPECT_TRUE( onLoops.count( id ) ) << id;
}
} // namespace

TEST( FastTessellation, RegionsAndLoops )
{
    const double ring = 32 * 0.5 * std::sin( 2 * M_PI / 32 ); // area of a unit 32-gon

    const struct
    {
        const char* name;
        void ( *build )( LAYER& );
        size_t      loops;
        size_t      solidLoops;
        double      area;
    } cases[] = {
        { "square with square hole",
          []( LAYER& l ) { l.rect( 0, 0, 10, 10, false ); l.rect( 4, 4, 6, 6, true ); }, 2, 1, 96 },
        { "hole outside the solid",
          []( LAYER& l ) { l.rect( 0, 0, 10, 10, false ); l.rect( 20, 0, 22, 2, true ); }, 1, 1, 100 },
        { "two disjoint solids",
          []( LAYER& l ) { l.rect( 0, 0, 1, 1, false ); l.rect( 5, 5, 7, 7, false ); }, 2, 2, 5 },
        { "solid inside a solid merges",
          []( LAYER& l ) { l.rect( 0, 0, 10, 10, false ); l.rect( 2, 2, 3, 3, false ); }, 1, 1, 100 },
        { "island in a cut-out is cut away",
          []( LAYER& l ) {
              // The inner solid does not come back: the hole removes it along with the outer one,
              // so 100 - 36 = 64 remains and the island adds no loop.
              l.rect( 0, 0, 10, 10, false );
              l.rect( 2, 2, 8, 8, true );
              l.rect( 4, 4, 5, 5, false );
          },
          2, 1, 64 },
        { "hole inside a hole",
          []( LAYER& l ) {
              l.rect( 0, 0, 10, 10, false );
              l.rect( 2, 2, 8, 8, true );
              l.rect( 4, 4, 5, 5, true );
          },
          2, 1, 64 },
        { "circular holes",
          []( LAYER& l ) {
              l.rect( 0, 0, 10, 10, false );
              l.circle( 3, 3, 1, 32, true );
              l.circle( 7, 7, 1, 32, true );
          },
          3, 1, 100 - 2 * ring },
    };

    for( const auto& c : cases )
    {
        LAYER l;
        c.build( l );
        RESULT r;
        ASSERT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::DONE ) << c.name;
        EXPECT_EQ( r.loops.size(), c.loops ) << c.name;
        // r.solid runs parallel to r.loops; counting flags makes no sense if the lengths differ,
        // hence ASSERT.
        ASSERT_EQ( r.solid.size(), r.loops.size() ) << c.name;
        EXPECT_EQ( static_cast<size_t>( std::count( r.solid.begin(), r.solid.end(), true ) ),
                   c.solidLoops )
                << c.name;
        EXPECT_NEAR( l.triangleArea( r ), c.area, 1e-9 ) << c.name;
        expectTrianglesOnLoops( r );
    }
}

TEST( FastTessellation, SquareWithHoleCounts )
{
    LAYER l;
    l.rect( 0, 0, 10, 10, false );
    l.rect( 4, 4, 6, 6, true );
    RESULT r;
    ASSERT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::DONE );
    // 8 vertices and 1 hole: 8 + 2 * 1 - 2 = 8 triangles.
    EXPECT_EQ( r.triangles.size(), 8u );
    EXPECT_TRUE( r.solid[0] );
    EXPECT_FALSE( r.solid[1] );
    EXPECT_EQ( r.loops[0], l.contours[0].ids ); // loops keep their vertex order
}

TEST( FastTessellation, HoleCoveringTheSolidLeavesNothing )
{
    LAYER l;
    l.rect( 2, 2, 3, 3, false );
    l.rect( 0, 0, 10, 10, true );
    RESULT r;
    // A region that is cut away whole has a status of its own, EMPTY, distinct from DECLINED.
    EXPECT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::EMPTY );
    EXPECT_TRUE( r.loops.empty() );
    EXPECT_TRUE( r.triangles.empty() );
}

TEST( FastTessellation, RepeatedPointsAreOneVertex )
{
    LAYER l;
    // Braced lists evaluate left to right, so the ids are 0 to 5 in the order written. Ids 0, 1
    // and 5 share ( 0, 0 ): a repeat next to its twin, and a closing point equal to the first.
    CONTOUR c{ { l.add( 0, 0 ), l.add( 0, 0 ), l.add( 4, 0 ), l.add( 4, 4 ), l.add( 0, 4 ),
                 l.add( 0, 0 ) },
               false };
    l.contours.push_back( c );
    RESULT r;
    ASSERT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::DONE );
    ASSERT_EQ( r.loops.size(), 1u );
    EXPECT_EQ( r.loops[0].size(), 4u );
    EXPECT_NEAR( l.triangleArea( r ), 16, 1e-12 );
}

TEST( FastTessellation, RoundingTwinsAreOneVertex )
{
    // A rounded corner whose last arc vertex stops 1e-13 short of the first
    // point, on the line of the first edge, as rotation and arcs leave it.
    LAYER l;
    // The first and last points differ by about 1.1e-13 in x and count as one, which leaves five
    // of six. ( 512.2511, 709.2563 ) is among them although it lies on the straight right-hand
    // edge.
    CONTOUR c{ { l.add( 512.25110000000006, 710.2563 ), l.add( 495.2511, 710.2563 ),
                 l.add( 495.2511, 694.7563 ), l.add( 512.2511, 694.7563 ),
                 l.add( 512.2511, 709.2563 ), l.add( 512.25109999999995, 710.2563 ) },
               false };
    l.contours.push_back( c );
    RESULT r;
    ASSERT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::DONE );
    ASSERT_EQ( r.loops.size(), 1u );
    EXPECT_EQ( r.loops[0].size(), 5u );
    EXPECT_NEAR( l.triangleArea( r ), 17 * 15.5, 1e-9 );
}

TEST( FastTessellation, CrossingContoursThroughTheArrangement )
{
    const struct
    {
        const char* name;
        void ( *build )( LAYER& );
        double      area;
        // Points made where edges cross. The overlapping squares cross at ( 2, 1 ) and ( 1, 2 )
        // and cover 4 + 4 - 1 = 7; a touch at an existing corner makes none.
        size_t      newPoints;
    } cases[] = {
        { "overlapping squares",
          []( LAYER& l ) { l.rect( 0, 0, 2, 2, false ); l.rect( 1, 1, 3, 3, false ); }, 7, 2 },
        { "hole crossing the edge",
          []( LAYER& l ) { l.rect( 0, 0, 10, 10, false ); l.rect( 9, 4, 11, 6, true ); }, 98, 2 },
        { "contours sharing a corner",
          []( LAYER& l ) { l.rect( 0, 0, 10, 10, false ); l.rect( 0, 0, 2, 2, true ); }, 96, 0 },
        { "corner on another edge",
          []( LAYER& l ) {
              l.rect( 0, 0, 10, 10, false );
              CONTOUR c{ { l.add( 5, 0 ), l.add( 4, 2 ), l.add( 6, 2 ) }, true };
              l.contours.push_back( c );
          },
          98, 0 },
        { "shared edge",
          []( LAYER& l ) { l.rect( 0, 0, 2, 2, false ); l.rect( 2, 0, 4, 2, false ); }, 8, 0 },
        { "overlapping holes",
          []( LAYER& l ) {
              l.rect( 0, 0, 10, 10, false );
              l.rect( 2, 2, 4, 4, true );
              l.rect( 3, 3, 5, 5, true );
          },
          93, 2 },
        { "bow tie: only the counter-clockwise lobe",
          []( LAYER& l ) {
              // The path crosses itself at ( 1, 1 ). The left lobe ( 1, 1 ), ( 0, 2 ), ( 0, 0 )
              // runs counter-clockwise with area 1; the right one runs clockwise and drops out.
              CONTOUR c{ { l.add( 0, 0 ), l.add( 2, 2 ), l.add( 2, 0 ), l.add( 0, 2 ) }, false };
              l.contours.push_back( c );
          },
          1, 1 },
        { "corner on the contour's own edge",
          []( LAYER& l ) {
              // The closing edge from ( 5, 0 ) runs back over the first edge, so area is enclosed
              // by the triangle ( 5, 0 ), ( 10, 0 ), ( 10, 10 ) alone: 5 * 10 / 2 = 25.
              CONTOUR c{ { l.add( 0, 0 ), l.add( 10, 0 ), l.add( 10, 10 ), l.add( 5, 0 ) }, false };
              l.contours.push_back( c );
          },
          25, 0 },
    };

    for( const auto& c : cases )
    {
        LAYER l;
        c.build( l );
        RESULT r;
        ASSERT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::DONE ) << c.name;
        EXPECT_EQ( r.newPoints.size(), c.newPoints ) << c.name;

        // the triangles' area, with crossing points looked up among the new ones
        for( const auto& p : r.newPoints )
            l.add( p[0], p[1] );

        EXPECT_NEAR( l.triangleArea( r ), c.area, 1e-9 ) << c.name;

        // the walls: the loops enclose the same area, holes counted negative
        double loopArea = 0;

        for( const auto& loop : r.loops )
        {
            double a = 0;

            for( size_t i = 0; i < loop.size(); ++i )
            {
                const int p = loop[i];
                // The modulo closes the loop back to its first vertex; without it the last edge
                // would be missing from the sum.
                const int q = loop[( i + 1 ) % loop.size()];
                a += l.x[p] * l.y[q] - l.x[q] * l.y[p];
            }

            loopArea += a / 2;
        }

        EXPECT_NEAR( loopArea, c.area, 1e-9 ) << c.name;
    }
}

TEST( FastTessellation, LeavesDegenerateLayersToTheGeneralPasses )
{
    const struct
    {
        const char* name;
        void ( *build )( LAYER& );
        bool        ownFault; // declined for this contour alone, whatever surrounds it
    } cases[] = {
        { "collinear contour",
          []( LAYER& l ) {
              CONTOUR c{ { l.add( 0, 0 ), l.add( 1, 0 ), l.add( 2, 0 ) }, false };
              l.contours.push_back( c );
          },
          false },
        { "two points only",
          []( LAYER& l ) {
              CONTOUR c{ { l.add( 0, 0 ), l.add( 1, 0 ), l.add( 1, 0 ) }, false };
              l.contours.push_back( c );
          },
          true },
        { "holes only", []( LAYER& l ) { l.rect( 0, 0, 2, 2, true ); }, false },
        { "a coordinate out of range",
          []( LAYER& l ) {
              // 1e200 is a finite double, but its square is not.
              CONTOUR c{ { l.add( 0, 0 ), l.add( 1e200, 0 ), l.add( 0, 1 ) }, false };
              l.contours.push_back( c );
          },
          true },
    };

    // Alone, and where it is the contour's own fault also last behind
    // thousands of good contours, which are checked in batches on several threads.
    OPTIONS threads;
    threads.jobs = 4;

    for( const auto& c : cases )
    {
        for( int crowd : { 0, 9000 } )
        {
            if( crowd && !c.ownFault )
                continue;

            LAYER l;

            if( crowd )
            {
                // One solid spans the whole crowd: for 9000 its right edge is at 90010, past the
                // last hole's 89991. The holes sit at y 100 to 101, clear of the points near the
                // origin.
                l.rect( -10, -10, 10.0 * crowd + 10, 200, false );

                for( int i = 0; i < crowd; ++i )
                    l.rect( 10.0 * i, 100, 10.0 * i + 1, 101, true );
            }

            // Built last, so behind the crowd it is contour 9001 and the check has to reach the
            // end of the list.
            c.build( l );
            RESULT r;
            EXPECT_EQ( Tessellate( l.x, l.y, l.contours, r, threads ), STATUS::DECLINED )
                    << c.name << " behind " << crowd;
        }
    }
}

TEST( FastTessellation, ManyHolesStayExact )
{
    // a grid of 400 circular holes: every hole a loop, area exact
    LAYER l;
    // The hole centres run from 2 to 40 in steps of 2 with radius 0.4, so neighbours stay about
    // 1.2 apart and no two loops touch.
    l.rect( 0, 0, 42, 42, false );

    for( int i = 0; i < 20; ++i )
        for( int j = 0; j < 20; ++j )
            l.circle( 2 + 2 * i, 2 + 2 * j, 0.4, 26, true );

    // The layer now has 4 + 400 * 26 = 10404 vertices and 400 holes, so 10404 + 800 - 2 = 11202
    // triangles are expected.
    RESULT r;
    ASSERT_EQ( Tessellate( l.x, l.y, l.contours, r ), STATUS::DONE );
    EXPECT_EQ( r.loops.size(), 401u );
    const double hole = 26 * 0.5 * 0.16 * std::sin( 2 * M_PI / 26 );
    EXPECT_NEAR( l.triangleArea( r ), 42 * 42 - 400 * hole, 1e-8 );
    // Euler: a polygon with h holes and v vertices has v + 2h - 2 triangles
    EXPECT_EQ( r.triangles.size(), l.x.size() + 2 * 400 - 2 );
}
