/*
 * Finds the component models for a board's outlines and puts them into a built scene.
 * ResolveSceneModels looks up each distinct outline once, loads the files through the cache and
 * works out a frame for each model, collecting counts and warnings in a SCENE_ADDITIONS.
 * AddSceneModels later uses that result to replace outline placements, or to add model placements
 * beside them, and then renumbers the bodies. The remaining functions serve the outputs: points
 * and triangles in the body's frame, the turn as axis and angle, and colours. Scene models are
 * shared by pointer, so outlines with the same model and map transform end up on the same body.
 */
#include "scene_models.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "board_scene.h"
#include "idf_parser.h"
#include "vrml_scene.h"

namespace
{
std::string baseName( const std::string& aPath )
{
    // Without a slash the whole path is the name.
    const std::string::size_type slash = aPath.rfind( '/' );
    return slash == std::string::npos ? aPath : aPath.substr( slash + 1 );
}

// Whether every corner of the model's box, in the body's frame, is a number the
// outputs' single precision holds with room for the placement.
bool fitsSinglePrecision( const SCENE_MODEL& aModel )
{
    const MODEL_BOX& box = aModel.model->box;

    for( int corner = 0; corner < 8; ++corner )
    {
        // The three bits of the corner number pick the high or low end on x, y and z: corner 5
        // (binary 101) is high x, low y, high z.
        const std::array<double, 3> p = TransformPoint(
                aModel.frame, { ( corner & 1 ) ? box.hi[0] : box.lo[0],
                                ( corner & 2 ) ? box.hi[1] : box.lo[1],
                                ( corner & 4 ) ? box.hi[2] : box.lo[2] } );

        for( double c : p )
        {
            // Written as a negated "less than" so that NaN, for which every comparison is false,
            // is refused as well. The bound of 1e30 lies well under the largest float, about
            // 3.4e38.
            if( !( std::abs( c ) < 1e30 ) )
                return false;
        }
    }

    return true;
}

// One key of the model body table: the model and the look of the part.
using BODY_KEY = std::pair<const SCENE_MODEL*, bool>;
} // namespace

const char* AreasKeyword( AREAS_MODE aMode )
{
    // HIDE leaves the switch to reach the final return, which also serves a value outside the
    // enum.
    switch( aMode )
    {
    case AREAS_MODE::SHOW: return "show";
    case AREAS_MODE::GHOST: return "ghost";
    case AREAS_MODE::HIDE: break;
    }

    return "hide";
}

// Compares with AreasKeyword's own words, so the two directions cannot drift apart; a new mode has
// to be added to the list here as well. The match is exact, and aMode is left untouched for an
// unknown word.
bool ParseAreas( const std::string& aWord, AREAS_MODE& aMode )
{
    for( AREAS_MODE mode : { AREAS_MODE::HIDE, AREAS_MODE::SHOW, AREAS_MODE::GHOST } )
    {
        if( aWord == AreasKeyword( mode ) )
        {
            aMode = mode;
            return true;
        }
    }

    return false;
}

void SCENE_MODEL::ToFrame( const float aPoint[3], double aOut[3] ) const
{
    const std::array<double, 3> p =
            TransformPoint( frame, { double( aPoint[0] ), double( aPoint[1] ), double( aPoint[2] ) } );
    std::copy( p.begin(), p.end(), aOut );
}

