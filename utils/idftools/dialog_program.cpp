/*
 * Carries a console program from its command line to its exit status. RunGenerator builds on
 * RunDialogueProgram, which reads the options into a GIVEN_ANSWERS, moves that into a DIALOGUE and
 * calls the program's own code inside runGuarded, where exceptions become a message and a status.
 * Whatever the options alone can decide is checked before the first prompt. Those early checks
 * look with Find, which leaves an option unmarked, while the questions use Take; so after the
 * dialogue CheckEveryOptionUsed can tell which options no question took, still ahead of the
 * writer.
 */
#include "dialog_program.h"

#include "atomic_file.h"
#include "dialog_io.h"
#include "file_identity.h"
#include "idf_version.h"
#include "text_format.h"

#include <clocale>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CONSOLE_DIALOG
{
namespace
{
/// How a run that cannot go on ends: the prompt's line closed, the reason
/// after "NAME: " on standard error, EXIT_FAILED.
int endRun( const char* aName, const std::string& aReason )
{
    // std::endl also flushes, so the open prompt is out before the reason goes to the other
    // stream.
    std::cout << std::endl;
    std::cerr << aName << ": " << aReason << "\n";
    return EXIT_FAILED;
}


/// Runs aRun, turning what ends a dialogue early into its message and exit status.
int runGuarded( const char* aName, const std::function<int()>& aRun )
{
    // The order of the handlers matters: INPUT_ENDED, ANSWER_TOO_LONG and bad_alloc all derive
    // from std::exception, so the general handler has to come last or it would take them and add
    // its own ending to their text.
    try
    {
        return aRun();
    }
    catch( const INPUT_ENDED& e )
    {
        return endRun( aName, e.what() );
    }
    catch( const ANSWER_TOO_LONG& e )
    {
        return endRun( aName, e.what() );
    }
    catch( const std::bad_alloc& )
    {
        return endRun( aName, "out of memory; no file written" );
    }
    catch( const std::exception& e )
    {
        return endRun( aName, std::string( e.what() ) + "; no file written" );
    }
}


/// The clash of aOutput with the file the answers come from, when standard
/// input is a file: writing it would replace the answers being read.
void refuseAnswersFile( const std::string& aOutput )
{
    // A terminal or a pipe has no contents that writing an output file could replace, so only a
    // regular file on standard input is compared.
    struct stat info;

    if( fstat( STDIN_FILENO, &info ) != 0 || !S_ISREG( info.st_mode ) )
        return;

    // FindFileClash takes paths, so the open descriptor is named by its device path; the name it
    // was redirected from is not known here.
    const std::optional<FILE_CLASH> clash = FindFileClash(
            { { aOutput, "output" } }, { { "/dev/stdin", "file of answers on standard input" } } );

    if( clash )
    {
        // The clash found is const; a copy gets the display form of the path, for the message
        // alone.
        FILE_CLASH shown = *clash;
        shown.output.path = ShownName( shown.output.path );
        throw USAGE_ERROR( DescribeFileClash( shown ) );
    }
}
} // namespace


int RunProgram( const char* aName, int aArgc, const char* const* aHelp, size_t aHelpLines,
                const std::function<int()>& aRun )
{
    // Keeps the decimal point of the C library's number functions a full stop.
    std::setlocale( LC_ALL, "C" );

    // Prompts to a closed pipe or past a file size limit must not kill the
    // dialogue half way; the output file's own write reports its failures.
    ATOMIC_FILE::IgnoreWriteSignals();

    // Only the program's name was given. A single argument of whatever kind is enough to leave the
    // help text out.
    if( aArgc < 2 )
    {
        for( size_t i = 0; i < aHelpLines; ++i )
            std::cout << aHelp[i];
    }

    return runGuarded( aName, aRun );
}


void CheckDestination( const DIALOGUE& aDialogue, const std::string& aExtension )
{
    // Find rather than Take: ChooseDestination takes these options later, and looking at them here
    // must not count as using them.
    const GIVEN_ANSWERS& given = aDialogue.Given();
    const std::string*   output = given.Find( "output" );

    if( output && given.Find( "append" ) )
        throw USAGE_ERROR( DESTINATION_CONFLICT );

    if( output )
    {
        // The same rule that Text applies when ChooseDestination gets the name; running it here
        // only brings the refusal forward.
        const VERDICT verdict = OutputNameRule( aExtension )( *output );

        if( !verdict.Accepted() )
            throw RefusedOption( "output", *output, verdict.reason );
    }
}


void ChooseDestination( DIALOGUE& aDialogue, OUTPUT_FILE& aFile, const std::string& aPrompt,
                        const std::string& aExtension )
{
    // A library name ends the choice at once, so the file name question never comes. An --output
    // given beside it would stay unused here; CheckDestination refuses that pair beforehand.
    if( const std::string* library = aDialogue.Given().Take( "append" ) )
    {
        aFile.name = *library;
        aFile.destination = OUTPUT_FILE::DESTINATION::LIBRARY;
        return;
    }

    // Text takes --output when it was given and prompts otherwise, with the same rule for both.
    aFile.name = aDialogue.Text( "output", aPrompt, OutputNameRule( aExtension ) );
    aFile.destination = OUTPUT_FILE::DESTINATION::OUTLINE_FILE;
}


OUTLINE_NAMES TakeOutlineNames( DIALOGUE& aDialogue )
{
    OUTLINE_NAMES names;

    // Gives nothing for an option that was not given, which leaves the generator its own name. An
    // option given with an empty text is different: NameRule refuses it, so it does not fall back
    // to the made name.
    const auto take = [&aDialogue]( const char* aOption, const char* aWhat )
    {
        std::optional<std::string> name;

        if( const std::string* given = aDialogue.Given().Take( aOption ) )
        {
            const VERDICT verdict = NameRule( aWhat )( *given );

            if( !verdict.Accepted() )
                throw RefusedOption( aOption, *given, verdict.reason );

            name = *given;
        }

        return name;
    };

    names.geometry = take( "name", "geometry name" );
    names.part = take( "part", "part name" );
    return names;
}


std::vector<OPTION> GeneratorOptions( std::vector<OPTION> aQuestions )
{
    // No question asks for the two names, hence the null askedWhen. Their rule lets
    // CheckGivenAnswers refuse a bad name before the first prompt; TakeOutlineNames applies the
    // same rule when it takes them, so change both together.
    aQuestions.push_back( { "name", "GEOMETRY",
                            "the geometry name of the outline instead of the one made from its "
                            "shape; not empty, no quotation marks",
                            nullptr, NameRule( "geometry name" ) } );
    aQuestions.push_back( { "part", "PART",
                            "the part name of the outline instead of the one made from its "
                            "dimensions; not empty, no quotation marks",
                            nullptr, NameRule( "part name" ) } );
    // The destination options carry no check of their own, so CheckGivenAnswers passes over them;
    // CheckDestination and the library checker look at them instead.
    aQuestions.push_back( { "output", "FILE", "the outline file to write; its name contains .idf",
                            "without --append" } );
    aQuestions.push_back( { "append", "LIBRARY",
                            "add the outline as a section to this existing library file (.emp) "
                            "instead" } );
    return aQuestions;
}


OUTPUT_FILE MakeOutline( const GENERATOR& aGenerator, std::istream& aIn, std::ostream& aOut )
{
    // No given answers are handed over, so Take finds nothing: each question is asked and the
    // destination is always a file, not a library.
    DIALOGUE dialogue( aIn, aOut, std::cerr );
    return aGenerator.makeOutline( dialogue );
}


void CheckBeforeQuestions( const DIALOGUE& aDialogue, const PROGRAM_INFO& aProgram,
                           const LIBRARY_CHECKER& aCheckLibrary )
{
    aDialogue.CheckGivenAnswers( aProgram.options );
    // The extension has to match the one MakeOutlineFile passes to ChooseDestination, or a name
    // accepted here could be refused after the questions.
    CheckDestination( aDialogue, ".idf" );

    const GIVEN_ANSWERS& given = aDialogue.Given();

    if( const std::string* library = given.Find( "append" ) )
    {
        // An empty std::function means that the caller wants no look at the library.
        if( aCheckLibrary )
        {
            // The two texts lead to different exit statuses: a failure is thrown as runtime_error
            // and ends with EXIT_FAILED, a refusal becomes a USAGE_ERROR and ends with EXIT_USAGE.
            // Failure is tested first, since a library that could not be looked at has not been
            // judged.
            const LIBRARY_VERDICT verdict = aCheckLibrary( *library );

            if( !verdict.failure.empty() )
                throw std::runtime_error( "--append " + Quoted( *library ) + ": " + verdict.failure );

            if( !verdict.refusal.empty() )
                throw RefusedOption( "append", *library, verdict.refusal );
        }

        refuseAnswersFile( *library );
    }

    if( const std::string* output = given.Find( "output" ) )
        refuseAnswersFile( *output );
}


std::string HelpText( const PROGRAM_INFO& aProgram )
{
    std::string text;

    for( size_t i = 0; i < aProgram.helpLines; ++i )
        text += aProgram.help[i];

    // A usage line, which also gives the manual page its synopsis.
    text += std::string( "Usage: " ) + aProgram.name + " [OPTION]...\n\nOptions:\n";

    // Left column and help text of each option, collected first so that the program's options and
    // the two built-in ones go through the same layout below.
    std::vector<std::pair<std::string, std::string>> rows;

    for( const OPTION& option : aProgram.options )
    {
        std::string help = option.help;

        if( option.askedWhen )
            help += std::string( " (asked only " ) + option.askedWhen + ")";

        rows.emplace_back( std::string( "--" ) + option.name + " " + option.value, help );
    }

    rows.emplace_back( "-h, --help", "print this text and exit" );
    rows.emplace_back( "--version", "print the version and exit" );

    for( const auto& [left, help] : rows )
    {
        // Names in one column, help texts wrapped beside them to 79 columns.
        const size_t indent = 26;
        // "  --name GEOMETRY" is 17 characters and gets 9 blanks to reach column 26. A left part
        // of 26 or more moves its help text to the next line, so at least one blank always
        // separates the two.
        std::string  line = "  " + left;
        line += line.size() < indent ? std::string( indent - line.size(), ' ' )
                                     : "\n" + std::string( indent, ' ' );

        // Splitting at white space also folds runs of blanks in the help text into one.
        std::istringstream words( help );
        size_t             width = indent;
        bool               first = true;

        for( std::string word; words >> word; )
        {
            // The 1 is the blank before the word: at width 70 a word of 8 ends at 79 and stays,
            // one of 9 would reach 80 and wraps. The first word of a line is exempt, so a word
            // wider than the column gets a line to itself instead of wrapping for ever.
            if( !first && width + 1 + word.size() > 79 )
            {
                line += "\n" + std::string( indent, ' ' );
                width = indent;
                first = true;
            }

            line += ( first ? "" : " " ) + word;
            width += ( first ? 0 : 1 ) + word.size();
            first = false;
        }

        text += line + "\n";
    }

    text += "\nEvery answer of the dialogue can be given as an option; the questions not\n"
            "answered so are asked. The options are checked before the first question.\n"
            "A refused answer typed in the dialogue is asked again after one message\n"
            "saying why: the dialogue's warning where it has one, else a line on standard\n"
            "error. At a terminal the answers can be edited as they are typed. An\n"
            "answer is at most "
            + std::to_string( MAX_ANSWER_BYTES )
            + " bytes long. The run ends with \"wrote FILE\" on\n"
              "standard error once the file is in place.\n"
            "\n"
            "Exit status:\n"
            "  0  the outline was written\n"
            "  1  it was not: the input ended first, an answer was too long, memory ran\n"
            "     out, or the file could not be written (with --append: the library has\n"
            "     that section already, or another run kept it busy)\n"
            "  2  the command line was not understood, or an answer given in it was\n"
            "     refused (the message says by which rule); nothing is written\n";
    return text;
}


namespace
{
/// Reads the command line into aGiven; the exit status when the run ends here.
std::optional<int> readCommandLine( const PROGRAM_INFO& aProgram, int aArgc, char** aArgv,
                                    GIVEN_ANSWERS& aGiven )
{
    // Return values for getopt_long. Those from 256 up lie beyond any character, so a long option
    // cannot be mistaken for 'h' or for the '?' and ':' that report faults.
    enum
    {
        HELP = 'h',
        VERSION = 256,
        FIRST_OPTION = 257
    };

    // Entry i gets FIRST_OPTION + i, which is turned back into an index after the call. The names
    // are borrowed from aProgram.options, and the all-null entry added last marks the end for
    // getopt_long.
    std::vector<option> table;

    for( size_t i = 0; i < aProgram.options.size(); ++i )
        table.push_back( { aProgram.options[i].name, required_argument, nullptr,
                           FIRST_OPTION + static_cast<int>( i ) } );

    table.push_back( { "help", no_argument, nullptr, HELP } );
    table.push_back( { "version", no_argument, nullptr, VERSION } );
    table.push_back( { nullptr, 0, nullptr, 0 } );

    // Prints the fault and gives the status to return, so each fault below is one return
    // statement.
    auto usage = [&]( const std::string& aFault )
    {
        std::cerr << aProgram.name << ": " << aFault << "\n"
                  << "Try '" << aProgram.name << " --help' for the options.\n";
        return std::optional<int>( EXIT_USAGE );
    };

    // Arguments that are no options are left alone: any argument has always
    // only meant "no help text".
    opterr = 0;
    // Zero, not one, makes glibc's getopt start its scan afresh, so nothing is left over from an
    // earlier scan in the same process.
    optind = 0;

    // The leading colon makes a missing value come back as ':' instead of '?', which lets the two
    // faults have different messages.
    for( int got; ( got = getopt_long( aArgc, aArgv, ":h", table.data(), nullptr ) ) != -1; )
    {
        // The argument just scanned, for the messages: with "--output" as the only argument optind
        // is 2 and this is aArgv[1].
        const std::string arg = optind > 0 && optind <= aArgc ? aArgv[optind - 1] : "";

        if( got == HELP )
        {
            std::cout << HelpText( aProgram );
            return EXIT_OK;
        }

        if( got == VERSION )
        {
            std::cout << aProgram.name << " (idftools) " IDFTOOLS_VERSION "\n";
            return EXIT_OK;
        }

        if( got == ':' )
            return usage( "option '" + ShownName( arg ) + "' needs a value" );

        // For a long option that got an unwanted value, as in "--help=x", getopt_long returns '?'
        // and leaves that option's own number in optopt.
        if( got == '?' && ( optopt == HELP || optopt == VERSION ) )
            return usage( "option '" + ShownName( arg ) + "' takes no value" );

        if( got == '?' )
        {
            // An unknown long option leaves optopt at 0, and the whole argument is shown. For an
            // unknown letter optopt holds it, and it is used because optind does not move on until
            // a cluster such as "-xy" is finished, so arg could be the argument before.
            return usage( "unknown option '"
                          + ShownName( optopt ? std::string( "-" ) + static_cast<char>( optopt )
                                              : arg )
                          + "'" );
        }

        const OPTION& opt = aProgram.options[static_cast<size_t>( got - FIRST_OPTION )];

        // Set keeps the first value and returns false for a second one, so a repeated option is a
        // fault and not an override.
        if( !aGiven.Set( opt.name, optarg ) )
            return usage( std::string( "option '--" ) + opt.name + "' given twice" );
    }

    return std::nullopt;
}
} // namespace


int RunDialogueProgram( const PROGRAM_INFO& aProgram, int aArgc, char** aArgv,
                        const std::function<int( DIALOGUE& )>& aRun )
{
    std::setlocale( LC_ALL, "C" );

    // as in RunProgram: no death half way from a closed pipe or a size limit
    ATOMIC_FILE::IgnoreWriteSignals();

    GIVEN_ANSWERS given;

    // A status means that the run is over, by --help, --version or a fault, before any prompt is
    // printed.
    if( const std::optional<int> status = readCommandLine( aProgram, aArgc, aArgv, given ) )
        return *status;

    if( aArgc < 2 )
    {
        for( size_t i = 0; i < aProgram.helpLines; ++i )
            std::cout << aProgram.help[i];
    }

    // Declared outside the guarded call because the handler below still asks it whether a prompt
    // was printed.
    DIALOGUE dialogue( std::cin, std::cout, std::cerr, std::move( given ) );

    return runGuarded( aProgram.name,
                       [&]()
                       {
                           // Handled inside the function given to runGuarded, so that a usage
                           // error gets its own status instead of the ones runGuarded returns.
                           try
                           {
                               return aRun( dialogue );
                           }
                           catch( const USAGE_ERROR& e )
                           {
                               // Refusals made before the first question have no prompt line to
                               // close.
                               if( dialogue.Prompted() )
                                   std::cout << std::endl;

                               std::cerr << aProgram.name << ": " << e.what() << "\n";
                               // Without the cast the lambda's returns would have two types, int
                               // and the enumeration, and its return type could not be deduced.
                               return static_cast<int>( EXIT_USAGE );
                           }
                       } );
}


int RunGenerator( const GENERATOR& aGenerator, int aArgc, char** aArgv,
                  const OUTPUT_WRITER& aWriter )
{
    return RunDialogueProgram( aGenerator.program, aArgc, aArgv,
                               [&]( DIALOGUE& aDialogue )
                               {
                                   // Comes first, so that a bad option is refused before anything
                                   // is asked.
                                   CheckBeforeQuestions( aDialogue, aGenerator.program,
                                                         aWriter.checkLibrary );

                                   const OUTPUT_FILE file = aGenerator.makeOutline( aDialogue );
                                   // Which questions come can depend on earlier answers, so this
                                   // has to wait until the dialogue is over; it stands before the
                                   // write so that a refusal leaves no output behind.
                                   aDialogue.CheckEveryOptionUsed( aGenerator.program.options );

                                   // an answered name has not been looked at yet
                                   refuseAnswersFile( file.name );

                                   const int status = aWriter.write( file );

                                   // The writer explains its own failures; only success is
                                   // announced here.
                                   if( status == EXIT_OK )
                                       std::cerr << WroteLine( file.name );

                                   return status;
                               } );
}
} // namespace CONSOLE_DIALOG
