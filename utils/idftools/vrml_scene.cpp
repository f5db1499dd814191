/*
 * The VRML scene of boardmesh: scene building and the scene writer.
 */
#include "vrml_scene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstring>
#include <new>
#include <iomanip>
#include <locale>
#include <ostream>
#include <sstream>
#include <streambuf>


#include "idf_parser.h"
#include "idf_version.h"
#include "vrml_contours.h"
#include "scene_areas.h"
#include "scene_models.h"

namespace
{
const char* const DEFAULT_OUTLINE_KEY = "NOGEOM_NOPART";

const VRML_COLOUR colourTable[VRML_COLOUR_COUNT] = {
    { { 0.0, 0.82, 0.247 }, { 0.0, 0.0, 0.0 }, 0.9, 0.0, 0.1 },     // board
    { { 1.0, 0.0, 0.0 }, { 1.0, 0.0, 0.0 }, 0.9, 0.0, 0.1 },        // default / zero height
};

void writeViewpoints( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions, std::ostream& aStream );

// Appended to the registry key of an unplaced part's ghost.
const char* const GHOST_KEY_SUFFIX = "\n(unplaced)";

// Length of the UTF-8 sequence starting at aText[aAt], or 0 if none starts there.
size_t utf8Length( const std::string& aText, size_t aAt )
{
    const unsigned char lead = static_cast<unsigned char>( aText[aAt] );
    size_t              length = lead >= 0xf0 && lead <= 0xf4 ? 4
                                 : lead >= 0xe0                ? 3
                                 : lead >= 0xc2 && lead < 0xe0 ? 2
                                                               : 0;

    if( length == 0 || aAt + length > aText.size() )
        return 0;

    for( size_t k = 1; k < length; ++k )
    {
        if( ( static_cast<unsigned char>( aText[aAt + k] ) & 0xc0 ) != 0x80 )
            return 0;
    }

    return length;
}

// A text from the file inside a VRML string: quotes and backslashes escaped;
// control bytes (a line end would end the table row) and bytes that are no
// UTF-8, which the file's header promises, replaced.
std::string vrmlString( const std::string& aText )
{
    std::string out;

    for( size_t i = 0; i < aText.size(); ++i )
    {
        const char          c = aText[i];
        const unsigned char u = static_cast<unsigned char>( c );

        if( c == '"' || c == '\\' )
        {
            out.push_back( '\\' );
            out.push_back( c );
        }
        else if( u < 0x20 || u == 0x7f )
        {
            out.push_back( '?' );
        }
        else if( u >= 0x80 )
        {
            const size_t length = utf8Length( aText, i );

            if( length == 0 )
            {
                out.push_back( '?' );
            }
            else
            {
                out.append( aText, i, length );
                i += length - 1;
            }
        }
        else
        {
            out.push_back( c );
        }
    }

    return out;
}

void writeColourLine( std::ostream& aStream, const char* aName, const double aColour[3] )
{
    aStream << aName << aColour[0] << " " << aColour[1] << " " << aColour[2] << "\n";
}

// The title is a VRML string: a quote or backslash in the name would end or escape it.
std::string boardTitle( const std::string& aBoardName )
{
    if( aBoardName.empty() )
        return "BoardWithNoName";

    std::string title;
    title.reserve( aBoardName.size() );

    for( char c : aBoardName )
    {
        if( c == ' ' || c == '/' || c == ':' )
            title.push_back( '_' );
        else if( c == '"' || c == '\\' )
        {
            title.push_back( '\\' );
            title.push_back( c );
        }
        else
            title.push_back( c );
    }

    return title;
}

// VRML's floating fields are single precision: a number at or beyond the
// largest float (or infinite, or not a number) is read as infinity, as zero
// or as an error, so it is never written.
constexpr double VRML_FLOAT_LIMIT = 3.4e38;

bool fitsVrmlFloat( double aValue )
{
    return std::fabs( aValue ) < VRML_FLOAT_LIMIT;
}

std::string describeNumber( const char* aName, double aValue )
{
    char text[96];
    std::snprintf( text, sizeof( text ), "%s %g", aName, aValue );
    return text;
}

// The first point of aLayer from position aFirst on that VRML cannot hold, described.
std::string pointRangeFault( VRML_LAYER& aLayer, size_t aFirst )
{
    for( size_t i = aFirst; i < aLayer.VertexCount(); ++i )
    {
        const LAYER_VERTEX* vertex = aLayer.GetVertexByIndex( static_cast<int>( i ) );

        if( vertex && !( fitsVrmlFloat( vertex->x ) && fitsVrmlFloat( vertex->y ) ) )
        {
            char text[128];
            std::snprintf( text, sizeof( text ), "point (%g, %g)", vertex->x, vertex->y );
            return text;
        }
    }

    return std::string();
}
// A layer's error in the user's words: without the name of the function that
// found it ("AppendCircle(): too many segments" says "too many segments").
std::string layerFault( const std::string& aError )
{
    const std::string::size_type call = aError.find( "()" );

    if( call == std::string::npos || call == 0
        || aError.find_first_not_of( "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_" )
                   != call )
    {
        return aError;
    }

    std::string::size_type at = aError.find_first_not_of( ": ", call + 2 );

    for( const char* word : { "failed: ", "FAILED: ", "BUG: " } )
    {
        if( at != std::string::npos && aError.compare( at, std::strlen( word ), word ) == 0 )
            at += std::strlen( word );
    }

    return at == std::string::npos ? aError : aError.substr( at );
}
} // namespace

std::string VrmlRangeFault( std::initializer_list<VRML_NUMBER> aNumbers, VRML_LAYER* aLayer,
                            size_t aFirstPoint )
{
    for( const VRML_NUMBER& number : aNumbers )
    {
        if( !fitsVrmlFloat( number.value ) )
            return describeNumber( number.name, number.value );
    }

    return aLayer ? pointRangeFault( *aLayer, aFirstPoint ) : std::string();
}

wxString NarrowToWx( const std::string& aText )
{
    if( aText.empty() )
        return wxString();

    wxString text( aText.c_str(), wxConvLibc );

    if( text.empty() )
        text = wxString::FromUTF8( aText.c_str() );

    if( text.empty() )
        text = wxString::From8BitData( aText.c_str() );

    return text;
}

void SetSolidWindings( VRML_LAYER& aLayer )
{
    const int count = static_cast<int>( aLayer.ContourCount() );

    if( count < 1 )
        return;

    aLayer.EnsureWinding( 0, CONTOUR_KIND::SOLID );

    for( int k = count - 1; k > 0; --k )
        aLayer.EnsureWinding( k, CONTOUR_KIND::HOLE );
}

void SetupSceneLayer( VRML_LAYER& aLayer, double aScale, int aPrecision,
                      const SCENE_OPTIONS& aOptions )
{
    // Arc resolution stays 0.1 to 0.5 model millimetres whatever the scale; the
    // points go onto the grid of the decimals they are written with.
    aLayer.SetOutputDecimals( aPrecision );
    aLayer.SetFastTessellation( aOptions.engine == TESSELLATION::FAST );

    int    maxSeg = 0;
    double minLength = 0.0;
    double maxLength = 0.0;

    aLayer.GetArcLimits( maxSeg, minLength, maxLength );
    aLayer.SetArcLimits( maxSeg, minLength * aScale, maxLength * aScale );
}

