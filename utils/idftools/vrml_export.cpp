#include "vrml_export.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <sstream>

#include "idf_version.h"
#include "prism_view.h"
#include "vrml_lists.h"
#include "vrml_models.h"
#include "vrml_scene.h"

namespace
{
/// Stands for a body the writer has none of (a shape written before): it
/// offers nothing, so a block written from it says why it is empty.
class NO_BODY : public PRISM_VIEW
{
public:
    std::size_t RingSize() const override { return 0; }
    bool        RingFound( std::string* ) const override { return true; }
    void        RingPoints( std::size_t, std::size_t, PRISM_POINT* ) const override {}

    const std::vector<PRISM_TRIANGLE>&   Triangles() const override { return m_triangles; }
    const std::vector<std::vector<int>>& Loops() const override { return m_loops; }
    bool LoopHasWalls( std::size_t, PLATED_WALLS ) const override { return false; }
    const PARALLEL_OPTIONS& Parallel() const override { return m_parallel; }
    const std::string&      GetErrorText() const override { return m_error; }
    bool GetPrism( PRISM_SINK&, PLATED_WALLS ) const override { return false; }

private:
    std::vector<PRISM_TRIANGLE>   m_triangles;
    std::vector<std::vector<int>> m_loops;
    PARALLEL_OPTIONS              m_parallel;
    std::string                   m_error = "no body";
};

/// A point of aBody's ring that VRML's single-precision fields cannot hold.
bool ringOutOfRange( const PRISM_VIEW& aBody )
{
    // A ring with a vertex missing is refused by the point list itself.
    if( !aBody.RingFound() )
        return false;

    // The largest magnitude decides, or the first NaN.
    constexpr std::size_t RUN = 512;
    PRISM_POINT           run[RUN];
    double                worst = 0.0;

    for( std::size_t first = 0; first < aBody.RingSize(); first += RUN )
    {
        const std::size_t count = std::min( RUN, aBody.RingSize() - first );
        aBody.RingPoints( first, count, run );

        for( std::size_t i = 0; i < count; ++i )
        {
            for( const double c : { std::fabs( run[i].x ), std::fabs( run[i].y ) } )
            {
                if( std::isnan( c ) )
                    return !VrmlRangeFault( { { "point", c } } ).empty();

                worst = std::max( worst, c );
            }
        }
    }

    return !VrmlRangeFault( { { "point", worst } } ).empty();
}

// Appended to the name of an unplaced part's ghost: a shape of its own.
const char* const GHOST_KEY_SUFFIX = "\n(unplaced)";

// Length of the UTF-8 sequence starting at aText[aAt], or 0 if none starts there.
size_t utf8Length( const std::string& aText, size_t aAt )
{
    const unsigned char lead = static_cast<unsigned char>( aText[aAt] );
    size_t              length = lead >= 0xf0 && lead <= 0xf4 ? 4
                                 : lead >= 0xe0                ? 3
                                 : lead >= 0xc2 && lead < 0xe0 ? 2
                                                               : 0;

    if( length == 0 || aAt + length > aText.size() )
        return 0;

    for( size_t k = 1; k < length; ++k )
    {
        if( ( static_cast<unsigned char>( aText[aAt + k] ) & 0xc0 ) != 0x80 )
            return 0;
    }

    return length;
}

// A text from the file inside a VRML string: quotes and backslashes escaped;
// control bytes (a line end would end the table row) and bytes that are no
// UTF-8, which the file's header promises, replaced.
std::string vrmlString( const std::string& aText )
{
    std::string out;

    for( size_t i = 0; i < aText.size(); ++i )
    {
        const char          c = aText[i];
        const unsigned char u = static_cast<unsigned char>( c );

        if( c == '"' || c == '\\' )
        {
            out.push_back( '\\' );
            out.push_back( c );
        }
        else if( u < 0x20 || u == 0x7f )
        {
            out.push_back( '?' );
        }
        else if( u >= 0x80 )
        {
            const size_t length = utf8Length( aText, i );

            if( length == 0 )
            {
                out.push_back( '?' );
            }
            else
            {
                out.append( aText, i, length );
                i += length - 1;
            }
        }
        else
        {
            out.push_back( c );
        }
    }

    return out;
}

// The title is a VRML string: a quote or backslash in the name would end or escape it.
std::string boardTitle( const std::string& aBoardName )
{
    if( aBoardName.empty() )
        return "BoardWithNoName";

    std::string title;
    title.reserve( aBoardName.size() );

    for( char c : aBoardName )
    {
        if( c == ' ' || c == '/' || c == ':' )
            title.push_back( '_' );
        else if( c == '"' || c == '\\' )
        {
            title.push_back( '\\' );
            title.push_back( c );
        }
        else
            title.push_back( c );
    }

    return title;
}

// Viewpoints that frame every solid of the scene: at an angle (the one a
// viewer opens with), from above and from below.
void writeViewpoints( const BOARD_SCENE& aScene, int aPrecision, std::ostream& aStream )
{
    const double  scale = aScene.scale;
    const double* lo = aScene.extent.lo;
    const double* hi = aScene.extent.hi;

    const double cx = 0.5 * ( lo[0] + hi[0] ) * scale;
    const double cy = 0.5 * ( lo[1] + hi[1] ) * scale;
    const double cz = 0.5 * ( lo[2] + hi[2] ) * scale;
    const double size = std::max( { hi[0] - lo[0], hi[1] - lo[1], 1.0 } ) * scale;

    // The default field of view is 45 degrees: the scene's larger side fills
    // it with a tenth to spare at this distance, beyond its top and bottom.
    const double fov = M_PI / 4.0;
    const double distance = 1.1 * 0.5 * size / std::tan( fov / 2.0 ) + ( hi[2] - lo[2] ) * scale;
    const double tilt = M_PI / 4.0;

    struct VIEW
    {
        const char* description;
        double      position[3];
        const char* orientation;
    };

    const VIEW views[] = {
        { "at an angle", { cx, cy - distance * std::sin( tilt ), cz + distance * std::cos( tilt ) },
          "1 0 0 0.785398" },
        { "from above", { cx, cy, cz + distance }, "0 0 1 0" },
        { "from below", { cx, cy, cz - distance }, "0 1 0 3.141593" },
    };

    // A scene so large that its views leave VRML's floats gets none.
    for( const VIEW& view : views )
    {
        for( const double v : view.position )
        {
            if( !FitsVrmlFloat( v ) )
                return;
        }
    }

    aStream << std::setprecision( aPrecision );

    for( const VIEW& view : views )
    {
        aStream << "Viewpoint {\n";
        aStream << "description \"" << view.description << "\"\n";
        aStream << "position " << view.position[0] << " " << view.position[1] << " "
                << view.position[2] << "\n";
        aStream << "orientation " << view.orientation << "\n";
        aStream << "}\n\n";
    }
}

void writeHeader( const BOARD_SCENE& aScene, int aPrecision, std::ostream& aStream )
{
    aStream << "#VRML V2.0 utf8\n# boardmesh " IDFTOOLS_VERSION "\n\n";
    aStream << "WorldInfo {\n";
    aStream << "    title \"" << boardTitle( aScene.boardName ) << "\"\n}\n\n";
    writeViewpoints( aScene, aPrecision, aStream );
    aStream << "Transform {\n";
    aStream << "children [\n";
}

// What each named node stands for, for a person reading or searching the file.
void writeNameTable( const SCENE_NAMES& aNames, std::ostream& aStream )
{
    aStream << "\nWorldInfo {\n";
    aStream << "    title \"names\"\n";
    aStream << "    info [\n";

    for( const SCENE_NAMES::ROW& row : aNames.Rows() )
        aStream << "        \"" << row.name << " = " << vrmlString( row.meaning ) << "\"\n";

    aStream << "    ]\n}\n";
}

void writeColourLine( std::ostream& aStream, const char* aName, const double aColour[3] )
{
    aStream << aName << aColour[0] << " " << aColour[1] << " " << aColour[2] << "\n";
}

// One block of the file between its preparation (in order) and its text (on any thread).
struct SOLID
{
    std::size_t                       slot = 0;       // its place in its piece
    bool                              outline = true; // false: only the model below
    bool                              area = false;   // a failure is named
    const PRISM_VIEW*                 body = nullptr; // null: a shape written before
    VRML_SHAPE_REF                    shape;
    double                            top = 0.0;
    double                            bottom = 0.0;
    SCENE_OUTPUT                      output = SCENE_OUTPUT::FULL;
    std::unique_ptr<VRML_MODEL_BLOCK> model;
};

// One thing the file tells of, in the scene's order.
struct ITEM
{
    const SCENE_PLACEMENT* placement = nullptr; // null: a skipped one
    const SCENE_SKIP*      skip = nullptr;
    const SCENE_PLACEMENT* model = nullptr;     // a model written beside the placement's outline
};

class VRML_WRITER
{
public:
    VRML_WRITER( const BOARD_SCENE& aScene, const VRML_WRITE_OPTIONS& aOptions,
                 VRML_WRITE_REPORT& aReport ) :
            m_scene( aScene ),
            m_options( aOptions ),
            m_report( aReport ),
            m_compact( aOptions.output == SCENE_OUTPUT::COMPACT )
    {
        m_context.options.output = aOptions.output;
        m_context.options.showObjectMapping = aOptions.showObjectMapping;
        m_modelStyle.form = aOptions.models;
        m_modelStyle.outline = aOptions.modelOutline;
        m_modelStyle.shared = m_compact;
        m_modelStyle.precision = aOptions.precision;
        m_modelStyle.sceneFile = aOptions.sceneFile;
    }

