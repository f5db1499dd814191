/*
 * Question-and-answer dialogue on the console, shared by the programs that
 * ask their user for values (or take them as options).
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
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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

/// An answer as a message quotes it: control bytes shown as '?', a long one cut short.
std::string Quoted( const std::string& aText );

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

/// An outline file a dialogue produced: the name the user gave and its whole text.
struct OUTPUT_FILE
{
    enum class DESTINATION
    {
        OUTLINE_FILE, ///< a file of its own, written whole
        LIBRARY       ///< a section added to the library file of that name
    };

    std::string name;
    std::string text;
    DESTINATION destination = DESTINATION::OUTLINE_FILE;
};

/**
 * A value in thousandths of an inch as the integer an inch file holds,
 * truncated toward zero once the few ulps a whole number of thousandths can
 * lose in the unit arithmetic are made up (1.005 in times 1000 is
 * 1004.9999999999999, which is 1005 thousandths). The caller makes sure the
 * value fits an int (FitsThou).
 */
int TruncThou( double aThou );

/// Whether a value in thousandths of an inch truncates to an int (NaN does not).
bool FitsThou( double aThou );

/// printf-style formatted text of any length.
std::string Format( const char* aFormat, ... ) __attribute__( ( format( printf, 1, 2 ) ) );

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

// ---------------------------------------------------------------------------
// Dialogues that can be scripted: every answer may also come from an option
// ---------------------------------------------------------------------------

/// Exit statuses of the dialogue programs.
enum EXIT_STATUS
{
    EXIT_OK = 0,     ///< the outline was written
    EXIT_FAILED = 1, ///< it was not: the input ended, or the file could not be written
    EXIT_USAGE = 2   ///< the command line was not understood, or an answer in it was refused
};

/// What a rule makes of an answer: accepted when there is no reason to refuse it.
struct VERDICT
{
    std::string reason;            ///< why the answer is refused, in a few words; empty: accepted
    const char* warning = nullptr; ///< the dialogue's own warning line for this refusal, if any

    bool Accepted() const { return reason.empty(); }
};

inline VERDICT Accept()
{
    return {};
}

inline VERDICT Refuse( const std::string& aReason, const char* aWarning = nullptr )
{
    return { aReason, aWarning };
}

using NUMBER_RULE = std::function<VERDICT( double )>;
using TEXT_RULE = std::function<VERDICT( const std::string& )>;

/// The rules in turn: the first refusal, else acceptance.
NUMBER_RULE AllOf( std::vector<NUMBER_RULE> aRules );

/// A rule refusing the values for which aBreaks holds, for aReason, with aWarning if given.
NUMBER_RULE RefuseWhen( std::function<bool( double )> aBreaks, const char* aReason,
                        const char* aWarning = nullptr );

/// The rule of a choice: the answer must be one of aChoices, exactly.
TEXT_RULE ChoiceRule( std::initializer_list<const char*> aChoices );

/**
 * The rule of an output file name: at least 4 characters, containing
 * aExtension, no NUL byte, and naming a file in a directory that exists.
 */
TEXT_RULE OutputNameRule( const std::string& aExtension );

/// One option of a dialogue program: the answer to one question, or a setting of the run.
struct OPTION
{
    const char* name;                ///< the long option: "width" for --width
    const char* value;               ///< the value as the help shows it: "LENGTH", "mm|in"
    const char* help;                ///< what it sets, in plain words
    const char* askedWhen = nullptr; ///< for a question asked only in some cases: which
};

/// The command line cannot be followed: the run ends with EXIT_USAGE.
struct USAGE_ERROR : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// The values given on the command line, by option name, each marked once the run took it.
class GIVEN_ANSWERS
{
public:
    /// False when aOption was given already.
    bool Set( const std::string& aOption, const std::string& aValue );

    /// The value given for aOption, or nullptr; the value counts as used.
    const std::string* Take( const std::string& aOption );

    /// The value given for aOption, or nullptr, without using it.
    const std::string* Find( const std::string& aOption ) const;

    /// The options given whose values were never used, in name order.
    std::vector<std::string> Unused() const;

private:
    struct VALUE
    {
        std::string text;
        bool        used = false;
    };

    std::map<std::string, VALUE> m_values;
};

/**
 * A dialogue whose questions take their answers from the command line where
 * one was given, checked by the question's rule (a refused one is a
 * USAGE_ERROR), and ask on the console otherwise, as the plain Ask functions
 * do. A refused console answer prints the rule's warning, if it has one, on
 * the output and one line saying why on aErr, then the question comes again.
 */
class DIALOGUE
{
public:
    DIALOGUE( std::istream& aIn, std::ostream& aOut, std::ostream& aErr,
              GIVEN_ANSWERS aGiven = GIVEN_ANSWERS() );

