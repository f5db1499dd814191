// The component model library: which file an outline gets (directories, map),
// the model-local transform, and models read from STEP, glTF and VRML files
// made here (boxes and cylinders whose volumes and extents are known), each
// file read once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model_gen.h"
#include "model_library.h"
#include "model_shape.h"
#include "model_worker.h"
#include "test_util.h"

namespace fs = std::filesystem;

#if defined( __SANITIZE_ADDRESS__ )
// LeakSanitizer's runtime looks this hook up by its exact C name, hence extern "C" and a place
// outside the unnamed namespace; with a mangled name or internal linkage it would go unseen. It is
// compiled only where the compiler sets the address sanitizer macro, so other builds don't define
// the symbol.
extern "C" const char* __lsan_default_suppressions()
{
    return MODEL_LEAK_SUPPRESSIONS;
}
#endif

namespace
{
// --- what a read mesh measures -------------------------------------------------

struct MESH_FACTS
{
    // A sum of signed parts, so a mesh turned inside out gives a negative volume and a missing
    // face gives a wrong one, not an error.
    double    volume = 0.0;     // divergence theorem: right only for closed, outward meshes
    MODEL_BOX box;
    long      triangles = 0;
    long      normalsAgainst = 0; // vertex normals pointing against their triangle
};

// Walks the triangles of the meshes called aName, or of all meshes when aName is empty, and
// gathers their facts in one pass. Meshes sharing the name are added together. When none matches,
// volume and triangles stay 0 and the box stays inside out, so a following expectBox fails instead
// of passing by accident.
MESH_FACTS measure( const MODEL& aModel, const std::string& aName = "" )
{
    MESH_FACTS facts;

    for( int k = 0; k < 3; ++k )
    {
        // The box starts inside out, so the first vertex replaces both bounds on each axis.
        // Starting at 0 would pull the origin into the box of a model that stands away from it.
        facts.box.lo[k] = 1e300;
        facts.box.hi[k] = -1e300;
    }

    for( const MODEL_MESH& mesh : aModel.meshes )
    {
        if( !aName.empty() && mesh.name != aName )
            continue;

        // Positions and normals are flat arrays of three floats per vertex and share one index, so
        // their sizes must agree. These are EXPECT checks because the ASSERT forms need a function
        // returning void, and this one returns facts.
        EXPECT_EQ( mesh.positions.size(), mesh.normals.size() );
        EXPECT_EQ( mesh.indices.size() % 3, 0u );

        // Writing the bound as t + 2 < size, not t < size - 2, keeps an empty index list from
        // wrapping around to a huge unsigned number. A leftover of one or two indices is not read.
        for( std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3 )
        {
            double p[3][3];

            for( int c = 0; c < 3; ++c )
            {
                const uint32_t v = mesh.indices[t + c];
                EXPECT_LT( v * 3 + 2, mesh.positions.size() );

                for( int k = 0; k < 3; ++k )
                {
                    p[c][k] = mesh.positions[v * 3 + k];
                    // The box grows from vertices that a triangle uses. A vertex that sits in
                    // positions but is never indexed doesn't count, so this box can differ from
                    // one taken over all positions.
                    facts.box.lo[k] = std::min( facts.box.lo[k], p[c][k] );
                    facts.box.hi[k] = std::max( facts.box.hi[k], p[c][k] );
                }
            }

            const double u[3] = { p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2] };
            const double w[3] = { p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2] };
            // The cross product of two edges points out of the side from which the corners run
            // counter-clockwise. Its length is twice the triangle's area, but only its direction
            // matters below.
            const double n[3] = { u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                  u[0] * w[1] - u[1] * w[0] };
            // Signed volume of the tetrahedron between the origin and the triangle: p0 . (p1 x p2)
            // / 6. The corners (1,0,0), (0,1,0), (0,0,1) give 1/6. Faces turned towards the origin
            // count negative, which cancels the space between origin and body, so a closed mesh
            // gives the right volume wherever it stands.
            facts.volume += ( p[0][0] * ( p[1][1] * p[2][2] - p[1][2] * p[2][1] )
                              + p[0][1] * ( p[1][2] * p[2][0] - p[1][0] * p[2][2] )
                              + p[0][2] * ( p[1][0] * p[2][1] - p[1][1] * p[2][0] ) )
                            / 6.0;
            ++facts.triangles;

            for( int c = 0; c < 3; ++c )
            {
                const float* vn = &mesh.normals[mesh.indices[t + c] * 3];

                // Counted per corner, so one flipped triangle adds 3. Zero counts as against too:
                // a triangle without area has a zero cross product, and a zero normal gives a zero
                // dot product, so a count of 0 rules out both. The normals need not have unit
                // length.
                if( vn[0] * n[0] + vn[1] * n[1] + vn[2] * n[2] <= 0.0 )
                    ++facts.normalsAgainst;
            }
        }
    }

    return facts;
}

// Compares the six bounds one by one with EXPECT, so one run reports each axis that is off. The
// tolerance applies to each bound, inwards and outwards alike; a tolerance of 0 demands equal
// doubles.
void expectBox( const MODEL_BOX& aBox, std::array<double, 3> aLo, std::array<double, 3> aHi,
                double aTolerance, const std::string& aWhat )
{
    for( int k = 0; k < 3; ++k )
    {
        EXPECT_NEAR( aBox.lo[k], aLo[k], aTolerance ) << aWhat << " axis " << k;
        EXPECT_NEAR( aBox.hi[k], aHi[k], aTolerance ) << aWhat << " axis " << k;
    }
}

// Gives the first mesh with that name, or nullptr when there is none, which callers must check
// before use. The pointer leads into aModel.meshes and is good only as long as that model lives.
const MODEL_MESH* meshNamed( const MODEL& aModel, const std::string& aName )
{
    for( const MODEL_MESH& mesh : aModel.meshes )
    {
        if( mesh.name == aName )
            return &mesh;
    }

    return nullptr;
}

// --- the model files made here -----------------------------------------------------

// A 4 x 3 x 2 box at the origin and a cylinder of radius 1, height 5, around (6, 1.5).
void writeBoxAndPin( const fs::path& aPath, GEN_UNIT aUnit = GEN_UNIT::MM )
{
    // The two solids don't touch: the box ends at x = 4 and the cylinder begins at x = 5. Their
    // volumes can therefore simply be added, and together they span (0,0,0) to (7,3,5), the extent
    // the tests expect in whatever unit the file is written.
    std::vector<GEN_SOLID> solids = {
        { GenBox( 4, 3, 2 ), GenMove( 0, 0, 0 ), "BODY", { 0.1, 0.2, 0.3 } },
        { GenCylinder( 1, 5 ), GenMove( 6, 1.5, 0 ), "PIN", { 0.9, 0.8, 0.1 } },
    };
    std::string error;
    // ASSERT_TRUE returns from this helper, not from the test that called it. The test is marked
    // as failed but runs on to its own checks of the file.
    ASSERT_TRUE( WriteGenStep( aPath.string(), "BOX_AND_PIN", solids, aUnit, error ) ) << error;
}

// About 39.708 cubic mm. Exact solids must meet it closely; a mesh stays below it, because its
// cylinder is a polygon prism.
constexpr double BOX_AND_PIN_VOLUME = 24.0 + 5.0 * M_PI;

