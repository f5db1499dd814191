// Drilled-hole and note records.
#include <gtest/gtest.h>

#include <sstream>

#include "idf_common.h"

using namespace IDF3;

// The fields of a version 3 record come in a fixed order: diameter, X, Y, plating, reference, hole
// type, owner. U1 is none of the reserved references, so it counts as a component and its text is
// kept.
TEST( DrillRead, Version3Record )
{
    std::istringstream in( "0.8 10 20 PTH U1 PIN ECAD\n" );
    IDF_DRILL_DATA d;
    ASSERT_TRUE( d.read( in, UNIT_MM, STAGE_START, VERSION_3 ) );
    EXPECT_DOUBLE_EQ( d.Diameter(), 0.8 );
    EXPECT_DOUBLE_EQ( d.X(), 10.0 );
    EXPECT_DOUBLE_EQ( d.Y(), 20.0 );
    EXPECT_EQ( d.Plating(), DRILL_PTH );
    EXPECT_EQ( d.RefKind(), REF_COMPONENT );
    EXPECT_EQ( d.RefDesText(), "U1" );
    EXPECT_EQ( d.HoleKind(), HOLE_PIN );
    EXPECT_EQ( d.Owner(), OWNER_ECAD );
}

// Lengths come out in millimetres whatever the file's unit: 31.5 thou * 0.0254 = 0.8001, and 80000
// in UNIT_TNM gives 0.8. Keywords match in either case, and a reserved reference is returned in
// capitals, so 'board' reads back as 'BOARD'.
TEST( DrillRead, UnitsAndVersions )
{
    // Version 2 rows are shorter and ordered differently: the hole type comes before the
    // reference, and there is no plating or owner. Plating is then expected to be DRILL_PTH. An
    // unlisted hole type is accepted as HOLE_OTHER.
    const struct
    {
        const char*  text;
        LENGTH_UNIT  unit;
        FILE_VERSION version;
        double       dia, x;
        DRILL_PLATING plating;
        DRILL_HOLE_KIND hole;
        const char*  ref;
    } cases[] = {
        { "31.5 100 0 npth board \"MTG\" unowned", UNIT_THOU, VERSION_3, 0.8001, 2.54, DRILL_NPTH,
          HOLE_MTG, "BOARD" },
        { "0.0005 1 2 PTH Panel TOOL MCAD", UNIT_THOU, VERSION_3, 0.0005 * 0.0254, 0.0254,
          DRILL_PTH, HOLE_TOOL, "PANEL" },
        { "80000 100000 0 VIA NOREFDES", UNIT_TNM, VERSION_2, 0.8, 1.0, DRILL_PTH, HOLE_VIA,
          "NOREFDES" },
        { "1.0 0 0 \"Odd Hole\" R5", UNIT_MM, VERSION_2, 1.0, 0.0, DRILL_PTH, HOLE_OTHER, "R5" },
    };

    for( const auto& c : cases )
    {
        // The text has no newline at its end, so a last record cut off by the end of input must
        // still be read.
        std::istringstream in( c.text );
        IDF_DRILL_DATA d;
        ASSERT_TRUE( d.read( in, c.unit, STAGE_START, c.version ) ) << c.text;
        EXPECT_NEAR( d.Diameter(), c.dia, 1e-12 ) << c.text;
        EXPECT_NEAR( d.X(), c.x, 1e-12 ) << c.text;
        EXPECT_EQ( d.Plating(), c.plating ) << c.text;
        EXPECT_EQ( d.HoleKind(), c.hole ) << c.text;
        EXPECT_EQ( d.RefDesText(), c.ref ) << c.text;

        // With no owner field in version 2, the reader has to supply OWNER_UNOWNED.
        if( c.version == VERSION_2 )
        {
            EXPECT_EQ( d.Owner(), OWNER_UNOWNED );
        }
    }

    // A hole type outside the known ones keeps its own wording, spaces included, since the quotes
    // make it one field.
    std::istringstream odd( "1.0 0 0 PTH R5 \"Odd Hole\" ECAD" );
    IDF_DRILL_DATA d;
    ASSERT_TRUE( d.read( odd, UNIT_MM, STAGE_START, VERSION_3 ) );
    EXPECT_EQ( d.HoleTypeText(), "Odd Hole" );
}

// Blank lines and lines of spaces are skipped, and the end mark is recognised in lower case. The
// end of the section is a false return, whereas input that runs out without the mark is an error,
// as the first row of the next test shows.
TEST( DrillRead, EndOfSection )
{
    std::istringstream in( "\n  \n.end_drilled_holes\n" );
    IDF_DRILL_DATA d;
    EXPECT_FALSE( d.read( in, UNIT_MM, STAGE_START, VERSION_3 ) );
}

