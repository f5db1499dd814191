/*
 * glTF 2.0 writer. The meshes come from the same layers, tessellation and
 * prism faces as the VRML scene; the nodes carry the placements the compact
 * scene writes (translation, and a turn about z on top or a half turn about a
 * horizontal axis on the bottom side), so every viewer shows the same board.
 */
#include "gltf_export.h"

#include <array>
#include <atomic>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "idf_version.h"
#include "vrml_contours.h"
#include "vrml_parallel.h"
#include "scene_models.h"

using json = nlohmann::json;

namespace
{
constexpr std::uint32_t COMPONENT_FLOAT = 5126;
constexpr std::uint32_t COMPONENT_UINT = 5125;
constexpr std::uint32_t TARGET_VERTICES = 34962;
constexpr std::uint32_t TARGET_INDICES = 34963;

// Nodes are formatted on worker threads in pieces of this many, and the
// embedded buffer in blocks of this many bytes (a multiple of 3, so that
// every block but the last encodes to base64 without padding).
constexpr std::size_t NODES_PER_PIECE = 256;
constexpr std::size_t BASE64_BLOCK = 3 * 65536;

void putU32( char* aOut, std::uint32_t aValue )
{
    for( int i = 0; i < 4; ++i )
        aOut[i] = static_cast<char>( ( aValue >> ( 8 * i ) ) & 0xFF );
}

void putU32( std::string& aBuffer, std::uint32_t aValue )
{
    char bytes[4];
    putU32( bytes, aValue );
    aBuffer.append( bytes, 4 );
}

void putF32( char* aOut, float aValue )
{
    std::uint32_t bits = 0;
    std::memcpy( &bits, &aValue, sizeof( bits ) );
    putU32( aOut, bits );
}

void pad( std::string& aText, char aFill )
{
    while( aText.size() % 4 )
        aText.push_back( aFill );
}

/// Appends the base64 text of aSize bytes; a size that is not a multiple of 3 ends in padding.
void appendBase64( const char* aData, std::size_t aSize, std::string& aOut )
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto        byte = [aData]( std::size_t i ) {
        return static_cast<std::uint32_t>( static_cast<unsigned char>( aData[i] ) );
    };

    aOut.reserve( aOut.size() + ( aSize + 2 ) / 3 * 4 );
    std::size_t i = 0;

    for( ; i + 3 <= aSize; i += 3 )
    {
        const std::uint32_t group = byte( i ) << 16 | byte( i + 1 ) << 8 | byte( i + 2 );

        for( int k = 0; k < 4; ++k )
            aOut.push_back( digits[( group >> ( 18 - 6 * k ) ) & 63] );
    }

    if( i < aSize )
    {
        const std::size_t   rest = aSize - i;
        const std::uint32_t group = byte( i ) << 16 | ( rest > 1 ? byte( i + 1 ) << 8 : 0 );

        for( std::size_t k = 0; k <= rest; ++k )
            aOut.push_back( digits[( group >> ( 18 - 6 * k ) ) & 63] );

        aOut.append( 3 - rest, '=' );
    }
}

/// JSON text as the whole document has always been written: compact, and
/// names that are not UTF-8 (IDF files need not be) with U+FFFD, never an abort.
std::string dumpJson( const json& aValue )
{
    return aValue.dump( -1, ' ', false, json::error_handler_t::replace );
}

json colourArray( const double aColour[3] )
{
    return json::array( { aColour[0], aColour[1], aColour[2] } );
}

// The binary buffer. It goes to an unnamed file in the output's directory as
// it is made (in memory when none can be made there), so the largest mesh, the
// board, does not sit in memory twice; it is copied into the output at the end.
class BIN_STORE
{
public:
    explicit BIN_STORE( const std::string& aDirectory ) : m_fd( openBeside( aDirectory ) ) {}

    ~BIN_STORE()
    {
        if( m_fd >= 0 )
            close( m_fd );
    }

    BIN_STORE( const BIN_STORE& ) = delete;
    BIN_STORE& operator=( const BIN_STORE& ) = delete;

    void Append( const char* aData, std::size_t aSize )
    {
        m_pending.append( aData, aSize );
        m_size += aSize;

        if( m_fd >= 0 && m_pending.size() >= BLOCK )
            flush();
    }

    std::size_t Size() const { return m_size; }

    /// Puts everything appended so far where ReadAt finds it; false when the file failed.
    bool Sync()
    {
        if( m_fd >= 0 )
            flush();

        return !Failed();
    }