// A glTF box, 2 x 4 (up) x 3 in metres/1000, under a parent node moved 10 mm
// along x, scaled 2 along x by its own matrix: in the board's frame (mm, +Z up)
// x 10..14, y -3..0, z 0..4, volume 48. aGltfFile writes .gltf text with an
// external .bin instead of one .glb.
void writeGltfBox( const fs::path& aPath, bool aGltfFile = false, int aBadIndex = -1 )
{
    // The farthest corner traced through: (2,4,3) mm in the mesh, x doubled by the node's matrix
    // gives (4,4,3), the parent's shift gives (14,4,3), and turning +Y up into +Z up, (x,y,z) to
    // (x,-z,y), gives (14,-3,4).
    const float sx = 0.002f, sy = 0.004f, sz = 0.003f;
    std::vector<float> pos;

    for( int i = 0; i < 8; ++i )
    {
        // The three low bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner
        // 5 is binary 101, so it is (sx, 0, sz). The index list below relies on this numbering.
        pos.push_back( ( i & 1 ) ? sx : 0.0f );
        pos.push_back( ( i & 2 ) ? sy : 0.0f );
        pos.push_back( ( i & 4 ) ? sz : 0.0f );
    }

    // two counter-clockwise triangles per face, seen from outside
    std::vector<uint16_t> idx = { 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                  2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5 };

    // Replaces the last corner of the second triangle. The mesh has 8 vertices, so 8 or more
    // points past them; the default of -1 leaves the list intact.
    if( aBadIndex >= 0 )
        idx[5] = static_cast<uint16_t>( aBadIndex );

    // The raw bytes of the host are the file's bytes, which suits glTF on a little-endian machine.
    // 24 floats take 96 bytes, so the indices start at offset 96, the same offset the second
    // bufferView states; the two must change together.
    std::string bin( reinterpret_cast<const char*>( pos.data() ), pos.size() * 4 );
    bin.append( reinterpret_cast<const char*>( idx.data() ), idx.size() * 2 );

    // Here 96 + 72 = 168 bytes is already a multiple of 4 and nothing is added. The loop keeps the
    // GLB rule of 4-byte chunks should the number of vertices or indices change.
    while( bin.size() % 4 )
        bin.push_back( '\0' );

    nlohmann::json buffer = { { "byteLength", bin.size() } };

    // A buffer without a uri means the binary chunk of the same .glb. A .gltf has no such chunk
    // and needs the name, given bare because it is resolved against the directory of the .gltf.
    if( aGltfFile )
        buffer["uri"] = aPath.stem().string() + ".bin";

    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string, and into an array otherwise; that is why single array elements need an extra pair
    // of braces. The primitive names no NORMAL attribute, so the normals that measure() checks
    // have to come from the reader. The mesh has no name either; only the nodes do.
    nlohmann::json gltf = {
        { "asset", { { "version", "2.0" } } },
        { "scene", 0 },
        { "scenes", { { { "nodes", { 0 } } } } },
        { "nodes",
          { { { "name", "PARENT" }, { "translation", { 0.01, 0, 0 } }, { "children", { 1 } } },
            { { "name", "CUBE" },
              { "mesh", 0 },
              { "matrix", { 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } } } } },
        { "meshes",
          { { { "primitives",
                { { { "attributes", { { "POSITION", 0 } } }, { "indices", 1 }, { "material", 0 } } } } } } },
        { "materials",
          { { { "pbrMetallicRoughness", { { "baseColorFactor", { 0.2, 0.4, 0.6, 1.0 } } } } } } },
        { "buffers", { buffer } },
        { "bufferViews",
          { { { "buffer", 0 }, { "byteOffset", 0 }, { "byteLength", pos.size() * 4 } },
            { { "buffer", 0 }, { "byteOffset", pos.size() * 4 }, { "byteLength", idx.size() * 2 } } } },
        { "accessors",
          { { { "bufferView", 0 },
              { "componentType", 5126 },
              { "count", 8 },
              { "type", "VEC3" },
              { "min", { 0, 0, 0 } },
              { "max", { sx, sy, sz } } },
            { { "bufferView", 1 }, { "componentType", 5123 }, { "count", idx.size() }, { "type", "SCALAR" } } } }
    };

    std::string json = gltf.dump();

    if( aGltfFile )
    {
        WriteText( aPath, json );
        // The name repeats the buffer's uri, the file's stem plus ".bin" in the same directory. If
        // the two differed, the .gltf would point to a file that isn't there.
        WriteText( aPath.parent_path() / ( aPath.stem().string() + ".bin" ), bin );
        return;
    }

    // The JSON chunk is padded with spaces because they may follow a JSON value; zero bytes, as
    // used for the binary chunk, would not be valid there. Padding must come before the lengths
    // below are taken.
    while( json.size() % 4 )
        json.push_back( ' ' );

    auto u32 = []( std::string& aOut, uint32_t aValue ) { aOut.append( reinterpret_cast<const char*>( &aValue ), 4 ); };
    std::string glb = "glTF";
    u32( glb, 2 );
    // The total covers the whole file: 12 bytes of file header, then for each of the two chunks an
    // 8-byte header and its padded content.
    u32( glb, static_cast<uint32_t>( 12 + 8 + json.size() + 8 + bin.size() ) );
    u32( glb, static_cast<uint32_t>( json.size() ) );
    glb += "JSON";
    glb += json;
    u32( glb, static_cast<uint32_t>( bin.size() ) );
    // The length is given because the chunk type ends in a zero byte. Appending the literal alone
    // would stop before it and leave the header one byte short.
    glb.append( "BIN\0", 4 );
    glb += bin;
    WriteText( aPath, glb );
}

// A red box x 0..2, y 0..4, z 0..6 and a half-transparent blue cylinder of
// radius 1 standing on z = -2 to 2 at (10, 0) (turned from VRML's y axis).
const char* const VRML_MODEL = R"(#VRML V2.0 utf8
DEF BODY Transform {
  translation 1 2 3
  children [ Shape { appearance Appearance { material Material { diffuseColor 1 0 0 } }
                     geometry Box { size 2 4 6 } } ]
}
DEF PIN Transform {
  translation 10 0 0
  rotation 1 0 0 1.5707963267948966
  children [ Shape { appearance Appearance { material Material { diffuseColor 0 0 1 transparency 0.5 } }
                     geometry Cylinder { radius 1 height 4 } } ]
}
)";

// --- lookup ------------------------------------------------------------------------

TEST( ModelLookup, DirectoriesInOrderGeometryBeforePartExactBeforeCaseless )
{
    // The files hold a single "x" and are no readable models, so the lookups must be decided by
    // names and file types alone.
    SCRATCH_DIR scratch;
    const fs::path one = scratch.path / "one", two = scratch.path / "two";
    // A directory with a model's extension: by its name it would match the outline "sub", so it
    // shows that the type of the entry is looked at too.
    fs::create_directories( one / "sub.step" );
    fs::create_directories( two );

    for( const char* name : { "SOIC8.wrl", "SOIC8.step", "lm358.stp", "Cap.GLB", "R1.gltf", "R1.glb",
                              "X.stp", "x.step", "ONLY1.wrl", "readme.txt", "noext" } )
        WriteText( one / name, "x" );

    for( const char* name : { "SOIC8.step", "ONLY1.step", "ONLY2.wrl", "README.step" } )
        WriteText( two / name, "x" );

    fs::create_symlink( one / "x.step", two / "LINKED.stp" );

    MODEL_LIBRARY library;
    // AddDirectory returns the error text, or nothing when the directory was taken, hence
    // ASSERT_FALSE. The order of the calls is the order of the search: "one" must win for ONLY1
    // although its .wrl is the lesser format and "two" has a .step.
    ASSERT_FALSE( library.AddDirectory( one.string() ) );
    ASSERT_FALSE( library.AddDirectory( two.string() ) );

    struct CASE
    {
        const char*  geometry;
        const char*  part;
        const char*  file; // relative to the scratch directory; "" for none
        MODEL_SOURCE source;
    };

    // Two rows show how the rules rank. "Soic8" matches only without regard to case, yet beats the
    // part name "lm358", which matches a file's name exactly but for its own file type case.
    // "readme" passes over readme.txt, whose name is exact but whose type is no model, and finds
    // README.step in the second directory.
    const CASE cases[] = {
        { "SOIC8", "LM358", "one/SOIC8.step", MODEL_SOURCE::GEOMETRY_NAME }, // step before wrl
        { "NOPE", "LM358", "one/lm358.stp", MODEL_SOURCE::PART_NAME },       // part, ignoring case
        { "Soic8", "lm358", "one/SOIC8.step", MODEL_SOURCE::GEOMETRY_NAME }, // geometry first, even caseless
        { "cap", "", "one/Cap.GLB", MODEL_SOURCE::GEOMETRY_NAME },           // extension's case too
        { "R1", "", "one/R1.glb", MODEL_SOURCE::GEOMETRY_NAME },             // glb before gltf
        { "X", "", "one/X.stp", MODEL_SOURCE::GEOMETRY_NAME },               // exact stp before caseless step
        { "x", "", "one/x.step", MODEL_SOURCE::GEOMETRY_NAME },
        { "ONLY1", "", "one/ONLY1.wrl", MODEL_SOURCE::GEOMETRY_NAME },       // first directory wins
        { "ONLY2", "", "two/ONLY2.wrl", MODEL_SOURCE::GEOMETRY_NAME },
        { "NOPE", "only2", "two/ONLY2.wrl", MODEL_SOURCE::PART_NAME },
        { "LINKED", "", "two/LINKED.stp", MODEL_SOURCE::GEOMETRY_NAME },     // a link to a file counts
        { "sub", "", "", MODEL_SOURCE::GEOMETRY_NAME },                      // a directory does not
        { "readme", "", "two/README.step", MODEL_SOURCE::GEOMETRY_NAME },    // .txt is no model
        { "noext", "", "", MODEL_SOURCE::GEOMETRY_NAME },
        { "../two/ONLY2", "", "", MODEL_SOURCE::GEOMETRY_NAME },             // never outside a directory
        { "", "", "", MODEL_SOURCE::GEOMETRY_NAME },
    };

    for( const CASE& c : cases )
    {
        const std::optional<MODEL_CHOICE> choice = library.Find( c.geometry, c.part );
        const std::string                 what = std::string( c.geometry ) + "/" + c.part;

        if( !*c.file )
        {
            // The streamed message is evaluated only when the expectation fails, which means that
            // choice holds a value, so reading choice->file there is valid.
            EXPECT_FALSE( choice ) << what << " got " << choice->file;
            continue;
        }

        ASSERT_TRUE( choice ) << what;
        EXPECT_EQ( choice->file, ( scratch.path / c.file ).string() ) << what;
        EXPECT_EQ( choice->source, c.source ) << what;
        // A file found in a directory has no map row to move it, so its transform must be the
        // identity. Comparing the matrices checks offset, rotation and scale together.
        EXPECT_EQ( ModelLocalMatrix( choice->local ), ModelLocalMatrix( MODEL_LOCAL() ) ) << what;
    }

    // A directory that doesn't exist is reported in the returned text with the path as it was
    // given and the system's reason, not thrown.
    const std::optional<std::string> error = library.AddDirectory( ( scratch.path / "none" ).string() );
    ASSERT_TRUE( error );
    EXPECT_EQ( *error, "models directory '" + ( scratch.path / "none" ).string()
                               + "': No such file or directory" );
}

