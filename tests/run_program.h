// Runs a built program as a user would: in a given directory, with a given
// standard input, its two output streams kept apart, and a time limit so a
// program that never ends fails its test instead of hanging it.
#ifndef IDF_RUN_PROGRAM_H
#define IDF_RUN_PROGRAM_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct PROGRAM_RUN
{
    int         status = -1; // exit status, or 128 + signal
    bool        timedOut = false;
    std::string out;
    std::string err;
};

inline std::string ReadWhole( const std::filesystem::path& aPath )
{
    std::ifstream      in( aPath, std::ios::binary );
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWhole( const std::filesystem::path& aPath, const std::string& aText )
{
    std::ofstream( aPath, std::ios::binary ) << aText;
}

/// A fresh directory removed with everything in it at the end of the scope.
class SCRATCH_DIR
{
public:
    SCRATCH_DIR()
    {
        std::string pattern = ( std::filesystem::temp_directory_path() / "idfcliXXXXXX" ).string();

        if( mkdtemp( pattern.data() ) )
            path = pattern;
    }

    ~SCRATCH_DIR()
    {
        std::error_code ec;
        std::filesystem::remove_all( path, ec );
    }

    SCRATCH_DIR( const SCRATCH_DIR& ) = delete;
    SCRATCH_DIR& operator=( const SCRATCH_DIR& ) = delete;

    /// The names in the directory (or one of its subdirectories), sorted.
    std::vector<std::string> List( const std::string& aSub = "" ) const
    {
        std::vector<std::string> names;

        for( const auto& entry : std::filesystem::directory_iterator( path / aSub ) )
            names.push_back( entry.path().filename().string() );

        std::sort( names.begin(), names.end() );
        return names;
    }

    std::filesystem::path path;
};

// A file size limit (bytes, SIGXFSZ ignored) makes the program's writes past
// it fail; negative for none.
inline PROGRAM_RUN RunProgram( const std::string& aProgram, const std::vector<std::string>& aArgs,
                               const std::filesystem::path& aDir, const std::string& aInput = "",
                               long aFileSizeLimit = -1 )
{
    // The streams go through files beside the directory, not in it, so that
    // the directory holds only what the program made.
    const std::string io = aDir.string() + ".io";
    std::filesystem::create_directories( io );
    const std::string inName = io + "/in", outName = io + "/out", errName = io + "/err";
    WriteWhole( inName, aInput );

    std::vector<std::string> args{ aProgram };
    args.insert( args.end(), aArgs.begin(), aArgs.end() );
    std::vector<char*> argv;

    for( std::string& arg : args )
        argv.push_back( arg.data() );

    argv.push_back( nullptr );
    const std::string dir = aDir.string();

    PROGRAM_RUN result;
    const pid_t pid = fork();

    if( pid < 0 )
        return result;

    if( pid == 0 )
    {
        const int in = open( inName.c_str(), O_RDONLY );
        const int out = open( outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );
        const int err = open( errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600 );

        if( in < 0 || out < 0 || err < 0 || chdir( dir.c_str() ) != 0 || dup2( in, 0 ) < 0
            || dup2( out, 1 ) < 0 || dup2( err, 2 ) < 0 )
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

        execv( aProgram.c_str(), argv.data() );
        _exit( 127 );
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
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

        std::this_thread::sleep_for( std::chrono::milliseconds( 2 ) );
    }

    result.status = WIFEXITED( status ) ? WEXITSTATUS( status ) : 128 + WTERMSIG( status );
    result.out = ReadWhole( outName );
    result.err = ReadWhole( errName );
    std::error_code ec;
    std::filesystem::remove_all( io, ec );
    return result;
}

inline bool Has( const std::string& aText, const std::string& aPart )
{
    return aText.find( aPart ) != std::string::npos;
}

#endif
