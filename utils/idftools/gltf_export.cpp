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
#include <memory>
#include <mutex>
#include <ostream>
#include <new>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "idf_version.h"
#include "prism_view.h"
#include "parallel_work.h"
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
#if defined( __BYTE_ORDER__ ) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // glTF is little-endian: the host's bytes as they are
    std::memcpy( aOut, &aValue, 4 );
#else
    for( int i = 0; i < 4; ++i )
        aOut[i] = static_cast<char>( ( aValue >> ( 8 * i ) ) & 0xFF );
#endif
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
        // a large part goes straight to the file, never through memory
        if( m_fd >= 0 && aSize >= BLOCK )
        {
            flush();
            m_written += writeFile( m_written, aData, aSize );
            m_size += aSize;
            return;
        }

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

    /// Hands the whole buffer to aUse( data, size ) in blocks; false when the file failed.
    template <typename USE>
    bool ForEachBlock( USE aUse )
    {
        if( !Sync() )
            return false;

        if( m_fd < 0 )
        {
            aUse( m_pending.data(), m_pending.size() );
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

            aUse( block.data(), block.size() );
        }

        return true;
    }

    /**
     * Leaves aSize bytes at the end for WriteAt, so that a part whose size is
     * known ahead (a mesh's indices) can be written beside a part that grows.
     * Returns their offset.
     */
    std::size_t Reserve( std::size_t aSize )
    {
        const std::size_t at = m_size;

        if( m_fd >= 0 )
        {
            flush();
            m_written = at + aSize;
        }
        else
        {
            m_pending.resize( at + aSize );
        }

        m_size += aSize;
        return at;
    }

    /// Writes aSize bytes at aOffset, within what Reserve left.
    void WriteAt( std::size_t aOffset, const char* aData, std::size_t aSize )
    {
        if( m_fd < 0 )
            std::memcpy( m_pending.data() + aOffset, aData, aSize );
        else
            writeFile( aOffset, aData, aSize );
    }

    /// True when WriteAt may be called from several threads at once, each at its own place.
    bool InFile() const { return m_fd >= 0; }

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
        m_written += writeFile( m_written, m_pending.data(), m_pending.size() );
        m_pending.clear();
    }

    /// Bytes written at aOffset; fewer than aSize when the file failed.
    std::size_t writeFile( std::size_t aOffset, const char* aData, std::size_t aSize )
    {
        std::size_t done = 0;

        while( done < aSize && !m_failed.load( std::memory_order_relaxed ) )
        {
            const ssize_t put = pwrite( m_fd, aData + done, aSize - done,
                                        static_cast<off_t>( aOffset + done ) );

            if( put < 0 && errno == EINTR )
                continue;

            if( put <= 0 )
            {
                // (several threads may write at once, each its own part)
                const int                         code = put < 0 ? errno : ENOSPC;
                const std::lock_guard<std::mutex> guard( m_errorLock );

                if( !m_failed.exchange( true ) )
                    m_error = std::strerror( code );

                break;
            }
            else
                done += static_cast<std::size_t>( put );
        }

        return done;
    }

    int                 m_fd;
    std::string         m_pending; // everything when there is no file
    std::size_t         m_size = 0;
    std::size_t         m_written = 0;
    mutable std::string m_error;
    std::mutex          m_errorLock;
    std::atomic<bool>   m_failed{ false }; // a write failed: m_error says why
};

// Walls meeting at less than this angle share their normal at the joint
// (round walls shade smooth); at a sharper crease each keeps its own.
constexpr double SMOOTH_CREASE_DEGREES = 50.0;

constexpr std::size_t BLOCK_BYTES = 1 << 20;

// The walls are shaded on the threads in pieces of whole loops of about this
// many triangles, the pieces of about this many loops at a time (a piece
// holds where its loops are, not their walls). The cuts depend on the prism
// only, so the bytes do not depend on the threads.
constexpr std::size_t PIECE_TRIANGLES = 1 << 14;
constexpr std::size_t HELD_ITEMS = 1 << 13;

// Faces, and the ring's positions and normals, are written in parts of this many on the threads.
constexpr std::size_t FACES_PER_PART = 1 << 16;
constexpr std::size_t RING_PER_PART = 1 << 16;

// A ring point's normal as the buffer holds it: upright walls' (z 0) once a
// wall has taken the point, else straight up, so that every point has a unit normal.
struct RING_NORMAL
{
    float n[3] = { 0.0f, 0.0f, 1.0f };

    bool Taken() const { return n[2] == 0.0f; }
};

static_assert( sizeof( RING_NORMAL ) == 12, "ring normals are written as they are held" );

/// Indices, host order, to the buffer as glTF holds them (little-endian); aValues may change.
template <typename APPEND>
void AppendIndices( std::uint32_t* aValues, std::size_t aCount, APPEND aAppend )
{
#if !( defined( __BYTE_ORDER__ ) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ )
    for( std::size_t i = 0; i < aCount; ++i )
        putU32( reinterpret_cast<char*>( aValues + i ), aValues[i] );
#endif
    aAppend( reinterpret_cast<const char*>( aValues ), 4 * aCount );
}

/// Floats to the buffer as glTF holds them (little-endian).
template <typename APPEND>
void AppendFloats( const float* aValues, std::size_t aCount, APPEND aAppend )
{
#if defined( __BYTE_ORDER__ ) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    aAppend( reinterpret_cast<const char*>( aValues ), 4 * aCount );
#else
    char bytes[4096];

    for( std::size_t done = 0; done < aCount; )
    {
        const std::size_t count = std::min<std::size_t>( sizeof( bytes ) / 4, aCount - done );

        for( std::size_t i = 0; i < count; ++i )
            putF32( bytes + 4 * i, aValues[done + i] );

        aAppend( bytes, 4 * count );
        done += count;
    }
#endif
}

/// The ring point of a top (below aRing) or bottom index.
std::uint32_t RingPoint( std::uint32_t aIndex, std::uint32_t aRing )
{
    return aIndex < aRing ? aIndex : aIndex - aRing;
}