// --- the map -----------------------------------------------------------------------

TEST( ModelMap, RowsCommentsQuotingAndPaths )
{
    const std::string text = "\xEF\xBB\xBF# models of the sensor board\r\n"
                             " geometry, part ,MODEL,x,y,z,rx,ry,rz,scale\r\n"
                             "\n"
                             "SOIC8,*,soic8.step,1,2,3,90,0,0,\r\n"
                             "   # a comment after blanks\n"
                             "SOIC8,LM358,\"/abs/a,b.step\",0.5,,,,,45,2\n"
                             "\"CAP, 0805\" , 100nF ,\"sub/c\"\"q\"\".wrl\"\n"
                             "\t\n"
                             "LED,RED,led.wrl,,,1e-1";
    // The second argument is the name used in error messages; the third is the directory put in
    // front of relative model names. They are separate, so text can be parsed without a file.
    const MODEL_MAP_READ read = ParseModelMap( text, "maps/m.csv", "maps" );
    ASSERT_TRUE( read.Ok() ) << read.errors[0].Describe();
    ASSERT_EQ( read.map.entries.size(), 4u );

    const MODEL_MAP_ENTRY& soic = read.map.entries[0];
    EXPECT_EQ( soic.line, 4 );
    EXPECT_EQ( soic.geometry, "SOIC8" );
    EXPECT_EQ( soic.part, "*" );
    // A relative name gets the map's directory in front. The quoted "/abs/a,b.step" further down
    // is absolute and stays as it is, comma included.
    EXPECT_EQ( soic.model, "maps/soic8.step" );
    EXPECT_DOUBLE_EQ( soic.local.offset[2], 3.0 );
    EXPECT_DOUBLE_EQ( soic.local.rotation[0], 90.0 );
    // The scale field is there but empty. Empty means the neutral value, which is 1 for scale and
    // 0 for offsets and rotations.
    EXPECT_DOUBLE_EQ( soic.local.scale, 1.0 );

    const MODEL_MAP_ENTRY& exact = read.map.entries[1];
    EXPECT_EQ( exact.line, 6 );
    EXPECT_EQ( exact.model, "/abs/a,b.step" );
    EXPECT_DOUBLE_EQ( exact.local.offset[0], 0.5 );
    EXPECT_DOUBLE_EQ( exact.local.offset[1], 0.0 );
    // In this row x is 0.5, then y, z, rx and ry are empty, so 45 lands in rz and 2 in scale. A
    // parser that skipped empty fields would put 45 into y.
    EXPECT_DOUBLE_EQ( exact.local.rotation[2], 45.0 );
    EXPECT_DOUBLE_EQ( exact.local.scale, 2.0 );

    // Quotes keep the comma inside the field, and the blank between the closing quote and the next
    // comma is dropped. Inside quotes a doubled quote stands for one, which gives c"q".wrl two
    // lines below.
    EXPECT_EQ( read.map.entries[2].geometry, "CAP, 0805" );
    EXPECT_EQ( read.map.entries[2].part, "100nF" );
    EXPECT_EQ( read.map.entries[2].model, "maps/sub/c\"q\".wrl" );
    EXPECT_DOUBLE_EQ( read.map.entries[3].local.offset[2], 0.1 ); // a row without line end

    // the map before the directories; the exact part before '*'
    SCRATCH_DIR scratch;
    WriteText( scratch.path / "SOIC8.step", "x" );
    MODEL_LIBRARY library;
    ASSERT_FALSE( library.AddDirectory( scratch.path.string() ) );
    // The map is set after the directory was added and still goes first, so the rank doesn't
    // depend on the order of these two calls.
    library.SetMap( read.map );

    const struct
    {
        const char* geometry;
        const char* part;
        const char* file;
        int         line;
    } finds[] = {
        { "SOIC8", "LM358", "/abs/a,b.step", 6 },
        { "SOIC8", "OTHER", "maps/soic8.step", 4 },
        { "CAP, 0805", "100nF", "maps/sub/c\"q\".wrl", 7 },
        { "soic8", "LM358", nullptr, 0 }, // map names are exact; the directory answers
    };

    for( const auto& f : finds )
    {
        const std::optional<MODEL_CHOICE> choice = library.Find( f.geometry, f.part );
        ASSERT_TRUE( choice ) << f.geometry;

        // A null file marks the row the map must not answer: "soic8" differs from the map's
        // "SOIC8" in case, so the search falls through to the directory, which ignores case.
        if( f.file )
        {
            EXPECT_EQ( choice->file, f.file );
            EXPECT_EQ( choice->source, MODEL_SOURCE::MAP );
            EXPECT_EQ( choice->mapLine, f.line );
        }
        else
        {
            EXPECT_EQ( choice->file, ( scratch.path / "SOIC8.step" ).string() );
            EXPECT_EQ( choice->source, MODEL_SOURCE::GEOMETRY_NAME );
        }
    }

    // The choice must carry the transform of the row that won: scale 2 from the row for LM358,
    // where the row for '*' would give 1.
    EXPECT_DOUBLE_EQ( library.Find( "SOIC8", "LM358" )->local.scale, 2.0 );
}