    bool Write( std::ostream& aStream )
    {
        // Full output writes each placement's own geometry: a scene without it would lose parts.
        if( !m_compact && !fullGeometry() )
        {
            note( "Cannot write full output: the scene was built without each placement's own "
                  "geometry" );
            return false;
        }

        writeHeader( m_scene, m_options.precision, aStream );

        if( !board( aStream ) )
            return false;

        const std::vector<ITEM> items = order();
        solids( aStream, items );

        aStream << "]\n}\n";
        writeNameTable( m_context.names, aStream );
        return true;
    }

    /// The reason the board cannot be written, told after what was said so far.
    void Refuse( const std::string& aText ) { note( aText ); }

private:
    bool fullGeometry() const
    {
        for( const SCENE_PLACEMENT& p : m_scene.placements )
        {
            if( p.kind == SCENE_PLACEMENT::KIND::COMPONENT && !p.own
                && m_scene.bodies[p.body].kind != BODY_KIND::MODEL )
            {
                return false;
            }
        }

        return true;
    }

    void note( std::string aText ) { m_report.notes.push_back( { std::move( aText ), m_passed } ); }

    void retell( std::size_t aMessage )
    {
        m_report.retold.push_back( aMessage );
        m_passed = std::max( m_passed, aMessage + 1 );
    }

