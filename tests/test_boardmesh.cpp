// boardmesh: the program run end to end on small boards, its scenes compared
// with hand-checked text and read back through Coin3D (vrml_probe), plus the
// parts of the scene builder that are easiest to pin down in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/log.h>

#include <sys/stat.h>
#include <unistd.h>

#include "idf_common.h"
#include "idf_parser.h"
#include "board_export.h"
#include "mesh_check.h"
#include "planar_contours.h"
#include "vrml_export.h"
#include "vrml_board.h"
#include "vrml_scene.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path FIXTURES = fs::path( IDF_FIXTURES ) / "boardmesh";

// A scratch directory with the fixtures a test needs.
class TEMP_DIR : public SCRATCH_DIR
{
public:
    /// Copies a fixture to aName (which may contain directories) below the scratch directory.
    fs::path Copy( const std::string& aFixture, const fs::path& aName ) const
    {
        const fs::path dest = path / aName;
        fs::create_directories( dest.parent_path() );
        chmod( dest.parent_path().c_str(), 0755 );
        fs::copy_file( FIXTURES / aFixture, dest, fs::copy_options::overwrite_existing );
        chmod( dest.c_str(), 0644 );
        return dest;
    }
};

using RUN = PROGRAM_RUN;

RUN Boardmesh( const std::vector<std::string>& aArgs, const fs::path& aDir,
               const RUN_OPTIONS& aOptions = RUN_OPTIONS() )
{
    return RunProgram( BOARDMESH_PATH, aArgs, aDir, aOptions );
}

// --- reading scenes back through Coin3D ------------------------------------

PROBE Probe( const fs::path& aScene )
{
    return ProbeScene( VRML_PROBE_PATH, aScene );
}

struct BOX
{
    double x0, x1, y0, y1, z0, z1;
};

void ExpectBox( const PROBE_SHAPE& aShape, const BOX& aBox, double aTolerance,
                const std::string& aWhat )
{
    SCOPED_TRACE( aWhat );
    ASSERT_TRUE( aShape.hasBox );
    EXPECT_NEAR( aShape.lo[0], aBox.x0, aTolerance );
    EXPECT_NEAR( aShape.hi[0], aBox.x1, aTolerance );
    EXPECT_NEAR( aShape.lo[1], aBox.y0, aTolerance );
    EXPECT_NEAR( aShape.hi[1], aBox.y1, aTolerance );
    EXPECT_NEAR( aShape.lo[2], aBox.z0, aTolerance );
    EXPECT_NEAR( aShape.hi[2], aBox.z1, aTolerance );
}

// Area of the polygon the circle rule gives n corners for.
double PolygonArea( double aRadius, int aCorners )
{
    return 0.5 * aCorners * aRadius * aRadius * std::sin( 2.0 * M_PI / aCorners );
}

// Box of the fixture outline BOX_A (0..4 x 0..2) placed at (aX, aY), rotated by
// aAngle degrees, mirrored in x first on the bottom side.
BOX PlacedBox( double aX, double aY, double aAngle, bool aBottom, double aZ0, double aZ1 )
{
    const double corners[4][2] = { { 0, 0 }, { 4, 0 }, { 4, 2 }, { 0, 2 } };
    const double r = ( aBottom ? -aAngle : aAngle ) * M_PI / 180.0;
    BOX          box = { 1e9, -1e9, 1e9, -1e9, aZ0, aZ1 };

    for( const auto& c : corners )
    {
        const double x = aBottom ? -c[0] : c[0];
        const double px = aX + x * std::cos( r ) - c[1] * std::sin( r );
        const double py = aY + c[1] * std::cos( r ) + x * std::sin( r );
        box.x0 = std::min( box.x0, px );
        box.x1 = std::max( box.x1, px );
        box.y0 = std::min( box.y0, py );
        box.y1 = std::max( box.y1, py );
    }

    return box;
}
} // namespace

// --- command line, messages and exit statuses --------------------------------

TEST( BoardmeshRun, ScaleFactorBoundsAndPrecision )
{
    struct CASE
    {
        std::vector<std::string> scale;
        int                      status;
        std::string              expect; // in the scene when accepted, in the log when refused
    };

    // The component of tiny sits at (6, 3) with a z offset of 0.5: its translation shows
    // both the scale and the number of decimals chosen for it.
    const CASE cases[] = {
        { {}, 0, "translation 6.00000 3.00000 0.50000\n" },
        { { "-s", "0.001" }, 0, "translation 0.00600000 0.00300000 0.00050000\n" },
        { { "-s", "0.05" }, 0, "translation 0.3000000 0.1500000 0.0250000\n" },
        { { "-s", "0.5" }, 0, "translation 3.000000 1.500000 0.250000\n" },
        { { "-s", "9.99" }, 0, "translation 59.94000 29.97000 4.99500\n" },
        { { "-s", "10" }, 0, "translation 60.0000 30.0000 5.0000\n" },
        { { "-s", "0.0009" }, 2, "scale factor out of range (0.0009); range is 0.001 to 10.0" },
        { { "-s", "10.5" }, 2, "scale factor out of range (10.5); range is 0.001 to 10.0" },
        { { "-s", "nan" }, 2, "scale factor out of range (nan); range is 0.001 to 10.0" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.scale.empty() ? std::string( "no -s" ) : c.scale[1] );
        TEMP_DIR dir;
        dir.Copy( "tiny.emn", "tiny.emn" );
        dir.Copy( "tiny.emp", "tiny.emp" );

        std::vector<std::string> args = { "-f", "tiny.emn" };
        args.insert( args.end(), c.scale.begin(), c.scale.end() );
        const RUN run = Boardmesh( args, dir.path );

        EXPECT_EQ( run.status, c.status ) << run.err;

        if( c.status == 0 )
        {
            EXPECT_TRUE( Contains( ReadText( dir.path / "tiny.wrl" ), c.expect ) );
            EXPECT_TRUE( Contains( run.err, "Reading file: 'tiny.emn'\n" ) ) << run.err;
            EXPECT_TRUE( Contains( run.err, "Writing file: 'tiny.wrl'\n" ) ) << run.err;
        }
        else
        {
            EXPECT_TRUE( Contains( run.err, c.expect ) ) << run.err;
            EXPECT_FALSE( Contains( run.err, "Reading file" ) ) << run.err;
            EXPECT_EQ( dir.List(), ( std::vector<std::string>{ "tiny.emn", "tiny.emp" } ) );
        }
    }
}

TEST( BoardmeshRun, UnreadableBoardIsReportedAndWritesNothing )
{
    struct CASE
    {
        std::string              name;
        std::string              boardText; // empty: no board file at all
        std::vector<std::string> expect;
    };

    const CASE cases[] = {
        { "bad header", "HEADER\n",
          { "Failed to read IDF data: * ", "IDF3_BOARD::readBrdHeader(): invalid IDF file",
            "first line must be .HEADER" } },
        { "missing file", "",
          { "Failed to read IDF data: * ", "IDF3_BOARD::ReadFile(): \n* no such file: 'board.emn'" } },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        TEMP_DIR dir;

        if( !c.boardText.empty() )
            WriteText( dir.path / "board.emn", c.boardText );

        const std::vector<std::string> before = dir.List();
        const RUN run = Boardmesh( { "-f", "board.emn" }, dir.path );

        EXPECT_EQ( run.status, 1 );
        EXPECT_TRUE( Contains( run.err, "Reading file: 'board.emn'" ) ) << run.err;

        for( const std::string& part : c.expect )
            EXPECT_TRUE( Contains( run.err, part ) ) << part << "\n" << run.err;

        EXPECT_FALSE( Contains( run.err, "Writing file" ) );
        EXPECT_EQ( dir.List(), before );
    }
}

