/*
 * STEP writer. Faces are built straight from the outline loops (the outer
 * loop, cut-outs and holes as inner wires) and extruded face by face; no
 * boolean operation is run on the holes, so a board of thousands of holes
 * takes time linear in their number.
 */
#include "step_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <cstdint>
#include <map>
#include <cstring>
#include <atomic>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <vector>

#include <BRepAlgoAPI_Splitter.hxx>
#include <BRepBndLib.hxx>
#include <BRepTools.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <TopoDSToStep_MakeManifoldSolidBrep.hxx>
#include <TransferBRep.hxx>
#include <TransferBRep_ShapeMapper.hxx>
#include <Transfer_FinderProcess.hxx>
#include <XSControl_TransferWriter.hxx>
#include <BRepTopAdaptor_FClass2d.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <ElCLib.hxx>
#include <ElSLib.hxx>
#include <Geom_Circle.hxx>
#include <TopAbs.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <gp_Ax3.hxx>
#include <gp_Ax22d.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Geom_Line.hxx>
#include <Geom_Curve.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_Color.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <Interface_EntityIterator.hxx>
#include <Interface_GeneralLib.hxx>
#include <Interface_GeneralModule.hxx>
#include <StepData_Protocol.hxx>
#include <StepVisual_MechanicalDesignGeometricPresentationRepresentation.hxx>
#include <StepRepr_RepresentationContext.hxx>
#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepVisual_StyledItem.hxx>
#include <StepGeom_CartesianPoint.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <StepShape_ManifoldSolidBrep.hxx>
#include <TCollection_HAsciiString.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <StepData_WriterLib.hxx>
#include <Standard_OutOfMemory.hxx>
#include <XSControl_WorkSession.hxx>
#include <XSAlgo.hxx>
#include <XSAlgo_AlgoContainer.hxx>
#include <Standard_Failure.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <gp.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Pln.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Trsf.hxx>

#include "idf_version.h"

#include "parallel_work.h"

#include "scene_models.h"
#include "step_models.h"

#if defined( __SANITIZE_ADDRESS__ )
#include "occt_leaks.h"

// boardmesh reads component models too (Coin3D keeps its tables until exit).
extern "C" const char* __lsan_default_suppressions()
{
    return MODEL_LEAK_SUPPRESSIONS;
}
#endif

namespace
{
// Consecutive loop points closer than this are one point (well below the
// 0.001 at which the reader joins edges).
constexpr double POINT_MERGE = 1e-6;

TCollection_ExtendedString extendedName( const std::string& aName )
{
    // Names from IDF files need not be UTF-8; the conversion keeps every byte readable.
    return TCollection_ExtendedString( NarrowToWx( aName ).utf8_str().data(), Standard_True );
}

struct BUILD_ERROR
{
    std::string text;
};

/// One closed wire of a loop at z = 0, scaled, counter-clockwise or clockwise as asked.
TopoDS_Wire makeWire( const IDF_OUTLINE& aLoop, double aScale, bool aCounterClockwise )
{
    if( aLoop.empty() )
        throw BUILD_ERROR{ "a loop without edges" };

    auto point = [aScale]( const IDF_COORD& aPoint ) {
        return gp_Pnt( aPoint.x * aScale, aPoint.y * aScale, 0.0 );
    };

    // The edges share their vertices already: the wire is put together
    // directly, in order (the wire maker's search for the joint of each new
    // edge would make a long loop quadratic).
    BRep_Builder wireBuilder;
    TopoDS_Wire  wire;
    wireBuilder.MakeWire( wire );

    if( aLoop.size() == 1 && aLoop.front()->IsFullCircle() )
    {
        const IDF_EDGE* e = aLoop.front();
        const gp_Dir    axis( 0, 0, aCounterClockwise ? 1 : -1 );
        gp_Circ         circle( gp_Ax2( point( e->centre ), axis ), e->radius * aScale );
        wireBuilder.Add( wire, BRepBuilderAPI_MakeEdge( circle ).Edge() );
        wire.Closed( Standard_True );
        return wire;
    }

    // The loop's points: each edge's start; its end is the next edge's start.
    std::vector<const IDF_EDGE*> edges;

    for( const IDF_EDGE* e : aLoop )
    {
        if( e->IsFullCircle() )
            throw BUILD_ERROR{ "a circle inside a loop of several edges" };

        if( !edges.empty() && e->angle == 0.0 && edges.back()->angle == 0.0
            && point( e->start ).Distance( point( edges.back()->start ) ) < POINT_MERGE )
        {
            continue;
        }

        edges.push_back( e );
    }

    if( edges.size() > 1 && edges.back()->angle == 0.0
        && point( edges.back()->start ).Distance( point( edges.front()->start ) ) < POINT_MERGE )
    {
        edges.pop_back();
    }

    const std::size_t n = edges.size();

    if( n < 2 && edges.front()->angle == 0.0 )
        throw BUILD_ERROR{ "a loop of fewer than three points" };

    std::vector<gp_Pnt>              points( n );
    std::vector<double>              tolerance( n, Precision::Confusion() );
    std::vector<Handle( Geom_Circle )> circles( n );
    std::vector<double>              from( n, 0.0 );
    std::vector<double>              to( n, 0.0 );

    for( std::size_t i = 0; i < n; ++i )
        points[i] = point( edges[i]->start );

    // Arcs follow their circle; where the next point is a hair off it the
    // shared vertex gets that much tolerance, so the wire stays closed.
    for( std::size_t i = 0; i < n; ++i )
    {
        const IDF_EDGE* e = edges[i];

        if( e->angle == 0.0 )
            continue;

        const std::size_t next = ( i + 1 ) % n;
        const gp_Dir      axis( 0, 0, e->angle > 0.0 ? 1 : -1 );
        circles[i] = new Geom_Circle( gp_Ax2( point( e->centre ), axis ), e->radius * aScale );

        const gp_Circ& circ = circles[i]->Circ();
        const double   u1 = ElCLib::Parameter( circ, points[i] );
        const double   span = std::fabs( e->angle ) * M_PI / 180.0;
        const double   uEnd = ElCLib::Parameter( circ, points[next] );
        const double   u2 = u1 + span + std::remainder( uEnd - ( u1 + span ), 2.0 * M_PI );

        if( !( u2 > u1 ) )
            throw BUILD_ERROR{ "an arc without extent" };

        from[i] = u1;
        to[i] = u2;
        tolerance[i] = std::max( tolerance[i],
                                 1.01 * ElCLib::Value( u1, circ ).Distance( points[i] ) );
        tolerance[next] = std::max( tolerance[next],
                                    1.01 * ElCLib::Value( u2, circ ).Distance( points[next] ) );
    }

    std::vector<TopoDS_Vertex> vertices( n );
    BRep_Builder               builder;

    for( std::size_t i = 0; i < n; ++i )
        builder.MakeVertex( vertices[i], points[i], tolerance[i] );

    for( std::size_t i = 0; i < n; ++i )
    {
        const std::size_t next = ( i + 1 ) % n;

        if( circles[i].IsNull() )
        {
            BRepBuilderAPI_MakeEdge edge( vertices[i], vertices[next] );

            if( !edge.IsDone() )
                throw BUILD_ERROR{ "a line that cannot be built" };

            wireBuilder.Add( wire, edge.Edge() );
        }
        else
        {
            BRepBuilderAPI_MakeEdge edge( circles[i], vertices[i], vertices[next], from[i], to[i] );

            if( !edge.IsDone() )
                throw BUILD_ERROR{ "an arc that cannot be built" };

            wireBuilder.Add( wire, edge.Edge() );
        }
    }

    wire.Closed( Standard_True );
    TopoDS_Wire result = wire;

    // The loops' own winding decides; the faces need outer loops counter-clockwise.
    if( aLoop.IsCounterClockwise() != aCounterClockwise )
        result.Reverse();

    return result;
}

/**
 * Tells whether a hole lies wholly on a plate: its centre and eight points of
 * its rim inside the outline and outside every cut-out. Each cut-out is tried
 * on its own and only where its box meets the hole's, so that the time per
 * hole does not grow with the number of cut-outs.
 */
class PLATE_TEST
{
public:
    PLATE_TEST( const gp_Pln& aPlane, const TopoDS_Wire& aOuter,
                const std::vector<TopoDS_Wire>& aCutOuts ) :
            m_plane( aPlane ),
            m_outer( face( aOuter ), Precision::Confusion() )
    {
        for( const TopoDS_Wire& cutOut : aCutOuts )
        {
            CUT_OUT c;
            BRepBndLib::Add( cutOut, c.box );
            c.wire = TopoDS::Wire( cutOut.Reversed() ); // counter-clockwise: inside is IN
            c.test = std::make_unique<BRepTopAdaptor_FClass2d>( face( c.wire ),
                                                                Precision::Confusion() );
            m_cutOuts.push_back( std::move( c ) );
        }
    }

    /// Only reads: holes may be tried on several threads at once.
    bool HoleOn( const gp_Pnt& aCentre, double aRadius ) const
    {
        gp_Pnt2d points[9];

        for( int k = 0; k < 9; ++k )
        {
            const double a = k * M_PI / 4.0;
            const gp_Pnt point = k == 8 ? aCentre
                                        : gp_Pnt( aCentre.X() + aRadius * std::cos( a ),
                                                  aCentre.Y() + aRadius * std::sin( a ), 0.0 );
            double u = 0.0;
            double v = 0.0;
            ElSLib::Parameters( m_plane, point, u, v );
            points[k].SetCoord( u, v );

            if( m_outer.Perform( points[k] ) != TopAbs_IN )
                return false;
        }

        Bnd_Box hole;
        hole.Update( aCentre.X() - aRadius, aCentre.Y() - aRadius, -1.0, aCentre.X() + aRadius,
                     aCentre.Y() + aRadius, 1.0 );

        for( const CUT_OUT& c : m_cutOuts )
        {
            if( c.box.IsOut( hole ) )
                continue;

            for( const gp_Pnt2d& point : points )
            {
                if( c.test->Perform( point ) != TopAbs_OUT )
                    return false;
            }
        }

        return true;
    }

private:
    struct CUT_OUT
    {
        Bnd_Box                                  box;
        TopoDS_Wire                              wire;
        std::unique_ptr<BRepTopAdaptor_FClass2d> test;
    };

    TopoDS_Face face( const TopoDS_Wire& aWire ) const
    {
        BRepBuilderAPI_MakeFace made( m_plane, aWire, Standard_True );

        if( !made.IsDone() )
            throw BUILD_ERROR{ "the outline gives no face" };

        return made.Face();
    }

