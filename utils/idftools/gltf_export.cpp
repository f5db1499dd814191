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

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "idf_parser.h"
#include "idf_version.h"
#include "vrml_contours.h"
#include "vrml_parallel.h"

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

// The binary buffer. It goes to an unnamed temporary file as it is made (in
// memory when there is none), so the largest mesh, the board, does not sit in
// memory beside the layer it comes from; it is copied into the output at the end.
class BIN_STORE
{
public:
    BIN_STORE() : m_file( std::tmpfile() ) {}

    ~BIN_STORE()
    {
        if( m_file )
            std::fclose( m_file );
    }

    BIN_STORE( const BIN_STORE& ) = delete;
    BIN_STORE& operator=( const BIN_STORE& ) = delete;

    void Append( const char* aData, std::size_t aSize )
    {
        m_pending.append( aData, aSize );
        m_size += aSize;

        if( m_file && m_pending.size() >= BLOCK )
            flush();
    }

    std::size_t Size() const { return m_size; }

    /// Puts everything appended so far where ReadAt finds it; false when the temporary file failed.
    bool Sync()
    {
        if( m_file )
        {
            flush();

            if( std::fflush( m_file ) != 0 )
                m_failed = true;
        }

        return !m_failed;
    }

    /**
     * Copies aSize bytes from aOffset, which must lie before the last Sync();
     * several threads may read at once. False when the temporary file failed.
     */
    bool ReadAt( std::size_t aOffset, char* aOut, std::size_t aSize ) const
    {
        if( !m_file )
        {
            std::memcpy( aOut, m_pending.data() + aOffset, aSize );
            return true;
        }

        for( std::size_t done = 0; done < aSize; )
        {
            const ssize_t got = pread( fileno( m_file ), aOut + done, aSize - done,
                                       static_cast<off_t>( aOffset + done ) );

            if( got <= 0 )
                return false;

            done += static_cast<std::size_t>( got );
        }

        return true;
    }

    /// Hands the whole buffer to aUse in blocks; false when the temporary file failed.
    template <typename USE>
    bool ForEachBlock( USE aUse )
    {
        if( !Sync() )
            return false;

        if( !m_file )
        {
            aUse( m_pending );
            return true;
        }

        std::string block;

        for( std::size_t done = 0; done < m_size; done += block.size() )
        {
            block.resize( std::min( BLOCK, m_size - done ) );

            if( !ReadAt( done, block.data(), block.size() ) )
                return false;

            aUse( block );
        }

        return true;
    }

    bool Failed() const { return m_failed; }

private:
    static constexpr std::size_t BLOCK = 1 << 20;

    void flush()
    {
        if( !m_pending.empty()
            && std::fwrite( m_pending.data(), 1, m_pending.size(), m_file ) != m_pending.size() )
        {
            m_failed = true;
        }

        m_pending.clear();
    }

    std::FILE*  m_file;
    std::string m_pending; // everything when there is no file
    std::size_t m_size = 0;
    bool        m_failed = false;
};

// One mesh's bytes: the top ring of positions, the bottom ring, then the indices.
struct MESH_SINK : public PRISM_SINK
{
    MESH_SINK( BIN_STORE& aStore, float aTop, float aBottom ) :
            store( aStore ), top( aTop ), bottom( aBottom ), start( aStore.Size() )
    {
    }

    void Begin( std::size_t, std::size_t ) override {}

    void Vertex( double aX, double aY ) override
    {
        const float p[3] = { static_cast<float>( aX ), static_cast<float>( aY ), top };
        char        bytes[12];

        for( int c = 0; c < 3; ++c )
        {
            putF32( bytes + 4 * c, p[c] );
            lo[c] = std::min( lo[c], p[c] );
            hi[c] = std::max( hi[c], p[c] );
        }

        store.Append( bytes, sizeof( bytes ) );
        ++vertices;
    }

    void Triangle( std::uint32_t aA, std::uint32_t aB, std::uint32_t aC ) override
    {
        Finish();

        char bytes[12];
        putU32( bytes, aA );
        putU32( bytes + 4, aB );
        putU32( bytes + 8, aC );
        store.Append( bytes, sizeof( bytes ) );
        maxIndex = std::max( { maxIndex, aA, aB, aC } );
    }

