/*
 * Turns a parsed board into a scene: bodies that hold a shape each, and placements that point to a
 * body by its index. The builder makes the board first, then the components, then the other
 * outlines, and keeps every placement or skip as a pending entry. Its last step tessellates the
 * bodies in parallel, turns the entries into placements, messages and skips in their original
 * order, and renumbers the bodies that are left. BuildScene drives these steps, then adds models
 * and areas when asked to. A board that cannot be drawn, or memory running out, gives a scene with
 * a refusal.
 */
#include "board_scene.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <utility>

#include "idf_parser.h"
#include "scene_areas.h"
#include "scene_models.h"
#include "planar_contours.h"
#include "parallel_work.h"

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
    // Listed without a default label, so that a compiler can warn when a new kind is not handled
    // here; the name is returned after the switch.
    case BODY_KIND::OUTLINE: break;
    }

    return "outline";
}

void SCENE_TRANSFORM::Apply( const double aPoint[3], double aOut[3] ) const
{
    // The work is done on a copy and aOut is written last, so aPoint and aOut may be the same
    // array.
    double p[3] = { aPoint[0], aPoint[1], aPoint[2] };

    if( bottom )
    {
        // A half turn about the unit axis u: 2 (u.p) u - p.
        const double axis = M_PI / 2.0 - angle * 0.5;
        // The axis lies in the board's plane at 90 degrees less half the angle. The half turn then
        // equals mirroring x and turning by the negative angle, which is how EXTENT_BOX::TakeLoops
        // moves bottom loops. With angle 0 the axis is y and (1, 2, 3) becomes (-1, 2, -3); with
        // 90 degrees (2, 1) becomes (1, 2).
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
        // Held aside because the next line still needs the old x.
        const double turned = p[0] * c - p[1] * s;
        p[1] = p[0] * s + p[1] * c;
        p[0] = turned;
    }

    aOut[0] = p[0] + x;
    aOut[1] = p[1] + y;
    aOut[2] = p[2] + z;
}

// The same rotation as in Apply(), in the order x, y, z, w; the two must be changed together. A
// half turn has w = cos 90 = 0 and a sine of 1, so on the bottom the axis itself is the vector
// part. On top, an angle of 90 degrees gives (0, 0, 0.7071, 0.7071).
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
// The extent of every solid of the scene (model units): the board, each
// placed outline with its height, each other outline. Arcs count with their
// whole circle; numbers the scene cannot draw count not at all. Without a
// board outline, where the components stand.
struct EXTENT_BOX
{
    // While this is false, lo and hi hold no point and must not be used; the first point taken
    // replaces them instead of being compared with their zeros.
    bool   any = false;
    double lo[3] = { 0.0, 0.0, 0.0 };
    double hi[3] = { 0.0, 0.0, 0.0 };

    void Take( double aX, double aY, double aZ1, double aZ2 )
    {
        for( double v : { aX, aY, aZ1, aZ2 } )
        {
            // One number that does not fit drops the whole point, so none of its other coordinates
            // widens the box.
            if( !FitsVrmlFloat( v ) )
                return;
        }

        // Bottom parts are handed in with their far end second, which is the lower one, so the two
        // heights are sorted here.
        const double lo3[3] = { aX, aY, std::min( aZ1, aZ2 ) };
        const double hi3[3] = { aX, aY, std::max( aZ1, aZ2 ) };

        for( int c = 0; c < 3; ++c )
        {
            lo[c] = any ? std::min( lo[c], lo3[c] ) : lo3[c];
            hi[c] = any ? std::max( hi[c], hi3[c] ) : hi3[c];
        }

        any = true;
    }