    /**
     * Copies aSize bytes from aOffset, which must lie before the last Sync();
     * several threads may read at once. False when the file failed.
     */
    bool ReadAt( std::size_t aOffset, char* aOut, std::size_t aSize ) const
    {
        if( m_fd < 0 )
        {
            std::memcpy( aOut, m_pending.data() + aOffset, aSize );
            return true;
        }

        for( std::size_t done = 0; done < aSize; )
        {
            const ssize_t got = pread( m_fd, aOut + done, aSize - done,
                                       static_cast<off_t>( aOffset + done ) );

            if( got < 0 && errno == EINTR )
                continue;

            if( got <= 0 )
                return false;

            done += static_cast<std::size_t>( got );
        }

        return true;
    }

    /// Hands the whole buffer to aUse in blocks; false when the file failed.
    template <typename USE>
    bool ForEachBlock( USE aUse )
    {
        if( !Sync() )
            return false;

        if( m_fd < 0 )
        {
            aUse( m_pending );
            return true;
        }

        std::string block;

        for( std::size_t done = 0; done < m_size; done += block.size() )
        {
            block.resize( std::min( BLOCK, m_size - done ) );

            if( !ReadAt( done, block.data(), block.size() ) )
            {
                m_error = "the buffer could not be read back";
                return false;
            }

            aUse( block );
        }

        return true;
    }

    bool Failed() const { return !m_error.empty(); }

    /// Why the buffer failed, with the system's reason.
    const std::string& Error() const { return m_error; }

private:
    static constexpr std::size_t BLOCK = 1 << 20;

    // An unnamed file in aDirectory, or a named one unlinked at once where the
    // file system has no unnamed files; -1: the buffer stays in memory.
    static int openBeside( const std::string& aDirectory )
    {
        const std::string dir = aDirectory.empty() ? std::string( "." ) : aDirectory;
        int               fd = open( dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600 );

        if( fd >= 0 )
            return fd;

        std::string name = dir + "/.boardmesh-buffer-XXXXXX";
        fd = mkostemp( name.data(), O_CLOEXEC );

        if( fd >= 0 )
            unlink( name.c_str() );

        return fd;
    }

    void flush()
    {
        std::size_t done = 0;

        while( done < m_pending.size() && m_error.empty() )
        {
            const ssize_t put = pwrite( m_fd, m_pending.data() + done, m_pending.size() - done,
                                        static_cast<off_t>( m_written + done ) );

            if( put < 0 && errno == EINTR )
                continue;

            if( put <= 0 )
                m_error = std::strerror( put < 0 ? errno : ENOSPC );
            else
                done += static_cast<std::size_t>( put );
        }

        m_written += done;
        m_pending.clear();
    }

    int                 m_fd;
    std::string         m_pending; // everything when there is no file
    std::size_t         m_size = 0;
    std::size_t         m_written = 0;
    mutable std::string m_error;
};

// Walls meeting at less than this angle share their normal at the joint
// (round walls shade smooth); at a sharper crease each keeps its own.
constexpr double SMOOTH_CREASE_DEGREES = 50.0;

/**
 * One mesh with normals, from a layer's prism: the top face's vertices (up),
 * the bottom face's (down), then the walls' own vertices, shared along a
 * smooth wall and split at a crease. Positions, normals and indices are
 * appended to the buffer in that order.
 */
struct SHADED_PRISM : public PRISM_SINK
{
    void Begin( std::size_t aVertices, std::size_t aTriangles ) override
    {
        xy.reserve( 2 * aVertices );
        triangles.reserve( 3 * aTriangles );
    }

    void Vertex( double aX, double aY ) override
    {
        xy.push_back( static_cast<float>( aX ) );
        xy.push_back( static_cast<float>( aY ) );
    }

    void Triangle( std::uint32_t aA, std::uint32_t aB, std::uint32_t aC ) override
    {
        triangles.push_back( aA );
        triangles.push_back( aB );
        triangles.push_back( aC );
    }

