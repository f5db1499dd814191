/*
 * The board scene: what boardmesh draws, built once from the board model and
 * read by every writer. It holds the board's verdict (drawn, or refused with
 * the reason), each distinct body once (the board, each outline and look,
 * each other outline) with its loops as the file gives them (arcs and circles
 * kept) and its tessellated contours, each placement of a body with its one
 * transform, and the messages of the build for the program to log. The
 * numeric guards (no value single precision cannot hold, no NaN or infinity)
 * are applied here, so every writer gets the same parts or none.
 *
 * The scene knows no output format; writers never tessellate nor read the
 * board model.
 */
#ifndef BOARD_SCENE_H
#define BOARD_SCENE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "board_export.h"
#include "prism_view.h"
#include "planar_contours.h"

class IDF3_BOARD;
struct SCENE_MODEL;

/// What a body is, as the outputs mark it.
enum class BODY_KIND
{
    BOARD,      ///< the board: outline, cut-outs and holes, about z = 0
    OUTLINE,    ///< a component outline of the library
    STAND_IN,   ///< the star drawn for an outline missing from the library
    FLAT_BLOCK, ///< an outline of no height, drawn as a block of 5 mm
    OTHER,      ///< an other outline of the board, in board coordinates
    MODEL,      ///< a component model read from its file (SCENE_BODY::model), drawn instead of its outline
    AREA        ///< a keep-out or routing or placement area, in board coordinates
};

/// The word the outputs use for aKind ("outline", "stand-in", ...).
const char* BodyKindName( BODY_KIND aKind );

/**
 * A body drawn as its planar loops extruded from low to high. (A body from a
 * model file would come as a mesh of its own beside this.)
 */
struct SCENE_EXTRUSION
{
    const BOARD_OUTLINE::LOOPS* loops = nullptr; ///< model units, the body's frame; arcs as arcs
    double                      loopScale = 1.0; ///< model units to scene units
    std::vector<SCENE_HOLE>     holes;           ///< drilled through it (the board only)
    double                      low = 0.0;       ///< scene units, the body's frame
    double                      high = 0.0;
    std::unique_ptr<PLANAR_LAYER> layer;           ///< the loops and holes, scaled and tessellated

    /// What writers read of the tessellated body; null when there is none.
    const PRISM_VIEW* View() const { return layer.get(); }
};

/// One distinct body: each outline (and its ghost look) once, however often it is placed.
struct SCENE_BODY
{
    std::string     name; ///< "BOARD", the outline key, the other outline's identifier
    BODY_KIND       kind = BODY_KIND::OUTLINE;
    bool            ghost = false; ///< an unplaced part's look: half transparent
    EXPORT_COLOUR   colour;        ///< display colour values, as the VRML scene writes them
    SCENE_EXTRUSION extrusion;     ///< a model: no loops nor layer; low is the board surface's height
    std::shared_ptr<const SCENE_MODEL> model; ///< BODY_KIND::MODEL: its meshes and frame (scene_models.h)
};

/**
 * Where a body goes (scene units): on the top side a turn by angle about z,
 * on the bottom side a half turn about the horizontal axis at pi/2 - angle/2
 * (which mirrors x and turns by -angle), then the translation.
 */
struct SCENE_TRANSFORM
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double angle = 0.0; ///< radians
    bool   bottom = false;

    /// aPoint of the body's frame in board coordinates.
    void Apply( const double aPoint[3], double aOut[3] ) const;

    /// The turn as a unit quaternion (x, y, z, w).
    void Quaternion( double aOut[4] ) const;
};

/// A placement's own geometry in board coordinates (see SCENE_PLACEMENT::own).
struct SCENE_PLACED
{
    SCENE_EXTRUSION extrusion; ///< low and high in board coordinates; equal for a flat outline
    EXPORT_COLOUR   colour;    ///< the outline's own look (a flat outline is not the block)
};

/// One body placed on the board.
struct SCENE_PLACEMENT
{
    enum class KIND
    {
        BOARD,
        COMPONENT,
        OTHER
    };

    KIND            kind = KIND::COMPONENT;
    std::size_t     body = 0;
    std::string     name;     ///< the designator, "BOARD" or the other outline's identifier
    std::string     geometry; ///< components: the outline's geometry and part names; areas: the kind
    std::string     part;
    std::string     status;   ///< components: "PLACED", "UNPLACED", ...
    std::string     side;     ///< areas: "TOP", "BOTTOM", "INNER", "ALL"
    bool            bottom = false;
    bool            unplaced = false; ///< components: placement status UNPLACED
    bool            standIn = false;  ///< components: the outline is a stand-in star
    SCENE_TRANSFORM at;