    /// The loops' points moved as PopulateVRML moves them, standing from aZ1 to aZ2.
    void TakeLoops( const BOARD_OUTLINE::LOOPS& aLoops, BOARD_SIDE aSide, double aDX, double aDY,
                    double aAngle, double aZ1, double aZ2 )
    {
        const bool   bottom = aSide == BOARD_SIDE::BOTTOM;
        // Mirroring reverses the sense of a turn, so a bottom part has its x negated first and
        // then turns by the negative angle. For (2, 1) at 90 degrees this gives (-2, 1) and then
        // (1, 2), before the offset is added.
        const double rot = ( bottom ? -aAngle : aAngle ) * M_PI / 180.0;
        const double c = std::cos( rot );
        const double s = std::sin( rot );

        auto take = [&]( double aX, double aY ) {
            const double x = bottom ? -aX : aX;
            Take( x * c - aY * s + aDX, x * s + aY * c + aDY, aZ1, aZ2 );
        };

        for( const auto& loop : aLoops )
        {
            if( !loop )
                continue;

            for( const IDF_EDGE* edge : *loop )
            {
                // Starts are enough: in a closed loop each edge ends where the next one starts.
                take( edge->start.x, edge->start.y );

                // An arc can bulge past its end points, so the corners of the square around its
                // circle are taken: centre (10, 0) and radius 2 give x from 8 to 12 and y from -2
                // to 2. Once turned, the square still encloses the circle, so the box can come out
                // too large for the arc but not too small.
                if( edge->angle != 0.0 )
                {
                    for( const double dx : { -edge->radius, edge->radius } )
                    {
                        for( const double dy : { -edge->radius, edge->radius } )
                            take( edge->centre.x + dx, edge->centre.y + dy );
                    }
                }
            }
        }
    }
};

SCENE_EXTENT sceneExtent( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions )
{
    EXTENT_BOX   extent;
    const double half = aBoard.GetBoardThickness() * 0.5;

    if( aBoard.GetBoardOutlinesSize() > 0 )
    {
        extent.TakeLoops( aBoard.GetBoardOutline()->GetOutlines(), BOARD_SIDE::TOP, 0.0, 0.0, 0.0,
                          -half, half );
    }

    // The test is on points taken, not on the number of outlines: a board outline whose points
    // were all dropped also falls back to the component positions. The fallback looks at every
    // component, including those CollectPlacements would pass over.
    if( !extent.any )
    {
        for( const auto& entry : *aBoard.GetComponents() )
        {
            double            x = 0.0, y = 0.0, a = 0.0;
            IDF3::BOARD_LAYER side = IDF3::LAYER_INVALID;
            entry.second->GetPosition( x, y, a, side );
            extent.Take( x, y, -half, half );
        }
    }
    else
    {
        for( const BOARD_PLACEMENT& p : CollectPlacements( aBoard, aOptions ) )
        {
            // a flat outline is drawn as a block of 5 mm
            double height = p.outline->Thickness();

            // Written as a negation so that a height that is not a number gets the block's height
            // as well.
            if( !( height >= ZERO_HEIGHT ) )
                height = 5.0;

            // With half 0.8, no offset and height 10, a top part spans 0.8 to 10.8 and a bottom
            // part -0.8 to -10.8.
            const double near = half + p.zOffset;
            const double far = near + height;
            extent.TakeLoops( p.outline->GetOutlines(),
                              p.bottom ? BOARD_SIDE::BOTTOM : BOARD_SIDE::TOP, p.x, p.y, p.angle,
                              p.bottom ? -near : near, p.bottom ? -far : far );
        }

        for( const auto& entry : *aBoard.GetOtherOutlines() )
        {
            const OTHER_OUTLINE* outline = entry.second.get();
            const double         height = outline->Thickness();

            if( HiddenAsFlat( height, aOptions ) )
                continue;

            const bool bottom = outline->GetSide() == IDF3::LAYER_BOTTOM;
            extent.TakeLoops( outline->GetOutlines(), BOARD_SIDE::TOP, 0.0, 0.0, 0.0,
                              bottom ? -half - height : half, bottom ? -half : half + height );
        }
    }

    SCENE_EXTENT result;
    // Set first, so that a scene without a single usable point still has the board's thickness as
    // its height range.
    result.lo[2] = -half;
    result.hi[2] = half;

    if( extent.any )
    {
        std::copy( extent.lo, extent.lo + 3, result.lo );
        std::copy( extent.hi, extent.hi + 3, result.hi );
    }

    return result;
}

