/*
 * boardmesh: converts an IDF board (emn, with its emp library) into one
 * VRML 2.0 scene (wrl) beside the board file.
 */
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/string.h>

#include "atomic_file.h"
#include "idf_parser.h"
#include "idf_version.h"
#include "vrml_scene.h"

namespace
{
// Takes any text and keeps none: the scene of a check.
class DISCARD_BUFFER : public std::streambuf
{
protected:
    int_type overflow( int_type aChar ) override { return traits_type::not_eof( aChar ); }
    std::streamsize xsputn( const char*, std::streamsize aCount ) override { return aCount; }
};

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
        "with its own geometry, for viewers that cannot share shapes. Messages go to\n"
        "standard error.\n"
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
};

wxIMPLEMENT_APP_NO_MAIN( BOARDMESH );

bool BOARDMESH::OnInit()
{
    m_compact = true;
    m_noOutlineSubs = false;
    m_scale = 1.0;
    m_mode = RUN_MODE::CONVERT;
    hideZeroHeight = false;
    showObjectMapping = false;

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
        hideZeroHeight = true;

    if( aParser.Found( "m" ) )
        showObjectMapping = true;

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

    // A check builds the whole scene as a conversion would, so that it finds
    // what a conversion would fail on, and throws the text away.
    if( m_mode == RUN_MODE::CHECK )
    {
        DISCARD_BUFFER discard;
        std::ostream   nowhere( &discard );

        if( !WriteScene( pcb, nowhere, m_scene ) )
        {
            wxLogMessage( "Check failed: '%s': the board could not be drawn", m_filename );
            return EXIT_FAILED;
        }

        wxLogMessage( "Checked file: '%s': no faults (components placed: %zu, "
                      "component outlines: %zu)",
                      m_filename, pcb.GetComponents()->size(),
                      pcb.GetComponentOutlines().size() );
        return EXIT_OK;
    }

    // Messages name the scene as the user would type it: the board's path with
    // the scene's extension. The file itself is opened by its absolute path.
    wxFileName shownName( m_filename );
    shownName.SetExt( "wrl" );
    const wxString shown = shownName.GetFullPath();

    wxFileName outName( shownName );
    outName.Normalize( wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE
                       | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT );

    wxLogMessage( "Writing file: '%s'", shown );

    ATOMIC_FILE output( std::string( outName.GetFullPath().fn_str() ),
                        std::string( shown.fn_str() ) );
    const bool  opened = output.Open();

    // The scene is still built, so its messages (and the -m mapping) appear;
    // the failed stream discards the text.
    if( !opened )
        wxLogMessage( "%s", NarrowToWx( output.Error() ) );

    const bool drawn = WriteScene( pcb, output.Stream(), m_scene );

    // A run that wrote no scene must not report success.
    if( !opened )
        return EXIT_FAILED;

    // Without its board the scene is wrong: the older file stays.
    if( !drawn )
    {
        wxLogMessage( "No scene written: the board could not be drawn" );
        return EXIT_FAILED;
    }

    if( !output.Commit() )
    {
        wxLogMessage( "%s", NarrowToWx( output.Error() ) );
        return EXIT_FAILED;
    }

    return EXIT_OK;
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
