/*
 * The IDF board model: components and their placed outlines, the board with
 * its registries and user settings, and the readers of the board file, the
 * library file and the placement section.
 */
#ifndef IDF_PARSER_H
#define IDF_PARSER_H

#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <wx/string.h>

class wxFileName;

#include "idf_common.h"
#include "idf_outlines.h"

class IDF3_BOARD;
class IDF3_COMPONENT;

namespace IDF3
{
class IDF_READ_PROGRESS;

/// How ReadFile finds and reads the files of a board.
struct READ_OPTIONS
{
    /// The library file (its name's bytes); empty: the one found beside the board.
    std::string library;
    READ_MODE   mode = READ_MODE::STRICT;
    /// A placement whose outline is missing gets no default outline.
    bool        noSubstituteOutlines = false;
    /// When set, told how far the reading has come: the fraction (0 to 1) of the
    /// bytes of library and board read, at most once per percent, never less
    /// than before, and 1 once both are read.
    std::function<void( double aFraction )> progress;
};

/**
 * File names are bytes: these carry any name through a wxString and back
 * unchanged, whatever the locale (bytes that are no UTF-8 are kept in private
 * code points). ReadFile takes its name so and opens exactly those bytes.
 */
wxString    FileNameToWx( const std::string& aBytes );
std::string FileNameBytes( const wxString& aName );
} // namespace IDF3

/**
 * One outline placed for a component: a counted reference to a registered
 * component outline and its offsets from the component's position.
 */
class IDF3_COMP_OUTLINE_DATA
{
public:
    IDF3_COMP_OUTLINE_DATA() = default;

    /// A placed outline; takes one reference on aOutline when it is not null.
    IDF3_COMP_OUTLINE_DATA( IDF3_COMPONENT* aComponent, IDF3_COMP_OUTLINE* aOutline,
                            double aXoff, double aYoff, double aZoff, double aAngleOff );

    /// Releases the reference on the placed outline.
    ~IDF3_COMP_OUTLINE_DATA();

    IDF3_COMP_OUTLINE_DATA( const IDF3_COMP_OUTLINE_DATA& ) = delete;
    IDF3_COMP_OUTLINE_DATA& operator=( const IDF3_COMP_OUTLINE_DATA& ) = delete;

    /// Offsets: x, y and z in mm, the rotation in degrees.
    void GetOffsets( double& aXoff, double& aYoff, double& aZoff, double& aAngleOff ) const;

    /// The placed outline; null when it was missing and substitution was off.
    IDF3_COMP_OUTLINE* GetPlacedOutline() const { return outline; }

    IDF3_COMPONENT* GetComponent() const { return component; }

    /**
     * Reads one placement (RECORD 2 and RECORD 3) of a .PLACEMENT section,
     * using this object as scratch. Returns true when a placement was read and
     * filed with its component in aBoard; false when .END_PLACEMENT was met
     * (aBoardState is then STAGE_PLACEMENT_READ). Throws IDF_ERROR.
     */
    bool readPlaceData( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                        IDF3_BOARD* aBoard, IDF3::FILE_VERSION aIdfVersion,
                        bool aNoSubstituteOutlines );

private:
    double              xoff = 0.0;
    double              yoff = 0.0;
    double              zoff = 0.0;
    double              aoff = 0.0;
    IDF3_COMP_OUTLINE*  outline = nullptr;  // registry owns it; counted while set
    IDF3_COMPONENT*     component = nullptr;
};

/**
 * One component of the board, identified by its reference designator. Owns its
 * drilled holes and its placed outlines.
 */
class IDF3_COMPONENT
{
public:
    explicit IDF3_COMPONENT( IDF3_BOARD* aParent );
    ~IDF3_COMPONENT();

    IDF3_COMPONENT( const IDF3_COMPONENT& ) = delete;
    IDF3_COMPONENT& operator=( const IDF3_COMPONENT& ) = delete;

    void SetParent( IDF3_BOARD* aParent ) { board = aParent; }
    IDF3_BOARD* GetParent() const { return board; }

    bool SetRefDes( const std::string& aRefDes );
    const std::string& GetRefDes() const { return refDes; }

    /// Sets the position once; a second call returns false without a message.
    bool SetPosition( double aXpos, double aYpos, double aAngle, IDF3::BOARD_LAYER aSide );

    /// Without a position yields 0, 0, 0, LAYER_INVALID and false.
    bool GetPosition( double& aXpos, double& aYpos, double& aAngle,
                      IDF3::BOARD_LAYER& aSide ) const;

    bool SetPlacement( IDF3::PLACE_STATUS aPlacementStatus );
    IDF3::PLACE_STATUS GetPlacement() const { return placement; }

    using DRILL_LIST = std::list<std::unique_ptr<IDF_DRILL_DATA>>;
    using OUTLINE_DATA_LIST = std::list<std::unique_ptr<IDF3_COMP_OUTLINE_DATA>>;