// Each table entry has one mistake and must give exactly one error, with its line number and full
// wording. The wording is compared whole, so changing a message means changing it here.
TEST( ModelMap, ErrorsNameTheirLines )
{
    const std::string header = "geometry,part,model,x,y,z,rx,ry,rz,scale\n";

    struct CASE
    {
        std::string text;
        int         line;
        const char* message;
    };

    // Columns count from 1. In A,"B"x the opening quote is column 3, the closing one column 5, and
    // column 6 is where the stray text starts. The allowed number of fields follows the header:
    // without the scale column ten fields are too many, though a full header would take them. A
    // number too large for a double, such as 1e999, is refused and not read as infinity.
    const CASE cases[] = {
        { header + "A,B,m.step,x", 2, "x is not a number: 'x'" },
        { header + "A,B,m.step,1e999", 2, "x is not a number: '1e999'" },
        { header + "A,B,m.step,1,2,3,4,5,6,0", 2, "scale must be greater than 0 (not 0)" },
        { header + "A,B,m.step,,,,,,,-2", 2, "scale must be greater than 0 (not -2)" },
        { header + "A,B,m.step,1,2,3,4,5,6,1,9", 2, "11 fields; a row has 3 to 10 (geometry,part,model,...)" },
        { header + "# c\nA,B", 3, "2 fields; a row has 3 to 10 (geometry,part,model,...)" },
        { "geometry,part,model,x,y,z,rx,ry,rz\nA,B,m.step,1,2,3,4,5,6,1", 2,
          "10 fields; a row has 3 to 9 (geometry,part,model,...)" },
        { header + "A,\"B,m.step", 2, "the quote opened at column 3 is not closed" },
        { header + "A,\"B\"x,m.step", 2, "text after the closing quote at column 6 (a quote inside a quoted field is written twice)" },
        { header + ",B,m.step", 2, "empty geometry name" },
        { header + "A,,m.step", 2, "empty part name (write * for every part)" },
        { header + "A,B, ", 2, "empty model file name" },
        { header + "A,B,m.step\n\nA,B,n.step", 4, "a second row for geometry 'A' and part 'B' (the first is line 2)" },
        { "# no header\ngeometry,part,file\nA,B,m.step", 2,
          "the first line must be the header 'geometry,part,model,x,y,z,rx,ry,rz,scale' (not "
          "'geometry,part,file')" },
        { "# only comments\n\n", 0, "no header line 'geometry,part,model,x,y,z,rx,ry,rz,scale'" },
        { header + "A,B,m.step\n" + std::string( "C,D\0,n", 7 ), 3, "a NUL byte: a binary file, not a model map" },
    };

    for( const CASE& c : cases )
    {
        const MODEL_MAP_READ read = ParseModelMap( c.text, "m.csv", "" );
        // ASSERT, because the lines below read errors[0], which must exist. Exactly one also shows
        // that a single mistake doesn't set off further errors.
        ASSERT_EQ( read.errors.size(), 1u ) << c.text;
        EXPECT_EQ( read.errors[0].line, c.line ) << c.text;
        EXPECT_EQ( read.errors[0].message, c.message ) << c.text;
        EXPECT_EQ( read.errors[0].Describe(),
                   c.line ? "m.csv:" + std::to_string( c.line ) + ": " + c.message
                          : std::string( "m.csv: " ) + c.message );
    }

    // every bad row is reported, not only the first
    const MODEL_MAP_READ many = ParseModelMap( header + "A,B,m,q\nC,D,n\nE,F,o,1,2,3,4,5,6,0\n", "m.csv", "" );
    ASSERT_EQ( many.errors.size(), 2u );
    EXPECT_EQ( many.errors[0].line, 2 );
    EXPECT_EQ( many.errors[1].line, 4 );
    EXPECT_FALSE( many.Ok() );

    SCRATCH_DIR scratch;
    // A file that can't be opened comes back the same way as a bad row, as one error without a
    // line, so callers have a single path for failures.
    const MODEL_MAP_READ missing = ReadModelMap( ( scratch.path / "none.csv" ).string() );
    ASSERT_EQ( missing.errors.size(), 1u );
    EXPECT_EQ( missing.errors[0].Describe(),
               ( scratch.path / "none.csv" ).string() + ": cannot be read: No such file or directory" );

    // a huge file is refused before it is read (sparse: no disk used)
    WriteText( scratch.path / "huge.csv", header );
    // 17 << 20 is 17825792 bytes, just over the limit of 16 MB. Growing the file fills it with
    // zeros, so if its content were parsed, the message would be about a NUL byte and not about
    // the size.
    fs::resize_file( scratch.path / "huge.csv", 17u << 20 );
    const MODEL_MAP_READ huge = ReadModelMap( ( scratch.path / "huge.csv" ).string() );
    ASSERT_EQ( huge.errors.size(), 1u );
    EXPECT_EQ( huge.errors[0].message, "larger than 16 MB; not a model map" );

    // a map file's relative models come from its own directory
    fs::create_directories( scratch.path / "lib" );
    WriteText( scratch.path / "lib" / "map.csv", header + "A,*,m/a.step\n" );
    const MODEL_MAP_READ file = ReadModelMap( ( scratch.path / "lib" / "map.csv" ).string() );
    ASSERT_TRUE( file.Ok() );
    EXPECT_EQ( file.map.entries.at( 0 ).model, ( scratch.path / "lib" / "m" / "a.step" ).string() );
}

// --- the model-local transform -------------------------------------------------

TEST( ModelLocal, ScaleThenRotationsXYZThenOffset )
{
    struct CASE
    {
        MODEL_LOCAL           local;
        std::array<double, 3> in, out;
    };

    // Unequal coordinates, unequal offsets and a scale other than 1 make most swaps of the steps
    // visible. The rotated point (6,4,-2) plus (10,20,30) gives (16,24,28); scaling after the
    // offset instead would double the 10, 20 and 30 as well.
    MODEL_LOCAL all;
    all.scale = 2;
    all.rotation[0] = all.rotation[1] = all.rotation[2] = 90;
    all.offset[0] = 10;
    all.offset[1] = 20;
    all.offset[2] = 30;

    MODEL_LOCAL zOnly;
    zOnly.rotation[2] = 30;

    // With y first, (0,1,0) would stay on its axis and the turn about x would then take it to
    // (0,0,1). The expected (1,0,0) arises only with x first.
    MODEL_LOCAL xy; // x first, then y: not the same as y first
    xy.rotation[0] = 90;
    xy.rotation[1] = 90;

    MODEL_LOCAL negative;
    // Angles need not lie within 0 to 360: -270 must act as +90 and take (1,0,0) to (0,1,0).
    negative.rotation[2] = -270; // a quarter turn the other way round

    const CASE cases[] = {
        // (1,2,3) *2 -> (2,4,6); Rx90 -> (2,-6,4); Ry90 -> (4,-6,-2); Rz90 -> (6,4,-2); + offset
        { all, { 1, 2, 3 }, { 16, 24, 28 } },
        { zOnly, { 1, 0, 0 }, { std::cos( M_PI / 6 ), 0.5, 0 } },
        // Rx90: (0,1,0) -> (0,0,1); Ry90: -> (1,0,0)
        { xy, { 0, 1, 0 }, { 1, 0, 0 } },
        { negative, { 1, 0, 0 }, { 0, 1, 0 } },
        { MODEL_LOCAL(), { 1, 2, 3 }, { 1, 2, 3 } },
    };

    for( const CASE& c : cases )
    {
        const std::array<double, 3> out = TransformPoint( ModelLocalMatrix( c.local ), c.in );

        for( int k = 0; k < 3; ++k )
            EXPECT_NEAR( out[k], c.out[k], 1e-12 ) << "case " << ( &c - cases ) << " axis " << k;
    }

    // quarter turns are exact: an axis-aligned model stays axis-aligned
    const MODEL_MATRIX m = ModelLocalMatrix( all );

    // Scale 2, quarter turns and whole offsets leave only whole numbers in the matrix, and
    // EXPECT_EQ allows no rounding error. The cosine of 90 degrees computed from pi in doubles is
    // about 6e-17, not 0, which would tilt the box of a model slightly and fail here.
    for( double v : m )
        EXPECT_EQ( v, std::round( v ) );
}

// --- reading the formats ---------------------------------------------------------

TEST( ModelLoad, StepKeepsNamesColoursAndSolids )
{
    SCRATCH_DIR    scratch;
    const fs::path file = scratch.path / "box_and_pin.step";
    writeBoxAndPin( file );

    // LoadModel reports failure in its result: model is null and error says why. The ASSERT that
    // follows guards the dereference of the model.
    const MODEL_LOAD load = LoadModel( file.string() );
    ASSERT_TRUE( load.model ) << load.error;
    const MODEL& model = *load.model;
    EXPECT_EQ( model.format, MODEL_FORMAT::STEP );
    EXPECT_EQ( model.file, file.string() );

    const MESH_FACTS all = measure( model );
    EXPECT_EQ( all.normalsAgainst, 0 );
    // inscribed polygons: the meshed cylinder is a little smaller, never larger
    EXPECT_LE( all.volume, BOX_AND_PIN_VOLUME + 1e-4 );
    // The lower bound limits how coarse the mesh may be. A regular polygon covers 97 percent of
    // its circle from about 15 sides on, so a cylinder meshed with fewer sides fails.
    EXPECT_GE( all.volume, 24.0 + 0.97 * 5.0 * M_PI );
    expectBox( model.box, { 0, 0, 0 }, { 7, 3, 5 }, 1e-4, "model box" );
    expectBox( all.box, { 0, 0, 0 }, { 7, 3, 5 }, 1e-4, "mesh box" );

    const MODEL_MESH* body = meshNamed( model, "BODY" );
    const MODEL_MESH* pin = meshNamed( model, "PIN" );
    ASSERT_TRUE( body && pin );
    EXPECT_NEAR( measure( model, "BODY" ).volume, 24.0, 1e-4 );
    // The polygon's corners need not lie at the outermost points of the circle, so the cylinder's
    // extent may fall short by a little; hence 0.02 here against 1e-4 for flat faces.
    expectBox( measure( model, "PIN" ).box, { 5, 0.5, 0 }, { 7, 2.5, 5 }, 0.02, "pin" );

    // display values, as the file holds them (not Open CASCADE's linear ones)

    for( int k = 0; k < 3; ++k )
    {
        EXPECT_NEAR( body->rgba[k], ( std::array<double, 3>{ 0.1, 0.2, 0.3 } )[k], 1e-6 );
        EXPECT_NEAR( pin->rgba[k], ( std::array<double, 3>{ 0.9, 0.8, 0.1 } )[k], 1e-6 );
    }

    EXPECT_FLOAT_EQ( body->rgba[3], 1.0f );

    // the shapes for the STEP writer: exact solids in mm, named and coloured
    ASSERT_TRUE( model.shape );
    GProp_GProps props;
    // For a solid, Mass() is its volume, since the density is 1. It is computed from the curved
    // surfaces and not from triangles, so the full cylinder is expected, to 1e-6.
    BRepGProp::VolumeProperties( model.shape->Shape(), props );
    EXPECT_NEAR( props.Mass(), BOX_AND_PIN_VOLUME, 1e-6 );
    ASSERT_EQ( model.shape->Parts().size(), 2u );
    // A set, so the test doesn't fix the order in which the parts are listed.
    std::set<std::string> names;

    for( const MODEL_PART& part : model.shape->Parts() )
    {
        names.insert( part.name );
        EXPECT_TRUE( part.colour ) << part.name;
    }

    EXPECT_EQ( names, ( std::set<std::string>{ "BODY", "PIN" } ) );

    // for outputs that need no STEP: the same meshes without the shapes
    MODEL_LOAD_OPTIONS meshesOnly;
    meshesOnly.shapes = MODEL_SHAPES::DROP;
    const MODEL_LOAD light = LoadModel( file.string(), meshesOnly );
    ASSERT_TRUE( light.model ) << light.error;
    EXPECT_FALSE( light.model->shape );
    // Dropping the shapes must not change the meshing, so the number of triangles is the same as
    // in the full load.
    EXPECT_EQ( light.model->Triangles(), model.Triangles() );

    // a mesher that runs out of time gives up the model, not half of it
    MODEL_LOAD_OPTIONS noTime;
    // With a limit of 0 seconds any meshing is too long, so the timeout is hit without a large
    // model and without waiting.
    noTime.meshSeconds = 0;
    const MODEL_LOAD late = LoadModel( file.string(), noTime );
    EXPECT_FALSE( late.model );
    EXPECT_EQ( late.error, "meshing took longer than 0 s; given up (a damaged or far too detailed model)" );
}

