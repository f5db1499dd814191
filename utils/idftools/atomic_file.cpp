#include "atomic_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// --- names that exist on disk for a moment ---------------------------------------
//
// A named temporary file exists only where the file system refuses unnamed
// files, and otherwise for the instant between giving the finished file a
// name and renaming it over the target. The signals a user or a session end
// sends remove it before the program dies; SIGKILL cannot be caught, which is
// why the unnamed file is the normal way.

constexpr int SLOT_COUNT = 8;

struct SLOT
{
    volatile sig_atomic_t used;
    char                  path[PATH_MAX];
};

SLOT g_slots[SLOT_COUNT];
bool g_handlersInstalled = false;

extern "C" void removeTempsAndDie( int aSignal )
{
    for( SLOT& slot : g_slots )
    {
        if( slot.used )
            unlink( slot.path );
    }

    signal( aSignal, SIG_DFL );
    raise( aSignal );
}

void installHandlers()
{
    if( g_handlersInstalled )
        return;

    g_handlersInstalled = true;

    for( int sig : { SIGINT, SIGTERM, SIGHUP } )
    {
        struct sigaction old;

        // a signal the caller chose to ignore (nohup) stays ignored
        if( sigaction( sig, nullptr, &old ) != 0 || old.sa_handler != SIG_DFL )
            continue;

        struct sigaction action;
        std::memset( &action, 0, sizeof( action ) );
        action.sa_handler = removeTempsAndDie;
        sigemptyset( &action.sa_mask );
        sigaction( sig, &action, nullptr );
    }
}

// Returns the slot holding aPath, or -1 when none is free (then the name is
// only removed on the ordinary ways out).
int registerTemp( const std::string& aPath )
{
    if( aPath.size() >= PATH_MAX )
        return -1;

    installHandlers();

    for( int i = 0; i < SLOT_COUNT; ++i )
    {
        if( !g_slots[i].used )
        {
            std::memcpy( g_slots[i].path, aPath.c_str(), aPath.size() + 1 );
            g_slots[i].used = 1;
            return i;
        }
    }

    return -1;
}

void releaseTemp( int& aSlot )
{
    if( aSlot >= 0 )
        g_slots[aSlot].used = 0;

    aSlot = -1;
}

// --- paths -------------------------------------------------------------------------

std::string dirOf( const std::string& aPath )
{
    const std::string::size_type slash = aPath.rfind( '/' );

    if( slash == std::string::npos )
        return ".";

    return slash == 0 ? std::string( "/" ) : aPath.substr( 0, slash );
}

std::string baseOf( const std::string& aPath )
{
    const std::string::size_type slash = aPath.rfind( '/' );
    return slash == std::string::npos ? aPath : aPath.substr( slash + 1 );
}

// Follows symbolic links from aPath to the path that is really written; a
// dangling link leads to the missing file it names. False with errno set.
bool followLinks( const std::string& aPath, std::string& aResolved )
{
    std::string path = aPath;

    for( int hops = 0;; ++hops )
    {
        struct stat info;

        if( lstat( path.c_str(), &info ) != 0 )
        {
            if( errno != ENOENT )
                return false;

            aResolved = path;
            return true;
        }

        if( !S_ISLNK( info.st_mode ) )
        {
            aResolved = path;
            return true;
        }

        if( hops >= 40 )
        {
            errno = ELOOP;
            return false;
        }

        std::vector<char> link( PATH_MAX + 1 );
        const ssize_t     n = readlink( path.c_str(), link.data(), link.size() );

        if( n < 0 )
            return false;

        if( static_cast<size_t>( n ) >= link.size() )
        {
            errno = ENAMETOOLONG;
            return false;
        }

        const std::string to( link.data(), static_cast<size_t>( n ) );

        if( to.empty() )
        {
            errno = ENOENT;
            return false;
        }

        if( to[0] == '/' || path.find( '/' ) == std::string::npos )
            path = to;
        else
            path = path.substr( 0, path.rfind( '/' ) + 1 ) + to;
    }
}

