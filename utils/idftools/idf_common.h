/*
 * Diagnostics, geometry primitives, drilled holes and notes of the IDF library.
 */
#ifndef IDF_COMMON_H
#define IDF_COMMON_H

#include <cmath>
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <iterator>
#include <list>
#include <memory>
#include <string>

#include "idf_helpers.h"

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

namespace IDF3
{
/// The base name of a source path, so no build-machine directory reaches a message.
constexpr const char* SourceBaseName( const char* aPath )
{
    const char* base = aPath;

    for( const char* p = aPath; *p; ++p )
    {
        if( *p == '/' || *p == '\\' )
            base = p + 1;
    }

    return base;
}

/// Head of thrown errors and stream warnings: "* file:line:func(): ".
std::string FrameHead( const char* aFile, int aLine, const char* aFunction );

/// Head of error texts kept in objects: "file:line:func():\n", or with
/// aInline "file:line:func(): " for the texts whose message follows on that line.
std::string ErrorTextHead( const char* aFile, int aLine, const char* aFunction,
                           bool aInline = false );

/// The most bytes a message quotes ('...') of a file's text, and the most of one message line.
constexpr size_t MAX_QUOTED_TEXT = 400;
constexpr size_t MAX_MESSAGE_LINE = 8192;

/**
 * aText with each quoted text ('...') cut to MAX_QUOTED_TEXT bytes and each
 * line to MAX_MESSAGE_LINE (the cut said, with the bytes left out), control
 * bytes written as \xNN: a message quotes the lines of a file, which may be
 * megabytes of binary data.
 */
std::string ClipMessageLines( const std::string& aText );

/// Writes FrameHead + aText to the standard error stream; while a file is
/// read (READ_SCOPE), a line naming the file and the line follows.
void WriteWarning( const char* aFile, int aLine, const char* aFunction,
                   const std::string& aText );

/// How the readers treat the breaks of the format that real writers commit.
enum class READ_MODE
{
    STRICT,  ///< every break is refused with the format's own message
    LENIENT  ///< the harmless ones are repaired, each warned once
};

/**
 * The file being read, for the diagnostics: its name as the user knows it, the
 * stream it is read from and the reading mode. One scope is active per thread
 * while a board or library file is read; readers called without one read
 * strictly and write no locations.
 */
class READ_SCOPE
{
public:
    READ_SCOPE( const std::string& aPath, const std::string& aShownName, std::istream& aStream,
                READ_MODE aMode );
    ~READ_SCOPE();

    READ_SCOPE( const READ_SCOPE& ) = delete;
    READ_SCOPE& operator=( const READ_SCOPE& ) = delete;

    /// The innermost active scope, or null.
    static READ_SCOPE* Current();

    READ_MODE Mode() const { return mode; }

    /// "* file: <shown name>, line <n>" for the line the stream returned last.
    std::string LocationLine() const;

    /**
     * Completes the text of an error raised while reading this file: the file
     * and line (the line of the position the text quotes, else the last one
     * read, then with its position), and the note that lenient reading would
     * have repaired the break.
     */
    void Locate( std::string& aMessage ) const;

    /**
     * A break that lenient reading repairs. Lenient: warns once per kind, with
     * the file, line and repair, and returns true. Strict: notes the repair for
     * the refusal that the caller raises next, and returns false.
     */
    bool Repair( const char* aFile, int aLine, const char* aFunction, const std::string& aKind,
                 const std::string& aText );

private:
    long lineOfOffset( long aOffset ) const;

    std::string   path;
    std::string   shownName;
    std::istream& stream;
    READ_MODE     mode;
    std::string   strictRepair;
    std::list<std::string> warned;
    READ_SCOPE*   outer;
};

/// True while a file is read in the lenient mode.
bool LenientReading();

/// READ_SCOPE::Repair of the active scope; false (strict) without one.
bool RepairBreak( const char* aFile, int aLine, const char* aFunction, const std::string& aKind,
                  const std::string& aText );
} // namespace IDF3

struct IDF_ERROR : public std::exception
{
    std::string message;

    IDF_ERROR( const char* aSourceFile, const char* aSourceMethod, int aSourceLine,
               const std::string& aMessage ) noexcept;
    ~IDF_ERROR() noexcept override;

    const char* what() const noexcept override;
};

#define IDF_SOURCE_FILE ( IDF3::SourceBaseName( __FILE__ ) )

/// Throws an IDF_ERROR raised at this line in function aFunc.
#define IDF_THROW( aFunc, aMsg ) throw IDF_ERROR( IDF_SOURCE_FILE, ( aFunc ), __LINE__, ( aMsg ) )

