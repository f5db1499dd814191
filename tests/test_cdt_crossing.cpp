// Contours that cross, touch or overlap are resolved up to a number of
// points; beyond it they are refused, whether the crossing is seen before
// the triangulation or only by it, and contours that never meet are not.
#include <gtest/gtest.h>

#include <cmath>

#include "planar_cdt.h"

using namespace PLANAR_CDT;

namespace
{
struct LAYER
{
    std::vector<double>  x, y;
    std::vector<CONTOUR> contours;

    // n points on a counter-clockwise circle, the first at angle 0; those on
    // its horizontal diameter exactly there
    void circle( double cx, double cy, double r, size_t n )
    {
        CONTOUR c{ {}, false };

        for( size_t i = 0; i < n; ++i )
        {
            const double a = 2 * M_PI * static_cast<double>( i ) / static_cast<double>( n );
            x.push_back( cx + r * std::cos( a ) );
            y.push_back( 2 * i == n ? cy : cy + r * std::sin( a ) );
            c.ids.push_back( static_cast<int>( x.size() ) - 1 );
        }

        contours.push_back( c );
    }
};

TEST( CrossingBudget, CrossingContoursAreResolvedUpToTheBudget )
{
    const size_t budget = CrossingBudget( 2 );
    ASSERT_EQ( CrossingBudget( 3 ) - budget, CrossingBudget( 2 ) - CrossingBudget( 1 ) )
            << "a share for every contour";

    struct CASE
    {
        const char* name;
        size_t      first, second; // points of the two circles
        double      dx;            // the second's centre, the first's at 0 (radii 1)
        STATUS      status;
    };

    const CASE cases[] = {
        // overlapping circles: the general engine, up to the budget
        { "crossing, at the budget", budget / 2, budget - budget / 2, 1.0, STATUS::DONE },
        { "crossing, one point over", budget / 2, budget - budget / 2 + 1, 1.0, STATUS::CROWDED },
        // a shared point and no crossing edge: only the triangulation sees them meet
        { "touching, over", budget / 2 + 2, budget / 2 + 2, 2.0, STATUS::CROWDED },
        // apart: the plain triangulation takes any size
        { "apart, far over", budget, budget, 3.0, STATUS::DONE },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        LAYER layer;
        layer.circle( 0, 0, 1, c.first );
        // even counts put a point at angle pi: the circles 2 apart share (1, 0)
        layer.circle( c.dx, 0, 1, c.second );

        RESULT result;
        EXPECT_EQ( Tessellate( layer.x, layer.y, layer.contours, result ), c.status );

        if( c.status == STATUS::CROWDED )
        {
            EXPECT_EQ( result.crossingPoints, c.first + c.second );
            EXPECT_EQ( result.crossingBudget, budget );
            EXPECT_TRUE( result.triangles.empty() );
            EXPECT_TRUE( result.loops.empty() );
        }
        else
        {
            EXPECT_FALSE( result.loops.empty() );
            EXPECT_FALSE( result.triangles.empty() );
        }
    }
}
} // namespace
