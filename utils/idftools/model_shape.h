/*
 * The Open CASCADE side of a STEP model, for the STEP writer: the document
 * the reader filled (names and colours kept, lengths in mm) and its parts
 * flattened. The document can be copied into another one label by label
 * (XCAFDoc_Editor::Extract( Roots(), target )), or the parts added one by one.
 */
#ifndef MODEL_SHAPE_H
#define MODEL_SHAPE_H

#include <optional>
#include <string>
#include <vector>

#include <Quantity_ColorRGBA.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDocStd_Document.hxx>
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
    MODEL_SHAPE( Handle( TDocStd_Document ) aDocument, TDF_LabelSequence aRoots, TopoDS_Shape aShape,
                 std::vector<MODEL_PART> aParts ) :
            m_document( std::move( aDocument ) ),
            m_roots( std::move( aRoots ) ), m_shape( std::move( aShape ) ),
            m_parts( std::move( aParts ) )
    {
    }

    const Handle( TDocStd_Document ) & Document() const { return m_document; }

    /// The free shapes of the document: the model's top-level parts or assemblies.
    const TDF_LabelSequence& Roots() const { return m_roots; }

    /// The whole model as one shape (a compound of the free shapes).
    const TopoDS_Shape& Shape() const { return m_shape; }

    const std::vector<MODEL_PART>& Parts() const { return m_parts; }

private:
    Handle( TDocStd_Document ) m_document;
    TDF_LabelSequence       m_roots;
    TopoDS_Shape            m_shape;
    std::vector<MODEL_PART> m_parts;
};

#endif // MODEL_SHAPE_H