/**
 * Whether two wall triangles make a quad between ring points aPrev and aCur
 * (set when they do): the first holds cur and prev on top and cur below, the
 * second no other point.
 */
bool WallQuad( const std::uint32_t* aFirst, const std::uint32_t* aSecond, std::uint32_t aRing,
               std::uint32_t& aPrev, std::uint32_t& aCur )
{
    int           tops = 0;
    std::uint32_t bottom = 0;
    std::uint32_t top[3] = {};

    for( int c = 0; c < 3; ++c )
    {
        if( aFirst[c] < aRing )
            top[tops++] = aFirst[c];
        else
            bottom = aFirst[c] - aRing;
    }

    if( tops != 2 || ( top[0] != bottom && top[1] != bottom ) )
        return false;

    aCur = bottom;
    aPrev = top[0] == bottom ? top[1] : top[0];

    for( int c = 0; c < 3; ++c )
    {
        const std::uint32_t k = RingPoint( aSecond[c], aRing );

        if( k != aCur && k != aPrev )
            return false;
    }

    return true;
}

/// Ring points, for a piece's own claims: open addressing, never shrinking.
class POINT_SET
{
public:
    /// Room for about aCount points without growing.
    void Reserve( std::size_t aCount )
    {
        while( m_slots.size() < 2 * aCount )
            grow();
    }

    /// False when aPoint was in already.
    bool Insert( std::uint32_t aPoint )
    {
        if( 2 * ( m_count + 1 ) > m_slots.size() )
            grow();

        const std::size_t mask = m_slots.size() - 1;

        for( std::size_t i = hash( aPoint ) & mask;; i = ( i + 1 ) & mask )
        {
            if( m_slots[i] == aPoint )
                return false;

            if( m_slots[i] == EMPTY )
            {
                m_slots[i] = aPoint;
                ++m_count;
                return true;
            }
        }
    }

private:
    static constexpr std::uint32_t EMPTY = UINT32_MAX; // (a ring point is always less)

    static std::size_t hash( std::uint32_t aPoint ) { return std::size_t( aPoint ) * 2654435761u >> 7; }

    void grow()
    {
        std::vector<std::uint32_t> old( std::max<std::size_t>( 64, 2 * m_slots.size() ), EMPTY );
        old.swap( m_slots );
        m_count = 0;

        for( std::uint32_t point : old )
        {
            if( point != EMPTY )
                Insert( point );
        }
    }

    std::vector<std::uint32_t> m_slots;
    std::size_t                m_count = 0;
};

/// What shading one piece of walls adds to the mesh.
struct WALL_PIECE_OUT
{
    struct CLAIM
    {
        std::uint32_t point;
        float         n[2];
    };

    std::vector<std::uint32_t> indices; ///< three a triangle; 2 * ring + k: the piece's k-th extra vertex
    std::vector<float>         extras;  ///< six an extra vertex: its position, its normal
    std::vector<CLAIM>         claims;  ///< ring points whose own vertices the piece's walls took

    bool          written = false; ///< its indices are in the buffer already (a piece without extras)
    std::uint32_t lo = UINT32_MAX;  ///< then their bounds
    std::uint32_t hi = 0;
};

/**
 * Shades a piece of the walls: the triangles from the first wall's on (a face
 * among them is a lone triangle with the walls). The walls come as quads,
 * loop by loop, so whether a wall shades smooth into the next is decided per
 * joint from the two walls' directions; a loop is held only until it closes.
 *
 * A wall vertex is the ring's own vertex wherever it can be, so a round wall
 * adds normals only; the piece claims those, unless aTaken (the mesh's claims
 * so far) or the piece itself has one already, and makes extra vertices for
 * the rest.
 */
class WALL_SHADER
{
public:
    WALL_SHADER( const std::vector<float>& aXy, std::uint32_t aRing, float aTop, float aBottom,
                 const std::vector<RING_NORMAL>* aTaken, WALL_PIECE_OUT& aOut ) :
            m_xy( aXy ), m_ring( aRing ), m_top( aTop ), m_bottom( aBottom ), m_taken( aTaken ),
            m_out( aOut )
    {
    }

    void Add( const std::uint32_t* aTriangle )
    {
        const bool up = aTriangle[0] < m_ring;

        if( ( aTriangle[1] < m_ring ) == up && ( aTriangle[2] < m_ring ) == up )
        {
            // a face after the walls began: with the walls, its normal its own
            flushWalls();
            putLoneTriangle( aTriangle, up ? 1.0f : -1.0f );
            return;
        }

        if( !m_halfQuad )
        {
            std::copy( aTriangle, aTriangle + 3, m_firstHalf );
            m_halfQuad = true;
            return;
        }

        m_halfQuad = false;
        addWall( m_firstHalf, aTriangle );
    }

    /// About aTriangles triangles will come: room for them.
    void Expect( std::size_t aTriangles )
    {
        m_out.indices.reserve( 3 * aTriangles );
        m_out.claims.reserve( aTriangles / 2 + 1 );
        m_claimed.Reserve( aTriangles / 2 + 1 );
    }

    /// Writes what is held.
    void Finish()
    {
        flushWalls();

        if( m_halfQuad )
        {
            putLoneTriangle( m_firstHalf, 0.0f );
            m_halfQuad = false;
        }
    }

private:
    struct WALL
    {
        std::uint32_t prev = 0, cur = 0; // ring points: the wall runs from prev to cur
        std::uint32_t tri[6] = {};       // its two triangles as the layer gave them
        float         normal[2] = { 0.0f, 0.0f };
        bool          sized = false;      // false: no length, no direction of its own
        std::uint32_t start = 0, end = 0; // the top vertex at each end (the bottom one is N on)
        std::uint32_t startStep = 0, endStep = 0; // from that top vertex to its bottom one
    };

    float coord( std::uint32_t aIndex, int aAxis ) const
    {
        const std::uint32_t k = RingPoint( aIndex, m_ring );
        return aAxis < 2 ? m_xy[2 * k + aAxis] : ( aIndex < m_ring ? m_top : m_bottom );
    }

