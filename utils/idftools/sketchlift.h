/*
 * The DXF-to-IDF converter: collects the lines, arcs, circles, polylines,
 * ellipses and splines of a drawing (parsed by dxflib) as edges, finds the
 * loops they form, and writes the chosen loop as IDF component outline
 * records.
 */
#ifndef SKETCHLIFT_H
#define SKETCHLIFT_H

#include <array>
#include <iosfwd>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dl_creationadapter.h>

#include "console_dialog.h"
#include "idf_common.h"

/// Which of the drawing's loops becomes the outline.
enum class LOOP_CHOICE
{
    LEFTMOST, ///< the loop through the leftmost edge (open chains closed by a straight edge);
              ///< where edges meet or cross, the outer boundary of the part holding it
    OUTER     ///< the closed loop of largest enclosed area; where edges meet or cross, the
              ///< outer boundary of the part of largest area
};

/// Whether the entities of blocks placed by INSERT are taken.
enum class BLOCKS
{
    EXPAND, ///< each INSERT adds its block's entities, placed, scaled, turned and repeated
    IGNORE  ///< INSERT entities are ignored (counted as such)
};

/// Which point of the drawing becomes the outline's origin.
struct SKETCHLIFT_ORIGIN
{
    enum class MODE
    {
        KEEP,       ///< the drawing's own origin
        CENTRE,     ///< the centre of the outline's box
        LOWER_LEFT, ///< the lower left corner of the outline's box
        POINT       ///< the point (x, y), in drawing units
    };

    MODE   mode = MODE::KEEP;
    double x = 0.0;
    double y = 0.0;
};

/// The unit the outline file is written in.
enum class OUTPUT_UNIT
{
    MM,
    INCH
};

/// One loop the drawing's edges form, in the converter's units.
struct SKETCHLIFT_LOOP
{
    std::vector<IDF_EDGE> edges;
    bool                  chordClosed = false; ///< an open chain, closed by its last (straight) edge
    double                area = 0.0;          ///< enclosed area, always positive
    bool                  noArea = false;      ///< encloses nothing at the written resolution
};

/// Whether the file made from the loop was written after all.
enum class WRITE_RESULT
{
    WRITTEN,
    FAILED
};

class SKETCHLIFT : public DL_CreationAdapter
{
public:
    SKETCHLIFT() = default;
    ~SKETCHLIFT() override;

    SKETCHLIFT( const SKETCHLIFT& ) = delete;
    SKETCHLIFT& operator=( const SKETCHLIFT& ) = delete;

    /**
     * Parses aFileName with dxflib; false when the file could not be read
     * or is no regular file (a directory, a device, a pipe).
     * A file whose vertex, knot or point counts are more than its size can
     * hold is refused (with a message on the standard error stream) before
     * dxflib allocates for them.
     */
    bool ReadDxfFile( const std::string& aFileName );

    /// Why the last ReadDxfFile returned false ("not a DXF file: ..."), or empty.
    const std::string& ReadError() const { return readError; }

    /**
     * The layers given to SetLayers that the drawing has neither in its
     * layer table nor on an entity, as one message listing the drawing's
     * layers with their entity counts; empty when all exist. Valid after
     * ReadDxfFile.
     */
    std::string UnknownLayers() const;

    void SetBlocks( BLOCKS aBlocks ) { blocks = aBlocks; }

    /// With a point (drawing units), the outline is the smallest face holding it.
    void SetPick( const std::optional<IDF_COORD>& aPoint ) { pick = aPoint; }

    void SetOrigin( const SKETCHLIFT_ORIGIN& aOrigin ) { origin = aOrigin; }

    /// Only entities on these layers are taken (all layers when empty).
    void SetLayers( const std::vector<std::string>& aLayers );

    void SetLoopChoice( LOOP_CHOICE aChoice ) { loopChoice = aChoice; }

    /**
     * The unit the outline will be written in; curves are approximated
     * within 0.001 of that unit. Set it before reading.
     */
    void SetOutputUnit( OUTPUT_UNIT aUnit ) { outputUnit = aUnit; }

    /**
     * Chooses the loop to write, and writes its records to aFile, in
     * thousandths of an inch when aInch is set, else in millimetres.
     * Returns true when records were written. Throws IDF_ERROR when a number
     * cannot be written (nothing is written to aFile then). A loop closed
     * across a gap is noted on the standard error stream.
     */
    bool WriteLoopRecords( std::ostream& aFile, bool aInch );