TEST( DrillRead, Violations )
{
    // Faults in the fields both versions share, diameter, X and Y, are reported without a version;
    // the fields after them name the version, as their order depends on it.
    const std::string V = "invalid IDF file\n* Violation of specification: ";
    const std::string V2 = "invalid IDFv2 file\n* Violation of specification: ";
    const std::string V3 = "invalid IDFv3 file\n* Violation of specification: ";

    // Many rows stop one field later than the one before, so each 'missing' message is reached in
    // turn. The minimum diameter is tested in the file's own unit: 0.0005 fails in millimetres,
    // yet the test above accepts 0.0005 thou, a far smaller hole. An end mark in quotes is taken
    // as a diameter, not as the end.
    const struct
    {
        const char*  text;
        LENGTH_UNIT  unit;
        FILE_VERSION version;
        std::string  body;
    } cases[] = {
        { "", UNIT_MM, VERSION_3, "problems reading board drilled holes" },
        { "#1 2 3", UNIT_MM, VERSION_3, V + "comment within a section (DRILLED HOLES)" },
        { "#", UNIT_MM, VERSION_3, V + "comment within a section (DRILLED HOLES)" },
        { "\".END_DRILLED_HOLES\"", UNIT_MM, VERSION_3, V + "drill diameter must not be in quotes" },
        { "abc 1 2", UNIT_MM, VERSION_3, V + "drill diameter is not numeric" },
        { "0.0005 1 2", UNIT_MM, VERSION_3,
          "invalid IDF file\n* Invalid drill diameter (too small): '0.0005'" },
        { "0.00038 1 2", UNIT_THOU, VERSION_3,
          "invalid IDF file\n* Invalid drill diameter (too small): '0.00038'" },
        { "99 1 2", UNIT_TNM, VERSION_2, "invalid IDF file\n* Invalid drill diameter (too small): '99'" },
        { "1", UNIT_MM, VERSION_3, V + "missing X position for drilled hole" },
        { "1 \"2\" 3", UNIT_MM, VERSION_3, V + "X position in DRILLED HOLES section must not be in quotes" },
        { "1 x 3", UNIT_MM, VERSION_3, V + "X position in DRILLED HOLES section is not numeric" },
        { "1 2", UNIT_MM, VERSION_3, V + "missing Y position for drilled hole" },
        { "1 2 \"3\"", UNIT_MM, VERSION_3, V + "Y position in DRILLED HOLES section must not be in quotes" },
        { "1 2 y", UNIT_MM, VERSION_3, V + "Y position in DRILLED HOLES section is not numeric" },
        { "1 2 3", UNIT_MM, VERSION_3, V3 + "missing PLATING for drilled hole" },
        { "1 2 3 XPTH", UNIT_MM, VERSION_3, V3 + "invalid PLATING type ('XPTH')" },
        { "1 2 3 PTH", UNIT_MM, VERSION_3, V3 + "missing REFDES for drilled hole" },
        { "1 2 3 PTH U1", UNIT_MM, VERSION_3, V3 + "missing HOLE TYPE for drilled hole" },
        { "1 2 3 PTH U1 PIN", UNIT_MM, VERSION_3, V3 + "missing OWNER for drilled hole" },
        { "1 2 3 PTH U1 PIN NOBODY", UNIT_MM, VERSION_3, V3 + "invalid OWNER for drilled hole ('NOBODY')" },
        { "1 2 3", UNIT_MM, VERSION_2, V2 + "missing HOLE TYPE for drilled hole" },
        { "1 2 3 PIN", UNIT_MM, VERSION_2, V2 + "missing REFDES for drilled hole" },
        { "1000 2 3 PTH U1 PIN ECAD", UNIT_TNM, VERSION_3, "\n* BUG: invalid UNIT type: 2" },
        // a unit without a minimum skips the size check and fails at the conversion
        { "-5 2 3 PTH U1 PIN ECAD", static_cast<LENGTH_UNIT>( 3 ), VERSION_3,
          "\n* BUG: invalid UNIT type: 3" },
    };

    // A stream with no buffer is in a bad state and drops what is written to it.
    std::streambuf* old = std::cerr.rdbuf( nullptr ); // ParseOwner's own message

    for( const auto& c : cases )
    {
        std::istringstream in( c.text );
        IDF_DRILL_DATA d;

        try
        {
            d.read( in, c.unit, STAGE_START, c.version );
            // Reached only if read returns normally. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no error for '" << c.text << "'";
        }
        catch( const IDF_ERROR& e )
        {
            const std::string msg = e.what();
            // The message has a source line number in its middle, which shifts with any edit to
            // the reader. Only the file name before it and the text after it are compared.
            const std::string tail = "IDF_DRILL_DATA::read(): " + c.body;
            EXPECT_EQ( msg.rfind( "* idf_common.cpp:", 0 ), 0u ) << msg;
            // The sizes are unsigned, so for a message shorter than tail the subtraction below
            // would wrap round and substr would throw.
            ASSERT_GE( msg.size(), tail.size() ) << msg;
            EXPECT_EQ( msg.substr( msg.size() - tail.size() ), tail ) << "'" << c.text << "'";
        }
    }

    // Setting the buffer also clears the stream's bad state, so later output to cerr appears
    // again.
    std::cerr.rdbuf( old );
}

