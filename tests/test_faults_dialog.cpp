/*
 * Faults of the dialogue programs (slabgen, tubegen, sketchlift), end to end
 * on the built programs: endless answers, outputs that are the run's own
 * answers, libraries to append to that are not there or not libraries,
 * options refused before the first question, names that are bytes. Every
 * case ends within its time bound with its message and exit status, and
 * leaves the files as they were unless it wrote its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const char* const SLABGEN = SLABGEN_PATH;
const char* const TUBEGEN = TUBEGEN_PATH;
const char* const SKETCHLIFT = SKETCHLIFT_PATH;

// One answer to a line, in the order slabgen asks: units, width, length, height, chamfer, leads.
// The file name is not among them, so a case that needs it answered appends a line of its own.
const char* const SLAB_ANSWERS = "mm\n10\n5\n2\n0\nn\n";
// A header and no sections, which already counts as a valid library to append to.
const char* const LIBRARY = ".HEADER\n"
                            "LIBRARY_FILE 3.0 \"faults\" 2024/01/01.00:00:00 1\n"
                            ".END_HEADER\n";

using ARGS = std::vector<std::string>;

// One run of one program. prepare fills work/, the program runs there with args and input, and the
// remaining fields are what EndsAsItShould compares the outcome with.
struct FAULT
{
    // Also becomes the last part of the test's name, so it must be unique and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char*                             name;
    const char*                             program;
    ARGS                                    args;
    // The shell opens this from within work/, so a relative name must be a file that prepare has
    // made.
    const char*                             input;    // standard input: a file of work/ or a device
    std::function<void( const fs::path& )> prepare;   // lays out work/
    // NOBODY is for the rows that rest on permission bits: root passes over those bits, so the
    // same row run as root would not be refused.
    RUN_AS                                  user;
    int                                     status;
    // Each is looked for as a substring. A message with the scratch directory's path in its middle
    // is therefore given as two pieces, one from each side of the path.
    std::vector<std::string>                messages; // each on standard error
    bool                                    asked;    // whether any question was asked
    // Top-level names only: a directory is listed by its own name and its contents are not looked
    // at.
    std::vector<std::string>                files;    // what work/ holds after the run, sorted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FAULT's namespace.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo( const FAULT& aFault, std::ostream* aOut )
{
    *aOut << aFault.name;
}

// Returns a prepare step that writes one file. The text is captured by value because the caller's
// string is often a temporary, gone before the step runs; the name is captured as a bare pointer
// and so must be a literal.
std::function<void( const fs::path& )> File( const char* aName, const std::string& aText )
{
    return [aName, aText]( const fs::path& aDir )
    {
        WriteText( aDir / aName, aText );
        // Sets the mode outright, since the mode of a newly created file depends on the umask.
        chmod( ( aDir / aName ).c_str(), 0644 );
    };
}

// The values of SLAB_ANSWERS given as options. Only the file name stays open, so adding --output
// or --append gives a run that asks nothing.
const ARGS SLAB = { "--units", "mm", "--width", "10", "--length", "5", "--height", "2",
                    "--chamfer", "0", "--leads", "n" };
// Leaves only the file name to be asked, which is how TubegenEndlessFileName gets its endless
// answer to that question and not to the first one.
const ARGS TUBE = { "--units", "mm", "--orientation", "V", "--leads", "R", "--diameter", "3",
                    "--length", "4", "--offset", "0" };

// Takes the first list by value, so SLAB and TUBE stay unchanged for the other rows. Calls nest:
// With( { "LC_ALL=C", TUBEGEN }, With( TUBE, ... ) ) puts the locale and the program ahead of the
// options, as /usr/bin/env expects them.
ARGS With( ARGS aArgs, const ARGS& aMore )
{
    aArgs.insert( aArgs.end(), aMore.begin(), aMore.end() );
    return aArgs;
}

// Status 0 goes with a written result, 1 with an answer that was refused, and 2 with a refused
// option or an output that clashes with the answers. In byte names a \x escape takes in every hex
// digit that follows, so the character after it must not be one: "\xff.idf" ends the escape at the
// dot.
std::vector<FAULT> MakeFaults()
{
    // An empty step and not an empty std::function, because the test calls prepare for every row
    // and an empty function would throw.
    const auto none = []( const fs::path& ) {};
    // Supplies a real drawing. SketchliftAppendNotALibrary also names it with --append, as a
    // regular, readable file that is no library.
    const auto square = []( const fs::path& aDir )
    {
        fs::copy_file( fs::path( IDF_FIXTURES ) / "sketchlift" / "square_ccw.dxf", aDir / "sq.dxf" );
    };
    // The empty comment is an argument of its own; it survives the shell because the script passes
    // the arguments on as a quoted "$@".
    const ARGS sketch = { "--dxf", "sq.dxf", "--units", "mm", "--name", "G", "--part", "P",
                          "--height", "1", "--comment", "" };

    return {
        // --- an answer that never ends: refused at the bound, in constant memory -------
        { "SlabgenAnswersFromDevZero", SLABGEN, { "batch" }, "/dev/zero", none, RUN_AS::CALLER, 1,
          { "slabgen: the answer to the question \"Units (mm,in)\" is longer than 65536 bytes; "
            "no file written\n" },
          true, {} },
        { "TubegenAnswersFromDevZero", TUBEGEN, { "batch" }, "/dev/zero", none, RUN_AS::CALLER, 1,
          { "tubegen: the answer to the question \"Units (mm,in)\" is longer than 65536 bytes; "
            "no file written\n" },
          true, {} },
        { "TubegenEndlessFileName", TUBEGEN, TUBE, "/dev/zero", none, RUN_AS::CALLER, 1,
          { "tubegen: the answer to the question \"File name (*.idf)\" is longer than 65536 bytes; "
            "no file written\n" },
          true, {} },
        { "SketchliftAnswersFromDevZero", SKETCHLIFT, { "batch" }, "/dev/zero", none, RUN_AS::CALLER,
          1,
          { "sketchlift: the answer to the question \"DXF filename\" is longer than 65536 bytes; "
            "no file written\n" },
          true, {} },

        // --- the output is the file the answers are read from ---------------------------
        { "SlabgenOutputIsItsAnswers", SLABGEN, { "--output", "ans.idf" }, "ans.idf",
          File( "ans.idf", SLAB_ANSWERS ), RUN_AS::CALLER, 2,
          { "slabgen: output 'ans.idf' is the file of answers on standard input '/dev/stdin' (the "
            "same file); nothing written\n" },
          false, { "ans.idf" } },
        { "SlabgenAnsweredNameIsItsAnswers", SLABGEN, { "batch" }, "ans.idf",
          File( "ans.idf", std::string( SLAB_ANSWERS ) + "ans.idf\n" ), RUN_AS::CALLER, 2,
          { "slabgen: output 'ans.idf' is the file of answers on standard input" }, true,
          { "ans.idf" } },
        { "TubegenAppendIsItsAnswers", TUBEGEN, With( TUBE, { "--append", "lib.emp" } ), "lib.emp",
          File( "lib.emp", LIBRARY ), RUN_AS::CALLER, 2,
          { "tubegen: output 'lib.emp' is the file of answers on standard input" }, false,
          { "lib.emp" } },

        // --- the library of --append, checked before the first question ----------------
        { "SlabgenAppendMissingLibrary", SLABGEN, { "--append", "nolib.emp" }, "/dev/null", none,
          RUN_AS::CALLER, 2, { "slabgen: --append 'nolib.emp' refused: No such file or directory\n" },
          false, {} },
        { "TubegenAppendNotALibrary", TUBEGEN, { "--append", "lib.emp" }, "/dev/null",
          File( "lib.emp", "junk\n" ), RUN_AS::CALLER, 2,
          { "tubegen: --append 'lib.emp' refused: it is not a valid library:\n" }, false,
          { "lib.emp" } },
        { "SlabgenAppendLibraryIsDirectory", SLABGEN, { "--append", "lib.emp" }, "/dev/null",
          []( const fs::path& aDir ) { fs::create_directory( aDir / "lib.emp" ); }, RUN_AS::CALLER, 2,
          { "slabgen: --append 'lib.emp' refused: not a regular file\n" }, false, { "lib.emp" } },
        { "SlabgenAppendLibraryUnreadable", SLABGEN, { "--append", "lib.emp" }, "/dev/null",
          []( const fs::path& aDir )
          {
              WriteText( aDir / "lib.emp", LIBRARY );
              // Mode 0 comes after the writing, which needs the file open to its owner.
              chmod( ( aDir / "lib.emp" ).c_str(), 0 );
          },
          RUN_AS::NOBODY, 2, { "slabgen: --append 'lib.emp' refused: Permission denied\n" }, false,
          { "lib.emp" } },
        { "SlabgenAppendDirectoryReadOnly", SLABGEN, { "--append", "ro/lib.emp" }, "/dev/null",
          []( const fs::path& aDir )
          {
              fs::create_directory( aDir / "ro" );
              WriteText( aDir / "ro" / "lib.emp", LIBRARY );
              chmod( ( aDir / "ro" / "lib.emp" ).c_str(), 0644 );
              // Closed last, because making lib.emp needs write permission on the directory. At
              // 0555 the library can still be reached and read, so writing to the directory is the
              // only thing denied.
              chmod( ( aDir / "ro" ).c_str(), 0555 );
          },
          RUN_AS::NOBODY, 2, { "slabgen: --append 'ro/lib.emp' refused: its directory '", "/ro' cannot be written: Permission denied\n" }, false,
          { "ro" } },
        { "SketchliftAppendMissingLibrary", SKETCHLIFT, { "--append", "nolib.emp" }, "/dev/null",
          none, RUN_AS::CALLER, 2,
          { "sketchlift: --append 'nolib.emp' refused: No such file or directory\n" }, false, {} },
        { "SketchliftAppendNotALibrary", SKETCHLIFT, With( sketch, { "--append", "sq.dxf" } ),
          "/dev/null", square, RUN_AS::CALLER, 2,
          { "sketchlift: --append 'sq.dxf' refused: it is not a valid library:\n" }, false,
          { "sq.dxf" } },

        // --- every option checked before the first question --------------------------
        { "SlabgenWidthBeforeUnits", SLABGEN, { "--width", "-1" }, "/dev/null", none,
          RUN_AS::CALLER, 2, { "slabgen: --width '-1' refused: must be at least 0.001\n" }, false, {} },
        { "TubegenPinSideBeforeItsQuestion", TUBEGEN, { "--pin-side", "Q" }, "/dev/null", none,
          RUN_AS::CALLER, 2, { "tubegen: --pin-side 'Q' refused: must be one of l, L, r, R (exactly)\n" },
          false, {} },
        { "SlabgenNameWithQuote", SLABGEN, With( SLAB, { "--name", "A\"B", "--output", "a.idf" } ),
          "/dev/null", none, RUN_AS::CALLER, 2,
          { "slabgen: --name 'A\"B' refused: a geometry name may not contain quotation marks\n" },
          false, {} },

        // --- names are bytes; one message per refused answer ---------------------------
        { "SlabgenByteFileName", SLABGEN, With( SLAB, { "--output", "\xff.idf" } ), "/dev/null", none,
          RUN_AS::CALLER, 0, { "wrote \\xff.idf\n" }, false, { "\xff.idf" } },
        // the same under a UTF-8 locale: the name is never decoded
        { "TubegenByteFileNameUtf8Locale", "/usr/bin/env",
          With( { "LC_ALL=C.UTF-8", TUBEGEN }, With( TUBE, { "--output", "\xff.idf" } ) ), "/dev/null",
          none, RUN_AS::CALLER, 0, { "wrote \\xff.idf\n" }, false, { "\xff.idf" } },
        // control bytes and bytes that are no UTF-8 in answers and names: escaped as
        // \xNN in every message, whatever the locale, never obeyed or replaced
        { "TubegenAnswerControlBytesEscaped", "/usr/bin/env",
          { "LC_ALL=C", TUBEGEN, "batch" }, "ans", File( "ans", "mm\nx\xff\x01y\n" ),
          RUN_AS::CALLER, 1,
          { "'x\\xff\\x01y' refused for Orientation (H,V): must be one of H, h, V, v (exactly)\n" },
          true, { "ans" } },
        { "SlabgenAnswerEscapeSequenceUtf8Locale", "/usr/bin/env",
          { "LC_ALL=C.UTF-8", SLABGEN, "batch" }, "ans", File( "ans", "mm\n\xff\x1b[2J\n" ),
          RUN_AS::CALLER, 1, { "'\\xff\\x1b[2J' refused for Width: not a number\n" }, true,
          { "ans" } },
        { "SlabgenOptionValueControlBytes", SLABGEN, { "--width", "\xff\x01" }, "/dev/null", none,
          RUN_AS::CALLER, 2, { "slabgen: --width '\\xff\\x01' refused: not a number\n" }, false,
          {} },
        { "SketchliftAnsweredDrawingControlBytes", "/usr/bin/env",
          { "LC_ALL=C.UTF-8", SKETCHLIFT, "batch" }, "ans", File( "ans", "n\xff\x02.dxf\n" ),
          RUN_AS::CALLER, 1,
          { "'n\\xff\\x02.dxf' refused for DXF filename: cannot open 'n\\xff\\x02.dxf': No such "
            "file or directory\n" },
          true, { "ans" } },
        { "TubegenOutputNameControlBytes", "/usr/bin/env",
          With( { "LC_ALL=C", TUBEGEN }, With( TUBE, { "--output", "\xff\x1b.idf" } ) ),
          "/dev/null", none, RUN_AS::CALLER, 0, { "wrote \\xff\\x1b.idf\n" }, false,
          { "\xff\x1b.idf" } },
        { "SlabgenBadChamferOneMessage", SLABGEN, { "batch" }, "ans",
          File( "ans", "mm\n3\n3\n1\n1.01\n1\na.idf\n" ), RUN_AS::CALLER, 0, { "wrote a.idf\n" },
          true, { "a.idf", "ans" } },
    };
}

class DIALOG_FAULT : public ::testing::TestWithParam<FAULT>
{
};

// Lays out work/, runs the program through sh with its standard input redirected, then checks in
// turn how the run ended, what it said, whether it asked anything, and which files are left.
TEST_P( DIALOG_FAULT, EndsAsItShould )
{
    const FAULT& f = GetParam();
    SCRATCH_DIR  scratch;
    // A level below the scratch directory, so that the program copy made for NOBODY does not show
    // up in the final listing.
    const fs::path work = scratch.path / "work";
    fs::create_directory( work );
    // Lets another user create files here; the mode given by create_directory is cut down by the
    // umask.
    chmod( work.c_str(), 0777 );
    f.prepare( work );

    // standard input from a file, as a shell redirects it
    ARGS args = { "-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", f.input, f.program };
    // After the script come $0 ("sh"), $1 (the input) and the program. The shift drops the input,
    // so "$@" is the program and its options, and exec puts the program in the shell's place,
    // making the status and any signal its own.
    args.insert( args.end(), f.args.begin(), f.args.end() );

    RUN_OPTIONS options;
    options.user = f.user;
    options.timeLimit = 60;

    // The copy replaces only the program itself, so a NOBODY row has to name it directly: with
    // /usr/bin/env as the program, env would be copied and the real one left where it was.
    if( f.user == RUN_AS::NOBODY && geteuid() == 0 )
    {
        // nobody runs a copy of the program from a place nobody can reach
        const fs::path copy = scratch.path / fs::path( f.program ).filename();
        fs::copy_file( f.program, copy );
        chmod( copy.c_str(), 0755 );
        // Index 4 is f.program, after "-c", the script, "sh" and the input; it moves if the list
        // above changes.
        args[4] = copy.string();
    }

    const PROGRAM_RUN r = RunProgram( "/bin/sh", args, work, options );

    // Fatal, like the time check below: the status and output of a run that did not start or did
    // not end prove nothing.
    ASSERT_EQ( r.setupError, "" );
    ASSERT_FALSE( r.timedOut ) << "the run did not end";
    EXPECT_FALSE( r.signalled );
    EXPECT_EQ( r.status, f.status ) << r.err;

    for( const std::string& message : f.messages )
        EXPECT_TRUE( Contains( r.err, message ) ) << r.err.substr( 0, 2000 );

    // Questions go to standard output and messages to standard error, so an empty standard output
    // shows that the refusal came before the first question.
    if( f.asked )
    {
        EXPECT_NE( r.out, "" );
    }
    else
    {
        EXPECT_EQ( r.out, "" ) << "a question was asked";
    }

    // a refused answer with a warning has that one message
    EXPECT_LE( CountOf( r.out, "WARNING" ), 1u ) << r.out.substr( 0, 2000 );

    std::vector<std::string> files;

    for( const auto& entry : fs::directory_iterator( work ) )
        files.push_back( entry.path().filename().string() );

    // Directory iteration has no fixed order. The rows list their names in byte order, so "a.idf"
    // stands before "ans" because '.' sorts below 'n'.
    std::sort( files.begin(), files.end() );
    // Comparing the whole list also catches temporary files left behind.
    EXPECT_EQ( files, f.files );
}

// The lambda names each test after its row, for example
// Dialogs/DIALOG_FAULT.EndsAsItShould/SlabgenByteFileName, so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P( Dialogs, DIALOG_FAULT, ::testing::ValuesIn( MakeFaults() ),
                          []( const ::testing::TestParamInfo<FAULT>& aInfo )
                          { return std::string( aInfo.param.name ); } );

// A file named as an input is kept: the answers and the library are what they were.
TEST( DialogFaults, RefusedRunsKeepTheirFiles )
{
    SCRATCH_DIR scratch;
    WriteText( scratch.path / "lib.emp", LIBRARY );
    const std::string answers = std::string( SLAB_ANSWERS ) + "lib.emp\n";
    WriteText( scratch.path / "ans.idf", answers );

    // The word after the script becomes $0, here the path of slabgen. This run succeeds and
    // appends to lib.emp, so only the answers are compared afterwards.
    const PROGRAM_RUN r = RunProgram(
            "/bin/sh", { "-c", "exec \"$0\" --append lib.emp < ans.idf", SLABGEN }, scratch.path );
    EXPECT_EQ( r.status, 0 ) << r.err;
    EXPECT_EQ( ReadText( scratch.path / "ans.idf" ), answers );

    // The redirection opens ans.idf for reading only, so the shell leaves it intact and any change
    // would be slabgen's doing.
    const PROGRAM_RUN clash = RunProgram(
            "/bin/sh", { "-c", "exec \"$0\" --output ans.idf < ans.idf", SLABGEN }, scratch.path );
    EXPECT_EQ( clash.status, 2 );
    EXPECT_EQ( ReadText( scratch.path / "ans.idf" ), answers );
}
// Appending to a library under ever larger memory limits: the section lands
// whole, or the run says it ran out of memory (never that the library is no
// library) and leaves the library as it was.
TEST( DialogFaults, AppendUnderAMemoryLimit )
{
#if defined( __SANITIZE_ADDRESS__ )
    GTEST_SKIP() << "the address sanitizer cannot run within an address space limit";
#endif
    SCRATCH_DIR scratch;
    std::string library = LIBRARY;

    // 20,000 sections of about 77 bytes make a library of some 1.5 MB, so that reading it takes
    // noticeable memory beyond start-up. Each holds a closed triangle under a name of its own, G0
    // to G19999.
    for( int i = 0; i < 20000; ++i )
    {
        library += ".ELECTRICAL\n\"G" + std::to_string( i )
                   + "\" \"P\" MM 1\n0 0 0 0\n0 1 0 0\n0 1 1 0\n0 0 0 0\n.END_ELECTRICAL\n";
    }

    const fs::path target = scratch.path / "lib.emp";
    // SLAB and --append leave nothing to ask, so slabgen runs without a shell and without any
    // input prepared.
    const ARGS     args = With( SLAB, { "--append", "lib.emp" } );

    // from the program's own start-up size up
    const long startup = StartupMegabytes( SLABGEN, scratch.path, 4 );
    ASSERT_GT( startup, 0 ) << "slabgen does not start under any limit";

    // Both flags must be set by the end. Otherwise the limits all fell on one side and the other
    // outcome was not tested.
    bool outOfMemory = false;
    bool written = false;

    // Steps of 2 MB near the start-up size, where the outcome is likeliest to change, then wider
    // ones up to a limit meant to be ample.
    for( const long more : { 0, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 32, 64, 256 } )
    {
        SCOPED_TRACE( std::to_string( startup + more ) + " MB" );
        // Written anew for each limit, since a successful append has changed the file.
        WriteText( target, library );

        RUN_OPTIONS limited;
        // The shift turns megabytes into bytes: 10 << 20 is 10,485,760.
        limited.memoryLimit = ( startup + more ) << 20;
        const PROGRAM_RUN r = RunProgram( SLABGEN, args, scratch.path, limited );

        ASSERT_FALSE( r.timedOut );
        ASSERT_FALSE( r.signalled ) << r.err;
        const std::string text = ReadText( target );

        if( r.status == 0 )
        {
            written = true;
            // rfind from position 0 can match only at the very start, so 0 means that the old
            // library is still there whole, ahead of the new section.
            EXPECT_EQ( text.rfind( library, 0 ), 0u );
            EXPECT_TRUE( EndsWith( text, ".END_ELECTRICAL\n" ) );
            // The old sections are all named G and a number, so this counts just the appended one.
            EXPECT_EQ( CountOf( text, "\"RECTMM\"" ), 1u );
        }
        else
        {
            EXPECT_EQ( r.status, 1 ) << r.err;
            EXPECT_TRUE( Contains( r.err, "out of memory" ) ) << r.err;
            EXPECT_FALSE( Contains( r.err, "not a valid library" ) ) << r.err;
            EXPECT_FALSE( Contains( r.err, "bad_alloc" ) ) << r.err;
            // A plain comparison under EXPECT_TRUE, as EXPECT_EQ would print both texts of 1.5 MB
            // on failure.
            EXPECT_TRUE( text == library ) << "the library changed";
            outOfMemory = true;
        }

        // Holds for both outcomes: neither a finished nor a failed append may leave a temporary
        // file beside the library.
        EXPECT_EQ( scratch.List(), std::vector<std::string>{ "lib.emp" } );
    }

    EXPECT_TRUE( outOfMemory ) << "no limit was low enough for the append to fail";
    EXPECT_TRUE( written ) << "no limit was high enough for the append";
}

// A dialogue short of memory says so: never that its input ended.
TEST( DialogFaults, DialogueUnderAMemoryLimit )
{
#if defined( __SANITIZE_ADDRESS__ )
    GTEST_SKIP() << "the address sanitizer cannot run within an address space limit";
#endif
    SCRATCH_DIR scratch;
    const long  startup = StartupMegabytes( TUBEGEN, scratch.path, 1 );
    ASSERT_GT( startup, 0 ) << "tubegen does not start under any limit";

    bool written = false;

    for( long more = 0; more <= 8; ++more )
    {
        SCOPED_TRACE( std::to_string( startup + more ) + " MB" );
        RUN_OPTIONS limited;
        limited.memoryLimit = ( startup + more ) << 20;
        // The values of TUBE as answers, in the order tubegen asks, followed by the file name.
        limited.input = "mm\nV\nR\n3\n4\n0\npart.idf\n";
        const PROGRAM_RUN r = RunProgram( TUBEGEN, { "batch" }, scratch.path, limited );

        ASSERT_FALSE( r.timedOut );
        ASSERT_FALSE( r.signalled ) << r.err;
        EXPECT_FALSE( Contains( r.err, "input ended" ) ) << r.err;

        if( r.status == 0 )
        {
            written = true;
            // The whole of standard error is compared, so a stray warning fails the test too.
            EXPECT_EQ( r.err, "wrote part.idf\n" );
        }
        else
        {
            EXPECT_EQ( r.err, "tubegen: out of memory; no file written\n" );
            EXPECT_TRUE( scratch.List().empty() );
        }

        std::error_code ec;
        // The next limit must start in an empty directory, or a failed run would find the earlier
        // part.idf and look as if it had left a file.
        fs::remove( scratch.path / "part.idf", ec );
    }

    // Only success is required at least once; running out of memory is allowed at any of the
    // limits but not demanded.
    EXPECT_TRUE( written ) << "no limit was high enough for the outline";
}

} // namespace
