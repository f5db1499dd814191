/*
 * The outline class family of the IDF library: the board outline (also the
 * base of every outline class), the board-level outline sections and the
 * component outlines of the library file.
 *
 * All lengths held here are millimetres; readers convert from the unit set
 * with SetUnit, writers convert back.
 */
#ifndef IDF_OUTLINES_H
#define IDF_OUTLINES_H

#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idf_common.h"

class IDF3_BOARD;

namespace IDF3
{
/// Which library section a component outline comes from.
enum COMPONENT_CLASS
{
    CLASS_ELECTRICAL = 0,
    CLASS_MECHANICAL,
    CLASS_UNSET
};

/*
 * The records of a component outline section, in the order the library
 * reader takes them, each number given as the text to write:
 * IDF3_COMP_OUTLINE::writeData passes the library's own numbers, the outline
 * programs the numbers their files have always had. Each throws IDF_ERROR
 * for a class that is neither electrical nor mechanical.
 */

/// The section keyword and RECORD 2: "\"GEOM\" \"PART\" UNIT HEIGHT".
void WriteCompHeader( std::ostream& aFile, COMPONENT_CLASS aClass, const std::string& aGeomName,
                      const std::string& aPartName, LENGTH_UNIT aUnit, const std::string& aHeight );

/// One loop record (RECORD 3): label, x, y and the angle field.
void WriteLoopRecord( std::ostream& aFile, int aLabel, const std::string& aX,
                      const std::string& aY, const std::string& aAngle );

/// A PROP record of an electrical outline: "PROP \"NAME\" \"VALUE\"".
void WriteCompProperty( std::ostream& aFile, const std::string& aName, const std::string& aValue );

/// The end keyword of the section.
void WriteCompEnd( std::ostream& aFile, COMPONENT_CLASS aClass );
} // namespace IDF3

/**
 * Decides whether the board model aBoard may change an outline of aOwner and
 * aKind; on refusal aErrorText receives the reason (an object's error text
 * for aSourceLine in aFunctionName) and the result is false.
 */
bool CheckOutlineOwnership( int aSourceLine, const char* aFunctionName, IDF3_BOARD* aBoard,
                            IDF3::OUTLINE_OWNER aOwner, IDF3::OUTLINE_KIND aKind,
                            std::string& aErrorText );

/**
 * The .BOARD_OUTLINE section and the base of every outline class: loops,
 * owner, unit, thickness, comments and the loop records (RECORD 3).
 */
class BOARD_OUTLINE
{
public:
    using LOOPS = std::vector<std::unique_ptr<IDF_OUTLINE>>;

    BOARD_OUTLINE();
    BOARD_OUTLINE( const BOARD_OUTLINE& ) = delete;
    BOARD_OUTLINE& operator=( const BOARD_OUTLINE& ) = delete;

    virtual ~BOARD_OUTLINE();

    /// Accepts UNIT_MM, UNIT_THOU and UNIT_TNM; no ownership check.
    virtual bool SetUnit( IDF3::LENGTH_UNIT aUnit );
    virtual IDF3::LENGTH_UNIT Unit() const;

    /*
     * The capitalised pair is the checked interface for the board's users: it
     * refuses (false, reason in GetErrorText) when the board's CAD side may not
     * change an outline of this owner. The lower-case pair is for the readers
     * and the board model, which act on the owner's behalf: no ownership check.
     */

    /// Ownership checked, then as setThickness.
    virtual bool SetThickness( double aThickness );
    virtual double Thickness() const;

    /// Ownership checked, then as reset, and the fields of the derived outline
    /// (clearOwnFields); true when the outline was cleared.
    virtual bool Clear();

    /// Sets the thickness (mm); refuses a negative one. No ownership check.
    virtual bool setThickness( double aThickness );

    /// Drops comments and loops and sets the owner to UNOWNED; unit, thickness, kind stay.
    /// No ownership check, never refuses.
    virtual void reset();

    /**
     * Reads the rest of a section whose first line, aHeader, the caller has
     * already read. Throws IDF_ERROR on any violation.
     */
    virtual void readData( std::istream& aBoardFile, const std::string& aHeader,
                           IDF3::FILE_VERSION aIdfVersion );

    /// Writes the whole section; throws IDF_ERROR on internal faults.
    virtual void writeData( std::ostream& aBoardFile );

    /// Appends a comment written as "# text" ahead of the section; empty texts are ignored.
    void AddCommentLine( const std::string& aComment );
    const std::list<std::string>& GetComments() const { return comments; }