    gp_Pln                  m_plane;
    BRepTopAdaptor_FClass2d m_outer;
    std::vector<CUT_OUT>    m_cutOuts;
};

// A face with more inner wires than this is cut into tiles: readers and
// checkers compare a face's wires pair by pair, so one board face with
// 10,000 holes took a quarter of an hour to read back and check.
constexpr std::size_t TILE_HOLES = 200;
// The STEP writer sorts each wire's edges anew, in time quadratic in their
// number: an outline longer than this is cut into tiles of about
// TILE_LOOP_EDGES loop edges each.
constexpr std::size_t TILE_EDGES = 2000;
constexpr std::size_t TILE_LOOP_EDGES = 500;
// How far a cut keeps from loop points and holes' sides.
constexpr double CUT_CLEAR = 1e-3;

/**
 * Where to cut a span [aFrom, aTo] into aCount pieces: near the even
 * division, at the place that cuts the fewest holes and passes no loop
 * point (a cut through a vertex or along a hole's side would leave slivers).
 * aHoles are the holes' extents along the axis, aPoints the loops' points.
 */
std::vector<double> cutPositions( double aFrom, double aTo, std::size_t aCount,
                                  const std::vector<std::pair<double, double>>& aHoles,
                                  std::vector<double> aPoints )
{
    constexpr int    TRIES = 64;
    const double     piece = ( aTo - aFrom ) / double( aCount );
    std::vector<double> cuts;

    std::sort( aPoints.begin(), aPoints.end() );

    for( std::size_t k = 1; k < aCount; ++k )
    {
        const double even = aFrom + piece * double( k );
        double       best = even;
        std::size_t  bestCut = SIZE_MAX;

        for( int t = 0; t <= TRIES; ++t )
        {
            // Tries even, even + step, even - step, even + 2 step, ...
            const double step = piece * 0.4 / TRIES;
            const double at = even + ( t % 2 ? 1 : -1 ) * double( ( t + 1 ) / 2 ) * step;
            const auto   near = std::lower_bound( aPoints.begin(), aPoints.end(), at - CUT_CLEAR );

            if( near != aPoints.end() && *near < at + CUT_CLEAR )
                continue;

            std::size_t cut = 0;

            for( const auto& hole : aHoles )
            {
                if( at > hole.first - CUT_CLEAR && at < hole.second + CUT_CLEAR )
                    ++cut;
            }

            if( cut < bestCut )
            {
                bestCut = cut;
                best = at;

                if( cut == 0 )
                    break;
            }
        }

        if( bestCut != SIZE_MAX )
            cuts.push_back( best );
    }

    return cuts;
}

struct PLATE_HOLE
{
    gp_Pnt centre;
    double radius = 0.0;

