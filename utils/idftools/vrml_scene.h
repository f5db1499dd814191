/*
 * The pieces of boardmesh's scene: the options, the outlines' loops turned
 * into contours (PopulateVRML, AddSegment), the board's layer
 * (BuildBoardLayer), the placements and the colours that the board scene
 * (board_scene.h) is built with, and the numeric guards it applies.
 *
 * Nothing here logs: what there is to tell the user comes back as messages,
 * in the order it happened, for the program to log.
 */
#ifndef VRML_SCENE_H
#define VRML_SCENE_H

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <ostream>
#include <streambuf>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/string.h>

#include "idf_outlines.h"
#include "parallel_work.h"

class IDF3_BOARD;
class IDF3_COMPONENT;
class IDF3_COMP_OUTLINE;
class IDF3_COMP_OUTLINE_DATA;
class IDF_DRILL_DATA;
class PLANAR_LAYER;

/// A stream that takes any text and keeps none: the scene of a check, and the
/// layer writers' target once the real stream has failed.
class NULL_STREAM : public std::ostream
{
public:
    NULL_STREAM() : std::ostream( &m_buffer ) {}

private:
    class BUFFER : public std::streambuf
    {
    protected:
        int_type        overflow( int_type aChar ) override { return traits_type::not_eof( aChar ); }
        std::streamsize xsputn( const char*, std::streamsize aCount ) override { return aCount; }
    };

    BUFFER m_buffer;
};

/// What the scene shows and how it is written.
enum class SCENE_OUTPUT
{
    COMPACT, ///< each outline's shape defined once (DEF) and reused (USE)
    FULL     ///< every placement with its own geometry in board coordinates
};

/// How components whose placement status is UNPLACED are drawn.
enum class UNPLACED_PARTS
{
    HIDE,  ///< not at all
    SHOW,  ///< like every other part
    GHOST  ///< half transparent
};

/// Which tessellation the solids get; both give closed solids.
enum class TESSELLATION
{
    FAST,   ///< from the nesting of the contours, the general passes where that declines
    GENERAL ///< the general passes only
};

struct SCENE_ADDITIONS;

struct SCENE_OPTIONS
{
    SCENE_OUTPUT     output = SCENE_OUTPUT::COMPACT;
    UNPLACED_PARTS   unplaced = UNPLACED_PARTS::SHOW;
    PARALLEL_OPTIONS parallel; ///< threads for the board layer; the bytes do not depend on them
    TESSELLATION     engine = TESSELLATION::FAST;
    bool             hideZeroHeight = false;    ///< outlines lower than 1e-8 are not drawn (-z)
    bool             showObjectMapping = false; ///< each new name is logged with its meaning (-m)
    const SCENE_ADDITIONS* additions = nullptr; ///< models and areas (scene_models.h); null: none
};

/// Outlines lower than this (model units) have no height (see hideZeroHeight).
constexpr double ZERO_HEIGHT = 1e-8;

/// Whether an outline of aHeight is left out of the scene and the exports.
inline bool HiddenAsFlat( double aHeight, const SCENE_OPTIONS& aOptions )
{
    return aHeight < ZERO_HEIGHT && aOptions.hideZeroHeight;
}

/// The keyword of an --unplaced mode, and back; false for an unknown word.
const char* UnplacedKeyword( UNPLACED_PARTS aMode );
bool        ParseUnplaced( const std::string& aWord, UNPLACED_PARTS& aMode );

/// How a component's outline is drawn.
enum class PART_LOOK
{
    PLACED, ///< in its outline's colour
    GHOST   ///< an unplaced part: the same colour, half transparent, a shape of its own
};

/// Colour index of the board, of the default and flat outlines, and of an outline's own colour.
constexpr int COLOUR_BOARD = 0;
constexpr int COLOUR_DEFAULT = 1;
constexpr int COLOUR_KEYED = 2;

struct VRML_COLOUR
{
    double diffuse[3];  // also the specular colour
    double emissive[3];
    double ambient;
    double transparency;
    double shininess;
};

