#include "board_scene.h"

#include <cmath>
#include <map>
#include <new>
#include <utility>

#include "idf_parser.h"
#include "scene_areas.h"
#include "scene_models.h"
#include "vrml_contours.h"
#include "vrml_parallel.h"

const char* BodyKindName( BODY_KIND aKind )
{
    switch( aKind )
    {
    case BODY_KIND::BOARD: return "board";
    case BODY_KIND::STAND_IN: return "stand-in";
    case BODY_KIND::FLAT_BLOCK: return "flat block";
    case BODY_KIND::OTHER: return "other outline";
    case BODY_KIND::MODEL: return "model";
    case BODY_KIND::AREA: return "area";
    case BODY_KIND::OUTLINE: break;
    }

    return "outline";
}

void SCENE_TRANSFORM::Apply( const double aPoint[3], double aOut[3] ) const
{
    double p[3] = { aPoint[0], aPoint[1], aPoint[2] };

    if( bottom )
    {
        // A half turn about the unit axis u: 2 (u.p) u - p.
        const double axis = M_PI / 2.0 - angle * 0.5;
        const double u[2] = { std::cos( axis ), std::sin( axis ) };
        const double dot = u[0] * p[0] + u[1] * p[1];
        p[0] = 2.0 * dot * u[0] - p[0];
        p[1] = 2.0 * dot * u[1] - p[1];
        p[2] = -p[2];
    }
    else
    {
        const double c = std::cos( angle );
        const double s = std::sin( angle );
        const double turned = p[0] * c - p[1] * s;
        p[1] = p[0] * s + p[1] * c;
        p[0] = turned;
    }

    aOut[0] = p[0] + x;
    aOut[1] = p[1] + y;
    aOut[2] = p[2] + z;
}

void SCENE_TRANSFORM::Quaternion( double aOut[4] ) const
{
    if( bottom )
    {
        const double axis = M_PI / 2.0 - angle * 0.5;
        aOut[0] = std::cos( axis );
        aOut[1] = std::sin( axis );
        aOut[2] = 0.0;
        aOut[3] = 0.0;
    }
    else
    {
        aOut[0] = 0.0;
        aOut[1] = 0.0;
        aOut[2] = std::sin( angle * 0.5 );
        aOut[3] = std::cos( angle * 0.5 );
    }
}

namespace
{
// Messages of one placement, kept in its slot until the scene is complete, so
// that those found while tessellating (on any thread) come in placement order.
using SLOT_MESSAGES = std::vector<std::string>;

// One placement before tessellation, or only the messages of one skipped.
struct ENTRY
{
    bool            placed = false;
    SCENE_PLACEMENT placement;
    SLOT_MESSAGES   said;
};

class SCENE_BUILDER
{
public:
    SCENE_BUILDER( IDF3_BOARD& aBoard, const EXPORT_OPTIONS& aOptions, BOARD_SCENE& aScene ) :
            m_board( aBoard ),
            m_options( aOptions ),
            m_scene( aScene ),
            m_scale( aBoard.GetUserScale() ),
            m_half( aBoard.GetBoardThickness() * 0.5 ),
            m_precision( aBoard.GetUserPrecision() )
    {
    }

    bool Board()
    {
        SCENE_BODY board;
        board.name = "BOARD";
        board.kind = BODY_KIND::BOARD;
        board.colour = m_colours.Board();
        board.extrusion.layer = std::make_unique<VRML_LAYER>();

        BOARD_HOLES holes;

        if( !BuildBoardLayer( m_board, m_options, m_options.minHoleDiameter,
                              *board.extrusion.layer, holes, m_scene.refusal ) )
        {
            return false;
        }

        board.extrusion.loops = &m_board.GetBoardOutline()->GetOutlines();
        board.extrusion.loopScale = m_scale;
        board.extrusion.holes = std::move( holes.drilled );
        board.extrusion.low = -m_half * m_scale;
        board.extrusion.high = m_half * m_scale;
        m_scene.counts.boardHoles = board.extrusion.holes.size();
        m_scene.counts.holesLeftOut = holes.leftOut;
        m_scene.bodies.push_back( std::move( board ) );

        SCENE_PLACEMENT placement;
        placement.kind = SCENE_PLACEMENT::KIND::BOARD;
        placement.name = "BOARD";
        place( std::move( placement ), {} );
        return true;
    }