    /// The loop at aIndex, or null (with the error text set) when out of range.
    IDF_OUTLINE* GetOutline( size_t aIndex );
    size_t LoopCount() const { return loops.size(); }

    /// True when the section goes on with another outline of the same kind
    /// (several IDF 2.0 keep-outs in one section, read leniently).
    bool ContinuesInSection() const { return continuesInSection; }
    const LOOPS& GetOutlines() const { return loops; }

    void setBoard( IDF3_BOARD* aBoard ) { board = aBoard; }
    IDF3_BOARD* Board() const { return board; }

    IDF3::OUTLINE_OWNER Owner() const { return owner; }
    IDF3::OUTLINE_KIND OutlineKind() const { return kind; }
    bool IsSingleLoop() const { return singleLoop; }

    const std::string& GetErrorText() const { return errorText; }

protected:
    BOARD_OUTLINE( IDF3_BOARD* aParent, IDF3::OUTLINE_KIND aKind, bool aSingleLoop );

    /// Reads the loop records up to (not including) the section's end line.
    void readOutlines( std::istream& aBoardFile, IDF3::FILE_VERSION aIdfVersion );

    /// Writes one loop; snaps its closing point onto its start first.
    void writeOutline( std::ostream& aBoardFile, IDF_OUTLINE* aOutline, size_t aIndex );
    void writeLoops( std::ostream& aBoardFile );
    bool writeCommentLines( std::ostream& aBoardFile );
    bool writeOwnerLine( std::ostream& aBoardFile );

    /// Comments, then the section keyword of this kind and the owner line.
    void writeSectionStart( std::ostream& aBoardFile );

    /// The loops, then the end keyword of this kind and an empty line.
    void writeSectionFinish( std::ostream& aBoardFile );


    /// What Clear resets beyond reset: the fields a derived outline adds.
    virtual void clearOwnFields() {}

    /// Runs CheckOutlineOwnership for this outline, leaving a refusal in errorText.
    bool checkOwnership( int aSourceLine, const char* aFunctionName );

    /// A setter's refusal: aHead + aReason + the outline type in errorText; returns false.
    bool refuse( const std::string& aHead, const std::string& aReason );

    std::string              errorText;
    LOOPS                    loops;      // loop 0 is the outer loop
    IDF3::OUTLINE_OWNER      owner;
    IDF3::OUTLINE_KIND       kind;
    bool                     singleLoop; // one loop only; its label 0/1 gives its direction
    bool                     continuesInSection = false;
    std::list<std::string>   comments;
    IDF3::LENGTH_UNIT        unit;
    IDF3_BOARD*              board;      // not owned
    double                   thickness;  // board thickness or outline height, mm
};

/// .OTHER_OUTLINE: a named solid of given thickness on one side of the board.
class OTHER_OUTLINE : public BOARD_OUTLINE
{
public:
    explicit OTHER_OUTLINE( IDF3_BOARD* aParent );

    void readData( std::istream& aBoardFile, const std::string& aHeader,
                   IDF3::FILE_VERSION aIdfVersion ) override;
    void writeData( std::ostream& aBoardFile ) override;

    virtual bool SetOutlineIdentifier( const std::string& aUniqueID );
    virtual const std::string& GetOutlineIdentifier() const;
    virtual bool SetSide( IDF3::BOARD_LAYER aSide );
    virtual IDF3::BOARD_LAYER GetSide() const;

protected:
    OTHER_OUTLINE( IDF3_BOARD* aParent, IDF3::OUTLINE_KIND aKind, bool aSingleLoop );

    /// Side and identifier.
    void clearOwnFields() override;

private:
    std::string       outlineIdentifier;
    IDF3::BOARD_LAYER side;
};

/// .VIA_KEEPOUT: read and written by OTHER_OUTLINE, branching on the kind.
class VIA_KO_OUTLINE : public OTHER_OUTLINE
{
public:
    explicit VIA_KO_OUTLINE( IDF3_BOARD* aParent );
};

/// .ROUTE_OUTLINE: a routing area on given layers.
class ROUTE_OUTLINE : public BOARD_OUTLINE
{
public:
    explicit ROUTE_OUTLINE( IDF3_BOARD* aParent );

    void readData( std::istream& aBoardFile, const std::string& aHeader,
                   IDF3::FILE_VERSION aIdfVersion ) override;
    void writeData( std::ostream& aBoardFile ) override;

    virtual bool SetLayers( IDF3::BOARD_LAYER aLayer );
    virtual IDF3::BOARD_LAYER GetLayers() const;

protected:
    ROUTE_OUTLINE( IDF3_BOARD* aParent, IDF3::OUTLINE_KIND aKind );

