#include "planar_cdt.h"
#include "area_sum.h"
#include "parallel_work.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/spatial_sort.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/property_map.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace
{
constexpr double MAX_COORD = 1.0e150;
constexpr double POINT_TOL = 1.0e-12; // relative to the coordinates' size

// Winding numbers of a face: ws counts solid contours around it, wh hole
// contours (negative inside a hole).
struct FACE_INFO
{
    int  ws = 0;
    int  wh = 0;
    bool seen = false;
};

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using VB = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
using FBI = CGAL::Triangulation_face_base_with_info_2<FACE_INFO, K>;
using FB = CGAL::Constrained_triangulation_face_base_2<K, FBI>;
using TDS = CGAL::Triangulation_data_structure_2<VB, FB>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, TDS, CGAL::Exact_predicates_tag>;
using POINT = CDT::Point;
using FACE = CDT::Face_handle;
using VERTEX = CDT::Vertex_handle;

bool inRegion( const CDT& aCdt, FACE aFace )
{
    return !aCdt.is_infinite( aFace ) && aFace->info().ws > 0 && aFace->info().wh == 0;
}

// Inserts the points in spatial order, each from its predecessor's face;
// aInserted( index in aPoints, vertex ) labels each one.
template <typename INSERTED>
void insertSorted( CDT& aCdt, const std::vector<POINT>& aPoints, INSERTED aInserted )
{
    std::vector<size_t> order( aPoints.size() );

    for( size_t i = 0; i < order.size(); ++i )
        order[i] = i;

    using PMAP = CGAL::Pointer_property_map<POINT>::const_type;
    using TRAITS = CGAL::Spatial_sort_traits_adapter_2<K, PMAP>;
    CGAL::spatial_sort( order.begin(), order.end(), TRAITS( CGAL::make_property_map( aPoints ) ) );

    FACE hint;

    for( size_t i : order )
    {
        VERTEX v = aCdt.insert( aPoints[i], hint );
        aInserted( i, v );
        hint = v->face();
    }
}

// Winding numbers of every face, walking out from the infinite face. aNext
// is the successor of a vertex id in its contour, aIsHole its contour kind.
// aEnter( f, i, g, w ) may change the winding w that g gets from f across
// edge i first; crossing a constraint then counts only when it returns true.
template <typename ENTER>
void floodWinding( CDT& aCdt, const std::vector<int>& aNext, const std::vector<uint8_t>& aIsHole,
                   ENTER aEnter )
{
    std::vector<FACE> stack;
    FACE              start = aCdt.infinite_face();
    start->info().seen = true;
    stack.push_back( start );

    while( !stack.empty() )
    {
        FACE f = stack.back();
        stack.pop_back();

        for( int i = 0; i < 3; ++i )
        {
            FACE g = f->neighbor( i );

            if( g->info().seen )
                continue;

            FACE_INFO w = f->info();

            if( aEnter( f, i, g, w ) && f->is_constrained( i ) )
            {
                // f lies left of the edge run counter-clockwise in f
                const int a = f->vertex( CDT::ccw( i ) )->info();
                const int b = f->vertex( CDT::cw( i ) )->info();
                int       step;
                int       owner;

                if( aNext[a] == b )
                {
                    step = -1; // contour a->b: f is on its left, g on its right
                    owner = a;
                }
                else
                {
                    step = 1;
                    owner = b;
                }

                if( aIsHole[owner] )
                    w.wh += step;
                else
                    w.ws += step;
            }

            w.seen = true;
            g->info() = w;
            stack.push_back( g );
        }
    }
}

// Region on the left of the edge va->vb (+1), on its right (-1), or on both
// or neither side (0: not a boundary, or no edge at all).
int boundarySide( const CDT& aCdt, VERTEX va, VERTEX vb )
{
    FACE f;
    int  i = 0;

    if( !aCdt.is_edge( va, vb, f, i ) )
        return 0;

    FACE left = f;
    FACE right = f->neighbor( i );

    if( f->vertex( CDT::ccw( i ) ) != va )
        std::swap( left, right );

    const bool l = inRegion( aCdt, left );
    const bool r = inRegion( aCdt, right );

    if( l == r )
        return 0;

    return l ? 1 : -1;
}

struct ENGINE
{
    const std::vector<double>& x;
    const std::vector<double>& y;

    CDT                  cdt;
    std::vector<VERTEX>  handle;  // by vertex id
    std::vector<int>     next;    // successor of a vertex id in its contour
    std::vector<uint8_t> isHole;  // contour kind of a vertex id

    ENGINE( const std::vector<double>& aX, const std::vector<double>& aY ) : x( aX ), y( aY ) {}

    // Points that differ only by rounding: an arc's last vertex stops a hair
    // short of the next edge's start, and rotation rounds both differently.
    bool samePoint( int a, int b ) const
    {
        const double tol = POINT_TOL * ( 1.0 + std::max( std::fabs( x[a] ), std::fabs( y[a] ) ) );
        return std::fabs( x[a] - x[b] ) <= tol && std::fabs( y[a] - y[b] ) <= tol;
    }

    // Contour ids without consecutive repeats of one point; empty when fewer
    // than three distinct points remain.
    std::vector<int> clean( const std::vector<int>& aIds ) const
    {
        std::vector<int> out;
        out.reserve( aIds.size() );

        for( int id : aIds )
        {
            if( out.empty() || !samePoint( out.back(), id ) )
                out.push_back( id );
        }

        while( out.size() > 1 && samePoint( out.back(), out.front() ) )
            out.pop_back();

        if( out.size() < 3 )
            out.clear();

        return out;
    }

    // Inserts every point in spatial order, which keeps each location short;
    // the scratch arrays are gone before the constraints go in.
    void insertPoints( const std::vector<std::vector<int>>& aLoops, size_t aTotal )
    {
        std::vector<POINT> points;
        std::vector<int> ids;
        points.reserve( aTotal );
        ids.reserve( aTotal );

        for( const auto& loop : aLoops )
        {
            for( int id : loop )
            {
                points.emplace_back( x[id], y[id] );
                ids.push_back( id );
            }
        }

        insertSorted( cdt, points, [&]( size_t i, VERTEX v ) { v->info() = ids[i]; } );
    }

    // Builds the triangulation; false when the contours are not disjoint.
    bool build( const std::vector<std::vector<int>>& aLoops, const std::vector<bool>& aHole )
    {
        size_t total = 0;
        int maxId = -1;

        for( const auto& loop : aLoops )
        {
            total += loop.size();

            for( int id : loop )
                maxId = std::max( maxId, id );
        }

        insertPoints( aLoops, total );

        if( cdt.number_of_vertices() != total || cdt.dimension() < 2 )
            return false; // two contours share a point, or all lie on one line

        handle.assign( maxId + 1, VERTEX() );
        next.assign( maxId + 1, -1 );
        isHole.assign( maxId + 1, 0 );

        for( auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v )
            handle[v->info()] = v;

        for( size_t k = 0; k < aLoops.size(); ++k )
        {
            const auto& loop = aLoops[k];

            for( size_t i = 0; i < loop.size(); ++i )
            {
                const int a = loop[i];
                const int b = loop[( i + 1 ) % loop.size()];
                next[a] = b;
                isHole[a] = aHole[k] ? 1 : 0;
            }
        }

        for( const auto& loop : aLoops )
        {
            for( size_t i = 0; i < loop.size(); ++i )
                cdt.insert_constraint( handle[loop[i]], handle[loop[( i + 1 ) % loop.size()]] );
        }

        // crossing constraints add vertices; a constraint that runs through a
        // vertex or along another one is no longer one edge of its own
        if( cdt.number_of_vertices() != total )
            return false;

        for( const auto& loop : aLoops )
        {
            for( size_t i = 0; i < loop.size(); ++i )
            {
                FACE f;
                int  e = 0;

                if( !cdt.is_edge( handle[loop[i]], handle[loop[( i + 1 ) % loop.size()]], f, e )
                    || !f->is_constrained( e ) )
                    return false;
            }
        }

        size_t constrained = 0;

        for( auto e = cdt.finite_edges_begin(); e != cdt.finite_edges_end(); ++e )
        {
            if( cdt.is_constrained( *e ) )
                ++constrained;
        }

        return constrained == total;
    }

    // Winding numbers of every face, walking out from the infinite face.
    void wind()
    {
        floodWinding( cdt, next, isHole, []( FACE, int, FACE, FACE_INFO& ) { return true; } );
    }

    // Region on the left of a loop's first edge (+1), on its right (-1), or
    // on both or neither side (0: not a boundary).
    int boundarySide( const std::vector<int>& aLoop )
    {
        return ::boundarySide( cdt, handle[aLoop[0]], handle[aLoop[1]] );
    }
};

// The sum over aLoop's edges, in this order or (aReversed) as if the loop
// were reversed first: the same additions in the same order either way.
double windingSum( const std::vector<double>& aX, const std::vector<double>& aY,
                   const std::vector<int>& aLoop, bool aReversed = false )
{
    // reversed: vertex i of the reversed loop is vertex n - 1 - i
    const size_t n = aLoop.size();

    return AREA_SUM::Closed( n, [&]( size_t aAt ) {
        const int id = aLoop[aReversed ? n - 1 - aAt : aAt];
        return AREA_SUM::XY{ aX[id], aY[id] };
    } );
}

// One attempt over a set of cleaned loops; aAllBoundary tells whether every
// loop turned out to be a boundary, so that the triangles are valid.
PLANAR_CDT::STATUS attempt( const std::vector<double>& aX, const std::vector<double>& aY,
                          const std::vector<std::vector<int>>& aLoops,
                          const std::vector<bool>& aHole, PLANAR_CDT::RESULT& aResult,
                          std::vector<size_t>& aBoundary )
{
    ENGINE engine( aX, aY );

    if( !engine.build( aLoops, aHole ) )
        return PLANAR_CDT::STATUS::DECLINED;

    engine.wind();

    aBoundary.clear();
    aResult = PLANAR_CDT::RESULT();

    for( size_t k = 0; k < aLoops.size(); ++k )
    {
        const int side = engine.boundarySide( aLoops[k] );

        if( side == 0 )
            continue;

        aBoundary.push_back( k );
        std::vector<int> loop = aLoops[k];

        if( side < 0 )
            std::reverse( loop.begin(), loop.end() );

        aResult.solid.push_back( windingSum( aX, aY, loop ) <= 0.0 );
        aResult.loops.push_back( std::move( loop ) );
    }

    if( aBoundary.empty() )
        return PLANAR_CDT::STATUS::EMPTY;

    if( aBoundary.size() == aLoops.size() )
    {
        const CDT& cdt = engine.cdt;
        size_t count = 0;

        for( auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f )
            count += inRegion( cdt, f ) ? 1 : 0;

        aResult.triangles.reserve( count );

        for( auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f )
        {
            if( inRegion( cdt, f ) )
                aResult.triangles.push_back(
                        { f->vertex( 0 )->info(), f->vertex( 1 )->info(), f->vertex( 2 )->info() } );
        }
    }

    return PLANAR_CDT::STATUS::DONE;
}

// ---------------------------------------------------------------------------
// Large layers in strips. Lines x = c through gaps between the contours cut
// the layer; only contours wider than a strip are crossed. Each crossing is
// a new point shared by the two strips beside the line, so both triangulate
// the line between the same points and the strips join without gaps. Every
// strip is triangulated on its own, on any thread, into its own slot.
// ---------------------------------------------------------------------------

struct WINDING
{
    int ws = 0;
    int wh = 0;
};

struct STRIP
{
    std::vector<int>                ids;       // local vertex -> vertex id
    std::vector<std::array<int, 3>> edges;     // local from, local to, contour
    std::vector<int>                firsts;    // contours whose first edge is here
    std::vector<std::array<int, 3>> triangles; // vertex ids
    bool                            ok = false;
};

class STRIPS
{
public:
    STRIPS( const std::vector<double>& aX, const std::vector<double>& aY,
            const std::vector<std::vector<int>>& aLoops, const std::vector<bool>& aHole ) :
            m_x( aX ), m_y( aY ), m_loops( aLoops ), m_hole( aHole ),
            m_first( static_cast<int>( aX.size() ) )
    {
    }

    // Chooses the lines; false when the layer is too small to be cut.
    bool plan( std::size_t aStripPoints, unsigned aJobs );

    // Splits the contours at the lines; false when two of them meet on one.
    bool clip( unsigned aJobs );

    // Triangulates every strip; false when some strip's contours are not disjoint.
    bool run( unsigned aJobs );

    // aOriented is filled only when some contour is not a boundary (it is
    // what a second round would triangulate).
    PLANAR_CDT::STATUS collect( PLANAR_CDT::RESULT& aResult, std::vector<size_t>& aBoundary,
                              std::vector<std::vector<int>>& aOriented, unsigned aJobs );

private:
    std::array<double, 2> point( int aId ) const
    {
        if( aId < m_first )
            return { m_x[aId], m_y[aId] };

        return m_seamPoint[aId - m_first];
    }

    int  stripOf( double aX ) const;
    int  seam( int aLine, int aFrom, int aTo, int aContour );
    int  local( int aStrip, int aId );

    // Adds the edge aFrom -> aTo of contour aContour to a strip; aFirst: the
    // contour's first edge (its side tells which way the contour bounds the region).
    void addEdge( int aStrip, int aFrom, int aTo, int aContour, bool aFirst );
    void runStrip( std::size_t aStrip );

    const std::vector<double>&           m_x;
    const std::vector<double>&           m_y;
    const std::vector<std::vector<int>>& m_loops;
    const std::vector<bool>&             m_hole;
    const int                            m_first; // id of the first seam point

    struct SPAN
    {
        double      lo;
        double      hi;
        std::size_t count;
    };

    std::vector<SPAN>   m_spans; // x extent of each contour
    std::vector<double> m_cuts;

    std::vector<std::array<double, 2>> m_seamPoint;
    std::vector<int>                   m_seamContour;
    std::vector<int>                   m_seamLine;
    std::vector<int>                   m_seamRank; // position along its line
    std::vector<int>                   m_seamStep; // +1 when its contour runs towards +x
    std::vector<std::array<int, 2>>    m_seamLocal;

    std::vector<std::vector<WINDING>> m_lineWinding; // above the seam of each rank
    std::vector<int>                  m_localOf;     // input vertex -> local vertex
    std::vector<STRIP>                m_strips;
    std::vector<std::vector<int>>     m_fullLoops;  // contours with their seam points; empty: none
    std::vector<std::array<int, 3>>   m_firstEdge;  // strip, local from, local to
    std::vector<int>                  m_side;       // as ENGINE::boundarySide
};


bool STRIPS::plan( std::size_t aStripPoints, unsigned aJobs )
{
    std::size_t total = 0;

    for( const auto& loop : m_loops )
        total += loop.size();

    if( aStripPoints == 0 || total < 2 * aStripPoints )
        return false;

    const std::size_t wanted = total / aStripPoints;
    std::vector<SPAN>& spans = m_spans;
    spans.reserve( m_loops.size() );
    double xmin = HUGE_VAL;
    double xmax = -HUGE_VAL;

    for( const auto& loop : m_loops )
    {
        SPAN span{ HUGE_VAL, -HUGE_VAL, loop.size() };

        for( int id : loop )
        {
            span.lo = std::min( span.lo, m_x[id] );
            span.hi = std::max( span.hi, m_x[id] );
        }

        xmin = std::min( xmin, span.lo );
        xmax = std::max( xmax, span.hi );
        spans.push_back( span );
    }

    if( !( xmax > xmin ) )
        return false;

    // Where the contours narrower than a strip leave a gap across the whole
    // layer, a line nearby goes through it and cuts nothing but the wide
    // ones; on a dense layer there is rarely such a gap, and the line cuts
    // whatever it meets.
    const double width = ( xmax - xmin ) / static_cast<double>( wanted );
    std::vector<std::pair<double, double>>      blocked;
    std::vector<std::pair<double, std::size_t>> weights;

    for( const SPAN& span : spans )
    {
        weights.emplace_back( 0.5 * ( span.lo + span.hi ), span.count );

        if( span.hi - span.lo < width )
            blocked.emplace_back( span.lo, span.hi );
    }

    // the two sorts side by side
    PARALLEL_WORK::ForEach( 2, aJobs,
                            [&]( std::size_t aWhich )
                            {
                                if( aWhich == 0 )
                                    std::sort( blocked.begin(), blocked.end() );
                                else
                                    std::sort( weights.begin(), weights.end() );
                            } );

    std::vector<std::pair<double, double>> merged;

    for( const auto& b : blocked )
    {
        if( !merged.empty() && b.first <= merged.back().second )
            merged.back().second = std::max( merged.back().second, b.second );
        else
            merged.push_back( b );
    }

    // Each line goes where the points are evenly shared.
    std::size_t seen = 0;
    std::size_t w = 0;

    for( std::size_t k = 1; k < wanted; ++k )
    {
        const std::size_t rank = k * total / wanted;

        while( w < weights.size() && seen + weights[w].second <= rank )
            seen += weights[w++].second;

        if( w == weights.size() )
            break;

        const double target = weights[w].first;
        double       cut = target;
        auto it = std::upper_bound( merged.begin(), merged.end(), std::make_pair( target, HUGE_VAL ) );

        if( it != merged.begin() && target <= std::prev( it )->second )
        {
            // inside a blocked run: the middle of a gap beside it, if near
            const size_t i = static_cast<size_t>( std::prev( it ) - merged.begin() );
            double       best = 0.25 * width;

            if( i > 0 && std::fabs( 0.5 * ( merged[i - 1].second + merged[i].first ) - target ) < best )
            {
                cut = 0.5 * ( merged[i - 1].second + merged[i].first );
                best = std::fabs( cut - target );
            }

            if( i + 1 < merged.size()
                && std::fabs( 0.5 * ( merged[i].second + merged[i + 1].first ) - target ) < best )
                cut = 0.5 * ( merged[i].second + merged[i + 1].first );
        }

        // On a whole number where that stays in the same gap (or cuts the
        // same), so that on the output's grid (coordinates in whole steps)
        // the points the line adds lie on the grid across the strip.
        const double whole = std::round( cut );
        auto at = std::upper_bound( merged.begin(), merged.end(), std::make_pair( cut, HUGE_VAL ) );
        const bool inGap = at == merged.begin() || cut > std::prev( at )->second;
        auto wholeAt = std::upper_bound( merged.begin(), merged.end(), std::make_pair( whole, HUGE_VAL ) );
        const bool wholeInGap = wholeAt == merged.begin() || whole > std::prev( wholeAt )->second;

        if( !inGap || ( wholeInGap && wholeAt == at ) )
            cut = whole;

        if( cut > xmin && cut < xmax )
            m_cuts.push_back( cut );
    }

    std::sort( m_cuts.begin(), m_cuts.end() );
    m_cuts.erase( std::unique( m_cuts.begin(), m_cuts.end() ), m_cuts.end() );

    // No line through a vertex: a line that meets one moves by a whole step
    // (or, off the grid, by the least amount) until it meets none.
    for( int round = 0; round < 16; ++round )
    {
        // Contours in batches on all threads, each batch noting its own hits.
        constexpr size_t               BATCH = 4096;
        std::vector<std::vector<char>> hits( ( m_loops.size() + BATCH - 1 ) / BATCH );

        PARALLEL_WORK::ForEachRange(
                m_loops.size(), BATCH, aJobs,
                [&]( std::size_t aBegin, std::size_t aEnd )
                {
                    std::vector<char>& mine = hits[aBegin / BATCH];

                    for( size_t k = aBegin; k < aEnd; ++k )
                    {
                        // only a contour with a line across its extent can have a vertex on it
                        const auto first =
                                std::lower_bound( m_cuts.begin(), m_cuts.end(), spans[k].lo );

                        if( first == m_cuts.end() || *first > spans[k].hi )
                            continue;

                        for( int id : m_loops[k] )
                        {
                            const auto at = std::lower_bound( first, m_cuts.end(), m_x[id] );

                            if( at != m_cuts.end() && *at == m_x[id] )
                            {
                                const auto j = at - m_cuts.begin();
                                mine.resize( m_cuts.size(), 0 );
                                mine[j] = 1;
                            }
                        }
                    }
                } );

        std::vector<char> hit( m_cuts.size(), 0 );
        bool              any = false;

        for( const std::vector<char>& mine : hits )
        {
            for( size_t j = 0; j < mine.size(); ++j )
            {
                if( mine[j] )
                {
                    hit[j] = 1;
                    any = true;
                }
            }
        }

        if( !any )
            return !m_cuts.empty();

        for( size_t j = 0; j < m_cuts.size(); ++j )
        {
            if( hit[j] )
            {
                const double next = m_cuts[j] + 1.0;
                m_cuts[j] = next != m_cuts[j] && std::round( m_cuts[j] ) == m_cuts[j]
                                    && ( j + 1 == m_cuts.size() || next < m_cuts[j + 1] ) && next < xmax
                                    ? next
                                    : std::nextafter( m_cuts[j], HUGE_VAL );
            }
        }

        std::sort( m_cuts.begin(), m_cuts.end() );
        m_cuts.erase( std::unique( m_cuts.begin(), m_cuts.end() ), m_cuts.end() );

        while( !m_cuts.empty() && !( m_cuts.back() < xmax ) )
            m_cuts.pop_back();
    }

    return false; // lines that keep meeting vertices: one triangulation instead
}


int STRIPS::stripOf( double aX ) const
{
    return static_cast<int>( std::lower_bound( m_cuts.begin(), m_cuts.end(), aX ) - m_cuts.begin() );
}


int STRIPS::seam( int aLine, int aFrom, int aTo, int aContour )
{
    const double c = m_cuts[aLine];
    const double x0 = m_x[aFrom];
    const double y0 = m_y[aFrom];
    const double y = y0 + ( c - x0 ) * ( m_y[aTo] - y0 ) / ( m_x[aTo] - x0 );

    m_seamPoint.push_back( { c, y } );
    m_seamContour.push_back( aContour );
    m_seamLine.push_back( aLine );
    m_seamStep.push_back( m_x[aTo] > x0 ? 1 : -1 );
    m_seamLocal.push_back( { -1, -1 } );
    return m_first + static_cast<int>( m_seamPoint.size() ) - 1;
}


int STRIPS::local( int aStrip, int aId )
{
    int* slot;

    if( aId < m_first )
        slot = &m_localOf[aId];
    else
    {
        const size_t k = static_cast<size_t>( aId - m_first );
        slot = &m_seamLocal[k][aStrip == m_seamLine[k] ? 0 : 1];
    }

    if( *slot < 0 )
    {
        *slot = static_cast<int>( m_strips[aStrip].ids.size() );
        m_strips[aStrip].ids.push_back( aId );
    }

    return *slot;
}


void STRIPS::addEdge( int aStrip, int aFrom, int aTo, int aContour, bool aFirst )
{
    const int a = local( aStrip, aFrom );
    const int b = local( aStrip, aTo );
    m_strips[aStrip].edges.push_back( { a, b, aContour } );

    if( aFirst )
    {
        m_firstEdge[aContour] = { aStrip, a, b };
        m_strips[aStrip].firsts.push_back( aContour );
    }
}


bool STRIPS::clip( unsigned aJobs )
{
    m_strips.resize( m_cuts.size() + 1 );
    m_localOf.assign( m_x.size(), -1 );
    m_firstEdge.assign( m_loops.size(), { -1, -1, -1 } );
    m_fullLoops.resize( m_loops.size() );

    // The contours that cross lines, in order, so that their seam points are
    // numbered alike on any number of threads; each strip gets their pieces
    // and the list of contours it has edges of, in the contours' order.
    struct PIECE
    {
        int from;
        int to;
        int contour;
    };

    std::vector<std::vector<PIECE>> pieces( m_strips.size() );
    std::vector<std::vector<int>>   members( m_strips.size() );
    std::vector<int>                owner( m_loops.size(), -1 ); // a crossing contour's first strip

    for( size_t k = 0; k < m_loops.size(); ++k )
    {
        const std::vector<int>& loop = m_loops[k];
        const int               contour = static_cast<int>( k );
        const int               within = stripOf( m_spans[k].lo );

        // Most contours lie within one strip: no line to cross, no seam point.
        if( within == stripOf( m_spans[k].hi ) )
        {
            members[within].push_back( contour );
            continue;
        }

        std::vector<int>& full = m_fullLoops[k];
        full.reserve( loop.size() );

        auto piece = [&]( int aStrip, int aFrom, int aTo )
        {
            if( members[aStrip].empty() || members[aStrip].back() != contour )
                members[aStrip].push_back( contour );

            if( owner[k] < 0 )
                owner[k] = aStrip;

            pieces[aStrip].push_back( { aFrom, aTo, contour } );
        };

        for( size_t i = 0; i < loop.size(); ++i )
        {
            const int a = loop[i];
            const int b = loop[( i + 1 ) % loop.size()];
            const int sa = stripOf( m_x[a] );
            const int sb = stripOf( m_x[b] );
            int       prev = a;
            int       strip = sa;
            full.push_back( a );

            for( int j = sa; j < sb; ++j )
            {
                const int p = seam( j, a, b, contour );
                piece( strip, prev, p );
                full.push_back( p );
                prev = p;
                strip = j + 1;
            }

            for( int j = sa - 1; j >= sb; --j )
            {
                const int p = seam( j, a, b, contour );
                piece( strip, prev, p );
                full.push_back( p );
                prev = p;
                strip = j;
            }

            piece( strip, prev, b );
        }
    }

    // Each strip's vertices and edges on any thread: a strip numbers only its
    // own points (an input point lies in one strip, a seam point has a number
    // for either side).
    PARALLEL_WORK::ForEach(
            m_strips.size(), aJobs,
            [&]( std::size_t aStrip )
            {
                const int   s = static_cast<int>( aStrip );
                STRIP&      strip = m_strips[aStrip];
                const auto& mine = pieces[aStrip];
                size_t      next = 0;
                size_t      edges = mine.size();

                for( int k : members[aStrip] )
                    edges += owner[k] < 0 ? m_loops[k].size() : 0;

                strip.edges.reserve( edges );
                strip.ids.reserve( edges );

                for( int k : members[aStrip] )
                {
                    if( owner[k] < 0 )
                    {
                        const std::vector<int>& loop = m_loops[k];

                        for( size_t i = 0; i < loop.size(); ++i )
                            addEdge( s, loop[i], loop[( i + 1 ) % loop.size()], k, i == 0 );

                        continue;
                    }

                    // a crossing contour's pieces here, in its order
                    for( bool first = owner[k] == s; next < mine.size() && mine[next].contour == k;
                         ++next, first = false )
                        addEdge( s, mine[next].from, mine[next].to, k, first );
                }
            } );

    // The winding numbers along each line, from below: crossing a contour
    // that runs towards +x upwards enters it.
    std::vector<std::vector<int>> onLine( m_cuts.size() );

    for( size_t k = 0; k < m_seamPoint.size(); ++k )
        onLine[m_seamLine[k]].push_back( static_cast<int>( k ) );

    m_seamRank.assign( m_seamPoint.size(), 0 );
    m_lineWinding.resize( m_cuts.size() );

    for( size_t j = 0; j < onLine.size(); ++j )
    {
        std::vector<int>& seams = onLine[j];
        std::sort( seams.begin(), seams.end(),
                   [&]( int a, int b ) { return m_seamPoint[a][1] < m_seamPoint[b][1]; } );

        WINDING w;

        for( size_t r = 0; r < seams.size(); ++r )
        {
            const int k = seams[r];

            if( r > 0 && !( m_seamPoint[seams[r - 1]][1] < m_seamPoint[k][1] ) )
                return false; // two contours meet on the line

            m_seamRank[k] = static_cast<int>( r );

            if( m_hole[m_seamContour[k]] )
                w.wh += m_seamStep[k];
            else
                w.ws += m_seamStep[k];

            m_lineWinding[j].push_back( w );
        }
    }

    m_localOf = std::vector<int>();
    m_seamLocal = std::vector<std::array<int, 2>>();
    return true;
}


void STRIPS::runStrip( std::size_t aStrip )
{
    STRIP&       strip = m_strips[aStrip];
    const size_t count = strip.ids.size();
    strip.ok = false;

    CDT                 cdt;
    std::vector<VERTEX> handle( count );

    {
        std::vector<POINT> points;
        points.reserve( count );

        for( int id : strip.ids )
        {
            const std::array<double, 2> p = point( id );
            points.emplace_back( p[0], p[1] );
        }

        insertSorted( cdt, points,
                      [&]( size_t i, VERTEX v )
                      {
                          v->info() = static_cast<int>( i );
                          handle[i] = v;
                      } );
    }

    if( cdt.number_of_vertices() != count || cdt.dimension() < 2 )
        return; // two contours share a point, or all lie on one line

    std::vector<int>     next( count, -1 );
    std::vector<uint8_t> isHole( count, 0 );

    for( const auto& e : strip.edges )
    {
        next[e[0]] = e[1];
        isHole[e[0]] = m_hole[e[2]] ? 1 : 0;
    }

    for( const auto& e : strip.edges )
        cdt.insert_constraint( handle[e[0]], handle[e[1]] );

    // A crossing adds a vertex; a constraint through a vertex or along
    // another one is no longer one edge of its own.
    if( cdt.number_of_vertices() != count )
        return;

    for( const auto& e : strip.edges )
    {
        FACE f;
        int  i = 0;

        if( !cdt.is_edge( handle[e[0]], handle[e[1]], f, i ) || !f->is_constrained( i ) )
            return;
    }

    // Winding numbers, walking in from outside. Outside the strip's hull
    // they are 0, except across the lines, where the line's winding holds.
    cdt.infinite_vertex()->info() = -1;
    floodWinding( cdt, next, isHole,
                  [&]( FACE f, int i, FACE g, FACE_INFO& w )
                  {
                      if( cdt.is_infinite( g ) )
                      {
                          // outside the hull, whichever way it is reached
                          w = FACE_INFO();
                          return false;
                      }

                      if( cdt.is_infinite( f ) )
                      {
                          const int ga = strip.ids[f->vertex( CDT::ccw( i ) )->info()] - m_first;
                          const int gb = strip.ids[f->vertex( CDT::cw( i ) )->info()] - m_first;

                          if( ga >= 0 && gb >= 0 && m_seamLine[ga] == m_seamLine[gb] )
                          {
                              const WINDING& lw = m_lineWinding[m_seamLine[ga]]
                                                               [std::min( m_seamRank[ga], m_seamRank[gb] )];
                              w.ws = lw.ws;
                              w.wh = lw.wh;
                          }
                      }

                      return true;
                  } );

    for( int k : strip.firsts )
        m_side[k] = boundarySide( cdt, handle[m_firstEdge[k][1]], handle[m_firstEdge[k][2]] );

    strip.triangles.reserve( cdt.number_of_faces() );

    for( auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f )
    {
        if( inRegion( cdt, f ) )
            strip.triangles.push_back( { strip.ids[f->vertex( 0 )->info()],
                                         strip.ids[f->vertex( 1 )->info()],
                                         strip.ids[f->vertex( 2 )->info()] } );
    }

    // what the join needs is kept; the strip's own lists go now
    strip.ids = std::vector<int>();
    strip.edges = std::vector<std::array<int, 3>>();
    strip.firsts = std::vector<int>();
    strip.ok = true;
}


bool STRIPS::run( unsigned aJobs )
{
    m_side.assign( m_loops.size(), 0 );
    PARALLEL_WORK::ForEach( m_strips.size(), aJobs, [this]( std::size_t s ) { runStrip( s ); } );

    for( const STRIP& strip : m_strips )
    {
        if( !strip.ok )
            return false;
    }

    return true;
}


PLANAR_CDT::STATUS STRIPS::collect( PLANAR_CDT::RESULT& aResult, std::vector<size_t>& aBoundary,
                                  std::vector<std::vector<int>>& aOriented, unsigned aJobs )
{
    aBoundary.clear();
    aOriented.clear();
    aResult = PLANAR_CDT::RESULT();

    for( size_t k = 0; k < m_loops.size(); ++k )
    {
        if( m_side[k] != 0 )
            aBoundary.push_back( k );
    }

    if( aBoundary.empty() )
        return PLANAR_CDT::STATUS::EMPTY;

    // The loops run with the region on their left.
    const bool allBoundary = aBoundary.size() == m_loops.size();

    for( size_t k : aBoundary )
    {
        const bool reversed = m_side[k] < 0;
        aResult.solid.push_back( windingSum( m_x, m_y, m_loops[k], reversed ) <= 0.0 );

        std::vector<int> full = m_fullLoops[k].empty() ? m_loops[k] : std::move( m_fullLoops[k] );

        if( reversed )
            std::reverse( full.begin(), full.end() );

        aResult.loops.push_back( std::move( full ) );

        if( !allBoundary )
        {
            aOriented.push_back( m_loops[k] );

            if( reversed )
                std::reverse( aOriented.back().begin(), aOriented.back().end() );
        }
    }

    if( allBoundary )
    {
        // Each strip's triangles go to their place in the list, on any
        // thread, and are released there.
        std::vector<size_t> start( m_strips.size() + 1, 0 );

        for( size_t s = 0; s < m_strips.size(); ++s )
            start[s + 1] = start[s] + m_strips[s].triangles.size();

        aResult.triangles.resize( start.back() );
        PARALLEL_WORK::ForEach( m_strips.size(), aJobs,
                                [&]( std::size_t s )
                                {
                                    std::vector<std::array<int, 3>>& part = m_strips[s].triangles;
                                    std::copy( part.begin(), part.end(),
                                               aResult.triangles.begin() + start[s] );
                                    part = std::vector<std::array<int, 3>>();
                                } );

        aResult.newPoints = std::move( m_seamPoint );

        for( int contour : m_seamContour )
            aResult.newSources.push_back( { contour } );
    }

    return PLANAR_CDT::STATUS::DONE;
}


// The strips when the layer is large enough, else one triangulation.
PLANAR_CDT::STATUS attemptLarge( const std::vector<double>& aX, const std::vector<double>& aY,
                               const std::vector<std::vector<int>>& aLoops,
                               const std::vector<bool>& aHole, PLANAR_CDT::RESULT& aResult,
                               std::vector<size_t>& aBoundary,
                               std::vector<std::vector<int>>& aOriented,
                               const PLANAR_CDT::OPTIONS& aOptions )
{
    {
        STRIPS strips( aX, aY, aLoops, aHole );

        if( strips.plan( aOptions.stripPoints, aOptions.jobs ) && strips.clip( aOptions.jobs )
            && strips.run( aOptions.jobs ) )
            return strips.collect( aResult, aBoundary, aOriented, aOptions.jobs );
    }

    const PLANAR_CDT::STATUS status = attempt( aX, aY, aLoops, aHole, aResult, aBoundary );

    if( aBoundary.size() != aLoops.size() )
        aOriented = aResult.loops;
    else
        aOriented.clear();

    return status;
}


// ---------------------------------------------------------------------------
// Whether two contour edges cross, found before any triangulation is built:
// a layer too large for the arrangement is refused at once, rather than after
// the plain triangulation has been built and has found the crossing itself.
// ---------------------------------------------------------------------------

enum class CENSUS
{
    CROSSING, // two edges cross at a point inside both
    NONE,     // no two edges cross (they may still touch)
    UNKNOWN   // the census gave up within its bound
};

// Cells and pair tests per edge the census may spend before it gives up.
constexpr size_t CENSUS_CELLS_PER_EDGE = 8;
constexpr size_t CENSUS_TESTS_PER_EDGE = 64;

CENSUS findCrossing( const std::vector<double>& aX, const std::vector<double>& aY,
                     const std::vector<std::vector<int>>& aLoops )
{
    std::vector<std::pair<int, int>> edges;

    for( const auto& loop : aLoops )
    {
        for( size_t i = 0; i < loop.size(); ++i )
            edges.emplace_back( loop[i], loop[( i + 1 ) % loop.size()] );
    }

    if( edges.empty() )
        return CENSUS::NONE;

    double lo[2] = { aX[edges[0].first], aY[edges[0].first] };
    double hi[2] = { lo[0], lo[1] };

    for( const auto& e : edges )
    {
        lo[0] = std::min( lo[0], aX[e.first] );
        lo[1] = std::min( lo[1], aY[e.first] );
        hi[0] = std::max( hi[0], aX[e.first] );
        hi[1] = std::max( hi[1], aY[e.first] );
    }

    // About one square cell per edge over the larger extent.
    const double extent = std::max( hi[0] - lo[0], hi[1] - lo[1] );

    if( !( extent > 0.0 ) || !std::isfinite( extent ) )
        return CENSUS::UNKNOWN;

    const double side = std::ceil( std::sqrt( static_cast<double>( edges.size() ) ) );
    const double cell = extent / side;
    const auto   column = [&]( double aV, int aAxis ) {
        return static_cast<uint64_t>( std::min( side - 1.0, std::floor( ( aV - lo[aAxis] ) / cell ) ) );
    };

    const size_t   maxEntries = CENSUS_CELLS_PER_EDGE * edges.size();
    const uint64_t columns = static_cast<uint64_t>( side );

    // Each edge's cells (those its box covers), counted, then filed by cell.
    std::vector<std::array<uint32_t, 4>> box( edges.size() ); // first/last column, row
    std::vector<uint32_t>                filed( columns * columns + 1, 0 );
    size_t                               entries = 0;

    for( size_t k = 0; k < edges.size(); ++k )
    {
        const int      a = edges[k].first;
        const int      b = edges[k].second;
        const uint64_t c0 = column( std::min( aX[a], aX[b] ), 0 );
        const uint64_t c1 = column( std::max( aX[a], aX[b] ), 0 );
        const uint64_t r0 = column( std::min( aY[a], aY[b] ), 1 );
        const uint64_t r1 = column( std::max( aY[a], aY[b] ), 1 );

        if( ( c1 - c0 + 1 ) * ( r1 - r0 + 1 ) > maxEntries - entries )
            return CENSUS::UNKNOWN;

        entries += ( c1 - c0 + 1 ) * ( r1 - r0 + 1 );
        box[k] = { static_cast<uint32_t>( c0 ), static_cast<uint32_t>( c1 ),
                   static_cast<uint32_t>( r0 ), static_cast<uint32_t>( r1 ) };

        for( uint64_t r = r0; r <= r1; ++r )
        {
            for( uint64_t c = c0; c <= c1; ++c )
                ++filed[r * columns + c + 1];
        }
    }

    for( size_t c = 1; c < filed.size(); ++c )
        filed[c] += filed[c - 1];

    std::vector<uint32_t> byCell( entries );
    std::vector<uint32_t> fill( filed.begin(), filed.end() - 1 );

    for( size_t k = 0; k < edges.size(); ++k )
    {
        for( uint64_t r = box[k][2]; r <= box[k][3]; ++r )
        {
            for( uint64_t c = box[k][0]; c <= box[k][1]; ++c )
                byCell[fill[r * columns + c]++] = static_cast<uint32_t>( k );
        }
    }

    const auto   point = [&]( int aId ) { return POINT( aX[aId], aY[aId] ); };
    const size_t maxTests = CENSUS_TESTS_PER_EDGE * edges.size();
    size_t       tests = 0;

    for( size_t cellAt = 0; cellAt + 1 < filed.size(); ++cellAt )
    {
        const size_t first = filed[cellAt];
        const size_t end = filed[cellAt + 1];

        for( size_t i = first; i < end; ++i )
        {
            const auto& e = edges[byCell[i]];

            for( size_t j = i + 1; j < end; ++j )
            {
                if( ++tests > maxTests )
                    return CENSUS::UNKNOWN;

                const auto& f = edges[byCell[j]];

                // neighbours along a contour meet at their shared end only
                if( e.first == f.first || e.first == f.second || e.second == f.first
                    || e.second == f.second )
                    continue;

                if( std::max( aX[e.first], aX[e.second] ) < std::min( aX[f.first], aX[f.second] )
                    || std::max( aX[f.first], aX[f.second] ) < std::min( aX[e.first], aX[e.second] )
                    || std::max( aY[e.first], aY[e.second] ) < std::min( aY[f.first], aY[f.second] )
                    || std::max( aY[f.first], aY[f.second] ) < std::min( aY[e.first], aY[e.second] ) )
                    continue;

                const POINT p = point( e.first );
                const POINT q = point( e.second );
                const POINT r = point( f.first );
                const POINT t = point( f.second );

                // exact signs: a crossing is reported only where there is one
                if( CGAL::orientation( p, q, r ) * CGAL::orientation( p, q, t ) < 0
                    && CGAL::orientation( r, t, p ) * CGAL::orientation( r, t, q ) < 0 )
                    return CENSUS::CROSSING;
            }
        }
    }

    return CENSUS::NONE;
}

// ---------------------------------------------------------------------------
// Contours that cross, touch or overlap: the same nesting rule, over the
// arrangement of all contour edges. Each edge piece knows which contours run
// along it and in which direction, so every face still gets its windings.
// ---------------------------------------------------------------------------

struct GENERAL_VERTEX_INFO
{
    int id = -1; // vertex id; new (crossing) vertices get ids after the input's
};

using GVB = CGAL::Triangulation_vertex_base_with_info_2<GENERAL_VERTEX_INFO, K>;
using GFBI = CGAL::Triangulation_face_base_with_info_2<FACE_INFO, K>;
using GFB = CGAL::Constrained_triangulation_face_base_2<K, GFBI>;
using GTDS = CGAL::Triangulation_data_structure_2<GVB, GFB>;
using GCDT = CGAL::Constrained_Delaunay_triangulation_2<K, GTDS, CGAL::Exact_predicates_tag>;
using GCTP = CGAL::Constrained_triangulation_plus_2<GCDT>;

// Crossing vertices allowed on top of the input's: this many per input vertex, plus a base.
constexpr size_t MAX_CROSSING_FACTOR = 1;
constexpr size_t MAX_CROSSING_BASE = 10000;

// Points that contours which cross may have: a base for one large outline,
// and a share for every contour (see CrossingBudget).
constexpr size_t CROSSING_POINT_BASE = 98304;
constexpr size_t CROSSING_POINTS_PER_CONTOUR = 256;

bool inGeneralRegion( const GCTP& aCdt, GCTP::Face_handle aFace )
{
    // (union of solids) minus (union of holes), as the boundary passes give it
    const FACE_INFO& w = aFace->info();
    return !aCdt.is_infinite( aFace ) && ( w.ws > 0 ? 1 : 0 ) + w.wh > 0;
}

PLANAR_CDT::STATUS tessellateGeneral( const std::vector<double>& aX, const std::vector<double>& aY,
                                    const std::vector<std::vector<int>>& aLoops,
                                    const std::vector<bool>& aHole, PLANAR_CDT::RESULT& aResult )
{
    size_t pointCount = 0;

    for( const auto& loop : aLoops )
        pointCount += loop.size();

    // bounded before anything is built: the arrangement's own cost is the fault
    if( pointCount > PLANAR_CDT::CrossingBudget( aLoops.size() ) )
    {
        aResult.crossingPoints = pointCount;
        aResult.crossingBudget = PLANAR_CDT::CrossingBudget( aLoops.size() );
        return PLANAR_CDT::STATUS::CROWDED;
    }

    GCTP cdt;
    std::unordered_map<const void*, size_t> contourOf; // constraint -> loop

    // All points first, in spatial order, each looked for next to the last:
    // taken along a contour, the points of a slight arc of a huge radius (a
    // long convex run) would each flip the whole run before them.
    std::vector<GCTP::Point> points;
    std::vector<size_t>      loopStart; // each loop's first point

    for( const auto& loop : aLoops )
    {
        loopStart.push_back( points.size() );

        for( int id : loop )
            points.emplace_back( aX[id], aY[id] );
    }

    loopStart.push_back( points.size() );

    std::vector<size_t> order( points.size() );

    for( size_t i = 0; i < order.size(); ++i )
        order[i] = i;

    using PMAP = CGAL::Pointer_property_map<GCTP::Point>::type;
    using TRAITS = CGAL::Spatial_sort_traits_adapter_2<K, PMAP>;
    CGAL::spatial_sort( order.begin(), order.end(), TRAITS( CGAL::make_property_map( points ) ) );

    std::vector<GCTP::Vertex_handle> vertices( points.size() );
    GCTP::Face_handle                hint;

    for( size_t i : order )
    {
        vertices[i] = cdt.insert( points[i], hint );
        hint = vertices[i]->face();
    }

    // numbered in contour order: of coincident points the first keeps its number
    for( size_t k = 0, i = 0; k < aLoops.size(); ++k )
    {
        for( int id : aLoops[k] )
        {
            if( vertices[i]->info().id < 0 )
                vertices[i]->info().id = id;

            ++i;
        }
    }

    for( size_t k = 0; k < aLoops.size(); ++k )
    {
        const size_t first = loopStart[k];
        const size_t count = loopStart[k + 1] - first;

        // Edge by edge: contours can cross the others (and themselves)
        // quadratically often, and beyond a bound the crossings, not the
        // outline, would fill the layer.
        for( size_t i = 0; i < count; ++i )
        {
            const GCTP::Vertex_handle a = vertices[first + i];
            const GCTP::Vertex_handle b = vertices[first + ( i + 1 ) % count];

            if( a == b )
                continue;

            GCTP::Constraint_id cid = cdt.insert_constraint( a, b );

            if( cid == GCTP::Constraint_id() )
                return PLANAR_CDT::STATUS::DECLINED;

            contourOf[cid.vl_ptr()] = k;

            if( cdt.number_of_vertices() > MAX_CROSSING_FACTOR * aX.size() + MAX_CROSSING_BASE )
                return PLANAR_CDT::STATUS::TANGLED;
        }
    }

    // all points on one line: no face, no region
    if( cdt.dimension() < 2 )
        return PLANAR_CDT::STATUS::DECLINED;

    // crossings made new vertices: number them after the input's
    const int firstNew = static_cast<int>( aX.size() );
    int       nextId = firstNew;

    for( auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v )
    {
        if( v->info().id < 0 )
        {
            v->info().id = nextId++;
            aResult.newPoints.push_back( { v->point().x(), v->point().y() } );
            aResult.newSources.emplace_back();
        }
    }

    // the winding change across the piece (f, i), from f to its neighbour
    auto step = [&]( GCTP::Face_handle f, int i, FACE_INFO& w )
    {
        GCTP::Vertex_handle a = f->vertex( GCTP::ccw( i ) );
        GCTP::Vertex_handle b = f->vertex( GCTP::cw( i ) );

        for( auto ctx = cdt.contexts_begin( a, b ); ctx != cdt.contexts_end( a, b ); ++ctx )
        {
            const size_t k = contourOf[ctx->id().vl_ptr()];
            // f lies left of a->b; a contour running a->b has its inside there
            const int d = *ctx->current() == a ? -1 : 1;

            if( aHole[k] )
                w.wh += d;
            else
                w.ws += d;
        }
    };

    std::vector<GCTP::Face_handle> stack;
    GCTP::Face_handle start = cdt.infinite_face();
    start->info() = FACE_INFO();
    start->info().seen = true;
    stack.push_back( start );

    while( !stack.empty() )
    {
        GCTP::Face_handle f = stack.back();
        stack.pop_back();

        for( int i = 0; i < 3; ++i )
        {
            GCTP::Face_handle g = f->neighbor( i );

            if( g->info().seen )
                continue;

            FACE_INFO w = f->info();

            if( f->is_constrained( i ) )
                step( f, i, w );

            w.seen = true;
            g->info() = w;
            stack.push_back( g );
        }
    }

    // boundary pieces, directed with the region on their left
    std::vector<std::pair<int, int>> pieces;

    for( auto e = cdt.finite_edges_begin(); e != cdt.finite_edges_end(); ++e )
    {
        GCTP::Face_handle f = e->first;
        const int         i = e->second;

        if( !f->is_constrained( i ) )
            continue;

        const bool l = inGeneralRegion( cdt, f );
        const bool r = inGeneralRegion( cdt, f->neighbor( i ) );

        if( l == r )
            continue;

        int a = f->vertex( GCTP::ccw( i ) )->info().id;
        int b = f->vertex( GCTP::cw( i ) )->info().id;

        if( !l )
            std::swap( a, b );

        pieces.emplace_back( a, b );

        // a new vertex takes its plating from the contours that meet there
        for( int v : { a, b } )
        {
            if( v < firstNew )
                continue;

            GCTP::Vertex_handle va = f->vertex( GCTP::ccw( i ) );
            GCTP::Vertex_handle vb = f->vertex( GCTP::cw( i ) );

            for( auto ctx = cdt.contexts_begin( va, vb ); ctx != cdt.contexts_end( va, vb ); ++ctx )
                aResult.newSources[v - firstNew].push_back(
                        static_cast<int>( contourOf[ctx->id().vl_ptr()] ) );
        }
    }

    if( pieces.empty() )
        return PLANAR_CDT::STATUS::EMPTY;

    // chain the pieces into loops; every vertex has as many pieces in as out
    std::sort( pieces.begin(), pieces.end() );
    std::vector<bool> used( pieces.size(), false );

    auto firstFrom = [&]( int v ) -> size_t
    {
        auto it = std::lower_bound( pieces.begin(), pieces.end(), std::make_pair( v, INT_MIN ) );
        size_t k = static_cast<size_t>( it - pieces.begin() );

        while( k < pieces.size() && pieces[k].first == v && used[k] )
            ++k;

        return k < pieces.size() && pieces[k].first == v ? k : pieces.size();
    };

    for( size_t k0 = 0; k0 < pieces.size(); ++k0 )
    {
        if( used[k0] )
            continue;

        std::vector<int> loop;
        size_t           k = k0;

        while( true )
        {
            used[k] = true;
            loop.push_back( pieces[k].first );

            if( pieces[k].second == pieces[k0].first )
                break;

            k = firstFrom( pieces[k].second );

            if( k == pieces.size() )
                return PLANAR_CDT::STATUS::DECLINED; // not a closed boundary: leave it
        }

        if( loop.size() < 3 )
            continue;

        const double sum = AREA_SUM::Closed( loop.size(), [&]( size_t aAt ) {
            const int id = loop[aAt];

            if( id < firstNew )
                return AREA_SUM::XY{ aX[id], aY[id] };

            const std::array<double, 2>& made = aResult.newPoints[id - firstNew];
            return AREA_SUM::XY{ made[0], made[1] };
        } );

        aResult.solid.push_back( sum <= 0.0 );
        aResult.loops.push_back( std::move( loop ) );
    }

    if( aResult.loops.empty() )
        return PLANAR_CDT::STATUS::EMPTY;

    for( auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f )
    {
        if( inGeneralRegion( cdt, f ) )
            aResult.triangles.push_back( { f->vertex( 0 )->info().id, f->vertex( 1 )->info().id,
                                           f->vertex( 2 )->info().id } );
    }

    return PLANAR_CDT::STATUS::DONE;
}
} // namespace