// One part used twice in a STEP file is stored once with two placements. Reading must give each
// use its own name and position, or the second lead would vanish or lie upon the first.
TEST( ModelLoad, StepInstancesOfOnePartAreEachPlaced )
{
    SCRATCH_DIR        scratch;
    const fs::path     file = scratch.path / "leads.step";
    // The same TopoDS_Shape object goes into both entries. Two separate GenBox calls would be two
    // shapes, and the file could then hold the solid twice.
    const TopoDS_Shape lead = GenBox( 1, 1, 1 );
    std::string        error;
    ASSERT_TRUE( WriteGenStep( file.string(), "LEADS",
                               { { lead, GenMove( 0, 0, 0 ), "LEAD_1", { 1, 0, 0 } },
                                 { lead, GenMove( 5, 0, 0 ), "LEAD_2", { 1, 0, 0 } } },
                               GEN_UNIT::MM, error ) )
            << error;
    // the file holds the part once
    EXPECT_EQ( CountOf( ReadText( file ), "MANIFOLD_SOLID_BREP" ), 1u );

    const MODEL_LOAD load = LoadModel( file.string() );
    ASSERT_TRUE( load.model ) << load.error;
    expectBox( measure( *load.model, "LEAD_1" ).box, { 0, 0, 0 }, { 1, 1, 1 }, 1e-5, "lead 1" );
    expectBox( measure( *load.model, "LEAD_2" ).box, { 5, 0, 0 }, { 6, 1, 1 }, 1e-5, "lead 2" );
    // Both boxes count, 1 + 1. Flat faces are meshed without loss, so the tolerance can be small.
    EXPECT_NEAR( measure( *load.model ).volume, 2.0, 1e-5 );
    ASSERT_EQ( load.model->shape->Parts().size(), 2u );
}

// The same solids are written in three units and must come out at the same size in mm. A unit that
// was ignored would show as a factor of 1000 for metres or 25.4 for inches.
TEST( ModelLoad, StepLengthUnitsBecomeMillimetres )
{
    SCRATCH_DIR scratch;

    for( GEN_UNIT unit : { GEN_UNIT::MM, GEN_UNIT::METRE, GEN_UNIT::INCH } )
    {
        const fs::path file = scratch.path / ( "unit" + std::to_string( static_cast<int>( unit ) ) + ".stp" );
        writeBoxAndPin( file, unit );
        // Makes sure that the file is really written in the unit asked for. Otherwise the check of
        // the box would also pass for a reader that takes all files as millimetres.
        ASSERT_NE( ReadText( file ).find( unit == GEN_UNIT::MM ? ".MILLI." : unit == GEN_UNIT::METRE ? "SI_UNIT($,.METRE.)" : "INCH" ), std::string::npos );

        const MODEL_LOAD load = LoadModel( file.string() );
        ASSERT_TRUE( load.model ) << load.error;
        expectBox( load.model->box, { 0, 0, 0 }, { 7, 3, 5 }, 1e-4, file.filename().string() );
    }
}

// Runs the same box through both containers, the binary one and the text with its .bin beside it,
// so the two ways to the buffer must give the same model.
TEST( ModelLoad, GltfInMetresYUpComesInMillimetresZUp )
{
    SCRATCH_DIR scratch;

    for( bool text : { false, true } )
    {
        const fs::path file = scratch.path / ( text ? "cube.gltf" : "cube.glb" );
        writeGltfBox( file, text );

        const MODEL_LOAD load = LoadModel( file.string() );
        ASSERT_TRUE( load.model ) << file << ": " << load.error;
        const MODEL& model = *load.model;
        EXPECT_EQ( model.format, MODEL_FORMAT::GLTF );
        EXPECT_FALSE( model.shape );

        const MESH_FACTS facts = measure( model );
        // Six faces of two triangles each. The volume below is 4 x 3 x 4 = 48, the x side being 2
        // mm doubled by the node's matrix.
        EXPECT_EQ( facts.triangles, 12 );
        EXPECT_NEAR( facts.volume, 48.0, 1e-3 ) << file;
        EXPECT_EQ( facts.normalsAgainst, 0 );
        expectBox( model.box, { 10, -3, 0 }, { 14, 0, 4 }, 1e-4, file.filename().string() );

        ASSERT_EQ( model.meshes.size(), 1u );
        // The mesh in the file is unnamed, so the name has to come from the node that places it,
        // and from that node rather than its parent.
        EXPECT_EQ( model.meshes[0].name, "CUBE" );
        // the file's linear factors as display (sRGB) values
        for( int k = 0; k < 3; ++k )
        {
            // The file's factors are 0.2, 0.4 and 0.6, all in the range where sRGB uses its power
            // curve. 0.2 becomes about 0.484. Alpha isn't a colour and is expected unconverted.
            const double linear = 0.2 * ( k + 1 );
            EXPECT_NEAR( model.meshes[0].rgba[k], 1.055 * std::pow( linear, 1 / 2.4 ) - 0.055, 1e-4 );
        }

        EXPECT_FLOAT_EQ( model.meshes[0].rgba[3], 1.0f );
    }
}

// VRML centres its box and cylinder on their own origin. A 2 x 4 x 6 box moved by (1,2,3)
// therefore starts at 0 on all axes, and a height of 4 along y, turned 90 degrees about x, runs
// from z = -2 to 2.
TEST( ModelLoad, VrmlThroughCoinWithTransformsAndMaterials )
{
    SCRATCH_DIR    scratch;
    const fs::path file = scratch.path / "part.wrl";
    WriteText( file, VRML_MODEL );

    const MODEL_LOAD load = LoadModel( file.string() );
    ASSERT_TRUE( load.model ) << load.error;
    const MODEL& model = *load.model;
    EXPECT_EQ( model.format, MODEL_FORMAT::VRML );

    const MODEL_MESH* body = meshNamed( model, "BODY" );
    const MODEL_MESH* pin = meshNamed( model, "PIN" );
    ASSERT_TRUE( body && pin );
    EXPECT_EQ( body->rgba, ( std::array<float, 4>{ 1, 0, 0, 1 } ) );
    // Alpha is 1 minus the transparency. Exact comparison works because 0, 0.5 and 1 are held
    // exactly by a float.
    EXPECT_EQ( pin->rgba, ( std::array<float, 4>{ 0, 0, 1, 0.5f } ) );

    const MESH_FACTS box = measure( model, "BODY" );
    EXPECT_NEAR( box.volume, 48.0, 1e-4 );
    EXPECT_EQ( box.normalsAgainst, 0 );
    expectBox( box.box, { 0, 0, 0 }, { 2, 4, 6 }, 1e-5, "body" );

    const MESH_FACTS cylinder = measure( model, "PIN" );
    EXPECT_LE( cylinder.volume, 4 * M_PI + 1e-4 );
    // 4 pi is about 12.57, and the bound asks for nine tenths of it, which leaves room for a
    // coarser polygon than in the STEP test.
    EXPECT_GE( cylinder.volume, 0.9 * 4 * M_PI );
    expectBox( cylinder.box, { 9, -1, -2 }, { 11, 1, 2 }, 0.05, "pin" );
    expectBox( model.box, { 0, -1, -2 }, { 11, 4, 6 }, 0.05, "model" );
}

