/*
 * boardmesh's command line: wxCmdLineParser on the argv bytes, carried
 * through wxString without loss, then the checks of the option values and of
 * options that would do nothing.
 */
#include "boardmesh_cli.h"
#include "shown_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sched.h>

#include <wx/cmdline.h>
#include <wx/msgout.h>

#include "idf_parser.h"

namespace
{
// Opens the --help text: ParseBoardmeshArgs() puts this first, then the parser's option table,
// then PROGRAM_EPILOGUE.
const char* const PROGRAM_INTRO =
        "Converts an IDF board file (.emn) and its library file (.emp, the same name in\n"
        "the same directory) into one VRML 2.0 scene (.wrl) written beside the board.\n"
        "The board is named by -f BOARD or as the one argument after the options.\n";

// Starts with a blank line because it is appended directly to the option table. The rules on
// warnings and usage errors told here are carried out in ParseBoardmeshArgs(), CheckArgs() and
// RunWarnings(), so a change there needs a change in this text too.
const char* const PROGRAM_EPILOGUE =
        "\n"
        "Compact output, the default, defines each component shape once (DEF) and\n"
        "refers to it for every further placement (USE); --full writes every placement\n"
        "with its own geometry, for viewers that cannot share shapes. Each -o names\n"
        "an output and its format: .wrl the VRML scene, .step or .stp a STEP assembly\n"
        "(the board one solid, each outline a part, each placement an instance),\n"
        ".glb binary glTF 2.0, .gltf glTF 2.0 JSON, .stl binary STL; several -o\n"
        "write several files from one reading of the board; --min-hole D leaves\n"
        "holes below D mm out of the STEP, glTF and STL boards.\n"
        "\n"
        "Messages go to standard error; after each run a summary says what the\n"
        "board holds and what each output got (--report writes it as JSON too).\n"
        "An option that does nothing in the run is warned about: -k, -m or --inline\n"
        "without a .wrl output, --min-hole without a STEP, glTF or STL output,\n"
        "--inline or --models-keep-outline without a model (or with --check), and\n"
        "--areas with --check or on a board without areas. --check with -o,\n"
        "--progress with --quiet, and an option other than -o or --models given twice\n"
        "are usage errors.\n"
        "\n"
        "Exit status:\n"
        "  0  the outputs were written (with --check: the board and its library were\n"
        "     read and their scene built without fault; nothing is written)\n"
        "  1  the board or its library cannot be read, the board cannot be drawn, or\n"
        "     an output cannot be written\n"
        "  2  the command line is not understood (a usage error); nothing is read\n"
        "\n"
        "Examples:\n"
        "  boardmesh board.emn                  board.wrl beside the board\n"
        "  boardmesh -o b.step -o b.glb b.emn   a STEP and a glTF file\n"
        "  boardmesh --check --report r.json b.emn  checked; the summary as JSON\n";

// One row per option; a new option is one more row here and one more line in
// ParseBoardmeshArgs. Help texts stay short enough for an 80-column terminal.
const wxCmdLineEntryDesc CMD_LINE_DESC[] = {
    { wxCMD_LINE_OPTION, "f", "file", "board file (.emn); its library (.emp) is read with it",
      wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, "s", "scale", "scale every length, 0.001 to 10 (default 1: mm)",
      wxCMD_LINE_VAL_DOUBLE, 0 },
    { wxCMD_LINE_SWITCH, "k", "full", "full output: no shared shapes (see below)",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "d", "no-stars", "no star for a component missing from the library",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "z", "hide-flat", "do not draw outlines of zero height",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "m", "map", "list scene objects and their outlines on stderr",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_OPTION, nullptr, "unplaced", "unplaced parts: hide, show (default) or ghost",
      wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "check", "read board and library, build the scene; write nothing",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_OPTION, "l", "library", "library file (default: found beside the board)",
      wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "lenient",
      "repair harmless breaks of the format, warning once each",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_OPTION, "j", "jobs", "threads, 1 to 1024 (default: the CPUs it may use)",
      wxCMD_LINE_VAL_NUMBER, 0 },
    { wxCMD_LINE_OPTION, "o", "output",
      "output file, repeatable: .wrl .step .stp .glb .gltf .stl",
      wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_MULTIPLE },
    { wxCMD_LINE_OPTION, nullptr, "min-hole", "leave out holes below this many mm (STEP, glTF, STL)",
      wxCMD_LINE_VAL_DOUBLE, 0 },
    { wxCMD_LINE_OPTION, nullptr, "report", "write the run summary as JSON to this file",
      wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_OPTION, nullptr, "models", "model directory, repeatable: DIR/<geometry>.step ...",
      wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_MULTIPLE },
    { wxCMD_LINE_OPTION, nullptr, "model-map", "CSV map of outlines to model files and offsets",
      wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "models-keep-outline", "keep outlines as ghosts beside models",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "inline", "VRML: .wrl models as Inline nodes, not copied",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_OPTION, nullptr, "areas", "keep-outs and areas: hide (default), show or ghost",
      wxCMD_LINE_VAL_STRING, 0 },
    { wxCMD_LINE_SWITCH, nullptr, "progress", "show progress even when stderr is no terminal",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "q", "quiet", "only warnings and errors: no progress, no summary",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "h", "help", "print this text and exit", wxCMD_LINE_VAL_NONE,
      wxCMD_LINE_OPTION_HELP },
    // Marked as a help option so that it works without a board.
    { wxCMD_LINE_SWITCH, nullptr, "version", "print the version and exit",
      wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP },
    { wxCMD_LINE_PARAM, nullptr, nullptr, "BOARD", wxCMD_LINE_VAL_STRING,
      wxCMD_LINE_PARAM_OPTIONAL },
    { wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0 }
};

// Keeps what the parser would print, so that its reason becomes our one line.
class CAPTURED_OUTPUT : public wxMessageOutput
{
public:
    // wxMessageOutput::Set() returns the previous target, which is kept so that the destructor can
    // put it back. The redirection is global to the process, so an object of this class should
    // live no longer than the one Parse() call it listens to.
    CAPTURED_OUTPUT() : m_old( wxMessageOutput::Set( this ) ) {}
    ~CAPTURED_OUTPUT() override { wxMessageOutput::Set( m_old ); }

