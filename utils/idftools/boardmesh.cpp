/*
 * boardmesh: converts an IDF board (emn, with its emp library) into one
 * VRML 2.0 scene (wrl) beside the board file, or into the outputs named.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/string.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <unistd.h>

#include "atomic_file.h"
#include "board_export.h"
#include "board_scene.h"
#include "boardmesh_cli.h"
#include "boardmesh_report.h"
#include "file_identity.h"
#include "gltf_export.h"
#include "idf_parser.h"
#include "idf_version.h"
#include "model_library.h"
#include "progress.h"
#include "run_summary.h"
#include "scene_areas.h"
#include "scene_models.h"
#include "model_worker.h"
#include "step_export.h"
#include "stl_export.h"
#include "vrml_export.h"
#include "vrml_board.h"
#include "vrml_scene.h"

namespace
{
// Exit statuses, the same for every program of the suite.
enum EXIT_STATUS
{
    EXIT_OK = 0,     // the outputs were written (or, with --check, the board is sound)
    EXIT_FAILED = 1, // the board could not be read or an output not written
    EXIT_USAGE = 2   // the command line was not understood; nothing was read
};

// What the command line asked for before the run, for main(): the framework
// gives no way to choose the status when it stops at the command line.
int g_cmdLineStatus = EXIT_OK;

// The arguments as the system gave them: file names are bytes, and the
// framework's own copy has been through the locale.
int    g_argc = 0;
char** g_argv = nullptr;

// The console log, with the progress line cleared before every message.
class PROGRESS_LOG : public wxLogStderr
{
public:
    explicit PROGRESS_LOG( RUN_PROGRESS& aProgress ) : m_progress( aProgress ) {}

protected:
    void DoLogText( const wxString& aText ) override
    {
        m_progress.Clear();
        wxLogStderr::DoLogText( aText );
    }

private:
    RUN_PROGRESS& m_progress;
};

// Puts the progress log in place for the run and the old target back after it.
class SCOPED_LOG
{
public:
    explicit SCOPED_LOG( RUN_PROGRESS& aProgress ) :
            m_old( wxLog::SetActiveTarget( new PROGRESS_LOG( aProgress ) ) )
    {
    }

    ~SCOPED_LOG()
    {
        wxLog::FlushActive();
        delete wxLog::SetActiveTarget( m_old );
    }

private:
    wxLog* m_old;
};

// A file name for a message.
wxString Shown( const std::string& aBytes )
{
    return wxString::FromUTF8( ShownName( aBytes ).c_str() );
}

// A message's text (a reader's diagnostic, a writer's error) for the log.
wxString ShownMessage( const std::string& aText )
{
    return wxString::FromUTF8( ShownText( aText ).c_str() );
}

void UsageError( const std::string& aReason )
{
    std::fputs( UsageErrorText( aReason ).c_str(), stderr );
}

// An output named like an input (or twice) is a usage error; nothing is written.
bool RefuseClash( const std::vector<RUN_FILE>& aOutputs, const std::vector<RUN_FILE>& aInputs )
{
    std::optional<FILE_CLASH> clash = FindFileClash( aOutputs, aInputs );

    if( !clash )
        return false;

    clash->output.path = ShownName( clash->output.path );
    clash->other.path = ShownName( clash->other.path );
    UsageError( DescribeFileClash( *clash ) );
    return true;
}
} // namespace

class BOARDMESH : public wxAppConsole
{
public:
    BOARDMESH() = default;

    bool OnInit() override;
    int  OnRun() override;

private:
    BOARDMESH_ARGS           m_args;
    std::vector<std::string> m_warnings;
    RUN_PROGRESS*            m_progress = nullptr; // during OnRun

    int  run( RUN_PROGRESS& aProgress );

    // Shown unless quiet, and always worked out for a report.
    bool summaryWanted() const
    {
        return m_args.verbosity != VERBOSITY::QUIET || !m_args.report.empty();
    }

    bool writeReport( const std::optional<RUN_SUMMARY>& aSummary, const RUN_FRAME& aFrame );

    /// The board's summary with the models and areas the scene got (outputs left empty).
    RUN_SUMMARY summarise( IDF3_BOARD& aBoard );
    void logSummary( const RUN_SUMMARY& aSummary, const RUN_FRAME& aFrame );
    bool writeOutput( IDF3_BOARD& aBoard, const RUN_OUTPUT& aOutput, OUTPUT_SUMMARY& aGot );

    /// What the writers tell of their progress goes to the progress line (none outside a run).
    std::function<void( const char*, double )> progressHook() const
    {
        return m_progress ? m_progress->Hook() : std::function<void( const char*, double )>();
    }

    /// The messages of the VRML writer, or of the shared scene, logged; one
    /// that the other has logged already (a part skipped, the board refused:
    /// both find it) is not said again.
    void logVrmlMessages( const std::vector<std::string>& aMessages );
    void logSceneMessages( const BOARD_SCENE& aScene );

    std::multiset<std::string> m_saidByVrml;  // not yet met among the scene's
    std::multiset<std::string> m_saidByScene; // not yet met among the VRML writer's

    /// The scene the STEP, glTF and STL writers share, built (and its messages logged) once.
    const BOARD_SCENE& sharedScene( IDF3_BOARD& aBoard );

    /// The scene every writer serialises, built once for all the outputs asked for.
    const BOARD_SCENE& builtScene( IDF3_BOARD& aBoard );

    std::unique_ptr<BOARD_SCENE> m_builtScene;
    bool                         m_lastOutput = false; // the output being written is the run's last
    bool                         m_sceneLogged = false;

    // Component models and areas, when asked for: what the scene adds to its outlines.
    std::unique_ptr<MODEL_CACHE>     m_modelCache;
    std::unique_ptr<SCENE_ADDITIONS> m_additions;

    /// Reads the model directories, the map and the models; the exit status (said) when they
    /// cannot be used or an output would overwrite one of them, else EXIT_OK.
    int prepareAdditions( IDF3_BOARD& aBoard );
};

namespace
{
// aText logged unless aOther holds it (then one of it is taken as said); what is logged goes into aMine.
void LogOnce( const std::string& aText, std::multiset<std::string>& aMine,
              std::multiset<std::string>& aOther )
{
    const auto found = aOther.find( aText );

    if( found != aOther.end() )
    {
        aOther.erase( found );
        return;
    }

    wxLogMessage( "%s", NarrowToWx( aText ) );
    aMine.insert( aText );
}
} // namespace

void BOARDMESH::logVrmlMessages( const std::vector<std::string>& aMessages )
{
    for( const std::string& text : aMessages )
        LogOnce( text, m_saidByVrml, m_saidByScene );
}

void BOARDMESH::logSceneMessages( const BOARD_SCENE& aScene )
{
    for( const SCENE_MESSAGE& message : aScene.messages )
        LogOnce( message.text, m_saidByScene, m_saidByVrml );
}

wxIMPLEMENT_APP_NO_MAIN( BOARDMESH );

bool BOARDMESH::OnInit()
{
    // The framework's parsing is not used: it converts the arguments through
    // the locale, and file names must stay bytes.
    CLI_RESULT parsed = ParseBoardmeshArgs( g_argc, g_argv );

    switch( parsed.action )
    {
    case CLI_ACTION::VERSION:
        // Asked for, so on standard output: it can be paged, read by scripts and
        // turned into the manual page.
        std::fputs( "boardmesh (idftools) " IDFTOOLS_VERSION "\n", stdout );
        g_cmdLineStatus = EXIT_OK;
        return false;

    case CLI_ACTION::HELP:
        std::fputs( parsed.help.c_str(), stdout );
        g_cmdLineStatus = EXIT_OK;
        return false;

    case CLI_ACTION::USAGE_ERROR:
        UsageError( parsed.error );
        g_cmdLineStatus = EXIT_USAGE;
        return false;

    case CLI_ACTION::RUN:
        break;
    }

    m_args = std::move( parsed.args );
    m_warnings = std::move( parsed.warnings );

    // Before anything is read or written; the library found beside the board
    // is compared once it is known.
    if( RefuseClash( RunOutputs( m_args ), RunInputs( m_args, std::string() ) ) )
    {
        g_cmdLineStatus = EXIT_USAGE;
        return false;
    }

    return true;
}

int BOARDMESH::OnRun()
{
    PROGRESS_SHOW show = PROGRESS_SHOW::NEVER;

    if( m_args.progress == PROGRESS_MODE::ON )
        show = PROGRESS_SHOW::AT_ONCE;
    else if( m_args.progress == PROGRESS_MODE::AUTO && isatty( STDERR_FILENO ) )
        show = PROGRESS_SHOW::AFTER_DELAY;

    RUN_PROGRESS progress( show );
    SCOPED_LOG   log( progress );
    CERR_FILTER  cerrFilter( progress, ShownText );
    m_progress = &progress;
    int status = EXIT_FAILED;

    // What escapes the run is a failure, said as one: the framework would end
    // the process with status 0 and a message of its own. The outputs not yet
    // committed are dropped as the stack unwinds; older files stay.
    try
    {
        status = run( progress );
    }
    catch( const std::bad_alloc& )
    {
        wxLogMessage( "Cannot finish the run: out of memory; nothing more is written" );
    }
    catch( const std::exception& e )
    {
        wxLogMessage( "Cannot finish the run: %s; nothing more is written",
                      ShownMessage( e.what() ) );
    }
    catch( ... )
    {
        wxLogMessage( "Cannot finish the run: an unexpected failure; nothing more is written" );
    }

    progress.Finish();
    m_progress = nullptr;
    return status;
}

int BOARDMESH::run( RUN_PROGRESS& aProgress )
{
    const bool quiet = m_args.verbosity == VERBOSITY::QUIET;

    for( const std::string& warning : m_warnings )
        wxLogMessage( "Warning: %s", wxString::FromUTF8( warning.c_str() ) );

    // Threads: the CPUs this process may run on, not the machine's.
    m_args.scene.parallel.jobs = m_args.jobs > 0 ? m_args.jobs : AvailableCpus();

    IDF3_BOARD pcb( IDF3::SIDE_ECAD );
    RUN_FRAME  frame;
    frame.board = m_args.board;
    frame.check = m_args.mode == RUN_MODE::CHECK;
    frame.jobs = m_args.scene.parallel.jobs;

    if( !quiet )
        wxLogMessage( "Reading file: '%s'", Shown( m_args.board ) );

    aProgress.Phase( "reading '" + ShownName( m_args.board ) + "'" );

    IDF3::READ_OPTIONS readOptions;
    readOptions.library = m_args.library;
    readOptions.mode = m_args.readMode;
    readOptions.noSubstituteOutlines = m_args.noStars;

    if( auto hook = progressHook() )
        readOptions.progress = [hook]( double aFraction ) { hook( nullptr, aFraction ); };

    if( !pcb.ReadFile( IDF3::FileNameToWx( m_args.board ), readOptions ) )
    {
        frame.error = pcb.GetErrorText();
        wxLogMessage( "Failed to read IDF data: %s", ShownMessage( frame.error ) );
        writeReport( std::nullopt, frame );
        return EXIT_FAILED;
    }

    frame.library = pcb.GetLibraryFileName();
    aProgress.Clear();

    if( RefuseClash( RunOutputs( m_args ), RunInputs( m_args, frame.library ) ) )
        return EXIT_USAGE;

    pcb.SetUserScale( m_args.scale );
    pcb.SetUserPrecision( PrecisionForScale( m_args.scale ) );

    if( const int status = prepareAdditions( pcb ); status != EXIT_OK )
        return status;

    // A check builds the whole scene as a conversion would, so that it finds
    // what a conversion would fail on, and throws the text away.
    if( m_args.mode == RUN_MODE::CHECK )
    {
        aProgress.Phase( "building the scene" );
        NULL_STREAM nowhere;
        VRML_REPORT said;
        const bool  drawn = WriteScene( pcb, nowhere, m_args.scene, said );

        for( const std::string& text : said.messages )
            wxLogMessage( "%s", NarrowToWx( text ) );

        if( !drawn )
        {
            wxLogMessage( "Check failed: '%s': the board could not be drawn", Shown( m_args.board ) );
            frame.error = "the board could not be drawn";
            writeReport( std::nullopt, frame );
            return EXIT_FAILED;
        }

        if( !quiet )
            wxLogMessage( "Checked file: '%s': no faults (components placed: %zu, "
                          "component outlines: %zu)",
                          Shown( m_args.board ), pcb.GetComponents()->size(),
                          pcb.GetComponentOutlines().size() );

        frame.ok = true;

        if( !summaryWanted() )
            return EXIT_OK;

        aProgress.Phase( "summing up" );
        const RUN_SUMMARY summary = summarise( pcb );
        logSummary( summary, frame );
        return writeReport( summary, frame ) ? EXIT_OK : EXIT_FAILED;
    }

    // Every output is tried even when one fails: a bad target loses no other.
    const std::vector<RUN_OUTPUT> outputs = m_args.Outputs();
    std::vector<OUTPUT_SUMMARY>   got( outputs.size() );
    bool                          ok = true;

    for( size_t i = 0; i < outputs.size(); ++i )
    {
        std::string phase = "writing '" + ShownName( outputs[i].path ) + "'";

        if( outputs.size() > 1 )
            phase += " (" + std::to_string( i + 1 ) + " of " + std::to_string( outputs.size() ) + ")";

        aProgress.Phase( phase );
        got[i].path = outputs[i].path;
        got[i].format = outputs[i].format;
        m_lastOutput = i + 1 == outputs.size();
        ok = writeOutput( pcb, outputs[i], got[i] ) && ok;
    }

    frame.ok = ok;

    if( !summaryWanted() )
        return ok ? EXIT_OK : EXIT_FAILED;

    aProgress.Phase( "summing up" );
    RUN_SUMMARY summary = summarise( pcb );
    summary.outputs = std::move( got );
    logSummary( summary, frame );
    ok = writeReport( summary, frame ) && ok;
    return ok ? EXIT_OK : EXIT_FAILED;
}

void BOARDMESH::logSummary( const RUN_SUMMARY& aSummary, const RUN_FRAME& aFrame )
{
    if( m_args.verbosity == VERBOSITY::QUIET )
        return;

    for( const std::string& line : SummaryLines( aSummary, aFrame ) )
        wxLogMessage( "%s", wxString::FromUTF8( line.c_str() ) );
}

RUN_SUMMARY BOARDMESH::summarise( IDF3_BOARD& aBoard )
{
    RUN_SUMMARY summary = SummariseBoard( aBoard, m_args.scene );

    if( !m_additions )
        return summary;

    if( !m_args.modelDirs.empty() || !m_args.modelMap.empty() )
        summary.models = SummariseModels( *m_additions );

    if( m_additions->areas == AREAS_MODE::HIDE )
        return summary;

    // The areas as the outputs' scene drew them; a check builds no scene.
    if( m_builtScene )
        summary.areas = SummariseAreas( *m_builtScene, aBoard, m_additions->areas );

    return summary;
}

bool BOARDMESH::writeReport( const std::optional<RUN_SUMMARY>& aSummary, const RUN_FRAME& aFrame )
{
    if( m_args.report.empty() )
        return true;

    ATOMIC_FILE report( m_args.report, ShownName( m_args.report ) );

    if( !report.Open() || !report.Write( ReportJson( aSummary, aFrame ) ) || !report.Commit() )
    {
        wxLogMessage( "%s", ShownMessage( report.Error() ) );
        return false;
    }

    return true;
}

int BOARDMESH::prepareAdditions( IDF3_BOARD& aBoard )
{
    const bool models = !m_args.modelDirs.empty() || !m_args.modelMap.empty();

    // A check writes no output to draw areas into (the command line warned).
    const AREAS_MODE areas = m_args.mode == RUN_MODE::CHECK ? AREAS_MODE::HIDE : m_args.areas;

    // Without the options the scene is built as it always was.
    if( !models && areas == AREAS_MODE::HIDE )
        return EXIT_OK;

    m_additions = std::make_unique<SCENE_ADDITIONS>();

    if( models )
    {
        MODEL_LIBRARY library;
        bool          usable = true;

        for( const std::string& dir : m_args.modelDirs )
        {
            if( std::optional<std::string> error = library.AddDirectory( dir ) )
            {
                wxLogMessage( "%s", ShownMessage( *error ) );
                usable = false;
            }
        }

        if( !m_args.modelMap.empty() )
        {
            MODEL_MAP_READ map = ReadModelMap( m_args.modelMap );

            for( const MODEL_MAP_ERROR& error : map.errors )
                wxLogMessage( "%s", ShownMessage( error.Describe() ) );

            usable = usable && map.Ok();
            library.SetMap( std::move( map.map ) );
        }

        // A model library that cannot be read as asked would give a board of wrong parts.
        if( !usable )
        {
            wxLogMessage( "No scene written: the component models cannot be used as given" );
            return EXIT_FAILED;
        }

        // Only the STEP writer needs the models' exact shapes, which take far more
        // memory; it alone needs no meshes.
        const std::vector<RUN_OUTPUT> outputs = m_args.Outputs();
        auto isStep = []( const RUN_OUTPUT& aOut ) { return aOut.format == OUTPUT_FORMAT::STEP; };
        MODEL_LOAD_OPTIONS            load;
        load.shapes = std::any_of( outputs.begin(), outputs.end(), isStep ) ? MODEL_SHAPES::KEEP
                                                                            : MODEL_SHAPES::DROP;
        load.meshes = !outputs.empty() && std::all_of( outputs.begin(), outputs.end(), isStep )
                              ? MODEL_MESHES::DROP
                              : MODEL_MESHES::KEEP;
        // files read side by side in worker processes, when the worker is installed beside us
        load.worker = ModelWorkerBeside();
        m_modelCache = std::make_unique<MODEL_CACHE>( load );
        *m_additions = ResolveSceneModels( aBoard, m_args.scene, library, *m_modelCache,
                                           m_args.scene.parallel.jobs );

        for( const std::string& text : m_additions->messages )
            wxLogMessage( "%s", ShownMessage( text ) );

        // What was used is said unless quiet; what could not be read always.
        if( m_args.verbosity != VERBOSITY::QUIET )
            wxLogMessage( "%s", ShownMessage( m_additions->Summary() ) );

        // An output that is a model file (or the map) would replace what it was made from.
        std::vector<RUN_FILE> inputs;

        if( !m_args.modelMap.empty() )
            inputs.push_back( { m_args.modelMap, "model map" } );

        for( const std::string& file : m_additions->files )
            inputs.push_back( { file, "model" } );

        if( RefuseClash( RunOutputs( m_args ), inputs ) )
            return EXIT_USAGE;
    }

    m_additions->outline = m_args.modelOutline;
    m_additions->vrmlForm = m_args.vrmlModels;
    m_additions->areas = areas;
    m_args.scene.additions = m_additions.get();

    const std::size_t boardAreas = areas == AREAS_MODE::HIDE ? 0 : CollectAreas( aBoard, areas ).size();

    for( const std::string& warning : RunWarnings( m_args, *m_additions, boardAreas ) )
        wxLogMessage( "Warning: %s", wxString::FromUTF8( warning.c_str() ) );

    return EXIT_OK;
}

const BOARD_SCENE& BOARDMESH::builtScene( IDF3_BOARD& aBoard )
{
    if( !m_builtScene )
    {
        EXPORT_OPTIONS options;
        static_cast<SCENE_OPTIONS&>( options ) = m_args.scene;
        options.minHoleDiameter = m_args.minHole;

        // VRML leaves no hole out: its board is kept beside the others'.
        const std::vector<RUN_OUTPUT> outputs = m_args.Outputs();
        options.boardWithEveryHole =
                std::any_of( outputs.begin(), outputs.end(), []( const RUN_OUTPUT& aOut ) {
                    return aOut.format == OUTPUT_FORMAT::VRML;
                } );

        options.progress = progressHook();
        m_builtScene = std::make_unique<BOARD_SCENE>( BuildScene( aBoard, options ) );
    }

    return *m_builtScene;
}

const BOARD_SCENE& BOARDMESH::sharedScene( IDF3_BOARD& aBoard )
{
    const BOARD_SCENE& scene = builtScene( aBoard );

    if( !m_sceneLogged )
    {
        m_sceneLogged = true;
        logSceneMessages( scene );
    }

    return scene;
}

namespace
{
// The directory a file name's bytes lie in ("." for a bare name).
std::string DirectoryOf( const std::string& aPath )
{
    const size_t slash = aPath.rfind( '/' );

    if( slash == std::string::npos )
        return ".";

    return slash == 0 ? std::string( "/" ) : aPath.substr( 0, slash );
}
} // namespace

bool BOARDMESH::writeOutput( IDF3_BOARD& aBoard, const RUN_OUTPUT& aOutput, OUTPUT_SUMMARY& aGot )
{
    // The name's bytes are the file's: no expansion, no locale.
    const wxString shown = Shown( aOutput.path );

    if( m_args.verbosity != VERBOSITY::QUIET )
        wxLogMessage( "Writing file: '%s'", shown );

    ATOMIC_FILE output( aOutput.path, ShownName( aOutput.path ) );
    const bool  opened = output.Open();
    aGot.minHole = m_args.minHole;

    if( !opened )
        wxLogMessage( "%s", ShownMessage( output.Error() ) );

    if( aOutput.format == OUTPUT_FORMAT::VRML )
    {
        // The scene is still written, so its messages (and the -m mapping) appear;
        // the failed stream discards the text.
        const BOARD_SCENE& scene = builtScene( aBoard );
        VRML_WRITE_OPTIONS vrml = VrmlWriteOptions( m_args.scene, aBoard.GetUserPrecision() );
        vrml.sceneFile = aOutput.path;
        VRML_WRITE_REPORT  written;
        const bool         drawn = WriteVrml( scene, output.Stream(), vrml, written );
        logVrmlMessages( VrmlMessages( scene, written ) );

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
        const BOARD_SCENE& scene = sharedScene( aBoard );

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
            gltf.parallel = m_args.scene.parallel;
            gltf.progress = progressHook();
            gltf.bufferDirectory = DirectoryOf( aOutput.path );
            GLTF_REPORT report;
            written = WriteGltf( scene,
                                 output.Stream(),
                                 aOutput.format == OUTPUT_FORMAT::GLB ? GLTF_CONTAINER::BINARY
                                                                      : GLTF_CONTAINER::JSON,
                                 gltf, report );
            error = report.error;
            aGot.meshes = report.meshes;
            aGot.nodes = report.nodes;
            break;
        }

        case OUTPUT_FORMAT::STEP:
        {
            STEP_OPTIONS step;
            step.progress = progressHook();
            step.jobs = m_args.scene.parallel.jobs;

            // Nothing is written after the last output: its translator's memory
            // goes back with the process, not table by table.
            step.teardown = m_lastOutput ? STEP_TEARDOWN::AT_EXIT : STEP_TEARDOWN::ON_RETURN;
            STEP_REPORT report;
            written = WriteStep( scene, output.Stream(), step, report );
            said = report.messages;
            error = report.error;
            aGot.parts = report.parts;
            aGot.instances = report.instances;
            break;
        }

        case OUTPUT_FORMAT::STL:
        {
            STL_OPTIONS stl;
            stl.progress = progressHook();
            STL_REPORT report;
            written = WriteStl( scene, output.Stream(), stl, report );
            error = report.error;
            aGot.triangles = report.triangles;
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

        aGot.holesLeftOut = scene.counts.holesLeftOut;

        if( scene.counts.holesLeftOut > 0 )
            wxLogMessage( "%zu holes below %g mm left out of '%s'", scene.counts.holesLeftOut,
                          m_args.minHole, shown );
    }

    if( !output.Commit() )
    {
        wxLogMessage( "%s", ShownMessage( output.Error() ) );
        return false;
    }

    aGot.written = true;
    std::error_code ec;
    aGot.bytes = std::filesystem::file_size( output.Destination(), ec );
    return true;
}

int main( int argc, char** argv )
{
    g_argc = argc;
    g_argv = argv;

    // A log read through a pipe that closes early (| head) must not kill the run half way.
    ATOMIC_FILE::IgnoreWriteSignals();
    wxSetAssertHandler( nullptr );
    wxLog::SetLogLevel( wxLOG_Info );

    // The framework gets the program's name only: it would convert every
    // argument through the locale, and warn about names that are no text.
    int   frameworkArgc = argc > 0 ? 1 : 0;
    char* frameworkArgv[] = { argc > 0 ? argv[0] : nullptr, nullptr };
    const int status = wxEntry( frameworkArgc, frameworkArgv );

    // The framework ends a run stopped at the command line with -1; the
    // status it asked for replaces that.
    if( status == -1 )
        return g_cmdLineStatus == EXIT_OK ? EXIT_OK : EXIT_USAGE;

    return status;
}
