/*
 * What the STEP and glTF writers of boardmesh share with each other and with
 * the VRML scene: the output format picked by a file name, the export options,
 * the other outlines and the holes as the exports draw them, and the colours.
 * The component outlines and the holes come in the scene's order, from its
 * own CollectPlacements and VisitBoardHoles.
 */
#ifndef BOARD_EXPORT_H
#define BOARD_EXPORT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vrml_scene.h"

class IDF3_BOARD;
class IDF_DRILL_DATA;
class OTHER_OUTLINE;

enum class OUTPUT_FORMAT
{
    VRML, // .wrl
    STEP, // .step, .stp
    GLB,  // .glb, binary glTF 2.0
    GLTF, // .gltf, glTF 2.0 JSON with the buffer embedded
    STL   // .stl, binary STL
};

/// The format named by aFileName's extension (letter case ignored); false for any other.
bool OutputFormatFromName( const std::string& aFileName, OUTPUT_FORMAT& aFormat );

/// The scene's options (unplaced parts, outlines of no height, threads), and the exports' own.
struct EXPORT_OPTIONS : SCENE_OPTIONS
{
    /// Holes of a smaller diameter (model units) are left out of the board solid.
    double minHoleDiameter = 0.0;

    /// With holes left out by size: the scene also keeps the board with every
    /// hole (BOARD_SCENE::everyHole), for an output that leaves none out.
    bool boardWithEveryHole = false;

    /// Told how far a writer has come in its phase ("STEP: board", 0 to 1); may be empty.
    std::function<void( const char* aPhase, double aFraction )> progress;
};

/// A writer's progress through one phase, told to the hook at most once per percent.
class PHASE_PROGRESS
{
public:
    using HOOK = std::function<void( const char* aPhase, double aFraction )>;

    PHASE_PROGRESS( const HOOK& aHook, const char* aPhase ) : m_hook( aHook ), m_phase( aPhase ) {}

    void operator()( double aFraction )
    {
        const int percent = static_cast<int>( aFraction * 100.0 );

        if( m_hook && percent != m_percent )
        {
            m_percent = percent;
            m_hook( m_phase, aFraction );
        }
    }

private:
    const HOOK& m_hook;
    const char* m_phase;
    int         m_percent = -1;
};

/// Hands aUse the board's holes and its components' holes in scene order, those below
/// aMinDiameter left out; returns how many were left out.
std::size_t ForEachBoardHole( IDF3_BOARD& aBoard, double aMinDiameter,
                              const std::function<void( const IDF_DRILL_DATA& )>& aUse );

/// The board's holes and its components' holes in scene order, those below aMinDiameter left out.
std::vector<const IDF_DRILL_DATA*> CollectBoardHoles( IDF3_BOARD& aBoard, double aMinDiameter,
                                                      std::size_t& aLeftOut );

/// A solid's look, as the scene draws it.
struct EXPORT_COLOUR
{
    double rgb[3] = { 0.0, 0.0, 0.0 }; // diffuse
    double emissive[3] = { 0.0, 0.0, 0.0 };
    double ambient = 0.9;
    double transparency = 0.0;
    double shininess = 0.0;
};

/// A display (sRGB) colour value, 0 to 1, as the linear light value it stands for.
double SrgbToLinear( double aValue );

/// A row of the colour table as a scene colour, and a scene colour as the
/// material VRML writes: the same values, field for field.
EXPORT_COLOUR ColourOfMaterial( const VRML_COLOUR& aMaterial );
VRML_COLOUR   MaterialOfColour( const EXPORT_COLOUR& aColour );

/**
 * The colours of one export, given as the scene gives them: the board's row,
 * red for the default outline and for flat stand-in blocks, and every other
 * key's own colour from the scene's palette. Keys must be asked for in the
 * scene's order (component outlines, then other outlines) to get its colours.
 */
class EXPORT_COLOURS
{
public:
    EXPORT_COLOUR Board() const { return ColourOfMaterial( GetColourRow( COLOUR_BOARD ) ); }
    EXPORT_COLOUR Block() const { return ColourOfMaterial( GetColourRow( COLOUR_DEFAULT ) ); }
    EXPORT_COLOUR Of( const std::string& aKey, PART_LOOK aLook = PART_LOOK::PLACED );

private:
    SCENE_PALETTE m_palette;
};

/// One of the board's other outlines as the exports draw it.
struct OTHER_PLACEMENT
{
    OTHER_OUTLINE* outline = nullptr;
    std::string    id;
    double         height = 0.0; // model units
    bool           bottom = false;
    EXPORT_COLOUR  colour;

    /// Where the solid stands (model units): on the top surface, or hanging below the bottom.
    double Low( double aHalfThickness ) const { return bottom ? -aHalfThickness - height : aHalfThickness; }
    double High( double aHalfThickness ) const { return bottom ? -aHalfThickness : aHalfThickness + height; }
};

/// The board's other outlines in scene order, those of no height left out when the scene hides
/// them; their colours are taken from aColours in that order.
std::vector<OTHER_PLACEMENT> CollectOtherOutlines( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions,
                                                   EXPORT_COLOURS& aColours );

#endif // BOARD_EXPORT_H