    /**
     * One line (without its line end) on what the drawing held and what
     * became of it: entities used and ignored by kind, loops found, the loop
     * written and why, and the unit assumed. Valid after WriteLoopRecords.
     */
    std::string Summary( bool aInch, WRITE_RESULT aWritten = WRITE_RESULT::WRITTEN ) const;

    const std::list<IDF_EDGE*>& GetEdgePool() const { return edgePool; }
    double GetUnitScale() const { return unitScale; }

    /// True when the drawing declared a length unit, so coordinates are millimetres.
    bool HasDeclaredUnit() const { return unitDeclared; }

    /// Every loop the last WriteLoopRecords found, the leftmost rule's first.
    const std::vector<SKETCHLIFT_LOOP>& GetLoops() const { return loops; }

    /// The index in GetLoops() of the loop written, or -1.
    int GetChosen() const { return chosen; }

    /**
     * aValue (inches) in whole thousandths, truncated towards zero; false
     * when that number does not fit an int.
     */
    static bool ToThousandths( double aValue, int& aResult );

    // dxflib callbacks
    void addLayer( const DL_LayerData& aData ) override;
    void addLine( const DL_LineData& aData ) override;
    void addArc( const DL_ArcData& aData ) override;
    void addCircle( const DL_CircleData& aData ) override;
    void addEllipse( const DL_EllipseData& aData ) override;
    void addPolyline( const DL_PolylineData& aData ) override;
    void addVertex( const DL_VertexData& aData ) override;
    void addSpline( const DL_SplineData& aData ) override;
    void addControlPoint( const DL_ControlPointData& aData ) override;
    void addFitPoint( const DL_FitPointData& aData ) override;
    void addKnot( const DL_KnotData& aData ) override;
    void endEntity() override;
    void addBlock( const DL_BlockData& aData ) override;
    void addInsert( const DL_InsertData& aData ) override;
    void endBlock() override;
    void setVariableInt( const std::string& aKey, int aValue, int aCode ) override;
    void processCodeValuePair( unsigned int aCode, const std::string& aValue ) override;

private:
    /// The plane an entity is drawn in, mapped onto the drawing's XY plane.
    struct PLANE
    {
        double ax[2] = { 1.0, 0.0 }; // the plane's x axis, projected
        double ay[2] = { 0.0, 1.0 }; // the plane's y axis, projected
        double origin[2] = { 0.0, 0.0 };
        bool   similar = true;       // a rotation or reflection: circles stay circles
        bool   reflected = false;

        IDF_COORD Map( double aX, double aY ) const;
    };

    /// The plane of the current entity (arbitrary axis algorithm), at height aZ.
    PLANE currentPlane( double aZ );

    /// False (and the entity counted as ignored, with its reason) when the
    /// current entity is not to be taken.
    bool takeEntity( const std::string& aKind );

    /// Counts an entity of aKind as used when it added edges since aPoolSize;
    /// an entity with a number that is not finite or a radius below the
    /// resolution is refused whole (its edges taken back).
    void countUsed( const std::string& aKind, size_t aPoolSize );

    /// Counts aKind as ignored for aReason (entities of blocks are counted where they are placed).
    void skip( const std::string& aReason, const std::string& aKind );

    /// The edges collected now: the pool, or the entity of the block being read.
    size_t collected() const;

    /// Adds the entities of the placed blocks to the pool.
    void expandInserts();

    /// The loop of the leftmost, outer or picked rule, from the arrangement's faces.
    void chooseFromFaces( const std::vector<IDF_EDGE>& aEdges, size_t aLeftmost );

    /// Whether aLoop encloses nothing at the written resolution.
    bool hasNoArea( const SKETCHLIFT_LOOP& aLoop ) const;

    /// The resolution of the written numbers, in pool units.
    double resolution() const;

    /// The name of the entity dxflib reports now, as the drawing spells it.
    std::string kindOf( const char* aDefault ) const;

    static bool isCounterClockwise( const SKETCHLIFT_LOOP& aLoop );

    /// False (and the entity counted as ignored) when the drawing's curves
    /// would take more than their budget of points.
    bool spendCurvePoints( size_t aPoints, const std::string& aKind );

