/*
 * tubegen: asks for the dimensions of a cylindrical component body and
 * makes its IDF component outline (one .ELECTRICAL section).
 *
 * The cylinder lies on the board (horizontal, axial or radial wires) or
 * stands on it (vertical, radial wires or one axial wire on either side).
 */

#include "tubegen.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

#include "idf_outlines.h"

using CONSOLE_DIALOG::Format;

namespace
{
constexpr double PI = 3.14159265358979323846;

struct TUBE
{
    bool        inch = false;
    bool        horizontal = false;
    bool        axial = false;
    double      diameter = 0.0;
    double      length = 0.0;
    double      offset = 0.0;     // gap between board and body
    double      wire = 0.0;
    double      pitch = 0.0;
    double      lead = 0.0;       // horizontal radial only
    bool        leftSide = false; // vertical axial only
    std::string fileName;

    // A length in the unit of the file: thousandths of an inch or millimetres.
    double Out( double aValue ) const { return inch ? aValue * 1000.0 : aValue; }

    // An inch file holds every number as an int of thousandths; a value
    // outside the int range (or a sum running off to infinity) cannot be
    // written, so the answer that makes it is refused.
    bool Writable( double aOutValue ) const
    {
        if( inch )
            return aOutValue > -2147483649.0 && aOutValue < 2147483648.0;

        return std::isfinite( aOutValue );
    }