    /// Adds the bottom ring (the top ring's x and y) once all top vertices are in.
    void Finish()
    {
        if( finished )
            return;

        finished = true;

        if( !store.Sync() )
        {
            failed = true;
            return;
        }

        constexpr std::size_t RING = 65536;
        std::vector<char>     ring( 12 * RING );
        char                  z[4];
        putF32( z, bottom );

        for( std::size_t done = 0; done < vertices; )
        {
            const std::size_t count = std::min( RING, vertices - done );

            if( !store.ReadAt( start + 12 * done, ring.data(), 12 * count ) )
            {
                failed = true;
                return;
            }

            for( std::size_t k = 0; k < count; ++k )
                std::memcpy( ring.data() + 12 * k + 8, z, 4 );

            store.Append( ring.data(), 12 * count );
            done += count;
        }

        lo[2] = std::min( lo[2], bottom );
        hi[2] = std::max( hi[2], bottom );
        positionBytes = store.Size() - start;
    }

    BIN_STORE&    store;
    float         top;
    float         bottom;
    std::size_t   start;
    std::size_t   vertices = 0;
    std::size_t   positionBytes = 0;
    bool          finished = false;
    bool          failed = false;
    std::uint32_t maxIndex = 0;
    float         lo[3] = { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max() };
    float         hi[3] = { -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max() };
};

const char* sideName( bool aBottom )
{
    return aBottom ? "bottom" : "top";
}

// A node, kept compact until it is written: a placement reads its names from
// the board's own component and outline then.
struct GLTF_NODE
{
    enum class KIND
    {
        BOARD,
        PLACEMENT,
        OTHER_OUTLINE
    };

    KIND                     kind = KIND::BOARD;
    std::string              name;        // the board's and other outlines' (placements: the designator)
    int                      mesh = -1;   // none when it could not be drawn
    bool                     bottom = false;
    const IDF3_COMPONENT*    component = nullptr;
    const IDF3_COMP_OUTLINE* outline = nullptr;
    double                   translation[3] = { 0.0, 0.0, 0.0 };
    double                   rotation[4] = { 0.0, 0.0, 0.0, 1.0 };

    json ToJson() const
    {
        if( kind == KIND::BOARD )
            return { { "name", name }, { "mesh", mesh } };

        if( kind == KIND::OTHER_OUTLINE )
        {
            return { { "name", name },
                     { "mesh", mesh },
                     { "extras", { { "outline", name }, { "side", sideName( bottom ) } } } };
        }

        json node = { { "name", component->GetRefDes() } };

        if( mesh >= 0 )
            node["mesh"] = mesh;

        node["translation"] = json::array( { translation[0], translation[1], translation[2] } );
        node["rotation"] = json::array( { rotation[0], rotation[1], rotation[2], rotation[3] } );
        node["extras"] = { { "designator", component->GetRefDes() },
                           { "geometry", outline->GetGeomName() },
                           { "part", outline->GetPartName() },
                           { "status", IDF3::PlacementName( component->GetPlacement() ) },
                           { "side", sideName( bottom ) } };
        return node;
    }
};

// The document under construction: JSON arrays and the binary buffer in chunks.
class GLTF_DOCUMENT
{
public:
    /// A mesh of the tessellated layer between aBottomZ and aTopZ; -1 (error text set) if none.
    int AddMesh( const std::string& aName, VRML_LAYER& aLayer, double aTopZ, double aBottomZ,
                 const EXPORT_COLOUR& aColour )
    {
        if( !( aTopZ > aBottomZ ) )
        {
            m_error = "top <= bottom";
            return -1;
        }

        MESH_SINK sink( m_bin, static_cast<float>( aTopZ ), static_cast<float>( aBottomZ ) );

        if( !aLayer.GetPrism( sink ) )
        {
            m_error = aLayer.GetErrorText();
            return -1;
        }

        sink.Finish();

        // The buffer already holds the bytes; a mesh that failed half way spoils
        // the whole buffer, so the file is not written (see Write).
        if( sink.failed || m_bin.Failed() )
        {
            m_error = "the temporary buffer file failed";
            m_broken = true;
            return -1;
        }

        const std::size_t positionBytes = sink.positionBytes;
        const std::size_t indexBytes = m_bin.Size() - sink.start - positionBytes;

        const int positions = addAccessor( sink.start, positionBytes, TARGET_VERTICES,
                                           COMPONENT_FLOAT, 2 * sink.vertices, "VEC3",
                                           json::array( { sink.lo[0], sink.lo[1], sink.lo[2] } ),
                                           json::array( { sink.hi[0], sink.hi[1], sink.hi[2] } ) );
        const int indices = addAccessor( sink.start + positionBytes, indexBytes, TARGET_INDICES,
                                         COMPONENT_UINT, indexBytes / 4, "SCALAR",
                                         json::array( { 0 } ), json::array( { sink.maxIndex } ) );

        json primitive = { { "attributes", { { "POSITION", positions } } },
                           { "indices", indices },
                           { "material", material( aColour ) },
                           { "mode", 4 } };

        m_meshes.push_back( { { "name", aName }, { "primitives", json::array( { primitive } ) } } );
        return static_cast<int>( m_meshes.size() - 1 );
    }