    void pass( std::size_t aMessage ) { m_passed = std::max( m_passed, aMessage + 1 ); }

    bool board( std::ostream& aStream )
    {
        const SCENE_EVERY_HOLE& every = m_scene.everyHole;

        // This format leaves no hole out: the board with them all is the one it draws.
        if( !m_scene.drawn || m_scene.placements.empty() )
        {
            if( every.built && !every.refusal.empty() && every.refusal != m_scene.refusal
                && !m_scene.messages.empty() )
            {
                retell( m_scene.messages.size() - 1 );
                note( every.refusal );
            }

            return false;
        }

        if( every.built && !every.View() )
        {
            note( every.refusal );
            return false;
        }

        const SCENE_BODY& body = m_scene.bodies[m_scene.placements.front().body];
        VRML_SHAPE_REF    shape; // no shape name: never placed, never shared
        shape.material = MaterialOfColour( body.colour );
        shape.nodeName = m_context.ClaimName( "BOARD", "board '" + m_scene.boardName + "'" );
        takeSaid();

        std::vector<std::string> said;
        const PRISM_VIEW* solid = every.built ? every.View() : body.extrusion.View();
        const bool        written = WriteTriangles( aStream, &shape, solid, SOLID_FORM::PRISM,
                                              body.extrusion.high, body.extrusion.low,
                                              m_options.precision, SCENE_OUTPUT::FULL, 5.0, &said );

        for( std::string& text : said )
            note( std::move( text ) );

        // A stream that failed is the file's fault, reported when it is closed.
        if( !written && !aStream.fail() )
        {
            note( "Cannot write the board solid; no board solid is written" );
            return false;
        }

        return true;
    }

    // The placements after the board with the skipped ones in their places;
    // a model kept beside its outline goes with the outline.
    std::vector<ITEM> order() const
    {
        std::vector<ITEM> items;
        std::size_t       next = 0;
        const bool        beside = m_options.modelOutline == MODEL_OUTLINE::GHOST;

        for( std::size_t i = 1; i <= m_scene.placements.size(); ++i )
        {
            while( next < m_scene.skipped.size() && m_scene.skipped[next].before <= i )
            {
                ITEM item;
                item.skip = &m_scene.skipped[next++];
                items.push_back( item );
            }

            if( i == m_scene.placements.size() )
                break;

            const SCENE_PLACEMENT& p = m_scene.placements[i];
            const SCENE_BODY&      body = m_scene.bodies[p.body];

            if( beside && body.kind == BODY_KIND::MODEL && !items.empty() && items.back().placement
                && !items.back().model && items.back().placement->slot == p.slot
                && items.back().placement->kind == SCENE_PLACEMENT::KIND::COMPONENT )
            {
                items.back().model = &p;
                continue;
            }

            ITEM item;
            item.placement = &p;
            items.push_back( item );
        }

        return items;
    }