TEST( NoteRead, RecordsAndUnits )
{
    // Three reads share this stream. Quotes hold 'two words' together; without them only 'first'
    // is the text, and 'second' must be dropped with the rest of its line, or the third read would
    // not arrive at the end mark.
    std::istringstream in( "10 20 100 500 \"two words\"\n1 2 3 4 first second\n.END_NOTES\n" );
    READ_STAGE stage = STAGE_OUTLINE_READ;
    IDF_NOTE n;
    ASSERT_TRUE( n.readNote( in, stage, UNIT_THOU ) );
    EXPECT_EQ( n.Text(), "two words" );
    // Position, height and length are all scaled by 0.0254: 10 gives 0.254, 100 gives 2.54 and 500
    // gives 12.7.
    EXPECT_NEAR( n.X(), 0.254, 1e-12 );
    EXPECT_NEAR( n.TextHeight(), 2.54, 1e-12 );
    EXPECT_NEAR( n.TextLength(), 12.7, 1e-12 );

    ASSERT_TRUE( n.readNote( in, stage, UNIT_TNM ) ); // no conversion for other units
    EXPECT_EQ( n.Text(), "first" );
    EXPECT_DOUBLE_EQ( n.Y(), 2.0 );

    // The end mark gives false and leaves the stage alone, unlike a fault, which sets it to
    // STAGE_INVALID.
    EXPECT_FALSE( n.readNote( in, stage, UNIT_MM ) );
    EXPECT_EQ( stage, STAGE_OUTLINE_READ );
}

TEST( NoteRead, Violations )
{
    const std::string V3 = "invalid IDFv3 file\n* Violation of specification: ";
    // The rows take the fields in reading order, X, Y, height, length, and give each number in
    // quotes and then as a word; from Y on, a row that ends too early comes first. The text itself
    // can only be missing.
    const struct
    {
        const char* text;
        std::string body;
    } cases[] = {
        { "", "problems reading board notes" },
        { "# 1 2 3 4 x", V3 + "comment within a section (NOTES)" },
        { "\"1\" 2 3 4 x", V3 + "X position in NOTES section must not be in quotes" },
        { "a 2 3 4 x", V3 + "X position in NOTES section is not numeric" },
        { "1", V3 + "Y position in NOTES section is missing" },
        { "1 \"2\"", V3 + "Y position in NOTES section must not be in quotes" },
        { "1 b", V3 + "Y position in NOTES section is not numeric" },
        { "1 2", V3 + "text height in NOTES section is missing" },
        { "1 2 \"3\"", V3 + "text height in NOTES section must not be in quotes" },
        { "1 2 c", V3 + "text height in NOTES section is not numeric" },
        { "1 2 3", V3 + "text length in NOTES section is missing" },
        { "1 2 3 \"4\"", V3 + "text length in NOTES section must not be in quotes" },
        { "1 2 3 d", V3 + "text length in NOTES section is not numeric" },
        { "1 2 3 4", V3 + "text value in NOTES section is missing" },
    };

    for( const auto& c : cases )
    {
        std::istringstream in( c.text );
        // Set afresh for every row, because the previous row's error has left its own stage at
        // STAGE_INVALID and the check below must see the change happen.
        READ_STAGE stage = STAGE_OUTLINE_READ;
        IDF_NOTE n;

        try
        {
            n.readNote( in, stage, UNIT_MM );
            ADD_FAILURE() << "no error for '" << c.text << "'";
        }
        catch( const IDF_ERROR& e )
        {
            const std::string msg = e.what();
            const std::string tail = "IDF_NOTE::readNote(): " + c.body;
            ASSERT_GE( msg.size(), tail.size() ) << msg;
            EXPECT_EQ( msg.substr( msg.size() - tail.size() ), tail ) << "'" << c.text << "'";
            // The stage is passed by reference, so the caller can tell from it, even after
            // catching the error, that reading broke off.
            EXPECT_EQ( stage, STAGE_INVALID ) << c.text;
        }
    }
}
