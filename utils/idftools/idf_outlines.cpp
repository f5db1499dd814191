/*
 * Reads and writes the outline sections of IDF board and library files, from the board outline to
 * keep-outs, place regions and component outlines. A readData checks the header line it is given,
 * parses what precedes the loops, hands the loops to readOutlines and then checks the end record,
 * unless another keep-out follows in the same section. SECTION_READER and LOOP_READER take turns
 * on one stream, so the record that stops one is put back for the other. The SECTIONS table,
 * indexed by outline kind, supplies keywords and message texts. Lengths are held in millimetres
 * and converted at the file boundary, so the unit must be known before loops are read. Violations
 * are thrown, while refused setters return false and fill errorText.
 */
#include "idf_outlines.h"
#include "idf_parser.h"

#include <cmath>
#include <iomanip>
#include <iterator>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>

using namespace IDF3;

// ---------------------------------------------------------------------------
// Section readers and writers: records with their diagnostics, lengths
// ---------------------------------------------------------------------------

namespace
{
/// True for a field that begins with ".END_" in any letter case.
bool isEndKeyword( const std::string& aField )
{
    // Only the first five characters are compared, so ".end_route_keepout" passes just as
    // ".END_ELECTRICAL" does; the exact keyword is checked later by readEndRecord.
    return aField.size() >= 5 && MatchToken( ".END_", aField.substr( 0, 5 ) );
}

/// Converts a length read in aUnit to millimetres; throws for a unit the version lacks.
double toMillimetres( double aValue, LENGTH_UNIT aUnit, FILE_VERSION aVersion,
                      const char* aFunction )
{
    // aValue is this function's own copy, so the conversion in place leaves the caller's number
    // alone. With MM_PER_THOU, 100 THOU become 2.54 mm.
    if( !ToMillimetres( aValue, aUnit, aVersion ) )
        IDF_THROW( aFunction, InvalidUnitText( aUnit ) );

    return aValue;
}

/// Writes a millimetre length in the file's unit: THOU with 1 decimal, else mm with 5.
void writeLength( std::ostream& aFile, double aValue, LENGTH_UNIT aUnit )
{
    // The stored 1.6 mm come out as "63.0" in THOU (1.6 / 0.0254 = 62.99) and as "1.60000"
    // otherwise. UNIT_TNM also takes the second branch and is written in millimetres. The fixed
    // notation and the precision stay set on the stream afterwards.
    if( aUnit == UNIT_THOU )
        aFile << std::fixed << std::setprecision( 1 ) << aValue / MM_PER_THOU;
    else
        aFile << std::fixed << std::setprecision( 5 ) << aValue;
}

/// A millimetre length as writeLength puts it into aFile.
std::string lengthText( const std::ostream& aFile, double aValue, LENGTH_UNIT aUnit )
{
    std::ostringstream text;
    // The text is built in a stream of its own with the file's locale, so it shows the same
    // decimal sign as a direct write but leaves the format flags of aFile unchanged.
    text.imbue( aFile.getloc() );
    writeLength( text, aValue, aUnit );
    return text.str();
}


/// One loop record of the library's own: the unit's numbers, the angle 0, 360 or with 3 decimals.
void writeLoopRecord( std::ostream& aFile, int aLabel, const IDF_COORD& aPoint, double aAngle,
                      LENGTH_UNIT aUnit )
{
    std::string angle;

    // The tolerance tests come before the formatting, so 0.004 is written as "0" and 359.995 as
    // "360", while a real arc of 45 degrees becomes "45.000". An angle near -360 is written as
    // "360" too.
    if( IsLineAngle( aAngle ) )
    {
        angle = "0";
    }
    else if( IsCircleAngle( aAngle ) )
    {
        angle = "360";
    }
    else
    {
        std::ostringstream text;
        text.imbue( aFile.getloc() );
        text << std::fixed << std::setprecision( 3 ) << aAngle;
        angle = text.str();
    }

    WriteLoopRecord( aFile, aLabel, lengthText( aFile, aPoint.x, aUnit ),
                     lengthText( aFile, aPoint.y, aUnit ), angle );
}


/// Whether a record may be the last bytes of the file (no line break behind it).
enum LAST_LINE
{
    // For records where a later step reports the premature end itself, or where the file may stop
    // right behind the record.
    LAST_LINE_OK,
    // Fetch then reports failure when reading the record ran into the end of the file, even though
    // the record was filled.
    NEED_LINE_BREAK
};

/// Which pieces frame a message: the kind head K, the line L, the position P.
enum MESSAGE_PART
{
    // The values are separate bits, so a message combines them with | and Compose tests them one
    // at a time.
    WITH_K = 1,
    WITH_L = 2,
    WITH_P = 4
};

// A fixed diagnostic text with the context it needs; parts of 0 means the text is thrown bare.
// Compose turns it into the final string.
struct MESSAGE
{
    const char* text;
    int         parts;
};

/**
 * The records of one outline section, fetched as IDF_RECORDs with the lenient
 * comment repair, and the section's diagnostics. Until the first fetch, the
 * line is the section header and the position is where the stream stood when
 * reading began.
 */
class SECTION_READER
{
public:
    // The header line has already been taken from the stream by the caller. Loading it into the
    // record with its scan index at 0 lets NextField walk its fields as if it had just been
    // fetched; the first Fetch replaces it, so the header must be parsed before that.
    SECTION_READER( std::istream& aFile, const std::string& aHeader, OUTLINE_KIND aKind ) :
            file( aFile ), kindHead( "\n* invalid outline: " + OutlineKindName( aKind ) + "\n" )
    {
        rec.text = aHeader;
        rec.pos = IDFStreamPosition( aFile );
    }

    /// Fetches the next non-blank line; false when there is none (premature end).
    bool Fetch( LAST_LINE aPolicy )
    {
        // In strict reading a comment line is handed over like a record, so whoever fetches has to
        // test IsComment before using the fields.
        const bool got = FetchRecord( file, rec, COMMENT_LINE::SKIP_IF_LENIENT );
        // An end-of-file state right after the fetch means that the line had no line break behind
        // it. The record stays loaded in that case, but the caller sees a premature end.
        return got && !( aPolicy == NEED_LINE_BREAK && file.eof() );
    }

    bool IsComment() const { return rec.comment; }
    const std::string& Line() const { return rec.text; }

    bool NextField( std::string& aField, bool& aQuoted ) { return rec.NextField( aField, aQuoted ); }
    bool NextField( std::string& aField ) { return rec.NextField( aField ); }

    /// IDF_RECORD::NumberField of the current line.
    bool NumberField( const std::string& aField, const std::string& aName, double& aValue ) const
    {
        return rec.NumberField( aField, aName, aValue );
    }

    /// Puts the current line back so that the next reader fetches it again.
    void PutBack()
    {
        // The position belongs to the stream and not to this reader, so another SECTION_READER on
        // the same stream fetches the line next. The record held here keeps its text, which lets
        // later messages still quote it.
        UnreadIDFLine( file );
    }

    std::string L() const { return rec.LineContext(); }
    std::string P() const { return rec.PositionContext(); }

    /// K + "* violation: " + rule + L + P, the usual body of a section violation.
    std::string Violation( const std::string& aRule ) const
    {
        return kindHead + "* violation: " + aRule + L() + P();
    }

    /// A violation reported without the line (premature ends).
    std::string ViolationAt( const std::string& aRule ) const
    {
        return kindHead + "* violation: " + aRule + P();
    }