    TopoDS_Wire Wire() const
    {
        // Clockwise: the face's inner wire.
        const gp_Circ circle( gp_Ax2( centre, gp_Dir( 0, 0, -1 ) ), radius );
        return BRepBuilderAPI_MakeWire( BRepBuilderAPI_MakeEdge( circle ).Edge() ).Wire();
    }
};

/// Whether every vertex and edge middle of aFace lies on the disc of aHole (so all of it does).
bool insideHole( const TopoDS_Face& aFace, const PLATE_HOLE& aHole )
{
    const double reach = aHole.radius + 1e-6;

    for( TopExp_Explorer it( aFace, TopAbs_EDGE ); it.More(); it.Next() )
    {
        Standard_Real              first = 0.0;
        Standard_Real              last = 0.0;
        const Handle( Geom_Curve ) curve = BRep_Tool::Curve( TopoDS::Edge( it.Current() ), first, last );

        if( curve.IsNull() )
            return false;

        for( const double u : { first, 0.5 * ( first + last ), last } )
        {
            if( curve->Value( u ).Distance( aHole.centre ) > reach )
                return false;
        }
    }

    return true;
}

/**
 * The plate aFace (and the holes aCrossed that the cut lines cross, each a
 * clockwise loop of its own) clipped to the cells of the grid that the cut
 * lines aCuts (of constant x, of constant y) make, without a boolean
 * operation: every loop edge is a line or an arc, every cut a straight line,
 * so each edge is split where it crosses a cut, and each cell's pieces of
 * loop are joined along the cell's sides, on the turn where the material
 * lies. The faces share the edges of their common sides and the pieces of
 * crossed holes inside holes are gone by construction. The faces come in the
 * grid's order, facing up; BUILD_ERROR where the loops do not meet the cuts
 * cleanly (the caller then leaves it to the splitter).
 */
std::vector<TopoDS_Face> clipToCells( const TopoDS_Face& aFace, const std::vector<PLATE_HOLE>& aCrossed,
                                      const std::vector<double> aCuts[2], const double aLo[2],
                                      const double aHi[2] )
{
    BRep_Builder builder;
    // Where a crossing comes this near a corner of the grid or an end of its
    // edge, the cells would get slivers: the splitter decides instead.
    constexpr double NEAR = 1e-6;

    // The grid's lines along each axis: its outer bounds, then the cuts.
    std::vector<double> lines[2];

    for( int axis = 0; axis < 2; ++axis )
    {
        lines[axis].push_back( aLo[axis] );
        lines[axis].insert( lines[axis].end(), aCuts[axis].begin(), aCuts[axis].end() );
        lines[axis].push_back( aHi[axis] );
    }

    const std::size_t columns = lines[0].size() - 1;
    const std::size_t rows = lines[1].size() - 1;

    auto cellOf = []( const std::vector<double>& aLines, double aAt ) {
        const auto at = std::upper_bound( aLines.begin() + 1, aLines.end() - 1, aAt );
        return std::size_t( at - aLines.begin() ) - 1;
    };

    // The loops' oriented edges, each with the material on its left.
    struct LOOP_EDGE
    {
        TopoDS_Edge edge; // oriented as the loop goes
        bool        outer;
    };

    std::vector<LOOP_EDGE> loopEdges;
    const TopoDS_Wire      outer = BRepTools::OuterWire( aFace );

    for( TopoDS_Iterator w( aFace ); w.More(); w.Next() )
    {
        for( TopExp_Explorer it( w.Value(), TopAbs_EDGE ); it.More(); it.Next() )
            loopEdges.push_back( LOOP_EDGE{ TopoDS::Edge( it.Current() ), w.Value().IsSame( outer ) } );
    }

    for( const PLATE_HOLE& hole : aCrossed )
    {
        for( TopExp_Explorer it( hole.Wire(), TopAbs_EDGE ); it.More(); it.Next() )
            loopEdges.push_back( LOOP_EDGE{ TopoDS::Edge( it.Current() ), false } );
    }

    // A piece of loop in one cell, from its start to its end vertex as the loop goes.
    struct PIECE
    {
        TopoDS_Edge   edge;
        TopoDS_Vertex start;
        TopoDS_Vertex end;
        bool          outer;
    };

    // Where a loop crosses a cut: which cut (its axis, its index in lines).
    struct CROSSING
    {
        int         axis;
        std::size_t line; // index in lines[axis]
    };

    std::vector<std::vector<PIECE>>                          cells( columns * rows );
    std::unordered_map<const TopoDS_TShape*, CROSSING>       crossings;
    std::vector<std::pair<gp_Pnt, CROSSING>>                 crossingPoints;

    for( const LOOP_EDGE& loopEdge : loopEdges )
    {
        const TopoDS_Edge& edge = loopEdge.edge;
        double             first = 0.0;
        double             last = 0.0;
        Handle( Geom_Curve ) curve = BRep_Tool::Curve( edge, first, last );

        while( !curve.IsNull() && curve->IsKind( STANDARD_TYPE( Geom_TrimmedCurve ) ) )
            curve = Handle( Geom_TrimmedCurve )::DownCast( curve )->BasisCurve();

        if( curve.IsNull() )
            throw BUILD_ERROR{ "an edge without a curve" };

        const Handle( Geom_Line )   line = Handle( Geom_Line )::DownCast( curve );
        const Handle( Geom_Circle ) circle = Handle( Geom_Circle )::DownCast( curve );

        if( line.IsNull() && circle.IsNull() )
            throw BUILD_ERROR{ "an edge that is neither a line nor an arc" };

        // The parameters in (first, last) where the edge crosses a cut.
        std::vector<std::pair<double, CROSSING>> at;

        for( int axis = 0; axis < 2; ++axis )
        {
            for( std::size_t k = 1; k + 1 < lines[axis].size(); ++k )
            {
                const double c = lines[axis][k];
                double       u[2];
                int          found = 0;

                if( !line.IsNull() )
                {
                    const gp_Ax1& ax = line->Position();
                    const double  d = ax.Direction().Coord( axis + 1 );

                    if( d != 0.0 )
                        u[found++] = ( c - ax.Location().Coord( axis + 1 ) ) / d;
                }
                else
                {
                    // centre + r (cos u X + sin u Y) along the axis equals c
                    const gp_Ax2& ax = circle->Position();
                    const double  r = circle->Radius();
                    const double  a = r * ax.XDirection().Coord( axis + 1 );
                    const double  b = r * ax.YDirection().Coord( axis + 1 );
                    const double  reach = std::hypot( a, b );
                    const double  rhs = c - ax.Location().Coord( axis + 1 );

                    if( reach > 0.0 && std::fabs( rhs ) < reach )
                    {
                        const double phi = std::atan2( b, a );
                        const double off = std::acos( rhs / reach );

                        for( const double v : { phi + off, phi - off } )
                        {
                            // into [first, first + 2 pi)
                            u[found++] = first + std::fmod( std::fmod( v - first, 2.0 * M_PI )
                                                                    + 2.0 * M_PI,
                                                            2.0 * M_PI );
                        }
                    }
                    else if( reach > 0.0 && std::fabs( std::fabs( rhs ) - reach ) < NEAR )
                    {
                        throw BUILD_ERROR{ "an arc touching a cut" };
                    }
                }

                for( int i = 0; i < found; ++i )
                {
                    const double length = curve->Value( first ).Distance( curve->Value( u[i] ) );
                    const double rest = curve->Value( last ).Distance( curve->Value( u[i] ) );

                    if( u[i] <= first || u[i] >= last )
                        continue;

                    if( length < NEAR || rest < NEAR )
                        throw BUILD_ERROR{ "a cut through a loop point" };

                    at.emplace_back( u[i], CROSSING{ axis, k } );
                }
            }
        }

        std::sort( at.begin(), at.end(),
                   []( const auto& a, const auto& b ) { return a.first < b.first; } );

        // The edge's stretches between its crossings, along its parameter.
        const TopoDS_Edge forward = TopoDS::Edge( edge.Oriented( TopAbs_FORWARD ) );
        std::vector<std::pair<double, TopoDS_Vertex>> stations;
        stations.emplace_back( first, TopExp::FirstVertex( forward ) );

        for( const auto& crossing : at )
        {
            TopoDS_Vertex v;
            gp_Pnt        p = curve->Value( crossing.first );
            const int     axis = crossing.second.axis;
            p.SetCoord( axis + 1, lines[axis][crossing.second.line] );

            for( std::size_t k = 1; k + 1 < lines[1 - axis].size(); ++k )
            {
                if( std::fabs( p.Coord( 2 - axis ) - lines[1 - axis][k] ) < NEAR )
                    throw BUILD_ERROR{ "a loop through a corner of the grid" };
            }

            builder.MakeVertex( v, p, Precision::Confusion() );
            crossings.emplace( v.TShape().get(), crossing.second );
            crossingPoints.emplace_back( p, crossing.second );
            stations.emplace_back( crossing.first, v );
        }

        stations.emplace_back( last, TopExp::LastVertex( forward ) );

        const bool reversed = edge.Orientation() == TopAbs_REVERSED;

        for( std::size_t i = 0; i + 1 < stations.size(); ++i )
        {
            TopoDS_Edge piece;

            if( at.empty() )
                piece = forward;
            else
            {
                builder.MakeEdge( piece, curve, BRep_Tool::Tolerance( edge ) );
                builder.Add( piece, stations[i].second.Oriented( TopAbs_FORWARD ) );
                builder.Add( piece, stations[i + 1].second.Oriented( TopAbs_REVERSED ) );
                builder.Range( piece, stations[i].first, stations[i + 1].first );
            }

            const gp_Pnt middle = curve->Value( 0.5 * ( stations[i].first + stations[i + 1].first ) );
            const std::size_t cell = cellOf( lines[1], middle.Y() ) * columns
                                     + cellOf( lines[0], middle.X() );
            PIECE p{ reversed ? TopoDS::Edge( piece.Reversed() ) : piece,
                     stations[reversed ? i + 1 : i].second, stations[reversed ? i : i + 1].second,
                     loopEdge.outer };
            cells[cell].push_back( p );
        }
    }

    // The grid's inner corners and the edges along the cuts, made once and
    // shared by the cells on either side.
    std::map<std::pair<std::size_t, std::size_t>, TopoDS_Vertex> corners;
    std::map<std::pair<const TopoDS_TShape*, const TopoDS_TShape*>, TopoDS_Edge> sides;

    auto corner = [&]( std::size_t aColumn, std::size_t aRow ) -> TopoDS_Vertex {
        if( aColumn == 0 || aColumn + 1 == lines[0].size() || aRow == 0 || aRow + 1 == lines[1].size() )
            throw BUILD_ERROR{ "material out to the grid's bounds" };

        TopoDS_Vertex& v = corners[{ aColumn, aRow }];

        if( v.IsNull() )
            builder.MakeVertex( v, gp_Pnt( lines[0][aColumn], lines[1][aRow], 0.0 ),
                                Precision::Confusion() );

        return v;
    };

    auto side = [&]( const TopoDS_Vertex& aFrom, const TopoDS_Vertex& aTo ) -> TopoDS_Edge {
        const auto forward = sides.find( { aFrom.TShape().get(), aTo.TShape().get() } );

        if( forward != sides.end() )
            return forward->second;

        const auto backward = sides.find( { aTo.TShape().get(), aFrom.TShape().get() } );

        if( backward != sides.end() )
            return TopoDS::Edge( backward->second.Reversed() );

        BRepBuilderAPI_MakeEdge made( aFrom, aTo );

        if( !made.IsDone() )
            throw BUILD_ERROR{ "a cut edge that cannot be built" };

        sides.emplace( std::make_pair( aFrom.TShape().get(), aTo.TShape().get() ), made.Edge() );
        return made.Edge();
    };

    const Handle( Geom_Plane ) plane = new Geom_Plane( gp_Pln( gp::XOY() ) );
    std::vector<TopoDS_Face>                 faces;

    auto faceOf = [&]( const TopoDS_Wire& aWire ) {
        TopoDS_Face face;
        builder.MakeFace( face, plane, Precision::Confusion() );
        builder.Add( face, aWire );
        return face;
    };

    for( std::size_t row = 0; row < rows; ++row )
    {
        for( std::size_t column = 0; column < columns; ++column )
        {
            std::vector<PIECE>& pieces = cells[row * columns + column];
            const double        xl = lines[0][column], xr = lines[0][column + 1];
            const double        yb = lines[1][row], yt = lines[1][row + 1];

            // Where on the cell's rim, counter-clockwise from its lower left
            // corner (0 to 4, a unit per side), a crossing lies.
            auto rim = [&]( const TopoDS_Vertex& aVertex ) {
                const auto found = crossings.find( aVertex.TShape().get() );

                if( found == crossings.end() )
                    throw BUILD_ERROR{ "a chain that ends inside its cell" };

                const CROSSING& c = found->second;
                const gp_Pnt    p = BRep_Tool::Pnt( aVertex );

                if( c.axis == 1 && c.line == row )
                    return ( p.X() - xl ) / ( xr - xl );
                if( c.axis == 0 && c.line == column + 1 )
                    return 1.0 + ( p.Y() - yb ) / ( yt - yb );
                if( c.axis == 1 && c.line == row + 1 )
                    return 2.0 + ( xr - p.X() ) / ( xr - xl );
                if( c.axis == 0 && c.line == column )
                    return 3.0 + ( yt - p.Y() ) / ( yt - yb );

                throw BUILD_ERROR{ "a crossing off its cell" };
            };

            // The pieces by their start; the chains from a crossing to a crossing.
            std::unordered_map<const TopoDS_TShape*, std::size_t> byStart;
            std::vector<char>                                     used( pieces.size(), 0 );

            for( std::size_t i = 0; i < pieces.size(); ++i )
            {
                if( !byStart.emplace( pieces[i].start.TShape().get(), i ).second )
                    throw BUILD_ERROR{ "a loop point of more than two edges" };
            }

            struct CHAIN
            {
                std::vector<TopoDS_Edge> edges;
                TopoDS_Vertex            entry;
                TopoDS_Vertex            exit;
                double                   in = 0.0;
                double                   out = 0.0;
            };

            std::vector<CHAIN> chains;

            for( std::size_t i = 0; i < pieces.size(); ++i )
            {
                if( !crossings.count( pieces[i].start.TShape().get() ) )
                    continue;

                CHAIN       chain;
                std::size_t at = i;
                chain.entry = pieces[i].start;

                for( ;; )
                {
                    if( used[at] )
                        throw BUILD_ERROR{ "a chain met twice" };

                    used[at] = 1;
                    chain.edges.push_back( pieces[at].edge );

                    if( crossings.count( pieces[at].end.TShape().get() ) )
                        break;

                    const auto next = byStart.find( pieces[at].end.TShape().get() );

                    if( next == byStart.end() )
                        throw BUILD_ERROR{ "a loop that does not close" };

                    at = next->second;
                }

                chain.exit = pieces[at].end;
                chain.in = rim( chain.entry );
                chain.out = rim( chain.exit );
                chains.push_back( std::move( chain ) );
            }

            // The loops wholly inside the cell: cut-outs and holes, never the outline.
            std::vector<TopoDS_Wire> inner;

            for( std::size_t i = 0; i < pieces.size(); ++i )
            {
                if( used[i] )
                    continue;

                if( pieces[i].outer )
                    throw BUILD_ERROR{ "the outline inside one cell" };

                TopoDS_Wire wire;
                builder.MakeWire( wire );
                std::size_t at = i;

                while( !used[at] )
                {
                    used[at] = 1;
                    builder.Add( wire, pieces[at].edge );
                    const auto next = byStart.find( pieces[at].end.TShape().get() );

                    if( next == byStart.end() )
                        throw BUILD_ERROR{ "a loop that does not close" };

                    at = next->second;
                }

                if( at != i )
                    throw BUILD_ERROR{ "a loop that does not close" };

                wire.Closed( Standard_True );
                inner.push_back( wire );
            }

            // The outer wires: the chains joined along the rim, each exit to
            // the next entry counter-clockwise, around the corners between.
            std::vector<TopoDS_Wire> outers;

            if( chains.empty() )
            {
                // The rim is all material or none. Along a cut from the grid's
                // bound (outside) to the cell's side, each crossing passed
                // goes into or out of the material: their parity tells.
                const bool vertical = column > 0 || column + 1 < columns;
                const int  axis = vertical ? 0 : 1;
                const std::size_t line = column > 0   ? column
                                         : vertical   ? column + 1
                                         : row > 0    ? row
                                                      : row + 1;
                const double along = vertical ? 0.5 * ( yb + yt ) : 0.5 * ( xl + xr );
                std::size_t  passed = 0;

                for( const auto& [vertex, crossing] : crossingPoints )
                {
                    if( crossing.axis == axis && crossing.line == line
                        && vertex.Coord( axis == 0 ? 2 : 1 ) < along )
                    {
                        ++passed;
                    }
                }

                if( passed % 2 == 1 )
                {
                    TopoDS_Wire wire;
                    builder.MakeWire( wire );
                    const TopoDS_Vertex c[4] = { corner( column, row ), corner( column + 1, row ),
                                                 corner( column + 1, row + 1 ),
                                                 corner( column, row + 1 ) };

                    for( int k = 0; k < 4; ++k )
                        builder.Add( wire, side( c[k], c[( k + 1 ) % 4] ) );

                    wire.Closed( Standard_True );
                    outers.push_back( wire );
                }
            }
            else
            {
                // Around the rim the crossings go exit, entry, exit, entry...
                std::vector<std::pair<double, std::size_t>> entries;

                for( std::size_t i = 0; i < chains.size(); ++i )
                    entries.emplace_back( chains[i].in, i );

                std::sort( entries.begin(), entries.end() );
                std::vector<std::size_t> nextOf( chains.size() );

                for( std::size_t i = 0; i < chains.size(); ++i )
                {
                    auto next = std::upper_bound( entries.begin(), entries.end(),
                                                  std::make_pair( chains[i].out, SIZE_MAX ) );

                    if( next == entries.end() )
                        next = entries.begin();

                    nextOf[i] = next->second;
                }

                std::vector<char> joined( chains.size(), 0 );
                std::vector<char> entered( chains.size(), 0 );

                for( std::size_t first = 0; first < chains.size(); ++first )
                {
                    if( joined[first] )
                        continue;

                    TopoDS_Wire wire;
                    builder.MakeWire( wire );
                    std::size_t at = first;

                    while( !joined[at] )
                    {
                        joined[at] = 1;
                        const CHAIN& chain = chains[at];

                        for( const TopoDS_Edge& e : chain.edges )
                            builder.Add( wire, e );

                        const std::size_t next = nextOf[at];

                        if( entered[next] )
                            throw BUILD_ERROR{ "two exits before one entry" };

                        entered[next] = 1;

                        // From the exit along the rim to the next entry.
                        double        from = chain.out;
                        const double  to = chains[next].in;
                        const double  span = to > from ? to - from : to + 4.0 - from;
                        TopoDS_Vertex v = chain.exit;
                        double        walked = 0.0;
                        int           sideAt = int( std::floor( from ) ) % 4;

                        while( walked + ( std::floor( from ) + 1.0 - from ) < span )
                        {
                            walked += std::floor( from ) + 1.0 - from;
                            from = std::floor( from ) + 1.0;
                            const TopoDS_Vertex c = sideAt == 0   ? corner( column + 1, row )
                                                    : sideAt == 1 ? corner( column + 1, row + 1 )
                                                    : sideAt == 2 ? corner( column, row + 1 )
                                                                  : corner( column, row );
                            builder.Add( wire, side( v, c ) );
                            v = c;
                            sideAt = ( sideAt + 1 ) % 4;
                        }

                        builder.Add( wire, side( v, chains[next].entry ) );
                        at = next;
                    }

                    if( at != first )
                        throw BUILD_ERROR{ "a rim walk that does not close" };

                    wire.Closed( Standard_True );
                    outers.push_back( wire );
                }
            }

            if( outers.empty() )
            {
                if( !inner.empty() )
                    throw BUILD_ERROR{ "a cut-out in a cell without material" };

                continue;
            }

            std::vector<TopoDS_Face> cellFaces;

            for( const TopoDS_Wire& wire : outers )
                cellFaces.push_back( faceOf( wire ) );

            for( const TopoDS_Wire& wire : inner )
            {
                std::size_t into = 0;

                if( cellFaces.size() > 1 )
                {
                    const gp_Pnt p = BRep_Tool::Pnt( TopExp::FirstVertex(
                            TopoDS::Edge( TopoDS_Iterator( wire ).Value() ) ) );
                    into = SIZE_MAX;

                    for( std::size_t f = 0; f < cellFaces.size() && into == SIZE_MAX; ++f )
                    {
                        // The outer wire alone: the cut-out's point is inside it or not.
                        if( BRepTopAdaptor_FClass2d( cellFaces[f], Precision::Confusion() )
                                    .Perform( gp_Pnt2d( p.X(), p.Y() ) )
                            == TopAbs_IN )
                        {
                            into = f;
                        }
                    }

                    if( into == SIZE_MAX )
                        throw BUILD_ERROR{ "a cut-out on no piece of its cell" };
                }

                builder.Add( cellFaces[into], wire );
            }

            faces.insert( faces.end(), cellFaces.begin(), cellFaces.end() );
        }
    }

    return faces;
}

/**
 * The plate aFace (outline and cut-outs, no holes yet) cut by lines of
 * constant x and y into tiles sharing their cut edges, as one shell, with
 * aHoles drilled: a hole a cut line misses is an inner wire of its tile, one
 * it crosses is cut with the lines (its pieces of plate dropped). Only the
 * few crossed holes go through the splitter; the classification of the
 * others against a face of thousands of wires would be quadratic.
 * aFace with the holes in it when it is small enough.
 */
TopoDS_Shape tiledPlate( const TopoDS_Face& aFace, const std::vector<PLATE_HOLE>& aHoles,
                         std::size_t aLoopEdges )
{
    BRep_Builder builder;
    const std::size_t inner = aHoles.size();

    auto drilled = [&]() {
        TopoDS_Face face = aFace;

        for( const PLATE_HOLE& hole : aHoles )
            builder.Add( face, hole.Wire() );

        return face;
    };

    if( inner <= TILE_HOLES && aLoopEdges <= TILE_EDGES )
        return drilled();

    Bnd_Box box;
    BRepBndLib::Add( aFace, box );
    double lo[3], hi[3];
    box.Get( lo[0], lo[1], lo[2], hi[0], hi[1], hi[2] );

    std::vector<double>                    points[2];
    std::vector<std::pair<double, double>> extents[2];

    for( TopExp_Explorer it( aFace, TopAbs_VERTEX ); it.More(); it.Next() )
    {
        const gp_Pnt p = BRep_Tool::Pnt( TopoDS::Vertex( it.Current() ) );
        points[0].push_back( p.X() );
        points[1].push_back( p.Y() );
    }

    // A grid of side x side tiles: its cells share the holes, its rim of
    // about 4 side cells the loops' edges.
    const std::size_t side = std::max(
            std::size_t( std::ceil( std::sqrt( double( inner ) / double( TILE_HOLES ) ) ) ),
            std::size_t( std::ceil( double( aLoopEdges ) / double( 4 * TILE_LOOP_EDGES ) ) ) );

    for( const PLATE_HOLE& hole : aHoles )
    {
        extents[0].emplace_back( hole.centre.X() - hole.radius, hole.centre.X() + hole.radius );
        extents[1].emplace_back( hole.centre.Y() - hole.radius, hole.centre.Y() + hole.radius );
    }

    TopTools_ListOfShape tools;
    const double         margin = 1.0 + 0.01 * std::max( hi[0] - lo[0], hi[1] - lo[1] );
    std::vector<double>  cuts[2];

    for( int axis = 0; axis < 2; ++axis )
    {
        cuts[axis] = cutPositions( lo[axis], hi[axis], side, extents[axis], points[axis] );

        for( double at : cuts[axis] )
        {
            const gp_Pnt from = axis == 0 ? gp_Pnt( at, lo[1] - margin, 0 )
                                          : gp_Pnt( lo[0] - margin, at, 0 );
            const gp_Pnt to = axis == 0 ? gp_Pnt( at, hi[1] + margin, 0 )
                                        : gp_Pnt( hi[0] + margin, at, 0 );
            tools.Append( BRepBuilderAPI_MakeEdge( from, to ).Edge() );
        }
    }

    if( tools.IsEmpty() )
        return drilled();

    // The holes a cut crosses (or comes near) are cut with the lines.
    std::vector<char>       crossed( inner, 0 );
    std::vector<PLATE_HOLE> cutHoles;

    for( std::size_t i = 0; i < inner; ++i )
    {
        for( int axis = 0; axis < 2 && !crossed[i]; ++axis )
        {
            for( double at : cuts[axis] )
            {
                if( at > extents[axis][i].first - CUT_CLEAR && at < extents[axis][i].second + CUT_CLEAR )
                {
                    crossed[i] = 1;
                    cutHoles.push_back( aHoles[i] );
                    tools.Append( BRepBuilderAPI_MakeEdge(
                                          gp_Circ( gp_Ax2( aHoles[i].centre, gp_Dir( 0, 0, 1 ) ),
                                                   aHoles[i].radius ) )
                                          .Edge() );
                    break;
                }
            }
        }
    }

    struct TILE
    {
        TopoDS_Face                              face; // forward, holes added here
        TopAbs_Orientation                       orientation;
        Bnd_Box                                  box;
        std::unique_ptr<BRepTopAdaptor_FClass2d> test; // made when first needed
    };

    std::vector<TILE> tiles;

    // The loops' lines and arcs clipped to the cells directly, in time linear
    // in their edges; where they do not meet the cuts cleanly, the splitter.
    std::vector<TopoDS_Face> clipped;

    try
    {
        const double from[2] = { lo[0] - margin, lo[1] - margin };
        const double to[2] = { hi[0] + margin, hi[1] + margin };
        clipped = clipToCells( aFace, cutHoles, cuts, from, to );
    }
    catch( const BUILD_ERROR& )
    {
        clipped.clear();
    }
    catch( const Standard_OutOfMemory& )
    {
        throw; // the splitter would fare no better
    }
    catch( const Standard_Failure& )
    {
        clipped.clear();
    }

    for( const TopoDS_Face& face : clipped )
    {
        TILE tile;
        tile.face = face;
        tile.orientation = TopAbs_FORWARD;
        BRepBndLib::Add( tile.face, tile.box );
        tiles.push_back( std::move( tile ) );
    }

    if( tiles.empty() )
    {
        TopTools_ListOfShape objects;
        objects.Append( aFace );
        BRepAlgoAPI_Splitter splitter;
        splitter.SetArguments( objects );
        splitter.SetTools( tools );
        splitter.Build();

        if( !splitter.IsDone() || splitter.HasErrors() )
            return drilled(); // one face is slow to read back but still right

        for( TopExp_Explorer it( splitter.Shape(), TopAbs_FACE ); it.More(); it.Next() )
        {
            const TopoDS_Face piece = TopoDS::Face( it.Current() );
            bool              hole = false;

            for( const PLATE_HOLE& h : cutHoles )
            {
                if( insideHole( piece, h ) )
                {
                    hole = true;
                    break;
                }
            }

            if( hole )
                continue;

            // A face of its own on the same plane and edges, free for the holes.
            TILE             tile;
            const TopoDS_Face forward = TopoDS::Face( piece.Oriented( TopAbs_FORWARD ) );
            TopLoc_Location  location;
            builder.MakeFace( tile.face, BRep_Tool::Surface( forward, location ), location,
                              BRep_Tool::Tolerance( forward ) );

            for( TopoDS_Iterator wire( forward ); wire.More(); wire.Next() )
                builder.Add( tile.face, wire.Value() );

            tile.orientation = piece.Orientation();
            BRepBndLib::Add( tile.face, tile.box );
            tiles.push_back( std::move( tile ) );
        }
    }

    if( tiles.size() < 2 )
        return drilled();

    for( std::size_t i = 0; i < inner; ++i )
    {
        if( crossed[i] )
            continue;

        const gp_Pnt& c = aHoles[i].centre;
        bool          placed = false;

        for( TILE& tile : tiles )
        {
            if( tile.box.IsOut( c ) )
                continue;

            if( !tile.test )
                tile.test = std::make_unique<BRepTopAdaptor_FClass2d>( tile.face,
                                                                       Precision::Confusion() );

            double u = 0.0;
            double v = 0.0;
            ElSLib::Parameters( gp_Pln( gp::XOY() ), c, u, v );

            if( tile.test->Perform( gp_Pnt2d( u, v ) ) == TopAbs_IN )
            {
                builder.Add( tile.face, aHoles[i].Wire() );
                placed = true;
                break;
            }
        }

        if( !placed )
            return drilled();
    }

    // The tiles as one shell, so that their extrusions share the walls between them.
    TopoDS_Shell shell;
    builder.MakeShell( shell );

    for( TILE& tile : tiles )
        builder.Add( shell, tile.face.Oriented( tile.orientation ) );

    return shell;
}

/**
 * One solid of an extrusion of several faces: the extruded pieces' outer
 * faces, without the walls two pieces share (the cuts between tiles).
 */
TopoDS_Shape outerSolid( const TopoDS_Shape& aPieces )
{
    if( aPieces.ShapeType() == TopAbs_SOLID )
        return aPieces;

    TopTools_IndexedDataMapOfShapeListOfShape solidsOf;
    TopExp::MapShapesAndAncestors( aPieces, TopAbs_FACE, TopAbs_SOLID, solidsOf );

    BRep_Builder builder;
    TopoDS_Shell shell;
    builder.MakeShell( shell );

    for( TopExp_Explorer solid( aPieces, TopAbs_SOLID ); solid.More(); solid.Next() )
    {
        for( TopExp_Explorer face( solid.Current(), TopAbs_FACE ); face.More(); face.Next() )
        {
            if( solidsOf.FindFromKey( face.Current() ).Extent() == 1 )
                builder.Add( shell, face.Current() );
        }
    }

    shell.Closed( Standard_True );
    TopoDS_Solid result;
    builder.MakeSolid( result );
    builder.Add( result, shell );
    return result;
}

/**
 * The planar faces aBase (on z = 0, facing up, sharing the edges between
 * them) extruded by aHeight into one closed solid, built face by face: the
 * base turned down, a copy on top, and a wall (a plane or a cylinder) on
 * each edge that only one face has, every edge shared by its two faces and
 * every edge given its curve on each face. The prism sweep does the same in
 * time that grows with the square of a face's edges (it asks for every edge
 * whether the face is closed along it). Throws BUILD_ERROR for an edge that
 * is neither a line nor a circle, or that more than two faces share.
 */
TopoDS_Shape extrudeFaces( const std::vector<TopoDS_Face>& aBase, double aHeight )
{
    BRep_Builder builder;
    const gp_Vec up( 0, 0, aHeight );

    struct EDGE_INFO
    {
        Handle( Geom_Curve ) curve; // a line or a circle, the edge's own parameter
        double      first = 0.0;
        double      last = 0.0;
        int         uses = 0;
        TopoDS_Edge top;
    };

    TopTools_IndexedMapOfShape edges;
    TopTools_IndexedMapOfShape vertices;
    std::vector<EDGE_INFO>     info;

    for( const TopoDS_Face& face : aBase )
    {
        for( TopExp_Explorer it( face, TopAbs_EDGE ); it.More(); it.Next() )
        {
            const int index = edges.Add( it.Current() );

            if( index > int( info.size() ) )
            {
                const TopoDS_Edge& edge = TopoDS::Edge( it.Current() );
                EDGE_INFO          e;
                e.curve = BRep_Tool::Curve( edge, e.first, e.last );

                while( !e.curve.IsNull() && e.curve->IsKind( STANDARD_TYPE( Geom_TrimmedCurve ) ) )
                    e.curve = Handle( Geom_TrimmedCurve )::DownCast( e.curve )->BasisCurve();

                if( e.curve.IsNull()
                    || !( e.curve->IsKind( STANDARD_TYPE( Geom_Line ) )
                          || e.curve->IsKind( STANDARD_TYPE( Geom_Circle ) ) ) )
                {
                    throw BUILD_ERROR{ "an edge that is neither a line nor an arc" };
                }

                info.push_back( e );
            }

            if( ++info[index - 1].uses > 2 )
                throw BUILD_ERROR{ "an edge of more than two faces" };
        }

        for( TopExp_Explorer it( face, TopAbs_VERTEX ); it.More(); it.Next() )
            vertices.Add( it.Current() );
    }

    // Each vertex's copy on top, and its upright edge where a wall needs one.
    std::vector<TopoDS_Vertex> tops( vertices.Extent() );
    std::vector<TopoDS_Edge>   uprights( vertices.Extent() );

    for( int i = 1; i <= vertices.Extent(); ++i )
    {
        const TopoDS_Vertex& v = TopoDS::Vertex( vertices( i ) );
        builder.MakeVertex( tops[i - 1], BRep_Tool::Pnt( v ).Translated( up ),
                            BRep_Tool::Tolerance( v ) );
    }

    auto topOf = [&]( const TopoDS_Vertex& aVertex ) -> const TopoDS_Vertex& {
        return tops[vertices.FindIndex( aVertex ) - 1];
    };

    auto uprightOf = [&]( const TopoDS_Vertex& aVertex ) -> const TopoDS_Edge& {
        const int    index = vertices.FindIndex( aVertex );
        TopoDS_Edge& edge = uprights[index - 1];

        if( edge.IsNull() )
        {
            const gp_Pnt at = BRep_Tool::Pnt( aVertex );
            builder.MakeEdge( edge, new Geom_Line( at, gp_Dir( 0, 0, 1 ) ), Precision::Confusion() );
            builder.Add( edge, aVertex.Oriented( TopAbs_FORWARD ) );
            builder.Add( edge, tops[index - 1].Oriented( TopAbs_REVERSED ) );
            builder.Range( edge, 0.0, aHeight );
        }

        return edge;
    };

    // The edges' copies on top, with the same parameters.
    for( int i = 1; i <= edges.Extent(); ++i )
    {
        const TopoDS_Edge& edge = TopoDS::Edge( edges( i ) );
        EDGE_INFO&         e = info[i - 1];
        TopoDS_Vertex      v1, v2;
        TopExp::Vertices( edge, v1, v2 );
        builder.MakeEdge( e.top, Handle( Geom_Curve )::DownCast( e.curve->Translated( up ) ),
                          BRep_Tool::Tolerance( edge ) );
        builder.Add( e.top, topOf( v1 ).Oriented( TopAbs_FORWARD ) );
        builder.Add( e.top, topOf( v2 ).Oriented( TopAbs_REVERSED ) );
        builder.Range( e.top, e.first, e.last );
    }

    // An edge's curve in the coordinates of the planes z = 0 and z = aHeight (x, y).
    auto planeCurve = []( const EDGE_INFO& aEdge ) -> Handle( Geom2d_Curve ) {
        if( const Handle( Geom_Line ) line = Handle( Geom_Line )::DownCast( aEdge.curve ) )
        {
            const gp_Ax1& ax = line->Position();
            return new Geom2d_Line( gp_Pnt2d( ax.Location().X(), ax.Location().Y() ),
                                    gp_Dir2d( ax.Direction().X(), ax.Direction().Y() ) );
        }

        const gp_Circ circle = Handle( Geom_Circle )::DownCast( aEdge.curve )->Circ();
        const gp_Ax2& ax = circle.Position();
        return new Geom2d_Circle( gp_Ax22d( gp_Pnt2d( ax.Location().X(), ax.Location().Y() ),
                                            gp_Dir2d( ax.XDirection().X(), ax.XDirection().Y() ),
                                            gp_Dir2d( ax.YDirection().X(), ax.YDirection().Y() ) ),
                                  circle.Radius() );
    };

    TopoDS_Shell shell;
    builder.MakeShell( shell );
    const Handle( Geom_Plane ) topPlane = new Geom_Plane( gp_Pln( gp_Pnt( 0, 0, aHeight ), gp_Dir( 0, 0, 1 ) ) );
    std::vector<TopoDS_Face>   caps;

    for( const TopoDS_Face& face : aBase )
    {
        TopLoc_Location             location;
        const Handle( Geom_Surface ) surface = BRep_Tool::Surface( face, location );
        const double                tolerance = BRep_Tool::Tolerance( face );
        TopoDS_Face                 bottom;
        TopoDS_Face                 top;
        builder.MakeFace( bottom, surface, location, tolerance );
        builder.MakeFace( top, topPlane, tolerance );

        for( TopoDS_Iterator w( face ); w.More(); w.Next() )
        {
            TopoDS_Wire wire;
            builder.MakeWire( wire );

            for( TopoDS_Iterator it( w.Value(), Standard_False ); it.More(); it.Next() )
            {
                const TopoDS_Edge& edge = TopoDS::Edge( it.Value() );
                builder.Add( wire, info[edges.FindIndex( edge ) - 1].top.Oriented( edge.Orientation() ) );
            }

            wire.Closed( Standard_True );
            builder.Add( bottom, w.Value() );
            builder.Add( top, wire.Oriented( w.Value().Orientation() ) );
        }

        for( TopExp_Explorer it( face, TopAbs_EDGE ); it.More(); it.Next() )
        {
            const TopoDS_Edge& edge = TopoDS::Edge( it.Current() );
            const EDGE_INFO&   e = info[edges.FindIndex( edge ) - 1];
            const Handle( Geom2d_Curve ) flat = planeCurve( e );
            builder.UpdateEdge( edge, flat, bottom, BRep_Tool::Tolerance( edge ) );
            builder.UpdateEdge( e.top, flat, top, BRep_Tool::Tolerance( e.top ) );
        }

        caps.push_back( TopoDS::Face( bottom.Reversed() ) );
        caps.push_back( top );
    }

    // The walls: each edge that only one face has, with its material on the
    // left as the face (facing up) goes along it.
    for( const TopoDS_Face& face : aBase )
    {
        for( TopExp_Explorer it( face, TopAbs_EDGE ); it.More(); it.Next() )
        {
            const TopoDS_Edge& edge = TopoDS::Edge( it.Current() );
            const EDGE_INFO&   e = info[edges.FindIndex( edge ) - 1];

            if( e.uses != 1 )
                continue;

            TopoDS_Vertex v1, v2;
            TopExp::Vertices( edge, v1, v2 );
            const bool forward = edge.Orientation() == TopAbs_FORWARD;

            // The wall's surface: u along the edge (rising with its parameter
            // where sense is 1, falling where -1), v = z.
            Handle( Geom_Surface ) surface;
            double                 sense = 1.0;

            if( const Handle( Geom_Line ) line = Handle( Geom_Line )::DownCast( e.curve ) )
            {
                const gp_Ax1& ax = line->Position();
                surface = new Geom_Plane( gp_Ax3( ax.Location(), ax.Direction().Crossed( gp::DZ() ),
                                                  ax.Direction() ) );
            }
            else
            {
                const gp_Circ circle = Handle( Geom_Circle )::DownCast( e.curve )->Circ();
                const gp_Ax2& ax = circle.Position();
                sense = ax.Direction().Z() > 0.0 ? 1.0 : -1.0;
                surface = new Geom_CylindricalSurface(
                        gp_Ax3( ax.Location(), gp::DZ(), ax.XDirection() ), circle.Radius() );
            }

            TopoDS_Face wall;
            builder.MakeFace( wall, surface, Precision::Confusion() );

            const double uFirst = sense * e.first;
            const double uLast = sense * e.last;
            builder.UpdateEdge( edge, new Geom2d_Line( gp_Pnt2d( 0, 0 ), gp_Dir2d( sense, 0 ) ), wall,
                                BRep_Tool::Tolerance( edge ) );
            builder.UpdateEdge( e.top, new Geom2d_Line( gp_Pnt2d( 0, aHeight ), gp_Dir2d( sense, 0 ) ),
                                wall, BRep_Tool::Tolerance( e.top ) );

            // Counter-clockwise in (u, v): along the bottom the way u rises,
            // up, back along the top, down.
            const TopoDS_Vertex& rising = sense > 0 ? v2 : v1;  // where the bottom run ends
            const TopoDS_Vertex& falling = sense > 0 ? v1 : v2; // where it starts
            const double         uRise = sense > 0 ? uLast : uFirst;
            const double         uFall = sense > 0 ? uFirst : uLast;
            const TopoDS_Edge&   upEdge = uprightOf( rising );
            const TopoDS_Edge&   downEdge = uprightOf( falling );
            const Handle( Geom2d_Curve ) upCurve = new Geom2d_Line( gp_Pnt2d( uRise, 0 ), gp_Dir2d( 0, 1 ) );
            const Handle( Geom2d_Curve ) downCurve = new Geom2d_Line( gp_Pnt2d( uFall, 0 ), gp_Dir2d( 0, 1 ) );

            if( upEdge.IsSame( downEdge ) )
                builder.UpdateEdge( upEdge, upCurve, downCurve, wall, Precision::Confusion() );
            else
            {
                builder.UpdateEdge( upEdge, upCurve, wall, Precision::Confusion() );
                builder.UpdateEdge( downEdge, downCurve, wall, Precision::Confusion() );
            }

            const TopAbs_Orientation along = sense > 0 ? TopAbs_FORWARD : TopAbs_REVERSED;
            TopoDS_Wire              wire;
            builder.MakeWire( wire );
            builder.Add( wire, edge.Oriented( along ) );
            builder.Add( wire, upEdge.Oriented( TopAbs_FORWARD ) );
            builder.Add( wire, e.top.Oriented( TopAbs::Reverse( along ) ) );
            builder.Add( wire, downEdge.Oriented( TopAbs_REVERSED ) );
            wire.Closed( Standard_True );
            builder.Add( wall, wire );

            // Outwards: the wall faces away from the material.
            builder.Add( shell, forward == ( sense > 0 ) ? wall : TopoDS::Face( wall.Reversed() ) );
        }
    }

    // The walls come first: the STEP translator measures a face's extent
    // for each edge it meets there first, so a cap of thousands of edges met
    // first would cost the square of their number.
    for( const TopoDS_Face& cap : caps )
        builder.Add( shell, cap );

    for( int i = 1; i <= edges.Extent(); ++i )
    {
        builder.Range( TopoDS::Edge( edges( i ) ), info[i - 1].first, info[i - 1].last );
        builder.Range( info[i - 1].top, info[i - 1].first, info[i - 1].last );
    }

    for( const TopoDS_Edge& upright : uprights )
    {
        if( !upright.IsNull() )
            builder.Range( upright, 0.0, aHeight );
    }

    shell.Closed( Standard_True );
    TopoDS_Solid solid;
    builder.MakeSolid( solid );
    builder.Add( solid, shell );
    return solid;
}

/**
 * The loops extruded from aBottom to aTop, the first loop the outside, the
 * others cut-outs, drilled with aHoles. A hole that does not lie wholly on
 * the plate would make the solid invalid without a boolean cut; it is left
 * out and counted in aHolesOff.
 */
TopoDS_Shape makeSolid( const BOARD_OUTLINE::LOOPS& aLoops, const std::vector<SCENE_HOLE>& aHoles,
                        double aScale, double aBottom, double aTop, unsigned aJobs,
                        std::size_t& aHolesOff )
{
    if( aLoops.empty() || !aLoops.front() )
        throw BUILD_ERROR{ "no outline" };

    if( !( aTop > aBottom ) )
        throw BUILD_ERROR{ "no height" };

    const gp_Pln             plane( gp_Pnt( 0, 0, 0 ), gp_Dir( 0, 0, 1 ) );
    const TopoDS_Wire        outer = makeWire( *aLoops.front(), aScale, true );
    std::vector<TopoDS_Wire> cutOuts;

    for( std::size_t i = 1; i < aLoops.size(); ++i )
    {
        if( !aLoops[i] )
            throw BUILD_ERROR{ "a missing loop" };

        cutOuts.push_back( makeWire( *aLoops[i], aScale, false ) );
    }

    BRepBuilderAPI_MakeFace plate( plane, outer, Standard_True );

    if( !plate.IsDone() )
        throw BUILD_ERROR{ "the outline gives no face" };

    for( const TopoDS_Wire& cutOut : cutOuts )
        plate.Add( cutOut );

    const TopoDS_Face face = plate.Face();
    aHolesOff = 0;

    std::unique_ptr<PLATE_TEST> onPlate;
    std::vector<PLATE_HOLE>     holes;

    if( !aHoles.empty() )
        onPlate = std::make_unique<PLATE_TEST>( plane, outer, cutOuts );

    // Tried on the threads, kept in the holes' order.
    std::vector<char> on( aHoles.size(), 0 );
    PARALLEL_WORK::ForEachRange( aHoles.size(), 4096, std::max( 1u, aJobs ),
                                 [&]( std::size_t aFrom, std::size_t aTo ) {
                                     for( std::size_t i = aFrom; i < aTo; ++i )
                                     {
                                         const SCENE_HOLE& hole = aHoles[i];
                                         on[i] = onPlate->HoleOn( gp_Pnt( hole.x, hole.y, 0.0 ),
                                                                  hole.radius );
                                     }
                                 } );

    for( std::size_t i = 0; i < aHoles.size(); ++i )
    {
        if( !on[i] )
            ++aHolesOff;
        else
            holes.push_back( PLATE_HOLE{ gp_Pnt( aHoles[i].x, aHoles[i].y, 0.0 ), aHoles[i].radius } );
    }

    std::size_t loopEdges = 0;

    for( TopExp_Explorer it( face, TopAbs_EDGE ); it.More(); it.Next() )
        ++loopEdges;

    TopoDS_Shape base = tiledPlate( face, holes, loopEdges );
    // Parts stand on z = 0; a location, even one that moves nothing, makes
    // every edge lookup of the extrusion compare locations.
    if( aBottom != 0.0 )
    {
        gp_Trsf lift;
        lift.SetTranslation( gp_Vec( 0, 0, aBottom ) );
        base.Move( TopLoc_Location( lift ) );
    }

    std::vector<TopoDS_Face> faces;

    for( TopExp_Explorer it( base, TopAbs_FACE ); it.More(); it.Next() )
        faces.push_back( TopoDS::Face( it.Current().Oriented( TopAbs_FORWARD ) ) );

    try
    {
        return extrudeFaces( faces, aTop - aBottom );
    }
    catch( const BUILD_ERROR& )
    {
        // edges of other curves (none that the loops give): the sweep copes
    }

    BRepPrimAPI_MakePrism prism( base, gp_Vec( 0, 0, aTop - aBottom ) );

    if( !prism.IsDone() )
        throw BUILD_ERROR{ "the extrusion failed" };

    return outerSolid( prism.Shape() );
}

/**
 * The scene's placement of a part whose solid stands on z = 0 (aLift below
 * the scene's body): a turn about z on top, a half turn about a horizontal
 * axis below, then the translation.
 */
gp_Trsf placementOf( const SCENE_TRANSFORM& aAt, double aLift )
{
    gp_Trsf trsf;

    if( aAt.bottom )
    {
        const double axis = M_PI / 2.0 - aAt.angle * 0.5;
        trsf.SetRotation( gp_Ax1( gp_Pnt( 0, 0, 0 ), gp_Dir( std::cos( axis ), std::sin( axis ), 0 ) ),
                          M_PI );
    }
    else
    {
        trsf.SetRotation( gp_Ax1( gp_Pnt( 0, 0, 0 ), gp_Dir( 0, 0, 1 ) ), aAt.angle );
    }

    trsf.SetTranslationPart( gp_Vec( aAt.x, aAt.y, aAt.z + ( aAt.bottom ? -aLift : aLift ) ) );
    return trsf;
}

// An object kept, never destroyed, until the process ends, which takes its
// memory back at once: reachable from here, so no leak checker reports it.
template <typename T>
void LeaveToExit( std::unique_ptr<T> aObject )
{
    static auto* const kept = new std::vector<void*>();
    kept->push_back( aObject.get() ); // if this throws, the object is destroyed as usual
    aObject.release();
}

/**
 * The session checks a model once, when it first computes its graph (the
 * colour and name passes need one). That check walks an edge's whole loop for
 * each edge, quadratic in a loop's length (a board outline of 20,000 points
 * took a minute), and its findings are kept for reports we never ask for: it
 * is run here on a model of one point instead, which is then emptied for the
 * transfer, so the real model is never checked.
 */
void skipModelCheck( STEPCAFControl_Writer& aWriter )
{
    const Handle( StepData_StepModel ) model = aWriter.ChangeWriter().Model();

    if( model.IsNull() )
        return;

    Handle( StepGeom_CartesianPoint ) point = new StepGeom_CartesianPoint;
    point->Init3D( new TCollection_HAsciiString( "" ), 0.0, 0.0, 0.0 );
    model->AddEntity( point );
    aWriter.ChangeWriter().WS()->ComputeGraph( Standard_True );
    model->ClearEntities();
}

/**
 * The translator catches a failed allocation part way through the shapes and
 * goes on to the colours with a half-made graph, which it then reads out of
 * bounds. So that it does not run short, as much address space as the
 * process already holds on its heap (the translation needs about that) is
 * taken and given back first; where that fails the write fails, cleanly.
 */
void ensureHeadroom()
{
    const struct mallinfo2 heap = mallinfo2();
    const std::size_t      want = std::max<std::size_t>( std::size_t( 32 ) << 20,
                                                         2 * ( heap.uordblks + heap.hblkhd ) );
    void* reserve = std::malloc( want );

    if( !reserve )
        throw Standard_OutOfMemory( "no room for the STEP translation" );

    std::free( reserve );
}

/**
 * The translator writes the parts' colours in the order of a map keyed by
 * shape addresses, so the same board gave other bytes from run to run. The
 * colour entities (everything from the first presentation on, each reached
 * from a presentation) are put in an order of the file's own: presentations
 * by the numbers of their context and styled items, each presentation's
 * entities depth first, as the translator adds them.
 */
void orderStyles( const Handle( StepData_StepModel ) & aModel,
                  const Handle( StepData_Protocol ) & aProtocol )
{
    using PRESENTATION = StepVisual_MechanicalDesignGeometricPresentationRepresentation;
    const Standard_Integer count = aModel->NbEntities();
    Standard_Integer       first = 0;

    for( Standard_Integer i = 1; i <= count && !first; ++i )
    {
        if( aModel->Value( i )->IsKind( STANDARD_TYPE( PRESENTATION ) ) )
            first = i;
    }

    if( !first )
        return;

    // The tail's entities, by address: their place in the new order, 0 while unplaced.
    std::unordered_map<const Standard_Transient*, Standard_Integer> placed;
    std::vector<std::pair<std::vector<Standard_Integer>, Handle( PRESENTATION )>> presentations;

    for( Standard_Integer i = first; i <= count; ++i )
    {
        const Handle( Standard_Transient )& entity = aModel->Value( i );
        placed.emplace( entity.get(), 0 );
        const Handle( PRESENTATION ) presentation = Handle( PRESENTATION )::DownCast( entity );

        if( presentation.IsNull() )
            continue;

        std::vector<Standard_Integer> key{ aModel->Number( presentation->ContextOfItems() ) };
        const Handle( StepRepr_HArray1OfRepresentationItem ) items = presentation->Items();

        for( Standard_Integer k = 1; !items.IsNull() && k <= items->Length(); ++k )
        {
            const Handle( StepVisual_StyledItem ) styled =
                    Handle( StepVisual_StyledItem )::DownCast( items->Value( k ) );
            key.push_back( styled.IsNull() ? 0 : aModel->Number( styled->Item() ) );
        }

        presentations.emplace_back( std::move( key ), presentation );
    }

    std::stable_sort( presentations.begin(), presentations.end(),
                      []( const auto& a, const auto& b ) { return a.first < b.first; } );

    Interface_GeneralLib                    library( aProtocol );
    std::vector<Handle( Standard_Transient )> order;
    order.reserve( placed.size() );

    // Depth first, each tail entity where it is first reached.
    std::vector<Handle( Standard_Transient )> stack;

    for( const auto& presentation : presentations )
    {
        stack.push_back( presentation.second );

        while( !stack.empty() )
        {
            const Handle( Standard_Transient ) entity = stack.back();
            stack.pop_back();
            const auto found = placed.find( entity.get() );

            if( found == placed.end() || found->second != 0 )
                continue;

            order.push_back( entity );
            found->second = Standard_Integer( order.size() );

            Handle( Interface_GeneralModule ) module;
            Standard_Integer                  caseNumber = 0;

            if( !library.Select( entity, module, caseNumber ) )
                continue;

            Interface_EntityIterator shared;
            module->FillShared( aModel, caseNumber, entity, shared );
            std::vector<Handle( Standard_Transient )> next;

            for( shared.Start(); shared.More(); shared.Next() )
                next.push_back( shared.Value() );

            // reversed onto the stack, so that they come off in their own order
            stack.insert( stack.end(), next.rbegin(), next.rend() );
        }
    }

    // Anything no presentation reaches keeps its order after them.
    for( Standard_Integer i = first; i <= count; ++i )
    {
        if( placed[aModel->Value( i ).get()] == 0 )
            order.push_back( aModel->Value( i ) );
    }

    // A model holds each entity once: the places are freed before they are refilled.
    for( Standard_Integer i = first; i <= count; ++i )
        aModel->ReplaceEntity( i, new StepGeom_CartesianPoint );

    for( std::size_t k = 0; k < order.size(); ++k )
        aModel->ReplaceEntity( first + Standard_Integer( k ), order[k] );
}

// Entities of the STEP text formatted as one piece on one thread.
constexpr Standard_Integer TEXT_PIECE = 20000;

/**
 * The model as STEP text on aStream, its entities formatted in pieces on up
 * to aThreads threads and written in order: the same bytes as the writer's
 * own SendModel and Print, which hold the whole text in memory and format
 * it on one thread. False when the text could not be written.
 */
bool printModel( const Handle( StepData_StepModel ) & aModel,
                 const Handle( StepData_Protocol ) & aProtocol, std::ostream& aStream,
                 unsigned aThreads )
{
    {
        StepData_StepWriter header( aModel );
        header.SendModel( aProtocol, Standard_True );
        aStream << "ISO-10303-21;\n";
        header.SendData();

        if( !header.Print( aStream ) )
            return false;
    }

    // One library for every thread: its look-ups only read.
    const StepData_WriterLib library( aProtocol );
    const Standard_Integer   count = aModel->NbEntities();
    const std::size_t        pieces = std::size_t( ( count + TEXT_PIECE - 1 ) / TEXT_PIECE );
    bool                     printed = true;
    std::atomic<bool>        formatted( true );

    PARALLEL_WORK::FormatInOrder(
            pieces, aThreads,
            [&]( std::size_t aPiece, std::string& aText ) {
                StepData_StepWriter    text( aModel );
                const Standard_Integer from = Standard_Integer( aPiece ) * TEXT_PIECE + 1;
                const Standard_Integer to = std::min( count, from + TEXT_PIECE - 1 );

                for( Standard_Integer i = from; i <= to; ++i )
                    text.SendEntity( i, library );

                std::ostringstream out;

                if( !text.Print( out ) )
                    formatted = false;

                aText = out.str();
            },
            [&]( const std::string& aText ) {
                aStream.write( aText.data(), std::streamsize( aText.size() ) );
                printed = printed && !aStream.fail();
            } );

    StepData_StepWriter end( aModel );
    end.EndSec();
    end.EndFile();
    return end.Print( aStream ) && printed && formatted && !aStream.fail();
}

/**
 * The solids this writer builds are valid by construction, on right-handed
 * surfaces, and share no vertex with one another: the translator's shape
 * processing (vertices common to two solids split, faces on left-handed
 * surfaces turned) would copy each of them to change nothing. While it is
 * in place, those solids go through as built; any other shape (a component
 * model read from its file) is processed as before.
 */
class OWN_SOLIDS_AS_BUILT : public XSAlgo_AlgoContainer
{
public:
    explicit OWN_SOLIDS_AS_BUILT( const std::unordered_set<const TopoDS_TShape*>& aOwn ) :
            m_own( aOwn ), m_previous( XSAlgo::AlgoContainer() )
    {
    }

