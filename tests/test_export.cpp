// STEP and glTF outputs of boardmesh, read back by readers that are not the
// writers (Open CASCADE's STEP reader, tinygltf's loader) and compared with the
// VRML scene of the same run as Coin3D reads it (vrml_probe).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <Quantity_Color.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include "board_export.h"
#include "planar_contours.h"
#include "vrml_lists.h"
#include "test_util.h"

namespace fs = std::filesystem;

#if defined( __SANITIZE_ADDRESS__ )
#include "occt_leaks.h"

// The leak checker's runtime looks this hook up by its plain C name, so it needs extern "C" and
// has to stay outside the unnamed namespace below. With internal linkage or a mangled name it
// would not be found and the suppressions would have no effect.
extern "C" const char* __lsan_default_suppressions()
{
    return OCCT_LEAK_SUPPRESSIONS;
}
#endif

namespace
{
const fs::path FIXTURES = fs::path( IDF_FIXTURES ) / "boardmesh";
const fs::path EXAMPLES = fs::path( IDF_EXAMPLES );
// The corpus, or where IDF_CORPUS_DIR (in the environment) says it is.
const fs::path CORPUS = ( std::getenv( "IDF_CORPUS_DIR" ) ? fs::path( std::getenv( "IDF_CORPUS_DIR" ) )
                                                          : fs::path( IDF_CORPUS ) )
                        / "idf";

// Corpus STEP files up to this size are read back whole; the sanitizer build is slower.
#ifdef IDF_SANITIZED
constexpr uintmax_t STEP_READ_BACK_LIMIT = 2500000;
#else
constexpr uintmax_t STEP_READ_BACK_LIMIT = 4000000;
#endif

using RUN = PROGRAM_RUN;

// A run with its log in RUN::out: standard output and error together, in the
// order written.
RUN run( const std::string& aProgram, const std::vector<std::string>& aArgs, const fs::path& aDir )
{
    RUN_OPTIONS together;
    // With both streams in one string, a test can search RUN::out for a progress line or an error
    // message without knowing which stream carried it.
    together.errorMode = STANDARD_ERROR::WITH_OUTPUT;
    return RunProgram( aProgram, aArgs, aDir, together );
}

// Callers pass bare names such as b.emn and then look for the results under aDir, so aDir has to
// be the directory the program runs in.
RUN boardmesh( const std::vector<std::string>& aArgs, const fs::path& aDir )
{
    return run( BOARDMESH_PATH, aArgs, aDir );
}

class SCRATCH : public SCRATCH_DIR
{
public:
    /// Copies a board and its library here under aBase (.emn and .emp).
    void CopyBoard( const fs::path& aBoard, const fs::path& aLibrary, const std::string& aBase ) const
    {
        // The copy gets the extension .emn whatever the source was called. A corpus board ending
        // in .bdf or .brd can therefore be passed to the program under the same name as the
        // fixtures.
        fs::copy_file( aBoard, path / ( aBase + ".emn" ), fs::copy_options::overwrite_existing );

        // An empty path stands for a board without a library. The corpus test passes one when a
        // directory holds no library file, and copy_file would throw on it.
        if( !aLibrary.empty() )
        {
            fs::copy_file( aLibrary, path / ( aBase + ".emp" ),
                           fs::copy_options::overwrite_existing );
        }
    }
};

// --- the scene as Coin3D reads it ------------------------------------------

struct BOX3
{
    double lo[3];
    double hi[3];
};

// One shape of the VRML scene as the probe prints it. The colour is compared with the other
// outputs; alpha is a transparency, so 0 is opaque here, whereas in a glTF base colour 1 is
// opaque. The two must not be compared directly.
struct SCENE_SHAPE
{
    long   tris = 0;
    double volume = 0.0;
    double colour[3] = { 0, 0, 0 };
    double alpha = 0.0; // transparency
    BOX3   box{};
};

std::vector<SCENE_SHAPE> probeScene( const fs::path& aScene )
{
    const PROBE probe = ProbeScene( VRML_PROBE_PATH, aScene );
    EXPECT_EQ( probe.status, 0 ) << probe.log;

    std::vector<SCENE_SHAPE> shapes;

    for( const PROBE_SHAPE& shape : probe.list )
    {
        // shapes without faces have no box and no place in the comparisons
        if( !shape.hasBox )
            continue;

        SCENE_SHAPE s;
        s.tris = shape.tris;
        s.volume = shape.volume;
        s.alpha = shape.transparency;

        for( int c = 0; c < 3; ++c )
        {
            s.colour[c] = shape.colour[c];
            s.box.lo[c] = shape.lo[c];
            s.box.hi[c] = shape.hi[c];
        }

        shapes.push_back( s );
    }

    return shapes;
}

// The tolerance is an absolute length in board units and applies to each of the six bounds on its
// own, so a shape that is shifted fails as well as one that is resized.
void expectBox( const BOX3& aActual, const BOX3& aExpected, double aTolerance,
                const std::string& aWhat )
{
    for( int c = 0; c < 3; ++c )
    {
        EXPECT_NEAR( aActual.lo[c], aExpected.lo[c], aTolerance ) << aWhat << " axis " << c;
        EXPECT_NEAR( aActual.hi[c], aExpected.hi[c], aTolerance ) << aWhat << " axis " << c;
    }
}

// --- glTF through tinygltf -------------------------------------------------

struct GLTF_SHAPE
{
    std::string name;
    // The value -1 marks a node without a mesh. Such a shape keeps zero triangles, zero volume and
    // a zero box, so callers test this field before they compare geometry.
    int         mesh = -1;
    long        tris = 0;
    double      volume = 0.0;
    BOX3        box{};
};

// Picks the binary or the text loader by the exact extension. Failures are recorded with EXPECT
// because gtest's ASSERT macros need a void function. A warning also fails the test, so a file
// that loads but makes the loader complain is not accepted.
tinygltf::Model loadGltf( const fs::path& aPath )
{
    tinygltf::TinyGLTF loader;
    tinygltf::Model    model;
    std::string        error, warning;
    bool               ok = false;

    if( aPath.extension() == ".glb" )
        ok = loader.LoadBinaryFromFile( &model, &error, &warning, aPath.string() );
    else
        ok = loader.LoadASCIIFromFile( &model, &error, &warning, aPath.string() );

    EXPECT_TRUE( ok ) << aPath << ": " << error;
    EXPECT_EQ( warning, "" ) << aPath;
    return model;
}

std::vector<std::array<float, 3>> positions( const tinygltf::Model& aModel, int aAccessor )
{
    const tinygltf::Accessor&   acc = aModel.accessors.at( aAccessor );
    const tinygltf::BufferView& view = aModel.bufferViews.at( acc.bufferView );
    const tinygltf::Buffer&     buffer = aModel.buffers.at( view.buffer );
    EXPECT_EQ( acc.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT );
    EXPECT_EQ( acc.type, TINYGLTF_TYPE_VEC3 );
    // positions may sit beside other attributes (a stride); the format wants it a multiple of 4
    const std::size_t stride = view.byteStride ? view.byteStride : 12;
    EXPECT_EQ( stride % 4, 0u );
    EXPECT_EQ( ( view.byteOffset + acc.byteOffset ) % 4, 0u );
    EXPECT_GE( stride, 12u );
    EXPECT_LE( acc.byteOffset + ( acc.count ? ( acc.count - 1 ) * stride + 12 : 0 ), view.byteLength );
    EXPECT_LE( view.byteOffset + view.byteLength, buffer.data.size() );

    std::vector<std::array<float, 3>> points( acc.count );

    for( std::size_t i = 0; i < acc.count; ++i )
    {
        std::memcpy( points[i].data(),
                     buffer.data.data() + view.byteOffset + acc.byteOffset + i * stride, 12 );
    }

    return points;
}

// Takes the same path as positions(), but for 32-bit indices of 4 bytes each, so 12 triangles are
// 36 indices or 144 bytes. A writer that changed to 16-bit indices would fail the component type
// check here.
std::vector<uint32_t> indices( const tinygltf::Model& aModel, int aAccessor )
{
    const tinygltf::Accessor&   acc = aModel.accessors.at( aAccessor );
    const tinygltf::BufferView& view = aModel.bufferViews.at( acc.bufferView );
    const tinygltf::Buffer&     buffer = aModel.buffers.at( view.buffer );
    EXPECT_EQ( acc.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT );
    EXPECT_LE( view.byteOffset + acc.byteOffset + acc.count * 4, buffer.data.size() );

    std::vector<uint32_t> list( acc.count );
    std::memcpy( list.data(), buffer.data.data() + view.byteOffset + acc.byteOffset,
                 acc.count * 4 );
    return list;
}

// Rotates aPoint by the unit quaternion (x, y, z, w).
std::array<double, 3> rotate( const std::vector<double>& aQ, const std::array<double, 3>& aPoint )
{
    // A glTF node may leave its rotation out, and the vector is then empty. That means no
    // rotation, so the point is returned as it came.
    if( aQ.size() != 4 )
        return aPoint;

    const double x = aQ[0], y = aQ[1], z = aQ[2], w = aQ[3];
    const double px = aPoint[0], py = aPoint[1], pz = aPoint[2];
    // t = 2 q_vec x p; p' = p + w t + q_vec x t
    const double tx = 2 * ( y * pz - z * py );
    // Example: a quarter turn back about x is (-s, 0, 0, s) with s = sqrt(1/2). For the point (0,
    // 0, 1) only ty is non-zero, 2s. The result is y = s * 2s = 1 and z = 1 - s * 2s = 0, so the z
    // axis becomes the y axis.
    const double ty = 2 * ( z * px - x * pz );
    const double tz = 2 * ( x * py - y * px );
    return { px + w * tx + ( y * tz - z * ty ), py + w * ty + ( z * tx - x * tz ),
             pz + w * tz + ( x * ty - y * tx ) };
}

/// Every node under the root, its mesh placed by the node's own transform (board frame).
std::vector<GLTF_SHAPE> gltfShapes( const tinygltf::Model& aModel )
{
    std::vector<GLTF_SHAPE> shapes;

    if( aModel.scenes.size() != 1 || aModel.scenes[0].nodes.size() != 1 )
    {
        ADD_FAILURE() << "one scene with one root node expected";
        return shapes;
    }

    const tinygltf::Node& root = aModel.nodes.at( aModel.scenes[0].nodes[0] );

    for( int child : root.children )
    {
        const tinygltf::Node& node = aModel.nodes.at( child );
        GLTF_SHAPE            shape;
        shape.name = node.name;
        shape.mesh = node.mesh;

        if( node.mesh >= 0 )
        {
            for( int c = 0; c < 3; ++c )
            {
                shape.box.lo[c] = 1e300;
                shape.box.hi[c] = -1e300;
            }
        }

        // a mesh may come in several primitives (flat faces, shaded walls): the shape is all of them
        for( const tinygltf::Primitive& prim :
             node.mesh >= 0 ? aModel.meshes.at( node.mesh ).primitives
                            : std::vector<tinygltf::Primitive>() )
        {
            const auto points = positions( aModel, prim.attributes.at( "POSITION" ) );
            const auto list = indices( aModel, prim.indices );
            std::vector<std::array<double, 3>> world;

            for( const auto& p : points )
            {
                auto q = rotate( node.rotation, { p[0], p[1], p[2] } );

                for( int c = 0; c < 3 && node.translation.size() == 3; ++c )
                    q[c] += node.translation[c];

                world.push_back( q );
            }

            for( const auto& q : world )
            {
                for( int c = 0; c < 3; ++c )
                {
                    shape.box.lo[c] = std::min( shape.box.lo[c], q[c] );
                    shape.box.hi[c] = std::max( shape.box.hi[c], q[c] );
                }
            }

            // Divergence theorem: positive only when every face points outward.
            for( size_t t = 0; t + 2 < list.size(); t += 3 )
            {
                const auto& a = world.at( list[t] );
                const auto& b = world.at( list[t + 1] );
                const auto& c = world.at( list[t + 2] );
                shape.volume += ( a[0] * ( b[1] * c[2] - b[2] * c[1] )
                                  - a[1] * ( b[0] * c[2] - b[2] * c[0] )
                                  + a[2] * ( b[0] * c[1] - b[1] * c[0] ) )
                                / 6.0;
            }

            shape.tris += static_cast<long>( list.size() / 3 );
        }

        shapes.push_back( shape );
    }

    return shapes;
}

// Every accessor's bounds are those of its data, as the format requires for positions.
void expectAccessorBounds( const tinygltf::Model& aModel )
{
    for( const tinygltf::Mesh& mesh : aModel.meshes )
    {
        for( const tinygltf::Primitive& prim : mesh.primitives )
        {
            const int  at = prim.attributes.at( "POSITION" );
            const auto points = positions( aModel, at );
            const auto& acc = aModel.accessors.at( at );
            // Both lists need three entries before they are indexed below. A failed ASSERT returns
            // from this helper only; the calling test goes on with its other checks.
            ASSERT_EQ( acc.minValues.size(), 3u );
            ASSERT_EQ( acc.maxValues.size(), 3u );

            for( int c = 0; c < 3; ++c )
            {
                float lo = points.at( 0 )[c], hi = points.at( 0 )[c];

                for( const auto& p : points )
                {
                    lo = std::min( lo, p[c] );
                    hi = std::max( hi, p[c] );
                }

                // The loader holds the bounds as doubles while the data is float. Casting back to
                // float makes an exact comparison possible, so even a bound rounded in the last
                // digit when it was written as text is noticed.
                EXPECT_EQ( static_cast<float>( acc.minValues[c] ), lo ) << mesh.name;
                EXPECT_EQ( static_cast<float>( acc.maxValues[c] ), hi ) << mesh.name;
            }

            // An index equal to the number of points is already out of range: with 8 points, 0 to
            // 7 are valid. The ASSERT stops at the first bad index, which avoids one message per
            // triangle corner.
            for( uint32_t index : indices( aModel, prim.indices ) )
                ASSERT_LT( index, points.size() ) << mesh.name;
        }
    }
}

// --- STEP through Open CASCADE ---------------------------------------------

struct STEP_INSTANCE
{
    std::string name;
    std::string part;
    bool        solid = false;
    bool        valid = false;
    double      volume = 0.0;
    BOX3        box{};
    int         cylinders = 0; // circular faces: holes, round cut-outs, arcs
    int         mostWires = 0; // the most wires of any one face
    int         longestWire = 0; // the most edges of any one wire
    bool        hasColour = false;
    double      colour[3] = { 0, 0, 0 };
    double      alpha = 1.0; // 1 - the colour's transparency
};

std::string labelName( const TDF_Label& aLabel )
{
    Handle( TDataStd_Name ) name;

    // A label without a name attribute gives an empty string, which the comparisons with expected
    // names then show as a mismatch.
    if( !aLabel.FindAttribute( TDataStd_Name::GetID(), name ) )
        return "";

    const TCollection_ExtendedString& text = name->Get();
    // The text is held as UTF-16, so the buffer is sized by the length of its UTF-8 form, which is
    // longer than the character count once a name leaves ASCII. The resize after the conversion
    // cuts at the terminator, so no trailing zero bytes can spoil a comparison.
    std::string                       utf8( text.LengthOfCString(), '\0' );
    char*                             out = utf8.data();
    text.ToUTF8CString( out );
    utf8.resize( std::strlen( utf8.c_str() ) );
    return utf8;
}

// The flag and the root count tell two failures apart. When reading or transfer fails, read stays
// false; a file that reads well but holds no free shape has read true and roots 0. In both cases
// the instance list is empty.
struct STEP_MODEL
{
    bool                       read = false;
    std::string                title;
    size_t                     roots = 0;
    std::vector<STEP_INSTANCE> instances;
};

enum class STEP_DETAIL
{
    FULL,      // also each instance's tight bounding box
    PARTS_ONLY // validity, volume and faces once per part: fast enough for large boards
};

// What is measured once per part (a placement moves a solid rigidly).
struct PART_FACTS
{
    bool   solid = false; // one solid, as an MCAD program opens it
    bool   valid = false;
    double volume = 0.0;
    int    cylinders = 0;
    int    mostWires = 0; // the most wires of any one face
    int    longestWire = 0; // the most edges of any one wire
    bool   hasColour = false;
    double colour[3] = { 0, 0, 0 };
    double alpha = 1.0;
};

STEP_MODEL readStep( const fs::path& aPath, STEP_DETAIL aDetail = STEP_DETAIL::FULL )
{
    STEP_MODEL                    result;
    Handle( XCAFApp_Application ) app = XCAFApp_Application::GetApplication();
    Handle( TDocStd_Document )    doc;
    app->NewDocument( "MDTV-XCAF", doc );

    STEPCAFControl_Reader reader;
    reader.SetColorMode( true );
    reader.SetNameMode( true );

    if( reader.ReadFile( aPath.c_str() ) != IFSelect_RetDone || !reader.Transfer( doc ) )
        return result;

    result.read = true;
    Handle( XCAFDoc_ShapeTool ) shapes = XCAFDoc_DocumentTool::ShapeTool( doc->Main() );
    Handle( XCAFDoc_ColorTool ) colours = XCAFDoc_DocumentTool::ColorTool( doc->Main() );
    TDF_LabelSequence roots;
    shapes->GetFreeShapes( roots );
    result.roots = static_cast<size_t>( roots.Length() );

    if( roots.IsEmpty() )
        return result;

    result.title = labelName( roots.Value( 1 ) );
    TDF_LabelSequence components;
    XCAFDoc_ShapeTool::GetComponents( roots.Value( 1 ), components );
    std::map<std::string, PART_FACTS> facts; // by label entry

    for( const TDF_Label& component : components )
    {
        STEP_INSTANCE instance;
        TDF_Label     part;
        XCAFDoc_ShapeTool::GetReferredShape( component, part );
        instance.part = labelName( part );
        instance.name = labelName( component );

        // The file leaves out an instance name equal to its part's; the reader then
        // shows the instance's number, a viewer the part's name.
        if( !instance.name.empty()
            && instance.name.find_first_not_of( "0123456789" ) == std::string::npos )
        {
            instance.name = instance.part;
        }

        TCollection_AsciiString entry;
        TDF_Tool::Entry( part, entry );
        auto found = facts.find( entry.ToCString() );

        if( found == facts.end() )
        {
            const TopoDS_Shape solid = XCAFDoc_ShapeTool::GetShape( part );
            PART_FACTS         f;
            f.solid = !solid.IsNull() && solid.ShapeType() == TopAbs_SOLID;
            f.valid = BRepCheck_Analyzer( solid ).IsValid();

            GProp_GProps props;
            BRepGProp::VolumeProperties( solid, props );
            f.volume = props.Mass();

            for( TopExp_Explorer face( solid, TopAbs_FACE ); face.More(); face.Next() )
            {
                if( BRepAdaptor_Surface( TopoDS::Face( face.Current() ) ).GetType()
                    == GeomAbs_Cylinder )
                {
                    ++f.cylinders;
                }

                int wires = 0;

                for( TopExp_Explorer wire( face.Current(), TopAbs_WIRE ); wire.More(); wire.Next() )
                {
                    ++wires;
                    int edges = 0;

                    for( TopExp_Explorer edge( wire.Current(), TopAbs_EDGE ); edge.More(); edge.Next() )
                        ++edges;

                    f.longestWire = std::max( f.longestWire, edges );
                }

                f.mostWires = std::max( f.mostWires, wires );
            }

            Quantity_ColorRGBA colour;

            if( colours->GetColor( part, XCAFDoc_ColorSurf, colour )
                || colours->GetColor( part, XCAFDoc_ColorGen, colour ) )
            {
                // As the file writes it: display values, not Open CASCADE's linear ones.
                f.hasColour = true;
                colour.GetRGB().Values( f.colour[0], f.colour[1], f.colour[2], Quantity_TOC_sRGB );
                f.alpha = colour.Alpha();
            }

            found = facts.emplace( entry.ToCString(), f ).first;
        }

        const PART_FACTS& f = found->second;
        instance.solid = f.solid;
        instance.valid = f.valid;
        instance.volume = f.volume;
        instance.cylinders = f.cylinders;
        instance.mostWires = f.mostWires;
        instance.longestWire = f.longestWire;
        instance.hasColour = f.hasColour;
        std::copy( f.colour, f.colour + 3, instance.colour );
        instance.alpha = f.alpha;

        if( aDetail == STEP_DETAIL::FULL )
        {
            Bnd_Box box;
            BRepBndLib::AddOptimal( XCAFDoc_ShapeTool::GetShape( component ), box, false, false );
            box.Get( instance.box.lo[0], instance.box.lo[1], instance.box.lo[2],
                     instance.box.hi[0], instance.box.hi[1], instance.box.hi[2] );
        }

        result.instances.push_back( instance );
    }

    app->Close( doc );
    return result;
}

// --- comparing the three outputs of one run --------------------------------

struct BOARD_CASE
{
    const char* what;
    fs::path    board;
    fs::path    library;
    std::vector<std::string> names; // expected node / instance names in scene order
};

// The glTF nodes with a mesh and the STEP instances are the scene's shapes, in its order.
void expectOutputsMatchTheScene( const SCRATCH& aDir, const std::string& aBase,
                                 const std::vector<std::string>& aNames, double aStepVolume,
                                 double aStepBox )
{
    const std::vector<SCENE_SHAPE> scene = probeScene( aDir.path / ( aBase + ".wrl" ) );

    for( const char* ext : { ".glb", ".gltf" } )
    {
        SCOPED_TRACE( ext );
        const tinygltf::Model model = loadGltf( aDir.path / ( aBase + ext ) );
        expectAccessorBounds( model );

        std::vector<GLTF_SHAPE> drawn;
        std::vector<std::string> names;

        for( const GLTF_SHAPE& shape : gltfShapes( model ) )
        {
            names.push_back( shape.name );

            if( shape.mesh >= 0 )
                drawn.push_back( shape );
        }

        EXPECT_EQ( names, aNames );
        ASSERT_EQ( drawn.size(), scene.size() );

        for( size_t i = 0; i < scene.size(); ++i )
        {
            EXPECT_EQ( drawn[i].tris, scene[i].tris ) << drawn[i].name;
            EXPECT_NEAR( drawn[i].volume, scene[i].volume, 1e-4 * std::fabs( scene[i].volume ) )
                    << drawn[i].name;
            expectBox( drawn[i].box, scene[i].box, 1e-4, drawn[i].name );

            for( const tinygltf::Primitive& prim : model.meshes.at( drawn[i].mesh ).primitives )
            {
                const auto& factor = model.materials.at( prim.material ).pbrMetallicRoughness
                                             .baseColorFactor;

                // glTF's factors are linear, the scene's colours display values.
                for( int c = 0; c < 3; ++c )
                    EXPECT_NEAR( factor.at( c ), SrgbToLinear( scene[i].colour[c] ), 1e-3 )
                            << drawn[i].name;
            }
        }
    }

    const STEP_MODEL step = readStep( aDir.path / ( aBase + ".step" ) );
    ASSERT_TRUE( step.read );
    EXPECT_EQ( step.roots, 1u );

    std::vector<std::string> stepNames;

    for( const STEP_INSTANCE& instance : step.instances )
        stepNames.push_back( instance.name );

    // Outlines that cannot be drawn have no node geometry in glTF and no instance in STEP.
    std::vector<std::string> drawnNames;
    {
        const tinygltf::Model model = loadGltf( aDir.path / ( aBase + ".glb" ) );

        for( const GLTF_SHAPE& shape : gltfShapes( model ) )
        {
            if( shape.mesh >= 0 )
                drawnNames.push_back( shape.name );
        }
    }

    EXPECT_EQ( stepNames, drawnNames );
    ASSERT_EQ( step.instances.size(), scene.size() );

    for( size_t i = 0; i < scene.size(); ++i )
    {
        const STEP_INSTANCE& instance = step.instances[i];
        EXPECT_TRUE( instance.solid ) << instance.name;
        EXPECT_TRUE( instance.valid ) << instance.name;
        // Exact arcs against the scene's chords: close, not equal.
        EXPECT_NEAR( instance.volume, scene[i].volume, aStepVolume * std::fabs( scene[i].volume ) )
                << instance.name;
        expectBox( instance.box, scene[i].box, aStepBox, instance.name );
        EXPECT_TRUE( instance.hasColour ) << instance.name;

        for( int c = 0; c < 3; ++c )
            EXPECT_NEAR( instance.colour[c], scene[i].colour[c], 1e-3 ) << instance.name;
    }
}

TEST( ExportReadBack, OutputsOfOneRunMatchTheScene )
{
    const BOARD_CASE cases[] = {
        { "fixture", FIXTURES / "scene.emn", FIXTURES / "scene.emp",
          { "BOARD", "R1", "R2", "U1", "Z1", "OBOT", "OTOP" } },
        { "example", EXAMPLES / "sensor_board.emn", EXAMPLES / "sensor_board.emp",
          { "BOARD", "C1", "C2", "C3", "D1", "J1", "TP1", "U1", "HEATSINK", "LABEL_BOT" } },
    };

    for( const BOARD_CASE& c : cases )
    {
        SCOPED_TRACE( c.what );
        SCRATCH dir;
        dir.CopyBoard( c.board, c.library, "b" );

        const RUN result = boardmesh(
                { "-f", "b.emn", "-o", "b.wrl", "-o", "b.glb", "-o", "b.gltf", "-o", "b.step" },
                dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;

        for( const char* name : { "b.wrl", "b.glb", "b.gltf", "b.step" } )
            EXPECT_NE( result.out.find( std::string( "Writing file: '" ) + name + "'" ),
                       std::string::npos )
                    << result.out;

        expectOutputsMatchTheScene( dir, "b", c.names, 0.02, 0.05 );
    }
}

// --- binary STL ---------------------------------------------------------------

struct STL_MODEL
{
    bool        read = false;
    std::size_t triangles = 0;
    std::size_t unbalanced = 0;  // directed edges not matched by their reverse
    std::size_t wrongNormals = 0; // a stored normal that disagrees with the winding
    double      volume = 0.0;
    BOX3        box{ { 1e300, 1e300, 1e300 }, { -1e300, -1e300, -1e300 } };
};

STL_MODEL readStl( const fs::path& aPath )
{
    std::ifstream in( aPath, std::ios::binary );
    std::string   data( ( std::istreambuf_iterator<char>( in ) ), std::istreambuf_iterator<char>() );
    STL_MODEL     model;
    std::uint32_t count = 0;

    if( data.size() < 84 )
        return model;

    std::memcpy( &count, data.data() + 80, 4 );

    if( data.size() != 84 + 50 * std::size_t( count ) )
        return model;

    using POINT = std::array<float, 3>;
    std::map<std::pair<POINT, POINT>, long> edges; // a->b counts +1, b->a -1

    for( std::size_t t = 0; t < count; ++t )
    {
        float f[12];
        std::memcpy( f, data.data() + 84 + 50 * t, sizeof( f ) );
        const POINT v[3] = { { f[3], f[4], f[5] }, { f[6], f[7], f[8] }, { f[9], f[10], f[11] } };

        for( int k = 0; k < 3; ++k )
        {
            const POINT& a = v[k];
            const POINT& b = v[( k + 1 ) % 3];

            if( a < b )
                ++edges[{ a, b }];
            else
                --edges[{ b, a }];

            for( int c = 0; c < 3; ++c )
            {
                model.box.lo[c] = std::min( model.box.lo[c], double( a[c] ) );
                model.box.hi[c] = std::max( model.box.hi[c], double( a[c] ) );
            }
        }

        // the signed volume of the tetrahedron with the origin, and the winding's normal
        double e1[3], e2[3];

        for( int c = 0; c < 3; ++c )
        {
            e1[c] = double( v[1][c] ) - v[0][c];
            e2[c] = double( v[2][c] ) - v[0][c];
        }

        const double n[3] = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0] };
        model.volume += ( v[0][0] * ( double( v[1][1] ) * v[2][2] - double( v[1][2] ) * v[2][1] )
                          - v[0][1] * ( double( v[1][0] ) * v[2][2] - double( v[1][2] ) * v[2][0] )
                          + v[0][2] * ( double( v[1][0] ) * v[2][1] - double( v[1][1] ) * v[2][0] ) )
                        / 6.0;

        if( n[0] * f[0] + n[1] * f[1] + n[2] * f[2] <= 0.0 )
            ++model.wrongNormals;
    }