// A fresh name beside the target, never longer than the target's own name
// (or 8 bytes), so any name the user may create has a temporary one too.
std::string tempNameFor( const std::string& aBase )
{
    static const char   alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned int counter = 0;
    unsigned char       noise[6];

    if( getrandom( noise, sizeof( noise ), GRND_NONBLOCK ) != static_cast<ssize_t>( sizeof( noise ) ) )
    {
        const unsigned long seed = static_cast<unsigned long>( getpid() ) * 2654435761u
                                   ^ static_cast<unsigned long>( std::time( nullptr ) )
                                   ^ ( ++counter * 40503u );

        for( size_t i = 0; i < sizeof( noise ); ++i )
            noise[i] = static_cast<unsigned char>( seed >> ( 5 * i ) );
    }

    const size_t keep = aBase.size() > 8 ? aBase.size() - 8 : 0;
    std::string  name = "." + aBase.substr( 0, keep ) + ".";

    for( unsigned char c : noise )
        name.push_back( alphabet[c % ( sizeof( alphabet ) - 1 )] );

    return name;
}

// --- the stream --------------------------------------------------------------------

// Writes all of aSize bytes; false with errno set on any failure.
bool writeAll( int aFd, const char* aData, size_t aSize )
{
    while( aSize > 0 )
    {
        const ssize_t n = write( aFd, aData, aSize );

        if( n < 0 )
        {
            if( errno == EINTR )
                continue;

            return false;
        }

        aData += n;
        aSize -= static_cast<size_t>( n );
    }

    return true;
}

// A buffered stream buffer over a descriptor that keeps the reason of the
// first failed write; after it, everything is refused.
class FD_BUF : public std::streambuf
{
public:
    void Attach( int aFd )
    {
        m_fd = aFd;
        m_errno = 0;
        m_buffer.resize( BUFFER_SIZE );
        setp( m_buffer.data(), m_buffer.data() + m_buffer.size() );
    }

    void Detach()
    {
        m_fd = -1;
        setp( nullptr, nullptr );
    }

    bool Flush()
    {
        if( m_errno )
            return false;

        const size_t pending = static_cast<size_t>( pptr() - pbase() );
        setp( m_buffer.data(), m_buffer.data() + m_buffer.size() );

        if( pending > 0 && !writeAll( m_fd, m_buffer.data(), pending ) )
        {
            m_errno = errno ? errno : EIO;
            return false;
        }

        return true;
    }

    int Errno() const { return m_errno; }

protected:
    int_type overflow( int_type aChar ) override
    {
        if( m_fd < 0 || !Flush() )
            return traits_type::eof();

        if( !traits_type::eq_int_type( aChar, traits_type::eof() ) )
        {
            *pptr() = traits_type::to_char_type( aChar );
            pbump( 1 );
        }

        return traits_type::not_eof( aChar );
    }

    int sync() override { return m_fd >= 0 && Flush() ? 0 : -1; }

    std::streamsize xsputn( const char* aData, std::streamsize aCount ) override
    {
        if( m_fd < 0 || m_errno )
            return 0;

        if( aCount <= epptr() - pptr() )
        {
            std::memcpy( pptr(), aData, static_cast<size_t>( aCount ) );
            pbump( static_cast<int>( aCount ) );
            return aCount;
        }

        if( !Flush() )
            return 0;

        // large pieces go straight through
        if( aCount >= static_cast<std::streamsize>( BUFFER_SIZE ) )
        {
            if( !writeAll( m_fd, aData, static_cast<size_t>( aCount ) ) )
            {
                m_errno = errno ? errno : EIO;
                return 0;
            }

            return aCount;
        }

        std::memcpy( pptr(), aData, static_cast<size_t>( aCount ) );
        pbump( static_cast<int>( aCount ) );
        return aCount;
    }

private:
    static constexpr size_t BUFFER_SIZE = 1 << 16;

    int               m_fd = -1;
    int               m_errno = 0;
    std::vector<char> m_buffer;
};
} // namespace


struct ATOMIC_FILE::IMPL
{
    std::string target;
    std::string shown;
    std::string dest;    // target with links followed
    std::string dirPath; // dest's directory
    std::string base;    // dest's name in it
    int         dirFd = -1;
    int         fd = -1;
    TEMP_FILE   tempKind = TEMP_FILE::UNNAMED;
    bool        unnamed = false;
    std::string tempName; // a named temporary in dirPath, while it exists
    int         slot = -1;
    FD_BUF      buffer;
    std::ostream stream{ nullptr };
    std::string error;