    // The section height: what stands above the board, plus the gap under it.
    double Height( double aOffset ) const
    {
        return ( horizontal ? Out( diameter ) : Out( length ) ) + Out( aOffset );
    }
};


// The conversion truncates toward zero; callers only pass values that fit.
using CONSOLE_DIALOG::TruncThou;


using CONSOLE_DIALOG::Accept;
using CONSOLE_DIALOG::Refuse;
using CONSOLE_DIALOG::VERDICT;


VERDICT positive( double aValue )
{
    return aValue > 0.0 ? Accept() : Refuse( "must be more than 0" );
}


void askTube( TUBE& aTube, CONSOLE_DIALOG::DIALOGUE& aDialogue )
{
    aTube.inch = aDialogue.Choice( "units", "* Units (mm,in): ", { "mm", "in" } ) == "in";

    std::string answer =
            aDialogue.Choice( "orientation", "* Orientation (H,V): ", { "H", "h", "V", "v" } );
    aTube.horizontal = answer == "H" || answer == "h";

    answer = aDialogue.Choice( "leads", "* Axial or Radial (X,R): ", { "x", "X", "r", "R" } );
    aTube.axial = answer == "x" || answer == "X";

    const char* const TOO_LARGE = "too large for the file";

    // Every length answer must also fit the file; the other rules come first.
    auto writable = [&aTube, TOO_LARGE]( const VERDICT& aVerdict, double aValue )
    {
        if( !aVerdict.Accepted() || aTube.Writable( aTube.Out( aValue ) ) )
            return aVerdict;

        return Refuse( TOO_LARGE );
    };

    aTube.diameter = aDialogue.Number( "diameter", "* Diameter: ",
                                       [&]( double aValue )
                                       {
                                           return writable( positive( aValue ), aValue );
                                       } );

    aTube.length = aDialogue.Number( "length", "* Length: ",
                                     [&]( double aValue )
                                     {
                                         return writable( positive( aValue ), aValue );
                                     } );

    aTube.offset = aDialogue.Number(
            "offset", "* Board offset: ",
            [&]( double aValue )
            {
                if( aValue < 0.0 )
                    return Refuse( "must not be negative" );

                if( !aTube.Writable( aTube.Height( aValue ) ) )
                    return Refuse( "the height with this offset is too large for the file" );

                return writable( Accept(), aValue );
            } );

    // A vertical body with radial wires shows no wire in its top view.
    if( aTube.horizontal || aTube.axial )
    {
        aTube.wire = aDialogue.Number(
                "wire", "* Wire diameter: ",
                [&]( double aValue )
                {
                    if( aValue <= 0.0 )
                        return positive( aValue );

                    if( aValue >= aTube.diameter )
                    {
                        return Refuse( "must be less than the diameter",
                                       "* WARNING: wire diameter must be < cylinder diameter\n" );
                    }

                    return writable( Accept(), aValue );
                } );
    }

    if( aTube.horizontal && aTube.axial )
    {
        aTube.pitch = aDialogue.Number(
                "pitch", "* Axial pitch: ",
                [&]( double aValue )
                {
                    if( aValue <= 0.0 )
                        return positive( aValue );

                    if( aTube.length >= aValue - aTube.wire )
                    {
                        return Refuse( "must be more than length + wire diameter",
                                       "* WARNING: Axial pitch must be > length + wireDia\n" );
                    }

                    return writable( Accept(), aValue );
                } );
    }
    else if( aTube.horizontal )
    {
        aTube.pitch = aDialogue.Number(
                "pitch", "* Radial pitch: ",
                [&]( double aValue )
                {
                    if( aValue <= 0.0 )
                        return positive( aValue );

                    if( aTube.diameter <= aValue + aTube.wire )
                    {
                        return Refuse( "must be less than diameter - wire diameter",
                                       "* WARNING: Radial pitch must be < dia - wireDia\n" );
                    }

                    if( aTube.wire >= aValue )
                    {
                        return Refuse( "must be more than the wire diameter",
                                       "* WARNING: Radial pitch must be > wireDia\n" );
                    }

                    return writable( Accept(), aValue );
                } );

        aTube.lead = aDialogue.Number(
                "lead-length", "* Lead length: ",
                [&]( double aValue )
                {
                    if( aValue <= 0.0 )
                        return positive( aValue );

                    if( aTube.wire > aValue )
                    {
                        return Refuse( "must be at least the wire diameter",
                                       "* WARNING: lead length must be >= wireDia\n" );
                    }

                    // The body's far edge lies at length + lead.
                    if( !aTube.Writable( aTube.Out( aTube.length ) + aTube.Out( aValue ) ) )
                        return Refuse( "length + lead length is too large for the file" );

                    return writable( Accept(), aValue );
                } );
    }
    else if( aTube.axial )
    {
        aTube.pitch = aDialogue.Number(
                "pitch", "* Pitch: ",
                [&]( double aValue )
                {
                    if( aValue <= 0.0 )
                        return positive( aValue );

                    if( aTube.diameter * 0.5 >= aValue - aTube.wire )
                    {
                        return Refuse( "must be more than diameter/2 + wire diameter",
                                       "* WARNING: Pitch must be > dia/2 + wireDia\n" );
                    }

                    return writable( Accept(), aValue );
                } );

        answer = aDialogue.Choice( "pin-side", "* Pin side (L,R): ", { "l", "L", "r", "R" } );
        aTube.leftSide = answer == "l" || answer == "L";
    }
}


/*
 * The records come from the IDF library's section writers; their numbers keep
 * the form tubegen's outline files have always had (three decimals in mm,
 * whole thousandths in inches, a plain 0 for a point on the x axis), not the
 * library's own.
 */
std::string number( double aValue )
{
    return Format( "%.3f", aValue );
}


std::string number( int aValue )
{
    return std::to_string( aValue );
}


template <typename T>
void putRecord( std::ostream& aOut, int aLabel, T aX, T aY, const char* aAngle )
{
    IDF3::WriteLoopRecord( aOut, aLabel, number( aX ), number( aY ), aAngle );
}


// A point on the x axis, whose y is written as a plain 0.
template <typename T>
void putAxisRecord( std::ostream& aOut, T aX, const char* aAngle )
{
    IDF3::WriteLoopRecord( aOut, 0, number( aX ), "0", aAngle );
}


// Top view of a lying body (half length aA, radius aR) with a wire of half
// width aW leaving each end along the x axis to a rounded tip at +-aQ.
template <typename T>
void putAxialBody( std::ostream& aOut, T aA, T aR, T aW, T aQ )
{
    putRecord( aOut, 0, -aA, aR, "0" );
    putRecord( aOut, 0, -aA, aW, "0" );
    putRecord( aOut, 0, -aQ, aW, "0" );
    putRecord( aOut, 0, -aQ, -aW, "180" );
    putRecord( aOut, 0, -aA, -aW, "0" );
    putRecord( aOut, 0, -aA, -aR, "0" );
    putRecord( aOut, 0, aA, -aR, "0" );
    putRecord( aOut, 0, aA, -aW, "0" );
    putRecord( aOut, 0, aQ, -aW, "0" );
    putRecord( aOut, 0, aQ, aW, "180" );
    putRecord( aOut, 0, aA, aW, "0" );
    putRecord( aOut, 0, aA, aR, "0" );
    putRecord( aOut, 0, -aA, aR, "0" );
}


// Top view of a lying body (radius aR) from y = aE to y = aT, with two wires
// from x = +-aK to +-aG coming down to the x axis.
template <typename T>
void putRadialBody( std::ostream& aOut, T aR, T aT, T aE, T aG, T aK )
{
    putRecord( aOut, 0, -aR, aT, "0" );
    putRecord( aOut, 0, -aR, aE, "0" );
    putRecord( aOut, 0, -aG, aE, "0" );
    putAxisRecord( aOut, -aG, "0" );
    putAxisRecord( aOut, -aK, "180" );
    putRecord( aOut, 0, -aK, aE, "0" );
    putRecord( aOut, 0, aK, aE, "0" );
    putAxisRecord( aOut, aK, "0" );
    putAxisRecord( aOut, aG, "180" );
    putRecord( aOut, 0, aG, aE, "0" );
    putRecord( aOut, 0, aR, aE, "0" );
    putRecord( aOut, 0, aR, aT, "0" );
    putRecord( aOut, 0, -aR, aT, "0" );
}


// A standing body seen from above: its circle runs as a long arc (aArc
// degrees) from where the wire of half width aW leaves it at x = aL, and the
// wire ends in a half circle at x = aP. The left side is the mirror image.
template <typename T>
void putStandingAxialBody( std::ostream& aOut, bool aLeft, T aL, T aW, T aP, double aArc )
{
    const int         label = aLeft ? 1 : 0;
    const T           l = aLeft ? -aL : aL;
    const T           p = aLeft ? -aP : aP;
    const std::string arc = number( aLeft ? -aArc : aArc );

    putRecord( aOut, label, l, aW, "0" );
    putRecord( aOut, label, l, -aW, arc.c_str() );
    putRecord( aOut, label, p, -aW, "0" );
    putRecord( aOut, label, p, aW, aLeft ? "-180" : "180" );
    putRecord( aOut, label, l, aW, "0" );
}


void putComment( std::ostream& aOut, const TUBE& aTube, const char* aName, double aValue )
{
    if( aTube.inch )
        aOut << Format( "# %s: %d THOU\n", aName, TruncThou( aTube.Out( aValue ) ) );
    else
        aOut << Format( "# %s: %.3f mm\n", aName, aValue );
}


// The section's keyword and header record; the names keep the values in the
// unit they were entered in.
void putHeader( std::ostream& aOut, const TUBE& aTube, const std::string& aGeomName,
                const std::string& aPartName )
{
    const double height = aTube.Height( aTube.offset );

    if( aTube.inch )
    {
        IDF3::WriteCompHeader( aOut, IDF3::CLASS_ELECTRICAL, aGeomName, aPartName,
                               IDF3::UNIT_THOU, number( TruncThou( height ) ) );
    }
    else
    {
        IDF3::WriteCompHeader( aOut, IDF3::CLASS_ELECTRICAL, aGeomName, aPartName, IDF3::UNIT_MM,
                               number( height ) );
    }
}


void writeHorizontal( std::ostream& aOut, const TUBE& aTube, const char* aUnit )
{
    aOut << Format( "# cylindrical outline, horiz., %s pins\n", aTube.axial ? "axial" : "radial" );
    aOut << Format( "# file: \"%s\"\n", aTube.fileName.c_str() );
    putComment( aOut, aTube, "dia", aTube.diameter );
    putComment( aOut, aTube, "length", aTube.length );
    putComment( aOut, aTube, "extra height", aTube.offset );
    putComment( aOut, aTube, "wire dia", aTube.wire );
    putComment( aOut, aTube, "pitch", aTube.pitch );

    if( !aTube.axial )
        putComment( aOut, aTube, "lead", aTube.lead );

    const std::string part = Format( "D%.3f_H%.3f_Z%.3f_WD%.3f_P%.3f", aTube.diameter,
                                     aTube.length, aTube.offset, aTube.wire, aTube.pitch );

    if( aTube.axial )
        putHeader( aOut, aTube, Format( "CYLH_%s_AXI", aUnit ), part );
    else
        putHeader( aOut, aTube, Format( "CYLH_%s_RAD", aUnit ), part + Format( "_L%.3f", aTube.lead ) );

    const double r = aTube.Out( aTube.diameter ) / 2.0;
    const double wire = aTube.Out( aTube.wire );
    const double pitch = aTube.Out( aTube.pitch );

    if( aTube.axial )
    {
        const double a = aTube.Out( aTube.length ) / 2.0;
        const double w = wire / 2.0;
        const double q = pitch / 2.0;

        if( aTube.inch )
            putAxialBody( aOut, TruncThou( a ), TruncThou( r ), TruncThou( w ), TruncThou( q ) );
        else
            putAxialBody( aOut, a, r, w, q );
    }
    else
    {
        const double e = aTube.Out( aTube.lead );
        const double t = aTube.Out( aTube.length ) + e;
        const double g = ( wire + pitch ) / 2.0;
        const double k = g - wire;

        if( aTube.inch )
        {
            putRadialBody( aOut, TruncThou( r ), TruncThou( t ), TruncThou( e ), TruncThou( g ),
                           TruncThou( k ) );
        }
        else
        {
            putRadialBody( aOut, r, t, e, g, k );
        }
    }
}


void writeVertical( std::ostream& aOut, const TUBE& aTube, const char* aUnit )
{
    if( aTube.axial )
    {
        aOut << Format( "# cylindrical outline, vertical, axial lead on %s\n",
                        aTube.leftSide ? "left" : "right" );
    }
    else
    {
        aOut << "# cylindrical outline, vertical, radial leads\n";
    }

    aOut << Format( "# file: \"%s\"\n", aTube.fileName.c_str() );
    putComment( aOut, aTube, "dia", aTube.diameter );
    putComment( aOut, aTube, "length", aTube.length );
    putComment( aOut, aTube, "board offset", aTube.offset );

    if( aTube.axial )
    {
        putComment( aOut, aTube, "wire dia", aTube.wire );
        putComment( aOut, aTube, "pitch", aTube.pitch );
    }

    const std::string body =
            Format( "D%.3f_H%.3f_Z%.3f", aTube.diameter, aTube.length, aTube.offset );

    if( aTube.axial )
    {
        putHeader( aOut, aTube, Format( "CYLV_%s_AX%s", aUnit, aTube.leftSide ? "L" : "R" ),
                   body + Format( "_WD%.3f_P%.3f", aTube.wire, aTube.pitch ) );
    }
    else
    {
        putHeader( aOut, aTube, Format( "CYLV_%s_RAD", aUnit ), body );
    }

    const double r = aTube.Out( aTube.diameter ) / 2.0;

    if( !aTube.axial )
    {
        // the centre, then the circle's point on the x axis
        putAxisRecord( aOut, 0, "0" );

        if( aTube.inch )
            putAxisRecord( aOut, TruncThou( r ), "360" );
        else
            putAxisRecord( aOut, r, "360" );

        return;
    }

    const double p = aTube.Out( aTube.pitch ) / 2.0;
    const double w = aTube.Out( aTube.wire ) / 2.0;
    const double alpha = std::asin( aTube.wire / aTube.diameter );
    const double l = r * std::cos( alpha ) - p;
    const double arc = 360.0 * ( 1.0 - alpha / PI );

    if( aTube.inch )
        putStandingAxialBody( aOut, aTube.leftSide, TruncThou( l ), TruncThou( w ), TruncThou( p ),
                              arc );
    else
        putStandingAxialBody( aOut, aTube.leftSide, l, w, p, arc );
}


std::string tubeText( const TUBE& aTube )
{
    std::ostringstream out;
    const char*        unit = aTube.inch ? "IN" : "MM";

    if( aTube.horizontal )
        writeHorizontal( out, aTube, unit );
    else
        writeVertical( out, aTube, unit );

    IDF3::WriteCompEnd( out, IDF3::CLASS_ELECTRICAL );
    return out.str();
}
} // namespace


