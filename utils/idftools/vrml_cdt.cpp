#include "vrml_cdt.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/spatial_sort.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/property_map.h>

#include <algorithm>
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

        std::vector<size_t> order( aTotal );

        for( size_t i = 0; i < aTotal; ++i )
            order[i] = i;

        using PMAP = CGAL::Pointer_property_map<POINT>::type;
        using TRAITS = CGAL::Spatial_sort_traits_adapter_2<K, PMAP>;
        CGAL::spatial_sort( order.begin(), order.end(), TRAITS( CGAL::make_property_map( points ) ) );

        FACE hint;

        for( size_t i : order )
        {
            VERTEX v = cdt.insert( points[i], hint );
            v->info() = ids[i];
            hint = v->face();
        }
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
        std::vector<FACE> stack;
        FACE start = cdt.infinite_face();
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

                if( f->is_constrained( i ) )
                {
                    // f lies left of the edge run counter-clockwise in f
                    const int a = f->vertex( CDT::ccw( i ) )->info();
                    const int b = f->vertex( CDT::cw( i ) )->info();
                    int step;
                    int owner;

                    if( next[a] == b )
                    {
                        step = -1; // contour a->b: f is on its left, g on its right
                        owner = a;
                    }
                    else
                    {
                        step = 1;
                        owner = b;
                    }

                    if( isHole[owner] )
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

    // Region on the left of a loop's first edge (+1), on its right (-1), or
    // on both or neither side (0: not a boundary).
    int boundarySide( const std::vector<int>& aLoop )
    {
        FACE f;
        int i = 0;
        const VERTEX va = handle[aLoop[0]];
        const VERTEX vb = handle[aLoop[1]];

        if( !cdt.is_edge( va, vb, f, i ) )
            return 0;

        FACE left = f;
        FACE right = f->neighbor( i );

        if( f->vertex( CDT::ccw( i ) ) != va )
            std::swap( left, right );

        const bool l = inRegion( cdt, left );
        const bool r = inRegion( cdt, right );

        if( l == r )
            return 0;

        return l ? 1 : -1;
    }
};

double windingSum( const std::vector<double>& aX, const std::vector<double>& aY,
                   const std::vector<int>& aLoop )
{
    double sum = 0.0;

    for( size_t i = 0; i < aLoop.size(); ++i )
    {
        const int p = aLoop[i];
        const int q = aLoop[( i + 1 ) % aLoop.size()];
        sum += ( aY[q] + aY[p] ) * ( aX[q] - aX[p] );
    }

    return sum;
}