    /// A vertex of the walls beyond the ring's; its index in the piece.
    std::uint32_t putExtra( float aX, float aY, float aZ, float aNx, float aNy, float aNz )
    {
        const std::uint32_t index = 2 * m_ring + static_cast<std::uint32_t>( m_out.extras.size() / 6 );
        m_out.extras.insert( m_out.extras.end(), { aX, aY, aZ, aNx, aNy, aNz } );
        return index;
    }

    void putWallIndices( const std::uint32_t* aTriangle )
    {
        for( int c = 0; c < 3; ++c )
            m_out.indices.push_back( aTriangle[c] );
    }

    // The in-plane normal of a triangle's winding (walls stand upright); false when it has no area.
    bool wallNormal( const std::uint32_t* aTriangle, float aNormal[2] ) const
    {
        double e1[3], e2[3];

        for( int c = 0; c < 3; ++c )
        {
            e1[c] = double( coord( aTriangle[1], c ) ) - coord( aTriangle[0], c );
            e2[c] = double( coord( aTriangle[2], c ) ) - coord( aTriangle[0], c );
        }

        const double nx = e1[1] * e2[2] - e1[2] * e2[1];
        const double ny = e1[2] * e2[0] - e1[0] * e2[2];
        const double length = std::sqrt( nx * nx + ny * ny );

        if( !( length > 0.0 ) )
            return false;

        aNormal[0] = static_cast<float>( nx / length );
        aNormal[1] = static_cast<float>( ny / length );
        return true;
    }

    /**
     * A triangle with the walls that is not half of a quad: three vertices of
     * its own, facing up or down for aUp +1 or -1, else as its wall does.
     */
    void putLoneTriangle( const std::uint32_t* aTriangle, float aUp )
    {
        float n[2] = { 1.0f, 0.0f };

        if( aUp != 0.0f )
            n[0] = 0.0f;
        else
            wallNormal( aTriangle, n );

        std::uint32_t own[3];

        for( int c = 0; c < 3; ++c )
        {
            own[c] = putExtra( coord( aTriangle[c], 0 ), coord( aTriangle[c], 1 ),
                               coord( aTriangle[c], 2 ), n[0], n[1], aUp );
        }

        putWallIndices( own );
    }

    // Two wall triangles: a quad between ring points prev and cur, on top and bottom.
    void addWall( const std::uint32_t* aFirst, const std::uint32_t* aSecond )
    {
        std::uint32_t prev = 0, cur = 0;

        if( !WallQuad( aFirst, aSecond, m_ring, prev, cur ) )
        {
            flushWalls();
            putLoneTriangle( aFirst, 0.0f );
            putLoneTriangle( aSecond, 0.0f );
            return;
        }

        if( !m_loop.empty() && m_loop.back().cur != prev )
            flushWalls(); // a new loop, the last one left open

        WALL& wall = m_loop.emplace_back();
        wall.prev = prev;
        wall.cur = cur;
        std::copy( aFirst, aFirst + 3, wall.tri );
        std::copy( aSecond, aSecond + 3, wall.tri + 3 );

        // Upright, so the normal is the edge's direction turned a quarter: to the
        // right when the first triangle runs cur, prev, cur below, else to the left.
        const float  dx = m_xy[2 * cur] - m_xy[2 * prev];
        const float  dy = m_xy[2 * cur + 1] - m_xy[2 * prev + 1];
        const int    at = aFirst[0] == cur ? 0 : aFirst[1] == cur ? 1 : 2;
        const bool   right = aFirst[( at + 1 ) % 3] == prev;
        const double length = std::sqrt( double( dx ) * dx + double( dy ) * dy );
        wall.sized = length > 0.0;

        if( wall.sized )
        {
            const double turn = right ? 1.0 : -1.0; // (the top lies above the bottom)
            wall.normal[0] = static_cast<float>( turn * dy / length );
            wall.normal[1] = static_cast<float>( -turn * dx / length );
        }

        if( cur == m_loop.front().prev )
            flushWalls( true );
    }

    /**
     * The (top, bottom) vertices of ring point aPoint with the walls' normal
     * aNormal: the ring's own vertices when no wall has claimed them, else
     * two extra ones. Returns the top one; aStep leads to the bottom one.
     */
    std::uint32_t wallPair( std::uint32_t aPoint, const float aNormal[2], std::uint32_t& aStep )
    {
        if( !( m_taken && ( *m_taken )[aPoint].Taken() ) && m_claimed.Insert( aPoint ) )
        {
            m_out.claims.push_back( { aPoint, { aNormal[0], aNormal[1] } } );
            aStep = m_ring;
            return aPoint;
        }

        const float         x = m_xy[2 * aPoint];
        const float         y = m_xy[2 * aPoint + 1];
        const std::uint32_t top = putExtra( x, y, m_top, aNormal[0], aNormal[1], 0.0f );
        putExtra( x, y, m_bottom, aNormal[0], aNormal[1], 0.0f );
        aStep = 1;
        return top;
    }

