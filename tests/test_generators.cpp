/*
 * The outline generators slabgen and tubegen, driven as a user drives them:
 * an answer script on standard input, run in an empty directory, with a
 * time limit so a dialogue that never ends fails instead of hanging.
 */

#include "console_dialog.h"
#include "sketchlift.h"
#include "slabgen.h"
#include "tubegen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const char* const SLABGEN = SLABGEN_PATH;
const char* const TUBEGEN = TUBEGEN_PATH;

std::string readFile( const fs::path& aPath )
{
    std::ifstream in( aPath, std::ios::binary );
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}


std::string fixture( const std::string& aName )
{
    return readFile( fs::path( IDF_FIXTURES ) / "generators" / aName );
}


size_t countOf( const std::string& aText, const std::string& aPart )
{
    size_t count = 0;

    for( size_t at = aText.find( aPart ); at != std::string::npos;
         at = aText.find( aPart, at + aPart.size() ) )
    {
        ++count;
    }

    return count;
}


struct RUN
{
    int         status = -1;    // exit status, or 128 + signal
    bool        timedOut = false;
    std::string out;
    std::string err;
};


// A scratch directory per test: "work" is the program's current directory
// (so it holds nothing but what the program writes), "io" its streams.
class GENERATOR : public ::testing::Test
{
protected:
    fs::path root;
    fs::path work;

    void SetUp() override
    {
        std::string pattern = ( fs::temp_directory_path() / "idfgenXXXXXX" ).string();
        ASSERT_NE( mkdtemp( pattern.data() ), nullptr );
        root = pattern;
        work = root / "work";
        fs::create_directory( work );
        fs::create_directory( root / "io" );
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all( root, ec );
    }

    // Any argument makes the programs skip their help text. A file size
    // limit (bytes, SIGXFSZ ignored) makes writes past it fail.
    RUN run( const char* aProgram, const std::string& aInput,
             const std::vector<std::string>& aArgs = { "batch" }, long aFileSizeLimit = -1 )
    {
        const fs::path in = root / "io" / "stdin";
        const fs::path out = root / "io" / "stdout";
        const fs::path err = root / "io" / "stderr";

        std::ofstream( in, std::ios::binary ) << aInput;

        std::vector<std::string> args{ aProgram };
        args.insert( args.end(), aArgs.begin(), aArgs.end() );
        std::vector<char*> argv;

        for( std::string& arg : args )
            argv.push_back( arg.data() );

        argv.push_back( nullptr );

        const std::string workDir = work.string();
        const std::string inName = in.string();
        const std::string outName = out.string();
        const std::string errName = err.string();

        RUN result;
        pid_t pid = fork();

        if( pid < 0 )
        {
            ADD_FAILURE() << "fork failed";
            return result;
        }

        if( pid == 0 )
        {
            int fdIn = open( inName.c_str(), O_RDONLY );
            int fdOut = open( outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );
            int fdErr = open( errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );

            if( fdIn < 0 || fdOut < 0 || fdErr < 0 || chdir( workDir.c_str() ) != 0
                || dup2( fdIn, 0 ) < 0 || dup2( fdOut, 1 ) < 0 || dup2( fdErr, 2 ) < 0 )
            {
                _exit( 126 );
            }

            if( aFileSizeLimit >= 0 )
            {
                signal( SIGXFSZ, SIG_IGN );
                const rlimit limit = { static_cast<rlim_t>( aFileSizeLimit ),
                                       static_cast<rlim_t>( aFileSizeLimit ) };

                if( setrlimit( RLIMIT_FSIZE, &limit ) != 0 )
                    _exit( 125 );
            }

            execv( aProgram, argv.data() );
            _exit( 127 );
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 30 );
        int        status = 0;

        while( waitpid( pid, &status, WNOHANG ) == 0 )
        {
            if( std::chrono::steady_clock::now() > deadline )
            {
                kill( pid, SIGKILL );
                waitpid( pid, &status, 0 );
                result.timedOut = true;
                break;
            }

            std::this_thread::sleep_for( std::chrono::milliseconds( 5 ) );
        }

        result.status = WIFEXITED( status ) ? WEXITSTATUS( status ) : 128 + WTERMSIG( status );
        result.out = readFile( out );
        result.err = readFile( err );
        return result;
    }