// An Inline's url is relative to the file that names it, not to the directory the process runs in.
// One file names itself, so reading must also have a limit of its own.
TEST( ModelLoad, VrmlInlinesAreReadFromBesideTheModelAndEnd )
{
    SCRATCH_DIR scratch;
    fs::create_directories( scratch.path / "parts" );
    WriteText( scratch.path / "parts" / "body.wrl", VRML_MODEL );
    WriteText( scratch.path / "outer.wrl", "#VRML V2.0 utf8\nInline { url \"parts/body.wrl\" }\n" );
    // a file that inlines itself (here three times) stops after a few files
    WriteText( scratch.path / "self.wrl",
               "#VRML V2.0 utf8\nShape { geometry Box { size 1 1 1 } }\nInline { url \"self.wrl\" }\n"
               "Inline { url \"self.wrl\" }\nInline { url \"self.wrl\" }\n" );

    const MODEL_LOAD outer = LoadModel( ( scratch.path / "outer.wrl" ).string() );
    ASSERT_TRUE( outer.model ) << outer.error;
    // The volumes of both shapes must be there: had the Inline been skipped, the model would have
    // no triangles at all.
    const double volume = measure( *outer.model ).volume; // the box and the cylinder
    EXPECT_LE( volume, 48.0 + 4 * M_PI + 1e-4 );
    EXPECT_GE( volume, 48.0 + 0.9 * 4 * M_PI );

    const MODEL_LOAD self = LoadModel( ( scratch.path / "self.wrl" ).string() );
    ASSERT_TRUE( self.model ) << self.error;
    EXPECT_GE( measure( *self.model ).volume, 1.0 - 1e-6 );
    // Each level of self.wrl asks for three more copies, 1, 3, 9, 27 and so on, which would never
    // end. The copies lie on top of each other, but measure() adds them up, so the volume counts
    // them: at least the file's own box and at most 65.
    EXPECT_LE( measure( *self.model ).volume, 65.0 + 1e-6 );
}

// Each damaged, missing or odd file must come back as a result without a model and with a reason,
// within one process: a crash or a read that never ends would take the whole test run with it.
TEST( ModelLoad, UnreadableFilesAreResultsWithTheReason )
{
    SCRATCH_DIR scratch;
    const fs::path& dir = scratch.path;

    writeBoxAndPin( dir / "good.step" );
    const std::string step = ReadText( dir / "good.step" );
    WriteText( dir / "truncated.step", step.substr( 0, step.size() / 2 ) );
    WriteText( dir / "empty.step", "" );
    // a record cut short: Open CASCADE's translation would follow the broken reference and crash
    std::string broken = step;

    // Removes the last closing bracket and the semicolon, so a record runs into the next one. Each
    // replacement is two characters shorter than what it replaces, so the loop ends.
    for( std::size_t at; ( at = broken.find( "-0.));" ) ) != std::string::npos; )
        broken.replace( at, 6, "-0.)" );

    WriteText( dir / "broken.step", broken );
    WriteText( dir / "text.stp", "this is not STEP\n" );
    // The explicit length keeps the zero bytes, at which a plain literal would end. The start
    // looks like a glTF of version 2, so the reader has to get past the first bytes to notice the
    // damage.
    WriteText( dir / "junk.glb", std::string( "glTF\x02\0\0\0\xff\xff", 10 ) + "garbage" );
    WriteText( dir / "junk.gltf", "{ not json" );
    writeGltfBox( dir / "badindex.glb", false, 99 );
    // a buffer that is a pipe would never end
    writeGltfBox( dir / "pipe.gltf", true );
    // mkfifo fails when the name is taken, so the regular .bin goes first. Opening a pipe for
    // reading waits for a writer, and none ever comes here; the reader has to look at the file's
    // type before it opens it.
    fs::remove( dir / "pipe.bin" );
    ASSERT_EQ( mkfifo( ( dir / "pipe.bin" ).c_str(), 0600 ), 0 );
    WriteText( dir / "junk.wrl", "#VRML V2.0 utf8\nTransform { children [ Shape { geometry Box { size 1" );
    WriteText( dir / "nothing.wrl", "#VRML V2.0 utf8\nWorldInfo { title \"none\" }\n" );
    // an inline or a texture that is a pipe would never end
    ASSERT_EQ( mkfifo( ( dir / "fifo.wrl" ).c_str(), 0600 ), 0 );
    WriteText( dir / "inline.wrl", "#VRML V2.0 utf8\nShape { geometry Box { } }\nInline { url \"fifo.wrl\" }\n" );
    WriteText( dir / "texture.wrl", "#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture { url "
                                   "\"fifo.wrl\" } } geometry Box { } }\n" );
    WriteText( dir / "model.obj", "v 0 0 0\n" );
    // A directory with a model's extension: the name passes, so the refusal must come from the
    // type of the entry.
    fs::create_directories( dir / "folder.step" );

    const struct
    {
        const char* name;
        const char* reason; // a part of the reason
    } cases[] = {
        { "truncated.step", "not a readable STEP file" },
        { "empty.step", "not a readable STEP file" },
        { "broken.step", "records are broken (the first: #" },
        { "text.stp", "not a readable STEP file" },
        { "junk.glb", "not a readable glTF file" },
        { "junk.gltf", "not a readable glTF file" },
        { "badindex.glb", "an index points past the vertices" },
        { "pipe.gltf", "pipe.bin' is not a regular file" },
        { "junk.wrl", "not a readable VRML file: Couldn't read value for field \"size\" of VRMLBox (line 2)" },
        { "nothing.wrl", "the file holds no triangles" },
        { "inline.wrl", "it names 'fifo.wrl', which is no regular file (a device or a pipe)" },
        { "texture.wrl", "it names 'fifo.wrl', which is no regular file (a device or a pipe)" },
        { "fifo.wrl", "not a regular file" },
        { "model.obj", "not a model file" },
        { "missing.step", "No such file or directory" },
        { "folder.step", "not a regular file" },
    };

    for( const auto& c : cases )
    {
        const std::string path = ( dir / c.name ).string();
        const MODEL_LOAD  load = LoadModel( path );
        EXPECT_FALSE( load.model ) << c.name;
        // The path is filled in on failure as well, so a caller can say which file the error
        // belongs to.
        EXPECT_EQ( load.file, path );
        EXPECT_FALSE( load.error.empty() ) << c.name;
        EXPECT_NE( load.error.find( c.reason ), std::string::npos ) << c.name << ": " << load.error;
    }
}

// --- read once -------------------------------------------------------------------

TEST( ModelCache, EachFileIsReadOnceWhateverItsName )
{
    SCRATCH_DIR scratch;
    const fs::path& dir = scratch.path;
    writeBoxAndPin( dir / "a.step" );
    writeGltfBox( dir / "b.glb" );
    WriteText( dir / "c.wrl", VRML_MODEL );
    fs::create_symlink( dir / "a.step", dir / "alias.stp" );

    MODEL_CACHE cache;
    const MODEL_LOAD first = cache.Load( ( dir / "a.step" ).string() );
    ASSERT_TRUE( first.model ) << first.error;

    // Three spellings of one file: a symbolic link, a path with a "." in it and the plain path.
    // Comparing the model pointers shows that the cache hands out the same object and not an equal
    // copy.
    for( const fs::path& name : { dir / "alias.stp", dir / "." / "a.step", dir / "a.step" } )
        EXPECT_EQ( cache.Load( name.string() ).model, first.model ) << name;

    EXPECT_EQ( cache.Reads(), 1u );

    // many threads asking for the same few files: one read each, failures included
    const std::vector<std::string> paths = { ( dir / "b.glb" ).string(),   ( dir / "c.wrl" ).string(),
                                             ( dir / "none.step" ).string(), ( dir / "alias.stp" ).string(),
                                             ( dir / "b.glb" ).string(),   ( dir / "c.wrl" ).string(),
                                             ( dir / "none.step" ).string(), ( dir / "b.glb" ).string() };
    // Four threads share eight requests for four different files. The results stand in the order
    // of the paths, one for each, repeats included, so they can be matched by index below.
    const std::vector<MODEL_LOAD> loads = cache.LoadAll( paths, 4 );
    ASSERT_EQ( loads.size(), paths.size() );
    // One read from before plus three new ones. alias.stp leads to a.step, which is already held,
    // and the missing file counts as a read whose failure is kept.
    EXPECT_EQ( cache.Reads(), 4u ); // a.step, b.glb, c.wrl, none.step

    for( std::size_t i = 0; i < paths.size(); ++i )
    {
        EXPECT_EQ( loads[i].model == nullptr, paths[i] == ( dir / "none.step" ).string() ) << paths[i];

        for( std::size_t j = 0; j < i; ++j )
        {
            if( paths[j] == paths[i] )
            {
                // For none.step both pointers are null and equal; that its failure was shared is
                // checked through the error text further down.
                EXPECT_EQ( loads[j].model, loads[i].model ) << paths[i];
            }
        }
    }

    EXPECT_EQ( loads[3].model, first.model );
    EXPECT_EQ( loads[2].error, loads[6].error );

    // in the order first asked for, though the largest files are read first
    std::vector<std::string> order;

    // Results() has one entry per file, not per request. The link doesn't appear under its own
    // name, because its file was first asked for as a.step.
    for( const MODEL_LOAD& load : cache.Results() )
        order.push_back( fs::path( load.file ).filename().string() );

    EXPECT_EQ( order, ( std::vector<std::string>{ "a.step", "b.glb", "c.wrl", "none.step" } ) );
}