    /// Writes the loop held: its joints' vertices, then its walls' triangles.
    void flushWalls( bool aClosed = false )
    {
        if( m_loop.empty() )
            return;

        const std::size_t count = m_loop.size();

        // A wall of no length faces as its neighbour does (its triangles have no area).
        std::size_t sized = 0;

        while( sized < count && !m_loop[sized].sized )
            ++sized;

        const float fallback[2] = { 1.0f, 0.0f };

        for( std::size_t i = 0; i < count; ++i )
        {
            WALL&        w = m_loop[i];
            const float* from = sized < count ? m_loop[i < sized ? sized : i - 1].normal : fallback;

            if( !w.sized )
                std::copy( from, from + 2, w.normal );
        }

        // Joint i is where wall i starts; a closed loop's joint 0 is also where its last wall ends.
        for( std::size_t i = 0; i < count; ++i )
        {
            WALL&        w = m_loop[i];
            const bool   joined = i > 0 || aClosed;
            WALL&        before = m_loop[i > 0 ? i - 1 : count - 1];
            const float* a = before.normal;
            const float* b = w.normal;
            const double cosine = double( a[0] ) * b[0] + double( a[1] ) * b[1];

            if( joined && cosine > m_crease )
            {
                const double sx = double( a[0] ) + b[0];
                const double sy = double( a[1] ) + b[1];
                const double length = std::sqrt( sx * sx + sy * sy );
                const float  n[2] = { static_cast<float>( sx / length ),
                                      static_cast<float>( sy / length ) };
                w.start = wallPair( w.prev, n, w.startStep );
                before.end = w.start;
                before.endStep = w.startStep;
                continue;
            }

            if( joined )
                before.end = wallPair( w.prev, a, before.endStep );

            w.start = wallPair( w.prev, b, w.startStep );
        }

        if( !aClosed )
        {
            WALL& last = m_loop.back();
            last.end = wallPair( last.cur, last.normal, last.endStep );
        }

        for( const WALL& w : m_loop )
        {
            std::uint32_t t[6];

            for( int c = 0; c < 6; ++c )
            {
                const std::uint32_t k = w.tri[c];
                const bool          atEnd = RingPoint( k, m_ring ) == w.cur;
                const bool          below = k >= m_ring;
                t[c] = atEnd ? w.end + ( below ? w.endStep : 0 )
                             : w.start + ( below ? w.startStep : 0 );
            }

            putWallIndices( t );
            putWallIndices( t + 3 );
        }

        m_loop.clear();
    }

    const std::vector<float>&       m_xy; // the ring's points
    const std::uint32_t             m_ring;
    const float                     m_top;
    const float                     m_bottom;
    const std::vector<RING_NORMAL>* m_taken;
    WALL_PIECE_OUT&                 m_out;
    const double                    m_crease = std::cos( SMOOTH_CREASE_DEGREES * M_PI / 180.0 );
    POINT_SET                       m_claimed;
    std::uint32_t                   m_firstHalf[3] = {};
    bool                            m_halfQuad = false;
    std::vector<WALL>               m_loop;
};

/// A loop of the layer's walls (its ring points as the layer holds them) or one wall triangle.
struct WALL_ITEM
{
    const std::vector<int>* loop = nullptr;
    bool                    faced = false;
    std::uint32_t           triangle[3] = {}; // without a loop
};

struct WALL_PIECE
{
    std::vector<WALL_ITEM> items;
    std::size_t            triangles = 0;
    std::size_t            offset = 0; ///< where its indices go in the buffer
    std::size_t            room = 0;   ///< how many of its triangles the mesh's count leaves room for
};

/**
 * One mesh from a layer's prism, written to the buffer as the prism comes, in
 * two primitives over the same positions: the top and bottom faces without
 * normals (glTF viewers shade a primitive without normals flat, as these
 * faces are), and the walls with theirs (WALL_SHADER).
 *
 * Positions: the ring's points on top, the same on the bottom, then the
 * walls' extra vertices (the second side of a sharp crease). Indices come
 * first in the buffer (their count is known at the start, so their place is
 * left for them): the faces', then the walls'. What the counts place (the
 * ring's positions and normals, long face lists, the walls' indices) is
 * written on the threads, straight to its place; the layer's faces and wall
 * loops are taken whole (Faces, Walls), not triangle by triangle.
 */
class SHADED_PRISM : public PRISM_SINK
{
public:
    SHADED_PRISM( BIN_STORE& aStore, float aTop, float aBottom, unsigned aThreads ) :
            m_store( aStore ), m_top( aTop ), m_bottom( aBottom ), m_threads( aThreads )
    {
    }

    void Begin( std::size_t aVertices, std::size_t aTriangles ) override
    {
        m_xy.reserve( 2 * aVertices );
        m_indexCount = 3 * aTriangles;

        // blocks no larger than the mesh: most meshes are small
        m_indexBlock.reset( new std::uint32_t[m_indexBlockSize = std::min( BLOCK_BYTES / 4, m_indexCount + 3 )] );
        m_blockSize = std::min( BLOCK_BYTES, 48 * aVertices + 4096 );
        m_block.reset( new char[m_blockSize] );
        m_indexStart = m_store.Reserve( 4 * m_indexCount );
        m_indexNext = m_indexStart;
        m_announcedVertices = aVertices;
        m_positionStart = m_store.Reserve( 24 * aVertices ); // the ring's, top and bottom
        m_begun = true;
    }

    void Vertex( double aX, double aY ) override
    {
        const float x = static_cast<float>( aX );
        const float y = static_cast<float>( aY );
        m_xy.push_back( x );
        m_xy.push_back( y );

        if( m_xy.size() == 2 )
        {
            m_lo[0] = m_hi[0] = x;
            m_lo[1] = m_hi[1] = y;
        }

        m_lo[0] = std::min( m_lo[0], x );
        m_lo[1] = std::min( m_lo[1], y );
        m_hi[0] = std::max( m_hi[0], x );
        m_hi[1] = std::max( m_hi[1], y );
    }

    void Triangle( std::uint32_t aA, std::uint32_t aB, std::uint32_t aC ) override
    {
        closeRing();
        const std::uint32_t t[3] = { aA, aB, aC };

        if( std::max( { aA, aB, aC } ) >= 2 * m_ring )
        {
            m_error = "the prism names a vertex it does not have";
            return;
        }

        const bool up = aA < m_ring;

        if( !m_wallsBegun && ( aB < m_ring ) == up && ( aC < m_ring ) == up )
        {
            putIndices( t );
            ++m_faceTriangles;
            return;
        }

        beginWalls();
        WALL_ITEM item;
        std::copy( t, t + 3, item.triangle );
        m_piece.push_back( item );
        ++m_pieceTriangles;
    }

