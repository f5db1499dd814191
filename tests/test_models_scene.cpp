// Component models and areas in boardmesh's outputs, read back by readers that
// are not the writers (Open CASCADE for STEP, tinygltf for glTF, Coin3D for
// VRML through vrml_probe) and compared with the model files as the placement
// moves them, computed here on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <nlohmann/json.hpp>

#include <wx/log.h>

#include "board_scene.h"
#include "idf_parser.h"
#include "model_gen.h"
#include "model_library.h"
#include "scene_models.h"
#include "test_util.h"

namespace fs = std::filesystem;

#if defined( __SANITIZE_ADDRESS__ )
// LeakSanitizer looks this hook up by its unmangled name and takes the returned text as its
// suppression list, hence the C linkage. It is compiled in just when the compiler defines
// __SANITIZE_ADDRESS__, so ordinary builds carry no such symbol.
extern "C" const char* __lsan_default_suppressions()
{
    return MODEL_LEAK_SUPPRESSIONS;
}
#endif

namespace
{
// BOARD_HEAD makes the board 1.6 mm thick and the scene has z = 0 at its middle plane, so the
// surfaces are at 0.8 and -0.8. A change of thickness must be made there, here, in the heights of
// AREAS and in the STL volume sum together.
constexpr double HALF = 0.8; // half the test board's thickness

// Runs the program in aDir, so the relative paths in the arguments are resolved against the
// scratch directory. Standard error is joined to run.out, which lets a test search one text for
// the summary and the complaints alike.
PROGRAM_RUN boardmesh( const std::vector<std::string>& aArgs, const fs::path& aDir )
{
    RUN_OPTIONS together;
    together.errorMode = STANDARD_ERROR::WITH_OUTPUT;
    return RunProgram( BOARDMESH_PATH, aArgs, aDir, together );
}

// An axis-aligned box that grows by points. It starts inside out (lo at 1e300, hi at -1e300), so
// the first Add sets both ends to that point, and a box that got no point is not Near one that
// did.
struct BOX
{
    double lo[3] = { 1e300, 1e300, 1e300 };
    double hi[3] = { -1e300, -1e300, -1e300 };

    void Add( const std::array<double, 3>& aP )
    {
        for( int c = 0; c < 3; ++c )
        {
            lo[c] = std::min( lo[c], aP[c] );
            hi[c] = std::max( hi[c], aP[c] );
        }
    }

    // Compares the six faces one by one, not the distance between corners: with a tolerance of
    // 0.01, a box shifted by 0.009 along x, y and z at once still passes. A difference equal to
    // the tolerance passes too.
    bool Near( const BOX& aOther, double aTolerance ) const
    {
        for( int c = 0; c < 3; ++c )
        {
            if( std::abs( lo[c] - aOther.lo[c] ) > aTolerance
                || std::abs( hi[c] - aOther.hi[c] ) > aTolerance )
            {
                return false;
            }
        }

        return true;
    }

    // For failure messages, so that a misplaced part shows where it was read and where it was
    // expected.
    std::string Text() const
    {
        std::ostringstream out;
        out << "(" << lo[0] << " " << lo[1] << " " << lo[2] << ")-(" << hi[0] << " " << hi[1]
            << " " << hi[2] << ")";
        return out.str();
    }
};

// --- the placements, worked out here ------------------------------------------

using POINT = std::array<double, 3>;

// What a map row does to a model before its placement. The defaults change nothing, which is what
// a model found without the map gets; onBoard applies scale, rotation and offset in that order.
struct LOCAL
{
    double offset[3] = { 0, 0, 0 };
    double rotation[3] = { 0, 0, 0 }; // degrees about x, y, z in that order
    double scale = 1.0;
};

// Turns a point counterclockwise about one axis, seen from that axis's positive end. The other two
// coordinates are picked cyclically, which keeps the sense of the turn the same for the three
// axes: axis 2 gives i = 0 and j = 1, and (1, 0, 0) turned by 90 becomes (0, 1, 0).
POINT turn( const POINT& aP, int aAxis, double aDegrees )
{
    const double a = aDegrees * M_PI / 180.0;
    const int    i = ( aAxis + 1 ) % 3;
    const int    j = ( aAxis + 2 ) % 3;
    POINT        q = aP;
    // Both new coordinates are computed from aP, not from q; reading q[i] after it was written
    // would mix the turned value into q[j].
    q[i] = aP[i] * std::cos( a ) - aP[j] * std::sin( a );
    q[j] = aP[i] * std::sin( a ) + aP[j] * std::cos( a );
    return q;
}

// A point of the model file (mm) on the board: the map's row, then the
// placement; on the bottom side seen through the board (x mirrored, the angle
// negated) and hanging below the bottom surface.
POINT onBoard( POINT aP, const LOCAL& aLocal, double aX, double aY, double aAngle, bool aBottom )
{
    // The scale comes first so that it does not multiply the offset. With U4's row (scale 2, 90
    // about z, offset 1, 2, 0.3) the corner (2, 1, 1) becomes (4, 2, 2), then (-2, 4, 2), then
    // (-1, 6, 2.3).
    for( double& c : aP )
        c *= aLocal.scale;

    // The turns are about the fixed axes, x first. Turns about different axes do not commute, so
    // another order gives another pose as soon as two angles are set.
    for( int axis = 0; axis < 3; ++axis )
        aP = turn( aP, axis, aLocal.rotation[axis] );

    for( int c = 0; c < 3; ++c )
        aP[c] += aLocal.offset[c];

    if( aBottom )
    {
        // The height is kept out of the turn and set from aP[2] below. Mirroring x and flipping z
        // together is a half turn about y, so the body is not turned inside out. U2's corner (0.5,
        // 0.2, 0) goes to (-0.5, 0.2), turned by -60 to about (-0.077, 0.533), and lands at
        // (19.923, 5.533, -0.8).
        const POINT q = turn( { -aP[0], aP[1], 0.0 }, 2, -aAngle );
        return { q[0] + aX, q[1] + aY, -( HALF + aP[2] ) };
    }

    // On the top side the model's own z = 0 rests on the upper surface, so HALF is added after the
    // turn, which leaves z alone.
    const POINT q = turn( aP, 2, aAngle );
    return { q[0] + aX, q[1] + aY, q[2] + HALF };
}

// The expected box of a model's own box (mm) placed so; exact for boxes, and
// for cylinders turned by right angles.
BOX placedBox( const BOX& aModel, const LOCAL& aLocal, double aX, double aY, double aAngle,
               bool aBottom )
{
    // A box moved and turned reaches its extremes at its corners, so the box around the eight
    // moved corners is the box around the moved body. A cylinder turned by 45 degrees would come
    // out too large here, since the corners of its box lie outside it.
    BOX box;

    for( int corner = 0; corner < 8; ++corner )
    {
        // The three bits of the counter choose between lo and hi for x, y and z: corner 5 (binary
        // 101) is hi x, lo y, hi z.
        const POINT p = { ( corner & 1 ) ? aModel.hi[0] : aModel.lo[0],
                          ( corner & 2 ) ? aModel.hi[1] : aModel.lo[1],
                          ( corner & 4 ) ? aModel.hi[2] : aModel.lo[2] };
        box.Add( onBoard( p, aLocal, aX, aY, aAngle, aBottom ) );
    }

    return box;
}

// --- the model library and the board ------------------------------------------

// A box in a VRML file, mm and +Z up: x 0..2, y 0..1, z 0..1.
const char* const VRML_BOX = R"(#VRML V2.0 utf8
Transform {
  translation 1 0.5 0.5
  children [ Shape { appearance Appearance { material Material { diffuseColor 0 0.5 1 } }
                     geometry Box { size 2 1 1 } } ]
}
)";

