/*
 * Question-and-answer dialogue on the console, shared by the programs that
 * ask their user for values instead of reading options.
 *
 * Every question prints its prompt (no line end), reads one whole line and
 * repeats until the caller accepts the answer. When the input ends first the
 * dialogue stops with INPUT_ENDED rather than prompting for ever.
 */
#ifndef CONSOLE_DIALOG_H
#define CONSOLE_DIALOG_H

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>

namespace CONSOLE_DIALOG
{
/// Raised when the input ends before the question got an acceptable answer.
struct INPUT_ENDED : public std::runtime_error
{
    std::string question;   ///< the question's name, see QuestionName()

    explicit INPUT_ENDED( const std::string& aQuestion );
};

/// Prints aPrompt, flushes it and reads one line without its line end.
/// Returns false when the input has ended (nothing left to read).
bool ReadAnswer( const std::string& aPrompt, std::string& aLine,
                 std::istream& aIn = std::cin, std::ostream& aOut = std::cout );

/// Parses a floating number from the start of aText in the classic locale:
/// leading white space is skipped and anything after the number ignored.
/// Returns false when aText does not start with a finite number.
bool ParseNumber( const std::string& aText, double& aValue );

/// The name of the question a prompt asks: the prompt without a leading
/// "* " and without the trailing colon and blanks ("* Width: " -> "Width").
std::string QuestionName( const std::string& aPrompt );

/// Asks until a line is a number that aAccept takes; aAccept may print a
/// warning before refusing. Throws INPUT_ENDED at the end of the input.
double AskNumber( const std::string& aPrompt, const std::function<bool( double )>& aAccept,
                  std::istream& aIn = std::cin, std::ostream& aOut = std::cout );

/// Asks until aAccept takes the whole line. Throws INPUT_ENDED at the end of
/// the input.
std::string AskText( const std::string& aPrompt,
                     const std::function<bool( const std::string& )>& aAccept,
                     std::istream& aIn = std::cin, std::ostream& aOut = std::cout );

/// Asks until the whole line is one of aChoices (compared exactly); returns it.
std::string AskChoice( const std::string& aPrompt, std::initializer_list<const char*> aChoices,
                       std::istream& aIn = std::cin, std::ostream& aOut = std::cout );

/**
 * Asks for a file name until the answer is at least 4 characters long and
 * contains aExtension (".idf") somewhere; a NUL byte is refused too, since it
 * would cut the name short. Throws INPUT_ENDED at the end of the input.
 */
std::string AskFileName( const std::string& aPrompt, const std::string& aExtension,
                         std::istream& aIn = std::cin, std::ostream& aOut = std::cout );

/// An outline file a dialogue produced: the name the user gave and its whole text.
struct OUTPUT_FILE
{
    std::string name;
    std::string text;
};

/**
 * A value in thousandths of an inch as the integer an inch file holds,
 * truncated toward zero once the few ulps a whole number of thousandths can
 * lose in the unit arithmetic are made up (1.005 in times 1000 is
 * 1004.9999999999999, which is 1005 thousandths). The caller makes sure the
 * value fits an int.
 */
int TruncThou( double aThou );

/// Appends printf-style formatted text of any length to aText.
void AppendFormat( std::string& aText, const char* aFormat, ... )
        __attribute__( ( format( printf, 2, 3 ) ) );

/**
 * Writes aText to the file aName through the suite's one atomic writer
 * (atomic_file.h): the target is replaced whole or not at all, through a
 * link the file it points to is replaced, anything but a regular file is
 * refused. On failure its message ("Could not write file 'NAME': REASON")
 * goes to aErr and the result is false.
 */
bool WriteOutputFile( const std::string& aName, const std::string& aText,
                      std::ostream& aErr = std::cerr );

/// WriteOutputFile for a dialogue's file, as an exit status: 0 written, 1 not.
int WriteOutputFile( const OUTPUT_FILE& aFile );

/**
 * The frame of a dialogue program: the classic "C" locale, aHelp on standard
 * output when the program got no arguments, then aRun, whose result is the
 * exit status. A dialogue cut short by the end of the input (INPUT_ENDED)
 * ends the prompt's line and exits with 1 after "NAME: " + the reason on
 * standard error.
 */
int RunProgram( const char* aName, int aArgc, const char* const* aHelp, size_t aHelpLines,
                const std::function<int()>& aRun );

template <size_t N>
int RunProgram( const char* aName, int aArgc, const char* const ( &aHelp )[N],
                const std::function<int()>& aRun )
{
    return RunProgram( aName, aArgc, aHelp, N, aRun );
}
} // namespace CONSOLE_DIALOG

#endif // CONSOLE_DIALOG_H