    void Faces( const std::vector<PRISM_TRIANGLE>& aFaces, std::uint32_t aRing ) override
    {
        closeRing();

        if( m_wallsBegun || ( aRing != 0 && aRing != m_ring ) )
        {
            PRISM_SINK::Faces( aFaces, aRing );
            return;
        }

        // A long list goes straight to its place in the buffer, in parts on the threads.
        if( m_threads > 1 && aFaces.size() >= 2 * FACES_PER_PART
            && m_trianglesPut + aFaces.size() <= m_indexCount / 3 )
        {
            putFaceParts( aFaces, aRing );
            return;
        }

        std::uint32_t t[3];

        for( const PRISM_TRIANGLE& face : aFaces )
        {
            FaceTriangle( face, aRing, t );

            if( std::max( { t[0], t[1], t[2] } ) >= 2 * m_ring )
            {
                m_error = "the prism names a vertex it does not have";
                return;
            }

            putIndices( t );
        }

        m_faceTriangles += aFaces.size();
    }

    void Walls( const std::vector<int>& aLoop, std::uint32_t aRing, bool aFaced ) override
    {
        closeRing();
        const bool known = std::all_of( aLoop.begin(), aLoop.end(), [this]( int aIndex )
                                        { return aIndex >= 0 && std::uint32_t( aIndex ) < m_ring; } );

        // a loop naming a vertex the prism lacks goes wall by wall, to be refused
        if( aRing != m_ring || !known )
        {
            PRISM_SINK::Walls( aLoop, aRing, aFaced );
            return;
        }

        beginWalls();
        WALL_ITEM item;
        item.loop = &aLoop;
        item.faced = aFaced;
        m_piece.push_back( item );
        m_pieceTriangles += 2 * aLoop.size();

        if( m_pieceTriangles >= PIECE_TRIANGLES )
            endPiece();
    }

    /// Writes what is held; false, with Error() set, when the mesh is not whole.
    bool Finish()
    {
        closeRing();

        if( !m_piece.empty() )
            endPiece();

        shadePieces();
        flushIndices();
        flushPositions();

        // the normals: the ring's on top, on the bottom, then the extra vertices'
        m_normalStart = m_store.Size();

        if( m_wallTriangles > 0 && m_error.empty() )
        {
            const std::size_t at = m_store.Reserve( 24 * std::size_t( m_ring ) );

            for( int side = 0; side < 2; ++side )
            {
                putRing( at + 12 * side * std::size_t( m_ring ),
                         [this]( std::size_t aPoint, float* aOut )
                         { std::copy( m_ringNormal[aPoint].n, m_ringNormal[aPoint].n + 3, aOut ); } );
            }
        }

        AppendFloats( m_extraNormals.data(), m_extraNormals.size(),
                      [this]( const char* aData, std::size_t aSize ) { m_store.Append( aData, aSize ); } );

        if( m_store.Failed() )
            m_error = m_store.Error();

        if( m_error.empty() && 3 * m_trianglesPut != m_indexCount )
            m_error = "the prism's triangles differ from its count";

        return m_error.empty();
    }

    bool               Begun() const { return m_begun; }
    const std::string& Error() const { return m_error; }
    /// The smallest and largest index of the faces (0) or the walls (1).
    std::array<std::uint32_t, 2> IndexRange( int aPart ) const
    {
        const INDEX_RANGE& r = aPart == 0 ? m_faceRange : m_wallRange;
        return { r.lo, r.hi };
    }

    // The faces' indices, then the walls': offset into the buffer and count.
    std::size_t FaceIndexStart() const { return m_indexStart; }
    std::size_t FaceIndexCount() const { return 3 * m_faceTriangles; }
    std::size_t WallIndexStart() const { return m_indexStart + 12 * m_faceTriangles; }
    std::size_t WallIndexCount() const { return m_indexCount - 3 * m_faceTriangles; }

    std::size_t PositionStart() const { return m_positionStart; }
    std::size_t FaceVertexCount() const { return 2 * std::size_t( m_ring ); }
    std::size_t VertexCount() const { return 2 * std::size_t( m_ring ) + m_extraNormals.size() / 3; }
    std::size_t NormalStart() const { return m_normalStart; }

    /// Bounds of the positions: the ring's, between the bottom and the top.
    std::array<float, 3> Low() const { return { m_lo[0], m_lo[1], m_bottom }; }
    std::array<float, 3> High() const { return { m_hi[0], m_hi[1], m_top }; }

private:
    // The bottom face's vertices follow the top face's, once all ring points are in.
    void closeRing()
    {
        if( m_ringClosed )
            return;

        m_ringClosed = true;
        m_ring = static_cast<std::uint32_t>( m_xy.size() / 2 );

        if( m_ring != m_announcedVertices )
        {
            m_error = "the prism's vertices differ from its count";
            return;
        }

        for( int side = 0; side < 2; ++side )
        {
            const float z = side == 0 ? m_top : m_bottom;
            putRing( m_positionStart + 12 * side * std::size_t( m_ring ),
                     [this, z]( std::size_t aPoint, float* aOut )
                     {
                         aOut[0] = m_xy[2 * aPoint];
                         aOut[1] = m_xy[2 * aPoint + 1];
                         aOut[2] = z;
                     } );
        }
    }

    /**
     * Three floats for each ring point, aMake( point, out ), to the place
     * reserved for them at aStart, in parts on the threads.
     */
    template <typename MAKE>
    void putRing( std::size_t aStart, MAKE aMake )
    {
        PARALLEL_WORK::ForEachRange(
                m_ring, RING_PER_PART, m_threads,
                [&]( std::size_t aBegin, std::size_t aEnd )
                {
                    std::vector<float> part( 3 * ( aEnd - aBegin ) );

                    for( std::size_t k = aBegin; k < aEnd; ++k )
                        aMake( k, &part[3 * ( k - aBegin )] );

                    std::size_t at = aStart + 12 * aBegin;
                    AppendFloats( part.data(), part.size(),
                                  [&]( const char* aData, std::size_t aSize )
                                  {
                                      m_store.WriteAt( at, aData, aSize );
                                      at += aSize;
                                  } );
                } );
    }