// A GLB box of 2 x 1 (up) x 3 mm in glTF's metres and +Y up: x 0..2, y -3..0, z 0..1 here.
void writeGlbBox( const fs::path& aPath )
{
    // Three different sizes, so that a reader which swaps axes gives a different box. After the
    // turn from +Y up to +Z up, (x, y, z) is (x, -z, y) in mm, which makes the 3 mm of z into y
    // -3..0.
    const float           s[3] = { 0.002f, 0.001f, 0.003f };
    std::vector<float>    pos;
    // Twelve triangles, two a face, wound counterclockwise as seen from outside. The volume checks
    // rely on this: a face wound the other way would be subtracted from the signed sum.
    std::vector<uint16_t> idx = { 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                  2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5 };

    for( int i = 0; i < 8; ++i )
    {
        // Bit c of the vertex number says whether that coordinate is at the far side; the shift
        // binds tighter than the and. Vertex 5 is (0.002, 0, 0.003).
        for( int c = 0; c < 3; ++c )
            pos.push_back( ( i >> c & 1 ) ? s[c] : 0.0f );
    }

    // Positions first, then indices: 8 x 3 x 4 = 96 bytes and 36 x 2 = 72 bytes. The second
    // bufferView below starts at 96 for this reason, so the two must stay in this order.
    std::string bin( reinterpret_cast<const char*>( pos.data() ), pos.size() * 4 );
    bin.append( reinterpret_cast<const char*>( idx.data() ), idx.size() * 2 );

    // A GLB chunk must end on a multiple of four bytes. The 168 bytes here already do, so the loop
    // adds nothing unless the mesh changes; it must run before the JSON is built, which records
    // bin.size().
    while( bin.size() % 4 )
        bin.push_back( '\0' );

    // nlohmann turns a braced list into an object when every element is a pair that starts with a
    // string, and into an array otherwise. The extra brace levels around scenes, nodes, meshes and
    // buffers are what make them arrays of objects, so none can be dropped.
    const nlohmann::json gltf = {
        { "asset", { { "version", "2.0" } } },
        { "scene", 0 },
        { "scenes", { { { "nodes", { 0 } } } } },
        { "nodes", { { { "name", "BOX" }, { "mesh", 0 } } } },
        { "meshes",
          { { { "primitives", { { { "attributes", { { "POSITION", 0 } } }, { "indices", 1 } } } } } } },
        { "buffers", { { { "byteLength", bin.size() } } } },
        { "bufferViews",
          { { { "buffer", 0 }, { "byteOffset", 0 }, { "byteLength", pos.size() * 4 } },
            { { "buffer", 0 }, { "byteOffset", pos.size() * 4 }, { "byteLength", idx.size() * 2 } } } },
        { "accessors",
          { { { "bufferView", 0 },
              { "componentType", 5126 },
              { "count", 8 },
              { "type", "VEC3" },
              { "min", { 0, 0, 0 } },
              { "max", { s[0], s[1], s[2] } } },
            { { "bufferView", 1 }, { "componentType", 5123 }, { "count", idx.size() }, { "type", "SCALAR" } } } }
    };

    std::string text = gltf.dump();

    // The JSON chunk is padded with spaces, which a JSON parser skips, where the binary chunk
    // takes zero bytes.
    while( text.size() % 4 )
        text.push_back( ' ' );

    // Appends the number as it lies in memory. GLB wants little-endian numbers, so the file comes
    // out right on a little-endian host.
    auto u32 = []( std::string& aOut, uint32_t aValue ) {
        aOut.append( reinterpret_cast<const char*>( &aValue ), 4 );
    };
    std::string glb = "glTF";
    u32( glb, 2 );
    // The length in the header counts the whole file: 12 bytes of header, then for both chunks 8
    // bytes of length and type and the padded contents. It must be taken after both paddings.
    u32( glb, static_cast<uint32_t>( 12 + 8 + text.size() + 8 + bin.size() ) );
    u32( glb, static_cast<uint32_t>( text.size() ) );
    glb += "JSON" + text;
    u32( glb, static_cast<uint32_t>( bin.size() ) );
    // The chunk type is four bytes with a zero at the end. The explicit count keeps that zero,
    // which appending a C string would drop.
    glb.append( "BIN\0", 4 );
    glb += bin;
    WriteText( aPath, glb );
}

void writeStep( const fs::path& aPath, const TopoDS_Shape& aShape, const gp_Trsf& aAt )
{
    std::string error;
    // ASSERT_TRUE returns from the function it stands in, which is why this one is void. The
    // failure is recorded, but MODELS_BOARD's constructor goes on, so later checks may fail as a
    // consequence; look at the first failure.
    ASSERT_TRUE( WriteGenStep( aPath.string(), aPath.stem().string(),
                               { { aShape, aAt, "BODY", { 0.2, 0.3, 0.4 } } }, GEN_UNIT::MM, error ) )
            << error;
}

// A rectangle outline of the library.
std::string outline( const std::string& aGeometry, const std::string& aPart )
{
    // A square of 2 x 2 mm around the origin, 1 mm high, its first point repeated to close the
    // loop. Its volume of 4 mm³ is what the STL test counts for U6 and for U7, which are drawn as
    // outlines.
    return ".ELECTRICAL\n" + aGeometry + " " + aPart
           + " MM 1.0\n0 -1 -1 0\n0 1 -1 0\n0 1 1 0\n0 -1 1 0\n0 -1 -1 0\n.END_ELECTRICAL\n";
}

// A plain 40 x 30 mm rectangle without holes, so its volume is exactly 40 x 30 x 1.6. Both
// MODELS_BOARD and writeAreaBoard append their sections to this head.
const char* const BOARD_HEAD = ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.00:00:00 1\n"
                               "models MM\n.END_HEADER\n"
                               ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 40 0 0\n0 40 30 0\n0 0 30 0\n"
                               "0 0 0 0\n.END_BOARD_OUTLINE\n";

// One expected model placement.
struct PLACED
{
    const char* name;
    const char* model;   // file name the outputs carry
    BOX         box;     // where the model stands on the board
    double      volume;  // the model's own, times the map's scale cubed
    double      tolerance; // of the box: the meshes of curved faces lie within the mesher's deflection
};

// A scratch directory with a board, its outlines, a model library and a map. Seven placements use
// six outlines: U1 to U5 get models, U6 has none to find and U7's file cannot be read, which gives
// the "5 of 7 placements, 4 of 6 outlines" the tests look for. A test makes its own instance, so
// it may overwrite the files freely.
class MODELS_BOARD : public SCRATCH_DIR
{
public:
    MODELS_BOARD()
    {
        const fs::path lib = path / "lib";
        fs::create_directories( lib / "sub" );
        // The box is off its origin in x and y and has three different sides, so a missed mirror,
        // a wrong sign of the angle or swapped axes moves the box that is read back.
        writeStep( lib / "BOXA.step", GenBox( 3, 1, 0.5 ), GenMove( 0.5, 0.2, 0 ) ); // by geometry
        writeStep( lib / "PARTB.step", GenCylinder( 0.5, 2 ), GenMove( 1, 0, 0 ) ); // by part
        WriteText( lib / "sub" / "c.wrl", VRML_BOX );
        writeGlbBox( lib / "d.glb" );
        // Begins like a STEP file but holds no model. It is found by the outline's name and then
        // fails to read, a different path from NOMODEL, for which there is no file at all.
        WriteText( lib / "BADM.step", "ISO-10303-21;\nHEADER;\nnot really" );
        // The star takes any part of that geometry. The second row stops before the scale, which
        // then counts as 1. Expected() repeats these numbers as mapC and mapD, so both places must
        // change together.
        WriteText( path / "map.csv", "# the outlines that are not named after their models\n"
                                     "geometry,part,model,x,y,z,rx,ry,rz,scale\n"
                                     "GEOMC,*,lib/sub/c.wrl,1,2,0.3,0,0,90,2\n"
                                     "GEOMD,PARTD,lib/d.glb,0,0,0,-90,0,0\n" );

        WriteText( path / "b.emp", ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.00:00:00 1\n"
                                   ".END_HEADER\n"
                                           + outline( "BOXA", "PARTA" ) + outline( "GEOMB", "PARTB" )
                                           + outline( "GEOMC", "PARTC" ) + outline( "GEOMD", "PARTD" )
                                           + outline( "NOMODEL", "X" ) + outline( "BADM", "PARTE" ) );
        // The second line of a record is x, y, mounting offset, angle, side and status. The angles
        // 30, 60 and 45 are no right angles and U2 and U4 sit on the bottom, so a turn applied
        // with the wrong sign there shows.
        WriteText( path / "b.emn", std::string( BOARD_HEAD )
                                           + ".PLACEMENT\n"
                                             "BOXA PARTA U1\n10 10 0 30 TOP PLACED\n"
                                             "BOXA PARTA U2\n20 5 0 60 BOTTOM PLACED\n"
                                             "GEOMB PARTB U3\n5 20 0 90 TOP PLACED\n"
                                             "GEOMC PARTC U4\n25 20 0 45 BOTTOM PLACED\n"
                                             "GEOMD PARTD U5\n30 8 0 180 TOP PLACED\n"
                                             "NOMODEL X U6\n15 25 0 0 TOP PLACED\n"
                                             "BADM PARTE U7\n35 25 0 0 TOP PLACED\n"
                                             ".END_PLACEMENT\n" );
    }

    // What the files written by the constructor should look like on the board, computed without
    // any of the program's code. The order matters: the inlining test takes element 3 as U4.
    static std::vector<PLACED> Expected()
    {
        const BOX    boxA{ { 0.5, 0.2, 0 }, { 3.5, 1.2, 0.5 } };
        // A radius of 0.5 around x = 1 gives 0.5..1.5, and the height of 2 stands on z = 0.
        const BOX    cylB{ { 0.5, -0.5, 0 }, { 1.5, 0.5, 2 } };
        const BOX    wrlC{ { 0, 0, 0 }, { 2, 1, 1 } };
        const BOX    glbD{ { 0, -3, 0 }, { 2, 0, 1 } };
        const LOCAL  none;
        LOCAL        mapC;
        mapC.offset[0] = 1;
        mapC.offset[1] = 2;
        mapC.offset[2] = 0.3;
        mapC.rotation[2] = 90;
        mapC.scale = 2;
        LOCAL mapD;
        // The turn by -90 about x sends (x, y, z) to (x, z, -y), so the lying box x 0..2, y -3..0,
        // z 0..1 stands up as y 0..1, z 0..3. Turned by 180 at (30, 8) it ends at x 28..30, y
        // 7..8, z 0.8..3.8.
        mapD.rotation[0] = -90;

        // The volumes are 3 x 1 x 0.5 = 1.5, pi x 0.25 x 2 for the cylinder, 2 x 2³ = 16 for the
        // VRML box scaled by 2, and 2 x 1 x 3 = 6 for the GLB box. The cylinder gets the wider
        // tolerance because its mesh has flat facets.
        return { { "U1", "BOXA.step", placedBox( boxA, none, 10, 10, 30, false ), 1.5, 1e-3 },
                 { "U2", "BOXA.step", placedBox( boxA, none, 20, 5, 60, true ), 1.5, 1e-3 },
                 { "U3", "PARTB.step", placedBox( cylB, none, 5, 20, 90, false ), M_PI * 0.5, 0.01 },
                 { "U4", "c.wrl", placedBox( wrlC, mapC, 25, 20, 45, true ), 16.0, 1e-3 },
                 { "U5", "d.glb", placedBox( glbD, mapD, 30, 8, 180, false ), 6.0, 1e-3 } };
    }

    // The paths are relative, so the run must have the fixture's directory as its working
    // directory. Outputs are left for the test to append.
    std::vector<std::string> Args() const
    {
        return { "-f", "b.emn", "--models", "lib", "--model-map", "map.csv" };
    }
};

// --- read-backs -----------------------------------------------------------------

