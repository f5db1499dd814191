// Small helpers shared by the test suites, and the one way they run a built
// program: in a given directory, with a given standard input, its output
// streams kept, under a time limit and the resource limits a fault needs.
#ifndef IDF_TEST_UTIL_H
#define IDF_TEST_UTIL_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "idf_version.h"

// Collects what is written to std::cerr while in scope.
class StderrCapture
{
public:
    StderrCapture() : old( std::cerr.rdbuf( buf.rdbuf() ) ) {}
    ~StderrCapture() { std::cerr.rdbuf( old ); }
    std::string str() const { return buf.str(); }

private:
    std::stringstream buf; // must be built before old takes its buffer
    std::streambuf*   old;
};

// A checked scene text with the suite's version in place of its placeholder, so
// that a new version needs no new checked files.
inline std::string WithVersion( std::string aText )
{
    static const std::string PLACEHOLDER = "@IDFTOOLS_VERSION@";

    for( std::string::size_type at = aText.find( PLACEHOLDER ); at != std::string::npos;
         at = aText.find( PLACEHOLDER, at ) )
        aText.replace( at, PLACEHOLDER.size(), IDFTOOLS_VERSION );

    return aText;
}

// True when aText ends with aTail.
inline bool EndsWith( const std::string& aText, const std::string& aTail )
{
    return aText.size() >= aTail.size()
           && aText.compare( aText.size() - aTail.size(), aTail.size(), aTail ) == 0;
}

inline bool Contains( const std::string& aText, const std::string& aPart )
{
    return aText.find( aPart ) != std::string::npos;
}

// How often aPart occurs in aText, not overlapping; an empty aPart occurs nowhere.
inline size_t CountOf( const std::string& aText, const std::string& aPart )
{
    size_t n = 0;

    if( aPart.empty() )
        return n;

    for( size_t at = aText.find( aPart ); at != std::string::npos;
         at = aText.find( aPart, at + aPart.size() ) )
    {
        ++n;
    }

    return n;
}