const VRML_COLOUR& GetColourRow( int aIndex )
{
    if( aIndex < 0 || aIndex >= VRML_COLOUR_COUNT )
        aIndex = 0;

    return colourTable[aIndex];
}

bool WriteVRMLHeader( IDF3_BOARD& aBoard, std::ostream& aStream, const SCENE_OPTIONS& aOptions )
{
    aStream << "#VRML V2.0 utf8\n# boardmesh " IDFTOOLS_VERSION "\n\n";
    aStream << "WorldInfo {\n";
    aStream << "    title \"" << boardTitle( aBoard.GetBoardName() ) << "\"\n}\n\n";
    writeViewpoints( aBoard, aOptions, aStream );
    aStream << "Transform {\n";
    aStream << "children [\n";

    return !aStream.fail();
}

void KeyColour( const std::string& aKey, double aRgb[3], unsigned aSalt )
{
    // FNV-1a over the key's bytes (and the salt), then a 64-bit finaliser so
    // that keys differing in one character land far apart.
    unsigned long long h = 14695981039346656037ULL;

    for( char c : aKey )
    {
        h ^= static_cast<unsigned char>( c );
        h *= 1099511628211ULL;
    }

    for( int i = 0; i < 4; ++i )
    {
        h ^= ( aSalt >> ( 8 * i ) ) & 0xff;
        h *= 1099511628211ULL;
    }

    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;

    // Hue from two bands that leave out the board's green (about 140 degrees)
    // and the default outline's red (0).
    const double band = static_cast<double>( h & 0xffff ) / 65536.0 * 265.0;
    const double hue = band < 90.0 ? 18.0 + band : 172.0 + ( band - 90.0 );
    const double lightness = 0.34 + 0.38 * static_cast<double>( ( h >> 16 ) & 0xffff ) / 65536.0;
    const double saturation = 0.55 + 0.4 * static_cast<double>( ( h >> 32 ) & 0xffff ) / 65536.0;

    const double chroma = ( 1.0 - std::fabs( 2.0 * lightness - 1.0 ) ) * saturation;
    const double sector = hue / 60.0;
    const double x = chroma * ( 1.0 - std::fabs( std::fmod( sector, 2.0 ) - 1.0 ) );
    double       r = 0.0, g = 0.0, b = 0.0;

    switch( static_cast<int>( sector ) % 6 )
    {
    case 0: r = chroma; g = x; break;
    case 1: r = x; g = chroma; break;
    case 2: g = chroma; b = x; break;
    case 3: g = x; b = chroma; break;
    case 4: r = x; b = chroma; break;
    default: r = chroma; b = x; break;
    }

    const double m = lightness - chroma / 2.0;
    aRgb[0] = r + m;
    aRgb[1] = g + m;
    aRgb[2] = b + m;
}

const std::array<double, 3>& SCENE_PALETTE::ColourOf( const std::string& aKey )
{
    auto found = m_byKey.find( aKey );

    if( found != m_byKey.end() )
        return found->second;

    auto nearest = [&]( const std::array<double, 3>& aColour ) {
        double best = 3.0;

        for( const auto& entry : m_byKey )
        {
            const auto& c = entry.second;
            best = std::min( best, std::sqrt( ( c[0] - aColour[0] ) * ( c[0] - aColour[0] )
                                              + ( c[1] - aColour[1] ) * ( c[1] - aColour[1] )
                                              + ( c[2] - aColour[2] ) * ( c[2] - aColour[2] ) ) );
        }

        return best;
    };

    std::array<double, 3> chosen{};
    double                chosenGap = -1.0;

    for( unsigned salt = 0; salt < 32 && chosenGap < MIN_DISTANCE; ++salt )
    {
        std::array<double, 3> colour;
        KeyColour( aKey, colour.data(), salt );
        const double gap = nearest( colour );

        if( gap > chosenGap )
        {
            chosen = colour;
            chosenGap = gap;
        }
    }

    return m_byKey.emplace( aKey, chosen ).first->second;
}

const char* UnplacedKeyword( UNPLACED_PARTS aMode )
{
    switch( aMode )
    {
    case UNPLACED_PARTS::HIDE: return "hide";
    case UNPLACED_PARTS::GHOST: return "ghost";
    case UNPLACED_PARTS::SHOW: break;
    }

    return "show";
}

bool ParseUnplaced( const std::string& aWord, UNPLACED_PARTS& aMode )
{
    for( UNPLACED_PARTS mode : { UNPLACED_PARTS::HIDE, UNPLACED_PARTS::SHOW, UNPLACED_PARTS::GHOST } )
    {
        if( aWord == UnplacedKeyword( mode ) )
        {
            aMode = mode;
            return true;
        }
    }

    return false;
}

std::string SCENE_NAMES::Legal( const std::string& aText )
{
    // Letters, digits and '_' only: every VRML reader takes these, and no
    // name can run into the syntax around it.
    std::string name;

    for( char c : aText )
    {
        const bool plain = ( c >= 'A' && c <= 'Z' ) || ( c >= 'a' && c <= 'z' )
                           || ( c >= '0' && c <= '9' ) || c == '_';
        name.push_back( plain ? c : '_' );
    }

    static const char* const KEYWORDS[] = { "DEF", "USE", "PROTO", "EXTERNPROTO", "IS",
                                            "ROUTE", "TO", "TRUE", "FALSE", "NULL",
                                            "eventIn", "eventOut", "field", "exposedField",
                                            // read as numbers by some parsers
                                            "inf", "nan", "infinity" };

    bool keyword = false;

    for( const char* word : KEYWORDS )
        keyword = keyword || name == word;

    // OBJECTn<k> are the shapes' names (GetColor): a part may not take one.
    const bool shapeName = name.size() > 7 && name.compare( 0, 7, "OBJECTn" ) == 0
                           && name.find_first_not_of( "0123456789", 7 ) == std::string::npos;

    if( name.empty() || ( name[0] >= '0' && name[0] <= '9' ) || keyword || shapeName )
        name.insert( name.begin(), '_' );

    return name;
}

std::string SCENE_NAMES::Claim( const std::string& aWanted, const std::string& aMeaning )
{
    const std::string base = Legal( aWanted );
    std::string       name = base;

    // Repeats (and names that only became alike by the replacements) are numbered.
    for( int k = 2; m_used.count( name ); ++k )
        name = base + "_" + std::to_string( k );

    m_used.insert( name );
    m_rows.push_back( { name, aMeaning } );
    return name;
}

std::string SCENE_CONTEXT::ClaimName( const std::string& aWanted, const std::string& aMeaning )
{
    const std::string name = names.Claim( aWanted, aMeaning );

    if( options.showObjectMapping )
        Say( "* " + name + " = " + aMeaning );

    return name;
}

