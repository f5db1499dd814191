/*
 * Matches unit answers without regard to ASCII letter case and truncates thousandths of an inch to
 * int, with FitsThou telling beforehand whether that is possible.
 */
#include "dialog_units.h"

#include <algorithm>
#include <cmath>

namespace CONSOLE_DIALOG
{
std::optional<bool> InchUnit( const std::string& aAnswer )
{
    std::string lower = aAnswer;
    std::transform( lower.begin(), lower.end(), lower.begin(),
                    []( unsigned char aCh ) { return aCh >= 'A' && aCh <= 'Z' ? aCh + 32 : aCh; } );

    if( lower == "in" )
        return true;

    if( lower == "mm" )
        return false;

    return std::nullopt;
}


int TruncThou( double aThou )
{
    // Grows with the value but is at least 1e-12: 1004.9999999999999 gains about 1e-9, passes 1005
    // and truncates to 1005, while 1004.5 still gives 1004.
    const double nudge = std::max( 1.0, std::fabs( aThou ) ) * 1e-12;
    const double nudged = std::trunc( aThou + ( aThou < 0.0 ? -nudge : nudge ) );

    // the nudge must not carry a value that fits past the int range
    if( nudged >= -2147483648.0 && nudged <= 2147483647.0 )
        return static_cast<int>( nudged );

    return static_cast<int>( aThou );
}


bool FitsThou( double aThou )
{
    // Open bounds, since 2147483647.9 still truncates to 2147483647.
    return aThou > -2147483649.0 && aThou < 2147483648.0;
}
} // namespace CONSOLE_DIALOG