// Twelve files in three units are read at once. If the unit of one file leaked into the reading of
// another, a box would be off by 1000 or 25.4, so the extents show whether the readers keep apart.
TEST( ModelCache, FilesInDifferentUnitsReadSideBySide )
{
    SCRATCH_DIR              scratch;
    std::vector<std::string> paths;

    for( int copy = 0; copy < 4; ++copy )
    {
        for( GEN_UNIT unit : { GEN_UNIT::MM, GEN_UNIT::METRE, GEN_UNIT::INCH } )
        {
            paths.push_back( ( scratch.path / ( std::to_string( copy ) + "_" + std::to_string( static_cast<int>( unit ) ) + ".step" ) ).string() );
            writeBoxAndPin( paths.back(), unit );
        }
    }

    // in this process (translation one file at a time) and in worker processes (side by side)
    for( const std::string& worker : { std::string(), std::string( MODEL_WORKER_PATH ) } )
    {
        MODEL_LOAD_OPTIONS options;
        // An empty worker path means that this process reads the files itself; a path means that
        // the work goes to processes started from that program. The cache is used the same way in
        // both.
        options.worker = worker;
        MODEL_CACHE                   cache( options );
        const std::vector<MODEL_LOAD> loads = cache.LoadAll( paths, 6 );
        // The twelve paths are distinct, so each costs one read. A new cache per round keeps the
        // second from being answered by the first.
        EXPECT_EQ( cache.Reads(), paths.size() );

        for( const MODEL_LOAD& load : loads )
        {
            ASSERT_TRUE( load.model ) << worker << " " << load.file << ": " << load.error;
            expectBox( load.model->box, { 0, 0, 0 }, { 7, 3, 5 }, 1e-4, worker + " " + load.file );
        }
    }
}

// --- worker processes ---------------------------------------------------------------

// A model read by a worker is the model read here: meshes, colours, box, parts and solids.
TEST( ModelWorker, ReadsWhatThisProcessReads )
{
    SCRATCH_DIR scratch;
    const fs::path& dir = scratch.path;
    writeBoxAndPin( dir / "box_and_pin.step" );
    const TopoDS_Shape lead = GenBox( 1, 1, 1 );
    std::string        error;
    ASSERT_TRUE( WriteGenStep( ( dir / "leads.step" ).string(), "LEADS",
                               { { lead, GenMove( 0, 0, 0 ), "LEAD_1", { 1, 0, 0 } },
                                 { lead, GenMove( 5, 0, 0 ), "LEAD_2", { 1, 0, 0 } } },
                               GEN_UNIT::INCH, error ) )
            << error;
    writeGltfBox( dir / "cube.glb" );
    WriteText( dir / "part.wrl", VRML_MODEL );

    MODEL_LOAD_OPTIONS here;
    MODEL_LOAD_OPTIONS there;
    there.worker = MODEL_WORKER_PATH;
    // Only the cache gets the options that name a worker. LoadModel is called with the defaults
    // and serves as the reference, read in this process.
    MODEL_CACHE cache( there );

    for( const char* name : { "box_and_pin.step", "leads.step", "cube.glb", "part.wrl" } )
    {
        const std::string path = ( dir / name ).string();
        const MODEL_LOAD  local = LoadModel( path, here );
        const MODEL_LOAD  remote = cache.Load( path );
        ASSERT_TRUE( local.model && remote.model ) << name << ": " << remote.error;
        const MODEL& a = *local.model;
        const MODEL& b = *remote.model;

        EXPECT_EQ( b.file, path );
        EXPECT_EQ( b.format, a.format ) << name;
        // With a tolerance of 0 the bounds must be the same doubles. The vectors below are
        // compared the same way, so nothing may be rounded on the way between the processes, and
        // meshing must give the same result in both.
        expectBox( b.box, { a.box.lo[0], a.box.lo[1], a.box.lo[2] }, { a.box.hi[0], a.box.hi[1], a.box.hi[2] }, 0,
                   name );
        ASSERT_EQ( b.meshes.size(), a.meshes.size() ) << name;

        for( std::size_t i = 0; i < a.meshes.size(); ++i )
        {
            EXPECT_EQ( b.meshes[i].name, a.meshes[i].name ) << name;
            EXPECT_EQ( b.meshes[i].rgba, a.meshes[i].rgba ) << name;
            EXPECT_EQ( b.meshes[i].positions, a.meshes[i].positions ) << name;
            EXPECT_EQ( b.meshes[i].normals, a.meshes[i].normals ) << name;
            EXPECT_EQ( b.meshes[i].indices, a.meshes[i].indices ) << name;
        }

        ASSERT_EQ( bool( b.shape ), bool( a.shape ) ) << name;

        // Formats that are only meshes have no shape. The check above has made sure that both
        // sides agree on this, so there is nothing further to compare.
        if( !a.shape )
            continue;

        ASSERT_EQ( b.shape->Parts().size(), a.shape->Parts().size() ) << name;

        for( std::size_t i = 0; i < a.shape->Parts().size(); ++i )
        {
            const MODEL_PART& pa = a.shape->Parts()[i];
            const MODEL_PART& pb = b.shape->Parts()[i];
            EXPECT_EQ( pb.name, pa.name ) << name;
            ASSERT_EQ( bool( pb.colour ), bool( pa.colour ) ) << name;

            if( pa.colour )
            {
                EXPECT_TRUE( pb.colour->GetRGB().IsEqual( pa.colour->GetRGB() ) ) << name;
                EXPECT_EQ( pb.colour->Alpha(), pa.colour->Alpha() ) << name;
            }

            // the parts stand where they stood
            GProp_GProps pp, qq;
            BRepGProp::VolumeProperties( pa.shape, pp );
            BRepGProp::VolumeProperties( pb.shape, qq );
            EXPECT_NEAR( qq.Mass(), pp.Mass(), 1e-9 ) << name;
            // Volume alone wouldn't notice a part that was moved; the centre of mass does.
            // Together they catch a placement lost on the way or applied twice.
            EXPECT_LT( qq.CentreOfMass().Distance( pp.CentreOfMass() ), 1e-9 ) << name;
        }

        // one leaf placed twice is still one shape placed twice: the STEP writer writes it once
        if( std::string( name ) == "leads.step" )
        {
            // IsPartner asks whether two shapes share the same underlying geometry and ignores
            // their placement. IsSame would fail, as the two leads stand at different places.
            EXPECT_TRUE( b.shape->Parts()[0].shape.IsPartner( b.shape->Parts()[1].shape ) );
        }
    }

    // Four files, four reads: the calls of LoadModel beside the cache don't count.
    EXPECT_EQ( cache.Reads(), 4u );
}

// A run of STEP output only meshes nothing: the shapes alone, their box exact.
TEST( ModelWorker, ShapesWithoutMeshes )
{
    SCRATCH_DIR scratch;
    const fs::path file = scratch.path / "box_and_pin.step";
    writeBoxAndPin( file, GEN_UNIT::METRE );

    for( const std::string& worker : { std::string(), std::string( MODEL_WORKER_PATH ) } )
    {
        MODEL_LOAD_OPTIONS options;
        // Without meshes the box has to come from the shapes, so it isn't narrowed by polygons and
        // is checked to 1e-6.
        options.meshes = MODEL_MESHES::DROP;
        options.worker = worker;
        MODEL_CACHE      cache( options );
        const MODEL_LOAD load = cache.Load( file.string() );
        ASSERT_TRUE( load.model ) << worker << ": " << load.error;
        EXPECT_TRUE( load.model->meshes.empty() );
        expectBox( load.model->box, { 0, 0, 0 }, { 7, 3, 5 }, 1e-6, "shapes' box " + worker );
        ASSERT_TRUE( load.model->shape );
        GProp_GProps props;
        BRepGProp::VolumeProperties( load.model->shape->Shape(), props );
        EXPECT_NEAR( props.Mass(), BOX_AND_PIN_VOLUME, 1e-6 ) << worker;
    }

    // a model needs one or the other: without shapes it is meshed whatever asked
    MODEL_LOAD_OPTIONS neither;
    neither.meshes = MODEL_MESHES::DROP;
    neither.shapes = MODEL_SHAPES::DROP;
    const MODEL_LOAD load = LoadModel( file.string(), neither );
    ASSERT_TRUE( load.model ) << load.error;
    EXPECT_GT( load.model->Triangles(), 0u );
}