TEST( BoardmeshRun, UnwritableDirectoryStillBuildsTheSceneButFails )
{
    struct CASE
    {
        std::string board;
        std::string option;
        std::string message; // a message of the scene building that must still appear
    };

    const CASE cases[] = {
        { "tiny", "-m", "* OBJECTn0 = 'BLOCK_B1'" },
        { "tiny", "-m", "* U1 = component 'U1', geometry 'BLOCK', part 'B1'" },
        // The writer's own fault, not the unopened stream, is reported.
        { "scene", "-k", "Errors writing 3D vertices to OBJECTn3\nWrite3DVertices(): top <= bottom" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.board );
        TEMP_DIR dir;
        dir.Copy( c.board + ".emn", "ro/" + c.board + ".emn" );
        dir.Copy( c.board + ".emp", "ro/" + c.board + ".emp" );
        chmod( ( dir.path / "ro" ).c_str(), 0555 );

        RUN_OPTIONS asNobody;
        asNobody.user = RUN_AS::NOBODY;
        const RUN run = Boardmesh( { "-f", "ro/" + c.board + ".emn", c.option }, dir.path, asNobody );

        EXPECT_NE( run.status, 0 );
        EXPECT_TRUE( Contains( run.err, "Could not open file 'ro/" + c.board
                                                 + ".wrl': Permission denied\n" ) )
            << run.err;
        EXPECT_TRUE( Contains( run.err, c.message ) ) << run.err;
        EXPECT_EQ( dir.List( "ro" ),
                   ( std::vector<std::string>{ c.board + ".emn", c.board + ".emp" } ) );
    }
}

TEST( BoardmeshRun, ExistingOutputIsReplacedWhole )
{
    TEMP_DIR dir;
    dir.Copy( "tiny.emn", "tiny.emn" );
    dir.Copy( "tiny.emp", "tiny.emp" );

    // Longer than the scene: an in-place rewrite without truncation would leave a tail.
    const fs::path out = dir.path / "tiny.wrl";
    WriteText( out, std::string( 100000, 'x' ) );
    chmod( out.c_str(), 0640 );

    RUN run = Boardmesh( { "-f", "tiny.emn" }, dir.path );
    ASSERT_EQ( run.status, 0 ) << run.err;
    EXPECT_EQ( ReadText( out ), WithVersion( ReadText( FIXTURES / "tiny_compact.wrl.golden" ) ) );

    run = Boardmesh( { "-f", "tiny.emn", "-k" }, dir.path );
    ASSERT_EQ( run.status, 0 ) << run.err;
    EXPECT_EQ( ReadText( out ), WithVersion( ReadText( FIXTURES / "tiny_full.wrl.golden" ) ) );

    struct stat info;
    ASSERT_EQ( stat( out.c_str(), &info ), 0 );
    EXPECT_EQ( info.st_mode & 0777, 0640u ) << "the replaced file keeps its mode";
    EXPECT_EQ( dir.List(), ( std::vector<std::string>{ "tiny.emn", "tiny.emp", "tiny.wrl" } ) );
}

TEST( BoardmeshRun, OutputIsNamedAfterTheInputBesideIt )
{
    struct CASE
    {
        std::string typed;   // the -f argument, relative to the run's directory
        std::string board;   // where the board and its library are
        std::string written; // where the scene must appear
        std::string logged;  // the path in "Writing file", as typed with the scene's extension
    };

    const CASE cases[] = {
        { "boards/main.emn", "boards/main", "boards/main.wrl", "boards/main.wrl" },
        { "board", "board", "board.wrl", "board.wrl" },
        { "a.b.emn", "a.b", "a.b.wrl", "a.b.wrl" },
        { "./boards/../boards/x.emn", "boards/x", "boards/x.wrl", "./boards/../boards/x.wrl" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.typed );
        TEMP_DIR dir;
        dir.Copy( "tiny.emn", c.board + ".emn" );
        dir.Copy( "tiny.emp", c.board + ".emp" );

        const RUN run = Boardmesh( { "-f", c.typed }, dir.path );

        ASSERT_EQ( run.status, 0 ) << run.err;
        EXPECT_TRUE( Contains( run.err, "Reading file: '" + c.typed + "'\n" ) ) << run.err;
        EXPECT_TRUE( Contains( run.err, "Writing file: '" + c.logged + "'\n" ) ) << run.err;
        EXPECT_EQ( ReadText( dir.path / c.written ),
                   WithVersion( ReadText( FIXTURES / "tiny_compact.wrl.golden" ) ) );
    }
}

TEST( BoardmeshRun, FailedWriteLeavesTheTargetIntact )
{
    for( const bool existing : { true, false } )
    {
        SCOPED_TRACE( existing ? "replacing a file" : "new file" );
        TEMP_DIR dir;
        dir.Copy( "tiny.emn", "tiny.emn" );
        dir.Copy( "tiny.emp", "tiny.emp" );

        const std::string previous = "previous scene\n";

        if( existing )
            WriteText( dir.path / "tiny.wrl", previous );

        const std::vector<std::string> before = dir.List();

        // The scene is about 3.6 kB; writing stops after the first kilobyte.
        RUN_OPTIONS limited;
        limited.fileSizeLimit = 1024;
        const RUN run = Boardmesh( { "-f", "tiny.emn" }, dir.path, limited );

        EXPECT_NE( run.status, 0 );
        EXPECT_TRUE( Contains( run.err, "Could not write file 'tiny.wrl': File too large\n" ) ) << run.err;
        EXPECT_EQ( dir.List(), before ) << "no temporary file is left behind";

        if( existing )
        {
            EXPECT_EQ( ReadText( dir.path / "tiny.wrl" ), previous );
        }
    }
}

// --- the scene text ------------------------------------------------------------

TEST( BoardmeshScene, TinyBoardMatchesTheCheckedText )
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "-f", "tiny.emn" }, "tiny_compact.wrl.golden" },
        { { "-f", "tiny.emn", "-k" }, "tiny_full.wrl.golden" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.second );
        TEMP_DIR dir;
        dir.Copy( "tiny.emn", "tiny.emn" );
        dir.Copy( "tiny.emp", "tiny.emp" );

        const RUN run = Boardmesh( c.first, dir.path );
        ASSERT_EQ( run.status, 0 ) << run.err;
        EXPECT_EQ( ReadText( dir.path / "tiny.wrl" ), WithVersion( ReadText( FIXTURES / c.second ) ) );
    }
}

