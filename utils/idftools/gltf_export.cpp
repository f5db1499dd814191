/*
 * glTF 2.0 writer. The meshes come from the same layers, tessellation and
 * prism faces as the VRML scene; the nodes carry the placements the compact
 * scene writes (translation, and a turn about z on top or a half turn about a
 * horizontal axis on the bottom side), so every viewer shows the same board.
 */
#include "gltf_export.h"

#include <array>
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

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "idf_parser.h"
#include "idf_version.h"
#include "vrml_contours.h"

using json = nlohmann::json;

namespace
{
constexpr std::uint32_t COMPONENT_FLOAT = 5126;
constexpr std::uint32_t COMPONENT_UINT = 5125;
constexpr std::uint32_t TARGET_VERTICES = 34962;
constexpr std::uint32_t TARGET_INDICES = 34963;

void putU32( std::string& aBuffer, std::uint32_t aValue )
{
    char bytes[4];
    for( int i = 0; i < 4; ++i )
        bytes[i] = static_cast<char>( ( aValue >> ( 8 * i ) ) & 0xFF );
    aBuffer.append( bytes, 4 );
}

void pad( std::string& aText, char aFill )
{
    while( aText.size() % 4 )
        aText.push_back( aFill );
}

// Base64 of a byte sequence given in pieces, written as it goes.
class BASE64_WRITER
{
public:
    explicit BASE64_WRITER( std::ostream& aStream ) : m_stream( aStream ) { m_text.reserve( 65540 ); }

    void Add( const std::string& aData )
    {
        for( char c : aData )
        {
            m_group = m_group << 8 | static_cast<unsigned char>( c );

            if( ++m_count == 3 )
            {
                put( 4 );
                m_group = 0;
                m_count = 0;
            }
        }
    }

    void Finish()
    {
        if( m_count > 0 )
        {
            const int count = m_count;
            m_group <<= 8 * ( 3 - count );
            put( count + 1 );
            m_text.append( 3 - count, '=' );
        }

        flush();
    }

private:
    void put( int aDigits )
    {
        static const char digits[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

        for( int i = 0; i < aDigits; ++i )
            m_text.push_back( digits[( m_group >> ( 18 - 6 * i ) ) & 63] );

        if( m_text.size() >= 65536 )
            flush();
    }

    void flush()
    {
        m_stream.write( m_text.data(), static_cast<std::streamsize>( m_text.size() ) );
        m_text.clear();
    }

    std::ostream& m_stream;
    std::string   m_text;
    std::uint32_t m_group = 0;
    int           m_count = 0;
};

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

    void PutU32( std::uint32_t aValue )
    {
        char bytes[4];
        for( int i = 0; i < 4; ++i )
            bytes[i] = static_cast<char>( ( aValue >> ( 8 * i ) ) & 0xFF );
        Append( bytes, 4 );
    }

    void PutF32( float aValue )
    {
        std::uint32_t bits = 0;
        std::memcpy( &bits, &aValue, sizeof( bits ) );
        PutU32( bits );
    }

    std::size_t Size() const { return m_size; }

    /// Copies aSize bytes from aOffset; false when the temporary file failed.
    bool ReadAt( std::size_t aOffset, char* aOut, std::size_t aSize )
    {
        if( !m_file )
        {
            std::memcpy( aOut, m_pending.data() + aOffset, aSize );
            return true;
        }

        flush();
        return std::fseek( m_file, static_cast<long>( aOffset ), SEEK_SET ) == 0
               && std::fread( aOut, 1, aSize, m_file ) == aSize
               && std::fseek( m_file, 0, SEEK_END ) == 0;
    }

    /// Hands the whole buffer to aUse in blocks; false when the temporary file failed.
    template <typename USE>
    bool ForEachBlock( USE aUse )
    {
        if( !m_file )
        {
            aUse( m_pending );
            return true;
        }

        flush();
        std::string block( BLOCK, '\0' );
        bool        ok = std::fseek( m_file, 0, SEEK_SET ) == 0;

        for( std::size_t done = 0; ok && done < m_size; )
        {
            const std::size_t want = std::min( BLOCK, m_size - done );
            block.resize( want );
            ok = std::fread( block.data(), 1, want, m_file ) == want;

            if( ok )
                aUse( block );

            done += want;
        }

        return ok && !m_failed;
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

        for( int c = 0; c < 3; ++c )
        {
            store.PutF32( p[c] );
            lo[c] = std::min( lo[c], p[c] );
            hi[c] = std::max( hi[c], p[c] );
        }

        ++vertices;
    }

