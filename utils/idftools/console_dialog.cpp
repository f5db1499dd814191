#include "console_dialog.h"

#include <cmath>
#include <locale>
#include <sstream>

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

    aValue = value;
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
} // namespace CONSOLE_DIALOG