// The scene fixture, in file order of the solids: the board (40 x 30 x 1.6 with a
// 6 x 6 cut-out, a 3 mm board hole and a 4 mm hole of U1), J1 (an outline without
// loops: skipped), R1 and R2 (one outline, top rotated 90 and bottom rotated 30),
// U1 (missing from the library: the default star), Z1 (zero height), then the other
// outlines AEMPTY (no loops: skipped), OBOT (bottom) and OTOP (top).
class BoardmeshSceneReadBack : public ::testing::Test
{
protected:
    PROBE Convert( const std::vector<std::string>& aOptions, RUN* aRun = nullptr )
    {
        dir.Copy( "scene.emn", "scene.emn" );
        dir.Copy( "scene.emp", "scene.emp" );

        if( !boardText.empty() )
            WriteText( dir.path / "scene.emn", boardText );

        std::vector<std::string> args = { "-f", "scene.emn" };
        args.insert( args.end(), aOptions.begin(), aOptions.end() );
        const RUN run = Boardmesh( args, dir.path );
        EXPECT_EQ( run.status, 0 ) << run.err;

        if( aRun )
            *aRun = run;

        const PROBE probe = Probe( dir.path / "scene.wrl" );
        EXPECT_EQ( probe.status, 0 ) << probe.log;
        return probe;
    }

    // Placements shared by compact and full output.
    void ExpectCommonSolids( const PROBE& aProbe, const std::string& aMode )
    {
        SCOPED_TRACE( aMode );
        ASSERT_GE( aProbe.list.size(), 7u );

        const PROBE_SHAPE& board = aProbe.list[0];
        const double       area = 40.0 * 30.0 - 36.0 - PolygonArea( 1.5, 48 ) - PolygonArea( 2.0, 26 );
        EXPECT_NEAR( board.volume, area * 1.6, area * 1.6 * 0.001 );
        ExpectBox( board, { 0, 40, 0, 30, -0.8, 0.8 }, 1e-4, "board" );
        EXPECT_NEAR( board.colour[1], 0.82, 1e-3 );

        // R1: top, turned 90 degrees about its own origin, z offset 0.5, height 2.
        EXPECT_NEAR( aProbe.list[1].volume, 16.0, 1e-3 );
        ExpectBox( aProbe.list[1], PlacedBox( 10, 10, 90, false, 1.3, 3.3 ), 1e-4, "R1" );

        // R2: bottom, mirrored, hanging below the board.
        EXPECT_NEAR( aProbe.list[2].volume, 16.0, 1e-3 );
        ExpectBox( aProbe.list[2], PlacedBox( 30, 20, 30, true, -2.8, -0.8 ), 1e-4, "R2" );
        EXPECT_EQ( aProbe.list[1].colour[0], aProbe.list[2].colour[0] );

        // U1: the default star (ten triangles between radii 1.5 and 2.5), 5 mm high.
        const PROBE_SHAPE& star = aProbe.list[3];
        EXPECT_NEAR( star.volume, 10 * 0.5 * 1.5 * 2.5 * std::sin( M_PI / 5 ) * 5.0, 1e-3 );
        ExpectBox( star, { 20 - 2.5 * std::cos( M_PI / 10 ), 20 + 2.5 * std::cos( M_PI / 10 ),
                           22.5, 25 + 2.5 * std::sin( 3 * M_PI / 10 ), 0.8, 5.8 },
                   1e-4, "star" );

        // Other outlines are never mirrored; OBOT hangs below, OTOP stands on top.
        EXPECT_NEAR( aProbe.list[5].volume, 8.0, 1e-3 );
        ExpectBox( aProbe.list[5], { 20, 24, 2, 6, -1.3, -0.8 }, 1e-4, "OBOT" );
        EXPECT_NEAR( aProbe.list[6].volume, 16.0, 1e-3 );
        ExpectBox( aProbe.list[6], { 12, 16, 2, 6, 0.8, 1.8 }, 1e-4, "OTOP" );
    }

    // Coin finds every drawn part, the board and the other outlines by name,
    // beside aShapes shared shapes.
    void ExpectNames( const PROBE& aProbe, size_t aShapes )
    {
        const std::vector<std::string> parts = { "BOARD", "R1", "R2", "U1", "Z1", "OBOT", "OTOP" };
        size_t                         shapes = 0;

        for( const std::string& name : aProbe.names )
            shapes += name.rfind( "OBJECTn", 0 ) == 0;

        EXPECT_EQ( shapes, aShapes );

        for( const std::string& part : parts )
        {
            EXPECT_NE( std::find( aProbe.names.begin(), aProbe.names.end(), part ),
                       aProbe.names.end() )
                    << part;
        }

        // The table maps each name to what the file calls it.
        const std::string scene = ReadText( dir.path / "scene.wrl" );
        EXPECT_TRUE( Contains( scene, "\"R2 = component 'R2', geometry 'BOX', part 'A'\"\n" ) );
        EXPECT_TRUE( Contains( scene, "\"OBOT = other outline 'OBOT'\"\n" ) );
        EXPECT_TRUE( Contains( scene, "\"BOARD = board '" ) );
    }

    TEMP_DIR    dir;
    std::string boardText; // replaces the fixture's board when set
};

TEST_F( BoardmeshSceneReadBack, CompactOutputSharesShapes )
{
    RUN         run;
    const PROBE probe = Convert( {}, &run );

    EXPECT_EQ( probe.shapes, 7u );
    // the board, the five placements drawn, the two other outlines, and the
    // shapes of BOX_A, the star and FLAT_Z
    EXPECT_EQ( probe.defs, 10u );
    EXPECT_EQ( probe.uses, 1u ); // the second placement of BOX_A
    ExpectNames( probe, 3 );
    ExpectCommonSolids( probe, "compact" );

    // The zero-height outline becomes a red 5 mm block standing on the board.
    ASSERT_EQ( probe.list.size(), 7u );
    ExpectBox( probe.list[4], { 5, 7, 5, 6, 0.8, 5.8 }, 1e-4, "Z1" );
    EXPECT_EQ( probe.list[4].colour[0], 1.0 );

    // Loopless outlines are skipped by name; everything after them is drawn.
    EXPECT_TRUE( Contains( run.err, "Cannot draw outline 'EMPTY_E' of component 'J1'; skipping it" ) )
            << run.err;
    EXPECT_TRUE( Contains( run.err, "Cannot draw other outline 'AEMPTY'; skipping it" ) ) << run.err;
}

TEST_F( BoardmeshSceneReadBack, FullOutputHasNoSharingAndTheSameSolids )
{
    RUN         run;
    const PROBE probe = Convert( { "-k" }, &run );

    EXPECT_EQ( probe.shapes, 7u );
    EXPECT_EQ( probe.defs, 7u ); // named nodes only: nothing shared
    EXPECT_EQ( probe.uses, 0u );
    ExpectNames( probe, 0 );
    ExpectCommonSolids( probe, "full" );

    // The zero-height outline cannot be extruded: its block is empty but well formed.
    ASSERT_EQ( probe.list.size(), 7u );
    EXPECT_EQ( probe.list[4].tris, 0 );
    EXPECT_TRUE( Contains( run.err, "Errors writing 3D vertices to OBJECTn3\n"
                                    "Write3DVertices(): top <= bottom" ) )
            << run.err;
    EXPECT_TRUE( Contains( ReadText( dir.path / "scene.wrl" ),
                           "point [\n\n]\n}\ncoordIndex [\n\n]\n" ) );
    EXPECT_TRUE( Contains( run.err, "Cannot draw outline 'EMPTY_E' of component 'J1'; skipping it" ) );
}

