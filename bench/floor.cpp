/*
 * The floor of boardmesh's own library on one board: read the board, fill the
 * board layer as boardmesh does, triangulate all its points and contour
 * edges in one CGAL constrained Delaunay triangulation (points inserted in
 * spatial order, nothing else: no winding numbers, no region), and write the
 * board's point and triangle lists with the fast number formatter.
 *
 *     bench_floor board.emn out.txt
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/property_map.h>
#include <CGAL/spatial_sort.h>

#include <wx/init.h>
#include <wx/log.h>

#include "idf_parser.h"
#include "planar_contours.h"
#include "vrml_number.h"
#include "vrml_scene.h"

namespace
{
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using VB = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
using FB = CGAL::Constrained_triangulation_face_base_2<K>;
using TDS = CGAL::Triangulation_data_structure_2<VB, FB>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, TDS, CGAL::Exact_predicates_tag>;

// Wall-clock seconds since aFrom, on a monotonic clock, so a change of the system time cannot
// distort a phase.
double seconds( std::chrono::steady_clock::time_point aFrom )
{
    return std::chrono::duration<double>( std::chrono::steady_clock::now() - aFrom ).count();
}
} // namespace

// Returns 2 on a wrong argument count, 1 when reading, filling the layer or writing fails, and 0
// otherwise. Filling the layer falls between the read and triangulation timings, so it is in none
// of the printed figures.
int main( int argc, char** argv )
{
    if( argc != 3 )
    {
        std::fprintf( stderr, "usage: bench_floor board.emn out.txt\n" );
        return 2;
    }

    // Both objects have to live until main ends: wxWidgets stays initialised and its log messages
    // stay suppressed for that long. The clock starts after them, so library start-up is not
    // counted as reading.
    wxInitializer init;
    wxLogNull     quiet;
    const auto    start = std::chrono::steady_clock::now();
    IDF3_BOARD    board( IDF3::SIDE_ECAD );

    if( !board.ReadFile( wxString::FromUTF8( argv[1] ), false ) )
    {
        std::fprintf( stderr, "bench_floor: cannot read %s\n", argv[1] );
        return 1;
    }

    const double readTime = seconds( start );
    PLANAR_LAYER   layer;

    if( !PopulateVRML( layer, board.GetBoardOutline()->GetOutlines(), BOARD_SIDE::TOP, 1.0, 0.0,
                       0.0, 0.0 ) )
        return 1;

    layer.EnsureWinding( 0, CONTOUR_KIND::SOLID );

    // Contour 0 is the solid one and the rest are holes. The index is signed, so an empty layer
    // gives -1 and the loop does not run. Drill circles are added afterwards and do not pass
    // through here.
    for( int k = static_cast<int>( layer.ContourCount() ) - 1; k > 0; --k )
        layer.EnsureWinding( k, CONTOUR_KIND::HOLE );

    for( const auto& drill : board.GetBoardDrills() )
        layer.AddCircle( drill->X(), drill->Y(), drill->Diameter() * 0.5, CONTOUR_KIND::HOLE,
                         PLATING::UNPLATED );

    for( const auto& entry : *board.GetComponents() )
        for( const auto& drill : entry.second->GetDrills() )
            layer.AddCircle( drill->X(), drill->Y(), drill->Diameter() * 0.5,
                             CONTOUR_KIND::HOLE, PLATING::UNPLATED );

    const auto cdtStart = std::chrono::steady_clock::now();
    const int  count = static_cast<int>( layer.VertexCount() );
    // Position i here is layer vertex i, the number the contours use, so this list must keep its
    // order.
    std::vector<CDT::Point> points;
    points.reserve( count );

    for( int i = 0; i < count; ++i )
    {
        const LAYER_VERTEX* v = layer.GetVertexByIndex( i );
        points.emplace_back( v->x, v->y );
    }

    std::vector<std::size_t> order( count );

    for( int i = 0; i < count; ++i )
        order[i] = static_cast<std::size_t>( i );

    using PMAP = CGAL::Pointer_property_map<CDT::Point>::type;
    // Sorts the indices by the points they refer to and leaves the points in place. Neighbours in
    // this order lie close together in the plane.
    CGAL::spatial_sort( order.begin(), order.end(),
                        CGAL::Spatial_sort_traits_adapter_2<K, PMAP>( CGAL::make_property_map( points ) ) );

    CDT                             cdt;
    std::vector<CDT::Vertex_handle> handle( count );
    CDT::Face_handle                hint;

    for( std::size_t i : order )
    {
        // The search for the new point's place starts at a face of the previous vertex, which
        // spatial order keeps near. A point equal to an earlier one gets the existing vertex back:
        // if 4 and then 9 coincide, handle[4] equals handle[9] and its info becomes 9.
        handle[i] = cdt.insert( points[i], hint );
        handle[i]->info() = static_cast<int>( i );
        hint = handle[i]->face();
    }

    for( size_t c = 0; c < layer.ContourCount(); ++c )
    {
        const std::vector<int>& contour = *layer.GetContour( static_cast<int>( c ) );

        for( size_t i = 0; i < contour.size(); ++i )
        {
            // an arc's last point can fall on the next edge's first
            const CDT::Vertex_handle a = handle[contour[i]];
            // The modulo closes the contour: with four points, i = 3 joins the last point to the
            // first.
            const CDT::Vertex_handle b = handle[contour[( i + 1 ) % contour.size()]];

            if( a != b )
                cdt.insert_constraint( a, b );
        }
    }

    const double cdtTime = seconds( cdtStart );
    const auto   writeStart = std::chrono::steady_clock::now();

    // The board's lists as boardmesh writes them: every point at two heights,
    // every triangle for the top and the bottom face.
    std::ofstream out( argv[2], std::ios::binary );
    std::string   text;
    // The size is for 5 decimals and has to match the 5 passed to FormatTrimmed below, which fills
    // this buffer before append reads it.
    char          number[VRML_DIGITS::MaxLength( 5 )];

    auto flush = [&]()
    {
        out.write( text.data(), static_cast<std::streamsize>( text.size() ) );
        text.clear();
    };

    // The whole list is written at one height and then at the other, so point i of the second pass
    // has index i + count.
    for( const char* z : { "1.6", "-1.6" } )
    {
        for( const CDT::Point& p : points )
        {
            text.append( number, VRML_DIGITS::FormatTrimmed( number, p.x(), 5 ) );
            text.push_back( ' ' );
            text.append( number, VRML_DIGITS::FormatTrimmed( number, p.y(), 5 ) );
            text.push_back( ' ' );
            text.append( z );
            text.append( ",\n" );

            // Text is handed to the stream in blocks of just over 65536 bytes instead of point by
            // point.
            if( text.size() > ( 1 << 16 ) )
                flush();
        }
    }

    for( int side = 0; side < 2; ++side )
    {
        // Finite faces leave out those joined to CGAL's infinite vertex, but still cover the whole
        // convex hull, drill holes included.
        for( auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f )
        {
            for( int i = 0; i < 3; ++i )
            {
                // With 100 points, corner 7 is written as 7 for side 0 and 107 for side 1.
                text.append( std::to_string( f->vertex( i )->info() + side * count ) );
                text.append( ", " );
            }

            text.append( "-1,\n" );

            if( text.size() > ( 1 << 16 ) )
                flush();
        }
    }

    flush();
    // Closing pushes out the stream's remaining bytes, so their cost is in the write time and a
    // failure shows in out.fail().
    out.close();

    // The triangle count is for one side; the file holds twice as many.
    std::printf( "read %.3f s, triangulation %.3f s (%d points, %zu triangles), write %.3f s\n", readTime,
                 cdtTime, count, static_cast<size_t>( cdt.number_of_faces() ), seconds( writeStart ) );
    // A file that could not be opened is also reported only here, after the timings are printed.
    return out.fail() ? 1 : 0;
}