    // The pieces come in a fixed order: kind head, text, line, position. A text therefore needs
    // its own final line break when line or position follow it.
    std::string Compose( const MESSAGE& aMessage ) const
    {
        std::string text = ( aMessage.parts & WITH_K ) ? kindHead : std::string();
        text += aMessage.text;

        if( aMessage.parts & WITH_L )
            text += L();

        if( aMessage.parts & WITH_P )
            text += P();

        return text;
    }

private:
    std::istream& file;
    IDF_RECORD    rec;
    std::string   kindHead;
};

/// The texts that set one section kind apart, in the order of OUTLINE_KIND.
struct SECTION_TEXTS
{
    // Both keywords are null for KIND_COMPONENT, so code that uses them must not run for that
    // kind.
    const char* keyword;
    const char* endKeyword;
    // The function names appear in thrown errors and warnings; Clear also cuts the class name out
    // of readFunc.
    const char* readFunc;
    const char* writeFunc;
    const char* blankHeader;    // body when the header line has no field
    const char* quotedName;     // violation rule when the section name is quoted
    MESSAGE     wrongName;      // the header names another section
    // Null for KIND_VIA_KEEPOUT, which has no such record.
    const char* record2Comment; // violation rule when RECORD 2 is a comment
    MESSAGE     missingEnd;     // the end record is not the end keyword
    // When set, further fields behind the end keyword are tolerated: ".END_PLACE_OUTLINE x" ends a
    // place outline, but ".END_BOARD_OUTLINE x" does not end a board outline.
    bool        endByFirstField; // only the first field of the end line must match
};

// An entry's place in the table is its OUTLINE_KIND value, so a new kind needs its entry at the
// matching place. The keep-out kinds carry the function names of the classes they derive from,
// since those classes do their reading and writing.
const SECTION_TEXTS SECTIONS[] = {
    // KIND_BOARD
    { ".BOARD_OUTLINE", ".END_BOARD_OUTLINE", "BOARD_OUTLINE::readData",
      "BOARD_OUTLINE::writeData", "invalid invocation: blank header line",
      "section names may not be in quotes\n",
      { "* violation: not a board outline\n", WITH_K | WITH_L | WITH_P },
      "comment within .BOARD_OUTLINE section\n",
      { "* violation: no .END_BOARD_OUTLINE found\n", WITH_K | WITH_P }, false },
    // KIND_OTHER
    { ".OTHER_OUTLINE", ".END_OTHER_OUTLINE", "OTHER_OUTLINE::readData",
      "OTHER_OUTLINE::writeData", "\n* BUG: invalid invocation: blank header line\n",
      "section names must not be in quotes\n",
      { "* BUG: not an .OTHER outline\n", WITH_K },
      "comment within .OTHER_OUTLINE section\n",
      { "* violation: no .END_OTHER_OUTLINE found\n", WITH_K | WITH_P }, false },
    // KIND_PLACE
    { ".PLACE_OUTLINE", ".END_PLACE_OUTLINE", "PLACE_OUTLINE::readData",
      "PLACE_OUTLINE::writeData", "\n* BUG: invalid invocation: blank header line\n",
      "section name must not be in quotes\n",
      { "\n* BUG: not a .PLACE_OUTLINE", 0 },
      "comment within the section\n",
      { "invalid .PLACE_OUTLINE section: no .END_PLACE_OUTLINE found", 0 }, true },
    // KIND_ROUTE
    { ".ROUTE_OUTLINE", ".END_ROUTE_OUTLINE", "ROUTE_OUTLINE::readData",
      "ROUTE_OUTLINE::writeData", "\n* BUG: invalid invocation; blank header line",
      "section names must not be in quotes\n",
      { "\n* BUG: not a ROUTE outline", 0 },
      "comment within a section\n",
      { "* violation: no .END_ROUTE_OUTLINE found\n", WITH_K | WITH_P }, false },
    // KIND_PLACE_KEEPOUT
    { ".PLACE_KEEPOUT", ".END_PLACE_KEEPOUT", "PLACE_OUTLINE::readData",
      "PLACE_OUTLINE::writeData", "\n* BUG: invalid invocation: blank header line\n",
      "section name must not be in quotes\n",
      { "\n* BUG: not a .PLACE_KEEPOUT", 0 },
      "comment within the section\n",
      { "invalid .PLACE_KEEPOUT section: no .END_PLACE_KEEPOUT found", 0 }, true },
    // KIND_ROUTE_KEEPOUT
    { ".ROUTE_KEEPOUT", ".END_ROUTE_KEEPOUT", "ROUTE_OUTLINE::readData",
      "ROUTE_OUTLINE::writeData", "\n* BUG: invalid invocation; blank header line",
      "section names must not be in quotes\n",
      { "\n* BUG: not a ROUTE KEEPOUT outline", 0 },
      "comment within a section\n",
      { "* violation: no .END_ROUTE_KEEPOUT found\n", WITH_K | WITH_P }, false },
    // KIND_VIA_KEEPOUT (no RECORD 2)
    { ".VIA_KEEPOUT", ".END_VIA_KEEPOUT", "OTHER_OUTLINE::readData",
      "OTHER_OUTLINE::writeData", "\n* BUG: invalid invocation: blank header line\n",
      "section names must not be in quotes\n",
      { "* BUG: not a .VIA_KEEPOUT outline\n", WITH_K },
      nullptr,
      { "* violation: no .END_VIA_KEEPOUT found\n", WITH_K | WITH_P }, false },
    // KIND_GROUP
    { ".PLACE_REGION", ".END_PLACE_REGION", "GROUP_OUTLINE::readData",
      "GROUP_OUTLINE::writeData", "\n* BUG: invalid invocation: blank header line",
      "section name must not be in quotes\n",
      { "\n* BUG: not a .PLACE_REGION", 0 },
      "comment within section\n",
      { "\n* invalid .PLACE_REGION section: no .END_PLACE_REGION found", 0 }, true },
    // KIND_COMPONENT: two keywords, chosen by the component class
    { nullptr, nullptr, "IDF3_COMP_OUTLINE::readData", "IDF3_COMP_OUTLINE::writeData",
      "\n* BUG: invalid invocation: blank header line",
      "section name must not be in quotes\n",
      { "* violation: expecting .ELECTRICAL or .MECHANICAL header\n",
        WITH_K | WITH_L | WITH_P },
      "comment within section\n", { nullptr, 0 }, false },
};

// This catches a missing or extra entry but not two swapped ones; the order has to be kept by
// hand.
static_assert( sizeof( SECTIONS ) / sizeof( SECTIONS[0] ) == KIND_COMPONENT + 1,
               "one entry per outline kind" );

// The kind is the subscript without a range check. References into the table stay valid for the
// whole run, so callers may hold them.
const SECTION_TEXTS& sectionTexts( OUTLINE_KIND aKind )
{
    return SECTIONS[aKind]; // every constructor sets a valid kind
}

/**
 * Checks the section name of the header line and returns the owner of its
 * second field (UNOWNED, with a warning, when it is missing or unknown).
 */
OUTLINE_OWNER readSectionHeader( SECTION_READER& aReader, const SECTION_TEXTS& aTexts,
                                 FILE_VERSION aVersion )
{
    std::string field;
    bool        quoted;

    // The reader's current line must still be the section header here. A header without any field
    // means that the caller passed a wrong line.
    if( !aReader.NextField( field, quoted ) )
        IDF_THROW( aTexts.readFunc, aTexts.blankHeader );

    if( quoted )
        IDF_THROW( aTexts.readFunc, aReader.Violation( aTexts.quotedName ) );

    if( !MatchToken( aTexts.keyword, field ) )
        IDF_THROW( aTexts.readFunc, aReader.Compose( aTexts.wrongName ) );

    // This form of NextField drops the quote information, so a quoted owner word is accepted like
    // a bare one.
    if( !aReader.NextField( field ) )
    {
        // A missing owner is worth a warning in a version 3 file only; for version 2 the section
        // silently becomes UNOWNED.
        if( aVersion == VERSION_3 )
            IDF_WARN( aTexts.readFunc, "no OWNER; setting to UNOWNED\n" );

        return OWNER_UNOWNED;
    }

    OUTLINE_OWNER owner = OWNER_UNOWNED;

    // An unknown owner word does not stop the reading. The outline falls back to UNOWNED, which
    // the ownership check lets either CAD side edit.
    if( !ParseOwner( field, owner ) )
    {
        IDF_WARN( aTexts.readFunc, "invalid OWNER (reverting to UNOWNED): " + field + "\n" );
        return OWNER_UNOWNED;
    }

    return owner;
}

/// Fetches RECORD 2 of a section: refuses a premature end and a comment line.
void fetchRecord2( SECTION_READER& aReader, const SECTION_TEXTS& aTexts, LAST_LINE aPolicy )
{
    // The line is left out of this message because a failed fetch may have left the record empty.
    if( !aReader.Fetch( aPolicy ) )
        IDF_THROW( aTexts.readFunc, aReader.ViolationAt( "premature end\n" ) );

    // Reached with a comment in strict reading; lenient reading has already skipped it inside
    // Fetch. record2Comment is null for KIND_VIA_KEEPOUT, so this function must not be called for
    // that kind, and OTHER_OUTLINE::readData calls it under KIND_OTHER alone.
    if( aReader.IsComment() )
        IDF_THROW( aTexts.readFunc, aReader.Violation( aTexts.record2Comment ) );
}

/// Fetches the end record of a section and checks it against aEndKeyword.
void readEndRecord( SECTION_READER& aReader, const char* aFunction, const char* aEndKeyword,
                    bool aByFirstField, const MESSAGE& aMissingEnd, LAST_LINE aPolicy )
{
    // The record checked here is normally the one LOOP_READER or readProperties put back.
    if( !aReader.Fetch( aPolicy ) )
        IDF_THROW( aFunction, aReader.ViolationAt( "premature end\n" ) );

    if( aReader.IsComment() )
        IDF_THROW( aFunction, aReader.Violation( "comment within section\n" ) );

    // By default the whole trimmed line has to equal the keyword, so extra text behind it is
    // refused.
    std::string word = aReader.Line();

    // Narrows the comparison to the first field. If there is none, the word becomes empty and the
    // match below fails.
    if( aByFirstField )
        aReader.NextField( word );

    if( !MatchToken( aEndKeyword, word ) )
        IDF_THROW( aFunction, aReader.Compose( aMissingEnd ) );
}

// Takes everything from the table and insists on a line break behind the end record. Component
// outlines have no end keyword there and call the longer form with their own.
void readEndRecord( SECTION_READER& aReader, const SECTION_TEXTS& aTexts )
{
    readEndRecord( aReader, aTexts.readFunc, aTexts.endKeyword, aTexts.endByFirstField,
                   aTexts.missingEnd, NEED_LINE_BREAK );
}

/// Parses a side or layer word and accepts it only within aFirst..aLast.
bool parseLayerIn( const std::string& aField, BOARD_LAYER aFirst, BOARD_LAYER aLast,
                   BOARD_LAYER& aLayer )
{
    BOARD_LAYER layer;

    // The range test relies on the order of BOARD_LAYER: TOP..BOTTOM admits two layers, TOP..BOTH
    // three and TOP..ALL five. On failure aLayer keeps its old value, so a member passed in is not
    // spoiled by a bad word.
    if( !ParseIDFLayer( aField, layer ) || layer < aFirst || layer > aLast )
        return false;

    aLayer = layer;
    return true;
}

// Messages show the number and not a name, so that a value outside the enumeration can be reported
// as well.
std::string layerValue( BOARD_LAYER aLayer )
{
    return std::to_string( static_cast<int>( aLayer ) );
}
} // namespace

// ---------------------------------------------------------------------------
// Ownership
// ---------------------------------------------------------------------------

bool CheckOutlineOwnership( int aSourceLine, const char* aFunctionName, IDF3_BOARD* aBoard,
                            OUTLINE_OWNER aOwner, OUTLINE_KIND aKind, std::string& aErrorText )
{
    // This comes first because the CAD side is asked from the board. An outline without a parent
    // is therefore refused even when it is unowned or a component.
    if( !aBoard )
    {
        aErrorText = "* " + ErrorTextHead( IDF_SOURCE_FILE, aSourceLine, aFunctionName )
                     + "* BUG: outline's parent not set; cannot enforce ownership rules\n"
                     + "* outline type: " + OutlineKindName( aKind );
        return false;
    }

    const CAD_SIDE side = aBoard->GetCadType();

    // An unowned outline may be changed from either side, and component outlines are exempt from
    // the rule. Otherwise owner and side have to agree: an ECAD-owned outline is refused while the
    // board's CAD type is MCAD.
    if( aOwner == OWNER_UNOWNED || aKind == KIND_COMPONENT
        || ( aOwner == OWNER_MCAD && side == SIDE_MCAD )
        || ( aOwner == OWNER_ECAD && side == SIDE_ECAD ) )
    {
        return true;
    }

    aErrorText = ErrorTextHead( IDF_SOURCE_FILE, aSourceLine, aFunctionName )
                 + "* ownership violation; CAD type is " + ( side == SIDE_MCAD ? "MCAD " : "ECAD " )
                 + "while outline owner is " + OwnerName( aOwner ) + "\n"
                 + "* outline type: " + OutlineKindName( aKind );
    return false;
}

