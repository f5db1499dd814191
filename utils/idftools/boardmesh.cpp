/*
 * boardmesh: converts an IDF board (emn, with its emp library) into one
 * VRML 2.0 scene (wrl) beside the board file.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/string.h>

#include "idf_parser.h"
#include "idf_version.h"
#include "vrml_scene.h"

namespace
{
// The temporary file of the run, for the signal handler: an interrupted run
// leaves nothing behind.
char g_tempPath[4096] = "";

extern "C" void removeTempAndExit( int aSignal )
{
    if( g_tempPath[0] )
        unlink( g_tempPath );

    signal( aSignal, SIG_DFL );
    raise( aSignal );
}

/*
 * The scene is written to a temporary file beside the target and renamed over
 * it only once everything was written and the file closed cleanly, so a full
 * disk or a killed run never leaves a truncated scene or a half-replaced one.
 */
class ATOMIC_FILE
{
public:
    explicit ATOMIC_FILE( const std::string& aTarget ) : m_target( aTarget ) {}

    ~ATOMIC_FILE()
    {
        if( !m_temp.empty() )
        {
            m_stream.close();
            unlink( m_temp.c_str() );
        }

        g_tempPath[0] = '\0';
    }

    ATOMIC_FILE( const ATOMIC_FILE& ) = delete;
    ATOMIC_FILE& operator=( const ATOMIC_FILE& ) = delete;

    /// Creates the temporary file; false when it cannot be created in the target's directory.
    bool Open()
    {
        m_dest = m_target;

        // Writing through a link replaces the file it points to, not the link.
        struct stat info;

        if( lstat( m_target.c_str(), &info ) == 0 && S_ISLNK( info.st_mode ) )
        {
            if( char* resolved = realpath( m_target.c_str(), nullptr ) )
            {
                m_dest = resolved;
                free( resolved );
            }
        }

        const std::string::size_type slash = m_dest.rfind( '/' );
        const std::string dir = slash == std::string::npos ? std::string( "." )
                                                           : m_dest.substr( 0, slash + 1 );
        const std::string base = slash == std::string::npos ? m_dest : m_dest.substr( slash + 1 );
        std::string       pattern = dir + ( slash == std::string::npos ? "/." : "." ) + base
                              + ".XXXXXX";

        std::vector<char> name( pattern.begin(), pattern.end() );
        name.push_back( '\0' );

        const int fd = mkstemp( name.data() );

        if( fd < 0 )
            return false;

        m_temp = name.data();

        if( m_temp.size() < sizeof( g_tempPath ) )
        {
            std::memcpy( g_tempPath, m_temp.c_str(), m_temp.size() + 1 );

            for( int sig : { SIGINT, SIGTERM, SIGHUP } )
                signal( sig, removeTempAndExit );
        }

        // mkstemp makes the file private; the scene gets the mode a plain create
        // would give it, or keeps the mode of the file it replaces.
        mode_t mode = 0;

        if( stat( m_dest.c_str(), &info ) == 0 && S_ISREG( info.st_mode ) )
        {
            mode = info.st_mode & 0777;
        }
        else
        {
            const mode_t mask = umask( 0 );
            umask( mask );
            mode = 0666 & ~mask;
        }

        fchmod( fd, mode );
        close( fd );

        m_stream.open( m_temp, std::ios::out | std::ios::binary | std::ios::trunc );
        return m_stream.is_open();
    }

    std::ostream& Stream() { return m_stream; }

    enum COMMIT_RESULT
    {
        COMMIT_OK = 0,
        COMMIT_WRITE_FAILED, // the text did not reach the disk whole; aError says why
        COMMIT_RENAME_FAILED // aError holds the system's reason
    };