// One attempt over a set of cleaned loops; aAllBoundary tells whether every
// loop turned out to be a boundary, so that the triangles are valid.
VRML_CDT::STATUS attempt( const std::vector<double>& aX, const std::vector<double>& aY,
                          const std::vector<std::vector<int>>& aLoops,
                          const std::vector<bool>& aHole, VRML_CDT::RESULT& aResult,
                          std::vector<size_t>& aBoundary )
{
    ENGINE engine( aX, aY );

    if( !engine.build( aLoops, aHole ) )
        return VRML_CDT::STATUS::DECLINED;

    engine.wind();

    aBoundary.clear();
    aResult = VRML_CDT::RESULT();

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
        return VRML_CDT::STATUS::EMPTY;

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

    return VRML_CDT::STATUS::DONE;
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

bool inGeneralRegion( const GCTP& aCdt, GCTP::Face_handle aFace )
{
    // (union of solids) minus (union of holes), as the boundary passes give it
    const FACE_INFO& w = aFace->info();
    return !aCdt.is_infinite( aFace ) && ( w.ws > 0 ? 1 : 0 ) + w.wh > 0;
}

VRML_CDT::STATUS tessellateGeneral( const std::vector<double>& aX, const std::vector<double>& aY,
                                    const std::vector<std::vector<int>>& aLoops,
                                    const std::vector<bool>& aHole, VRML_CDT::RESULT& aResult )
{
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
                return VRML_CDT::STATUS::DECLINED;

            contourOf[cid.vl_ptr()] = k;

            if( cdt.number_of_vertices() > MAX_CROSSING_FACTOR * aX.size() + MAX_CROSSING_BASE )
                return VRML_CDT::STATUS::TANGLED;
        }
    }

    // all points on one line: no face, no region
    if( cdt.dimension() < 2 )
        return VRML_CDT::STATUS::DECLINED;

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
        return VRML_CDT::STATUS::EMPTY;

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
                return VRML_CDT::STATUS::DECLINED; // not a closed boundary: leave it
        }

        if( loop.size() < 3 )
            continue;

        double sum = 0.0;

        for( size_t i = 0; i < loop.size(); ++i )
        {
            const auto pt = [&]( int id ) -> std::array<double, 2>
            {
                if( id < firstNew )
                    return { aX[id], aY[id] };

                return aResult.newPoints[id - firstNew];
            };

            const std::array<double, 2> p = pt( loop[i] );
            const std::array<double, 2> q = pt( loop[( i + 1 ) % loop.size()] );
            sum += ( q[1] + p[1] ) * ( q[0] - p[0] );
        }

        aResult.solid.push_back( sum <= 0.0 );
        aResult.loops.push_back( std::move( loop ) );
    }

    if( aResult.loops.empty() )
        return VRML_CDT::STATUS::EMPTY;

    for( auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f )
    {
        if( inGeneralRegion( cdt, f ) )
            aResult.triangles.push_back( { f->vertex( 0 )->info().id, f->vertex( 1 )->info().id,
                                           f->vertex( 2 )->info().id } );
    }

    return VRML_CDT::STATUS::DONE;
}
} // namespace


VRML_CDT::STATUS VRML_CDT::Tessellate( const std::vector<double>& aX,
                                       const std::vector<double>& aY,
                                       const std::vector<CONTOUR>& aContours, RESULT& aResult )
{
    aResult = RESULT();

    // the general tessellator reports unusable coordinates in its own words
    for( const CONTOUR& c : aContours )
    {
        for( int id : c.ids )
        {
            if( !( std::fabs( aX[id] ) <= MAX_COORD && std::fabs( aY[id] ) <= MAX_COORD ) )
                return STATUS::DECLINED;
        }
    }

    ENGINE cleaner( aX, aY );
    std::vector<std::vector<int>> loops;
    std::vector<bool> hole;
    bool anySolid = false;

    for( const CONTOUR& c : aContours )
    {
        std::vector<int> ids = cleaner.clean( c.ids );

        if( ids.empty() )
            return STATUS::DECLINED; // degenerate contour: leave it to the general engine

        anySolid = anySolid || !c.hole;
        loops.push_back( std::move( ids ) );
        hole.push_back( c.hole );
    }

    if( !anySolid )
        return STATUS::DECLINED;

    std::vector<size_t> boundary;
    STATUS status = attempt( aX, aY, loops, hole, aResult, boundary );

    if( status == STATUS::DECLINED )
    {
        aResult = RESULT();
        return tessellateGeneral( aX, aY, loops, hole, aResult );
    }

    if( status != STATUS::DONE || boundary.size() == loops.size() )
        return status;

    // Contours buried inside the region or outside it take no part in the
    // final shape; triangulate the boundary loops alone, once.
    std::vector<std::vector<int>> kept = aResult.loops;
    std::vector<bool> keptHole;

    for( bool solid : aResult.solid )
        keptHole.push_back( !solid );

    status = attempt( aX, aY, kept, keptHole, aResult, boundary );

    if( status == STATUS::DONE && boundary.size() != kept.size() )
        return STATUS::DECLINED;

    if( status == STATUS::DECLINED )
    {
        aResult = RESULT();
        return tessellateGeneral( aX, aY, kept, keptHole, aResult );
    }

    return status;
}