    double Number( const char* aOption, const std::string& aPrompt, const NUMBER_RULE& aRule );
    std::string Text( const char* aOption, const std::string& aPrompt, const TEXT_RULE& aRule );
    std::string Choice( const char* aOption, const std::string& aPrompt,
                        std::initializer_list<const char*> aChoices );

    GIVEN_ANSWERS&       Given() { return m_given; }
    const GIVEN_ANSWERS& Given() const { return m_given; }

    /// True once a question was asked on the console.
    bool Prompted() const { return m_prompted; }

    /// Throws USAGE_ERROR for an option of aOptions that was given but whose question never came.
    void CheckEveryOptionUsed( const std::vector<OPTION>& aOptions ) const;

private:
    /// Asks on the console until aCheck accepts a line; throws INPUT_ENDED at the end of the input.
    template <typename T>
    T ask( const std::string& aPrompt, const std::function<VERDICT( const std::string&, T& )>& aCheck );

    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    GIVEN_ANSWERS m_given;
    bool          m_prompted = false;
};

/// Why --output and --append cannot be given together.
inline constexpr const char* DESTINATION_CONFLICT =
        "--output and --append exclude each other: a file of its own, or a section of a library";

/**
 * Checks, before any question, what the command line says about where the
 * outline goes: --output and --append exclude each other, and a file name
 * given with --output must pass OutputNameRule( aExtension ). Throws
 * USAGE_ERROR otherwise, so that nobody answers every question for nothing.
 */
void CheckDestination( const DIALOGUE& aDialogue, const std::string& aExtension );

/**
 * Where a dialogue's outline goes: into the library given with --append (no
 * question asked), or else into the file given with --output or answered
 * to aPrompt by OutputNameRule( aExtension ).
 */
void ChooseDestination( DIALOGUE& aDialogue, OUTPUT_FILE& aFile, const std::string& aPrompt,
                        const std::string& aExtension );

/**
 * A generator's outline file (.idf): its part asked for by aAsk, its
 * destination chosen, and its text made by aText from the part, which by
 * then knows the file's name (PART::fileName).
 */
template <typename PART>
OUTPUT_FILE MakeOutlineFile( DIALOGUE& aDialogue, void ( *aAsk )( PART&, DIALOGUE& ),
                             std::string ( *aText )( const PART& ) )
{
    CheckDestination( aDialogue, ".idf" );

    PART part;
    aAsk( part, aDialogue );

    OUTPUT_FILE file;
    ChooseDestination( aDialogue, file, "* File name (*.idf): ", ".idf" );
    part.fileName = file.name;
    file.text = aText( part );
    return file;
}

/// A dialogue program: its name, its help text (printed as it is) and its options.
struct PROGRAM_INFO
{
    const char*                name;
    const char* const*         help;
    size_t                     helpLines;
    const std::vector<OPTION>& options;
};

/// An outline generator: its program (name, help text, options) and the outline it makes.
struct GENERATOR
{
    PROGRAM_INFO program;

    /**
     * Takes every answer from the dialogue (from its options where given,
     * else asked) and returns where the outline goes with the outline's
     * text. Throws INPUT_ENDED when the input ends first and USAGE_ERROR
     * when an option's answer is refused.
     */
    OUTPUT_FILE ( *makeOutline )( DIALOGUE& aDialogue );
};

/// A generator's options: those of its questions, then --output and --append.
std::vector<OPTION> GeneratorOptions( std::vector<OPTION> aQuestions );

/**
 * aGenerator's outline with every question asked on aIn/aOut (prompts and
 * warnings go to aOut, reasons for refused answers to standard error).
 * Throws INPUT_ENDED when the input ends first.
 */
OUTPUT_FILE MakeOutline( const GENERATOR& aGenerator, std::istream& aIn, std::ostream& aOut );

/**
 * The frame of a scriptable dialogue program: reads the command line
 * (--help and --version print and end the run with EXIT_OK, a fault in it
 * ends the run with EXIT_USAGE), prints the help text when there are no
 * arguments at all, then runs aRun with a dialogue on the standard streams.
 * INPUT_ENDED ends the run as RunProgram does; USAGE_ERROR prints
 * "NAME: " + its text on standard error and ends it with EXIT_USAGE.
 */
int RunDialogueProgram( const PROGRAM_INFO& aProgram, int aArgc, char** aArgv,
                        const std::function<int( DIALOGUE& )>& aRun );

/**
 * A generator program: RunDialogueProgram with aGenerator's dialogue, a
 * refusal of any option whose question never came, then aWrite puts the
 * outline where it goes and gives the exit status.
 */
int RunGenerator( const GENERATOR& aGenerator, int aArgc, char** aArgv,
                  int ( *aWrite )( const OUTPUT_FILE& aFile ) );

/// The text --help prints: the help text, then the options and the exit statuses.
std::string HelpText( const PROGRAM_INFO& aProgram );
} // namespace CONSOLE_DIALOG

#endif // CONSOLE_DIALOG_H
