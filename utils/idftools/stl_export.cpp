/*
 * Writes the placed bodies of a scene as one binary STL stream. A first pass over the placements
 * fetches each used body's triangles once, in the body's own frame, and adds up the total, because
 * the count precedes the triangles in the format. A second pass moves the corners through each
 * placement, computes the normals and sends the records out in blocks. Both passes must count
 * triangles the same way, or the header would disagree with the data. WriteStl wraps this and
 * turns memory exhaustion into an ordinary failure.
 */
#include "stl_export.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <vector>

#include "idf_version.h"
#include "scene_models.h"
#include "prism_view.h"

namespace
{
// A body's prism as numbers: the top ring's points; the bottom ring repeats them.
struct PRISM : public PRISM_SINK
{
    void Begin( std::size_t aVertices, std::size_t aTriangles ) override
    {
        xy.reserve( 2 * aVertices );
        triangles.reserve( 3 * aTriangles );
    }

    void Vertex( double aX, double aY ) override
    {
        xy.push_back( aX );
        xy.push_back( aY );
    }

    void Triangle( std::uint32_t aA, std::uint32_t aB, std::uint32_t aC ) override
    {
        triangles.push_back( aA );
        triangles.push_back( aB );
        triangles.push_back( aC );
    }

    std::vector<double>        xy;
    // With n points in xy, indices 0 to n - 1 mean the top ring and n to 2n - 1 the same points on
    // the bottom ring.
    std::vector<std::uint32_t> triangles;
};

void putU32( std::string& aOut, std::uint32_t aValue )
{
    // Lowest byte first whatever the host's byte order, as binary STL requires: 300 is written as
    // 2C 01 00 00.
    for( int i = 0; i < 4; ++i )
        aOut.push_back( static_cast<char>( ( aValue >> ( 8 * i ) ) & 0xFF ) );
}

void putF32( std::string& aOut, double aValue )
{
    const float   value = static_cast<float>( aValue );
    std::uint32_t bits = 0;
    // Copying the bytes gives the float's bit pattern without an aliasing violation; 1.0 becomes
    // 3F800000 and goes out as 00 00 80 3F.
    std::memcpy( &bits, &value, sizeof( bits ) );
    putU32( aOut, bits );
}
} // namespace

