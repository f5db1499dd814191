/*
 * Turns a set of lines, arcs and circles into the faces they enclose, and hands back boundaries as
 * loops of IDF edges. Build snaps near ends together, splits edges where a point lies almost on
 * them, and feeds the pieces to a CGAL arrangement, whose exact arithmetic finds the crossings.
 * Boundaries are then read back as doubles: a walk around a face becomes pieces, and pieces of one
 * line or circle are joined again. Build has to run first, since Pick, Outer, PartOf and the
 * counts only read the state it leaves in IMPL. SketchJunctionCount stands apart: it estimates in
 * plain doubles how tangled the edges are, without building an arrangement.
 */
#include "sketchlift_faces.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <exception>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

// The filtered kernel's converters build a placeholder circle that GCC, at
// low optimisation, takes for a read of uninitialised members (clang, which
// builds the fuzzers, has no such warning and refuses to silence it).
#pragma GCC diagnostic push
#if !defined( __clang__ )
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <CGAL/Arr_circle_segment_traits_2.h>
#include <CGAL/Arr_consolidated_curve_data_traits_2.h>
#include <CGAL/Arr_walk_along_line_point_location.h>
#include <CGAL/Arrangement_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#pragma GCC diagnostic pop

namespace
{
using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using NT = Kernel::FT;
using BaseTraits = CGAL::Arr_circle_segment_traits_2<Kernel>;
using Traits = CGAL::Arr_consolidated_curve_data_traits_2<BaseTraits, unsigned>;
using Arrangement = CGAL::Arrangement_2<Traits>;
using Point = BaseTraits::Point_2;
using BaseCurve = BaseTraits::Curve_2;
using Curve = Traits::Curve_2;
using Halfedge = Arrangement::Halfedge_const_handle;
using Face = Arrangement::Face_const_handle;
using Vertex = Arrangement::Vertex_const_handle;

constexpr double LINE_SWEEP = 0.01; // degrees: below this an arc is a line

double toDouble( const Point& aPoint, bool aY )
{
    return CGAL::to_double( aY ? aPoint.y() : aPoint.x() );
}

// A crossing on an axis may come out a hair beside it: such a number is 0,
// never written as "-0.000".
double cleaned( double aValue )
{
    return std::fabs( aValue ) < 1e-9 ? 0.0 : aValue;
}

IDF_COORD coord( const Point& aPoint )
{
    return IDF_COORD( cleaned( toDouble( aPoint, false ) ), cleaned( toDouble( aPoint, true ) ) );
}

// A coordinate on a grid of 2^-20 (a millionth of a millimetre, far below
// the tolerance): exact numbers with short denominators keep the exact
// arithmetic of crossings quick and small.
NT onGrid( double aValue )
{
    // 2^20 steps to the unit: 0.1 becomes 104857.6 steps, is rounded to 104858, and is kept as the
    // fraction 104858 / 1048576, about 0.10000038.
    constexpr double STEPS = 1048576.0;
    const double     steps = std::nearbyint( aValue * STEPS );

    // The limit lies just under 2^53, beyond which a double has no fraction left to round. Such a
    // number is handed on unrounded.
    if( !std::isfinite( steps ) || std::fabs( steps ) > 9.0e15 )
        return NT( aValue );

    return NT( steps ) / NT( STEPS );
}

// Every point that pieces share must pass through here, so that equal doubles give equal exact
// points and the pieces meet without a gap.
Kernel::Point_2 exact( const IDF_COORD& aPoint )
{
    return Kernel::Point_2( onGrid( aPoint.x ), onGrid( aPoint.y ) );
}

bool isArc( const IDF_EDGE& aEdge )
{
    // The sign of the angle is the direction of the sweep, positive for counter-clockwise. Full
    // circles are excluded because they keep their centre in start and need handling of their own.
    return !aEdge.IsFullCircle() && ( aEdge.angle <= -LINE_SWEEP || aEdge.angle >= LINE_SWEEP );
}

// Degrees in [0, 360).
double direction( const IDF_COORD& aFrom, const IDF_COORD& aTo )
{
    // atan2 answers between -180 and 180, so straight down comes out as -90 and is returned as
    // 270.
    double d = IDF3::RadiansToDegrees( std::atan2( aTo.y - aFrom.y, aTo.x - aFrom.x ) );
    return d < 0.0 ? d + 360.0 : d;
}

// The point of an arc at aOffset degrees from its start, along its sweep.
IDF_COORD arcPoint( const IDF_EDGE& aArc, double aOffset )
{
    // aOffset carries the sign of the sweep, so it is negative along a clockwise arc. With centre
    // (0, 0), radius 1 and start (1, 0), an offset of 90 gives (0, 1).
    const double a = IDF3::DegreesToRadians( direction( aArc.centre, aArc.start ) + aOffset );
    return IDF_COORD( aArc.centre.x + aArc.radius * std::cos( a ),
                      aArc.centre.y + aArc.radius * std::sin( a ) );
}

/*
 * Where aPoint splits aEdge: the parameter along a line (0 to 1) or the
 * offset in degrees along an arc, when aPoint lies within aTol of the
 * edge's inside (away from its ends).
 */
bool splitAt( const IDF_EDGE& aEdge, const IDF_COORD& aPoint, double aTol, double& aAt )
{
    // A point this near an end would cut off a piece shorter than the tolerance.
    if( aPoint.IsNear( aEdge.start, aTol ) || aPoint.IsNear( aEdge.end, aTol ) )
        return false;

    if( !isArc( aEdge ) )
    {
        const double dx = aEdge.end.x - aEdge.start.x;
        const double dy = aEdge.end.y - aEdge.start.y;
        const double len2 = dx * dx + dy * dy;

        // The comparisons here are written as negations so that a NaN is refused as well as a zero
        // length.
        if( !( len2 > 0.0 ) )
            return false;

        // The foot of the perpendicular from the point, as a fraction of the line. For the line
        // (0, 0) to (10, 0) and the point (4, 0.0005), t is 0.4 and the distance computed below is
        // 0.0005, which splits the line at a tolerance of 0.001.
        const double t = ( ( aPoint.x - aEdge.start.x ) * dx + ( aPoint.y - aEdge.start.y ) * dy ) / len2;

        if( !( t > 0.0 && t < 1.0 ) )
            return false;

        const double off = std::fabs( ( aPoint.x - aEdge.start.x ) * dy - ( aPoint.y - aEdge.start.y ) * dx )
                           / std::sqrt( len2 );

        if( !( off <= aTol ) )
            return false;

        aAt = t;
        return true;
    }

    const double r = std::hypot( aPoint.x - aEdge.centre.x, aPoint.y - aEdge.centre.y );

    if( !( std::fabs( r - aEdge.radius ) <= aTol ) )
        return false;

    // How far the point lies past the start in the direction of the sweep. On a clockwise arc
    // starting at 10 degrees, a point at 350 gives 340, then -340, and after the wrap below 20.
    double off = direction( aEdge.centre, aPoint ) - direction( aEdge.centre, aEdge.start );

    if( aEdge.angle < 0.0 )
        off = -off;

    off = std::fmod( off + 720.0, 360.0 );

    if( !( off > 0.0 && off < std::fabs( aEdge.angle ) ) )
        return false;

    // The sign is put back so that the offset can go straight to arcPoint and compares with the
    // arc's own angle. Sorting by offset therefore needs the absolute value.
    aAt = aEdge.angle < 0.0 ? -off : off;
    return true;
}

// Grid cells of size aCell, for finding what lies near a point.
struct CELLS
{
    // Must be set before the first Add: items already filed are not moved when the size changes.
    double cell = 1.0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> items;
    std::vector<uint32_t> everywhere; // items too large for the cells