    void putBytes( const char* aData, std::size_t aSize )
    {
        if( m_blockUsed + aSize > m_blockSize )
            flushPositions();

        std::memcpy( m_block.get() + m_blockUsed, aData, aSize );
        m_blockUsed += aSize;
    }

    void putPosition( float aX, float aY, float aZ )
    {
        char bytes[12];
        putF32( bytes, aX );
        putF32( bytes + 4, aY );
        putF32( bytes + 8, aZ );
        putBytes( bytes, sizeof( bytes ) );
    }

    void flushPositions()
    {
        m_store.Append( m_block.get(), m_blockUsed );
        m_blockUsed = 0;
    }

    struct INDEX_RANGE
    {
        std::uint32_t lo = UINT32_MAX, hi = 0;
    };

    void putIndices( const std::uint32_t* aTriangle )
    {
        // more than announced: counted, never written past the place left
        if( 3 * m_trianglesPut++ >= m_indexCount )
            return;

        if( m_indexUsed + 3 > m_indexBlockSize )
            flushIndices();

        std::copy( aTriangle, aTriangle + 3, m_indexBlock.get() + m_indexUsed );
        m_indexUsed += 3;
    }

    void putWallIndices( const std::uint32_t* aTriangle )
    {
        ++m_wallTriangles;
        putIndices( aTriangle );
    }

    /// aCount indices, host order, to the buffer after the last ones, with the bounds of their part.
    void writeIndices( std::uint32_t* aIndices, std::size_t aCount )
    {
        INDEX_RANGE&  range = m_wallsBegun ? m_wallRange : m_faceRange;
        std::uint32_t lo = range.lo;
        std::uint32_t hi = range.hi;

        for( std::size_t i = 0; i < aCount; ++i )
        {
            lo = std::min( lo, aIndices[i] );
            hi = std::max( hi, aIndices[i] );
        }

        range.lo = lo;
        range.hi = hi;
        AppendIndices( aIndices, aCount, [this]( const char* aData, std::size_t aSize )
                       { m_store.WriteAt( m_indexNext, aData, aSize ); } );
        m_indexNext += 4 * aCount;
    }

    void flushIndices()
    {
        writeIndices( m_indexBlock.get(), m_indexUsed );
        m_indexUsed = 0;
    }

    void putFaceParts( const std::vector<PRISM_TRIANGLE>& aFaces, std::uint32_t aRing )
    {
        flushIndices();
        const std::size_t          parts = ( aFaces.size() + FACES_PER_PART - 1 ) / FACES_PER_PART;
        const std::size_t          start = m_indexNext;
        std::vector<INDEX_RANGE>   ranges( parts );
        std::atomic<bool>          unknown{ false };

        PARALLEL_WORK::ForEachRange(
                aFaces.size(), FACES_PER_PART, m_threads,
                [&]( std::size_t aBegin, std::size_t aEnd )
                {
                    std::vector<std::uint32_t> part( 3 * ( aEnd - aBegin ) );
                    std::uint32_t              lo = UINT32_MAX, hi = 0;

                    for( std::size_t i = aBegin; i < aEnd; ++i )
                        FaceTriangle( aFaces[i], aRing, &part[3 * ( i - aBegin )] );

                    for( std::uint32_t k : part )
                    {
                        lo = std::min( lo, k );
                        hi = std::max( hi, k );
                    }

                    if( hi >= 2 * m_ring )
                        unknown = true;

                    ranges[aBegin / FACES_PER_PART] = { lo, hi };
                    AppendIndices( part.data(), part.size(),
                                   [&]( const char* aData, std::size_t aSize )
                                   { m_store.WriteAt( start + 12 * aBegin, aData, aSize ); } );
                } );

        if( unknown )
            m_error = "the prism names a vertex it does not have";

        for( const INDEX_RANGE& r : ranges )
        {
            m_faceRange.lo = std::min( m_faceRange.lo, r.lo );
            m_faceRange.hi = std::max( m_faceRange.hi, r.hi );
        }

        m_indexNext += 12 * aFaces.size();
        m_trianglesPut += aFaces.size();
        m_faceTriangles += aFaces.size();
    }

    void beginWalls()
    {
        if( !m_wallsBegun )
        {
            flushIndices(); // the faces' bounds are theirs alone
            m_wallsBegun = true;
            m_wallNext = m_indexNext;
            m_wallsPut = m_trianglesPut;
        }
    }

    /// Ends the piece of walls under way; the pieces held are shaded once they hold enough.
    void endPiece()
    {
        // each triangle of a piece gives one, so its place is known now
        const std::size_t announced = m_indexCount / 3;
        const std::size_t room =
                std::min( m_pieceTriangles, announced - std::min( m_wallsPut, announced ) );
        m_heldItems += m_piece.size();
        m_pieces.push_back( { std::move( m_piece ), m_pieceTriangles, m_wallNext, room } );
        m_wallNext += 12 * room;
        m_wallsPut += m_pieceTriangles;
        m_piece.clear();
        m_pieceTriangles = 0;

        if( m_heldItems >= HELD_ITEMS )
            shadePieces();
    }

