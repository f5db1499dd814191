#include "relative_url.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// Bytes that stand for themselves in a URL path and in a VRML string: RFC 3986's
// unreserved characters and the sub-delimiters that mean nothing in a path, but
// neither quote (they end VRML strings) nor ':' (a first segment "c:x.wrl"
// would read as a scheme).
bool KeptAsIs( unsigned char aByte )
{
    if( ( aByte >= 'A' && aByte <= 'Z' ) || ( aByte >= 'a' && aByte <= 'z' )
        || ( aByte >= '0' && aByte <= '9' ) )
    {
        return true;
    }

    switch( aByte )
    {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case '@':
        return true;
    default:
        return false;
    }
}

std::string Encoded( const std::string& aSegment )
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string       text;
    text.reserve( aSegment.size() );

    for( const char c : aSegment )
    {
        const unsigned char byte = static_cast<unsigned char>( c );

        if( KeptAsIs( byte ) )
        {
            text.push_back( c );
        }
        else
        {
            text.push_back( '%' );
            text.push_back( HEX[byte >> 4] );
            text.push_back( HEX[byte & 0x0f] );
        }
    }

    return text;
}

// aPath's segments, each encoded, joined by '/' (with a leading '/' when it is absolute).
std::string EncodedPath( const fs::path& aPath )
{
    std::string text = aPath.has_root_directory() ? "/" : "";

    for( const fs::path& part : aPath.relative_path() )
    {
        if( part.empty() )
            continue;

        if( !text.empty() && text.back() != '/' )
            text.push_back( '/' );

        text += Encoded( part.native() );
    }

    return text;
}

// The real place of aName: absolute, links followed as far as the path exists,
// "." and ".." gone. Lexical when the file system cannot be asked.
fs::path RealPlace( const std::string& aName )
{
    std::error_code ec;
    fs::path        absolute = fs::absolute( fs::path( aName ), ec );

    if( ec )
        return fs::path( aName ).lexically_normal();

    fs::path real = fs::weakly_canonical( absolute, ec );
    return ec ? absolute.lexically_normal() : real;
}

// The first directory below the root: the tree a path lies in; empty for the root itself.
fs::path TopDirectory( const fs::path& aPath )
{
    const fs::path relative = aPath.relative_path();
    return relative.empty() ? fs::path() : *relative.begin();
}

bool OnOneTree( const fs::path& aModel, const fs::path& aDirectory )
{
    const fs::path top = TopDirectory( aModel );

    if( top.empty() || top != TopDirectory( aDirectory ) )
        return false;

    // Another file system under the same top (a mount) is another root.
    struct stat model, directory;

    if( stat( aModel.c_str(), &model ) == 0 && stat( aDirectory.c_str(), &directory ) == 0 )
        return model.st_dev == directory.st_dev;

    return true;
}
} // namespace

std::string ModelUrl( const std::string& aModelFile, const std::string& aOutputFile )
{
    const fs::path model = RealPlace( aModelFile );
    const std::string absolute = "file://" + EncodedPath( model );

    if( aOutputFile.empty() )
        return absolute;

    const fs::path directory = RealPlace( aOutputFile ).parent_path();

    if( !OnOneTree( model, directory ) )
        return absolute;

    const fs::path relative = model.lexically_relative( directory );

    if( relative.empty() || relative == "." )
        return absolute;

    return EncodedPath( relative );
}