void SCENE_MODEL::AxisAngle( double aOut[4] ) const
{
    // The turn alone: the frame's 3x3 part without its uniform scale.
    double r[3][3];

    // The matrix is stored row by row, four numbers to a row, so 4 * i + j skips the translation
    // in column 3. The scale must not be zero.
    for( int i = 0; i < 3; ++i )
        for( int j = 0; j < 3; ++j )
            r[i][j] = frame[4 * i + j] / scale;

    // Quaternion from the matrix (Shepperd's choice of the largest term).
    double       q[4]; // x, y, z, w
    // The trace is 4w² - 1, so a positive one means w is large enough to divide by. A quarter turn
    // about z has trace 1: s is 2.83, w and z both come out as 0.707, and the angle below as 2 *
    // atan2( 0.707, 0.707 ), which is pi / 2.
    const double trace = r[0][0] + r[1][1] + r[2][2];

    if( trace > 0.0 )
    {
        const double s = std::sqrt( trace + 1.0 ) * 2.0;
        q[3] = 0.25 * s;
        q[0] = ( r[2][1] - r[1][2] ) / s;
        q[1] = ( r[0][2] - r[2][0] ) / s;
        q[2] = ( r[1][0] - r[0][1] ) / s;
    }
    else if( r[0][0] > r[1][1] && r[0][0] > r[2][2] )
    {
        // With w near zero the largest diagonal term shows which of x, y and z is safe to divide
        // by. A half turn about x has the diagonal 1, -1, -1: s is 4, x is 1 and w is 0, giving an
        // angle of pi.
        const double s = std::sqrt( 1.0 + r[0][0] - r[1][1] - r[2][2] ) * 2.0;
        q[3] = ( r[2][1] - r[1][2] ) / s;
        q[0] = 0.25 * s;
        q[1] = ( r[0][1] + r[1][0] ) / s;
        q[2] = ( r[0][2] + r[2][0] ) / s;
    }
    else if( r[1][1] > r[2][2] )
    {
        const double s = std::sqrt( 1.0 + r[1][1] - r[0][0] - r[2][2] ) * 2.0;
        q[3] = ( r[0][2] - r[2][0] ) / s;
        q[0] = ( r[0][1] + r[1][0] ) / s;
        q[1] = 0.25 * s;
        q[2] = ( r[1][2] + r[2][1] ) / s;
    }
    else
    {
        const double s = std::sqrt( 1.0 + r[2][2] - r[0][0] - r[1][1] ) * 2.0;
        q[3] = ( r[1][0] - r[0][1] ) / s;
        q[0] = ( r[0][2] + r[2][0] ) / s;
        q[1] = ( r[1][2] + r[2][1] ) / s;
        q[2] = 0.25 * s;
    }

    const double sine = std::sqrt( q[0] * q[0] + q[1] * q[1] + q[2] * q[2] );

    // Without a turn there is no axis to normalise, and dividing by sine would fail; any unit axis
    // will do with an angle of 0.
    if( sine < 1e-12 )
    {
        aOut[0] = 0.0;
        aOut[1] = 0.0;
        aOut[2] = 1.0;
        aOut[3] = 0.0;
        return;
    }

    for( int c = 0; c < 3; ++c )
        aOut[c] = q[c] / sine;

    // atan2 rather than an arc cosine: it stays accurate for small angles and does not need q to
    // be exactly of unit length.
    aOut[3] = 2.0 * std::atan2( sine, q[3] );
}

std::array<double, 4> ModelDisplayColour( const MODEL&, const MODEL_MESH& aMesh )
{
    return { aMesh.rgba[0], aMesh.rgba[1], aMesh.rgba[2], aMesh.rgba[3] };
}

std::array<double, 4> ModelLinearColour( const MODEL&, const MODEL_MESH& aMesh )
{
    std::array<double, 4> colour = { aMesh.rgba[0], aMesh.rgba[1], aMesh.rgba[2], aMesh.rgba[3] };

    // The meshes hold display values; glTF's factors and Open CASCADE's numbers are linear light.
    for( int c = 0; c < 3; ++c )
        colour[c] = SrgbToLinear( std::clamp( colour[c], 0.0, 1.0 ) );

    return colour;
}

const SCENE_MODEL* SCENE_ADDITIONS::Find( const std::string& aGeometry,
                                          const std::string& aPart ) const
{
    // The pointer stays owned by the models map's shared pointer, so it is good only as long as
    // something holds that model.
    auto found = models.find( { aGeometry, aPart } );
    return found == models.end() ? nullptr : found->second.get();
}