    /**
     * Shades the pieces held on the threads, each on its own, and adds them to
     * the mesh in order. A piece that claims a ring point an earlier piece took
     * is shaded again here, knowing the claims, so the result is the same as
     * shading the walls in one go.
     */
    void shadePieces()
    {
        if( m_pieces.empty() )
            return;

        if( m_ringNormal.empty() )
            m_ringNormal.resize( m_ring );

        std::vector<WALL_PIECE_OUT> shaded( m_pieces.size() );
        std::size_t                 added = 0;

        const auto shade = [this]( const WALL_PIECE& aPiece, WALL_PIECE_OUT& aOut,
                                   const std::vector<RING_NORMAL>* aTaken )
        {
            WALL_SHADER shader( m_xy, m_ring, m_top, m_bottom, aTaken, aOut );
            shader.Expect( aPiece.triangles );
            std::uint32_t t[6];

            for( const WALL_ITEM& item : aPiece.items )
            {
                if( !item.loop )
                {
                    shader.Add( item.triangle );
                    continue;
                }

                // a loop's walls join each other only
                const std::vector<int>& loop = *item.loop;
                shader.Finish();

                for( std::size_t j = 1; j <= loop.size(); ++j )
                {
                    const int cur = loop[j < loop.size() ? j : 0];
                    WallTriangles( std::uint32_t( loop[j - 1] ), std::uint32_t( cur ), m_ring,
                                   item.faced, t );
                    shader.Add( t );
                    shader.Add( t + 3 );
                }

                shader.Finish();
            }

            shader.Finish();
        };

        PARALLEL_WORK::FormatInOrder(
                m_pieces.size(), m_threads,
                [&]( std::size_t aPiece, std::string& )
                {
                    const WALL_PIECE& piece = m_pieces[aPiece];
                    WALL_PIECE_OUT&   out = shaded[aPiece];
                    shade( piece, out, nullptr );

                    // numbered as they stand, its indices go to their place from here
                    if( m_store.InFile() && out.extras.empty() )
                    {
                        for( std::size_t i = 0; i < 3 * piece.room; ++i )
                        {
                            out.lo = std::min( out.lo, out.indices[i] );
                            out.hi = std::max( out.hi, out.indices[i] );
                        }

                        AppendIndices( out.indices.data(), 3 * piece.room,
                                       [&]( const char* aData, std::size_t aSize )
                                       { m_store.WriteAt( piece.offset, aData, aSize ); } );
                        out.written = true;
                    }
                },
                [&]( const std::string& )
                {
                    WALL_PIECE_OUT& out = shaded[added];

                    for( const WALL_PIECE_OUT::CLAIM& claim : out.claims )
                    {
                        if( m_ringNormal[claim.point].Taken() )
                        {
                            out = WALL_PIECE_OUT();
                            shade( m_pieces[added], out, &m_ringNormal );
                            break;
                        }
                    }

                    addPiece( out, m_pieces[added] );
                    out = WALL_PIECE_OUT();
                    m_pieces[added] = WALL_PIECE();
                    ++added;
                } );

        m_pieces.clear();
        m_heldItems = 0;
    }

    /// A shaded piece's claims, extra vertices and triangles, numbered on from the mesh's.
    void addPiece( WALL_PIECE_OUT& aPiece, const WALL_PIECE& aPlace )
    {
        for( const WALL_PIECE_OUT::CLAIM& claim : aPiece.claims )
        {
            RING_NORMAL& slot = m_ringNormal[claim.point];
            slot.n[0] = claim.n[0];
            slot.n[1] = claim.n[1];
            slot.n[2] = 0.0f;
        }

        if( aPiece.extras.empty() )
        {
            // numbered as they stand: written as they are, if not already
            const std::size_t triangles = aPiece.indices.size() / 3;
            flushIndices();

            if( aPiece.written )
            {
                m_wallRange.lo = std::min( m_wallRange.lo, aPiece.lo );
                m_wallRange.hi = std::max( m_wallRange.hi, aPiece.hi );
                m_indexNext += 12 * aPlace.room;
            }
            else
            {
                writeIndices( aPiece.indices.data(), 3 * aPlace.room );
            }

            m_trianglesPut += triangles;
            m_wallTriangles += triangles;
            return;
        }

        const std::uint32_t firstExtra = 2 * m_ring;
        const std::uint32_t extrasBefore = static_cast<std::uint32_t>( m_extraNormals.size() / 3 );

        for( std::size_t i = 0; i + 2 < aPiece.indices.size(); i += 3 )
        {
            std::uint32_t t[3];

            for( int c = 0; c < 3; ++c )
            {
                const std::uint32_t k = aPiece.indices[i + c];
                t[c] = k >= firstExtra ? k + extrasBefore : k;
            }

            putWallIndices( t );
        }

        for( std::size_t i = 0; i + 5 < aPiece.extras.size(); i += 6 )
        {
            const float* e = &aPiece.extras[i];
            putPosition( e[0], e[1], e[2] );
            m_extraNormals.insert( m_extraNormals.end(), { e[3], e[4], e[5] } );
        }
    }

    BIN_STORE&         m_store;
    const float        m_top;
    const float        m_bottom;
    std::vector<float> m_xy; // the ring's points
    std::uint32_t      m_ring = 0;
    bool               m_ringClosed = false;
    bool               m_begun = false;
    float              m_lo[2] = { 0.0f, 0.0f };
    float              m_hi[2] = { 0.0f, 0.0f };

    std::size_t       m_indexStart = 0;
    std::size_t       m_indexCount = 0;
    std::size_t       m_indexNext = 0; // where the index block goes
    INDEX_RANGE       m_faceRange;
    INDEX_RANGE       m_wallRange;
    std::size_t       m_trianglesPut = 0;
    std::size_t       m_faceTriangles = 0;
    std::size_t       m_wallTriangles = 0;
    std::unique_ptr<std::uint32_t[]> m_indexBlock; // host order until written
    std::size_t             m_indexBlockSize = 0;
    std::size_t             m_indexUsed = 0;

    std::size_t              m_announcedVertices = 0;
    std::size_t              m_positionStart = 0;
    std::size_t              m_normalStart = 0;
    std::unique_ptr<char[]>  m_block; // positions, then normals
    std::size_t              m_blockSize = 0;
    std::size_t              m_blockUsed = 0;
    std::vector<RING_NORMAL> m_ringNormal;   // the walls' normal at each ring point
    std::vector<float>       m_extraNormals; // three a vertex beyond the ring's