namespace
{
bool writeStl( const BOARD_SCENE& aScene, std::ostream& aStream, const STL_OPTIONS& aOptions,
               STL_REPORT& aReport )
{
    aReport = STL_REPORT();

    if( !aScene.drawn )
    {
        aReport.error = aScene.refusal;
        return false;
    }

    // These vectors run parallel to aScene.bodies and are indexed by p.body. A body without
    // placements keeps empty entries and is never asked for its triangles.
    std::vector<PRISM> prisms( aScene.bodies.size() );
    std::vector<char>  made( aScene.bodies.size(), 0 );
    std::size_t        total = 0;

    // A model's triangles in its body's frame, nine numbers each.
    std::vector<std::vector<double>> modelCorners( aScene.bodies.size() );

    for( const SCENE_PLACEMENT& p : aScene.placements )
    {
        const SCENE_BODY& body = aScene.bodies[p.body];

        if( !made[p.body] )
        {
            made[p.body] = 1;

            // The scene drew every body it keeps; an empty one adds nothing.
            if( body.model )
                modelCorners[p.body] = ModelFrameTriangles( *body.model );
            else
                body.extrusion.View()->GetPrism( prisms[p.body] );
        }

        // Added for every placement, not just the first: a body of 12 triangles placed three times
        // contributes 36.
        total += body.model ? modelCorners[p.body].size() / 9 : prisms[p.body].triangles.size() / 3;
    }

    // The count field has 32 bits, and a larger total would wrap when cast. Checking here refuses
    // the scene before a byte reaches the stream.
    if( total > std::numeric_limits<std::uint32_t>::max() )
    {
        aReport.error = "more triangles than binary STL can count";
        return false;
    }

    std::string header = "binary STL, boardmesh " IDFTOOLS_VERSION ": " + aScene.title;
    // The text field is exactly 80 bytes, so a short title is padded with spaces and a long one
    // cut. The count follows, making 84 bytes before the first triangle.
    header.resize( 80, ' ' );
    putU32( header, static_cast<std::uint32_t>( total ) );
    aStream.write( header.data(), static_cast<std::streamsize>( header.size() ) );

    std::string    block;
    std::size_t    written = 0;
    PHASE_PROGRESS progress( aOptions.progress, "STL" );

    for( const SCENE_PLACEMENT& p : aScene.placements )
    {
        const SCENE_EXTRUSION&     solid = aScene.bodies[p.body].extrusion;
        const PRISM&               prism = prisms[p.body];
        const std::size_t          ring = prism.xy.size() / 2;
        const std::vector<double>& corners = modelCorners[p.body];
        const bool                 model = static_cast<bool>( aScene.bodies[p.body].model );
        const std::size_t          triangles =
                model ? corners.size() / 9 : prism.triangles.size() / 3;

        // Gives one corner in board position. Model corners lie flat, so corner 1 of triangle 2
        // starts at 9 * 2 + 3 * 1 = 21. For a prism with a ring of 4, index 1 is point 1 at
        // solid.high and index 5 is the same point at solid.low.
        auto corner = [&]( std::size_t aTriangle, int aCorner, double aOut[3] ) {
            if( model )
            {
                p.at.Apply( &corners[9 * aTriangle + 3 * aCorner], aOut );
                return;
            }

            const std::uint32_t index = prism.triangles[3 * aTriangle + aCorner];
            const std::size_t   k = index < ring ? index : index - ring;
            const double        local[3] = { prism.xy[2 * k], prism.xy[2 * k + 1],
                                             index < ring ? solid.high : solid.low };
            p.at.Apply( local, aOut );
        };

        for( std::size_t t = 0; t < triangles; ++t )
        {
            double v[3][3];

            for( int c = 0; c < 3; ++c )
                corner( t, c, v[c] );

            // The normal is the cross product of two edges of the placed triangle, so it already
            // includes the placement's rotation. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1):
            // anticlockwise order faces the viewer.
            const double a[3] = { v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2] };
            const double b[3] = { v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2] };
            double       n[3] = { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                  a[0] * b[1] - a[1] * b[0] };
            const double length = std::sqrt( n[0] * n[0] + n[1] * n[1] + n[2] * n[2] );

            // A triangle without area gets a zero normal instead of a division by zero. It is
            // still written, because the header has already counted it.
            for( double& c : n )
                c = length > 0.0 ? c / length : 0.0;

            // Each record is 50 bytes: 12 for the normal, 36 for the corners and 2 for the
            // attribute field.
            for( double c : n )
                putF32( block, c );

            for( const auto& vertex : v )
            {
                for( double c : vertex )
                    putF32( block, c );
            }

            block.append( 2, '\0' ); // no attributes

            // Tested after whole records, so a block passes 1,048,576 bytes slightly: it goes out
            // at 20,972 records, or 1,048,600 bytes. This bounds the buffer however large the
            // scene is.
            if( block.size() >= ( 1 << 20 ) )
            {
                aStream.write( block.data(), static_cast<std::streamsize>( block.size() ) );
                block.clear();
            }
        }

        written += triangles;

        // Placed bodies may all be empty, and the test avoids dividing zero by zero.
        if( total > 0 )
            progress( double( written ) / double( total ) );
    }

    // Sends what remains below the block size; without it the last triangles would be lost.
    aStream.write( block.data(), static_cast<std::streamsize>( block.size() ) );
    aReport.triangles = total;

    // One check at the end is enough, since a failed stream keeps its state and ignores later
    // writes. The triangle count is already in the report even when this returns false.
    if( aStream.fail() )
    {
        aReport.error = "the stream failed";
        return false;
    }

    return true;
}
} // namespace

bool WriteStl( const BOARD_SCENE& aScene, std::ostream& aStream, const STL_OPTIONS& aOptions,
               STL_REPORT& aReport )
{
    // Running out of memory is a failure like any other: said, the older file kept.
    try
    {
        return writeStl( aScene, aStream, aOptions, aReport );
    }
    catch( const std::bad_alloc& )
    {
        // Part of the output may already be in the stream at this point, so a false result means
        // its contents are not a complete STL. Other exceptions pass through to the caller.
        aReport.error = "out of memory";
    }

    return false;
}