std::string SCENE_ADDITIONS::Summary() const
{
    std::string text = "models: " + std::to_string( modelPlacements ) + " of "
                       + std::to_string( placements ) + " placements, "
                       + std::to_string( modelOutlines ) + " of " + std::to_string( outlines )
                       + " outlines";

    if( !unread.empty() )
    {
        text += "; " + std::to_string( unread.size() )
                + ( unread.size() == 1 ? " model file could not be read: "
                                       : " model files could not be read: " );

        for( std::size_t i = 0; i < unread.size(); ++i )
            text += ( i ? ", " : "" ) + unread[i].file;
    }

    return text;
}

SCENE_ADDITIONS ResolveSceneModels( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions,
                                    const MODEL_LIBRARY& aLibrary, MODEL_CACHE& aCache,
                                    unsigned aThreads )
{
    SCENE_ADDITIONS additions;
    // Taken with the scene's own options, so that the counts and lookups cover the placements the
    // scene will have.
    const std::vector<BOARD_PLACEMENT> placements = CollectPlacements( aBoard, aOptions );

    // Each outline's choice once, in the order the scene first places it.
    struct OUTLINE_CHOICE
    {
        std::pair<std::string, std::string> key;
        std::optional<MODEL_CHOICE>         choice;
        std::size_t                         placements = 0;
    };

    std::vector<OUTLINE_CHOICE>                              outlines;
    std::map<std::pair<std::string, std::string>, std::size_t> indexOf;

    for( const BOARD_PLACEMENT& p : placements )
    {
        std::pair<std::string, std::string> key( p.outline->GetGeomName(), p.outline->GetPartName() );
        // emplace leaves an existing entry alone, so the index is that of the first placement with
        // this key. Three placements with keys A, B, A give outlines A and B with counts 2 and 1.
        auto [at, fresh] = indexOf.emplace( key, outlines.size() );

        if( fresh )
            outlines.push_back( { key, aLibrary.Find( key.first, key.second ), 0 } );

        ++outlines[at->second].placements;
    }

    additions.placements = placements.size();
    additions.outlines = outlines.size();

    std::vector<std::string> files;
    std::set<std::string>    asked;

    // Different outlines may name the same file; the set lets each file through once while the
    // vector keeps the order of first use.
    for( const OUTLINE_CHOICE& outline : outlines )
    {
        if( outline.choice && asked.insert( outline.choice->file ).second )
            files.push_back( outline.choice->file );
    }

    additions.files = files;
    const std::vector<MODEL_LOAD> loads = aCache.LoadAll( files, aThreads );
    std::map<std::string, const MODEL_LOAD*> loadOf;

    // Results are matched to files by position. The map points into loads, which therefore has to
    // stay unchanged until the function ends.
    for( std::size_t i = 0; i < files.size() && i < loads.size(); ++i )
        loadOf[files[i]] = &loads[i];

    const double userScale = aBoard.GetUserScale();
    const double lift = aBoard.GetBoardThickness() * 0.5 * userScale;

    // One scene model per model and map transform: two rows (or two names of
    // one file, which the cache reads as one model) with the same offsets share it.
    std::map<std::pair<const MODEL*, std::array<double, 7>>, std::shared_ptr<const SCENE_MODEL>> made;
    std::set<const MODEL*> readModels;

    for( const OUTLINE_CHOICE& outline : outlines )
    {
        if( !outline.choice )
            continue;

        // The subscript gives a null pointer for a file without a result, hence the test for both.
        // Files that failed to load are passed over here and reported in the last loop.
        const MODEL_LOAD* load = loadOf[outline.choice->file];

        if( !load || !load->model )
            continue;

        const MODEL_LOCAL&          local = outline.choice->local;
        const std::array<double, 7> numbers = { local.offset[0],   local.offset[1],
                                                local.offset[2],   local.rotation[0],
                                                local.rotation[1], local.rotation[2],
                                                local.scale };
        // The subscript creates an empty entry on first sight, and the reference lets the finished
        // model be stored straight into it.
        std::shared_ptr<const SCENE_MODEL>& model = made[{ load->model.get(), numbers }];

        if( !model )
        {
            auto scene = std::make_shared<SCENE_MODEL>();
            scene->model = load->model;
            scene->file = outline.choice->file;
            scene->label = baseName( outline.choice->file );
            scene->local = local;
            scene->lift = lift;
            scene->scale = userScale * local.scale;

            // Scales by userScale, then raises by lift. The lift is already in scene units, so it
            // sits in the translation column, where the scale does not touch it: a model z of 2 at
            // scale 10 on a 1.6 board becomes 20 + 8 = 28 before any map transform.
            MODEL_MATRIX up{};
            up[0] = up[5] = up[10] = userScale;
            up[11] = lift;
            up[15] = 1.0;
            // The right-hand matrix acts first: the map's transform applies in model units, then
            // the scale and the lift.
            scene->frame = Multiply( up, ModelLocalMatrix( local ) );

            // A map row can make a model no output's single-precision numbers can hold.
            if( !fitsSinglePrecision( *scene ) )
            {
                // The empty entry is removed, which ends the reference's life, so nothing may use
                // it after this. Another outline with the same model and row tries again and gets
                // a message of its own.
                made.erase( { load->model.get(), numbers } );
                additions.messages.push_back( "Cannot place model '" + outline.choice->file
                                              + "' of '" + outline.key.first
                                              + "': moved by its map row it is beyond what the "
                                                "outputs can hold; drawing its outline instead" );
                continue;
            }

            model = std::move( scene );
        }

        // Counted by model pointer, so two file names that the cache resolves to one model add
        // one.
        readModels.insert( load->model.get() );
        additions.models[outline.key] = model;
        ++additions.modelOutlines;
        additions.modelPlacements += outline.placements;
    }

    additions.modelFiles = readModels.size();

    // Each file that could not be read once, with the outlines it was for.
    for( const std::string& file : files )
    {
        const MODEL_LOAD* load = loadOf[file];

        if( !load || load->model )
            continue;

        std::string names;

        for( const OUTLINE_CHOICE& outline : outlines )
        {
            if( outline.choice && outline.choice->file == file )
                names += ( names.empty() ? "'" : ", '" ) + outline.key.first + "'";
        }

        // Copied, because loads goes away when the function returns.
        additions.unread.push_back( *load );
        additions.messages.push_back( "Cannot read model of " + names + " from '" + file
                                      + "': " + load->error + "; drawing its outline instead" );
    }

    return additions;
}

