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
#include <ostream>


#include "idf_parser.h"
#include "planar_contours.h"

namespace
{
const char* const DEFAULT_OUTLINE_KEY = "NOGEOM_NOPART";

const VRML_COLOUR colourTable[VRML_COLOUR_COUNT] = {
    { { 0.0, 0.82, 0.247 }, { 0.0, 0.0, 0.0 }, 0.9, 0.0, 0.1 },     // board
    { { 1.0, 0.0, 0.0 }, { 1.0, 0.0, 0.0 }, 0.9, 0.0, 0.1 },        // default / zero height
};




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
std::string pointRangeFault( PLANAR_LAYER& aLayer, size_t aFirst )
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

bool FitsVrmlFloat( double aValue )
{
    return fitsVrmlFloat( aValue );
}

std::string VrmlRangeFault( std::initializer_list<VRML_NUMBER> aNumbers, PLANAR_LAYER* aLayer,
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

void SetSolidWindings( PLANAR_LAYER& aLayer )
{
    const int count = static_cast<int>( aLayer.ContourCount() );

    if( count < 1 )
        return;

    aLayer.EnsureWinding( 0, CONTOUR_KIND::SOLID );

    for( int k = count - 1; k > 0; --k )
        aLayer.EnsureWinding( k, CONTOUR_KIND::HOLE );
}

void SetupSceneLayer( PLANAR_LAYER& aLayer, double aScale, int aPrecision,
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
    if( aShape.material )
        return *aShape.material;

    VRML_COLOUR colour = GetColourRow( aShape.colourIndex );

    if( aShape.colourIndex == COLOUR_KEYED )
    {
        colour = GetColourRow( COLOUR_BOARD );
        std::copy( aShape.rgb, aShape.rgb + 3, colour.diffuse );
    }

    colour.transparency = std::max( colour.transparency, aShape.transparency );
    return colour;
}

bool AddSegment( PLANAR_LAYER& aLayer, const IDF_EDGE* aEdge, int aContour, int aEdgeIndex )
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

bool PopulateVRML( PLANAR_LAYER& aLayer, const IDF_OUTLINE& aLoop, BOARD_SIDE aSide, double aScale,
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

bool PopulateVRML( PLANAR_LAYER& aLayer, const BOARD_OUTLINE::LOOPS& aLoops, BOARD_SIDE aSide,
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
                      PLANAR_LAYER& aLayer, BOARD_HOLES& aHoles, std::string& aRefusal )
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
        PLANAR_LAYER&  layer = aLayer;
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
                                 double aZ2, PLANAR_LAYER* aLayer )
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