    /// Builds the walls' vertices; then Append writes everything.
    void Shade( float aTop, float aBottom )
    {
        top = aTop;
        bottom = aBottom;
        ring = xy.size() / 2;

        // Each ring point's wall normals: at most two distinct ones (the walls
        // before and after it); a third marks the point sharp.
        struct JOINT
        {
            float        normal[2][2];
            std::uint8_t count = 0;
        };

        std::vector<JOINT> joints( ring );
        std::vector<float> faceNormal; // per wall triangle
        const double       crease = std::cos( SMOOTH_CREASE_DEGREES * M_PI / 180.0 );

        auto corner = [&]( std::uint32_t aIndex, int aAxis ) {
            const std::size_t k = aIndex % ring;
            return aAxis < 2 ? double( xy[2 * k + aAxis] ) : ( aIndex < ring ? top : bottom );
        };

        auto isWall = [&]( std::size_t aTriangle ) {
            const std::uint32_t* t = &triangles[3 * aTriangle];
            const bool           up = t[0] < ring;
            return ( t[1] < ring ) != up || ( t[2] < ring ) != up;
        };

        const std::size_t count = triangles.size() / 3;

        for( std::size_t t = 0; t < count; ++t )
        {
            if( !isWall( t ) )
                continue;

            const std::uint32_t* v = &triangles[3 * t];
            double               e1[3], e2[3];

            for( int c = 0; c < 3; ++c )
            {
                e1[c] = corner( v[1], c ) - corner( v[0], c );
                e2[c] = corner( v[2], c ) - corner( v[0], c );
            }

            // walls stand upright: their normal lies in the plane
            double       nx = e1[1] * e2[2] - e1[2] * e2[1];
            double       ny = e1[2] * e2[0] - e1[0] * e2[2];
            const double length = std::hypot( nx, ny );
            nx = length > 0.0 ? nx / length : 0.0;
            ny = length > 0.0 ? ny / length : 0.0;
            faceNormal.push_back( static_cast<float>( nx ) );
            faceNormal.push_back( static_cast<float>( ny ) );

            for( int c = 0; c < 3; ++c )
            {
                JOINT& joint = joints[v[c] % ring];
                bool   known = false;

                for( std::uint8_t i = 0; i < std::min<std::uint8_t>( joint.count, 2 ); ++i )
                {
                    known = known
                            || ( std::fabs( joint.normal[i][0] - nx ) < 1e-6
                                 && std::fabs( joint.normal[i][1] - ny ) < 1e-6 );
                }

                if( !known && joint.count < 3 )
                {
                    if( joint.count < 2 )
                    {
                        joint.normal[joint.count][0] = static_cast<float>( nx );
                        joint.normal[joint.count][1] = static_cast<float>( ny );
                    }

                    ++joint.count;
                }
            }
        }

        // The walls' vertices: per ring point, side (top, bottom) and normal kind
        // (0 shared, 1 and 2 the joint's own normals, 3 a triangle's own).
        std::vector<std::uint32_t> wallIndex( 6 * ring, UINT32_MAX );
        std::size_t                wall = 0;

        for( std::size_t t = 0; t < count; ++t )
        {
            if( !isWall( t ) )
                continue;

            const float nx = faceNormal[2 * wall];
            const float ny = faceNormal[2 * wall + 1];
            ++wall;

            for( int c = 0; c < 3; ++c )
            {
                std::uint32_t& index = triangles[3 * t + c];
                const JOINT&   joint = joints[index % ring];
                const bool     up = index < ring;
                float          normal[2] = { nx, ny };
                int            kind = 3;

                if( joint.count == 2 )
                {
                    const double cosine = double( joint.normal[0][0] ) * joint.normal[1][0]
                                          + double( joint.normal[0][1] ) * joint.normal[1][1];
                    const int own = std::fabs( joint.normal[0][0] - nx ) < 1e-6
                                                    && std::fabs( joint.normal[0][1] - ny ) < 1e-6
                                            ? 1
                                            : 2;

                    if( cosine > crease )
                    {
                        const double sx = double( joint.normal[0][0] ) + joint.normal[1][0];
                        const double sy = double( joint.normal[0][1] ) + joint.normal[1][1];
                        const double length = std::hypot( sx, sy );
                        normal[0] = static_cast<float>( sx / length );
                        normal[1] = static_cast<float>( sy / length );
                        kind = 0;
                    }
                    else
                    {
                        kind = own;
                    }
                }
                else if( joint.count == 1 )
                {
                    kind = 1;
                }

                if( kind == 3 )
                {
                    // no joint to share with: a vertex of this triangle alone
                    walls.push_back( { static_cast<std::uint32_t>( index % ring ), up,
                                       { normal[0], normal[1] } } );
                    index = static_cast<std::uint32_t>( 2 * ring + walls.size() - 1 );
                    continue;
                }

                std::uint32_t& slot = wallIndex[6 * ( index % ring ) + ( up ? 0 : 3 ) + kind];

                if( slot == UINT32_MAX )
                {
                    walls.push_back( { static_cast<std::uint32_t>( index % ring ), up,
                                       { normal[0], normal[1] } } );
                    slot = static_cast<std::uint32_t>( 2 * ring + walls.size() - 1 );
                }

                index = slot;
            }
        }
    }

    std::size_t VertexCount() const { return 2 * ring + walls.size(); }