    const unsigned                          m_threads;
    bool                                    m_wallsBegun = false;
    std::vector<WALL_ITEM>                  m_piece; // the walls since the last piece
    std::size_t                             m_pieceTriangles = 0;
    std::vector<WALL_PIECE>                 m_pieces; // pieces not yet shaded
    std::size_t                             m_heldItems = 0; // in m_pieces
    std::size_t                             m_wallNext = 0;  // where the next piece's indices go
    std::size_t                             m_wallsPut = 0;  // triangles before the next piece
    std::string                             m_error;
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
    int AddMesh( const std::string& aName, const PRISM_VIEW& aLayer, double aTopZ, double aBottomZ,
                 const EXPORT_COLOUR& aColour, unsigned aThreads )
    {
        if( !( aTopZ > aBottomZ ) )
        {
            m_error = "top <= bottom";
            return -1;
        }

        SHADED_PRISM prism( m_bin, static_cast<float>( aTopZ ), static_cast<float>( aBottomZ ),
                            aThreads );
        const bool   drawn = aLayer.GetPrism( prism );

        // Indices, positions, then normals, as the prism wrote them.
        if( !drawn || !prism.Finish() )
        {
            // a place left for indices that never came spoils the buffer
            m_broken = m_broken || prism.Begun();
            m_error = drawn ? prism.Error() : aLayer.GetErrorText();
            return -1;
        }

        const std::array<float, 3> lo = prism.Low();
        const std::array<float, 3> hi = prism.High();
        const json                 material = this->material( aColour );
        json                       primitives = json::array();

        // One view of the positions, one of the normals, one of the indices.
        m_views.push_back( { { "buffer", 0 },
                             { "byteOffset", prism.PositionStart() },
                             { "byteLength", 12 * prism.VertexCount() },
                             { "target", TARGET_VERTICES } } );
        const std::size_t positionView = m_views.size() - 1;
        const bool        walls = prism.WallIndexCount() > 0;

        m_views.push_back( { { "buffer", 0 },
                             { "byteOffset", prism.FaceIndexStart() },
                             { "byteLength", 4 * ( prism.FaceIndexCount() + prism.WallIndexCount() ) },
                             { "target", TARGET_INDICES } } );
        const std::size_t indexView = m_views.size() - 1;

        auto accessor = [&]( std::size_t aView, std::size_t aOffset, std::uint32_t aComponent,
                             std::size_t aCount, const char* aType ) {
            json entry = { { "bufferView", aView },
                           { "componentType", aComponent },
                           { "count", aCount },
                           { "type", aType } };

            if( aOffset > 0 )
                entry["byteOffset"] = aOffset;

            m_accessors.push_back( std::move( entry ) );
            return static_cast<int>( m_accessors.size() - 1 );
        };

        auto positions = [&]( std::size_t aCount ) {
            const int at = accessor( positionView, 0, COMPONENT_FLOAT, aCount, "VEC3" );
            m_accessors[at]["min"] = json::array( { lo[0], lo[1], lo[2] } );
            m_accessors[at]["max"] = json::array( { hi[0], hi[1], hi[2] } );
            return at;
        };

        auto indices = [&]( int aPart, std::size_t aStart, std::size_t aCount ) {
            const int at = accessor( indexView, aStart - prism.FaceIndexStart(), COMPONENT_UINT,
                                     aCount, "SCALAR" );
            const std::array<std::uint32_t, 2> range = prism.IndexRange( aPart );
            m_accessors[at]["min"] = json::array( { range[0] } );
            m_accessors[at]["max"] = json::array( { range[1] } );
            return at;
        };

        if( prism.FaceIndexCount() > 0 )
        {
            // No normals: a viewer shades these faces flat from their winding, and
            // one that makes smooth normals instead gets the same (coplanar faces,
            // no vertex shared between top and bottom).
            primitives.push_back(
                    { { "attributes", { { "POSITION", positions( prism.FaceVertexCount() ) } } },
                      { "indices", indices( 0, prism.FaceIndexStart(), prism.FaceIndexCount() ) },
                      { "material", material },
                      { "mode", 4 } } );
        }

        if( walls )
        {
            m_views.push_back( { { "buffer", 0 },
                                 { "byteOffset", prism.NormalStart() },
                                 { "byteLength", 12 * prism.VertexCount() },
                                 { "target", TARGET_VERTICES } } );
            const int normals = accessor( m_views.size() - 1, 0, COMPONENT_FLOAT,
                                          prism.VertexCount(), "VEC3" );
            primitives.push_back(
                    { { "attributes", { { "NORMAL", normals },
                                        { "POSITION", positions( prism.VertexCount() ) } } },
                      { "indices", indices( 1, prism.WallIndexStart(), prism.WallIndexCount() ) },
                      { "material", material },
                      { "mode", 4 } } );
        }

        if( primitives.empty() )
        {
            m_error = "the prism has no triangles";
            return -1;
        }

        m_meshes.push_back( { { "name", aName }, { "primitives", std::move( primitives ) } } );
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
            PARALLEL_WORK::FormatInOrder( pieces, aThreads, formatNodes, put );
            put( end + "\n" );
            return !aStream.fail();
        }

        text += rest;
        PARALLEL_WORK::FormatInOrder( pieces, aThreads, formatNodes,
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
            const bool copied = m_bin.ForEachBlock( [&]( const char* aData, std::size_t aSize ) {
                aStream.write( aData, static_cast<std::streamsize>( aSize ) );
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

        PARALLEL_WORK::FormatInOrder(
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

namespace
{
bool writeGltf( const BOARD_SCENE& aScene, std::ostream& aStream, GLTF_CONTAINER aContainer,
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
    const unsigned   threads = PARALLEL_WORK::Threads( aOptions.parallel );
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
                              : doc.AddMesh( body.name, *solid.View(), solid.high, solid.low,
                                             body.colour, threads );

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

    if( !doc.Write( aStream, aContainer, aScene.title, threads ) )
    {
        aReport.error = doc.GetError();
        return false;
    }

    return true;
}
} // namespace

bool WriteGltf( const BOARD_SCENE& aScene, std::ostream& aStream, GLTF_CONTAINER aContainer,
                const GLTF_OPTIONS& aOptions, GLTF_REPORT& aReport )
{
    // Running out of memory is a failure like any other: said, the older file kept.
    try
    {
        return writeGltf( aScene, aStream, aContainer, aOptions, aReport );
    }
    catch( const std::bad_alloc& )
    {
        aReport.error = "out of memory";
    }

    return false;
}
