/*
 * Turns a board's routing and placement outlines and keep-outs into coloured volumes and appends
 * them to a built scene. CollectAreas feeds the board's records to an AREA_LIST, which gives each
 * volume its heights, name and colour. AddSceneAreas has areaLayer scale and tessellate each one,
 * then adds a body with its placement, or a message with a skip record when that fails. Heights
 * are collected unscaled and multiplied by the user scale when a volume is checked and drawn.
 * Areas and bodies point at the board's own outlines, so the board has to outlive them.
 */
#include "scene_areas.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "board_scene.h"
#include "idf_parser.h"
#include "planar_contours.h"
#include "vrml_scene.h"

namespace
{
// The thickness of an area outline that gives no height (mm).
constexpr double SHEET = 0.1;

// Each kind's own colour (display values), far from the board's green and
// from one another.
EXPORT_COLOUR kindColour( const std::string& aKind, AREAS_MODE aMode )
{
    // The keys must match the kind strings CollectAreas passes: the lookup below uses at(), which
    // throws for a kind that is not in the table.
    static const std::map<std::string, std::array<double, 3>> colours = {
        { "ROUTE_OUTLINE", { 0.20, 0.55, 1.00 } }, { "PLACE_OUTLINE", { 0.95, 0.90, 0.20 } },
        { "ROUTE_KEEPOUT", { 1.00, 0.25, 0.25 } }, { "PLACE_KEEPOUT", { 1.00, 0.55, 0.00 } },
        { "VIA_KEEPOUT", { 0.80, 0.25, 0.90 } }
    };

    EXPORT_COLOUR colour;
    const std::array<double, 3>& rgb = colours.at( aKind );
    std::copy( rgb.begin(), rgb.end(), colour.rgb );
    colour.shininess = 0.1;
    colour.transparency = aMode == AREAS_MODE::GHOST ? 0.5 : 0.0;
    return colour;
}

// Collects the volumes in the order they are added. Heights are measured from the board's middle
// plane, so the surfaces lie at +m_half and -m_half.
class AREA_LIST
{
public:
    // m_board is computed from m_half, which works because m_half is declared first and members
    // are initialised in declaration order.
    AREA_LIST( IDF3_BOARD& aBoard, AREAS_MODE aMode ) :
            m_half( aBoard.GetBoardThickness() * 0.5 ), m_board( 2.0 * m_half ), m_mode( aMode )
    {
    }

    /// One record on aLayer standing aHeight above (or below) its surface.
    void Add( const std::string& aKind, const BOARD_OUTLINE* aOutline, IDF3::BOARD_LAYER aLayer,
              double aHeight )
    {
        // In each case the lower height goes first. On a 1.6 mm board a height of 1.0 gives 0.8 to
        // 1.8 for TOP, -1.8 to -0.8 for BOTTOM and -1.8 to 1.8 for ALL. INNER ignores the height,
        // and an invalid layer adds nothing.
        switch( aLayer )
        {
        case IDF3::LAYER_TOP: push( aKind, "TOP", aOutline, m_half, m_half + aHeight ); break;
        case IDF3::LAYER_BOTTOM: push( aKind, "BOTTOM", aOutline, -m_half - aHeight, -m_half ); break;
        case IDF3::LAYER_BOTH:
            push( aKind, "TOP", aOutline, m_half, m_half + aHeight );
            push( aKind, "BOTTOM", aOutline, -m_half - aHeight, -m_half );
            break;
        case IDF3::LAYER_INNER: push( aKind, "INNER", aOutline, -m_half, m_half ); break;
        case IDF3::LAYER_ALL:
            push( aKind, "ALL", aOutline, -m_half - aHeight, m_half + aHeight );
            break;
        case IDF3::LAYER_INVALID: break;
        }
    }

    double Board() const { return m_board; }

    // Moves the areas out, so it is to be called once, after the last Add.
    std::vector<SCENE_AREA> Take() { return std::move( m_areas ); }

private:
    void push( const std::string& aKind, const char* aSide, const BOARD_OUTLINE* aOutline,
               double aLow, double aHigh )
    {
        SCENE_AREA area;
        area.kind = aKind;
        area.side = aSide;
        // Numbers run from 1 separately for each kind and side, since a new map entry starts at 0.
        // A TOP route keep-out followed by a BOTH one gives TOP_1, then TOP_2 and BOTTOM_1, so the
        // two halves of one record can carry different numbers.
        area.name = aKind + "_" + aSide + "_" + std::to_string( ++m_count[aKind + aSide] );
        area.outline = aOutline;
        area.low = aLow;
        area.high = aHigh;
        area.colour = kindColour( aKind, m_mode );
        m_areas.push_back( std::move( area ) );
    }

