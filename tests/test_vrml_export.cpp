// The VRML writer: it serialises the board scene and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_scene.h"
#include "idf_parser.h"
#include "vrml_export.h"
#include "vrml_board.h"
#include "vrml_scene.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path FIXTURES = IDF_FIXTURES;

// Placements the tiny fixture's library draws, after the one a case puts
// first: a second placement of its shape, an outline of collinear points (its
// tessellation gives nothing) placed twice, and an unplaced flat outline.
const char* const LIBRARY_MORE = R"(
.ELECTRICAL
FLAT F1 MM 0
0 0 0 0
0 1 0 0
0 1 1 0
0 0 0 0
.END_ELECTRICAL
.ELECTRICAL
LINE L1 MM 1
0 0 0 0
0 1 0 0
0 2 0 0
0 0 0 0
.END_ELECTRICAL
)";

std::string Placements( const std::string& aFirst )
{
    return aFirst
           + "BLOCK B1 U2\n3 3 0 45 BOTTOM PLACED\n"
             "LINE L1 U4\n2 2 0 0 TOP PLACED\n"
             "LINE L1 U5\n4 4 0 30 BOTTOM PLACED\n"
             "FLAT F1 U3\n8 4 0 0 TOP UNPLACED\n";
}

// A board from the tiny fixture with aPlacements in place of its own, read as boardmesh reads it.
class BOARD_FILE
{
public:
    explicit BOARD_FILE( const std::string& aPlacements )
    {
        std::string board = ReadText( FIXTURES / "boardmesh" / "tiny.emn" );
        const std::string::size_type from = board.find( ".PLACEMENT\n" ) + 11;
        board.replace( from, board.find( ".END_PLACEMENT" ) - from, aPlacements );
        WriteText( m_dir.path / "b.emn", board );
        WriteText( m_dir.path / "b.emp", ReadText( FIXTURES / "boardmesh" / "tiny.emp" ) + LIBRARY_MORE );
    }

    std::unique_ptr<IDF3_BOARD> Read() const
    {
        auto board = std::make_unique<IDF3_BOARD>( IDF3::SIDE_ECAD );
        EXPECT_TRUE( board->ReadFile( wxString::FromUTF8( ( m_dir.path / "b.emn" ).c_str() ), false ) )
                << board->GetErrorText();
        board->SetUserScale( 1.0 );
        board->SetUserPrecision( PrecisionForScale( 1.0 ) );
        return board;
    }

    const fs::path& Dir() const { return m_dir.path; }

private:
    SCRATCH_DIR m_dir;
};

SCENE_OPTIONS Options( SCENE_OUTPUT aOutput, UNPLACED_PARTS aUnplaced = UNPLACED_PARTS::SHOW )
{
    SCENE_OPTIONS options;
    options.output = aOutput;
    options.unplaced = aUnplaced;
    options.showObjectMapping = true;
    return options;
}
} // namespace

// Built once and the board model gone, the scene is written as the one call
// writes it from the model: the writer reads the scene and nothing else (the
// sanitizer build catches any read of the freed model).
TEST( VrmlExport, WritesTheSceneWithoutTheBoardModel )
{
    const BOARD_FILE file( Placements( "BLOCK B1 U1\n6 3 0.5 0 TOP PLACED\n" ) );

    for( const SCENE_OPTIONS& options : { Options( SCENE_OUTPUT::COMPACT ),
                                          Options( SCENE_OUTPUT::FULL ),
                                          Options( SCENE_OUTPUT::COMPACT, UNPLACED_PARTS::GHOST ),
                                          Options( SCENE_OUTPUT::FULL, UNPLACED_PARTS::GHOST ) } )
    {
        SCOPED_TRACE( std::string( options.output == SCENE_OUTPUT::FULL ? "full " : "compact " )
                      + UnplacedKeyword( options.unplaced ) );
        std::ostringstream expected;
        VRML_REPORT        told;
        ASSERT_TRUE( WriteScene( *file.Read(), expected, options, told ) );

        std::unique_ptr<IDF3_BOARD> board = file.Read();
        EXPORT_OPTIONS              build;
        static_cast<SCENE_OPTIONS&>( build ) = options;
        const BOARD_SCENE        scene = BuildScene( *board, build );
        const VRML_WRITE_OPTIONS write = VrmlWriteOptions( options, board->GetUserPrecision() );
        board.reset();

        std::ostringstream text;
        VRML_WRITE_REPORT  report;
        ASSERT_TRUE( WriteVrml( scene, text, write, report ) );
        EXPECT_TRUE( text.str() == expected.str() );
        EXPECT_EQ( VrmlMessages( scene, report ), told.messages );
    }

    // Full output from a scene built for compact output would lose every part: refused.
    EXPORT_OPTIONS compact;
    const BOARD_SCENE  shared = BuildScene( *file.Read(), compact );
    std::ostringstream text;
    VRML_WRITE_REPORT  report;
    EXPECT_FALSE( WriteVrml( shared, text, VrmlWriteOptions( Options( SCENE_OUTPUT::FULL ), 5 ),
                             report ) );
    ASSERT_EQ( report.notes.size(), 1u );
    EXPECT_TRUE( Contains( report.notes[0].text, "Cannot write full output" ) );
}