const std::vector<CONSOLE_DIALOG::OPTION>& TUBEGEN::Options()
{
    static const std::vector<CONSOLE_DIALOG::OPTION> options = {
        { "units", "mm|in", "the unit of every length: millimetres or inches" },
        { "orientation", "H|V", "H for a body lying on the board, V for one standing on it" },
        { "leads", "X|R", "X for axial wires, R for radial ones" },
        { "diameter", "LENGTH", "body diameter; more than 0" },
        { "length", "LENGTH", "body length along its axis; more than 0" },
        { "offset", "LENGTH", "gap between board and body, added to the height; 0 or more" },
        { "wire", "LENGTH", "wire diameter; more than 0 and less than the diameter",
          "for a horizontal part or a vertical axial one" },
        { "pitch", "LENGTH",
          "wire pitch; horizontal axial: more than length + wire diameter; horizontal "
          "radial: more than the wire diameter and less than diameter - wire diameter; "
          "vertical axial: more than diameter/2 + wire diameter",
          "for a horizontal part or a vertical axial one" },
        { "lead-length", "LENGTH", "length of the radial wires; at least the wire diameter",
          "for a horizontal radial part" },
        { "pin-side", "L|R", "the side of the one wire", "for a vertical axial part" },
        { "output", "FILE", "the outline file to write; its name contains .idf",
          "without --append" },
        { "append", "LIBRARY",
          "add the outline as a section to this existing library file (.emp) instead" },
    };

    return options;
}


CONSOLE_DIALOG::OUTPUT_FILE TUBEGEN::MakeOutline( CONSOLE_DIALOG::DIALOGUE& aDialogue )
{
    return CONSOLE_DIALOG::MakeOutlineFile( aDialogue, askTube, tubeText );
}


CONSOLE_DIALOG::OUTPUT_FILE TUBEGEN::MakeOutline( std::istream& aIn, std::ostream& aOut )
{
    CONSOLE_DIALOG::DIALOGUE dialogue( aIn, aOut, std::cerr );
    return MakeOutline( dialogue );
}