std::string labelName( const TDF_Label& aLabel )
{
    Handle( TDataStd_Name ) name;

    // A label without a name reads as an empty string, so a lost name shows up as a failed
    // comparison and not as a crash.
    if( !aLabel.FindAttribute( TDataStd_Name::GetID(), name ) )
        return "";

    const TCollection_ExtendedString& text = name->Get();
    // LengthOfCString is the length in UTF-8 bytes without the terminator. The converter writes
    // the terminator too, which falls on the zero that std::string keeps after its last character.
    std::string                       utf8( text.LengthOfCString(), '\0' );
    // The converter takes the pointer by reference, so it needs a variable and cannot be given
    // data() directly.
    char*                             out = utf8.data();
    text.ToUTF8CString( out );
    utf8.resize( std::strlen( utf8.c_str() ) );
    return utf8;
}

struct READ_PART
{
    std::string name; // the instance's (the designator)
    std::string part; // the part's it refers to
    std::string entry; // the part's label: instances of one part share it
    BOX         box;
    double      volume = 0.0;
};

// Reads the file into an XCAF document, which keeps names and the assembly structure, and returns
// the components of its one root in document order. A file that cannot be read is recorded as a
// failure and gives an empty list, so callers should check for the part they want before using it.
std::vector<READ_PART> readStep( const fs::path& aPath )
{
    std::vector<READ_PART>        parts;
    Handle( XCAFApp_Application ) app = XCAFApp_Application::GetApplication();
    Handle( TDocStd_Document )    doc;
    app->NewDocument( "MDTV-XCAF", doc );
    STEPCAFControl_Reader reader;
    // Must be set before the transfer; names are picked up while the shapes are transferred.
    reader.SetNameMode( true );

    // ReadFile only parses the file; Transfer builds the shapes and labels in the document, and is
    // not tried when the parse failed.
    if( reader.ReadFile( aPath.c_str() ) != IFSelect_RetDone || !reader.Transfer( doc ) )
    {
        ADD_FAILURE() << "cannot read " << aPath;
        return parts;
    }

    Handle( XCAFDoc_ShapeTool ) shapes = XCAFDoc_DocumentTool::ShapeTool( doc->Main() );
    TDF_LabelSequence roots;
    shapes->GetFreeShapes( roots );
    EXPECT_EQ( roots.Length(), 1 );
    TDF_LabelSequence components;
    // Open CASCADE's sequences count from 1, so this is the first and only expected root: the
    // assembly of the whole board.
    XCAFDoc_ShapeTool::GetComponents( roots.Value( 1 ), components );

    for( const TDF_Label& component : components )
    {
        READ_PART read;
        TDF_Label part;
        // A component is a placed reference to a part. The name of the instance is on the
        // component's label, the name of the part on the label it refers to.
        XCAFDoc_ShapeTool::GetReferredShape( component, part );
        read.name = labelName( component );
        read.part = labelName( part );
        TCollection_AsciiString entry;
        // The entry is the label's path in the document tree, unique within it. Two components
        // with the same entry are two instances of one part, which equal names alone would not
        // prove.
        TDF_Tool::Entry( part, entry );
        read.entry = entry.ToCString();

        // The shape of a component carries its location, so the box and the volume below are those
        // of the part where it stands on the board.
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape( component );
        Bnd_Box            box;
        // The two false arguments leave out any triangulation and the shapes' tolerances. The box
        // then comes from the exact geometry and is tight enough for the comparisons at 1e-3 and
        // finer.
        BRepBndLib::AddOptimal( shape, box, false, false );
        box.Get( read.box.lo[0], read.box.lo[1], read.box.lo[2], read.box.hi[0], read.box.hi[1],
                 read.box.hi[2] );
        GProp_GProps props;
        BRepGProp::VolumeProperties( shape, props );
        // With no density set, the mass is the volume.
        read.volume = props.Mass();
        parts.push_back( read );
    }

    // The list holds copies of strings and numbers and no handle into the document, so the
    // document can be closed before it is returned.
    app->Close( doc );
    return parts;
}

struct GLTF_READ
{
    std::string name;
    std::string model; // extras.model
    int         mesh = -1;
    BOX         box;
    double      volume = 0.0;
    double      alpha = 1.0; // the first primitive's
};

// Returns one entry for every node of the file, in file order, with the mesh placed by the node's
// own transform. aModel is left filled for the caller, who may look up meshes and materials by the
// indices returned.
std::vector<GLTF_READ> readGltf( const fs::path& aPath, tinygltf::Model& aModel )
{
    tinygltf::TinyGLTF loader;
    std::string        error, warning;
    EXPECT_TRUE( loader.LoadBinaryFromFile( &aModel, &error, &warning, aPath.string() ) ) << error;
    std::vector<GLTF_READ> nodes;

    for( const tinygltf::Node& node : aModel.nodes )
    {
        GLTF_READ read;
        read.name = node.name;
        read.mesh = node.mesh;

        // Nodes without this extra keep an empty string, which is how the tests tell an outline
        // from a model.
        if( node.extras.Has( "model" ) )
            read.model = node.extras.Get( "model" ).Get<std::string>();

        // A node without a mesh, such as one that only groups others, is still listed by name,
        // with its empty box and zero volume.
        if( node.mesh < 0 )
        {
            nodes.push_back( read );
            continue;
        }

        // The node's own turn and move (board frame, mm); the root's y-up metres left out.
        std::vector<double> q = node.rotation.size() == 4 ? node.rotation
                                                          : std::vector<double>{ 0, 0, 0, 1 };
        // The rotation matrix of the unit quaternion (x, y, z, w), written out. For 90 degrees
        // about z, z and w are 0.7071 and (1, 0, 0) goes to (0, 1, 0). The node's scale and matrix
        // are not read, so a map row's scale has to be in the mesh itself for the boxes to agree.
        auto place = [&]( const float* aP ) {
            const double v[3] = { aP[0], aP[1], aP[2] };
            const double x = q[0], y = q[1], z = q[2], w = q[3];
            POINT        out = {
                ( 1 - 2 * ( y * y + z * z ) ) * v[0] + 2 * ( x * y - z * w ) * v[1] + 2 * ( x * z + y * w ) * v[2],
                2 * ( x * y + z * w ) * v[0] + ( 1 - 2 * ( x * x + z * z ) ) * v[1] + 2 * ( y * z - x * w ) * v[2],
                2 * ( x * z - y * w ) * v[0] + 2 * ( y * z + x * w ) * v[1] + ( 1 - 2 * ( x * x + y * y ) ) * v[2]
            };

            // glTF leaves an absent translation empty; the size test in the loop's condition then
            // skips the move altogether.
            for( int c = 0; c < 3 && node.translation.size() == 3; ++c )
                out[c] += node.translation[c];

            return out;
        };

        for( const tinygltf::Primitive& prim : aModel.meshes.at( node.mesh ).primitives )
        {
            const tinygltf::Accessor&   pa = aModel.accessors.at( prim.attributes.at( "POSITION" ) );
            const tinygltf::BufferView& pv = aModel.bufferViews.at( pa.bufferView );
            // The data starts at the view's offset plus the accessor's own. Positions are taken as
            // tightly packed floats and, below, indices as 32-bit numbers; neither the stride nor
            // the component type is looked at, so a writer that changes either needs this reader
            // changed too.
            const float* points = reinterpret_cast<const float*>(
                    aModel.buffers.at( pv.buffer ).data.data() + pv.byteOffset + pa.byteOffset );
            const tinygltf::Accessor&   ia = aModel.accessors.at( prim.indices );
            const tinygltf::BufferView& iv = aModel.bufferViews.at( ia.bufferView );
            const uint32_t* list = reinterpret_cast<const uint32_t*>(
                    aModel.buffers.at( iv.buffer ).data.data() + iv.byteOffset + ia.byteOffset );
            std::vector<POINT> world;

            for( size_t i = 0; i < pa.count; ++i )
            {
                world.push_back( place( points + 3 * i ) );
                // The box covers the vertices of the accessor, used by a triangle or not.
                read.box.Add( world.back() );
            }

            for( size_t t = 0; t + 2 < ia.count; t += 3 )
            {
                const POINT& a = world.at( list[t] );
                const POINT& b = world.at( list[t + 1] );
                const POINT& c = world.at( list[t + 2] );
                // The signed volume of the tetrahedron from the origin to the triangle, a . (b x
                // c) / 6. Over a closed surface with outward faces the parts outside the body
                // cancel and the sum is its volume, wherever it stands; faces turned inward make
                // it negative.
                read.volume += ( a[0] * ( b[1] * c[2] - b[2] * c[1] ) - a[1] * ( b[0] * c[2] - b[2] * c[0] )
                                 + a[2] * ( b[0] * c[1] - b[1] * c[0] ) )
                               / 6.0;
            }

            // Stops looking once a value other than 1 was found, so a node with several primitives
            // reports the first one that is not opaque, and 1.0 if they all are.
            if( read.alpha == 1.0 && prim.material >= 0 )
                read.alpha = aModel.materials.at( prim.material ).pbrMetallicRoughness.baseColorFactor[3];
        }

        nodes.push_back( read );
    }

    return nodes;
}

struct PROBED
{
    long   tris = 0;
    double volume = 0.0;
    double alpha = 0.0; // transparency
    BOX    box;
};