void SetLook( VRML_SHAPE_REF& aShape, const std::string& aKey, SCENE_PALETTE& aPalette,
              PART_LOOK aLook )
{
    if( aKey == DEFAULT_OUTLINE_KEY )
    {
        aShape.colourIndex = COLOUR_DEFAULT;
    }
    else
    {
        const auto& rgb = aPalette.ColourOf( aKey );
        aShape.colourIndex = COLOUR_KEYED;
        std::copy( rgb.begin(), rgb.end(), aShape.rgb );
    }

    aShape.transparency = aLook == PART_LOOK::GHOST ? 0.5 : 0.0;
}

VRML_COLOUR ShapeMaterial( const VRML_SHAPE_REF& aShape )
{
    VRML_COLOUR colour = GetColourRow( aShape.colourIndex );

    if( aShape.colourIndex == COLOUR_KEYED )
    {
        colour = GetColourRow( COLOUR_BOARD );
        std::copy( aShape.rgb, aShape.rgb + 3, colour.diffuse );
    }

    colour.transparency = std::max( colour.transparency, aShape.transparency );
    return colour;
}

VRML_SHAPE_REF* GetColor( VRML_SHAPE_MAP& aRegistry, const std::string& aKey,
                          SCENE_CONTEXT& aScene, PART_LOOK aLook )
{
    // Ghosts of unplaced parts are shapes of their own: a shared shape carries its material.
    const std::string registryKey = aLook == PART_LOOK::GHOST ? aKey + GHOST_KEY_SUFFIX : aKey;
    auto              found = aRegistry.find( registryKey );

    if( found != aRegistry.end() )
        return found->second.get();

    auto shape = std::make_unique<VRML_SHAPE_REF>();
    SetLook( *shape, aKey, aScene.palette, aLook );

    // Numbered over the whole scene, so USE never meets a name of another registry.
    shape->objectName = "OBJECTn" + std::to_string( aScene.objectCounter++ );

    if( aScene.options.showObjectMapping )
        aScene.Say( "* " + shape->objectName + " = '" + registryKey + "'" );

    VRML_SHAPE_REF* result = shape.get();
    aRegistry.emplace( registryKey, std::move( shape ) );
    return result;
}

bool WriteTriangles( std::ostream& aStream, VRML_SHAPE_REF* aShape, VRML_LAYER* aLayer,
                     SOLID_FORM aForm, double aTopZ, double aBottomZ, int aPrecision,
                     SCENE_OUTPUT aOutput, double aBlockHeight, std::vector<std::string>* aSaid )
{
    if( !aShape || !aLayer )
        return false;

    const bool planar = aForm != SOLID_FORM::PRISM;
    const bool placed = aOutput == SCENE_OUTPUT::COMPACT && !aShape->objectName.empty();
    const bool reused = placed && aShape->written;

    // Nothing at all rather than a scene no VRML reader can take; the callers
    // check first and name what they skip.
    if( !VrmlRangeFault( { { "top", aTopZ },
                           { "bottom", aBottomZ },
                           { "translation", placed ? aShape->tX : 0.0 },
                           { "translation", placed ? aShape->tY : 0.0 },
                           { "translation", placed ? aShape->tZ : 0.0 },
                           { "rotation", placed ? aShape->rotation : 0.0 } },
                         reused ? nullptr : aLayer )
                 .empty() )
    {
        return false;
    }

    aStream << std::fixed;

    if( !aShape->nodeName.empty() )
        aStream << "DEF " << aShape->nodeName << " ";

    aStream << "Transform {\n";

    if( placed )
    {
        aStream << std::setprecision( aPrecision );
        aStream << "translation " << aShape->tX << " " << aShape->tY << " "
                << ( aShape->bottom ? -aShape->tZ : aShape->tZ ) << "\n";

        if( aShape->bottom )
        {
            // A half turn about a horizontal axis: mirrors x and turns by -rotation.
            const double axis = M_PI / 2.0 - aShape->rotation * 0.5;
            aStream << "rotation " << std::cos( axis ) << " " << std::sin( axis ) << " 0 "
                    << std::setprecision( 5 ) << M_PI << "\n";
        }
        else
        {
            aStream << "rotation 0 0 1 " << std::setprecision( 5 ) << aShape->rotation << "\n";
        }

        aStream << "children [\n";

        if( aShape->written )
        {
            aStream << "USE " << aShape->objectName << "\n";
            aStream << "]\n";
            aStream << "}\n";
            return !aStream.fail();
        }

        aStream << "DEF " << aShape->objectName << " Transform {\n";

        // A flat shared shape still needs a visible body: a red block.
        if( !planar && !( aBottomZ < aTopZ ) )
        {
            aShape->colourIndex = COLOUR_DEFAULT;
            aTopZ = aBottomZ + aBlockHeight;
        }
    }

    aShape->written = true;

    aStream << "children [\n";
    aStream << "Group {\n";
    aStream << "children [\n";
    aStream << "Shape {\n";
    aStream << "appearance Appearance {\n";
    aStream << "material Material {\n";

    const VRML_COLOUR colour = ShapeMaterial( *aShape );
    aStream << std::setprecision( 3 );
    writeColourLine( aStream, "diffuseColor ", colour.diffuse );
    writeColourLine( aStream, "specularColor ", colour.diffuse );
    writeColourLine( aStream, "emissiveColor ", colour.emissive );
    aStream << "ambientIntensity " << colour.ambient << "\n";
    aStream << "transparency " << colour.transparency << "\n";
    aStream << "shininess " << colour.shininess << "\n";

    aStream << "}\n";
    aStream << "}\n";
    aStream << "geometry IndexedFaceSet {\n";
    aStream << "solid TRUE\n";
    aStream << "coord Coordinate {\n";
    aStream << "point [\n";

    // An output that could not be opened still gets the writers' messages (the
    // run reports what it would have written); a stream that fails while being
    // written is reported once, when the file is closed.
    // Layer writers still run against it, so that they fail, and are reported,
    // for their own reasons only.
    thread_local NULL_STREAM discard;
    std::ostream&            target = aStream.fail() ? discard : aStream;
    bool          pointsWritten = false;

    if( planar )
    {
        pointsWritten = aLayer->WriteVertices( aTopZ, target, aPrecision );

        if( !pointsWritten && !target.fail() )
        {
            if( aSaid )
                aSaid->push_back( "Errors writing planar vertices to " + aShape->objectName + "\n"
                                  + aLayer->GetErrorText() );
        }
    }
    else
    {
        pointsWritten = aLayer->Write3DVertices( aTopZ, aBottomZ, target, aPrecision );

        if( !pointsWritten && !target.fail() )
        {
            if( aSaid )
                aSaid->push_back( "Errors writing 3D vertices to " + aShape->objectName + "\n"
                                  + aLayer->GetErrorText() );
        }
    }

    aStream << "\n";
    aStream << "]\n";
    aStream << "}\n";
    aStream << "coordIndex [\n";

    // Without points, any index would point outside the list.
    bool indicesWritten = false;

    if( pointsWritten )
    {
        if( planar )
        {
            indicesWritten = aLayer->WriteIndices(
                    aForm == SOLID_FORM::FACE_UP ? FACING::UP : FACING::DOWN, target );
        }
        else
        {
            indicesWritten = aLayer->Write3DIndices( target, PLATED_WALLS::LEAVE_OUT );
        }
    }

    aStream << "\n";
    aStream << "]\n"; // coordIndex
    aStream << "}\n"; // IndexedFaceSet
    aStream << "}\n"; // Shape
    aStream << "]\n"; // group children
    aStream << "}\n"; // Group
    aStream << "]\n"; // transform children
    aStream << "}\n"; // Transform

    if( placed )
    {
        aStream << "]\n";
        aStream << "}\n";
    }

    // The block is well formed either way; a shape without its geometry is a failure.
    return pointsWritten && indicesWritten && !aStream.fail();
}

