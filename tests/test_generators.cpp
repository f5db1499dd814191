/*
 * The outline generators slabgen and tubegen, driven as a user drives them:
 * an answer script on standard input, run in an empty directory, with a
 * time limit so a dialogue that never ends fails instead of hanging.
 */

#include "console_dialog.h"
#include "number_cases.h"
#include "idf_parser.h"
#include "idf_version.h"
#include "library_append.h"
#include "outline_generators.h"
#include "sketchlift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <chrono>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
// The program paths come from macros the build defines. The constants can share their names with
// the scopes used further down as SLABGEN::Generator() and TUBEGEN::Generator(), because C++
// ignores variables when it looks up a name in front of "::". Some tests compare a program with
// SLABGEN by pointer, which works as long as their tables are filled from these same constants.
const char* const SLABGEN = SLABGEN_PATH;
const char* const TUBEGEN = TUBEGEN_PATH;

// Expected files and help texts are read from the generators folder of the fixtures, whose root
// the build passes in as IDF_FIXTURES. The result is compared byte for byte by the callers, so a
// changed blank or line end in a fixture fails a test.
std::string fixture( const std::string& aName )
{
    return ReadText( fs::path( IDF_FIXTURES ) / "generators" / aName );
}


using RUN = PROGRAM_RUN;


// A scratch directory per test: "work" is the program's current directory
// (so it holds nothing but what the program writes).
class GENERATOR : public ::testing::Test
{
protected:
    // Has to be declared before work: members are initialised in the order of their declaration,
    // and work copies its path from this one.
    SCRATCH_DIR    scratch;
    const fs::path work = scratch.path;

    // Any argument makes the programs skip their help text. A file size
    // limit (bytes) makes writes past it fail.
    RUN run( const char* aProgram, const std::string& aInput,
             const std::vector<std::string>& aArgs = { "batch" }, long aFileSizeLimit = -1 )
    {
        // The run happens in the work directory, so relative names in the answers and options,
        // such as part.idf, land there. The default argument "batch" is no option, only a word
        // that keeps the help text off the output; tests of the command line replace it with their
        // own list.
        RUN_OPTIONS options;
        options.input = aInput;
        options.fileSizeLimit = aFileSizeLimit;
        return RunProgram( aProgram, aArgs, work, options );
    }