// Runs Coin3D's reader on the scene and takes one shape from each line of the expected form; other
// lines are ignored unless aNames is given and they begin with "name ". Standard error is kept
// apart here, so Coin3D's messages cannot get into the lines parsed.
std::vector<PROBED> probe( const fs::path& aScene, std::vector<std::string>* aNames = nullptr )
{
    const PROGRAM_RUN run = RunProgram( VRML_PROBE_PATH, { aScene.string() }, aScene.parent_path() );
    EXPECT_EQ( run.status, 0 ) << run.out << run.err;
    std::vector<PROBED> shapes;
    std::istringstream  in( run.out );
    std::string         line;

    while( std::getline( in, line ) )
    {
        PROBED s;
        int    index = 0;
        double colour[3];

        // The count is of converted fields: index, triangles, volume, three of colour,
        // transparency and six of the box make 13. The box is printed as low and high for each
        // axis in turn, unlike Bnd_Box, which gives the three lows first. The index and colour are
        // read just to get past them.
        if( std::sscanf( line.c_str(),
                         "shape %d tris %ld volume %lf colour %lf %lf %lf alpha %lf bbox %lf %lf %lf "
                         "%lf %lf %lf",
                         &index, &s.tris, &s.volume, &colour[0], &colour[1], &colour[2], &s.alpha,
                         &s.box.lo[0], &s.box.hi[0], &s.box.lo[1], &s.box.hi[1], &s.box.lo[2],
                         &s.box.hi[2] )
            == 13 )
        {
            shapes.push_back( s );
        }
        else if( aNames && line.rfind( "name ", 0 ) == 0 )
        {
            // Drops the five characters of "name ".
            aNames->push_back( line.substr( 5 ) );
        }
    }

    return shapes;
}
} // namespace

// Parts found by geometry name, by part name and through the map (offsets,
// turns, a scale), on both sides: every output puts each model where its file,
// moved by the map's row and the placement, says; parts without a readable
// model keep their outline.
TEST( ModelsScene, EveryOutputPlacesEachModelWhereItsFileAndPlacementSay )
{
    MODELS_BOARD             board;
    std::vector<std::string> args = board.Args();

    // One run writes the four formats, so they are checked against the same models as read once.
    for( const char* out : { "b.step", "b.glb", "b.wrl", "b.stl" } )
        args.insert( args.end(), { "-o", out } );

    args.push_back( "-m" );
    const PROGRAM_RUN run = boardmesh( args, board.path );
    ASSERT_EQ( run.status, 0 ) << run.out;
    EXPECT_TRUE( Contains( run.out, "component 'U4', geometry 'GEOMC', part 'PARTC', model 'c.wrl'" ) )
            << "-m says which model each part got\n" << run.out;

    // The message may name the file as it was given or by its full path, so either is accepted.
    const std::string bad = ( board.path / "lib" / "BADM.step" ).string();
    EXPECT_TRUE( Contains( run.out, "models: 5 of 7 placements, 4 of 6 outlines; 1 model file "
                                    "could not be read: lib/BADM.step" )
                 || Contains( run.out, "models: 5 of 7 placements, 4 of 6 outlines; 1 model file "
                                       "could not be read: " + bad ) )
            << run.out;
    EXPECT_TRUE( Contains( run.out, "Cannot read model of 'BADM' from '" ) ) << run.out;
    EXPECT_TRUE( Contains( run.out, "drawing its outline instead" ) ) << run.out;

    const std::vector<PLACED> expected = MODELS_BOARD::Expected();

    // STEP: each model once as a part, each placement an instance of it.
    {
        const std::vector<READ_PART> parts = readStep( board.path / "b.step" );
        // The pointers go into parts, which is const and outlives the map.
        std::map<std::string, const READ_PART*> byName;
        std::map<std::string, std::set<std::string>> entriesOf; // part name -> part labels

        for( const READ_PART& part : parts )
        {
            byName[part.name] = &part;
            entriesOf[part.part].insert( part.entry );
        }

        for( const PLACED& p : expected )
        {
            ASSERT_TRUE( byName.count( p.name ) ) << p.name;
            const READ_PART& read = *byName[p.name];
            EXPECT_EQ( read.part, p.model ) << p.name;
            // The extra 1e-3 is slack for the STEP reader's box, so the cylinder may be off by
            // 0.011 and the boxes by 0.002.
            EXPECT_TRUE( read.box.Near( p.box, p.tolerance + 1e-3 ) )
                    << p.name << ": " << read.box.Text() << " expected " << p.box.Text();

            // STEP models are solids; mesh models come as faces.
            if( Contains( p.model, ".step" ) )
            {
                EXPECT_NEAR( read.volume, p.volume, 1e-3 * p.volume ) << p.name;
            }
        }

        // U1 is on the top and U2 on the bottom at another angle, yet both must refer to the same
        // label: the side and the turn belong to the instance, not to a second copy of the part.
        EXPECT_EQ( entriesOf["BOXA.step"].size(), 1u ) << "two placements, one part";
        ASSERT_TRUE( byName.count( "U6" ) && byName.count( "U7" ) );
        EXPECT_EQ( byName["U6"]->part, "NOMODEL_X" );
        EXPECT_EQ( byName["U7"]->part, "BADM_PARTE" );
    }

    // glTF: each model's mesh once, every placement a node of it, named by its file.
    {
        tinygltf::Model                  model;
        const std::vector<GLTF_READ>     nodes = readGltf( board.path / "b.glb", model );
        std::map<std::string, GLTF_READ> byName;

        for( const GLTF_READ& node : nodes )
            byName[node.name] = node;

        for( const PLACED& p : expected )
        {
            ASSERT_TRUE( byName.count( p.name ) ) << p.name;
            const GLTF_READ& read = byName[p.name];
            EXPECT_EQ( read.model, p.model ) << p.name;
            EXPECT_TRUE( read.box.Near( p.box, p.tolerance ) )
                    << p.name << ": " << read.box.Text() << " expected " << p.box.Text();
            // A relative bound of 1 %, because a faceted cylinder has a little less volume than
            // the true one.
            EXPECT_NEAR( read.volume, p.volume, 0.01 * p.volume ) << p.name;
        }

        // The same mesh index, not just equal meshes: the second placement adds a node and no
        // geometry.
        EXPECT_EQ( byName["U1"].mesh, byName["U2"].mesh );
        EXPECT_EQ( byName["U6"].model, "" );
        EXPECT_EQ( byName["U7"].model, "" );
        EXPECT_GT( byName["U7"].volume, 0.0 ) << "the unreadable model's part keeps its outline";
    }

    // VRML as Coin3D reads it: a shape in each model's place, of its volume.
    {
        std::vector<std::string>  names;
        const std::vector<PROBED> shapes = probe( board.path / "b.wrl", &names );

        for( const PLACED& p : expected )
        {
            bool found = false;

            for( const PROBED& shape : shapes )
            {
                // Shapes are found by place alone, since the probe's shape lines carry no name.
                // Any shape that fits the box must then have the model's volume.
                if( shape.box.Near( p.box, p.tolerance ) )
                {
                    found = true;
                    EXPECT_NEAR( shape.volume, p.volume, 0.01 * p.volume ) << p.name;
                }
            }

            EXPECT_TRUE( found ) << p.name << " not at " << p.box.Text();
        }

        // Compact output: each model's geometry once, used again for the second placement.
        const std::string text = ReadText( board.path / "b.wrl" );
        // In VRML, DEF names a node and USE puts it in again. One of each means BOXA.step's
        // geometry was written for the first of its two placements and referred to by the other.
        EXPECT_EQ( CountOf( text, "DEF MODEL_BOXA_step" ), 1u );
        EXPECT_EQ( CountOf( text, "USE MODEL_BOXA_step" ), 1u );
        EXPECT_TRUE( Contains( text, "U1 = component 'U1', geometry 'BOXA', part 'PARTA', model 'BOXA.step'" ) )
                << "the names table says which model each part got";
    }

    // STL: a closed surface of every triangle, the models' volumes included.
    {
        const std::string stl = ReadText( board.path / "b.stl" );
        ASSERT_GE( stl.size(), 84u );
        uint32_t count = 0;
        std::memcpy( &count, stl.data() + 80, 4 );
        // A binary STL is an 80-byte header, a 4-byte count and 50 bytes a triangle. An exact
        // match of the size is asserted first because the loop below trusts the count for its
        // offsets.
        ASSERT_EQ( stl.size(), 84u + 50u * count );
        double volume = 0.0;

        for( uint32_t t = 0; t < count; ++t )
        {
            float v[9];
            // Skips the 12 bytes of the normal and takes the three corners; the 2 bytes after them
            // are unused. The copy is needed because records of 50 bytes do not keep floats
            // aligned.
            std::memcpy( v, stl.data() + 84 + 50 * t + 12, sizeof( v ) );
            volume += ( v[0] * ( v[4] * v[8] - v[5] * v[7] ) - v[1] * ( v[3] * v[8] - v[5] * v[6] )
                        + v[2] * ( v[3] * v[7] - v[4] * v[6] ) )
                      / 6.0;
        }

        double models = 0.0;

        for( const PLACED& p : expected )
            models += p.volume;

        // the board (1200 x 1.6) and U6 and U7 (2 x 2 x 1 each) beside the models
        EXPECT_NEAR( volume, 40 * 30 * 1.6 + 8.0 + models, 0.02 ) << "STL volume";
    }
}