bool AddSegment( VRML_LAYER& aLayer, const IDF_EDGE* aEdge, int aContour, int aEdgeIndex )
{
    // Lines give their start only; the end is the next edge's start.
    if( aEdge->angle == 0.0 )
        return aLayer.AddVertex( aContour, aEdge->start.x, aEdge->start.y );

    if( aEdge->IsFullCircle() )
    {
        // a circle is a loop of its own; its caller names the loop that cannot be drawn
        if( aEdgeIndex != 0 )
            return false;

        return aLayer.AppendCircle( aEdge->centre.x, aEdge->centre.y, aEdge->radius, aContour,
                                    CONTOUR_KIND::SOLID );
    }

    return aLayer.AppendArc( aEdge->centre.x, aEdge->centre.y, aEdge->radius, aEdge->startAngle,
                             aEdge->angle, aContour );
}

bool PopulateVRML( VRML_LAYER& aLayer, const IDF_OUTLINE& aLoop, BOARD_SIDE aSide, double aScale,
                   double aDX, double aDY, double aAngle )
{
    const bool   bottom = aSide == BOARD_SIDE::BOTTOM;
    const double rot = bottom ? -aAngle : aAngle;
    const bool   rotate = rot > 0.01 || rot < -0.01;
    const double rotRad = rot * M_PI / 180.0;
    const double cosRot = std::cos( rotRad );
    const double sinRot = std::sin( rotRad );
    const double dX = aDX * aScale;
    const double dY = aDY * aScale;

    auto place = [&]( IDF_COORD& aPoint, bool aTurn ) {
        aPoint.x = ( bottom ? -aPoint.x : aPoint.x ) * aScale;
        aPoint.y = aPoint.y * aScale;

        if( rotate && aTurn )
        {
            const double x = aPoint.x * cosRot - aPoint.y * sinRot;
            const double y = aPoint.y * cosRot + aPoint.x * sinRot;
            aPoint.x = x;
            aPoint.y = y;
        }

        aPoint.x += dX;
        aPoint.y += dY;
    };

    const int contour = aLayer.CreateContour( PLATING::UNPLATED );

    // The caller names the loop that cannot be drawn.
    if( contour < 0 || aLoop.empty() )
        return false;

    int index = 0;

    for( const IDF_EDGE* source : aLoop )
    {
        IDF_EDGE edge = *source;
        const bool isArc = edge.angle != 0.0;

        place( edge.start, true );
        place( edge.end, true );
        place( edge.centre, isArc );

        if( isArc )
        {
            edge.radius *= aScale;

            if( bottom && !edge.IsFullCircle() )
            {
                edge.angle = -edge.angle;
                edge.startAngle = edge.startAngle > 0.0 ? 180.0 - edge.startAngle
                                                        : -edge.startAngle - 180.0;
            }

            if( rotate )
                edge.startAngle += rot;
        }

        if( !AddSegment( aLayer, &edge, contour, index ) )
            return false;

        ++index;
    }

    return true;
}

bool PopulateVRML( VRML_LAYER& aLayer, const BOARD_OUTLINE::LOOPS& aLoops, BOARD_SIDE aSide,
                   double aScale, double aDX, double aDY, double aAngle )
{
    if( aLoops.empty() )
        return false;

    for( const auto& loop : aLoops )
    {
        if( !loop || !PopulateVRML( aLayer, *loop, aSide, aScale, aDX, aDY, aAngle ) )
            return false;
    }

    return true;
}

bool VisitBoardHoles( IDF3_BOARD& aBoard,
                      const std::function<bool( const IDF_DRILL_DATA&, const std::string* )>& aVisit )
{
    for( const auto& drill : aBoard.GetBoardDrills() )
    {
        if( !aVisit( *drill, nullptr ) )
            return false;
    }

    for( const auto& entry : *aBoard.GetComponents() )
    {
        for( const auto& drill : entry.second->GetDrills() )
        {
            if( !aVisit( *drill, &entry.first ) )
                return false;
        }
    }

    return true;
}