    TopoDS_Shape ProcessShape( const TopoDS_Shape& aShape, const Standard_Real aPrecision,
                               const Standard_Real aMaxTolerance, const Standard_CString aResources,
                               const Standard_CString aSequence, Handle( Standard_Transient ) & aInfo,
                               const Message_ProgressRange& aProgress,
                               const Standard_Boolean aNonManifold ) const override
    {
        if( aSequence && std::strncmp( aSequence, "write.", 6 ) == 0
            && m_own.count( aShape.TShape().get() ) )
        {
            aInfo.Nullify();
            return aShape;
        }

        return m_previous->ProcessShape( aShape, aPrecision, aMaxTolerance, aResources, aSequence,
                                         aInfo, aProgress, aNonManifold );
    }

    /// Puts aContainer in place for the life of the scope; the one before comes back after.
    class SCOPE
    {
    public:
        explicit SCOPE( const Handle( OWN_SOLIDS_AS_BUILT ) & aContainer ) :
                m_previous( XSAlgo::AlgoContainer() )
        {
            XSAlgo::SetAlgoContainer( aContainer );
        }

        ~SCOPE() { XSAlgo::SetAlgoContainer( m_previous ); }

        SCOPE( const SCOPE& ) = delete;
        SCOPE& operator=( const SCOPE& ) = delete;

