#include "library_append.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dialog_program.h"
#include "idf_helpers.h"
#include "idf_outlines.h"
#include "idf_parser.h"
#include "text_format.h"

namespace
{
bool isSectionKeyword( const std::string& aLine )
{
    // A quoted first word is a name, so a line that begins with ".ELECTRICAL" in quotation marks
    // does not open a section.
    std::string keyword;
    bool        quoted = false;
    int         index = 0;

    return IDF3::GetIDFString( aLine, keyword, quoted, index ) && !quoted
           && ( IDF3::MatchToken( ".ELECTRICAL", keyword )
                || IDF3::MatchToken( ".MECHANICAL", keyword ) );
}


/// The line of the section of aText whose header names aGeom and aPart; 0 when there is none.
int sectionLine( const std::string& aText, const std::string& aGeom, const std::string& aPart )
{
    std::istringstream in( aText );
    std::string        line;
    bool               comment = false;
    std::streampos     pos;
    int                lineNo = 0;
    int                keywordLine = 0; // the section whose header record comes next

    while( in.good() )
    {
        ++lineNo;

        if( !IDF3::ReadIDFLine( in, line, comment, pos ) || comment )
            continue;

        if( isSectionKeyword( line ) )
        {
            keywordLine = lineNo;
            continue;
        }

        if( keywordLine )
        {
            std::string geom, part;
            bool        quoted = false;
            int         index = 0;

            if( IDF3::GetIDFString( line, geom, quoted, index )
                && IDF3::GetIDFString( line, part, quoted, index ) && geom == aGeom
                && part == aPart )
            {
                return keywordLine;
            }

            keywordLine = 0;
        }
    }

    return 0;
}


/**
 * The library reader reports every failure as text, running out of memory
 * too: in its words, or as the bare exception's name. Its errors begin with
 * the frame "* FILE:LINE:FUNCTION(): "; one that has only the place where
 * reading stopped lost its words because composing them needed memory too.
 */
bool saysOutOfMemory( const std::string& aError )
{
    return aError.find( "out of memory" ) != std::string::npos
           || aError.find( "std::bad_alloc" ) != std::string::npos
           || aError.find( "(): " ) == std::string::npos;
}


std::string directoryOf( const std::string& aPath )
{
    const std::string::size_type slash = aPath.rfind( '/' );

    if( slash == std::string::npos )
        return ".";

    return slash == 0 ? std::string( "/" ) : aPath.substr( 0, slash );
}


/**
 * The exclusive lock of one append on a library, held until destruction.
 *
 * The new text is renamed over the library, so a lock on the file would
 * not hold for a run that opens the name after the rename: it would lock
 * the new file while another still holds the old one. Each run therefore
 * locks the file it opened and then checks that this file is still the one
 * under the library's name; when it is not, it starts again with the new
 * one. Where the file system has no flock, a lock file beside the library
 * (".NAME.lock", made exclusively) stands in.
 */
class LIBRARY_LOCK
{
public:
    enum class RESULT
    {
        LOCKED,
        BUSY,
        FAILED
    };

    LIBRARY_LOCK() = default;
    LIBRARY_LOCK( const LIBRARY_LOCK& ) = delete;
    LIBRARY_LOCK& operator=( const LIBRARY_LOCK& ) = delete;

    ~LIBRARY_LOCK()
    {
        if( !m_lockFile.empty() )
            unlink( m_lockFile.c_str() );

        if( m_fd >= 0 )
            close( m_fd ); // ends the flock
    }

    RESULT Acquire( const std::string& aLibrary, const LIBRARY_APPEND::APPEND_OPTIONS& aOptions )
    {
        const auto deadline = std::chrono::steady_clock::now() + aOptions.wait;

        if( aOptions.lock == LIBRARY_APPEND::APPEND_OPTIONS::LOCK::LOCK_FILE )
            return acquireLockFile( aLibrary, deadline );

        for( ;; )
        {
            // no blocking open: a FIFO put in the library's place must not hang the run
            const int fd = open( aLibrary.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK );

            if( fd < 0 )
                return failed( std::strerror( errno ) );

            struct stat opened;

            if( fstat( fd, &opened ) != 0 || !S_ISREG( opened.st_mode ) )
            {
                close( fd );
                return failed( "not a regular file" );
            }

            while( flock( fd, LOCK_EX | LOCK_NB ) != 0 )
            {
                const int error = errno;

                if( error == EINTR )
                    continue;

                if( error != EWOULDBLOCK )
                {
                    close( fd );

                    if( error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL )
                        return acquireLockFile( aLibrary, deadline );

                    return failed( std::strerror( error ) );
                }

                if( std::chrono::steady_clock::now() >= deadline )
                {
                    close( fd );
                    return RESULT::BUSY;
                }

                std::this_thread::sleep_for( std::chrono::milliseconds( 5 ) );
            }

            // Locked; but another run may have put a new library in place
            // while this one waited, and locking that old file keeps nobody out.
            struct stat current;

            if( stat( aLibrary.c_str(), &current ) == 0 && current.st_dev == opened.st_dev
                && current.st_ino == opened.st_ino )
            {
                m_fd = fd;
                return RESULT::LOCKED;
            }

            close( fd );
        }
    }