    // The shape record of an outline (or its ghost): its name, and whether it is written.
    VRML_SHAPE_REF& shapeOf( const std::string& aName, bool aGhost )
    {
        const std::string key = aGhost ? aName + GHOST_KEY_SUFFIX : aName;
        auto              found = m_shapes.find( key );

        if( found != m_shapes.end() )
            return found->second;

        VRML_SHAPE_REF& shape = m_shapes[key];

        // Numbered over the whole file, so that a USE never meets another shape's name.
        shape.objectName = "OBJECTn" + std::to_string( m_context.objectCounter++ );

        if( m_options.showObjectMapping )
            m_context.Say( "* " + shape.objectName + " = '" + key + "'" );

        return shape;
    }

    static std::string componentMeaning( const SCENE_PLACEMENT& aPlacement )
    {
        return "component '" + aPlacement.name + "', geometry '" + aPlacement.geometry
               + "', part '" + aPlacement.part + "'" + ( aPlacement.unplaced ? ", unplaced" : "" )
               + ( aPlacement.standIn ? ", stand-in" : "" );
    }

    // A component's outline: defined where first placed, used again after
    // (compact); or written from the placement's own geometry (full).
    bool prepareComponent( const SCENE_PLACEMENT& aPlacement, const SCENE_BODY& aBody,
                           const SCENE_PLACEMENT* aModel, SOLID& aSolid )
    {
        if( aModel )
        {
            const SCENE_BODY& model = m_scene.bodies[aModel->body];
            aSolid.model = PrepareVrmlModel( *model.model, *aModel, model.ghost, m_modelStyle,
                                             m_context, m_modelNames );
        }

        VRML_SHAPE_REF& shape = shapeOf( aBody.name, aBody.ghost );
        const bool      fresh = !m_compact || !shape.written;
        const bool      flat = aBody.kind == BODY_KIND::FLAT_BLOCK;

        if( m_compact )
        {
            // The shared shape stands in its own frame; the placement carries z and the flip.
            shape.tX = aPlacement.at.x;
            shape.tY = aPlacement.at.y;
            shape.tZ = aPlacement.bottom ? -aPlacement.at.z : aPlacement.at.z;
            shape.rotation = aPlacement.at.angle;
            aSolid.top = aBody.extrusion.high;
            aSolid.bottom = aBody.extrusion.low;
            shape.material = MaterialOfColour( aBody.colour );
        }
        else
        {
            // Drawn as it is: a flat outline is a flat prism in its own colour.
            EXPORT_COLOUR colour = flat ? aPlacement.own->colour : aBody.colour;
            colour.transparency = aBody.colour.transparency;
            // (every placement has its own: checked before writing)
            aSolid.top = aPlacement.own->extrusion.high;
            aSolid.bottom = aPlacement.own->extrusion.low;
            shape.material = MaterialOfColour( colour );
        }

        shape.bottom = aPlacement.bottom;
        shape.nodeName = m_context.ClaimName( aPlacement.name, componentMeaning( aPlacement ) );

        if( fresh )
            aSolid.body = m_compact ? aBody.extrusion.View()
                                    : aPlacement.own->extrusion.View();

        aSolid.shape = shape;
        aSolid.output = m_options.output;
        shape.written = true;
        return true;
    }

    bool prepareOther( const SCENE_PLACEMENT& aPlacement, const SCENE_BODY& aBody, SOLID& aSolid )
    {
        VRML_SHAPE_REF& shape = shapeOf( aBody.name, false );
        shape.bottom = aPlacement.bottom;
        shape.nodeName = m_context.ClaimName( aPlacement.name,
                                              "other outline '" + aPlacement.name + "'" );
        shape.material = MaterialOfColour( aBody.colour );

        // Never shared: an other outline is drawn where it lies.
        aSolid.shape = shape;
        aSolid.body = aBody.extrusion.View();
        aSolid.top = aBody.extrusion.high;
        aSolid.bottom = aBody.extrusion.low;
        aSolid.output = SCENE_OUTPUT::FULL;
        shape.written = true;
        return true;
    }