    /// Closes the temporary file and moves it over the target; on failure the target is unchanged.
    COMMIT_RESULT Commit( std::string& aError )
    {
        m_stream.flush();
        m_stream.close();

        if( m_stream.fail() )
        {
            // The stream keeps no reason; the failed write's errno is the best one there is.
            aError = errno ? std::strerror( errno ) : "unknown reason";
            return COMMIT_WRITE_FAILED;
        }

        if( rename( m_temp.c_str(), m_dest.c_str() ) != 0 )
        {
            aError = std::strerror( errno );
            return COMMIT_RENAME_FAILED;
        }

        m_temp.clear();
        g_tempPath[0] = '\0';
        return COMMIT_OK;
    }

private:
    std::string   m_target;
    std::string   m_dest;
    std::string   m_temp;
    std::ofstream m_stream;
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
        "boardmesh " IDFTOOLS_VERSION "\n"
        "Converts an IDF board file (.emn) and its library file (.emp, the same name in\n"
        "the same directory) into one VRML 2.0 scene (.wrl) written beside the board.\n";

const char* const PROGRAM_EPILOGUE =
        "\n"
        "Compact output, the default, defines each component shape once (DEF) and\n"
        "refers to it for every further placement (USE); --full writes every placement\n"
        "with its own geometry, for viewers that cannot share shapes.\n"
        "\n"
        "Messages go to standard error. Exit status: 0 when the scene was written (with\n"
        "--check: the board and its library were read without fault), 1 when the scale\n"
        "is out of range, the board or its library cannot be read, or the scene cannot\n"
        "be written, 2 when the command line is not understood.\n";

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
    { wxCMD_LINE_SWITCH, nullptr, "check", "read and check board and library; write nothing",
      wxCMD_LINE_VAL_NONE, 0 },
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

    double   m_scale = 1.0;
    bool     m_compact = true;
    bool     m_noOutlineSubs = false;
    RUN_MODE m_mode = RUN_MODE::CONVERT;
    wxString m_filename;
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

    if( !pcb.ReadFile( m_filename, m_noOutlineSubs ) )
    {
        wxLogMessage( "Failed to read IDF data: %s", NarrowToWx( pcb.GetErrorText() ) );
        return EXIT_FAILED;
    }

    if( m_mode == RUN_MODE::CHECK )
    {
        wxLogMessage( "Checked file: '%s': no faults (components placed: %zu, library "
                      "outlines: %zu)",
                      m_filename, pcb.GetComponents()->size(),
                      pcb.GetComponentOutlines().size() );
        return EXIT_OK;
    }

    pcb.SetUserScale( m_scale );
    pcb.SetUserPrecision( PrecisionForScale( m_scale ) );

    // Messages name the scene as the user would type it: the board's path with
    // the scene's extension. The file itself is opened by its absolute path.
    wxFileName shownName( m_filename );
    shownName.SetExt( "wrl" );
    const wxString shown = shownName.GetFullPath();

    wxFileName outName( shownName );
    outName.Normalize( wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE
                       | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT );

    wxLogMessage( "Writing file: '%s'", shown );

    ATOMIC_FILE output( std::string( outName.GetFullPath().fn_str() ) );
    const bool  opened = output.Open();
    const int   openError = errno;

    // The scene is still built, so its messages (and the -m mapping) appear;
    // the failed stream discards the text.
    if( !opened )
        wxLogMessage( "Could not open file: '%s' (%s)", shown, std::strerror( openError ) );

    WriteScene( pcb, output.Stream(), m_compact );

    // A run that wrote no scene must not report success.
    if( !opened )
        return EXIT_FAILED;

    std::string error;

    switch( output.Commit( error ) )
    {
    case ATOMIC_FILE::COMMIT_OK:
        return EXIT_OK;

    case ATOMIC_FILE::COMMIT_WRITE_FAILED:
        wxLogMessage( "Could not write file: '%s' (%s)", shown, error );
        return EXIT_FAILED;

    case ATOMIC_FILE::COMMIT_RENAME_FAILED:
        wxLogMessage( "Could not replace file: '%s' (%s)", shown, error );
        return EXIT_FAILED;
    }

    return EXIT_FAILED;
}

int main( int argc, char** argv )
{
    wxSetAssertHandler( nullptr );
    wxLog::SetLogLevel( wxLOG_Info );

    const int status = wxEntry( argc, argv );

    // The framework ends a run stopped at the command line with -1; the
    // status it asked for replaces that.
    if( status == -1 )
        return g_cmdLineStatus == EXIT_OK ? EXIT_OK : EXIT_USAGE;

    return status;
}