    const std::string& Error() const { return m_error; }

private:
    RESULT failed( const std::string& aWhy )
    {
        m_error = aWhy;
        return RESULT::FAILED;
    }

    RESULT acquireLockFile( const std::string& aLibrary,
                            std::chrono::steady_clock::time_point aDeadline )
    {
        const std::string::size_type slash = aLibrary.rfind( '/' );
        const std::string            dir = slash == std::string::npos ? "" : aLibrary.substr( 0, slash + 1 );
        const std::string            name = slash == std::string::npos ? aLibrary : aLibrary.substr( slash + 1 );
        const std::string            lockFile = dir + "." + name + ".lock";

        for( ;; )
        {
            const int fd = open( lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600 );

            if( fd >= 0 )
            {
                close( fd );
                m_lockFile = lockFile;
                return RESULT::LOCKED;
            }

            if( errno != EEXIST )
                return failed( "lock file '" + CONSOLE_DIALOG::ShownName( lockFile )
                               + "': " + std::strerror( errno ) );

            if( std::chrono::steady_clock::now() >= aDeadline )
            {
                m_error = "the lock file '" + CONSOLE_DIALOG::ShownName( lockFile )
                          + "' is still there (remove it if no run is appending)";
                return RESULT::BUSY;
            }

            std::this_thread::sleep_for( std::chrono::milliseconds( 5 ) );
        }
    }

    int         m_fd = -1;
    std::string m_lockFile;
    std::string m_error;
};


/// The library's whole text, read from the file under the lock.
bool readText( const std::string& aLibrary, std::string& aText, std::string& aError )
{
    std::ifstream      in( aLibrary, std::ios::binary );
    std::ostringstream text;

    if( !in.is_open() || !( text << in.rdbuf() ) || in.bad() )
    {
        aError = std::strerror( errno );
        return false;
    }

    aText = text.str();
    return true;
}
} // namespace


std::unique_ptr<IDF3_COMP_OUTLINE> LIBRARY_APPEND::ReadSection( const std::string& aSection,
                                                                IDF3::FILE_VERSION aVersion,
                                                                IDF3_BOARD*        aParent )
{
    std::istringstream section( aSection );
    // Numbers must be read with a decimal point whatever the program's locale is.
    section.imbue( std::locale::classic() );
    std::string    keyword;
    bool           comment = false;
    std::streampos pos;

    // Leading comment lines are passed over. The keyword line is consumed here too, which is why
    // readData gets it as an argument and goes on from the record after it.
    while( section.good()
           && ( !IDF3::ReadIDFLine( section, keyword, comment, pos ) || comment ) )
    {
    }

    if( !isSectionKeyword( keyword ) )
        throw std::runtime_error( "no .ELECTRICAL or .MECHANICAL section" );

    auto outline = std::make_unique<IDF3_COMP_OUTLINE>( aParent );
    outline->readData( section, keyword, aVersion );
    return outline;
}


LIBRARY_APPEND::LIBRARY_CHECK LIBRARY_APPEND::CheckLibrary( const std::string& aLibrary )
{
    using VERDICT = LIBRARY_CHECK::VERDICT;

    // Only an existing library: a misspelt name must not start a new one.
    struct stat info;

    if( stat( aLibrary.c_str(), &info ) != 0 )
        return { errno == ENOENT ? VERDICT::MISSING : VERDICT::UNREADABLE, std::strerror( errno ) };

    if( !S_ISREG( info.st_mode ) )
        return { VERDICT::MISSING, "not a regular file" };

    if( access( aLibrary.c_str(), R_OK ) != 0 )
        return { VERDICT::UNREADABLE, std::strerror( errno ) };

    // the new library is made beside the old one (the file a link points
    // to) and renamed over it
    const std::unique_ptr<char, decltype( &std::free )> real( realpath( aLibrary.c_str(), nullptr ),
                                                              &std::free );
    const std::string dir = directoryOf( real ? std::string( real.get() ) : aLibrary );

    if( access( dir.c_str(), W_OK ) != 0 )
    {
        return { VERDICT::UNREADABLE, "its directory '" + CONSOLE_DIALOG::ShownName( dir )
                                              + "' cannot be written: " + std::strerror( errno ) };
    }

    try
    {
        IDF3_BOARD library( IDF3::SIDE_ECAD );

        if( !library.ReadLibraryFile( aLibrary ) )
        {
            if( saysOutOfMemory( library.GetErrorText() ) )
                return { VERDICT::OUT_OF_MEMORY, "out of memory while reading it" };

            return { VERDICT::NOT_A_LIBRARY,
                     "it is not a valid library:\n" + library.GetErrorText() };
        }
    }
    catch( const std::bad_alloc& )
    {
        return { VERDICT::OUT_OF_MEMORY, "out of memory while reading it" };
    }

    return {};
}