// ---------------------------------------------------------------------------
// BOARD_OUTLINE
// ---------------------------------------------------------------------------

BOARD_OUTLINE::BOARD_OUTLINE() : BOARD_OUTLINE( nullptr, KIND_BOARD, false )
{
}


// aSingleLoop settles how many loops the section may have and how they are labelled, for reading
// and for writing. The parent may be null, but then the checked setters refuse to work.
BOARD_OUTLINE::BOARD_OUTLINE( IDF3_BOARD* aParent, OUTLINE_KIND aKind, bool aSingleLoop ) :
        owner( OWNER_UNOWNED ), kind( aKind ), singleLoop( aSingleLoop ), unit( UNIT_MM ),
        board( aParent ), thickness( 0.0 )
{
}


// Uses reset and not Clear, because Clear can be refused by the ownership check and would then
// leave the contents in place.
BOARD_OUTLINE::~BOARD_OUTLINE()
{
    reset();
}


// The caller passes its own line and name, so the error text points at the refused setter and not
// at this helper.
bool BOARD_OUTLINE::checkOwnership( int aSourceLine, const char* aFunctionName )
{
    return CheckOutlineOwnership( aSourceLine, aFunctionName, board, owner, kind, errorText );
}


// The result is false in every case, so that a setter can record the reason and leave in one
// return statement.
bool BOARD_OUTLINE::refuse( const std::string& aHead, const std::string& aReason )
{
    errorText = aHead + aReason + "\n* outline type: " + OutlineKindName( kind );
    return false;
}


// Needs no ownership, as the stored lengths are millimetres and do not change. The unit decides
// how numbers of the next read are converted and how lengths are written.
bool BOARD_OUTLINE::SetUnit( LENGTH_UNIT aUnit )
{
    // Compared as an integer so that a value cast from outside the enumeration is caught too.
    const int value = static_cast<int>( aUnit );

    if( value < UNIT_MM || value > UNIT_TNM )
    {
        return refuse( IDF_ERRTEXT( "BOARD_OUTLINE::SetUnit" ),
                       "* BUG: invalid IDF UNIT (must be one of UNIT_MM, UNIT_THOU or UNIT_TNM): "
                               + std::to_string( value ) );
    }

    unit = aUnit;
    return true;
}


LENGTH_UNIT BOARD_OUTLINE::Unit() const
{
    return unit;
}


// Adds the ownership rule to setThickness, which checks the range alone.
bool BOARD_OUTLINE::SetThickness( double aThickness )
{
    if( !checkOwnership( __LINE__, "BOARD_OUTLINE::SetThickness" ) )
        return false;

    return setThickness( aThickness );
}


double BOARD_OUTLINE::Thickness() const
{
    return thickness;
}


bool BOARD_OUTLINE::Clear()
{
    // the refusal names the class of the outline, as its readers do
    const std::string readFunc = sectionTexts( kind ).readFunc;
    // Keeps the part before "::", so "IDF3_COMP_OUTLINE::readData" becomes
    // "IDF3_COMP_OUTLINE::Clear". A keep-out is reported under the name of its base class, for
    // example "ROUTE_OUTLINE::Clear".
    const std::string function = readFunc.substr( 0, readFunc.find( "::" ) ) + "::Clear";

    // The check must precede reset, which sets the owner to UNOWNED; asked afterwards, the rule
    // would no longer see who owned the outline.
    if( !checkOwnership( __LINE__, function.c_str() ) )
        return false;

    reset();
    clearOwnFields();
    return true;
}


// Zero is allowed. A refused value leaves the previous thickness in place.
bool BOARD_OUTLINE::setThickness( double aThickness )
{
    if( aThickness < 0.0 )
    {
        return refuse( IDF_ERRTEXT( "BOARD_OUTLINE::setThickness" ), "* BUG: aThickness < 0.0" );
    }

    thickness = aThickness;
    return true;
}


// Clears what all outline kinds share. Unit, parent board and thickness survive, and the extra
// fields of the derived classes are left to clearOwnFields.
void BOARD_OUTLINE::reset()
{
    comments.clear();
    loops.clear();
    owner = OWNER_UNOWNED;
}


// The text is stored without its "#", which writeCommentLines puts back. Empty lines are dropped
// without an error.
void BOARD_OUTLINE::AddCommentLine( const std::string& aComment )
{
    if( !aComment.empty() )
        comments.push_back( aComment );
}


// Index 0 is the outer outline and higher ones are cut-outs, in the order of their labels. An
// index equal to the number of loops is already out of range.
IDF_OUTLINE* BOARD_OUTLINE::GetOutline( size_t aIndex )
{
    if( aIndex >= loops.size() )
    {
        errorText = IDF_ERRTEXT( "BOARD_OUTLINE::GetOutline" ) + "* aIndex ("
                    + std::to_string( aIndex ) + ") is out of range ("
                    + std::to_string( loops.size() ) + ")";
        return nullptr;
    }

    // The outline stays owned by this object. The pointer must not be deleted, and it dangles once
    // the loops are cleared, for example by Clear or by reading again.
    return loops[aIndex].get();
}


namespace
{
// Recognises the layer record that opens a further keep-out. INNER and ALL count as well, although
// not every keep-out accepts them; that judgement is left to the reader of the record.
bool isLayerWord( const std::string& aField )
{
    for( const char* word : { "TOP", "BOTTOM", "BOTH", "INNER", "ALL" } )
    {
        if( MatchToken( word, aField ) )
            return true;
    }

    return false;
}

/**
 * Lenient reading closes a loop that never comes back to its start with a
 * straight edge; a loop of fewer than three points encloses nothing and is
 * refused either way. True when the loop was closed.
 */
bool closeOpenLoop( IDF_OUTLINE* aLoop, int aPoints, const char* aFunction )
{
    // aPoints includes the starting point, so three points mean two edges, the least that one
    // closing edge can turn into a triangle. With two points the closing edge would run back along
    // the first.
    if( !aLoop || aLoop->empty() || aPoints < 3 )
        return false;

    // When the repair is not allowed, the false result makes the caller throw its own "not closed"
    // error.
    if( !IDF_REPAIR( aFunction, "open loop", "open loop closed with a straight edge" ) )
        return false;

    // The new edge ends in exactly the start of the first one, so no gap within a tolerance is
    // left.
    return aLoop->push( std::make_unique<IDF_EDGE>( aLoop->back()->end, aLoop->front()->start ) );
}
} // namespace


namespace
{
/**
 * The loop records (RECORD 3) of one section, read record by record in
 * phases: the label, the start of a new loop, the point, the edge it ends;
 * and the end of the loops at the first record that is none of theirs.
 */
class LOOP_READER
{
public:
    // The loops and the continuation flag are references into the outline being read, so results
    // appear there as the records are parsed. The reader starts without a header text because it
    // fetches a record before looking at any field.
    LOOP_READER( std::istream& aFile, BOARD_OUTLINE::LOOPS& aLoops, bool& aContinues,
                 OUTLINE_KIND aKind, bool aSingleLoop, LENGTH_UNIT aUnit, FILE_VERSION aVersion ) :
            file( aFile ), rd( aFile, std::string(), aKind ), loops( aLoops ),
            continues( aContinues ), kind( aKind ), singleLoop( aSingleLoop ), unit( aUnit ),
            version( aVersion ), kindName( OutlineKindName( aKind ) ),
            recordHead( "\n* invalid outline: RECORD 3 of " + kindName + "\n" )
    {
    }

    /// Reads up to (not including) the record after the loops, which is put back.
    void Read()
    {
        std::string field;

        while( true )
        {
            fetchLabelField( field );

            // Besides end keywords and PROP, this notices a 2.0 keep-out that starts over: after
            // at least one loop, a word such as TOP in the label's place sets the continuation
            // flag if the repair is allowed, and ends this outline there.
            if( endsLoops( field ) )
            {
                // the section reader reads this line again
                rd.PutBack();
                // The last loop is followed by no new label, so its closing and winding are dealt
                // with here.
                finishLoops();
                return;
            }

            int newLabel;

            // Accepts a leading integer, as ParseInt does; a field without one cannot be a loop
            // label.
            if( !ParseInt( field, newLabel ) )
                IDF_THROW( FUNC, fieldHead( 1 ) + " is not numeric\n" + context() );

            // the first record always opens a loop: a label of -1 must not pass for "no loop yet"
            if( !loop || newLabel != label )
                startLoop( newLabel );

            // Holds X, Y and the angle in this order. X and Y are converted to millimetres below,
            // while the angle stays in degrees.
            double value[3];
            readPointFields( value );
            addPoint( IDF_COORD( toMillimetres( value[0], unit, version, FUNC ),
                                 toMillimetres( value[1], unit, version, FUNC ) ),
                      value[2] );
        }
    }

private:
    static constexpr const char* FUNC = "BOARD_OUTLINE::readOutlines";

    std::string fieldHead( int aField ) const
    {
        return "\n* invalid outline: RECORD 3, FIELD " + std::to_string( aField ) + " of "
               + kindName;
    }

    std::string context() const { return rd.L() + rd.P(); }

    /// The next record and its first field; throws at a premature end.
    void fetchLabelField( std::string& aField )
    {
        // A failed fetch leads back to the stream test, which then throws. The loop therefore
        // leaves either with a record or by an exception.
        while( true )
        {
            if( !file.good() )
                IDF_THROW( FUNC, "problems reading file (premature end of outline)" );

            // A record without a line break is let through, because the end record of a library's
            // last component may be the last bytes of the file.
            if( rd.Fetch( LAST_LINE_OK ) )
                break;
        }

        // a commented-out point must not silently become geometry
        if( rd.IsComment() )
            IDF_THROW( FUNC, rd.Violation( "comment within section\n" ) );

        bool quoted;

        // Covers a quoted label and also a quote mark that is never closed, for which NextField
        // itself reports failure.
        if( !rd.NextField( aField, quoted ) || quoted )
            IDF_THROW( FUNC, fieldHead( 1 ) + " is quoted\n" + "* line: '" + rd.Line() + "'" );
    }