/// Writes a warning (frame 2) raised at this line in function aFunc.
#define IDF_WARN( aFunc, aMsg ) IDF3::WriteWarning( IDF_SOURCE_FILE, __LINE__, ( aFunc ), ( aMsg ) )

/// True when lenient reading repairs the break aKind here (warned once as aText);
/// false when it is to be refused.
#define IDF_REPAIR( aFunc, aKind, aText ) \
    IDF3::RepairBreak( IDF_SOURCE_FILE, __LINE__, ( aFunc ), ( aKind ), ( aText ) )

/// The first line of an object's error text (frame 3) for this line in aFunc.
#define IDF_ERRTEXT( aFunc ) IDF3::ErrorTextHead( IDF_SOURCE_FILE, __LINE__, ( aFunc ) )

/// The same head with the message following "(): " on its first line.
#define IDF_ERRTEXT_INLINE( aFunc ) \
    IDF3::ErrorTextHead( IDF_SOURCE_FILE, __LINE__, ( aFunc ), true )

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

struct IDF_COORD
{
    double x = 0.0;
    double y = 0.0;

    IDF_COORD() = default;
    IDF_COORD( double aX, double aY ) : x( aX ), y( aY ) {}

    /// True when aRadius^2 >= squared distance to aPoint.
    bool IsNear( const IDF_COORD& aPoint, double aRadius ) const;
    double DistanceTo( const IDF_COORD& aPoint ) const;
};

namespace IDF3
{
/// The one conversion of an angle in degrees, as the format writes them, to radians.
constexpr double DegreesToRadians( double aDegrees )
{
    return aDegrees * M_PI / 180.0;
}

/// Its inverse, for angles computed in radians and written in degrees.
constexpr double RadiansToDegrees( double aRadians )
{
    return aRadians * 180.0 / M_PI;
}

double DirectionRadians( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint );
double DirectionDegrees( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint );
} // namespace IDF3

struct IDF_EDGE
{
    IDF_COORD start;      // for a full circle: the centre
    IDF_COORD end;        // for a full circle: a point on the circle
    IDF_COORD centre;
    double    angle = 0.0;      // degrees; 0 line, >0 CCW arc, <0 CW arc, 360 circle
    double    startAngle = 0.0; // degrees, centre to start
    double    radius = 0.0;

    IDF_EDGE() = default;
    IDF_EDGE( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint );
    IDF_EDGE( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint, double aAngle,
              bool aCentreFirst );

    bool StartsNear( const IDF_COORD& aPoint, double aRadius ) const
    {
        return start.IsNear( aPoint, aRadius );
    }

    bool EndsNear( const IDF_COORD& aPoint, double aRadius ) const
    {
        return end.IsNear( aPoint, aRadius );
    }

    bool IsFullCircle() const;
    void ComputeCentre();
    double MinX() const;
    void Reverse();
};

/// Edges waiting to be chained into loops; the pool owns them.
using IDF_EDGE_POOL = std::list<std::unique_ptr<IDF_EDGE>>;

/**
 * One loop of edges, each continuing the last (closed once complete). The
 * loop owns its edges; iterating it, front() and back() give plain pointers
 * to them.
 */
class IDF_OUTLINE
{
    using EDGES = std::list<std::unique_ptr<IDF_EDGE>>;

    template <typename BASE, typename EDGE>
    class EDGE_ITERATOR
    {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = EDGE*;
        using difference_type = std::ptrdiff_t;
        using pointer = void; // no operator->: an edge is reached through the pointer itself
        using reference = EDGE*;

        EDGE_ITERATOR() = default;
        explicit EDGE_ITERATOR( BASE aIt ) : it( aIt ) {}

        EDGE* operator*() const { return it->get(); }

        EDGE_ITERATOR& operator++()
        {
            ++it;
            return *this;
        }

        EDGE_ITERATOR operator++( int ) { return EDGE_ITERATOR( it++ ); }

        EDGE_ITERATOR& operator--()
        {
            --it;
            return *this;
        }

        EDGE_ITERATOR operator--( int ) { return EDGE_ITERATOR( it-- ); }

        bool operator==( const EDGE_ITERATOR& aOther ) const { return it == aOther.it; }
        bool operator!=( const EDGE_ITERATOR& aOther ) const { return it != aOther.it; }

    private:
        BASE it;
    };

public:
    using iterator = EDGE_ITERATOR<EDGES::iterator, IDF_EDGE>;
    using const_iterator = EDGE_ITERATOR<EDGES::const_iterator, const IDF_EDGE>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    IDF_OUTLINE() = default;

