/*
 * Writes a component's 3D model into the VRML scene as a placement Transform around a second
 * Transform that holds the model's own frame. The work has two steps: preparing fills a block with
 * position, style and claimed names, and writing turns that block into text without touching the
 * name tables. Placements that share a model are linked by name, the first defining the body and
 * later ones referring to it. Blocks must therefore be written in the order they were prepared, or
 * a USE would come before its DEF.
 */
#include "vrml_models.h"

#include <cmath>
#include <iomanip>

#include "board_scene.h"
#include "relative_url.h"
#include "vrml_export.h"
#include "vrml_scene.h"

namespace
{
// Numbers come out in fixed notation only because WriteVrmlModel has already set it on the stream.
// The precision set here stays in force after the return.
void writeMesh( std::ostream& aStream, const MODEL& aModel, const MODEL_MESH& aMesh, bool aGhost )
{
    const std::array<double, 4> colour = ModelDisplayColour( aModel, aMesh );
    // VRML wants transparency, the reverse of opacity, within 0 to 1. An opacity of 0.8 gives 0.2,
    // or 1 - 0.8 * 0.5 = 0.6 for a ghost.
    const double transparency = std::clamp( 1.0 - colour[3] * ( aGhost ? 0.5 : 1.0 ), 0.0, 1.0 );

    aStream << std::setprecision( 3 );
    aStream << "Shape {\nappearance Appearance {\nmaterial Material {\n";
    aStream << "diffuseColor " << colour[0] << " " << colour[1] << " " << colour[2] << "\n";
    aStream << "transparency " << transparency << "\n";
    aStream << "}\n}\n";
    // Model files do not all close their solids or wind them alike: both sides are drawn.
    aStream << "geometry IndexedFaceSet {\nsolid FALSE\ncoord Coordinate {\npoint [\n";
    aStream << std::setprecision( 4 );

    const std::size_t vertices = aMesh.positions.size() / 3;

    for( std::size_t v = 0; v < vertices; ++v )
    {
        aStream << aMesh.positions[3 * v] << " " << aMesh.positions[3 * v + 1] << " "
                << aMesh.positions[3 * v + 2] << ( v + 1 < vertices ? ",\n" : "\n" );
    }

    aStream << "]\n}\n";

    // No normalIndex is written, so VRML looks normals up through coordIndex. That works only with
    // one normal per vertex; otherwise the block is left out and the viewer computes them.
    if( aMesh.normals.size() == aMesh.positions.size() )
    {
        aStream << "normal Normal {\nvector [\n";

        for( std::size_t v = 0; v < vertices; ++v )
        {
            aStream << aMesh.normals[3 * v] << " " << aMesh.normals[3 * v + 1] << " "
                    << aMesh.normals[3 * v + 2] << ( v + 1 < vertices ? ",\n" : "\n" );
        }

        aStream << "]\n}\n";
    }

    aStream << "coordIndex [\n";

    // An incomplete last triple is ignored: with 7 indices, t takes 0 and 3 only.
    for( std::size_t t = 0; t + 2 < aMesh.indices.size(); t += 3 )
    {
        // An index past the point list would make the face set invalid, so that triangle alone is
        // dropped.
        if( aMesh.indices[t] >= vertices || aMesh.indices[t + 1] >= vertices
            || aMesh.indices[t + 2] >= vertices )
        {
            continue;
        }

        aStream << aMesh.indices[t] << "," << aMesh.indices[t + 1] << "," << aMesh.indices[t + 2]
                << ",-1\n";
    }

    aStream << "]\n}\n}\n";
}

// Quotes and backslashes are escaped, since either would break a VRML string.
std::string quoted( const std::string& aText )
{
    std::string out = "\"";

    for( char c : aText )
    {
        if( c == '"' || c == '\\' )
            out.push_back( '\\' );

        out.push_back( c );
    }

    return out + "\"";
}
} // namespace

