/*
 * The area sum of a polygon, shared by the IDF library and the planar layer.
 *
 * S = the sum over consecutive vertex pairs (p, q) of (q.y + p.y) (q.x - p.x).
 * Over a closed polygon S is minus twice its signed area: S > 0 for a
 * clockwise polygon, S < 0 for a counter-clockwise one. Written once so that
 * every caller adds the same terms in the same order, and so gets the same
 * bits: the windings decided from it must agree wherever they are decided.
 */
#ifndef AREA_SUM_H
#define AREA_SUM_H

#include <cstddef>

namespace AREA_SUM
{

/// A point for callers whose points have no x and y members.
struct XY
{
    double x;
    double y;
};

/// The term of the pair from (aPx, aPy) to (aQx, aQy).
inline double Term( double aPx, double aPy, double aQx, double aQy )
{
    return ( aQy + aPy ) * ( aQx - aPx );
}

/// The term of the pair from aP to aQ, points with x and y members.
template <typename POINT>
double Term( const POINT& aP, const POINT& aQ )
{
    return Term( aP.x, aP.y, aQ.x, aQ.y );
}

/**
 * S over the closed polygon of aCount vertices, the pair (last, first)
 * included, summed from the pair (0, 1) on. aVertex( i ) gives vertex i as a
 * point with x and y members.
 */
template <typename VERTEX_AT>
double Closed( std::size_t aCount, VERTEX_AT aVertex )
{
    double sum = 0.0;

    for( std::size_t i = 0; i < aCount; ++i )
        sum += Term( aVertex( i ), aVertex( ( i + 1 ) % aCount ) );

    return sum;
}

} // namespace AREA_SUM

#endif // AREA_SUM_H
