// Every scene the project can make from its example, its fixtures and the
// third-party boards is a set of closed solids at every allowed scale, in both
// output modes, judged on the numbers as written (mesh_check.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <wx/log.h>

#include "idf_parser.h"
#include "mesh_check.h"
#include "vrml_board.h"
#include "vrml_scene.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace
{

#if defined( __SANITIZE_ADDRESS__ )
constexpr bool SANITIZED = true;
#elif defined( __has_feature )
#if __has_feature( address_sanitizer )
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

enum class SOURCE
{
    PROJECT, // below the project root
    CORPUS   // below the third-party corpus
};

struct BOARD_FILE
{
    const char* name;
    SOURCE      source;
    const char* board;   // relative to its source
    const char* library; // staged under the board's name when set
    bool        large;   // too slow for every scale in the sanitizer build
};

const BOARD_FILE BOARDS[] = {
    { "example", SOURCE::PROJECT, "examples/sensor_board.emn", nullptr, false },
    { "tiny", SOURCE::PROJECT, "tests/fixtures/boardmesh/tiny.emn", nullptr, false },
    { "scene", SOURCE::PROJECT, "tests/fixtures/boardmesh/scene.emn", nullptr, false },
    { "parser_full", SOURCE::PROJECT, "tests/fixtures/parser/full.emn", nullptr, false },
    { "parser_min", SOURCE::PROJECT, "tests/fixtures/parser/min.emn", nullptr, false },
    { "parser_thou", SOURCE::PROJECT, "tests/fixtures/parser/thou.emn", nullptr, false },
    { "parser_v2", SOURCE::PROJECT, "tests/fixtures/parser/v2.emn", nullptr, false },
    { "parallella_gen0", SOURCE::CORPUS, "idf/allegro163-parallella-gen0/parallella_gen0.emn",
      nullptr, true },
    { "parallella_gen1", SOURCE::CORPUS, "idf/allegro163-parallella-gen1/parallella_gen1.emn",
      nullptr, true },
    { "beaglebone", SOURCE::CORPUS, "idf/allegro165-beaglebone/beaglebone.emn", nullptr, true },
    { "icepak_a1", SOURCE::CORPUS, "idf/apd152-icepak-a1/A1.bdf", "idf/apd152-icepak-a1/A1.ldf",
      true },
    { "icepak_a1_lf", SOURCE::CORPUS, "idf/apd152-icepak-a1-lf/A1.bdf",
      "idf/apd152-icepak-a1-lf/A1.ldf", true },
    { "cr8000_ain", SOURCE::CORPUS, "idf/cr8000-ain/ain.emn", nullptr, true },
    { "mgc86_smtflasher", SOURCE::CORPUS, "idf/mgc86-smtflasher-idf2/mech.brd",
      "idf/mgc86-smtflasher-idf2/mech.lib", false },
    { "pads95_esp", SOURCE::CORPUS, "idf/pads95-esp/esp.emn", nullptr, true },
    { "spec_idf3_sample", SOURCE::CORPUS, "idf/spec-idf3-sample/board.emn",
      "idf/spec-idf3-sample/library.emp", false },
    { "zuken_visula", SOURCE::CORPUS, "idf/zuken-visula-brd1/brd_board.emn", nullptr, false },
};

// Test names and failures show the board's name.
void PrintTo( const BOARD_FILE& aBoard, std::ostream* aOut )
{
    *aOut << aBoard.name;
}

const fs::path PROJECT_ROOT = fs::path( IDF_FIXTURES ).parent_path().parent_path();
const fs::path CORPUS_ROOT = fs::path( IDF_CORPUS );

std::string Slurp( const fs::path& aPath )
{
    std::ifstream      in( aPath, std::ios::binary );
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Watertight : public ::testing::TestWithParam<BOARD_FILE>
{
protected:

    // The board's path, its library staged beside it under its name when that differs.
    fs::path Stage( const BOARD_FILE& aBoard )
    {
        const fs::path root = aBoard.source == SOURCE::PROJECT ? PROJECT_ROOT : CORPUS_ROOT;
        const fs::path board = root / aBoard.board;

        if( !aBoard.library )
            return board;

        scratch = std::make_unique<SCRATCH_DIR>();
        const fs::path staged = scratch->path / board.filename();
        fs::copy_file( board, staged, fs::copy_options::overwrite_existing );
        std::ofstream( fs::path( staged ).replace_extension( "emp" ), std::ios::binary )
                << Slurp( root / aBoard.library );
        return staged;
    }

    std::unique_ptr<SCRATCH_DIR> scratch; // removed with the test
};

// The check itself: a closed tetrahedron passes, and each kind of fault is
// counted where it is.
TEST( MeshCheck, CountsEachKindOfFault )
{
    const std::string points = "0 0 0, 1. 0 0,\n0 1. 0, 0 0 1.";
    const std::string closed = "0, 2, 1, -1, 0, 1, 3, -1, 1, 2, 3, -1, 0, 3, 2, -1";

    auto scene = []( const std::string& aPoints, const std::string& aIndices ) {
        return "point [\n" + aPoints + "\n]\n}\ncoordIndex [\n" + aIndices + "\n]\n";
    };

    struct CASE
    {
        const char* name;
        std::string text;
        size_t mesh_check::REPORT::*field; // the count that must be 1 or more
    };

    const CASE cases[] = {
        { "a face missing", scene( points, "0, 2, 1, -1, 0, 1, 3, -1, 1, 2, 3, -1" ),
          &mesh_check::REPORT::openEdges },
        { "a face twice", scene( points, closed + ", 0, 2, 1, -1" ),
          &mesh_check::REPORT::overused },
        { "a point written twice", scene( points + ", 1.0000 0 0", closed ),
          &mesh_check::REPORT::duplicates },
        { "a flat face", scene( points + ", 2. 0 0", closed + ", 0, 1, 4, -1, 4, 1, 0, -1" ),
          &mesh_check::REPORT::zeroArea },
        { "a square face", scene( points, closed + ", 0, 1, 2, 3, -1" ),
          &mesh_check::REPORT::malformed },
        { "an index beyond the list", scene( points, closed + ", 0, 1, 9, -1" ),
          &mesh_check::REPORT::malformed },
    };

    const mesh_check::REPORT good = mesh_check::Check( scene( points, closed ), 5 );
    EXPECT_TRUE( good.Clean() ) << good;
    EXPECT_EQ( good.triangles, 4u );

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        const mesh_check::REPORT report = mesh_check::Check( c.text, 5 );
        EXPECT_FALSE( report.Clean() );
        EXPECT_GE( report.*c.field, 1u ) << report;
    }

    // One step of the last decimal apart is two points, not a duplicate.
    EXPECT_TRUE( mesh_check::Check( scene( points + ", 1.00001 0 0", closed ), 5 ).Clean() );
}

// Every solid of aBoard's scene is closed, at each of aScales, in compact and full output.
void ExpectClosedScenes( IDF3_BOARD& aBoard, const std::vector<double>& aScales,
                         TESSELLATION aEngine )
{
    for( const double scale : aScales )
    {
        for( const SCENE_OUTPUT output : { SCENE_OUTPUT::COMPACT, SCENE_OUTPUT::FULL } )
        {
            SCOPED_TRACE( "scale " + std::to_string( scale )
                          + ( output == SCENE_OUTPUT::COMPACT ? " compact" : " full" ) );
            aBoard.SetUserScale( scale );
            aBoard.SetUserPrecision( PrecisionForScale( scale ) );

            SCENE_OPTIONS options;
            options.output = output;
            options.engine = aEngine;
            std::ostringstream scene;
            ASSERT_TRUE( WriteScene( aBoard, scene, options ) );

            const mesh_check::REPORT report =
                    mesh_check::Check( scene.str(), std::max( 4, PrecisionForScale( scale ) ) );
            EXPECT_TRUE( report.Clean() ) << report;
            EXPECT_GT( report.shapes, 0u );
        }
    }
}

TEST_P( Watertight, EverySolidIsClosedAtEveryScaleInBothModes )
{
    const BOARD_FILE& b = GetParam();

    if( b.source == SOURCE::CORPUS && !fs::is_directory( CORPUS_ROOT / "idf" ) )
        GTEST_SKIP() << "no third-party corpus at " << CORPUS_ROOT << " (not part of a clone)";

    // The sanitizer build, ten times slower, checks the large boards at the
    // smallest scale only, where the grid is finest.
    std::vector<double> scales = { 1.0, 0.1, 0.01, 0.001 };

    if( SANITIZED && b.large )
        scales = { 0.001 };

    const fs::path path = Stage( b );
    wxLogNull      quiet;
    IDF3_BOARD     board( IDF3::SIDE_ECAD );
    ASSERT_TRUE( board.ReadFile( wxString::FromUTF8( path.string().c_str() ), false ) )
            << board.GetErrorText();

    ExpectClosedScenes( board, scales, TESSELLATION::FAST );
}

// The general tessellator, which takes over where the fast one declines, gives
// closed solids too: boards with arcs, circles, points in a line and crossings.
TEST_P( Watertight, TheGeneralEngineGivesClosedSolidsToo )
{
    const BOARD_FILE& b = GetParam();

    if( b.source == SOURCE::CORPUS && !fs::is_directory( CORPUS_ROOT / "idf" ) )
        GTEST_SKIP() << "no third-party corpus at " << CORPUS_ROOT << " (not part of a clone)";

    // It is several times slower: the sanitizer build leaves the large boards to the release build.
    if( SANITIZED && b.large )
        GTEST_SKIP() << "large board: checked in the release build";

    const fs::path path = Stage( b );
    wxLogNull      quiet;
    IDF3_BOARD     board( IDF3::SIDE_ECAD );
    ASSERT_TRUE( board.ReadFile( wxString::FromUTF8( path.string().c_str() ), false ) )
            << board.GetErrorText();

    ExpectClosedScenes( board, { 1.0, 0.001 }, TESSELLATION::GENERAL );
}

INSTANTIATE_TEST_SUITE_P( Boards, Watertight, ::testing::ValuesIn( BOARDS ),
                          []( const ::testing::TestParamInfo<BOARD_FILE>& aInfo )
                          { return std::string( aInfo.param.name ); } );

} // namespace