TEST_F( BoardmeshSceneReadBack, ScaleTwoDoublesEveryLength )
{
    for( const bool compact : { true, false } )
    {
        SCOPED_TRACE( compact ? "compact" : "full" );
        std::vector<std::string> options;

        if( !compact )
            options.push_back( "-k" );

        const PROBE one = Convert( options );
        options.insert( options.end(), { "-s", "2" } );
        const PROBE two = Convert( options );

        ASSERT_EQ( one.list.size(), two.list.size() );

        for( size_t i = 0; i < one.list.size(); ++i )
        {
            SCOPED_TRACE( "shape " + std::to_string( i ) );
            ASSERT_EQ( one.list[i].hasBox, two.list[i].hasBox );
            EXPECT_NEAR( two.list[i].volume, 8.0 * one.list[i].volume,
                         1e-4 * std::fabs( one.list[i].volume ) + 1e-6 );

            for( int k = 0; k < 3 && one.list[i].hasBox; ++k )
            {
                EXPECT_NEAR( two.list[i].lo[k], 2.0 * one.list[i].lo[k], 1e-4 );
                EXPECT_NEAR( two.list[i].hi[k], 2.0 * one.list[i].hi[k], 1e-4 );
            }
        }
    }
}

TEST_F( BoardmeshSceneReadBack, SwitchesDropOutlines )
{
    struct CASE
    {
        std::string option;
        BOX         gone;    // the solid that must no longer be drawn
        std::string silent;  // a message that must no longer appear
    };

    const CASE cases[] = {
        // -z: the zero-height outline is not drawn at all, in either mode.
        { "-z", { 5, 7, 5, 6, 0.8, 5.8 }, "Errors writing 3D vertices" },
        // -d: the outline missing from the library is dropped instead of the star.
        { "-d", { 20 - 2.5 * std::cos( M_PI / 10 ), 20 + 2.5 * std::cos( M_PI / 10 ), 22.5,
                  25 + 2.5 * std::sin( 3 * M_PI / 10 ), 0.8, 5.8 },
          "Substituting default outline" },
    };

    for( const CASE& c : cases )
    {
        for( const bool compact : { true, false } )
        {
            SCOPED_TRACE( c.option + ( compact ? " compact" : " full" ) );
            std::vector<std::string> options = { c.option };

            if( !compact )
                options.push_back( "-k" );

            RUN         run;
            const PROBE probe = Convert( options, &run );

            EXPECT_EQ( probe.shapes, 6u );
            EXPECT_FALSE( Contains( run.err, c.silent ) ) << run.err;

            for( const PROBE_SHAPE& shape : probe.list )
            {
                const bool same = shape.hasBox && std::fabs( shape.lo[0] - c.gone.x0 ) < 1e-4
                                  && std::fabs( shape.hi[0] - c.gone.x1 ) < 1e-4
                                  && std::fabs( shape.lo[1] - c.gone.y0 ) < 1e-4
                                  && std::fabs( shape.hi[2] - c.gone.z1 ) < 1e-4;
                EXPECT_FALSE( same );
            }

            // The board, the BOX_A pair and the other outlines are all still there.
            ASSERT_EQ( probe.list.size(), 6u );
            ExpectBox( probe.list[2], PlacedBox( 30, 20, 30, true, -2.8, -0.8 ), 1e-4, "R2" );
            ExpectBox( probe.list[5], { 12, 16, 2, 6, 0.8, 1.8 }, 1e-4, "OTOP" );
        }
    }
}

// R2 marked UNPLACED: shown as any part by default, left out, or drawn half
// transparent in its outline's colour (in compact output as a shape of its own:
// the shared one carries R1's opaque material).
TEST_F( BoardmeshSceneReadBack, UnplacedPartsHiddenShownOrGhosted )
{
    boardText = ReadText( FIXTURES / "scene.emn" );
    const std::string placed = "30 20 0 30 BOTTOM PLACED";
    ASSERT_TRUE( Contains( boardText, placed ) );
    boardText.replace( boardText.find( placed ), placed.size(), "30 20 0 30 BOTTOM UNPLACED" );

    struct CASE
    {
        std::vector<std::string> options;
        size_t                   shapes;
        bool                     r2Drawn;
        double                   r2Alpha;
    };

    const CASE cases[] = {
        { {}, 7, true, 0.0 },
        { { "--unplaced", "show" }, 7, true, 0.0 },
        { { "--unplaced", "hide" }, 6, false, 0.0 },
        { { "--unplaced=ghost" }, 7, true, 0.5 },
    };

    for( const CASE& c : cases )
    {
        for( const bool compact : { true, false } )
        {
            std::vector<std::string> options = c.options;

            if( !compact )
                options.push_back( "-k" );

            SCOPED_TRACE( testing::PrintToString( options ) );
            const PROBE probe = Convert( options );
            ASSERT_EQ( probe.list.size(), c.shapes );

            const bool named = std::find( probe.names.begin(), probe.names.end(), "R2" )
                               != probe.names.end();
            EXPECT_EQ( named, c.r2Drawn );
            EXPECT_EQ( probe.list[1].transparency, 0.0 ); // R1, placed

            if( c.r2Drawn )
            {
                ExpectBox( probe.list[2], PlacedBox( 30, 20, 30, true, -2.8, -0.8 ), 1e-4, "R2" );
                EXPECT_NEAR( probe.list[2].transparency, c.r2Alpha, 1e-3 );

                for( int k = 0; k < 3; ++k )
                    EXPECT_EQ( probe.list[2].colour[k], probe.list[1].colour[k] );

                if( compact )
                {
                    EXPECT_EQ( probe.uses, c.r2Alpha > 0.0 ? 0u : 1u );
                }
            }
            else
            {
                // the star of U1 follows R1 directly
                EXPECT_NEAR( probe.list[2].hi[2], 5.8, 1e-4 );
            }
        }
    }

    const RUN refused = Boardmesh( { "-f", "scene.emn", "--unplaced", "faint" }, dir.path );
    EXPECT_EQ( refused.status, 2 );
    EXPECT_TRUE( Contains( refused.err, "unknown --unplaced mode 'faint'; use hide, show or ghost" ) )
            << refused.err;
}

// The table keeps the file's names as the file has them, inside a VRML string:
// a backslash escaped, UTF-8 kept, a byte that is no UTF-8 (the file promises
// UTF-8) replaced; the node's name is letters, digits and '_' only.
// A scene depends on its own options only: a run before it in the same process,
// with other switches, neither shifts its names nor hides or logs anything in it.
TEST( BoardmeshScene, EachSceneStartsAfresh )
{
    IDF3_BOARD board( IDF3::SIDE_ECAD );
    {
        wxLogNull quiet;
        ASSERT_TRUE( board.ReadFile( wxString::FromUTF8( ( FIXTURES / "scene.emn" ).c_str() ),
                                     false ) );
    }
    board.SetUserScale( 1.0 );
    board.SetUserPrecision( PrecisionForScale( 1.0 ) );

    struct SCENE
    {
        std::string text;
        std::string log;
    };

    auto write = [&]( const SCENE_OPTIONS& aOptions ) {
        std::ostringstream text;
        VRML_REPORT        report;
        EXPECT_TRUE( WriteScene( board, text, aOptions, report ) );
        std::string said;

        for( const std::string& line : report.messages )
            said += line + "\n";

        return SCENE{ text.str(), said };
    };

    SCENE_OPTIONS mapped;
    mapped.hideZeroHeight = true;
    mapped.showObjectMapping = true;

    const SCENE first = write( SCENE_OPTIONS() );
    const SCENE second = write( mapped );
    const SCENE third = write( SCENE_OPTIONS() );

    EXPECT_EQ( third.text, first.text );
    EXPECT_TRUE( Contains( first.text, "DEF OBJECTn1 " ) ); // the first drawn: BOX_A
    EXPECT_TRUE( Contains( first.text, "DEF Z1 " ) );
    EXPECT_FALSE( Contains( first.log + third.log, "* OBJECTn" ) );

    // The switched run numbers its shapes from 0 too and leaves the flat Z1 out.
    EXPECT_TRUE( Contains( second.log, "* OBJECTn0 = 'EMPTY_E'" ) ) << second.log;
    EXPECT_TRUE( Contains( second.log, "* OBJECTn1 = 'BOX_A'" ) ) << second.log;
    EXPECT_TRUE( Contains( second.text, "DEF OBJECTn1 " ) );
    EXPECT_FALSE( Contains( second.text, "DEF Z1 " ) );
}