    /// Keeps aDrilledHole and returns it; null (the hole is freed) when it is refused.
    IDF_DRILL_DATA* AddDrill( std::unique_ptr<IDF_DRILL_DATA> aDrilledHole );
    const DRILL_LIST& GetDrills() const { return drills; }

    /// Keeps aComponentOutline; false only for a null one.
    bool AddOutlineData( std::unique_ptr<IDF3_COMP_OUTLINE_DATA> aComponentOutline );
    const OUTLINE_DATA_LIST& GetOutlineData() const { return outlineData; }

    const std::string& GetErrorText() const { return errorText; }

private:
    bool checkOwnership( int aSourceLine, const char* aFunctionName );

    OUTLINE_DATA_LIST   outlineData;
    DRILL_LIST          drills;
    double              xpos = 0.0;
    double              ypos = 0.0;
    double              angle = 0.0;
    IDF3::PLACE_STATUS  placement = IDF3::STATUS_INVALID;
    IDF3::BOARD_LAYER   side = IDF3::LAYER_INVALID;
    bool                hasPosition = false;
    std::string         refDes;
    IDF3_BOARD*         board;
    mutable std::string errorText;
};

/**
 * The in-memory model of one board and its library. Owns everything read into
 * it until Clear or destruction.
 */
class IDF3_BOARD
{
public:
    using COMPONENT_MAP = std::map<std::string, std::unique_ptr<IDF3_COMPONENT>>;
    using OUTLINE_REGISTRY = std::map<std::string, std::unique_ptr<IDF3_COMP_OUTLINE>>;
    using OTHER_OUTLINE_MAP = std::map<std::string, std::unique_ptr<OTHER_OUTLINE>>;
    using GROUP_MAP = std::multimap<std::string, std::unique_ptr<GROUP_OUTLINE>>;
    template <typename T>
    using OWNED_LIST = std::list<std::unique_ptr<T>>;

    explicit IDF3_BOARD( IDF3::CAD_SIDE aCadType );
    virtual ~IDF3_BOARD();

    IDF3_BOARD( const IDF3_BOARD& ) = delete;
    IDF3_BOARD& operator=( const IDF3_BOARD& ) = delete;

    /**
     * Reads the library file and then the board file named after aFullFileName.
     * Catches every failure: the board is then cleared, the diagnostic becomes
     * the error text and the result is false.
     */
    bool ReadFile( const wxString& aFullFileName, bool aNoSubstituteOutlines = false );

    /**
     * Reads a library file alone, by the same rules as the library of a board;
     * false with the diagnostic as the error text when it breaks them.
     */
    bool ReadLibraryFile( const std::string& aFileName );

    /// ReadFile with the library, the reading mode and the substitution rule of aOptions.
    bool ReadFile( const wxString& aFullFileName, const IDF3::READ_OPTIONS& aOptions );

    /// The library file the last ReadFile read (as named or found), or empty.
    const std::string& GetLibraryFileName() const { return libraryFile; }

    /// Frees everything read, the board outline's loops and comments included (its
    /// thickness goes back to 1.6 mm); keeps the CAD side, IDF version and precision.
    void Clear();

    // User settings
    bool SetUserScale( double aScaleFactor );
    double GetUserScale() const { return userScale; }
    bool SetUserPrecision( int aPrecision );
    int GetUserPrecision() const { return userPrecision; }

    // Components
    /// Keeps aComponent under its designator and returns it; null (the component is
    /// freed) for a null one or a designator already present.
    IDF3_COMPONENT* AddComponent( std::unique_ptr<IDF3_COMPONENT> aComponent );
    IDF3_COMPONENT* FindComponent( const std::string& aRefDes ) const;
    const std::string& GetNewRefDes();
    COMPONENT_MAP* GetComponents() { return &components; }

    // Component outline registry
    IDF3_COMP_OUTLINE* GetComponentOutline( const std::string& aOutlineKey ) const;
    /// The registered default outline of the names, made on first use; null when
    /// memory runs out.
    IDF3_COMP_OUTLINE* GetInvalidOutline( const std::string& aGeomName,
                                          const std::string& aPartName );
    const OUTLINE_REGISTRY& GetComponentOutlines() const { return compOutlines; }

    // Header data
    const std::string& GetBoardName() const { return boardName; }
    const std::string& GetBoardSource() const { return brdSource; }
    const std::string& GetLibrarySource() const { return libSource; }
    const std::string& GetBoardDate() const { return brdDate; }
    const std::string& GetLibraryDate() const { return libDate; }
    int GetBoardVersion() const { return brdFileVersion; }
    int GetLibraryVersion() const { return libFileVersion; }
    IDF3::LENGTH_UNIT GetUnit() const { return unit; }
    IDF3::CAD_SIDE GetCadType() const { return cadType; }
    IDF3::FILE_VERSION GetIDFVersion() const { return idfVersion; }

    // Board outline and holes
    BOARD_OUTLINE* GetBoardOutline() { return &olnBoard; }
    size_t GetBoardOutlinesSize() const { return olnBoard.LoopCount(); }
    double GetBoardThickness() const { return olnBoard.Thickness(); }
    const OWNED_LIST<IDF_DRILL_DATA>& GetBoardDrills() const { return boardDrills; }

