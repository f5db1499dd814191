/*
 * The VRML scene of boardmesh: turning a board model into extruded solids
 * (MakeBoard, MakeComponents, MakeOtherOutlines with PopulateVRML and
 * AddSegment) and writing them as VRML 2.0 text (WriteVRMLHeader,
 * WriteTriangles, the colour table and the shape registry of GetColor).
 *
 * Every user-visible message is issued with wxLogMessage.
 */
#ifndef VRML_SCENE_H
#define VRML_SCENE_H

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include <wx/string.h>

#include "idf_outlines.h"

class IDF3_BOARD;
class VRML_LAYER;

/// Outlines lower than 1e-8 are not drawn (switch -z).
extern bool hideZeroHeight;

/// Each new outline key is logged with its VRML object name (switch -m).
extern bool showObjectMapping;

/// One shape of the scene: its colour, its VRML name and its current placement.
struct VRML_SHAPE_REF
{
    int         colourIndex = 0;
    std::string objectName;     // used with DEF and USE; empty for the board
    bool        written = false; // geometry already written (under DEF in compact mode)
    bool        bottom = false;  // current placement is on the bottom side
    double      tX = 0.0;        // translation of the current placement, scaled units
    double      tY = 0.0;
    double      tZ = 0.0;
    double      rotation = 0.0;  // about z, radians
};

/// Shape registry of one scene-building function, keyed by outline key or identifier.
using VRML_SHAPE_MAP = std::map<std::string, std::unique_ptr<VRML_SHAPE_REF>>;

/// Number of rows of the colour table.
constexpr int VRML_COLOUR_COUNT = 7;

struct VRML_COLOUR
{
    double diffuse[3];  // also the specular colour
    double emissive[3];
    double ambient;
    double transparency;
    double shininess;
};

/// Row aIndex of the colour table (indices outside 0..6 give row 0).
const VRML_COLOUR& GetColourRow( int aIndex );

/// Writes the file header, the world title and the opening of the top Transform.
bool WriteVRMLHeader( IDF3_BOARD& aBoard, std::ostream& aStream );

/**
 * The registry record of aKey, created with the next colour (2 to 6, cycling;
 * 1 for the default outline "NOGEOM_NOPART") and a new object name on first use.
 */
VRML_SHAPE_REF* GetColor( VRML_SHAPE_MAP& aRegistry, int& aColourCounter,
                          const std::string& aKey );

/**
 * Writes one Transform/Shape/IndexedFaceSet block for the tessellated layer.
 * In compact mode a named shape gets a placement and is defined once (DEF);
 * its later placements only refer to it (USE). A flat shared shape is drawn
 * as a block of aBlockHeight (5 model millimetres in the scene's scale).
 */
bool WriteTriangles( std::ostream& aStream, VRML_SHAPE_REF* aShape, VRML_LAYER* aLayer,
                     bool aPlanar, bool aTop, double aTopZ, double aBottomZ, int aPrecision,
                     bool aCompact, double aBlockHeight = 5.0 );

/// The board with its cut-outs and holes, extruded to its thickness about z = 0.
bool MakeBoard( IDF3_BOARD& aBoard, std::ostream& aStream );

/// Every placed outline of every component.
bool MakeComponents( IDF3_BOARD& aBoard, std::ostream& aStream, bool aCompact );

/// Every .OTHER_OUTLINE of the board.
bool MakeOtherOutlines( IDF3_BOARD& aBoard, std::ostream& aStream );

/// Output decimals by scale: smaller scales need more for the same model resolution.
int PrecisionForScale( double aScale );

/**
 * The whole scene on aStream: the stream gets the classic locale and fixed
 * notation, then the header, the board, the components, the other outlines
 * and the closing text. False when the board could not be drawn (or memory
 * ran out): the text is then no scene to keep, and the reason has been logged.
 */
bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream, bool aCompact );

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
                            VRML_LAYER* aLayer = nullptr, size_t aFirstPoint = 0 );

/**
 * One contour per loop: mirrored in x on the bottom side, rotated by aAngle
 * degrees (its negation on the bottom side), moved by (aDX, aDY), all scaled by aScale.
 */
bool PopulateVRML( VRML_LAYER& aLayer, const BOARD_OUTLINE::LOOPS& aLoops, bool aBottom,
                   double aScale, double aDX, double aDY, double aAngle );

/**
 * A narrow text (a diagnostic or a name from a file) as a wxString: through
 * the C library's multibyte conversion, falling back to UTF-8 and then to
 * single bytes so that no text is silently lost.
 */
wxString NarrowToWx( const std::string& aText );

/// Adds the points of one (already transformed) edge to contour aContour.
bool AddSegment( VRML_LAYER& aLayer, const IDF_EDGE* aEdge, int aContour, int aEdgeIndex );

#endif // VRML_SCENE_H