    int64_t index( double aValue ) const
    {
        // Clamping keeps the cast defined, and leaves the difference of two indexes, at most
        // 8.0e18, within an int64_t. The argument order of min matters too: a NaN compares false
        // and comes out as 4.0e18.
        const double c = std::floor( aValue / cell );
        return static_cast<int64_t>( std::max( -4.0e18, std::min( 4.0e18, c ) ) );
    }

    // A hash, not a unique name: two distant cells may share a key. What Near reports is therefore
    // only a candidate, and the visitor must test the distance itself.
    static uint64_t key( int64_t aX, int64_t aY )
    {
        return static_cast<uint64_t>( aX ) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>( aY );
    }

    bool Fits( double aX0, double aY0, double aX1, double aY1 ) const
    {
        // The two sides are checked before their product, which could otherwise overflow. A box of
        // 64 by 64 cells (4096) fits, one of 64 by 65 (4160) does not.
        const int64_t x0 = index( aX0 ), x1 = index( aX1 ), y0 = index( aY0 ), y1 = index( aY1 );
        return x1 - x0 <= 4096 && y1 - y0 <= 4096 && ( x1 - x0 + 1 ) * ( y1 - y0 + 1 ) <= 4096;
    }

    void Add( double aX0, double aY0, double aX1, double aY1, uint32_t aItem )
    {
        const int64_t x0 = index( aX0 ), x1 = index( aX1 ), y0 = index( aY0 ), y1 = index( aY1 );

        if( !Fits( aX0, aY0, aX1, aY1 ) )
        {
            everywhere.push_back( aItem );
            return;
        }

        // The item is filed in each cell its box touches, so two long neighbours can share several
        // cells and be met more than once.
        for( int64_t x = x0; x <= x1; ++x )
            for( int64_t y = y0; y <= y1; ++y )
                items[key( x, y )].push_back( aItem );
    }

    template <typename VISIT>
    void Near( const IDF_COORD& aPoint, VISIT aVisit ) const
    {
        // Only the cell holding the point is looked up. An item that should be found from a
        // distance must have had its box grown by that distance before Add.
        auto it = items.find( key( index( aPoint.x ), index( aPoint.y ) ) );

        if( it != items.end() )
            for( uint32_t item : it->second )
                aVisit( item );

        for( uint32_t item : everywhere )
            aVisit( item );
    }
};

// Cells of growing sizes, each item in the finest that holds it in a few
// cells: long edges beside short ones are neither copied into thousands of
// cells nor met by every query.
struct LEVELS
{
    explicit LEVELS( double aBase )
    {
        // With a base of 20 the cells are 20, 1280, 81920 and 5242880 across.
        levels.resize( 4 );

        for( size_t k = 0; k < levels.size(); ++k )
            levels[k].cell = aBase * std::pow( 64.0, static_cast<double>( k ) );
    }

    void Add( const std::array<double, 4>& aBox, uint32_t aItem )
    {
        for( CELLS& level : levels )
        {
            // The levels run from fine to coarse, so the first fit is the finest. As Fits was
            // asked here, the level's own list of oversized items stays empty, and what fits
            // nowhere goes into the list of this struct.
            if( level.Fits( aBox[0], aBox[1], aBox[2], aBox[3] ) )
            {
                level.Add( aBox[0], aBox[1], aBox[2], aBox[3], aItem );
                return;
            }
        }

        everywhere.push_back( aItem );
    }

    template <typename VISIT>
    void Near( const IDF_COORD& aPoint, VISIT aVisit ) const
    {
        for( const CELLS& level : levels )
            level.Near( aPoint, aVisit );

        for( uint32_t item : everywhere )
            aVisit( item );
    }

