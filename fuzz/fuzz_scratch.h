/*
 * Scratch files of the fuzz targets whose code under test reads files: one
 * private directory per process, in memory where possible, with fixed names
 * (the input never chooses a path), removed when the process ends.
 */
#ifndef FUZZ_SCRATCH_H
#define FUZZ_SCRATCH_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fuzz_scratch
{
// Never destroyed: the exit handler that removes the files runs after the
// destructors of statics made later than its registration.
inline std::string& Dir()
{
    static std::string* dir = new std::string;
    return *dir;
}

inline std::vector<std::string>& Files()
{
    static std::vector<std::string>* files = new std::vector<std::string>;
    return *files;
}

inline void Remove()
{
    for( const std::string& file : Files() )
        unlink( file.c_str() );

    rmdir( Dir().c_str() );
}

/// Creates the directory ($TMPDIR, else /dev/shm, else /tmp); aborts when it cannot.
inline void Init()
{
    const char* tmp = std::getenv( "TMPDIR" );
    struct stat st;
    std::string base = tmp && *tmp ? tmp
                       : ( stat( "/dev/shm", &st ) == 0 && S_ISDIR( st.st_mode ) ) ? "/dev/shm"
                                                                                  : "/tmp";
    Dir() = base + "/idf_fuzz_" + std::to_string( getpid() );

    if( mkdir( Dir().c_str(), 0700 ) != 0 && errno != EEXIST )
    {
        std::perror( Dir().c_str() );
        std::abort();
    }

    std::atexit( Remove );
}

/// The start of a target that reads files (for LLVMFuzzerInitialize): the
/// directory made, and standard error silenced, as the warnings of the code
/// under test would drown the fuzzer's own output.
inline int InitTarget()
{
    Init();
    std::cerr.rdbuf( nullptr );
    return 0;
}

/// The path of scratch file aName (a fixed name chosen by the target).
inline std::string Path( const char* aName )
{
    std::string path = Dir() + "/" + aName;

    for( const std::string& file : Files() )
    {
        if( file == path )
            return path;
    }

    Files().push_back( path );
    return path;
}

/// Writes aSize bytes to aPath; aborts when it cannot, which is no finding.
inline void Write( const std::string& aPath, const uint8_t* aData, size_t aSize )
{
    FILE* f = std::fopen( aPath.c_str(), "wb" );
    bool  ok = f && std::fwrite( aData, 1, aSize, f ) == aSize;
    ok = f && std::fclose( f ) == 0 && ok;

    if( !ok )
    {
        std::perror( aPath.c_str() );
        std::abort();
    }
}

/**
 * The layout of the board inputs: the board file, optionally followed by a
 * NUL byte and the library file; without a NUL the board has no library.
 * Writes both as input.emn and input.emp and returns the board's path.
 */
inline std::string WriteBoardAndLibrary( const uint8_t* aData, size_t aSize )
{
    const void*       nul = aSize ? std::memchr( aData, 0, aSize ) : nullptr;
    const size_t      boardSize = nul ? static_cast<const uint8_t*>( nul ) - aData : aSize;
    const std::string board = Path( "input.emn" );
    const std::string library = Path( "input.emp" );

    Write( board, aData, boardSize );

    if( nul )
        Write( library, aData + boardSize + 1, aSize - boardSize - 1 );
    else
        unlink( library.c_str() );

    return board;
}
} // namespace fuzz_scratch

#endif // FUZZ_SCRATCH_H
