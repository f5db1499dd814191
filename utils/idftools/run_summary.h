/*
 * What one boardmesh run drew, as numbers: the board's size and thickness,
 * its holes, placements per side, outlines and stand-ins, other outlines,
 * the parts and holes that lie wholly or partly off the board outline, and
 * what each output got. Computed from the board model and the scene's own
 * CollectPlacements, in this one place; the program formats it.
 */
#ifndef RUN_SUMMARY_H
#define RUN_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board_export.h"
#include "vrml_scene.h"

class IDF3_BOARD;

/// A count with the first few names it counts: designators, or for holes their owner
/// (a designator, or "board"); a name repeated in a row is listed once.
struct NAMED_COUNT
{
    std::size_t              count = 0;
    std::vector<std::string> first;     ///< at most FIRST_FEW, in the board's order
    bool                     more = false; ///< names beyond those in first
    bool                     merged = false; ///< a repeated name was listed once

    static constexpr std::size_t FIRST_FEW = 10;

    void Add( const std::string& aName )
    {
        ++count;

        if( !first.empty() && first.back() == aName )
        {
            merged = true;
            return;
        }

        if( first.size() < FIRST_FEW )
            first.push_back( aName );
        else
            more = true;
    }
};

/// Things that lie off the board outline: wholly outside it, or across its edge.
struct OFF_BOARD
{
    NAMED_COUNT wholly;
    NAMED_COUNT partly;
};

/// What one output got.
struct OUTPUT_SUMMARY
{
    std::string   path;              ///< bytes, as the run wrote it
    OUTPUT_FORMAT format = OUTPUT_FORMAT::VRML;
    bool          written = false;
    std::uintmax_t bytes = 0;        ///< the file's size once written
    std::size_t   holesLeftOut = 0;  ///< below --min-hole (STEP, glTF)
    double        minHole = 0.0;     ///< mm
    std::size_t   parts = 0;         ///< STEP: distinct solids
    std::size_t   instances = 0;     ///< STEP: placements
    std::size_t   meshes = 0;        ///< glTF
    std::size_t   nodes = 0;         ///< glTF
    std::size_t   triangles = 0;     ///< STL
};

struct RUN_SUMMARY
{
    // the board outline's box (model units, mm); none when the board has no outline
    bool   hasOutline = false;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    double thickness = 0.0;
    std::size_t cutOuts = 0;

    std::size_t boardHoles = 0;
    std::size_t componentHoles = 0;

    std::size_t components = 0; ///< placed components (not those that only own holes)
    std::size_t top = 0;       ///< components on the top side
    std::size_t bottom = 0;    ///< components on the bottom side
    std::size_t unplaced = 0;  ///< of those, with the status UNPLACED
    std::size_t drawn = 0;     ///< placed outlines the scene draws

    std::size_t libraryOutlines = 0; ///< outlines the library gave
    std::size_t usedOutlines = 0;    ///< of those, placed at least once
    NAMED_COUNT standIns;            ///< components drawn as the default star
    NAMED_COUNT withoutOutline;      ///< components not drawn: no outline and no star (-d)
    std::size_t otherOutlines = 0;

    OFF_BOARD partsOff; ///< placed outlines whose box is not wholly on the board outline
    OFF_BOARD holesOff; ///< holes whose circle is not wholly on the board outline

    std::vector<OUTPUT_SUMMARY> outputs;
};

/// The summary of aBoard as a scene with aOptions draws it (outputs left empty).
RUN_SUMMARY SummariseBoard( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions );

/// Where a box or circle lies against a closed polygon.
enum class PLACE_ON_OUTLINE
{
    INSIDE,  ///< wholly inside
    ACROSS,  ///< partly inside
    OUTSIDE  ///< wholly outside
};

/// A closed polygon (the board outline with its arcs as short chords). Its edges are
/// filed in horizontal bands, so that a question looks at the edges near it only.
class OUTLINE_POLYGON
{
public:
    OUTLINE_POLYGON( std::vector<double> aX, std::vector<double> aY );

    PLACE_ON_OUTLINE Box( double aMinX, double aMinY, double aMaxX, double aMaxY ) const;
    PLACE_ON_OUTLINE Circle( double aX, double aY, double aRadius ) const;
    bool             Contains( double aX, double aY ) const;

private:
    /// The bands that [aLow, aHigh] meets, as a range of indices; empty when none.
    void bandRange( double aLow, double aHigh, long& aFirst, long& aLast ) const;

    std::vector<double>              m_x, m_y;
    double                           m_minY = 0.0, m_bandHeight = 1.0;
    std::vector<std::vector<size_t>> m_bands; // edge k runs from point k-1 to point k
};

#endif // RUN_SUMMARY_H