    std::vector<CELLS>    levels;
    std::vector<uint32_t> everywhere;
};

// Points closer than a tolerance are one: the first of them met.
struct POINTS
{
    // The lookup in Of relies on this factor of two: with smaller cells, a point within the
    // tolerance could lie beyond the neighbours it probes.
    explicit POINTS( double aTol ) : tol( aTol ) { cells.cell = aTol * 2.0; }

    uint32_t Of( const IDF_COORD& aPoint )
    {
        uint32_t found = UINT32_MAX;

        // cells are twice the tolerance across: a point that near lies in
        // this cell or in the neighbours on the side of the cell's middle
        // it lies on
        const double fx = aPoint.x / cells.cell - std::floor( aPoint.x / cells.cell );
        const double fy = aPoint.y / cells.cell - std::floor( aPoint.y / cells.cell );
        // With a tolerance of 0.001 the cells are 0.002 wide. For x = 0.0105 the position is 5.25
        // cells, so cells 5 and 4 are probed, and they cover the whole reach from 4.75 to 5.75.
        const int    sx = fx < 0.5 ? -1 : 1;
        const int    sy = fy < 0.5 ? -1 : 1;

        for( int dx : { 0, sx } )
        {
            for( int dy : { 0, sy } )
            {
                const IDF_COORD probe( aPoint.x + dx * cells.cell, aPoint.y + dy * cells.cell );
                cells.Near( probe,
                            [&]( uint32_t i )
                            {
                                // The distance is measured to aPoint, not to the probe, which only
                                // selects a cell. The lowest index wins, so the answer does not
                                // depend on the order the cells are visited in.
                                if( i < found && points[i].IsNear( aPoint, tol ) )
                                    found = i;
                            } );
            }
        }

        if( found != UINT32_MAX )
            return found;

        // Known points do not move, so nearness does not chain. At a tolerance of 0.001, x values
        // of 0, 0.0008 and 0.0016 on one line give two points: the second joins the first, while
        // the third is too far from it.
        points.push_back( aPoint );
        const uint32_t i = static_cast<uint32_t>( points.size() - 1 );
        cells.Add( aPoint.x, aPoint.y, aPoint.x, aPoint.y, i );
        return i;
    }

    double                 tol;
    CELLS                  cells;
    std::vector<IDF_COORD> points;
};


// The box of an edge, grown by aGrow: x0, y0, x1, y1.
std::array<double, 4> edgeBox( const IDF_EDGE& aEdge, double aGrow )
{
    if( aEdge.IsFullCircle() )
    {
        // A full circle has its centre in start, so the box spans one radius to each side of it.
        return { aEdge.start.x - aEdge.radius - aGrow, aEdge.start.y - aEdge.radius - aGrow,
                 aEdge.start.x + aEdge.radius + aGrow, aEdge.start.y + aEdge.radius + aGrow };
    }

    std::array<double, 4> box = { std::min( aEdge.start.x, aEdge.end.x ), std::min( aEdge.start.y, aEdge.end.y ),
                                  std::max( aEdge.start.x, aEdge.end.x ), std::max( aEdge.start.y, aEdge.end.y ) };

    if( isArc( aEdge ) )
    {
        // The box of the whole circle, not just of the swept part: larger than needed, but it
        // cannot miss a point of the arc. The ends stay included because they may lie slightly off
        // the circle.
        box = { std::min( box[0], aEdge.centre.x - aEdge.radius ), std::min( box[1], aEdge.centre.y - aEdge.radius ),
                std::max( box[2], aEdge.centre.x + aEdge.radius ), std::max( box[3], aEdge.centre.y + aEdge.radius ) };
    }

    return { box[0] - aGrow, box[1] - aGrow, box[2] + aGrow, box[3] + aGrow };
}


double pointToSegment( const IDF_COORD& aP, const IDF_COORD& aA, const IDF_COORD& aB )
{
    const double dx = aB.x - aA.x, dy = aB.y - aA.y;
    const double len2 = dx * dx + dy * dy;
    // Clamping t below makes the distance to the nearer end count when the foot falls outside the
    // segment. A segment without length is treated as its point aA.
    double       t = len2 > 0.0 ? ( ( aP.x - aA.x ) * dx + ( aP.y - aA.y ) * dy ) / len2 : 0.0;
    t = std::max( 0.0, std::min( 1.0, t ) );
    return std::hypot( aA.x + t * dx - aP.x, aA.y + t * dy - aP.y );
}


// Whether two segments cross or come closer than aTol.
bool segmentsMeet( const IDF_EDGE& aA, const IDF_EDGE& aB, double aTol )
{
    auto side = []( const IDF_COORD& p, const IDF_COORD& q, const IDF_COORD& r )
    {
        // Twice the signed area of the triangle p, q, r: positive when r lies to the left of the
        // way from p to q.
        return ( q.x - p.x ) * ( r.y - p.y ) - ( q.y - p.y ) * ( r.x - p.x );
    };

    const double d1 = side( aA.start, aA.end, aB.start ), d2 = side( aA.start, aA.end, aB.end );
    const double d3 = side( aB.start, aB.end, aA.start ), d4 = side( aB.start, aB.end, aA.end );

    // A true crossing has the ends of each segment strictly on opposite sides of the other. For
    // (0, 0) to (2, 2) and (0, 2) to (2, 0) the four values are 4, -4, -4 and 4. Touching and
    // collinear segments give a zero and are left to the distance test.
    if( ( ( d1 > 0 && d2 < 0 ) || ( d1 < 0 && d2 > 0 ) ) && ( ( d3 > 0 && d4 < 0 ) || ( d3 < 0 && d4 > 0 ) ) )
        return true;

    // Segments that do not cross are closest at an end of one of them, so four distances are
    // enough.
    return std::min( { pointToSegment( aA.start, aB.start, aB.end ), pointToSegment( aA.end, aB.start, aB.end ),
                       pointToSegment( aB.start, aA.start, aA.end ), pointToSegment( aB.end, aA.start, aA.end ) } )
           < aTol;
}
} // namespace