bool BuildBoardLayer( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions, double aMinHoleDiameter,
                      VRML_LAYER& aLayer, BOARD_HOLES& aHoles, std::string& aRefusal )
{
    aHoles = BOARD_HOLES();
    aRefusal.clear();

    if( aBoard.GetBoardOutlinesSize() < 1 )
    {
        aRefusal = "Cannot proceed; no board outline in IDF object";
        return false;
    }

    // The board is the heart of the scene: whatever of it cannot be drawn is
    // named, and then no board is drawn at all rather than a wrong one.
    try
    {
        const double scale = aBoard.GetUserScale();
        const double half = aBoard.GetBoardThickness() * 0.5 * scale;
        VRML_LAYER&  layer = aLayer;
        SetupSceneLayer( layer, scale, aBoard.GetUserPrecision(), aOptions );
        layer.SetParallel( aOptions.parallel );

        const std::string thicknessFault = VrmlRangeFault( { { "thickness", half * 2.0 } } );

        if( !thicknessFault.empty() )
        {
            aRefusal = "Cannot draw the board: " + thicknessFault
                       + " is beyond what VRML can hold; no board solid is written";
            return false;
        }

        const BOARD_OUTLINE::LOOPS& loops = aBoard.GetBoardOutline()->GetOutlines();

        // Loop by loop, so that a message can name the loop at fault.
        for( size_t i = 0; i < loops.size(); ++i )
        {
            const size_t first = layer.VertexCount();
            std::string  fault;

            if( !PopulateVRML( layer, *loops[i], BOARD_SIDE::TOP, scale, 0.0, 0.0, 0.0 ) )
            {
                fault = layer.GetErrorText().empty() ? "its edges cannot be drawn"
                                                     : layerFault( layer.GetErrorText() );
            }
            else
            {
                fault = VrmlRangeFault( {}, &layer, first );

                if( !fault.empty() )
                    fault += " is beyond what VRML can hold";
            }

            if( fault.empty() )
                continue;

            if( i == 0 )
                aRefusal = "Cannot draw the board outline: " + fault + "; no board solid is written";
            else
                aRefusal = "Cannot draw cut-out " + std::to_string( i ) + " of the board outline: "
                           + fault + "; no board solid is written";

            return false;
        }

        SetSolidWindings( layer );

        // The outer loop's extent, to find a hole that would leave nothing of the board.
        const size_t outerPoints = loops.empty() || !layer.GetContour( 0 ) ? 0
                                                                            : layer.GetContour( 0 )->size();
        double       lo[2] = { 0.0, 0.0 };
        double       hi[2] = { 0.0, 0.0 };

        for( size_t i = 0; i < outerPoints; ++i )
        {
            const LAYER_VERTEX* v = layer.GetVertexByIndex( static_cast<int>( i ) );

            if( !v )
                continue;

            lo[0] = i == 0 ? v->x : std::min( lo[0], v->x );
            lo[1] = i == 0 ? v->y : std::min( lo[1], v->y );
            hi[0] = i == 0 ? v->x : std::max( hi[0], v->x );
            hi[1] = i == 0 ? v->y : std::max( hi[1], v->y );
        }

        auto addHole = [&]( const IDF_DRILL_DATA* aDrill, const std::string& aOwner )
        {
            // A hole left out by size is no fault, and goes nowhere.
            if( aDrill->Diameter() < aMinHoleDiameter )
            {
                ++aHoles.leftOut;
                return true;
            }

            const double x = aDrill->X() * scale;
            const double y = aDrill->Y() * scale;
            const double r = aDrill->Diameter() * scale * 0.5;
            const size_t first = layer.VertexCount();
            std::string  fault;

            if( !layer.AddCircle( x, y, r, CONTOUR_KIND::HOLE, PLATING::UNPLATED ) )
            {
                fault = layerFault( layer.GetErrorText() );
            }
            else if( !( fault = VrmlRangeFault( {}, &layer, first ) ).empty() )
            {
                fault += " is beyond what VRML can hold";
            }
            else
            {
                bool covers = outerPoints > 0;

                for( const double cx : { lo[0], hi[0] } )
                {
                    for( const double cy : { lo[1], hi[1] } )
                        covers = covers && std::hypot( cx - x, cy - y ) < r;
                }

                if( covers )
                    fault = "it covers the whole board";
            }

            if( fault.empty() )
            {
                aHoles.drilled.push_back( { x, y, r } );
                return true;
            }

            char where[160];
            std::snprintf( where, sizeof( where ), "Cannot draw the hole of diameter %g at (%g, %g) ",
                           aDrill->Diameter(), aDrill->X(), aDrill->Y() );
            aRefusal = where + aOwner + ": " + fault + "; no board solid is written";
            return false;
        };

        const bool holesAdded = VisitBoardHoles(
                aBoard, [&]( const IDF_DRILL_DATA& aDrill, const std::string* aRefDes ) {
                    return addHole( &aDrill, aRefDes ? "of component '" + *aRefDes + "'"
                                                     : "in the board" );
                } );

        if( !holesAdded )
            return false;

        if( !layer.Tesselate() )
        {
            aRefusal = "Cannot draw the board: "
                       + ( layer.LeftNothing() ? std::string( "its cut-outs and holes leave nothing of it" )
                                               : layerFault( layer.GetErrorText() ) )
                       + "; no board solid is written";
            return false;
        }
    }
    catch( const std::bad_alloc& )
    {
        aRefusal = "Cannot draw the board: out of memory; no board solid is written";
        return false;
    }

    return true;
}

bool MakeBoard( IDF3_BOARD& aBoard, std::ostream& aStream, SCENE_CONTEXT& aScene )
{
    try
    {
        VRML_LAYER  layer;
        BOARD_HOLES holes;
        std::string refusal;

        if( !BuildBoardLayer( aBoard, aScene.options, 0.0, layer, holes, refusal ) )
        {
            aScene.Say( refusal );
            return false;
        }

        const double half = aBoard.GetBoardThickness() * 0.5 * aBoard.GetUserScale();
        VRML_SHAPE_REF board; // colour 0, no shape name: never placed, never shared
        board.nodeName = aScene.ClaimName( "BOARD", "board '" + aBoard.GetBoardName() + "'" );

        // A stream that failed is the file's fault, reported when it is closed.
        std::vector<std::string> said;
        const bool               written =
                WriteTriangles( aStream, &board, &layer, SOLID_FORM::PRISM, half, -half,
                                aBoard.GetUserPrecision(), SCENE_OUTPUT::FULL, 5.0, &said );

        for( std::string& text : said )
            aScene.Say( std::move( text ) );

        if( !written && !aStream.fail() )
        {
            aScene.Say( "Cannot write the board solid; no board solid is written" );
            return false;
        }
    }
    catch( const std::bad_alloc& )
    {
        aScene.Say( "Cannot draw the board: out of memory; no board solid is written" );
        return false;
    }

    return true;
}

OUTLINE_POSITION PlaceOutline( const IDF3_COMP_OUTLINE_DATA& aData, double aPosX, double aPosY,
                               double aPosA )
{
    double xo = 0.0;
    double yo = 0.0;
    double zo = 0.0;
    double ao = 0.0;
    aData.GetOffsets( xo, yo, zo, ao );

    OUTLINE_POSITION at;
    at.x = xo + aPosX;
    at.y = yo + aPosY;
    at.z = zo;
    at.angle = ao + aPosA;
    return at;
}


namespace
{
// What the solids of one Make function are built with: the board's numbers,
// a layer for each solid, and the function's own shape registry.
struct SOLID_RUN
{
    SOLID_RUN( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions ) :
            scale( aBoard.GetUserScale() ),
            half( aBoard.GetBoardThickness() * 0.5 ),
            precision( aBoard.GetUserPrecision() ),
            options( aOptions )
    {
    }

    std::unique_ptr<VRML_LAYER> NewLayer() const
    {
        auto layer = std::make_unique<VRML_LAYER>();
        SetupSceneLayer( *layer, scale, precision, options );
        return layer;
    }