    /// True for a record that is no loop point: an end keyword, PROP, another keep-out.
    bool endsLoops( const std::string& aField )
    {
        // IDF 2.0 writers list several keep-outs in one section, each from its
        // layer record on: lenient reading ends this one there, and the
        // section reader reads the next from that record
        continues = ( kind == KIND_ROUTE_KEEPOUT || kind == KIND_PLACE_KEEPOUT )
                    && version == VERSION_2 && !loops.empty() && isLayerWord( aField )
                    && IDF_REPAIR( FUNC, "several keep-outs",
                                   "several keep-outs in one section, read one by one" );

        // PROP records follow the loop of a component outline
        return isEndKeyword( aField ) || ( kind == KIND_COMPONENT && MatchToken( "PROP", aField ) )
               || continues;
    }

    /// Closes the last loop and checks the winding of the loops as a whole.
    void finishLoops()
    {
        // an open loop cannot be extruded, whichever record ends the loops
        if( !loops.empty() && points > 0 && !closed && !closeOpenLoop( loop, points, FUNC ) )
            IDF_THROW( FUNC, "invalid outline (not closed)\n" + rd.P() );

        // The winding rules concern an outer loop and its cut-outs, so a single-loop section may
        // run either way. Without any loop there is also no front element to look at.
        if( singleLoop || loops.empty() )
            return;

        if( LenientReading() )
        {
            // the last loop gets no check at the next label: it is re-wound here
            for( const std::unique_ptr<IDF_OUTLINE>& each : loops )
            {
                // The first loop must be counter-clockwise and the others clockwise, so a loop is
                // wrong when the two flags differ. A cut-out found counter-clockwise gives false
                // != true and is reversed; a full circle is left as it is.
                const bool outer = each == loops.front();

                if( outer != each->IsCounterClockwise() && !each->IsFullCircle()
                    && IDF_REPAIR( FUNC, "winding", "wrongly wound loop re-wound" ) )
                {
                    each->Reverse();
                }
            }
        }

        // startLoop has checked the loops that were followed by another one, so what is left is
        // the last loop, which may also be the only one. In strict reading its wrong winding gives
        // a warning, whereas an earlier loop is refused for it.
        if( !loops.front()->IsCounterClockwise() )
        {
            IDF_WARN( FUNC, "invalid IDF3 file (BOARD_OUTLINE)\n"
                            "* WARNING: first outline is not in CCW order\n" );
        }
        else if( loops.size() > 1 && loops.back()->IsCounterClockwise()
                 && !loops.back()->IsFullCircle() )
        {
            IDF_WARN( FUNC, "invalid IDF3 file (BOARD_OUTLINE)\n"
                            "* WARNING: final cutout does not have points in CW order\n"
                                    + rd.P() + "\n" );
        }
    }

    /// Ends the current loop at a new label and opens the loop of aLabel.
    void startLoop( int aLabel )
    {
        // Before the first loop the point count is 0, so nothing is checked then. Afterwards a
        // changed label means that the current loop has to be complete.
        if( points > 0 && !closed && !closeOpenLoop( loop, points, FUNC ) )
        {
            IDF_THROW( FUNC, "invalid outline ( outline # " + std::to_string( label )
                                     + " not closed)\n" + rd.P() );
        }

        // Also stops a first label of -1, which equals the initial value of the label member.
        if( aLabel < 0 )
            IDF_THROW( FUNC, fieldHead( 1 ) + " is invalid\n" + context() );

        // A section with cut-outs must begin with label 0, the outer loop. A single-loop section
        // may use 0 or 1, which writeOutline uses to tell the winding.
        if( loops.empty() )
        {
            if( singleLoop && aLabel != 0 && aLabel != 1 )
                IDF_THROW( FUNC, fieldHead( 1 ) + " is invalid (must be 0 or 1)\n" + context() );

            if( !singleLoop && aLabel != 0 )
                IDF_THROW( FUNC, fieldHead( 1 ) + " is invalid (must be 0)\n" + context() );
        }
        else
        {
            // Any change of label would open a second loop, which a single-loop section does not
            // have.
            if( singleLoop )
            {
                IDF_THROW( FUNC, "\n* invalid outline: " + kindName
                                         + " section may only have one outline\n" + context() );
            }

            // Labels rise by exactly one: 0, 1, 2 is accepted, while 0, 2 or a return from 1 to 0
            // is refused. The position in the loops is thus equal to the label.
            if( aLabel != label + 1 )
            {
                IDF_THROW( FUNC, "\n* invalid outline: " + kindName
                                         + " section must have cutouts in numeric order"
                                           " from 1 onwards\n"
                                         + context() );
            }

            // Has to run before the new loop is stored, while the loop pointer and the label still
            // describe the finished one.
            checkFinishedWinding();
        }

        // running out of memory passes on as std::bad_alloc, as in every reader
        loops.push_back( std::make_unique<IDF_OUTLINE>() );
        // The plain pointer stays valid when the container grows, as the outline it points to is
        // held by a unique_ptr and does not move.
        loop = loops.back().get();
        label = aLabel;
        // Both values describe the current loop alone; keeping the old ones would make the first
        // point of the new loop look like an addition to a closed one.
        points = 0;
        closed = false;
    }

    /// The outer loop (label 0) runs counter-clockwise, cut-outs clockwise.
    void checkFinishedWinding()
    {
        const bool ccw = loop->IsCounterClockwise();
        // A circular cut-out is accepted whatever its direction. Single-loop sections do not get
        // here, since startLoop refuses their second label first.
        const bool wrong = ( label == 0 && !ccw ) || ( label > 0 && ccw && !loop->IsFullCircle() );

        if( !wrong )
            return;

        if( IDF_REPAIR( FUNC, "winding", "wrongly wound loop re-wound" ) )
        {
            loop->Reverse();
            return;
        }

        IDF_THROW( FUNC, "\n* invalid outline: " + kindName + "\n"
                                 + "* violation of loop point order rules by Loop Index "
                                 + std::to_string( label ) + "\n" + context() );
    }

    /// X, Y and the angle of the current record, in the file's unit.
    void readPointFields( double ( &aValue )[3] )
    {
        static const char* const badValue[] = { " is an invalid X value\n",
                                                " is an invalid Y value\n",
                                                " is not a valid angle\n" };
        static const char* const names[] = { "X value", "Y value", "angle" };
        std::string field;
        bool        quoted;

        // The label is FIELD 1, so index i stands for FIELD i + 2: X is 2, Y is 3 and the angle is
        // 4.
        for( int i = 0; i < 3; ++i )
        {
            if( !rd.NextField( field, quoted ) )
            {
                // Only a missing last field can be repaired, with 0 making a straight edge.
                // Without X or Y there is no point to place, so that is refused in lenient reading
                // too.
                if( i == 2
                    && IDF_REPAIR( FUNC, "angle", "outline point without its angle, taken as 0" ) )
                {
                    aValue[i] = 0.0;
                    break;
                }

                IDF_THROW( FUNC, fieldHead( i + 2 ) + " does not exist\n" + context() );
            }

            if( quoted )
                IDF_THROW( FUNC, fieldHead( i + 2 ) + " must not be in quotes\n" + context() );

            // The composed name reads like "Y value, RECORD 3, FIELD 3 of ..." and is used when a
            // decimal comma is reported. A field with no number at all is refused by the throw
            // below.
            if( !rd.NumberField( field, names[i] + ( ", RECORD 3, FIELD " + std::to_string( i + 2 ) )
                                                + " of " + kindName,
                                 aValue[i] ) )
                IDF_THROW( FUNC, fieldHead( i + 2 ) + badValue[i] + context() );
        }
    }

    /// Adds the edge from the previous point to aPoint; the first point only starts the loop.
    void addPoint( const IDF_COORD& aPoint, double aAngle )
    {
        // A loop of n edges takes n + 1 points. The records (0,0), (10,0), (10,10), (0,0) give
        // three edges, and the fourth record closes the loop.
        if( points == 0 )
        {
            prev = aPoint;

            // There is no edge yet that an angle could bend, so the first record must carry 0,
            // within the line tolerance.
            if( !IsLineAngle( aAngle ) )
            {
                IDF_THROW( FUNC, recordHead
                                         + "* violation: first point of an outline has a non-zero"
                                           " angle\n"
                                         + context() );
            }

            ++points;
            return;
        }

        // Once the loop is closed, a further point with the same label would hang outside it; the
        // next record must bring a new label or end the loops.
        if( closed )
        {
            IDF_THROW( FUNC, recordHead + "* violation: adding a segment to a closed outline\n"
                                     + context() );
        }

        // An angle within the line tolerance, such as 0.005, gives a straight edge, so that it
        // does not become an arc with a huge radius.
        auto edge = IsLineAngle( aAngle )
                            ? std::make_unique<IDF_EDGE>( prev, aPoint )
                            : std::make_unique<IDF_EDGE>( prev, aPoint, aAngle, false );

        // A circle takes two records and is complete by itself, so it may not follow other edges.
        // Its first record is the centre, as writeOutline writes it.
        if( edge->IsFullCircle() )
        {
            if( !loop->empty() )
            {
                IDF_THROW( FUNC, recordHead
                                         + "* violation: adding a circle to a non-empty outline\n"
                                         + context() );
            }

            closed = true;
        }
        else if( !loop->empty() && aPoint.IsNear( loop->front()->start, LOOP_CLOSURE_TOL ) )
        {
            // The point has come back to the start within LOOP_CLOSURE_TOL. The first edge cannot
            // close a loop this way, because the loop is still empty when it is tested.
            closed = true;
        }

        // each edge starts at the previous point, so the loop always takes it
        if( !loop->push( std::move( edge ) ) )
            IDF_THROW( FUNC, recordHead + "* BUG: edge not accepted\n" + context() );

        // The next edge starts where this one ended, which is the condition under which push
        // accepts it.
        prev = aPoint;
        ++points;
    }