    // Lists the names directly inside the work directory, without descending, so a directory such
    // as dir.idf counts as one name. The iteration order is unspecified: a test that expects two
    // names has to sort the result before it compares, while those that expect one or none can
    // compare it as it is.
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

// A parameterised case is named by its name field.
struct CaseName
{
    // Works for any parameter struct with a name field, which is why the three case tables can
    // share it. GoogleTest wants these names unique within a table and made of letters, digits and
    // underscores, so a new row's name must not contain blanks or dashes.
    template <typename CASE>
    std::string operator()( const ::testing::TestParamInfo<CASE>& aInfo ) const
    {
        return aInfo.param.name;
    }
};

// One complete dialogue with the output it must lead to. The rows pair a branch of a program's
// questions with the fixture for the outline drawn on that branch.
struct OUTLINE_CASE
{
    const char* name;
    const char* program;
    // One line for each question in the order asked. The last one has to be part.idf, since the
    // test looks for that file and the fixtures carry the name in their text.
    const char* answers;
    // A file name for fixture(), not the name the program writes.
    const char* expectedFile;
    const char* prompts;   // the whole standard output of a run without help
};

// Prompts follow each other without line breaks because the answers come through a pipe and
// nothing echoes their line ends. Asking for leads depends on the chamfer: it was answered 0 here,
// so the question comes, and the answer n then skips wire and pitch.
const char* const SLAB_PLAIN_PROMPTS = "* Units (mm,in): * Width: * Length: * Height: "
                                       "* Chamfer (0 for none): * Leaded: Y, N: "
                                       "* File name (*.idf): ";
// A chamfer above 0 rules out leads, so the dialogue goes straight from the chamfer to the file
// name.
const char* const SLAB_CHAMFER_PROMPTS = "* Units (mm,in): * Width: * Length: * Height: "
                                         "* Chamfer (0 for none): * File name (*.idf): ";
// Answering y to the leads question adds the wire diameter and the pitch before the file name.
const char* const SLAB_LEADED_PROMPTS = "* Units (mm,in): * Width: * Length: * Height: "
                                        "* Chamfer (0 for none): * Leaded: Y, N: "
                                        "* Wire dia.: * Pitch: * File name (*.idf): ";
// A horizontal axial part is asked for its wire and an axial pitch, but for no lead length.
const char* const TUBE_HAXI_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                      "* Axial or Radial (X,R): * Diameter: * Length: "
                                      "* Board offset: * Wire diameter: * Axial pitch: "
                                      "* File name (*.idf): ";
// Differs from the axial dialogue in the wording of the pitch question and in the lead length
// asked after it.
const char* const TUBE_HRAD_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                      "* Axial or Radial (X,R): * Diameter: * Length: "
                                      "* Board offset: * Wire diameter: * Radial pitch: "
                                      "* Lead length: * File name (*.idf): ";
// A vertical radial part needs neither wire nor pitch, so its answers end with the board offset
// and the file name.
const char* const TUBE_VRAD_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                      "* Axial or Radial (X,R): * Diameter: * Length: "
                                      "* Board offset: * File name (*.idf): ";
// The vertical axial dialogue is the one that asks for the pin side. It serves both the left and
// the right rows, since the prompts do not depend on that answer.
const char* const TUBE_VAX_PROMPTS = "* Units (mm,in): * Orientation (H,V): "
                                     "* Axial or Radial (X,R): * Diameter: * Length: "
                                     "* Board offset: * Wire diameter: * Pitch: "
                                     "* Pin side (L,R): * File name (*.idf): ";

// Rows come in millimetres and in inches because inch files hold whole thousandths, where rounding
// shows. In TubeHorizontalRadialInch half the pitch of 100.1 thou is 50.05 and half the wire of
// 20.3 is 10.15, so the wire edges lie at 60.2 and 39.9 and are cut to 60 and 39. Cutting the
// halves first would give 50 + 10 = 60 and 50 - 10 = 40, and the second edge would be wrong.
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

// GoogleTest finds this overload through the parameter's namespace, so it has to stay in the same
// one as OUTLINE_CASE. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo( const OUTLINE_CASE& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

// Joins the scratch directory and run() of GENERATOR with GoogleTest's parameter access, so that
// GetParam() in the test returns one table row.
class OUTLINE : public GENERATOR, public ::testing::WithParamInterface<OUTLINE_CASE>
{
};

TEST_P( OUTLINE, WritesExpectedFile )
{
    // Parameters live as long as the test does, so a reference to the row is enough.
    const OUTLINE_CASE& c = GetParam();
    RUN r = run( c.program, c.answers );

    // Ends the test at once on a timeout, before the checks on status and output, which mean
    // little for a run that was cut off.
    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    EXPECT_EQ( r.err, "wrote part.idf\n" );
    // Compares the whole of standard output, so a question that is missing, added, repeated or out
    // of order fails the case even when the file comes out right.
    EXPECT_EQ( r.out, c.prompts );
    // Stops here when the file is missing, so that the comparison below does not try to read it.
    ASSERT_TRUE( fs::exists( work / "part.idf" ) );
    EXPECT_EQ( ReadText( work / "part.idf" ), fixture( c.expectedFile ) );
}

// TEST_P alone creates no runnable test; this line makes one for each row, with names such as
// Generators/OUTLINE.WritesExpectedFile/SlabPlainMm.
INSTANTIATE_TEST_SUITE_P( Generators, OUTLINE, ::testing::ValuesIn( OUTLINE_CASES ), CaseName() );


// ---------------------------------------------------------------------------
// Unacceptable answers: the prompt comes again, with a warning only where the
// rule ties two fields together
// ---------------------------------------------------------------------------

struct REJECT_CASE
{
    // The fields hold a simple balance: prompts is one more than the number of refused answers,
    // and each refusal is either one of the warnings or a line on standard error.
    // SlabWireNotBelowLength shows it: 4 and 5 are refused and 0.6 is taken, which makes 3 prompts
    // and 2 warnings, and leaves no refusal line.
    const char* name;
    const char* program;
    // Has to end with a.idf, the file the test looks for. A row whose bad answer was accepted by
    // mistake would shift the later answers by one question and usually go wrong further on.
    const char* answers;    // a complete dialogue after the rejected answers
    // Counted as a substring of the output, so it needs its full text: "* Pitch: " must not be cut
    // to a part that other prompts share.
    const char* prompt;
    size_t      prompts;    // times the prompt is shown
    const char* warning;    // nullptr: no warning on standard output
    size_t      warnings;
    // Left null as well when the last refusal was a warning, even if an earlier one was not. In
    // TubeLeadShorterThanWire the answer 0 gets a line on standard error, but 0.5 is refused last
    // and with the warning.
    const char* reason;     // the rule named on standard error for the last refusal, when
                            // it has no warning (a warning is its one message)
};

// Many rows sit exactly on a limit to tell < from <=. For length 4 and wire 0.6 the pitch must
// exceed (4 + 0.6)/2 = 2.3, so 2.3 is refused; for diameter 5 and wire 0.6 the radial pitch must
// stay below 4.4, so 4.4 is refused; but a chamfer of exactly 3/3 = 1 is accepted after 1.01 was
// not. SlabHeightNotANumber refuses "abc", an empty line, "." and 0.0009 before it takes 2, hence
// its 5 prompts.
const REJECT_CASE REJECT_CASES[] = {
    { "SlabUnitsAnyLetterCase", SLABGEN, " mm\nmm \ncm\nMm\n10\n5\n2\n0\nn\na.idf\n",
      "* Units (mm,in): ", 4, nullptr, 0, "must be mm or in (in any letter case)" },
    { "SlabWidthBelowMinimum", SLABGEN, "mm\n0.0005\n10\n5\n2\n0\nn\na.idf\n", "* Width: ", 2,
      nullptr, 0, "must be at least 0.001" },
    { "SlabTinyLengthAccepted", SLABGEN, "mm\n10\n0.0005\n2\n0\nn\na.idf\n", "* Length: ", 1,
      nullptr, 0, nullptr },
    { "SlabHeightNotANumber", SLABGEN, "mm\n10\n5\nabc\n\n.\n0.0009\n2\n0\nn\na.idf\n",
      "* Height: ", 5, nullptr, 0, "must be at least 0.001" },
    { "SlabNegativeChamfer", SLABGEN, "mm\n10\n5\n2\n-1\n0\nn\na.idf\n",
      "* Chamfer (0 for none): ", 2, nullptr, 0, "must not be negative" },
    { "SlabChamferAboveWidthThird", SLABGEN, "mm\n3\n3\n1\n1.01\n1\na.idf\n",
      "* Chamfer (0 for none): ", 2, "* WARNING: chamfer must be <= MIN( width, length )/3\n", 1, nullptr },
    { "SlabChamferAboveLengthThird", SLABGEN, "mm\n10\n3\n1\n1.5\n0.5\na.idf\n",
      "* Chamfer (0 for none): ", 2, "* WARNING: chamfer must be <= MIN( width, length )/3\n", 1, nullptr },
    { "SlabLeadedAnswer", SLABGEN, "mm\n10\n5\n2\n0\nyes\n\nn\na.idf\n", "* Leaded: Y, N: ", 3,
      nullptr, 0, "must be one of Y, y, N, n (exactly)" },
    { "SlabWireBelowMinimum", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.0005\n0.6\n15\na.idf\n",
      "* Wire dia.: ", 2, nullptr, 0, "must be at least 0.001" },
    { "SlabWireNotBelowLength", SLABGEN, "mm\n10\n4\n2\n0\ny\n4\n5\n0.6\n15\na.idf\n",
      "* Wire dia.: ", 3, "* WARNING: wire diameter must be < length\n", 2, nullptr },
    { "SlabPitchBelowMinimum", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.6\n0.0005\n15\na.idf\n",
      "* Pitch: ", 2, nullptr, 0, "must be at least 0.001" },
    { "SlabPitchNotAboveHalfSum", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.6\n2.3\n15\na.idf\n",
      "* Pitch: ", 2, "* WARNING: pitch must be > (length + wireDia)/2\n", 1, nullptr },
    { "SlabFileName", SLABGEN, "mm\n10\n5\n2\n0\nn\nb.id\nidf\n.id\na.idf\n",
      "* File name (*.idf): ", 4, nullptr, 0, "must be at least 4 characters long" },
    // 2147484 inches is 2147484000 thou, past the largest int.
    { "SlabInchOverflow", SLABGEN, "in\n2147484\n1e300\n2147483\n5\n2\n0\nn\na.idf\n",
      "* Width: ", 3, nullptr, 0, "too large for a file in thousandths of an inch" },

    { "TubeOrientation", TUBEGEN, "mm\nx\nhh\nH \nV\nR\n3\n4\n0\na.idf\n",
      "* Orientation (H,V): ", 4, nullptr, 0, "must be one of H, h, V, v (exactly)" },
    { "TubeLeadType", TUBEGEN, "mm\nV\na\nradial\nR\n3\n4\n0\na.idf\n",
      "* Axial or Radial (X,R): ", 3, nullptr, 0, "must be one of x, X, r, R (exactly)" },
    { "TubeDiameterNotPositive", TUBEGEN, "mm\nV\nR\n0\n-3\n3\n4\n0\na.idf\n", "* Diameter: ", 3,
      nullptr, 0, "must be more than 0" },
    { "TubeLengthNotPositive", TUBEGEN, "mm\nV\nR\n3\n0\n-1\n4\n0\na.idf\n", "* Length: ", 3,
      nullptr, 0, "must be more than 0" },
    { "TubeNegativeOffset", TUBEGEN, "mm\nV\nR\n3\n4\n-0.1\n0\na.idf\n", "* Board offset: ", 2,
      nullptr, 0, "must not be negative" },
    { "TubeWireNotPositive", TUBEGEN, "mm\nH\nX\n2\n6\n0\n0\n0.5\n10\na.idf\n",
      "* Wire diameter: ", 2, nullptr, 0, "must be more than 0" },
    { "TubeWireNotBelowDiameter", TUBEGEN, "mm\nH\nX\n2\n6\n0\n2\n0.5\n10\na.idf\n",
      "* Wire diameter: ", 2, "* WARNING: wire diameter must be < cylinder diameter\n", 1, nullptr },
    { "TubeAxialPitch", TUBEGEN, "mm\nH\nX\n2\n6\n0\n0.5\n6.5\n0\n10\na.idf\n",
      "* Axial pitch: ", 3, "* WARNING: Axial pitch must be > length + wireDia\n", 1, "must be more than 0" },
    { "TubeRadialPitchTooWide", TUBEGEN, "mm\nH\nR\n5\n10\n0\n0.6\n4.4\n2.5\n3\na.idf\n",
      "* Radial pitch: ", 2, "* WARNING: Radial pitch must be < dia - wireDia\n", 1, nullptr },
    { "TubeRadialPitchTooNarrow", TUBEGEN, "mm\nH\nR\n5\n10\n0\n0.6\n0.5\n2.5\n3\na.idf\n",
      "* Radial pitch: ", 2, "* WARNING: Radial pitch must be > wireDia\n", 1, nullptr },
    { "TubeLeadShorterThanWire", TUBEGEN, "mm\nH\nR\n5\n10\n0\n0.6\n2.5\n0\n0.5\n3\na.idf\n",
      "* Lead length: ", 3, "* WARNING: lead length must be >= wireDia\n", 1, nullptr },
    { "TubeVerticalPitch", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n2.9\n5\nR\na.idf\n", "* Pitch: ", 2,
      "* WARNING: Pitch must be > dia/2 + wireDia\n", 1, nullptr },
    { "TubePinSide", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n5\nx\nleft\nL\na.idf\n",
      "* Pin side (L,R): ", 3, nullptr, 0, "must be one of l, L, r, R (exactly)" },
    { "TubeFileName", TUBEGEN, "mm\nV\nR\n3\n4\n0\n.id\nb.id\na.idf\n", "* File name (*.idf): ",
      3, nullptr, 0, "must contain .idf" },
    { "TubeInchDiameterOverflow", TUBEGEN, "in\nV\nR\n3000000\n3\n4\n0\na.idf\n",
      "* Diameter: ", 2, nullptr, 0, "too large for the file" },
    // Each value fits alone; the height 2000000 + 200000 inches does not.
    { "TubeInchHeightOverflow", TUBEGEN, "in\nH\nX\n2000000\n1\n200000\n1\n0.5\n10\na.idf\n",
      "* Board offset: ", 2, nullptr, 0, "the height with this offset is too large for the file" },
    // The body's far edge at length + lead does not fit.
    { "TubeInchLeadOverflow", TUBEGEN, "in\nH\nR\n1\n2000000\n0\n0.1\n0.5\n200000\n1\na.idf\n",
      "* Lead length: ", 2, nullptr, 0, "length + lead length is too large for the file" },
    // Millimetre files hold decimals, so large values are fine there.
    { "TubeLargeMillimetres", TUBEGEN, "mm\nV\nR\n3000000\n3000000\n0\na.idf\n", "* Diameter: ",
      1, nullptr, 0, nullptr },
};

// Shows a failing row by its name, in the way the overload for OUTLINE_CASE does.
void PrintTo( const REJECT_CASE& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

// Separate from OUTLINE because a parameterised fixture is tied to one parameter type.
class REJECT : public GENERATOR, public ::testing::WithParamInterface<REJECT_CASE>
{
};

TEST_P( REJECT, RepeatsPrompt )
{
    const REJECT_CASE& c = GetParam();
    // The refused answers and the good ones go in as one input, so the program must ask the same
    // question again and then carry on with the remaining lines.
    RUN r = run( c.program, c.answers );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    // The prompt appears once for each refused answer and once for the accepted one.
    EXPECT_EQ( CountOf( r.out, c.prompt ), c.prompts ) << r.out;

    // Rows without a warning must show none at all, so a rule that concerns a single field cannot
    // start to warn on standard output unnoticed.
    if( c.warning )
        EXPECT_EQ( CountOf( r.out, c.warning ), c.warnings ) << r.out;
    else
        EXPECT_EQ( CountOf( r.out, "WARNING" ), 0u ) << r.out;

    // One message for each refusal: its warning, or else one line on
    // standard error naming the question and the rule; then the file's line.
    const std::string question = " refused for " + CONSOLE_DIALOG::QuestionName( c.prompt ) + ": ";
    // TubeAxialPitch as an example: 6.5 is not above 6 + 0.5 and gets the warning, 0 gets a line
    // on standard error, and 10 is accepted. That is 3 prompts and 1 warning, so 3 - 1 - 1 = 1
    // line is expected here.
    const size_t      lines = c.prompts - 1 - c.warnings;
    // The extra line is the closing "wrote a.idf". Counting line ends also catches a message that
    // is split over two lines.
    EXPECT_EQ( CountOf( r.err, "\n" ), lines + 1 ) << r.err;
    // Ties the refusals to the question under test; a refusal for some other question would keep
    // the line count but not this one.
    EXPECT_EQ( CountOf( r.err, question ), lines ) << r.err;
    EXPECT_TRUE( EndsWith( r.err, "wrote a.idf\n" ) ) << r.err;

    if( c.reason )
    {
        // Matches the end of the text, so the reason checked belongs to the last refusal, directly
        // before the closing line. Reasons of earlier refusals are covered by the count alone.
        EXPECT_TRUE( EndsWith( r.err, question + c.reason + "\nwrote a.idf\n" ) ) << r.err;
    }

    EXPECT_TRUE( fs::exists( work / "a.idf" ) );
}

INSTANTIATE_TEST_SUITE_P( Generators, REJECT, ::testing::ValuesIn( REJECT_CASES ), CaseName() );


// ---------------------------------------------------------------------------
// Further dialogue rules
// ---------------------------------------------------------------------------

TEST_F( GENERATOR, NumbersAreReadFromTheStartOfTheLine )
{
    // Leading blanks are skipped and whatever follows the number is ignored.
    RUN r = run( SLABGEN, "mm\n\t 10 wide\n5.0e0mm\n+2\n0,5\nn\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    // The answers read as 10, 5, 2 and 0. In "0,5" the comma ends the number, so the chamfer is 0
    // and the leads question follows, which takes the n; had it been read as 0.5, the n would have
    // been offered as a file name instead.
    EXPECT_EQ( ReadText( work / "part.idf" ), fixture( "slab_plain_mm.idf" ) );
}

// The rule is that .idf occurs somewhere in the name, not that the name ends with it.
TEST_F( GENERATOR, FileNameNeedOnlyContainIdf )
{
    RUN r = run( SLABGEN, "mm\n10\n5\n2\n0\nn\nx.idfy\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    // The name is used as given, with no second .idf added to it.
    EXPECT_EQ( workFiles(), std::vector<std::string>{ "x.idfy" } );
    EXPECT_NE( ReadText( work / "x.idfy" ).find( "# file: \"x.idfy\"\n" ), std::string::npos );
}

TEST_F( GENERATOR, TinyChamferSkipsLeadButDrawsPlainBody )
{
    // 0.0005 mm: too big to offer a lead, too small to cut a corner.
    RUN r = run( SLABGEN, "mm\n10\n5\n2\n0.0005\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    // The lead question depends on the chamfer being 0, and 0.0005 is not, however small.
    EXPECT_EQ( CountOf( r.out, "Leaded" ), 0u );

    const std::string text = ReadText( work / "part.idf" );
    // Width 10 and length 5 give corners at 5.000 and 2.500, joined directly without cut corners.
    // The name still records the chamfer: 0.0005 printed with three decimals becomes C0.001.
    EXPECT_NE( text.find( "\"RECTMM\" \"W10.000_L5.000_H2.000_C0.001\" MM 2.000\n"
                          "0 5.000 2.500 0\n0 -5.000 2.500 0\n0 -5.000 -2.500 0\n" ),
               std::string::npos )
            << text;
}

TEST_F( GENERATOR, LargestInchValuesAreWrittenWhole )
{
    // 2147483 is the largest whole number of inches that fits: times 1000 it is 2147483000, below
    // the int limit of 2147483647, while one inch more would pass it.
    RUN r = run( SLABGEN, "in\n2147483\n4\n2\n0\nn\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );

    const std::string text = ReadText( work / "part.idf" );
    // Written out in full digits; a default stream format would turn a double of this size into
    // exponent notation.
    EXPECT_NE( text.find( "# width: 2147483000 THOU\n" ), std::string::npos ) << text;
    // Half the width is 1073741500 and half the length of 4000 thou is 2000, which gives the
    // corners expected here.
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
    const std::string text = ReadText( work / "part.idf" );
    // Plain truncation of 1004.9999999999999 would write 1004, so the conversion has to recognise
    // the whole thousandth first.
    EXPECT_NE( text.find( "# width: 1005 THOU\n" ), std::string::npos ) << text;
    // Half of 1005 is 502.5, cut to 502, and half of 500 is 250.
    EXPECT_NE( text.find( "0 502 250 0\n" ), std::string::npos ) << text;

    // The same inch value goes through the second program too. It writes to the same name, so the
    // text read afterwards is that of the tube, which has replaced the slab.
    r = run( TUBEGEN, "in\nV\nR\n1.005\n0.2\n0\npart.idf\n" );
    ASSERT_FALSE( r.timedOut );
    ASSERT_EQ( r.status, 0 );
    EXPECT_NE( ReadText( work / "part.idf" ).find( "# dia: 1005 THOU\n" ), std::string::npos );
}


TEST_F( GENERATOR, ExistingFileIsReplaced )
{
    // The old content is made longer than the outline, so writing over it in place without
    // shortening the file would leave a tail of x characters and fail the comparison. The stream
    // closes at the end of the statement, before the mode is changed.
    std::ofstream( work / "part.idf" ) << "old content that is longer than the new outline file\n"
                                       << std::string( 2000, 'x' ) << "\n";

    // A mode that new files rarely get by default: under the common umask of 022 a fresh file
    // would have 0644, so a replacement that did not copy the old mode shows up.
    chmod( ( work / "part.idf" ).c_str(), 0640 );

    RUN r = run( SLABGEN, "mm\n10\n5\n2\n0\nn\npart.idf\n" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 );
    EXPECT_EQ( ReadText( work / "part.idf" ), fixture( "slab_plain_mm.idf" ) );
    // The mask keeps the nine permission bits for owner, group and others and drops special bits
    // such as set-group-id.
    EXPECT_EQ( fs::status( work / "part.idf" ).permissions() & fs::perms::all,
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read )
            << "the replaced file keeps its mode";
    // Also shows that no temporary file stays beside the result.
    EXPECT_EQ( workFiles(), std::vector<std::string>{ "part.idf" } );
}


// ---------------------------------------------------------------------------
// Help text
// ---------------------------------------------------------------------------

TEST_F( GENERATOR, HelpOnlyWithoutArguments )
{
    // The help text appears on a start without arguments, and a single argument of whatever kind
    // suppresses it, which is what the default "batch" in run() relies on.
    const struct
    {
        const char* program;
        const char* help;
    } programs[] = { { SLABGEN, "slabgen_help.txt" }, { TUBEGEN, "tubegen_help.txt" } };

    for( const auto& p : programs )
    {
        SCOPED_TRACE( p.program );
        const std::string help = fixture( p.help );
        // An empty fixture would match a program that prints no help at all, so the comparison
        // below needs this check first.
        ASSERT_FALSE( help.empty() );

        // The empty braces replace the default "batch" with no arguments. The input is empty as
        // well, so the run ends at its first question; the exit status is left to the tests on
        // early end of input.
        RUN bare = run( p.program, "", {} );
        ASSERT_FALSE( bare.timedOut );
        // 17 is the length of "* Units (mm,in): ", so the comparison covers the help and the first
        // prompt right after it, with nothing between them.
        EXPECT_EQ( bare.out.substr( 0, help.size() + 17 ), help + "* Units (mm,in): " );

        RUN withArg = run( p.program, "", { "anything" } );
        ASSERT_FALSE( withArg.timedOut );
        // With an argument the prompt has to be the very first output.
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
    // The prompt without its leading "* " and closing ": ", as the message quotes it.
    const char* question;
    // Refusals that were shown as a warning on standard output are left out of this number, since
    // they add no line to standard error.
    size_t      refused; // answers refused before the input ended, a line each
};

// Covers an input that ends at the first question, in the middle, after a refusal and at the file
// name. In SlabUnfinishedBadFileName the text b.id has no line end but still counts as an answer:
// it is refused with its own line, and the end of input is met at the repeated question, which
// makes 1 refusal.
const EOF_CASE EOF_CASES[] = {
    { "SlabNothing", SLABGEN, "", "Units (mm,in)", 0 },
    { "SlabAfterRejectedUnits", SLABGEN, "mn\n", "Units (mm,in)", 1 },
    { "SlabAtLength", SLABGEN, "mm\n10\n", "Length", 0 },
    // the warning is the refusal's one message
    { "SlabAfterWarnedPitch", SLABGEN, "mm\n10\n4\n2\n0\ny\n0.6\n2.3\n", "Pitch", 0 },
    { "SlabAtFileName", SLABGEN, "mm\n10\n5\n2\n0\nn\n", "File name (*.idf)", 0 },
    { "SlabUnfinishedBadFileName", SLABGEN, "mm\n10\n5\n2\n0\nn\nb.id", "File name (*.idf)", 1 },
    { "TubeNothing", TUBEGEN, "", "Units (mm,in)", 0 },
    { "TubeAtPinSide", TUBEGEN, "mm\nV\nX\n5\n8\n0\n0.6\n5\n", "Pin side (L,R)", 0 },
    { "TubeAfterOverflowingLead", TUBEGEN, "in\nH\nR\n1\n2000000\n0\n0.1\n0.5\n200000\n",
      "Lead length", 1 },
    { "TubeAtFileName", TUBEGEN, "mm\nV\nR\n3\n4\n0\n", "File name (*.idf)", 0 },
};

// Prints the row's name instead of its bytes, as for the other two tables.
void PrintTo( const EOF_CASE& aCase, std::ostream* aOut )
{
    *aOut << aCase.name;
}

// Again a fixture of its own, for the EOF_CASE parameter type.
class INPUT_END : public GENERATOR, public ::testing::WithParamInterface<EOF_CASE>
{
};

TEST_P( INPUT_END, StopsWithoutFile )
{
    const EOF_CASE& c = GetParam();
    RUN r = run( c.program, c.answers );

    ASSERT_FALSE( r.timedOut ) << "the dialogue kept prompting on a closed input";
    // Any non-zero status will do here; the point is that a caller can tell an abandoned dialogue
    // from a written file.
    EXPECT_NE( r.status, 0 );
    // A line for each refused answer, then one short line that names the question.
    EXPECT_NE( r.err.find( std::string( "\"" ) + c.question + "\"" ), std::string::npos ) << r.err;
    // For SlabAfterRejectedUnits this makes 2 lines: one for the refused "mn" and one for the
    // input that ended. SlabAfterWarnedPitch has 1, since its warning went to standard output.
    EXPECT_EQ( CountOf( r.err, "\n" ), c.refused + 1 ) << r.err;
    EXPECT_EQ( CountOf( r.err, " refused for " ), c.refused ) << r.err;
    // The output must not be created before the last answer is in, otherwise an empty or partial
    // file would stay behind.
    EXPECT_TRUE( workFiles().empty() );
}

INSTANTIATE_TEST_SUITE_P( Generators, INPUT_END, ::testing::ValuesIn( EOF_CASES ), CaseName() );

TEST_F( GENERATOR, LastAnswerWithoutLineEndCounts )
{
    // The file name is the final answer and has no line end. Reading it sets the end-of-file
    // state, which must not be taken for a missing answer.
    RUN r = run( TUBEGEN, "mm\nV\nR\n3\n4\n0.2\npart.idf" );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    EXPECT_EQ( ReadText( work / "part.idf" ), fixture( "tube_vrad_mm.idf" ) );
}

// A bad directory is found while the dialogue can still ask for another name, so the answers given
// before it are not lost.
TEST_F( GENERATOR, OutputDirectoryIsCheckedWhenTheNameIsAnswered )
{
    const struct
    {
        const char* program;
        const char* answers; // without the file name
        const char* fixture;
    } runs[] = { { SLABGEN, "mm\n10\n5\n2\n0\nn\n", "slab_plain_mm.idf" },
                 { TUBEGEN, "mm\nV\nR\n3\n4\n0.2\n", "tube_vrad_mm.idf" } };

    // An ordinary file used as a directory in plain/part.idf, to get a message different from that
    // for a missing directory.
    std::ofstream( work / "plain" ) << "a file, no directory\n";

    for( const auto& c : runs )
    {
        SCOPED_TRACE( c.program );
        // Three names are offered to one run: a missing directory, a file in place of a directory,
        // and a good name, hence the 3 prompts counted below.
        RUN r = run( c.program, std::string( c.answers ) + "nodir/part.idf\nplain/part.idf\npart.idf\n" );

        ASSERT_FALSE( r.timedOut );
        EXPECT_EQ( r.status, 0 ) << r.err;
        EXPECT_EQ( CountOf( r.out, "* File name (*.idf): " ), 3u ) << r.out;
        // Compares standard error as a whole, so both refusals must come in the order of the
        // answers and the closing line last.
        EXPECT_EQ( r.err, "'nodir/part.idf' refused for File name (*.idf): directory 'nodir': "
                          "No such file or directory\n"
                          "'plain/part.idf' refused for File name (*.idf): 'plain' is not a "
                          "directory\n"
                          "wrote part.idf\n" );
        EXPECT_EQ( ReadText( work / "part.idf" ), fixture( c.fixture ) );
        // Removed so that the second program has to write its own file; a leftover from the first
        // could otherwise hide that nothing was written.
        fs::remove( work / "part.idf" );
    }
}

TEST_F( GENERATOR, UnopenableOutputFails )
{
    // A directory where the file should go passes the name's rules; the writer refuses it.
    fs::create_directory( work / "dir.idf" );

    const struct
    {
        const char* program;
        const char* answers;
    } runs[] = { { SLABGEN, "mm\n10\n5\n2\n0\nn\ndir.idf\n" },
                 { TUBEGEN, "mm\nV\nR\n3\n4\n0\ndir.idf\n" } };

    for( const auto& c : runs )
    {
        SCOPED_TRACE( c.program );
        RUN r = run( c.program, c.answers );

        ASSERT_FALSE( r.timedOut );
        // Status 1 is for a run whose answers were accepted but whose file could not be written;
        // refused options end with 2 instead.
        EXPECT_EQ( r.status, 1 );
        EXPECT_EQ( r.err, "Could not open file 'dir.idf': Is a directory\n" );
        // The directory must still be the one entry, with no temporary file beside it and, as the
        // next check shows, none inside it.
        EXPECT_EQ( workFiles(), std::vector<std::string>{ "dir.idf" } );
        EXPECT_TRUE( fs::is_empty( work / "dir.idf" ) );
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
        // 17 bytes, well below the limit of 64, so the old file itself does not run into it.
        const std::string previous = "previous outline\n";
        // Written again for each program, so the second run also starts from the known old
        // content.
        std::ofstream( work / "full.idf", std::ios::binary ) << previous;

        // The outline is a few hundred bytes; the message on stderr fits.
        RUN r = run( c.program, c.answers, { "batch" }, 64 );

        // A write past the size limit fails partway through the outline, after the first bytes
        // went out. The old file survives because the new content is not written straight over it.
        ASSERT_FALSE( r.timedOut );
        EXPECT_EQ( r.status, 1 );
        EXPECT_EQ( r.err, "Could not write file 'full.idf': File too large\n" );
        EXPECT_EQ( ReadText( work / "full.idf" ), previous );
        // The abandoned output has to be cleaned up on the failure path as well as on success.
        EXPECT_EQ( workFiles(), std::vector<std::string>{ "full.idf" } ) << "temporary file left";
    }
}


// ---------------------------------------------------------------------------
// The dialogue helper's number reading
// ---------------------------------------------------------------------------

TEST( ConsoleDialog, ParseNumber )
{
    for( const number_cases::READ_CASE& c : number_cases::READ_CASES )
    {
        // -77 marks the value as untouched: when no number can be read, ParseNumber has to return
        // false and leave its output argument alone.
        double value = -77.0;
        EXPECT_EQ( CONSOLE_DIALOG::ParseNumber( c.text, value ), c.read ) << c.text;
        EXPECT_DOUBLE_EQ( value, c.read ? c.value : -77.0 ) << c.text;
    }

    // an answer follows the fields' rule, but for zero, which is never "-0"
    for( const char* field : number_cases::FIELDS )
    {
        // Both variables start from the same mark. Extracted gives the result of the file reader's
        // rule for the field, and ParseNumber must agree with it on whether there is a number and
        // which one.
        double expected = -77.0, got = -77.0;
        const bool read = number_cases::Extracted( field, expected );
        EXPECT_EQ( CONSOLE_DIALOG::ParseNumber( field, got ), read ) << field;
        // Adding 0.0 turns a negative zero into a positive one and leaves other numbers as they
        // are.
        EXPECT_EQ( got, read ? expected + 0.0 : -77.0 ) << field;
        // The sign of zero needs a check of its own, because -0.0 == 0.0 holds and the comparison
        // above cannot tell them apart. A negative zero would be printed as "-0".
        EXPECT_FALSE( read && got == 0.0 && std::signbit( got ) ) << field;
    }
}

TEST( ConsoleDialog, TruncThouLosesNoWholeThousandth )
{
    // Two demands pull against each other. 1.005 * 1000 comes out as 1004.9999999999999 and must
    // give 1005, yet 0.0999999 * 1000 = 99.9999 is really below 100 and must give 99. The
    // tolerance has to lie between these two.
    const struct
    {
        double inch; // times 1000, as the programs convert
        // Truncation goes toward zero, so -93.75 gives -93 and -0.5 gives 0. The last two rows sit
        // on the ends of the int range, where the converted value must still fit.
        int    thou;
    } cases[] = {
        { 1.005, 1005 },       { -1.005, -1005 },     { 0.0125, 12 },
        { -0.09375, -93 },     { 0.0999999, 99 },     { -0.0005, 0 },
        { 2147483.647, 2147483647 }, { -2147483.648, -2147483648 },
    };

    for( const auto& c : cases )
        EXPECT_EQ( CONSOLE_DIALOG::TruncThou( c.inch * 1000.0 ), c.thou ) << c.inch;
}


TEST( ConsoleDialog, ShownNamesEscapeWhatIsNoText )
{
    const struct
    {
        // A \x escape in a C++ string takes as many hex digits as follow it, so the character
        // after one must not be a hex digit. That holds for the dot, the t and the letters used in
        // these rows.
        const char* name;
        // Bytes that do not form valid UTF-8 are shown one by one as a backslash, x and two
        // digits, and so are control characters. A sequence is judged as a whole: if it is
        // overlong, a surrogate or beyond the Unicode range, each of its bytes is escaped.
        const char* shown;
    } cases[] = {
        { "part.idf", "part.idf" },
        { "\xc3\xa9t\xc3\xa9.idf", "\xc3\xa9t\xc3\xa9.idf" },         // UTF-8 as it is
        { "\xf0\x9f\x94\xa9", "\xf0\x9f\x94\xa9" },                   // four bytes, U+1F529
        { "\xff.idf", "\\xff.idf" },                                    // no UTF-8 byte at all
        { "a\xc3", "a\\xc3" },                                          // cut short
        { "\xc0\xaf", "\\xc0\\xaf" },                                  // overlong '/'
        { "\xed\xa0\x80", "\\xed\\xa0\\x80" },                        // a surrogate
        { "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80" },              // past U+10FFFF
        { "a\tb\x7f", "a\\x09b\\x7f" },                                // control bytes
    };

    for( const auto& c : cases )
        EXPECT_EQ( CONSOLE_DIALOG::ShownName( c.name ), c.shown ) << c.name;

    // answers are shown as names are, and are cut short on a character
    EXPECT_EQ( CONSOLE_DIALOG::Quoted( "a\nb\xff\x1b[2J" ), "'a\\x0ab\\xff\\x1b[2J'" );
    // The two-byte character follows 59 letters, so a cut at 60 bytes would fall in its middle. It
    // is kept whole as the sixtieth character, and the z after it gives way to the dots.
    EXPECT_EQ( CONSOLE_DIALOG::Quoted( std::string( 59, 'x' ) + "\xc3\xa9z" ),
               "'" + std::string( 59, 'x' ) + "\xc3\xa9...'" );
}


TEST( ConsoleDialog, AskStopsAtEndOfInput )
{
    // Two answers that are both refused, one because it is not a number and one by the rule passed
    // in below. Nothing follows them, so the third time the question is asked the input has ended.
    std::istringstream in( "abc\n-1\n" );
    std::ostringstream out;

    try
    {
        // The condition is handed in by the caller. An answer has to be a number before this rule
        // is applied to it.
        CONSOLE_DIALOG::AskNumber(
                "* Width: ", []( double aValue ) { return aValue > 0.0; }, in, out );
        // Reached only if AskNumber returns, which would mean it invented a value after the end of
        // input.
        FAIL() << "no INPUT_ENDED";
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& e )
    {
        // The exception carries the question in its short form, so the caller can name it in a
        // message without cutting the prompt itself.
        EXPECT_EQ( e.question, "Width" );
    }

    // Shows the prompt before each of the three reads: after the start, after "abc" and after
    // "-1".
    EXPECT_EQ( out.str(), "* Width: * Width: * Width: " );
    // The last ": " is removed, not the first, so a colon within the question survives.
    EXPECT_EQ( CONSOLE_DIALOG::QuestionName( "* Leaded: Y, N: " ), "Leaded: Y, N" );
}


// ---------------------------------------------------------------------------
// Answers found by fuzzing the dialogues, replayed as the fuzz target reads
// them: the first byte picks the program, the rest is its input
// ---------------------------------------------------------------------------

TEST( DialogueFuzzRegressions, EachAnswerScriptEndsInANamedOutline )
{
    // The expected outcome of each stored input. The name is checked rather than the outline's
    // text, because a file name is where such inputs went wrong.
    struct CASE
    {
        const char* file;
        const char* name; // the file name the dialogue settles on
    };

    // A NUL in a file name would cut it short of the ".idf" the user confirmed.
    const CASE cases[] = { { "nul_in_file_name.fuzz", "part.idf" } };

    const fs::path dir = fs::path( IDF_FIXTURES ) / "generators" / "fuzz";
    // Counts the stored inputs on disk. Adding a .fuzz file without a row in the table, or a row
    // without its file, makes the two numbers differ.
    size_t         listed = 0;

    for( const fs::directory_entry& entry : fs::directory_iterator( dir ) )
        listed += entry.path().extension() == ".fuzz";

    EXPECT_EQ( listed, std::size( cases ) ) << "a finding has no expected outcome";

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.file );
        const std::string data = ReadText( dir / c.file );
        // The selecting byte is read as data[0] and cut off with substr( 1 ), so there has to be
        // at least one byte.
        ASSERT_FALSE( data.empty() );

        // The string keeps its full length, NUL bytes included, since it is built from a
        // std::string and not from a C string.
        std::istringstream          in( data.substr( 1 ) );
        std::ostringstream          out;
        CONSOLE_DIALOG::OUTPUT_FILE file;

        // Remainder 0 goes to the slab dialogue, 1 to the tube dialogue and the rest to
        // sketchlift. Changing this choice would replay a stored input against a program it was
        // not made for.
        switch( data[0] % 3 )
        {
        case 0: file = CONSOLE_DIALOG::MakeOutline( SLABGEN::Generator(), in, out ); break;
        case 1: file = CONSOLE_DIALOG::MakeOutline( TUBEGEN::Generator(), in, out ); break;
        // AskSketchlift returns its answers and no finished outline, so just the name is filled in
        // here.
        default: file.name = AskSketchlift( in, out ).outName; break;
        }

        // The dialogue must have got past the refused answer and settled on a later, proper name.
        EXPECT_EQ( file.name, c.name );
    }
}
// ---------------------------------------------------------------------------
// Every answer as an option: the same file, no question asked
// ---------------------------------------------------------------------------

using ARGS = std::vector<std::string>;

TEST_F( GENERATOR, OptionsAnswerEveryQuestion )
{
    // Both ways of giving a value are used, "--units mm" and "--units=mm", and the slab_leaded_in
    // row gives its options in reverse. Values are checked in the order of the questions, not of
    // the command line, so the file must be the one the dialogue produces. The chamfered slab
    // leaves out --leads, as that question does not apply to it.
    const struct
    {
        const char* program;
        ARGS        args;
        const char* expectedFile;
    } cases[] = {
        { SLABGEN, { "--units", "mm", "--width", "10", "--length", "5", "--height", "2", "--chamfer",
                     "0", "--leads", "n", "--output", "part.idf" }, "slab_plain_mm.idf" },
        { SLABGEN, { "--units=mm", "--width=3", "--length=3", "--height=1.5", "--chamfer=1",
                     "--output=part.idf" }, "slab_chamfer_mm.idf" },
        { SLABGEN, { "--output", "part.idf", "--pitch", "0.25", "--wire", "0.03125", "--leads", "y",
                     "--chamfer", "0", "--height", "0.0625", "--length", "0.125", "--width",
                     "0.0625", "--units", "in" }, "slab_leaded_in.idf" },
        { TUBEGEN, { "--units", "mm", "--orientation", "H", "--leads", "X", "--diameter", "2",
                     "--length", "6", "--offset", "0.5", "--wire", "0.5", "--pitch", "10",
                     "--output", "part.idf" }, "tube_haxi_mm.idf" },
        { TUBEGEN, { "--units", "mm", "--orientation", "h", "--leads", "r", "--diameter", "5",
                     "--length", "10", "--offset", "0", "--wire", "0.6", "--pitch", "2.5",
                     "--lead-length", "3", "--output", "part.idf" }, "tube_hrad_mm.idf" },
        { TUBEGEN, { "--units", "mm", "--orientation", "V", "--leads", "R", "--diameter", "3",
                     "--length", "4", "--offset", "0.2", "--output", "part.idf" },
          "tube_vrad_mm.idf" },
        { TUBEGEN, { "--units", "in", "--orientation", "V", "--leads", "X", "--diameter", "0.2",
                     "--length", "0.4", "--offset", "0.05", "--wire", "0.025", "--pitch", "0.3",
                     "--pin-side", "L", "--output", "part.idf" }, "tube_vaxl_in.idf" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.expectedFile );
        // No input at all: any question asked would end the run without a file.
        RUN r = run( c.program, "", c.args );

        ASSERT_FALSE( r.timedOut );
        EXPECT_EQ( r.status, 0 ) << r.err;
        // No prompt may be printed for a question an option has answered.
        EXPECT_EQ( r.out, "" );
        EXPECT_EQ( r.err, "wrote part.idf\n" );
        EXPECT_EQ( ReadText( work / "part.idf" ), fixture( c.expectedFile ) );
        // Clears the way for the next row, which writes to the same name and must not be judged by
        // an older file.
        fs::remove( work / "part.idf" );
    }
}

// Options and dialogue can be mixed. The input holds just the open answers, so one question too
// many would take the wrong line.
TEST_F( GENERATOR, QuestionsNotAnsweredByOptionsAreAsked )
{
    RUN r = run( SLABGEN, "5\n2\n0\nn\n", { "--units", "mm", "--width", "10", "--output", "part.idf" } );

    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 0 ) << r.err;
    // Units, width and file name are missing from the prompts because their options were given;
    // the rest come in the usual order.
    EXPECT_EQ( r.out, "* Length: * Height: * Chamfer (0 for none): * Leaded: Y, N: " );
    EXPECT_EQ( ReadText( work / "part.idf" ), fixture( "slab_plain_mm.idf" ) );
}

TEST_F( GENERATOR, RefusedOptionsNameTheRuleAndWriteNothing )
{
    // Basis for the rows that need valid dimensions first. Width 3 and length 4 put the chamfer
    // limit at 3/3 = 1, so 1.01 is refused, and with a wire of 0.6 the pitch has to exceed (4 +
    // 0.6)/2 = 2.3.
    const ARGS slab = { "--units", "mm", "--width", "3", "--length", "4", "--height", "1" };
    // A diameter of 5 puts the limits for the radial rows: the wire must be below 5 and, with a
    // wire of 0.6, the pitch below 4.4. The type of leads is left to the rows.
    const ARGS tube = { "--units", "mm", "--orientation", "H", "--diameter", "5", "--length", "10",
                        "--offset", "0" };
    // Takes the first list by value and adds to that copy, so slab and tube stay unchanged for the
    // rows that follow.
    auto with = []( ARGS aArgs, const ARGS& aMore )
    {
        aArgs.insert( aArgs.end(), aMore.begin(), aMore.end() );
        return aArgs;
    };

    // Three kinds of refusal are listed: a value against its own rule, a value against other
    // values, and a command line that does not parse, which adds a second line pointing to --help.
    // Where two values are bad, the order of the questions decides: --offset -0.5 stands before
    // --diameter 0, yet the diameter is reported.
    const struct
    {
        const char* program;
        ARGS        args;
        const char* message; // the whole of standard error
    } cases[] = {
        { SLABGEN, { "--units", "cm" }, "slabgen: --units 'cm' refused: must be mm or in (in any letter case)\n" },
        // Each option by its own rule before the first question, whatever comes before it.
        { SLABGEN, { "--width", "-1" }, "slabgen: --width '-1' refused: must be at least 0.001\n" },
        { SLABGEN, { "--leads", "yes", "--width", "3" },
          "slabgen: --leads 'yes' refused: must be one of Y, y, N, n (exactly)\n" },
        { TUBEGEN, { "--pin-side", "Q" }, "tubegen: --pin-side 'Q' refused: must be one of l, L, r, R (exactly)\n" },
        { TUBEGEN, { "--offset", "-0.5", "--diameter", "0" },
          "tubegen: --diameter '0' refused: must be more than 0\n" },
        { SLABGEN, { "--name", "C\"1" }, "slabgen: --name 'C\"1' refused: a geometry name may not contain quotation marks\n" },
        { TUBEGEN, { "--part", "" }, "tubegen: --part '' refused: a part name may not be empty\n" },
        { TUBEGEN, { "--part", "a\nb" }, "tubegen: --part 'a\\x0ab' refused: a part name may not contain control characters\n" },
        { SLABGEN, { "--units", "mm", "--width", "0.0005" },
          "slabgen: --width '0.0005' refused: must be at least 0.001\n" },
        { SLABGEN, { "--units", "mm", "--width", "wide" }, "slabgen: --width 'wide' refused: not a number\n" },
        { SLABGEN, { "--units", "in", "--width", "2147484" },
          "slabgen: --width '2147484' refused: too large for a file in thousandths of an inch\n" },
        { SLABGEN, with( slab, { "--chamfer", "1.01" } ),
          "slabgen: --chamfer '1.01' refused: must be at most a third of the width and of the length\n" },
        { SLABGEN, with( slab, { "--chamfer", "0", "--leads", "y", "--wire", "4" } ),
          "slabgen: --wire '4' refused: must be less than the length\n" },
        { SLABGEN, with( slab, { "--chamfer", "0", "--leads", "y", "--wire", "0.6", "--pitch", "2.3" } ),
          "slabgen: --pitch '2.3' refused: must be more than (length + wire diameter)/2\n" },
        // Checked before the first question.
        { SLABGEN, { "--output", "nodir/a.idf" },
          "slabgen: --output 'nodir/a.idf' refused: directory 'nodir': No such file or directory\n" },
        { TUBEGEN, { "--output", "a.id" }, "tubegen: --output 'a.id' refused: must contain .idf\n" },
        { TUBEGEN, with( tube, { "--leads", "R", "--wire", "5" } ),
          "tubegen: --wire '5' refused: must be less than the diameter\n" },
        { TUBEGEN, with( tube, { "--leads", "R", "--wire", "0.6", "--pitch", "4.4" } ),
          "tubegen: --pitch '4.4' refused: must be less than diameter - wire diameter\n" },
        { TUBEGEN, with( tube, { "--leads", "R", "--wire", "0.6", "--pitch", "2.5", "--lead-length", "0.5" } ),
          "tubegen: --lead-length '0.5' refused: must be at least the wire diameter\n" },
        { TUBEGEN, with( tube, { "--leads", "Axial" } ),
          "tubegen: --leads 'Axial' refused: must be one of x, X, r, R (exactly)\n" },
        { TUBEGEN, { "--units", "mm", "--offset", "-1", "--orientation", "V", "--leads", "R",
                     "--diameter", "1", "--length", "1" },
          "tubegen: --offset '-1' refused: must not be negative\n" },
        // Answers to questions the part never asks.
        { SLABGEN, with( slab, { "--chamfer", "1", "--leads", "y", "--output", "a.idf" } ),
          "slabgen: --leads does not apply here: it is asked only when the chamfer is 0\n" },
        { TUBEGEN, with( tube, { "--leads", "X", "--wire", "0.5", "--pitch", "11", "--pin-side", "L",
                                 "--output", "a.idf" } ),
          "tubegen: --pin-side does not apply here: it is asked only for a vertical axial part\n" },
        { SLABGEN, { "--output", "a.idf", "--append", "lib.emp" },
          "slabgen: --output and --append exclude each other: a file of its own, or a section of "
          "a library\n" },
        // What the command line parser refuses.
        { SLABGEN, { "--colour", "red" },
          "slabgen: unknown option '--colour'\nTry 'slabgen --help' for the options.\n" },
        { TUBEGEN, { "-x" }, "tubegen: unknown option '-x'\nTry 'tubegen --help' for the options.\n" },
        { TUBEGEN, { "--units" },
          "tubegen: option '--units' needs a value\nTry 'tubegen --help' for the options.\n" },
        { SLABGEN, { "--width", "1", "--width", "2" },
          "slabgen: option '--width' given twice\nTry 'slabgen --help' for the options.\n" },
        { SLABGEN, { "--version=2" },
          "slabgen: option '--version=2' takes no value\nTry 'slabgen --help' for the options.\n" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( ::testing::PrintToString( c.args ) );
        RUN r = run( c.program, "", c.args );

        ASSERT_FALSE( r.timedOut );
        // Status 2 marks a mistake in the options, as against 1 for a run that fails later.
        EXPECT_EQ( r.status, 2 );
        // Standard error is compared as a whole, so one refusal ends the run and no second one may
        // follow it.
        EXPECT_EQ( r.err, c.message );
        EXPECT_EQ( r.out, "" ) << "no question asked";
        // Several rows name an output file, and that must not have been created by the time the
        // option is refused.
        EXPECT_TRUE( workFiles().empty() );
    }
}

TEST_F( GENERATOR, HelpAndVersion )
{
    const struct
    {
        const char*                              program;
        const char*                              name;
        const char*                              help;
        // Taken from the program's own option table, so an option added there is looked for in the
        // help without a change to this test.
        const std::vector<CONSOLE_DIALOG::OPTION>& options;
    } programs[] = { { SLABGEN, "slabgen", "slabgen_help.txt", SLABGEN::Generator().program.options },
                     { TUBEGEN, "tubegen", "tubegen_help.txt", TUBEGEN::Generator().program.options } };

    for( const auto& p : programs )
    {
        SCOPED_TRACE( p.name );

        for( const char* option : { "-h", "--help" } )
        {
            // The dialogue's own help text first, as the bare start shows it.
            RUN r = run( p.program, "mm\n", { "--units", "in", option } );
            // --units in stands before the help option and an answer waits on the input; neither
            // may start the dialogue or lead to a failure.
            ASSERT_FALSE( r.timedOut );
            EXPECT_EQ( r.status, 0 );
            EXPECT_EQ( r.err, "" );
            // rfind with position 0 can match at the start only, so this asks whether the output
            // begins with the help text followed by the usage line.
            EXPECT_EQ( r.out.rfind( fixture( p.help ) + "Usage: " + p.name + " [OPTION]...\n\nOptions:\n",
                                    0 ),
                       0u )
                    << r.out;

            // The line start and the blank after the name make the match exact: without them
            // --leads or --length could be confused with a longer option such as --lead-length.
            // Each option must have one line of its own.
            for( const CONSOLE_DIALOG::OPTION& o : p.options )
                EXPECT_EQ( CountOf( r.out, std::string( "\n  --" ) + o.name + " " ), 1u ) << o.name;

            EXPECT_NE( r.out.find( "\nExit status:\n  0  " ), std::string::npos );
        }

        RUN v = run( p.program, "", { "--version" } );
        EXPECT_EQ( v.status, 0 );
        // IDFTOOLS_VERSION has to be a string literal, since it is joined with its neighbours at
        // compile time.
        EXPECT_EQ( v.out, std::string( p.name ) + " (idftools) " IDFTOOLS_VERSION "\n" );
        EXPECT_TRUE( workFiles().empty() );
    }
}


// ---------------------------------------------------------------------------
// --append: the outline becomes a section of an existing library
// ---------------------------------------------------------------------------

// A library whose second section (line 12) is what slabgen makes of a 10 x 5 x 2 mm body.
const char* const LIBRARY = ".HEADER\n"
                            "LIBRARY_FILE 3.0 \"test\" 2024/01/01.00:00:00 1\n"
                            ".END_HEADER\n"
                            ".ELECTRICAL\n"
                            "BOX A MM 1\n"
                            "0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0 0 0\n"
                            ".END_ELECTRICAL\n"
                            "# made by hand\n"
                            ".ELECTRICAL\n"
                            "\"RECTMM\" \"W10.000_L5.000_H2.000_C0.000\" MM 1\n"
                            "0 0 0 0\n0 2 0 0\n0 2 2 0\n0 0 0 0\n"
                            ".END_ELECTRICAL\n";

// The options for the 10 x 5 x 2 mm body whose names are already in the second section of LIBRARY.
// Appending it to the full library is a clash, and appending it to the part before "# made" is
// not.
const ARGS SLAB_10_5_2 = { "--units", "mm", "--width", "10", "--length", "5", "--height", "2",
                           "--chamfer", "0", "--leads", "n" };

// Adds the library to a copy of the options, so the shared default list stays as it is.
ARGS slabInto( const std::string& aLibrary, ARGS aArgs = SLAB_10_5_2 )
{
    aArgs.insert( aArgs.end(), { "--append", aLibrary } );
    return aArgs;
}

TEST_F( GENERATOR, AppendAddsTheSectionToTheLibrary )
{
    // Keeps the ten lines up to the end of the BOX section and drops the rest, which would hold
    // the same names as the slab.
    const std::string start = std::string( LIBRARY ).substr( 0, std::string( LIBRARY ).find( "# made" ) );
    std::ofstream( work / "lib.emp", std::ios::binary ) << start;

    // Asked in the dialogue, without the file name question.
    RUN slab = run( SLABGEN, "mm\n10\n5\n2\n0\nn\n", { "--append", "lib.emp" } );
    ASSERT_EQ( slab.status, 0 ) << slab.err;
    // --append already says where the outline goes, so the dialogue must end with the leads
    // question.
    EXPECT_EQ( CountOf( slab.out, "File name" ), 0u );

    RUN tube = run( TUBEGEN, "", { "--units", "mm", "--orientation", "V", "--leads", "R", "--diameter",
                                   "3", "--length", "4", "--offset", "0.2", "--append", "lib.emp" } );
    ASSERT_EQ( tube.status, 0 ) << tube.err;

    // The fixtures name part.idf in their text, while a section names the library it was written
    // to. 8 is the length of "part.idf", and the one place where it first occurs is replaced.
    std::string slabSection = fixture( "slab_plain_mm.idf" );
    slabSection.replace( slabSection.find( "part.idf" ), 8, "lib.emp" );
    std::string tubeSection = fixture( "tube_vrad_mm.idf" );
    tubeSection.replace( tubeSection.find( "part.idf" ), 8, "lib.emp" );
    // The old bytes have to come first and unchanged, then the sections in the order of the runs,
    // with nothing added between them.
    EXPECT_EQ( ReadText( work / "lib.emp" ), start + slabSection + tubeSection );
    EXPECT_EQ( workFiles(), std::vector<std::string>{ "lib.emp" } );

    // The library reader takes the result, with all three outlines.
    IDF3_BOARD board( IDF3::SIDE_ECAD );
    ASSERT_TRUE( board.ReadLibraryFile( ( work / "lib.emp" ).string() ) ) << board.GetErrorText();
    // BOX from the start, plus the slab and the tube.
    EXPECT_EQ( board.GetComponentOutlines().size(), 3u );
    // Outlines are looked up by geometry name and part name joined with an underscore, here
    // CYLV_MM_RAD and D3.000_H4.000_Z0.200.
    EXPECT_NE( board.GetComponentOutline( "CYLV_MM_RAD_D3.000_H4.000_Z0.200" ), nullptr );
}

TEST_F( GENERATOR, AppendRefusesWhatItCannotAdd )
{
    const struct
    {
        const char* name;
        const char* library; // nullptr: no file
        // A clash of names depends on the answers, so it is found late and gives 1. A library that
        // is missing or unreadable is found while the options are checked and gives 2.
        int         status;
        const char* message;
    } cases[] = {
        // only known once every answer is in
        { "same names", LIBRARY, 1,
          "Could not append to library file 'lib.emp': it has a section for geometry 'RECTMM' and "
          "part 'W10.000_L5.000_H2.000_C0.000' already, at line 12; nothing appended\n" },
        // known before the first question
        { "no library", nullptr, 2, "slabgen: --append 'lib.emp' refused: No such file or directory\n" },
        { "no valid library", ".HEADER\nBOARD_FILE 3.0 \"x\" 2024/01/01.00:00:00 1\n", 2,
          "slabgen: --append 'lib.emp' refused: it is not a valid library:\n* " },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.name );

        if( c.library )
            std::ofstream( work / "lib.emp", std::ios::binary ) << c.library;

        // Each case runs twice, once with all answers as options and once with --append alone,
        // where the dialogue supplies the rest. Both have to end in the same way.
        for( const ARGS& args : { slabInto( "lib.emp" ), ARGS{ "--append", "lib.emp" } } )
        {
            // the dialogue's answers wait on the input, unread when the library is refused
            RUN r = run( SLABGEN, "mm\n10\n5\n2\n0\nn\n", args );

            ASSERT_FALSE( r.timedOut );
            EXPECT_EQ( r.status, c.status );
            // Tested as a beginning only, because the refusal of an invalid library goes on with
            // the reader's own error text.
            EXPECT_EQ( r.err.rfind( c.message, 0 ), 0u ) << r.err;
            // A clash in the dialogue run comes after the questions, so an empty output can be
            // expected for status 2 alone.
            if( c.status == 2 )
            {
                EXPECT_EQ( r.out, "" ) << "no question asked";
            }

            if( c.library )
            {
                // The first run must leave the library as it was, also because the second run
                // starts from it.
                EXPECT_EQ( ReadText( work / "lib.emp" ), c.library );
                EXPECT_EQ( workFiles(), std::vector<std::string>{ "lib.emp" } );
            }
            else
            {
                // A missing library is refused, not created.
                EXPECT_TRUE( workFiles().empty() );
            }
        }

        // The next case may expect no library at all. Removing a file that does not exist is not
        // an error here.
        fs::remove( work / "lib.emp" );
    }
}

TEST_F( GENERATOR, AppendThatCannotBeWrittenKeepsTheLibrary )
{
    std::string library = LIBRARY;
    // Without the hand-made section the names are free, so the run gets as far as writing.
    library.erase( library.find( "# made" ) );
    std::ofstream( work / "lib.emp", std::ios::binary ) << library;

    // Room for the library as it is, not for the section as well.
    RUN r = run( SLABGEN, "", slabInto( "lib.emp" ), static_cast<long>( library.size() + 64 ) );

    // The limit is the library's size plus 64 bytes, less than the section needs. Library and
    // section together are therefore cut off in the section, and the half-written result must not
    // take the library's place.
    ASSERT_FALSE( r.timedOut );
    EXPECT_EQ( r.status, 1 );
    EXPECT_EQ( r.err, "Could not write file 'lib.emp': File too large\n" );
    EXPECT_EQ( ReadText( work / "lib.emp" ), library );
    EXPECT_EQ( workFiles(), std::vector<std::string>{ "lib.emp" } ) << "temporary file left";
}

TEST_F( GENERATOR, SketchliftAppendsTheDrawingsOutline )
{
    std::string library = LIBRARY;
    library.erase( library.find( "# made" ) );
    std::ofstream( work / "lib.emp", std::ios::binary ) << library;
    fs::copy_file( fs::path( IDF_FIXTURES ) / "sketchlift" / "square_ccw.dxf", work / "sq.dxf" );

    // Answers each sketchlift question, the comment with an empty text, so that nothing is asked
    // although the input is empty.
    const ARGS args = { "--dxf", "sq.dxf", "--units", "mm", "--name", "SQ", "--part", "P1",
                        "--height", "1", "--comment", "", "--append", "lib.emp" };

    RUN first = run( SKETCHLIFT_PATH, "", args );
    ASSERT_EQ( first.status, 0 ) << first.err;
    EXPECT_EQ( first.out, "" ) << "no question asked, the file name neither";
    // The new section follows the old text directly, with the height 1 written as 1.000.
    EXPECT_EQ( ReadText( work / "lib.emp" ).rfind( library + ".ELECTRICAL\n\"SQ\" \"P1\" MM 1.000\n", 0 ), 0u );

    IDF3_BOARD board( IDF3::SIDE_ECAD );
    ASSERT_TRUE( board.ReadLibraryFile( ( work / "lib.emp" ).string() ) ) << board.GetErrorText();
    EXPECT_NE( board.GetComponentOutline( "SQ_P1" ), nullptr );

    // Kept to show that the refused second run changes nothing.
    const std::string appended = ReadText( work / "lib.emp" );
    RUN again = run( SKETCHLIFT_PATH, "", args );
    EXPECT_EQ( again.status, 1 );
    EXPECT_NE( again.err.find( "it has a section for geometry 'SQ' and part 'P1' already, at line 11" ),
               std::string::npos )
            << again.err;
    EXPECT_EQ( ReadText( work / "lib.emp" ), appended );

    // Copies the options and adds a second destination, which has to be refused before either file
    // is touched.
    ARGS both = args;
    both.insert( both.end(), { "--output", "sq.idf" } );
    RUN conflict = run( SKETCHLIFT_PATH, "", both );
    EXPECT_EQ( conflict.status, 2 );
    EXPECT_NE( conflict.err.find( "--output and --append exclude each other" ), std::string::npos )
            << conflict.err;
    // Two names are expected, so the list is sorted to be independent of the directory's order.
    std::vector<std::string> files = workFiles();
    std::sort( files.begin(), files.end() );
    EXPECT_EQ( files, ( std::vector<std::string>{ "lib.emp", "sq.dxf" } ) );
}

TEST( LibraryAppend, RefusesTextThatIsNoSectionOfTheLibrary )
{
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ( "idfappend" + std::to_string( getpid() ) );
    fs::create_directories( dir );
    const fs::path library = dir / "lib.emp";
    std::ofstream( library, std::ios::binary ) << LIBRARY;

    const struct
    {
        const char* section;
        // An empty reason matches any text, so that row checks just the general message tested
        // before it; its section lacks both the closing point and the end line.
        const char* reason;
    } cases[] = {
        { "# only a comment\n", "no .ELECTRICAL or .MECHANICAL section" },
        { ".ELECTRICAL\n\"G\" \"P\" MM 1\n0 0 0 0\n0 1 0 0\n", "" },
        { ".BOARD_OUTLINE\n", "no .ELECTRICAL or .MECHANICAL section" },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.section );
        std::ostringstream err;

        // AppendSection reports failure through its result and the stream, so the text is checked
        // in the library's terms without starting a program.
        EXPECT_FALSE( LIBRARY_APPEND::AppendSection( library.string(), c.section, err ) );
        EXPECT_NE( err.str().find( "the new outline does not read as a section of it:\n" ),
                   std::string::npos )
                << err.str();
        EXPECT_NE( err.str().find( c.reason ), std::string::npos ) << err.str();
        // The new text has to be read and accepted before the library is written, so a bad section
        // leaves it untouched.
        EXPECT_EQ( ReadText( library ), LIBRARY );
    }

    // With an error code the removal does not throw, so trouble in the cleanup cannot fail the
    // test.
    std::error_code ec;
    fs::remove_all( dir, ec );
}

// The programs' sections are written by the library's record writers: what
// they write for each class and unit must be what the library reader takes.
TEST( ComponentSectionRecords, ReadBackByTheLibraryReader )
{
    // The heights are written in the section's unit and read back in millimetres: 100 thou are 100
    // x 0.0254 = 2.54 mm, and 100000 TNM at 0.00001 mm each are 1 mm. That unit is paired with
    // file version 2, the others with version 3.
    const struct
    {
        IDF3::COMPONENT_CLASS cls;
        IDF3::LENGTH_UNIT     unit;
        IDF3::FILE_VERSION    version;
        const char*           height;
        double                heightMm;
    } cases[] = {
        { IDF3::CLASS_ELECTRICAL, IDF3::UNIT_MM, IDF3::VERSION_3, "2.5", 2.5 },
        { IDF3::CLASS_MECHANICAL, IDF3::UNIT_THOU, IDF3::VERSION_3, "100", 2.54 },
        { IDF3::CLASS_MECHANICAL, IDF3::UNIT_TNM, IDF3::VERSION_2, "100000", 1.0 },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.height );
        std::ostringstream out;
        // The geometry name contains a blank, so it comes back whole only if the writer puts it in
        // quotation marks.
        IDF3::WriteCompHeader( out, c.cls, "G 1", "P", c.unit, c.height );
        // Three records form a closed loop: the start at 0,0, a straight edge to 10,0 and a half
        // circle of 180 degrees back to the start.
        IDF3::WriteLoopRecord( out, 0, "0", "0", "0" );
        IDF3::WriteLoopRecord( out, 0, "10", "0", "0" );
        IDF3::WriteLoopRecord( out, 0, "0", "0", "180" );

        // A property is written for the electrical class only, and the count at the end of the
        // loop expects it there and none for the mechanical one.
        if( c.cls == IDF3::CLASS_ELECTRICAL )
            IDF3::WriteCompProperty( out, "Value", "10 uF" );

        IDF3::WriteCompEnd( out, c.cls );

        std::unique_ptr<IDF3_COMP_OUTLINE> outline;
        // A failed read ends the test here, since the checks after it use the outline through its
        // pointer.
        ASSERT_NO_THROW( outline = LIBRARY_APPEND::ReadSection( out.str(), c.version, nullptr ) )
                << out.str();
        EXPECT_EQ( outline->GetOutlineClass(), c.cls );
        EXPECT_EQ( outline->GetGeomName(), "G 1" );
        EXPECT_EQ( outline->GetPartName(), "P" );
        EXPECT_EQ( outline->Unit(), c.unit );
        EXPECT_NEAR( outline->Thickness(), c.heightMm, 1e-9 );
        EXPECT_EQ( outline->LoopCount(), 1u );
        EXPECT_EQ( outline->GetProperties().size(), c.cls == IDF3::CLASS_ELECTRICAL ? 1u : 0u );
    }

    // An unset class has no section name to write. Both writers must throw before they put out
    // anything, or a broken start of a section would remain in the stream, which is checked last.
    std::ostringstream out;
    EXPECT_THROW( IDF3::WriteCompEnd( out, IDF3::CLASS_UNSET ), IDF_ERROR );
    EXPECT_THROW( IDF3::WriteCompHeader( out, IDF3::CLASS_UNSET, "G", "P", IDF3::UNIT_MM, "1" ),
                  IDF_ERROR );
    EXPECT_EQ( out.str(), "" );
}


// ---------------------------------------------------------------------------
// Names, units and words of the generators
// ---------------------------------------------------------------------------

// A board placing C1 as geometry CAP, part 100nF.
const char* const CAP_BOARD = ".HEADER\n"
                              "BOARD_FILE 3.0 \"test\" 2024/01/01.00:00:00 1\n"
                              "\"cap board\" MM\n"
                              ".END_HEADER\n"
                              ".BOARD_OUTLINE ECAD\n"
                              "1.6\n"
                              "0 0 0 0\n0 20 0 0\n0 20 20 0\n0 0 20 0\n0 0 0 0\n"
                              ".END_BOARD_OUTLINE\n"
                              ".PLACEMENT\n"
                              "CAP 100nF C1\n"
                              "10 10 0 0 TOP PLACED\n"
                              ".END_PLACEMENT\n";

TEST_F( GENERATOR, NamesGivenAsOptionsAreTheOnesABoardPlaces )
{
    // Only the BOX section is kept, as the run without names at the end needs the names made from
    // the slab to be free.
    std::string library = LIBRARY;
    library.erase( library.find( "# made" ) );

    for( const char* program : { SLABGEN, TUBEGEN } )
    {
        SCOPED_TRACE( program );
        // Both files are written anew for each program; otherwise the second one would find CAP
        // and 100nF already taken by the first.
        WriteText( work / "cap.emp", library );
        WriteText( work / "cap.emn", CAP_BOARD );

        // Compares pointers, which is enough because the loop runs over these same two constants.
        const ARGS shape = program == SLABGEN ? SLAB_10_5_2
                                              : ARGS{ "--units", "mm", "--orientation", "V", "--leads",
                                                      "R", "--diameter", "3", "--length", "4",
                                                      "--offset", "0" };
        ARGS args = shape;
        // The last six entries are added in this order on purpose: further down the four for the
        // names are erased by position, and --append with its value has to stay at the end.
        args.insert( args.end(), { "--name", "CAP", "--part", "100nF", "--append", "cap.emp" } );

        RUN r = run( program, "", args );
        ASSERT_EQ( r.status, 0 ) << r.err;
        EXPECT_EQ( r.err, "wrote cap.emp\n" );

        // without substitutes: a placement whose outline is missing fails the read
        IDF3_BOARD board( IDF3::SIDE_ECAD );
        // Reading the board also reads the library cap.emp beside it, which is why the two files
        // share their base name.
        ASSERT_TRUE( board.ReadFile( wxString::FromUTF8( ( work / "cap.emn" ).string() ), true ) )
                << board.GetErrorText();
        // Follows the placement C1 to the outline it uses. at() throws if the board has no C1,
        // instead of adding an empty entry.
        const IDF3_COMP_OUTLINE* placed =
                board.GetComponents()->at( "C1" )->GetOutlineData().front()->GetPlacedOutline();
        ASSERT_NE( placed, nullptr );
        EXPECT_EQ( placed->GetGeomName(), "CAP" );
        EXPECT_EQ( placed->GetPartName(), "100nF" );
        // Both are the same object, so the placement refers to the library's outline and not to a
        // copy with equal names.
        EXPECT_EQ( placed, board.GetComponentOutline( "CAP_100nF" ) );

        // the same shape without the names still gets the names made from it
        args.erase( args.end() - 6, args.end() - 2 );
        // Now runs without --name and --part but still with --append, so a second section with the
        // names made from the dimensions joins the first.
        RUN plain = run( program, "", args );
        ASSERT_EQ( plain.status, 0 ) << plain.err;
        EXPECT_NE( ReadText( work / "cap.emp" )
                           .find( program == SLABGEN ? "\"RECTMM\" \"W10.000_L5.000_H2.000_C0.000\""
                                                     : "\"CYLV_MM_RAD\" \"D3.000_H4.000_Z0.000\"" ),
                   std::string::npos );
    }
}

TEST_F( GENERATOR, UnitsInAnyLetterCase )
{
    const struct
    {
        const char* program;
        const char* answers;
        ARGS        args;
        const char* expectedFile;
    } cases[] = {
        { SLABGEN, "MM\n10\n5\n2\n0\nn\npart.idf\n", { "batch" }, "slab_plain_mm.idf" },
        { SLABGEN, "", { "--units", "In", "--width", "0.1", "--length", "0.05", "--height", "0.02",
                         "--chamfer", "0", "--leads", "N", "--output", "part.idf" },
          "slab_plain_in.idf" },
        { TUBEGEN, "IN\nV\nr\n0.1253\n0.2\n0.0101\npart.idf\n", { "batch" }, "tube_vrad_in.idf" },
        { TUBEGEN, "", { "--units", "mM", "--orientation", "V", "--leads", "R", "--diameter", "3",
                         "--length", "4", "--offset", "0.2", "--output", "part.idf" },
          "tube_vrad_mm.idf" },
    };

    for( const auto& c : cases )
    {
        // The expected file occurs in more than one row, so answers and options together mark
        // which of them failed.
        SCOPED_TRACE( c.answers + ::testing::PrintToString( c.args ) );
        RUN r = run( c.program, c.answers, c.args );
        ASSERT_EQ( r.status, 0 ) << r.err;
        EXPECT_EQ( r.err, "wrote part.idf\n" );
        // The fixtures come from runs with plain lower-case units, so the spelling of the answer
        // must not reach the file.
        EXPECT_EQ( ReadText( work / "part.idf" ), fixture( c.expectedFile ) );
    }

    // and in sketchlift, whose options are checked the same way
    fs::copy_file( fs::path( IDF_FIXTURES ) / "sketchlift" / "square_ccw.dxf", work / "sq.dxf" );
    // The answers are the drawing, the unit, geometry, part, height, an empty comment and the
    // output. A height of 1 inch has to appear as 1000 THOU.
    RUN sketch = run( SKETCHLIFT_PATH, "sq.dxf\nIn\nG\nP\n1\n\nsq.idf\n" );
    ASSERT_EQ( sketch.status, 0 ) << sketch.err;
    EXPECT_NE( ReadText( work / "sq.idf" ).find( "\"G\" \"P\" THOU 1000\n" ), std::string::npos );
}

TEST_F( GENERATOR, FileNamesAreBytes )
{
    // not UTF-8: written under that very name, shown escaped
    const std::string name = "\xff\xfe.idf";
    RUN r = run( SLABGEN, "", { "--units", "mm", "--width", "10", "--length", "5", "--height", "2",
                                "--chamfer", "0", "--leads", "n", "--output", name } );
    ASSERT_EQ( r.status, 0 ) << r.err;
    // The message escapes the two bytes, while the directory entry and the text inside the file
    // keep them raw, as the next two checks show.
    EXPECT_EQ( r.err, "wrote \\xff\\xfe.idf\n" );
    EXPECT_EQ( workFiles(), std::vector<std::string>{ name } );
    EXPECT_NE( ReadText( work / name ).find( "# file: \"" + name + "\"\n" ), std::string::npos );

    // UTF-8 is shown as it is; the refusal names the directory in the same way
    RUN refused = run( TUBEGEN, "", { "--output", "\xc3\xa9\xff/a.idf" } );
    EXPECT_EQ( refused.status, 2 );
    // The accented letter stays readable and the stray byte after it is escaped, within one and
    // the same name.
    EXPECT_EQ( refused.err, "tubegen: --output '\xc3\xa9\\xff/a.idf' refused: directory "
                            "'\xc3\xa9\\xff': No such file or directory\n" );
}

TEST_F( GENERATOR, PipedAnswersAreNotEdited )
{
    // a Left-arrow key in piped input is bytes of the answer, as it always was
    RUN r = run( SLABGEN, "mm\n1\x1b[D2\n5\n2\n0\nn\npart.idf\n" );
    // The number ends at the escape byte, so the width is 1 and the rest of the line is ignored.
    // Editing the line would have given 21, as the terminal test at the end expects.
    ASSERT_EQ( r.status, 0 ) << r.err;
    EXPECT_NE( ReadText( work / "part.idf" ).find( "\"W1.000_L5.000_H2.000_C0.000\"" ), std::string::npos );
}

TEST_F( GENERATOR, AnswersAreReadWithABound )
{
    // One byte more than an answer may have.
    const std::string longLine( CONSOLE_DIALOG::MAX_ANSWER_BYTES + 1, 'm' );
    // Blanks and the two digits of 10 add up to exactly the bound, the longest line that has to be
    // accepted.
    const std::string longest = std::string( CONSOLE_DIALOG::MAX_ANSWER_BYTES - 2, ' ' ) + "10";

    // the longest answer is still an answer (blanks before a number)
    RUN fits = run( SLABGEN, "mm\n" + longest + "\n5\n2\n0\nn\npart.idf\n" );
    // The error text is cut to 200 characters, so a failure does not print an answer of 65536
    // bytes.
    ASSERT_EQ( fits.status, 0 ) << fits.err.substr( 0, 200 );
    EXPECT_EQ( ReadText( work / "part.idf" ), fixture( "slab_plain_mm.idf" ) );
    fs::remove( work / "part.idf" );

    // A good answer follows the long line, but the program must stop instead of asking again.
    RUN r = run( SLABGEN, "mm\n" + longLine + "\n10\n5\n2\n0\nn\npart.idf\n" );
    EXPECT_EQ( r.status, 1 );
    EXPECT_EQ( r.err, "slabgen: the answer to the question \"Width\" is longer than 65536 bytes; no "
                      "file written\n" );
    EXPECT_TRUE( workFiles().empty() );
}

// ---------------------------------------------------------------------------
// --append as a transaction: runs at once all land, each section once
// ---------------------------------------------------------------------------

TEST_F( GENERATOR, ConcurrentAppendsAllLand )
{
    // Starts with the BOX section alone, which the count of outlines at the end includes.
    std::string library = LIBRARY;
    library.erase( library.find( "# made" ) );
    fs::copy_file( fs::path( IDF_FIXTURES ) / "sketchlift" / "square_ccw.dxf", work / "sq.dxf" );

    const ARGS tube = { "--units", "mm", "--orientation", "V", "--leads", "R", "--diameter", "3",
                        "--length", "4", "--offset", "0" };
    // Leaves out --name, as each run gets a name of its own further down.
    const ARGS sketch = { "--dxf", "sq.dxf", "--units", "mm", "--part", "P", "--height", "1",
                          "--comment", "" };

    struct RUNS
    {
        const char* name;
        const char* program;
        ARGS        shape;
        int         count;
    };

    // Ten runs at once for one program and two for each of the others, since they all append to a
    // library in the same way.
    for( const RUNS& runs : { RUNS{ "ten slabgen", SLABGEN, SLAB_10_5_2, 10 },
                              RUNS{ "two tubegen", TUBEGEN, tube, 2 },
                              RUNS{ "two sketchlift", SKETCHLIFT_PATH, sketch, 2 } } )
    {
        SCOPED_TRACE( runs.name );

        // How the processes overlap differs from run to run, so three attempts make a lost section
        // more likely to show.
        for( int attempt = 0; attempt < 3; ++attempt )
        {
            WriteText( work / "lib.emp", library );
            // Holds pointers, so a growing vector moves these and not the running programs'
            // objects.
            std::vector<std::unique_ptr<STARTED_PROGRAM>> started;

            for( int i = 0; i < runs.count; ++i )
            {
                ARGS args = runs.shape;
                // N0, N1 and so on keep the sections apart; with equal names the later runs would
                // be refused, not appended.
                args.insert( args.end(), { "--name", "N" + std::to_string( i ), "--append", "lib.emp" } );
                RUN_OPTIONS options;
                started.push_back( std::make_unique<STARTED_PROGRAM>( runs.program, args, work, options ) );
            }

            for( auto& program : started )
            {
                // Waiting begins after the last program was started. Waiting inside the first loop
                // would run them one after another and test nothing about overlap.
                const RUN r = program->Wait();
                EXPECT_EQ( r.status, 0 ) << r.err;
            }

            const std::string text = ReadText( work / "lib.emp" );
            // The order of the new sections is left open, but the text that was there before has
            // to stay in front.
            EXPECT_EQ( text.rfind( library, 0 ), 0u ) << "the library's own sections first";

            // The closing quotation mark and the section line before the name make the match
            // exact. A count of 0 means that one run overwrote another's section, and 2 that it
            // was added twice.
            for( int i = 0; i < runs.count; ++i )
                EXPECT_EQ( CountOf( text, ".ELECTRICAL\n\"N" + std::to_string( i ) + "\" " ), 1u ) << text;

            IDF3_BOARD board( IDF3::SIDE_ECAD );
            ASSERT_TRUE( board.ReadLibraryFile( ( work / "lib.emp" ).string() ) ) << board.GetErrorText();
            // The extra outline is BOX.
            EXPECT_EQ( board.GetComponentOutlines().size(), static_cast<size_t>( runs.count ) + 1 );
        }
    }

    std::vector<std::string> files = workFiles();
    std::sort( files.begin(), files.end() );
    // Neither temporary files nor lock files may outlive the runs.
    EXPECT_EQ( files, ( std::vector<std::string>{ "lib.emp", "sq.dxf" } ) ) << "nothing left beside";
}

TEST_F( GENERATOR, SameSectionAtOnceLandsOnce )
{
    std::string library = LIBRARY;
    library.erase( library.find( "# made" ) );

    for( int attempt = 0; attempt < 3; ++attempt )
    {
        WriteText( work / "lib.emp", library );
        // Both are started with the same shape and so the same names. Whichever gets the library
        // second has to look for the names again after its wait, since they were still free when
        // it started.
        STARTED_PROGRAM first( SLABGEN, slabInto( "lib.emp" ), work );
        STARTED_PROGRAM second( SLABGEN, slabInto( "lib.emp" ), work );
        const RUN a = first.Wait();
        const RUN b = second.Wait();

        // one lands; the other finds the section the first added
        EXPECT_EQ( a.status + b.status, 1 ) << a.err << b.err;
        EXPECT_EQ( CountOf( a.err + b.err, "it has a section for geometry 'RECTMM' and part "
                                           "'W10.000_L5.000_H2.000_C0.000' already, at line 17" ),
                   1u )
                << a.err << b.err;
        // The two statuses add up to 1 also if the section was written twice, so the file itself
        // is counted as well.
        EXPECT_EQ( CountOf( ReadText( work / "lib.emp" ), "\"RECTMM\"" ), 1u );
    }
}

TEST( LibraryAppend, BusyLibraryIsRefusedAfterTheWait )
{
    SCRATCH_DIR       scratch;
    const fs::path    library = scratch.path / "lib.emp";
    const std::string text = std::string( LIBRARY ).substr( 0, std::string( LIBRARY ).find( "# made" ) );
    const std::string section = ".ELECTRICAL\n\"G\" \"P\" MM 1\n0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0 0 0\n"
                                ".END_ELECTRICAL\n";
    WriteText( library, text );

    LIBRARY_APPEND::APPEND_OPTIONS quick;
    // Shortens the wait so that the refusals below come quickly.
    quick.wait = std::chrono::milliseconds( 300 );

    {
        // another run holding the lock
        const int held = open( library.c_str(), O_RDONLY );
        // A flock lock belongs to the opened file, not to the process. AppendSection opens the
        // library again, so it meets this lock although both are in one process.
        ASSERT_EQ( flock( held, LOCK_EX ), 0 );
        std::ostringstream err;
        const auto         start = std::chrono::steady_clock::now();
        EXPECT_FALSE( LIBRARY_APPEND::AppendSection( library.string(), section, err, quick ) );
        // The call must have waited its full time before it gave up, and not have failed at the
        // first attempt.
        EXPECT_GE( std::chrono::steady_clock::now() - start, quick.wait );
        // 300 milliseconds are given in whole seconds, hence 0 s.
        EXPECT_NE( err.str().find( "the library is busy: another run held its lock for 0 s" ),
                   std::string::npos )
                << err.str();
        // Closing the one descriptor releases the lock.
        close( held );
        EXPECT_EQ( ReadText( library ), text );
    }

    // a lock file beside the library, where the file system has no locks
    quick.lock = LIBRARY_APPEND::APPEND_OPTIONS::LOCK::LOCK_FILE;
    // The lock is the presence of a file named after the library, with a dot in front and .lock
    // behind. This one belongs to no run, so nobody will remove it during the wait.
    WriteText( scratch.path / ".lib.emp.lock", "" );
    std::ostringstream busy;
    EXPECT_FALSE( LIBRARY_APPEND::AppendSection( library.string(), section, busy, quick ) );
    // The message gives the full path of the lock file, so a user can find one that was left
    // behind.
    EXPECT_NE( busy.str().find( "the lock file '" + library.parent_path().string()
                                + "/.lib.emp.lock' is still there" ),
               std::string::npos )
            << busy.str();
    EXPECT_EQ( ReadText( library ), text );

    // Has to go before the next part, whose children would otherwise wait for it in vain.
    fs::remove( scratch.path / ".lib.emp.lock" );

    // runs in processes of their own, each with its section
    std::vector<pid_t> children;

    for( int i = 0; i < 6; ++i )
    {
        // Each child appends through the lock file with the default waiting time, so that six of
        // them can take turns.
        const pid_t pid = fork();

        if( pid == 0 )
        {
            std::string mine = section;
            // The three characters of "G" with its quotation marks are replaced by a numbered
            // name, which gives each child a section of its own.
            mine.replace( mine.find( "\"G\"" ), 3, "\"G" + std::to_string( i ) + "\"" );
            std::ostringstream err;
            LIBRARY_APPEND::APPEND_OPTIONS patient;
            patient.lock = LIBRARY_APPEND::APPEND_OPTIONS::LOCK::LOCK_FILE;
            // _exit ends the child without running destructors or exit handlers, so it neither
            // cleans up the parent's scratch directory nor goes on with the remaining tests.
            _exit( LIBRARY_APPEND::AppendSection( library.string(), mine, err, patient ) ? 0 : 1 );
        }

        children.push_back( pid );
    }

    for( const pid_t pid : children )
    {
        int status = -1;
        waitpid( pid, &status, 0 );
        // Checks for a normal exit first, because the exit code has no meaning for a child ended
        // by a signal.
        EXPECT_TRUE( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 ) << status;
    }

    const std::string appended = ReadText( library );

    // Reading starts after the last child has ended, so the text is final. Each name has to be
    // there once.
    for( int i = 0; i < 6; ++i )
        EXPECT_EQ( CountOf( appended, "\"G" + std::to_string( i ) + "\" \"P\"" ), 1u ) << appended;

    EXPECT_EQ( scratch.List(), std::vector<std::string>{ "lib.emp" } ) << "the lock file is removed";
}

// ---------------------------------------------------------------------------
// Line editing, at a terminal only
// ---------------------------------------------------------------------------

// Runs aProgram in aDir on a pseudo-terminal, typing each answer once its
// prompt has appeared; the exit status, or -1 when a prompt did not come.
int runOnTerminal( const char* aProgram, const fs::path& aDir,
                   const std::vector<std::pair<std::string, std::string>>& aExchanges,
                   std::string& aShown )
{
    // The parent's end of the terminal: what is written to it arrives as typed keys, and what the
    // program prints can be read from it.
    int         master = -1;
    const pid_t pid = forkpty( &master, nullptr, nullptr, nullptr );

    if( pid < 0 )
        return -1;

    // The child already has the terminal as its standard input, output and error. If the directory
    // or the program cannot be reached it leaves with 127, the shell's code for a command not
    // found.
    if( pid == 0 )
    {
        // Line editing may depend on the kind of terminal, so the test does not leave it to the
        // environment it runs in.
        setenv( "TERM", "xterm", 1 );

        if( chdir( aDir.c_str() ) == 0 )
            execl( aProgram, aProgram, "batch", static_cast<char*>( nullptr ) );

        _exit( 127 );
    }

    // what the terminal shows, read until aText has appeared after aFrom
    auto await = [&]( const std::string& aText, size_t& aFrom )
    {
        // A fresh limit of 20 seconds for each text awaited, not one for the whole dialogue.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 20 );

        while( std::chrono::steady_clock::now() < deadline )
        {
            // Looks at what has already been read before it waits for more, since one read may
            // bring several prompts.
            const size_t at = aShown.find( aText, aFrom );

            if( at != std::string::npos )
            {
                // Moves the start behind the match, so the next search cannot find an old prompt
                // again.
                aFrom = at + aText.size();
                return true;
            }

            // Waits at most 100 milliseconds at a time, so the deadline is looked at even when the
            // program stays silent.
            pollfd ready = { master, POLLIN, 0 };

            if( poll( &ready, 1, 100 ) > 0 )
            {
                char          buffer[4096];
                const ssize_t got = read( master, buffer, sizeof( buffer ) );

                // Once the program has ended, reading its terminal gives an error or nothing.
                if( got <= 0 )
                    return false; // the program has gone

                aShown.append( buffer, static_cast<size_t>( got ) );
            }
        }

        return false;
    };

    size_t seen = 0;
    bool   answered = true;

    for( const auto& [prompt, answer] : aExchanges )
    {
        // An answer is typed only after its prompt has appeared, so the keys reach the line editor
        // and not a terminal that is still being set up.
        if( !( answered = await( prompt, seen ) ) )
            break;

        // A short write counts as a failure, as the program would get half an answer.
        answered = write( master, answer.data(), answer.size() ) == static_cast<ssize_t>( answer.size() );
    }

    // the rest, to the end
    std::string never = "\x01never shown";
    // Waits for a text that will not come, which reads on until the program closes the terminal or
    // the time runs out. Without this the closing message would be missing from aShown and the
    // terminal would be closed on a program still writing.
    await( never, seen );
    // Closing this end hangs up the terminal, so a program still waiting for a key does not keep
    // the waitpid below from returning.
    close( master );

    int status = 0;
    waitpid( pid, &status, 0 );
    // A missed prompt or an end by signal gives -1, which no exit status can equal.
    return answered && WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
}

TEST_F( GENERATOR, AnswersAreEditedAtATerminal )
{
    // "1", Left arrow, "2": the answer is 21, where a pipe would give 1
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        { "* Units (mm,in): ", "mm\r" },       { "* Width: ", "1\x1b[D2\r" },
        { "* Length: ", "5\r" },              { "* Height: ", "2\r" },
        { "* Chamfer (0 for none): ", "0\r" }, { "* Leaded: Y, N: ", "n\r" },
        { "* File name (*.idf): ", "part.idf\r" },
    };

    // Collects the whole session and is printed when a check fails, as the dialogue cannot be seen
    // otherwise.
    std::string shown;
    // Answers end with \r because that is what the Enter key sends; the terminal or the editor
    // turns it into the end of the line.
    EXPECT_EQ( runOnTerminal( SLABGEN, work, exchanges, shown ), 0 ) << shown;
    const std::string text = ReadText( work / "part.idf" );
    // The 2 was inserted before the 1, so the name has to say W21.000. Compare
    // PipedAnswersAreNotEdited, where the same bytes give W1.000.
    EXPECT_NE( text.find( "\"RECTMM\" \"W21.000_L5.000_H2.000_C0.000\" MM 2.000\n" ), std::string::npos )
            << text << shown;
    // A terminal in its plain mode would echo the arrow key as these characters, so finding none
    // shows that the key was taken by the editor.
    EXPECT_EQ( CountOf( shown, "^[[D" ), 0u ) << shown;
}

} // namespace
