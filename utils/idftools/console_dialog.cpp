/*
 * Runs console dialogues and turns their answers into an output file or an exit status. A question
 * gets its answer in one of two ways: DIALOGUE takes a value stored in GIVEN_ANSWERS from the
 * command line, or it prompts through the AskText loop. Both ways judge the answer by the same
 * rule, which returns a VERDICT. INPUT_ENDED and USAGE_ERROR carry a failure out of any question
 * up to the run frames, which turn it into a message and a status. RunGenerator depends on its
 * order: parse the options, build the outline, refuse leftover options, and only then write.
 */
#include "console_dialog.h"

#include "atomic_file.h"
#include "idf_version.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CONSOLE_DIALOG
{
// The message already says that no file was written, so the run frames print it unchanged, while
// they add that phrase to other exceptions.
INPUT_ENDED::INPUT_ENDED( const std::string& aQuestion ) :
        std::runtime_error( "input ended before the question \"" + aQuestion
                            + "\" was answered; no file written" ),
        question( aQuestion )
{
}


bool ReadAnswer( const std::string& aPrompt, std::string& aLine, std::istream& aIn,
                 std::ostream& aOut )
{
    // A prompt has no line end, so without the flush it could stay in the buffer while the program
    // waits for input.
    aOut << aPrompt << std::flush;

    // A last line without a line end still counts; only a read that got
    // nothing at all means the input is over.
    return static_cast<bool>( std::getline( aIn, aLine ) );
}


// aValue changes only on success, so a caller keeps its earlier value after a failed parse.
bool ParseNumber( const std::string& aText, double& aValue )
{
    // A fresh stream per attempt, so no failure state carries over.
    std::istringstream in( aText );
    // A new stream takes the global C++ locale. The classic one keeps '.' as the decimal point and
    // allows no digit grouping.
    in.imbue( std::locale::classic() );
    double value = 0.0;
    in >> value;

    // Extraction fails on text without a number and on one beyond the range of double, such as
    // "1e999". The isfinite test keeps infinities and NaN from reaching the rules.
    if( in.fail() || !std::isfinite( value ) )
        return false;

    // "-0" is zero: no answer may turn into a "-0.000" in a file
    aValue = value + 0.0;
    return true;
}


// Traced for "* Width : ": the marker goes, the blanks after the colon go, one colon goes, and the
// second trim removes the blank before it, leaving "Width". A prompt shorter than the marker
// simply compares unequal.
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


std::string Quoted( const std::string& aText )
{
    std::string shown;

    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and count as control bytes. The limit is in bytes, so a 61-byte answer shows its
    // first 60 and then "...".
    for( char ch : aText.substr( 0, 60 ) )
        shown += static_cast<unsigned char>( ch ) < 0x20 || ch == 0x7f ? '?' : ch;

    if( aText.size() > 60 )
        shown += "...";

    return "'" + shown + "'";
}


// The accepted line is returned exactly as read, blanks included. The loop has two ways out,
// acceptance and the end of the input, so a caller that gets a return value has an accepted
// answer.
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

    // The returned line is not needed, because the lambda leaves the number in value. The && keeps
    // aAccept from seeing a line that did not parse, and since the loop stops at the first
    // acceptance, value then holds the accepted number.
    AskText(
            aPrompt,
            [&]( const std::string& aLine ) { return ParseNumber( aLine, value ) && aAccept( value ); },
            aIn, aOut );
    return value;
}