    std::istream&         file;
    SECTION_READER         rd;
    BOARD_OUTLINE::LOOPS& loops;
    // Refers to continuesInSection of the outline; when it ends up true, the keep-out readers
    // leave out the end record.
    bool&                 continues;
    const OUTLINE_KIND    kind;
    const bool            singleLoop;
    const LENGTH_UNIT     unit;
    const FILE_VERSION    version;
    // Must stay declared before recordHead, whose initialiser uses it: members are initialised in
    // the order of their declaration.
    const std::string     kindName;
    const std::string     recordHead;
    int                   label = -1;  // label of the current loop; -1 before the first
    int                   points = 0;  // points read into the current loop
    // Set when the current loop has returned to its start or is a full circle.
    bool                  closed = false;
    // The loop being filled, owned by loops; null until the first label has been read.
    IDF_OUTLINE*          loop = nullptr;
    IDF_COORD             prev;
};
} // namespace


// Replaces earlier loops and does not add to them. The unit must already be set, since it is
// copied into the reader. If reading throws, the loops parsed so far stay in the outline.
void BOARD_OUTLINE::readOutlines( std::istream& aBoardFile, FILE_VERSION aIdfVersion )
{
    loops.clear();
    continuesInSection = false;

    LOOP_READER reader( aBoardFile, loops, continuesInSection, kind, singleLoop, unit,
                        aIdfVersion );
    reader.Read();
}


// Writing can change the outline: neighbouring edges that meet only within a tolerance are joined
// exactly before their points are put out.
void BOARD_OUTLINE::writeOutline( std::ostream& aBoardFile, IDF_OUTLINE* aOutline, size_t aIndex )
{
    static const char* const FUNC = "BOARD_OUTLINE::writeOutline";

    if( !aOutline )
        IDF_THROW( FUNC, "\n* BUG: nullptr outline pointer" );

    if( aOutline->empty() )
        IDF_THROW( FUNC, "bad outline (no segments)" );

    // A single edge can enclose an area only as a full circle, so anything else of size 1 is
    // refused.
    if( aOutline->size() == 1 )
    {
        const IDF_EDGE* circle = aOutline->front();

        if( !circle->IsFullCircle() )
            IDF_THROW( FUNC, "bad outline (single segment item, not circle)" );

        const int label = singleLoop ? 0 : static_cast<int>( aIndex );
        // A circle of centre (5,5) through (7,5) becomes the records "0 5.00000 5.00000 0" and "0
        // 7.00000 5.00000 360", the form that addPoint reads back.
        writeLoopRecord( aBoardFile, label, circle->centre, 0.0, unit );
        writeLoopRecord( aBoardFile, label, circle->end, 360.0, unit );
        return;
    }

    const bool ccw = aOutline->IsCounterClockwise();
    int        label = static_cast<int>( aIndex );

    // The label follows the winding here, so one of the two conditions below holds in either case
    // and a single loop is written as stored. The reversed output concerns sections with cut-outs
    // alone.
    if( singleLoop )
        label = ccw ? 0 : 1;

    if( ( label == 0 && ccw ) || ( label != 0 && !ccw ) )
    {
        // close the loop exactly, then write it as stored
        aOutline->back()->end = aOutline->front()->start;
        writeLoopRecord( aBoardFile, label, aOutline->front()->start, 0.0, unit );

        // The starting point is already out, so each edge adds its end point and the last one
        // repeats the start, which closes the loop for a reader.
        for( const IDF_EDGE* edge : *aOutline )
            writeLoopRecord( aBoardFile, label, edge->end, edge->angle, unit );

        return;
    }

    // reversed, so that outer loops come out counter-clockwise and cut-outs clockwise
    IDF_EDGE* first = aOutline->front();
    ( *std::next( aOutline->begin() ) )->start = first->end;
    // For edges A-B, B-C, C-A the records are B, A, C, B. The first edge is walked backwards from
    // its end, and the rest follow from the last edge to the second.
    writeLoopRecord( aBoardFile, label, first->end, 0.0, unit );
    writeLoopRecord( aBoardFile, label, first->start, -first->angle, unit );

    // Stops before the first edge, which is already written. Angles change their sign because an
    // arc walked from its other end turns the opposite way.
    for( auto it = aOutline->rbegin(); std::next( it ) != aOutline->rend(); ++it )
        writeLoopRecord( aBoardFile, label, ( *it )->start, -( *it )->angle, unit );
}


// The index serves as the label, so the outer loop has to be at 0 and the cut-outs behind it.
void BOARD_OUTLINE::writeLoops( std::ostream& aBoardFile )
{
    for( size_t i = 0; i < loops.size(); ++i )
        writeOutline( aBoardFile, loops[i].get(), i );
}


// Adds the "#" in the first column that marks a comment line for ReadIDFLine. The result reflects
// the stream's state, so it is also false after an earlier failed write.
bool BOARD_OUTLINE::writeCommentLines( std::ostream& aBoardFile )
{
    for( const std::string& comment : comments )
        aBoardFile << "# " << comment << "\n";

    return !aBoardFile.fail();
}


// Ends the header line. Any owner other than MCAD and ECAD is written as UNOWNED.
bool BOARD_OUTLINE::writeOwnerLine( std::ostream& aBoardFile )
{
    switch( owner )
    {
    case OWNER_MCAD: aBoardFile << "MCAD\n"; break;
    case OWNER_ECAD: aBoardFile << "ECAD\n"; break;
    default: aBoardFile << "UNOWNED\n"; break;
    }

    return !aBoardFile.fail();
}


// Comments go before the header, because strict reading refuses them inside a section. Component
// outlines have no keyword in the table and write their start through WriteCompHeader.
void BOARD_OUTLINE::writeSectionStart( std::ostream& aBoardFile )
{
    writeCommentLines( aBoardFile );
    aBoardFile << sectionTexts( kind ).keyword << " ";
    writeOwnerLine( aBoardFile );
}


// The first line break completes the end record, which readEndRecord requires for these sections;
// the second leaves a blank line between sections.
void BOARD_OUTLINE::writeSectionFinish( std::ostream& aBoardFile )
{
    writeLoops( aBoardFile );
    aBoardFile << sectionTexts( kind ).endKeyword << "\n\n";
}


// Expects aHeader to be the section line already read and the stream to stand behind it. The
// fields are assigned as they are parsed, so an exception leaves the outline partly filled.
void BOARD_OUTLINE::readData( std::istream& aBoardFile, const std::string& aHeader,
                              FILE_VERSION aIdfVersion )
{
    const SECTION_TEXTS& texts = sectionTexts( kind );
    const char* const    FUNC = texts.readFunc;
    SECTION_READER        rd( aBoardFile, aHeader, kind );

    owner = readSectionHeader( rd, texts, aIdfVersion );

    // RECORD 2 may be the last bytes of the file; the loop reader then reports the end
    fetchRecord2( rd, texts, LAST_LINE_OK );

    std::string field;

    if( !rd.NextField( field ) )
        IDF_THROW( FUNC, rd.ViolationAt( "no thickness specified\n" ) );

    double value;

    if( !rd.NumberField( field, "board thickness", value ) )
        IDF_THROW( FUNC, rd.Violation( "invalid RECORD 2 (thickness)\n" ) );

    value = toMillimetres( value, unit, aIdfVersion, FUNC );

    // Only an exact zero is replaced by the default of 1.6 mm; any other value keeps its size, and
    // a negative one loses its sign. A thickness of -2 mm is thus stored as 2.
    if( value == 0.0 )
    {
        IDF_WARN( FUNC, "\n* WARNING: setting board thickness to default 1.6mm ("
                                + FormatDefault( value ) + ")\n" );
        value = 1.6;
    }
    else if( value < 0.0 )
    {
        value = -value;
        IDF_WARN( FUNC, "\n* WARNING: setting board thickness to positive number ("
                                + FormatDefault( value ) + ")\n" );
    }

    thickness = value;

    readOutlines( aBoardFile, aIdfVersion );
    // The loop reader has put the end record back, so this reader, which last saw RECORD 2,
    // fetches it now.
    readEndRecord( rd, texts );
}


// Writes the section even when there are no loops, unlike the optional outlines, which are then
// left out.
void BOARD_OUTLINE::writeData( std::ostream& aBoardFile )
{
    writeSectionStart( aBoardFile );
    writeLength( aBoardFile, thickness, unit );
    aBoardFile << "\n";
    writeSectionFinish( aBoardFile );
}

// ---------------------------------------------------------------------------
// OTHER_OUTLINE and VIA_KO_OUTLINE
// ---------------------------------------------------------------------------

OTHER_OUTLINE::OTHER_OUTLINE( IDF3_BOARD* aParent ) :
        OTHER_OUTLINE( aParent, KIND_OTHER, false )
{
}


// The side starts invalid, and writeData refuses it for KIND_OTHER, so it has to be set or read
// before such an outline is written.
OTHER_OUTLINE::OTHER_OUTLINE( IDF3_BOARD* aParent, OUTLINE_KIND aKind, bool aSingleLoop ) :
        BOARD_OUTLINE( aParent, aKind, aSingleLoop ), side( LAYER_INVALID )
{
}


// Shares the code of OTHER_OUTLINE; the kind switches off RECORD 2 in both directions, and a
// single loop is allowed.
VIA_KO_OUTLINE::VIA_KO_OUTLINE( IDF3_BOARD* aParent ) :
        OTHER_OUTLINE( aParent, KIND_VIA_KEEPOUT, true )
{
}


bool OTHER_OUTLINE::SetOutlineIdentifier( const std::string& aUniqueID )
{
    if( !checkOwnership( __LINE__, "OTHER_OUTLINE::SetOutlineIdentifier" ) )
        return false;

    outlineIdentifier = aUniqueID;
    return true;
}


const std::string& OTHER_OUTLINE::GetOutlineIdentifier() const
{
    return outlineIdentifier;
}