    // Appends, because a message may arrive in more than one call; FirstLine() splits the whole
    // text into lines afterwards.
    void Output( const wxString& aText ) override { m_text += aText; }

    /// The first line that says something.
    std::string FirstLine() const
    {
        // Works on the bytes, as the rest of the command line does. With the text "\nbad value.
        // \nmore" the first pass finds an empty line and moves start to 1, the second cuts "bad
        // value. " and returns "bad value".
        const std::string text = IDF3::FileNameBytes( m_text );
        size_t            start = 0;

        while( start < text.size() )
        {
            size_t end = text.find( '\n', start );

            // The last line may lack its newline; it then runs to the end of the text, and start =
            // end + 1 ends the loop.
            if( end == std::string::npos )
                end = text.size();

            std::string line = text.substr( start, end - start );

            // Trailing spaces and full stops go because the reason is set into a line of our own.
            // A line made of nothing else becomes empty and is passed over like a blank one.
            while( !line.empty() && ( line.back() == ' ' || line.back() == '.' ) )
                line.pop_back();

            if( !line.empty() )
                return line;

            start = end + 1;
        }

        // Keeps the reason non-empty even when the parser failed without printing a word, so that
        // a refused command line still has an error text.
        return "the command line is not understood";
    }

private:
    wxMessageOutput* m_old;
    wxString         m_text;
};

// Names from the user go into messages through here, so that their bytes pass ShownName() before
// they are put between quotes.
std::string Quoted( const std::string& aBytes )
{
    return "'" + ShownName( aBytes ) + "'";
}

// False for an empty list. Callers pass Outputs() rather than the raw -o list, so that the default
// scene counts as VRML output.
bool HasVrml( const std::vector<RUN_OUTPUT>& aOutputs )
{
    for( const RUN_OUTPUT& output : aOutputs )
    {
        if( output.format == OUTPUT_FORMAT::VRML )
            return true;
    }

    return false;
}

// Everything that is not VRML counts, STEP included. A new OUTPUT_FORMAT value would therefore
// count as an output that --min-hole applies to.
bool HasMesh( const std::vector<RUN_OUTPUT>& aOutputs )
{
    for( const RUN_OUTPUT& output : aOutputs )
    {
        if( output.format != OUTPUT_FORMAT::VRML )
            return true;
    }

    return false;
}

// The option values that are not the parser's to judge, and the options that
// would do nothing. Returns the usage error, or empty.
std::string CheckArgs( CLI_RESULT& aResult )
{
    // Takes the whole result, not just the arguments, because warnings are added to it while the
    // error is returned. The first error ends the checks, so the warnings are complete only when
    // the returned string is empty.
    BOARDMESH_ARGS& args = aResult.args;

    // A negated range test, so that a "nan" scale is refused too.
    if( !( args.scale >= 0.001 && args.scale <= 10.0 ) )
    {
        // Both messages fit in 96 bytes: %g yields at most 13 characters here, as in
        // -1.79769e+308, and snprintf() would cut a longer text instead of overrunning the buffer.
        char text[96];
        std::snprintf( text, sizeof( text ),
                       "scale factor out of range (%g); range is 0.001 to 10.0", args.scale );
        return text;
    }

    // Judged only when the option was given. The comparison is false for "nan" and isfinite()
    // refuses "inf"; 0 passes.
    if( args.minHoleGiven && !( args.minHole >= 0.0 && std::isfinite( args.minHole ) ) )
    {
        char text[96];
        std::snprintf( text, sizeof( text ),
                       "minimum hole diameter out of range (%g); it must be 0 or more",
                       args.minHole );
        return text;
    }

    // Looks at the raw -o list, since Outputs() is empty in check mode by definition and would
    // hide the conflict. Only the first of several outputs is named.
    if( args.mode == RUN_MODE::CHECK && !args.outputs.empty() )
        return "--check writes nothing, so -o " + Quoted( args.outputs.front().path )
               + " cannot go with it";

    // This can be seen only because --quiet turns AUTO into OFF but leaves an explicit ON as it
    // is.
    if( args.progress == PROGRESS_MODE::ON && args.verbosity == VERBOSITY::QUIET )
        return "--progress and --quiet contradict each other; give one";

    // Either source of models is enough. The flag splits the warnings below: those under !models
    // and those under models exclude each other, so --inline without a model source and with only
    // a STEP output gets one warning, not two.
    const bool models = !args.modelDirs.empty() || !args.modelMap.empty();

    if( !models && args.modelOutline == MODEL_OUTLINE::GHOST )
        aResult.warnings.push_back( "--models-keep-outline does nothing here: it keeps the outlines "
                                    "of parts that get a model, and no --models or --model-map "
                                    "is given" );

    if( !models && args.vrmlModels == VRML_MODEL_FORM::INLINE )
        aResult.warnings.push_back( "--inline does nothing here: it names .wrl models in the VRML "
                                    "scene instead of copying them, and no --models or "
                                    "--model-map is given" );

    if( args.mode == RUN_MODE::CONVERT )
    {
        // The effective outputs, default included: "-k b.emn" has no -o, yet it writes b.wrl, so
        // -k gets no warning. For the same reason "--min-hole 1 b.emn" does get one, as its only
        // output is VRML.
        const std::vector<RUN_OUTPUT> outputs = args.Outputs();

        if( models && args.vrmlModels == VRML_MODEL_FORM::INLINE && !HasVrml( outputs ) )
            aResult.warnings.push_back( "--inline does nothing here: it changes only the VRML "
                                        "scene, and no .wrl output is written" );

        if( args.scene.showObjectMapping && !HasVrml( outputs ) )
            aResult.warnings.push_back( "-m (--map) does nothing here: it lists the VRML "
                                        "scene's objects, and no .wrl output is written" );

        if( args.scene.output == SCENE_OUTPUT::FULL && !HasVrml( outputs ) )
            aResult.warnings.push_back( "-k (--full) does nothing here: it changes only the "
                                        "VRML scene, and no .wrl output is written" );

        if( args.minHoleGiven && !HasMesh( outputs ) )
            aResult.warnings.push_back( "--min-hole does nothing here: it applies to STEP, "
                                        "glTF and STL outputs, and only VRML is written" );
    }
    else
    {
        // In check mode Outputs() is empty, so this branch asks only whether the option was given
        // and words the reason differently.
        if( args.minHoleGiven )
            aResult.warnings.push_back( "--min-hole does nothing with --check: it applies to STEP, "
                                        "glTF and STL outputs, and --check writes none" );

        if( models && args.vrmlModels == VRML_MODEL_FORM::INLINE )
            aResult.warnings.push_back( "--inline does nothing with --check: it changes only the "
                                        "VRML scene, and --check writes none" );

        if( models && args.modelOutline == MODEL_OUTLINE::GHOST )
            aResult.warnings.push_back( "--models-keep-outline does nothing with --check: it "
                                        "changes only what the outputs draw, and --check writes "
                                        "none" );

        // HIDE is the default, and an explicit "--areas hide" cannot be told from it here; neither
        // is warned about.
        if( args.areas != AREAS_MODE::HIDE )
            aResult.warnings.push_back( std::string( "--areas " ) + AreasKeyword( args.areas )
                                        + " does nothing with --check: it draws keep-outs and "
                                          "areas into the outputs, and --check writes none" );
    }

    return std::string();
}
} // namespace