// Shape names are numbered where the parts come, the skipped ones included;
// a shape tessellated to nothing is still defined (empty) and used again, and
// the file says so in its own words instead of the scene's "skipping it".
TEST( VrmlExport, NamesAndMessagesComeInThePartsOrder )
{
    const BOARD_FILE file( Placements( "BLOCK B1 U1\n6 3 0.5 1e308 TOP PLACED\n" ) );
    const std::unique_ptr<IDF3_BOARD> board = file.Read();
    EXPORT_OPTIONS                    build;
    static_cast<SCENE_OPTIONS&>( build ) = Options( SCENE_OUTPUT::COMPACT );
    const BOARD_SCENE scene = BuildScene( *board, build );

    std::ostringstream text;
    VRML_WRITE_REPORT  report;
    ASSERT_TRUE( WriteVrml( scene, text, VrmlWriteOptions( build, 5 ), report ) );

    const std::string sceneSkip = "Cannot draw outline 'LINE_L1' of component 'U4'; skipping it";
    const std::vector<std::string> expected = {
        "* BOARD = board 'tiny board'",
        "* OBJECTn0 = 'BLOCK_B1'",
        "Cannot draw outline 'BLOCK_B1' of component 'U1': rotation 1e+308 is beyond what VRML "
        "can hold; skipping it",
        "* U2 = component 'U2', geometry 'BLOCK', part 'B1'",
        "* OBJECTn1 = 'FLAT_F1'",
        "* U3 = component 'U3', geometry 'FLAT', part 'F1', unplaced",
        "* OBJECTn2 = 'LINE_L1'",
        "* U4 = component 'U4', geometry 'LINE', part 'L1'",
        "Errors writing 3D vertices to OBJECTn2\nWrite3DVertices(): insufficient vertices",
        "* U5 = component 'U5', geometry 'LINE', part 'L1'",
    };
    EXPECT_EQ( VrmlMessages( scene, report ), expected );

    // The other outputs hear the scene's verdict on the empty shape.
    std::vector<std::string> said;

    for( const SCENE_MESSAGE& message : scene.messages )
        said.push_back( message.text );

    EXPECT_EQ( std::count( said.begin(), said.end(), sceneSkip ), 1 );

    // U2 defines the shape U1 would have; U5 uses U4's empty one.
    const std::string wrl = text.str();
    EXPECT_EQ( CountOf( wrl, "DEF OBJECTn0 " ), 1u );
    EXPECT_EQ( CountOf( wrl, "DEF OBJECTn2 " ), 1u );
    EXPECT_EQ( CountOf( wrl, "USE OBJECTn2\n" ), 1u );
    EXPECT_TRUE( Contains( wrl, "point [\n\n]\n}\ncoordIndex [\n\n]\n" ) );
    EXPECT_FALSE( Contains( wrl, "DEF U1 " ) );
}

// VRML leaves no hole out: written beside outputs that leave the small ones
// out, its board still has every hole; and a hole that covers the board is
// refused for it even when the others leave that hole out.
TEST( VrmlExport, KeepsEveryHoleBesideOutputsThatLeaveSomeOut )
{
    const BOARD_FILE file( "BLOCK B1 U1\n6 3 0.5 0 TOP PLACED\n" );

    const PROGRAM_RUN alone = RunProgram( BOARDMESH_PATH, { "-q", "-o", "a.wrl", "b.emn" }, file.Dir() );
    ASSERT_EQ( alone.status, 0 ) << alone.err;
    const PROGRAM_RUN beside = RunProgram(
            BOARDMESH_PATH, { "-q", "--min-hole", "0.5", "-o", "b.wrl", "-o", "b.glb", "b.emn" },
            file.Dir() );
    ASSERT_EQ( beside.status, 0 ) << beside.err;
    EXPECT_TRUE( Contains( beside.err, "1 holes below 0.5 mm left out of 'b.glb'" ) ) << beside.err;
    EXPECT_TRUE( ReadText( file.Dir() / "a.wrl" ) == ReadText( file.Dir() / "b.wrl" ) );

    std::string board = ReadText( file.Dir() / "b.emn" );
    board.replace( board.find( "0.25 2 3" ), 8, "100 2 3" );
    WriteText( file.Dir() / "c.emn", board );
    fs::copy_file( file.Dir() / "b.emp", file.Dir() / "c.emp" );

    const PROGRAM_RUN covered = RunProgram(
            BOARDMESH_PATH, { "-q", "--min-hole", "200", "-o", "c.wrl", "-o", "c.glb", "c.emn" },
            file.Dir() );
    EXPECT_EQ( covered.status, 1 );
    EXPECT_TRUE( Contains( covered.err, "Cannot draw the hole of diameter 100 at (2, 3) in the "
                                        "board: it covers the whole board" ) )
            << covered.err;
    EXPECT_FALSE( fs::exists( file.Dir() / "c.wrl" ) );
    EXPECT_TRUE( fs::exists( file.Dir() / "c.glb" ) );
}