int TruncThou( double aThou )
{
    // The nudge grows with the value because rounding errors do. For 1004.9999999999999 it is
    // about 0.000000001, enough to reach 1005, while 1004.9999 still truncates to 1004. Below 1 in
    // magnitude it stays at 1e-12. It points away from zero, so negative values mirror positive
    // ones.
    const double nudge = std::max( 1.0, std::fabs( aThou ) ) * 1e-12;
    const double nudged = std::trunc( aThou + ( aThou < 0.0 ? -nudge : nudge ) );

    // the nudge must not carry a value that fits past the int range
    if( nudged >= -2147483648.0 && nudged <= 2147483647.0 )
        return static_cast<int>( nudged );

    // Reached when the nudge crosses the limit: 2147483647.9999 gets about 0.002 added and would
    // become 2147483648, so the plain value is truncated to 2147483647 instead. The cast is
    // defined only for values that pass FitsThou.
    return static_cast<int>( aThou );
}


bool FitsThou( double aThou )
{
    // The bounds lie one beyond the int limits and are exclusive, because truncation drops the
    // fraction: 2147483647.9 still gives 2147483647, and -2147483648.9 gives -2147483648. NaN
    // fails both comparisons.
    return aThou > -2147483649.0 && aThou < 2147483648.0;
}


std::string Format( const char* aFormat, ... )
{
    char    buf[256];
    va_list args;
    va_start( args, aFormat );
    // The result is the length the whole text needs, without the final NUL, even when the buffer
    // was too small. So 255 characters fit here, and 256 take the second pass below.
    const int n = std::vsnprintf( buf, sizeof( buf ), aFormat, args );
    va_end( args );

    // A formatting error gives an empty string, which a caller cannot tell from a format that
    // produced no text.
    if( n < 0 )
        return std::string();

    if( n < static_cast<int>( sizeof( buf ) ) )
        return std::string( buf, static_cast<size_t>( n ) );

    // "%.3f" of a huge number runs to hundreds of digits
    std::vector<char> big( static_cast<size_t>( n ) + 1 );
    // The first pass used up the argument list, so it has to be started again before the arguments
    // can be read a second time.
    va_start( args, aFormat );
    std::vsnprintf( big.data(), big.size(), aFormat, args );
    va_end( args );
    return std::string( big.data(), static_cast<size_t>( n ) );
}