// What the VRML writer and the shared scene both find (a part skipped, the
// board refused) is said once in a run whatever the order of its outputs; the
// -m mapping, the VRML writer's own, still comes.
TEST( BoardmeshRun, WhatEveryOutputFindsIsSaidOnce )
{
    const std::string covered =
            ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\ncover MM\n.END_HEADER\n"
            ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 10 0 0\n0 10 10 0\n0 0 10 0\n0 0 0 0\n"
            ".END_BOARD_OUTLINE\n.DRILLED_HOLES\n30 5 5 NPTH BOARD MTG UNOWNED\n.END_DRILLED_HOLES\n";

    struct CASE
    {
        const char*              board; // a fixture's name, or empty: the covered board
        std::vector<std::string> outputs;
        int                      status;
        std::vector<std::string> once;
    };

    const std::vector<std::string> skips = {
        "Cannot draw outline 'EMPTY_E' of component 'J1'; skipping it",
        "Cannot draw other outline 'AEMPTY'; skipping it"
    };
    const std::string refusal = "Cannot draw the hole of diameter 30 at (5, 5) in the board: it "
                                "covers the whole board; no board solid is written";

    const CASE cases[] = {
        { "scene", { "a.wrl", "a.glb" }, 0, skips },
        { "scene", { "a.step", "a.wrl" }, 0, skips },
        { "scene", { "a.wrl", "a.stl", "a.gltf" }, 0, skips },
        { "", { "a.wrl", "a.glb" }, 1, { refusal } },
        { "", { "a.glb", "a.wrl" }, 1, { refusal } },
    };

    for( const CASE& c : cases )
    {
        TEMP_DIR dir;
        const std::string board = *c.board ? c.board : "cover";

        if( *c.board )
        {
            dir.Copy( board + ".emn", board + ".emn" );
            dir.Copy( board + ".emp", board + ".emp" );
        }
        else
        {
            WriteText( dir.path / "cover.emn", covered );
            WriteText( dir.path / "cover.emp", ".HEADER\nLIBRARY_FILE 3.0 \"test\" "
                                               "2024/01/01.12:00:00 1\n.END_HEADER\n" );
        }

        std::vector<std::string> args = { "-f", board + ".emn", "-m" };

        for( const std::string& output : c.outputs )
        {
            args.push_back( "-o" );
            args.push_back( output );
        }

        const RUN run = Boardmesh( args, dir.path );
        SCOPED_TRACE( board + " " + c.outputs.front() + " first" );
        EXPECT_EQ( run.status, c.status ) << run.err;

        for( const std::string& text : c.once )
            EXPECT_EQ( CountOf( run.err, text ), 1u ) << run.err;

        // a refused board names nothing
        EXPECT_EQ( CountOf( run.err, "* BOARD = board '" ), c.status == 0 ? 1u : 0u ) << run.err;
    }
}

// -z reaches every output of a run, not the scene alone: the flat Z1 is drawn
// without it and left out with it, by name in each file.
TEST( BoardmeshRun, FlatOutlinesHiddenInEveryOutput )
{
    const std::vector<std::string> outputs = { "scene.wrl", "scene.glb", "scene.gltf", "scene.step" };

    for( const bool hide : { false, true } )
    {
        SCOPED_TRACE( hide ? "-z" : "without -z" );
        TEMP_DIR dir;
        dir.Copy( "scene.emn", "scene.emn" );
        dir.Copy( "scene.emp", "scene.emp" );

        std::vector<std::string> args = { "-f", "scene.emn" };

        if( hide )
            args.push_back( "-z" );

        for( const std::string& output : outputs )
        {
            args.push_back( "-o" );
            args.push_back( output );
        }

        const RUN run = Boardmesh( args, dir.path );
        ASSERT_EQ( run.status, 0 ) << run.err;

        for( const std::string& output : outputs )
        {
            const std::string text = ReadText( dir.path / output );
            EXPECT_TRUE( Contains( text, "OTOP" ) ) << output; // drawn either way
            EXPECT_EQ( Contains( text, "Z1" ), !hide ) << output;
        }
    }
}

// The flat forms write one face at the top height, its triangles turned to be
// seen from above or from below; the prism needs a top above its bottom.
TEST( BoardmeshScene, FlatFacesLookUpOrDown )
{
    struct CASE
    {
        SOLID_FORM form;
        double     turn; // sign of every triangle's area seen from above
    };

    for( const CASE& c : { CASE{ SOLID_FORM::FACE_UP, 1.0 }, CASE{ SOLID_FORM::FACE_DOWN, -1.0 } } )
    {
        SCOPED_TRACE( c.turn );
        PLANAR_LAYER layer;
        const int  contour = layer.CreateContour();

        for( const auto& xy : { std::make_pair( 0, 0 ), { 3, 0 }, { 3, 2 }, { 0, 2 } } )
            ASSERT_TRUE( layer.AddVertex( contour, xy.first, xy.second ) );

        ASSERT_TRUE( layer.Tesselate() ) << layer.GetErrorText();

        VRML_SHAPE_REF     shape;
        std::ostringstream text;
        ASSERT_TRUE( WriteTriangles( text, &shape, &layer, c.form, 1.5, 1.5, 4,
                                     SCENE_OUTPUT::FULL ) );

        const std::string scene = text.str();
        const size_t      points = scene.find( "point [\n" ) + 8;
        const size_t      indices = scene.find( "coordIndex [\n" ) + 13;
        const auto        xyz = mesh_check::detail::Tokens(
                scene.substr( points, scene.find( ']', points ) - points ) );
        const auto index = mesh_check::detail::Tokens(
                scene.substr( indices, scene.find( ']', indices ) - indices ) );
        ASSERT_EQ( xyz.size(), 12u ) << scene;
        ASSERT_EQ( index.size(), 8u ) << scene;

        for( size_t k = 2; k < xyz.size(); k += 3 )
            EXPECT_EQ( std::stod( xyz[k] ), 1.5 );

        for( size_t t = 0; t < index.size(); t += 4 )
        {
            auto at = [&]( size_t aCorner, int aAxis ) {
                return std::stod( xyz.at( 3 * std::stoul( index[t + aCorner] ) + aAxis ) );
            };
            const double area = ( at( 1, 0 ) - at( 0, 0 ) ) * ( at( 2, 1 ) - at( 0, 1 ) )
                                - ( at( 1, 1 ) - at( 0, 1 ) ) * ( at( 2, 0 ) - at( 0, 0 ) );
            EXPECT_EQ( area * c.turn, 6.0 ) << "triangle " << t / 4;
            EXPECT_EQ( index[t + 3], "-1" );
        }
    }

    PLANAR_LAYER layer;
    ASSERT_TRUE( layer.AddCircle( 0, 0, 1 ) );
    ASSERT_TRUE( layer.Tesselate() );
    VRML_SHAPE_REF     shape;
    std::ostringstream text;
    wxLogNull          quiet;
    EXPECT_FALSE( WriteTriangles( text, &shape, &layer, SOLID_FORM::PRISM, 1.5, 1.5, 4,
                                  SCENE_OUTPUT::FULL ) );
}