    std::vector<std::string> workFiles() const
    {
        std::vector<std::string> names;

        for( const fs::directory_entry& entry : fs::directory_iterator( work ) )
            names.push_back( entry.path().filename().string() );

        return names;
    }
};


// ---------------------------------------------------------------------------
// Every branch writes its file byte for byte, after exactly its questions
// ---------------------------------------------------------------------------

struct OUTLINE_CASE
{
    const char* name;
    const char* program;
    const char* answers;
    const char* expectedFile;
    const char* prompts;   // the whole standard output of a run without help
};

const char* const SLAB_PLAIN_PROMPTS = "* Units (mm,in): * Width: * Length: * Height: "
                                       "* Chamfer (0 for none): * Leaded: Y, N: "
                                       "* File name (*.idf): ";
const char* const SLAB_CHAMFER_PROMPTS = "* Units (mm,in): * Width: * Length: * Height: "
                                         "* Chamfer (0 for none): * File name (*.idf): ";
const char* const SLAB_LEADED_PROMPTS = "* Units (mm,in): * Width: * Length: * Height: "
                                        "* Chamfer (0 for none): * Leaded: Y, N: "
                                        "* Wire dia.: * Pitch: * File name (*.idf): ";
const char* const TUBE_HAXI_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                      "* Axial or Radial (X,R): * Diameter: * Length: "
                                      "* Board offset: * Wire diameter: * Axial pitch: "
                                      "* File name (*.idf): ";
const char* const TUBE_HRAD_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                      "* Axial or Radial (X,R): * Diameter: * Length: "
                                      "* Board offset: * Wire diameter: * Radial pitch: "
                                      "* Lead length: * File name (*.idf): ";
const char* const TUBE_VRAD_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                      "* Axial or Radial (X,R): * Diameter: * Length: "
                                      "* Board offset: * File name (*.idf): ";
const char* const TUBE_VAX_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                     "* Axial or Radial (X,R): * Diameter: * Length: "
                                     "* Board offset: * Wire diameter: * Pitch: "
                                     "* Pin side (L,R): * File name (*.idf): ";

const OUTLINE_CASE OUTLINE_CASES[] = {
    { "SlabPlainMm", SLABGEN, "mm\n10\n5\n2\n0\nn\npart.idf\n", "slab_plain_mm.idf",
      SLAB_PLAIN_PROMPTS },
    { "SlabChamferMm", SLABGEN, "mm\n3\n3\n1.5\n1\npart.idf\n", "slab_chamfer_mm.idf",
      SLAB_CHAMFER_PROMPTS },
    { "SlabLeadedMm", SLABGEN, "mm\n10\n4\n2\n0\nY\n0.6\n15\npart.idf\n", "slab_leaded_mm.idf",
      SLAB_LEADED_PROMPTS },
    { "SlabPlainInch", SLABGEN, "in\n0.1\n0.05\n0.02\n0\nN\npart.idf\n", "slab_plain_in.idf",
      SLAB_PLAIN_PROMPTS },
    // 50.65 - 12.5 and 30.65 - 12.5 thou: the chamfer points truncate A and B first.
    { "SlabChamferInch", SLABGEN, "in\n0.1013\n0.0613\n0.0505\n0.0125\npart.idf\n",
      "slab_chamfer_in.idf", SLAB_CHAMFER_PROMPTS },
    // Body edges at -93.75 and -155.5 thou: truncated toward zero, not floored.
    { "SlabLeadedInch", SLABGEN, "in\n0.0625\n0.125\n0.0625\n0\ny\n0.03125\n0.25\npart.idf\n",
      "slab_leaded_in.idf", SLAB_LEADED_PROMPTS },

    { "TubeHorizontalAxialMm", TUBEGEN, "mm\nH\nX\n2\n6\n0.5\n0.5\n10\npart.idf\n",
      "tube_haxi_mm.idf", TUBE_HAXI_PROMPTS },
    { "TubeHorizontalRadialMm", TUBEGEN, "mm\nh\nr\n5\n10\n0\n0.6\n2.5\n3\npart.idf\n",
      "tube_hrad_mm.idf", TUBE_HRAD_PROMPTS },
    { "TubeVerticalRadialMm", TUBEGEN, "mm\nV\nR\n3\n4\n0.2\npart.idf\n", "tube_vrad_mm.idf",
      TUBE_VRAD_PROMPTS },
    { "TubeVerticalAxialRightMm", TUBEGEN, "mm\nv\nx\n5\n8\n0\n0.6\n5\nR\npart.idf\n",
      "tube_vaxr_mm.idf", TUBE_VAX_PROMPTS },
    { "TubeVerticalAxialLeftMm", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n5\nl\npart.idf\n",
      "tube_vaxl_mm.idf", TUBE_VAX_PROMPTS },
    // Half-values of 62.65, 31.55, 7.85 and 125.35 thou, negated after truncation.
    { "TubeHorizontalAxialInch", TUBEGEN, "in\nH\nx\n0.0631\n0.1253\n0.0317\n0.0157\n0.2507\npart.idf\n",
      "tube_haxi_in.idf", TUBE_HAXI_PROMPTS },
    // Wire edges at 60.2 and 39.9 thou, each truncated from its own thou value.
    { "TubeHorizontalRadialInch", TUBEGEN,
      "in\nH\nR\n0.2003\n0.4001\n0\n0.0203\n0.1001\n0.1207\npart.idf\n", "tube_hrad_in.idf",
      TUBE_HRAD_PROMPTS },
    { "TubeVerticalRadialInch", TUBEGEN, "in\nV\nr\n0.1253\n0.2\n0.0101\npart.idf\n",
      "tube_vrad_in.idf", TUBE_VRAD_PROMPTS },
    { "TubeVerticalAxialRightInch", TUBEGEN, "in\nV\nX\n0.2\n0.4\n0.05\n0.025\n0.3\nr\npart.idf\n",
      "tube_vaxr_in.idf", TUBE_VAX_PROMPTS },
    { "TubeVerticalAxialLeftInch", TUBEGEN, "in\nV\nX\n0.2\n0.4\n0.05\n0.025\n0.3\nL\npart.idf\n",
      "tube_vaxl_in.idf", TUBE_VAX_PROMPTS },
};

