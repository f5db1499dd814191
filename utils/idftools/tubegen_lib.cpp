/*
 * tubegen: asks for the dimensions of a cylindrical component body and
 * makes its IDF component outline (one .ELECTRICAL section).
 *
 * The cylinder lies on the board (horizontal, axial or radial wires) or
 * stands on it (vertical, radial wires or one axial wire on either side).
 */

#include "outline_generators.h"

#include "dialog_program.h"
#include "dialog_units.h"
#include "text_format.h"

#include <cmath>
#include <iterator>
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

    CONSOLE_DIALOG::OUTLINE_NAMES names; // --name and --part, where given

    // A length in the unit of the file: thousandths of an inch or millimetres.
    double Out( double aValue ) const { return inch ? aValue * 1000.0 : aValue; }

    // An inch file holds every number as an int of thousandths; a value
    // outside the int range (or a sum running off to infinity) cannot be
    // written, so the answer that makes it is refused.
    bool Writable( double aOutValue ) const
    {
        if( inch )
            return CONSOLE_DIALOG::FitsThou( aOutValue );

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
using CONSOLE_DIALOG::NUMBER_RULE;
using CONSOLE_DIALOG::RefuseWhen;
using CONSOLE_DIALOG::TEXT_RULE;


// The rules an answer meets on its own, whatever the others are: also the
// checks of the options before the first question.

NUMBER_RULE positive()
{
    return RefuseWhen( []( double aValue ) { return aValue <= 0.0; }, "must be more than 0" );
}

NUMBER_RULE notNegative()
{
    return RefuseWhen( []( double aValue ) { return aValue < 0.0; }, "must not be negative" );
}

TEXT_RULE orientationRule()
{
    return CONSOLE_DIALOG::ChoiceRule( { "H", "h", "V", "v" } );
}

TEXT_RULE leadsRule()
{
    return CONSOLE_DIALOG::ChoiceRule( { "x", "X", "r", "R" } );
}

TEXT_RULE pinSideRule()
{
    return CONSOLE_DIALOG::ChoiceRule( { "l", "L", "r", "R" } );
}


void askTube( TUBE& aTube, CONSOLE_DIALOG::DIALOGUE& aDialogue )
{
    using CONSOLE_DIALOG::AllOf;

    aTube.inch = aDialogue.Inch( "units", "* Units (mm,in): " );

    std::string answer = aDialogue.Text( "orientation", "* Orientation (H,V): ", orientationRule() );
    aTube.horizontal = answer == "H" || answer == "h";

    answer = aDialogue.Text( "leads", "* Axial or Radial (X,R): ", leadsRule() );
    aTube.axial = answer == "x" || answer == "X";

    const TUBE& tube = aTube; // the answers so far, for the rules of the next ones

    // Every length answer must also fit the file, checked after its other rules.
    const NUMBER_RULE fits = RefuseWhen( [&tube]( double aValue )
                                         { return !tube.Writable( tube.Out( aValue ) ); },
                                         "too large for the file" );

    // A length more than 0 that meets aRules (which may warn) and fits the file.
    auto length = [&]( std::vector<NUMBER_RULE> aRules )
    {
        aRules.insert( aRules.begin(), positive() );
        aRules.push_back( fits );
        return AllOf( std::move( aRules ) );
    };

    aTube.diameter = aDialogue.Number( "diameter", "* Diameter: ", length( {} ) );
    aTube.length = aDialogue.Number( "length", "* Length: ", length( {} ) );

    const NUMBER_RULE heightFits = RefuseWhen(
            [&tube]( double aValue ) { return !tube.Writable( tube.Height( aValue ) ); },
            "the height with this offset is too large for the file" );

    aTube.offset = aDialogue.Number( "offset", "* Board offset: ",
                                     AllOf( { notNegative(), heightFits, fits } ) );

    // A vertical body with radial wires shows no wire in its top view.
    if( aTube.horizontal || aTube.axial )
    {
        const NUMBER_RULE thinnerThanBody =
                RefuseWhen( [&tube]( double aValue ) { return aValue >= tube.diameter; },
                            "must be less than the diameter",
                            "* WARNING: wire diameter must be < cylinder diameter\n" );

        aTube.wire = aDialogue.Number( "wire", "* Wire diameter: ", length( { thinnerThanBody } ) );
    }

    if( aTube.horizontal && aTube.axial )
    {
        const NUMBER_RULE beyondBody =
                RefuseWhen( [&tube]( double aValue ) { return tube.length >= aValue - tube.wire; },
                            "must be more than length + wire diameter",
                            "* WARNING: Axial pitch must be > length + wireDia\n" );

        aTube.pitch = aDialogue.Number( "pitch", "* Axial pitch: ", length( { beyondBody } ) );
    }
    else if( aTube.horizontal )
    {
        const NUMBER_RULE withinBody = RefuseWhen(
                [&tube]( double aValue ) { return tube.diameter <= aValue + tube.wire; },
                "must be less than diameter - wire diameter",
                "* WARNING: Radial pitch must be < dia - wireDia\n" );
        const NUMBER_RULE widerThanWire =
                RefuseWhen( [&tube]( double aValue ) { return tube.wire >= aValue; },
                            "must be more than the wire diameter",
                            "* WARNING: Radial pitch must be > wireDia\n" );

        aTube.pitch = aDialogue.Number( "pitch", "* Radial pitch: ",
                                        length( { withinBody, widerThanWire } ) );

        const NUMBER_RULE longerThanWire =
                RefuseWhen( [&tube]( double aValue ) { return tube.wire > aValue; },
                            "must be at least the wire diameter",
                            "* WARNING: lead length must be >= wireDia\n" );

        // The body's far edge lies at length + lead.
        const NUMBER_RULE edgeFits = RefuseWhen(
                [&tube]( double aValue )
                { return !tube.Writable( tube.Out( tube.length ) + tube.Out( aValue ) ); },
                "length + lead length is too large for the file" );

        aTube.lead = aDialogue.Number( "lead-length", "* Lead length: ",
                                       length( { longerThanWire, edgeFits } ) );
    }
    else if( aTube.axial )
    {
        const NUMBER_RULE beyondBody = RefuseWhen(
                [&tube]( double aValue ) { return tube.diameter * 0.5 >= aValue - tube.wire; },
                "must be more than diameter/2 + wire diameter",
                "* WARNING: Pitch must be > dia/2 + wireDia\n" );

        aTube.pitch = aDialogue.Number( "pitch", "* Pitch: ", length( { beyondBody } ) );

        answer = aDialogue.Text( "pin-side", "* Pin side (L,R): ", pinSideRule() );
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
    const double       height = aTube.Height( aTube.offset );
    const std::string& geometry = aTube.names.GeometryOr( aGeomName );
    const std::string& part = aTube.names.PartOr( aPartName );

    if( aTube.inch )
    {
        IDF3::WriteCompHeader( aOut, IDF3::CLASS_ELECTRICAL, geometry, part, IDF3::UNIT_THOU,
                               number( TruncThou( height ) ) );
    }
    else
    {
        IDF3::WriteCompHeader( aOut, IDF3::CLASS_ELECTRICAL, geometry, part, IDF3::UNIT_MM,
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
    {
        putHeader( aOut, aTube, Format( "CYLH_%s_AXI", aUnit ), part );
    }
    else
    {
        putHeader( aOut, aTube, Format( "CYLH_%s_RAD", aUnit ),
                   part + Format( "_L%.3f", aTube.lead ) );
    }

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


const char* const HELP_TEXT[] = {
    "tubegen: This program generates an outline for a cylindrical component.\n",
    "        The cylinder may be horizontal or vertical.\n",
    "        A horizontal cylinder may have wires at one or both ends.\n",
    "        A vertical cylinder may have at most one wire which may be\n",
    "        placed on the left or right side.\n\n",
    "Input:\n",
    "        Unit: mm, in (millimeters or inches)\n",
    "        Orientation: V (vertical)\n",
    "        Lead type: X, R (axial, radial)\n",
    "        Diameter of body\n",
    "        Length of body\n",
    "        Board offset\n",
    "        *   Wire diameter\n",
    "        *   Pitch\n",
    "        **  Wire side: L, R (left, right)\n",
    "        *** Lead length\n",
    "        File name (must end in *.idf)\n\n",
    "        NOTES:\n",
    "            *   only required for horizontal orientation or\n",
    "                vertical orientation with axial leads\n\n",
    "            **  only required for vertical orientation with axial leads\n\n",
    "            *** only required for horizontal orientation with radial leads\n\n",
};
} // namespace


const CONSOLE_DIALOG::GENERATOR& TUBEGEN::Generator()
{
    // one option for each answer, then those of the destination
    using CONSOLE_DIALOG::NumberText;

    static const std::vector<CONSOLE_DIALOG::OPTION> options = CONSOLE_DIALOG::GeneratorOptions( {
        { "units", "mm|in", "the unit of every length: millimetres or inches (any letter case)",
          nullptr, CONSOLE_DIALOG::UnitsRule() },
        { "orientation", "H|V", "H for a body lying on the board, V for one standing on it",
          nullptr, orientationRule() },
        { "leads", "X|R", "X for axial wires, R for radial ones", nullptr, leadsRule() },
        { "diameter", "LENGTH", "body diameter; more than 0", nullptr, NumberText( positive() ) },
        { "length", "LENGTH", "body length along its axis; more than 0", nullptr,
          NumberText( positive() ) },
        { "offset", "LENGTH", "gap between board and body, added to the height; 0 or more",
          nullptr, NumberText( notNegative() ) },
        { "wire", "LENGTH", "wire diameter; more than 0 and less than the diameter",
          "for a horizontal part or a vertical axial one", NumberText( positive() ) },
        { "pitch", "LENGTH",
          "wire pitch; horizontal axial: more than length + wire diameter; horizontal "
          "radial: more than the wire diameter and less than diameter - wire diameter; "
          "vertical axial: more than diameter/2 + wire diameter",
          "for a horizontal part or a vertical axial one", NumberText( positive() ) },
        { "lead-length", "LENGTH", "length of the radial wires; at least the wire diameter",
          "for a horizontal radial part", NumberText( positive() ) },
        { "pin-side", "L|R", "the side of the one wire", "for a vertical axial part",
          pinSideRule() },
    } );

    static const CONSOLE_DIALOG::GENERATOR generator = {
        { "tubegen", HELP_TEXT, std::size( HELP_TEXT ), options },
        []( CONSOLE_DIALOG::DIALOGUE& aDialogue )
        {
            return CONSOLE_DIALOG::MakeOutlineFile( aDialogue, askTube, tubeText );
        },
    };

    return generator;
}
