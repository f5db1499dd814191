/*
 * Turns a scene model into an XCAF assembly that can be placed repeatedly. AddStepModel chooses
 * the path: a model with a shape keeps its boundary geometry, while one with meshes alone goes to
 * addMeshModel and comes back as shells of flat triangles. Both open an empty assembly label, add
 * leaf shapes to the document, and hang instances of those leaves under the label. The returned
 * record carries that label and the counts; its label is null when nothing could be added, so test
 * it before placing the model.
 */
#include "step_models.h"

#include <cmath>
#include <utility>
#include <vector>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRep_Builder.hxx>
#include <Quantity_Color.hxx>
#include <TopoDS_Shell.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Trsf.hxx>

#include "model_shape.h"
#include "scene_models.h"

namespace
{
TCollection_ExtendedString utf8Name( const std::string& aName )
{
    // Standard_True makes the string read its bytes as UTF-8; otherwise each byte would become a
    // character of its own and non-ASCII names would be garbled.
    return TCollection_ExtendedString( aName.c_str(), Standard_True );
}
/**
 * A model read from a mesh (VRML, glTF) has no solids: each of its meshes
 * becomes a shell of planar triangles, in the mesh's colour.
 */
STEP_MODEL_PART addMeshModel( const Handle( XCAFDoc_ShapeTool ) & aShapes,
                              const Handle( XCAFDoc_ColorTool ) & aColours,
                              const SCENE_MODEL& aModel, const std::string& aName, double aLift )
{
    STEP_MODEL_PART made;
    made.label = aShapes->NewShape();
    TDataStd_Name::Set( made.label, utf8Name( aName ) );

    for( const MODEL_MESH& mesh : aModel.model->meshes )
    {
        // Whole triples only: 10 numbers give 3 vertices, so an index that passes the check below
        // has all three coordinates present.
        const std::size_t vertices = mesh.positions.size() / 3;
        BRep_Builder      builder;
        TopoDS_Shell      shell;
        builder.MakeShell( shell );
        bool any = false;

        // An incomplete triple at the end is ignored: 7 indices give triangles at 0 and 3, then 6
        // + 2 < 7 fails.
        for( std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3 )
        {
            gp_Pnt corner[3];
            bool   inside = true;

            for( int c = 0; c < 3; ++c )
            {
                const std::uint32_t index = mesh.indices[t + c];
                inside = inside && index < vertices;

                if( !inside )
                    break;

                double p[3];
                aModel.ToFrame( &mesh.positions[3 * index], p );
                // The lift comes off after the model's frame is applied. With a lift of 1.6, a
                // corner at height 5 is stored at 3.4, and the instance raises it to 5 again.
                corner[c] = gp_Pnt( p[0], p[1], p[2] - aLift );
            }

            // Degenerate triangles make no face.
            if( !inside || corner[0].Distance( corner[1] ) < 1e-9
                || corner[1].Distance( corner[2] ) < 1e-9 || corner[2].Distance( corner[0] ) < 1e-9 )
            {
                continue;
            }

            BRepBuilderAPI_MakePolygon polygon( corner[0], corner[1], corner[2], Standard_True );

            if( !polygon.IsDone() )
                continue;

            // Standard_True accepts planar surfaces only, so the result is either a flat face or
            // not done.
            BRepBuilderAPI_MakeFace face( polygon.Wire(), Standard_True );

            if( !face.IsDone() )
                continue;

            builder.Add( shell, face.Face() );
            any = true;
        }

        if( !any )
            continue;

        // Standard_False stores the shell as one plain shape instead of expanding it into an
        // assembly. Shells hold no solids, so the solids count stays 0 on this path.
        const TDF_Label leaf = aShapes->AddShape( shell, Standard_False );

        if( !mesh.name.empty() )
            TDataStd_Name::Set( leaf, utf8Name( mesh.name ) );

        const std::array<double, 4> colour = ModelLinearColour( *aModel.model, mesh );
        aColours->SetColor( leaf,
                            Quantity_Color( colour[0], colour[1], colour[2], Quantity_TOC_RGB ),
                            XCAFDoc_ColorSurf );
        // The corners are already in the body's frame, so the instance gets the identity location;
        // a further transform here would move the mesh twice.
        aShapes->AddComponent( made.label, leaf, TopLoc_Location() );
        ++made.instances;
    }

    // Counts meshes that gave at least one face. With none, the caller gets a null label, not an
    // assembly without content.
    if( made.instances == 0 )
        made.label = TDF_Label();

    return made;
}
} // namespace

