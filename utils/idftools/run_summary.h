/*
 * What one boardmesh run drew, as numbers: the board's size and thickness,
 * its holes, placements per side, outlines and stand-ins, other outlines,
 * the parts and holes that lie wholly or partly off the board outline, and
 * what each output got, and the component models and areas the scene drew.
 * Computed from the board model and the scene's own CollectPlacements, and
 * the models and areas from the scene itself (SummariseModels,
 * SummariseAreas), in this one place; the program formats it.
 */
#ifndef RUN_SUMMARY_H
#define RUN_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_export.h"
#include "scene_models.h"
#include "vrml_scene.h"

class IDF3_BOARD;
struct BOARD_SCENE;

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

/// A model file that could not be read, and why.
struct UNREAD_MODEL
{
    std::string file;   ///< bytes, as found or as the map names it
    std::string reason; ///< the reader's words
};

/// The component models of a run, as the scene resolved them.
struct MODELS_SUMMARY
{
    std::size_t placements = 0;      ///< component placements drawn
    std::size_t modelPlacements = 0; ///< of them, with a model
    std::size_t outlines = 0;        ///< distinct outlines placed
    std::size_t modelOutlines = 0;   ///< of them, with a model
    std::size_t filesAsked = 0;      ///< distinct model files the library named
    std::size_t filesUsed = 0;       ///< read and placed (two names of one file are one)
    std::vector<UNREAD_MODEL> unread; ///< in the order asked
};

/// How many areas of one kind the scene drew on one side.
struct AREA_COUNT
{
    std::string kind; ///< "ROUTE_KEEPOUT", ...
    std::string side; ///< "TOP", "BOTTOM", "INNER", "ALL"
    std::size_t count = 0;
};

/// The keep-outs and areas of a run with --areas show or ghost.
struct AREAS_SUMMARY
{
    AREAS_MODE              mode = AREAS_MODE::SHOW;
    std::size_t             drawn = 0;
    std::vector<AREA_COUNT> perKind;  ///< kinds in the board's order, each kind's sides in the order drawn
    NAMED_COUNT             notDrawn; ///< areas of the board the scene left out (their names)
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

    std::optional<MODELS_SUMMARY> models; ///< none: no model library was asked for
    std::optional<AREAS_SUMMARY>  areas;  ///< none: areas hidden
};

/// The summary of aBoard as a scene with aOptions draws it (outputs, models and areas left empty).
RUN_SUMMARY SummariseBoard( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions );

/// The models the scene got, as resolved for it.
MODELS_SUMMARY SummariseModels( const SCENE_ADDITIONS& aAdditions );

/**
 * The areas aScene drew (its BODY_KIND::AREA bodies), per kind and side, and
 * those of aBoard that it left out; aMode is the mode the scene drew them in.
 */
AREAS_SUMMARY SummariseAreas( const BOARD_SCENE& aScene, IDF3_BOARD& aBoard, AREAS_MODE aMode );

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