    IDF_OUTLINE( const IDF_OUTLINE& ) = delete;
    IDF_OUTLINE& operator=( const IDF_OUTLINE& ) = delete;

    /// Appends aEdge when it continues the loop, which then owns it; a refused edge is destroyed.
    bool push( std::unique_ptr<IDF_EDGE> aEdge );

    bool IsCounterClockwise() const;
    bool IsFullCircle() const;
    void Clear();

    /// Runs the loop the other way round: edges in reverse order, each reversed.
    void Reverse();

    size_t size() const { return edges.size(); }
    bool empty() const { return edges.empty(); }
    IDF_EDGE* front() { return edges.front().get(); }
    IDF_EDGE* back() { return edges.back().get(); }
    const IDF_EDGE* front() const { return edges.front().get(); }
    const IDF_EDGE* back() const { return edges.back().get(); }

    iterator begin() { return iterator( edges.begin() ); }
    iterator end() { return iterator( edges.end() ); }
    const_iterator begin() const { return const_iterator( edges.begin() ); }
    const_iterator end() const { return const_iterator( edges.end() ); }
    reverse_iterator rbegin() { return reverse_iterator( end() ); }
    reverse_iterator rend() { return reverse_iterator( begin() ); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator( end() ); }
    const_reverse_iterator rend() const { return const_reverse_iterator( begin() ); }

    double WindingSum() const { return windingSum; }

private:
    double windingSum = 0.0;
    EDGES  edges;
};

/**
 * Builds one loop from an unordered pool, starting at the leftmost edge.
 * Edges used are moved from aPool into aOutline; the rest stay in the pool.
 */
void ChainOutline( IDF_EDGE_POOL& aPool, IDF_OUTLINE& aOutline );

// ---------------------------------------------------------------------------
// Drilled holes and notes
// ---------------------------------------------------------------------------

enum DRILL_PLATING
{
    DRILL_PTH = 0,
    DRILL_NPTH
};

enum DRILL_REF_KIND
{
    REF_BOARD = 0,
    REF_NOREFDES,
    REF_PANEL,
    REF_COMPONENT
};

enum DRILL_HOLE_KIND
{
    HOLE_PIN = 0,
    HOLE_VIA,
    HOLE_MTG,
    HOLE_TOOL,
    HOLE_OTHER
};

class IDF_DRILL_DATA
{
public:
    IDF_DRILL_DATA() = default;

    /**
     * Reads one .DRILLED_HOLES record. Returns false when the section's end
     * line was read instead; throws IDF_ERROR on a violation.
     */
    bool read( std::istream& aBoardFile, IDF3::LENGTH_UNIT aBoardUnit,
               IDF3::READ_STAGE aBoardState, IDF3::FILE_VERSION aIdfVersion );

    double Diameter() const { return diameter; }
    double X() const { return x; }
    double Y() const { return y; }
    DRILL_PLATING Plating() const { return plating; }
    DRILL_REF_KIND RefKind() const { return refKind; }
    DRILL_HOLE_KIND HoleKind() const { return holeKind; }
    IDF3::OUTLINE_OWNER Owner() const { return owner; }
    const std::string& HoleTypeText() const { return holeType; }

    /// The reference text; also stores keyword references in the refdes field.
    const std::string& RefDesText();

private:
    double              diameter = 0.0;
    double              x = 0.0;
    double              y = 0.0;
    DRILL_PLATING       plating = DRILL_NPTH;
    DRILL_REF_KIND      refKind = REF_NOREFDES;
    DRILL_HOLE_KIND     holeKind = HOLE_MTG;
    std::string         refdes;
    std::string         holeType;
    IDF3::OUTLINE_OWNER owner = IDF3::OWNER_UNOWNED;
};

class IDF_NOTE
{
public:
    IDF_NOTE() = default;

    /**
     * Reads one .NOTES record. Returns false when ".END_NOTES" was read; sets
     * aBoardState to STAGE_INVALID and throws IDF_ERROR on a violation.
     */
    bool readNote( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                   IDF3::LENGTH_UNIT aBoardUnit );

    const std::string& Text() const { return text; }
    double X() const { return x; }
    double Y() const { return y; }
    double TextHeight() const { return textHeight; }
    double TextLength() const { return textLength; }

private:
    std::string text;
    double      x = 0.0;
    double      y = 0.0;
    double      textHeight = 0.0;
    double      textLength = 0.0;
};

#endif // IDF_COMMON_H
