/*
 * The DXF-to-IDF converter: collects the lines, arcs, circles and polylines
 * of a drawing (parsed by dxflib) as edges, chains them into one loop and
 * writes that loop as IDF component outline records.
 */
#ifndef SKETCHLIFT_H
#define SKETCHLIFT_H

#include <iosfwd>
#include <list>
#include <string>
#include <vector>

#include <dl_creationadapter.h>

#include "console_dialog.h"
#include "idf_common.h"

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

    /**
     * Chains the pool into one loop and writes its records to aFile, in
     * thousandths of an inch when aInch is set, else in millimetres.
     * Returns true when records were written. Throws IDF_ERROR when a number
     * cannot be written (nothing is written to aFile then).
     */
    bool WriteLoopRecords( std::ostream& aFile, bool aInch );

    const std::list<IDF_EDGE*>& GetEdgePool() const { return edgePool; }
    double GetUnitScale() const { return unitScale; }

    /// True when the drawing declared a length unit, so coordinates are millimetres.
    bool HasDeclaredUnit() const { return unitDeclared; }

    /**
     * aValue (inches) in whole thousandths, truncated towards zero; false
     * when that number does not fit an int.
     */
    static bool ToThousandths( double aValue, int& aResult );

    // dxflib callbacks
    void addLine( const DL_LineData& aData ) override;
    void addArc( const DL_ArcData& aData ) override;
    void addCircle( const DL_CircleData& aData ) override;
    void addPolyline( const DL_PolylineData& aData ) override;
    void addVertex( const DL_VertexData& aData ) override;
    void endEntity() override;
    void addBlock( const DL_BlockData& aData ) override;
    void endBlock() override;
    void setVariableInt( const std::string& aKey, int aValue, int aCode ) override;

private:
    void addLineEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd );
    void addBulgeEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd, double aBulge );

    /// Adds the segment from currentPoint to aEnd, an arc when currentBulge says so.
    void addSegment( const IDF_COORD& aEnd );

    /// True when the current entity lies in a plane seen from below (extrusion 0,0,-1).
    bool isMirrored();

    std::list<IDF_EDGE*> edgePool;
    double               unitScale = 1.0;
    bool                 polylineOpen = false;
    int                  vertexState = 0;     // 0 idle, 1 first vertex next, 2 later vertices
    int                  polylineFlags = 0;   // bit value 1: closed
    IDF_COORD            currentPoint;        // last vertex taken, scaled
    IDF_COORD            firstPoint;          // first vertex, scaled
    double               currentBulge = 0.0;  // bulge of the segment starting at currentPoint
    bool                 polylineMirrored = false;
    bool                 inBlock = false;     // between addBlock and endBlock
    bool                 unitDeclared = false;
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

/**
 * Asks sketchlift's questions on aIn/aOut; the refusals of names with quotes
 * go to the standard error stream. Throws CONSOLE_DIALOG::INPUT_ENDED when
 * the input ends first.
 */
SKETCHLIFT_ANSWERS AskSketchlift( std::istream& aIn, std::ostream& aOut );

/**
 * The outline file for aAnswers from the edges aConverter collected: the
 * comments, the section and its header, the loop records. Returns false,
 * with a message on the standard error stream, when nothing may be written
 * (a number that does not fit the inch file); aHaveOutline tells whether
 * loop records were written.
 */
bool MakeSketchliftFile( const SKETCHLIFT_ANSWERS& aAnswers, SKETCHLIFT& aConverter,
                         CONSOLE_DIALOG::OUTPUT_FILE& aFile, bool& aHaveOutline );

#endif // SKETCHLIFT_H
