#include "dialog_io.h"

#include "text_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <memory>
#include <sstream>

#include <unistd.h>

#include <editline/readline.h>

namespace CONSOLE_DIALOG
{
INPUT_ENDED::INPUT_ENDED( const std::string& aQuestion ) :
        std::runtime_error( "input ended before the question \"" + aQuestion
                            + "\" was answered; no file written" ),
        question( aQuestion )
{
}


ANSWER_TOO_LONG::ANSWER_TOO_LONG( const std::string& aQuestion ) :
        std::runtime_error( ( aQuestion.empty() ? std::string( "an answer" )
                                                : "the answer to the question \"" + aQuestion + "\"" )
                            + " is longer than " + std::to_string( MAX_ANSWER_BYTES )
                            + " bytes; no file written" ),
        question( aQuestion )
{
}


namespace
{
/// Whether answers on standard input are read with line editing: only when
/// a person types them, at a terminal that also shows the prompts.
bool lineEditing()
{
    static const bool terminal = isatty( STDIN_FILENO ) == 1 && isatty( STDOUT_FILENO ) == 1;
    return terminal;
}


bool readEdited( const std::string& aPrompt, std::string& aLine, std::ostream& aOut )
{
    aOut << std::flush;
    std::fflush( stdout );

    // the editor prints the prompt itself, so that it can redraw the line
    const std::unique_ptr<char, decltype( &std::free )> line( readline( aPrompt.c_str() ),
                                                              &std::free );

    if( !line )
        return false;

    aLine = line.get();

    if( aLine.size() > MAX_ANSWER_BYTES )
        throw ANSWER_TOO_LONG( QuestionName( aPrompt ) );

    if( !aLine.empty() )
        add_history( line.get() ); // Up recalls earlier answers of this run

    return true;
}


bool readPlain( const std::string& aPrompt, std::string& aLine, std::istream& aIn,
                std::ostream& aOut )
{
    aOut << aPrompt << std::flush;
    aLine.clear();

    if( !aIn.good() )
        return false;

    // byte by byte from the buffer, so that no line is held past the bound
    std::streambuf* buffer = aIn.rdbuf();
    bool            any = false;

    for( ;; )
    {
        const int ch = buffer->sbumpc();

        // A last line without a line end still counts; only a read that got
        // nothing at all means the input is over.
        if( ch == std::char_traits<char>::eof() )
        {
            aIn.setstate( std::ios::eofbit );
            return any;
        }

        any = true;

        if( ch == '\n' )
            return true;

        if( aLine.size() == MAX_ANSWER_BYTES )
            throw ANSWER_TOO_LONG( QuestionName( aPrompt ) );

        aLine.push_back( static_cast<char>( ch ) );
    }
}
} // namespace


bool ReadAnswer( const std::string& aPrompt, std::string& aLine, std::istream& aIn,
                 std::ostream& aOut )
{
    if( &aIn == &std::cin && &aOut == &std::cout && lineEditing() )
        return readEdited( aPrompt, aLine, aOut );

    return readPlain( aPrompt, aLine, aIn, aOut );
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


std::string RefusalLine( const std::string& aAnswer, const std::string& aPrompt,
                         const std::string& aReason )
{
    return Quoted( aAnswer ) + " refused for " + QuestionName( aPrompt ) + ": " + aReason + "\n";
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


double AskNumber( const std::string& aPrompt, const std::function<bool( double )>& aAccept,
                  std::istream& aIn, std::ostream& aOut )
{
    double value = 0.0;

    AskText(
            aPrompt,
            [&]( const std::string& aLine ) { return ParseNumber( aLine, value ) && aAccept( value ); },
            aIn, aOut );
    return value;
}
} // namespace CONSOLE_DIALOG