// A wrong side also discards the previous one, so the outline cannot be written with an outdated
// side after a refused call.
bool OTHER_OUTLINE::SetSide( BOARD_LAYER aSide )
{
    if( !checkOwnership( __LINE__, "OTHER_OUTLINE::SetSide" ) )
        return false;

    if( aSide != LAYER_TOP && aSide != LAYER_BOTTOM )
    {
        side = LAYER_INVALID;
        return refuse( IDF_ERRTEXT( "OTHER_OUTLINE::SetSide" ),
                       "* BUG: invalid side (" + layerValue( aSide ) + "); must be one of TOP/BOTTOM" );
    }

    side = aSide;
    return true;
}


BOARD_LAYER OTHER_OUTLINE::GetSide() const
{
    return side;
}


void OTHER_OUTLINE::clearOwnFields()
{
    side = LAYER_INVALID;
    outlineIdentifier.clear();
}


void OTHER_OUTLINE::readData( std::istream& aBoardFile, const std::string& aHeader,
                              FILE_VERSION aIdfVersion )
{
    const SECTION_TEXTS& texts = sectionTexts( kind );
    const char* const    FUNC = texts.readFunc;
    SECTION_READER        rd( aBoardFile, aHeader, kind );

    owner = readSectionHeader( rd, texts, aIdfVersion );

    // A via keep-out has no identifier, thickness or side; its loop records follow the header
    // directly.
    if( kind == KIND_OTHER )
    {
        fetchRecord2( rd, texts, NEED_LINE_BREAK );

        std::string field;

        if( !rd.NextField( field ) )
            IDF_THROW( FUNC, rd.Violation( "no outline identifier\n" ) );

        outlineIdentifier = field;

        if( !rd.NextField( field ) )
            IDF_THROW( FUNC, rd.Violation( "no thickness\n" ) );

        // Identifier, thickness and side stand in one record, so the order of the NextField calls
        // is the order of the fields in the file.
        double value;

        if( !rd.NumberField( field, "thickness", value ) )
            IDF_THROW( FUNC, rd.Violation( "invalid thickness\n" ) );

        thickness = toMillimetres( value, unit, aIdfVersion, FUNC );

        // Version 2 files carry no side in this record, so the outline is placed on top.
        if( aIdfVersion == VERSION_3 )
        {
            if( !rd.NextField( field ) )
                IDF_THROW( FUNC, rd.Violation( "no board side\n" ) );

            if( !parseLayerIn( field, LAYER_TOP, LAYER_BOTTOM, side ) )
                IDF_THROW( FUNC, rd.Violation( "invalid side (must be TOP or BOTTOM only)\n" ) );
        }
        else
        {
            side = LAYER_TOP;
        }
    }

    readOutlines( aBoardFile, aIdfVersion );
    readEndRecord( rd, texts );
}


void OTHER_OUTLINE::writeData( std::ostream& aBoardFile )
{
    // An outline without loops leaves no trace in the file, not even its comments.
    if( loops.empty() )
        return;

    writeSectionStart( aBoardFile );

    if( kind == KIND_OTHER )
    {
        // The identifier is quoted so that a name containing spaces is read back as one field.
        aBoardFile << "\"" << outlineIdentifier << "\" ";
        writeLength( aBoardFile, thickness, unit );
        aBoardFile << " ";

        if( side != LAYER_TOP && side != LAYER_BOTTOM )
        {
            IDF_THROW( sectionTexts( kind ).writeFunc,
                       "\n* invalid OTHER_OUTLINE side (neither top nor bottom): "
                               + layerValue( side ) );
        }

        WriteLayersText( aBoardFile, side );
        aBoardFile << "\n";
    }

    writeSectionFinish( aBoardFile );
}

// ---------------------------------------------------------------------------
// ROUTE_OUTLINE and ROUTE_KO_OUTLINE
// ---------------------------------------------------------------------------

ROUTE_OUTLINE::ROUTE_OUTLINE( IDF3_BOARD* aParent ) : ROUTE_OUTLINE( aParent, KIND_ROUTE )
{
}


ROUTE_OUTLINE::ROUTE_OUTLINE( IDF3_BOARD* aParent, OUTLINE_KIND aKind ) :
        BOARD_OUTLINE( aParent, aKind, true ), layers( LAYER_INVALID )
{
}


ROUTE_KO_OUTLINE::ROUTE_KO_OUTLINE( IDF3_BOARD* aParent ) :
        ROUTE_OUTLINE( aParent, KIND_ROUTE_KEEPOUT )
{
}


// The layer is stored without a range check. LAYER_INVALID is caught by writeData.
bool ROUTE_OUTLINE::SetLayers( BOARD_LAYER aLayer )
{
    if( !checkOwnership( __LINE__, "ROUTE_OUTLINE::SetLayers" ) )
        return false;

    layers = aLayer;
    return true;
}


BOARD_LAYER ROUTE_OUTLINE::GetLayers() const
{
    return layers;
}


void ROUTE_OUTLINE::clearOwnFields()
{
    layers = LAYER_INVALID;
}


void ROUTE_OUTLINE::readData( std::istream& aBoardFile, const std::string& aHeader,
                              FILE_VERSION aIdfVersion )
{
    const SECTION_TEXTS& texts = sectionTexts( kind );
    const char* const    FUNC = texts.readFunc;
    SECTION_READER        rd( aBoardFile, aHeader, kind );

    owner = readSectionHeader( rd, texts, aIdfVersion );

    // A version 2 route outline has no layer record and applies to all layers. A route keep-out
    // has the record in both versions.
    if( aIdfVersion == VERSION_3 || kind == KIND_ROUTE_KEEPOUT )
    {
        fetchRecord2( rd, texts, NEED_LINE_BREAK );

        std::string field;
        bool        quoted;

        if( !rd.NextField( field, quoted ) )
            IDF_THROW( FUNC, rd.Violation( "no layers specification\n" ) );

        if( quoted )
            IDF_THROW( FUNC, rd.Violation( "layers specification must not be in quotes\n" ) );

        BOARD_LAYER layer;

        if( !parseLayerIn( field, LAYER_TOP, LAYER_ALL, layer ) )
            IDF_THROW( FUNC, rd.Violation( "invalid layers specification\n" ) );

        // Has to come before the refusal below, which would otherwise reject the layer. With the
        // repair allowed, ALL becomes BOTH and passes; without it, the layer stays ALL and is
        // refused.
        if( kind == KIND_ROUTE_KEEPOUT && aIdfVersion == VERSION_2 && layer == LAYER_ALL
            && IDF_REPAIR( FUNC, "layer ALL", "IDF 2.0 keep-out on layer ALL, taken as BOTH" ) )
        {
            layer = LAYER_BOTH;
        }

        // INNER is not repaired, as neither TOP, BOTTOM nor BOTH could stand for it.
        if( kind == KIND_ROUTE_KEEPOUT && aIdfVersion == VERSION_2
            && ( layer == LAYER_INNER || layer == LAYER_ALL ) )
        {
            IDF_THROW( FUNC, rd.Violation( "IDFv2 allows only TOP/BOTTOM/BOTH; layer was '"
                                           + field + "'\n" ) );
        }

        layers = layer;
    }
    else
    {
        layers = LAYER_ALL;
    }

    readOutlines( aBoardFile, aIdfVersion );

    // When another keep-out follows, the record put back is its layer line and not an end record.
    // Checking for the end keyword here would refuse the file.
    if( !continuesInSection )
        readEndRecord( rd, texts );
}


void ROUTE_OUTLINE::writeData( std::ostream& aBoardFile )
{
    if( loops.empty() )
        return;

    // Tested before anything is written, so a missing layer does not leave half a section behind.
    if( layers == LAYER_INVALID )
        IDF_THROW( sectionTexts( kind ).writeFunc, "layer not specified" );

    writeSectionStart( aBoardFile );
    WriteLayersText( aBoardFile, layers );
    aBoardFile << "\n";
    writeSectionFinish( aBoardFile );
}

// ---------------------------------------------------------------------------
// PLACE_OUTLINE and PLACE_KO_OUTLINE
// ---------------------------------------------------------------------------

PLACE_OUTLINE::PLACE_OUTLINE( IDF3_BOARD* aParent ) : PLACE_OUTLINE( aParent, KIND_PLACE )
{
}


// The inherited thickness member serves as the maximum height of this outline.
PLACE_OUTLINE::PLACE_OUTLINE( IDF3_BOARD* aParent, OUTLINE_KIND aKind ) :
        BOARD_OUTLINE( aParent, aKind, true ), side( LAYER_INVALID )
{
    // A negative value marks a height that was never given, which writeData leaves out; 0 would be
    // written as a real height.
    thickness = -1.0;
}


PLACE_KO_OUTLINE::PLACE_KO_OUTLINE( IDF3_BOARD* aParent ) :
        PLACE_OUTLINE( aParent, KIND_PLACE_KEEPOUT )
{
}


bool PLACE_OUTLINE::SetSide( BOARD_LAYER aSide )
{
    if( !checkOwnership( __LINE__, "PLACE_OUTLINE::SetSide" ) )
        return false;

    // A place outline may cover both sides, so BOTH is accepted here, unlike in OTHER_OUTLINE. A
    // refused value resets the side to invalid.
    if( aSide != LAYER_TOP && aSide != LAYER_BOTTOM && aSide != LAYER_BOTH )
    {
        side = LAYER_INVALID;
        return refuse( IDF_ERRTEXT( "PLACE_OUTLINE::SetSide" ),
                       "* BUG: invalid layer (" + layerValue( aSide )
                               + "): must be one of TOP/BOTTOM/BOTH" );
    }

    side = aSide;
    return true;
}


BOARD_LAYER PLACE_OUTLINE::GetSide() const
{
    return side;
}


bool PLACE_OUTLINE::SetMaxHeight( double aHeight )
{
    if( !checkOwnership( __LINE__, "PLACE_OUTLINE::SetMaxHeight" ) )
        return false;

    // A refused height does not keep the old value but sets 0.
    if( aHeight < 0.0 )
    {
        thickness = 0.0;
        return refuse( IDF_ERRTEXT( "PLACE_OUTLINE::SetMaxHeight" ),
                       "* BUG: invalid height (" + FormatDefault( aHeight ) + "): must be >= 0.0" );
    }

    thickness = aHeight;
    return true;
}


double PLACE_OUTLINE::GetMaxHeight() const
{
    return thickness;
}