    const double         scale;
    const double         half; // half the board's thickness, model units
    const int            precision;
    const SCENE_OPTIONS& options;
    VRML_SHAPE_MAP       registry;
};


// One solid between its preparation and its text.
struct SOLID_BLOCK
{
    std::size_t                 slot = 0; // its place in its piece
    std::unique_ptr<VRML_LAYER> layer;    // the outline to tessellate; null: a shape written before
    VRML_SHAPE_REF              shape; // the shape as this solid writes it
    double                      top = 0.0;
    double                      bottom = 0.0;
    SCENE_OUTPUT                output = SCENE_OUTPUT::FULL;
    double                      blockHeight = 5.0;
    bool                        outline = true; // false: the model below is drawn instead
    std::unique_ptr<VRML_MODEL_BLOCK> model;    // the part's model, when it has one
};

/**
 * Writes aCount solids in order, made in pieces of a few on the scene's
 * threads. aPrepare( i, solid ) runs for one solid after the other, in order,
 * and settles all that depends on the solids before (names, shared shapes,
 * what is skipped); false: nothing to write. Tessellating and formatting
 * follow on any thread. Text and messages are the same on any number of threads.
 */
void writeSolids( std::ostream& aStream, std::size_t aCount, int aPrecision,
                  SCENE_CONTEXT&                                         aScene,
                  const std::function<bool( std::size_t, SOLID_BLOCK& )>& aPrepare )
{
    constexpr std::size_t SOLIDS_PER_PIECE = 64;

    // A solid's messages are those of its preparation, then of its text.
    struct PIECE
    {
        std::vector<SOLID_BLOCK>     solids;
        std::vector<std::vector<std::string>> logs; // by place in the piece
    };

    std::vector<PIECE> pieces( ( aCount + SOLIDS_PER_PIECE - 1 ) / SOLIDS_PER_PIECE );
    std::size_t        written = 0;
    VRML_LAYER         unread; // passed for the outline of a shape written before

    // A stream that has failed (an output that could not be opened) discards
    // the text; the writer then keeps its own complaints, as it does on that stream.
    const bool failed = aStream.fail();

    auto prepare = [&]( std::size_t aPiece )
    {
        PIECE&            piece = pieces[aPiece];
        const std::size_t first = aPiece * SOLIDS_PER_PIECE;
        piece.logs.resize( std::min( aCount - first, SOLIDS_PER_PIECE ) );

        for( std::size_t slot = 0; slot < piece.logs.size(); ++slot )
        {
            SOLID_BLOCK solid;
            solid.slot = slot;
            aScene.said = &piece.logs[slot];
            const bool made = aPrepare( first + slot, solid );
            aScene.said = nullptr;

            if( made )
                piece.solids.push_back( std::move( solid ) );
        }
    };

    auto format = [&]( std::size_t aPiece, std::string& aText )
    {
        std::ostringstream text;
        text.imbue( std::locale::classic() );
        text.setf( std::ios::fixed, std::ios::floatfield );

        if( failed )
            text.setstate( std::ios::failbit );

        for( SOLID_BLOCK& solid : pieces[aPiece].solids )
        {
            if( solid.layer )
            {
                SetSolidWindings( *solid.layer );
                solid.layer->Tesselate();
            }

            // What the writer cannot write it logs; the next solid follows either way.
            if( solid.outline )
                WriteTriangles( text, &solid.shape, solid.layer ? solid.layer.get() : &unread,
                                SOLID_FORM::PRISM, solid.top, solid.bottom, aPrecision,
                                solid.output, solid.blockHeight, &pieces[aPiece].logs[solid.slot] );

            if( solid.model )
                WriteVrmlModel( text, *solid.model );

            solid.layer.reset();
            solid.model.reset();
        }

        pieces[aPiece].solids = std::vector<SOLID_BLOCK>();
        aText = text.str();
    };

    auto release = [&]( PIECE& aPiece )
    {
        for( std::vector<std::string>& lines : aPiece.logs )
        {
            for( std::string& text : lines )
                aScene.messages.push_back( std::move( text ) );
        }

        aPiece.logs = std::vector<std::vector<std::string>>();
    };

    auto write = [&]( const std::string& aText )
    {
        release( pieces[written++] );
        aStream.write( aText.data(), static_cast<std::streamsize>( aText.size() ) );
    };

    try
    {
        VRML_PARALLEL::FormatInOrder( pieces.size(), VRML_PARALLEL::Threads( aScene.options.parallel ),
                                      prepare, format, write );
    }
    catch( ... )
    {
        // what was said before the failure is still said
        for( ; written < pieces.size(); ++written )
            release( pieces[written] );

        throw;
    }
}
} // namespace


std::vector<BOARD_PLACEMENT> CollectPlacements( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions )
{
    std::vector<BOARD_PLACEMENT> placements;

    for( const auto& entry : *aBoard.GetComponents() )
    {
        const IDF3_COMPONENT* component = entry.second.get();
        const bool            unplaced = component->GetPlacement() == IDF3::STATUS_UNPLACED;

        if( unplaced && aOptions.unplaced == UNPLACED_PARTS::HIDE )
            continue;

        double            posX = 0.0;
        double            posY = 0.0;
        double            posA = 0.0;
        IDF3::BOARD_LAYER side = IDF3::LAYER_INVALID;

        component->GetPosition( posX, posY, posA, side );

        for( const auto& data : component->GetOutlineData() )
        {
            IDF3_COMP_OUTLINE* outline = data->GetPlacedOutline();

            if( !outline || HiddenAsFlat( outline->Thickness(), aOptions ) )
                continue;

            const OUTLINE_POSITION at = PlaceOutline( *data, posX, posY, posA );

            BOARD_PLACEMENT placement;
            placement.component = component;
            placement.refDes = entry.first;
            placement.outline = outline;
            placement.x = at.x;
            placement.y = at.y;
            placement.zOffset = at.z;
            placement.angle = at.angle;
            placement.bottom = side == IDF3::LAYER_BOTTOM;
            placement.unplaced = unplaced;
            placement.ghost = unplaced && aOptions.unplaced == UNPLACED_PARTS::GHOST;
            placements.push_back( std::move( placement ) );
        }
    }

    return placements;
}


std::string PlacementRangeFault( const BOARD_PLACEMENT& aPlacement, double aScale, double aZ1,
                                 double aZ2, VRML_LAYER* aLayer )
{
    return VrmlRangeFault( { { "x", aPlacement.x * aScale },
                             { "y", aPlacement.y * aScale },
                             { "z offset", aPlacement.zOffset * aScale },
                             { "rotation", aPlacement.angle },
                             { "top", aZ2 * aScale },
                             { "bottom", aZ1 * aScale } },
                           aLayer );
}

std::string PlacementFaultMessage( const BOARD_PLACEMENT& aPlacement, const std::string& aFault )
{
    return "Cannot draw outline '" + aPlacement.outline->GetOutlineKey() + "' of component '"
           + aPlacement.refDes + "': " + aFault + " is beyond what VRML can hold; skipping it";
}

