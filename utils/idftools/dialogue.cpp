/*
 * Gets each answer from a command line option or, failing that, from a prompt, and judges both by
 * the same rule. The rules are function objects that return a VERDICT; the factories here build
 * them and DIALOGUE applies them. Number and Text try the option first: a refused option throws,
 * while a refused typed line makes ask repeat the question. CheckGivenAnswers belongs before the
 * questions and only looks at the options; CheckEveryOptionUsed belongs after them, as it relies
 * on the marks that Take has left.
 */
#include "dialogue.h"

#include "dialog_io.h"
#include "dialog_units.h"
#include "text_format.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace CONSOLE_DIALOG
{
namespace
{
VERDICT checkNumber( const NUMBER_RULE& aRule, const std::string& aText, double& aValue )
{
    // aValue is already set when the rule refuses the number, so callers use it only after an
    // accepted verdict.
    if( !ParseNumber( aText, aValue ) )
        return Refuse( "not a number" );

    return aRule( aValue );
}
} // namespace


NUMBER_RULE AllOf( std::vector<NUMBER_RULE> aRules )
{
    // The first refusal wins, so the order of the rules decides which reason is shown, and a later
    // rule sees only values the earlier ones accepted. An empty list accepts every number.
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


NUMBER_RULE RefuseWhen( std::function<bool( double )> aBreaks, const char* aReason,
                        const char* aWarning )
{
    // Both texts are kept as pointers and must outlive the rule, as string literals do.
    return [breaks = std::move( aBreaks ), aReason, aWarning]( double aValue )
    {
        return breaks( aValue ) ? Refuse( aReason, aWarning ) : Accept();
    };
}


TEXT_RULE NumberText( NUMBER_RULE aRule )
{
    return [rule = std::move( aRule )]( const std::string& aText )
    {
        // Only the verdict is wanted here; the number is dropped, and DIALOGUE::Number parses the
        // text again when it needs the value.
        double value = 0.0;
        return checkNumber( rule, aText, value );
    };
}


TEXT_RULE ChoiceRule( std::initializer_list<const char*> aChoices )
{
    // Copied into strings because the array behind an initializer_list may be gone by the time the
    // rule runs.
    std::vector<std::string> choices( aChoices.begin(), aChoices.end() );

    return [choices]( const std::string& aText )
    {
        // Grows while the search goes on and is used only when nothing matched, by which time it
        // holds each choice.
        std::string list;

        for( const std::string& choice : choices )
        {
            if( aText == choice )
                return Accept();

            list += ( list.empty() ? "" : ", " ) + choice;
        }

        return Refuse( "must be one of " + list + " (exactly)" );
    };
}


TEXT_RULE UnitsRule()
{
    return []( const std::string& aText )
    {
        // Tests whether there is a unit at all, not which one: "mm" gives an optional holding
        // false, and that is accepted.
        return InchUnit( aText ) ? Accept() : Refuse( "must be mm or in (in any letter case)" );
    };
}


TEXT_RULE OutputNameRule( const std::string& aExtension )
{
    return [aExtension]( const std::string& aText )
    {
        // Tested first: the C file functions end a path at the NUL and would look at a shorter
        // name.
        if( aText.find( '\0' ) != std::string::npos )
            return Refuse( "a file name cannot hold a NUL byte" );

        if( aText.size() < 4 )
            return Refuse( "must be at least 4 characters long" );

        // The extension may stand anywhere in the text, so "part.idf.txt" passes as well.
        if( aText.find( aExtension ) == std::string::npos )
            return Refuse( "must contain " + aExtension );

        // Checked now, so that nobody answers every question for nothing.
        const std::string::size_type slash = aText.rfind( '/' );

        // A name without a slash lies in the current directory, and there is nothing to look up.
        if( slash != std::string::npos )
        {
            // "out/a.idf" gives "out"; for "/a.idf" the part before the slash is empty, so the
            // root is named outright.
            const std::string dir = slash == 0 ? std::string( "/" ) : aText.substr( 0, slash );
            struct stat       info;

            if( stat( dir.c_str(), &info ) != 0 )
                return Refuse( "directory '" + ShownName( dir ) + "': " + std::strerror( errno ) );

            if( !S_ISDIR( info.st_mode ) )
                return Refuse( "'" + ShownName( dir ) + "' is not a directory" );
        }

        return Accept();
    };
}


TEXT_RULE NameRule( const char* aWhat )
{
    return [aWhat]( const std::string& aText )
    {
        if( aText.empty() )
            return Refuse( std::string( "a " ) + aWhat + " may not be empty" );

        if( aText.find( '"' ) != std::string::npos )
            return Refuse( std::string( "a " ) + aWhat + " may not contain quotation marks" );

        for( const char ch : aText )
        {
            // Where char is signed, bytes from 0x80 up are negative; without the cast each of them
            // would count as a control character and UTF-8 names would be refused.
            if( static_cast<unsigned char>( ch ) < 0x20 || ch == 0x7f )
                return Refuse( std::string( "a " ) + aWhat + " may not contain control characters" );
        }

        return Accept();
    };
}


bool GIVEN_ANSWERS::Set( const std::string& aOption, const std::string& aValue )
{
    // emplace leaves an existing entry alone, so a second value is dropped and reported by the
    // false result.
    return m_values.emplace( aOption, VALUE{ aValue, false } ).second;
}


const std::string* GIVEN_ANSWERS::Take( const std::string& aOption )
{
    auto found = m_values.find( aOption );

    if( found == m_values.end() )
        return nullptr;

    // Marks the option as used even if its value is refused afterwards. The pointer returned leads
    // into m_values and is good only as long as the entry is.
    found->second.used = true;
    return &found->second.text;
}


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


USAGE_ERROR RefusedOption( const std::string& aOption, const std::string& aValue,
                           const std::string& aReason )
{
    return USAGE_ERROR( "--" + aOption + " " + Quoted( aValue ) + " refused: " + aReason );
}


DIALOGUE::DIALOGUE( std::istream& aIn, std::ostream& aOut, std::ostream& aErr,
                    GIVEN_ANSWERS aGiven ) :
        m_in( aIn ),
        m_out( aOut ),
        m_err( aErr ),
        m_given( std::move( aGiven ) )
{
}


// Asks through AskText, which repeats while the check returns false. Each attempt may overwrite
// value; the accepted one comes last and is what is returned. m_prompted is set before the prompt,
// so it holds even when the input ends without an answer.
template <typename T>
T DIALOGUE::ask( const std::string& aPrompt,
                 const std::function<VERDICT( const std::string&, T& )>& aCheck )
{
    T value{};
    m_prompted = true;

    AskText(
            aPrompt,
            [&]( const std::string& aLine )
            {
                const VERDICT verdict = aCheck( aLine, value );

                if( verdict.Accepted() )
                    return true;

                // one message per refusal: the dialogue's own warning says it already
                if( verdict.warning )
                    m_out << verdict.warning;
                else
                    m_err << RefusalLine( aLine, aPrompt, verdict.reason );

                return false;
            },
            m_in, m_out );
    return value;
}


double DIALOGUE::Number( const char* aOption, const std::string& aPrompt,
                         const NUMBER_RULE& aRule )
{
    // An option's value is not corrected by asking: a refusal throws, as there may be nobody at
    // the console to answer.
    if( const std::string* given = m_given.Take( aOption ) )
    {
        double        value = 0.0;
        const VERDICT verdict = checkNumber( aRule, *given, value );

        if( !verdict.Accepted() )
            throw RefusedOption( aOption, *given, verdict.reason );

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
            throw RefusedOption( aOption, *given, verdict.reason );

        return *given;
    }

    return ask<std::string>( aPrompt,
                             [&aRule]( const std::string& aLine, std::string& aValue )
                             {
                                 // Stored before the verdict is known; a refused line is replaced
                                 // by the next one.
                                 aValue = aLine;
                                 return aRule( aLine );
                             } );
}


std::string DIALOGUE::Choice( const char* aOption, const std::string& aPrompt,
                              std::initializer_list<const char*> aChoices )
{
    return Text( aOption, aPrompt, ChoiceRule( aChoices ) );
}


bool DIALOGUE::Inch( const char* aOption, const std::string& aPrompt )
{
    // UnitsRule accepts only what InchUnit recognises, so there is a unit by now and the fallback
    // is not reached.
    return InchUnit( Text( aOption, aPrompt, UnitsRule() ) ).value_or( false );
}


void DIALOGUE::CheckGivenAnswers( const std::vector<OPTION>& aOptions ) const
{
    for( const OPTION& option : aOptions )
    {
        // Find leaves the option unmarked, so checking it here does not hide it from
        // CheckEveryOptionUsed.
        const std::string* given = m_given.Find( option.name );

        if( !given || !option.check )
            continue;

        const VERDICT verdict = option.check( *given );

        if( !verdict.Accepted() )
            throw RefusedOption( option.name, *given, verdict.reason );
    }
}


void DIALOGUE::CheckEveryOptionUsed( const std::vector<OPTION>& aOptions ) const
{
    // Stops at the first unused option that aOptions lists. With an askedWhen of "without
    // --append" the message ends in ": it is asked only without --append"; with none it ends after
    // "here".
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
} // namespace CONSOLE_DIALOG