void PLACE_OUTLINE::clearOwnFields()
{
    side = LAYER_INVALID;
    thickness = 0.0;
}


void PLACE_OUTLINE::readData( std::istream& aBoardFile, const std::string& aHeader,
                              FILE_VERSION aIdfVersion )
{
    const SECTION_TEXTS& texts = sectionTexts( kind );
    const char* const    FUNC = texts.readFunc;
    SECTION_READER        rd( aBoardFile, aHeader, kind );

    owner = readSectionHeader( rd, texts, aIdfVersion );

    // A version 2 place outline has no such record and gets the top side and a height of 0; a
    // place keep-out has the record in both versions.
    if( aIdfVersion == VERSION_3 || kind == KIND_PLACE_KEEPOUT )
    {
        fetchRecord2( rd, texts, NEED_LINE_BREAK );

        std::string field;

        if( !rd.NextField( field ) )
            IDF_THROW( FUNC, rd.Violation( "no board side information\n" ) );

        if( !parseLayerIn( field, LAYER_TOP, LAYER_BOTH, side ) )
        {
            IDF_THROW( FUNC, rd.Violation( "invalid board side: must be one of "
                                           "TOP/BOTTOM/BOTH\n" ) );
        }

        double height = -1.0; // none given

        // The height is optional for a place outline, where its absence keeps the -1, but a
        // keep-out without one is refused.
        if( rd.NextField( field ) )
        {
            if( !rd.NumberField( field, "height", height ) )
                IDF_THROW( FUNC, rd.Violation( "invalid height\n" ) );

            // Negative heights must be refused because a negative thickness already means that
            // none was given.
            if( height < 0.0 )
                IDF_THROW( FUNC, rd.Violation( "thickness < 0\n" ) );

            height = toMillimetres( height, unit, aIdfVersion, FUNC );
        }
        else if( kind == KIND_PLACE_KEEPOUT )
        {
            IDF_THROW( FUNC, rd.Violation( "missing thickness\n" ) );
        }

        thickness = height;
    }
    else
    {
        side = LAYER_TOP;
        thickness = 0.0;
    }

    readOutlines( aBoardFile, aIdfVersion );

    // As with route keep-outs, the line put back may be the side record of the next keep-out,
    // which has to stay in the stream.
    if( !continuesInSection )
        readEndRecord( rd, texts );
}


void PLACE_OUTLINE::writeData( std::ostream& aBoardFile )
{
    if( loops.empty() )
        return;

    writeSectionStart( aBoardFile );

    // The limits follow the enumeration order and leave TOP, BOTTOM and BOTH; INNER, ALL and
    // INVALID are refused.
    if( side < LAYER_TOP || side > LAYER_BOTH )
    {
        IDF_THROW( sectionTexts( kind ).writeFunc, "\n* invalid PLACE_OUTLINE/KEEPOUT side ("
                                                           + layerValue( side )
                                                           + "); must be one of TOP/BOTTOM/BOTH" );
    }

    WriteLayersText( aBoardFile, side );

    // a height never given (negative) stays absent, so that the section reads back the
    // same; a keep-out always has one, as its reader requires it
    if( thickness >= 0.0 )
    {
        aBoardFile << " ";
        writeLength( aBoardFile, thickness, unit );
    }

    aBoardFile << "\n";
    writeSectionFinish( aBoardFile );
}

// ---------------------------------------------------------------------------
// GROUP_OUTLINE
// ---------------------------------------------------------------------------

GROUP_OUTLINE::GROUP_OUTLINE( IDF3_BOARD* aParent ) :
        BOARD_OUTLINE( aParent, KIND_GROUP, true ), side( LAYER_INVALID )
{
}


bool GROUP_OUTLINE::SetSide( BOARD_LAYER aSide )
{
    if( !checkOwnership( __LINE__, "GROUP_OUTLINE::SetSide" ) )
        return false;

    // A refused side leaves the previous one in place, in contrast to the setters of the other and
    // place outlines, which reset it.
    if( aSide != LAYER_TOP && aSide != LAYER_BOTTOM && aSide != LAYER_BOTH )
    {
        return refuse( std::string(),
                       "invalid side (" + layerValue( aSide ) + "); must be one of TOP/BOTTOM/BOTH" );
    }

    side = aSide;
    return true;
}


BOARD_LAYER GROUP_OUTLINE::GetSide() const
{
    return side;
}


// The name is taken by value and moved into the member, so a caller passing a temporary avoids a
// copy.
bool GROUP_OUTLINE::SetGroupName( std::string aGroupName )
{
    if( !checkOwnership( __LINE__, "GROUP_OUTLINE::SetGroupName" ) )
        return false;

    groupName = std::move( aGroupName );
    return true;
}


const std::string& GROUP_OUTLINE::GetGroupName() const
{
    return groupName;
}


void GROUP_OUTLINE::clearOwnFields()
{
    side = LAYER_INVALID;
    thickness = 0.0;
    groupName.clear();
}


// RECORD 2 is read in both file versions, with the side first and the group name second. Both are
// required.
void GROUP_OUTLINE::readData( std::istream& aBoardFile, const std::string& aHeader,
                              FILE_VERSION aIdfVersion )
{
    const SECTION_TEXTS& texts = sectionTexts( kind );
    const char* const    FUNC = texts.readFunc;
    SECTION_READER        rd( aBoardFile, aHeader, kind );

    owner = readSectionHeader( rd, texts, aIdfVersion );
    fetchRecord2( rd, texts, NEED_LINE_BREAK );

    std::string field;

    if( !rd.NextField( field ) )
        IDF_THROW( FUNC, rd.Violation( "no board side specified\n" ) );

    if( !parseLayerIn( field, LAYER_TOP, LAYER_BOTH, side ) )
    {
        IDF_THROW( FUNC, rd.Violation( "invalid board side, must be one of "
                                       "TOP/BOTTOM/BOTH\n" ) );
    }

    if( !rd.NextField( field ) )
        IDF_THROW( FUNC, rd.Violation( "no outline identifier\n" ) );

    groupName = field;

    readOutlines( aBoardFile, aIdfVersion );
    readEndRecord( rd, texts );
}


void GROUP_OUTLINE::writeData( std::ostream& aBoardFile )
{
    if( loops.empty() )
        return;

    writeSectionStart( aBoardFile );

    if( side < LAYER_TOP || side > LAYER_BOTH )
    {
        IDF_THROW( sectionTexts( kind ).writeFunc,
                   "\n* invalid PLACE_REGION side (must be TOP/BOTTOM/BOTH): " + layerValue( side ) );
    }

    WriteLayersText( aBoardFile, side );
    // The quotes keep a group name with spaces together as a single field.
    aBoardFile << " \"" << groupName << "\"\n";
    writeSectionFinish( aBoardFile );
}

// ---------------------------------------------------------------------------
// IDF3_COMP_OUTLINE
// ---------------------------------------------------------------------------

IDF3_COMP_OUTLINE::IDF3_COMP_OUTLINE( IDF3_BOARD* aParent ) :
        BOARD_OUTLINE( aParent, KIND_COMPONENT, true ), compClass( CLASS_UNSET ), refCount( 0 )
{
}


// Also drops the reference count, so an outline that is cleared is not written until incrementRef
// is called again.
void IDF3_COMP_OUTLINE::clearOwnFields()
{
    outlineKey.clear();
    geomName.clear();
    partName.clear();
    compClass = CLASS_UNSET;
    refCount = 0;
    properties.clear();
    standIn = false;
}


// The key is built at the first request and then kept, so both names should be set before. "R0603"
// and "10K" give "R0603_10K"; if one name is empty, the underscore remains. With both empty the
// key stays empty.
const std::string& IDF3_COMP_OUTLINE::GetOutlineKey()
{
    if( outlineKey.empty() && !( geomName.empty() && partName.empty() ) )
        outlineKey = geomName + "_" + partName;

    return outlineKey;
}


// The count tells how many users the outline has; writeData leaves out an outline whose count is
// 0.
int IDF3_COMP_OUTLINE::incrementRef()
{
    return ++refCount;
}


int IDF3_COMP_OUTLINE::decrementRef()
{
    // The count never goes below 0. The surplus call gets -1 and the count is unchanged.
    if( refCount == 0 )
    {
        errorText = IDF_ERRTEXT( "IDF3_COMP_OUTLINE::decrementRef" )
                    + "* BUG:  decrementing refNum beyond 0";
        return -1;
    }

    return --refCount;
}


bool IDF3_COMP_OUTLINE::MakeDefaultOutline( const std::string& aGeomName,
                                            const std::string& aPartName )
{
    // not the checked Clear: a default outline must not keep an old loop beside the star
    reset();
    clearOwnFields();

    // If just one name is empty, it is kept empty; the substitutes are used when there is nothing
    // to identify the part by, and the key is then "NOGEOM_NOPART".
    if( aGeomName.empty() && aPartName.empty() )
    {
        geomName = "NOGEOM";
        partName = "NOPART";
    }
    else
    {
        geomName = aGeomName;
        partName = aPartName;
    }

    outlineKey = geomName + "_" + partName;
    compClass = CLASS_ELECTRICAL;
    // Lengths are in millimetres, so the substitute body is 5 mm high whatever unit the outline
    // had before.
    thickness = 5.0;
    unit = UNIT_MM;

    try
    {
        auto      star = std::make_unique<IDF_OUTLINE>();
        IDF_COORD vertex[10];

        for( int k = 0; k < 10; ++k )
        {
            // Ten vertices lie 36 degrees apart, starting at 18, with radii of 1.5 and 2.5 mm in
            // turn. Vertex 1 is at 54 degrees with radius 2.5, about (1.47, 2.02). The rising
            // angle makes the loop counter-clockwise.
            const double a = M_PI / 10.0 + k * M_PI / 5.0;
            const double r = ( k % 2 ) ? 2.5 : 1.5;
            vertex[k] = IDF_COORD( r * std::cos( a ), r * std::sin( a ) );
        }

        // The modulo leads the tenth edge back to vertex 0, so the star closes exactly.
        for( int k = 0; k < 10; ++k )
            star->push( std::make_unique<IDF_EDGE>( vertex[k], vertex[( k + 1 ) % 10] ) );

        // The star is handed over when complete, so a failed allocation while building it leaves
        // no partial loop behind.
        loops.push_back( std::move( star ) );
    }
    catch( const std::bad_alloc& )
    {
        return false;
    }

    // Set last, so the flag is true only when the star is in place.
    standIn = true;
    return true;
}