    void fail( const char* aWhat, const std::string& aReason )
    {
        error = std::string( "Could not " ) + aWhat + " file '" + shown + "': " + aReason;
    }

    void fail( const char* aWhat, int aErrno ) { fail( aWhat, std::strerror( aErrno ) ); }

    bool linkUnder( const std::string& aName )
    {
        char proc[64];
        std::snprintf( proc, sizeof( proc ), "/proc/self/fd/%d", fd );

        if( linkat( AT_FDCWD, proc, dirFd, aName.c_str(), AT_SYMLINK_FOLLOW ) == 0 )
            return true;

        // without /proc, the privileged way
        if( errno == ENOENT && linkat( fd, "", dirFd, aName.c_str(), AT_EMPTY_PATH ) == 0 )
            return true;

        return false;
    }

    void removeTemp()
    {
        if( !tempName.empty() )
            unlinkat( dirFd, tempName.c_str(), 0 );

        tempName.clear();
        releaseTemp( slot );
    }

    void close()
    {
        stream.rdbuf( nullptr );
        buffer.Detach();

        if( fd >= 0 )
            ::close( fd );

        fd = -1;
        removeTemp();

        if( dirFd >= 0 )
            ::close( dirFd );

        dirFd = -1;
    }
};


ATOMIC_FILE::ATOMIC_FILE( std::string aTarget, std::string aShownName, TEMP_FILE aTemp ) :
        m_impl( std::make_unique<IMPL>() )
{
    m_impl->tempKind = aTemp;
    m_impl->shown = aShownName.empty() ? aTarget : std::move( aShownName );
    m_impl->target = std::move( aTarget );
}


ATOMIC_FILE::~ATOMIC_FILE()
{
    Abandon();
}


void ATOMIC_FILE::IgnoreWriteSignals()
{
    signal( SIGPIPE, SIG_IGN );
    signal( SIGXFSZ, SIG_IGN );
}


bool ATOMIC_FILE::Open()
{
    IMPL& d = *m_impl;

    Abandon();
    d.error.clear();
    IgnoreWriteSignals();

    if( d.target.empty() || d.target.find( '\0' ) != std::string::npos )
    {
        d.fail( "open", d.target.empty() ? ENOENT : EINVAL );
        return false;
    }

    if( !followLinks( d.target, d.dest ) )
    {
        d.fail( "open", errno );
        return false;
    }

    d.dirPath = dirOf( d.dest );
    d.base = baseOf( d.dest );

    // What a plain open for writing would refuse is refused too, and nothing
    // but a regular file is ever replaced.
    struct stat info;
    const bool  existed = lstat( d.dest.c_str(), &info ) == 0;

    if( d.base.empty() || ( existed && S_ISDIR( info.st_mode ) ) )
    {
        d.fail( "open", EISDIR );
        return false;
    }

    if( existed && !S_ISREG( info.st_mode ) )
    {
        d.fail( "open", "Not a regular file" );
        return false;
    }

    if( existed && faccessat( AT_FDCWD, d.dest.c_str(), W_OK, AT_EACCESS ) != 0 )
    {
        d.fail( "open", errno );
        return false;
    }

    d.dirFd = open( d.dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC );

    if( d.dirFd < 0 )
    {
        d.fail( "open", errno );
        return false;
    }

    d.fd = -1;
    errno = EOPNOTSUPP;

    if( d.tempKind == TEMP_FILE::UNNAMED )
        d.fd = openat( d.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 );

    d.unnamed = d.fd >= 0;

    // File systems without unnamed files: a named one, removed on every way out.
    if( d.fd < 0 && ( errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ) )
    {
        for( int attempt = 0; attempt < 100 && d.fd < 0; ++attempt )
        {
            d.tempName = tempNameFor( d.base );
            d.slot = registerTemp( d.dirPath + "/" + d.tempName );
            d.fd = openat( d.dirFd, d.tempName.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                           0666 );

            if( d.fd < 0 )
            {
                const int reason = errno;
                d.tempName.clear();
                releaseTemp( d.slot );
                errno = reason;

                if( reason != EEXIST )
                    break;
            }
        }
    }

    if( d.fd < 0 )
    {
        d.fail( "open", errno );
        d.close();
        return false;
    }

    if( existed )
    {
        // the owner can only be kept where the user may give the file away
        if( fchown( d.fd, info.st_uid, info.st_gid ) != 0 )
            errno = 0;

        if( fchmod( d.fd, info.st_mode & 07777 ) != 0 )
        {
            d.fail( "open", errno );
            d.close();
            return false;
        }
    }

    d.buffer.Attach( d.fd );
    d.stream.rdbuf( &d.buffer );
    return true;
}


