/*
 * What the board scene adds to its extruded outlines on request: component
 * models in place of (or beside) the outlines, and the board's keep-outs and
 * routing and placement areas as volumes.
 *
 * The models are resolved once a run (ResolveSceneModels: each outline's
 * model found through the model library, each file read once through the
 * model cache); the scene (BuildScene) takes the result through
 * SCENE_OPTIONS::additions, and every output serialises that scene, so each
 * shows the same models in the same places. (The VRML text of a model
 * placement is the VRML writer's: vrml_models.h.)
 *
 * A model stands in its outline's own frame: its origin at the outline's
 * origin, z = 0 on the board's top surface, turned, offset and scaled by its
 * row of the model map; the placement then moves it exactly as it moves the
 * outline (bottom parts turned over by the same half turn).
 */
#ifndef SCENE_MODELS_H
#define SCENE_MODELS_H

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model_library.h"

class IDF3_BOARD;
struct BOARD_PLACEMENT;
struct BOARD_SCENE;
struct SCENE_CONTEXT;
struct SCENE_OPTIONS;
struct SCENE_TRANSFORM;
struct SCENE_PLACEMENT;

/// How the board's keep-outs and routing and placement areas are drawn.
enum class AREAS_MODE
{
    HIDE, ///< not at all (the default: outputs as without the option)
    SHOW, ///< as solids in their kind's colour
    GHOST ///< the same, half transparent
};

/// The keyword of an --areas mode, and back; false for an unknown word.
const char* AreasKeyword( AREAS_MODE aMode );
bool        ParseAreas( const std::string& aWord, AREAS_MODE& aMode );

/// Whether the outline stays when its part gets a model.
enum class MODEL_OUTLINE
{
    REPLACE, ///< the model is drawn instead of the outline
    GHOST    ///< the outline is kept beside it, half transparent
};

/// How a .wrl model is written into a VRML scene.
enum class VRML_MODEL_FORM
{
    TRIANGLES, ///< its triangles, in the scene's file
    INLINE     ///< an Inline node naming the model file
};

/// One model as the scene draws it: the file's meshes and where they stand.
struct SCENE_MODEL
{
    std::shared_ptr<const MODEL> model;
    std::string                  file;  ///< the model file, as found
    std::string                  label; ///< its file name without the directory: names in outputs
    MODEL_LOCAL                  local;

    /// Model coordinates (mm) to the body's frame (scene units): the map's
    /// transform, the scene's scale, then up to the board's top surface.
    MODEL_MATRIX frame{};
    double       lift = 0.0;  ///< scene units: the top surface's height in the body's frame
    double       scale = 1.0; ///< the frame's uniform scale

    /// A point of the model (mm) in the body's frame.
    void ToFrame( const float aPoint[3], double aOut[3] ) const;

    /// The frame's turn as an axis and an angle (radians), as VRML writes a rotation.
    void AxisAngle( double aOut[4] ) const;
};

/// A model colour (as the mesh holds it) as the display (sRGB) value VRML writes.
std::array<double, 4> ModelDisplayColour( const MODEL& aModel, const MODEL_MESH& aMesh );

/// The same as the linear value glTF's baseColorFactor takes.
std::array<double, 4> ModelLinearColour( const MODEL& aModel, const MODEL_MESH& aMesh );

/// The models of one run and the areas mode: what the scene adds to its outlines.
struct SCENE_ADDITIONS
{
    MODEL_OUTLINE   outline = MODEL_OUTLINE::REPLACE;
    VRML_MODEL_FORM vrmlForm = VRML_MODEL_FORM::TRIANGLES;
    AREAS_MODE      areas = AREAS_MODE::HIDE;

    /// (geometry, part) -> the model read for it; outlines without one are absent.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const SCENE_MODEL>> models;

    /// The model for a placed outline, or null.
    const SCENE_MODEL* Find( const std::string& aGeometry, const std::string& aPart ) const;

    /// What was used, for the run's line.
    std::size_t placements = 0;        ///< component placements drawn
    std::size_t modelPlacements = 0;   ///< of them, with a model
    std::size_t outlines = 0;          ///< distinct outlines placed
    std::size_t modelOutlines = 0;     ///< of them, with a model
    std::size_t modelFiles = 0;        ///< distinct model files used (two names of one file are one)
    std::vector<std::string> files;    ///< every model file asked for, read or not: inputs of the run
    std::vector<MODEL_LOAD> unread;    ///< files that could not be read, in order

    /// Warnings of the resolution, in order: each unread file named with its outlines.
    std::vector<std::string> messages;

    /// "models: 5 of 7 placements, 4 of 6 outlines; 1 model file could not be read: a.step"
    std::string Summary() const;
};

/**
 * Finds the model of every outline the scene would place (with aOptions),
 * reads each file once through aCache on up to aThreads threads (0: one per
 * core), and says which could not be read. Outlines whose model cannot be
 * read keep their extruded outline.
 */
SCENE_ADDITIONS ResolveSceneModels( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions,
                                    const MODEL_LIBRARY& aLibrary, MODEL_CACHE& aCache,
                                    unsigned aThreads );

/**
 * Puts the models of aAdditions into a built scene: each distinct model once
 * as a body, every placement of an outline with a model an instance of it;
 * outline bodies no placement uses any more are dropped. With
 * MODEL_OUTLINE::GHOST the outline stays, half transparent, beside the model.
 */
void AddSceneModels( BOARD_SCENE& aScene, const SCENE_ADDITIONS& aAdditions );

/**
 * The model's triangles in the body's frame: nine numbers (three corners)
 * per triangle, wound outwards.
 */
std::vector<double> ModelFrameTriangles( const SCENE_MODEL& aModel );

#endif // SCENE_MODELS_H
