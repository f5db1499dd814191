/*
 * Picks an output format from a file name, gathers the holes and other outlines that the exports
 * draw, and converts colours between the VRML material and the export form. Collecting holes is
 * built on visiting them, so both give the same order and the same count of holes left out.
 * Colours come from the palette inside EXPORT_COLOURS, whose answers depend on the order of the
 * requests.
 */
#include "board_export.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "idf_parser.h"

bool OutputFormatFromName( const std::string& aFileName, OUTPUT_FORMAT& aFormat )
{
    // The dot counts only within the last path part: in "out.d/board" it is at 3 and the slash at
    // 5, so there is no extension.
    const std::string::size_type slash = aFileName.rfind( '/' );
    const std::string::size_type dot = aFileName.rfind( '.' );

    // ".step" alone is a hidden file without an extension.
    if( dot == std::string::npos || ( slash != std::string::npos && dot < slash )
        || dot == ( slash == std::string::npos ? 0 : slash + 1 ) )
    {
        return false;
    }

    // A name ending in a dot gets here with an empty extension, which matches nothing below.
    std::string ext = aFileName.substr( dot + 1 );
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform( ext.begin(), ext.end(), ext.begin(),
                    []( unsigned char c ) { return static_cast<char>( std::tolower( c ) ); } );

    // aFormat is written only on a match; on false the caller's value stays.
    if( ext == "wrl" )
        aFormat = OUTPUT_FORMAT::VRML;
    else if( ext == "step" || ext == "stp" )
        aFormat = OUTPUT_FORMAT::STEP;
    else if( ext == "glb" )
        aFormat = OUTPUT_FORMAT::GLB;
    else if( ext == "gltf" )
        aFormat = OUTPUT_FORMAT::GLTF;
    else if( ext == "stl" )
        aFormat = OUTPUT_FORMAT::STL;
    else
        return false;

    return true;
}

std::vector<OTHER_PLACEMENT> CollectOtherOutlines( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions,
                                                   EXPORT_COLOURS& aColours )
{
    std::vector<OTHER_PLACEMENT> others;

    for( const auto& entry : *aBoard.GetOtherOutlines() )
    {
        OTHER_OUTLINE* outline = entry.second.get();
        const double   height = outline->Thickness();

        if( HiddenAsFlat( height, aOptions ) )
            continue;

        OTHER_PLACEMENT other;
        other.outline = outline;
        other.id = outline->GetOutlineIdentifier();
        other.height = height;
        other.bottom = outline->GetSide() == IDF3::LAYER_BOTTOM;
        // Asked for only after hidden outlines are passed over, so those take no colour from the
        // palette.
        other.colour = aColours.Of( other.id );
        others.push_back( std::move( other ) );
    }

    return others;
}

std::size_t ForEachBoardHole( IDF3_BOARD& aBoard, double aMinDiameter,
                              const std::function<void( const IDF_DRILL_DATA& )>& aUse )
{
    std::size_t leftOut = 0;

    VisitBoardHoles( aBoard, [&]( const IDF_DRILL_DATA& aDrill, const std::string* ) {
        // A hole of exactly the minimum is kept: with 0.3, one of 0.3 is used and one of 0.29 is
        // counted.
        if( aDrill.Diameter() < aMinDiameter )
            ++leftOut;
        else
            aUse( aDrill );

        return true;
    } );

    return leftOut;
}

std::vector<const IDF_DRILL_DATA*> CollectBoardHoles( IDF3_BOARD& aBoard, double aMinDiameter,
                                                      std::size_t& aLeftOut )
{
    std::vector<const IDF_DRILL_DATA*> holes;
    // Only addresses are stored, so the list is good only while the visited drills stay where they
    // are.
    aLeftOut = ForEachBoardHole( aBoard, aMinDiameter,
                                 [&holes]( const IDF_DRILL_DATA& aDrill ) { holes.push_back( &aDrill ); } );
    return holes;
}

// The curve is linear near black and a power above: 0.5 gives about 0.214.
double SrgbToLinear( double aValue )
{
    // The sRGB transfer function (IEC 61966-2-1), inverted.
    return aValue <= 0.04045 ? aValue / 12.92 : std::pow( ( aValue + 0.055 ) / 1.055, 2.4 );
}

EXPORT_COLOUR ColourOfMaterial( const VRML_COLOUR& aMaterial )
{
    EXPORT_COLOUR colour;
    std::copy( aMaterial.diffuse, aMaterial.diffuse + 3, colour.rgb );
    std::copy( aMaterial.emissive, aMaterial.emissive + 3, colour.emissive );
    colour.ambient = aMaterial.ambient;
    colour.transparency = aMaterial.transparency;
    colour.shininess = aMaterial.shininess;
    return colour;
}

VRML_COLOUR MaterialOfColour( const EXPORT_COLOUR& aColour )
{
    VRML_COLOUR material{};
    std::copy( aColour.rgb, aColour.rgb + 3, material.diffuse );
    std::copy( aColour.emissive, aColour.emissive + 3, material.emissive );
    material.ambient = aColour.ambient;
    material.transparency = aColour.transparency;
    material.shininess = aColour.shininess;
    return material;
}

EXPORT_COLOUR EXPORT_COLOURS::Of( const std::string& aKey, PART_LOOK aLook )
{
    // The scene's look, without taking a scene object name.
    VRML_SHAPE_REF shape;
    SetLook( shape, aKey, m_palette, aLook );
    return ColourOfMaterial( ShapeMaterial( shape ) );
}