std::vector<RUN_OUTPUT> BOARDMESH_ARGS::Outputs() const
{
    // The one place that decides what a run writes; the warnings and RunOutputs() both ask here
    // instead of reading the raw list.
    if( mode == RUN_MODE::CHECK )
        return {};

    if( !outputs.empty() )
        return outputs;

    // The default scene is written only when there is no -o at all: "-o b.step b.emn" gives the
    // STEP file and no .wrl.
    return { RUN_OUTPUT{ DefaultSceneName( board ), OUTPUT_FORMAT::VRML } };
}

CLI_RESULT ParseBoardmeshArgs( int aArgc, char** aArgv )
{
    // The early returns for errors below set only result.error and leave result.action at its
    // initial value. RUN is set in the last step alone, after all checks have passed.
    CLI_RESULT result;

    // Each argument into wide text without loss; every value comes back as its bytes.
    std::vector<std::wstring> wide;

    // A null entry becomes an empty argument, so that the number of strings still equals aArgc.
    for( int i = 0; i < aArgc; ++i )
        wide.push_back( IDF3::FileNameToWx( aArgv[i] ? aArgv[i] : "" ).ToStdWstring() );

    std::vector<wchar_t*> pointers;

    // Runs only after wide is complete: a growing vector moves its strings, and a short string
    // keeps its characters inside itself, so pointers taken earlier could dangle. Later code must
    // not add to wide either.
    for( std::wstring& arg : wide )
        pointers.push_back( arg.data() );

    pointers.push_back( nullptr );

    wxCmdLineParser parser;
    parser.SetDesc( CMD_LINE_DESC );
    // Only a dash starts an option. If '/' did so too, an absolute path such as /tmp/b.emn would
    // be read as an option and not as the board.
    parser.SetSwitchChars( "-" );
    parser.SetCmdLine( aArgc, pointers.data() );

    // Parse() gives 0 for success, -1 when an option marked as help was met and a positive number
    // for a syntax error.
    int parsed = 0;
    std::string parserError;

    {
        // Lives only in this block, so the previous message target is back before anything else
        // can print. The reason has to be fetched before the block ends, because the captured text
        // goes with the object.
        CAPTURED_OUTPUT captured;
        parsed = parser.Parse( false );

        if( parsed > 0 )
            parserError = captured.FirstLine();
    }

    if( parsed == -1 )
    {
        // --help and --version both carry the parser's help mark and both arrive as -1; Found()
        // tells which one it was.
        if( parser.Found( "version" ) )
        {
            result.action = CLI_ACTION::VERSION;
        }
        else
        {
            result.action = CLI_ACTION::HELP;

            // The parser's synopsis lists every option on one long line; the
            // table below it does that better.
            std::string usage( parser.GetUsageString().utf8_str() );
            const size_t synopsisEnd = usage.find( '\n' );

            // Replaces the first line up to, but not including, its newline, so the table still
            // starts on a line of its own. A text that does not begin with "Usage:" is kept as it
            // came.
            if( usage.rfind( "Usage:", 0 ) == 0 && synopsisEnd != std::string::npos )
                usage.replace( 0, synopsisEnd, "Usage: boardmesh [OPTIONS] [BOARD]" );

            result.help = std::string( PROGRAM_INTRO ) + "\n" + usage + PROGRAM_EPILOGUE;
        }

        return result;
    }

    if( parsed != 0 )
    {
        result.error = parserError;
        return result;
    }

    // A value given twice leaves one of them unused: which one the user meant is not ours to guess.
    {
        // Holds the long name, or the short one for an option without a long name. In "-s 2
        // --scale 3" both arguments are entered as "scale", so mixing the spellings does not hide
        // the repetition.
        std::vector<std::string> seen;

        for( const wxCmdLineArg& arg : parser.GetArguments() )
        {
            // Switches and the board argument are skipped by their kind: "-k -k" says the same
            // thing twice and is accepted. -o and --models are lists and may repeat.
            if( arg.GetKind() != wxCMD_LINE_OPTION || arg.GetShortName() == "o"
                || arg.GetLongName() == "models" )
                continue;

            const std::string name = arg.GetLongName().empty()
                                             ? std::string( arg.GetShortName().utf8_str() )
                                             : std::string( arg.GetLongName().utf8_str() );

            if( std::find( seen.begin(), seen.end(), name ) != seen.end() )
            {
                // Shows both spellings where there are two, as in "option -s (--scale) given
                // twice; give it once"; an option with a long name only appears as "--areas".
                const std::string shown = arg.GetShortName().empty()
                                                  ? "--" + name
                                                  : "-" + std::string( arg.GetShortName().utf8_str() )
                                                            + " (--" + name + ")";
                result.error = "option " + shown + " given twice; give it once";
                return result;
            }

            seen.push_back( name );
        }
    }

    BOARDMESH_ARGS& args = result.args;
    // Shared by the string options below and overwritten by each one that is found, so it must be
    // used before the next Found() that takes it.
    wxString        value;

    if( parser.Found( "k" ) )
        args.scene.output = SCENE_OUTPUT::FULL;

    // Found() leaves its target alone when the option is absent, so the default in args.scale
    // survives. The range is checked later, in CheckArgs().
    parser.Found( "s", &args.scale );

    if( parser.Found( "d" ) )
        args.noStars = true;

    if( parser.Found( "z" ) )
        args.scene.hideZeroHeight = true;

    if( parser.Found( "m" ) )
        args.scene.showObjectMapping = true;

    if( parser.Found( "check" ) )
        args.mode = RUN_MODE::CHECK;

    if( parser.Found( "library", &value ) )
        args.library = IDF3::FileNameBytes( value );

    if( parser.Found( "lenient" ) )
        args.readMode = IDF3::READ_MODE::LENIENT;

    if( parser.Found( "report", &value ) )
        args.report = IDF3::FileNameBytes( value );

    // Has to come before the --quiet step, which must know whether progress was asked for
    // explicitly.
    if( parser.Found( "progress" ) )
        args.progress = PROGRESS_MODE::ON;

    if( parser.Found( "quiet" ) )
    {
        args.verbosity = VERBOSITY::QUIET;

        // With --quiet alone, AUTO becomes OFF. After --progress the value is ON and stays so,
        // which lets CheckArgs() refuse the pair.
        if( args.progress == PROGRESS_MODE::AUTO )
            args.progress = PROGRESS_MODE::OFF;
    }

    long jobs = 0;

    if( parser.Found( "jobs", &jobs ) )
    {
        // Tested while still a signed long: after the cast to unsigned, -1 would be a huge count
        // instead of a value below 1.
        if( jobs < 1 || jobs > 1024 )
        {
            result.error = "number of jobs out of range (" + std::to_string( jobs )
                           + "); range is 1 to 1024";
            return result;
        }

        args.jobs = static_cast<unsigned>( jobs );
    }

    // The mode is parsed only if the option was found, thanks to the short circuit of &&. On
    // failure value still holds the rejected word for the message.
    if( parser.Found( "unplaced", &value )
        && !ParseUnplaced( IDF3::FileNameBytes( value ), args.scene.unplaced ) )
    {
        result.error = "unknown --unplaced mode " + Quoted( IDF3::FileNameBytes( value ) )
                       + "; use hide, show or ghost";
        return result;
    }

    // Kept apart from the value itself, so that even "--min-hole 0" is known as given and can be
    // warned about where it has no effect.
    args.minHoleGiven = parser.Found( "min-hole", &args.minHole );

    // Component models and areas: every --models in the order given.
    for( const wxCmdLineArg& arg : parser.GetArguments() )
    {
        // Goes through the arguments because Found() yields a single value, while --models may
        // name several directories.
        if( arg.GetKind() == wxCMD_LINE_OPTION && arg.GetLongName() == "models" )
            args.modelDirs.push_back( IDF3::FileNameBytes( arg.GetStrVal() ) );
    }

    if( parser.Found( "model-map", &value ) )
        args.modelMap = IDF3::FileNameBytes( value );

    if( parser.Found( "models-keep-outline" ) )
        args.modelOutline = MODEL_OUTLINE::GHOST;

    if( parser.Found( "inline" ) )
        args.vrmlModels = VRML_MODEL_FORM::INLINE;

    if( parser.Found( "areas", &value ) && !ParseAreas( IDF3::FileNameBytes( value ), args.areas ) )
    {
        result.error = "unknown --areas mode " + Quoted( IDF3::FileNameBytes( value ) )
                       + "; use hide, show or ghost";
        return result;
    }

    // The board: -f or the one argument, not both.
    const bool named = parser.Found( "f", &value );

    if( named )
        args.board = IDF3::FileNameBytes( value );

    // The table allows one optional argument without the multiple flag, so the parser refuses a
    // second one itself and looking at number 0 is enough.
    if( parser.GetParamCount() > 0 )
    {
        const std::string positional = IDF3::FileNameBytes( parser.GetParam( 0 ) );

        // Two names are refused even when they are equal.
        if( named )
        {
            result.error = "the board is named twice (-f " + Quoted( args.board ) + " and "
                           + Quoted( positional ) + "); name one";
            return result;
        }

        args.board = positional;
    }
    else if( !named )
    {
        result.error = "no board file named (boardmesh BOARD.emn, or -f BOARD.emn)";
        return result;
    }

    // An empty string still counts as a named board above. Let through, it would make
    // DefaultSceneName() return ".wrl" as the output.
    if( args.board.empty() )
    {
        result.error = "the board file name is empty";
        return result;
    }

    // Every -o in the order given; Found() would only tell the last one.
    for( const wxCmdLineArg& arg : parser.GetArguments() )
    {
        if( arg.GetKind() != wxCMD_LINE_OPTION || arg.GetShortName() != "o" )
            continue;

        // VRML is just a starting value; the format counts only once OutputFormatFromName() has
        // accepted the name. The first name it does not accept ends the parsing.
        RUN_OUTPUT output{ IDF3::FileNameBytes( arg.GetStrVal() ), OUTPUT_FORMAT::VRML };

        if( !OutputFormatFromName( output.path, output.format ) )
        {
            result.error = "Unknown output format: " + Quoted( output.path )
                           + " (use .wrl, .step, .stp, .glb, .gltf or .stl)";
            return result;
        }

        args.outputs.push_back( output );
    }

    // Must stay last, as it compares options with each other and so needs all of them filled in.
    // Warnings it has collected remain in the result beside an error.
    result.error = CheckArgs( result );
    result.action = result.error.empty() ? CLI_ACTION::RUN : CLI_ACTION::USAGE_ERROR;
    return result;
}

