/*
 * The number cases the tests share: how the writers write a number (the fast
 * fixed-point text) and how the readers read one (formatted extraction in the
 * classic locale, the rule of every numeric field and every dialogue answer).
 * A test adds only the cases that check something of its own.
 */
#ifndef NUMBER_CASES_H
#define NUMBER_CASES_H

#include <locale>
#include <sstream>
#include <string>

namespace number_cases
{
/// A value, the decimals asked for, and the text every writer gives it.
struct FORMAT_CASE
{
    double      value;
    int         decimals;
    const char* text;
};

/// Decimals of 4 and more: what the formatter gives and what a writer asked for them writes.
inline constexpr FORMAT_CASE FORMAT_CASES[] = {
    { 12.5, 5, "12.5" },
    { 3.0, 5, "3." },
    { 0.0, 5, "0." },
    { 0.000001, 5, "0." },
    { -0.000001, 5, "-0." },
    { -0.0, 4, "-0." },
    { 2.123456, 5, "2.12346" },
    { -1234.5, 5, "-1234.5" },
    { 100.0, 4, "100." },
    { 0.123456789, 8, "0.12345679" },
    { 0.03125, 4, "0.0312" },   // an exact tie: to the even digit
    { 0.09375, 4, "0.0938" },   // and upwards to the even one
    { 1151.99999, 4, "1152." }, // carries into the integer part
    { -1e-300, 6, "-0." },
    { 1e15, 5, "1000000000000000." },
    { 1e20, 4, "100000000000000000000." },
    { 5e-324, 22, "0." },
};

/// A field's text, whether the reading rule takes it, and the number it gives.
struct READ_CASE
{
    const char* text;
    bool        read;
    double      value;
};

/// Outcomes of the rule spelt out: the leading number is taken, the rest ignored.
inline constexpr READ_CASE READ_CASES[] = {
    { "5", true, 5.0 },
    { "1.6mm", true, 1.6 },
    { "  \t-0.25 mm", true, -0.25 },
    { "1e3x", true, 1000.0 },
    { "+2.5e1mm", true, 25.0 },
    { "1,5", true, 1.0 },
    { "+.5", true, 0.5 },
    { "0x10", true, 0.0 },
    { "", false, 0.0 },
    { "   ", false, 0.0 },
    { "abc", false, 0.0 },
    { "x1", false, 0.0 },
    { "-", false, 0.0 },
    { "1e", false, 0.0 },
    { "inf", false, 0.0 },
    { "nan", false, 0.0 },
    { "1e400", false, 0.0 }, // out of range is no number
    { "1e999", false, 0.0 },
};

/// Fields of every shape, for comparing a reader with the rule itself (Extracted).
inline constexpr const char* FIELDS[] = {
    "0x10", "1e400", "-1e400", "1e-400", "4e-320", "nan", "NaN", "inf", "-inf", "infinity",
    "-0", "+0", "+5", "+-5", "-+5", "--5", "++5", "+", "-", ".", "+.", "-.5", ".5", "5.",
    "1e", "1e+", "1E-", "1e5", "1E+05x", "1.5e3.2", "1.2.3", "1,5", " 7", "\t-7", "7 ",
    "", "e5", ".e5", "0.0000001", "123456789012345678901234567890", "2147483647",
    "2147483648", "-2147483648", "-2147483649", "00012", "12abc", "1f", "0b1", "٣",
    "\xA0" "5", "9999999999999999999999", "1e308", "1.7976931348623157e308",
    "1.7976931348623159e308", "5", "  \t-0.25 mm", "1e3x", "   ", "abc", "x1", "1e999",
};

/// The rule: formatted extraction in the classic locale. aValue is left alone when it fails.
template <typename T>
bool Extracted( const std::string& aField, T& aValue )
{
    std::istringstream in( aField );
    in.imbue( std::locale::classic() );
    T value;
    in >> value;

    if( in.fail() )
        return false;

    aValue = value;
    return true;
}
} // namespace number_cases

#endif // NUMBER_CASES_H