/// One shape of the scene: its colour, its VRML name and its current placement.
struct VRML_SHAPE_REF
{
    std::optional<VRML_COLOUR> material; // when set, drawn with it: no colour row
    int         colourIndex = COLOUR_BOARD;
    double      rgb[3] = { 0.0, 0.0, 0.0 }; // the outline's own colour (COLOUR_KEYED)
    double      transparency = 0.0;
    std::string objectName;      // the shape's name, used with DEF and USE; empty for the board
    std::string nodeName;        // the DEF name of the current placement's node; empty: none
    bool        written = false; // geometry already written (under DEF in compact mode)
    bool        bottom = false;  // current placement is on the bottom side
    double      tX = 0.0;        // translation of the current placement, scaled units
    double      tY = 0.0;
    double      tZ = 0.0;
    double      rotation = 0.0;  // about z, radians
};

/// Number of rows of the colour table (the board, the default outline).
constexpr int VRML_COLOUR_COUNT = 2;


/// Row aIndex of the colour table (indices outside it give row 0).
const VRML_COLOUR& GetColourRow( int aIndex );

/**
 * The colour of an outline, from its key alone: the same in every run and on
 * every machine, spread in hue and lightness, never the board's green nor the
 * red of the default outline.
 */
void KeyColour( const std::string& aKey, double aRgb[3], unsigned aSalt = 0 );

/**
 * The colours of one scene: each key's colour from KeyColour, unless that
 * comes too near a colour the scene already has; then the key's next salted
 * colours are tried and the one farthest from the others is taken. The same
 * board gives the same colours in every run.
 */
class SCENE_PALETTE
{
public:
    const std::array<double, 3>& ColourOf( const std::string& aKey );

    /// Colours nearer than this (in RGB, 0 to 1 each) are hard to tell apart.
    static constexpr double MIN_DISTANCE = 0.15;

private:
    std::map<std::string, std::array<double, 3>> m_byKey;
};

/**
 * The look of an outline of aKey: red for the default outline "NOGEOM_NOPART",
 * else the key's colour from the scene's palette; a ghost is half transparent.
 * The scene and the exports draw every outline so.
 */
void SetLook( VRML_SHAPE_REF& aShape, const std::string& aKey, SCENE_PALETTE& aPalette,
              PART_LOOK aLook );

/// The material aShape is drawn with: its row of the colour table, with its own colour.
VRML_COLOUR ShapeMaterial( const VRML_SHAPE_REF& aShape );

/**
 * aVisit( drill, refDes ) for every drilled hole of the board in scene order:
 * the board's own (refDes null), then each component's (its reference
 * designator). Stops at the first visit that returns false, and is false then.
 */
bool VisitBoardHoles( IDF3_BOARD& aBoard,
                      const std::function<bool( const IDF_DRILL_DATA&, const std::string* )>& aVisit );

/// One drilled hole of the board solid (scene units).
struct SCENE_HOLE
{
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
};

/// The holes of the board solid, in scene order, and how many were left out by size.
struct BOARD_HOLES
{
    std::vector<SCENE_HOLE> drilled;
    std::size_t             leftOut = 0;
};

/**
 * The board's outline, cut-outs and holes in aLayer (holes of a diameter below
 * aMinHoleDiameter left out and counted), tessellated. False, with the
 * sentence that tells the user why in aRefusal, when the board cannot be
 * drawn: no outline, a loop or hole that cannot be drawn or that single
 * precision cannot hold, a hole that covers the whole board, a tessellation
 * that fails, or memory running out.
 */
bool BuildBoardLayer( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions, double aMinHoleDiameter,
                      PLANAR_LAYER& aLayer, BOARD_HOLES& aHoles, std::string& aRefusal );

/// Where one of a component's outlines goes (model units, degrees).
struct OUTLINE_POSITION
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0; // above the board's surface
    double angle = 0.0;
};

/// The outline's offsets added to the component's position: they run along the board's axes,
/// not turned by the component's rotation.
OUTLINE_POSITION PlaceOutline( const IDF3_COMP_OUTLINE_DATA& aData, double aPosX, double aPosY,
                               double aPosA );

