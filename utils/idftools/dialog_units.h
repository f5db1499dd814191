/*
 * Units of the dialogue programs: the unit answer (mm or in) and the
 * arithmetic of inch files, which hold every length as a whole number of
 * thousandths of an inch.
 */
#ifndef DIALOG_UNITS_H
#define DIALOG_UNITS_H

#include <optional>
#include <string>

namespace CONSOLE_DIALOG
{
/// The unit a units answer names: true for inches ("in"), false for
/// millimetres ("mm"), in any letter case; none for anything else.
std::optional<bool> InchUnit( const std::string& aAnswer );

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
} // namespace CONSOLE_DIALOG

#endif // DIALOG_UNITS_H