bool IDF3_COMP_OUTLINE::SameGeometry( const IDF3_COMP_OUTLINE* aOther ) const
{
    // A null argument counts as different. Names, thickness and unit are not part of the
    // comparison.
    if( !aOther || compClass != aOther->compClass || loops.size() != aOther->loops.size() )
        return false;

    if( loops.empty() )
        return true;

    // Component outlines are single-loop, so comparing the first loops is enough.
    const IDF_OUTLINE* mine = loops.front().get();
    const IDF_OUTLINE* theirs = aOther->loops.front().get();

    // Equal sizes are also what keeps the second iterator in range below, as only the first one is
    // tested for its end.
    if( mine->size() != theirs->size() )
        return false;

    // Edges are compared in their stored order, so the same shape started at another corner counts
    // as different. Points may differ by up to SAME_POINT_TOL.
    for( auto a = mine->begin(), b = theirs->begin(); a != mine->end(); ++a, ++b )
    {
        if( !( *a )->start.IsNear( ( *b )->start, SAME_POINT_TOL )
            || !( *a )->end.IsNear( ( *b )->end, SAME_POINT_TOL ) )
        {
            return false;
        }
    }

    return true;
}


void IDF3_COMP_OUTLINE::readData( std::istream& aLibFile, const std::string& aHeader,
                                  FILE_VERSION aIdfVersion )
{
    const SECTION_TEXTS& texts = sectionTexts( kind );
    const char* const    FUNC = texts.readFunc;
    SECTION_READER        rd( aLibFile, aHeader, kind );
    std::string          field;
    bool                 quoted;

    // The header is checked here and not by readSectionHeader, because it may hold one of two
    // keywords and names no owner.
    if( !rd.NextField( field, quoted ) )
        IDF_THROW( FUNC, texts.blankHeader );

    if( quoted )
        IDF_THROW( FUNC, rd.Violation( texts.quotedName ) );

    if( MatchToken( ".ELECTRICAL", field ) )
        compClass = CLASS_ELECTRICAL;
    else if( MatchToken( ".MECHANICAL", field ) )
        compClass = CLASS_MECHANICAL;
    else
        IDF_THROW( FUNC, rd.Compose( texts.wrongName ) );

    fetchRecord2( rd, texts, NEED_LINE_BREAK );

    if( !rd.NextField( geomName ) )
        IDF_THROW( FUNC, rd.Violation( "no GEOMETRY NAME\n" ) );

    if( !rd.NextField( partName ) )
        IDF_THROW( FUNC, rd.Violation( "no PART NAME\n" ) );

    // One of the two names may be empty, but the outline key needs at least one of them.
    if( geomName.empty() && partName.empty() )
        IDF_THROW( FUNC, rd.Violation( "both GEOMETRY and PART names are empty\n" ) );

    if( !rd.NextField( field ) )
        IDF_THROW( FUNC, rd.Violation( "no UNIT type\n" ) );

    // The unit comes from this record and not from the board. It has to be stored before the
    // height and the loops, which are converted with it.
    if( !ParseUnit( field, aIdfVersion, unit ) )
        IDF_THROW( FUNC, rd.Violation( "invalid UNIT '" + field + "': must be one of MM or THOU\n" ) );

    if( !rd.NextField( field ) )
        IDF_THROW( FUNC, rd.Violation( "no height specified\n" ) );

    double height;

    if( !rd.NumberField( field, "height", height ) )
        IDF_THROW( FUNC, rd.Violation( "invalid height '" + field + "'\n" ) );

    thickness = toMillimetres( height, unit, aIdfVersion, FUNC );

    readOutlines( aLibFile, aIdfVersion );

    // The loop reader stops at PROP for any component. Where properties are not read, in a
    // mechanical outline or a version 2 file, such a record then fails the end record check.
    if( compClass == CLASS_ELECTRICAL && aIdfVersion == VERSION_3 )
        readProperties( aLibFile );

    const bool       electrical = compClass == CLASS_ELECTRICAL;
    const MESSAGE    missingEnd = { electrical ? "* violation: no .END_ELECTRICAL found\n"
                                               : "* violation: no .END_MECHANICAL found\n",
                                    WITH_K | WITH_L | WITH_P };

    // the library's last line may lack its line break
    readEndRecord( rd, FUNC, electrical ? ".END_ELECTRICAL" : ".END_MECHANICAL", false,
                   missingEnd, LAST_LINE_OK );
}


// Starts at the record the loop reader put back and stops before the end record, which it puts
// back in turn. An outline without properties thus passes straight through.
void IDF3_COMP_OUTLINE::readProperties( std::istream& aLibFile )
{
    static const char* const FUNC = "IDF3_COMP_OUTLINE::readProperties";

    SECTION_READER rd( aLibFile, std::string(), kind );
    std::string   field;
    bool          quoted;

    while( aLibFile.good() )
    {
        // at the end of the file the end record check reports the premature end
        if( !rd.Fetch( LAST_LINE_OK ) )
            return;

        if( rd.IsComment() )
            IDF_THROW( FUNC, rd.Violation( "comment within section\n" ) );

        if( !rd.NextField( field, quoted ) )
            IDF_THROW( FUNC, rd.Violation( "bad property section (no PROP)\n" ) );

        if( quoted )
            IDF_THROW( FUNC, rd.Violation( "PROP or .END must not be quoted\n" ) );

        // Tests for any ".END_" word; whether it is the right one for the component's class is
        // decided by the end record check in readData.
        if( isEndKeyword( field ) )
        {
            rd.PutBack();
            return;
        }

        if( !MatchToken( "PROP", field ) )
            IDF_THROW( FUNC, rd.Violation( "expecting PROP or .END_ELECTRICAL\n" ) );

        std::string name;
        std::string value;

        if( !rd.NextField( name ) )
            IDF_THROW( FUNC, rd.Violation( "no PROP name\n" ) );

        // Both the name and the value have to be present; text behind the value is not looked at.
        if( !rd.NextField( value ) )
            IDF_THROW( FUNC, rd.Violation( "no PROP value\n" ) );

        // the first value stays
        if( !properties.emplace( name, std::move( value ) ).second )
            IDF_THROW( FUNC, rd.Violation( "duplicate property name \"" + name + "\"\n" ) );
    }
}


// ---------------------------------------------------------------------------
// Writing a component outline section, and its record writers
// ---------------------------------------------------------------------------

namespace
{
/// True for an electrical outline, false for a mechanical one; throws for any other class.
bool isElectrical( COMPONENT_CLASS aClass )
{
    // CLASS_UNSET ends up here, so an outline that was neither read nor given a class cannot be
    // written.
    if( aClass != CLASS_ELECTRICAL && aClass != CLASS_MECHANICAL )
    {
        IDF_THROW( sectionTexts( KIND_COMPONENT ).writeFunc,
                   "\n* component type not set or invalid: "
                           + std::to_string( static_cast<int>( aClass ) ) );
    }

    return aClass == CLASS_ELECTRICAL;
}
} // namespace


void IDF3_COMP_OUTLINE::writeData( std::ostream& aLibFile )
{
    // only outlines that some placement uses belong in the library file
    if( refCount == 0 )
        return;

    // refused before the comments are written
    const bool electrical = isElectrical( compClass );

    // The comments stand before the section, where a reader in strict mode does not take them for
    // part of it.
    writeCommentLines( aLibFile );

    // lengths are held in mm, so an outline read in TNM is written in mm
    const LENGTH_UNIT fileUnit = unit == UNIT_THOU ? UNIT_THOU : UNIT_MM;
    // Name and numbers must agree: for an outline in TNM the header says MM, and lengthText writes
    // millimetres for that unit as well.
    WriteCompHeader( aLibFile, compClass, geomName, partName, fileUnit,
                     lengthText( aLibFile, thickness, unit ) );

    writeLoops( aLibFile );

    // Mechanical sections have no PROP records, so any properties present are left out; the reader
    // would not accept them either.
    if( electrical )
    {
        for( const auto& prop : properties )
            WriteCompProperty( aLibFile, prop.first, prop.second );
    }

    WriteCompEnd( aLibFile, compClass );
    aLibFile << "\n";
}

// The height arrives as finished text, so the caller chooses its format and has to make sure that
// it is expressed in aUnit.
void IDF3::WriteCompHeader( std::ostream& aFile, COMPONENT_CLASS aClass,
                            const std::string& aGeomName, const std::string& aPartName,
                            LENGTH_UNIT aUnit, const std::string& aHeight )
{
    const char* unitName = aUnit == UNIT_THOU ? "THOU" : aUnit == UNIT_TNM ? "TNM" : "MM";

    aFile << ( isElectrical( aClass ) ? ".ELECTRICAL\n" : ".MECHANICAL\n" );
    aFile << "\"" << aGeomName << "\" \"" << aPartName << "\" " << unitName << " " << aHeight
          << "\n";
}


// Coordinates and angle are taken as text and written unchanged, which allows callers other than
// writeLoopRecord to keep their own number format.
void IDF3::WriteLoopRecord( std::ostream& aFile, int aLabel, const std::string& aX,
                            const std::string& aY, const std::string& aAngle )
{
    aFile << aLabel << " " << aX << " " << aY << " " << aAngle << "\n";
}


// Name and value are both quoted, so that spaces in them do not split the fields that
// readProperties takes.
void IDF3::WriteCompProperty( std::ostream& aFile, const std::string& aName,
                              const std::string& aValue )
{
    aFile << "PROP \"" << aName << "\" \"" << aValue << "\"\n";
}


// The class must be the one given to WriteCompHeader, since readData refuses a section whose end
// keyword does not match its header.
void IDF3::WriteCompEnd( std::ostream& aFile, COMPONENT_CLASS aClass )
{
    aFile << ( isElectrical( aClass ) ? ".END_ELECTRICAL\n" : ".END_MECHANICAL\n" );
}