    bool addEdge( IDF_EDGE* aEdge );
    void addLineEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd );
    void addBulgeEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd, double aBulge );

    /// An arc of aPlane, centre and radius in its coordinates, angles in degrees.
    void addPlaneArc( const PLANE& aPlane, double aCx, double aCy, double aRadius,
                      double aStartDeg, double aSweepDeg );

    /// Adds the segment from currentPoint to aEnd, an arc when currentBulge says so.
    void addSegment( double aX, double aY );

    void finishSpline();

    /// Straight edges through aPoints (already scaled); consecutive equal points are skipped.
    void addPath( const std::vector<IDF_COORD>& aPoints );

    /// The largest distance from a curve to its chords that the approximation may leave.
    double curveTolerance() const;

    void findLoops();

    /// Moves every loop so that the origin option's point is its origin.
    void moveOrigin();

    /// One entity of a block definition, in the block's coordinates.
    struct BLOCK_ENTITY
    {
        std::string           kind;
        std::string           layer;
        std::vector<IDF_EDGE> edges;
    };

    /// One INSERT: a block placed, scaled, turned and repeated.
    struct PLACEMENT
    {
        std::string name;
        std::string layer;
        double      x = 0.0, y = 0.0, sx = 1.0, sy = 1.0, angle = 0.0;
        int         cols = 1, rows = 1;
        double      colSpacing = 0.0, rowSpacing = 0.0;
    };

    struct BLOCK
    {
        double                    baseX = 0.0, baseY = 0.0;
        std::vector<BLOCK_ENTITY> entities;
        std::vector<PLACEMENT>    inserts;
    };

    std::string readError;
    BLOCKS      blocks = BLOCKS::EXPAND;
    std::map<std::string, BLOCK> blockTable; // by upper-case name
    BLOCK*                       currentBlock = nullptr;
    std::vector<PLACEMENT>       placements;  // the INSERTs of model space
    std::map<std::string, int>   fromInserts; // entities placed by INSERT, by kind
    int                          insertsUsed = 0;

    // the current entity has a field that is not a finite number; dxflib
    // reads "nan" as 0 and 1e400 as the largest double
    bool fieldNotFinite = false;
    bool previousNotFinite = false;
    bool smallRadius = false;     // a circle or arc below the resolution
    bool edgeNotFinite = false;   // an edge of the current entity was not finite
    int  polylineVertices = 0;
    std::map<std::string, int> insertsByKind; // INSERTs that placed entities of a kind
    bool layerCounted = false;    // the current entity's layer is counted
    std::map<std::string, std::pair<std::string, int>> layerEntities; // upper name: name, entities

    std::optional<IDF_COORD> pick;
    SKETCHLIFT_ORIGIN        origin;
    std::string              pickAt;      // where the face was picked
    std::string              pickText;    // what the summary says of the faces around the point
    std::string              facesNote;   // how the arrangement made the loops
    std::string              originNote;
    bool                     fromFaces = false;

    std::list<IDF_EDGE*> edgePool;
    double               unitScale = 1.0;
    bool                 polylineOpen = false;
    int                  vertexState = 0;     // 0 idle, 1 first vertex next, 2 later vertices
    int                  polylineFlags = 0;   // bit value 1: closed
    double               currentPoint[2] = { 0.0, 0.0 }; // last vertex taken, in its plane
    double               firstPoint[2] = { 0.0, 0.0 };   // first vertex, in its plane
    double               currentBulge = 0.0;  // bulge of the segment starting at currentPoint
    PLANE                polylinePlane;
    size_t               polylinePoolSize = 0;
    std::string          polylineKind;
    bool                 inBlock = false;     // between addBlock and endBlock
    bool                 unitDeclared = false;
    bool                 unitSeen = false;    // $INSUNITS was in the header
    int                  unitValue = 0;

    // the spline being collected
    bool                   splineOpen = false;
    DL_SplineData          splineData = DL_SplineData( 0, 0, 0, 0, 0 );
    std::vector<std::array<double, 4>> splineControl; // x, y, z, weight
    std::vector<std::array<double, 3>> splineFit;
    std::vector<double>    splineKnots;
    std::string            splineKind;

    // where dxflib is in the drawing: it reports an entity when the next begins
    std::string currentKind;
    std::string previousKind;
    std::string section;
    bool        awaitingSectionName = false;

    // points all curves of a drawing may be approximated by (some 300 bytes
    // each until the file is written)
    size_t curveBudget = 500000;

    std::set<std::string> layerFilter;
    std::set<std::string> hiddenLayers;   // frozen or off
    LOOP_CHOICE           loopChoice = LOOP_CHOICE::LEFTMOST;
    OUTPUT_UNIT           outputUnit = OUTPUT_UNIT::MM;

    // what the drawing held
    std::map<std::string, int> totalByKind;     // entities of the drawing's ENTITIES section
    std::map<std::string, int> usedByKind;
    std::map<std::string, std::map<std::string, int>> skippedByReason;

    // what the last WriteLoopRecords found and chose
    std::vector<SKETCHLIFT_LOOP> loops;
    int                          isolatedLines = 0; // open chains of one straight edge
    int                          chosen = -1;       // index into loops, -1 for none
    int                          vanished = -1;     // the loop chosen, when its records enclose nothing
    int                          leftmostLoop = -1; // the loop through the leftmost edge
    bool                         loopsFound = false;
};