    struct WALL_VERTEX
    {
        std::uint32_t point; // in the ring
        bool          top;
        float         normal[2];
    };

    std::vector<float>         xy;
    std::vector<std::uint32_t> triangles;
    std::vector<WALL_VERTEX>   walls;
    std::size_t                ring = 0;
    float                      top = 0.0f;
    float                      bottom = 0.0f;
};

const char* sideName( bool aBottom )
{
    return aBottom ? "bottom" : "top";
}

// A node, kept compact until it is written: it reads its names from the scene's placement then.
struct GLTF_NODE
{
    const SCENE_PLACEMENT* placement = nullptr;
    int                    mesh = -1;
    bool                   standIn = false;
    std::string            model; // the model file's name, for a part drawn by its model

    json ToJson() const
    {
        const SCENE_PLACEMENT& p = *placement;

        if( p.kind == SCENE_PLACEMENT::KIND::BOARD )
            return { { "name", p.name }, { "mesh", mesh } };

        if( p.kind == SCENE_PLACEMENT::KIND::OTHER )
        {
            return { { "name", p.name },
                     { "mesh", mesh },
                     { "extras", { { "outline", p.name }, { "side", sideName( p.bottom ) } } } };
        }

        double rotation[4];
        p.at.Quaternion( rotation );

        json node = { { "name", p.name } };
        node["mesh"] = mesh;
        node["translation"] = json::array( { p.at.x, p.at.y, p.at.z } );
        node["rotation"] = json::array( { rotation[0], rotation[1], rotation[2], rotation[3] } );
        node["extras"] = { { "designator", p.name },
                           { "geometry", p.geometry },
                           { "part", p.part },
                           { "status", p.status },
                           { "side", sideName( p.bottom ) } };

        if( standIn )
            node["extras"]["standIn"] = true;

        if( !model.empty() )
            node["extras"]["model"] = model;

        return node;
    }
};

// The document under construction: JSON arrays and the binary buffer in chunks.
class GLTF_DOCUMENT
{
public:
    explicit GLTF_DOCUMENT( const std::string& aBufferDirectory ) : m_bin( aBufferDirectory ) {}

    /// A mesh of the tessellated layer between aBottomZ and aTopZ; -1 (error text set) if none.
    int AddMesh( const std::string& aName, VRML_LAYER& aLayer, double aTopZ, double aBottomZ,
                 const EXPORT_COLOUR& aColour )
    {
        if( !( aTopZ > aBottomZ ) )
        {
            m_error = "top <= bottom";
            return -1;
        }

        SHADED_PRISM prism;

        if( !aLayer.GetPrism( prism ) )
        {
            m_error = aLayer.GetErrorText();
            return -1;
        }

        prism.Shade( static_cast<float>( aTopZ ), static_cast<float>( aBottomZ ) );

        // Positions, then normals, then indices, each a view of its own.
        const std::size_t start = m_bin.Size();
        const std::size_t vertices = prism.VertexCount();
        float             lo[3] = { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::max() };
        float             hi[3] = { -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max() };
        std::string       block;

        auto put = [&]( const float* aValues ) {
            char bytes[12];

            for( int c = 0; c < 3; ++c )
                putF32( bytes + 4 * c, aValues[c] );

            block.append( bytes, sizeof( bytes ) );

            if( block.size() >= ( 1 << 20 ) )
            {
                m_bin.Append( block.data(), block.size() );
                block.clear();
            }
        };

        auto position = [&]( std::size_t aPoint, bool aTop ) {
            const float p[3] = { prism.xy[2 * aPoint], prism.xy[2 * aPoint + 1],
                                 aTop ? prism.top : prism.bottom };

            for( int c = 0; c < 3; ++c )
            {
                lo[c] = std::min( lo[c], p[c] );
                hi[c] = std::max( hi[c], p[c] );
            }

            put( p );
        };

        for( const bool up : { true, false } )
        {
            for( std::size_t k = 0; k < prism.ring; ++k )
                position( k, up );
        }

        for( const SHADED_PRISM::WALL_VERTEX& w : prism.walls )
            position( w.point, w.top );

        m_bin.Append( block.data(), block.size() );
        block.clear();
        const std::size_t normalStart = m_bin.Size();

        for( const float z : { 1.0f, -1.0f } )
        {
            const float n[3] = { 0.0f, 0.0f, z };

            for( std::size_t k = 0; k < prism.ring; ++k )
                put( n );
        }

        for( const SHADED_PRISM::WALL_VERTEX& w : prism.walls )
        {
            const float n[3] = { w.normal[0], w.normal[1], 0.0f };
            put( n );
        }

        m_bin.Append( block.data(), block.size() );
        block.clear();
        const std::size_t indexStart = m_bin.Size();
        std::uint32_t     maxIndex = 0;

        for( const std::uint32_t index : prism.triangles )
        {
            char bytes[4];
            putU32( bytes, index );
            block.append( bytes, sizeof( bytes ) );
            maxIndex = std::max( maxIndex, index );

            if( block.size() >= ( 1 << 20 ) )
            {
                m_bin.Append( block.data(), block.size() );
                block.clear();
            }
        }

        m_bin.Append( block.data(), block.size() );

        // The buffer already holds the bytes; a mesh that failed half way spoils
        // the whole buffer, so the file is not written (see Write).
        if( m_bin.Failed() )
        {
            m_error = m_bin.Error();
            m_broken = true;
            return -1;
        }

        const int positions = addAccessor( start, normalStart - start, TARGET_VERTICES,
                                           COMPONENT_FLOAT, vertices, "VEC3",
                                           json::array( { lo[0], lo[1], lo[2] } ),
                                           json::array( { hi[0], hi[1], hi[2] } ) );
        const int normals = addAccessor( normalStart, indexStart - normalStart, TARGET_VERTICES,
                                         COMPONENT_FLOAT, vertices, "VEC3", json(), json() );
        const int indices = addAccessor( indexStart, m_bin.Size() - indexStart, TARGET_INDICES,
                                         COMPONENT_UINT, prism.triangles.size(), "SCALAR",
                                         json::array( { 0 } ), json::array( { maxIndex } ) );

        json primitive = { { "attributes", { { "NORMAL", normals }, { "POSITION", positions } } },
                           { "indices", indices },
                           { "material", material( aColour ) },
                           { "mode", 4 } };

        m_meshes.push_back( { { "name", aName }, { "primitives", json::array( { primitive } ) } } );
        return static_cast<int>( m_meshes.size() - 1 );
    }