// The whole file, byte for byte; empty when it cannot be read.
inline std::string ReadText( const std::filesystem::path& aPath )
{
    std::ifstream      in( aPath, std::ios::binary );
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText( const std::filesystem::path& aPath, const std::string& aText )
{
    std::ofstream( aPath, std::ios::binary ) << aText;
}

/// A fresh directory that anyone may enter (so that a run as nobody can work
/// in it), removed with everything in it at the end of the scope, whatever
/// permissions the test left on it.
class SCRATCH_DIR
{
public:
    SCRATCH_DIR()
    {
        std::string pattern = ( std::filesystem::temp_directory_path() / "idftestXXXXXX" ).string();

        if( !mkdtemp( pattern.data() ) )
            throw std::system_error( errno, std::generic_category(), "mkdtemp " + pattern );

        path = pattern;
        chmod( path.c_str(), 0755 );
    }

    ~SCRATCH_DIR()
    {
        std::error_code ec;
        chmod( path.c_str(), 0755 );

        // a directory is opened after it is listed, so it can be unlocked in time
        for( const auto& entry : std::filesystem::recursive_directory_iterator( path, ec ) )
        {
            if( entry.is_directory( ec ) && !entry.is_symlink( ec ) )
                chmod( entry.path().c_str(), 0755 );
        }

        std::filesystem::remove_all( path, ec );
    }

    SCRATCH_DIR( const SCRATCH_DIR& ) = delete;
    SCRATCH_DIR& operator=( const SCRATCH_DIR& ) = delete;

    /// The names in the directory (or one of its subdirectories), sorted.
    std::vector<std::string> List( const std::filesystem::path& aSub = "" ) const
    {
        std::vector<std::string> names;

        for( const auto& entry : std::filesystem::directory_iterator( path / aSub ) )
            names.push_back( entry.path().filename().string() );

        std::sort( names.begin(), names.end() );
        return names;
    }

    std::filesystem::path path;
};

// --- running a program ---------------------------------------------------------

/// The user id and group id of nobody, for the checks that file permissions
/// make: they mean nothing to root, and the suite often runs as root.
constexpr uid_t NOBODY_ID = 65534;

/// Makes the calling process nobody when it is root (and changes nothing
/// otherwise); false when that failed. For a child process only: there is no
/// way back.
inline bool BecomeNobodyIfRoot()
{
    if( geteuid() != 0 )
        return true;

    return setgroups( 0, nullptr ) == 0 && setgid( NOBODY_ID ) == 0 && setuid( NOBODY_ID ) == 0;
}

/// What can be read from aFd until its end (or an error); closes it.
inline std::string ReadToEnd( int aFd )
{
    std::string text;
    char        buffer[4096];

    for( ssize_t got; ( got = read( aFd, buffer, sizeof( buffer ) ) ) != 0; )
    {
        if( got > 0 )
            text.append( buffer, static_cast<size_t>( got ) );
        else if( errno != EINTR )
            break;
    }

    close( aFd );
    return text;
}

/// Runs aBody in a child process and returns the text it returned, followed
/// by how the child ended when that was not a plain exit. The child ends
/// without running the parent's exit handlers, so GoogleTest's checks belong
/// in the parent: the body reports, the test compares.
inline std::string InChildProcess( const std::function<std::string()>& aBody )
{
    int ends[2];

    if( pipe( ends ) != 0 )
        return std::string( "no pipe: " ) + std::strerror( errno );

    const pid_t pid = fork();

    if( pid < 0 )
        return std::string( "no child: " ) + std::strerror( errno );

    if( pid == 0 )
    {
        close( ends[0] );
        std::string report;

        // an exception must not return the child into the parent's tests
        try
        {
            report = aBody();
        }
        catch( const std::exception& e )
        {
            report = std::string( "the body threw: " ) + e.what();
        }
        catch( ... )
        {
            report = "the body threw";
        }

        bool sent = true;

        for( size_t at = 0; sent && at < report.size(); )
        {
            const ssize_t wrote = write( ends[1], report.data() + at, report.size() - at );
            sent = wrote > 0 || ( wrote < 0 && errno == EINTR );
            at += wrote > 0 ? static_cast<size_t>( wrote ) : 0;
        }

        _exit( sent ? 0 : 1 );
    }

    close( ends[1] );
    std::string report = ReadToEnd( ends[0] );
    int         status = 0;
    waitpid( pid, &status, 0 );

    if( !WIFEXITED( status ) || WEXITSTATUS( status ) != 0 )
        report += "\nthe child ended with status " + std::to_string( status );

    return report;
}

enum class STANDARD_INPUT
{
    TEXT,  // the options' input text (by default none: end of file at once)
    CLOSED // no descriptor 0 at all
};

enum class STANDARD_ERROR
{
    APART,       // kept in PROGRAM_RUN::err
    WITH_OUTPUT, // into standard output, in the order written (2>&1)
    CLOSED_PIPE  // a pipe whose reader has gone: a write raises SIGPIPE (2>&1 | head)
};

enum class RUN_AS
{
    CALLER,
    NOBODY // when the tests run as root, from a copy of the program that nobody may run
};

struct RUN_OPTIONS
{
    std::string    input;
    STANDARD_INPUT inputMode = STANDARD_INPUT::TEXT;
    STANDARD_ERROR errorMode = STANDARD_ERROR::APART;
    RUN_AS         user = RUN_AS::CALLER;
    long           fileSizeLimit = -1; // RLIMIT_FSIZE in bytes; negative: none
    long           memoryLimit = -1;   // RLIMIT_AS in bytes; negative: none
    int            timeLimit = 120;    // seconds, generous for the sanitizer build
};

struct PROGRAM_RUN
{
    int         status = -1; // exit status, or 128 + signal
    bool        signalled = false;
    bool        timedOut = false; // killed, with its process group, at the time limit
    std::string setupError;       // why the program could not be started; empty when it was
    std::string out;
    std::string err;
};

/**
 * A program started in a directory of the caller's choosing, as a shell
 * would start it (SIGPIPE and SIGXFSZ at their default dispositions), in a
 * process group of its own so that the time limit ends whatever it started.
 * Its streams go through files outside that directory, which so holds only
 * what the program made. Killed and reaped if still running at the end of
 * the scope.
 */
class STARTED_PROGRAM
{
public:
    STARTED_PROGRAM( const std::string& aProgram, const std::vector<std::string>& aArgs,
                     const std::filesystem::path& aDir, const RUN_OPTIONS& aOptions = RUN_OPTIONS() )
    {
        m_start = std::chrono::steady_clock::now();
        m_timeLimit = aOptions.timeLimit;

        std::string pattern = ( std::filesystem::temp_directory_path() / "idfrunXXXXXX" ).string();

        if( !mkdtemp( pattern.data() ) )
        {
            m_run.setupError = "no directory for the program's streams";
            return;
        }

        m_io = pattern;
        const std::string inName = ( m_io / "in" ).string();
        const std::string outName = ( m_io / "out" ).string();
        const std::string errName = ( m_io / "err" ).string();
        WriteText( inName, aOptions.input );

        std::string program = aProgram;

        if( aOptions.user == RUN_AS::NOBODY && geteuid() == 0 )
        {
            // the build tree may be out of nobody's reach
            chmod( m_io.c_str(), 0755 );
            const std::filesystem::path copy = m_io / std::filesystem::path( aProgram ).filename();
            std::error_code             ec;
            std::filesystem::copy_file( aProgram, copy, ec );
            chmod( copy.c_str(), 0755 );
            program = copy.string();
        }

        std::vector<std::string> args{ program };
        args.insert( args.end(), aArgs.begin(), aArgs.end() );
        std::vector<char*> argv;

        for( std::string& arg : args )
            argv.push_back( arg.data() );

        argv.push_back( nullptr );
        const std::string dir = aDir.string();

        // The child reports a failure to start through this pipe; a started
        // program closes it unwritten.
        int report[2];

        if( pipe2( report, O_CLOEXEC ) != 0 )
        {
            m_run.setupError = "no pipe for the child's report";
            return;
        }

        m_pid = fork();

        if( m_pid == 0 )
        {
            close( report[0] );
            Child( aOptions, inName, outName, errName, dir, program, argv.data(), report[1] );
        }

        close( report[1] );

        if( m_pid < 0 )
        {
            close( report[0] );
            m_run.setupError = std::string( "fork: " ) + std::strerror( errno );
            return;
        }

        setpgid( m_pid, m_pid ); // also in the child: whichever comes first
        // the report ends when the child has exec'd or gone
        m_run.setupError = ReadToEnd( report[0] );
    }

    ~STARTED_PROGRAM()
    {
        if( m_pid > 0 && !m_reaped )
        {
            kill( -m_pid, SIGKILL );
            Reap( 0 );
        }

        std::error_code ec;

        if( !m_io.empty() )
            std::filesystem::remove_all( m_io, ec );
    }

    STARTED_PROGRAM( const STARTED_PROGRAM& ) = delete;
    STARTED_PROGRAM& operator=( const STARTED_PROGRAM& ) = delete;

    pid_t Pid() const { return m_pid; }

    /// True while the program runs (it is reaped when it has ended).
    bool Running()
    {
        return m_pid > 0 && !m_reaped && !Reap( WNOHANG );
    }

    /// Waits for the end of the program or its time limit, and returns how it ended.
    PROGRAM_RUN Wait()
    {
        if( m_pid <= 0 )
            return m_run;

        const auto deadline = m_start + std::chrono::seconds( m_timeLimit );

        while( Running() )
        {
            if( std::chrono::steady_clock::now() > deadline )
            {
                kill( -m_pid, SIGKILL );
                Reap( 0 );
                m_run.timedOut = true;
                break;
            }

            std::this_thread::sleep_for( std::chrono::milliseconds( 2 ) );
        }

        m_run.out = ReadText( m_io / "out" );
        m_run.err = ReadText( m_io / "err" );
        return m_run;
    }

private:
    // True when the child has ended (and is reaped).
    bool Reap( int aFlags )
    {
        int   status = 0;
        pid_t got;

        while( ( got = waitpid( m_pid, &status, aFlags ) ) < 0 && errno == EINTR )
        {
        }

        if( got == 0 )
            return false;

        m_reaped = true;

        if( got == m_pid )
        {
            m_run.signalled = WIFSIGNALED( status );
            m_run.status = WIFEXITED( status ) ? WEXITSTATUS( status ) : 128 + WTERMSIG( status );
        }

        return true;
    }

    // No allocation between fork and exec: another thread of the test may
    // have held the allocator's lock when the child was made.
    [[noreturn]] static void Fail( int aReport, const char* aWhat )
    {
        const char* why = std::strerror( errno );

        for( const char* part : { aWhat, ": ", why } )
        {
            if( write( aReport, part, std::strlen( part ) ) < 0 )
                break;
        }

        _exit( 127 );
    }

    [[noreturn]] static void Child( const RUN_OPTIONS& aOptions, const std::string& aIn,
                                    const std::string& aOut, const std::string& aErr,
                                    const std::string& aDir, const std::string& aProgram,
                                    char* const* aArgv, int aReport )
    {
        setpgid( 0, 0 );
        const int out = open( aOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );

        if( out < 0 || dup2( out, 1 ) < 0 )
            Fail( aReport, "standard output" );

        int err = -1;

        if( aOptions.errorMode == STANDARD_ERROR::APART )
        {
            err = open( aErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );
        }
        else if( aOptions.errorMode == STANDARD_ERROR::WITH_OUTPUT )
        {
            err = out;
        }
        else
        {
            int ends[2];

            if( pipe( ends ) == 0 )
            {
                close( ends[0] );
                err = ends[1];
            }
        }

        if( err < 0 || dup2( err, 2 ) < 0 )
            Fail( aReport, "standard error" );

        if( aOptions.inputMode == STANDARD_INPUT::TEXT )
        {
            const int in = open( aIn.c_str(), O_RDONLY );

            if( in < 0 || dup2( in, 0 ) < 0 )
                Fail( aReport, "standard input" );
        }
        else
        {
            close( 0 );
        }

        if( chdir( aDir.c_str() ) != 0 )
            Fail( aReport, "chdir" );

        signal( SIGPIPE, SIG_DFL );
        signal( SIGXFSZ, SIG_DFL );

        for( const auto& [resource, bytes] : { std::make_pair( RLIMIT_FSIZE, aOptions.fileSizeLimit ),
                                               std::make_pair( RLIMIT_AS, aOptions.memoryLimit ) } )
        {
            const rlimit value = { static_cast<rlim_t>( bytes ), static_cast<rlim_t>( bytes ) };

            if( bytes >= 0 && setrlimit( resource, &value ) != 0 )
                Fail( aReport, "setrlimit" );
        }

        if( aOptions.user == RUN_AS::NOBODY && !BecomeNobodyIfRoot() )
            Fail( aReport, "becoming nobody" );

        execv( aProgram.c_str(), aArgv );
        Fail( aReport, "execv" );
    }

    std::chrono::steady_clock::time_point m_start;
    int                                   m_timeLimit = 0;
    std::filesystem::path                 m_io;
    pid_t                                 m_pid = -1;
    bool                                  m_reaped = false;
    PROGRAM_RUN                           m_run;
};

/// Runs a program to its end (or its time limit); see STARTED_PROGRAM.
inline PROGRAM_RUN RunProgram( const std::string& aProgram, const std::vector<std::string>& aArgs,
                               const std::filesystem::path& aDir,
                               const RUN_OPTIONS& aOptions = RUN_OPTIONS() )
{
    return STARTED_PROGRAM( aProgram, aArgs, aDir, aOptions ).Wait();
}

// --- a scene read back by the VRML probe (Coin3D) ------------------------------

/// One shape as the probe reports it: its triangles, volume, material and box.

struct PROBE_SHAPE
{
    long   tris = 0;
    double volume = 0.0;
    double colour[3] = { 0, 0, 0 };
    double transparency = 0.0;
    bool   hasBox = false;
    double lo[3] = { 0, 0, 0 }; // x, y, z
    double hi[3] = { 0, 0, 0 };
};

struct PROBE
{
    int                      status = -1;
    size_t                   shapes = 0;
    size_t                   defs = 0;
    size_t                   uses = 0;
    std::vector<PROBE_SHAPE> list;
    std::vector<std::string> names; // named nodes, in the order met
    std::string              log;
};

inline PROBE ProbeScene( const std::string& aProbe, const std::filesystem::path& aScene )
{
    const PROGRAM_RUN run = RunProgram( aProbe, { aScene.string() }, aScene.parent_path() );
    PROBE     probe;
    probe.status = run.status;
    probe.log = run.err;

    std::istringstream in( run.out );
    std::string        word;

    while( in >> word )
    {
        if( word == "shapes" )
            in >> probe.shapes;
        else if( word == "defs" )
            in >> probe.defs;
        else if( word == "uses" )
            in >> probe.uses;
        else if( word == "name" )
        {
            std::string name;
            in >> name;
            probe.names.push_back( name );
        }
        else if( word == "shape" )
        {
            PROBE_SHAPE shape;
            size_t      index = 0;
            std::string key, box;
            in >> index >> key >> shape.tris >> key >> shape.volume >> key >> shape.colour[0]
                    >> shape.colour[1] >> shape.colour[2] >> key >> shape.transparency >> key;

            if( in.peek() == ' ' )
                in.get();

            if( std::isdigit( in.peek() ) || in.peek() == '-' )
            {
                shape.hasBox = true;
                in >> shape.lo[0] >> shape.hi[0] >> shape.lo[1] >> shape.hi[1] >> shape.lo[2]
                        >> shape.hi[2];
            }
            else
            {
                in >> box; // "none"
            }

            probe.list.push_back( shape );
        }
    }

    return probe;
}



/// The smallest address-space limit, in MiB and a multiple of aStep, under
/// which aProgram starts and answers --version in aDir: where memory-limit
/// tests begin, since the libraries alone take that much. -1 when none below
/// 1 GiB does.
inline long StartupMegabytes( const std::string& aProgram, const std::filesystem::path& aDir,
                              long aStep = 8 )
{
    for( long megabytes = aStep; megabytes < 1024; megabytes += aStep )
    {
        RUN_OPTIONS probe;
        probe.inputMode = STANDARD_INPUT::CLOSED;
        probe.memoryLimit = megabytes << 20;

        if( RunProgram( aProgram, { "--version" }, aDir, probe ).status == 0 )
            return megabytes;
    }

    return -1;
}

// --- running a program on a terminal -------------------------------------------

#include <poll.h>
#include <pty.h>

/// Runs a program whose standard input, output and error are one new
/// pseudo-terminal, in aDir, under a time limit; what it wrote there is in
/// `out` (the terminal turns each line end into "\r\n"). For behaviour that
/// depends on a terminal, such as a progress line.
inline PROGRAM_RUN RunOnTerminal( const std::string& aProgram, const std::vector<std::string>& aArgs,
                                  const std::filesystem::path& aDir, int aTimeLimit = 120 )
{
    PROGRAM_RUN              run;
    std::vector<std::string> args{ aProgram };
    args.insert( args.end(), aArgs.begin(), aArgs.end() );
    std::vector<char*> argv;

    for( std::string& arg : args )
        argv.push_back( arg.data() );

    argv.push_back( nullptr );
    const std::string dir = aDir.string();
    int               terminal = -1;
    const pid_t       pid = forkpty( &terminal, nullptr, nullptr, nullptr );

    if( pid < 0 )
    {
        run.setupError = std::string( "forkpty: " ) + std::strerror( errno );
        return run;
    }

    if( pid == 0 )
    {
        // only what may run between fork and exec
        if( chdir( dir.c_str() ) == 0 )
            execv( aProgram.c_str(), argv.data() );

        _exit( 127 );
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( aTimeLimit );
    char       buffer[4096];

    for( ;; )
    {
        if( std::chrono::steady_clock::now() > deadline )
        {
            kill( pid, SIGKILL );
            run.timedOut = true;
            break;
        }

        pollfd ready = { terminal, POLLIN, 0 };

        if( poll( &ready, 1, 100 ) <= 0 )
            continue;

        const ssize_t got = read( terminal, buffer, sizeof( buffer ) );

        if( got > 0 )
            run.out.append( buffer, static_cast<size_t>( got ) );
        else if( got == 0 || errno != EINTR )
            break; // EIO: every holder of the terminal has gone
    }

    close( terminal );
    int status = 0;

    while( waitpid( pid, &status, 0 ) < 0 && errno == EINTR )
    {
    }

    run.signalled = WIFSIGNALED( status );
    run.status = WIFEXITED( status ) ? WEXITSTATUS( status ) : 128 + WTERMSIG( status );
    return run;
}


// --- boards made for a test ----------------------------------------------------

/// A board file of aHeader (its .HEADER section) and a square outline with
/// aRows x aRows holes of 0.6 mm on a 2 mm grid: quick to draw, some megabytes of mesh.
inline std::string HoleGridBoard( const std::string& aHeader, int aRows )
{
    const int   side = aRows * 2 + 2;
    std::string text = aHeader + ".BOARD_OUTLINE ECAD\n1.6\n";
    char        record[96];

    std::snprintf( record, sizeof( record ), "0 0 0 0\n0 %d 0 0\n0 %d %d 0\n0 0 %d 0\n0 0 0 0\n",
                   side, side, side, side );
    text += record;
    text += ".END_BOARD_OUTLINE\n.DRILLED_HOLES\n";

    for( int i = 0; i < aRows; ++i )
    {
        for( int j = 0; j < aRows; ++j )
        {
            std::snprintf( record, sizeof( record ), "0.6 %d %d NPTH BOARD MTG UNOWNED\n",
                           2 + 2 * i, 2 + 2 * j );
            text += record;
        }
    }

    return text + ".END_DRILLED_HOLES\n";
}

#endif // IDF_TEST_UTIL_H
