/*
 * A check shared by the fuzz targets that write outline records: a number
 * that is not finite must never reach a file.
 */
#ifndef FUZZ_NUMBERS_H
#define FUZZ_NUMBERS_H

#include <cctype>
#include <string>

namespace fuzz_numbers
{
/// True when a whitespace-separated word of aText reads "nan" or "inf" (signed or not).
inline bool HasNonFinite( const std::string& aText )
{
    size_t at = 0;

    while( at < aText.size() )
    {
        while( at < aText.size() && std::isspace( static_cast<unsigned char>( aText[at] ) ) )
            ++at;

        size_t end = at;

        while( end < aText.size() && !std::isspace( static_cast<unsigned char>( aText[end] ) ) )
            ++end;

        std::string word = aText.substr( at, end - at );

        if( !word.empty() && ( word[0] == '-' || word[0] == '+' ) )
            word.erase( 0, 1 );

        for( char& c : word )
            c = static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) );

        if( word.compare( 0, 3, "nan" ) == 0 || word.compare( 0, 3, "inf" ) == 0 )
            return true;

        at = end;
    }

    return false;
}
} // namespace fuzz_numbers

#endif // FUZZ_NUMBERS_H