    void Triangle( std::uint32_t aA, std::uint32_t aB, std::uint32_t aC ) override
    {
        Finish();

        for( std::uint32_t index : { aA, aB, aC } )
        {
            store.PutU32( index );
            maxIndex = std::max( maxIndex, index );
        }
    }

    /// Adds the bottom ring (the top ring's x and y) once all top vertices are in.
    void Finish()
    {
        if( finished )
            return;

        finished = true;
        std::vector<char> ring( 12 * 65536 );

        for( std::size_t done = 0; done < vertices; )
        {
            const std::size_t count = std::min<std::size_t>( 65536, vertices - done );

            if( !store.ReadAt( start + 12 * done, ring.data(), 12 * count ) )
            {
                failed = true;
                return;
            }

            for( std::size_t k = 0; k < count; ++k )
            {
                store.Append( ring.data() + 12 * k, 8 );
                store.PutF32( bottom );
            }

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

    void AddNode( json aNode ) { m_nodes.push_back( std::move( aNode ) ); }

    const std::string& GetError() const { return m_error; }
    std::size_t        MeshCount() const { return m_meshes.size(); }
    std::size_t        NodeCount() const { return m_nodes.size(); }

    bool Write( std::ostream& aStream, GLTF_CONTAINER aContainer, const std::string& aRootName )
    {
        if( m_broken )
            return false;

        json root = { { "name", aRootName },
                      // The board is drawn z-up in millimetres; glTF is y-up in metres.
                      { "rotation", json::array( { -M_SQRT1_2, 0.0, 0.0, M_SQRT1_2 } ) },
                      { "scale", json::array( { 0.001, 0.001, 0.001 } ) } };
        json children = json::array();

        for( std::size_t i = 0; i < m_nodes.size(); ++i )
            children.push_back( i + 1 );

        if( !children.empty() )
            root["children"] = children;

        json nodes = json::array( { root } );

        for( json& node : m_nodes )
            nodes.push_back( std::move( node ) );


        json doc = { { "asset", { { "version", "2.0" },
                                  { "generator", std::string( "boardmesh " )
                                                         + IDFTOOLS_VERSION } } },
                     { "scene", 0 },
                     { "scenes", json::array( { { { "nodes", json::array( { 0 } ) } } } ) },
                     { "nodes", std::move( nodes ) } };

        if( !m_meshes.empty() )
        {
            json buffer = { { "byteLength", m_bin.Size() } };

            if( aContainer == GLTF_CONTAINER::JSON )
                buffer["uri"] = "@";

            doc["buffers"] = json::array( { buffer } );
            doc["bufferViews"] = std::move( m_views );
            doc["accessors"] = std::move( m_accessors );
            doc["meshes"] = std::move( m_meshes );
            doc["materials"] = std::move( m_materials );
        }

        // Names from IDF files need not be UTF-8: such bytes become U+FFFD, never an abort.
        std::string text = doc.dump( -1, ' ', false, json::error_handler_t::replace );

        if( aContainer == GLTF_CONTAINER::JSON )
        {
            // Only the buffer has a "uri"; a name's quotes would be escaped.
            const std::string marker = "\"uri\":\"@\"";
            const std::string::size_type at = text.find( marker );

            if( at == std::string::npos )
            {
                aStream << text << "\n";
            }
            else
            {
                aStream.write( text.data(), static_cast<std::streamsize>( at ) );
                aStream << "\"uri\":\"data:application/octet-stream;base64,";
                BASE64_WRITER base64( aStream );

                if( !m_bin.ForEachBlock( [&]( const std::string& aBlock ) { base64.Add( aBlock ); } ) )
                    return false;

                base64.Finish();
                aStream << "\"";
                aStream << text.substr( at + marker.size() ) << "\n";
            }

            return !aStream.fail();
        }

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
    std::vector<json>                    m_nodes;
    std::map<std::array<double, 8>, int> m_materialOf;
    BIN_STORE                            m_bin;
    bool                                 m_broken = false; // the buffer is not to be trusted
    std::string                        m_error;
};

const char* sideName( bool aBottom )
{
    return aBottom ? "bottom" : "top";
}

void addBoard( IDF3_BOARD& aBoard, GLTF_DOCUMENT& aDoc, const EXPORT_OPTIONS& aOptions,
               const EXPORT_COLOURS& aColours, GLTF_REPORT& aReport )
{
    std::size_t leftOut = 0;
    const auto  holes = CollectBoardHoles( aBoard, aOptions.minHoleDiameter, leftOut );
    aReport.holesLeftOut = leftOut;

    if( aBoard.GetBoardOutlinesSize() < 1 )
    {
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
        wxLogMessage( "Cannot draw the board outline; no board solid is written" );
        return;
    }

    SetSolidWindings( layer );

    for( const IDF_DRILL_DATA* drill : holes )
    {
        layer.AddCircle( drill->X() * scale, drill->Y() * scale, drill->Diameter() * scale * 0.5,
                         CONTOUR_KIND::HOLE, PLATING::UNPLATED );
    }

    layer.Tesselate();

    const double half = aBoard.GetBoardThickness() * 0.5 * scale;
    const int    mesh = aDoc.AddMesh( "BOARD", layer, half, -half, aColours.Board() );

    if( mesh < 0 )
    {
        wxLogMessage( "Cannot draw the board: %s", aDoc.GetError() );
        return;
    }

    aDoc.AddNode( { { "name", "BOARD" }, { "mesh", mesh } } );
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

        json node = { { "name", p.component->GetRefDes() } };

        if( found->second >= 0 )
            node["mesh"] = found->second;

        const double tz = p.zOffset * scale;
        node["translation"] = json::array( { p.x * scale, p.y * scale, p.bottom ? -tz : tz } );

        const double a = p.angle * M_PI / 180.0;

        if( p.bottom )
        {
            // Half a turn about a horizontal axis: mirrors x and turns by -angle.
            const double axis = M_PI / 2.0 - a * 0.5;
            node["rotation"] = json::array( { std::cos( axis ), std::sin( axis ), 0.0, 0.0 } );
        }
        else
        {
            node["rotation"] = json::array( { 0.0, 0.0, std::sin( a * 0.5 ), std::cos( a * 0.5 ) } );
        }

        node["extras"] = { { "designator", p.component->GetRefDes() },
                           { "geometry", p.outline->GetGeomName() },
                           { "part", p.outline->GetPartName() },
                           { "status", IDF3::PlacementName( p.component->GetPlacement() ) },
                           { "side", sideName( p.bottom ) } };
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
        OTHER_OUTLINE* const outline = other.outline;
        const double         height = other.height;
        const std::string&   id = other.id;
        const EXPORT_COLOUR& colour = other.colour;
        const bool           bottom = other.bottom;
        int                mesh = -1;

        // Other outlines are never mirrored, even on the bottom side.
        if( PopulateVRML( layer, outline->GetOutlines(), BOARD_SIDE::TOP, scale, 0.0, 0.0, 0.0 ) )
        {
            SetSolidWindings( layer );
            layer.Tesselate();

            const double z1 = bottom ? -half - height : half;
            const double z2 = bottom ? -half : half + height;
            mesh = aDoc.AddMesh( id, layer, z2 * scale, z1 * scale, colour );
        }

        layer.Reset();

        if( mesh < 0 )
        {
            wxLogMessage( "Cannot draw other outline '%s'; skipping it", NarrowToWx( id ) );
            continue;
        }

        aDoc.AddNode( { { "name", id },
                        { "mesh", mesh },
                        { "extras", { { "outline", id }, { "side", sideName( bottom ) } } } } );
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
    return doc.Write( aStream, aContainer, name.empty() ? "BoardWithNoName" : name );
}