    void AddNode( GLTF_NODE aNode ) { m_nodes.push_back( std::move( aNode ) ); }

    const std::string& GetError() const { return m_error; }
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
                return false;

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
                return false;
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
        m_accessors.push_back( { { "bufferView", m_views.size() - 1 },
                                 { "componentType", aComponent },
                                 { "count", aCount },
                                 { "type", aType },
                                 { "min", std::move( aMin ) },
                                 { "max", std::move( aMax ) } } );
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

        const double* d = aColour.rgb;
        json          pbr = { { "baseColorFactor",
                                json::array( { d[0], d[1], d[2], 1.0 - aColour.transparency } ) },
                              { "metallicFactor", 0.0 },
                              { "roughnessFactor", 1.0 - aColour.shininess } };
        json          entry = { { "name", "colour " + std::to_string( m_materials.size() ) },
                                { "pbrMetallicRoughness", pbr },
                                { "emissiveFactor", colourArray( aColour.emissive ) } };

        if( aColour.transparency > 0.0 )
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

void addBoard( IDF3_BOARD& aBoard, GLTF_DOCUMENT& aDoc, const EXPORT_OPTIONS& aOptions,
               const EXPORT_COLOURS& aColours, GLTF_REPORT& aReport )
{
    // Holes are taken straight from the board, never collected into a list of their own.
    const auto countOnly = []( const IDF_DRILL_DATA& ) {};

    if( aBoard.GetBoardOutlinesSize() < 1 )
    {
        aReport.holesLeftOut = ForEachBoardHole( aBoard, aOptions.minHoleDiameter, countOnly );
        wxLogMessage( "Cannot proceed; no board outline in IDF object" );
        return;
    }

    const double scale = aBoard.GetUserScale();
    VRML_LAYER   layer;
    SetupSceneLayer( layer, scale, aBoard.GetUserPrecision() );
    layer.SetParallel( aOptions.parallel );

    if( !PopulateVRML( layer, aBoard.GetBoardOutline()->GetOutlines(), BOARD_SIDE::TOP, scale,
                       0.0, 0.0, 0.0 ) )
    {
        aReport.holesLeftOut = ForEachBoardHole( aBoard, aOptions.minHoleDiameter, countOnly );
        wxLogMessage( "Cannot draw the board outline; no board solid is written" );
        return;
    }

    SetSolidWindings( layer );

    aReport.holesLeftOut = ForEachBoardHole(
            aBoard, aOptions.minHoleDiameter,
            [&]( const IDF_DRILL_DATA& aDrill )
            {
                layer.AddCircle( aDrill.X() * scale, aDrill.Y() * scale,
                                 aDrill.Diameter() * scale * 0.5, CONTOUR_KIND::HOLE,
                                 PLATING::UNPLATED );
            } );

    layer.Tesselate();

    const double half = aBoard.GetBoardThickness() * 0.5 * scale;
    const int    mesh = aDoc.AddMesh( "BOARD", layer, half, -half, aColours.Board() );

    if( mesh < 0 )
    {
        wxLogMessage( "Cannot draw the board: %s", aDoc.GetError() );
        return;
    }

    GLTF_NODE node;
    node.name = "BOARD";
    node.mesh = mesh;
    aDoc.AddNode( std::move( node ) );
}

void addComponents( IDF3_BOARD& aBoard, GLTF_DOCUMENT& aDoc, const EXPORT_OPTIONS& aOptions,
                    EXPORT_COLOURS& aColours )
{
    const double scale = aBoard.GetUserScale();
    const double half = aBoard.GetBoardThickness() * 0.5;

    VRML_LAYER layer;
    SetupSceneLayer( layer, scale, aBoard.GetUserPrecision() );

    // outline key (and ghost or not) -> mesh, or -1 when it cannot be drawn
    std::map<std::pair<std::string, bool>, int> meshOf;

    for( const BOARD_PLACEMENT& p : CollectPlacements( aBoard, aOptions ) )
    {
        const std::string&  key = p.outline->GetOutlineKey();
        const EXPORT_COLOUR colour = aColours.Of( key, p.Look() );
        auto                found = meshOf.find( { key, p.ghost } );

        if( found == meshOf.end() )
        {
            int mesh = -1;

            if( PopulateVRML( layer, p.outline->GetOutlines(), BOARD_SIDE::TOP, scale, 0.0, 0.0,
                              0.0 ) )
            {
                SetSolidWindings( layer );
                layer.Tesselate();

                double bottomZ = half * scale;
                double topZ = ( half + p.outline->Thickness() ) * scale;
                EXPORT_COLOUR shown = colour;

                // A flat outline still needs a visible body, as in the scene: a red block.
                if( !( bottomZ < topZ ) )
                {
                    topZ = bottomZ + 5.0 * scale;
                    shown = aColours.Block();
                    shown.transparency = colour.transparency;
                }

                mesh = aDoc.AddMesh( key, layer, topZ, bottomZ, shown );
            }

            if( mesh < 0 )
            {
                wxLogMessage( "Cannot draw outline '%s' of component '%s'; skipping it",
                              NarrowToWx( key ), NarrowToWx( p.component->GetRefDes() ) );
            }

            layer.Reset();
            found = meshOf.emplace( std::make_pair( key, p.ghost ), mesh ).first;
        }

        GLTF_NODE node;
        node.kind = GLTF_NODE::KIND::PLACEMENT;
        node.mesh = found->second;
        node.bottom = p.bottom;
        node.component = p.component;
        node.outline = p.outline;

        const double tz = p.zOffset * scale;
        node.translation[0] = p.x * scale;
        node.translation[1] = p.y * scale;
        node.translation[2] = p.bottom ? -tz : tz;

        const double a = p.angle * M_PI / 180.0;

        if( p.bottom )
        {
            // Half a turn about a horizontal axis: mirrors x and turns by -angle.
            const double axis = M_PI / 2.0 - a * 0.5;
            const double q[4] = { std::cos( axis ), std::sin( axis ), 0.0, 0.0 };
            std::copy( q, q + 4, node.rotation );
        }
        else
        {
            const double q[4] = { 0.0, 0.0, std::sin( a * 0.5 ), std::cos( a * 0.5 ) };
            std::copy( q, q + 4, node.rotation );
        }

        aDoc.AddNode( std::move( node ) );
    }
}

void addOtherOutlines( IDF3_BOARD& aBoard, GLTF_DOCUMENT& aDoc, const EXPORT_OPTIONS& aOptions,
                       EXPORT_COLOURS& aColours )
{
    const double scale = aBoard.GetUserScale();
    const double half = aBoard.GetBoardThickness() * 0.5;

    VRML_LAYER layer;
    SetupSceneLayer( layer, scale, aBoard.GetUserPrecision() );
    for( const OTHER_PLACEMENT& other : CollectOtherOutlines( aBoard, aOptions, aColours ) )
    {
        const std::string& id = other.id;
        int                mesh = -1;

        // Other outlines are never mirrored, even on the bottom side.
        if( PopulateVRML( layer, other.outline->GetOutlines(), BOARD_SIDE::TOP, scale, 0.0, 0.0,
                          0.0 ) )
        {
            SetSolidWindings( layer );
            layer.Tesselate();
            mesh = aDoc.AddMesh( id, layer, other.High( half ) * scale, other.Low( half ) * scale,
                                 other.colour );
        }

        layer.Reset();

        if( mesh < 0 )
        {
            wxLogMessage( "Cannot draw other outline '%s'; skipping it", NarrowToWx( id ) );
            continue;
        }

        GLTF_NODE node;
        node.kind = GLTF_NODE::KIND::OTHER_OUTLINE;
        node.name = id;
        node.mesh = mesh;
        node.bottom = other.bottom;
        aDoc.AddNode( std::move( node ) );
    }
}
} // namespace

bool WriteGltf( IDF3_BOARD& aBoard, std::ostream& aStream, GLTF_CONTAINER aContainer,
                const EXPORT_OPTIONS& aOptions, GLTF_REPORT& aReport )
{
    aReport = GLTF_REPORT();

    GLTF_DOCUMENT  doc;
    EXPORT_COLOURS colours; // one palette for the whole board, as in the scene
    addBoard( aBoard, doc, aOptions, colours, aReport );
    addComponents( aBoard, doc, aOptions, colours );
    addOtherOutlines( aBoard, doc, aOptions, colours );

    aReport.meshes = doc.MeshCount();
    aReport.nodes = doc.NodeCount();

    const std::string& name = aBoard.GetBoardName();
    return doc.Write( aStream, aContainer, name.empty() ? "BoardWithNoName" : name,
                      VRML_PARALLEL::Threads( aOptions.parallel ) );
}