std::string LIBRARY_APPEND::LibraryRefusal( const std::string& aLibrary )
{
    return CheckLibrary( aLibrary ).reason;
}


CONSOLE_DIALOG::LIBRARY_VERDICT LIBRARY_APPEND::LibraryVerdict( const std::string& aLibrary )
{
    const LIBRARY_CHECK check = CheckLibrary( aLibrary );

    if( check.verdict == LIBRARY_CHECK::VERDICT::OUT_OF_MEMORY )
        return { std::string(), check.reason };

    return { check.reason, std::string() };
}


bool LIBRARY_APPEND::AppendSection( const std::string& aLibrary, const std::string& aSection,
                                    std::ostream& aErr, const APPEND_OPTIONS& aOptions )
{
    const std::string head =
            "Could not append to library file '" + CONSOLE_DIALOG::ShownName( aLibrary ) + "'";

    try
    {
        // Only an existing library: a misspelt name must not start a new one.
        struct stat info;

        if( stat( aLibrary.c_str(), &info ) != 0 )
        {
            aErr << head << ": " << std::strerror( errno ) << "\n";
            return false;
        }

        if( !S_ISREG( info.st_mode ) )
        {
            aErr << head << ": not a regular file\n";
            return false;
        }

        // From here to the rename no other append reads or writes the library.
        LIBRARY_LOCK lock;

        switch( lock.Acquire( aLibrary, aOptions ) )
        {
        case LIBRARY_LOCK::RESULT::LOCKED: break;

        case LIBRARY_LOCK::RESULT::BUSY:
            aErr << head << ": the library is busy: another run held its lock for "
                 << std::chrono::duration_cast<std::chrono::seconds>( aOptions.wait ).count()
                 << " s" << ( lock.Error().empty() ? "" : "; " ) << lock.Error()
                 << "; nothing appended\n";
            return false;

        case LIBRARY_LOCK::RESULT::FAILED:
            aErr << head << ": " << lock.Error() << "\n";
            return false;
        }

        std::string text;
        std::string error;

        if( !readText( aLibrary, text, error ) )
        {
            aErr << head << ": " << error << "\n";
            return false;
        }

        IDF3_BOARD library( IDF3::SIDE_ECAD );

        if( !library.ReadLibraryFile( aLibrary ) )
        {
            if( saysOutOfMemory( library.GetErrorText() ) )
                aErr << head << ": out of memory while reading it; nothing appended\n";
            else
                aErr << head << ": it is not a valid library:\n" << library.GetErrorText() << "\n";

            return false;
        }

        std::unique_ptr<IDF3_COMP_OUTLINE> outline;

        try
        {
            outline = ReadSection( aSection, library.GetIDFVersion(), &library );
        }
        catch( const std::bad_alloc& )
        {
            throw;
        }
        catch( const std::exception& e )
        {
            aErr << head << ": the new outline does not read as a section of it:\n" << e.what() << "\n";
            return false;
        }

        if( library.GetComponentOutline( outline->GetOutlineKey() ) )
        {
            aErr << head << ": it has a section for geometry '" << outline->GetGeomName()
                 << "' and part '" << outline->GetPartName() << "' already, at line "
                 << sectionLine( text, outline->GetGeomName(), outline->GetPartName() )
                 << "; nothing appended\n";
            return false;
        }

        if( !text.empty() && text.back() != '\n' )
            text += '\n';

        text += aSection;
        return CONSOLE_DIALOG::WriteOutputFile( aLibrary, text, aErr );
    }
    catch( const std::bad_alloc& )
    {
        aErr << head << ": out of memory; nothing appended\n";
        return false;
    }
}


int LIBRARY_APPEND::WriteOutline( const CONSOLE_DIALOG::OUTPUT_FILE& aFile )
{
    if( aFile.destination == CONSOLE_DIALOG::OUTPUT_FILE::DESTINATION::LIBRARY )
        return AppendSection( aFile.name, aFile.text ) ? CONSOLE_DIALOG::EXIT_OK
                                                       : CONSOLE_DIALOG::EXIT_FAILED;

    return CONSOLE_DIALOG::WriteOutputFile( aFile );
}