    /// A mesh of a model in its body's frame: one primitive per mesh of the file, its colour kept.
    int AddModelMesh( const std::string& aName, const SCENE_MODEL& aModel, bool aGhost )
    {
        json primitives = json::array();
        double turn[9];

        for( int i = 0; i < 3; ++i )
            for( int j = 0; j < 3; ++j )
                turn[3 * i + j] = aModel.frame[4 * i + j] / aModel.scale;

        for( const MODEL_MESH& mesh : aModel.model->meshes )
        {
            const std::size_t vertices = mesh.positions.size() / 3;

            if( vertices == 0 || mesh.indices.size() < 3 )
                continue;

            const std::size_t start = m_bin.Size();
            float lo[3] = { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max() };
            float hi[3] = { -lo[0], -lo[1], -lo[2] };
            char  bytes[12];

            for( std::size_t v = 0; v < vertices; ++v )
            {
                double p[3];
                aModel.ToFrame( &mesh.positions[3 * v], p );

                for( int c = 0; c < 3; ++c )
                {
                    const float f = static_cast<float>( p[c] );
                    putF32( bytes + 4 * c, f );
                    lo[c] = std::min( lo[c], f );
                    hi[c] = std::max( hi[c], f );
                }

                m_bin.Append( bytes, sizeof( bytes ) );
            }

            const bool        withNormals = mesh.normals.size() == mesh.positions.size();
            const std::size_t normalStart = m_bin.Size();

            for( std::size_t v = 0; withNormals && v < vertices; ++v )
            {
                const float* n = &mesh.normals[3 * v];

                for( int c = 0; c < 3; ++c )
                {
                    putF32( bytes + 4 * c, static_cast<float>( turn[3 * c] * n[0] + turn[3 * c + 1] * n[1]
                                                               + turn[3 * c + 2] * n[2] ) );
                }

                m_bin.Append( bytes, sizeof( bytes ) );
            }

            const std::size_t indexStart = m_bin.Size();
            std::uint32_t     maxIndex = 0;
            std::size_t       indexCount = 0;

            for( std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3 )
            {
                // A triangle that names a vertex the mesh lacks is left out.
                if( std::max( { mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2] } )
                    >= vertices )
                {
                    continue;
                }

                for( int c = 0; c < 3; ++c )
                {
                    putU32( bytes + 4 * c, mesh.indices[t + c] );
                    maxIndex = std::max( maxIndex, mesh.indices[t + c] );
                }

                m_bin.Append( bytes, sizeof( bytes ) );
                indexCount += 3;
            }

            if( m_bin.Failed() )
            {
                m_error = m_bin.Error();
                m_broken = true;
                return -1;
            }

            if( indexCount == 0 )
                continue;

            json attributes = { { "POSITION",
                                  addAccessor( start, normalStart - start, TARGET_VERTICES,
                                               COMPONENT_FLOAT, vertices, "VEC3",
                                               json::array( { lo[0], lo[1], lo[2] } ),
                                               json::array( { hi[0], hi[1], hi[2] } ) ) } };

            if( withNormals )
            {
                attributes["NORMAL"] = addAccessor( normalStart, indexStart - normalStart,
                                                    TARGET_VERTICES, COMPONENT_FLOAT, vertices,
                                                    "VEC3", json::array( { -1, -1, -1 } ),
                                                    json::array( { 1, 1, 1 } ) );
            }

            const int indices = addAccessor( indexStart, m_bin.Size() - indexStart, TARGET_INDICES,
                                             COMPONENT_UINT, indexCount, "SCALAR",
                                             json::array( { 0 } ), json::array( { maxIndex } ) );
            std::array<double, 4> colour = ModelLinearColour( *aModel.model, mesh );

            if( aGhost )
                colour[3] *= 0.5;

            primitives.push_back( { { "attributes", attributes },
                                    { "indices", indices },
                                    { "material", linearMaterial( colour ) },
                                    { "mode", 4 } } );
        }

