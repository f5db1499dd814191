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

#include <functional>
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
} // namespace CONSOLE_DIALOG

#endif // CONSOLE_DIALOG_H