    private:
        Handle( XSAlgo_AlgoContainer ) m_previous;
    };

private:
    const std::unordered_set<const TopoDS_TShape*>& m_own;
    Handle( XSAlgo_AlgoContainer )                  m_previous;
};

class STEP_DOCUMENT
{
public:
    explicit STEP_DOCUMENT( unsigned aJobs ) : m_jobs( std::max( 1u, aJobs ) )
    {
        m_app = XCAFApp_Application::GetApplication();
        m_app->NewDocument( "MDTV-XCAF", m_doc );
        m_shapes = XCAFDoc_DocumentTool::ShapeTool( m_doc->Main() );
        m_colours = XCAFDoc_DocumentTool::ColorTool( m_doc->Main() );
        m_top = m_shapes->NewShape();
    }

    ~STEP_DOCUMENT()
    {
        // Closing may allocate; a destructor must not throw (least of all while
        // an out-of-memory failure unwinds through it).
        try
        {
            if( !m_doc.IsNull() && m_app->CanClose( m_doc ) == CDM_CCS_OK )
                m_app->Close( m_doc );
        }
        catch( ... )
        {
        }
    }

    STEP_DOCUMENT( const STEP_DOCUMENT& ) = delete;
    STEP_DOCUMENT& operator=( const STEP_DOCUMENT& ) = delete;