        if( primitives.empty() )
        {
            m_error = "model '" + aModel.file + "' has no triangles";
            return -1;
        }

        m_meshes.push_back( { { "name", aName },
                              { "primitives", std::move( primitives ) },
                              { "extras", { { "model", aModel.label } } } } );
        return static_cast<int>( m_meshes.size() - 1 );
    }

    void AddNode( GLTF_NODE aNode ) { m_nodes.push_back( std::move( aNode ) ); }

    const std::string& GetError() const { return m_error.empty() ? m_bin.Error() : m_error; }
    std::size_t        MeshCount() const { return m_meshes.size(); }
    std::size_t        NodeCount() const { return m_nodes.size(); }

    /**
     * Writes the document. The JSON is written as it is formatted, the nodes
     * and the embedded buffer in pieces on up to aThreads threads; the pieces
     * depend on the document only, so the bytes do not depend on aThreads.
     */
    bool Write( std::ostream& aStream, GLTF_CONTAINER aContainer, const std::string& aRootName,
                unsigned aThreads )
    {
        if( m_broken )
            return false;

        // The members in the order of their keys, as a JSON object keeps them.
        std::string text = "{";

        if( !m_meshes.empty() )
            text += "\"accessors\":" + dumpJson( m_accessors ) + ",";

        text += "\"asset\":"
                + dumpJson( { { "version", "2.0" },
                              { "generator", std::string( "boardmesh " ) + IDFTOOLS_VERSION } } );

        // What follows the buffer's data (.gltf) or the whole text (.glb).
        std::string rest;

        if( !m_meshes.empty() )
        {
            text += ",\"bufferViews\":" + dumpJson( m_views ) + ",\"buffers\":[";
            json buffer = { { "byteLength", m_bin.Size() } };

            if( aContainer == GLTF_CONTAINER::JSON )
            {
                const std::string entry = dumpJson( buffer );
                // {"byteLength":N} becomes {"byteLength":N,"uri":"data:…"}
                text += entry.substr( 0, entry.size() - 1 )
                        + ",\"uri\":\"data:application/octet-stream;base64,";
                rest = "\"}";
            }
            else
            {
                text += dumpJson( buffer );
            }

            rest += "],\"materials\":" + dumpJson( m_materials ) + ",\"meshes\":"
                    + dumpJson( m_meshes ) + ",";
        }
        else
        {
            text += ",";
        }

        rest += "\"nodes\":[" + rootNode( aRootName );

        const std::string end =
                "],\"scene\":0,\"scenes\":"
                + dumpJson( json::array( { { { "nodes", json::array( { 0 } ) } } } ) ) + "}";

        const std::size_t pieces = ( m_nodes.size() + NODES_PER_PIECE - 1 ) / NODES_PER_PIECE;
        auto              formatNodes = [&]( std::size_t aPiece, std::string& aOut )
        {
            const std::size_t last = std::min( m_nodes.size(), ( aPiece + 1 ) * NODES_PER_PIECE );

            for( std::size_t i = aPiece * NODES_PER_PIECE; i < last; ++i )
                aOut += "," + dumpJson( m_nodes[i].ToJson() );
        };

        if( aContainer == GLTF_CONTAINER::JSON )
        {
            auto put = [&aStream]( const std::string& aText ) {
                aStream.write( aText.data(), static_cast<std::streamsize>( aText.size() ) );
            };

            put( text );

            if( !m_meshes.empty() && !writeBase64( aThreads, put ) )
            {
                m_error = m_bin.Failed() ? m_bin.Error() : "the buffer could not be read back";
                return false;
            }

            put( rest );
            VRML_PARALLEL::FormatInOrder( pieces, aThreads, formatNodes, put );
            put( end + "\n" );
            return !aStream.fail();
        }

        text += rest;
        VRML_PARALLEL::FormatInOrder( pieces, aThreads, formatNodes,
                                      [&text]( const std::string& aPiece ) { text += aPiece; } );
        text += end;
        pad( text, ' ' );

        std::string header;
        const bool  withBin = m_bin.Size() > 0;
        putU32( header, 0x46546C67 ); // "glTF"
        putU32( header, 2 );
        putU32( header, static_cast<std::uint32_t>( 12 + 8 + text.size()
                                                    + ( withBin ? 8 + m_bin.Size() : 0 ) ) );
        putU32( header, static_cast<std::uint32_t>( text.size() ) );
        putU32( header, 0x4E4F534A ); // "JSON"
        aStream.write( header.data(), static_cast<std::streamsize>( header.size() ) );
        aStream.write( text.data(), static_cast<std::streamsize>( text.size() ) );
        std::string().swap( text );

        if( withBin )
        {
            header.clear();
            putU32( header, static_cast<std::uint32_t>( m_bin.Size() ) );
            putU32( header, 0x004E4942 ); // "BIN"
            aStream.write( header.data(), static_cast<std::streamsize>( header.size() ) );
            // The buffer holds 4-byte numbers only, so it needs no padding.
            const bool copied = m_bin.ForEachBlock( [&]( const std::string& aBlock ) {
                aStream.write( aBlock.data(), static_cast<std::streamsize>( aBlock.size() ) );
            } );

            if( !copied )
            {
                m_error = m_bin.Error();
                return false;
            }
        }

        return !aStream.fail();
    }

