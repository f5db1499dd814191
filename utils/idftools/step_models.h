/*
 * Component models in the STEP writer: a model's Open CASCADE parts put into
 * the output document once, as an assembly of its parts with their names and
 * colours, standing in its body's frame; the writer places it as an instance
 * for every placement.
 */
#ifndef STEP_MODELS_H
#define STEP_MODELS_H

#include <cstddef>
#include <string>

#include <TDF_Label.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

struct SCENE_MODEL;

/// The model's assembly in the document, and what the written file will hold of it.
struct STEP_MODEL_PART
{
    TDF_Label   label;         ///< null: the model had no shape to add
    std::size_t solids = 0;    ///< solids written for it
    std::size_t instances = 0; ///< its parts' instances inside its assembly
};

/**
 * Adds aModel's parts under a new assembly named aName, moved by the model's
 * frame lowered by aLift (the writer's instance lifts it back).
 */
STEP_MODEL_PART AddStepModel( const Handle( XCAFDoc_ShapeTool ) & aShapes,
                              const Handle( XCAFDoc_ColorTool ) & aColours,
                              const SCENE_MODEL& aModel, const std::string& aName, double aLift );

#endif // STEP_MODELS_H
