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

#include <CGAL/Arr_circle_segment_traits_2.h>
#include <CGAL/Arr_consolidated_curve_data_traits_2.h>
#include <CGAL/Arr_walk_along_line_point_location.h>
#include <CGAL/Arrangement_2.h>
#include <CGAL/Cartesian.h>
#include <CGAL/Exact_rational.h>

namespace
{
using Kernel = CGAL::Cartesian<CGAL::Exact_rational>;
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

Kernel::Point_2 exact( const IDF_COORD& aPoint )
{
    return Kernel::Point_2( NT( aPoint.x ), NT( aPoint.y ) );
}

bool isArc( const IDF_EDGE& aEdge )
{
    return !aEdge.IsFullCircle() && ( aEdge.angle <= -LINE_SWEEP || aEdge.angle >= LINE_SWEEP );
}

// Degrees in [0, 360).
double direction( const IDF_COORD& aFrom, const IDF_COORD& aTo )
{
    double d = std::atan2( aTo.y - aFrom.y, aTo.x - aFrom.x ) * 180.0 / M_PI;
    return d < 0.0 ? d + 360.0 : d;
}

// The point of an arc at aOffset degrees from its start, along its sweep.
IDF_COORD arcPoint( const IDF_EDGE& aArc, double aOffset )
{
    const double a = ( direction( aArc.centre, aArc.start ) + aOffset ) * M_PI / 180.0;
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
    if( aPoint.IsNear( aEdge.start, aTol ) || aPoint.IsNear( aEdge.end, aTol ) )
        return false;

    if( !isArc( aEdge ) )
    {
        const double dx = aEdge.end.x - aEdge.start.x;
        const double dy = aEdge.end.y - aEdge.start.y;
        const double len2 = dx * dx + dy * dy;

        if( !( len2 > 0.0 ) )
            return false;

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

    double off = direction( aEdge.centre, aPoint ) - direction( aEdge.centre, aEdge.start );

    if( aEdge.angle < 0.0 )
        off = -off;

    off = std::fmod( off + 720.0, 360.0 );

    if( !( off > 0.0 && off < std::fabs( aEdge.angle ) ) )
        return false;

    aAt = aEdge.angle < 0.0 ? -off : off;
    return true;
}

// Grid cells of size aCell, for finding what lies near a point.
struct CELLS
{
    double cell = 1.0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> items;
    std::vector<uint32_t> everywhere; // items too large for the cells

    int64_t index( double aValue ) const
    {
        const double c = std::floor( aValue / cell );
        return static_cast<int64_t>( std::max( -4.0e18, std::min( 4.0e18, c ) ) );
    }

    static uint64_t key( int64_t aX, int64_t aY )
    {
        return static_cast<uint64_t>( aX ) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>( aY );
    }

    void Add( double aX0, double aY0, double aX1, double aY1, uint32_t aItem )
    {
        const int64_t x0 = index( aX0 ), x1 = index( aX1 ), y0 = index( aY0 ), y1 = index( aY1 );

        if( ( x1 - x0 + 1 ) * ( y1 - y0 + 1 ) > 4096 || x1 - x0 > 4096 || y1 - y0 > 4096 )
        {
            everywhere.push_back( aItem );
            return;
        }

        for( int64_t x = x0; x <= x1; ++x )
            for( int64_t y = y0; y <= y1; ++y )
                items[key( x, y )].push_back( aItem );
    }

    template <typename VISIT>
    void Near( const IDF_COORD& aPoint, VISIT aVisit ) const
    {
        auto it = items.find( key( index( aPoint.x ), index( aPoint.y ) ) );

        if( it != items.end() )
            for( uint32_t item : it->second )
                aVisit( item );

        for( uint32_t item : everywhere )
            aVisit( item );
    }
};
} // namespace


double SketchEdgeArea( const IDF_EDGE& aEdge )
{
    if( aEdge.IsFullCircle() )
        return M_PI * aEdge.radius * aEdge.radius;

    double area = 0.5 * ( aEdge.start.x * aEdge.end.y - aEdge.end.x * aEdge.start.y );

    if( aEdge.angle <= -LINE_SWEEP || aEdge.angle >= LINE_SWEEP )
    {
        const double t = std::fabs( aEdge.angle ) * M_PI / 180.0;
        const double segment = 0.5 * aEdge.radius * aEdge.radius * ( t - std::sin( t ) );
        area += aEdge.angle > 0.0 ? segment : -segment;
    }

    return area;
}


struct SKETCH_FACES::IMPL
{
    Arrangement                   arr;
    std::vector<IDF_EDGE>         input;
    bool                          junctions = false;
    std::vector<int>              partOfEdge;
    std::vector<SKETCH_FACE_LOOP> outers;
    size_t                        faces = 0;
    double                        tol = 0.001;

