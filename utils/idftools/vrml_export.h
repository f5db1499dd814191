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
#include <string>
#include <vector>

#include "board_scene.h"
#include "scene_models.h"

struct VRML_WRITE_OPTIONS
{
    SCENE_OUTPUT     output = SCENE_OUTPUT::COMPACT;
    bool             showObjectMapping = false; ///< each new name is told with its meaning (-m)
    PARALLEL_OPTIONS parallel;                  ///< threads; the bytes do not depend on them
    int              precision = 5;             ///< decimals of the scene's numbers
    VRML_MODEL_FORM  models = VRML_MODEL_FORM::TRIANGLES;
    MODEL_OUTLINE    modelOutline = MODEL_OUTLINE::REPLACE; ///< how the scene was given its models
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