    void Components()
    {
        // outline key and look -> body; -1: it cannot be drawn
        std::map<std::pair<std::string, bool>, long> bodyOf;

        for( const BOARD_PLACEMENT& p : CollectPlacements( m_board, m_options ) )
        {
            IDF3_COMP_OUTLINE* outline = p.outline;
            const std::string& key = outline->GetOutlineKey();
            const double       height = outline->Thickness();
            const EXPORT_COLOUR colour = m_colours.Of( key, p.Look() );
            SLOT_MESSAGES      said;
            auto               found = bodyOf.find( { key, p.ghost } );
            long               body = found == bodyOf.end() ? -1 : found->second;

            // Heights of the shared shape: it stands on the board's top surface.
            const double z1 = m_half;
            const double z2 = m_half + height;

            if( body < 0 )
            {
                SCENE_BODY made;
                made.name = key;
                made.ghost = p.ghost;
                made.colour = colour;
                made.kind = outline->IsStandIn() ? BODY_KIND::STAND_IN : BODY_KIND::OUTLINE;
                made.extrusion.loops = &outline->GetOutlines();
                made.extrusion.loopScale = m_scale;
                made.extrusion.low = z1 * m_scale;
                made.extrusion.high = z2 * m_scale;

                // A flat outline still needs a visible body: a red block.
                if( !( z1 < z2 ) )
                {
                    made.kind = BODY_KIND::FLAT_BLOCK;
                    made.colour = m_colours.Block();
                    made.colour.transparency = colour.transparency;
                    made.extrusion.high = made.extrusion.low + 5.0 * m_scale;
                }

                made.extrusion.layer = newLayer();

                // One unusable outline (a section without geometry, say) must not hide the rest.
                if( !PopulateVRML( *made.extrusion.layer, outline->GetOutlines(), BOARD_SIDE::TOP,
                                   m_scale, 0.0, 0.0, 0.0 ) )
                {
                    skip( said, "Cannot draw outline '" + key + "' of component '" + p.refDes
                                        + "'; skipping it" );
                    continue;
                }

                // A number single precision cannot hold would spoil the part in every output.
                const std::string fault =
                        PlacementRangeFault( p, m_scale, z1, z2, made.extrusion.layer.get() );

                if( !fault.empty() )
                {
                    skip( said, PlacementFaultMessage( p, fault ) );
                    continue;
                }

                body = static_cast<long>( m_scene.bodies.size() );
                m_scene.bodies.push_back( std::move( made ) );
                bodyOf[{ key, p.ghost }] = body;
            }
            else
            {
                const std::string fault = PlacementRangeFault( p, m_scale, z1, z2, nullptr );

                if( !fault.empty() )
                {
                    skip( said, PlacementFaultMessage( p, fault ) );
                    continue;
                }
            }

            SCENE_PLACEMENT placement;
            placement.kind = SCENE_PLACEMENT::KIND::COMPONENT;
            placement.body = static_cast<std::size_t>( body );
            placement.name = p.refDes;
            placement.geometry = outline->GetGeomName();
            placement.part = outline->GetPartName();
            placement.status = IDF3::PlacementName( p.component->GetPlacement() );
            placement.bottom = p.bottom;
            placement.at.x = p.x * m_scale;
            placement.at.y = p.y * m_scale;
            placement.at.z = ( p.bottom ? -p.zOffset : p.zOffset ) * m_scale;
            placement.at.angle = p.angle * M_PI / 180.0;
            placement.at.bottom = p.bottom;
            place( std::move( placement ), std::move( said ) );
        }
    }

    void OtherOutlines()
    {
        for( const OTHER_PLACEMENT& other : CollectOtherOutlines( m_board, m_options, m_colours ) )
        {
            SLOT_MESSAGES said;
            SCENE_BODY    made;
            made.name = other.id;
            made.kind = BODY_KIND::OTHER;
            made.colour = other.colour;
            made.extrusion.loops = &other.outline->GetOutlines();
            made.extrusion.loopScale = m_scale;
            made.extrusion.low = other.Low( m_half ) * m_scale;
            made.extrusion.high = other.High( m_half ) * m_scale;
            made.extrusion.layer = newLayer();

            // Other outlines are never mirrored, even on the bottom side.
            if( !PopulateVRML( *made.extrusion.layer, other.outline->GetOutlines(),
                               BOARD_SIDE::TOP, m_scale, 0.0, 0.0, 0.0 ) )
            {
                skip( said, "Cannot draw other outline '" + other.id + "'; skipping it" );
                continue;
            }

            const std::string fault = VrmlRangeFault( { { "top", made.extrusion.high },
                                                        { "bottom", made.extrusion.low } },
                                                      made.extrusion.layer.get() );

            if( !fault.empty() )
            {
                skip( said, "Cannot draw other outline '" + other.id + "': " + fault
                                    + " is beyond what VRML can hold; skipping it" );
                continue;
            }

            SCENE_PLACEMENT placement;
            placement.kind = SCENE_PLACEMENT::KIND::OTHER;
            placement.body = m_scene.bodies.size();
            placement.name = other.id;
            placement.bottom = other.bottom;
            m_scene.bodies.push_back( std::move( made ) );
            place( std::move( placement ), std::move( said ) );
        }
    }