TEST( BoardmeshScene, NameTableQuotesTheFileNames )
{
    TEMP_DIR    dir;
    std::string board = ReadText( FIXTURES / "tiny.emn" );
    std::string library = ReadText( FIXTURES / "tiny.emp" );
    const std::string placed = "BLOCK B1 U1\n";
    const std::string outline = "BLOCK B1 MM 2\n";
    ASSERT_TRUE( Contains( board, placed ) && Contains( library, outline ) );
    board.replace( board.find( placed ), placed.size(), "BLOCK \"B\xe9\" \"\xce\xa9 \\1\"\n" );
    library.replace( library.find( outline ), outline.size(), "BLOCK \"B\xe9\" MM 2\n" );
    WriteText( dir.path / "t.emn", board );
    WriteText( dir.path / "t.emp", library );

    const RUN run = Boardmesh( { "-f", "t.emn" }, dir.path );
    ASSERT_EQ( run.status, 0 ) << run.err;
    const std::string scene = ReadText( dir.path / "t.wrl" );
    EXPECT_TRUE( Contains( scene, "DEF ____1 Transform {\n" ) );
    EXPECT_TRUE( Contains( scene, "\"____1 = component '\xce\xa9 \\\\1', geometry 'BLOCK', part 'B?'\"\n" ) )
            << scene.substr( scene.rfind( "WorldInfo" ) );

    const PROBE probe = Probe( dir.path / "t.wrl" );
    EXPECT_EQ( probe.status, 0 ) << probe.log;
}

// Whatever the board's size and place, the scene opens looking at all of it:
// the viewpoints stand over the middle of the board, far enough for its larger
// side to fit the 45-degree view, above, below and at an angle.
// Every solid of the scene, tall parts on either side included, lies inside
// each viewpoint's field of view (45 degrees), in front of it: no view opens
// inside a part. Measured on the solids as an independent reader places them.
TEST( BoardmeshScene, ViewpointsFrameEverySolid )
{
    struct CASE
    {
        const char* what;
        std::string scale;
        double      boxHeight; // of outline BOX_A, placed on both sides
    };

    for( const CASE& c : { CASE{ "as drawn", "1", 2.0 }, CASE{ "tall parts", "1", 80.0 },
                           CASE{ "tall parts, scaled", "0.01", 80.0 } } )
    {
        SCOPED_TRACE( c.what );
        TEMP_DIR dir;
        dir.Copy( "scene.emn", "scene.emn" );
        std::string library = ReadText( FIXTURES / "scene.emp" );
        const std::string box = "BOX A MM 2\n";
        ASSERT_NE( library.find( box ), std::string::npos );
        library.replace( library.find( box ), box.size(),
                         "BOX A MM " + std::to_string( c.boxHeight ) + "\n" );
        WriteText( dir.path / "scene.emp", library );

        const RUN run = Boardmesh( { "-f", "scene.emn", "-s", c.scale }, dir.path );
        ASSERT_EQ( run.status, 0 ) << run.err;

        const std::string scene = ReadText( dir.path / "scene.wrl" );
        std::vector<std::array<double, 3>> positions;
        std::vector<std::string>           descriptions;

        for( size_t at = scene.find( "Viewpoint {" ); at != std::string::npos;
             at = scene.find( "Viewpoint {", at + 1 ) )
        {
            const size_t d = scene.find( "description \"", at ) + 13;
            descriptions.push_back( scene.substr( d, scene.find( '"', d ) - d ) );
            std::istringstream in( scene.substr( scene.find( "position ", at ) + 9 ) );
            std::array<double, 3> p;
            in >> p[0] >> p[1] >> p[2];
            positions.push_back( p );
        }

        ASSERT_EQ( descriptions,
                   ( std::vector<std::string>{ "at an angle", "from above", "from below" } ) );
        EXPECT_TRUE( Contains( scene, "orientation 1 0 0 0.785398\n" ) );

        const PROBE probe = Probe( dir.path / "scene.wrl" );
        ASSERT_EQ( probe.status, 0 ) << probe.log;
        ASSERT_GT( probe.list.size(), 5u );

        // Each view's forward, right and up directions: down at 45 degrees towards
        // +y, straight down, straight up (turned half about y).
        const std::array<double, 3> axes[3][3] = {
            { { 0.0, M_SQRT1_2, -M_SQRT1_2 }, { 1.0, 0.0, 0.0 }, { 0.0, M_SQRT1_2, M_SQRT1_2 } },
            { { 0.0, 0.0, -1.0 }, { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 } },
            { { 0.0, 0.0, 1.0 }, { -1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 } },
        };
        const double edge = std::tan( M_PI / 8.0 ); // half the 45 degree field of view

        for( size_t v = 0; v < 3; ++v )
        {
            SCOPED_TRACE( descriptions[v] );

            for( const PROBE_SHAPE& shape : probe.list )
            {
                ASSERT_TRUE( shape.hasBox );

                for( int corner = 0; corner < 8; ++corner )
                {
                    const double p[3] = { corner & 1 ? shape.hi[0] : shape.lo[0],
                                          corner & 2 ? shape.hi[1] : shape.lo[1],
                                          corner & 4 ? shape.hi[2] : shape.lo[2] };
                    double       view[3] = { 0.0, 0.0, 0.0 }; // forward, right, up

                    for( int a = 0; a < 3; ++a )
                    {
                        for( int k = 0; k < 3; ++k )
                            view[a] += ( p[k] - positions[v][k] ) * axes[v][a][k];
                    }

                    // in front, and inside the square view
                    ASSERT_GT( view[0], 0.0 );
                    EXPECT_LT( std::fabs( view[1] ) / view[0], edge )
                            << "corner " << p[0] << " " << p[1] << " " << p[2];
                    EXPECT_LT( std::fabs( view[2] ) / view[0], edge )
                            << "corner " << p[0] << " " << p[1] << " " << p[2];
                }
            }
        }
    }
}

// The example shipped for users must keep converting into a sound scene.
TEST( BoardmeshScene, ExampleBoardConverts )
{
    const fs::path examples = fs::path( IDF_FIXTURES ).parent_path().parent_path() / "examples";
    TEMP_DIR       dir;
    fs::copy_file( examples / "sensor_board.emn", dir.path / "sensor_board.emn" );
    fs::copy_file( examples / "sensor_board.emp", dir.path / "sensor_board.emp" );

    const RUN run = Boardmesh( { "-f", "sensor_board.emn" }, dir.path );
    ASSERT_EQ( run.status, 0 ) << run.err;
    EXPECT_FALSE( Contains( run.err, "Errors writing" ) ) << run.err;
    EXPECT_FALSE( Contains( run.err, "Cannot draw" ) ) << run.err;

    const PROBE probe = Probe( dir.path / "sensor_board.wrl" );
    ASSERT_EQ( probe.status, 0 ) << probe.log;
    EXPECT_EQ( probe.shapes, 10u ); // board, seven components, two other outlines
    EXPECT_EQ( probe.uses, 1u );    // C2 reuses the shape of C1

    for( const PROBE_SHAPE& shape : probe.list )
        EXPECT_GT( shape.volume, 0.0 );
}