    for( const auto& edge : edges )
        model.unbalanced += edge.second != 0;

    model.triangles = count;
    model.read = true;
    return model;
}

// The STL of a run holds every triangle of its VRML scene, placed where the
// scene places it: closed (each edge met once each way), wound outwards, the
// same volume and extent.
TEST( ExportReadBack, StlIsTheWholeSceneClosedAndInPlace )
{
    const BOARD_CASE cases[] = {
        { "fixture", FIXTURES / "scene.emn", FIXTURES / "scene.emp", {} },
        { "example", EXAMPLES / "sensor_board.emn", EXAMPLES / "sensor_board.emp", {} },
    };

    for( const BOARD_CASE& c : cases )
    {
        SCOPED_TRACE( c.what );
        SCRATCH dir;
        dir.CopyBoard( c.board, c.library, "b" );

        const RUN result = boardmesh( { "-f", "b.emn", "-o", "b.wrl", "-o", "b.stl" }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;

        const std::vector<SCENE_SHAPE> scene = probeScene( dir.path / "b.wrl" );
        const STL_MODEL                stl = readStl( dir.path / "b.stl" );
        ASSERT_TRUE( stl.read );

        long   tris = 0;
        double volume = 0.0;
        BOX3   box = stl.box;

        for( int k = 0; k < 3; ++k )
        {
            box.lo[k] = 1e300;
            box.hi[k] = -1e300;
        }

        for( const SCENE_SHAPE& shape : scene )
        {
            tris += shape.tris;
            volume += shape.volume;

            for( int k = 0; k < 3; ++k )
            {
                box.lo[k] = std::min( box.lo[k], shape.box.lo[k] );
                box.hi[k] = std::max( box.hi[k], shape.box.hi[k] );
            }
        }

        EXPECT_EQ( stl.triangles, std::size_t( tris ) );
        EXPECT_EQ( stl.unbalanced, 0u );
        EXPECT_EQ( stl.wrongNormals, 0u );
        EXPECT_NEAR( stl.volume, volume, 1e-4 * volume );
        expectBox( stl.box, box, 1e-4, "STL" );
    }
}

// The example's TP1 has no outline in the library: every output says it is a
// stand-in, and only it; the colours are the scene's display values in STEP
// and their linear light values in glTF.
TEST( ExportReadBack, StandInsAndColoursAreTheScenesInEveryOutput )
{
    SCRATCH dir;
    dir.CopyBoard( EXAMPLES / "sensor_board.emn", EXAMPLES / "sensor_board.emp", "b" );

    const RUN result = boardmesh(
            { "-f", "b.emn", "-m", "-o", "b.wrl", "-o", "b.glb", "-o", "b.step" }, dir.path );
    ASSERT_EQ( result.status, 0 ) << result.out;

    const std::string standIn = "TP1 = component 'TP1', geometry 'TESTPOINT', part 'TP', stand-in";
    EXPECT_NE( result.out.find( "* " + standIn + "\n" ), std::string::npos ) << result.out;
    const std::string scene = ReadText( dir.path / "b.wrl" );
    EXPECT_NE( scene.find( "\"" + standIn + "\"" ), std::string::npos );
    EXPECT_EQ( scene.find( "stand-in" ), scene.rfind( "stand-in" ) ) << "only TP1 is one";

    const tinygltf::Model model = loadGltf( dir.path / "b.glb" );
    std::vector<std::string> marked;

    for( const tinygltf::Node& node : model.nodes )
    {
        if( node.extras.IsObject() && node.extras.Has( "standIn" ) )
        {
            EXPECT_TRUE( node.extras.Get( "standIn" ).Get<bool>() );
            marked.push_back( node.name );
        }

        if( node.name == "BOARD" )
        {
            // sRGB 0 0.82 0.247 as linear light
            const auto& factor = model.materials.at( model.meshes.at( node.mesh ).primitives.at( 0 ).material )
                                         .pbrMetallicRoughness.baseColorFactor;
            EXPECT_NEAR( factor.at( 0 ), 0.0, 1e-9 );
            EXPECT_NEAR( factor.at( 1 ), 0.6383, 1e-3 );
            EXPECT_NEAR( factor.at( 2 ), 0.0497, 1e-3 );
        }
    }

    EXPECT_EQ( marked, std::vector<std::string>{ "TP1" } );

    // STEP: the stand-in's part says so; BOARD and the other outlines are instance
    // names; the file holds the board's display colour as the scene writes it.
    const std::string step = ReadText( dir.path / "b.step" );
    EXPECT_NE( step.find( "PRODUCT('TESTPOINT_TP (stand-in)','TESTPOINT_TP (stand-in)'" ),
               std::string::npos );
    std::size_t marks = 0;

    for( auto at = step.find( "(stand-in)" ); at != std::string::npos; at = step.find( "(stand-in)", at + 1 ) )
        ++marks;

    EXPECT_EQ( marks, 2u ) << "only the stand-in's product (its id and its name)";

    std::set<std::string> instances;

    for( const STEP_INSTANCE& instance : readStep( dir.path / "b.step" ).instances )
        instances.insert( instance.name );

    for( const char* name : { "BOARD", "HEATSINK", "LABEL_BOT", "TP1" } )
        EXPECT_EQ( instances.count( name ), 1u ) << name;

    bool boardGreen = false;

    for( std::string::size_type at = step.find( "COLOUR_RGB('',", 0 ); at != std::string::npos;
         at = step.find( "COLOUR_RGB('',", at + 1 ) )
    {
        double rgb[3] = { -1, -1, -1 };

        if( std::sscanf( step.c_str() + at, "COLOUR_RGB('',%lf,%lf,%lf)", &rgb[0], &rgb[1], &rgb[2] )
                    == 3
            && std::fabs( rgb[0] ) < 1e-6 && std::fabs( rgb[1] - 0.82 ) < 1e-6
            && std::fabs( rgb[2] - 0.247 ) < 1e-6 )
        {
            boardGreen = true;
        }
    }

    EXPECT_TRUE( boardGreen ) << "no COLOUR_RGB of 0 0.82 0.247 in the file";

}

// One primitive of a glTF mesh as read back.
struct GLTF_PART
{
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals; // empty: flat
    std::vector<std::uint32_t>        indices;
};

std::vector<GLTF_PART> gltfParts( const tinygltf::Model& aModel, const std::string& aName )
{
    std::vector<GLTF_PART> parts;

    for( const tinygltf::Mesh& m : aModel.meshes )
    {
        if( m.name != aName )
            continue;

        for( const tinygltf::Primitive& prim : m.primitives )
        {
            GLTF_PART part;
            part.positions = positions( aModel, prim.attributes.at( "POSITION" ) );

            if( prim.attributes.count( "NORMAL" ) )
            {
                // (normals are read as positions are: three floats a vertex)
                part.normals = positions( aModel, prim.attributes.at( "NORMAL" ) );
                EXPECT_EQ( part.normals.size(), part.positions.size() );
            }

            part.indices = indices( aModel, prim.indices );
            parts.push_back( part );
        }
    }

    return parts;
}

// A prism's mesh shades as the board is: the top and bottom faces in a
// primitive without normals, wound to face up and down (a viewer shades it
// flat from the winding), the walls in one with normals: unit length,
// upright, and every corner's normal on the side its triangle faces.
void expectShadedPrism( const std::vector<GLTF_PART>& aParts )
{
    ASSERT_EQ( aParts.size(), 2u ) << "the faces, then the walls";
    ASSERT_TRUE( aParts[0].normals.empty() );
    ASSERT_FALSE( aParts[1].normals.empty() );
    float top = -1e30f, bottom = 1e30f;

    for( const auto& p : aParts[1].positions )
    {
        top = std::max( top, p[2] );
        bottom = std::min( bottom, p[2] );
    }

    for( const GLTF_PART& part : aParts )
    {
        ASSERT_FALSE( part.indices.empty() );

        for( std::size_t t = 0; t + 2 < part.indices.size(); t += 3 )
        {
            const auto&  a = part.positions.at( part.indices[t] );
            const auto&  b = part.positions.at( part.indices[t + 1] );
            const auto&  c = part.positions.at( part.indices[t + 2] );
            const double e1[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
            const double e2[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
            double       f[3] = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0] };
            const double length = std::sqrt( f[0] * f[0] + f[1] * f[1] + f[2] * f[2] );
            const bool   flat = a[2] == b[2] && b[2] == c[2];

            if( part.normals.empty() )
            {
                // the winding is the normal: up on top, down below
                ASSERT_TRUE( flat ) << "triangle " << t / 3;
                ASSERT_GT( length, 0.0 ) << "triangle " << t / 3;
                ASSERT_DOUBLE_EQ( f[2] / length, a[2] == top ? 1.0 : -1.0 ) << "triangle " << t / 3;
                continue;
            }

            for( int k = 0; k < 3; ++k )
            {
                const auto&  n = part.normals.at( part.indices[t + k] );
                const double dot = ( n[0] * f[0] + n[1] * f[1] + n[2] * f[2] ) / length;
                ASSERT_NEAR( n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-5 );
                ASSERT_GT( dot, std::cos( 50.0 * M_PI / 180.0 ) ) << "triangle " << t / 3;
                ASSERT_FALSE( flat ) << "triangle " << t / 3;
                ASSERT_EQ( n[2], 0.0f ) << "triangle " << t / 3;
            }
        }
    }

    // every normal in the walls' accessor is a unit vector, used or not
    for( const auto& n : aParts[1].normals )
        ASSERT_NEAR( n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-5 );
}

// glTF meshes shade as the board is (expectShadedPrism): a box's corners
// split, a round wall shared smooth on the ring's own vertices.
TEST( ExportReadBack, GltfNormalsShadeFlatFacesFlatAndRoundWallsSmooth )
{
    SCRATCH dir;
    dir.CopyBoard( EXAMPLES / "sensor_board.emn", EXAMPLES / "sensor_board.emp", "b" );
    fs::copy_file( FIXTURES / "scene.emn", dir.path / "s.emn" );
    fs::copy_file( FIXTURES / "scene.emp", dir.path / "s.emp" );
    ASSERT_EQ( boardmesh( { "-f", "b.emn", "-o", "b.glb" }, dir.path ).status, 0 );
    ASSERT_EQ( boardmesh( { "-f", "s.emn", "-o", "s.glb" }, dir.path ).status, 0 );

    const tinygltf::Model example = loadGltf( dir.path / "b.glb" );
    const tinygltf::Model fixture = loadGltf( dir.path / "s.glb" );

    for( const auto& [model, name] : { std::make_pair( &example, "BOARD" ),
                                       std::make_pair( &example, "ELCAP_47uF" ),
                                       std::make_pair( &fixture, "BOX_A" ) } )
    {
        SCOPED_TRACE( name );
        const std::vector<GLTF_PART> parts = gltfParts( *model, name );
        expectShadedPrism( parts );

        if( HasFatalFailure() )
            return;

        const std::size_t ring = parts[0].positions.size() / 2;

        if( std::string( name ) == "BOX_A" )
        {
            EXPECT_EQ( ring, 4u );
            EXPECT_EQ( parts[1].positions.size(), 16u ) << "each corner's second wall: its own pair";
        }
        else if( std::string( name ) == "ELCAP_47uF" )
        {
            EXPECT_EQ( parts[1].positions.size(), 2 * ring ) << "a round wall: the ring's vertices";
        }
    }
}

TEST( ExportReadBack, GltfSharesMeshesAndCarriesThePlacement )
{
    SCRATCH dir;
    dir.CopyBoard( FIXTURES / "scene.emn", FIXTURES / "scene.emp", "b" );
    ASSERT_EQ( boardmesh( { "-f", "b.emn", "-o", "b.glb" }, dir.path ).status, 0 );

    const tinygltf::Model model = loadGltf( dir.path / "b.glb" );
    std::map<std::string, const tinygltf::Node*> byName;

    // The map holds pointers into the model's node list, which stays valid because the model is
    // constant and lives to the end of the test.
    for( const tinygltf::Node& node : model.nodes )
        byName[node.name] = &node;

    // This check must come before the lookups below: operator[] inserts a null pointer for a name
    // it does not find, and the next lines dereference the result.
    ASSERT_TRUE( byName.count( "R1" ) && byName.count( "R2" ) && byName.count( "Z1" ) );
    const tinygltf::Node& r1 = *byName["R1"];
    const tinygltf::Node& r2 = *byName["R2"];

    // R1 and R2 place the same outline: one mesh; every other outline has its own.
    EXPECT_EQ( r1.mesh, r2.mesh );
    std::set<int> meshes;

    for( const tinygltf::Node& node : model.nodes )
    {
        if( node.mesh >= 0 )
            meshes.insert( node.mesh );
    }

    // The set holds the meshes that nodes use, so equal sizes mean that no mesh in the file is
    // left without a node. A writer that shared R1's mesh but still wrote a second copy would fail
    // here.
    EXPECT_EQ( meshes.size(), model.meshes.size() );
    EXPECT_EQ( model.meshes.size(), 6u ); // board, BOX_A, the default outline, FLAT_Z, OBOT, OTOP

    // The placement data sits on the node, so R2 keeps its own designator and side although it
    // shares its mesh with R1. Get() on anything but an object would yield no members, hence the
    // type is asserted first.
    ASSERT_TRUE( r2.extras.IsObject() );
    EXPECT_EQ( r2.extras.Get( "designator" ).Get<std::string>(), "R2" );
    EXPECT_EQ( r2.extras.Get( "geometry" ).Get<std::string>(), "BOX" );
    EXPECT_EQ( r2.extras.Get( "part" ).Get<std::string>(), "A" );
    EXPECT_EQ( r2.extras.Get( "status" ).Get<std::string>(), "PLACED" );
    EXPECT_EQ( r2.extras.Get( "side" ).Get<std::string>(), "bottom" );

    // The root turns the z-up millimetre board into glTF's y-up metres.
    const tinygltf::Node& root = model.nodes.at( model.scenes.at( 0 ).nodes.at( 0 ) );
    EXPECT_EQ( root.name, "scene" );
    ASSERT_EQ( root.scale.size(), 3u );
    EXPECT_DOUBLE_EQ( root.scale[0], 0.001 );
    // The board's up direction (0, 0, 1) has to land on glTF's (0, 1, 0). A turn the other way
    // would give -1 and show the board upside down.
    const auto up = rotate( root.rotation, { 0, 0, 1 } );
    EXPECT_NEAR( up[1], 1.0, 1e-12 );

    // The flat outline is the scene's red stand-in block.
    const tinygltf::Primitive& flat = model.meshes.at( byName["Z1"]->mesh ).primitives.at( 0 );
    const auto& red = model.materials.at( flat.material ).pbrMetallicRoughness.baseColorFactor;
    EXPECT_EQ( red[0], 1.0 );
    EXPECT_EQ( red[1], 0.0 );
}

TEST( ExportReadBack, UnplacedPartsFollowTheSceneOption )
{
    // The fixture with R1 marked UNPLACED; R2 places the same outline.
    std::ifstream      in( FIXTURES / "scene.emn" );
    std::ostringstream text;
    text << in.rdbuf();
    std::string board = text.str();
    const std::string placed = "10 10 0.5 90 TOP PLACED";
    ASSERT_NE( board.find( placed ), std::string::npos );
    board.replace( board.find( placed ), placed.size(), "10 10 0.5 90 TOP UNPLACED" );

    struct CASE
    {
        const char* mode;
        bool        present;
        double      alpha; // R1's base colour alpha
    };

    for( const CASE& c : { CASE{ "show", true, 1.0 }, CASE{ "hide", false, 0.0 },
                           CASE{ "ghost", true, 0.5 } } )
    {
        SCOPED_TRACE( c.mode );
        SCRATCH dir;
        fs::copy_file( FIXTURES / "scene.emp", dir.path / "b.emp" );
        std::ofstream( dir.path / "b.emn", std::ios::binary ) << board;

        const RUN result = boardmesh(
                { "-f", "b.emn", "--unplaced", c.mode, "-o", "b.glb", "-o", "b.step" }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;

        const tinygltf::Model model = loadGltf( dir.path / "b.glb" );
        const tinygltf::Node* r1 = nullptr;
        const tinygltf::Node* r2 = nullptr;

        for( const tinygltf::Node& node : model.nodes )
        {
            r1 = node.name == "R1" ? &node : r1;
            r2 = node.name == "R2" ? &node : r2;
        }

        ASSERT_NE( r2, nullptr );
        std::vector<std::string> instances;

        // The ghost's transparency is in the STEP colour too; the placed part is opaque.
        for( const STEP_INSTANCE& instance : readStep( dir.path / "b.step" ).instances )
        {
            instances.push_back( instance.name );

            if( instance.name == "R1" || instance.name == "R2" )
            {
                EXPECT_TRUE( instance.hasColour ) << instance.name;
                EXPECT_DOUBLE_EQ( instance.alpha, instance.name == "R1" ? c.alpha : 1.0 )
                        << instance.name;
            }
        }

        EXPECT_EQ( std::count( instances.begin(), instances.end(), "R1" ), c.present ? 1 : 0 );
        ASSERT_EQ( r1 != nullptr, c.present );

        if( !r1 )
            continue;

        auto alphaOf = [&]( const tinygltf::Node& aNode ) {
            const tinygltf::Primitive& prim = model.meshes.at( aNode.mesh ).primitives.at( 0 );
            return model.materials.at( prim.material ).pbrMetallicRoughness.baseColorFactor.at( 3 );
        };

        EXPECT_EQ( alphaOf( *r1 ), c.alpha );
        EXPECT_EQ( alphaOf( *r2 ), 1.0 );
        EXPECT_EQ( r1->mesh == r2->mesh, c.alpha == 1.0 ); // a ghost has a mesh of its own
        EXPECT_EQ( r1->extras.Get( "status" ).Get<std::string>(), "UNPLACED" );
    }
}

TEST( ExportReadBack, StepKeepsCirclesAndArcsAndMinHoleLeavesSmallHolesOut )
{
    // The example board: 9 holes (one a 0.4 mm via), a round cut-out and four
    // rounded corners, so 14 circular faces on the board solid.
    struct CASE
    {
        std::vector<std::string> extra;
        int                      cylinders;
        const char*              message; // nullptr: none expected
    };

    const CASE cases[] = {
        { {}, 14, nullptr },
        { { "--min-hole", "0.4" }, 14, nullptr }, // not below: kept
        { { "--min-hole", "0.5" }, 13, "1 holes below 0.5 mm left out of 'b.step'" },
        { { "--min-hole", "1.5" }, 9, "5 holes below 1.5 mm left out of 'b.step'" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.cylinders );
        SCRATCH dir;
        dir.CopyBoard( EXAMPLES / "sensor_board.emn", EXAMPLES / "sensor_board.emp", "b" );

        std::vector<std::string> args = { "-f", "b.emn", "-o", "b.step", "-o", "b.glb" };
        args.insert( args.end(), c.extra.begin(), c.extra.end() );
        const RUN result = boardmesh( args, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;

        if( c.message )
        {
            EXPECT_NE( result.out.find( c.message ), std::string::npos ) << result.out;
            EXPECT_NE( result.out.find( std::string( c.message ).replace(
                               std::string( c.message ).find( "b.step" ), 6, "b.glb" ) ),
                       std::string::npos )
                    << result.out;
        }
        else
        {
            EXPECT_EQ( result.out.find( "left out" ), std::string::npos ) << result.out;
        }

        const STEP_MODEL step = readStep( dir.path / "b.step" );
        ASSERT_FALSE( step.instances.empty() );
        EXPECT_EQ( step.instances[0].name, "BOARD" );
        EXPECT_EQ( step.instances[0].part, "BOARD" );
        EXPECT_EQ( step.instances[0].cylinders, c.cylinders );
        EXPECT_TRUE( step.instances[0].valid );
        EXPECT_EQ( step.title, "Sensor interface rev B" );

        // The parts are named by outline key, shared between instances of one outline.
        std::map<std::string, std::string> partOf;

        for( const STEP_INSTANCE& instance : step.instances )
            partOf[instance.name] = instance.part;

        EXPECT_EQ( partOf["C1"], "C0805_100nF" );
        EXPECT_EQ( partOf["C2"], "C0805_100nF" );
        EXPECT_EQ( partOf["U1"], "SOIC8_LM358" );
    }
}

TEST( ExportReadBack, StepLeavesOutHolesOffTheBoard )
{
    // The fixture's 40 x 30 board (a cut-out at 30..36 x 4..10) with holes
    // off the outline, across its edge and in the cut-out: without a boolean
    // cut they would make the solid invalid, so they are left out.
    SCRATCH dir;
    dir.CopyBoard( FIXTURES / "scene.emn", FIXTURES / "scene.emp", "b" );
    std::string board = ReadText( dir.path / "b.emn" );
    const std::string end = ".END_DRILLED_HOLES";
    ASSERT_NE( board.find( end ), std::string::npos );
    // The records go in front of the section's end marker and start with diameter, x and y. The
    // hole at x = 40 spans 39 to 41 and crosses the edge at 40. The one at 33 spans 32.5 to 33.5,
    // inside the cut-out from 30 to 36. The last spans 38.4 to 39.4 and stays on the board.
    board.insert( board.find( end ), "2 60 15 NPTH BOARD MTG UNOWNED\n"   // off the board
                                     "2 40 15 NPTH BOARD MTG UNOWNED\n"   // across its edge
                                     "1 33 7 NPTH BOARD MTG UNOWNED\n"    // in the cut-out
                                     "1 38.9 15 NPTH BOARD MTG UNOWNED\n" // near the edge: kept
    );
    WriteText( dir.path / "b.emn", board );

    const RUN result = boardmesh( { "-f", "b.emn", "-o", "b.step" }, dir.path );
    ASSERT_EQ( result.status, 0 ) << result.out;
    EXPECT_NE( result.out.find( "3 holes that do not lie wholly on the board outline are left out "
                                "of the board solid" ),
               std::string::npos )
            << result.out;

    // No bounding box is compared in this test, so the cheaper reading is enough.
    const STEP_MODEL step = readStep( dir.path / "b.step", STEP_DETAIL::PARTS_ONLY );
    ASSERT_FALSE( step.instances.empty() );
    const STEP_INSTANCE& plate = step.instances[0];
    EXPECT_EQ( plate.name, "BOARD" );
    EXPECT_TRUE( plate.solid );
    EXPECT_TRUE( plate.valid );
    EXPECT_EQ( plate.cylinders, 3 ); // the fixture's two holes and the one near the edge
}

TEST( ExportReadBack, StepBoardOfManyHolesIsOneSolidOfFacesWithFewWires )
{
    // Readers and checkers compare a face's wires pair by pair: a board of
    // many holes is written as tiles. A grid leaves gaps for the cuts; in the
    // staggered rows every line of constant x crosses holes, which are then
    // cut with it. Either way one valid solid, every hole drilled. A solid of
    // hundreds of faces is translated apart from the rest of the file and
    // put in its place: it keeps its part, colour and volume.
    struct CASE
    {
        const char* what;
        int         rows;
        double      pitch;
        double      diameter;
        double      stagger; // x offset of every other row
    };

    const CASE cases[] = {
        { "grid", 24, 2.0, 0.6, 0.0 },
        { "staggered", 30, 1.0, 0.8, 0.5 },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.what );
        const double side = c.rows * c.pitch + 3.0;
        char         record[128];
        std::string  board = ".HEADER\nBOARD_FILE 3.0 \"t\" 2024/01/01.12:00:00 1\n\"holes\" MM\n"
                            ".END_HEADER\n.BOARD_OUTLINE ECAD\n1.6\n";
        std::snprintf( record, sizeof( record ), "0 0 0 0\n0 %g 0 0\n0 %g %g 0\n0 0 %g 0\n0 0 0 0\n",
                       side, side, side, side );
        board += record;
        board += ".END_BOARD_OUTLINE\n.DRILLED_HOLES\n";

        for( int i = 0; i < c.rows; ++i )
        {
            for( int j = 0; j < c.rows; ++j )
            {
                std::snprintf( record, sizeof( record ), "%g %g %g NPTH BOARD MTG UNOWNED\n",
                               c.diameter, 1.5 + j * c.pitch + ( i % 2 ) * c.stagger,
                               1.5 + i * c.pitch );
                board += record;
            }
        }

        board += ".END_DRILLED_HOLES\n";
        SCRATCH dir;
        WriteText( dir.path / "b.emn", board );
        fs::copy_file( FIXTURES / "tiny.emp", dir.path / "b.emp" );

        const RUN result = boardmesh( { "-f", "b.emn", "-o", "b.step" }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;
        EXPECT_EQ( result.out.find( "left out" ), std::string::npos ) << result.out;

        const STEP_MODEL step = readStep( dir.path / "b.step", STEP_DETAIL::PARTS_ONLY );
        ASSERT_EQ( step.instances.size(), 1u );
        const STEP_INSTANCE& plate = step.instances[0];
        const int            holes = c.rows * c.rows;
        const double         r = c.diameter / 2.0;
        EXPECT_TRUE( plate.solid );
        EXPECT_TRUE( plate.valid );
        EXPECT_EQ( plate.part, "BOARD" );
        EXPECT_TRUE( plate.hasColour );
        EXPECT_NEAR( plate.volume, ( side * side - holes * M_PI * r * r ) * 1.6, 1e-6 * side * side );
        EXPECT_GE( plate.cylinders, holes );

        if( c.stagger == 0.0 )
        {
            EXPECT_EQ( plate.cylinders, holes ); // no hole is cut
        }

        EXPECT_LT( plate.mostWires, holes / 2 );
    }
}

TEST( ExportReadBack, StepLongLoopIsCutIntoTilesOfOneValidSolid )
{
    // A loop of thousands of edges (a zigzag bottom side, points 100 / 2400
    // apart, every other 0.5 low: 25 mm2 below y = 0) is cut into tiles so
    // that readers need not sort one wire of them all. The cuts cross the
    // outline's lines and arc, a slot cut-out and (in the staggered band,
    // every line of constant x meets one) holes; a round cut-out lies inside
    // one tile, and in the comb it shares its tile with a piece of another
    // prong. One valid solid of the plate's exact volume, no long wire.
    struct CASE
    {
        const char* what;
        const char* rest; // the outline after the zigzag, and the cut-outs
        int         holeRows;
        double      area; // without the holes
    };

    const CASE cases[] = {
        { "half circle top, slot",
          // up the right side, a half circle over the top to the left side, down
          "0 100 50 0\n0 0 50 180\n0 0 0 0\n"
          "1 10 30 0\n1 10 34 0\n1 90 34 0\n1 90 30 0\n1 10 30 0\n2 25 75 0\n2 28 75 360\n",
          5, 100.0 * 50.0 + 25.0 + M_PI * 50.0 * 50.0 / 2.0 - 80.0 * 4.0 - M_PI * 3.0 * 3.0 },
        { "comb",
          // three prongs up from a 20 mm base, the round cut-out in the right one
          "0 100 100 0\n0 75 100 0\n0 75 20 0\n0 60 20 0\n0 60 100 0\n0 40 100 0\n0 40 20 0\n"
          "0 25 20 0\n0 25 100 0\n0 0 100 0\n0 0 0 0\n1 87 75 0\n1 90 75 360\n",
          0, 100.0 * 20.0 + 25.0 + ( 25.0 + 20.0 + 25.0 ) * 80.0 - M_PI * 3.0 * 3.0 },
    };

    const int zigzag = 2400;

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.what );
        std::string board = ".HEADER\nBOARD_FILE 3.0 \"t\" 2024/01/01.12:00:00 1\n\"loop\" MM\n"
                            ".END_HEADER\n.BOARD_OUTLINE ECAD\n1.6\n";
        char        record[128];

        for( int i = 0; i <= zigzag; ++i )
        {
            std::snprintf( record, sizeof( record ), "0 %.6f %g 0\n", 100.0 * i / zigzag,
                           i % 2 ? -0.5 : 0.0 );
            board += record;
        }

        board += c.rest;
        board += ".END_BOARD_OUTLINE\n.DRILLED_HOLES\n";
        int holes = 0;

        for( int row = 0; row < c.holeRows; ++row )
        {
            for( int k = 0; k < 90; ++k, ++holes )
            {
                std::snprintf( record, sizeof( record ), "0.8 %g %g NPTH BOARD MTG UNOWNED\n",
                               5.0 + k + ( row % 2 ) * 0.5, 20.0 + row );
                board += record;
            }
        }

        board += ".END_DRILLED_HOLES\n";
        SCRATCH dir;
        WriteText( dir.path / "b.emn", board );
        fs::copy_file( FIXTURES / "tiny.emp", dir.path / "b.emp" );

        const RUN result = boardmesh( { "-f", "b.emn", "-o", "b.step" }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;
        EXPECT_EQ( result.out.find( "left out" ), std::string::npos ) << result.out;

        const STEP_MODEL step = readStep( dir.path / "b.step", STEP_DETAIL::PARTS_ONLY );
        ASSERT_EQ( step.instances.size(), 1u );
        const STEP_INSTANCE& plate = step.instances[0];
        const double         area = c.area - holes * M_PI * 0.4 * 0.4;
        EXPECT_TRUE( plate.solid );
        EXPECT_TRUE( plate.valid );
        EXPECT_EQ( plate.part, "BOARD" );
        EXPECT_NEAR( plate.volume, area * 1.6, 1e-6 * area );
        EXPECT_GT( plate.cylinders, holes ); // the holes and the round cut-out at least
        EXPECT_LT( plate.longestWire, zigzag * 3 / 4 ); // no wire holds most of the loop
    }
}

TEST( ExportRun, BadOutputsAndOptionsAreRefusedBeforeReading )
{
    struct CASE
    {
        std::vector<std::string> args;
        const char*              message;
    };

    // The second case has a good output before the bad one, so all outputs must be checked before
    // work starts. A bare .step has no stem and so no extension. NaN compares false with any
    // limit, so a simple test for values below zero would let it pass.
    const CASE cases[] = {
        { { "-o", "b.obj" }, "Unknown output format: 'b.obj'" },
        { { "-o", "b.glb", "-o", "noext" }, "Unknown output format: 'noext'" },
        { { "-o", ".step" }, "Unknown output format: '.step'" },
        { { "-o", "b.glb", "--min-hole", "-1" }, "minimum hole diameter out of range" },
        { { "-o", "b.glb", "--min-hole", "nan" }, "minimum hole diameter out of range" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.message );
        SCRATCH dir;
        dir.CopyBoard( FIXTURES / "scene.emn", FIXTURES / "scene.emp", "b" );

        std::vector<std::string> args = { "-f", "b.emn" };
        args.insert( args.end(), c.args.begin(), c.args.end() );
        const RUN result = boardmesh( args, dir.path );
        EXPECT_EQ( result.status, 2 ) << result.out; // a usage error
        EXPECT_NE( result.out.find( c.message ), std::string::npos ) << result.out;
        // This message appears once the program opens its input, so its absence shows that the
        // arguments were refused first.
        EXPECT_EQ( result.out.find( "Reading file" ), std::string::npos ) << result.out;

        // Each file that is not one of the two inputs adds 1. The cases that also name a valid
        // b.glb make sure that not even the good output is left behind.
        size_t files = 0;

        for( const auto& entry : fs::directory_iterator( dir.path ) )
            files += entry.path().extension() != ".emn" && entry.path().extension() != ".emp";

        EXPECT_EQ( files, 0u );
    }
}

TEST( ExportRun, AnOutputThatCannotBeWrittenLosesNoOther )
{
    SCRATCH dir;
    dir.CopyBoard( FIXTURES / "scene.emn", FIXTURES / "scene.emp", "b" );

    for( const char* lost : { "missing/b.step", "missing/b.glb", "missing/b.wrl" } )
    {
        SCOPED_TRACE( lost );
        fs::remove( dir.path / "b.gltf" );
        const RUN result = boardmesh( { "-f", "b.emn", "-o", lost, "-o", "b.gltf" }, dir.path );
        EXPECT_EQ( result.status, 1 ) << result.out;
        EXPECT_NE( result.out.find( std::string( "Could not open file '" ) + lost + "'" ),
                   std::string::npos )
                << result.out;
        EXPECT_TRUE( fs::is_regular_file( dir.path / "b.gltf" ) );
        EXPECT_FALSE( fs::exists( dir.path / "missing" ) );
        // the root and the 7 solids of the scene (J1's empty outline is drawn nowhere)
        EXPECT_EQ( loadGltf( dir.path / "b.gltf" ).nodes.size(), 8u );
    }
}

// A board of 600 placements and 600 holes: its glTF nodes and its buffer are
// written in several pieces each.
void writeCrowdedBoard( const fs::path& aDir )
{
    std::ofstream emn( aDir / "b.emn" );
    emn << ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\ncrowded MM\n.END_HEADER\n"
           ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 200 0 0\n0 200 150 0\n0 0 150 0\n0 0 0 0\n"
           ".END_BOARD_OUTLINE\n.DRILLED_HOLES\n";

    // A grid of 30 by 20 gives the 600 holes. The last one is at x = 4 + 6.5 * 29 = 192.5 and y =
    // 4 + 7 * 19 = 137, inside the 200 by 150 outline, so none is dropped for lying off the board.
    for( int i = 0; i < 30; ++i )
        for( int j = 0; j < 20; ++j )
            emn << "1.2 " << 4 + 6.5 * i << " " << 4 + 7 * j << " NPTH BOARD MTG UNOWNED\n";

    emn << ".END_DRILLED_HOLES\n.PLACEMENT\n";
    const char* outlines[] = { "BOX A", "ARC B" };

    // The parts fill rows of 30 and alternate between the two outlines, with every third one on
    // the bottom. Steps of 37 degrees modulo 360 repeat only after 360 parts, since 37 and 360
    // share no factor. Almost every node thus gets a rotation of its own, and P0 has angle 0.
    for( int k = 0; k < 600; ++k )
    {
        emn << outlines[k % 2] << " P" << k << "\n"
            << 6 + ( k % 30 ) * 6.5 << " " << 7 + ( k / 30 ) * 7 << " 0 " << ( k * 37 ) % 360
            << ( k % 3 ? " TOP" : " BOTTOM" ) << " PLACED\n";
    }

    emn << ".END_PLACEMENT\n";
    std::ofstream( aDir / "b.emp" )
            << ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\n.END_HEADER\n"
               ".ELECTRICAL\nBOX A MM 2\n0 0 0 0\n0 3 0 0\n0 3 2 0\n0 0 2 0\n0 0 0 0\n"
               ".END_ELECTRICAL\n"
               ".ELECTRICAL\nARC B MM 1\n0 0 0 0\n0 3 0 0\n0 3 2 180\n0 0 2 0\n0 0 0 0\n"
               ".END_ELECTRICAL\n";
}

// A board of thousands of holes: its walls are shaded in many pieces on the
// threads and its faces written in parts, yet the file is the same for any
// number of jobs and the board shades as any prism does.
TEST( ExportRun, GltfLargeBoardShadesTheSameOnAnyThreads )
{
    SCRATCH dir;
    {
        std::ofstream emn( dir.path / "b.emn" );
        emn << ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\nholes MM\n.END_HEADER\n"
               ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 300 0 0\n0 300 200 0\n0 0 200 0\n0 0 0 0\n"
               ".END_BOARD_OUTLINE\n.DRILLED_HOLES\n";

        for( int i = 0; i < 120; ++i )
            for( int j = 0; j < 80; ++j )
                emn << "1.0 " << 3 + 2.4 * i << " " << 3 + 2.4 * j << " NPTH BOARD MTG UNOWNED\n";

        emn << ".END_DRILLED_HOLES\n";
    }
    std::ofstream( dir.path / "b.emp" )
            << ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\n.END_HEADER\n";

    for( const std::string jobs : { "1", "2", "5" } )
    {
        const RUN result = boardmesh( { "-j", jobs, "-f", "b.emn", "-o", "j" + jobs + ".glb" }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;
    }

    const std::string one = ReadText( dir.path / "j1.glb" );
    ASSERT_GT( one.size(), 10000000u ) << "a board this large";
    EXPECT_TRUE( ReadText( dir.path / "j2.glb" ) == one );
    EXPECT_TRUE( ReadText( dir.path / "j5.glb" ) == one );

    const tinygltf::Model model = loadGltf( dir.path / "j5.glb" );
    expectAccessorBounds( model );
    const std::vector<GLTF_PART> parts = gltfParts( model, "BOARD" );
    expectShadedPrism( parts );
    ASSERT_EQ( parts.size(), 2u );
    EXPECT_EQ( parts[1].positions.size(), parts[0].positions.size() + 8 )
            << "round holes on the ring's own vertices; the outline's four corners split";
}

// Two cut-outs of thousands of points that touch at one point: their walls
// are shaded apart, yet the point's own vertices serve the first only and the
// second gets a pair of its own, as when the walls are shaded in one go.
TEST( ExportRun, GltfCutOutsTouchingAtAPointShadeEachTheirOwnWay )
{
    SCRATCH   dir;
    const int points = 8400; // a loop's walls fill a piece of their own
    {
        std::ofstream emn( dir.path / "b.emn" );
        emn << ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\ntouch MM\n.END_HEADER\n"
               ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 140 0 0\n0 140 100 0\n0 0 100 0\n0 0 0 0\n";
        emn << std::fixed << std::setprecision( 6 );

        // circles of 20 mm about (50, 50) and (90, 50), clockwise, both through (70, 50)
        for( int loop : { 1, 2 } )
        {
            const double centre = loop == 1 ? 50.0 : 90.0;
            const double start = loop == 1 ? 0.0 : M_PI;

            for( int k = 0; k <= points; ++k )
            {
                const double a = start - 2.0 * M_PI * ( k % points ) / points;
                const double x = k % points ? centre + 20.0 * std::cos( a ) : 70.0;
                const double y = k % points ? 50.0 + 20.0 * std::sin( a ) : 50.0;
                emn << loop << " " << x << " " << y << " 0\n";
            }
        }

        emn << ".END_BOARD_OUTLINE\n";
    }
    std::ofstream( dir.path / "b.emp" )
            << ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\n.END_HEADER\n";

    for( const std::string jobs : { "1", "4" } )
    {
        const RUN result = boardmesh( { "-j", jobs, "-f", "b.emn", "-o", "j" + jobs + ".glb" }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;
    }

    EXPECT_TRUE( ReadText( dir.path / "j1.glb" ) == ReadText( dir.path / "j4.glb" ) );
    const tinygltf::Model        model = loadGltf( dir.path / "j4.glb" );
    const std::vector<GLTF_PART> parts = gltfParts( model, "BOARD" );
    expectShadedPrism( parts );
    ASSERT_EQ( parts.size(), 2u );
    ASSERT_EQ( parts[0].positions.size(), 2u * ( 4 + 2 * points - 1 ) ) << "one point shared";
    EXPECT_EQ( parts[1].positions.size(), parts[0].positions.size() + 8 + 2 )
            << "the outline's corners split, and the shared point's second pair";
}

TEST( ExportRun, GltfBytesDoNotDependOnJobs )
{
    SCRATCH dir;
    writeCrowdedBoard( dir.path );

    for( const std::string jobs : { "1", "3", "8" } )
    {
        // The thread count is also part of the file names, so the results of all three runs lie
        // side by side for the comparison.
        const RUN result = boardmesh(
                { "-j", jobs, "-f", "b.emn", "-o", "j" + jobs + ".glb", "-o", "j" + jobs + ".gltf" },
                dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;
    }

    for( const char* ext : { ".glb", ".gltf" } )
    {
        const std::string one = ReadText( dir.path / ( std::string( "j1" ) + ext ) );
        // Two empty files would be equal too, so the reference has to contain something before the
        // others are held against it.
        ASSERT_FALSE( one.empty() );
        // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print both files in
        // full on a mismatch, and each is over a megabyte.
        EXPECT_TRUE( ReadText( dir.path / ( std::string( "j3" ) + ext ) ) == one ) << ext;
        EXPECT_TRUE( ReadText( dir.path / ( std::string( "j8" ) + ext ) ) == one ) << ext;
    }

    // The pieces join into one whole: every placement's node once, in the same
    // order in both containers, and the same buffer through base64 as in binary.
    const tinygltf::Model glb = loadGltf( dir.path / "j8.glb" );
    const tinygltf::Model gltf = loadGltf( dir.path / "j8.gltf" );
    expectAccessorBounds( glb );
    ASSERT_EQ( glb.buffers.size(), 1u );
    ASSERT_EQ( gltf.buffers.size(), 1u );
    // The test says something about joining pieces only while the buffer is large. The limit makes
    // it fail if the board above is ever cut down too far.
    EXPECT_GT( glb.buffers[0].data.size(), 1000000u );
    EXPECT_TRUE( gltf.buffers[0].data == glb.buffers[0].data );

    std::set<std::string>    expected = { "BOARD" };
    std::vector<std::string> glbNames, gltfNames;

    for( int k = 0; k < 600; ++k )
        expected.insert( "P" + std::to_string( k ) );

    for( const GLTF_SHAPE& shape : gltfShapes( glb ) )
    {
        glbNames.push_back( shape.name );
        // A bottom part must be turned over, not mirrored without correcting its faces: that would
        // reverse the triangles and give a negative volume. One third of the placements are on the
        // bottom, at many angles.
        EXPECT_GT( shape.volume, 0.0 ) << shape.name;
    }

    for( const GLTF_SHAPE& shape : gltfShapes( gltf ) )
        gltfNames.push_back( shape.name );

    // The set comparison alone would hide a node written twice. With 601 names in the list and the
    // same 601 in the set, each occurs exactly once.
    EXPECT_EQ( glbNames.size(), expected.size() );
    EXPECT_EQ( std::set<std::string>( glbNames.begin(), glbNames.end() ), expected );
    EXPECT_EQ( gltfNames, glbNames );
}

// The header's FILE_NAME record holds the time of writing; the rest of the file is compared.
std::string withoutTimeStamp( const std::string& aStep )
{
    const auto from = aStep.find( "FILE_NAME(" );
    const auto to = from == std::string::npos ? from : aStep.find( ";", from );

    if( to == std::string::npos )
        return aStep;

    return aStep.substr( 0, from ) + aStep.substr( to );
}

TEST( ExportRun, StepBytesDoNotDependOnJobsNorRun )
{
    // Many distinct coloured parts: an order taken from addresses shows in
    // the colour records from one run to the next.
    SCRATCH     dir;
    std::string emn = ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\nparts MM\n"
                      ".END_HEADER\n.BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 100 0 0\n0 100 60 0\n"
                      "0 0 60 0\n0 0 0 0\n.END_BOARD_OUTLINE\n.PLACEMENT\n";
    std::string emp = ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\n.END_HEADER\n";

    for( int k = 0; k < 24; ++k )
    {
        const std::string geometry = "G" + std::to_string( k );
        emn += geometry + " P P" + std::to_string( k ) + "\n" + std::to_string( 5 + ( k % 8 ) * 11 ) + " "
               + std::to_string( 5 + ( k / 8 ) * 18 ) + " 0 0 TOP PLACED\n";
        emp += ".ELECTRICAL\n" + geometry + " P MM " + std::to_string( 1 + k % 5 ) + "\n0 0 0 0\n0 "
               + std::to_string( 2 + k % 7 ) + " 0 0\n0 2 3 0\n0 0 0 0\n.END_ELECTRICAL\n";
    }

    WriteText( dir.path / "b.emn", emn + ".END_PLACEMENT\n" );
    WriteText( dir.path / "b.emp", emp );

    const char* runs[][2] = { { "1", "a.step" }, { "1", "b.step" }, { "4", "c.step" } };

    for( const auto& run : runs )
    {
        const RUN result = boardmesh( { "-j", run[0], "-f", "b.emn", "-o", run[1] }, dir.path );
        ASSERT_EQ( result.status, 0 ) << result.out;
    }

    const std::string first = withoutTimeStamp( ReadText( dir.path / "a.step" ) );
    ASSERT_NE( first.find( "COLOUR_RGB" ), std::string::npos );
    EXPECT_TRUE( withoutTimeStamp( ReadText( dir.path / "b.step" ) ) == first );
    EXPECT_TRUE( withoutTimeStamp( ReadText( dir.path / "c.step" ) ) == first );

    // Every part keeps its own colour.
    const STEP_MODEL step = readStep( dir.path / "a.step", STEP_DETAIL::PARTS_ONLY );
    ASSERT_EQ( step.instances.size(), 25u );
    std::set<std::vector<double>> colours;

    for( const STEP_INSTANCE& instance : step.instances )
    {
        EXPECT_TRUE( instance.hasColour ) << instance.name;
        colours.insert( std::vector<double>( instance.colour, instance.colour + 3 ) );
    }

    EXPECT_GT( colours.size(), 12u );
}

TEST( ExportFormat, ExtensionPicksTheFormat )
{
    struct CASE
    {
        const char*   name;
        bool          known;
        OUTPUT_FORMAT format;
    };

    // The cases fix the rules: letter case is ignored, only the last extension counts, and a dot
    // in a directory name does not. A name that starts with its only dot, or ends in one, has no
    // extension. The format in the unknown cases is a filler and is not compared.
    const CASE cases[] = {
        { "a.wrl", true, OUTPUT_FORMAT::VRML },    { "dir.x/a.STEP", true, OUTPUT_FORMAT::STEP },
        { "a.stp", true, OUTPUT_FORMAT::STEP },    { "a.b.glb", true, OUTPUT_FORMAT::GLB },
        { "a.GlTf", true, OUTPUT_FORMAT::GLTF },   { "a.gltf.bak", false, OUTPUT_FORMAT::VRML },
        { "dir.glb/a", false, OUTPUT_FORMAT::VRML }, { "dir/.glb", false, OUTPUT_FORMAT::VRML },
        { "a.", false, OUTPUT_FORMAT::VRML },
    };

    for( const CASE& c : cases )
    {
        OUTPUT_FORMAT format = OUTPUT_FORMAT::VRML;
        EXPECT_EQ( OutputFormatFromName( c.name, format ), c.known ) << c.name;

        if( c.known )
        {
            EXPECT_EQ( format, c.format ) << c.name;
        }
    }
}

// A sink that records what GetPrism delivers. The counts announced by Begin are stored apart from
// the data, so the test can compare the promise with what really arrived.
struct PRISM_LISTS : public PRISM_SINK
{
    void Begin( size_t aVertices, size_t aTriangles ) override
    {
        vertices = aVertices;
        triangleCount = aTriangles;
    }

    void Vertex( double aX, double aY ) override
    {
        xy.push_back( aX );
        xy.push_back( aY );
    }

    void Triangle( uint32_t aA, uint32_t aB, uint32_t aC ) override
    {
        // Indices are appended flat, three for each triangle and in the given order, so they can
        // be compared directly with the numbers of the VRML list, winding included.
        triangles.insert( triangles.end(), { aA, aB, aC } );
    }

    size_t                vertices = 0;
    size_t                triangleCount = 0;
    std::vector<double>   xy;
    std::vector<uint32_t> triangles;
};

// The binary writers take their faces from GetPrism; they must be the VRML writers' faces.
TEST( ExportPrism, PrismIsTheFaceListTheVrmlWriterWrites )
{
    PLANAR_LAYER layer;
    const int  outer = layer.CreateContour();
    layer.AddVertex( outer, 0, 0 );
    layer.AddVertex( outer, 10, 0 );
    layer.AddVertex( outer, 10, 6 );
    layer.AddVertex( outer, 0, 6 );
    layer.AddCircle( 3, 3, 1, CONTOUR_KIND::HOLE, PLATING::UNPLATED ); // a hole with walls
    layer.AddCircle( 7, 3, 1, CONTOUR_KIND::HOLE, PLATING::PLATED );   // no walls by default
    layer.EnsureWinding( 0, CONTOUR_KIND::SOLID );
    ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();

    PRISM_LISTS prism;
    ASSERT_TRUE( layer.GetPrism( prism ) ) << layer.GetErrorText();
    const std::vector<double>& xy = prism.xy;
    EXPECT_EQ( prism.vertices, xy.size() / 2 );
    EXPECT_EQ( prism.triangleCount, prism.triangles.size() / 3 );

    std::ostringstream text;
    ASSERT_TRUE( Write3DIndices( layer, text ) );
    std::string list = text.str();
    std::replace_if( list.begin(), list.end(), []( char c ) { return c == ','; }, ' ' );

    std::vector<uint32_t> written;
    std::istringstream    in( list );
    long                  index = 0;

    while( in >> index )
    {
        if( index >= 0 )
            written.push_back( static_cast<uint32_t>( index ) );
    }

    EXPECT_EQ( prism.triangles, written );
    EXPECT_EQ( xy.size(), 2 * layer.GetOutputMap().size() );

    std::ostringstream points;
    points.imbue( std::locale::classic() );
    ASSERT_TRUE( Write3DVertices( layer, 1, 0, points, 5 ) );
    std::string coords = points.str();
    std::replace_if( coords.begin(), coords.end(), []( char c ) { return c == ','; }, ' ' );
    std::istringstream numbers( coords );
    double             x = 0, y = 0, z = 0;

    for( size_t k = 0; k < xy.size() / 2; ++k )
    {
        ASSERT_TRUE( numbers >> x >> y >> z );
        EXPECT_NEAR( xy[2 * k], x, 1e-5 );
        EXPECT_NEAR( xy[2 * k + 1], y, 1e-5 );
    }

    PRISM_LISTS withPlated;
    ASSERT_TRUE( layer.GetPrism( withPlated, PLATED_WALLS::DRAW ) );
    EXPECT_GT( withPlated.triangles.size(), prism.triangles.size() );
    EXPECT_EQ( withPlated.triangleCount, withPlated.triangles.size() / 3 );

    PLANAR_LAYER  empty;
    PRISM_LISTS none;
    EXPECT_FALSE( empty.GetPrism( none ) );
    EXPECT_TRUE( none.xy.empty() && none.triangles.empty() && none.vertices == 0 );
}

// Every corpus board that boardmesh reads gives a valid STEP assembly and a loadable glTF.
// The corpus boards that are refused, each with what its refusal must say;
// every other board must convert.
const std::map<std::string, std::string>& CorpusRefusals()
{
    static const std::map<std::string, std::string> refusals = {
        { "allegro162-isol", "invalid outline: .BOARD_OUTLINE" },
        { "allegro166-opencellular-psu", "SIDE value has changed from BOTTOM to TOP" },
        { "atx-cra-idf2", "invalid IDF file" },
        { "eagle-ulp-untitled", "invalid IDF library file" },
        { "negative-idf4-board", "Failed to read IDF data" },
        { "sdrc-test4-orient-idf2", "no PLACEMENT value in PLACEMENT RECORD 3" },
        { "spec-idf2-sample", "invalid outline: .ROUTE_KEEPOUT" },
        { "spec-idf3-panel", "PANEL_FILE" },
    };

    return refusals;
}

// The corpus's board directories, sorted; one empty name when there is no corpus.
const std::vector<std::string>& CorpusBoards()
{
    static const std::vector<std::string> boards = []
    {
        std::vector<std::string> names;
        std::error_code          ec;

        for( const auto& entry : fs::directory_iterator( CORPUS, ec ) )
        {
            if( entry.is_directory() )
                names.push_back( entry.path().filename().string() );
        }

        std::sort( names.begin(), names.end() );

        if( names.empty() )
            names.push_back( "" );

        return names;
    }();

    return boards;
}

class EXPORT_CORPUS : public ::testing::TestWithParam<std::string>
{
};

// Each corpus board on its own: converted to STEP and glTF whose solids read
// back whole and name the same parts, or refused with its own reason and
// nothing written.
TEST_P( EXPORT_CORPUS, ConvertsOrIsRefusedForItsReason )
{
    if( GetParam().empty() )
        GTEST_SKIP() << "no corpus at " << CORPUS;

    fs::path board, library;

    for( const auto& file : fs::directory_iterator( CORPUS / GetParam() ) )
    {
        std::string ext = file.path().extension().string();
        std::transform( ext.begin(), ext.end(), ext.begin(), ::tolower );

        if( ext == ".emn" || ext == ".bdf" || ext == ".brd" )
            board = file.path();
        else if( ext == ".emp" || ext == ".ldf" || ext == ".lib" )
            library = file.path();
    }

    ASSERT_FALSE( board.empty() ) << "no board file in " << GetParam();
    SCRATCH dir;
    dir.CopyBoard( board, library, "b" );

    const RUN result = boardmesh( { "-f", "b.emn", "-o", "b.step", "-o", "b.glb" }, dir.path );
    const auto refused = CorpusRefusals().find( GetParam() );

    if( refused != CorpusRefusals().end() )
    {
        EXPECT_EQ( result.status, 1 ) << result.out;
        EXPECT_NE( result.out.find( refused->second ), std::string::npos ) << result.out;
        EXPECT_FALSE( fs::exists( dir.path / "b.step" ) || fs::exists( dir.path / "b.glb" ) );
        return;
    }

    ASSERT_EQ( result.status, 0 ) << result.out;

    const tinygltf::Model model = loadGltf( dir.path / "b.glb" );
    expectAccessorBounds( model );
    std::vector<std::string> nodes;

    for( const GLTF_SHAPE& shape : gltfShapes( model ) )
    {
        ASSERT_GE( shape.mesh, 0 ) << shape.name << ": a node without its solid";
        nodes.push_back( shape.name );
        EXPECT_GT( shape.volume, 0.0 ) << shape.name;
    }

    // Reading and checking a face of thousands of holes back takes Open
    // CASCADE minutes (its wire checks are quadratic): the largest boards are
    // checked in the text, their instances counted.
    const fs::path step_file = dir.path / "b.step";

    if( fs::file_size( step_file ) > STEP_READ_BACK_LIMIT )
    {
        std::ifstream in( step_file );
        std::string   line;
        size_t        usages = 0;
        ASSERT_TRUE( std::getline( in, line ) );
        EXPECT_EQ( line, "ISO-10303-21;" );

        while( std::getline( in, line ) )
            usages += line.find( "NEXT_ASSEMBLY_USAGE_OCCURRENCE(" ) != std::string::npos;

        EXPECT_EQ( usages, nodes.size() );
        return;
    }

    const STEP_MODEL step = readStep( step_file, STEP_DETAIL::PARTS_ONLY );
    ASSERT_TRUE( step.read );
    std::vector<std::string> instances;

    for( const STEP_INSTANCE& instance : step.instances )
    {
        instances.push_back( instance.name );
        EXPECT_TRUE( instance.solid ) << instance.name;
        EXPECT_TRUE( instance.valid ) << instance.name;
        EXPECT_GT( instance.volume, 0.0 ) << instance.name;
    }

    EXPECT_EQ( instances, nodes );
}

INSTANTIATE_TEST_SUITE_P( Corpus, EXPORT_CORPUS, ::testing::ValuesIn( CorpusBoards() ),
                          []( const ::testing::TestParamInfo<std::string>& aInfo )
                          {
                              std::string name = aInfo.param.empty() ? "NoCorpus" : aInfo.param;
                              std::replace( name.begin(), name.end(), '-', '_' );
                              return name;
                          } );
} // namespace
