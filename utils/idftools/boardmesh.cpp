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
        COMMIT_WRITE_FAILED, // the text did not reach the disk whole
        COMMIT_RENAME_FAILED // aError holds the system's reason
    };

    /// Closes the temporary file and moves it over the target; on failure the target is unchanged.
    COMMIT_RESULT Commit( std::string& aError )
    {
        m_stream.flush();
        m_stream.close();

        if( m_stream.fail() )
            return COMMIT_WRITE_FAILED;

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

const wxCmdLineEntryDesc cmdLineDesc[] = {
    { wxCMD_LINE_OPTION, "f", nullptr, "input file name", wxCMD_LINE_VAL_STRING,
      wxCMD_LINE_OPTION_MANDATORY },
    { wxCMD_LINE_OPTION, "s", nullptr, "scale factor", wxCMD_LINE_VAL_DOUBLE, 0 },
    { wxCMD_LINE_SWITCH, "k", nullptr,
      "produce Ferolo-friendly VRML output; default is compact VRML", wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "d", nullptr, "suppress substitution of default outlines",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "z", nullptr, "suppress rendering of zero-height outlines",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "m", nullptr, "print object mapping to stdout for debugging",
      wxCMD_LINE_VAL_NONE, 0 },
    { wxCMD_LINE_SWITCH, "h", nullptr, "display this message", wxCMD_LINE_VAL_NONE,
      wxCMD_LINE_OPTION_HELP },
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

private:
    double   m_scale = 1.0;
    bool     m_compact = true;
    bool     m_noOutlineSubs = false;
    wxString m_filename;
};

wxIMPLEMENT_APP_NO_MAIN( BOARDMESH );

bool BOARDMESH::OnInit()
{
    m_compact = true;
    m_noOutlineSubs = false;
    m_scale = 1.0;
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

    return true;
}

int BOARDMESH::OnRun()
{
    // Written as a negated range test so that a "nan" scale is refused too.
    if( !( m_scale >= 0.001 && m_scale <= 10.0 ) )
    {
        wxLogMessage( "scale factor out of range (%g); range is 0.001 to 10.0", m_scale );
        return -1;
    }

    IDF3_BOARD pcb( IDF3::SIDE_ECAD );

    wxLogMessage( "Reading file: '%s'", m_filename );

    if( !pcb.ReadFile( m_filename, m_noOutlineSubs ) )
    {
        wxLogMessage( "Failed to read IDF data: %s", NarrowToWx( pcb.GetErrorText() ) );
        return -1;
    }

    pcb.SetUserScale( m_scale );
    pcb.SetUserPrecision( PrecisionForScale( m_scale ) );

    wxFileName outName( m_filename );
    outName.SetExt( "wrl" );
    outName.Normalize( wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE
                       | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT );

    wxLogMessage( "Writing file: '%s'", outName.GetFullName() );

    ATOMIC_FILE output( std::string( outName.GetFullPath().fn_str() ) );
    const bool  opened = output.Open();

    // The scene is still built, so its messages (and the -m mapping) appear;
    // the failed stream discards the text.
    if( !opened )
        wxLogMessage( "Could not open file: '%s'", outName.GetFullName() );

    WriteScene( pcb, output.Stream(), m_compact );

    // A run that wrote no scene must not report success.
    if( !opened )
        return -1;

    std::string error;

    switch( output.Commit( error ) )
    {
    case ATOMIC_FILE::COMMIT_OK:
        return 0;

    case ATOMIC_FILE::COMMIT_WRITE_FAILED:
        wxLogMessage( "Could not write file: '%s'", outName.GetFullName() );
        return -1;

    case ATOMIC_FILE::COMMIT_RENAME_FAILED:
        wxLogMessage( "Could not replace file: '%s' (%s)", outName.GetFullName(), error );
        return -1;
    }

    return -1;
}

int main( int argc, char** argv )
{
    wxSetAssertHandler( nullptr );
    wxLog::SetLogLevel( wxLOG_Info );

    return wxEntry( argc, argv );
}