    /// Its place among the board, components and other outlines as built; a
    /// model drawn beside its outline (MODEL_OUTLINE::GHOST) shares the outline's.
    std::size_t slot = 0;

    /// With SCENE_OUTPUT::FULL, components: this placement's own geometry in
    /// board coordinates (loops moved, mirrored on the bottom side, then
    /// tessellated), heights included. Writers that place the shared body
    /// ignore it.
    std::shared_ptr<SCENE_PLACED> own;
};

/// What the program reports of the scene's build, in the order it happened.
struct SCENE_MESSAGE
{
    std::string text;
};

/**
 * A placement (or other outline, or area) the scene does not draw, kept in
 * its place so that what is told of it comes in order: it came just before
 * placements[before], and messages[message] says why.
 */
struct SCENE_SKIP
{
    BODY_KIND       kind = BODY_KIND::OUTLINE; ///< OUTLINE (components), OTHER or AREA
    std::string     outline;                   ///< the outline key, the identifier, the area's name
    bool            ghost = false;             ///< an unplaced part's look
    SCENE_PLACEMENT placement;                 ///< what it would have been (body unset)
    std::size_t     before = 0;
    std::size_t     message = 0;

    /// Its body was built but tessellated to nothing: index into
    /// BOARD_SCENE::emptyBodies, else -1.
    long emptyBody = -1;
};

/// The extent of every solid the scene has (model units), the skipped ones
/// included, arcs with their whole circle; a unit square about the board's
/// middle plane when nothing can be measured.
struct SCENE_EXTENT
{
    double lo[3] = { 0.0, 0.0, 0.0 };
    double hi[3] = { 1.0, 1.0, 0.0 };
};

/// The board once more with every hole, when holes were left out by size
/// (EXPORT_OPTIONS::boardWithEveryHole).
struct SCENE_EVERY_HOLE
{
    bool                        built = false;
    std::unique_ptr<PLANAR_LAYER> layer;   ///< tessellated; null when refused
    std::string                 refusal; ///< why it cannot be drawn

    const PRISM_VIEW* View() const { return layer.get(); }
};

/// Counts for a summary of what was drawn.
struct SCENE_COUNTS
{
    std::size_t boardHoles = 0;     ///< holes in the board solid
    std::size_t holesLeftOut = 0;   ///< below the minimum hole diameter
    std::size_t topPlacements = 0;  ///< component placements drawn
    std::size_t bottomPlacements = 0;
    std::size_t standIns = 0;       ///< placements of stand-in stars
    std::size_t skipped = 0;        ///< placements and other outlines that could not be drawn
    std::size_t otherOutlines = 0;  ///< other outlines drawn
};

struct BOARD_SCENE
{
    bool                         drawn = false; ///< false: the board is refused, nothing is drawn
    std::string                  refusal;       ///< why, in the user's words
    std::string                  title;         ///< the board's name, or "BoardWithNoName"
    std::string                  boardName;     ///< the board's name as the file gives it
    double                       scale = 1.0;   ///< model units to scene units
    SCENE_EXTENT                 extent;
    std::vector<SCENE_BODY>      bodies;
    std::vector<SCENE_PLACEMENT> placements;    ///< the board, the components, the other outlines
    std::vector<SCENE_SKIP>      skipped;       ///< in order, among the placements
    std::vector<SCENE_BODY>      emptyBodies;   ///< bodies whose tessellation gave nothing
    SCENE_EVERY_HOLE             everyHole;
    std::vector<SCENE_MESSAGE>   messages;
    SCENE_COUNTS                 counts;
    std::vector<std::string>     standInNames;  ///< designators of placed stand-ins, in order
};

/**
 * Builds the scene of aBoard with aOptions (the scene's options and the
 * minimum hole diameter). Never throws for the board's content: running out
 * of memory refuses the board with that reason. The scene refers to the
 * board's loops: it must not outlive aBoard.
 */
BOARD_SCENE BuildScene( IDF3_BOARD& aBoard, const EXPORT_OPTIONS& aOptions );

#endif // BOARD_SCENE_H
