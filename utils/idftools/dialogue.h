/*
 * Dialogues that can be scripted: every answer may also come from an
 * option. The answers' rules, the values given on the command line and the
 * dialogue that takes them or asks on the console.
 */
#ifndef DIALOGUE_H
#define DIALOGUE_H

#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace CONSOLE_DIALOG
{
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

/// A number rule as a rule of the answer's text: it must be a number, then meet aRule.
TEXT_RULE NumberText( NUMBER_RULE aRule );

/// The rule of a choice: the answer must be one of aChoices, exactly.
TEXT_RULE ChoiceRule( std::initializer_list<const char*> aChoices );

/// The rule of a units answer: mm or in, in any letter case (see InchUnit).
TEXT_RULE UnitsRule();

/**
 * The rule of an output file name: at least 4 characters, containing
 * aExtension, no NUL byte, and naming a file in a directory that exists.
 */
TEXT_RULE OutputNameRule( const std::string& aExtension );

/**
 * The rule of a geometry or part name (aWhat) in an outline's header record,
 * where it is written in quotation marks: not empty, no quotation mark (the
 * reader would end the name there) and no control byte (a line end would
 * end the record).
 */
TEXT_RULE NameRule( const char* aWhat );

/// One option of a dialogue program: the answer to one question, or a setting of the run.
struct OPTION
{
    const char* name;                ///< the long option: "width" for --width
    const char* value;               ///< the value as the help shows it: "LENGTH", "mm|in"
    const char* help;                ///< what it sets, in plain words
    const char* askedWhen = nullptr; ///< for a question asked only in some cases: which
    /// What a given value must meet whatever the other answers are, checked
    /// before the first question; rules between answers wait for their question.
    TEXT_RULE check = nullptr;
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

/// The refusal of an option's value: "--NAME 'VALUE' refused: REASON".
USAGE_ERROR RefusedOption( const std::string& aOption, const std::string& aValue,
                           const std::string& aReason );

/**
 * A dialogue whose questions take their answers from the command line where
 * one was given, checked by the question's rule (a refused one is a
 * USAGE_ERROR), and ask on the console otherwise, as the plain Ask functions
 * do. A refused console answer gets one message, then the question comes
 * again: the rule's warning on the output where it has one, else one line
 * saying why on aErr.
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

    /// The units question: true for inches. Any letter case is taken.
    bool Inch( const char* aOption, const std::string& aPrompt );

    GIVEN_ANSWERS&       Given() { return m_given; }
    const GIVEN_ANSWERS& Given() const { return m_given; }

    /// True once a question was asked on the console.
    bool Prompted() const { return m_prompted; }

    /// Throws USAGE_ERROR for the first given option of aOptions whose value
    /// its check refuses, in the order of aOptions.
    void CheckGivenAnswers( const std::vector<OPTION>& aOptions ) const;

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
} // namespace CONSOLE_DIALOG

#endif // DIALOGUE_H