    void SetName( const std::string& aName ) { TDataStd_Name::Set( m_top, extendedName( aName ) ); }

    TDF_Label AddPart( const TopoDS_Shape& aSolid, const std::string& aName,
                       const EXPORT_COLOUR& aColour )
    {
        // A solid of many faces goes into the document as a stand-in, put in its
        // place once the translator has been through the document.
        std::size_t faces = 0;

        for( TopExp_Explorer it( aSolid, TopAbs_FACE ); it.More() && faces < LATE_FACES; it.Next() )
            ++faces;

        const TopoDS_Shape inDocument =
                faces < LATE_FACES || aSolid.ShapeType() != TopAbs_SOLID
                        ? aSolid
                        : TopoDS_Shape( BRepPrimAPI_MakeBox( 1.0, 1.0, 1.0 ).Solid() );

        if( !inDocument.IsSame( aSolid ) )
            m_late.push_back( LATE_SOLID{ inDocument, TopoDS::Solid( aSolid ) } );

        TDF_Label part = m_shapes->AddShape( inDocument, Standard_False );
        m_ownSolids.insert( inDocument.TShape().get() );
        TDataStd_Name::Set( part, extendedName( aName ) );
        // The scene's colours are display (sRGB) values; Open CASCADE keeps
        // linear ones and writes them back as sRGB, so the file holds the scene's.
        // A ghost's transparency goes with it (as the alpha of the colour).
        const Quantity_Color colour( aColour.rgb[0], aColour.rgb[1], aColour.rgb[2],
                                     Quantity_TOC_sRGB );
        m_colours->SetColor( part,
                             Quantity_ColorRGBA( colour,
                                                 float( 1.0 - std::clamp( aColour.transparency,
                                                                          0.0, 1.0 ) ) ),
                             XCAFDoc_ColorSurf );
        ++m_parts;
        return part;
    }