    bool prepareArea( const SCENE_PLACEMENT& aPlacement, const SCENE_BODY& aBody, SOLID& aSolid )
    {
        aSolid.shape.material = MaterialOfColour( aBody.colour );
        aSolid.shape.nodeName = m_context.ClaimName(
                aPlacement.name, "area: " + aPlacement.geometry + " on " + aPlacement.side + " side" );
        aSolid.body = aBody.extrusion.View();
        aSolid.top = aBody.extrusion.high;
        aSolid.bottom = aBody.extrusion.low;
        aSolid.output = SCENE_OUTPUT::FULL;
        aSolid.area = true;
        return true;
    }

    // What the scene skipped: its name is numbered where it came; a body
    // tessellated to nothing is still written, empty, and the writer tells why.
    bool prepareSkipped( const SCENE_SKIP& aSkip, SOLID& aSolid )
    {
        if( aSkip.kind == BODY_KIND::AREA )
        {
            pass( aSkip.message );
            return false;
        }

        shapeOf( aSkip.outline, aSkip.ghost );

        if( aSkip.emptyBody < 0 )
        {
            pass( aSkip.message );
            return false;
        }

        retell( aSkip.message );
        const SCENE_BODY&      body = m_scene.emptyBodies[static_cast<std::size_t>( aSkip.emptyBody )];
        const SCENE_PLACEMENT& p = aSkip.placement;

        if( aSkip.kind == BODY_KIND::OTHER )
            return prepareOther( p, body, aSolid );

        return prepareComponent( p, body, nullptr, aSolid );
    }

    bool prepare( const ITEM& aItem, SOLID& aSolid )
    {
        if( aItem.skip )
            return prepareSkipped( *aItem.skip, aSolid );

        const SCENE_PLACEMENT& p = *aItem.placement;
        const SCENE_BODY&      body = m_scene.bodies[p.body];

        switch( body.kind )
        {
        case BODY_KIND::MODEL:
            // in place of its outline
            aSolid.model = PrepareVrmlModel( *body.model, p, body.ghost, m_modelStyle, m_context,
                                             m_modelNames );
            aSolid.outline = false;
            return aSolid.model != nullptr;

        case BODY_KIND::OTHER: return prepareOther( p, body, aSolid );

        case BODY_KIND::AREA: return prepareArea( p, body, aSolid );

        case BODY_KIND::BOARD: return false;

        case BODY_KIND::OUTLINE:
        case BODY_KIND::STAND_IN:
        case BODY_KIND::FLAT_BLOCK: break;
        }

        return prepareComponent( p, body, aItem.model, aSolid );
    }

    void takeSaid()
    {
        for( std::string& text : m_context.messages )
            note( std::move( text ) );

        m_context.messages.clear();
    }

    /**
     * Where each piece of aItems begins (and, last, their count): about
     * aWeight solids a piece, a model whose geometry is written in full
     * counting by its triangles, so that no piece holds the text of many
     * models at once (the pieces in flight are the writer's memory).
     */
    std::vector<std::size_t> pieceStarts( const std::vector<ITEM>& aItems, std::size_t aWeight ) const
    {
        constexpr std::size_t TRIANGLES_PER_SOLID = 256;
        std::vector<std::size_t> starts{ 0 };
        std::set<std::size_t>    written; // model bodies whose geometry came before
        std::size_t              weight = 0;

        auto modelWeight = [&]( const SCENE_PLACEMENT* aPlacement ) -> std::size_t {
            if( !aPlacement || aPlacement->body >= m_scene.bodies.size() )
                return 0;

            const SCENE_BODY& body = m_scene.bodies[aPlacement->body];

            if( !body.model || !body.model->model
                || ( m_compact && !written.insert( aPlacement->body ).second ) )
                return 0;

            std::size_t triangles = 0;

            for( const MODEL_MESH& mesh : body.model->model->meshes )
                triangles += mesh.indices.size() / 3;

            return triangles / TRIANGLES_PER_SOLID;
        };

        for( std::size_t i = 0; i < aItems.size(); ++i )
        {
            const ITEM& item = aItems[i];
            weight += 1 + modelWeight( item.placement ) + modelWeight( item.model );

            if( weight >= aWeight && i + 1 < aItems.size() )
            {
                starts.push_back( i + 1 );
                weight = 0;
            }
        }

        if( !aItems.empty() )
            starts.push_back( aItems.size() );

        return starts;
    }

