/*
 * Turns printf-style formats into strings of any length, and turns names and answers into message
 * text by way of ShownBytes.
 */
#include "text_format.h"

#include "shown_bytes.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace CONSOLE_DIALOG
{
std::string Format( const char* aFormat, ... )
{
    char    buf[256];
    va_list args;
    va_start( args, aFormat );
    const int n = std::vsnprintf( buf, sizeof( buf ), aFormat, args );
    va_end( args );

    if( n < 0 )
        return std::string();

    // The count leaves out the terminating null: 255 characters still fit in buf, while 256 would
    // lose the last one and take the second pass.
    if( n < static_cast<int>( sizeof( buf ) ) )
        return std::string( buf, static_cast<size_t>( n ) );

    // "%.3f" of a huge number runs to hundreds of digits
    std::vector<char> big( static_cast<size_t>( n ) + 1 );
    // The first pass used up the argument list, so it has to be started again.
    va_start( args, aFormat );
    std::vsnprintf( big.data(), big.size(), aFormat, args );
    va_end( args );
    return std::string( big.data(), static_cast<size_t>( n ) );
}


std::string ShownName( const std::string& aName )
{
    return ShownBytes( aName );
}


std::string Quoted( const std::string& aText )
{
    return "'" + ShownBytes( aText, SHOWN_CONTROLS::ESCAPED, 60 ) + "'";
}
} // namespace CONSOLE_DIALOG