bool WriteVrmlModel( std::ostream& aStream, const VRML_MODEL_BLOCK& aBlock )
{
    const SCENE_MODEL& model = *aBlock.model;
    const double*      at = aBlock.at;

    aStream << std::fixed << std::setprecision( aBlock.precision );

    if( !aBlock.nodeName.empty() )
        aStream << "DEF " << aBlock.nodeName << " ";

    // The placement, as the compact scene places an outline.
    aStream << "Transform {\ntranslation " << at[0] << " " << at[1] << " " << at[2] << "\n";

    if( aBlock.bottom )
    {
        // A half turn about an in-plane axis does the turn and the flip in one rotation: it equals
        // turning by at[3] about Z, then flipping about Y. Angle 0 gives axis (0, 1, 0); a quarter
        // turn gives (0.707, 0.707, 0).
        const double axis = M_PI / 2.0 - at[3] * 0.5;
        aStream << "rotation " << std::cos( axis ) << " " << std::sin( axis ) << " 0 "
                << std::setprecision( 5 ) << M_PI << "\n";
    }
    else
    {
        aStream << "rotation 0 0 1 " << std::setprecision( 5 ) << at[3] << "\n";
    }

    aStream << "children [\n";

    // The body was defined by an earlier block, so only the placement's brackets remain to be
    // closed.
    if( aBlock.shared && aBlock.reuse )
    {
        aStream << "USE " << aBlock.modelName << "\n]\n}\n";
        return !aStream.fail();
    }

    // The model's own frame: its map row, the scene's scale, up on the board.
    double turn[4];
    model.AxisAngle( turn );
    aStream << std::setprecision( aBlock.precision );

    if( aBlock.shared && !aBlock.modelName.empty() )
        aStream << "DEF " << aBlock.modelName << " ";

    // VRML applies scale first, then rotation, then translation, whatever the order of the fields.
    aStream << "Transform {\ntranslation " << model.frame[3] << " " << model.frame[7] << " "
            << model.frame[11] << "\n";
    aStream << std::setprecision( 6 ) << "rotation " << turn[0] << " " << turn[1] << " "
            << turn[2] << " " << turn[3] << "\n";
    aStream << "scale " << model.scale << " " << model.scale << " " << model.scale << "\n";
    aStream << "children [\n";

    if( aBlock.form == VRML_MODEL_FORM::INLINE && model.model->format == MODEL_FORMAT::VRML )
    {
        // Relative where it can be, so that a scene moved with its models keeps them.
        aStream << "Inline { url [ " << quoted( ModelUrl( model.file, aBlock.sceneFile ) ) << " ] }\n";
    }
    else
    {
        for( const MODEL_MESH& mesh : model.model->meshes )
            writeMesh( aStream, *model.model, mesh, aBlock.ghost );
    }

    aStream << "]\n}\n"; // the model's frame
    aStream << "]\n}\n"; // the placement
    return !aStream.fail();
}

// The block keeps a pointer to aModel, which must outlive it. Null means the placement is out of
// range; this is checked before any name is claimed, so a refused part uses none up.
std::unique_ptr<VRML_MODEL_BLOCK> PrepareVrmlModel( const SCENE_MODEL&     aModel,
                                                    const SCENE_PLACEMENT& aPlacement, bool aGhost,
                                                    const VRML_MODEL_STYLE& aStyle,
                                                    SCENE_CONTEXT& aScene, VRML_MODEL_NAMES& aNames )
{
    auto block = std::make_unique<VRML_MODEL_BLOCK>();
    block->model = &aModel;
    block->ghost = aGhost;
    block->form = aStyle.form;
    block->shared = aStyle.shared;
    block->bottom = aPlacement.bottom;
    block->at[0] = aPlacement.at.x;
    block->at[1] = aPlacement.at.y;
    block->at[2] = aPlacement.at.z;
    block->at[3] = aPlacement.at.angle;
    block->precision = aStyle.precision;
    block->sceneFile = aStyle.sceneFile;

    // A number VRML cannot hold: the outline's own checks skip the part and say why.
    if( !VrmlRangeFault( { { "translation", block->at[0] },
                           { "translation", block->at[1] },
                           { "translation", block->at[2] },
                           { "rotation", block->at[3] } } )
                 .empty() )
    {
        return nullptr;
    }

    // With the outline kept as well, the model takes a suffixed name, U1_MODEL for U1, leaving the
    // plain one free.
    const bool keep = aStyle.outline == MODEL_OUTLINE::GHOST;
    block->nodeName = aScene.ClaimName(
            keep ? aPlacement.name + "_MODEL" : aPlacement.name,
            "component '" + aPlacement.name + "', geometry '" + aPlacement.geometry + "', part '"
                    + aPlacement.part + "'" + ( aPlacement.unplaced ? ", unplaced" : "" )
                    + ", model '" + aModel.label + "'" );

    if( block->shared )
    {
        // Ghost and normal bodies differ in transparency, so each gets its own definition of the
        // same model.
        auto [at, fresh] = aNames.emplace( std::make_pair( &aModel, block->ghost ), std::string() );

        if( fresh )
            at->second = aScene.ClaimName( "MODEL_" + aModel.label, "model file '" + aModel.file
                                                                        + "'"
                                                                        + ( block->ghost ? ", unplaced" : "" ) );
        else
            block->reuse = true;

        block->modelName = at->second;
    }

    return block;
}