std::size_t PLANAR_CDT::CrossingBudget( std::size_t aContours )
{
    return CROSSING_POINT_BASE + CROSSING_POINTS_PER_CONTOUR * aContours;
}


PLANAR_CDT::STATUS PLANAR_CDT::Tessellate( const std::vector<double>& aX,
                                       const std::vector<double>& aY,
                                       const std::vector<CONTOUR>& aContours, RESULT& aResult,
                                       const OPTIONS& aOptions )
{
    aResult = RESULT();

    const ENGINE                  cleaner( aX, aY );
    std::vector<std::vector<int>> loops( aContours.size() );
    std::vector<bool>             hole;
    bool                          anySolid = false;
    std::atomic<bool>             usable{ true };

    for( const CONTOUR& c : aContours )
    {
        anySolid = anySolid || !c.hole;
        hole.push_back( c.hole );
    }

    if( !anySolid )
        return STATUS::DECLINED;

    // Contours in batches on any thread, each into its own slot.
    PARALLEL_WORK::ForEachRange(
            aContours.size(), 4096, aOptions.jobs,
            [&]( std::size_t aBegin, std::size_t aEnd )
            {
                for( size_t k = aBegin; k < aEnd && usable; ++k )
                {
                    // the general tessellator reports unusable coordinates in its own words
                    for( int id : aContours[k].ids )
                    {
                        if( !( std::fabs( aX[id] ) <= MAX_COORD
                               && std::fabs( aY[id] ) <= MAX_COORD ) )
                            usable = false;
                    }

                    loops[k] = cleaner.clean( aContours[k].ids );

                    // a degenerate contour is left to the general engine
                    if( loops[k].empty() )
                        usable = false;
                }
            } );

    if( !usable )
        return STATUS::DECLINED;

    // A layer beyond what the arrangement may take is refused as soon as two
    // of its edges are seen to cross; it would only get there after the plain
    // triangulation had been built in vain.
    size_t pointCount = 0;

    for( const auto& loop : loops )
        pointCount += loop.size();

    if( pointCount > CrossingBudget( loops.size() )
        && findCrossing( aX, aY, loops ) == CENSUS::CROSSING )
    {
        aResult.crossingPoints = pointCount;
        aResult.crossingBudget = CrossingBudget( loops.size() );
        return STATUS::CROWDED;
    }

    std::vector<size_t> boundary;
    std::vector<std::vector<int>> oriented; // the boundary loops without their seam points
    STATUS status = attemptLarge( aX, aY, loops, hole, aResult, boundary, oriented, aOptions );

    if( status == STATUS::DECLINED )
    {
        aResult = RESULT();
        return tessellateGeneral( aX, aY, loops, hole, aResult );
    }

    if( status != STATUS::DONE || boundary.size() == loops.size() )
        return status;

    // Contours buried inside the region or outside it take no part in the
    // final shape; triangulate the boundary loops alone, once.
    std::vector<std::vector<int>> kept = std::move( oriented );
    std::vector<bool> keptHole;

    for( bool solid : aResult.solid )
        keptHole.push_back( !solid );

    status = attemptLarge( aX, aY, kept, keptHole, aResult, boundary, oriented, aOptions );

    if( status == STATUS::DONE && boundary.size() != kept.size() )
        return STATUS::DECLINED;

    if( status == STATUS::DECLINED )
    {
        aResult = RESULT();
        return tessellateGeneral( aX, aY, kept, keptHole, aResult );
    }

    return status;
}