    // Other board-level sections
    OTHER_OUTLINE_MAP* GetOtherOutlines() { return &olnOther; }
    const OWNED_LIST<ROUTE_OUTLINE>& GetRouteOutlines() const { return olnRoute; }
    const OWNED_LIST<PLACE_OUTLINE>& GetPlacementOutlines() const { return olnPlace; }
    const OWNED_LIST<ROUTE_KO_OUTLINE>& GetRouteKeepouts() const { return olnRouteKeepout; }
    const OWNED_LIST<VIA_KO_OUTLINE>& GetViaKeepouts() const { return olnViaKeepout; }
    const OWNED_LIST<PLACE_KO_OUTLINE>& GetPlacementKeepouts() const { return olnPlaceKeepout; }
    const GROUP_MAP& GetGroupOutlines() const { return olnGroup; }
    const OWNED_LIST<IDF_NOTE>& GetNotes() const { return notes; }
    const std::list<std::string>& GetNoteComments() const { return noteComments; }
    const std::list<std::string>& GetDrillComments() const { return drillComments; }
    const std::list<std::string>& GetPlacementComments() const { return placeComments; }

    const std::string& GetErrorText() const { return errorText; }

private:
    // Library file (read first, so placements can resolve their outlines)
    void readLibFile( const std::string& aFileName, const std::string& aShownName,
                      IDF3::READ_MODE aMode, IDF3::IDF_READ_PROGRESS* aProgress = nullptr );
    void readLibHeader( std::istream& aLibFile, IDF3::READ_STAGE& aLibState );
    /// Reads at most one outline section and the comments before it. The stage is
    /// not used and aBoard is always this board; both stay for the readers' shape.
    void readLibSection( std::istream& aLibFile, IDF3::READ_STAGE& aLibState,
                         IDF3_BOARD* aBoard );

    // Board file
    void readBoardFile( const std::string& aFileName, const std::string& aShownName,
                        IDF3::READ_MODE aMode, bool aNoSubstituteOutlines,
                        IDF3::IDF_READ_PROGRESS* aProgress = nullptr );
    /// readBoardFile on the opened file: its errors are located in readBoardFile.
    void readBoard( std::istream& aBoardFile, const std::string& aFileName,
                    bool aNoSubstituteOutlines );
    /// The library of the board aBoardName: named, found beside it, or none (empty).
    std::string findLibrary( const wxFileName& aBoardName, const IDF3::READ_OPTIONS& aOptions );
    void readBrdHeader( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState );
    /// Reads one section and the comments before it, or returns at the end of the file.
    void readBrdSection( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                         bool aNoSubstituteOutlines );
    struct SECTION_RULE;
    /// The section keywords readBrdSection knows, with their readers.
    static const SECTION_RULE BOARD_SECTIONS[];
    void readBrdDrills( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState );
    void readBrdNotes( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState );
    void readBrdPlacement( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                           bool aNoSubstituteOutlines );

    /// Hands a hole to its component, creating the component on demand; null
    /// (the hole is freed) when it is refused.
    IDF_DRILL_DATA* addCompDrill( std::unique_ptr<IDF_DRILL_DATA> aDrilledHole );

    std::string                  errorText;
    std::string                  libraryFile;
    OWNED_LIST<IDF_NOTE>         notes;
    std::list<std::string>       noteComments;
    std::list<std::string>       drillComments;
    std::list<std::string>       placeComments;
    OWNED_LIST<IDF_DRILL_DATA>   boardDrills;
    COMPONENT_MAP                components;
    OUTLINE_REGISTRY             compOutlines;
    std::string                  boardName;
    IDF3::CAD_SIDE               cadType;
    IDF3::LENGTH_UNIT            unit = IDF3::UNIT_MM;
    IDF3::FILE_VERSION           idfVersion = IDF3::VERSION_3;
    int                          refDesCount = 0;
    size_t                       skippedLines = 0; // lines of the board that start no section
    std::string                  newRefDes;
    std::string                  brdSource;
    std::string                  libSource;
    std::string                  brdDate;
    std::string                  libDate;
    int                          brdFileVersion = 0;
    int                          libFileVersion = 0;
    int                          userPrecision = 5;
    double                       userScale = 1.0;
    BOARD_OUTLINE                olnBoard;
    OTHER_OUTLINE_MAP            olnOther;
    OWNED_LIST<ROUTE_OUTLINE>    olnRoute;
    OWNED_LIST<PLACE_OUTLINE>    olnPlace;
    GROUP_MAP                    olnGroup;
    OWNED_LIST<ROUTE_KO_OUTLINE> olnRouteKeepout;
    OWNED_LIST<VIA_KO_OUTLINE>   olnViaKeepout;
    OWNED_LIST<PLACE_KO_OUTLINE> olnPlaceKeepout;
};

#endif // IDF_PARSER_H