void AddSceneModels( BOARD_SCENE& aScene, const SCENE_ADDITIONS& aAdditions )
{
    if( !aScene.drawn || aAdditions.models.empty() )
        return;

    const bool keep = aAdditions.outline == MODEL_OUTLINE::GHOST;
    std::map<BODY_KEY, std::size_t> bodyOf;
    std::vector<SCENE_PLACEMENT>    placements;
    // One flag per body, grown along with the bodies below so that the indices keep matching.
    std::vector<char>               ghostOutline( aScene.bodies.size(), 0 );

    placements.reserve( aScene.placements.size() );

    for( SCENE_PLACEMENT& p : aScene.placements )
    {
        // Only component placements can get a model; others, such as board areas, pass through in
        // their place.
        const SCENE_MODEL* model = p.kind == SCENE_PLACEMENT::KIND::COMPONENT
                                           ? aAdditions.Find( p.geometry, p.part )
                                           : nullptr;

        if( !model )
        {
            placements.push_back( std::move( p ) );
            continue;
        }

        const SCENE_BODY& outline = aScene.bodies[p.body];
        // The ghost state is part of the key because it belongs to the body: a model used for both
        // solid and ghosted parts needs two bodies. The size before the push is the new body's
        // index.
        auto [at, fresh] = bodyOf.emplace( BODY_KEY( model, outline.ghost ), aScene.bodies.size() );

        if( fresh )
        {
            SCENE_BODY body;
            body.name = model->label;
            body.kind = BODY_KIND::MODEL;
            body.ghost = outline.ghost;
            body.colour = outline.colour;
            // A solid part's model is fully opaque, whatever its outline's transparency; a ghosted
            // one takes the outline's value. The colour comes from the first placement that needs
            // this body.
            body.colour.transparency = outline.ghost ? outline.colour.transparency : 0.0;
            body.model = aAdditions.models.at( { p.geometry, p.part } );
            body.extrusion.low = model->lift;
            body.extrusion.high = model->lift;
            // The push may move the bodies in memory and leave the outline reference dangling, so
            // everything needed from it has been read by now.
            aScene.bodies.push_back( std::move( body ) );
            ghostOutline.push_back( 0 );
        }

        // Copied before the original is moved away below. With the outline kept, it comes first
        // and its model directly after it.
        SCENE_PLACEMENT instance = p;
        instance.body = at->second;

        if( keep )
        {
            ghostOutline[p.body] = 1;
            placements.push_back( std::move( p ) );
        }

        placements.push_back( std::move( instance ) );
    }

    aScene.placements = std::move( placements );

    // The outlines kept beside their models are see-through, so the model shows.
    for( std::size_t i = 0; i < ghostOutline.size(); ++i )
    {
        // Done after the loop, since the loop reads each outline's ghost flag for its model:
        // setting it earlier would make later parts' models ghosts too. An outline already more
        // transparent than 0.5 stays so.
        if( ghostOutline[i] )
        {
            aScene.bodies[i].ghost = true;
            aScene.bodies[i].colour.transparency =
                    std::max( aScene.bodies[i].colour.transparency, 0.5 );
        }
    }

    // Outline bodies that every placement left for a model are dropped.
    std::vector<char> used( aScene.bodies.size(), 0 );

    for( const SCENE_PLACEMENT& p : aScene.placements )
        used[p.body] = 1;

    // Maps old body indices to new ones, -1 for a dropped body. If body 0 of three is unused, 1
    // becomes 0 and 2 becomes 1. Each placement marked its body as used, so none of them meets a
    // -1 below.
    std::vector<long>       renumbered( aScene.bodies.size(), -1 );
    std::vector<SCENE_BODY> kept;

    for( std::size_t i = 0; i < aScene.bodies.size(); ++i )
    {
        if( used[i] )
        {
            renumbered[i] = static_cast<long>( kept.size() );
            kept.push_back( std::move( aScene.bodies[i] ) );
        }
    }

    aScene.bodies = std::move( kept );

    for( SCENE_PLACEMENT& p : aScene.placements )
        p.body = static_cast<std::size_t>( renumbered[p.body] );
}

std::vector<double> ModelFrameTriangles( const SCENE_MODEL& aModel )
{
    std::vector<double> corners;
    corners.reserve( aModel.model->Triangles() * 9 );

    for( const MODEL_MESH& mesh : aModel.model->meshes )
    {
        const std::size_t vertices = mesh.positions.size() / 3;

        // The indices are taken in threes; one or two left over at the end form no triangle and
        // are ignored.
        for( std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3 )
        {
            for( int c = 0; c < 3; ++c )
            {
                const std::uint32_t index = mesh.indices[t + c];

                if( index >= vertices )
                    break;

                double p[3];
                aModel.ToFrame( &mesh.positions[3 * index], p );
                corners.insert( corners.end(), p, p + 3 );
            }
        }
    }

    // A triangle cut short by a bad index is no triangle.
    corners.resize( corners.size() / 9 * 9 );
    return corners;
}