// With the outline kept, each part with a model shows both: the model, and
// its outline as a half-transparent ghost.
TEST( ModelsScene, KeptOutlinesAreGhostsBesideTheModels )
{
    MODELS_BOARD             board;
    std::vector<std::string> args = board.Args();
    args.insert( args.end(), { "--models-keep-outline", "-o", "k.glb", "-o", "k.wrl" } );
    const PROGRAM_RUN run = boardmesh( args, board.path );
    ASSERT_EQ( run.status, 0 ) << run.out;

    tinygltf::Model                           model;
    // The model and its ghost are two nodes with the same designator, so a plain map would lose
    // one of them.
    std::multimap<std::string, GLTF_READ>     byName;

    for( const GLTF_READ& node : readGltf( board.path / "k.glb", model ) )
        byName.emplace( node.name, node );

    for( const char* name : { "U1", "U2", "U3", "U4", "U5" } )
    {
        ASSERT_EQ( byName.count( name ), 2u ) << name;
        auto [first, last] = byName.equal_range( name );
        std::set<std::string> kinds;

        for( auto it = first; it != last; ++it )
        {
            // The model's file name for one node and the empty string for the other; two entries
            // prove that the pair is not two models or two outlines.
            kinds.insert( it->second.model );

            if( it->second.model.empty() )
                EXPECT_DOUBLE_EQ( it->second.alpha, 0.5 ) << name << " outline";
            else
                EXPECT_DOUBLE_EQ( it->second.alpha, 1.0 ) << name << " model";
        }

        EXPECT_EQ( kinds.size(), 2u ) << name << ": the model and the outline";
    }

    ASSERT_EQ( byName.count( "U6" ), 1u );
    EXPECT_DOUBLE_EQ( byName.find( "U6" )->second.alpha, 1.0 ) << "a part without a model is as before";

    const std::string text = ReadText( board.path / "k.wrl" );
    // DEF names should be distinct within a scene, so the model gets the suffix and the outline
    // keeps the plain designator.
    EXPECT_TRUE( Contains( text, "DEF U1_MODEL Transform" ) );
    EXPECT_TRUE( Contains( text, "DEF U1 Transform" ) );
}

// With --inline a VRML model is named, not copied: the scene refers to the
// file itself, by a URL relative to the scene, which Coin3D reads in its
// place; a scene moved with its models keeps them.
TEST( ModelsScene, InlinedVrmlModelsAreReadFromTheirFiles )
{
    MODELS_BOARD board;
    // The scene goes into a directory of its own, so the URL has to climb out of it; beside the
    // library, a path relative to the working directory would look just as right.
    fs::create_directories( board.path / "out" );
    std::vector<std::string> args = board.Args();
    args.insert( args.end(), { "--inline", "-o", "out/i.wrl" } );
    const PROGRAM_RUN run = boardmesh( args, board.path );
    ASSERT_EQ( run.status, 0 ) << run.out;

    const std::string text = ReadText( board.path / "out" / "i.wrl" );
    EXPECT_EQ( CountOf( text, "Inline { url [ \"../lib/sub/c.wrl\" ] }" ), 1u ) << text.substr( 0, 2000 );
    EXPECT_EQ( CountOf( text, "Inline {" ), 1u ) << "only .wrl models are inlined";

    // U4 is the fixture's one placement with a .wrl model.
    const PLACED u4 = MODELS_BOARD::Expected()[3];

    // Asks for place and volume together, which also proves that the scale of 2 from the map acts
    // on the inlined file: without it the volume would be 2, not 16.
    auto inlinedFound = [&]( const fs::path& aScene ) {
        for( const PROBED& shape : probe( aScene ) )
        {
            if( shape.box.Near( u4.box, u4.tolerance ) && std::abs( shape.volume - u4.volume ) < 0.01 * u4.volume )
                return true;
        }

        return false;
    };

    EXPECT_TRUE( inlinedFound( board.path / "out" / "i.wrl" ) ) << "the inlined model in its place";

    // The scene and its models moved together, the old place gone.
    const SCRATCH_DIR elsewhere;
    const fs::path    moved = elsewhere.path;
    fs::copy( board.path / "out", moved / "out", fs::copy_options::recursive );
    fs::copy( board.path / "lib", moved / "lib", fs::copy_options::recursive );
    // Without this, a URL that still pointed at the old directory would be found and the test
    // would pass for the wrong reason.
    fs::remove_all( board.path / "lib" );
    EXPECT_TRUE( inlinedFound( moved / "out" / "i.wrl" ) ) << "the moved scene still finds its model";
}

// The options asked for but finding nothing change nothing in any output, and
// --areas hide alone no byte: the default outputs stay as they were.
TEST( ModelsScene, OutputsWithoutModelsOrAreasStayAsTheyWere )
{
    MODELS_BOARD board;
    fs::create_directories( board.path / "empty" );

    const std::vector<std::string> outputs = { ".wrl", ".glb", ".gltf", ".stl", ".step" };
    // Converts the same board to the five formats under another base name. A byte comparison
    // between the runs therefore also requires that the output's own name does not appear in the
    // file.
    auto convert = [&]( const std::string& aBase, std::vector<std::string> aArgs ) {
        for( const std::string& ext : outputs )
            aArgs.insert( aArgs.end(), { "-o", aBase + ext } );

        const PROGRAM_RUN run = boardmesh( aArgs, board.path );
        EXPECT_EQ( run.status, 0 ) << run.out;
    };

    convert( "plain", { "-f", "b.emn" } );
    convert( "hide", { "-f", "b.emn", "--areas", "hide" } );
    // The library directory exists but holds no file, so the model search runs and finds nothing,
    // unlike a missing directory, which is refused.
    convert( "empty", { "-f", "b.emn", "--models", "empty", "--areas", "hide" } );

    // STEP's header carries the file's name and time, and Open CASCADE orders
    // some entities by where their shapes lie in memory: the same entities,
    // numbers aside, are the same file.
    auto entities = []( std::string aText ) {
        const size_t at = aText.find( "FILE_NAME(" );
        // Cuts the record up to, but not including, its semicolon, which leaves the rest of the
        // header in place.
        aText.erase( at, aText.find( ";", at ) - at );
        std::vector<std::string> lines;
        std::istringstream       in( aText );
        std::string              line;

        while( std::getline( in, line ) )
        {
            std::string plain;

            for( size_t i = 0; i < line.size(); ++i )
            {
                plain.push_back( line[i] );

                // Keeps the '#' and skips the digits after it, so "#12=X(#7)" becomes "#=X(#)".
                // The loop's own step then goes past the last digit. Both definitions and
                // references lose their numbers, since renumbering changes both.
                if( line[i] == '#' )
                {
                    while( i + 1 < line.size() && std::isdigit( static_cast<unsigned char>( line[i + 1] ) ) )
                        ++i;
                }
            }

            lines.push_back( plain );
        }

        // Sorting makes the order of the entities irrelevant; repeated lines stay, so a differing
        // number of equal entities still counts as a difference.
        std::sort( lines.begin(), lines.end() );
        return lines;
    };

    for( const std::string& ext : outputs )
    {
        const std::string plain = ReadText( board.path / ( "plain" + ext ) );
        const std::string hide = ReadText( board.path / ( "hide" + ext ) );
        const std::string empty = ReadText( board.path / ( "empty" + ext ) );

        if( ext == ".step" )
        {
            EXPECT_TRUE( entities( plain ) == entities( hide ) );
            EXPECT_TRUE( entities( plain ) == entities( empty ) );
        }
        else
        {
            EXPECT_TRUE( plain == hide ) << ext << " differs with --areas hide";
            EXPECT_TRUE( plain == empty ) << ext << " differs with models found nowhere";
        }
    }
}

// --- areas ------------------------------------------------------------------------

namespace
{
std::string areaSection( const std::string& aKeyword, const std::string& aOwner,
                         const std::string& aRecord2, double aX0, double aY0, double aX1, double aY1 )
{
    // Writes a section with one closed rectangle as loop 0, its first corner repeated at the end.
    // aOwner goes on the keyword's line.
    std::ostringstream text;
    text << "." << aKeyword << " " << aOwner << "\n";

    // A VIA_KEEPOUT has no second record, so an empty line there would be read as part of the
    // outline; callers pass an empty string for it.
    if( !aRecord2.empty() )
        text << aRecord2 << "\n";

    text << "0 " << aX0 << " " << aY0 << " 0\n0 " << aX1 << " " << aY0 << " 0\n0 " << aX1 << " "
         << aY1 << " 0\n0 " << aX0 << " " << aY1 << " 0\n0 " << aX0 << " " << aY0 << " 0\n.END_"
         << aKeyword << "\n";
    return text.str();
}

// One volume the outputs should show, under the name they give it: kind, side and a number counted
// for that kind and side.
struct AREA_CASE
{
    const char* name;
    double      x0, y0, x1, y1;
    // Measured from the board's middle plane. "TOP 5.0" gives 0.8 to 0.8 + 5.0 = 5.8; a keep-out
    // with no height or with 0.0 is as thick as the board, 0.8 to 2.4; an inner one fills the
    // board from -0.8 to 0.8; "ALL" adds 0.1 on both sides, -0.9 to 0.9.
    double      z0, z1;
};

// Every kind, every side the records can say; heights from the records, the
// board's thickness for keep-outs without one, 0.1 mm sheets for outlines.
const std::vector<AREA_CASE> AREAS = {
    { "ROUTE_OUTLINE_ALL_1", 1, 1, 39, 29, -0.9, 0.9 },
    { "PLACE_OUTLINE_TOP_1", 2, 2, 10, 10, 0.8, 5.8 },
    { "ROUTE_KEEPOUT_TOP_1", 12, 2, 14, 4, 0.8, 2.4 },
    { "ROUTE_KEEPOUT_BOTTOM_1", 12, 2, 14, 4, -2.4, -0.8 },
    { "ROUTE_KEEPOUT_INNER_1", 30, 2, 32, 4, -0.8, 0.8 },
    { "PLACE_KEEPOUT_BOTTOM_1", 20, 2, 24, 4, -2.8, -0.8 },
    { "PLACE_KEEPOUT_TOP_1", 26, 2, 28, 4, 0.8, 2.4 },
    { "VIA_KEEPOUT_ALL_1", 16, 2, 18, 4, -0.9, 0.9 },
};

void writeAreaBoard( const fs::path& aDir )
{
    // A library without outlines: the board places no parts, so the outputs hold the board and its
    // areas alone.
    WriteText( aDir / "a.emp", ".HEADER\nLIBRARY_FILE 3.0 \"test\" 2024/01/01.00:00:00 1\n.END_HEADER\n" );
    // Seven sections make the eight areas of AREAS, because the ROUTE_KEEPOUT marked BOTH becomes
    // one volume on the top and one on the bottom.
    WriteText( aDir / "a.emn", std::string( BOARD_HEAD )
                                       + areaSection( "ROUTE_OUTLINE", "ECAD", "ALL", 1, 1, 39, 29 )
                                       + areaSection( "PLACE_OUTLINE", "MCAD", "TOP 5.0", 2, 2, 10, 10 )
                                       + areaSection( "ROUTE_KEEPOUT", "ECAD", "BOTH", 12, 2, 14, 4 )
                                       + areaSection( "ROUTE_KEEPOUT", "ECAD", "INNER", 30, 2, 32, 4 )
                                       + areaSection( "VIA_KEEPOUT", "ECAD", "", 16, 2, 18, 4 )
                                       + areaSection( "PLACE_KEEPOUT", "MCAD", "BOTTOM 2.0", 20, 2, 24, 4 )
                                       + areaSection( "PLACE_KEEPOUT", "MCAD", "TOP 0.0", 26, 2, 28, 4 ) );
}
} // namespace