private:
    /// The root node: the board's frame, parent of every other node.
    std::string rootNode( const std::string& aName ) const
    {
        json root = { { "name", aName },
                      // The board is drawn z-up in millimetres; glTF is y-up in metres.
                      { "rotation", json::array( { -M_SQRT1_2, 0.0, 0.0, M_SQRT1_2 } ) },
                      { "scale", json::array( { 0.001, 0.001, 0.001 } ) } };
        json children = json::array();

        for( std::size_t i = 0; i < m_nodes.size(); ++i )
            children.push_back( i + 1 );

        if( !children.empty() )
            root["children"] = std::move( children );

        return dumpJson( root );
    }

    /// The buffer as base64, encoded in blocks on up to aThreads threads.
    template <typename PUT>
    bool writeBase64( unsigned aThreads, PUT& aPut )
    {
        if( !m_bin.Sync() )
            return false;

        const std::size_t size = m_bin.Size();
        const std::size_t blocks = ( size + BASE64_BLOCK - 1 ) / BASE64_BLOCK;
        std::atomic<bool> ok{ true };

        VRML_PARALLEL::FormatInOrder(
                blocks, aThreads,
                [&]( std::size_t aBlock, std::string& aOut )
                {
                    const std::size_t from = aBlock * BASE64_BLOCK;
                    std::string       bytes( std::min( BASE64_BLOCK, size - from ), '\0' );

                    // a read that fails spoils the output, which is then not kept
                    if( !m_bin.ReadAt( from, bytes.data(), bytes.size() ) )
                        ok = false;
                    else
                        appendBase64( bytes.data(), bytes.size(), aOut );
                },
                aPut );

        return ok;
    }

    int addAccessor( std::size_t aOffset, std::size_t aBytes, std::uint32_t aTarget,
                     std::uint32_t aComponent, std::size_t aCount, const char* aType, json aMin,
                     json aMax )
    {
        m_views.push_back( { { "buffer", 0 },
                             { "byteOffset", aOffset },
                             { "byteLength", aBytes },
                             { "target", aTarget } } );
        json accessor = { { "bufferView", m_views.size() - 1 },
                          { "componentType", aComponent },
                          { "count", aCount },
                          { "type", aType } };

        // (glTF asks bounds of positions only)
        if( !aMin.is_null() )
        {
            accessor["min"] = std::move( aMin );
            accessor["max"] = std::move( aMax );
        }

        m_accessors.push_back( std::move( accessor ) );
        return static_cast<int>( m_accessors.size() - 1 );
    }

    int material( const EXPORT_COLOUR& aColour )
    {
        const std::array<double, 8> key = { aColour.rgb[0],       aColour.rgb[1],
                                            aColour.rgb[2],       aColour.emissive[0],
                                            aColour.emissive[1],  aColour.emissive[2],
                                            aColour.transparency, aColour.shininess };
        auto found = m_materialOf.find( key );

        if( found != m_materialOf.end() )
            return found->second;

        // glTF's colour factors are linear; the scene's colours are display (sRGB) values.
        double d[3];
        double e[3];

        for( int c = 0; c < 3; ++c )
        {
            d[c] = SrgbToLinear( aColour.rgb[c] );
            e[c] = SrgbToLinear( aColour.emissive[c] );
        }

        json          pbr = { { "baseColorFactor",
                                json::array( { d[0], d[1], d[2], 1.0 - aColour.transparency } ) },
                              { "metallicFactor", 0.0 },
                              { "roughnessFactor", 1.0 - aColour.shininess } };
        json          entry = { { "name", "colour " + std::to_string( m_materials.size() ) },
                                { "pbrMetallicRoughness", pbr },
                                { "emissiveFactor", colourArray( e ) } };

        if( aColour.transparency > 0.0 )
            entry["alphaMode"] = "BLEND";

        m_materials.push_back( entry );

        const int index = static_cast<int>( m_materials.size() - 1 );
        m_materialOf.emplace( key, index );
        return index;
    }

    /// A material of a model's linear colour, shared by every mesh of that colour.
    int linearMaterial( const std::array<double, 4>& aColour )
    {
        const std::array<double, 8> key = { aColour[0], aColour[1], aColour[2], aColour[3],
                                            -1.0,       -1.0,       -1.0,       -1.0 };
        auto found = m_materialOf.find( key );

        if( found != m_materialOf.end() )
            return found->second;

        json entry = { { "name", "colour " + std::to_string( m_materials.size() ) },
                       { "pbrMetallicRoughness",
                         { { "baseColorFactor",
                             json::array( { aColour[0], aColour[1], aColour[2], aColour[3] } ) },
                           { "metallicFactor", 0.0 },
                           { "roughnessFactor", 0.6 } } } };

        if( aColour[3] < 1.0 )
            entry["alphaMode"] = "BLEND";

        m_materials.push_back( entry );
        const int index = static_cast<int>( m_materials.size() - 1 );
        m_materialOf.emplace( key, index );
        return index;
    }

    json                                 m_views = json::array();
    json                                 m_accessors = json::array();
    json                                 m_meshes = json::array();
    json                                 m_materials = json::array();
    std::vector<GLTF_NODE>               m_nodes;
    std::map<std::array<double, 8>, int> m_materialOf;
    BIN_STORE                            m_bin;
    bool                                 m_broken = false; // the buffer is not to be trusted
    std::string                        m_error;
};

} // namespace