    void AddInstance( const TDF_Label& aPart, const gp_Trsf& aPlacement, const std::string& aName )
    {
        TDF_Label instance = m_shapes->AddComponent( m_top, aPart, TopLoc_Location( aPlacement ) );
        TDataStd_Name::Set( instance, extendedName( aName ) );
        ++m_instances;
    }

    /// A model's parts once, as an assembly named aName; null when it has none.
    TDF_Label AddModel( const SCENE_MODEL& aModel, const std::string& aName, double aLift )
    {
        const STEP_MODEL_PART made = AddStepModel( m_shapes, m_colours, aModel, aName, aLift );

        if( !made.label.IsNull() )
        {
            ++m_models;
            m_modelSolids += made.solids;
            m_instances += made.instances;
        }

        return made.label;
    }

    std::size_t PartCount() const { return m_parts + m_models; }

    /// Writes the document to aStream; false with the reason in aError.
    bool Write( std::ostream& aStream, std::string& aError, STEP_TEARDOWN aTeardown )
    {
        m_shapes->UpdateAssemblies();

        // The writer's session allocates as it is destroyed, and a destructor
        // cannot fail: after running out of memory it is left for the process
        // to take back at its end rather than destroyed.
        auto owned = std::make_unique<STEPCAFControl_Writer>();

        try
        {
            if( write( *owned, aStream, aError ) )
            {
                if( aTeardown == STEP_TEARDOWN::AT_EXIT )
                    LeaveToExit( std::move( owned ) );

                return true;
            }

            // A failed write is most often short of memory: the same holds.
            owned.release();
            return false;
        }
        catch( const Standard_OutOfMemory& )
        {
            owned.release();
            throw;
        }
        catch( const std::bad_alloc& )
        {
            owned.release();
            throw;
        }
    }

private:
    bool write( STEPCAFControl_Writer& writer, std::ostream& aStream, std::string& aError )
    {
        writer.SetColorMode( Standard_True );
        writer.SetNameMode( Standard_True );
        // The document holds no layers, SHUOs, tolerances, materials or
        // validation properties; looking for them costs a tenth of the time.
        writer.SetLayerMode( Standard_False );
        writer.SetSHUOMode( Standard_False );
        writer.SetDimTolMode( Standard_False );
        writer.SetMaterialMode( Standard_False );
        writer.SetPropsMode( Standard_False );
        Interface_Static::SetCVal( "write.step.schema", "AP214IS" );
        Interface_Static::SetCVal( "write.step.unit", "MM" );
        Interface_Static::SetCVal( "write.step.product.name", "boardmesh " IDFTOOLS_VERSION );
        // Edges as their 3D curves only: the 2D copies on every face (the board's
        // holes each have three) double the file and its time; readers rebuild them.
        Interface_Static::SetIVal( "write.surfacecurve.mode", 0 );

        skipModelCheck( writer );
        ensureHeadroom();

        {
            const OWN_SOLIDS_AS_BUILT::SCOPE asBuilt( new OWN_SOLIDS_AS_BUILT( m_ownSolids ) );

            if( !writer.Transfer( m_doc, STEPControl_AsIs ) )
            {
                aError = "the model could not be translated to STEP";
                return false;
            }

            if( !putLateSolids( writer ) )
            {
                aError = "the model could not be translated to STEP";
                return false;
            }
        }

        // The model is printed straight to the caller's stream: no file is
        // opened again by name, and the session's check of the whole model
        // before sending it (which walks every edge's loop for each edge,
        // quadratic in a loop's length) is not run on a model just made.
        const Handle( XSControl_WorkSession ) session = writer.ChangeWriter().WS();
        const Handle( StepData_StepModel ) model =
                Handle( StepData_StepModel )::DownCast( session->Model() );
        const Handle( StepData_Protocol ) protocol =
                Handle( StepData_Protocol )::DownCast( session->Protocol() );

        if( model.IsNull() || protocol.IsNull() )
        {
            aError = "the model could not be translated to STEP";
            return false;
        }

        // A transfer that ran short of memory part way reports no failure; the
        // model must hold every part and every instance.
        if( !holdsEverything( model ) )
        {
            aError = "the model could not be translated to STEP (out of memory?)";
            return false;
        }

        orderStyles( model, protocol );

        if( !printModel( model, protocol, aStream, m_jobs ) )
        {
            aError = "the STEP text could not be written";
            return false;
        }

        return true;
    }