// --- scene builder parts, in-process ---------------------------------------------

// An outline's colour comes from its key alone: the same whatever order the
// outlines are met in, spread in hue and lightness, away from the board's green.
TEST( SceneColours, FromTheKeyStableAndDistinct )
{
    // The example board's outline keys and other outlines first.
    std::vector<std::string> keys = { "SOIC8_LM358", "C0805_100nF", "HDR1X4_PINHDR", "ELCAP_47uF",
                                      "LED_RED", "HEATSINK", "LABEL_BOT" };
    const size_t example = keys.size();

    // Names like a real board's 94 outlines.
    for( const char* family : { "C0402_", "C0603_", "R0402_", "R0603_", "SOT23_", "QFN32_" } )
    {
        for( int i = 1; i <= 15; ++i )
            keys.push_back( family + std::to_string( i * 47 ) );
    }

    // Each key the first of a scene of its own, where no other colour moves it.
    std::map<std::string, EXPORT_COLOUR> forward, backward;

    for( const std::string& key : keys )
        forward[key] = EXPORT_COLOURS().Of( key );

    for( auto it = keys.rbegin(); it != keys.rend(); ++it )
        backward[*it] = EXPORT_COLOURS().Of( *it );

    auto distance = []( const double* aA, const double* aB ) {
        return std::sqrt( ( aA[0] - aB[0] ) * ( aA[0] - aB[0] ) + ( aA[1] - aB[1] ) * ( aA[1] - aB[1] )
                          + ( aA[2] - aB[2] ) * ( aA[2] - aB[2] ) );
    };

    const double* board = GetColourRow( COLOUR_BOARD ).diffuse;
    const double* red = GetColourRow( COLOUR_DEFAULT ).diffuse;
    std::set<int> hues, lightness;
    size_t        close = 0;

    for( size_t i = 0; i < keys.size(); ++i )
    {
        SCOPED_TRACE( keys[i] );
        const EXPORT_COLOUR* a = &forward.at( keys[i] );

        double own[3];
        KeyColour( keys[i], own );

        for( int k = 0; k < 3; ++k )
        {
            EXPECT_EQ( a->rgb[k], own[k] );
            EXPECT_EQ( a->rgb[k], backward.at( keys[i] ).rgb[k] );
            EXPECT_GE( a->rgb[k], 0.0 );
            EXPECT_LE( a->rgb[k], 1.0 );
        }

        EXPECT_GT( distance( a->rgb, board ), 0.25 );
        EXPECT_GT( distance( a->rgb, red ), 0.15 );

        const double hi = std::max( { a->rgb[0], a->rgb[1], a->rgb[2] } );
        const double lo = std::min( { a->rgb[0], a->rgb[1], a->rgb[2] } );
        lightness.insert( static_cast<int>( std::lround( ( hi + lo ) * 10.0 ) ) );
        hues.insert( static_cast<int>( std::atan2( std::sqrt( 3.0 ) * ( a->rgb[1] - a->rgb[2] ),
                                                   2 * a->rgb[0] - a->rgb[1] - a->rgb[2] )
                                       * 4.0 / M_PI + 4.0 ) );

        for( size_t j = 0; j < i; ++j )
            close += distance( a->rgb, forward.at( keys[j] ).rgb ) < 0.03;
    }

    // Among a hundred keys a few pairs may come near, not dozens as with a
    // cycle of five.
    EXPECT_LE( close, 5u );

    // One scene's palette moves a colour that comes too near another: every
    // outline of the example board, and of a board of a hundred, is told
    // apart at a glance; asked again, a key keeps its colour.
    for( const size_t count : { example, keys.size() } )
    {
        SCENE_PALETTE palette;

        for( size_t i = 0; i < count; ++i )
            palette.ColourOf( keys[i] );

        double nearest = 3.0;

        for( size_t i = 0; i < count; ++i )
        {
            EXPECT_EQ( &palette.ColourOf( keys[i] ), &palette.ColourOf( keys[i] ) );

            for( size_t j = 0; j < i; ++j )
                nearest = std::min( nearest, distance( palette.ColourOf( keys[i] ).data(),
                                                       palette.ColourOf( keys[j] ).data() ) );
        }

        // A hundred colours cannot all keep the full distance in the colours
        // used; they still keep more than the nearest pair of plain key colours.
        EXPECT_GT( nearest, count == example ? SCENE_PALETTE::MIN_DISTANCE : 0.06 )
                << count << " keys";
    }

    // The first key of a scene takes its own colour.
    SCENE_PALETTE palette;
    double        own[3];
    KeyColour( keys[0], own );
    EXPECT_EQ( palette.ColourOf( keys[0] )[0], own[0] );
    EXPECT_GE( hues.size(), 7u );      // of the eight 45-degree sectors
    EXPECT_GE( lightness.size(), 4u );

    // The default outline stays red and takes no colour of its own.
    EXPORT_COLOURS colours;
    const EXPORT_COLOUR missing = colours.Of( "NOGEOM_NOPART" );
    EXPECT_EQ( std::vector<double>( missing.rgb, missing.rgb + 3 ),
               std::vector<double>( red, red + 3 ) );

    // Users' scenes keep their colours from one version to the next: the
    // colour of one key, as the scene writes it.
    double rgb[3];
    KeyColour( "C0805_100nF", rgb );
    std::ostringstream written;
    written << std::fixed << std::setprecision( 3 ) << rgb[0] << " " << rgb[1] << " " << rgb[2];
    EXPECT_EQ( written.str(), "0.922 0.499 0.916" );
}

// Names are legal VRML identifiers (letters, digits, '_'; no leading digit; no
// keyword), unique over the file however alike the designators are.
TEST( SceneNames, LegalAndUniqueForAnyDesignator )
{
    struct CASE
    {
        std::string designator;
        std::string name;
    };

    const CASE cases[] = {
        { "U12", "U12" },
        { "R 1", "R_1" },            // a space
        { "J\"2\"", "J_2_" },        // quotes
        { "1A", "_1A" },             // a leading digit
        { "U12", "U12_2" },          // a repeat
        { "U12", "U12_3" },
        { "R_1", "R_1_2" },          // alike once the space is replaced
        { "", "_" },
        { "TO", "_TO" },             // a keyword of the file format
        { "nan", "_nan" },           // words a number reader takes
        { "\xce\xa9" "1", "__1" },  // bytes beyond ASCII
        { "-5", "_5" },
        { "a.b{c}#d", "a_b_c__d" },  // characters of the syntax
        { "OBJECTn3", "_OBJECTn3" }, // a shape's name
        { "OBJECTnX", "OBJECTnX" },
    };

    SCENE_NAMES           names;
    std::set<std::string> seen;

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.designator );
        const std::string name = names.Claim( c.designator, "component '" + c.designator + "'" );
        EXPECT_EQ( name, c.name );
        EXPECT_TRUE( seen.insert( name ).second );
        ASSERT_FALSE( name.empty() );
        EXPECT_FALSE( std::isdigit( static_cast<unsigned char>( name[0] ) ) );

        for( char ch : name )
            EXPECT_TRUE( std::isalnum( static_cast<unsigned char>( ch ) ) || ch == '_' ) << name;
    }

    ASSERT_EQ( names.Rows().size(), std::size( cases ) );
    EXPECT_EQ( names.Rows()[1].meaning, "component 'R 1'" );
}