    /// Tessellates every body but the board (done already) on the scene's
    /// threads, then drops the placements of bodies that could not be drawn.
    void Finish()
    {
        std::vector<char> failed( m_scene.bodies.size(), 0 );

        VRML_PARALLEL::ForEach( m_scene.bodies.size(), VRML_PARALLEL::Threads( m_options.parallel ),
                                [&]( std::size_t aBody ) {
                                    SCENE_BODY& body = m_scene.bodies[aBody];

                                    if( body.kind == BODY_KIND::BOARD )
                                        return;

                                    VRML_LAYER& layer = *body.extrusion.layer;
                                    SetSolidWindings( layer );

                                    if( !layer.Tesselate() || layer.GetTriangles().empty() )
                                        failed[aBody] = 1;
                                } );

        for( ENTRY& entry : m_entries )
        {
            SCENE_PLACEMENT& p = entry.placement;

            if( !entry.placed )
            {
                // its messages only
            }
            else if( failed[p.body] )
            {
                const SCENE_BODY& body = m_scene.bodies[p.body];
                entry.said.push_back( p.kind == SCENE_PLACEMENT::KIND::OTHER
                                              ? "Cannot draw other outline '" + p.name
                                                        + "'; skipping it"
                                              : "Cannot draw outline '" + body.name
                                                        + "' of component '" + p.name
                                                        + "'; skipping it" );
                ++m_scene.counts.skipped;
            }
            else
            {
                count( p );
                m_scene.placements.push_back( std::move( p ) );
            }

            for( std::string& text : entry.said )
                m_scene.messages.push_back( { std::move( text ) } );
        }

        // Bodies that are placed nowhere are not kept: no writer meets them.
        std::vector<long> renumbered( m_scene.bodies.size(), -1 );
        std::vector<SCENE_BODY> kept;

        for( std::size_t i = 0; i < m_scene.bodies.size(); ++i )
        {
            if( !failed[i] )
            {
                renumbered[i] = static_cast<long>( kept.size() );
                kept.push_back( std::move( m_scene.bodies[i] ) );
            }
        }

        m_scene.bodies = std::move( kept );

        for( SCENE_PLACEMENT& p : m_scene.placements )
            p.body = static_cast<std::size_t>( renumbered[p.body] );
    }

private:
    std::unique_ptr<VRML_LAYER> newLayer() const
    {
        auto layer = std::make_unique<VRML_LAYER>();
        SetupSceneLayer( *layer, m_scale, m_precision, m_options );
        return layer;
    }

    void skip( SLOT_MESSAGES& aSaid, std::string aText )
    {
        ENTRY entry;
        entry.said = std::move( aSaid );
        entry.said.push_back( std::move( aText ) );
        m_entries.push_back( std::move( entry ) );
        ++m_scene.counts.skipped;
    }

    void place( SCENE_PLACEMENT aPlacement, SLOT_MESSAGES aSaid )
    {
        ENTRY entry;
        entry.placed = true;
        entry.placement = std::move( aPlacement );
        entry.said = std::move( aSaid );
        m_entries.push_back( std::move( entry ) );
    }

    void count( const SCENE_PLACEMENT& aPlacement )
    {
        const SCENE_BODY& body = m_scene.bodies[aPlacement.body];

        if( aPlacement.kind == SCENE_PLACEMENT::KIND::OTHER )
        {
            ++m_scene.counts.otherOutlines;
        }
        else if( aPlacement.kind == SCENE_PLACEMENT::KIND::COMPONENT )
        {
            ++( aPlacement.bottom ? m_scene.counts.bottomPlacements
                                  : m_scene.counts.topPlacements );

            if( body.kind == BODY_KIND::STAND_IN )
            {
                ++m_scene.counts.standIns;
                m_scene.standInNames.push_back( aPlacement.name );
            }
        }
    }

private:
    IDF3_BOARD&                  m_board;
    const EXPORT_OPTIONS&        m_options;
    BOARD_SCENE&                 m_scene;
    const double                 m_scale;
    const double                 m_half; // half the board's thickness, model units
    const int                    m_precision;
    EXPORT_COLOURS               m_colours; // one palette for the whole board
    std::vector<ENTRY>           m_entries; // before tessellation
};
} // namespace

BOARD_SCENE BuildScene( IDF3_BOARD& aBoard, const EXPORT_OPTIONS& aOptions )
{
    BOARD_SCENE scene;
    const std::string& name = aBoard.GetBoardName();
    scene.title = name.empty() ? "BoardWithNoName" : name;

    try
    {
        SCENE_BUILDER builder( aBoard, aOptions, scene );

        // A scene without its board is not drawn; the rest would be built in vain.
        if( !builder.Board() )
        {
            scene.messages.push_back( { scene.refusal } );
            return scene;
        }

        builder.Components();
        builder.OtherOutlines();
        builder.Finish();
        scene.drawn = true;

        // Models and areas, only when asked for: without them the scene is as it was.
        if( aOptions.additions )
        {
            AddSceneModels( scene, *aOptions.additions );
            AddSceneAreas( scene, aBoard, *aOptions.additions, aOptions );
        }
    }
    catch( const std::bad_alloc& )
    {
        scene = BOARD_SCENE();
        scene.title = name.empty() ? "BoardWithNoName" : name;
        scene.refusal = "Cannot build the scene: out of memory";
        scene.messages.push_back( { scene.refusal } );
    }

    return scene;
}