std::vector<std::string> RunWarnings( const BOARDMESH_ARGS& aArgs, const SCENE_ADDITIONS& aAdditions,
                                      std::size_t aBoardAreas )
{
    // The counterpart of CheckArgs() for options whose lack of effect shows only once the board is
    // read and its models are looked up.
    std::vector<std::string> warnings;

    // ParseBoardmeshArgs() has already warned about these options for check mode; going on would
    // report them twice.
    if( aArgs.mode == RUN_MODE::CHECK )
        return warnings;

    const bool models = !aArgs.modelDirs.empty() || !aArgs.modelMap.empty();

    if( aArgs.areas != AREAS_MODE::HIDE && aBoardAreas == 0 )
        warnings.push_back( std::string( "--areas " ) + AreasKeyword( aArgs.areas )
                            + " does nothing here: the board has no keep-outs, route or place "
                              "outlines" );

    // Without a model source or a .wrl output the command line has said so already.
    if( models && aArgs.vrmlModels == VRML_MODEL_FORM::INLINE && HasVrml( aArgs.Outputs() ) )
    {
        // False for an empty collection as well, so a run in which no part got a model is warned
        // about too. The entry's pointer and its model pointer are followed without a test, so
        // both must be set.
        const bool wrlModel = std::any_of(
                aAdditions.models.begin(), aAdditions.models.end(),
                []( const auto& aEntry ) { return aEntry.second->model->format == MODEL_FORMAT::VRML; } );

        if( !wrlModel )
            warnings.push_back( "--inline does nothing here: no part got a .wrl model" );
    }

    // Separate from the --inline test: with both options and no model found, each option gets its
    // own warning.
    if( models && aArgs.modelOutline == MODEL_OUTLINE::GHOST && aAdditions.models.empty() )
        warnings.push_back( "--models-keep-outline does nothing here: no part got a model" );

    return warnings;
}