TEST( AreasScene, EachAreaIsAVolumeOnItsSideInEveryOutput )
{
    SCRATCH_DIR dir;
    writeAreaBoard( dir.path );
    const PROGRAM_RUN run = boardmesh(
            { "-f", "a.emn", "--areas", "show", "-o", "a.step", "-o", "a.glb", "-o", "a.wrl" }, dir.path );
    ASSERT_EQ( run.status, 0 ) << run.out;
    // A second run, because the mode holds for the whole run; the two GLB files are then compared
    // by the opacity of the same areas.
    const PROGRAM_RUN ghost = boardmesh( { "-f", "a.emn", "--areas", "ghost", "-o", "g.glb" }, dir.path );
    ASSERT_EQ( ghost.status, 0 ) << ghost.out;

    std::map<std::string, READ_PART> step;

    for( const READ_PART& part : readStep( dir.path / "a.step" ) )
        step[part.name] = part;

    tinygltf::Model                  shown, ghosted;
    std::map<std::string, GLTF_READ> gltf, ghosts;

    for( const GLTF_READ& node : readGltf( dir.path / "a.glb", shown ) )
        gltf[node.name] = node;

    for( const GLTF_READ& node : readGltf( dir.path / "g.glb", ghosted ) )
        ghosts[node.name] = node;

    std::vector<std::string>  names;
    const std::vector<PROBED> shapes = probe( dir.path / "a.wrl", &names );

    EXPECT_EQ( step.size(), AREAS.size() + 1 ) << "the board and the areas";

    for( const AREA_CASE& area : AREAS )
    {
        BOX box;
        // Two opposite corners are enough, since the areas are axis-aligned boxes.
        box.Add( { area.x0, area.y0, area.z0 } );
        box.Add( { area.x1, area.y1, area.z1 } );
        const double volume = ( area.x1 - area.x0 ) * ( area.y1 - area.y0 ) * ( area.z1 - area.z0 );

        ASSERT_TRUE( step.count( area.name ) ) << area.name;
        EXPECT_EQ( step[area.name].part, area.name );
        EXPECT_TRUE( step[area.name].box.Near( box, 1e-3 ) ) << area.name << " " << step[area.name].box.Text();
        EXPECT_NEAR( step[area.name].volume, volume, 1e-3 ) << area.name;

        ASSERT_TRUE( gltf.count( area.name ) ) << area.name;
        EXPECT_TRUE( gltf[area.name].box.Near( box, 1e-4 ) ) << area.name << " " << gltf[area.name].box.Text();
        EXPECT_NEAR( gltf[area.name].volume, volume, 1e-3 ) << area.name;
        EXPECT_DOUBLE_EQ( gltf[area.name].alpha, 1.0 ) << area.name;
        // A name missing from ghosts would give a fresh entry with alpha 1.0 here, so an area the
        // ghost run left out fails this check as well.
        EXPECT_DOUBLE_EQ( ghosts[area.name].alpha, 0.5 ) << area.name;

        EXPECT_TRUE( std::count( names.begin(), names.end(), area.name ) == 1 ) << area.name;
        bool found = false;

        for( const PROBED& shape : shapes )
        {
            // Several areas share a footprint or a size, so a shape must match in both place and
            // volume to count as this one.
            if( shape.box.Near( box, 1e-3 ) && std::abs( shape.volume - volume ) < 1e-3 )
                found = true;
        }

        EXPECT_TRUE( found ) << area.name << " not in the VRML scene";
    }

    // One colour for each kind, whatever its side; another for every other kind.
    auto colourOf = [&]( const char* aName ) {
        // Returns the colour with its alpha, by value, so the vectors can be compared and put in a
        // set. The node must have a mesh with a material.
        const tinygltf::Primitive& prim = shown.meshes.at( gltf[aName].mesh ).primitives.at( 0 );
        return shown.materials.at( prim.material ).pbrMetallicRoughness.baseColorFactor;
    };

    EXPECT_EQ( colourOf( "ROUTE_KEEPOUT_TOP_1" ), colourOf( "ROUTE_KEEPOUT_BOTTOM_1" ) );
    std::set<std::vector<double>> kinds;

    for( const char* name : { "ROUTE_OUTLINE_ALL_1", "PLACE_OUTLINE_TOP_1", "ROUTE_KEEPOUT_TOP_1",
                              "PLACE_KEEPOUT_TOP_1", "VIA_KEEPOUT_ALL_1", "BOARD" } )
    {
        kinds.insert( colourOf( name ) );
    }

    // Five kinds of area and the board; two that shared a colour would fall together in the set
    // and leave fewer than six.
    EXPECT_EQ( kinds.size(), 6u );
}

// What the command line refuses, and what a run says of models it cannot use.
TEST( ModelsScene, BadOptionsAndLibrariesAreSaidAndWriteNothing )
{
    struct CASE
    {
        const char*              what;
        std::vector<std::string> args;
        // The cases expect 2 for arguments that are refused, 1 for a library or map that cannot be
        // used, and 0 where the run goes on with outlines in place of the models.
        int                      status;
        std::vector<std::string> said;
        bool                     written;
    };

    const std::vector<CASE> cases = {
        { "unknown areas mode", { "--areas", "some" }, 2,
          { "unknown --areas mode 'some'; use hide, show or ghost" }, false },
        { "missing model directory", { "--models", "nowhere" }, 1,
          { "models directory 'nowhere'", "No scene written: the component models cannot be used as given" },
          false },
        { "map with a bad row", { "--model-map", "bad.csv" }, 1,
          { "bad.csv:2:", "No scene written: the component models cannot be used as given" }, false },
        { "output over a model file", { "--models", "lib", "-o", "lib/BOXA.step" }, 2,
          { "output 'lib/BOXA.step' is the model 'lib/BOXA.step' (the same file); nothing written" },
          false },
        { "map scaling a model past single precision", { "--model-map", "huge.csv" }, 0,
          { "Cannot place model '", "moved by its map row it is beyond what the outputs can hold; "
            "drawing its outline instead", "models: 0 of 7 placements, 0 of 6 outlines" },
          true },
        { "map naming a missing file", { "--model-map", "missing.csv" }, 0,
          { "Cannot read model of 'BOXA' from '", "drawing its outline instead",
            "models: 0 of 7 placements, 0 of 6 outlines; 1 model file could not be read: " },
          true },
    };

    for( const CASE& c : cases )
    {
        // A new directory for every case, so an out.glb written by one cannot be taken for the
        // output of the next.
        MODELS_BOARD board;
        WriteText( board.path / "bad.csv", "geometry,part,model,x,y,z,rx,ry,rz,scale\nBOXA,*,x.step,0,0,0,0,0,0,-1\n" );
        // 1e300 is a valid double, so the row itself is accepted, but the scaled coordinates do
        // not fit single precision. The model is then given up when it is placed, with no unread
        // file to report.
        WriteText( board.path / "huge.csv", "geometry,part,model,x,y,z,rx,ry,rz,scale\nBOXA,*,lib/BOXA.step,0,0,0,0,0,0,1e300\n" );
        // The row ends after the model, so its numbers take their defaults. As no --models is
        // given, BOXA is the one outline that could have had a model, hence 0 of 7.
        WriteText( board.path / "missing.csv", "geometry,part,model,x,y,z,rx,ry,rz\nBOXA,*,none.step\n" );
        std::vector<std::string> args = { "-f", "b.emn", "-o", "out.glb" };
        args.insert( args.end(), c.args.begin(), c.args.end() );
        const std::string model = ReadText( board.path / "lib" / "BOXA.step" );
        const PROGRAM_RUN run = boardmesh( args, board.path );
        // Checked in every case, though one alone aims an output at this file: none of the runs
        // may touch the library.
        EXPECT_EQ( ReadText( board.path / "lib" / "BOXA.step" ), model ) << c.what << ": the model is kept";

        EXPECT_EQ( run.status, c.status ) << c.what << "\n" << run.out;

        for( const std::string& text : c.said )
            EXPECT_TRUE( Contains( run.out, text ) ) << c.what << ": '" << text << "' not in\n" << run.out;

        // In the case that writes over a model, out.glb is asked for as well and must also be
        // absent: one refused output stops them all.
        EXPECT_EQ( fs::exists( board.path / "out.glb" ), c.written ) << c.what;
    }
}