// Adds up two things: ends that meet in a point beyond the second, and pairs of edges that come
// near each other. Counting stops once aLimit is reached, so a result of aLimit or more only says
// "at least that many", and the count is an estimate rather than an exact number of junctions.
size_t SketchJunctionCount( const std::vector<IDF_EDGE>& aEdges, double aTol, size_t aLimit )
{
    size_t count = 0;

    // three ends in one point
    POINTS                               points( aTol );
    // The starting values differ from each other and from the index of a point, so that a full
    // circle, which gets no ends, shares none.
    std::vector<std::array<uint32_t, 2>> ends( aEdges.size(), { UINT32_MAX - 1, UINT32_MAX } );
    std::vector<uint32_t>                degree;
    std::vector<double>                  lengths;

    for( size_t i = 0; i < aEdges.size(); ++i )
    {
        const IDF_EDGE& e = aEdges[i];

        if( e.IsFullCircle() )
        {
            lengths.push_back( 2.0 * e.radius );
            continue;
        }

        ends[i] = { points.Of( e.start ), points.Of( e.end ) };
        degree.resize( points.points.size(), 0 );

        for( uint32_t p : ends[i] )
        {
            // Two ends in a point are an ordinary corner. The third and each further one count, so
            // four lines ending in one point add 2.
            if( ++degree[p] > 2 && ++count >= aLimit )
                return count;
        }

        lengths.push_back( std::max( std::fabs( e.end.x - e.start.x ), std::fabs( e.end.y - e.start.y ) ) );
    }

    if( lengths.empty() )
        return count;

    // cells of a few typical edges across: the edges of a drawing share few
    std::nth_element( lengths.begin(), lengths.begin() + static_cast<long>( lengths.size() / 2 ), lengths.end() );
    CELLS cells;
    // The median keeps a few very long edges from inflating the cells: a median of 5 gives cells
    // of 20. The lower bound matters for tiny edges, whose boxes are mostly the added tolerance.
    cells.cell = std::max( aTol * 4.0, 4.0 * lengths[lengths.size() / 2] );
    std::vector<std::array<double, 4>> boxes;

    for( size_t i = 0; i < aEdges.size(); ++i )
    {
        boxes.push_back( edgeBox( aEdges[i], aTol ) );
        cells.Add( boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3], static_cast<uint32_t>( i ) );
    }

    // two edges that do not simply follow each other and come near: a junction
    // for lines that meet, a possible one for curves
    auto meet = [&]( uint32_t a, uint32_t b )
    {
        const std::array<double, 4>& p = boxes[a];
        const std::array<double, 4>& q = boxes[b];

        // The cheap test comes first: boxes that do not overlap cannot meet. The loop over
        // oversized edges also pairs an edge with itself, hence a == b.
        if( a == b || p[0] > q[2] || q[0] > p[2] || p[1] > q[3] || q[1] > p[3] )
            return false;

        const IDF_EDGE& ea = aEdges[a];
        const IDF_EDGE& eb = aEdges[b];
        const bool      lines = !ea.IsFullCircle() && !eb.IsFullCircle() && !isArc( ea ) && !isArc( eb );
        const bool      shared = lines && ( ends[a][0] == ends[b][0] || ends[a][0] == ends[b][1] || ends[a][1] == ends[b][0]
                                                || ends[a][1] == ends[b][1] );

        // Curves are not intersected here, overlapping boxes are enough. Two arcs that merely
        // follow each other in a smooth outline therefore count as well.
        if( !lines )
            return true;

        if( !shared )
            return segmentsMeet( ea, eb, aTol );

        // neighbours meet at their shared end; they still may run over each other
        double at = 0.0;
        // After (0, 0) to (10, 0), a line from (10, 0) back to (4, 0) is caught because its far
        // end splits the first at 0.4. The shared end itself is refused by splitAt as too near an
        // end.
        return splitAt( ea, eb.start, aTol, at ) || splitAt( ea, eb.end, aTol, at ) || splitAt( eb, ea.start, aTol, at )
               || splitAt( eb, ea.end, aTol, at );
    };

    for( const auto& [key, items] : cells.items )
    {
        // a crowded cell is not looked through pair by pair: each pair may meet
        if( items.size() > 64 )
        {
            // 65 edges in one cell add 2080 at once.
            count += items.size() * ( items.size() - 1 ) / 2;

            if( count >= aLimit )
                return count;

            continue;
        }

        for( size_t i = 0; i < items.size(); ++i )
        {
            for( size_t j = i + 1; j < items.size(); ++j )
            {
                if( meet( items[i], items[j] ) && ++count >= aLimit )
                    return count;
            }
        }
    }

    // These edges were filed in no cell, so the loop above cannot have met them. They are compared
    // with all edges instead.
    for( uint32_t big : cells.everywhere )
    {
        for( uint32_t i = 0; i < aEdges.size(); ++i )
        {
            if( meet( big, i ) && ++count >= aLimit )
                return count;
        }
    }

    return count;
}