    /**
     * The blocks in order, made in pieces of a few on the writer's threads:
     * each piece is prepared in order (names, shared shapes), then formatted
     * on any thread. Text and notes are the same on any number of threads.
     */
    void solids( std::ostream& aStream, const std::vector<ITEM>& aItems )
    {
        constexpr std::size_t SOLIDS_PER_PIECE = 64;

        struct SLOT
        {
            std::size_t              after = 0; // scene messages passed when it began
            std::vector<std::string> said;
        };

        struct PIECE
        {
            std::vector<SOLID> solids;
            std::vector<SLOT>  slots;
        };

        const std::vector<std::size_t> starts = pieceStarts( aItems, SOLIDS_PER_PIECE );
        std::vector<PIECE>             pieces( starts.size() - 1 );
        std::size_t        written = 0;
        const NO_BODY      unread; // passed for the outline of a shape written before

        // A stream that has failed (an output that could not be opened) discards
        // the text; the writer then keeps its own complaints, as it does on that stream.
        const bool failed = aStream.fail();

        auto prepareAt = [&]( std::size_t aPiece ) {
            PIECE&            piece = pieces[aPiece];
            const std::size_t first = starts[aPiece];
            piece.slots.resize( starts[aPiece + 1] - first );

            for( std::size_t slot = 0; slot < piece.slots.size(); ++slot )
            {
                SOLID solid;
                solid.slot = slot;
                piece.slots[slot].after = m_passed;
                m_context.said = &piece.slots[slot].said;
                const bool made = prepare( aItems[first + slot], solid );
                m_context.said = nullptr;

                if( made )
                    piece.solids.push_back( std::move( solid ) );
            }
        };

        auto format = [&]( std::size_t aPiece, std::string& aText ) {
            std::ostringstream text;
            text.imbue( std::locale::classic() );
            text.setf( std::ios::fixed, std::ios::floatfield );

            if( failed )
                text.setstate( std::ios::failbit );

            for( SOLID& solid : pieces[aPiece].solids )
            {
                std::vector<std::string>& said = pieces[aPiece].slots[solid.slot].said;

                // What the writer cannot write it tells; the next solid follows either way.
                if( solid.outline
                    && !WriteTriangles( text, &solid.shape, solid.body ? solid.body : &unread,
                                        SOLID_FORM::PRISM, solid.top, solid.bottom,
                                        m_options.precision, solid.output, 5.0, &said )
                    && solid.area )
                {
                    said.push_back( "Cannot write area '" + solid.shape.nodeName + "'" );
                }

                if( solid.model )
                    WriteVrmlModel( text, *solid.model );

                solid.model.reset();
            }

            pieces[aPiece].solids = std::vector<SOLID>();
            aText = text.str();
        };

        auto release = [&]( PIECE& aPiece ) {
            for( SLOT& slot : aPiece.slots )
            {
                for( std::string& text : slot.said )
                    m_report.notes.push_back( { std::move( text ), slot.after } );
            }

            aPiece.slots = std::vector<SLOT>();
        };

        auto write = [&]( const std::string& aText ) {
            release( pieces[written++] );
            aStream.write( aText.data(), static_cast<std::streamsize>( aText.size() ) );
        };

        try
        {
            PARALLEL_WORK::FormatInOrder( pieces.size(), PARALLEL_WORK::Threads( m_options.parallel ),
                                          prepareAt, format, write );
        }
        catch( ... )
        {
            // what was said before the failure is still said
            for( ; written < pieces.size(); ++written )
                release( pieces[written] );

            throw;
        }
    }

    const BOARD_SCENE&                     m_scene;
    const VRML_WRITE_OPTIONS&              m_options;
    VRML_WRITE_REPORT&                     m_report;
    const bool                             m_compact;
    SCENE_CONTEXT                          m_context; // names, and what they say
    VRML_MODEL_STYLE                       m_modelStyle;
    VRML_MODEL_NAMES                       m_modelNames;
    std::map<std::string, VRML_SHAPE_REF>  m_shapes; // by outline name (and look)
    std::size_t                            m_passed = 0; // scene messages told before this point
};
} // namespace

std::string SCENE_NAMES::Legal( const std::string& aText )
{
    // Letters, digits and '_' only: every VRML reader takes these, and no
    // name can run into the syntax around it.
    std::string name;

    for( char c : aText )
    {
        const bool plain = ( c >= 'A' && c <= 'Z' ) || ( c >= 'a' && c <= 'z' )
                           || ( c >= '0' && c <= '9' ) || c == '_';
        name.push_back( plain ? c : '_' );
    }

    static const char* const KEYWORDS[] = { "DEF", "USE", "PROTO", "EXTERNPROTO", "IS",
                                            "ROUTE", "TO", "TRUE", "FALSE", "NULL",
                                            "eventIn", "eventOut", "field", "exposedField",
                                            // read as numbers by some parsers
                                            "inf", "nan", "infinity" };

    bool keyword = false;

    for( const char* word : KEYWORDS )
        keyword = keyword || name == word;

    // OBJECTn<k> are the shared shapes' names (the VRML writer's): a part may not take one.
    const bool shapeName = name.size() > 7 && name.compare( 0, 7, "OBJECTn" ) == 0
                           && name.find_first_not_of( "0123456789", 7 ) == std::string::npos;

    if( name.empty() || ( name[0] >= '0' && name[0] <= '9' ) || keyword || shapeName )
        name.insert( name.begin(), '_' );

    return name;
}