bool WriteGltf( const BOARD_SCENE& aScene, std::ostream& aStream, GLTF_CONTAINER aContainer,
                const GLTF_OPTIONS& aOptions, GLTF_REPORT& aReport )
{
    aReport = GLTF_REPORT();

    if( !aScene.drawn )
    {
        aReport.error = aScene.refusal;
        return false;
    }

    GLTF_DOCUMENT    doc( aOptions.bufferDirectory );
    PHASE_PROGRESS   meshes( aOptions.progress, "glTF: meshes" );
    std::vector<int> meshOf( aScene.bodies.size(), -1 );

    // One mesh per body, in the order the placements first meet them.
    for( const SCENE_PLACEMENT& placement : aScene.placements )
    {
        const SCENE_BODY& body = aScene.bodies[placement.body];
        int&              mesh = meshOf[placement.body];

        if( mesh < 0 )
        {
            const SCENE_EXTRUSION& solid = body.extrusion;
            mesh = body.model ? doc.AddModelMesh( body.name, *body.model, body.ghost )
                              : doc.AddMesh( body.name, *solid.layer, solid.high, solid.low,
                                             body.colour );

            // The scene drew the body; failing here is the buffer's fault.
            if( mesh < 0 )
            {
                aReport.error = doc.GetError();
                return false;
            }

            meshes( double( placement.body + 1 ) / double( aScene.bodies.size() ) );
        }

        GLTF_NODE node;
        node.placement = &placement;
        node.mesh = mesh;
        node.standIn = body.kind == BODY_KIND::STAND_IN;

        if( body.model )
            node.model = body.model->label;
        doc.AddNode( std::move( node ) );
    }

    aReport.meshes = doc.MeshCount();
    aReport.nodes = doc.NodeCount();

    if( !doc.Write( aStream, aContainer, aScene.title, VRML_PARALLEL::Threads( aOptions.parallel ) ) )
    {
        aReport.error = doc.GetError();
        return false;
    }

    return true;
}