void PrintTo( const OUTLINE_CASE& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

class OUTLINE : public GENERATOR, public ::testing::WithParamInterface<OUTLINE_CASE>
{
};

TEST_P( OUTLINE, WritesExpectedFile )
{
    const OUTLINE_CASE& c = GetParam();
    RUN r = run( c.program, c.answers );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    EXPECT_EQ( r.err, "" );
    EXPECT_EQ( r.out, c.prompts );
    ASSERT_TRUE( fs::exists( work / "part.idf" ) );
    EXPECT_EQ( readFile( work / "part.idf" ), fixture( c.expectedFile ) );
}

INSTANTIATE_TEST_SUITE_P( Generators, OUTLINE, ::testing::ValuesIn( OUTLINE_CASES ),
                          []( const ::testing::TestParamInfo<OUTLINE_CASE>& aInfo )
                          {
                              return std::string( aInfo.param.name );
                          } );


// ---------------------------------------------------------------------------
// Unacceptable answers: the prompt comes again, with a warning only where the
// rule ties two fields together
// ---------------------------------------------------------------------------

struct REJECT_CASE
{
    const char* name;
    const char* program;
    const char* answers;    // a complete dialogue after the rejected answers
    const char* prompt;
    size_t      prompts;    // times the prompt is shown
    const char* warning;    // nullptr: the rejections are silent
    size_t      warnings;
};

const REJECT_CASE REJECT_CASES[] = {
    { "SlabUnitsExactOnly", SLABGEN, "MM\n mm\nmm \nmm\n10\n5\n2\n0\nn\na.idf\n",
      "* Units (mm,in): ", 4, nullptr, 0 },
    { "SlabWidthBelowMinimum", SLABGEN, "mm\n0.0005\n10\n5\n2\n0\nn\na.idf\n", "* Width: ", 2,
      nullptr, 0 },
    { "SlabTinyLengthAccepted", SLABGEN, "mm\n10\n0.0005\n2\n0\nn\na.idf\n", "* Length: ", 1,
      nullptr, 0 },
    { "SlabHeightNotANumber", SLABGEN, "mm\n10\n5\nabc\n\n.\n0.0009\n2\n0\nn\na.idf\n",
      "* Height: ", 5, nullptr, 0 },
    { "SlabNegativeChamfer", SLABGEN, "mm\n10\n5\n2\n-1\n0\nn\na.idf\n",
      "* Chamfer (0 for none): ", 2, nullptr, 0 },
    { "SlabChamferAboveWidthThird", SLABGEN, "mm\n3\n3\n1\n1.01\n1\na.idf\n",
      "* Chamfer (0 for none): ", 2, "* WARNING: chamfer must be <= MIN( width, length )/3\n", 1 },
    { "SlabChamferAboveLengthThird", SLABGEN, "mm\n10\n3\n1\n1.5\n0.5\na.idf\n",
      "* Chamfer (0 for none): ", 2, "* WARNING: chamfer must be <= MIN( width, length )/3\n", 1 },
    { "SlabLeadedAnswer", SLABGEN, "mm\n10\n5\n2\n0\nyes\n\nn\na.idf\n", "* Leaded: Y, N: ", 3,
      nullptr, 0 },
    { "SlabWireBelowMinimum", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.0005\n0.6\n15\na.idf\n",
      "* Wire dia.: ", 2, nullptr, 0 },
    { "SlabWireNotBelowLength", SLABGEN, "mm\n10\n4\n2\n0\ny\n4\n5\n0.6\n15\na.idf\n",
      "* Wire dia.: ", 3, "* WARNING: wire diameter must be < length\n", 2 },
    { "SlabPitchBelowMinimum", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.6\n0.0005\n15\na.idf\n",
      "* Pitch: ", 2, nullptr, 0 },
    { "SlabPitchNotAboveHalfSum", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.6\n2.3\n15\na.idf\n",
      "* Pitch: ", 2, "* WARNING: pitch must be > (length + wireDia)/2\n", 1 },
    { "SlabFileName", SLABGEN, "mm\n10\n5\n2\n0\nn\nb.id\nidf\n.id\na.idf\n",
      "* File name (*.idf): ", 4, nullptr, 0 },
    // 2147484 inches is 2147484000 thou, past the largest int.
    { "SlabInchOverflow", SLABGEN, "in\n2147484\n1e300\n2147483\n5\n2\n0\nn\na.idf\n",
      "* Width: ", 3, nullptr, 0 },

    { "TubeOrientation", TUBEGEN, "mm\nx\nhh\nH \nV\nR\n3\n4\n0\na.idf\n",
      "* Orientation (H,V): ", 4, nullptr, 0 },
    { "TubeLeadType", TUBEGEN, "mm\nV\na\nradial\nR\n3\n4\n0\na.idf\n",
      "* Axial or Radial (X,R): ", 3, nullptr, 0 },
    { "TubeDiameterNotPositive", TUBEGEN, "mm\nV\nR\n0\n-3\n3\n4\n0\na.idf\n", "* Diameter: ", 3,
      nullptr, 0 },
    { "TubeLengthNotPositive", TUBEGEN, "mm\nV\nR\n3\n0\n-1\n4\n0\na.idf\n", "* Length: ", 3,
      nullptr, 0 },
    { "TubeNegativeOffset", TUBEGEN, "mm\nV\nR\n3\n4\n-0.1\n0\na.idf\n", "* Board offset: ", 2,
      nullptr, 0 },
    { "TubeWireNotPositive", TUBEGEN, "mm\nH\nX\n2\n6\n0\n0\n0.5\n10\na.idf\n",
      "* Wire diameter: ", 2, nullptr, 0 },
    { "TubeWireNotBelowDiameter", TUBEGEN, "mm\nH\nX\n2\n6\n0\n2\n0.5\n10\na.idf\n",
      "* Wire diameter: ", 2, "* WARNING: wire diameter must be < cylinder diameter\n", 1 },
    { "TubeAxialPitch", TUBEGEN, "mm\nH\nX\n2\n6\n0\n0.5\n6.5\n0\n10\na.idf\n",
      "* Axial pitch: ", 3, "* WARNING: Axial pitch must be > length + wireDia\n", 1 },
    { "TubeRadialPitchTooWide", TUBEGEN, "mm\nH\nR\n5\n10\n0\n0.6\n4.4\n2.5\n3\na.idf\n",
      "* Radial pitch: ", 2, "* WARNING: Radial pitch must be < dia - wireDia\n", 1 },
    { "TubeRadialPitchTooNarrow", TUBEGEN, "mm\nH\nR\n5\n10\n0\n0.6\n0.5\n2.5\n3\na.idf\n",
      "* Radial pitch: ", 2, "* WARNING: Radial pitch must be > wireDia\n", 1 },
    { "TubeLeadShorterThanWire", TUBEGEN, "mm\nH\nR\n5\n10\n0\n0.6\n2.5\n0\n0.5\n3\na.idf\n",
      "* Lead length: ", 3, "* WARNING: lead length must be >= wireDia\n", 1 },
    { "TubeVerticalPitch", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n2.9\n5\nR\na.idf\n", "* Pitch: ", 2,
      "* WARNING: Pitch must be > dia/2 + wireDia\n", 1 },
    { "TubePinSide", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n5\nx\nleft\nL\na.idf\n",
      "* Pin side (L,R): ", 3, nullptr, 0 },
    { "TubeFileName", TUBEGEN, "mm\nV\nR\n3\n4\n0\n.id\nb.id\na.idf\n", "* File name (*.idf): ",
      3, nullptr, 0 },
    { "TubeInchDiameterOverflow", TUBEGEN, "in\nV\nR\n3000000\n3\n4\n0\na.idf\n",
      "* Diameter: ", 2, nullptr, 0 },
    // Each value fits alone; the height 2000000 + 200000 inches does not.
    { "TubeInchHeightOverflow", TUBEGEN, "in\nH\nX\n2000000\n1\n200000\n1\n0.5\n10\na.idf\n",
      "* Board offset: ", 2, nullptr, 0 },
    // The body's far edge at length + lead does not fit.
    { "TubeInchLeadOverflow", TUBEGEN, "in\nH\nR\n1\n2000000\n0\n0.1\n0.5\n200000\n1\na.idf\n",
      "* Lead length: ", 2, nullptr, 0 },
    // Millimetre files hold decimals, so large values are fine there.
    { "TubeLargeMillimetres", TUBEGEN, "mm\nV\nR\n3000000\n3000000\n0\na.idf\n", "* Diameter: ",
      1, nullptr, 0 },
};

void PrintTo( const REJECT_CASE& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

class REJECT : public GENERATOR, public ::testing::WithParamInterface<REJECT_CASE>
{
};

TEST_P( REJECT, RepeatsPrompt )
{
    const REJECT_CASE& c = GetParam();
    RUN r = run( c.program, c.answers );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    EXPECT_EQ( countOf( r.out, c.prompt ), c.prompts ) << r.out;

    if( c.warning )
        EXPECT_EQ( countOf( r.out, c.warning ), c.warnings ) << r.out;
    else
        EXPECT_EQ( countOf( r.out, "WARNING" ), 0u ) << r.out;

    EXPECT_TRUE( fs::exists( work / "a.idf" ) );
}

INSTANTIATE_TEST_SUITE_P( Generators, REJECT, ::testing::ValuesIn( REJECT_CASES ),
                          []( const ::testing::TestParamInfo<REJECT_CASE>& aInfo )
                          {
                              return std::string( aInfo.param.name );
                          } );


// ---------------------------------------------------------------------------
// Further dialogue rules
// ---------------------------------------------------------------------------

TEST_F( GENERATOR, NumbersAreReadFromTheStartOfTheLine )
{
    // Leading blanks are skipped and whatever follows the number is ignored.
    RUN r = run( SLABGEN, "mm\n\t 10 wide\n5.0e0mm\n+2\n0,5\nn\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    EXPECT_EQ( readFile( work / "part.idf" ), fixture( "slab_plain_mm.idf" ) );
}

TEST_F( GENERATOR, FileNameNeedOnlyContainIdf )
{
    RUN r = run( SLABGEN, "mm\n10\n5\n2\n0\nn\nx.idfy\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    EXPECT_EQ( workFiles(), std::vector<std::string>{ "x.idfy" } );
    EXPECT_NE( readFile( work / "x.idfy" ).find( "# file: \"x.idfy\"\n" ), std::string::npos );
}

TEST_F( GENERATOR, TinyChamferSkipsLeadButDrawsPlainBody )
{
    // 0.0005 mm: too big to offer a lead, too small to cut a corner.
    RUN r = run( SLABGEN, "mm\n10\n5\n2\n0.0005\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    EXPECT_EQ( countOf( r.out, "Leaded" ), 0u );

    const std::string text = readFile( work / "part.idf" );
    EXPECT_NE( text.find( "\"RECTMM\" \"W10.000_L5.000_H2.000_C0.001\" MM 2.000\n"
                          "0 5.000 2.500 0\n0 -5.000 2.500 0\n0 -5.000 -2.500 0\n" ),
               std::string::npos )
            << text;
}

TEST_F( GENERATOR, LargestInchValuesAreWrittenWhole )
{
    RUN r = run( SLABGEN, "in\n2147483\n4\n2\n0\nn\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );

    const std::string text = readFile( work / "part.idf" );
    EXPECT_NE( text.find( "# width: 2147483000 THOU\n" ), std::string::npos ) << text;
    EXPECT_NE( text.find( "\"RECTIN\" \"W2147483000_L4000_H2000_C0\" THOU 2000\n"
                          "0 1073741500 2000 0\n0 -1073741500 2000 0\n" ),
               std::string::npos )
            << text;
}

TEST_F( GENERATOR, InchAnswersKeepTheirWholeThousandths )
{
    // 1.005 in is 1004.9999999999999 thou in doubles; 1.005 mm in the name
    RUN r = run( SLABGEN, "in\n1.005\n0.5\n0.2\n0\nn\npart.idf\n" );
    ASSERT_FALSE( r.timedOut );
    ASSERT_EQ( r.status, 0 );
    const std::string text = readFile( work / "part.idf" );
    EXPECT_NE( text.find( "# width: 1005 THOU\n" ), std::string::npos ) << text;
    EXPECT_NE( text.find( "0 502 250 0\n" ), std::string::npos ) << text;

    r = run( TUBEGEN, "in\nV\nR\n1.005\n0.2\n0\npart.idf\n" );
    ASSERT_FALSE( r.timedOut );
    ASSERT_EQ( r.status, 0 );
    EXPECT_NE( readFile( work / "part.idf" ).find( "# dia: 1005 THOU\n" ), std::string::npos );
}


TEST_F( GENERATOR, ExistingFileIsReplaced )
{
    std::ofstream( work / "part.idf" ) << "old content that is longer than the new outline file\n"
                                       << std::string( 2000, 'x' ) << "\n";

    chmod( ( work / "part.idf" ).c_str(), 0640 );

    RUN r = run( SLABGEN, "mm\n10\n5\n2\n0\nn\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    EXPECT_EQ( readFile( work / "part.idf" ), fixture( "slab_plain_mm.idf" ) );
    EXPECT_EQ( fs::status( work / "part.idf" ).permissions() & fs::perms::all,
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read )
            << "the replaced file keeps its mode";
    EXPECT_EQ( workFiles(), std::vector<std::string>{ "part.idf" } );
}


// ---------------------------------------------------------------------------
// Help text
// ---------------------------------------------------------------------------

TEST_F( GENERATOR, HelpOnlyWithoutArguments )
{
    const struct
    {
        const char* program;
        const char* help;
    } programs[] = { { SLABGEN, "slabgen_help.txt" }, { TUBEGEN, "tubegen_help.txt" } };

    for( const auto& p : programs )
    {
        SCOPED_TRACE( p.program );
        const std::string help = fixture( p.help );
        ASSERT_FALSE( help.empty() );

        RUN bare = run( p.program, "", {} );
        ASSERT_FALSE( bare.timedOut );
        EXPECT_EQ( bare.out.substr( 0, help.size() + 17 ), help + "* Units (mm,in): " );

        RUN withArg = run( p.program, "", { "anything" } );
        ASSERT_FALSE( withArg.timedOut );
        EXPECT_EQ( withArg.out.substr( 0, 17 ), "* Units (mm,in): " );
        EXPECT_EQ( withArg.out.find( "This program" ), std::string::npos );
    }
}


// ---------------------------------------------------------------------------
// Input ending early, and output that cannot be written
// ---------------------------------------------------------------------------

struct EOF_CASE
{
    const char* name;
    const char* program;
    const char* answers;
    const char* question;
};

const EOF_CASE EOF_CASES[] = {
    { "SlabNothing", SLABGEN, "", "Units (mm,in)" },
    { "SlabAfterRejectedUnits", SLABGEN, "MM\n", "Units (mm,in)" },
    { "SlabAtLength", SLABGEN, "mm\n10\n", "Length" },
    { "SlabAfterWarnedPitch", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.6\n2.3\n", "Pitch" },
    { "SlabAtFileName", SLABGEN, "mm\n10\n5\n2\n0\nn\n", "File name (*.idf)" },
    { "SlabUnfinishedBadFileName", SLABGEN, "mm\n10\n5\n2\n0\nn\nb.id", "File name (*.idf)" },
    { "TubeNothing", TUBEGEN, "", "Units (mm,in)" },
    { "TubeAtPinSide", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n5\n", "Pin side (L,R)" },
    { "TubeAfterOverflowingLead", TUBEGEN, "in\nH\nR\n1\n2000000\n0\n0.1\n0.5\n200000\n",
      "Lead length" },
    { "TubeAtFileName", TUBEGEN, "mm\nV\nR\n3\n4\n0\n", "File name (*.idf)" },
};

void PrintTo( const EOF_CASE& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

class INPUT_END : public GENERATOR, public ::testing::WithParamInterface<EOF_CASE>
{
};

TEST_P( INPUT_END, StopsWithoutFile )
{
    const EOF_CASE& c = GetParam();
    RUN r = run( c.program, c.answers );

    ASSERT_FALSE( r.timedOut ) << "the dialogue kept prompting on a closed input";
    EXPECT_NE( r.status, 0 );
    // One short line that names the question, and nothing else.
    EXPECT_NE( r.err.find( std::string( "\"" ) + c.question + "\"" ), std::string::npos ) << r.err;
    EXPECT_EQ( countOf( r.err, "\n" ), 1u ) << r.err;
    EXPECT_TRUE( workFiles().empty() );
}

INSTANTIATE_TEST_SUITE_P( Generators, INPUT_END, ::testing::ValuesIn( EOF_CASES ),
                          []( const ::testing::TestParamInfo<EOF_CASE>& aInfo )
                          {
                              return std::string( aInfo.param.name );
                          } );

TEST_F( GENERATOR, LastAnswerWithoutLineEndCounts )
{
    RUN r = run( TUBEGEN, "mm\nV\nR\n3\n4\n0.2\npart.idf" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    EXPECT_EQ( readFile( work / "part.idf" ), fixture( "tube_vrad_mm.idf" ) );
}

TEST_F( GENERATOR, UnopenableOutputFails )
{
    const struct
    {
        const char* program;
        const char* answers;
    } runs[] = { { SLABGEN, "mm\n10\n5\n2\n0\nn\nnodir/part.idf\n" },
                 { TUBEGEN, "mm\nV\nR\n3\n4\n0\nnodir/part.idf\n" } };

    for( const auto& c : runs )
    {
        SCOPED_TRACE( c.program );
        RUN r = run( c.program, c.answers );

        ASSERT_FALSE( r.timedOut );
        EXPECT_NE( r.status, 0 );
        EXPECT_EQ( r.err, "Could not open file 'nodir/part.idf': No such file or directory\n" );
        EXPECT_TRUE( workFiles().empty() );
    }
}

TEST_F( GENERATOR, WriteFailureKeepsThePreviousFile )
{
    const struct
    {
        const char* program;
        const char* answers;
    } runs[] = { { SLABGEN, "mm\n10\n5\n2\n0\nn\nfull.idf\n" },
                 { TUBEGEN, "mm\nV\nR\n3\n4\n0\nfull.idf\n" } };

    for( const auto& c : runs )
    {
        SCOPED_TRACE( c.program );
        const std::string previous = "previous outline\n";
        std::ofstream( work / "full.idf", std::ios::binary ) << previous;

        // The outline is a few hundred bytes; the message on stderr fits.
        RUN r = run( c.program, c.answers, { "batch" }, 64 );

        ASSERT_FALSE( r.timedOut );
        EXPECT_EQ( r.status, 1 );
        EXPECT_EQ( r.err, "Could not write file 'full.idf': File too large\n" );
        EXPECT_EQ( readFile( work / "full.idf" ), previous );
        EXPECT_EQ( workFiles(), std::vector<std::string>{ "full.idf" } ) << "temporary file left";
    }
}


// ---------------------------------------------------------------------------
// The dialogue helper's number reading
// ---------------------------------------------------------------------------

TEST( ConsoleDialog, ParseNumber )
{
    const struct
    {
        const char* text;
        bool        parsed;
        double      value;
    } cases[] = {
        { "5", true, 5.0 },         { "  \t-0.25 mm", true, -0.25 }, { "1e3x", true, 1000.0 },
        { "1,5", true, 1.0 },       { "+.5", true, 0.5 },            { "", false, 0.0 },
        { "   ", false, 0.0 },      { "abc", false, 0.0 },           { "x1", false, 0.0 },
        { "-", false, 0.0 },        { "inf", false, 0.0 },           { "nan", false, 0.0 },
        { "1e999", false, 0.0 },
    };

    for( const auto& c : cases )
    {
        double value = -77.0;
        EXPECT_EQ( CONSOLE_DIALOG::ParseNumber( c.text, value ), c.parsed ) << c.text;
        EXPECT_DOUBLE_EQ( value, c.parsed ? c.value : -77.0 ) << c.text;
    }
}

TEST( ConsoleDialog, TruncThouLosesNoWholeThousandth )
{
    const struct
    {
        double inch; // times 1000, as the programs convert
        int    thou;
    } cases[] = {
        { 1.005, 1005 },       { -1.005, -1005 },     { 0.0125, 12 },
        { -0.09375, -93 },     { 0.0999999, 99 },     { -0.0005, 0 },
        { 2147483.647, 2147483647 }, { -2147483.648, -2147483648 },
    };

    for( const auto& c : cases )
        EXPECT_EQ( CONSOLE_DIALOG::TruncThou( c.inch * 1000.0 ), c.thou ) << c.inch;
}


TEST( ConsoleDialog, AskStopsAtEndOfInput )
{
    std::istringstream in( "abc\n-1\n" );
    std::ostringstream out;

    try
    {
        CONSOLE_DIALOG::AskNumber(
                "* Width: ", []( double aValue ) { return aValue > 0.0; }, in, out );
        FAIL() << "no INPUT_ENDED";
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& e )
    {
        EXPECT_EQ( e.question, "Width" );
    }

    EXPECT_EQ( out.str(), "* Width: * Width: * Width: " );
    EXPECT_EQ( CONSOLE_DIALOG::QuestionName( "* Leaded: Y, N: " ), "Leaded: Y, N" );
}


// ---------------------------------------------------------------------------
// Answers found by fuzzing the dialogues, replayed as the fuzz target reads
// them: the first byte picks the program, the rest is its input
// ---------------------------------------------------------------------------

TEST( DialogueFuzzRegressions, EachAnswerScriptEndsInANamedOutline )
{
    struct CASE
    {
        const char* file;
        const char* name; // the file name the dialogue settles on
    };

    // A NUL in a file name would cut it short of the ".idf" the user confirmed.
    const CASE cases[] = { { "nul_in_file_name.fuzz", "part.idf" } };

    const fs::path dir = fs::path( IDF_FIXTURES ) / "generators" / "fuzz";
    size_t         listed = 0;

    for( const fs::directory_entry& entry : fs::directory_iterator( dir ) )
        listed += entry.path().extension() == ".fuzz";

    EXPECT_EQ( listed, std::size( cases ) ) << "a finding has no expected outcome";

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.file );
        const std::string data = readFile( dir / c.file );
        ASSERT_FALSE( data.empty() );

        std::istringstream          in( data.substr( 1 ) );
        std::ostringstream          out;
        CONSOLE_DIALOG::OUTPUT_FILE file;

        switch( data[0] % 3 )
        {
        case 0: file = SLABGEN::MakeOutline( in, out ); break;
        case 1: file = TUBEGEN::MakeOutline( in, out ); break;
        default: file.name = AskSketchlift( in, out ).outName; break;
        }

        EXPECT_EQ( file.name, c.name );
    }
}
} // namespace