void MakeComponents( IDF3_BOARD& aBoard, std::ostream& aStream, SCENE_CONTEXT& aScene )
{
    const bool                         compact = aScene.options.output == SCENE_OUTPUT::COMPACT;
    SOLID_RUN                          run( aBoard, aScene.options );
    const std::vector<BOARD_PLACEMENT> placements = CollectPlacements( aBoard, aScene.options );
    const double                       scale = run.scale;
    const double                       half = run.half;
    const SCENE_ADDITIONS*             additions = aScene.options.additions;
    VRML_MODEL_NAMES                   modelNames; // model geometry written under DEF

    auto prepare = [&]( std::size_t aIndex, SOLID_BLOCK& aSolid )
    {
        const BOARD_PLACEMENT&   placement = placements[aIndex];
        IDF3_COMP_OUTLINE* const outline = placement.outline;
        const std::string&       refDes = placement.refDes;
        const double             height = outline->Thickness();
        const double             x = placement.x;
        const double             y = placement.y;
        const double             zo = placement.zOffset;
        const double             a = placement.angle;
        const bool               bottom = placement.bottom;
        const SCENE_MODEL* const model =
                additions ? additions->Find( outline->GetGeomName(), outline->GetPartName() )
                          : nullptr;

        if( model )
            aSolid.model = PrepareVrmlModel( *model, placement, aScene, modelNames, scale,
                                             run.precision );

        if( aSolid.model )
        {
            if( additions->outline == MODEL_OUTLINE::REPLACE )
            {
                aSolid.outline = false;
                return true;
            }
        }

        // An outline kept beside its model is a ghost, so that the model shows through.
        VRML_SHAPE_REF* shape =
                GetColor( run.registry, outline->GetOutlineKey(), aScene,
                          aSolid.model ? PART_LOOK::GHOST : placement.Look() );

        // A shared shape is built once, in its own frame; a full placement every time.
        const bool fresh = !compact || !shape->written;
        bool       built = true;

        if( fresh )
            aSolid.layer = run.NewLayer();

        if( fresh && compact )
            built = PopulateVRML( *aSolid.layer, outline->GetOutlines(), BOARD_SIDE::TOP, scale,
                                  0.0, 0.0, 0.0 );
        else if( fresh )
            built = PopulateVRML( *aSolid.layer, outline->GetOutlines(),
                                  bottom ? BOARD_SIDE::BOTTOM : BOARD_SIDE::TOP, scale, x, y, a );

        // One unusable outline (a section without geometry, say) must not hide the rest.
        if( !built )
        {
            aScene.Say( "Cannot draw outline '" + outline->GetOutlineKey() + "' of component '"
                        + refDes + "'; skipping it" );
            return false;
        }

        // Heights before scaling; a shared shape stands on the board and its
        // placement carries the z offset and the flip.
        double z1 = half + zo;
        double z2 = half + zo + height;

        if( compact )
        {
            z1 = half;
            z2 = half + height;
        }
        else if( bottom )
        {
            z1 = -half - zo - height;
            z2 = -half - zo;
        }

        // A number VRML cannot hold would make the whole scene unreadable.
        const std::string fault =
                PlacementRangeFault( placement, scale, z1, z2, aSolid.layer.get() );

        if( !fault.empty() )
        {
            aScene.Say( PlacementFaultMessage( placement, fault ) );
            return false;
        }

        if( compact )
        {
            shape->tX = x * scale;
            shape->tY = y * scale;
            shape->tZ = zo * scale;
            shape->rotation = a * M_PI / 180.0;
        }

        shape->bottom = bottom;
        shape->nodeName = aScene.ClaimName(
                refDes, "component '" + refDes + "', geometry '" + outline->GetGeomName()
                                + "', part '" + outline->GetPartName() + "'"
                                + ( placement.unplaced ? ", unplaced" : "" )
                                + ( outline->IsStandIn() ? ", stand-in" : "" ) );

        // The stand-in block of a flat outline scales with the scene like every other length.
        aSolid.shape = *shape;
        aSolid.top = std::max( z1, z2 ) * scale;
        aSolid.bottom = std::min( z1, z2 ) * scale;
        aSolid.output = aScene.options.output;
        aSolid.blockHeight = 5.0 * scale;

        // As the writer will have it (the numbers it checks were checked
        // here): the shape's geometry is written, later placements reuse it.
        shape->written = true;
        return true;
    };

    writeSolids( aStream, placements.size(), run.precision, aScene, prepare );
}

void MakeOtherOutlines( IDF3_BOARD& aBoard, std::ostream& aStream, SCENE_CONTEXT& aScene )
{
    SOLID_RUN                   run( aBoard, aScene.options );
    std::vector<OTHER_OUTLINE*> outlines;

    for( const auto& entry : *aBoard.GetOtherOutlines() )
        outlines.push_back( entry.second.get() );

    auto prepare = [&]( std::size_t aIndex, SOLID_BLOCK& aSolid )
    {
        OTHER_OUTLINE* outline = outlines[aIndex];
        const double   height = outline->Thickness();

        if( HiddenAsFlat( height, aScene.options ) )
            return false;

        VRML_SHAPE_REF* shape = GetColor( run.registry, outline->GetOutlineIdentifier(), aScene );
        aSolid.layer = run.NewLayer();

        // Other outlines are never mirrored, even on the bottom side.
        if( !PopulateVRML( *aSolid.layer, outline->GetOutlines(), BOARD_SIDE::TOP, run.scale, 0.0,
                           0.0, 0.0 ) )
        {
            aScene.Say( "Cannot draw other outline '" + outline->GetOutlineIdentifier()
                        + "'; skipping it" );
            return false;
        }

        const bool bottom = outline->GetSide() == IDF3::LAYER_BOTTOM;
        double     z1 = run.half;
        double     z2 = run.half + height;

        if( bottom )
        {
            z1 = -run.half - height;
            z2 = -run.half;
        }

        const std::string fault = VrmlRangeFault(
                { { "top", z2 * run.scale }, { "bottom", z1 * run.scale } }, aSolid.layer.get() );

        if( !fault.empty() )
        {
            aScene.Say( "Cannot draw other outline '" + outline->GetOutlineIdentifier() + "': "
                        + fault + " is beyond what VRML can hold; skipping it" );
            return false;
        }

        shape->bottom = bottom;
        shape->nodeName = aScene.ClaimName( outline->GetOutlineIdentifier(),
                                            "other outline '" + outline->GetOutlineIdentifier()
                                                    + "'" );

        // Never shared: an other outline is drawn where it lies.
        aSolid.shape = *shape;
        aSolid.top = std::max( z1, z2 ) * run.scale;
        aSolid.bottom = std::min( z1, z2 ) * run.scale;
        aSolid.output = SCENE_OUTPUT::FULL;
        shape->written = true;
        return true;
    };

    writeSolids( aStream, outlines.size(), run.precision, aScene, prepare );
}


int PrecisionForScale( double aScale )
{
    if( aScale < 0.01 )
        return 8;

    if( aScale < 0.1 )
        return 7;

    if( aScale < 1.0 )
        return 6;

    if( aScale < 10.0 )
        return 5;

    return 4;
}


namespace
{
// The extent of every solid of the scene (model units): the board, each
// placed outline with its height, each other outline. Arcs count with their
// whole circle; numbers the scene cannot draw count not at all. Without a
// board outline, where the components stand.
struct SCENE_EXTENT
{
    bool   any = false;
    double lo[3] = { 0.0, 0.0, 0.0 };
    double hi[3] = { 0.0, 0.0, 0.0 };

    void Take( double aX, double aY, double aZ1, double aZ2 )
    {
        for( double v : { aX, aY, aZ1, aZ2 } )
        {
            if( !fitsVrmlFloat( v ) )
                return;
        }

        const double lo3[3] = { aX, aY, std::min( aZ1, aZ2 ) };
        const double hi3[3] = { aX, aY, std::max( aZ1, aZ2 ) };

        for( int c = 0; c < 3; ++c )
        {
            lo[c] = any ? std::min( lo[c], lo3[c] ) : lo3[c];
            hi[c] = any ? std::max( hi[c], hi3[c] ) : hi3[c];
        }

        any = true;
    }