/// One outline placed for one component, where the scene and the exports draw it.
struct BOARD_PLACEMENT
{
    const IDF3_COMPONENT* component = nullptr;
    std::string           refDes;
    IDF3_COMP_OUTLINE*    outline = nullptr;
    double                x = 0.0;      // model units, offsets added unrotated
    double                y = 0.0;
    double                zOffset = 0.0;
    double                angle = 0.0;  // degrees
    bool                  bottom = false;
    bool                  unplaced = false; // placement status UNPLACED
    bool                  ghost = false;    // an unplaced part drawn half transparent

    PART_LOOK Look() const { return ghost ? PART_LOOK::GHOST : PART_LOOK::PLACED; }
};

/**
 * Every placed outline in scene order; outlines hidden as flat, missing
 * outlines and, when so asked, unplaced parts are left out.
 */
std::vector<BOARD_PLACEMENT> CollectPlacements( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions );

/**
 * The first number of aPlacement standing between heights aZ1 and aZ2 (model
 * units), or of aLayer's points, that single precision cannot hold,
 * described; empty when all fit.
 */
std::string PlacementRangeFault( const BOARD_PLACEMENT& aPlacement, double aScale, double aZ1,
                                 double aZ2, PLANAR_LAYER* aLayer );

/// The sentence that skips aPlacement for aFault (of PlacementRangeFault).
std::string PlacementFaultMessage( const BOARD_PLACEMENT& aPlacement, const std::string& aFault );

/// Output decimals by scale: smaller scales need more for the same model resolution.
int PrecisionForScale( double aScale );

/// Whether VRML's single-precision fields hold aValue (|v| below 3.4e38, finite).
bool FitsVrmlFloat( double aValue );

/// A number about to be written, named for a message.
struct VRML_NUMBER
{
    const char* name;
    double      value;
};

/**
 * The first number that VRML's single-precision fields cannot hold (|v| at
 * or beyond 3.4e38, infinite or not a number), described for a message
 * ("rotation 1e+308", "point (3.5e+38, 0)"): of aNumbers, then of the points
 * of aLayer from position aFirstPoint on. Empty when everything fits.
 */
std::string VrmlRangeFault( std::initializer_list<VRML_NUMBER> aNumbers,
                            PLANAR_LAYER* aLayer = nullptr, size_t aFirstPoint = 0 );

/// The side of the board an outline is placed on.
enum class BOARD_SIDE
{
    TOP,
    BOTTOM ///< seen through the board: mirrored in x
};

/**
 * One contour per loop: mirrored in x on the bottom side, rotated by aAngle
 * degrees (its negation on the bottom side), moved by (aDX, aDY), all scaled by aScale.
 */
bool PopulateVRML( PLANAR_LAYER& aLayer, const BOARD_OUTLINE::LOOPS& aLoops, BOARD_SIDE aSide,
                   double aScale, double aDX, double aDY, double aAngle );

/// The contour of one loop, placed as above.
bool PopulateVRML( PLANAR_LAYER& aLayer, const IDF_OUTLINE& aLoop, BOARD_SIDE aSide, double aScale,
                   double aDX, double aDY, double aAngle );

/**
 * A narrow text (a diagnostic or a name from a file) as a wxString: through
 * the C library's multibyte conversion, falling back to UTF-8 and then to
 * single bytes so that no text is silently lost.
 */
wxString NarrowToWx( const std::string& aText );

/// Makes the first contour counter-clockwise (the solid) and every later one clockwise (cut-outs).
void SetSolidWindings( PLANAR_LAYER& aLayer );

/// Arc limits, output decimals and tessellation of a layer, set up as the scene's own layers are.
void SetupSceneLayer( PLANAR_LAYER& aLayer, double aScale, int aPrecision,
                      const SCENE_OPTIONS& aOptions = SCENE_OPTIONS() );

/// Adds the points of one (already transformed) edge to contour aContour.
bool AddSegment( PLANAR_LAYER& aLayer, const IDF_EDGE* aEdge, int aContour, int aEdgeIndex );

#endif // VRML_SCENE_H