// The signed share of one edge in the area of a loop, positive when walked counter-clockwise.
// Except for a full circle the share depends on where the origin lies, so only the sum over a
// closed loop means anything. The unit square from (0, 0) gives 0, 0.5, 0.5 and 0, together 1.
double SketchEdgeArea( const IDF_EDGE& aEdge )
{
    if( aEdge.IsFullCircle() )
        return M_PI * aEdge.radius * aEdge.radius;

    double area = 0.5 * ( aEdge.start.x * aEdge.end.y - aEdge.end.x * aEdge.start.y );

    if( aEdge.angle <= -LINE_SWEEP || aEdge.angle >= LINE_SWEEP )
    {
        // The part between chord and arc. A half circle of radius 1 gives 0.5 * (pi - 0), about
        // 1.571. Beyond 180 degrees the sine turns negative, which adds the triangle that then
        // belongs to the part.
        const double t = IDF3::DegreesToRadians( std::fabs( aEdge.angle ) );
        const double segment = 0.5 * aEdge.radius * aEdge.radius * ( t - std::sin( t ) );
        area += aEdge.angle > 0.0 ? segment : -segment;
    }

    return area;
}


// The state behind SKETCH_FACES. Build adds to the arrangement, the outlines, the face count and
// the junction flag without emptying them first, so one object serves one call of Build.
struct SKETCH_FACES::IMPL
{
    Arrangement                   arr;
    std::vector<IDF_EDGE>         input;
    bool                          junctions = false;
    // By index in the input: the position in outers of the part the edge belongs to, or -1 for an
    // edge that left no curve in the arrangement.
    std::vector<int>              partOfEdge;
    std::vector<SKETCH_FACE_LOOP> outers;
    size_t                        faces = 0;
    double                        tol = 0.001;

    // One piece of an input edge, as a halfedge runs along it.
    struct PIECE
    {
        // One of the input edges the piece lies on. Where edges overlap, the curve carries several
        // indexes and only the first is kept.
        unsigned  index;
        IDF_COORD start, end, centre;
        double    angle; // 0 for a line
    };

    PIECE piece( Halfedge aHe ) const
    {
        const auto& curve = aHe->curve();
        PIECE       p;
        p.index = curve.data().front();
        p.start = coord( aHe->source()->point() );
        p.end = coord( aHe->target()->point() );
        p.angle = 0.0;

        if( curve.is_circular() )
        {
            const auto& circle = curve.supporting_circle();
            p.centre = IDF_COORD( CGAL::to_double( circle.center().x() ),
                                  CGAL::to_double( circle.center().y() ) );

            // the curve runs from its source to its target in the circle's orientation
            const bool along = ( aHe->direction() == CGAL::ARR_LEFT_TO_RIGHT ) == curve.is_directed_right();
            // Walking a curve against its own direction flips its turn, so a clockwise curve
            // walked backwards counts as counter-clockwise.
            const bool ccw = ( curve.orientation() == CGAL::COUNTERCLOCKWISE ) == along;
            double     sweep = direction( p.centre, p.end ) - direction( p.centre, p.start );

            if( !ccw )
                sweep = -sweep;

            // Brings the sweep into one turn: counter-clockwise from 350 to 10 degrees gives -340,
            // then 380, then 20. The arrangement stores curves cut into x-monotone pieces, at most
            // half a circle each, so a sweep of a full turn does not have to be told from one of
            // 0.
            sweep = std::fmod( sweep + 720.0, 360.0 );
            p.angle = ccw ? sweep : -sweep;
        }

        return p;
    }

    /*
     * The loops a boundary walk (halfedges in order) encloses: edges walked
     * on both sides (lines into a face, bridges) are left out, and what
     * remains falls into closed loops; the largest is returned, made
     * counter-clockwise.
     */
    SKETCH_FACE_LOOP loopOf( const std::vector<Halfedge>& aWalk ) const
    {
        std::set<const void*> inWalk;

        for( Halfedge he : aWalk )
            inWalk.insert( &*he );

        std::vector<Halfedge> kept;

        for( Halfedge he : aWalk )
        {
            // The twin is the same edge seen from the other side. If both are in the walk, the
            // edge has the same face on either side and bounds no area.
            if( !inWalk.count( &*he->twin() ) )
                kept.push_back( he );
        }

        std::vector<char> used( kept.size(), 0 );
        SKETCH_FACE_LOOP  best;

        for( size_t first = 0; first < kept.size(); ++first )
        {
            if( used[first] )
                continue;

            std::vector<PIECE> pieces;
            size_t             at = first;
            used[at] = 1;
            pieces.push_back( piece( kept[at] ) );

            while( kept[at]->target() != kept[first]->source() )
            {
                size_t next = kept.size();

                for( size_t k = 1; k < kept.size(); ++k )
                {
                    // The search starts just behind the current halfedge and wraps around, so the
                    // order of the walk decides where a vertex is passed several times, and gaps
                    // left by dropped edges are bridged.
                    const size_t j = ( at + k ) % kept.size();

                    if( !used[j] && kept[j]->source() == kept[at]->target() )
                    {
                        next = j;
                        break;
                    }
                }

                if( next == kept.size() )
                    break;

                at = next;
                used[at] = 1;
                pieces.push_back( piece( kept[at] ) );
            }

            SKETCH_FACE_LOOP loop = merge( pieces );

            // Sizes are compared without their sign, because the outline of a part, walked as a
            // hole of the face around it, runs clockwise and has a negative area.
            if( std::fabs( loop.area ) > std::fabs( best.area ) || best.edges.empty() )
                best = std::move( loop );
        }

        if( best.area < 0.0 )
        {
            // Both steps are needed: the order of the edges is reversed, and each edge is turned
            // to run from its old end to its old start. A full circle has no direction to turn.
            std::reverse( best.edges.begin(), best.edges.end() );

            for( IDF_EDGE& e : best.edges )
            {
                if( !e.IsFullCircle() )
                    e.Reverse();
            }

            best.area = -best.area;
        }

        // from the leftmost point (the lowest of those), for a stable text
        if( best.edges.size() > 1 )
        {
            // CGAL may begin a boundary at any halfedge. Rotating the list changes only where the
            // loop begins, not its shape or direction.
            size_t start = 0;

            for( size_t i = 1; i < best.edges.size(); ++i )
            {
                const IDF_COORD& a = best.edges[i].start;
                const IDF_COORD& b = best.edges[start].start;

                if( a.x < b.x || ( a.x == b.x && a.y < b.y ) )
                    start = i;
            }

            std::rotate( best.edges.begin(), best.edges.begin() + static_cast<long>( start ),
                         best.edges.end() );
        }

        // Callers recognise a boundary that encloses nothing, such as that of a single line, by
        // its empty edge list.
        if( best.area == 0.0 )
            best.edges.clear();

        return best;
    }