/// What the user answered to sketchlift's questions.
struct SKETCHLIFT_ANSWERS
{
    std::string              dxfName;
    bool                     inch = false;
    std::string              geometryName;
    std::string              partName;
    double                   height = 0.0;
    std::vector<std::string> comments; // each begins with "#"
    std::string              outName;
};

/// Answers and settings given on the command line; what is missing is asked.
struct SKETCHLIFT_OPTIONS
{
    std::optional<std::string>              dxfName;
    std::optional<std::string>              units;
    std::optional<std::string>              geometryName;
    std::optional<std::string>              partName;
    std::optional<std::string>              height;
    std::optional<std::vector<std::string>> comments; // as given, "#" not yet added
    std::optional<std::string>              outName;
    std::optional<std::string>              library; // --append: the library to add the section to
    std::vector<std::string>                layers;
    LOOP_CHOICE                             loop = LOOP_CHOICE::LEFTMOST;
    std::optional<IDF_COORD>                pick;   // drawing units
    SKETCHLIFT_ORIGIN                       origin;
    BLOCKS                                  blocks = BLOCKS::EXPAND;
};

/*
 * The rules an answer must meet. Each returns why aText is refused, or an
 * empty string when it is taken; the dialogue and the options share them.
 */
std::string SketchliftDxfNameRefusal( const std::string& aText );
std::string SketchliftUnitsRefusal( const std::string& aText );
std::string SketchliftHeightRefusal( const std::string& aText, double& aHeight );
std::string SketchliftOutNameRefusal( const std::string& aText );

/// Why the drawing aName cannot be read (missing, unreadable, not DXF), with the system's reason.
std::string SketchliftDrawingRefusal( const std::string& aName );

/// aText as a message quotes it (ShownBytes, in quotes): at most a few hundred bytes.
std::string SketchliftShown( const std::string& aText );

/// sketchlift's options, as its help lists them.
const std::vector<CONSOLE_DIALOG::OPTION>& SketchliftOptions();

/// The result of reading sketchlift's command line.
enum class SKETCHLIFT_COMMAND
{
    RUN,     ///< go on with the dialogue
    HELP,    ///< --help was asked for
    VERSION, ///< --version was asked for
    USAGE    ///< the command line was refused (the reason is on aErr)
};

/**
 * Reads sketchlift's options from aArgv into aOptions; an answer given as an
 * option is checked by the dialogue's rule. Other arguments are ignored.
 */
SKETCHLIFT_COMMAND ParseSketchliftOptions( int aArgc, char** aArgv,
                                           SKETCHLIFT_OPTIONS& aOptions, std::ostream& aErr );

/**
 * Asks sketchlift's questions on aIn/aOut, skipping those aGiven answers;
 * the reason for each refused answer goes to the standard error stream.
 * Throws CONSOLE_DIALOG::INPUT_ENDED when the input ends first.
 */
SKETCHLIFT_ANSWERS AskSketchlift( const SKETCHLIFT_OPTIONS& aGiven, std::istream& aIn,
                                  std::ostream& aOut );

/// All questions asked.
SKETCHLIFT_ANSWERS AskSketchlift( std::istream& aIn, std::ostream& aOut );

/**
 * The outline file for aAnswers from the edges aConverter collected: the
 * comments, the section and its header, the loop records. Returns false,
 * with a message on the standard error stream, when nothing may be written
 * (a number that does not fit the inch file, an outline the library reader
 * would refuse); aHaveOutline tells whether loop records were made.
 */
bool MakeSketchliftFile( const SKETCHLIFT_ANSWERS& aAnswers, SKETCHLIFT& aConverter,
                         CONSOLE_DIALOG::OUTPUT_FILE& aFile, bool& aHaveOutline );

#endif // SKETCHLIFT_H