// Messages of one placement, kept in its slot until the scene is complete, so
// that those found while tessellating (on any thread) come in placement order.
using SLOT_MESSAGES = std::vector<std::string>;

// One placement before tessellation, or only the messages of one skipped.
struct ENTRY
{
    // True only for entries made by place(). These carry a filled skip too where one was given,
    // since Finish() may still find that their body tessellates to nothing.
    bool            placed = false;
    SCENE_PLACEMENT placement;
    SLOT_MESSAGES   said;
    SCENE_SKIP      skip; // when not placed: what it would have been
};

// Fills the scene in four steps that must run in the order Board(), Components(), OtherOutlines(),
// Finish(): the palette gives colours by order of request, and placements hold body indexes that
// only Finish() turns into final ones. The board, the options and the scene are held by reference
// and must outlive the builder.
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

    // On false no body and no placement was added, and the scene's refusal is what BuildBoardLayer
    // left there.
    bool Board()
    {
        SCENE_BODY board;
        board.name = "BOARD";
        board.kind = BODY_KIND::BOARD;
        board.colour = m_colours.Board();
        board.extrusion.layer = std::make_unique<PLANAR_LAYER>();

        BOARD_HOLES holes;

        const bool drawn = BuildBoardLayer( m_board, m_options, m_options.minHoleDiameter,
                                             *board.extrusion.layer, holes, m_scene.refusal );

        // An output that leaves no hole out needs the board once more with them all.
        if( m_options.boardWithEveryHole && m_options.minHoleDiameter > 0.0 )
        {
            // Done before the first attempt's result is looked at, so this layer and its own
            // refusal are there even when the board with fewer holes was refused. The flag built
            // tells that the attempt was made; a null layer beside it tells that it failed.
            SCENE_EVERY_HOLE& every = m_scene.everyHole;
            BOARD_HOLES       all;
            every.built = true;
            every.layer = std::make_unique<PLANAR_LAYER>();

            if( !BuildBoardLayer( m_board, m_options, 0.0, *every.layer, all, every.refusal ) )
                every.layer.reset();
        }

        if( !drawn )
            return false;

        // This points into the board's own outline and copies nothing, as the component and other
        // bodies do with theirs, so the IDF3_BOARD must outlive the scene's use of its loops.
        board.extrusion.loops = &m_board.GetBoardOutline()->GetOutlines();
        board.extrusion.loopScale = m_scale;
        board.extrusion.holes = std::move( holes.drilled );
        board.extrusion.low = -m_half * m_scale;
        board.extrusion.high = m_half * m_scale;
        // Counted from the extrusion, because holes.drilled was moved from above.
        m_scene.counts.boardHoles = board.extrusion.holes.size();
        m_scene.counts.holesLeftOut = holes.leftOut;
        // The first body pushed, so the board has index 0.
        m_scene.bodies.push_back( std::move( board ) );

        SCENE_PLACEMENT placement;
        placement.kind = SCENE_PLACEMENT::KIND::BOARD;
        placement.name = "BOARD";
        place( std::move( placement ), {} );
        return true;
    }

    // Ends each component placement in either place() or skip(). Placements with the same outline
    // key and ghost flag share one body, built at the origin on the top side and moved by the
    // placement's transform: three parts of one outline, one of them a ghost, give two bodies and
    // three placements.
    void Components()
    {
        // outline key and look -> body; -1: it cannot be drawn
        std::map<std::pair<std::string, bool>, long> bodyOf;

        for( const BOARD_PLACEMENT& p : CollectPlacements( m_board, m_options ) )
        {
            IDF3_COMP_OUTLINE* outline = p.outline;
            const std::string& key = outline->GetOutlineKey();
            const double       height = outline->Thickness();
            // Asked for on every pass and before anything can be skipped, so the palette sees the
            // keys in placement order whether or not the part can be drawn.
            const EXPORT_COLOUR colour = m_colours.Of( key, p.Look() );
            SLOT_MESSAGES      said;
            auto               found = bodyOf.find( { key, p.ghost } );
            long               body = found == bodyOf.end() ? -1 : found->second;

            // Heights of the shared shape: it stands on the board's top surface.
            const double z1 = m_half;
            const double z2 = m_half + height;

            // Filled in before any check, since every way out below needs it: skip() at once, or
            // place() for a failure found later in Finish().
            SCENE_SKIP skipped;
            skipped.kind = BODY_KIND::OUTLINE;
            skipped.outline = key;
            skipped.ghost = p.ghost;

            SCENE_PLACEMENT placement;
            placement.kind = SCENE_PLACEMENT::KIND::COMPONENT;
            placement.name = p.refDes;
            placement.geometry = outline->GetGeomName();
            placement.part = outline->GetPartName();
            placement.status = IDF3::PlacementName( p.component->GetPlacement() );
            placement.bottom = p.bottom;
            placement.unplaced = p.unplaced;
            placement.standIn = outline->IsStandIn();
            placement.at.x = p.x * m_scale;
            placement.at.y = p.y * m_scale;
            // The offset is added after the half turn, so it must point down on the bottom. With
            // half 0.8, height 10 and offset 1, the shape from 0.8 to 10.8 turns to -0.8 to -10.8
            // and then moves to -1.8 to -11.8, the same range the full output computes below.
            placement.at.z = ( p.bottom ? -p.zOffset : p.zOffset ) * m_scale;
            placement.at.angle = p.angle * M_PI / 180.0;
            placement.at.bottom = p.bottom;

            // Full output: the placement's own geometry, its loops moved before
            // tessellating, checked as it will be written.
            if( m_options.output == SCENE_OUTPUT::FULL )
            {
                // Held by a shared pointer, so the copy of the placement that a skip keeps shares
                // this geometry.
                auto own = std::make_shared<SCENE_PLACED>();
                own->colour = colour;
                own->extrusion.loops = &outline->GetOutlines();
                own->extrusion.loopScale = m_scale;
                own->extrusion.layer = newLayer();

                if( !PopulateVRML( *own->extrusion.layer, outline->GetOutlines(),
                                   p.bottom ? BOARD_SIDE::BOTTOM : BOARD_SIDE::TOP, m_scale, p.x,
                                   p.y, p.angle ) )
                {
                    skip( said, "Cannot draw outline '" + key + "' of component '" + p.refDes
                                        + "'; skipping it",
                          skipped, &placement );
                    continue;
                }

                double low = m_half + p.zOffset;
                double high = m_half + p.zOffset + height;

                // On the bottom the end farther from the board is the lower one, so the roles of
                // the two ends swap: half 0.8, offset 1 and height 10 give low -11.8 and high
                // -1.8.
                if( p.bottom )
                {
                    low = -m_half - p.zOffset - height;
                    high = -m_half - p.zOffset;
                }

                const std::string fault =
                        PlacementRangeFault( p, m_scale, low, high, own->extrusion.layer.get() );

                if( !fault.empty() )
                {
                    skip( said, PlacementFaultMessage( p, fault ), skipped, &placement );
                    continue;
                }

                // A negative height would leave low above high, so the ends are sorted before they
                // are scaled.
                own->extrusion.low = std::min( low, high ) * m_scale;
                own->extrusion.high = std::max( low, high ) * m_scale;
                placement.own = std::move( own );
            }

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
                    // Only the transparency of the part's own look is kept, so two looks of one
                    // flat outline can still differ.
                    made.colour.transparency = colour.transparency;
                    // At scale 1 and half 0.8 the block spans 0.8 to 5.8.
                    made.extrusion.high = made.extrusion.low + 5.0 * m_scale;
                }

                made.extrusion.layer = newLayer();

                // One unusable outline (a section without geometry, say) must not hide the rest.
                if( !PopulateVRML( *made.extrusion.layer, outline->GetOutlines(), BOARD_SIDE::TOP,
                                   m_scale, 0.0, 0.0, 0.0 ) )
                {
                    skip( said, "Cannot draw outline '" + key + "' of component '" + p.refDes
                                        + "'; skipping it",
                          skipped, &placement );
                    continue;
                }

                // A number single precision cannot hold would spoil the part in every output.
                const std::string fault =
                        PlacementRangeFault( p, m_scale, z1, z2, made.extrusion.layer.get() );

                if( !fault.empty() )
                {
                    skip( said, PlacementFaultMessage( p, fault ), skipped, &placement );
                    continue;
                }

                // The index is read before the push, when the size is still the place the new body
                // will take.
                body = static_cast<long>( m_scene.bodies.size() );
                m_scene.bodies.push_back( std::move( made ) );
                // Entered only once the body is in the scene. After a failure the next placement
                // with this key tries again and gets its own message, which matters because a
                // range fault can lie in one placement's numbers alone.
                bodyOf[{ key, p.ghost }] = body;
            }
            else
            {
                // The shared layer was checked when the body was made, so only this placement's
                // numbers and the heights are left to check and no layer is handed over.
                const std::string fault = PlacementRangeFault( p, m_scale, z1, z2, nullptr );

                if( !fault.empty() )
                {
                    skip( said, PlacementFaultMessage( p, fault ), skipped, &placement );
                    continue;
                }
            }

            placement.body = static_cast<std::size_t>( body );
            place( std::move( placement ), std::move( said ), std::move( skipped ) );
        }
    }

    // Gives each outline a body of its own, even if two have the same id, and a placement at the
    // origin, since the loops and heights already say where the solid stands.
    void OtherOutlines()
    {
        for( const OTHER_PLACEMENT& other : CollectOtherOutlines( m_board, m_options, m_colours ) )
        {
            SLOT_MESSAGES said;
            SCENE_SKIP    skipped;
            skipped.kind = BODY_KIND::OTHER;
            skipped.outline = other.id;
            // Filled in by hand because the skip() calls below pass no placement.
            skipped.placement.kind = SCENE_PLACEMENT::KIND::OTHER;
            skipped.placement.name = other.id;
            skipped.placement.bottom = other.bottom;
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
                skip( said, "Cannot draw other outline '" + other.id + "'; skipping it", skipped );
                continue;
            }

            // The heights are checked as they will be written, already scaled, together with the
            // points in the layer.
            const std::string fault = VrmlRangeFault( { { "top", made.extrusion.high },
                                                        { "bottom", made.extrusion.low } },
                                                      made.extrusion.layer.get() );

            if( !fault.empty() )
            {
                skip( said,
                      "Cannot draw other outline '" + other.id + "': " + fault
                              + " is beyond what VRML can hold; skipping it",
                      skipped );
                continue;
            }

            SCENE_PLACEMENT placement;
            placement.kind = SCENE_PLACEMENT::KIND::OTHER;
            // Must be read before the body is pushed below, or the index would be one too high.
            placement.body = m_scene.bodies.size();
            placement.name = other.id;
            placement.bottom = other.bottom;
            m_scene.bodies.push_back( std::move( made ) );
            place( std::move( placement ), std::move( said ), std::move( skipped ) );
        }
    }

    /// Tessellates every body but the board (done already) on the scene's
    /// threads, then drops the placements of bodies that could not be drawn.
    void Finish()
    {
        // One char per body and not vector<bool>, which packs several flags into one byte: threads
        // that set neighbouring flags would then race.
        std::vector<char> failed( m_scene.bodies.size(), 0 );

        PARALLEL_WORK::ForEach( m_scene.bodies.size(), PARALLEL_WORK::Threads( m_options.parallel ),
                                [&]( std::size_t aBody ) {
                                    SCENE_BODY& body = m_scene.bodies[aBody];

                                    if( body.kind == BODY_KIND::BOARD )
                                        return;

                                    PLANAR_LAYER& layer = *body.extrusion.layer;
                                    SetSolidWindings( layer );

                                    // A run that succeeds but yields no triangles counts as failed
                                    // too, because there would be nothing to draw.
                                    if( !layer.Tesselate() || layer.GetTriangles().empty() )
                                        failed[aBody] = 1;
                                } );

        // A placement's own geometry: what its tessellation gives is the
        // writer's to tell, and the placement's verdict stays its body's.
        std::vector<SCENE_PLACED*> owns;

        // Skipped entries are left out, as their geometry will not be placed. The raw pointers
        // hold because m_entries is not changed while the threads run.
        for( ENTRY& entry : m_entries )
        {
            if( entry.placed && entry.placement.own )
                owns.push_back( entry.placement.own.get() );
        }

        PARALLEL_WORK::ForEach( owns.size(), PARALLEL_WORK::Threads( m_options.parallel ),
                                [&]( std::size_t aOwn ) {
                                    PLANAR_LAYER& layer = *owns[aOwn]->extrusion.layer;
                                    SetSolidWindings( layer );
                                    layer.Tesselate();
                                } );

        // Bodies tessellated to nothing are kept apart: no writer places them,
        // but a writer may still tell of them in its own words.
        std::vector<long> emptyIndex( m_scene.bodies.size(), -1 );
        long              empties = 0;

        // Numbers the failed bodies in the order in which they are moved to emptyBodies further
        // down. With bodies 0 to 4 and 1 and 3 failed, 1 gets 0 and 3 gets 1.
        for( std::size_t i = 0; i < failed.size(); ++i )
        {
            if( failed[i] )
                emptyIndex[i] = empties++;
        }

        for( ENTRY& entry : m_entries )
        {
            SCENE_PLACEMENT& p = entry.placement;
            bool             skipped = !entry.placed;

            if( entry.placed && failed[p.body] )
            {
                const SCENE_BODY& body = m_scene.bodies[p.body];
                entry.said.push_back( p.kind == SCENE_PLACEMENT::KIND::OTHER
                                              ? "Cannot draw other outline '" + p.name
                                                        + "'; skipping it"
                                              : "Cannot draw outline '" + body.name
                                                        + "' of component '" + p.name
                                                        + "'; skipping it" );
                // Entries that came from skip() were counted there, so only failures found here
                // are added.
                ++m_scene.counts.skipped;
                // Copied while the placement is still whole; it is moved only in the other branch.
                entry.skip.placement = p;
                entry.skip.emptyBody = emptyIndex[p.body];
                skipped = true;
            }
            else if( entry.placed )
            {
                // Must come before the move that follows, and before the bodies are renumbered,
                // because count() looks the body up by its old index.
                count( p );
                p.slot = m_scene.placements.size();
                m_scene.placements.push_back( std::move( p ) );
            }

            for( std::string& text : entry.said )
                m_scene.messages.push_back( { std::move( text ) } );

            if( skipped )
            {
                // The number of placements made so far, so the skip belongs just ahead of the next
                // one: after two placements it is 2.
                entry.skip.before = m_scene.placements.size();
                // The reason is the last message just added. Each skipped entry has at least one,
                // from skip() or from the branch above, so the subtraction cannot wrap.
                entry.skip.message = m_scene.messages.size() - 1;
                m_scene.skipped.push_back( std::move( entry.skip ) );
            }
        }

        // Bodies that are placed nowhere are not kept: no writer meets them.
        std::vector<long> renumbered( m_scene.bodies.size(), -1 );
        std::vector<SCENE_BODY> kept;

        for( std::size_t i = 0; i < m_scene.bodies.size(); ++i )
        {
            if( failed[i] )
            {
                m_scene.emptyBodies.push_back( std::move( m_scene.bodies[i] ) );
            }
            else
            {
                // Closes the gaps left by failed bodies: with 1 and 3 of five gone, 0, 2 and 4
                // become 0, 1 and 2.
                renumbered[i] = static_cast<long>( kept.size() );
                kept.push_back( std::move( m_scene.bodies[i] ) );
            }
        }

        m_scene.bodies = std::move( kept );

        // No placement here points to a failed body, so the -1 entries are not met. A skip's body
        // is found through its emptyBody index instead.
        for( SCENE_PLACEMENT& p : m_scene.placements )
            p.body = static_cast<std::size_t>( renumbered[p.body] );
    }