    // Consecutive pieces of one input edge become one edge again.
    SKETCH_FACE_LOOP merge( std::vector<PIECE> aPieces ) const
    {
        SKETCH_FACE_LOOP loop;

        // crossings closer than the tolerance leave pieces shorter than it:
        // no edge of their own, once the loop is more than they are
        if( aPieces.size() > 2 )
        {
            std::vector<PIECE> kept;

            for( const PIECE& p : aPieces )
            {
                // The sweep is tested too because a curve can end close to where it began and
                // still be long.
                if( !( p.start.DistanceTo( p.end ) < tol && std::fabs( p.angle ) < 180.0 ) )
                    kept.push_back( p );
            }

            // With fewer than two pieces left the loop itself is tiny, and it is kept as it was
            // instead of disappearing.
            if( kept.size() >= 2 )
                aPieces.swap( kept );
        }

        if( aPieces.empty() )
            return loop;

        // pieces of one line or one circle, whichever edges they came from
        auto joins = [&]( const PIECE& a, const PIECE& b )
        {
            if( ( a.angle == 0.0 ) != ( b.angle == 0.0 ) )
                return false;

            if( a.angle == 0.0 )
            {
                const double ax = a.end.x - a.start.x, ay = a.end.y - a.start.y;
                const double bx = b.end.x - b.start.x, by = b.end.y - b.start.y;
                const double la = std::hypot( ax, ay ), lb = std::hypot( bx, by );
                // The second line must go on in the same direction, not fold back, and the sine of
                // the angle between them may be at most 1e-9. Thus (0, 0) to (4, 0) and (4, 0) to
                // (10, 0) join.
                return ax * bx + ay * by > 0.0 && std::fabs( ax * by - ay * bx ) <= 1e-9 * la * lb;
            }

            // Pieces of one input arc join even if their centres differ a little, as each piece
            // was built from its own three points. Arcs of different input edges must agree in
            // centre and radius within the tolerance.
            return ( a.angle > 0.0 ) == ( b.angle > 0.0 )
                   && ( a.index == b.index
                        || ( a.centre.DistanceTo( b.centre ) < tol
                             && std::fabs( a.start.DistanceTo( a.centre ) - b.start.DistanceTo( b.centre ) ) < tol ) );
        };

        // start where a new input edge begins, so that no run wraps around
        size_t start = 0;

        // Compares each piece with the one before it, the first with the last. If all of them
        // join, start runs up to the size, which the next test picks up.
        while( start < aPieces.size() && joins( aPieces[( start + aPieces.size() - 1 ) % aPieces.size()],
                                                aPieces[start] ) )
            ++start;

        if( start == aPieces.size() )
        {
            // one input edge all round: a full circle
            const PIECE& p = aPieces.front();
            double       sweep = 0.0;

            for( const PIECE& q : aPieces )
                sweep += q.angle;

            // Two halves of 180 degrees add up to 360 and pass the limit of 359.99.
            if( std::fabs( sweep ) > 360.0 - LINE_SWEEP )
            {
                const double r = p.start.DistanceTo( p.centre );
                loop.edges.emplace_back( p.centre, IDF_COORD( p.centre.x + r, p.centre.y ), 360.0, true );
                // The area is positive whichever way the circle was walked, so loopOf has no need
                // to reverse it.
                loop.area = M_PI * r * r;
                return loop;
            }

            start = 0;
        }

        std::rotate( aPieces.begin(), aPieces.begin() + static_cast<long>( start ), aPieces.end() );

        for( size_t i = 0; i < aPieces.size(); )
        {
            // The run keeps the start, centre and index of its first piece while its end and angle
            // grow. It need not look past the end of the list, thanks to the rotation above.
            PIECE  run = aPieces[i];
            size_t j = i + 1;

            for( ; j < aPieces.size() && joins( run, aPieces[j] ); ++j )
            {
                run.end = aPieces[j].end;
                run.angle += aPieces[j].angle;
            }

            i = j;

            if( run.angle == 0.0 )
            {
                // Two exact points that differ can still become the same pair of doubles, and a
                // line between them would have no length.
                if( run.start.x != run.end.x || run.start.y != run.end.y )
                    loop.edges.emplace_back( run.start, run.end );

                continue;
            }

            IDF_EDGE arc;
            arc.start = run.start;
            arc.end = run.end;
            arc.centre = run.centre;
            // Measured from the start actually kept, so that radius, start and centre agree with
            // each other after snapping.
            arc.radius = run.start.DistanceTo( run.centre );
            arc.angle = run.angle;
            double sa = direction( run.centre, run.start );
            // The start angle is kept between -180 and 180: 270 becomes -90.
            arc.startAngle = sa > 180.0 ? sa - 360.0 : sa;
            loop.edges.push_back( arc );
        }

        // Summed over the joined edges, so the area is that of the loop handed back, not of the
        // exact boundary.
        for( const IDF_EDGE& e : loop.edges )
            loop.area += SketchEdgeArea( e );

        return loop;
    }

