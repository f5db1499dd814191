/*
 * boardmesh: converts an IDF board (emn, with its emp library) into one
 * VRML 2.0 scene (wrl) beside the board file.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "atomic_file.h"
#include "board_export.h"
#include "board_scene.h"
#include "file_identity.h"
#include "gltf_export.h"
#include "idf_parser.h"
#include "idf_version.h"
#include "model_library.h"
#include "scene_models.h"
#include "step_export.h"
#include "stl_export.h"
#include "vrml_scene.h"

namespace
{
// Exit statuses, the same for every program of the suite.
enum EXIT_STATUS
{
    EXIT_OK = 0,     // the scene was written (or, with --check, the board is sound)
    EXIT_FAILED = 1, // the board could not be read or the scene not written
    EXIT_USAGE = 2   // the command line was not understood; nothing was read
};

// What the command line asked for before the run, for main(): the framework
// gives no way to choose the status when it stops at the command line.
int g_cmdLineStatus = EXIT_OK;

const char* const PROGRAM_INTRO =
        "Converts an IDF board file (.emn) and its library file (.emp, the same name in\n"
        "the same directory) into one VRML 2.0 scene (.wrl) written beside the board.\n";

const char* const PROGRAM_EPILOGUE =
        "\n"
        "Compact output, the default, defines each component shape once (DEF) and\n"
        "refers to it for every further placement (USE); --full writes every placement\n"
        "with its own geometry, for viewers that cannot share shapes. Each -o names\n"
        "an output and its format: .wrl the VRML scene, .step or .stp a STEP assembly\n"
        "(the board one solid, each outline a part, each placement an instance),\n"
        ".glb binary glTF 2.0, .gltf glTF 2.0 JSON; several -o write several files\n"
        "from one reading of the board; --min-hole D leaves holes below D mm out of\n"
        "the STEP and glTF boards. Messages go to standard error.\n"
        "\n"
        "Exit status:\n"
        "  0  the scene was written (with --check: the board and its library were read\n"
        "     and their scene built without fault; nothing is written)\n"
        "  1  the scale is out of range, the board or its library cannot be read, the\n"
        "     board cannot be drawn, or the scene cannot be written\n"
        "  2  the command line is not understood; nothing is read\n";

// One row per option; a new option is one more row here and one more line in
// OnCmdLineParsed. Help texts stay short enough for an 80-column terminal.
const wxCmdLineEntryDesc cmdLineDesc[] = {
    { wxCMD_LINE_OPTION, "f", "file", "board file (.emn); its library (.emp) is read with it",
      wxCMD_LINE_VAL_STRING, wxCMD_LINE_OPTION_MANDATORY },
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
    { wxCMD_LINE_OPTION, "j", "jobs", "threads to use, 1 to 1024 (default: one per core)",
      wxCMD_LINE_VAL_NUMBER, 0 },
    { wxCMD_LINE_OPTION, "o", "output",
      "output file, repeatable: .wrl .step .stp .glb .gltf",
      wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_MULTIPLE },
    { wxCMD_LINE_OPTION, nullptr, "min-hole", "leave out smaller holes (STEP, glTF)",
      wxCMD_LINE_VAL_DOUBLE, 0 },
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
    { wxCMD_LINE_SWITCH, "h", "help", "print this text and exit", wxCMD_LINE_VAL_NONE,
      wxCMD_LINE_OPTION_HELP },
    // Marked as a help option so that it works without -f.
    { wxCMD_LINE_SWITCH, nullptr, "version", "print the version and exit",
      wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP },
    { wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0 }
};
} // namespace

class BOARDMESH : public wxAppConsole
{
public:
    BOARDMESH() = default;

    bool OnInit() override;
    int  OnRun() override;
    void OnInitCmdLine( wxCmdLineParser& aParser ) override;
    bool OnCmdLineParsed( wxCmdLineParser& aParser ) override;
    bool OnCmdLineHelp( wxCmdLineParser& aParser ) override;
    bool OnCmdLineError( wxCmdLineParser& aParser ) override;

private:
    enum class RUN_MODE
    {
        CONVERT, // read the board and write its scene
        CHECK    // read the board only
    };

    double        m_scale = 1.0;
    bool          m_compact = true;
    SCENE_OPTIONS m_scene;
    bool     m_noOutlineSubs = false;
    RUN_MODE m_mode = RUN_MODE::CONVERT;
    wxString m_filename;
    // the library and the reading mode; the substitution rule is m_noOutlineSubs
    IDF3::READ_OPTIONS m_readOptions;
    double   m_minHole = 0.0;

    struct OUTPUT
    {
        wxString      name; // as typed
        OUTPUT_FORMAT format;
    };

    std::vector<OUTPUT> m_outputs; // empty: the scene beside the board

    bool writeOutput( IDF3_BOARD& aBoard, const OUTPUT& aOutput );

    /// The scene the STEP, glTF and STL writers share, built (and its messages logged) once.
    const BOARD_SCENE& sharedScene( IDF3_BOARD& aBoard, const EXPORT_OPTIONS& aOptions );

    std::unique_ptr<BOARD_SCENE> m_builtScene;

    // Component models and areas (--models, --model-map, --areas): what the scene adds.
    struct ADDITIONS_REQUEST
    {
        std::vector<std::string> directories;
        std::string              map;
        SCENE_ADDITIONS          asked; // the modes; the models come from prepareAdditions
    };

    ADDITIONS_REQUEST                m_additionsRequest;
    std::unique_ptr<MODEL_CACHE>     m_modelCache;
    std::unique_ptr<SCENE_ADDITIONS> m_additions;

    bool parseAdditions( wxCmdLineParser& aParser );

    /// Reads the model directories and map and the models; the exit status (said) when they
    /// cannot be used or an output would overwrite one of them, else EXIT_OK.
    int prepareAdditions( IDF3_BOARD& aBoard );

    /// How many stand-ins were drawn and for which parts (the first few), when there are any.
    static void logStandIns( const std::vector<std::string>& aDesignators );
};

wxIMPLEMENT_APP_NO_MAIN( BOARDMESH );

bool BOARDMESH::OnInit()
{
    m_compact = true;
    m_noOutlineSubs = false;
    m_scale = 1.0;
    m_mode = RUN_MODE::CONVERT;
    m_scene.hideZeroHeight = false;
    m_scene.showObjectMapping = false;

    return wxAppConsole::OnInit();
}

void BOARDMESH::OnInitCmdLine( wxCmdLineParser& aParser )
{
    aParser.SetDesc( cmdLineDesc );
    aParser.SetSwitchChars( "-" );
}

bool BOARDMESH::OnCmdLineParsed( wxCmdLineParser& aParser )
{
    if( aParser.Found( "k" ) )
        m_compact = false;

    double scale = 1.0;

    if( aParser.Found( "s", &scale ) )
        m_scale = scale;

    wxString name;

    if( aParser.Found( "f", &name ) )
        m_filename = name;

    if( aParser.Found( "d" ) )
        m_noOutlineSubs = true;

    if( aParser.Found( "z" ) )
        m_scene.hideZeroHeight = true;

    if( aParser.Found( "m" ) )
        m_scene.showObjectMapping = true;

    if( aParser.Found( "check" ) )
        m_mode = RUN_MODE::CHECK;

    wxString library;

    if( aParser.Found( "library", &library ) )
        m_readOptions.library = library.utf8_str();

    if( aParser.Found( "lenient" ) )
        m_readOptions.mode = IDF3::READ_MODE::LENIENT;

    long jobs = 0;

    if( aParser.Found( "jobs", &jobs ) )
    {
        if( jobs < 1 || jobs > 1024 )
        {
            wxLogMessage( "number of jobs out of range (%ld); range is 1 to 1024", jobs );
            g_cmdLineStatus = EXIT_USAGE;
            return false;
        }

        m_scene.parallel.jobs = static_cast<unsigned>( jobs );
    }

    wxString unplaced;

    if( aParser.Found( "unplaced", &unplaced )
        && !ParseUnplaced( std::string( unplaced.utf8_str() ), m_scene.unplaced ) )
    {
        wxLogMessage( "unknown --unplaced mode '%s'; use hide, show or ghost", unplaced );
        g_cmdLineStatus = EXIT_USAGE;
        return false;
    }

    double minHole = 0.0;

    if( aParser.Found( "min-hole", &minHole ) )
    {
        if( !( minHole >= 0.0 && std::isfinite( minHole ) ) )
        {
            wxLogMessage( "minimum hole diameter out of range (%g); it must be 0 or more",
                          minHole );
            g_cmdLineStatus = EXIT_USAGE;
            return false;
        }

        m_minHole = minHole;
    }

    if( !parseAdditions( aParser ) )
        return false;

    // Every -o in the order given; Found() would only tell the last one.
    for( const wxCmdLineArg& arg : aParser.GetArguments() )
    {
        if( arg.GetKind() != wxCMD_LINE_OPTION || arg.GetShortName() != "o" )
            continue;

        OUTPUT output{ arg.GetStrVal(), OUTPUT_FORMAT::VRML };

        if( !OutputFormatFromName( std::string( output.name.utf8_str() ), output.format ) )
        {
            wxLogMessage( "Unknown output format: '%s' (use .wrl, .step, .stp, .glb or .gltf)",
                          output.name );
            g_cmdLineStatus = EXIT_USAGE;
            return false;
        }

        m_outputs.push_back( output );
    }

    return true;
}

bool BOARDMESH::OnCmdLineHelp( wxCmdLineParser& aParser )
{
    // Asked for, so on standard output: it can be paged, read by scripts and
    // turned into the manual page.
    if( aParser.Found( "version" ) )
    {
        std::fputs( "boardmesh (idftools) " IDFTOOLS_VERSION "\n", stdout );
    }
    else
    {
        std::fputs( PROGRAM_INTRO, stdout );
        std::fputs( "\n", stdout );
        std::fputs( aParser.GetUsageString().utf8_str(), stdout );
        std::fputs( PROGRAM_EPILOGUE, stdout );
    }

    g_cmdLineStatus = EXIT_OK;
    return false;
}

bool BOARDMESH::OnCmdLineError( wxCmdLineParser& aParser )
{
    // The parser has printed what it did not understand; the usage follows it.
    aParser.Usage();
    g_cmdLineStatus = EXIT_USAGE;
    return false;
}

int BOARDMESH::OnRun()
{
    // Written as a negated range test so that a "nan" scale is refused too.
    if( !( m_scale >= 0.001 && m_scale <= 10.0 ) )
    {
        wxLogMessage( "scale factor out of range (%g); range is 0.001 to 10.0", m_scale );
        return EXIT_FAILED;
    }

    IDF3_BOARD pcb( IDF3::SIDE_ECAD );

    wxLogMessage( "Reading file: '%s'", m_filename );

    IDF3::READ_OPTIONS readOptions = m_readOptions;
    readOptions.noSubstituteOutlines = m_noOutlineSubs;

    if( !pcb.ReadFile( m_filename, readOptions ) )
    {
        wxLogMessage( "Failed to read IDF data: %s", NarrowToWx( pcb.GetErrorText() ) );
        return EXIT_FAILED;
    }

    pcb.SetUserScale( m_scale );
    pcb.SetUserPrecision( PrecisionForScale( m_scale ) );
    m_scene.output = m_compact ? SCENE_OUTPUT::COMPACT : SCENE_OUTPUT::FULL;

    if( const int status = prepareAdditions( pcb ); status != EXIT_OK )
        return status;

    // A check builds the whole scene as a conversion would, so that it finds
    // what a conversion would fail on, and throws the text away.
    if( m_mode == RUN_MODE::CHECK )
    {
        NULL_STREAM nowhere;

        if( !WriteScene( pcb, nowhere, m_scene ) )
        {
            wxLogMessage( "Check failed: '%s': the board could not be drawn", m_filename );
            return EXIT_FAILED;
        }

        wxLogMessage( "Checked file: '%s': no faults (components placed: %zu, "
                      "component outlines: %zu)",
                      m_filename, pcb.GetComponents()->size(),
                      pcb.GetComponentOutlines().size() );
        logStandIns( StandInDesignators( pcb, m_scene ) );
        return EXIT_OK;
    }

    // Without -o, the scene beside the board, named in messages by the board's
    // path with the scene's extension.
    std::vector<OUTPUT> outputs = m_outputs;

    if( outputs.empty() )
    {
        wxFileName shownName( m_filename );
        shownName.SetExt( "wrl" );
        outputs.push_back( { shownName.GetFullPath(), OUTPUT_FORMAT::VRML } );
    }

    // Every output is tried even when one fails: a bad target loses no other.
    bool ok = true;

    for( const OUTPUT& output : outputs )
        ok = writeOutput( pcb, output ) && ok;

    return ok ? EXIT_OK : EXIT_FAILED;
}

bool BOARDMESH::parseAdditions( wxCmdLineParser& aParser )
{
    ADDITIONS_REQUEST& request = m_additionsRequest;

    for( const wxCmdLineArg& arg : aParser.GetArguments() )
    {
        if( arg.GetKind() == wxCMD_LINE_OPTION && arg.GetLongName() == "models" )
            request.directories.push_back( std::string( arg.GetStrVal().fn_str() ) );
    }

    wxString text;

    if( aParser.Found( "model-map", &text ) )
        request.map = std::string( text.fn_str() );

    if( aParser.Found( "models-keep-outline" ) )
        request.asked.outline = MODEL_OUTLINE::GHOST;

    if( aParser.Found( "inline" ) )
        request.asked.vrmlForm = VRML_MODEL_FORM::INLINE;

    if( aParser.Found( "areas", &text )
        && !ParseAreas( std::string( text.utf8_str() ), request.asked.areas ) )
    {
        wxLogMessage( "unknown --areas mode '%s'; use hide, show or ghost", text );
        g_cmdLineStatus = EXIT_USAGE;
        return false;
    }

    return true;
}

int BOARDMESH::prepareAdditions( IDF3_BOARD& aBoard )
{
    const ADDITIONS_REQUEST& request = m_additionsRequest;
    const bool               models = !request.directories.empty() || !request.map.empty();

    // Without the options the scene is built as it always was.
    if( !models && request.asked.areas == AREAS_MODE::HIDE )
        return EXIT_OK;

    m_additions = std::make_unique<SCENE_ADDITIONS>( request.asked );

    if( models )
    {
        MODEL_LIBRARY library;
        bool          usable = true;

        for( const std::string& dir : request.directories )
        {
            if( std::optional<std::string> error = library.AddDirectory( dir ) )
            {
                wxLogMessage( "%s", NarrowToWx( *error ) );
                usable = false;
            }
        }

        if( !request.map.empty() )
        {
            MODEL_MAP_READ map = ReadModelMap( request.map );

            for( const MODEL_MAP_ERROR& error : map.errors )
                wxLogMessage( "%s", NarrowToWx( error.Describe() ) );

            usable = usable && map.Ok();
            library.SetMap( std::move( map.map ) );
        }

        // A model library that cannot be read as asked would give a board of wrong parts.
        if( !usable )
        {
            wxLogMessage( "No scene written: the component models cannot be used as given" );
            return EXIT_FAILED;
        }

        // Only the STEP writer needs the models' exact shapes, which take far more memory.
        MODEL_LOAD_OPTIONS load;
        load.shapes = std::any_of( m_outputs.begin(), m_outputs.end(),
                                   []( const OUTPUT& aOut ) { return aOut.format == OUTPUT_FORMAT::STEP; } )
                              ? MODEL_SHAPES::KEEP
                              : MODEL_SHAPES::DROP;
        m_modelCache = std::make_unique<MODEL_CACHE>( load );
        SCENE_ADDITIONS found = ResolveSceneModels( aBoard, m_scene, library, *m_modelCache,
                                                    m_scene.parallel.jobs );
        found.outline = request.asked.outline;
        found.vrmlForm = request.asked.vrmlForm;
        found.areas = request.asked.areas;
        *m_additions = std::move( found );

        for( const std::string& text : m_additions->messages )
            wxLogMessage( "%s", NarrowToWx( text ) );

        wxLogMessage( "%s", NarrowToWx( m_additions->Summary() ) );

        // An output that is a model file (or the map) would replace what it was made from.
        std::vector<RUN_FILE> inputs;
        std::vector<RUN_FILE> outputs;

        if( !request.map.empty() )
            inputs.push_back( { request.map, "model map" } );

        for( const std::string& file : m_additions->files )
            inputs.push_back( { file, "model" } );

        for( const OUTPUT& output : m_outputs )
            outputs.push_back( { std::string( output.name.fn_str() ), "output" } );

        if( std::optional<FILE_CLASH> clash = FindFileClash( outputs, inputs ) )
        {
            wxLogMessage( "%s", NarrowToWx( DescribeFileClash( *clash ) ) );
            return EXIT_USAGE;
        }
    }

    m_scene.additions = m_additions.get();
    return EXIT_OK;
}

void BOARDMESH::logStandIns( const std::vector<std::string>& aDesignators )
{
    if( aDesignators.empty() )
        return;

    constexpr std::size_t SHOWN = 5;
    std::string           names;

    for( std::size_t i = 0; i < aDesignators.size() && i < SHOWN; ++i )
        names += ( i ? ", " : "" ) + aDesignators[i];

    if( aDesignators.size() > SHOWN )
        names += ", ...";

    wxLogMessage( "Stand-ins for outlines missing from the library: %zu (%s)", aDesignators.size(),
                  NarrowToWx( names ) );
}

const BOARD_SCENE& BOARDMESH::sharedScene( IDF3_BOARD& aBoard, const EXPORT_OPTIONS& aOptions )
{
    if( !m_builtScene )
    {
        m_builtScene = std::make_unique<BOARD_SCENE>( BuildScene( aBoard, aOptions ) );

        for( const SCENE_MESSAGE& message : m_builtScene->messages )
            wxLogMessage( "%s", NarrowToWx( message.text ) );
    }

    return *m_builtScene;
}

bool BOARDMESH::writeOutput( IDF3_BOARD& aBoard, const OUTPUT& aOutput )
{
    const wxString& shown = aOutput.name;
    wxFileName      outName( shown );
    outName.Normalize( wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE
                       | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT );

    wxLogMessage( "Writing file: '%s'", shown );

    ATOMIC_FILE output( std::string( outName.GetFullPath().fn_str() ),
                        std::string( shown.fn_str() ) );
    const bool  opened = output.Open();

    if( !opened )
        wxLogMessage( "%s", NarrowToWx( output.Error() ) );

    EXPORT_OPTIONS options;
    static_cast<SCENE_OPTIONS&>( options ) = m_scene;
    options.minHoleDiameter = m_minHole;

    if( aOutput.format == OUTPUT_FORMAT::VRML )
    {
        // The scene is still built, so its messages (and the -m mapping) appear;
        // the failed stream discards the text.
        const bool drawn = WriteScene( aBoard, output.Stream(), m_scene );

        // A run that wrote no scene must not report success.
        if( !opened )
            return false;

        // Without its board the scene is wrong: the older file stays.
        if( !drawn )
        {
            wxLogMessage( "No scene written: the board could not be drawn" );
            return false;
        }
    }
    else
    {
        // The scene's messages are said even when the file cannot be opened.
        const BOARD_SCENE& scene = sharedScene( aBoard, options );

        if( !opened )
            return false;

        // One verdict for every format: the board the scene refuses is written nowhere.
        if( !scene.drawn )
        {
            wxLogMessage( "No scene written: the board could not be drawn" );
            return false;
        }

        std::vector<std::string> said;
        std::string              error;
        bool                     written = false;

        switch( aOutput.format )
        {
        case OUTPUT_FORMAT::GLB:
        case OUTPUT_FORMAT::GLTF:
        {
            GLTF_OPTIONS gltf;
            gltf.parallel = options.parallel;
            gltf.progress = options.progress;
            gltf.bufferDirectory = std::string( outName.GetPath().fn_str() );
            GLTF_REPORT report;
            written = WriteGltf( scene,
                                 output.Stream(),
                                 aOutput.format == OUTPUT_FORMAT::GLB ? GLTF_CONTAINER::BINARY
                                                                      : GLTF_CONTAINER::JSON,
                                 gltf, report );
            error = report.error;
            break;
        }

        case OUTPUT_FORMAT::STEP:
        {
            STEP_OPTIONS step;
            step.progress = options.progress;
            STEP_REPORT report;
            written = WriteStep( scene, output.Stream(), step, report );
            said = report.messages;
            error = report.error;
            break;
        }

        case OUTPUT_FORMAT::STL:
        {
            STL_OPTIONS stl;
            stl.progress = options.progress;
            STL_REPORT report;
            written = WriteStl( scene, output.Stream(), stl, report );
            error = report.error;
            break;
        }

        case OUTPUT_FORMAT::VRML: break;
        }

        for( const std::string& text : said )
            wxLogMessage( "%s", NarrowToWx( text ) );

        // A failed stream is reported with the system's reason when the file is
        // committed (which then keeps the older file); any other failure here.
        if( !written && !output.Stream().fail() )
        {
            wxLogMessage( "Could not write file '%s': %s", shown, NarrowToWx( error ) );
            return false;
        }

        if( scene.counts.holesLeftOut > 0 )
            wxLogMessage( "%zu holes below %g left out of '%s'", scene.counts.holesLeftOut,
                          m_minHole, shown );
    }

    if( !output.Commit() )
    {
        wxLogMessage( "%s", NarrowToWx( output.Error() ) );
        return false;
    }

    return true;
}

int main( int argc, char** argv )
{
    // A log read through a pipe that closes early (| head) must not kill the run half way.
    ATOMIC_FILE::IgnoreWriteSignals();
    wxSetAssertHandler( nullptr );
    wxLog::SetLogLevel( wxLOG_Info );

    const int status = wxEntry( argc, argv );

    // The framework ends a run stopped at the command line with -1; the
    // status it asked for replaces that.
    if( status == -1 )
        return g_cmdLineStatus == EXIT_OK ? EXIT_OK : EXIT_USAGE;

    return status;
}