    // One piece of an input edge, as a halfedge runs along it.
    struct PIECE
    {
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
            const bool ccw = ( curve.orientation() == CGAL::COUNTERCLOCKWISE ) == along;
            double     sweep = direction( p.centre, p.end ) - direction( p.centre, p.start );

            if( !ccw )
                sweep = -sweep;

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

            if( std::fabs( loop.area ) > std::fabs( best.area ) || best.edges.empty() )
                best = std::move( loop );
        }

        if( best.area < 0.0 )
        {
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
                if( !( p.start.DistanceTo( p.end ) < tol && std::fabs( p.angle ) < 180.0 ) )
                    kept.push_back( p );
            }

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
                return ax * bx + ay * by > 0.0 && std::fabs( ax * by - ay * bx ) <= 1e-9 * la * lb;
            }

            return ( a.angle > 0.0 ) == ( b.angle > 0.0 )
                   && ( a.index == b.index
                        || ( a.centre.DistanceTo( b.centre ) < tol
                             && std::fabs( a.start.DistanceTo( a.centre ) - b.start.DistanceTo( b.centre ) ) < tol ) );
        };

        // start where a new input edge begins, so that no run wraps around
        size_t start = 0;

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

            if( std::fabs( sweep ) > 360.0 - LINE_SWEEP )
            {
                const double r = p.start.DistanceTo( p.centre );
                loop.edges.emplace_back( p.centre, IDF_COORD( p.centre.x + r, p.centre.y ), 360.0, true );
                loop.area = M_PI * r * r;
                return loop;
            }

            start = 0;
        }

        std::rotate( aPieces.begin(), aPieces.begin() + static_cast<long>( start ), aPieces.end() );

        for( size_t i = 0; i < aPieces.size(); )
        {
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
                if( run.start.x != run.end.x || run.start.y != run.end.y )
                    loop.edges.emplace_back( run.start, run.end );

                continue;
            }

            IDF_EDGE arc;
            arc.start = run.start;
            arc.end = run.end;
            arc.centre = run.centre;
            arc.radius = run.start.DistanceTo( run.centre );
            arc.angle = run.angle;
            double sa = direction( run.centre, run.start );
            arc.startAngle = sa > 180.0 ? sa - 360.0 : sa;
            loop.edges.push_back( arc );
        }

        for( const IDF_EDGE& e : loop.edges )
            loop.area += SketchEdgeArea( e );

        return loop;
    }

    std::vector<Halfedge> walk( Arrangement::Ccb_halfedge_const_circulator aCcb ) const
    {
        std::vector<Halfedge> halfedges;
        auto                  it = aCcb;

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


SKETCH_FACES::~SKETCH_FACES() = default;


bool SKETCH_FACES::Build( const std::vector<IDF_EDGE>& aEdges, double aTol, std::string& aError )
{
    IMPL& m = *impl;
    m.input = aEdges;
    m.tol = aTol;
    m.partOfEdge.assign( aEdges.size(), -1 );

    try
    {
        // ends closer than aTol are one point: the first of them met
        std::vector<IDF_COORD> points;
        CELLS                  pointCells;
        pointCells.cell = aTol * 2.0;
        std::vector<std::array<uint32_t, 2>> ends( aEdges.size(), { 0u, 0u } );

        auto pointOf = [&]( const IDF_COORD& aPoint )
        {
            uint32_t found = UINT32_MAX;

            for( int dx = -1; dx <= 1; ++dx )
            {
                for( int dy = -1; dy <= 1; ++dy )
                {
                    IDF_COORD probe( aPoint.x + dx * pointCells.cell, aPoint.y + dy * pointCells.cell );
                    pointCells.Near( probe,
                                     [&]( uint32_t i )
                                     {
                                         if( i < found && points[i].IsNear( aPoint, aTol ) )
                                             found = i;
                                     } );
                }
            }

            if( found != UINT32_MAX )
                return found;

            points.push_back( aPoint );
            const uint32_t i = static_cast<uint32_t>( points.size() - 1 );
            pointCells.Add( aPoint.x, aPoint.y, aPoint.x, aPoint.y, i );
            return i;
        };

        double extent = 0.0;

        for( size_t i = 0; i < aEdges.size(); ++i )
        {
            if( aEdges[i].IsFullCircle() )
                continue;

            ends[i] = { pointOf( aEdges[i].start ), pointOf( aEdges[i].end ) };
            extent = std::max( { extent, std::fabs( aEdges[i].start.x ), std::fabs( aEdges[i].start.y ) } );
        }

        // the edges each point splits
        CELLS edgeCells;
        edgeCells.cell = std::max( aTol * 8.0, 2.0 * extent / std::sqrt( aEdges.size() + 1.0 ) );

        for( size_t i = 0; i < aEdges.size(); ++i )
        {
            const IDF_EDGE& e = aEdges[i];

            if( e.IsFullCircle() )
                continue;

            double x0 = std::min( e.start.x, e.end.x ), x1 = std::max( e.start.x, e.end.x );
            double y0 = std::min( e.start.y, e.end.y ), y1 = std::max( e.start.y, e.end.y );

            if( isArc( e ) )
            {
                x0 = std::min( x0, e.centre.x - e.radius );
                x1 = std::max( x1, e.centre.x + e.radius );
                y0 = std::min( y0, e.centre.y - e.radius );
                y1 = std::max( y1, e.centre.y + e.radius );
            }

            edgeCells.Add( x0 - aTol, y0 - aTol, x1 + aTol, y1 + aTol, static_cast<uint32_t>( i ) );
        }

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
                    curves.emplace_back( BaseCurve( Kernel::Circle_2( exact( e.start ), r * r ) ), index );
                }

                continue;
            }

            std::vector<std::pair<double, uint32_t>>& cut = splits[i];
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

                if( a == b )
                    continue;

                const Kernel::Point_2 pa = exact( points[a] );
                const Kernel::Point_2 pb = exact( points[b] );

                if( isArc( e ) )
                {
                    const IDF_COORD mid = arcPoint( e, 0.5 * ( run[k].first + run[k + 1].first ) );
                    const Kernel::Point_2 pm = exact( mid );

                    if( pm != pa && pm != pb && CGAL::orientation( pa, pm, pb ) != CGAL::COLLINEAR )
                    {
                        curves.emplace_back( BaseCurve( pa, pm, pb ), index );
                        continue;
                    }
                }

                curves.emplace_back( BaseCurve( Kernel::Segment_2( pa, pb ) ), index );
            }
        }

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
                partOfRoot.emplace( r, m.outers.size() );
                m.outers.push_back( m.loopOf( m.walk( ccb ) ) );
            }
        }

        for( auto e = m.arr.edges_begin(); e != m.arr.edges_end(); ++e )
        {
            const auto found = partOfRoot.find( root( vertexIndex[&*e->source()] ) );

            if( found == partOfRoot.end() )
                continue;

            for( unsigned index : e->curve().data() )
                m.partOfEdge[index] = static_cast<int>( found->second );
        }

        return true;
    }
    catch( const std::exception& e )
    {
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
        Face other = he->twin()->face();

        if( other == *face || !seen.insert( &*other ).second )
            continue;

        if( other->is_unbounded() )
        {
            pick.touchesOutside = true;
            continue;
        }

        pick.neighbours.push_back( m.loopOf( m.walk( other->outer_ccb() ) ).area );
    }

    pick.holes = static_cast<int>( std::distance( ( *face )->holes_begin(), ( *face )->holes_end() ) );
    return pick;
}