// The example board with its shipped models: each part's model in every
// output (the STEP and glTF readers agree on where it stands), on its side of
// the board around the part's position, and the example's keep-out drawn.
TEST( ExampleModels, TheShippedModelsSitOnTheirParts )
{
    const fs::path examples = IDF_EXAMPLES;
    SCRATCH_DIR    dir;
    // The board and its outline library are copied under one stem, like the b and a pairs of the
    // other tests; the models are read where they are.
    fs::copy_file( examples / "sensor_board.emn", dir.path / "s.emn" );
    fs::copy_file( examples / "sensor_board.emp", dir.path / "s.emp" );
    const PROGRAM_RUN run = boardmesh( { "-f", "s.emn", "--models", ( examples / "models" ).string(),
                                         "--areas", "show", "-o", "s.step", "-o", "s.glb", "-o", "s.wrl" },
                                       dir.path );
    ASSERT_EQ( run.status, 0 ) << run.out;
    // The newline at the end is part of the check: a note about an unreadable file would come
    // before it.
    EXPECT_TRUE( Contains( run.out, "models: 6 of 7 placements, 5 of 6 outlines\n" ) ) << run.out;

    struct PART
    {
        const char* name;
        const char* model;
        double      x, y;
        bool        bottom;
    };

    // Six placements with models from five outlines, as C1 and C2 use the same one. The positions
    // are those of the example board and must follow it.
    const std::vector<PART> parts = { { "U1", "SOIC8.step", 20, 20, false },
                                      { "C1", "C0805.step", 28, 20, false },
                                      { "C2", "C0805.step", 20, 12, true },
                                      { "J1", "HDR1X4.stp", 20, 34, false },
                                      { "C3", "ELCAP.step", 35, 32, false },
                                      { "D1", "LED.wrl", 52, 32, true } };

    std::map<std::string, READ_PART> step;

    for( const READ_PART& part : readStep( dir.path / "s.step" ) )
        step[part.name] = part;

    tinygltf::Model                  model;
    std::map<std::string, GLTF_READ> gltf;

    for( const GLTF_READ& node : readGltf( dir.path / "s.glb", model ) )
        gltf[node.name] = node;

    for( const PART& part : parts )
    {
        ASSERT_TRUE( step.count( part.name ) && gltf.count( part.name ) ) << part.name;
        // The reference stays good though gltf is indexed again below, since a std::map does not
        // move its elements when others are added.
        const BOX& box = gltf[part.name].box;
        EXPECT_EQ( step[part.name].part, part.model ) << part.name;
        EXPECT_EQ( gltf[part.name].model, part.model ) << part.name;
        // STEP gives the box of the exact geometry and glTF that of its facets, so the two may
        // differ by about the mesher's deflection on curved parts.
        EXPECT_TRUE( step[part.name].box.Near( box, 0.05 ) )
                << part.name << ": STEP " << step[part.name].box.Text() << ", glTF " << box.Text();

        // Around its position (the header's origin is its first pin), on its side.
        EXPECT_TRUE( box.lo[0] - 0.5 < part.x && part.x < box.hi[0] + 0.5 ) << part.name << box.Text();
        EXPECT_TRUE( box.lo[1] - 0.5 < part.y && part.y < box.hi[1] + 0.5 ) << part.name << box.Text();

        if( part.bottom )
            EXPECT_NEAR( box.hi[2], -0.8, 0.01 ) << part.name << " hangs below the board";
        else
            EXPECT_GT( box.hi[2], 0.8 + 0.5 ) << part.name << " stands on the board";
    }

    EXPECT_EQ( gltf["TP1"].model, "" ) << "no model: its outline";

    for( const char* area : { "PLACE_KEEPOUT_TOP_1", "PLACE_KEEPOUT_BOTTOM_1" } )
    {
        EXPECT_TRUE( step.count( area ) ) << area;
        EXPECT_TRUE( gltf.count( area ) ) << area;
    }
}

// Each distinct model file is read once a run, whatever the outlines, names
// and map rows that ask for it; one file with one map transform is one body
// of the scene, however many placements and outlines use it.
TEST( ModelsScene, EachModelFileIsReadOnceAndIsOneBody )
{
    MODELS_BOARD board;
    // NOMODEL gets BOXA.step too, through another name of the same file.
    fs::create_symlink( "BOXA.step", board.path / "lib" / "other-name.step" );
    // Replaces the fixture's map with the same two rows and one for NOMODEL, which names the link.
    // That row leaves out the transform, so it equals BOXA's, and the two can share one body.
    WriteText( board.path / "map.csv", "geometry,part,model,x,y,z,rx,ry,rz,scale\n"
                                       "GEOMC,*,lib/sub/c.wrl,1,2,0.3,0,0,90,2\n"
                                       "GEOMD,PARTD,lib/d.glb,0,0,0,-90,0,0\n"
                                       "NOMODEL,X,lib/other-name.step\n" );

    IDF3_BOARD pcb( IDF3::SIDE_ECAD );
    {
        // Silences wxWidgets' log while the board is read, up to the end of this block.
        wxLogNull quiet;
        ASSERT_TRUE( pcb.ReadFile( wxString::FromUTF8( ( board.path / "b.emn" ).c_str() ), false ) );
    }
    pcb.SetUserScale( 1.0 );
    pcb.SetUserPrecision( PrecisionForScale( 1.0 ) );

    MODEL_LIBRARY library;
    ASSERT_FALSE( library.AddDirectory( ( board.path / "lib" ).string() ) );
    MODEL_MAP_READ map = ReadModelMap( ( board.path / "map.csv" ).string() );
    ASSERT_TRUE( map.Ok() );
    // The map is moved into the library, so it must not be used after this.
    library.SetMap( std::move( map.map ) );

    MODEL_CACHE           cache;
    const SCENE_OPTIONS   options;
    const SCENE_ADDITIONS additions = ResolveSceneModels( pcb, options, library, cache, 4 );

    // The failed read of BADM counts as one read, while the link to BOXA.step adds none: files are
    // told apart by what they are, not by the name that led to them.
    EXPECT_EQ( cache.Reads(), 5u ) << "BOXA (twice named), PARTB, c.wrl, d.glb, BADM";
    EXPECT_EQ( additions.modelFiles, 4u );
    EXPECT_EQ( additions.Summary(), "models: 6 of 7 placements, 5 of 6 outlines; 1 model file could "
                                    "not be read: " + ( board.path / "lib" / "BADM.step" ).string() );
    ASSERT_EQ( additions.messages.size(), 1u );
    EXPECT_TRUE( Contains( additions.messages[0], "'BADM'" ) ) << additions.messages[0];

    EXPORT_OPTIONS sceneOptions;
    // The scene options hold a pointer, so additions has to live until BuildScene has returned.
    sceneOptions.additions = &additions;
    const BOARD_SCENE scene = BuildScene( pcb, sceneOptions );
    ASSERT_TRUE( scene.drawn );
    std::map<std::string, std::set<std::string>> placedBy; // body name -> designators
    std::size_t models = 0;

    for( const SCENE_PLACEMENT& p : scene.placements )
        placedBy[scene.bodies.at( p.body ).name].insert( p.name );

    // The comparison adds 1 for a body that is a model and 0 for an outline or any other kind.
    for( const SCENE_BODY& body : scene.bodies )
        models += body.kind == BODY_KIND::MODEL;

    EXPECT_EQ( models, 4u ) << "BOXA.step once for U1, U2 and U6 (the file is one model), and three more";
    EXPECT_EQ( placedBy["BOXA.step"], ( std::set<std::string>{ "U1", "U2", "U6" } ) );
    EXPECT_EQ( placedBy["BADM_PARTE"], ( std::set<std::string>{ "U7" } ) ) << "its outline";
    // Its one placement, U6, now has a model, so no placement refers to the outline's body any
    // more.
    EXPECT_EQ( placedBy.count( "NOMODEL_X" ), 0u ) << "an outline every placement left for a model is dropped";
}

// A run that writes STEP alone reads its models without meshing them: the
// same parts, in the same places, as a run that also writes a mesh format.
TEST( ModelsScene, StepAloneWritesTheModelsAsWithMeshes )
{
    MODELS_BOARD board;
    std::vector<std::string> alone = board.Args(), both = board.Args();
    alone.insert( alone.end(), { "-o", "alone.step" } );
    both.insert( both.end(), { "-o", "both.step", "-o", "both.glb" } );

    for( const auto& args : { alone, both } )
    {
        const PROGRAM_RUN run = boardmesh( args, board.path );
        ASSERT_EQ( run.status, 0 ) << run.out;
        EXPECT_TRUE( Contains( run.out, "models: 5 of 7 placements, 4 of 6 outlines; 1 model file" ) ) << run.out;
    }

    // The lists are compared element by element, so the two files must also hold their components
    // in the same order.
    const std::vector<READ_PART> a = readStep( board.path / "alone.step" );
    const std::vector<READ_PART> b = readStep( board.path / "both.step" );
    ASSERT_EQ( a.size(), b.size() );
    ASSERT_FALSE( a.empty() );

    for( std::size_t i = 0; i < a.size(); ++i )
    {
        EXPECT_EQ( a[i].name, b[i].name );
        EXPECT_EQ( a[i].part, b[i].part ) << a[i].name;
        // Far tighter than elsewhere: both files should hold the same geometry, so there is no
        // difference between a mesh and an exact shape to allow for.
        EXPECT_TRUE( a[i].box.Near( b[i].box, 1e-9 ) ) << a[i].name << ": " << a[i].box.Text() << " against "
                                                      << b[i].box.Text();
        // Relative for volumes above 1 and absolute below, so a small volume is not held to an
        // impossibly small difference.
        EXPECT_NEAR( a[i].volume, b[i].volume, 1e-9 * std::max( 1.0, b[i].volume ) ) << a[i].name;
    }
}

