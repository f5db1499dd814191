/*
 * The frame of a dialogue program: locale and signals, the command line,
 * the help text, the checks made before the first question, the ends of a
 * run (input ended, usage errors, memory) and its exit status; and the
 * frame of the outline generators built on it.
 */
#ifndef DIALOG_PROGRAM_H
#define DIALOG_PROGRAM_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialogue.h"
#include "output_file.h"

namespace CONSOLE_DIALOG
{
/// Exit statuses of the dialogue programs.
enum EXIT_STATUS
{
    EXIT_OK = 0,     ///< the outline was written
    EXIT_FAILED = 1, ///< it was not: the input ended, or the file could not be written
    EXIT_USAGE = 2   ///< the command line was not understood, or an answer in it was refused
};

/**
 * The frame of a dialogue program: the classic "C" locale, aHelp on standard
 * output when the program got no arguments, then aRun, whose result is the
 * exit status. A dialogue cut short by the end of the input (INPUT_ENDED),
 * an answer too long (ANSWER_TOO_LONG) or the end of memory ends the
 * prompt's line and exits with 1 after "NAME: " + the reason on standard
 * error.
 */
int RunProgram( const char* aName, int aArgc, const char* const* aHelp, size_t aHelpLines,
                const std::function<int()>& aRun );

template <size_t N>
int RunProgram( const char* aName, int aArgc, const char* const ( &aHelp )[N],
                const std::function<int()>& aRun )
{
    return RunProgram( aName, aArgc, aHelp, N, aRun );
}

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

/// The names of a generated outline's header record where --name and --part
/// set them; where they do not, the generator makes its own from the shape.
struct OUTLINE_NAMES
{
    std::optional<std::string> geometry;
    std::optional<std::string> part;

    const std::string& GeometryOr( const std::string& aMade ) const { return geometry ? *geometry : aMade; }
    const std::string& PartOr( const std::string& aMade ) const { return part ? *part : aMade; }
};

/// The names given with --name and --part, checked by NameRule (a refused one is a USAGE_ERROR).
OUTLINE_NAMES TakeOutlineNames( DIALOGUE& aDialogue );

/**
 * A generator's outline file (.idf): its part asked for by aAsk, its
 * destination chosen, its names taken from the options, and its text made
 * by aText from the part, which by then knows the file's name
 * (PART::fileName) and its names (PART::names).
 */
template <typename PART>
OUTPUT_FILE MakeOutlineFile( DIALOGUE& aDialogue, void ( *aAsk )( PART&, DIALOGUE& ),
                             std::string ( *aText )( const PART& ) )
{
    PART part;
    aAsk( part, aDialogue );

    OUTPUT_FILE file;
    ChooseDestination( aDialogue, file, "* File name (*.idf): ", ".idf" );
    part.fileName = file.name;
    part.names = TakeOutlineNames( aDialogue );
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

/// What the check of the library named by --append found.
struct LIBRARY_VERDICT
{
    std::string refusal; ///< why the library cannot take a section: a usage error
    std::string failure; ///< why it could not be looked at (out of memory): the run fails

    bool Usable() const { return refusal.empty() && failure.empty(); }
};

using LIBRARY_CHECKER = std::function<LIBRARY_VERDICT( const std::string& aLibrary )>;

/// Where a generator's outline goes, beside the dialogue that makes it.
struct OUTPUT_WRITER
{
    /// Whether the library named by --append can take a section, checked
    /// before the first question.
    LIBRARY_CHECKER checkLibrary;

    /// Puts the outline where it goes and gives the exit status; says why on failure.
    std::function<int( const OUTPUT_FILE& aFile )> write;
};

/// A generator's options: those of its questions, then --name, --part, --output and --append.
std::vector<OPTION> GeneratorOptions( std::vector<OPTION> aQuestions );

/**
 * aGenerator's outline with every question asked on aIn/aOut (prompts and
 * warnings go to aOut, reasons for refused answers to standard error).
 * Throws INPUT_ENDED when the input ends first.
 */
OUTPUT_FILE MakeOutline( const GENERATOR& aGenerator, std::istream& aIn, std::ostream& aOut );

/**
 * What a generator checks before its first question, so that nobody answers
 * every question for nothing: each given option by its own check
 * (DIALOGUE::CheckGivenAnswers), the destination (CheckDestination), the
 * library of --append by aCheckLibrary when given, and that the output is
 * not the file the answers are read from. Throws USAGE_ERROR, or
 * std::runtime_error when the library could not be looked at.
 */
void CheckBeforeQuestions( const DIALOGUE& aDialogue, const PROGRAM_INFO& aProgram,
                           const LIBRARY_CHECKER& aCheckLibrary );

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
 * A generator program: RunDialogueProgram with the checks before the first
 * question, aGenerator's dialogue, a refusal of any option whose question
 * never came, then aWriter puts the outline where it goes; the run ends
 * with "wrote FILE" on standard error once it is there.
 */
int RunGenerator( const GENERATOR& aGenerator, int aArgc, char** aArgv,
                  const OUTPUT_WRITER& aWriter );

/// The text --help prints: the help text, then the options and the exit statuses.
std::string HelpText( const PROGRAM_INFO& aProgram );
} // namespace CONSOLE_DIALOG

#endif // DIALOG_PROGRAM_H