std::string DefaultSceneName( const std::string& aBoard )
{
    // The dot counts only inside the last path component. "dir.v2/board.emn" has nameStart 7 and
    // dot 12, giving "dir.v2/board.wrl"; in "dir.v2/board" the dot at 3 lies before 7, so ".wrl"
    // is appended. ".emn" becomes ".emn.wrl".
    const size_t slash = aBoard.rfind( '/' );
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = aBoard.rfind( '.' );

    // a leading dot starts a hidden name, not an extension
    if( dot != std::string::npos && dot > nameStart )
        return aBoard.substr( 0, dot ) + ".wrl";

    return aBoard + ".wrl";
}

std::vector<RUN_FILE> RunOutputs( const BOARDMESH_ARGS& aArgs )
{
    std::vector<RUN_FILE> files;

    for( const RUN_OUTPUT& output : aArgs.Outputs() )
        files.push_back( { output.path, "output" } );

    // Not tied to the mode: with --check the list of outputs is empty, but the report is still
    // listed.
    if( !aArgs.report.empty() )
        files.push_back( { aArgs.report, "report" } );

    return files;
}

std::vector<RUN_FILE> RunInputs( const BOARDMESH_ARGS& aArgs, const std::string& aFoundLibrary )
{
    // Lists candidates without asking the disk, so some of the names may not exist. The second
    // word of an entry is the file's role.
    std::vector<RUN_FILE> files{ { aArgs.board, "board" } };

    // the reader takes "b" for "b.emn" when "b" is no file
    files.push_back( { aArgs.board + ".emn", "board" } );

    if( !aArgs.library.empty() )
        files.push_back( { aArgs.library, "library" } );

    // A library found under the very name given by --library is listed once. The comparison is by
    // spelling, so two spellings of one path give two entries.
    if( !aFoundLibrary.empty() && aFoundLibrary != aArgs.library )
        files.push_back( { aFoundLibrary, "library" } );

    return files;
}