// boardmesh reads models in the worker beside it: a worker that crashes costs
// the models, not the run (each part keeps its outline); without a worker
// beside it the models are read in the program itself.
TEST( ModelsScene, AReaderThatCrashesCostsTheModelsNotTheRun )
{
    MODELS_BOARD   board;
    const fs::path bin = board.path / "bin";
    fs::create_directories( bin );
    // Copying the program alone gives it a directory with no worker in it, and leaves the build
    // directory untouched.
    fs::copy_file( BOARDMESH_PATH, bin / "boardmesh" );

    std::vector<std::string> args = board.Args();
    args.insert( args.end(), { "-o", "b.glb" } );
    RUN_OPTIONS together;
    together.errorMode = STANDARD_ERROR::WITH_OUTPUT;

    // no worker beside it
    PROGRAM_RUN run = RunProgram( ( bin / "boardmesh" ).string(), args, board.path, together );
    ASSERT_EQ( run.status, 0 ) << run.out;
    EXPECT_TRUE( Contains( run.out, "models: 5 of 7 placements, 4 of 6 outlines; 1 model file could not be read" ) )
            << run.out;

    WriteText( bin / "modelread", "#!/bin/sh\nkill -SEGV $$\n" );
    fs::permissions( bin / "modelread", fs::perms::owner_all );
    // The first run's output would otherwise satisfy the size check at the end even if the second
    // run wrote nothing.
    fs::remove( board.path / "b.glb" );
    run = RunProgram( ( bin / "boardmesh" ).string(), args, board.path, together );
    ASSERT_EQ( run.status, 0 ) << run.out;
    // Five files, since all the models go through the worker: BOXA, PARTB, c.wrl, d.glb and BADM,
    // which fails here for the crash and not for its contents.
    EXPECT_TRUE( Contains( run.out, "models: 0 of 7 placements, 0 of 6 outlines; 5 model files could not be read" ) )
            << run.out;
    EXPECT_TRUE( Contains( run.out, "Cannot read model of 'BOXA' from '" ) ) << run.out;
    EXPECT_TRUE( Contains( run.out, "': the model reader crashed (signal 11" ) ) << run.out;
    EXPECT_GT( fs::file_size( board.path / "b.glb" ), 0u );
}

// --- what the summary and the report say of models and areas --------------------

namespace
{
nlohmann::json readReport( const fs::path& aPath )
{
    const std::string text = ReadText( aPath );
    // Parsing an empty text throws, so it becomes a JSON null; the lookups with at() in the tests
    // then fail on it instead.
    return nlohmann::json::parse( text.empty() ? std::string( "null" ) : text );
}
} // namespace

TEST( ModelsReport, TheSummaryAndTheReportSayWhatModelsTheSceneGot )
{
    struct CASE
    {
        const char*              what;
        std::vector<std::string> args;
    };

    const std::vector<CASE> cases = {
        { "a conversion", { "-o", "out.glb" } },
        { "a check", { "--check" } },
        { "a conversion to VRML only", { "-o", "out.wrl" } },
    };

    for( const CASE& c : cases )
    {
        // Adds the case's name to any failure below, as the checks are shared by the three cases.
        SCOPED_TRACE( c.what );
        MODELS_BOARD board;
        std::vector<std::string> args = board.Args();
        args.insert( args.end(), c.args.begin(), c.args.end() );
        args.insert( args.end(), { "--report", "r.json" } );

        const PROGRAM_RUN run = boardmesh( args, board.path );
        ASSERT_EQ( run.status, 0 ) << run.out;

        // U1 to U5 get models; U6 has none, U7's file is no STEP
        const nlohmann::json report = readReport( board.path / "r.json" );
        const nlohmann::json& models = report.at( "models" );
        EXPECT_EQ( models.at( "placements" ), 7 );
        EXPECT_EQ( models.at( "placementsWithModel" ), 5 );
        // Placements and outlines are counted apart because U1 and U2 share an outline: five
        // placements with models, but four outlines.
        EXPECT_EQ( models.at( "outlines" ), 6 );
        EXPECT_EQ( models.at( "outlinesWithModel" ), 4 );
        // The five files include BADM, which was found and tried; it is missing from filesUsed and
        // listed under unread.
        EXPECT_EQ( models.at( "filesAsked" ), 5 );
        EXPECT_EQ( models.at( "filesUsed" ), 4 );
        ASSERT_EQ( models.at( "unread" ).size(), 1u ) << models.dump();
        EXPECT_TRUE( EndsWith( models["unread"][0].at( "file" ), "BADM.step" ) ) << models.dump();
        const std::string reason = models["unread"][0].at( "reason" );
        EXPECT_FALSE( reason.empty() );
        EXPECT_TRUE( report.at( "areas" ).is_null() );

        EXPECT_TRUE( Contains( run.out, "  models: 5 of 7 placements, 4 of 6 outlines; 4 of 5 model "
                                        "files used; 1 could not be read ('" ) )
                << run.out;
        // The reason is taken from the report and looked for in the printed summary, so the two
        // must agree without the test fixing the reader's wording.
        EXPECT_TRUE( Contains( run.out, "BADM.step': " + reason + ")\n" ) ) << run.out;
        EXPECT_FALSE( Contains( run.out, "  areas:" ) ) << run.out;
    }

    // without a model library the report says so, and the summary is as it was
    MODELS_BOARD board;
    const PROGRAM_RUN plain = boardmesh( { "-f", "b.emn", "-o", "out.glb", "--report", "r.json" }, board.path );
    ASSERT_EQ( plain.status, 0 ) << plain.out;
    const nlohmann::json report = readReport( board.path / "r.json" );
    // The key has to be there with a null value: at() throws for a key that is absent.
    EXPECT_TRUE( report.at( "models" ).is_null() );
    EXPECT_TRUE( report.at( "areas" ).is_null() );
    EXPECT_EQ( report.at( "version" ), 1 );
    EXPECT_FALSE( Contains( plain.out, "models:" ) ) << plain.out;
}

TEST( AreasReport, TheSummaryAndTheReportCountTheAreasTheSceneDrew )
{
    SCRATCH_DIR dir;
    writeAreaBoard( dir.path );
    // a keep-out of no area, which no output can draw
    WriteText( dir.path / "a.emn", ReadText( dir.path / "a.emn" )
                                           + ".ROUTE_KEEPOUT ECAD\nTOP\n0 1 1 0\n0 5 1 0\n0 9 1 0\n"
                                             "0 1 1 0\n.END_ROUTE_KEEPOUT\n" );

    // JSON objects compare without regard to the order of their keys, so the order matters just in
    // the printed line checked further down.
    const nlohmann::json perKind = {
        { "ROUTE_OUTLINE", { { "ALL", 1 } } },
        { "PLACE_OUTLINE", { { "TOP", 1 } } },
        { "ROUTE_KEEPOUT", { { "TOP", 1 }, { "BOTTOM", 1 }, { "INNER", 1 } } },
        { "PLACE_KEEPOUT", { { "BOTTOM", 1 }, { "TOP", 1 } } },
        { "VIA_KEEPOUT", { { "ALL", 1 } } },
    };

    struct CASE
    {
        const char*              what;
        std::vector<std::string> args;
        const char*              mode;
    };

    // the VRML writer keeps no scene of its own: a VRML-only run counts as it drew
    const std::vector<CASE> cases = {
        { "VRML only", { "--areas", "show", "-o", "a.wrl" }, "show" },
        { "the shared scene", { "--areas", "show", "-o", "a.glb", "-o", "a.wrl" }, "show" },
        { "ghosts in STEP", { "--areas", "ghost", "-o", "a.step" }, "ghost" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.what );
        std::vector<std::string> args = { "-f", "a.emn", "--report", "r.json" };
        args.insert( args.end(), c.args.begin(), c.args.end() );
        const PROGRAM_RUN run = boardmesh( args, dir.path );
        ASSERT_EQ( run.status, 0 ) << run.out;

        const nlohmann::json areas = readReport( dir.path / "r.json" ).at( "areas" );
        EXPECT_EQ( areas.at( "mode" ), c.mode );
        EXPECT_EQ( areas.at( "drawn" ), 8 );
        EXPECT_EQ( areas.at( "perKind" ), perKind ) << areas.dump();
        // The zero-area keep-out has its three points on the line y = 1. It is the second
        // ROUTE_KEEPOUT on the top, after the one that BOTH made, hence the number 2; it is
        // counted here and not among the eight drawn.
        EXPECT_EQ( areas.at( "notDrawn" ),
                   nlohmann::json( { { "count", 1 }, { "first", { "ROUTE_KEEPOUT_TOP_2" } }, { "more", false } } ) );

        EXPECT_TRUE( Contains( run.out, std::string( "  areas: 8 areas drawn (" ) + c.mode
                                                + "): ROUTE_OUTLINE 1 (ALL 1); PLACE_OUTLINE 1 (TOP 1); "
                                                  "ROUTE_KEEPOUT 3 (TOP 1, BOTTOM 1, INNER 1); "
                                                  "PLACE_KEEPOUT 2 (BOTTOM 1, TOP 1); VIA_KEEPOUT 1 "
                                                  "(ALL 1); 1 could not be drawn (ROUTE_KEEPOUT_TOP_2)\n" ) )
                << run.out;
    }

    // hidden, and with --check (which draws them into nothing), no areas are said
    for( const std::vector<std::string>& args :
         { std::vector<std::string>{ "-o", "a.glb" }, std::vector<std::string>{ "--check", "--areas", "show" } } )
    {
        std::vector<std::string> all = { "-f", "a.emn", "--report", "r.json" };
        all.insert( all.end(), args.begin(), args.end() );
        const PROGRAM_RUN run = boardmesh( all, dir.path );
        ASSERT_EQ( run.status, 0 ) << run.out;
        EXPECT_TRUE( readReport( dir.path / "r.json" ).at( "areas" ).is_null() ) << testing::PrintToString( args );
        // Even the keep-out that cannot be drawn is not mentioned, since in these runs no output
        // would have shown it.
        EXPECT_FALSE( Contains( run.out, "Cannot draw area" ) ) << run.out;
        EXPECT_FALSE( Contains( run.out, "  areas:" ) ) << run.out;
    }
}
