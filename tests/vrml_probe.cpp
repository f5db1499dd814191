/*
 * Test helper: reads a VRML file with Coin3D, an independent VRML reader,
 * and prints what the boardmesh tests check, one fact per line:
 *
 *   shapes <n>                 shape instances met while traversing (a USE counts again)
 *   defs <n>                   distinct named Transform nodes
 *   uses <n>                   further references to those nodes
 *   name <name>                each of those names, in the order met
 *   shape <i> tris <t> volume <v> colour <r> <g> <b> alpha <transparency>
 *         bbox <x0> <x1> <y0> <y1> <z0> <z1>
 *
 * Volumes come from the divergence theorem over the world-space triangles,
 * so they are positive only when every face points outward. A shape without
 * triangles prints "bbox none". Exit status 0 on success, 2 when the file
 * cannot be opened, 3 when Coin refuses it.
 */
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPath.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/SbLinear.h>
#include <Inventor/VRMLnodes/SoVRMLTransform.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/lists/SoPathList.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>

// Coin keeps its type system alive until exit; that is no leak of the code under
// test. Allocations made while LeakSanitizer is disabled are not reported, and an
// ASAN_OPTIONS from the environment cannot switch that back on.
extern "C" void __lsan_disable() __attribute__( ( weak ) );

namespace
{
struct SHAPE_STATS
{
    long   triangles = 0;
    double volume = 0.0;
    float  colour[3] = { 0, 0, 0 };
    float  transparency = 0;
    double lo[3] = { std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max() };
    double hi[3] = { -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     -std::numeric_limits<double>::max() };
};

SoCallbackAction::Response onShape( void* aData, SoCallbackAction* aAction, const SoNode* )
{
    auto&       shapes = *static_cast<std::vector<SHAPE_STATS>*>( aData );
    SHAPE_STATS stats;
    SbColor     ambient, diffuse, specular, emission;
    float       shininess = 0, transparency = 0;

    aAction->getMaterial( ambient, diffuse, specular, emission, shininess, transparency, 0 );
    stats.colour[0] = diffuse[0];
    stats.colour[1] = diffuse[1];
    stats.colour[2] = diffuse[2];
    stats.transparency = transparency;
    shapes.push_back( stats );
    return SoCallbackAction::CONTINUE;
}

void onTriangle( void* aData, SoCallbackAction* aAction, const SoPrimitiveVertex* aV1,
                 const SoPrimitiveVertex* aV2, const SoPrimitiveVertex* aV3 )
{
    auto& shapes = *static_cast<std::vector<SHAPE_STATS>*>( aData );

    if( shapes.empty() )
        return;

    SHAPE_STATS&             stats = shapes.back();
    const SbMatrix&          model = aAction->getModelMatrix();
    const SoPrimitiveVertex* corners[3] = { aV1, aV2, aV3 };
    double                   p[3][3];

    for( int i = 0; i < 3; ++i )
    {
        SbVec3f world;
        model.multVecMatrix( corners[i]->getPoint(), world );

        for( int k = 0; k < 3; ++k )
        {
            p[i][k] = world[k];

            if( p[i][k] < stats.lo[k] )
                stats.lo[k] = p[i][k];

            if( p[i][k] > stats.hi[k] )
                stats.hi[k] = p[i][k];
        }
    }

    // Signed volume of the tetrahedron (origin, p0, p1, p2).
    const double cross[3] = { p[1][1] * p[2][2] - p[1][2] * p[2][1],
                              p[1][2] * p[2][0] - p[1][0] * p[2][2],
                              p[1][0] * p[2][1] - p[1][1] * p[2][0] };
    stats.volume += ( p[0][0] * cross[0] + p[0][1] * cross[1] + p[0][2] * cross[2] ) / 6.0;
    ++stats.triangles;
}
} // namespace

int main( int argc, char** argv )
{
    if( argc != 2 )
    {
        std::fprintf( stderr, "usage: vrml_probe FILE.wrl\n" );
        return 1;
    }

    if( __lsan_disable )
        __lsan_disable();

    SoDB::init();

    SoInput input;

    if( !input.openFile( argv[1] ) )
        return 2;

    SoSeparator* root = SoDB::readAll( &input );

    if( !root )
        return 3;

    root->ref();

    std::vector<SHAPE_STATS> shapes;
    SoCallbackAction         action;
    action.addPreCallback( SoShape::getClassTypeId(), onShape, &shapes );
    action.addTriangleCallback( SoShape::getClassTypeId(), onTriangle, &shapes );
    action.apply( root );

    SoSearchAction search;
    search.setType( SoVRMLTransform::getClassTypeId() );
    search.setInterest( SoSearchAction::ALL );
    search.setSearchingAll( TRUE );
    search.apply( root );

    std::set<const SoNode*>  named;
    std::vector<std::string> names;
    int                      namedPaths = 0;
    const SoPathList&       paths = search.getPaths();

    for( int i = 0; i < paths.getLength(); ++i )
    {
        const SoNode* tail = paths[i]->getTail();

        if( tail->getName().getLength() > 0 )
        {
            if( named.insert( tail ).second )
                names.push_back( tail->getName().getString() );

            ++namedPaths;
        }
    }

    std::printf( "shapes %zu\n", shapes.size() );
    std::printf( "defs %zu\n", named.size() );
    std::printf( "uses %zu\n", namedPaths - named.size() );

    for( const std::string& name : names )
        std::printf( "name %s\n", name.c_str() );

    for( size_t i = 0; i < shapes.size(); ++i )
    {
        const SHAPE_STATS& s = shapes[i];
        std::printf( "shape %zu tris %ld volume %.9g colour %.3f %.3f %.3f alpha %.3f bbox", i,
                     s.triangles, s.volume, s.colour[0], s.colour[1], s.colour[2],
                     s.transparency );

        if( s.triangles == 0 )
            std::printf( " none\n" );
        else
            std::printf( " %.9g %.9g %.9g %.9g %.9g %.9g\n", s.lo[0], s.hi[0], s.lo[1], s.hi[1],
                         s.lo[2], s.hi[2] );
    }

    root->unref();
    return 0;
}