STEP_MODEL_PART AddStepModel( const Handle( XCAFDoc_ShapeTool ) & aShapes,
                              const Handle( XCAFDoc_ColorTool ) & aColours,
                              const SCENE_MODEL& aModel, const std::string& aName, double aLift )
{
    STEP_MODEL_PART made;

    if( !aModel.model )
        return made;

    if( !aModel.model->shape )
        return addMeshModel( aShapes, aColours, aModel, aName, aLift );

    const MODEL_MATRIX& m = aModel.frame;
    gp_Trsf             frame;
    // SetValues takes three rows of four, with the translation last in each row, so m[11] is the
    // height and the lift is subtracted there alone.
    frame.SetValues( m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                     m[11] - aLift );

    // A scaled frame changes the geometry itself; a rigid one only moves it.
    const bool scaled = std::abs( aModel.scale - 1.0 ) > 1e-12;

    made.label = aShapes->NewShape();
    TDataStd_Name::Set( made.label, utf8Name( aName ) );

    // A leaf shape the file places several times (eight leads of one lead) is one part.
    std::vector<std::pair<TopoDS_Shape, TDF_Label>> leaves;

    for( const MODEL_PART& part : aModel.model->shape->Parts() )
    {
        if( part.shape.IsNull() )
            continue;

        // The scaled branch copies the geometry, since a location is meant for rigid motion. The
        // rigid branch leaves the underlying shape shared and changes only its location, which
        // lets the lookup below recognise repeats.
        TopoDS_Shape shape;

        if( scaled )
            shape = BRepBuilderAPI_Transform( part.shape, frame, Standard_True ).Shape();
        else
            shape = part.shape.Moved( TopLoc_Location( frame ) );

        // Each leaf part as its own shape, standing where it is: its instance needs no move.
        const TopLoc_Location where = shape.Location();
        // Splits the part into a shape at the origin and its location, which is handed to
        // AddComponent. IsSame compares locations too, so two placements of one shape would not
        // match without this.
        const TopoDS_Shape    unplaced = shape.Located( TopLoc_Location() );
        TDF_Label             leaf;

        // A shape is recorded only after no match was found, so at most one entry can fit and the
        // loop needs no early exit.
        for( const auto& [known, label] : leaves )
        {
            if( known.IsSame( unplaced ) )
                leaf = label;
        }

        if( leaf.IsNull() )
        {
            leaf = aShapes->AddShape( unplaced, Standard_False );
            leaves.emplace_back( unplaced, leaf );

            // Name and colour of the leaf come from the first part that uses it; a later part
            // sharing the leaf only names its own instance.
            if( !part.name.empty() )
                TDataStd_Name::Set( leaf, utf8Name( part.name ) );

            if( part.colour )
                aColours->SetColor( leaf, *part.colour, XCAFDoc_ColorSurf );

            // Solids are counted once per stored leaf, not per instance: eight rigidly placed
            // leads sharing a one-solid shape add 1 to solids and 8 to instances.
            for( TopExp_Explorer solid( unplaced, TopAbs_SOLID ); solid.More(); solid.Next() )
                ++made.solids;
        }

        const TDF_Label instance = aShapes->AddComponent( made.label, leaf, where );

        if( !part.name.empty() )
            TDataStd_Name::Set( instance, utf8Name( part.name ) );

        ++made.instances;
    }

    if( made.instances == 0 )
        made.label = TDF_Label();

    return made;
}