std::string SCENE_NAMES::Claim( const std::string& aWanted, const std::string& aMeaning )
{
    const std::string base = Legal( aWanted );
    std::string       name = base;

    // Repeats (and names that only became alike by the replacements) are numbered.
    for( int k = 2; m_used.count( name ); ++k )
        name = base + "_" + std::to_string( k );

    m_used.insert( name );
    m_rows.push_back( { name, aMeaning } );
    return name;
}

std::string SCENE_CONTEXT::ClaimName( const std::string& aWanted, const std::string& aMeaning )
{
    const std::string name = names.Claim( aWanted, aMeaning );

    if( options.showObjectMapping )
        Say( "* " + name + " = " + aMeaning );

    return name;
}

bool WriteTriangles( std::ostream& aStream, VRML_SHAPE_REF* aShape, const PRISM_VIEW* aBody,
                     SOLID_FORM aForm, double aTopZ, double aBottomZ, int aPrecision,
                     SCENE_OUTPUT aOutput, double aBlockHeight, std::vector<std::string>* aSaid )
{
    if( !aShape || !aBody )
        return false;

    const bool planar = aForm != SOLID_FORM::PRISM;
    const bool placed = aOutput == SCENE_OUTPUT::COMPACT && !aShape->objectName.empty();
    const bool reused = placed && aShape->written;

    // Nothing at all rather than a scene no VRML reader can take; the callers
    // check first and name what they skip.
    if( !VrmlRangeFault( { { "top", aTopZ },
                           { "bottom", aBottomZ },
                           { "translation", placed ? aShape->tX : 0.0 },
                           { "translation", placed ? aShape->tY : 0.0 },
                           { "translation", placed ? aShape->tZ : 0.0 },
                           { "rotation", placed ? aShape->rotation : 0.0 } } )
                 .empty()
        || ( !reused && ringOutOfRange( *aBody ) ) )
    {
        return false;
    }

    aStream << std::fixed;

    if( !aShape->nodeName.empty() )
        aStream << "DEF " << aShape->nodeName << " ";

    aStream << "Transform {\n";

    if( placed )
    {
        aStream << std::setprecision( aPrecision );
        aStream << "translation " << aShape->tX << " " << aShape->tY << " "
                << ( aShape->bottom ? -aShape->tZ : aShape->tZ ) << "\n";

        if( aShape->bottom )
        {
            // A half turn about a horizontal axis: mirrors x and turns by -rotation.
            const double axis = M_PI / 2.0 - aShape->rotation * 0.5;
            aStream << "rotation " << std::cos( axis ) << " " << std::sin( axis ) << " 0 "
                    << std::setprecision( 5 ) << M_PI << "\n";
        }
        else
        {
            aStream << "rotation 0 0 1 " << std::setprecision( 5 ) << aShape->rotation << "\n";
        }

        aStream << "children [\n";

        if( aShape->written )
        {
            aStream << "USE " << aShape->objectName << "\n";
            aStream << "]\n";
            aStream << "}\n";
            return !aStream.fail();
        }

        aStream << "DEF " << aShape->objectName << " Transform {\n";

        // A flat shared shape still needs a visible body: a red block.
        if( !planar && !( aBottomZ < aTopZ ) )
        {
            aShape->colourIndex = COLOUR_DEFAULT;
            aTopZ = aBottomZ + aBlockHeight;
        }
    }

    aShape->written = true;

    aStream << "children [\n";
    aStream << "Group {\n";
    aStream << "children [\n";
    aStream << "Shape {\n";
    aStream << "appearance Appearance {\n";
    aStream << "material Material {\n";

    const VRML_COLOUR colour = ShapeMaterial( *aShape );
    aStream << std::setprecision( 3 );
    writeColourLine( aStream, "diffuseColor ", colour.diffuse );
    writeColourLine( aStream, "specularColor ", colour.diffuse );
    writeColourLine( aStream, "emissiveColor ", colour.emissive );
    aStream << "ambientIntensity " << colour.ambient << "\n";
    aStream << "transparency " << colour.transparency << "\n";
    aStream << "shininess " << colour.shininess << "\n";

    aStream << "}\n";
    aStream << "}\n";
    aStream << "geometry IndexedFaceSet {\n";
    aStream << "solid TRUE\n";
    aStream << "coord Coordinate {\n";
    aStream << "point [\n";

    // An output that could not be opened still gets the writers' messages (the
    // run reports what it would have written); a stream that fails while being
    // written is reported once, when the file is closed.
    // Layer writers still run against it, so that they fail, and are reported,
    // for their own reasons only.
    thread_local NULL_STREAM discard;
    std::ostream&            target = aStream.fail() ? discard : aStream;
    bool          pointsWritten = false;
    std::string   error;

    if( planar )
    {
        pointsWritten = WriteVertices( *aBody, aTopZ, target, aPrecision, &error );

        if( !pointsWritten && !target.fail() )
        {
            if( aSaid )
                aSaid->push_back( "Errors writing planar vertices to " + aShape->objectName + "\n"
                                  + error );
        }
    }
    else
    {
        pointsWritten = Write3DVertices( *aBody, aTopZ, aBottomZ, target, aPrecision, &error );

        if( !pointsWritten && !target.fail() )
        {
            if( aSaid )
                aSaid->push_back( "Errors writing 3D vertices to " + aShape->objectName + "\n"
                                  + error );
        }
    }

    aStream << "\n";
    aStream << "]\n";
    aStream << "}\n";
    aStream << "coordIndex [\n";

    // Without points, any index would point outside the list.
    bool indicesWritten = false;

    if( pointsWritten )
    {
        if( planar )
        {
            indicesWritten = WriteIndices(
                    *aBody, aForm == SOLID_FORM::FACE_UP ? FACING::UP : FACING::DOWN, target );
        }
        else
        {
            indicesWritten = Write3DIndices( *aBody, target, PLATED_WALLS::LEAVE_OUT );
        }
    }

    aStream << "\n";
    aStream << "]\n"; // coordIndex
    aStream << "}\n"; // IndexedFaceSet
    aStream << "}\n"; // Shape
    aStream << "]\n"; // group children
    aStream << "}\n"; // Group
    aStream << "]\n"; // transform children
    aStream << "}\n"; // Transform

    if( placed )
    {
        aStream << "]\n";
        aStream << "}\n";
    }

    // The block is well formed either way; a shape without its geometry is a failure.
    return pointsWritten && indicesWritten && !aStream.fail();
}