bool ATOMIC_FILE::IsOpen() const
{
    return m_impl->fd >= 0;
}


std::ostream& ATOMIC_FILE::Stream()
{
    return m_impl->stream;
}


bool ATOMIC_FILE::Write( const char* aData, size_t aSize )
{
    m_impl->stream.write( aData, static_cast<std::streamsize>( aSize ) );
    return !m_impl->stream.fail();
}


int ATOMIC_FILE::Fd() const
{
    return m_impl->fd;
}


std::string ATOMIC_FILE::ReopenPath() const
{
    return m_impl->fd >= 0 ? "/proc/self/fd/" + std::to_string( m_impl->fd ) : std::string();
}


bool ATOMIC_FILE::Commit()
{
    IMPL& d = *m_impl;

    if( d.fd < 0 )
    {
        if( d.error.empty() )
            d.fail( "write", EBADF );

        return false;
    }

    const bool failedBefore = d.stream.fail();

    if( !d.buffer.Flush() || failedBefore )
    {
        if( d.buffer.Errno() )
            d.fail( "write", d.buffer.Errno() );
        else
            d.fail( "write", "the text was not written whole" );

        d.close();
        return false;
    }

    if( fsync( d.fd ) != 0 )
    {
        d.fail( "write", errno );
        d.close();
        return false;
    }

    // The target may have changed since Open(): still nothing but a regular file is replaced.
    struct stat info;

    if( fstatat( d.dirFd, d.base.c_str(), &info, AT_SYMLINK_NOFOLLOW ) == 0
        && !S_ISREG( info.st_mode ) )
    {
        if( S_ISDIR( info.st_mode ) )
            d.fail( "replace", EISDIR );
        else
            d.fail( "replace", "Not a regular file" );

        d.close();
        return false;
    }

    if( d.unnamed )
    {
        // A new target gets the file's name directly; an existing one is
        // replaced by a rename from a name the file has only for that instant.
        bool placed = d.linkUnder( d.base );
        int  reason = placed ? 0 : errno;

        for( int attempt = 0; !placed && reason == EEXIST && attempt < 100; ++attempt )
        {
            const std::string name = tempNameFor( d.base );
            d.slot = registerTemp( d.dirPath + "/" + name );

            if( d.linkUnder( name ) )
            {
                d.tempName = name;
                break;
            }

            reason = errno;
            releaseTemp( d.slot );
        }

        if( !placed && d.tempName.empty() )
        {
            d.fail( "replace", reason );
            d.close();
            return false;
        }
    }
    else
    {
        const int closed = ::close( d.fd );
        d.fd = -1;

        if( closed != 0 )
        {
            d.fail( "write", errno );
            d.close();
            return false;
        }
    }

    if( !d.tempName.empty() )
    {
        if( renameat( d.dirFd, d.tempName.c_str(), d.dirFd, d.base.c_str() ) != 0 )
        {
            d.fail( "replace", errno );
            d.close();
            return false;
        }

        d.tempName.clear();
        releaseTemp( d.slot );
    }

    // the new name itself should survive a crash too
    const int dirRead = openat( d.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC );

    if( dirRead >= 0 )
    {
        fsync( dirRead );
        ::close( dirRead );
    }

    d.close();
    return true;
}


void ATOMIC_FILE::Abandon()
{
    m_impl->close();
}


const std::string& ATOMIC_FILE::Error() const
{
    return m_impl->error;
}


const std::string& ATOMIC_FILE::Destination() const
{
    return m_impl->dest;
}
