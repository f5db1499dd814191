/*
 * Question-and-answer on the console, shared by the programs that ask their
 * user for values.
 *
 * Every question prints its prompt (no line end), reads one whole line and
 * repeats until the caller accepts the answer. When the input ends first the
 * dialogue stops with INPUT_ENDED rather than prompting for ever. An answer
 * is read with a bound (MAX_ANSWER_BYTES), so that an endless line (a
 * device, a runaway pipe) cannot grow without end. When standard input and
 * standard output are terminals the line can be edited (libedit); a pipe or
 * a file is read byte for byte as it is.
 */
#ifndef DIALOG_IO_H
#define DIALOG_IO_H

#include <cstddef>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

namespace CONSOLE_DIALOG
{
/// The longest answer a dialogue takes, in bytes, without its line end.
inline constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

/// Raised when the input ends before the question got an acceptable answer.
struct INPUT_ENDED : public std::runtime_error
{
    std::string question;   ///< the question's name, see QuestionName()

    explicit INPUT_ENDED( const std::string& aQuestion );
};

/// Raised for an answer longer than MAX_ANSWER_BYTES: no dialogue answer is
/// that long, and the rest of such a line may never end.
struct ANSWER_TOO_LONG : public std::runtime_error
{
    std::string question;   ///< the question's name; empty for a prompt without one

    explicit ANSWER_TOO_LONG( const std::string& aQuestion );
};

/// Prints aPrompt, flushes it and reads one line without its line end.
/// Returns false when the input has ended (nothing left to read). Throws
/// ANSWER_TOO_LONG for a line longer than MAX_ANSWER_BYTES.
bool ReadAnswer( const std::string& aPrompt, std::string& aLine,
                 std::istream& aIn = std::cin, std::ostream& aOut = std::cout );

/// Parses a floating number from the start of aText in the classic locale:
/// leading white space is skipped and anything after the number ignored.
/// Returns false when aText does not start with a finite number.
bool ParseNumber( const std::string& aText, double& aValue );

/// The name of the question a prompt asks: the prompt without a leading
/// "* " and without the trailing colon and blanks ("* Width: " -> "Width").
std::string QuestionName( const std::string& aPrompt );

/// The line (with its line end) saying why an answer to aPrompt was refused:
/// "'ANSWER' refused for QUESTION: REASON".
std::string RefusalLine( const std::string& aAnswer, const std::string& aPrompt,
                         const std::string& aReason );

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

#endif // DIALOG_IO_H