VRML_WRITE_OPTIONS VrmlWriteOptions( const SCENE_OPTIONS& aOptions, int aPrecision )
{
    VRML_WRITE_OPTIONS options;
    options.output = aOptions.output;
    options.showObjectMapping = aOptions.showObjectMapping;
    options.parallel = aOptions.parallel;
    options.precision = aPrecision;

    if( aOptions.additions )
    {
        options.models = aOptions.additions->vrmlForm;
        options.modelOutline = aOptions.additions->outline;
    }

    return options;
}

bool WriteVrml( const BOARD_SCENE& aScene, std::ostream& aStream,
                const VRML_WRITE_OPTIONS& aOptions, VRML_WRITE_REPORT& aReport )
{
    aStream.imbue( std::locale::classic() );
    aStream.setf( std::ios::fixed, std::ios::floatfield );

    VRML_WRITER writer( aScene, aOptions, aReport );

    try
    {
        return writer.Write( aStream );
    }
    catch( const std::bad_alloc& )
    {
        // a block cut short would leave the text unreadable
        writer.Refuse( "Cannot build the scene: out of memory" );
        return false;
    }
}

std::vector<std::string> VrmlMessages( const BOARD_SCENE& aScene, const VRML_WRITE_REPORT& aReport )
{
    std::vector<char> retold( aScene.messages.size(), 0 );

    for( std::size_t index : aReport.retold )
    {
        if( index < retold.size() )
            retold[index] = 1;
    }

    std::vector<std::string> story;
    std::size_t              next = 0;

    auto tellUpTo = [&]( std::size_t aEnd ) {
        for( ; next < std::min( aEnd, aScene.messages.size() ); ++next )
        {
            if( !retold[next] )
                story.push_back( aScene.messages[next].text );
        }
    };

    for( const VRML_NOTE& note : aReport.notes )
    {
        tellUpTo( note.after );
        story.push_back( note.text );
    }

    tellUpTo( aScene.messages.size() );
    return story;
}
