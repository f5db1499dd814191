#include "console_dialog.h"

#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CONSOLE_DIALOG
{
INPUT_ENDED::INPUT_ENDED( const std::string& aQuestion ) :
        std::runtime_error( "input ended before the question \"" + aQuestion
                            + "\" was answered; no file written" ),
        question( aQuestion )
{
}


bool ReadAnswer( const std::string& aPrompt, std::string& aLine, std::istream& aIn,
                 std::ostream& aOut )
{
    aOut << aPrompt << std::flush;

    // A last line without a line end still counts; only a read that got
    // nothing at all means the input is over.
    return static_cast<bool>( std::getline( aIn, aLine ) );
}


bool ParseNumber( const std::string& aText, double& aValue )
{
    // A fresh stream per attempt, so no failure state carries over.
    std::istringstream in( aText );
    in.imbue( std::locale::classic() );
    double value = 0.0;
    in >> value;

    if( in.fail() || !std::isfinite( value ) )
        return false;

    // "-0" is zero: no answer may turn into a "-0.000" in a file
    aValue = value + 0.0;
    return true;
}


std::string QuestionName( const std::string& aPrompt )
{
    std::string name = aPrompt.compare( 0, 2, "* " ) == 0 ? aPrompt.substr( 2 ) : aPrompt;

    auto trimBlanks = [&name]()
    {
        while( !name.empty() && ( name.back() == ' ' || name.back() == '\t' ) )
            name.pop_back();
    };

    trimBlanks();

    if( !name.empty() && name.back() == ':' )
    {
        name.pop_back();
        trimBlanks();
    }

    return name;
}


double AskNumber( const std::string& aPrompt, const std::function<bool( double )>& aAccept,
                  std::istream& aIn, std::ostream& aOut )
{
    std::string line;

    while( ReadAnswer( aPrompt, line, aIn, aOut ) )
    {
        double value = 0.0;

        if( ParseNumber( line, value ) && aAccept( value ) )
            return value;
    }

    throw INPUT_ENDED( QuestionName( aPrompt ) );
}


std::string AskText( const std::string& aPrompt,
                     const std::function<bool( const std::string& )>& aAccept,
                     std::istream& aIn, std::ostream& aOut )
{
    std::string line;

    while( ReadAnswer( aPrompt, line, aIn, aOut ) )
    {
        if( aAccept( line ) )
            return line;
    }

    throw INPUT_ENDED( QuestionName( aPrompt ) );
}


std::string AskChoice( const std::string& aPrompt, std::initializer_list<const char*> aChoices,
                       std::istream& aIn, std::ostream& aOut )
{
    return AskText(
            aPrompt,
            [&aChoices]( const std::string& aText )
            {
                for( const char* choice : aChoices )
                {
                    if( aText == choice )
                        return true;
                }

                return false;
            },
            aIn, aOut );
}


std::string AskFileName( const std::string& aPrompt, const std::string& aExtension,
                         std::istream& aIn, std::ostream& aOut )
{
    return AskText(
            aPrompt,
            [&aExtension]( const std::string& aText )
            {
                return aText.size() >= 4 && aText.find( aExtension ) != std::string::npos
                       && aText.find( '\0' ) == std::string::npos;
            },
            aIn, aOut );
}


int TruncThou( double aThou )
{
    const double nudge = std::max( 1.0, std::fabs( aThou ) ) * 1e-12;
    const double nudged = std::trunc( aThou + ( aThou < 0.0 ? -nudge : nudge ) );

    // the nudge must not carry a value that fits past the int range
    if( nudged >= -2147483648.0 && nudged <= 2147483647.0 )
        return static_cast<int>( nudged );

    return static_cast<int>( aThou );
}


void AppendFormat( std::string& aText, const char* aFormat, ... )
{
    char    buf[256];
    va_list args;
    va_start( args, aFormat );
    const int n = std::vsnprintf( buf, sizeof( buf ), aFormat, args );
    va_end( args );

    if( n < 0 )
        return;

    if( n < static_cast<int>( sizeof( buf ) ) )
    {
        aText.append( buf, static_cast<size_t>( n ) );
        return;
    }

    // "%.3f" of a huge number runs to hundreds of digits
    std::vector<char> big( static_cast<size_t>( n ) + 1 );
    va_start( args, aFormat );
    std::vsnprintf( big.data(), big.size(), aFormat, args );
    va_end( args );
    aText.append( big.data(), static_cast<size_t>( n ) );
}


bool WriteOutputFile( const std::string& aName, const std::string& aText, std::ostream& aErr )
{
    ATOMIC_FILE file( aName );

    if( !file.Open() || !file.Write( aText ) || !file.Commit() )
    {
        aErr << file.Error() << "\n";
        return false;
    }

    return true;
}


int WriteOutputFile( const OUTPUT_FILE& aFile )
{
    return WriteOutputFile( aFile.name, aFile.text ) ? 0 : 1;
}


int RunProgram( const char* aName, int aArgc, const char* const* aHelp, size_t aHelpLines,
                const std::function<int()>& aRun )
{
    std::setlocale( LC_ALL, "C" );

    if( aArgc < 2 )
    {
        for( size_t i = 0; i < aHelpLines; ++i )
            std::cout << aHelp[i];
    }

    try
    {
        return aRun();
    }
    catch( const INPUT_ENDED& e )
    {
        // end the unanswered prompt's line before the message
        std::cout << std::endl;
        std::cerr << aName << ": " << e.what() << "\n";
    }
    catch( const std::exception& e )
    {
        // out of memory on an endless answer line, say: a message, not an abort
        std::cout << std::endl;
        std::cerr << aName << ": " << e.what() << "; no file written\n";
    }

    return 1;
}
} // namespace CONSOLE_DIALOG