    /**
     * The late solids translated and put in the model where their stand-ins
     * were, in one pass over the model: the representations and styled items
     * that named a stand-in name its solid instead, and the stand-ins' own
     * entities leave the model.
     */
    bool putLateSolids( STEPCAFControl_Writer& aWriter )
    {
        if( m_late.empty() )
            return true;

        const Handle( XSControl_WorkSession ) session = aWriter.ChangeWriter().WS();
        const Handle( StepData_StepModel ) model =
                Handle( StepData_StepModel )::DownCast( session->Model() );
        const Handle( StepData_Protocol ) protocol =
                Handle( StepData_Protocol )::DownCast( session->Protocol() );

        if( model.IsNull() || protocol.IsNull() || session->TransferWriter().IsNull() )
            return false;

        const Handle( Transfer_FinderProcess ) finder = session->TransferWriter()->FinderProcess();
        const Interface_GeneralLib              library( protocol );

        if( finder.IsNull() )
            return false;

        auto sharedBy = [&]( const Handle( Standard_Transient ) & aEntity ) {
            std::vector<Handle( Standard_Transient )> shared;
            Handle( Interface_GeneralModule )         module;
            Standard_Integer                          caseNumber = 0;

            if( library.Select( aEntity, module, caseNumber ) )
            {
                Interface_EntityIterator it;
                module->FillShared( model, caseNumber, aEntity, it );

                for( it.Start(); it.More(); it.Next() )
                    shared.push_back( it.Value() );
            }

            return shared;
        };

        // Each stand-in's entity, and the solid that takes its place.
        std::unordered_map<const Standard_Transient*, Handle( StepShape_ManifoldSolidBrep )> solidOf;
        std::vector<Handle( Standard_Transient )> stack;

        for( const LATE_SOLID& late : m_late )
        {
            Handle( StepShape_ManifoldSolidBrep ) standIn;

            if( !finder->FindTypedTransient( TransferBRep::ShapeMapper( finder, late.standIn ),
                                             STANDARD_TYPE( StepShape_ManifoldSolidBrep ), standIn ) )
            {
                return false;
            }

            TopoDSToStep_MakeManifoldSolidBrep made( late.solid, finder );

            if( !made.IsDone() || made.Value().IsNull() )
                return false;

            solidOf[standIn.get()] = made.Value();
            stack.push_back( standIn );
        }

        const Standard_Integer count = model->NbEntities();
        std::unordered_map<const Standard_Transient*, Standard_Integer> number;

        for( Standard_Integer i = 1; i <= count; ++i )
            number.emplace( model->Value( i ).get(), i );

        // Marks the entities reached from the stack.
        auto reach = [&]( std::vector<char>& aMarks ) {
            while( !stack.empty() )
            {
                const Handle( Standard_Transient ) entity = stack.back();
                stack.pop_back();
                const auto found = number.find( entity.get() );

                if( found == number.end() || aMarks[found->second] )
                    continue;

                aMarks[found->second] = 1;

                for( const Handle( Standard_Transient )& next : sharedBy( entity ) )
                    stack.push_back( next );
            }
        };

        // The stand-ins' entities: those they reach.
        std::vector<char> own( count + 1, 0 );
        reach( own );

        // Who else names a stand-in, and which of their entities others share.
        for( Standard_Integer i = 1; i <= count; ++i )
        {
            if( own[i] )
                continue;

            const Handle( Standard_Transient )& entity = model->Value( i );

            for( const Handle( Standard_Transient )& next : sharedBy( entity ) )
            {
                const auto late = solidOf.find( next.get() );

                if( late == solidOf.end() )
                {
                    const auto found = number.find( next.get() );

                    if( found != number.end() && own[found->second] )
                        stack.push_back( next );

                    continue;
                }

                const Handle( StepRepr_Representation ) representation =
                        Handle( StepRepr_Representation )::DownCast( entity );
                const Handle( StepVisual_StyledItem ) styled =
                        Handle( StepVisual_StyledItem )::DownCast( entity );

                if( !representation.IsNull() && !representation->Items().IsNull() )
                {
                    const Handle( StepRepr_HArray1OfRepresentationItem ) items =
                            representation->Items();

                    for( Standard_Integer k = items->Lower(); k <= items->Upper(); ++k )
                    {
                        if( items->Value( k ) == next )
                            items->SetValue( k, late->second );
                    }
                }
                else if( !styled.IsNull() && styled->Item() == next )
                {
                    styled->SetItem( late->second );
                }
                else
                {
                    return false; // named where it cannot be replaced
                }
            }
        }

        std::vector<char> kept( count + 1, 0 );
        reach( kept );

        // The model again, each solid's entities where its stand-in's were.
        std::vector<Handle( Standard_Transient )> order;
        order.reserve( count );

        for( Standard_Integer i = 1; i <= count; ++i )
        {
            if( !own[i] || kept[i] || solidOf.count( model->Value( i ).get() ) )
                order.push_back( model->Value( i ) );
        }

        model->ClearEntities();

        for( const Handle( Standard_Transient )& entity : order )
        {
            const auto late = solidOf.find( entity.get() );

            if( late == solidOf.end() )
                model->AddEntity( entity );
            else
                model->AddWithRefs( late->second, protocol );
        }

        return true;
    }

    bool holdsEverything( const Handle( StepData_StepModel ) & aModel ) const
    {
        std::size_t solids = 0;
        std::size_t instances = 0;

        for( Standard_Integer i = 1; i <= aModel->NbEntities(); ++i )
        {
            const Handle( Standard_Transient ) entity = aModel->Value( i );

            if( entity->IsKind( STANDARD_TYPE( StepShape_ManifoldSolidBrep ) ) )
                ++solids;
            else if( entity->IsKind( STANDARD_TYPE( StepRepr_NextAssemblyUsageOccurrence ) ) )
                ++instances;
        }

        return solids == m_parts + m_modelSolids && instances == m_instances;
    }

private:
    Handle( XCAFApp_Application ) m_app;
    Handle( TDocStd_Document ) m_doc;
    Handle( XCAFDoc_ShapeTool ) m_shapes;
    Handle( XCAFDoc_ColorTool ) m_colours;
    TDF_Label   m_top;
    unsigned    m_jobs = 1; // threads for the text

    // The translator computes the graph of the whole model twice for the
    // colours and names, a few seconds for a board of 100,000 holes whose
    // solid is nine tenths of it: solids of this many faces are translated
    // after those passes, in the place of a stand-in.
    static constexpr std::size_t LATE_FACES = 500;

    struct LATE_SOLID
    {
        TopoDS_Shape standIn;
        TopoDS_Solid solid;
    };

    std::vector<LATE_SOLID> m_late;
    std::unordered_set<const TopoDS_TShape*> m_ownSolids; // the solids built here, not read
    std::size_t m_parts = 0;
    std::size_t m_instances = 0;
    std::size_t m_models = 0;      // model assemblies
    std::size_t m_modelSolids = 0; // the solids of their parts
};

// Open CASCADE reports on the standard output; boardmesh speaks through its log only.
void silenceLibrary()
{
    const Handle( Message_Messenger )& messenger = Message::DefaultMessenger();
    messenger->RemovePrinters( STANDARD_TYPE( Message_PrinterOStream ) );
}

// A part's name: the body's; a stand-in says so.
std::string partName( const SCENE_BODY& aBody )
{
    return aBody.kind == BODY_KIND::STAND_IN ? aBody.name + " (stand-in)" : aBody.name;
}

template <typename BUILD>
bool tryBuild( BUILD aBuild, TopoDS_Shape& aShape, std::string& aWhy )
{
    try
    {
        aShape = aBuild();
        return true;
    }
    catch( const BUILD_ERROR& error )
    {
        aWhy = error.text;
    }
    catch( const Standard_OutOfMemory& )
    {
        // no fault of the part's: the whole output fails
        throw;
    }
    catch( const Standard_Failure& failure )
    {
        aWhy = failure.GetMessageString() ? failure.GetMessageString() : "geometry failure";

        if( aWhy.empty() )
            aWhy = failure.DynamicType()->Name();
    }

    return false;
}
} // namespace

bool WriteStep( const BOARD_SCENE& aScene, std::ostream& aStream, const STEP_OPTIONS& aOptions,
                STEP_REPORT& aReport )
{
    aReport = STEP_REPORT();

    if( !aScene.drawn )
    {
        aReport.error = aScene.refusal;
        return false;
    }

    silenceLibrary();

    // The translator's tables are set up once a process, before the board's solids take
    // their memory: set up when memory has run out, they are left half made.
    try
    {
        STEPCAFControl_Controller::Init();
    }
    catch( const Standard_Failure& )
    {
        aReport.error = "out of memory";
        return false;
    }

    PHASE_PROGRESS parts( aOptions.progress, "STEP: parts" );
    PHASE_PROGRESS writing( aOptions.progress, "STEP: writing" );

    try
    {
        auto           made = std::make_unique<STEP_DOCUMENT>( aOptions.jobs );
        STEP_DOCUMENT& doc = *made;
        doc.SetName( aScene.title );

        // Each body once, as a part; a null label: it could not be built.
        std::vector<TDF_Label> partOf( aScene.bodies.size() );
        std::vector<char>      tried( aScene.bodies.size(), 0 );
        std::size_t            done = 0;

        for( const SCENE_PLACEMENT& p : aScene.placements )
        {
            const SCENE_BODY&      body = aScene.bodies[p.body];
            const SCENE_EXTRUSION& solid = body.extrusion;

            // Every part stands on z = 0 in its own frame and its instance lifts
            // it: an instance without a placement of its own would lose its name.
            const bool   component = p.kind == SCENE_PLACEMENT::KIND::COMPONENT;
            const double lift = solid.low;

            if( !tried[p.body] )
            {
                tried[p.body] = 1;

                TopoDS_Shape shape;
                std::string  why;
                std::size_t  holesOff = 0;

                if( body.model )
                {
                    partOf[p.body] = doc.AddModel( *body.model, partName( body ), lift );

                    if( partOf[p.body].IsNull() )
                    {
                        aReport.messages.push_back( "Cannot put model '" + body.model->file
                                                    + "' of component '" + p.name
                                                    + "' into the STEP file (it holds no "
                                                      "shapes); skipping it" );
                    }
                }
                else if( tryBuild( [&]() { return makeSolid( *solid.loops, solid.holes, solid.loopScale,
                                                        solid.low - lift, solid.high - lift,
                                                        aOptions.jobs, holesOff ); },
                              shape, why ) )
                {
                    partOf[p.body] = doc.AddPart( shape, partName( body ), body.colour );

                    if( holesOff > 0 )
                    {
                        aReport.messages.push_back(
                                std::to_string( holesOff )
                                + " holes that do not lie wholly on the board outline are left "
                                  "out of the board solid" );
                    }
                }
                else if( body.kind == BODY_KIND::BOARD )
                {
                    // The scene drew the board; a STEP file without it would be no board.
                    aReport.error = "cannot build the board solid: " + why;
                    return false;
                }
                else if( body.kind == BODY_KIND::OTHER )
                {
                    aReport.messages.push_back( "Cannot build other outline '" + body.name + "' ("
                                                + why + "); skipping it" );
                }
                else
                {
                    aReport.messages.push_back( "Cannot build outline '" + body.name
                                                + "' of component '" + p.name + "' (" + why
                                                + "); skipping it" );
                }
            }

            if( partOf[p.body].IsNull() )
                continue;

            doc.AddInstance( partOf[p.body], placementOf( p.at, lift ), p.name );

            if( component )
                ++aReport.instances;

            parts( double( ++done ) / double( aScene.placements.size() ) );
        }

        aReport.parts = doc.PartCount();
        writing( 0.0 );
        if( !doc.Write( aStream, aReport.error, aOptions.teardown ) )
            return false;

        if( aOptions.teardown == STEP_TEARDOWN::AT_EXIT )
            LeaveToExit( std::move( made ) );

        writing( 1.0 );
        return true;
    }
    catch( const Standard_OutOfMemory& )
    {
        aReport.error = "out of memory";
    }
    catch( const std::bad_alloc& )
    {
        aReport.error = "out of memory";
    }
    catch( const Standard_Failure& failure )
    {
        aReport.error = failure.GetMessageString() && *failure.GetMessageString()
                                ? failure.GetMessageString()
                                : "STEP writer failure";
    }

    return false;
}