    /// The loops' points moved as PopulateVRML moves them, standing from aZ1 to aZ2.
    void TakeLoops( const BOARD_OUTLINE::LOOPS& aLoops, BOARD_SIDE aSide, double aDX, double aDY,
                    double aAngle, double aZ1, double aZ2 )
    {
        const bool   bottom = aSide == BOARD_SIDE::BOTTOM;
        const double rot = ( bottom ? -aAngle : aAngle ) * M_PI / 180.0;
        const double c = std::cos( rot );
        const double s = std::sin( rot );

        auto take = [&]( double aX, double aY ) {
            const double x = bottom ? -aX : aX;
            Take( x * c - aY * s + aDX, x * s + aY * c + aDY, aZ1, aZ2 );
        };

        for( const auto& loop : aLoops )
        {
            if( !loop )
                continue;

            for( const IDF_EDGE* edge : *loop )
            {
                take( edge->start.x, edge->start.y );

                if( edge->angle != 0.0 )
                {
                    for( const double dx : { -edge->radius, edge->radius } )
                    {
                        for( const double dy : { -edge->radius, edge->radius } )
                            take( edge->centre.x + dx, edge->centre.y + dy );
                    }
                }
            }
        }
    }
};

SCENE_EXTENT sceneExtent( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions )
{
    SCENE_EXTENT extent;
    const double half = aBoard.GetBoardThickness() * 0.5;

    if( aBoard.GetBoardOutlinesSize() > 0 )
    {
        extent.TakeLoops( aBoard.GetBoardOutline()->GetOutlines(), BOARD_SIDE::TOP, 0.0, 0.0, 0.0,
                          -half, half );
    }

    if( !extent.any )
    {
        for( const auto& entry : *aBoard.GetComponents() )
        {
            double            x = 0.0, y = 0.0, a = 0.0;
            IDF3::BOARD_LAYER side = IDF3::LAYER_INVALID;
            entry.second->GetPosition( x, y, a, side );
            extent.Take( x, y, -half, half );
        }

        return extent;
    }

    for( const BOARD_PLACEMENT& p : CollectPlacements( aBoard, aOptions ) )
    {
        // a flat outline is drawn as a block of 5 mm
        double height = p.outline->Thickness();

        if( !( height >= ZERO_HEIGHT ) )
            height = 5.0;

        const double near = half + p.zOffset;
        const double far = near + height;
        extent.TakeLoops( p.outline->GetOutlines(), p.bottom ? BOARD_SIDE::BOTTOM : BOARD_SIDE::TOP,
                          p.x, p.y, p.angle, p.bottom ? -near : near, p.bottom ? -far : far );
    }

    for( const auto& entry : *aBoard.GetOtherOutlines() )
    {
        const OTHER_OUTLINE* outline = entry.second.get();
        const double         height = outline->Thickness();

        if( HiddenAsFlat( height, aOptions ) )
            continue;

        const bool bottom = outline->GetSide() == IDF3::LAYER_BOTTOM;
        extent.TakeLoops( outline->GetOutlines(), BOARD_SIDE::TOP, 0.0, 0.0, 0.0,
                          bottom ? -half - height : half, bottom ? -half : half + height );
    }

    return extent;
}

// Viewpoints that frame every solid of the scene: at an angle (the one a
// viewer opens with), from above and from below.
void writeViewpoints( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions, std::ostream& aStream )
{
    const double       scale = aBoard.GetUserScale();
    const SCENE_EXTENT extent = sceneExtent( aBoard, aOptions );
    const double       half = aBoard.GetBoardThickness() * 0.5;
    double             lo[3] = { 0.0, 0.0, -half };
    double             hi[3] = { 1.0, 1.0, half };

    if( extent.any )
    {
        std::copy( extent.lo, extent.lo + 3, lo );
        std::copy( extent.hi, extent.hi + 3, hi );
    }

    const double cx = 0.5 * ( lo[0] + hi[0] ) * scale;
    const double cy = 0.5 * ( lo[1] + hi[1] ) * scale;
    const double cz = 0.5 * ( lo[2] + hi[2] ) * scale;
    const double size = std::max( { hi[0] - lo[0], hi[1] - lo[1], 1.0 } ) * scale;

    // The default field of view is 45 degrees: the scene's larger side fills
    // it with a tenth to spare at this distance, beyond its top and bottom.
    const double fov = M_PI / 4.0;
    const double distance = 1.1 * 0.5 * size / std::tan( fov / 2.0 ) + ( hi[2] - lo[2] ) * scale;
    const double tilt = M_PI / 4.0;

    struct VIEW
    {
        const char* description;
        double      position[3];
        const char* orientation;
    };

    const VIEW views[] = {
        { "at an angle", { cx, cy - distance * std::sin( tilt ), cz + distance * std::cos( tilt ) },
          "1 0 0 0.785398" },
        { "from above", { cx, cy, cz + distance }, "0 0 1 0" },
        { "from below", { cx, cy, cz - distance }, "0 1 0 3.141593" },
    };

    // A scene so large that its views leave VRML's floats gets none.
    for( const VIEW& view : views )
    {
        if( !VrmlRangeFault( { { "x", view.position[0] },
                               { "y", view.position[1] },
                               { "z", view.position[2] } } )
                     .empty() )
            return;
    }

    aStream << std::setprecision( aBoard.GetUserPrecision() );

    for( const VIEW& view : views )
    {
        aStream << "Viewpoint {\n";
        aStream << "description \"" << view.description << "\"\n";
        aStream << "position " << view.position[0] << " " << view.position[1] << " "
                << view.position[2] << "\n";
        aStream << "orientation " << view.orientation << "\n";
        aStream << "}\n\n";
    }
}

// What each named node stands for, for a person reading or searching the file.
void writeNameTable( const SCENE_NAMES& aNames, std::ostream& aStream )
{
    aStream << "\nWorldInfo {\n";
    aStream << "    title \"names\"\n";
    aStream << "    info [\n";

    for( const SCENE_NAMES::ROW& row : aNames.Rows() )
        aStream << "        \"" << row.name << " = " << vrmlString( row.meaning ) << "\"\n";

    aStream << "    ]\n}\n";
}
} // namespace


bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream, const SCENE_OPTIONS& aOptions,
                 VRML_REPORT& aReport )
{
    aStream.imbue( std::locale::classic() );
    aStream.setf( std::ios::fixed, std::ios::floatfield );

    SCENE_CONTEXT scene;
    scene.options = aOptions;

    // What was said reaches the report however the scene ends.
    struct HAND_OVER
    {
        SCENE_CONTEXT& scene;
        VRML_REPORT&   report;
        ~HAND_OVER() { report.messages = std::move( scene.messages ); }
    } handOver{ scene, aReport };

    try
    {
        // A failed header shows as a failed stream, which the caller reports.
        WriteVRMLHeader( aBoard, aStream, aOptions );

        // A scene without its board is not written; the rest would be built in vain.
        if( !MakeBoard( aBoard, aStream, scene ) )
            return false;

        MakeComponents( aBoard, aStream, scene );
        MakeOtherOutlines( aBoard, aStream, scene );
        WriteVrmlAreas( aBoard, aStream, scene );
    }
    catch( const std::bad_alloc& )
    {
        // a block cut short would leave the text unreadable
        scene.said = nullptr;
        scene.Say( "Cannot build the scene: out of memory" );
        return false;
    }

    aStream << "]\n}\n";
    writeNameTable( scene.names, aStream );
    return true;
}

bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream, const SCENE_OPTIONS& aOptions )
{
    VRML_REPORT unheard;
    return WriteScene( aBoard, aStream, aOptions, unheard );
}