bool WriteOutputFile( const std::string& aName, const std::string& aText, std::ostream& aErr )
{
    ATOMIC_FILE file( aName );

    // Each step runs only when the one before it succeeded, so Commit is not reached after a
    // failed Write.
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
    // Keeps the decimal point of printf-style output, and so of Format, a '.' whatever the user's
    // environment says.
    std::setlocale( LC_ALL, "C" );

    // Prompts to a closed pipe or past a file size limit must not kill the
    // dialogue half way; the output file's own write reports its failures.
    ATOMIC_FILE::IgnoreWriteSignals();

    if( aArgc < 2 )
    {
        for( size_t i = 0; i < aHelpLines; ++i )
            std::cout << aHelp[i];
    }

    // INPUT_ENDED is itself a std::exception, so its handler must stay first, or its message would
    // get "no file written" twice.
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
// ---------------------------------------------------------------------------
// Scriptable dialogues
// ---------------------------------------------------------------------------

namespace
{
// The rule sees finite numbers only. aValue is set even when the rule then refuses, so callers
// must look at the verdict before using it.
VERDICT checkNumber( const NUMBER_RULE& aRule, const std::string& aText, double& aValue )
{
    if( !ParseNumber( aText, aValue ) )
        return Refuse( "not a number" );

    return aRule( aValue );
}
} // namespace


TEXT_RULE ChoiceRule( std::initializer_list<const char*> aChoices )
{
    // The rule can outlive the call, but the array behind an initializer_list does not, so the
    // choices are copied into strings that the lambda owns.
    std::vector<std::string> choices( aChoices.begin(), aChoices.end() );

    return [choices]( const std::string& aText )
    {
        std::string list;

        for( const std::string& choice : choices )
        {
            if( aText == choice )
                return Accept();

            // The list for the refusal grows while the choices are compared. With "mm" and "in" a
            // wrong answer gets "must be one of mm, in (exactly)".
            list += ( list.empty() ? "" : ", " ) + choice;
        }

        return Refuse( "must be one of " + list + " (exactly)" );
    };
}


TEXT_RULE OutputNameRule( const std::string& aExtension )
{
    return [aExtension]( const std::string& aText )
    {
        // A std::string can hold a NUL, but c_str() users such as stat() would stop at it and see
        // a different, shorter name.
        if( aText.find( '\0' ) != std::string::npos )
            return Refuse( "a file name cannot hold a NUL byte" );

        if( aText.size() < 4 )
            return Refuse( "must be at least 4 characters long" );

        // The extension may stand anywhere in the name: with ".idf", "part.idf.txt" passes too.
        if( aText.find( aExtension ) == std::string::npos )
            return Refuse( "must contain " + aExtension );

        // Checked now, so that nobody answers every question for nothing.
        const std::string::size_type slash = aText.rfind( '/' );

        // A name without a slash lies in the current directory and needs no lookup.
        if( slash != std::string::npos )
        {
            // For "/a.idf" the slash is at 0 and the part before it would be empty, so the root is
            // named outright. "out/a.idf" gives "out".
            const std::string dir = slash == 0 ? std::string( "/" ) : aText.substr( 0, slash );
            struct stat       info;

            if( stat( dir.c_str(), &info ) != 0 )
                return Refuse( "directory '" + dir + "': " + std::strerror( errno ) );

            if( !S_ISDIR( info.st_mode ) )
                return Refuse( "'" + dir + "' is not a directory" );
        }

        return Accept();
    };
}


bool GIVEN_ANSWERS::Set( const std::string& aOption, const std::string& aValue )
{
    // emplace leaves an existing entry alone, so when an option is repeated the first value stays
    // and the result is false.
    return m_values.emplace( aOption, VALUE{ aValue, false } ).second;
}


// The pointer leads into the map, so it is good only as long as this object and its entry exist.
// Marking the value here is what lets CheckEveryOptionUsed find the options that no question asked
// for.
const std::string* GIVEN_ANSWERS::Take( const std::string& aOption )
{
    auto found = m_values.find( aOption );

    if( found == m_values.end() )
        return nullptr;

    found->second.used = true;
    return &found->second.text;
}


// For checks made ahead of the questions: since nothing is marked, an option that was only looked
// at still counts as unused.
const std::string* GIVEN_ANSWERS::Find( const std::string& aOption ) const
{
    auto found = m_values.find( aOption );
    return found == m_values.end() ? nullptr : &found->second.text;
}


std::vector<std::string> GIVEN_ANSWERS::Unused() const
{
    std::vector<std::string> names;

    for( const auto& [name, value] : m_values )
    {
        if( !value.used )
            names.push_back( name );
    }

    return names;
}


// The streams are held by reference and must outlive the dialogue; the given answers become its
// own.
DIALOGUE::DIALOGUE( std::istream& aIn, std::ostream& aOut, std::ostream& aErr,
                    GIVEN_ANSWERS aGiven ) :
        m_in( aIn ),
        m_out( aOut ),
        m_err( aErr ),
        m_given( std::move( aGiven ) )
{
}


// Defined here rather than in the header because its only uses, with double and std::string, are
// in this file.
template <typename T>
T DIALOGUE::ask( const std::string& aPrompt,
                 const std::function<VERDICT( const std::string&, T& )>& aCheck )
{
    T value{};
    // Set before the first prompt goes out, so it also holds when the question ends in an
    // exception. RunDialogueProgram uses it to decide whether a prompt's line still has to be
    // ended.
    m_prompted = true;

    AskText(
            aPrompt,
            [&]( const std::string& aLine )
            {
                // aCheck may store a refused answer in value. That does no harm, because the next
                // line overwrites it and the loop returns only after an accepted one.
                const VERDICT verdict = aCheck( aLine, value );

                if( verdict.Accepted() )
                    return true;

                // Printed as it stands, so a warning has to bring its own line end.
                if( verdict.warning )
                    m_out << verdict.warning;

                m_err << RefusalLine( aLine, aPrompt, verdict.reason );
                return false;
            },
            m_in, m_out );
    return value;
}


double DIALOGUE::Number( const char* aOption, const std::string& aPrompt,
                         const NUMBER_RULE& aRule )
{
    // A refused option ends the run instead of falling back to the prompt, so a script gets an
    // error such as "--width 'abc' refused: not a number" rather than a question it does not
    // expect.
    if( const std::string* given = m_given.Take( aOption ) )
    {
        double        value = 0.0;
        const VERDICT verdict = checkNumber( aRule, *given, value );

        if( !verdict.Accepted() )
            throw USAGE_ERROR( std::string( "--" ) + aOption + " " + Quoted( *given )
                               + " refused: " + verdict.reason );

        return value;
    }

    return ask<double>( aPrompt,
                        [&aRule]( const std::string& aLine, double& aValue )
                        {
                            return checkNumber( aRule, aLine, aValue );
                        } );
}


std::string DIALOGUE::Text( const char* aOption, const std::string& aPrompt,
                            const TEXT_RULE& aRule )
{
    if( const std::string* given = m_given.Take( aOption ) )
    {
        const VERDICT verdict = aRule( *given );

        if( !verdict.Accepted() )
            throw USAGE_ERROR( std::string( "--" ) + aOption + " " + Quoted( *given )
                               + " refused: " + verdict.reason );

        return *given;
    }

    return ask<std::string>( aPrompt,
                             [&aRule]( const std::string& aLine, std::string& aValue )
                             {
                                 // The line is stored before the rule runs, because ask() returns
                                 // what was stored and a TEXT_RULE only judges.
                                 aValue = aLine;
                                 return aRule( aLine );
                             } );
}


std::string DIALOGUE::Choice( const char* aOption, const std::string& aPrompt,
                              std::initializer_list<const char*> aChoices )
{
    return Text( aOption, aPrompt, ChoiceRule( aChoices ) );
}


// Meaningful only after the dialogue is finished, since until then a question may still take its
// option. The first unused name found in aOptions is reported; a name that is not in the list
// passes without a word.
void DIALOGUE::CheckEveryOptionUsed( const std::vector<OPTION>& aOptions ) const
{
    for( const std::string& name : m_given.Unused() )
    {
        for( const OPTION& option : aOptions )
        {
            if( name == option.name )
            {
                throw USAGE_ERROR( "--" + name + " does not apply here"
                                   + ( option.askedWhen ? std::string( ": it is asked only " )
                                                                  + option.askedWhen
                                                        : std::string() ) );
            }
        }
    }
}


// Uses Find throughout, so the options stay unused until ChooseDestination really takes them. The
// conflict is tested first, so two destinations are reported as such even when the file name is
// bad as well.
void CheckDestination( const DIALOGUE& aDialogue, const std::string& aExtension )
{
    const GIVEN_ANSWERS& given = aDialogue.Given();
    const std::string*   output = given.Find( "output" );

    if( output && given.Find( "append" ) )
        throw USAGE_ERROR( DESTINATION_CONFLICT );

    if( output )
    {
        const VERDICT verdict = OutputNameRule( aExtension )( *output );

        if( !verdict.Accepted() )
            throw USAGE_ERROR( "--output " + Quoted( *output ) + " refused: " + verdict.reason );
    }
}


void ChooseDestination( DIALOGUE& aDialogue, OUTPUT_FILE& aFile, const std::string& aPrompt,
                        const std::string& aExtension )
{
    // With a library given, the function returns before Text, so no file name is asked for. The
    // library's name is passed on without a check here. In both cases the outline's text is left
    // for the caller to fill in.
    if( const std::string* library = aDialogue.Given().Take( "append" ) )
    {
        aFile.name = *library;
        aFile.destination = OUTPUT_FILE::DESTINATION::LIBRARY;
        return;
    }

    aFile.name = aDialogue.Text( "output", aPrompt, OutputNameRule( aExtension ) );
    aFile.destination = OUTPUT_FILE::DESTINATION::OUTLINE_FILE;
}


// Order counts: the first refusal supplies both reason and warning, and later rules are not run,
// so they may rely on what earlier ones ensured. An empty list accepts every value.
NUMBER_RULE AllOf( std::vector<NUMBER_RULE> aRules )
{
    return [rules = std::move( aRules )]( double aValue )
    {
        for( const NUMBER_RULE& rule : rules )
        {
            VERDICT verdict = rule( aValue );

            if( !verdict.Accepted() )
                return verdict;
        }

        return Accept();
    };
}


// Both texts are kept as pointers and must live as long as the rule, as string literals do.
// aReason must not be empty, because a verdict with an empty reason counts as accepted.
NUMBER_RULE RefuseWhen( std::function<bool( double )> aBreaks, const char* aReason,
                        const char* aWarning )
{
    return [breaks = std::move( aBreaks ), aReason, aWarning]( double aValue )
    {
        return breaks( aValue ) ? Refuse( aReason, aWarning ) : Accept();
    };
}


std::vector<OPTION> GeneratorOptions( std::vector<OPTION> aQuestions )
{
    aQuestions.push_back( { "output", "FILE", "the outline file to write; its name contains .idf",
                            "without --append" } );
    aQuestions.push_back( { "append", "LIBRARY",
                            "add the outline as a section to this existing library file (.emp) "
                            "instead" } );
    return aQuestions;
}


OUTPUT_FILE MakeOutline( const GENERATOR& aGenerator, std::istream& aIn, std::ostream& aOut )
{
    // Starts with no given answers, so each question goes to aIn.
    DIALOGUE dialogue( aIn, aOut, std::cerr );
    return aGenerator.makeOutline( dialogue );
}


std::string HelpText( const PROGRAM_INFO& aProgram )
{
    std::string text;

    for( size_t i = 0; i < aProgram.helpLines; ++i )
        text += aProgram.help[i];

    // A usage line, which also gives the manual page its synopsis.
    text += std::string( "Usage: " ) + aProgram.name + " [OPTION]...\n\nOptions:\n";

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
        std::string  line = "  " + left;
        // "  --append LIBRARY" is 18 characters and gets 8 blanks to reach column 26. A left part
        // that fills the column or runs past it stays alone on its line, and its help text starts
        // on the next.
        line += line.size() < indent ? std::string( indent - line.size(), ' ' )
                                     : "\n" + std::string( indent, ' ' );

        std::istringstream words( help );
        size_t             width = indent;
        bool               first = true;

        for( std::string word; words >> word; )
        {
            // The 1 is the blank before the word: at width 70 a word of 8 letters just fits in 79,
            // one of 9 wraps. A word that comes first on a line is not wrapped, so an overlong one
            // runs past the margin instead of leaving an empty line.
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
            "answered so are asked. A refused answer typed in the dialogue is asked again\n"
            "after one line on standard error saying why.\n"
            "\n"
            "Exit status:\n"
            "  0  the outline was written\n"
            "  1  it was not: the input ended first, or the file could not be written\n"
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
    // Values from 256 up cannot collide with a character that getopt_long returns, such as 'h',
    // ':' or '?'. Adding the index to FIRST_OPTION lets the result lead straight back to the entry
    // in aProgram.options.
    enum
    {
        HELP = 'h',
        VERSION = 256,
        FIRST_OPTION = 257
    };

    std::vector<option> table;

    for( size_t i = 0; i < aProgram.options.size(); ++i )
        table.push_back( { aProgram.options[i].name, required_argument, nullptr,
                           FIRST_OPTION + static_cast<int>( i ) } );

    table.push_back( { "help", no_argument, nullptr, HELP } );
    table.push_back( { "version", no_argument, nullptr, VERSION } );
    // getopt_long finds the end of the table by this zero entry.
    table.push_back( { nullptr, 0, nullptr, 0 } );

    auto usage = [&]( const std::string& aFault )
    {
        std::cerr << aProgram.name << ": " << aFault << "\n"
                  << "Try '" << aProgram.name << " --help' for the options.\n";
        return std::optional<int>( EXIT_USAGE );
    };

    // Arguments that are no options are left alone: any argument has always
    // only meant "no help text".
    opterr = 0;
    // In glibc, 0 restarts the scan completely, so a second call in the same process does not go
    // on from where the first stopped.
    optind = 0;

    // The leading ':' makes a missing value come back as ':' rather than '?', so the two faults
    // get different messages. The scan stops at the first fault, --help or --version, and later
    // arguments are not looked at.
    for( int got; ( got = getopt_long( aArgc, aArgv, ":h", table.data(), nullptr ) ) != -1; )
    {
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
            return usage( "option '" + arg + "' needs a value" );

        // For a known long option given an unwanted value, as in "--help=x", optopt holds that
        // option's code.
        if( got == '?' && ( optopt == HELP || optopt == VERSION ) )
            return usage( "option '" + arg + "' takes no value" );

        if( got == '?' )
        {
            // optopt names an unknown short option, which may be one letter in a group such as
            // "-xyz". For an unknown long option it is 0, and the whole argument is shown.
            return usage( "unknown option '"
                          + ( optopt ? std::string( "-" ) + static_cast<char>( optopt ) : arg )
                          + "'" );
        }

        const OPTION& opt = aProgram.options[static_cast<size_t>( got - FIRST_OPTION )];

        // Stored under the table's name, so an unambiguous abbreviation and the full spelling
        // count as the same option. Values are not judged here; the question's rule does that when
        // it takes them.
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

    // Tests whether a status is present, not its value: --help and --version give EXIT_OK, which
    // is 0 and must still end the run.
    if( const std::optional<int> status = readCommandLine( aProgram, aArgc, aArgv, given ) )
        return *status;

    if( aArgc < 2 )
    {
        for( size_t i = 0; i < aProgram.helpLines; ++i )
            std::cout << aProgram.help[i];
    }

    // Declared outside the try block so that the USAGE_ERROR handler can still ask whether
    // anything was prompted.
    DIALOGUE dialogue( std::cin, std::cout, std::cerr, std::move( given ) );

    try
    {
        return aRun( dialogue );
    }
    catch( const USAGE_ERROR& e )
    {
        // This error can come before any question, for instance from CheckDestination, and then
        // there is no prompt line to end.
        if( dialogue.Prompted() )
            std::cout << std::endl;

        std::cerr << aProgram.name << ": " << e.what() << "\n";
        return EXIT_USAGE;
    }
    catch( const INPUT_ENDED& e )
    {
        std::cout << std::endl;
        std::cerr << aProgram.name << ": " << e.what() << "\n";
    }
    catch( const std::exception& e )
    {
        std::cout << std::endl;
        std::cerr << aProgram.name << ": " << e.what() << "; no file written\n";
    }

    return EXIT_FAILED;
}


int RunGenerator( const GENERATOR& aGenerator, int aArgc, char** aArgv,
                  int ( *aWrite )( const OUTPUT_FILE& aFile ) )
{
    return RunDialogueProgram( aGenerator.program, aArgc, aArgv,
                               [&]( DIALOGUE& aDialogue )
                               {
                                   const OUTPUT_FILE file = aGenerator.makeOutline( aDialogue );
                                   // Must stand between the two: before makeOutline returns, it is
                                   // not known which questions come up, and after aWrite a refusal
                                   // would come too late to keep the file from being written.
                                   aDialogue.CheckEveryOptionUsed( aGenerator.program.options );
                                   return aWrite( file );
                               } );
}
} // namespace CONSOLE_DIALOG