// A worker that crashes, ends, hangs or answers nonsense costs the file it
// was reading, with the reason, and the next file gets a new worker.
TEST( ModelWorker, AWorkerThatFailsCostsItsFileOnly )
{
    SCRATCH_DIR scratch;
    const fs::path& dir = scratch.path;
    writeBoxAndPin( dir / "a.step" );
    writeBoxAndPin( dir / "b.step" );

    // each fake worker fails the first time it is started, then is the real one
    const std::string real = MODEL_WORKER_PATH;
    const struct
    {
        const char* name;
        // Shell text put into the script. With exec the sleep takes over the script's own process,
        // so ending the worker also ends the sleep; run as a child, it could live on. The last two
        // cases first swallow 8 bytes of the request and then send a length of 8 bytes, lowest
        // byte first.
        const char* first; // what the first worker does instead of reading
        const char* reason;
    } cases[] = {
        { "crash", "kill -SEGV $$", "the model reader crashed (signal 11" },
        { "exit", "exit 3", "the model reader ended (exit status 3)" },
        { "hang", "exec sleep 30", "reading took longer than 1 s; given up" },
        // a 5-byte answer that is no answer
        { "garbage", "head -c 8 >/dev/null; printf '\\005\\0\\0\\0\\0\\0\\0\\0hello'; exec sleep 30",
          "the model reader's answer is damaged" },
        // a length of 2^56 and then nothing
        { "lies", "head -c 8 >/dev/null; printf '\\0\\0\\0\\0\\0\\0\\0\\1'; exit 0",
          "the model reader's answer is damaged" },
    };

    for( const auto& c : cases )
    {
        const fs::path script = dir / ( std::string( c.name ) + ".sh" );
        const fs::path marker = dir / ( std::string( c.name ) + ".started" );
        // The marker is created before the failing command, since nothing after that command may
        // run. The next start finds it, skips the branch and becomes the real worker with the same
        // arguments.
        WriteText( script, "#!/bin/sh\nif [ ! -e '" + marker.string() + "' ]; then\n  : > '" + marker.string()
                                   + "'\n  " + c.first + "\nfi\nexec '" + real + "' \"$@\"\n" );
        // A newly written file isn't executable, and the worker is started as a program.
        fs::permissions( script, fs::perms::owner_all );

        MODEL_LOAD_OPTIONS options;
        options.worker = script.string();
        // Short, so the hanging worker is given up soon. The limit also holds for the real worker
        // that reads b.step afterwards.
        options.readSeconds = 1;
        MODEL_CACHE                   cache( options );
        const auto                    start = std::chrono::steady_clock::now();
        const std::vector<MODEL_LOAD> loads =
                cache.LoadAll( { ( dir / "a.step" ).string(), ( dir / "b.step" ).string() }, 1 );
        const double seconds =
                std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();

        ASSERT_EQ( loads.size(), 2u );
        EXPECT_FALSE( loads[0].model ) << c.name;
        EXPECT_NE( loads[0].error.find( c.reason ), std::string::npos ) << c.name << ": " << loads[0].error;
        ASSERT_TRUE( loads[1].model ) << c.name << ": " << loads[1].error;
        expectBox( loads[1].model->box, { 0, 0, 0 }, { 7, 3, 5 }, 1e-4, c.name );
        // Well below the 30 seconds of the sleeping workers, so the test fails if one is waited
        // for to its end, yet roomy enough for a slow machine.
        EXPECT_LT( seconds, 20.0 ) << c.name; // a hung worker is not waited for
    }

    // a worker that cannot be started: the file is unread, saying why
    MODEL_LOAD_OPTIONS missing;
    missing.worker = ( dir / "no-such-reader" ).string();
    MODEL_CACHE      cache( missing );
    const MODEL_LOAD load = cache.Load( ( dir / "a.step" ).string() );
    EXPECT_FALSE( load.model );
    EXPECT_NE( load.error.find( "could not be started: No such file or directory" ), std::string::npos ) << load.error;

    // files that are no model are refused before any worker is asked
    EXPECT_EQ( cache.Load( ( dir / "none.step" ).string() ).error, "No such file or directory" );
}

// The worker's own side refuses a damaged request and ends at the end of its input.
TEST( ModelWorker, ServesUntilItsInputEnds )
{
    // Three inputs: nothing at all, a complete frame of length 3 whose content is no request, and
    // a length of 2^64 - 1 with nothing behind it, which must not be taken as a size to allocate.
    // The string lengths are explicit because of the zero bytes.
    for( const std::string& request : { std::string(), std::string( "\x03\0\0\0\0\0\0\0abc", 11 ),
                                        std::string( "\xff\xff\xff\xff\xff\xff\xff\xff", 8 ) } )
    {
        int ends[2];
        ASSERT_EQ( socketpair( AF_UNIX, SOCK_STREAM, 0, ends ), 0 );
        // Written before the server runs, in the same thread. That works because a few bytes fit
        // into the socket's buffer; a large request would block here for ever.
        ASSERT_EQ( write( ends[0], request.data(), request.size() ), static_cast<ssize_t>( request.size() ) );
        // Ends the server's input while this side can still receive. Without it the server would
        // wait for the next request and the call below would not return.
        shutdown( ends[0], SHUT_WR );
        // One socket end serves as input and output. An input that ends between requests is the
        // normal end, 0; a damaged request gives 1.
        EXPECT_EQ( ServeModelRequests( ends[1], ends[1] ), request.empty() ? 0 : 1 ) << request.size();
        close( ends[0] );
        close( ends[1] );
    }
}
// --- the example board's models -------------------------------------------------

// The shipped models stand where their outlines are: each found by its
// geometry name, read, and of the extent it was made to (outline coordinates, mm).
TEST( ExampleModels, EachOutlineOfTheExampleGetsItsModel )
{
    const fs::path dir = fs::path( IDF_EXAMPLES ) / "models";
    MODEL_LIBRARY  library;
    ASSERT_FALSE( library.AddDirectory( dir.string() ) );

    const struct
    {
        const char*           geometry;
        const char*           part;
        const char*           file;
        // Corners of the box around the model. The connector isn't centred on its origin and goes
        // down to z = -3, below the plane the other bodies stand on, so a model shifted to its
        // middle or lifted onto the board would fail.
        std::array<double, 3> lo, hi;
    } cases[] = {
        { "SOIC8", "LM358", "SOIC8.step", { -2.45, -3.0, 0 }, { 2.45, 3.0, 1.75 } },
        { "C0805", "100nF", "C0805.step", { -1, -0.625, 0 }, { 1, 0.625, 1.25 } },
        { "HDR1X4", "PINHDR", "HDR1X4.stp", { -1.27, -1.27, -3 }, { 8.89, 1.27, 8.509 } },
        { "ELCAP", "47uF", "ELCAP.step", { -2.5, -2.5, 0 }, { 2.5, 2.5, 7 } },
        { "LED", "RED", "LED.wrl", { -2.9, -2.9, 0 }, { 2.9, 2.9, 8.6 } },
    };

    MODEL_CACHE cache;

    for( const auto& c : cases )
    {
        const std::optional<MODEL_CHOICE> choice = library.Find( c.geometry, c.part );
        ASSERT_TRUE( choice ) << c.geometry;
        EXPECT_EQ( fs::path( choice->file ).filename(), c.file );

        const MODEL_LOAD load = cache.Load( choice->file );
        ASSERT_TRUE( load.model ) << load.file << ": " << load.error;
        // round bodies are polygons inside their circles
        expectBox( load.model->box, c.lo, c.hi, 0.05, c.file );
        // A positive sum means that the faces point outwards on the whole; a model turned inside
        // out would have the same box but a negative volume.
        EXPECT_GT( measure( *load.model ).volume, 0.0 ) << c.file;
    }

    // A name without a file must give no choice at all, not some nearest match.
    EXPECT_FALSE( library.Find( "TESTPOINT", "TP" ) );
}
} // namespace