    std::vector<Halfedge> walk( Arrangement::Ccb_halfedge_const_circulator aCcb ) const
    {
        std::vector<Halfedge> halfedges;
        auto                  it = aCcb;

        // A circulator has no end to compare with: it comes back to where it started. The body
        // must run once before the test, or nothing would be collected.
        do
        {
            halfedges.push_back( it );
        } while( ++it != aCcb );

        return halfedges;
    }
};


SKETCH_FACES::SKETCH_FACES() : impl( std::make_unique<IMPL>() )
{
}


// Defined here, where IMPL is a complete type, because the owning pointer needs that to delete it.
SKETCH_FACES::~SKETCH_FACES() = default;


// The order of the steps matters: ends are snapped before edges are split, since the splits refer
// to snapped points, and both come before the insertion, whose exact arithmetic would treat a gap
// of any size as a gap.
bool SKETCH_FACES::Build( const std::vector<IDF_EDGE>& aEdges, double aTol, std::string& aError )
{
    IMPL& m = *impl;
    m.input = aEdges;
    m.tol = aTol;
    m.partOfEdge.assign( aEdges.size(), -1 );

    try
    {
        // ends closer than aTol are one point: the first of them met
        POINTS                               snapped( aTol );
        const std::vector<IDF_COORD>&        points = snapped.points;
        std::vector<std::array<uint32_t, 2>> ends( aEdges.size(), { 0u, 0u } );

        for( size_t i = 0; i < aEdges.size(); ++i )
        {
            if( !aEdges[i].IsFullCircle() )
                ends[i] = { snapped.Of( aEdges[i].start ), snapped.Of( aEdges[i].end ) };
        }

        // the edges each point splits, found by cells a few typical edges across
        std::vector<double> lengths;

        for( const IDF_EDGE& e : aEdges )
        {
            lengths.push_back( e.IsFullCircle() ? 2.0 * e.radius
                                                : std::max( std::fabs( e.end.x - e.start.x ),
                                                            std::fabs( e.end.y - e.start.y ) ) );
        }

        double median = 0.0;

        if( !lengths.empty() )
        {
            std::nth_element( lengths.begin(), lengths.begin() + static_cast<long>( lengths.size() / 2 ),
                              lengths.end() );
            median = lengths[lengths.size() / 2];
        }

        LEVELS edgeCells( std::max( aTol * 8.0, 4.0 * median ) );

        for( size_t i = 0; i < aEdges.size(); ++i )
        {
            // Full circles are not split by nearby points. They enter the arrangement whole and
            // are cut only where something crosses them exactly.
            if( !aEdges[i].IsFullCircle() )
                edgeCells.Add( edgeBox( aEdges[i], aTol ), static_cast<uint32_t>( i ) );
        }

        // For each edge, the points it must be bent through. If another edge ends at (4, 0.0005),
        // the line (0, 0) to (10, 0) becomes (0, 0) to (4, 0.0005) and (4, 0.0005) to (10, 0), so
        // the two really touch.
        std::vector<std::vector<std::pair<double, uint32_t>>> splits( aEdges.size() );

        for( uint32_t p = 0; p < points.size(); ++p )
        {
            edgeCells.Near( points[p],
                            [&]( uint32_t i )
                            {
                                double at = 0.0;

                                if( ends[i][0] != p && ends[i][1] != p
                                    && splitAt( aEdges[i], points[p], aTol, at ) )
                                {
                                    splits[i].emplace_back( at, p );
                                }
                            } );
        }

        std::vector<Curve> curves;

        for( size_t i = 0; i < aEdges.size(); ++i )
        {
            const IDF_EDGE& e = aEdges[i];
            const unsigned  index = static_cast<unsigned>( i );

            if( e.IsFullCircle() )
            {
                if( e.radius > 0.0 )
                {
                    const NT r( e.radius );
                    // Circle_2 takes the squared radius. Squaring the exact number avoids a
                    // rounding that would make it another circle.
                    curves.emplace_back( BaseCurve( Kernel::Circle_2( exact( e.start ), r * r ) ), index );
                }

                continue;
            }

            std::vector<std::pair<double, uint32_t>>& cut = splits[i];
            // Offsets along a clockwise arc are negative, so the order from the start is that of
            // their absolute values.
            std::sort( cut.begin(), cut.end(),
                       [&]( const auto& a, const auto& b ) { return std::fabs( a.first ) < std::fabs( b.first ); } );
            m.junctions = m.junctions || !cut.empty();

            // the points the edge runs through, with their offsets along it
            std::vector<std::pair<double, uint32_t>> run;
            run.emplace_back( 0.0, ends[i][0] );
            run.insert( run.end(), cut.begin(), cut.end() );
            run.emplace_back( isArc( e ) ? e.angle : 1.0, ends[i][1] );

            for( size_t k = 0; k + 1 < run.size(); ++k )
            {
                const uint32_t a = run[k].second;
                const uint32_t b = run[k + 1].second;

                // Happens when both ends of a short edge were snapped to one point: there is
                // nothing left to insert.
                if( a == b )
                    continue;

                const Kernel::Point_2 pa = exact( points[a] );
                const Kernel::Point_2 pb = exact( points[b] );

                if( isArc( e ) )
                {
                    // A third point on the piece fixes its circle and its direction. An arc of 90
                    // degrees split at 30 uses the offsets 15 and 60.
                    const IDF_COORD mid = arcPoint( e, 0.5 * ( run[k].first + run[k + 1].first ) );
                    const Kernel::Point_2 pm = exact( mid );

                    // Three points that coincide or lie on a line determine no circle. Such a flat
                    // or tiny piece falls through and is inserted as a straight segment.
                    if( pm != pa && pm != pb && CGAL::orientation( pa, pm, pb ) != CGAL::COLLINEAR )
                    {
                        curves.emplace_back( BaseCurve( pa, pm, pb ), index );
                        continue;
                    }
                }

                curves.emplace_back( BaseCurve( Kernel::Segment_2( pa, pb ) ), index );
            }
        }

        // Cuts the curves at their crossings. Where curves overlap, one edge remains that carries
        // the indexes of all of them, which the loops below rely on.
        CGAL::insert( m.arr, curves.begin(), curves.end() );

        for( auto v = m.arr.vertices_begin(); v != m.arr.vertices_end(); ++v )
            m.junctions = m.junctions || v->degree() > 2;

        for( auto e = m.arr.edges_begin(); e != m.arr.edges_end(); ++e )
            m.junctions = m.junctions || e->curve().data().size() > 1;

        // the connected parts, by the vertices their edges join
        std::map<const void*, size_t> vertexIndex;

        for( auto v = m.arr.vertices_begin(); v != m.arr.vertices_end(); ++v )
            vertexIndex.emplace( &*v, vertexIndex.size() );

        std::vector<size_t> parent( vertexIndex.size() );
        std::iota( parent.begin(), parent.end(), 0 );

        std::function<size_t( size_t )> root = [&]( size_t a )
        {
            // Shortens the path to the root while following it, so that long chains of vertices
            // stay quick to look up.
            while( parent[a] != a )
                a = parent[a] = parent[parent[a]];

            return a;
        };

        for( auto e = m.arr.edges_begin(); e != m.arr.edges_end(); ++e )
            parent[root( vertexIndex[&*e->source()] )] = root( vertexIndex[&*e->target()] );

        // each part is a hole of the face around it; its boundary there is its outline
        std::map<size_t, size_t> partOfRoot;

        for( auto f = m.arr.faces_begin(); f != m.arr.faces_end(); ++f )
        {
            if( !f->is_unbounded() )
                ++m.faces;

            for( auto hole = f->holes_begin(); hole != f->holes_end(); ++hole )
            {
                Arrangement::Ccb_halfedge_const_circulator ccb = *hole;
                const size_t r = root( vertexIndex[&*ccb->source()] );
                // Taken before the push_back below, so the current size is the index the new
                // outline is about to get.
                partOfRoot.emplace( r, m.outers.size() );
                m.outers.push_back( m.loopOf( m.walk( ccb ) ) );
            }
        }

        for( auto e = m.arr.edges_begin(); e != m.arr.edges_end(); ++e )
        {
            const auto found = partOfRoot.find( root( vertexIndex[&*e->source()] ) );

            if( found == partOfRoot.end() )
                continue;

            // An overlapped edge gives its part to each input edge lying on it, not only to the
            // one that piece() reports.
            for( unsigned index : e->curve().data() )
                m.partOfEdge[index] = static_cast<int>( found->second );
        }

        return true;
    }
    catch( const std::exception& e )
    {
        // What was filled in before the exception stays in place, so after false the results are
        // incomplete and not to be used.
        aError = e.what();
        return false;
    }
}