    /// The layers.
    void clearOwnFields() override;

private:
    IDF3::BOARD_LAYER layers;
};

/// .ROUTE_KEEPOUT: read and written by ROUTE_OUTLINE, branching on the kind.
class ROUTE_KO_OUTLINE : public ROUTE_OUTLINE
{
public:
    explicit ROUTE_KO_OUTLINE( IDF3_BOARD* aParent );
};

/// .PLACE_OUTLINE: a placement area on given sides with a maximum height.
class PLACE_OUTLINE : public BOARD_OUTLINE
{
public:
    explicit PLACE_OUTLINE( IDF3_BOARD* aParent );

    void readData( std::istream& aBoardFile, const std::string& aHeader,
                   IDF3::FILE_VERSION aIdfVersion ) override;
    void writeData( std::ostream& aBoardFile ) override;

    virtual bool SetSide( IDF3::BOARD_LAYER aSide );
    virtual IDF3::BOARD_LAYER GetSide() const;
    virtual bool SetMaxHeight( double aHeight );
    virtual double GetMaxHeight() const;

protected:
    PLACE_OUTLINE( IDF3_BOARD* aParent, IDF3::OUTLINE_KIND aKind );

    /// Side and height.
    void clearOwnFields() override;

private:
    IDF3::BOARD_LAYER side; // the height is the base's thickness; < 0 means none given
};

/// .PLACE_KEEPOUT: read and written by PLACE_OUTLINE, branching on the kind.
class PLACE_KO_OUTLINE : public PLACE_OUTLINE
{
public:
    explicit PLACE_KO_OUTLINE( IDF3_BOARD* aParent );
};

/// .PLACE_REGION: a placement region for a named group of components.
class GROUP_OUTLINE : public BOARD_OUTLINE
{
public:
    explicit GROUP_OUTLINE( IDF3_BOARD* aParent );

    void readData( std::istream& aBoardFile, const std::string& aHeader,
                   IDF3::FILE_VERSION aIdfVersion ) override;
    void writeData( std::ostream& aBoardFile ) override;

    virtual bool SetSide( IDF3::BOARD_LAYER aSide );
    virtual IDF3::BOARD_LAYER GetSide() const;
    virtual bool SetGroupName( std::string aGroupName );
    virtual const std::string& GetGroupName() const;

protected:
    /// Side, thickness and group name.
    void clearOwnFields() override;

private:
    IDF3::BOARD_LAYER side;
    std::string       groupName;
};

/// One .ELECTRICAL or .MECHANICAL section of a library file.
class IDF3_COMP_OUTLINE : public BOARD_OUTLINE
{
public:
    explicit IDF3_COMP_OUTLINE( IDF3_BOARD* aParent );


    /// aHeader is the section keyword line; reads RECORD 2, loops, PROP and end records.
    void readData( std::istream& aLibFile, const std::string& aHeader,
                   IDF3::FILE_VERSION aIdfVersion ) override;

    /// Writes the section only when some placement refers to the outline.
    void writeData( std::ostream& aLibFile ) override;

    /// GEOM + "_" + PART, built once when first asked for.
    const std::string& GetOutlineKey();

    IDF3::COMPONENT_CLASS GetOutlineClass() const { return compClass; }
    const std::string& GetGeomName() const { return geomName; }
    const std::string& GetPartName() const { return partName; }
    const std::map<std::string, std::string>& GetProperties() const { return properties; }
    int RefCount() const { return refCount; }

    int incrementRef();

    /// Returns the new count, or -1 (with the error text set) when it is already 0.
    int decrementRef();

    /// Turns this object into the default star outline for the given names; false only when
    /// memory runs out.
    bool MakeDefaultOutline( const std::string& aGeomName, const std::string& aPartName );

    /// True when the class, loop count and the points of the first loop agree.
    bool SameGeometry( const IDF3_COMP_OUTLINE* aOther ) const;

    /// True for the star MakeDefaultOutline drew in place of a missing outline.
    bool IsStandIn() const { return standIn; }

private:
    void readProperties( std::istream& aLibFile );

    /// Key, names, class, reference count and properties.
    void clearOwnFields() override;

    std::string                        outlineKey;
    std::string                        geomName;
    std::string                        partName;
    IDF3::COMPONENT_CLASS              compClass;
    int                                refCount;
    std::map<std::string, std::string> properties;
    bool                               standIn = false;
};

#endif // IDF_OUTLINES_H
