/*
 * The Open CASCADE side of a STEP model, for the STEP writer: its leaf parts
 * with their names and colours, lengths in mm. The reader's document is not
 * kept: the parts' shapes are all the writer takes from it.
 */
#ifndef MODEL_SHAPE_H
#define MODEL_SHAPE_H

#include <optional>
#include <string>
#include <vector>

#include <Quantity_ColorRGBA.hxx>
#include <TopoDS_Shape.hxx>

#include "model_library.h"

/// One leaf part of a STEP model, placed in the model's coordinates.
struct MODEL_PART
{
    TopoDS_Shape                      shape;  ///< located in the model
    std::string                       name;   ///< instance or product name, may be empty
    std::optional<Quantity_ColorRGBA> colour; ///< surface colour of the part, if the file gives one
};

class MODEL_SHAPE
{
public:
    explicit MODEL_SHAPE( std::vector<MODEL_PART> aParts );

    /// The whole model as one shape: a compound of the parts, as they are placed.
    const TopoDS_Shape& Shape() const { return m_shape; }

    const std::vector<MODEL_PART>& Parts() const { return m_parts; }

private:
    TopoDS_Shape            m_shape;
    std::vector<MODEL_PART> m_parts;
};

#endif // MODEL_SHAPE_H