bool SKETCH_FACES::HasJunctions() const
{
    return impl->junctions;
}


size_t SKETCH_FACES::PartCount() const
{
    return impl->outers.size();
}


int SKETCH_FACES::PartOf( size_t aIndex ) const
{
    return aIndex < impl->partOfEdge.size() ? impl->partOfEdge[aIndex] : -1;
}


const SKETCH_FACE_LOOP& SKETCH_FACES::Outer( size_t aPart ) const
{
    // Throws std::out_of_range when aPart is not below PartCount().
    return impl->outers.at( aPart );
}


size_t SKETCH_FACES::FaceCount() const
{
    return impl->faces;
}


SKETCH_PICK SKETCH_FACES::Pick( const IDF_COORD& aPoint ) const
{
    const IMPL&  m = *impl;
    SKETCH_PICK  pick;

    CGAL::Arr_walk_along_line_point_location<Arrangement> locator( m.arr );
    const auto found = locator.locate( Point( NT( aPoint.x ), NT( aPoint.y ) ) );
    // The locator answers with a face, an edge or a vertex. The pointer is null for the last two,
    // which means the point lies exactly on the drawing.
    const Face* face = boost::get<Face>( &found );

    if( !face )
    {
        pick.where = SKETCH_PICK::WHERE::ON_EDGE;
        return pick;
    }

    if( ( *face )->is_unbounded() )
        return pick;

    pick.where = SKETCH_PICK::WHERE::INSIDE;
    const std::vector<Halfedge> boundary = m.walk( ( *face )->outer_ccb() );
    pick.loop = m.loopOf( boundary );

    std::set<const void*> seen;

    for( Halfedge he : boundary )
    {
        // The face on the other side of this edge. It is the picked face itself where a line
        // merely runs into it, and it may turn up again on a later edge, hence the set.
        Face other = he->twin()->face();

        if( other == *face || !seen.insert( &*other ).second )
            continue;

        if( other->is_unbounded() )
        {
            pick.touchesOutside = true;
            continue;
        }

        // The area within the neighbour's outer boundary, holes included. For a 2 by 2 square
        // lying free inside a 10 by 10 one, picking the inner square reports 100, not 96.
        pick.neighbours.push_back( m.loopOf( m.walk( other->outer_ccb() ) ).area );
    }

    // Parts lying free inside the picked face. Their outlines are not in pick.loop, which follows
    // the outer boundary only.
    pick.holes = static_cast<int>( std::distance( ( *face )->holes_begin(), ( *face )->holes_end() ) );
    return pick;
}
