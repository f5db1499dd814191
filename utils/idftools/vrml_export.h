/*
 * The VRML 2.0 writer of boardmesh: serialises the board scene (board_scene.h)
 * as text, the board, then every placement in the scene's order, then the
 * table of node names. Everything VRML-specific lives here: DEF and USE of
 * shared shapes with their OBJECTn names, node names, number formatting, the
 * viewpoints; what is drawn is the scene's.
 *
 * Rules of this format: in compact output each body is defined where it is
 * first placed and used again after; in full output every placement is
 * written from its own geometry (the scene must have been built with
 * SCENE_OUTPUT::FULL), a flat outline as the flat prism it is. A body the
 * scene could not tessellate is still written, as an empty block, with the
 * writer's reason in place of the scene's.
 */
#ifndef VRML_EXPORT_H
#define VRML_EXPORT_H

#include <cstddef>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "board_scene.h"
#include "scene_models.h"

/**
 * The names of the scene's nodes: legal VRML identifiers, unique over the
 * file, with a table of what each stands for.
 */
class SCENE_NAMES
{
public:
    /// A legal identifier made from aWanted, unique among those claimed, recorded with aMeaning.
    std::string Claim( const std::string& aWanted, const std::string& aMeaning );

    struct ROW
    {
        std::string name;
        std::string meaning;
    };

    const std::vector<ROW>& Rows() const { return m_rows; }

    /// aText made a legal VRML identifier: other bytes become '_', and a
    /// name that could be read as a number or a keyword gets a leading '_'.
    static std::string Legal( const std::string& aText );

private:
    std::set<std::string> m_used;
    std::vector<ROW>      m_rows;
};

/// The state one scene is built with: its options, its names, its colours and what it said.
struct SCENE_CONTEXT
{
    SCENE_OPTIONS            options;
    SCENE_NAMES              names;
    SCENE_PALETTE            palette;
    int                      objectCounter = 0; ///< shapes named so far: the next is OBJECTn<objectCounter>
    std::vector<std::string> messages;          ///< for the user, in order

    /// names.Claim, said when the mapping is shown.
    std::string ClaimName( const std::string& aWanted, const std::string& aMeaning );

    /// aText for the user, after what was said before.
    void Say( std::string aText ) { ( said ? *said : messages ).push_back( std::move( aText ) ); }

    /// Where Say puts its text while not null: a solid's own list, kept in the
    /// solids' order whichever thread makes them.
    std::vector<std::string>* said = nullptr;
};

/// The body WriteTriangles gives a tessellated body.
enum class SOLID_FORM
{
    PRISM,     ///< top face, bottom face and walls, between the top and the bottom height
    FACE_UP,   ///< one flat face at the top height, seen from above
    FACE_DOWN  ///< one flat face at the top height, seen from below
};

/**
 * Writes one Transform/Shape/IndexedFaceSet block for the tessellated body.
 * In compact output a named shape gets a placement and is defined once (DEF);
 * its later placements only refer to it (USE). A flat shared shape is drawn
 * as a block of aBlockHeight (5 model millimetres in the scene's scale).
 */
bool WriteTriangles( std::ostream& aStream, VRML_SHAPE_REF* aShape, const PRISM_VIEW* aBody,
                     SOLID_FORM aForm, double aTopZ, double aBottomZ, int aPrecision,
                     SCENE_OUTPUT aOutput, double aBlockHeight = 5.0,
                     std::vector<std::string>* aSaid = nullptr );

struct VRML_WRITE_OPTIONS
{
    SCENE_OUTPUT     output = SCENE_OUTPUT::COMPACT;
    bool             showObjectMapping = false; ///< each new name is told with its meaning (-m)
    PARALLEL_OPTIONS parallel;                  ///< threads; the bytes do not depend on them
    int              precision = 5;             ///< decimals of the scene's numbers
    VRML_MODEL_FORM  models = VRML_MODEL_FORM::TRIANGLES;
    MODEL_OUTLINE    modelOutline = MODEL_OUTLINE::REPLACE; ///< how the scene was given its models
    std::string      sceneFile; ///< the file being written, for the URLs of inlined models
};

/// The writer's options for a scene built with aOptions, its numbers written with aPrecision decimals.
VRML_WRITE_OPTIONS VrmlWriteOptions( const SCENE_OPTIONS& aOptions, int aPrecision );

/// One thing writing found, and where it comes among the scene's messages.
struct VRML_NOTE
{
    std::string text;
    std::size_t after = 0; ///< how many of the scene's messages come before it
};

struct VRML_WRITE_REPORT
{
    std::vector<VRML_NOTE>   notes;  ///< in order
    std::vector<std::size_t> retold; ///< scene messages the file tells in its own words instead
};

/**
 * Writes aScene on aStream (classic locale, fixed notation). False when the
 * scene's board is refused, when this format cannot draw it, or when memory
 * runs out: the text is then no scene to keep, and the reason is in aReport.
 */
[[nodiscard]] bool WriteVrml( const BOARD_SCENE& aScene, std::ostream& aStream,
                              const VRML_WRITE_OPTIONS& aOptions, VRML_WRITE_REPORT& aReport );

/// What a VRML run tells, in order: the scene's messages (but those retold)
/// with the writer's notes among them.
std::vector<std::string> VrmlMessages( const BOARD_SCENE& aScene, const VRML_WRITE_REPORT& aReport );

#endif // VRML_EXPORT_H