// Every vertex PopulateVRML makes, mapped back through the inverse placement, must lie
// on the source outline: a D shape (a line and a counter-clockwise half circle) and a
// full circle. A wrong mirror of the arc's start angle puts the arc on the wrong side.
TEST( ScenePopulate, PlacedVerticesLieOnTheSourceOutline )
{
    IDF_OUTLINE dShape;
    ASSERT_TRUE( dShape.push( std::make_unique<IDF_EDGE>( IDF_COORD( 0, 0 ), IDF_COORD( 2, 0 ) ) ) );
    ASSERT_TRUE( dShape.push(
            std::make_unique<IDF_EDGE>( IDF_COORD( 2, 0 ), IDF_COORD( 0, 0 ), 180, false ) ) );

    IDF_OUTLINE circle;
    ASSERT_TRUE( circle.push(
            std::make_unique<IDF_EDGE>( IDF_COORD( 3, 1 ), IDF_COORD( 4, 1 ), 360, false ) ) );

    const auto onDShape = []( double aX, double aY ) {
        const bool onLine = std::fabs( aY ) < 1e-9 && aX > -1e-9 && aX < 2 + 1e-9;
        const bool onArc = std::fabs( std::hypot( aX - 1, aY ) - 1 ) < 1e-9 && aY > -1e-9;
        return onLine || onArc;
    };
    const auto onCircle = []( double aX, double aY ) {
        return std::fabs( std::hypot( aX - 3, aY - 1 ) - 1 ) < 1e-9;
    };

    struct CASE
    {
        bool   bottom;
        double angle;
    };

    const CASE cases[] = { { false, 0 }, { false, 30 }, { true, 0 }, { true, 30 }, { true, -135 } };
    const double scale = 2.0, dX = 5.0, dY = 7.0;

    for( const auto& outline : { std::make_pair( &dShape, std::function<bool( double, double )>( onDShape ) ),
                                 std::make_pair( &circle, std::function<bool( double, double )>( onCircle ) ) } )
    {
        for( const CASE& c : cases )
        {
            SCOPED_TRACE( std::string( outline.first == &dShape ? "D shape" : "circle" )
                          + ( c.bottom ? " bottom " : " top " ) + std::to_string( c.angle ) );
            PLANAR_LAYER layer;
            ASSERT_TRUE( PopulateVRML( layer, *outline.first,
                                       c.bottom ? BOARD_SIDE::BOTTOM : BOARD_SIDE::TOP, scale, dX,
                                       dY, c.angle ) );
            ASSERT_GT( layer.VertexCount(), 8u );

            const double r = ( c.bottom ? c.angle : -c.angle ) * M_PI / 180.0; // inverse turn
            double       highest = -1.0;

            for( size_t i = 0; i < layer.VertexCount(); ++i )
            {
                const LAYER_VERTEX* v = layer.GetVertexByIndex( static_cast<int>( i ) );
                ASSERT_NE( v, nullptr );
                const double tx = v->x - dX * scale;
                const double ty = v->y - dY * scale;
                double       x = ( tx * std::cos( r ) - ty * std::sin( r ) ) / scale;
                const double y = ( ty * std::cos( r ) + tx * std::sin( r ) ) / scale;

                if( c.bottom )
                    x = -x;

                EXPECT_TRUE( outline.second( x, y ) ) << "vertex " << i << " at " << x << ", " << y;
                highest = std::max( highest, y );
            }

            // The arc is really drawn, not just its chord.
            EXPECT_GT( highest, outline.first == &dShape ? 0.95 : 1.99 );
        }
    }
}

// --- boards found by fuzzing the whole conversion ---------------------------------

// Inputs in the fuzz target's layout (board, optionally a NUL and the library), its
// options taken from the input length as there: bit 0 full output, bit 1 no default
// outlines, bit 2 hide zero-height outlines, bit 3 mapping, length / 16 the scale.
TEST( BoardmeshFuzzRegressions, EachBoardConvertsInBoundedTime )
{
    struct CASE
    {
        const char* file;
        size_t      maxBytes; // the scene stays this small
    };

    // Before the fixes: a slight arc of a huge radius drew 72 MB of vertices a
    // fraction of a micrometre apart; an outline of a million arc vertices crossed
    // itself for minutes; one of 15,708 vertices crossed itself a hundred thousand
    // times, drawn for each of its placements.
    const CASE cases[] = {
        { "slight_arc_huge_radius.fuzz", 1000000 },
        { "huge_arc_crossing.fuzz", 1000000 },
        { "tangled_outline.fuzz", 1000000 },
        // slight arcs of huge radii inserted point after point flipped for minutes
        { "slight_arcs_in_a_row.fuzz", 20000000 },
    };

    const fs::path dir = FIXTURES / "fuzz";
    size_t         listed = 0;

    for( const auto& entry : fs::directory_iterator( dir ) )
        listed += entry.path().extension() == ".fuzz";

    EXPECT_EQ( listed, std::size( cases ) ) << "a finding has no expected outcome";

    const double scales[] = { 1.0, 0.001, 0.05, 0.5, 10.0 };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.file );
        const std::string data = ReadText( dir / c.file );
        ASSERT_FALSE( data.empty() );

        TEMP_DIR     scratch;
        const size_t nul = data.find( '\0' );
        WriteText( scratch.path / "case.emn", data.substr( 0, nul ) );

        if( nul != std::string::npos )
            WriteText( scratch.path / "case.emp", data.substr( nul + 1 ) );

        const size_t  n = data.size();
        SCENE_OPTIONS options;
        options.output = ( n & 1 ) ? SCENE_OUTPUT::FULL : SCENE_OUTPUT::COMPACT;
        options.hideZeroHeight = ( n & 4 ) != 0;
        options.showObjectMapping = ( n & 8 ) != 0;
        const double scale = scales[( n >> 4 ) % 5];

        wxLogNull                 quiet;
        std::ostringstream        scene;
        const auto                start = std::chrono::steady_clock::now();
        IDF3_BOARD                board( IDF3::SIDE_ECAD );
        ASSERT_TRUE( board.ReadFile( wxString::FromUTF8( ( scratch.path / "case.emn" ).c_str() ),
                                     ( n & 2 ) != 0 ) );
        board.SetUserScale( scale );
        board.SetUserPrecision( PrecisionForScale( scale ) );

        // Whether the board can be drawn is the finding's own; what is written must hold.
        static_cast<void>( WriteScene( board, scene, options ) );

        const double seconds =
                std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
        EXPECT_LT( seconds, 60.0 );
        EXPECT_LT( scene.str().size(), c.maxBytes );
        EXPECT_EQ( scene.str().find( "nan" ), std::string::npos );

        // What is drawn is closed, as everywhere else.
        const mesh_check::REPORT report =
                mesh_check::Check( scene.str(), std::max( 4, PrecisionForScale( scale ) ) );
        EXPECT_TRUE( report.Clean() ) << report;
    }
}