private:
    std::unique_ptr<PLANAR_LAYER> newLayer() const
    {
        auto layer = std::make_unique<PLANAR_LAYER>();
        SetupSceneLayer( *layer, m_scale, m_precision, m_options );
        return layer;
    }

    // Records a placement that will not be drawn and counts it at once; its messages wait in the
    // entry so that they keep their place among the others. Without aPlacement, the placement
    // already in aSkip stays.
    void skip( SLOT_MESSAGES& aSaid, std::string aText, const SCENE_SKIP& aSkip,
               const SCENE_PLACEMENT* aPlacement = nullptr )
    {
        ENTRY entry;
        entry.said = std::move( aSaid );
        entry.said.push_back( std::move( aText ) );
        entry.skip = aSkip;

        if( aPlacement )
            entry.skip.placement = *aPlacement;

        m_entries.push_back( std::move( entry ) );
        ++m_scene.counts.skipped;
    }

    // Only queues the placement; it reaches the scene in Finish(), once its body is known to have
    // triangles.
    void place( SCENE_PLACEMENT aPlacement, SLOT_MESSAGES aSaid, SCENE_SKIP aSkip = SCENE_SKIP() )
    {
        ENTRY entry;
        entry.placed = true;
        entry.placement = std::move( aPlacement );
        entry.said = std::move( aSaid );
        entry.skip = std::move( aSkip );
        m_entries.push_back( std::move( entry ) );
    }

    // Tallies by kind; the board's own placement falls through both branches and is not counted.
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
    // Only the title gets the fallback text; boardName stays empty for a board without a name.
    scene.title = name.empty() ? "BoardWithNoName" : name;
    scene.boardName = name;
    scene.scale = aBoard.GetUserScale();

    try
    {
        scene.extent = sceneExtent( aBoard, aOptions );
        SCENE_BUILDER builder( aBoard, aOptions, scene );

        // A scene without its board is not drawn; the rest would be built in vain.
        if( !builder.Board() )
        {
            scene.messages.push_back( { scene.refusal } );
            // drawn is not set on this path, and the refusal is also the last message, so a caller
            // can find the reason in either.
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

            // Models kept beside their outlines are placements of their own:
            // the skipped ones come before the same placements as before.
            std::size_t at = 0;

            for( SCENE_SKIP& skipped : scene.skipped )
            {
                // Moving at only forwards is enough because the skips come with rising values of
                // before. If the slots now read 0, 1, 1, 2, a skip with before 2 moves to 3, still
                // ahead of the placement whose slot is 2.
                while( at < scene.placements.size() && scene.placements[at].slot < skipped.before )
                    ++at;

                skipped.before = at;
            }

            AddSceneAreas( scene, aBoard, *aOptions.additions, aOptions );
        }
    }
    catch( const std::bad_alloc& )
    {
        // Replacing the half-built scene releases what it held before the short strings below are
        // allocated. Its heading is then filled in again, since the new scene starts out blank;
        // exceptions of other types pass to the caller.
        scene = BOARD_SCENE();
        scene.title = name.empty() ? "BoardWithNoName" : name;
        scene.boardName = name;
        scene.scale = aBoard.GetUserScale();
        scene.refusal = "Cannot build the scene: out of memory";
        scene.messages.push_back( { scene.refusal } );
    }

    return scene;
}