std::string ShownName( const std::string& aBytes )
{
    // Uses the default treatment of control characters, unlike ShownText(), which asks for line
    // breaks to be kept.
    return ShownBytes( aBytes );
}

std::string ShownText( const std::string& aText )
{
    return ShownBytes( aText, SHOWN_CONTROLS::LINES_KEPT );
}

unsigned AvailableCpus()
{
    // Counts the CPUs in the calling thread's affinity mask, not those in the machine: a process
    // bound to 4 of 64 CPUs gets 4.
    cpu_set_t set;
    CPU_ZERO( &set );

    if( sched_getaffinity( 0, sizeof( set ), &set ) == 0 )
    {
        const int count = CPU_COUNT( &set );

        if( count > 0 )
            return static_cast<unsigned>( count );
    }

    // a mask larger than cpu_set_t (over 1024 CPUs): ask with a bigger one
    for( size_t cpus = 2048; cpus <= 65536; cpus *= 2 )
    {
        // Doubles the size until the kernel's mask fits: if it needs room for 8192 CPUs, the calls
        // with 2048 and 4096 fail and the third succeeds. A failed call counts as 0 and leads to
        // the next size.
        cpu_set_t* big = CPU_ALLOC( cpus );

        if( !big )
            break;

        // The size in bytes, rounded up to whole mask words: 2048 CPUs take 256 bytes. The _S
        // macros and the system call need this figure, not the number of CPUs.
        const size_t size = CPU_ALLOC_SIZE( cpus );
        CPU_ZERO_S( size, big );
        const int count = sched_getaffinity( 0, size, big ) == 0 ? CPU_COUNT_S( size, big ) : 0;
        // Freed before the count is looked at, so that neither the return nor the next round leaks
        // the mask.
        CPU_FREE( big );

        if( count > 0 )
            return static_cast<unsigned>( count );
    }

    // Reached when no size worked or memory ran out. The result is thus at least 1 and can serve
    // as a number of threads.
    return 1;
}

std::string UsageErrorText( const std::string& aReason )
{
    // Adds the punctuation and the final newline itself, so aReason should come without a full
    // stop or line break at its end, the form FirstLine() produces.
    return "boardmesh: " + aReason + "\nTry 'boardmesh --help'.\n";
}
