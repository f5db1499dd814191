/*
 * slabgen: asks for the dimensions of a rectangular component body and
 * makes its IDF component outline (one .ELECTRICAL section).
 *
 * The body may have one 45 degree chamfer on its upper left corner or, when
 * it has none, one axial lead leaving it to the right with a rounded tip.
 */

#include "outline_generators.h"

#include "dialog_program.h"
#include "dialog_units.h"
#include "text_format.h"

#include <iterator>
#include <sstream>
#include <string>

#include "idf_outlines.h"

using CONSOLE_DIALOG::Format;

namespace
{
struct SLAB
{
    bool        inch = false;
    double      width = 0.0;
    double      length = 0.0;
    double      height = 0.0;
    double      chamfer = 0.0;
    bool        leaded = false;
    double      wire = 0.0;
    double      pitch = 0.0;
    std::string fileName;

    CONSOLE_DIALOG::OUTLINE_NAMES names; // --name and --part, where given
};


// The conversion truncates toward zero; callers only pass values that fit.
using CONSOLE_DIALOG::TruncThou;
using CONSOLE_DIALOG::NUMBER_RULE;
using CONSOLE_DIALOG::RefuseWhen;


// The rules an answer meets on its own, whatever the others are: also the
// checks of the options before the first question.

// The least of a width, a height, a wire or a pitch.
NUMBER_RULE atLeastThou()
{
    return RefuseWhen( []( double aValue ) { return aValue < 0.001; }, "must be at least 0.001" );
}

NUMBER_RULE positive()
{
    return RefuseWhen( []( double aValue ) { return aValue <= 0.0; }, "must be more than 0" );
}

NUMBER_RULE notNegative()
{
    return RefuseWhen( []( double aValue ) { return aValue < 0.0; }, "must not be negative" );
}

CONSOLE_DIALOG::TEXT_RULE leadsRule()
{
    return CONSOLE_DIALOG::ChoiceRule( { "Y", "y", "N", "n" } );
}


void askSlab( SLAB& aSlab, CONSOLE_DIALOG::DIALOGUE& aDialogue )
{
    using CONSOLE_DIALOG::AllOf;

    aSlab.inch = aDialogue.Inch( "units", "* Units (mm,in): " );

    const SLAB& slab = aSlab; // the answers so far, for the rules of the next ones

    // Every length answer must also fit the file, checked after its other rules.
    const NUMBER_RULE fits = RefuseWhen(
            [&slab]( double aValue )
            { return slab.inch && !CONSOLE_DIALOG::FitsThou( aValue * 1000.0 ); },
            "too large for a file in thousandths of an inch" );

    aSlab.width = aDialogue.Number( "width", "* Width: ", AllOf( { atLeastThou(), fits } ) );
    aSlab.length = aDialogue.Number( "length", "* Length: ", AllOf( { positive(), fits } ) );
    aSlab.height = aDialogue.Number( "height", "* Height: ", AllOf( { atLeastThou(), fits } ) );

    const NUMBER_RULE thirdAtMost = RefuseWhen(
            [&slab]( double aValue )
            { return aValue > slab.width / 3.0 || aValue > slab.length / 3.0; },
            "must be at most a third of the width and of the length",
            "* WARNING: chamfer must be <= MIN( width, length )/3\n" );

    aSlab.chamfer = aDialogue.Number( "chamfer", "* Chamfer (0 for none): ",
                                      AllOf( { notNegative(), thirdAtMost, fits } ) );

    // A chamfered body has no room for the lead's corner, so it is never leaded.
    if( aSlab.chamfer < 1e-6 )
    {
        const std::string leaded = aDialogue.Text( "leads", "* Leaded: Y, N: ", leadsRule() );

        aSlab.leaded = leaded == "Y" || leaded == "y";
    }

    if( aSlab.leaded )
    {
        const NUMBER_RULE thinnerThanBody =
                RefuseWhen( [&slab]( double aValue ) { return aValue >= slab.length; },
                            "must be less than the length",
                            "* WARNING: wire diameter must be < length\n" );

        aSlab.wire = aDialogue.Number( "wire", "* Wire dia.: ",
                                       AllOf( { atLeastThou(), thinnerThanBody, fits } ) );

        const NUMBER_RULE beyondBody = RefuseWhen(
                [&slab]( double aValue ) { return aValue <= ( slab.length + slab.wire ) * 0.5; },
                "must be more than (length + wire diameter)/2",
                "* WARNING: pitch must be > (length + wireDia)/2\n" );

        aSlab.pitch = aDialogue.Number( "pitch", "* Pitch: ",
                                        AllOf( { atLeastThou(), beyondBody, fits } ) );
    }
}


/*
 * The records come from the IDF library's section writers; their numbers keep
 * the form slabgen's outline files have always had (three decimals in mm,
 * whole thousandths in inches, angles 0 and 180), not the library's own.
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
void putPoint( std::ostream& aOut, T aX, T aY, const char* aAngle )
{
    IDF3::WriteLoopRecord( aOut, 0, number( aX ), number( aY ), aAngle );
}


// The body from -aA to aA along x and -aB to aB along y; a chamfered corner
// ends at x = -aChamferX on the top edge and at y = aChamferY on the left one.
template <typename T>
void putBody( std::ostream& aOut, T aA, T aB, bool aChamfered, T aChamferX, T aChamferY )
{
    putPoint( aOut, aA, aB, "0" );

    if( aChamfered )
    {
        putPoint( aOut, -aChamferX, aB, "0" );
        putPoint( aOut, -aA, aChamferY, "0" );
    }
    else
    {
        putPoint( aOut, -aA, aB, "0" );
    }

    putPoint( aOut, -aA, -aB, "0" );
    putPoint( aOut, aA, -aB, "0" );
    putPoint( aOut, aA, aB, "0" );
}


// The body spans aLeft..aRight; the lead runs from aRight to aP and turns
// back in a counter-clockwise half circle centred on (aP, 0).
template <typename T>
void putLeadedBody( std::ostream& aOut, T aP, T aW, T aRight, T aLeft, T aL )
{
    putPoint( aOut, aP, aW, "0" );
    putPoint( aOut, aRight, aW, "0" );
    putPoint( aOut, aRight, aL, "0" );
    putPoint( aOut, aLeft, aL, "0" );
    putPoint( aOut, aLeft, -aL, "0" );
    putPoint( aOut, aRight, -aL, "0" );
    putPoint( aOut, aRight, -aW, "0" );
    putPoint( aOut, aP, -aW, "0" );
    putPoint( aOut, aP, aW, "180" );
}


// The geometry name: RECT, L for a leaded body, the unit; or the one given.
std::string geometryName( const SLAB& aSlab, const char* aUnit )
{
    return aSlab.names.GeometryOr( Format( "RECT%s%s", aSlab.leaded ? "L" : "", aUnit ) );
}


void writeInch( std::ostream& aOut, const SLAB& aSlab )
{
    const double width = aSlab.width * 1000.0;
    const double length = aSlab.length * 1000.0;
    const double height = aSlab.height * 1000.0;
    const double chamfer = aSlab.chamfer * 1000.0;
    const double wire = aSlab.wire * 1000.0;
    const double pitch = aSlab.pitch * 1000.0;

    aOut << Format( "# width: %d THOU\n", TruncThou( width ) );
    aOut << Format( "# length: %d THOU\n", TruncThou( length ) );
    aOut << Format( "# height: %d THOU\n", TruncThou( height ) );

    if( aSlab.leaded )
    {
        aOut << Format( "# wire dia: %d THOU\n", TruncThou( wire ) );
        aOut << Format( "# pitch: %d THOU\n", TruncThou( pitch ) );
    }
    else
    {
        aOut << Format( "# chamfer: %d THOU\n", TruncThou( chamfer ) );
    }

    const std::string body = Format( "W%d_L%d_H%d", TruncThou( width ), TruncThou( length ),
                                     TruncThou( height ) );
    const std::string part = aSlab.leaded ? body + Format( "_D%d_P%d", TruncThou( wire ),
                                                           TruncThou( pitch ) )
                                          : body + Format( "_C%d", TruncThou( chamfer ) );

    IDF3::WriteCompHeader( aOut, IDF3::CLASS_ELECTRICAL, geometryName( aSlab, "IN" ),
                           aSlab.names.PartOr( part ), IDF3::UNIT_THOU, number( TruncThou( height ) ) );

    if( aSlab.leaded )
    {
        // Each step truncates before the next one uses it.
        const int p = TruncThou( pitch / 2.0 );
        const int w = TruncThou( wire / 2.0 );
        const int right = TruncThou( width / 2.0 - p );
        const int left = TruncThou( right - width );
        const int l = TruncThou( length / 2.0 );

        putLeadedBody( aOut, p, w, right, left, l );
    }
    else
    {
        const int a = TruncThou( width / 2.0 );
        const int b = TruncThou( length / 2.0 );

        putBody( aOut, a, b, chamfer >= 0.001, TruncThou( a - chamfer ), TruncThou( b - chamfer ) );
    }
}


void writeMillimetre( std::ostream& aOut, const SLAB& aSlab )
{
    aOut << Format( "# width: %.3f mm\n", aSlab.width );
    aOut << Format( "# length: %.3f mm\n", aSlab.length );
    aOut << Format( "# height: %.3f mm\n", aSlab.height );

    if( aSlab.leaded )
    {
        aOut << Format( "# wire dia: %.3f mm\n", aSlab.wire );
        aOut << Format( "# pitch: %.3f mm\n", aSlab.pitch );
    }
    else
    {
        aOut << Format( "# chamfer: %.3f mm\n", aSlab.chamfer );
    }

    const std::string body = Format( "W%.3f_L%.3f_H%.3f", aSlab.width, aSlab.length, aSlab.height );
    const std::string part = aSlab.leaded
                                     ? body + Format( "_D%.3f_P%.3f", aSlab.wire, aSlab.pitch )
                                     : body + Format( "_C%.3f", aSlab.chamfer );

    IDF3::WriteCompHeader( aOut, IDF3::CLASS_ELECTRICAL, geometryName( aSlab, "MM" ),
                           aSlab.names.PartOr( part ), IDF3::UNIT_MM, number( aSlab.height ) );

    if( aSlab.leaded )
    {
        const double p = aSlab.pitch / 2.0;
        const double right = aSlab.width / 2.0 - p;

        putLeadedBody( aOut, p, aSlab.wire / 2.0, right, right - aSlab.width, aSlab.length / 2.0 );
    }
    else
    {
        const double a = aSlab.width / 2.0;
        const double b = aSlab.length / 2.0;
        const double c = aSlab.chamfer;

        putBody( aOut, a, b, c >= 0.001, a - c, b - c );
    }
}


std::string slabText( const SLAB& aSlab )
{
    std::ostringstream out;
    out << Format( "# rectangular outline%s\n", aSlab.leaded ? ", leaded" : "" );
    out << Format( "# file: \"%s\"\n", aSlab.fileName.c_str() );

    if( aSlab.inch )
        writeInch( out, aSlab );
    else
        writeMillimetre( out, aSlab );

    IDF3::WriteCompEnd( out, IDF3::CLASS_ELECTRICAL );
    return out.str();
}


const char* const HELP_TEXT[] = {
    "slabgen: This program generates an outline for a rectangular component.\n",
    "         The component may have a single lead (axial) or a chamfer on the\n",
    "         upper left corner.\n",
    "Input:\n",
    "        Unit: mm, in (millimeters or inches)\n",
    "        Width:\n",
    "        Length:\n",
    "        Height:\n",
    "        Chamfer: length of the 45 deg. chamfer\n",
    "        *  Leaded: Y,N (lead is always to the right)\n",
    "        ** Wire diameter\n",
    "        ** Pitch\n",
    "        File name (must end in *.idf)\n\n",
    "        NOTES:\n",
    "            *   only required if chamfer = 0\n\n",
    "            **  only required for leaded components\n\n",
};
} // namespace


const CONSOLE_DIALOG::GENERATOR& SLABGEN::Generator()
{
    // one option for each answer, then those of the destination
    using CONSOLE_DIALOG::NumberText;

    static const std::vector<CONSOLE_DIALOG::OPTION> options = CONSOLE_DIALOG::GeneratorOptions( {
        { "units", "mm|in", "the unit of every length: millimetres or inches (any letter case)",
          nullptr, CONSOLE_DIALOG::UnitsRule() },
        { "width", "LENGTH", "body width, along x (the lead's direction); at least 0.001", nullptr,
          NumberText( atLeastThou() ) },
        { "length", "LENGTH", "body length, along y; more than 0", nullptr, NumberText( positive() ) },
        { "height", "LENGTH", "body height; at least 0.001", nullptr, NumberText( atLeastThou() ) },
        { "chamfer", "LENGTH",
          "the 45 degree chamfer of the upper left corner, 0 for none; at most a third of "
          "the width and of the length",
          nullptr, NumberText( notNegative() ) },
        { "leads", "Y|N", "Y for one axial lead leaving the body to the right",
          "when the chamfer is 0", leadsRule() },
        { "wire", "LENGTH", "lead wire diameter; at least 0.001 and less than the length",
          "for a leaded part", NumberText( atLeastThou() ) },
        { "pitch", "LENGTH", "lead pitch; more than (length + wire diameter)/2",
          "for a leaded part", NumberText( atLeastThou() ) },
    } );

    static const CONSOLE_DIALOG::GENERATOR generator = {
        { "slabgen", HELP_TEXT, std::size( HELP_TEXT ), options },
        []( CONSOLE_DIALOG::DIALOGUE& aDialogue )
        {
            return CONSOLE_DIALOG::MakeOutlineFile( aDialogue, askSlab, slabText );
        },
    };

    return generator;
}
