/*
 * The component models of the VRML scene: each placement of a model as a
 * Transform, its geometry defined once (DEF) and used again (USE) in compact
 * output, copied into every placement in full output, or named by an Inline
 * node (--inline, .wrl models only).
 */
#ifndef VRML_MODELS_H
#define VRML_MODELS_H

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "scene_models.h"

struct SCENE_CONTEXT;
struct SCENE_PLACEMENT;

/// A model placement of the VRML scene, between its preparation and its text.
struct VRML_MODEL_BLOCK
{
    const SCENE_MODEL* model = nullptr;
    std::string        nodeName;  ///< DEF name of the placement's node
    std::string        modelName; ///< DEF name of the model's geometry
    bool               reuse = false; ///< the geometry was written before: USE it
    bool               ghost = false; ///< half transparent
    VRML_MODEL_FORM    form = VRML_MODEL_FORM::TRIANGLES;
    bool               shared = true; ///< compact output: DEF once, USE after
    double             at[4] = { 0.0, 0.0, 0.0, 0.0 }; ///< x, y, z (signed), angle (radians)
    bool               bottom = false;
    int                precision = 5;
    std::string        sceneFile; ///< the .wrl being written: Inline URLs are relative to it
};

/// The VRML model names of one scene: (model, ghost) -> the DEF name of its geometry.
using VRML_MODEL_NAMES = std::map<std::pair<const SCENE_MODEL*, bool>, std::string>;

/// How the VRML scene writes its models.
struct VRML_MODEL_STYLE
{
    VRML_MODEL_FORM form = VRML_MODEL_FORM::TRIANGLES;
    MODEL_OUTLINE   outline = MODEL_OUTLINE::REPLACE; ///< GHOST: the outline is written beside it
    bool            shared = true;                    ///< compact output: DEF once, USE after
    int             precision = 5;
    std::string     sceneFile; ///< the .wrl being written (empty: unknown, URLs absolute)
};

/**
 * The block of one placement of aModel in the VRML scene (aAt: the
 * placement, scene units): its node's name, claimed with the model it got,
 * and whether its geometry is defined here or used again. Null when the
 * placement holds a number VRML cannot hold.
 */
std::unique_ptr<VRML_MODEL_BLOCK> PrepareVrmlModel( const SCENE_MODEL&     aModel,
                                                    const SCENE_PLACEMENT& aPlacement, bool aGhost,
                                                    const VRML_MODEL_STYLE& aStyle,
                                                    SCENE_CONTEXT& aScene, VRML_MODEL_NAMES& aNames );

/// Writes one model placement as a VRML Transform; false when the stream failed.
bool WriteVrmlModel( std::ostream& aStream, const VRML_MODEL_BLOCK& aBlock );

#endif // VRML_MODELS_H