    const double                       m_half;
    const double                       m_board;
    const AREAS_MODE                   m_mode;
    std::map<std::string, int>         m_count;
    std::vector<SCENE_AREA>            m_areas;
};

// A keep-out's height: the record's, else the board's thickness.
double keepoutHeight( double aGiven, double aBoard )
{
    return aGiven > 0.0 ? aGiven : aBoard;
}

// An outline's height: the record's, else a thin sheet.
double outlineHeight( double aGiven )
{
    return aGiven > 0.0 ? aGiven : SHEET;
}

// The area's loops, scaled and tessellated as the scene's own layers; null with a message when not.
std::unique_ptr<PLANAR_LAYER> areaLayer( IDF3_BOARD& aBoard, const SCENE_AREA& aArea,
                                       const SCENE_OPTIONS& aOptions, std::string& aWhy )
{
    const double scale = aBoard.GetUserScale();
    auto         layer = std::make_unique<PLANAR_LAYER>();
    SetupSceneLayer( *layer, scale, aBoard.GetUserPrecision(), aOptions );

    // The loops are drawn without offset or turn, because areas are already in board coordinates.
    // The side is TOP even for volumes below the board; their position comes from low and high
    // alone.
    if( !PopulateVRML( *layer, aArea.outline->GetOutlines(), BOARD_SIDE::TOP, scale, 0.0, 0.0,
                       0.0 ) )
    {
        aWhy = "Cannot draw area '" + aArea.name + "'; skipping it";
        return nullptr;
    }

    // The heights are checked after scaling, as those are the numbers that get written.
    const std::string fault = VrmlRangeFault(
            { { "top", aArea.high * scale }, { "bottom", aArea.low * scale } }, layer.get() );

    if( !fault.empty() )
    {
        aWhy = "Cannot draw area '" + aArea.name + "': " + fault
               + " is beyond what VRML can hold; skipping it";
        return nullptr;
    }

    // The windings have to be settled before the tessellation that uses them.
    SetSolidWindings( *layer );

    // A tessellation that succeeds but yields no triangles counts as a failure too, so no empty
    // body reaches the scene.
    if( !layer->Tesselate() || layer->GetTriangles().empty() )
    {
        aWhy = "Cannot draw area '" + aArea.name + "'; skipping it";
        return nullptr;
    }

    return layer;
}
} // namespace

std::vector<SCENE_AREA> CollectAreas( IDF3_BOARD& aBoard, AREAS_MODE aMode )
{
    if( aMode == AREAS_MODE::HIDE )
        return {};

    AREA_LIST list( aBoard, aMode );

    // Route outlines, route keep-outs and via keep-outs take fixed heights here; only the
    // placement records are asked for a height of their own.
    for( const auto& outline : aBoard.GetRouteOutlines() )
        list.Add( "ROUTE_OUTLINE", outline.get(), outline->GetLayers(), SHEET );

    for( const auto& outline : aBoard.GetPlacementOutlines() )
        list.Add( "PLACE_OUTLINE", outline.get(), outline->GetSide(),
                  outlineHeight( outline->GetMaxHeight() ) );

    for( const auto& outline : aBoard.GetRouteKeepouts() )
        list.Add( "ROUTE_KEEPOUT", outline.get(), outline->GetLayers(), list.Board() );

    for( const auto& outline : aBoard.GetPlacementKeepouts() )
        list.Add( "PLACE_KEEPOUT", outline.get(), outline->GetSide(),
                  keepoutHeight( outline->GetMaxHeight(), list.Board() ) );

    // On a 1.6 mm board this runs from -0.9 to 0.9.
    for( const auto& outline : aBoard.GetViaKeepouts() )
        list.Add( "VIA_KEEPOUT", outline.get(), IDF3::LAYER_ALL, SHEET );

    return list.Take();
}

void AddSceneAreas( BOARD_SCENE& aScene, IDF3_BOARD& aBoard, const SCENE_ADDITIONS& aAdditions,
                    const SCENE_OPTIONS& aOptions )
{
    if( !aScene.drawn )
        return;

    const double scale = aBoard.GetUserScale();

    for( const SCENE_AREA& area : CollectAreas( aBoard, aAdditions.areas ) )
    {
        std::string                 why;
        std::unique_ptr<PLANAR_LAYER> layer = areaLayer( aBoard, area, aOptions, why );

        if( !layer )
        {
            // The message goes in first, so that the skip record below can refer to it as the last
            // index of the list.
            aScene.messages.push_back( { why } );

            SCENE_SKIP skipped;
            skipped.kind = BODY_KIND::AREA;
            skipped.outline = area.name;
            skipped.placement.kind = SCENE_PLACEMENT::KIND::OTHER;
            skipped.placement.name = area.name;
            // The number of placements so far marks where in the order the missing one would have
            // stood.
            skipped.before = aScene.placements.size();
            skipped.message = aScene.messages.size() - 1;
            aScene.skipped.push_back( std::move( skipped ) );
            continue;
        }

        SCENE_BODY body;
        body.name = area.name;
        body.kind = BODY_KIND::AREA;
        body.ghost = aAdditions.areas == AREAS_MODE::GHOST;
        body.colour = area.colour;
        // Only the address of the loops is kept, and they are unscaled; loopScale goes with them
        // so that a reader can bring them to scene units.
        body.extrusion.loops = &area.outline->GetOutlines();
        body.extrusion.loopScale = scale;
        body.extrusion.low = area.low * scale;
        body.extrusion.high = area.high * scale;
        body.extrusion.layer = std::move( layer );

        SCENE_PLACEMENT placement;
        placement.kind = SCENE_PLACEMENT::KIND::OTHER;
        // The index the body is about to get: it has to be read before the body is pushed.
        placement.body = aScene.bodies.size();
        placement.name = area.name;
        placement.geometry = area.kind;
        placement.side = area.side;
        placement.bottom = area.side == "BOTTOM";
        aScene.bodies.push_back( std::move( body ) );
        aScene.placements.push_back( std::move( placement ) );
    }
}
