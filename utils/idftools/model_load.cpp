// Reading model files into meshes: STEP through Open CASCADE (XCAF, meshed by
// BRepMesh), glTF/GLB through tinygltf, VRML through Coin3D; and the cache
// that reads each file once.
#include "model_library.h"
#include "model_shape.h"
#include "file_identity.h"
#include "model_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <BRepBndLib.hxx>
#include <BRepTools.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <IMeshTools_Parameters.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Interface_InterfaceModel.hxx>
#include <TCollection_HAsciiString.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <Poly_Triangle.hxx>
#include <Quantity_Color.hxx>
#include <RWMesh_FaceIterator.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TDataStd_Name.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XSControl_WorkSession.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XCAFPrs_DocumentExplorer.hxx>

// the reader itself is Debian's shared tinygltf library
#include <tiny_gltf.h>

#include <Inventor/SbLinear.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPath.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/lists/SoPathList.h>
#include <Inventor/errors/SoDebugError.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLInline.h>

namespace fs = std::filesystem;

namespace
{
// --- meshes from triangles of any source ---------------------------------------

// Collects triangles into one mesh per (name, colour), in the order first met.
class MESH_SINK
{
public:
    // Looks from the newest mesh back, because triangles tend to arrive part by part and the
    // wanted mesh is then found at once. Colours must match exactly, float for float. The
    // reference stays valid only until a later call adds a mesh, since growing m_meshes may move
    // its elements.
    MODEL_MESH& MeshFor( const std::string& aName, const std::array<float, 4>& aRgba )
    {
        for( std::size_t i = m_meshes.size(); i-- > 0; )
        {
            if( m_meshes[i].name == aName && m_meshes[i].rgba == aRgba )
                return m_meshes[i];
        }

        m_meshes.emplace_back();
        m_meshes.back().name = aName;
        m_meshes.back().rgba = aRgba;
        return m_meshes.back();
    }

    // Appends one vertex and returns its number within aMesh. Positions and normals grow together,
    // three floats each, so a mesh holding 12 position floats has vertices 0 to 3 and the new one
    // is number 4. The normal may come in at any length and is brought to length one here.
    static uint32_t AddVertex( MODEL_MESH& aMesh, const double aP[3], const double aN[3] )
    {
        const uint32_t index = static_cast<uint32_t>( aMesh.positions.size() / 3 );
        double         len = std::sqrt( aN[0] * aN[0] + aN[1] * aN[1] + aN[2] * aN[2] );

        // Written as a negation so that a NaN length, for which every comparison is false, is
        // caught too. A normal without a usable length is stored as 0, 0, 0, which keeps both
        // arrays in step.
        if( !( len > 0.0 ) || !std::isfinite( len ) )
            len = 0.0;

        for( int k = 0; k < 3; ++k )
        {
            aMesh.positions.push_back( static_cast<float>( aP[k] ) );
            aMesh.normals.push_back( len > 0.0 ? static_cast<float>( aN[k] / len ) : 0.0f );
        }

        return index;
    }

    // Moves the meshes out and leaves the sink empty. A mesh can have vertices but no triangles,
    // for instance when all of a primitive's triangles had repeated corners; such a mesh is
    // dropped.
    std::vector<MODEL_MESH> Take()
    {
        std::vector<MODEL_MESH> meshes;

        for( MODEL_MESH& mesh : m_meshes )
        {
            if( !mesh.indices.empty() )
                meshes.push_back( std::move( mesh ) );
        }

        m_meshes.clear();
        return meshes;
    }

private:
    std::vector<MODEL_MESH> m_meshes;
};

// Box of the meshes and the last checks every format shares.
bool finish( MODEL& aModel, std::string& aError )
{
    if( aModel.meshes.empty() )
    {
        aError = "the file holds no triangles";
        return false;
    }

    // The box starts inside out, so the first vertex sets both ends on each axis. It is written
    // into aModel as the loop goes, so after a failure it may be half made.
    for( int k = 0; k < 3; ++k )
    {
        aModel.box.lo[k] = std::numeric_limits<double>::max();
        aModel.box.hi[k] = -std::numeric_limits<double>::max();
    }

    for( const MODEL_MESH& mesh : aModel.meshes )
    {
        // Coordinates lie as x, y, z, x, y, z, so i % 3 is the axis: element 7 is the y of vertex
        // 2. Vertices that no triangle uses count towards the box as well.
        for( std::size_t i = 0; i < mesh.positions.size(); ++i )
        {
            const double v = mesh.positions[i];

            if( !std::isfinite( v ) )
            {
                aError = "a vertex lies at infinity or is not a number";
                return false;
            }

            aModel.box.lo[i % 3] = std::min( aModel.box.lo[i % 3], v );
            aModel.box.hi[i % 3] = std::max( aModel.box.hi[i % 3], v );
        }
    }

    return true;
}

// --- STEP -------------------------------------------------------------------------

std::mutex& stepMutex()
{
    // One mutex for loadStep and translateStep. It is not recursive, so neither may call the other
    // while holding it.
    static std::mutex mutex;
    return mutex;
}

// Sets up Open CASCADE's process-wide state once. Threads that come in meanwhile wait in call_once
// until the first has finished, so no STEP file is begun on a half-made set-up.
void initStep()
{
    static std::once_flag once;
    std::call_once( once,
                    []
                    {
                        // Registers the STEP controller and with it the parameters it reads, so it
                        // comes before a parameter is set.
                        STEPCAFControl_Controller::Init();
                        // lengths come in mm, whatever unit the file uses
                        Interface_Static::SetCVal( "xstep.cascade.unit", "MM" );
                        // the library reports through its results, never on the console
                        Message::DefaultMessenger()->RemovePrinters(
                                STANDARD_TYPE( Message_PrinterOStream ) );
                        XCAFApp_Application::GetApplication();
                    } );
}

// Stops the mesher once its time is up: a damaged shape can keep it busy for ever.
class MESH_DEADLINE : public Message_ProgressIndicator
{
public:
    // The time starts running at construction, not at the first poll, so the object is to be made
    // right before the work it limits. The steady clock does not jump when the system time is
    // changed.
    explicit MESH_DEADLINE( int aSeconds ) :
            m_end( std::chrono::steady_clock::now() + std::chrono::seconds( aSeconds ) )
    {
    }

    // Open CASCADE polls this during its work and breaks off when it returns true. The flag is
    // never cleared, so once the time is up each later poll says stop as well.
    Standard_Boolean UserBreak() override
    {
        if( std::chrono::steady_clock::now() >= m_end )
            m_expired = true;

        return m_expired;
    }

    void Show( const Message_ProgressScope&, const Standard_Boolean ) override {}

    // Reports what the polls found and does not look at the clock itself. Work that ended before a
    // poll saw the deadline pass therefore counts as finished in time.
    bool Expired() const { return m_expired; }

private:
    std::chrono::steady_clock::time_point m_end;
    std::atomic<bool>                     m_expired{ false };
};

// The name stored on a label, or an empty string if it has none. Names are kept as Unicode and
// come out as plain ASCII with '?' for each character outside it, so "Ø3 pin" becomes "?3 pin".
std::string labelName( const TDF_Label& aLabel )
{
    Handle( TDataStd_Name ) name;

    if( aLabel.IsNull() || !aLabel.FindAttribute( TDataStd_Name::GetID(), name ) )
        return std::string();

    TCollection_AsciiString text( name->Get(), '?' );
    return text.ToCString();
}

// Open CASCADE keeps linear values and reads the file's display (sRGB) ones into them.
std::array<float, 4> rgbaOf( const Quantity_ColorRGBA& aColour )
{
    Standard_Real r, g, b;
    // Only the three colour values go through the sRGB curve; alpha is a plain share and is passed
    // on as it is.
    aColour.GetRGB().Values( r, g, b, Quantity_TOC_sRGB );
    return { static_cast<float>( r ), static_cast<float>( g ), static_cast<float>( b ),
             aColour.Alpha() };
}

// Parses aPath and translates it into aDoc; the reader and its records end here.
bool translateStep( const std::string& aPath, Handle( TDocStd_Document ) & aDoc,
                    std::string& aError )
{
    // The lock is declared before the reader, so on the ways out after it is taken again the
    // reader is destroyed first, still under the mutex. In between it is released, which lets
    // several files be parsed at the same time.
    std::unique_lock<std::mutex> lock( stepMutex() );
    STEPCAFControl_Reader        reader;
    reader.SetColorMode( true );
    reader.SetNameMode( true );
    reader.SetLayerMode( false );
    lock.unlock();

    const IFSelect_ReturnStatus status = reader.ReadFile( aPath.c_str() );

    if( status != IFSelect_RetDone )
    {
        aError = status == IFSelect_RetVoid ? "no STEP data in the file" : "not a readable STEP file";
        return false;
    }

    // Open CASCADE's translation follows references to entities that failed
    // to read without checking them (a broken direction crashes it): such a
    // file is refused before it is translated.
    const Interface_CheckIterator checks = reader.ChangeReader().WS()->ModelCheckList( Standard_False );

    // Standard_True asks about failures only: a file that merely has warnings goes on to be
    // translated.
    if( !checks.IsEmpty( Standard_True ) )
    {
        const Handle( Interface_InterfaceModel ) model = reader.ChangeReader().WS()->Model();
        std::size_t broken = 0;
        std::string first;

        for( Interface_CheckIterator it = checks; it.More(); it.Next() )
        {
            const Handle( Interface_Check )& check = it.Value();

            if( !check->HasFailed() )
                continue;

            // Every failed check is counted, but only the first gives its text, and CFail counts
            // from 1. With three failed checks the message reads like "not a readable STEP file: 3
            // records are broken (the first: #12: ...)".
            if( broken++ == 0 && check->NbFails() > 0 )
            {
                const Handle( Standard_Transient ) entity = check->Entity();
                Handle( TCollection_HAsciiString ) label;

                if( !entity.IsNull() && !model.IsNull() )
                    label = model->StringLabel( entity );

                first = label.IsNull() ? std::string() : std::string( label->ToCString() ) + ": ";
                first += check->CFail( 1 );
            }
        }

        aError = "not a readable STEP file: " + std::to_string( broken )
                 + ( broken == 1 ? " record is broken" : " records are broken" );

        if( !first.empty() )
            aError += " (the first: " + first + ")";

        return false;
    }

    // Transfer is the step that uses the process-wide unit factors, so it runs under the mutex.
    // Every return from here on releases it through the destructor.
    lock.lock();

    if( !reader.Transfer( aDoc ) )
    {
        aError = "the STEP data could not be turned into shapes";
        return false;
    }

    return true;
}

// Translates the file into a document, gathers its top shapes in one compound, meshes that
// compound in one go and then walks the leaf parts to copy out triangles, exact shapes or both.
// The mesher stores its triangles in the faces, which the compound shares with the document, so
// the walk finds them through the document's labels.
bool loadStep( const std::string& aPath, const MODEL_LOAD_OPTIONS& aOptions, MODEL& aModel,
               std::string& aError )
{
    initStep();

    // Open CASCADE 7.6 keeps the unit factors of the file being translated in
    // one process-wide place: two files translated at once get each other's
    // scale. Parsing runs side by side (its scanner and data are per file);
    // setting up and translating go one file at a time in a process (worker
    // processes translate side by side).
    std::unique_lock<std::mutex> lock( stepMutex() );
    Handle( TDocStd_Document )   doc = new TDocStd_Document( "MDTV-XCAF" );
    XCAFApp_Application::GetApplication()->InitDocument( doc );
    // shapes in mm, whatever the file says (the reader and writer scale to it)
    XCAFDoc_DocumentTool::SetLengthUnit( doc, 0.001 );

    // Has to be released before the next call: translateStep locks the same mutex, and this thread
    // would wait for itself.
    lock.unlock();

    // The reader's parsed records go once the shapes are made: never both at once longer.
    if( !translateStep( aPath, doc, aError ) )
        return false;

    // Free shapes are those no assembly refers to. Starting from them reaches the parts of an
    // assembly through the assembly, so a part is not added a second time on its own.
    Handle( XCAFDoc_ShapeTool ) shapes = XCAFDoc_DocumentTool::ShapeTool( doc->Main() );
    TDF_LabelSequence roots;
    shapes->GetFreeShapes( roots );

    BRep_Builder    builder;
    TopoDS_Compound whole;
    builder.MakeCompound( whole );

    for( const TDF_Label& root : roots )
    {
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape( root );

        if( !shape.IsNull() )
            builder.Add( whole, shape );
    }

    Bnd_Box bounds;
    // With false the box comes from the geometry, as there are no triangles yet. It may be
    // somewhat larger than the shapes, which is good enough for choosing the deflection and for
    // noticing an empty file.
    BRepBndLib::Add( whole, bounds, false );

    if( bounds.IsVoid() )
    {
        aError = "the STEP file holds no shapes";
        return false;
    }

    // Meshes are made unless the caller keeps shapes and does not ask for meshes. Without kept
    // shapes they are made whatever aOptions.meshes says, or the model would come out empty.
    const bool keepShapes = aOptions.shapes == MODEL_SHAPES::KEEP;
    // a model needs one or the other
    const bool makeMeshes = !keepShapes || aOptions.meshes == MODEL_MESHES::KEEP;

    if( makeMeshes )
    {
        // The allowed distance between mesh and surface grows with the model. A box of 2 x 3 x 6
        // mm has a diagonal of 7 mm, and a relative deflection of 0.001 makes that 0.007 mm. A
        // tiny model of 0.05 mm would get 0.00005 mm and is raised to the floor of 0.0001 mm, so
        // the triangle count stays bounded.
        const double diagonal = std::sqrt( bounds.SquareExtent() );
        const double deflection = std::max( diagonal * aOptions.relativeDeflection, 1e-4 );
        IMeshTools_Parameters params;
        params.Deflection = deflection;
        params.Angle = aOptions.angularDeflection;
        // edges shorter than the deflection are not cut finer: small pins stay cheap
        params.MinSize = deflection;
        params.InParallel = false; // models are loaded side by side instead
        Handle( MESH_DEADLINE ) deadline = new MESH_DEADLINE( aOptions.meshSeconds );
        // The constructor does the meshing itself and returns when it is done or broken off, so
        // the results can be asked for right after it.
        BRepMesh_IncrementalMesh mesher( whole, params, deadline->Start() );

        // Asked before IsDone, so that running out of time gets its own message instead of the
        // general one below.
        if( deadline->Expired() )
        {
            aError = "meshing took longer than " + std::to_string( aOptions.meshSeconds )
                     + " s; given up (a damaged or far too detailed model)";
            return false;
        }

        if( !mesher.IsDone() )
        {
            aError = "the STEP shapes could not be meshed";
            return false;
        }
    }

    MESH_SINK               sink;
    std::vector<MODEL_PART> parts;
    // The colour for parts whose file gives none. The explorer hands it down the tree, and a
    // colour found on the way replaces it. It is given as sRGB, so rgbaOf returns the same 0.7
    // grey.
    XCAFPrs_Style           defaultStyle;
    defaultStyle.SetColorSurf( Quantity_ColorRGBA( Quantity_Color( 0.7, 0.7, 0.7, Quantity_TOC_sRGB ),
                                                   1.0f ) );

    // Only leaves are visited, each with its placement and style already combined from all
    // assemblies above it. A part used four times is visited four times, with the same RefLabel
    // but another Location.
    for( XCAFPrs_DocumentExplorer explorer( doc, roots, XCAFPrs_DocumentExplorerFlags_OnlyLeafNodes,
                                            defaultStyle );
         explorer.More(); explorer.Next() )
    {
        const XCAFPrs_DocumentNode& node = explorer.Current();
        // an instance's own name says which of several copies of a part it is
        std::string name = node.Label != node.RefLabel ? labelName( node.Label ) : std::string();

        if( name.empty() )
            name = labelName( node.RefLabel );

        if( keepShapes )
        {
            MODEL_PART part;
            // node.Location is the whole placement from the root down, so it is set as the shape's
            // location and not multiplied onto it. The copies of a part share one geometry and
            // differ only in this.
            part.shape = XCAFDoc_ShapeTool::GetShape( node.RefLabel ).Located( node.Location );
            part.name = name;

            if( node.Style.IsSetColorSurf() )
                part.colour = node.Style.GetColorSurfRGBA();

            parts.push_back( part );
        }

        if( !makeMeshes )
            continue;

        // Passing true makes the iterator look up colours face by face. A part with a black body
        // and silver faces thus ends up in two meshes of the same name.
        for( RWMesh_FaceIterator face( node.RefLabel, node.Location, true, node.Style ); face.More();
             face.Next() )
        {
            if( face.IsEmptyMesh() )
                continue;

            MODEL_MESH& mesh = sink.MeshFor( name, rgbaOf( face.FaceColor() ) );
            // Parts with the same name and colour share a mesh, and so do the faces of one part,
            // so each face's node numbers are shifted past the vertices already there. With 24
            // vertices present and NodeLower at 1, node 3 becomes vertex 24 + 3 - 1 = 26.
            const uint32_t first = static_cast<uint32_t>( mesh.positions.size() / 3 );

            for( Standard_Integer i = face.NodeLower(); i <= face.NodeUpper(); ++i )
            {
                const gp_Pnt p = face.NodeTransformed( i );
                const gp_Dir n = face.NormalTransformed( i );
                const double pp[3] = { p.X(), p.Y(), p.Z() };
                const double nn[3] = { n.X(), n.Y(), n.Z() };
                MESH_SINK::AddVertex( mesh, pp, nn );
            }

            for( Standard_Integer t = face.ElemLower(); t <= face.ElemUpper(); ++t )
            {
                Standard_Integer a, b, c;
                // The oriented form turns the corners round for a reversed face, so the winding
                // agrees with the outer side of the part and not with the bare surface below it.
                face.TriangleOriented( t ).Get( a, b, c );
                mesh.indices.push_back( first + static_cast<uint32_t>( a - face.NodeLower() ) );
                mesh.indices.push_back( first + static_cast<uint32_t>( b - face.NodeLower() ) );
                mesh.indices.push_back( first + static_cast<uint32_t>( c - face.NodeLower() ) );
            }
        }
    }

    if( makeMeshes )
    {
        aModel.meshes = sink.Take();

        if( !finish( aModel, aError ) )
            return false;
    }
    else
    {
        // no meshes to measure: the shapes' own extent, without tolerances
        Bnd_Box exact;
        // Slower than the box made above but tight, since here it is the model's final size and
        // not just a measure for the deflection. If it comes out void, the looser box is used.
        BRepBndLib::AddOptimal( whole, exact, false, false );

        if( exact.IsVoid() )
            exact = bounds;

        exact.Get( aModel.box.lo[0], aModel.box.lo[1], aModel.box.lo[2], aModel.box.hi[0],
                   aModel.box.hi[1], aModel.box.hi[2] );
    }

    if( !keepShapes )
        return true;

    // the meshes are copied out; the STEP writer needs the exact shapes only
    BRepTools::Clean( whole );
    // The parts are moved into an object that is const from here on, so the model's users can
    // share it without copying. Only what the parts refer to lives on; the document goes when this
    // function returns.
    aModel.shape = std::make_shared<const MODEL_SHAPE>( std::move( parts ) );
    return true;
}

// --- glTF -------------------------------------------------------------------------

using MAT4 = std::array<double, 16>; // row-major, column vectors

// The node's own transform as a row-major matrix. A full matrix wins; otherwise translation,
// rotation and scale are combined, and each one missing counts as no change.
MAT4 nodeMatrix( const tinygltf::Node& aNode )
{
    if( aNode.matrix.size() == 16 )
    {
        // In the file the translation is in elements 12, 13 and 14; after the swap of rows and
        // columns it is in m[3], m[7] and m[11], where the code below and Mesh expect it.
        MAT4 m{};

        // glTF stores column-major
        for( int r = 0; r < 4; ++r )
            for( int c = 0; c < 4; ++c )
                m[r * 4 + c] = aNode.matrix[c * 4 + r];

        return m;
    }

    double t[3] = { 0, 0, 0 }, q[4] = { 0, 0, 0, 1 }, s[3] = { 1, 1, 1 };

    if( aNode.translation.size() == 3 )
        std::copy( aNode.translation.begin(), aNode.translation.end(), t );

    if( aNode.rotation.size() == 4 )
        std::copy( aNode.rotation.begin(), aNode.rotation.end(), q );

    if( aNode.scale.size() == 3 )
        std::copy( aNode.scale.begin(), aNode.scale.end(), s );

    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // The rotation matrix of the quaternion, which is taken to have length one and is not
    // normalised. Example: a quarter turn about Z has z = w = 0.7071, which gives the rows 0 -1 0,
    // 1 0 0 and 0 0 1, so X turns to Y.
    const double r[9] = { 1 - 2 * ( y * y + z * z ), 2 * ( x * y - z * w ), 2 * ( x * z + y * w ),
                          2 * ( x * y + z * w ), 1 - 2 * ( x * x + z * z ), 2 * ( y * z - x * w ),
                          2 * ( x * z - y * w ), 2 * ( y * z + x * w ), 1 - 2 * ( x * x + y * y ) };
    MAT4 m{};

    for( int i = 0; i < 3; ++i )
    {
        // Scaling whole columns makes the scale act first, then the rotation, then the
        // translation, which is the order glTF lays down.
        for( int j = 0; j < 3; ++j )
            m[i * 4 + j] = r[i * 3 + j] * s[j];

        m[i * 4 + 3] = t[i];
    }

    m[15] = 1;
    return m;
}

// Where an accessor's elements are, after checking that they lie in their buffer.
struct ACCESSOR_VIEW
{
    // Points into the model's buffer and owns nothing, so it can be used only while the tinygltf
    // model lives. Elements may be interleaved with other data and need not be aligned; readers
    // step by stride and copy bytes out.
    const unsigned char* data = nullptr;
    std::size_t          stride = 0;
    std::size_t          count = 0;
};

// Follows accessor, buffer view and buffer, checking each index before it is used. The component
// size is the caller's word: readIndices and readVec3 have to match it to the accessor's
// componentType before they call, because only the element type is compared here.
bool viewOf( const tinygltf::Model& aModel, int aIndex, int aType, std::size_t aComponentSize,
             ACCESSOR_VIEW& aView, std::string& aError )
{
    if( aIndex < 0 || static_cast<std::size_t>( aIndex ) >= aModel.accessors.size() )
    {
        aError = "an accessor index is out of range";
        return false;
    }

    const tinygltf::Accessor& acc = aModel.accessors[aIndex];

    if( acc.sparse.isSparse )
    {
        aError = "sparse accessors are not supported";
        return false;
    }

    if( acc.type != aType )
    {
        aError = "an accessor has the wrong type";
        return false;
    }

    // glTF allows an accessor with no buffer view, whose elements all read as zero. Here it is
    // refused like a bad index, as there are no bytes to point at.
    if( acc.bufferView < 0 || static_cast<std::size_t>( acc.bufferView ) >= aModel.bufferViews.size() )
    {
        aError = "an accessor has no buffer view";
        return false;
    }

    const tinygltf::BufferView& view = aModel.bufferViews[acc.bufferView];

    if( view.buffer < 0 || static_cast<std::size_t>( view.buffer ) >= aModel.buffers.size() )
    {
        aError = "a buffer view has no buffer";
        return false;
    }

    const tinygltf::Buffer& buffer = aModel.buffers[view.buffer];
    const std::size_t       elem = aComponentSize * static_cast<std::size_t>( tinygltf::GetNumComponentsInType( aType ) );
    // A stride of 0 stands for tightly packed elements, so the element's own size is used. That
    // also keeps the division below from dividing by zero.
    const std::size_t       stride = view.byteStride ? view.byteStride : elem;
    const std::size_t       start = view.byteOffset + acc.byteOffset;

    // The last element needs only its own bytes, not a full stride. With length 120, offset 12,
    // stride 24 and elements of 12 bytes, five fit: 108 / 24 = 4 allows count - 1 = 4, and 12 + 96
    // + 12 = 120. A sixth fails. The division comes first because it bounds count - 1, so the
    // product in the last test cannot overflow.
    if( view.byteOffset + view.byteLength > buffer.data.size() || acc.byteOffset > view.byteLength
        || ( acc.count > 0
             && ( acc.count - 1 > ( view.byteLength - acc.byteOffset ) / stride
                  || acc.byteOffset + ( acc.count - 1 ) * stride + elem > view.byteLength ) ) )
    {
        aError = "an accessor reaches past the end of its buffer";
        return false;
    }

    aView.data = buffer.data.data() + start;
    aView.stride = stride;
    aView.count = acc.count;
    return true;
}

// Widens indices of one, two or four bytes to uint32_t. Whether they stay within the vertices is
// not known here; Mesh checks that once it has the positions.
bool readIndices( const tinygltf::Model& aModel, int aIndex, std::vector<uint32_t>& aOut,
                  std::string& aError )
{
    // viewOf makes the same range check, but the component type is read from the accessor before
    // that call.
    if( aIndex < 0 || static_cast<std::size_t>( aIndex ) >= aModel.accessors.size() )
    {
        aError = "an index accessor is out of range";
        return false;
    }

    const int   type = aModel.accessors[aIndex].componentType;
    std::size_t size = type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? 1
                       : type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2
                       : type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT   ? 4
                                                                        : 0;

    if( size == 0 )
    {
        aError = "indices are not unsigned integers";
        return false;
    }

    ACCESSOR_VIEW view;

    if( !viewOf( aModel, aIndex, TINYGLTF_TYPE_SCALAR, size, view, aError ) )
        return false;

    aOut.resize( view.count );

    for( std::size_t i = 0; i < view.count; ++i )
    {
        const unsigned char* p = view.data + i * view.stride;

        if( size == 1 )
            aOut[i] = *p;
        else if( size == 2 )
        {
            uint16_t v;
            std::memcpy( &v, p, 2 );
            aOut[i] = v;
        }
        else
            std::memcpy( &aOut[i], p, 4 );
    }

    return true;
}

bool readVec3( const tinygltf::Model& aModel, int aIndex, std::vector<float>& aOut, std::string& aError )
{
    // An index out of range is let through on purpose: viewOf refuses it with its own message, and
    // only an existing accessor can have the wrong component type.
    if( aIndex >= 0 && static_cast<std::size_t>( aIndex ) < aModel.accessors.size()
        && aModel.accessors[aIndex].componentType != TINYGLTF_COMPONENT_TYPE_FLOAT )
    {
        aError = "positions or normals are not floats";
        return false;
    }

    ACCESSOR_VIEW view;

    if( !viewOf( aModel, aIndex, TINYGLTF_TYPE_VEC3, 4, view, aError ) )
        return false;

    aOut.resize( view.count * 3 );

    // Each element is 12 bytes, three floats in a row. They are copied bytewise because the data
    // in the buffer may start at any address.
    for( std::size_t i = 0; i < view.count; ++i )
        std::memcpy( &aOut[i * 3], view.data + i * view.stride, 12 );

    return true;
}

// Node walks down the hierarchy and Mesh turns what it meets into triangles in the sink. The first
// failure fills error and every level returns false; onPath is then left as it was, so the reader
// is not to be used again. Before the first call onPath needs one false entry for each node of the
// model.
struct GLTF_READER
{
    const tinygltf::Model& model;
    MESH_SINK              sink;
    std::string            error;
    std::vector<bool>      onPath; // nodes on the current path: a cycle is an error, not a hang

    // glTF metres and +Y up to mm and +Z up
    static constexpr double UNIT = 1000.0;

    bool Node( int aIndex, const MAT4& aParent, int aDepth = 0 )
    {
        // deep enough for any model; deeper would only exhaust the stack
        if( aDepth > 1000 )
        {
            error = "nodes are nested more than 1000 deep";
            return false;
        }

        if( aIndex < 0 || static_cast<std::size_t>( aIndex ) >= model.nodes.size() )
        {
            error = "a node index is out of range";
            return false;
        }

        // Checked after the range test, because aIndex picks the element. Only a node that is its
        // own ancestor is refused; one reached through two different parents is simply drawn
        // twice.
        if( onPath[aIndex] )
        {
            error = "the node hierarchy has a cycle";
            return false;
        }

        const tinygltf::Node& node = model.nodes[aIndex];
        // The parent's matrix stands on the left, so the node's own transform acts first and those
        // of its ancestors after it.
        const MAT4            m = Multiply( aParent, nodeMatrix( node ) );
        onPath[aIndex] = true;

        if( node.mesh >= 0 && !Mesh( node, m ) )
            return false;

        for( int child : node.children )
        {
            if( !Node( child, m, aDepth + 1 ) )
                return false;
        }

        // Cleared on the way back up, or a second branch that uses the same node would be taken
        // for a cycle.
        onPath[aIndex] = false;
        return true;
    }

    // Converts each primitive of the node's mesh in the same steps: read and check the data, build
    // triangles, bring the vertices into place, and append to the sink. Node has made sure that
    // aNode.mesh is not negative.
    bool Mesh( const tinygltf::Node& aNode, const MAT4& aM )
    {
        if( static_cast<std::size_t>( aNode.mesh ) >= model.meshes.size() )
        {
            error = "a mesh index is out of range";
            return false;
        }

        const tinygltf::Mesh& gmesh = model.meshes[aNode.mesh];
        const std::string     name = !aNode.name.empty() ? aNode.name : gmesh.name;

        // normals go with the inverse transpose; a mirroring matrix turns the winding
        const double a = aM[0], b = aM[1], c = aM[2], d = aM[4], e = aM[5], f = aM[6], g = aM[8],
                     h = aM[9], k = aM[10];
        // The cofactor matrix is the inverse transpose times the determinant. It needs no
        // division, so a flattening matrix does no harm, and the wrong length does not matter
        // because AddVertex normalises. With scale 2, 1, 1 its diagonal is 1, 2, 2, and the normal
        // 1, 1, 0 becomes 1, 2, 0, still square to the stretched surface.
        const double cof[9] = { e * k - f * h, f * g - d * k, d * h - e * g,
                                c * h - b * k, a * k - c * g, b * g - a * h,
                                b * f - c * e, c * d - a * f, a * e - b * d };
        const double det = a * cof[0] + b * cof[1] + c * cof[2];
        const bool   mirrored = det < 0;

        for( const tinygltf::Primitive& prim : gmesh.primitives )
        {
            const int mode = prim.mode < 0 ? TINYGLTF_MODE_TRIANGLES : prim.mode;

            if( mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP
                && mode != TINYGLTF_MODE_TRIANGLE_FAN )
                continue; // points and lines have no surface

            auto pos = prim.attributes.find( "POSITION" );

            if( pos == prim.attributes.end() )
                continue;

            std::vector<float> positions, normals;

            if( !readVec3( model, pos->second, positions, error ) )
                return false;

            auto nor = prim.attributes.find( "NORMAL" );

            if( nor != prim.attributes.end() && !readVec3( model, nor->second, normals, error ) )
                return false;

            // Normals count only if there is one for each vertex. Otherwise they are dropped, and
            // an empty vector makes the code below compute them from the faces.
            if( normals.size() != positions.size() )
                normals.clear();

            const std::size_t     nv = positions.size() / 3;
            std::vector<uint32_t> order;

            if( prim.indices >= 0 )
            {
                if( !readIndices( model, prim.indices, order, error ) )
                    return false;
            }
            else
            {
                order.resize( nv );

                for( std::size_t i = 0; i < nv; ++i )
                    order[i] = static_cast<uint32_t>( i );
            }

            // All indices are checked before any is used, since the triangles below look up world
            // and worldNormals with them directly.
            for( uint32_t index : order )
            {
                if( index >= nv )
                {
                    error = "an index points past the vertices";
                    return false;
                }
            }

            std::vector<std::array<uint32_t, 3>> tris;

            if( mode == TINYGLTF_MODE_TRIANGLES )
            {
                // Indices left over at the end are ignored: seven make two triangles. The test
                // adds to i and does not subtract from the size, which would wrap round for fewer
                // than two indices.
                for( std::size_t i = 0; i + 2 < order.size(); i += 3 )
                    tris.push_back( { order[i], order[i + 1], order[i + 2] } );
            }
            else if( mode == TINYGLTF_MODE_TRIANGLE_STRIP )
            {
                // In a strip each new index makes a triangle with the two before it, and every
                // second one would face the other way. Swapping its first two corners puts that
                // right: indices 0 1 2 3 give 0 1 2 and 2 1 3.
                for( std::size_t i = 0; i + 2 < order.size(); ++i )
                {
                    if( i % 2 == 0 )
                        tris.push_back( { order[i], order[i + 1], order[i + 2] } );
                    else
                        tris.push_back( { order[i + 1], order[i], order[i + 2] } );
                }
            }
            else
            {
                // All triangles of a fan share the first index: 0 1 2 3 gives 0 1 2 and 0 2 3.
                for( std::size_t i = 1; i + 1 < order.size(); ++i )
                    tris.push_back( { order[0], order[i], order[i + 1] } );
            }

            std::array<float, 4> rgba = { 1.0f, 1.0f, 1.0f, 1.0f }; // glTF's default material

            // A primitive without a material, or with an index past the list, keeps the white set
            // above and is not an error. Only the base colour factor is used.
            if( prim.material >= 0 && static_cast<std::size_t>( prim.material ) < model.materials.size() )
            {
                const std::vector<double>& factor =
                        model.materials[prim.material].pbrMetallicRoughness.baseColorFactor;

                // glTF's factors are linear; the scene's colours are display (sRGB) values
                if( factor.size() == 4 )
                {
                    for( int i = 0; i < 3; ++i )
                        rgba[i] = Quantity_Color::Convert_LinearRGB_To_sRGB( static_cast<float>( factor[i] ) );

                    rgba[3] = static_cast<float>( factor[3] );
                }
            }

            // world positions in mm, +Z up
            std::vector<double> world( nv * 3 ), worldNormals( nv * 3, 0.0 );

            for( std::size_t v = 0; v < nv; ++v )
            {
                const double* p = nullptr;
                double        pd[3] = { positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2] };
                p = pd;
                double q[3];

                for( int r = 0; r < 3; ++r )
                    q[r] = aM[r * 4] * p[0] + aM[r * 4 + 1] * p[1] + aM[r * 4 + 2] * p[2] + aM[r * 4 + 3];

                // Turns x, y, z into x, -z, y and metres into mm: the point 0.01, 0.02, 0.03
                // becomes 10, -30, 20. This is a pure rotation with a scale, so it does not change
                // the winding.
                world[v * 3] = q[0] * UNIT;
                world[v * 3 + 1] = -q[2] * UNIT;
                world[v * 3 + 2] = q[1] * UNIT;

                if( !normals.empty() )
                {
                    const float*  n = &normals[v * 3];
                    double        m[3];

                    for( int r = 0; r < 3; ++r )
                        m[r] = cof[r * 3] * n[0] + cof[r * 3 + 1] * n[1] + cof[r * 3 + 2] * n[2];

                    // The cofactors carry the sign of the determinant, so under a mirroring matrix
                    // the normals come out reversed and are turned back.
                    if( det < 0 )
                        for( double& x : m )
                            x = -x;

                    // The same axis change as for the positions, without the unit, because length
                    // does not matter here.
                    worldNormals[v * 3] = m[0];
                    worldNormals[v * 3 + 1] = -m[2];
                    worldNormals[v * 3 + 2] = m[1];
                }
            }

            // Has to come before normals are computed from the faces, as those follow the winding
            // and would point inwards on a mirrored part.
            if( mirrored )
                for( auto& t : tris )
                    std::swap( t[1], t[2] );

            if( normals.empty() )
            {
                // area-weighted normals of the faces around each vertex
                for( const auto& t : tris )
                {
                    const double* p0 = &world[t[0] * 3];
                    const double* p1 = &world[t[1] * 3];
                    const double* p2 = &world[t[2] * 3];
                    const double  u[3] = { p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2] };
                    const double  w[3] = { p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2] };
                    // The cross product is twice as long as the triangle's area, so adding it
                    // without normalising gives large faces more weight. AddVertex brings the sum
                    // to length one.
                    const double  n[3] = { u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                           u[0] * w[1] - u[1] * w[0] };

                    for( uint32_t corner : t )
                        for( int r = 0; r < 3; ++r )
                            worldNormals[corner * 3 + r] += n[r];
                }
            }

            MODEL_MESH&    mesh = sink.MeshFor( name, rgba );
            const uint32_t first = static_cast<uint32_t>( mesh.positions.size() / 3 );

            for( std::size_t v = 0; v < nv; ++v )
                MESH_SINK::AddVertex( mesh, &world[v * 3], &worldNormals[v * 3] );

            for( const auto& t : tris )
            {
                // Strips often repeat an index to join separate pieces, which gives triangles
                // without area. They are dropped only here, after the strip loop, because leaving
                // them out earlier would upset its even and odd count.
                if( t[0] == t[1] || t[1] == t[2] || t[0] == t[2] )
                    continue;

                for( uint32_t corner : t )
                    mesh.indices.push_back( first + corner );
            }
        }

        return true;
    }
};

bool loadGltf( const std::string& aPath, MODEL& aModel, std::string& aError )
{
    std::ifstream in( aPath, std::ios::binary );
    char          magic[4] = { 0, 0, 0, 0 };
    in.read( magic, 4 );
    // The content decides, not the file name: a binary file named .gltf is read as binary. A file
    // shorter than four bytes counts as text and is left to the parser to refuse.
    const bool binary = in.gcount() == 4 && std::memcmp( magic, "glTF", 4 ) == 0;
    in.close();

    tinygltf::TinyGLTF loader;
    tinygltf::Model    model;
    std::string        err, warn;

    // buffers and images come from regular files only: a device or a pipe
    // named by a model (/dev/stdin, a FIFO) would never end
    // (tinygltf's own test opens the file, and opening a FIFO waits for a writer)
    tinygltf::FsCallbacks files;
    // Answers from the file's attributes alone and opens nothing. It says yes even for a pipe or a
    // directory; ReadWholeFile then refuses these with a message that names the file.
    files.FileExists = []( const std::string& aFile, void* ) -> bool
    {
        struct stat st;
        return ::stat( aFile.c_str(), &st ) == 0; // what it is, ReadWholeFile says
    };
    files.ExpandFilePath = &tinygltf::ExpandFilePath;
    files.ReadWholeFile = []( std::vector<unsigned char>* aOut, std::string* aErr, const std::string& aFile,
                              void* aData ) -> bool
    {
        struct stat st;

        if( ::stat( aFile.c_str(), &st ) != 0 || !S_ISREG( st.st_mode ) )
        {
            if( aErr )
                *aErr += "'" + aFile + "' is not a regular file\n";

            return false;
        }

        return tinygltf::ReadWholeFile( aOut, aErr, aFile, aData );
    };
    files.WriteWholeFile = []( std::string* aErr, const std::string&, const std::vector<unsigned char>&,
                               void* ) -> bool
    {
        if( aErr )
            *aErr += "a model reader writes no files\n";

        return false;
    };
    files.user_data = nullptr;
    loader.SetFsCallbacks( files );

    // textures are not used: images are neither decoded nor required
    loader.SetImageLoader( []( tinygltf::Image*, const int, std::string*, std::string*, int, int,
                               const unsigned char*, int, void* ) { return true; },
                           nullptr );

    const bool ok = binary ? loader.LoadBinaryFromFile( &model, &err, &warn, aPath )
                           : loader.LoadASCIIFromFile( &model, &err, &warn, aPath );

    if( !ok )
    {
        while( !err.empty() && ( err.back() == '\n' || err.back() == ' ' ) )
            err.pop_back();

        aError = err.empty() ? "not a readable glTF file" : "not a readable glTF file: " + err;
        return false;
    }

    // The reader keeps a reference to model, and the sink starts empty. onPath is sized to the
    // nodes here, which Node relies on.
    GLTF_READER reader{ model, {}, {}, std::vector<bool>( model.nodes.size(), false ) };
    const MAT4  identity{ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    std::vector<int> roots;

    if( !model.scenes.empty() )
    {
        // The file's default scene if it names one that exists, otherwise the first. Other scenes
        // are not read.
        const int scene = model.defaultScene >= 0
                                          && static_cast<std::size_t>( model.defaultScene ) < model.scenes.size()
                                  ? model.defaultScene
                                  : 0;
        roots = model.scenes[scene].nodes;
    }
    else
    {
        // Without scenes the walk starts at the nodes that are nobody's child. If node 0 has child
        // 1 and node 2 stands alone, the roots are 0 and 2; starting at 1 as well would draw it
        // twice and without its parent's placement.
        std::vector<bool> child( model.nodes.size(), false );

        for( const tinygltf::Node& node : model.nodes )
            for( int c : node.children )
                if( c >= 0 && static_cast<std::size_t>( c ) < child.size() )
                    child[c] = true;

        for( std::size_t i = 0; i < model.nodes.size(); ++i )
            if( !child[i] )
                roots.push_back( static_cast<int>( i ) );
    }

    for( int root : roots )
    {
        if( !reader.Node( root, identity ) )
        {
            aError = reader.error;
            return false;
        }
    }

    aModel.meshes = reader.sink.Take();
    return finish( aModel, aError );
}

// --- VRML (Coin3D) --------------------------------------------------------------

// Coin is one process-wide state: one file at a time.
std::mutex& coinMutex()
{
    static std::mutex mutex;
    return mutex;
}

// What one VRML read collects. The triangle callback gets a pointer to the whole struct, the error
// handler only one to messages, so the two are cast back to different types.
struct COIN_READ
{
    MESH_SINK   sink;
    std::string messages;
};

// Keeps the first message (the innermost cause) on one line: "Couldn't read
// value for field "size" of VRMLBox (line 2)".
void onCoinError( const SoError* aError, void* aData )
{
    auto& messages = *static_cast<std::string*>( aData );

    if( !messages.empty() )
        return;

    std::string       text = aError->getDebugString().getString();
    const std::string head = "Coin read error: ";

    if( text.compare( 0, head.size(), head ) == 0 )
        text.erase( 0, head.size() );

    const std::size_t where = text.find( "\n\tOccurred at line" );

    if( where != std::string::npos )
    {
        long line = std::strtol( text.c_str() + where + 18, nullptr, 10 );
        text = text.substr( 0, where ) + " (line " + std::to_string( line ) + ")";
    }

    std::replace( text.begin(), text.end(), '\n', ' ' );
    std::replace( text.begin(), text.end(), '\t', ' ' );
    messages = text;
}

// Coin calls this for each triangle of each shape, having already split boxes, cylinders and face
// sets into triangles. Each call adds three vertices of its own, so neighbouring triangles share
// none. Coordinates get the transforms above the shape but no change of unit or axes.
void onCoinTriangle( void* aData, SoCallbackAction* aAction, const SoPrimitiveVertex* aV1,
                     const SoPrimitiveVertex* aV2, const SoPrimitiveVertex* aV3 )
{
    auto&           read = *static_cast<COIN_READ*>( aData );
    const SbMatrix& model = aAction->getModelMatrix();
    const SbMatrix  normalMatrix = model.inverse().transpose();

    // the nearest named node above the shape names its mesh
    std::string   name;
    const SoPath* path = aAction->getCurPath();

    // Walks from the shape up to the root and stops at the first node with a name. If none has one
    // the name stays empty, and such triangles are grouped by colour alone.
    for( int i = path->getLength(); i-- > 0 && name.empty(); )
        name = path->getNode( i )->getName().getString();

    SbColor ambient, diffuse, specular, emission;
    float   shininess = 0, transparency = 0;
    // The first corner's material colours the whole triangle, even where the corners differ. Coin
    // gives transparency and the mesh wants opacity, so 0.25 becomes an alpha of 0.75.
    aAction->getMaterial( ambient, diffuse, specular, emission, shininess, transparency,
                          aV1->getMaterialIndex() );
    MODEL_MESH& mesh = read.sink.MeshFor( name, { diffuse[0], diffuse[1], diffuse[2], 1.0f - transparency } );

    const SoPrimitiveVertex* corners[3] = { aV1, aV2, aV3 };
    uint32_t                 index[3];

    for( int i = 0; i < 3; ++i )
    {
        SbVec3f p, n;
        model.multVecMatrix( corners[i]->getPoint(), p );
        // Transforms a direction, so the translation is left out. The length may change, and
        // AddVertex evens that out.
        normalMatrix.multDirMatrix( corners[i]->getNormal(), n );
        const double pp[3] = { p[0], p[1], p[2] };
        const double nn[3] = { n[0], n[1], n[2] };
        index[i] = MESH_SINK::AddVertex( mesh, pp, nn );
    }

    mesh.indices.insert( mesh.indices.end(), index, index + 3 );
}

// Inlines of the file being read come from regular files only (a FIFO or a
// device would block the reader), at most a few levels deep (a file that
// inlines itself would never end). Coin calls this while reading, under the mutex.
struct INLINE_STATE
{
    std::string dir;   // of the model file
    int         depth = 0;
    int         loads = 0; // a file that inlines itself twice would grow without end in breadth
};

INLINE_STATE& inlineState()
{
    // Kept in one static object because the callback is registered with Coin only once, for the
    // whole process. loadVrml sets it anew for each file while it holds the Coin mutex.
    static INLINE_STATE state;
    return state;
}

// Coin fetches an inline's file only when asked for it.
void fetchInlines( SoNode* aRoot )
{
    // ALL finds every inline and not just the first, and searching all also goes into children
    // that are not being traversed, such as the hidden ones of a switch.
    SoSearchAction search;
    search.setType( SoVRMLInline::getClassTypeId() );
    search.setInterest( SoSearchAction::ALL );
    search.setSearchingAll( TRUE );
    search.apply( aRoot );

    // The list belongs to the search action, which therefore has to outlive this loop.
    const SoPathList& paths = search.getPaths();

    for( int i = 0; i < paths.getLength(); ++i )
    {
        auto* node = static_cast<SoVRMLInline*>( paths[i]->getTail() );

        // An inline that already has its content is left alone. For the others Coin calls
        // fetchInline, which reads the file and calls this function again for the inlines in it.
        if( !node->getChildData() )
            node->requestURLData();
    }
}

// Reads an inline's file and hangs its scene below the node. Only the first url is tried. When the
// file is missing, refused or unreadable the node just stays empty, and the rest of the model is
// still read.
void fetchInline( const SbString&, void*, SoVRMLInline* aNode )
{
    // the url passed in is not always filled; the node's own field is
    if( aNode->url.getNum() < 1 || aNode->url[0].getLength() == 0 )
        return;

    INLINE_STATE& state = inlineState();
    fs::path      file( aNode->url[0].getString() );

    // Relative names are taken from the folder of the model file, also for an inline found inside
    // another inlined file.
    if( file.is_relative() )
        file = fs::path( state.dir ) / file;

    struct stat st;

    // Depth bounds nesting and loads bounds the total. A file that inlines itself twice would, at
    // eight levels, ask for up to 2 + 4 + ... + 256 = 510 reads; the count stops that at 64. The
    // file type is tested before the file is opened, since opening a pipe could block.
    if( aNode->getChildData() || state.depth >= 8 || state.loads >= 64 || ::stat( file.c_str(), &st ) != 0
        || !S_ISREG( st.st_mode ) )
        return;

    // Counted before opening, so files that fail to open use up the allowance too.
    ++state.loads;

    SoInput input;

    if( !input.openFile( file.c_str() ) )
        return;

    // Coin fetches inlines while it reads, so the depth counts from here
    ++state.depth;
    SoSeparator* root = SoDB::readAll( &input );

    if( root )
    {
        // A scene fresh from Coin has a reference count of zero, and the search in fetchInlines
        // would delete it when letting go of its paths. The reference held here prevents that
        // until the node has taken the scene; unrefNoDelete then gives it up without deleting.
        root->ref();
        fetchInlines( root );
        aNode->setChildData( root );
        root->unrefNoDelete();
    }

    --state.depth;
}

// Textures are not used: never fetched (a FIFO named as one would block).
SbBool noTextures( const SbString&, void*, SoVRMLImageTexture* )
{
    return FALSE;
}

// A quoted name in the file (a url, a texture's file name, ...) that is a FIFO,
// a device or a socket: Coin opens what such fields name to see whether they
// exist, and opening a FIFO waits for a writer. The file is refused instead.
std::optional<std::string> namesSpecialFile( const std::string& aPath )
{
    std::ifstream in( aPath, std::ios::binary );
    // The extra parentheses round the first iterator keep the compiler from taking this line for a
    // function declaration.
    std::string   text( ( std::istreambuf_iterator<char>( in ) ), std::istreambuf_iterator<char>() );
    const fs::path dir = fs::path( aPath ).parent_path();

    for( std::size_t at = text.find( '"' ); at != std::string::npos; )
    {
        const std::size_t end = text.find( '"', at + 1 );

        if( end == std::string::npos )
            break;

        const std::string name = text.substr( at + 1, end - at - 1 );
        // Moves on to the next opening quote before the name is looked at, so the continue below
        // cannot bring the same name round again.
        at = text.find( '"', end + 1 );

        if( name.empty() || name.size() > 4096 )
            continue;

        // A name is tried both from the working directory and from the model's folder, as Coin may
        // look in either. For an absolute name the two are the same path. Names that do not exist,
        // and folders, are passed over.
        for( const fs::path& candidate : { fs::path( name ), dir / name } )
        {
            struct stat st;

            if( ::stat( candidate.c_str(), &st ) == 0 && !S_ISREG( st.st_mode ) && !S_ISDIR( st.st_mode ) )
                return name;
        }
    }

    return std::nullopt;
}

// The check for special files does not touch Coin and runs before the mutex is taken. All the
// rest, from setting up Coin to restoring its handlers, runs under it.
bool loadVrml( const std::string& aPath, MODEL& aModel, std::string& aError )
{
    if( std::optional<std::string> special = namesSpecialFile( aPath ) )
    {
        aError = "it names '" + *special + "', which is no regular file (a device or a pipe)";
        return false;
    }

    std::lock_guard<std::mutex> lock( coinMutex() );
    static std::once_flag       once;
    std::call_once( once,
                    []
                    {
                        SoDB::init();
                        SoVRMLInline::setReadAsSoFile( FALSE );
                        SoVRMLInline::setFetchURLCallBack( fetchInline, nullptr );
                        SoVRMLImageTexture::setDelayFetchURL( TRUE );
                        SoVRMLImageTexture::setPrequalifyFileCallBack( noTextures, nullptr );
                    } );
    // Set before reading starts, because fetchInline can be called from within the read. The
    // counters start again from zero for each file.
    inlineState().dir = fs::path( aPath ).parent_path().string();
    inlineState().depth = 0;
    inlineState().loads = 0;

    COIN_READ read;
    // The handlers installed below point at a local variable, so the old ones are remembered here
    // and put back before this function returns; a later Coin message would otherwise write to
    // memory that is gone.
    SoErrorCB* const oldRead = SoReadError::getHandlerCallback();
    void* const      oldReadData = SoReadError::getHandlerData();
    SoErrorCB* const oldDebug = SoDebugError::getHandlerCallback();
    void* const      oldDebugData = SoDebugError::getHandlerData();
    SoReadError::setHandlerCallback( onCoinError, &read.messages );
    SoDebugError::setHandlerCallback( onCoinError, &read.messages );

    const std::string dir = fs::path( aPath ).parent_path().string();
    // Lets Coin find names relative to the model file. A file given without a folder has an empty
    // parent path, which stands for the current one. The same expression takes the folder off the
    // list again afterwards.
    SoInput::addDirectoryFirst( dir.empty() ? "." : dir.c_str() );

    bool         ok = false;
    SoInput      input;
    SoSeparator* root = nullptr;

    if( !input.openFile( aPath.c_str() ) )
        aError = "Coin3D cannot open the file";
    else if( !( root = SoDB::readAll( &input ) ) )
        aError = "not a readable VRML file";
    else
    {
        // Actions take and release references of their own, so without this one the scene would be
        // deleted after the first of them. The unref below frees it once the triangles are copied
        // out.
        root->ref();
        fetchInlines( root );
        SoCallbackAction action;
        action.addTriangleCallback( SoShape::getClassTypeId(), onCoinTriangle, &read );
        action.apply( root );
        root->unref();
        ok = true;
    }

    input.closeFile();
    SoInput::removeDirectory( dir.empty() ? "." : dir.c_str() );
    SoReadError::setHandlerCallback( oldRead, oldReadData );
    SoDebugError::setHandlerCallback( oldDebug, oldDebugData );

    // Messages are used only when the read failed. What Coin reported about a file it could still
    // read is dropped.
    if( !ok )
    {
        if( !read.messages.empty() )
            aError += ": " + read.messages;

        return false;
    }

    aModel.meshes = read.sink.Take();
    return finish( aModel, aError );
}
} // namespace

// Keeps the parts and also one compound of all that have a shape. The compound refers to the same
// geometry and copies none. The loop runs over m_parts because aParts has been moved from by then.
MODEL_SHAPE::MODEL_SHAPE( std::vector<MODEL_PART> aParts ) : m_parts( std::move( aParts ) )
{
    BRep_Builder    builder;
    TopoDS_Compound whole;
    builder.MakeCompound( whole );

    for( const MODEL_PART& part : m_parts )
    {
        if( !part.shape.IsNull() )
            builder.Add( whole, part.shape );
    }

    m_shape = whole;
}

// Says why a path cannot be read as a model, or returns an empty string if nothing speaks against
// it. The type is checked before the file is opened, because opening a pipe would wait for a
// writer.
std::string ModelFileFault( const std::string& aPath )
{
    struct stat st;

    if( ::stat( aPath.c_str(), &st ) != 0 )
        return std::strerror( errno );

    if( !S_ISREG( st.st_mode ) )
        return "not a regular file";

    {
        // Opens the file only to learn whether that is permitted; the block closes it again at
        // once.
        std::ifstream probe( aPath, std::ios::binary );

        if( !probe )
            return std::string( "cannot be opened: " ) + std::strerror( errno );
    }

    if( !ModelFormatOf( aPath ) )
        return "not a model file (the name must end in .step, .stp, .wrl, .glb or .gltf)";

    return std::string();
}

// Reads one file in this process. On success model is set; on failure it is null and error says
// why. The reader's exceptions of the kinds caught below become error texts too.
MODEL_LOAD LoadModel( const std::string& aPath, const MODEL_LOAD_OPTIONS& aOptions )
{
    MODEL_LOAD result;
    result.file = aPath;
    result.error = ModelFileFault( aPath );

    if( !result.error.empty() )
        return result;

    const std::optional<MODEL_FORMAT> format = ModelFormatOf( aPath );
    auto model = std::make_shared<MODEL>();
    model->file = aPath;
    // Format holds a value here: ModelFileFault has already turned away a name without a known
    // ending.
    model->format = *format;
    bool ok = false;

    try
    {
        switch( *format )
        {
        case MODEL_FORMAT::STEP: ok = loadStep( aPath, aOptions, *model, result.error ); break;
        case MODEL_FORMAT::GLTF: ok = loadGltf( aPath, *model, result.error ); break;
        case MODEL_FORMAT::VRML: ok = loadVrml( aPath, *model, result.error ); break;
        }
    }
    catch( const Standard_Failure& failure )
    {
        // Open CASCADE's failures have their own handler, and their text can be null, in which
        // case the library's name stands in for it.
        result.error = std::string( "reader failure: " )
                       + ( failure.GetMessageString() ? failure.GetMessageString() : "Open CASCADE" );
        ok = false;
    }
    catch( const std::bad_alloc& )
    {
        // bad_alloc is also a std::exception, so its handler has to stand before the general one
        // below.
        result.error = "out of memory while reading";
        ok = false;
    }
    catch( const std::exception& e )
    {
        result.error = std::string( "reader failure: " ) + e.what();
        ok = false;
    }

    // The model is handed over only when complete; a half-filled one from a failed read ends with
    // this function.
    if( ok )
        result.model = std::move( model );

    return result;
}

// --- the cache ------------------------------------------------------------------

struct MODEL_CACHE::ENTRY
{
    // One file's slot, shared by all the names it is asked for under. result is written once,
    // inside once, and not changed afterwards, so those who waited on once or saw done set can
    // read it without a lock.
    std::once_flag once;
    MODEL_LOAD     result;
    bool           done = false; // under the cache's mutex
};

// Finds the slot for a path or makes one, without reading the model. m_byName holds every name
// asked for, m_files each file once under its first name and in the order first met.
std::shared_ptr<MODEL_CACHE::ENTRY> MODEL_CACHE::entryFor( const std::string& aPath )
{
    std::lock_guard<std::mutex> lock( m_mutex );
    auto                        it = m_byName.find( aPath );

    if( it != m_byName.end() )
        return it->second;

    // a new name may still be a file met under another name
    for( const auto& [name, entry] : m_files )
    {
        if( SameFile( name, aPath ) )
        {
            // Remembers the other name too, so the next look-up finds it directly and does not
            // compare it with every file again.
            m_byName.emplace( aPath, entry );
            return entry;
        }
    }

    auto entry = std::make_shared<ENTRY>();
    m_byName.emplace( aPath, entry );
    m_files.emplace_back( aPath, entry );
    return entry;
}

MODEL_CACHE::MODEL_CACHE( MODEL_LOAD_OPTIONS aOptions ) : m_options( std::move( aOptions ) )
{
}

MODEL_CACHE::~MODEL_CACHE()
{
    stopWorkers();
}

// Reads the file here or, if a worker program is set, in a worker process. A worker is taken off
// the idle list while it reads, so two calls never use the same one. There are as many workers as
// there were reads at one time.
MODEL_LOAD MODEL_CACHE::read( const std::string& aPath )
{
    if( m_options.worker.empty() )
        return LoadModel( aPath, m_options );

    // A file that is no model is said so here, without a process for it.
    if( std::string fault = ModelFileFault( aPath ); !fault.empty() )
        return { nullptr, aPath, fault };

    std::unique_ptr<MODEL_WORKER> worker;

    {
        std::lock_guard<std::mutex> lock( m_mutex );

        if( !m_idle.empty() )
        {
            worker = std::move( m_idle.back() );
            m_idle.pop_back();
        }
    }

    if( !worker )
    {
        // The process is started without holding the mutex, so other threads can go on using the
        // cache meanwhile.
        std::string error;
        worker = MODEL_WORKER::Start( m_options.worker, error );

        if( !worker )
            return { nullptr, aPath, error };
    }

    // Also outside the mutex; otherwise the files would be read one after another. A worker no
    // longer alive afterwards is not put back and ends with the unique_ptr.
    MODEL_LOAD result = worker->Read( aPath, m_options );

    // a worker that crashed or was stopped is not asked again
    if( worker->Alive() )
    {
        std::lock_guard<std::mutex> lock( m_mutex );
        m_idle.push_back( std::move( worker ) );
    }

    return result;
}

void MODEL_CACHE::stopWorkers()
{
    // Declared outside the locked block, so the workers are destroyed after the mutex is released
    // and nobody waits at the lock while they end.
    std::vector<std::unique_ptr<MODEL_WORKER>> idle;

    {
        std::lock_guard<std::mutex> lock( m_mutex );
        idle.swap( m_idle );
    }
}

// The first caller for a file reads it; others asking for it meanwhile wait in call_once and get
// the same result. A failed read is kept like a good one and not repeated. If the reading throws,
// though, the flag stays unset and the next caller tries again.
MODEL_LOAD MODEL_CACHE::Load( const std::string& aPath )
{
    std::shared_ptr<ENTRY> entry = entryFor( aPath );

    std::call_once( entry->once,
                    [&]
                    {
                        // Done before the mutex is taken, because read locks it itself and would
                        // otherwise wait for its own thread.
                        entry->result = read( aPath );
                        std::lock_guard<std::mutex> lock( m_mutex );
                        ++m_reads;
                        entry->done = true;
                    } );

    // Returns a copy, but the model in it is held by pointer, so all callers share one. The result
    // was made from the path of the caller that did the reading.
    return entry->result;
}

// Returns one result per path, in the order given, whatever order they are read in. A path given
// twice has two results but is read once, through the shared entry.
std::vector<MODEL_LOAD> MODEL_CACHE::LoadAll( const std::vector<std::string>& aPaths, unsigned aThreads )
{
    std::vector<MODEL_LOAD> results( aPaths.size() );

    // hardware_concurrency may return 0 when the number is not known, so at least one thread is
    // counted.
    if( aThreads == 0 )
        aThreads = std::max( 1u, std::thread::hardware_concurrency() );

    // No more threads than files. With no paths this is 0: no thread is started, and the call to
    // work below finds nothing to do.
    aThreads = static_cast<unsigned>( std::min<std::size_t>( aThreads, aPaths.size() ) );

    // The largest files first: the reading does not end waiting on a large one begun
    // last. The files are known in the order asked for, whichever is read first.
    std::vector<std::pair<std::uintmax_t, std::size_t>> order;

    for( std::size_t i = 0; i < aPaths.size(); ++i )
    {
        entryFor( aPaths[i] );

        std::error_code ec;
        const std::uintmax_t size = fs::file_size( aPaths[i], ec );
        // A file whose size cannot be had counts as 0 and goes last; its reading will then say
        // what is wrong with it.
        order.emplace_back( ec ? 0 : size, i );
    }

    // Stable, so files of equal size stay in the order asked for.
    std::stable_sort( order.begin(), order.end(),
                      []( const auto& aA, const auto& aB ) { return aA.first > aB.first; } );
    std::atomic<std::size_t> next( 0 );

    // Nothing may leave a reading thread: a file whose reading fails with an
    // exception (memory running out) is one that could not be read.
    auto work = [&]
    {
        // fetch_add gives each number to one thread only. Each thread then writes to its own
        // elements of results, whose size does not change, so no lock is needed.
        for( std::size_t k; ( k = next.fetch_add( 1 ) ) < order.size(); )
        {
            const std::string& path = aPaths[order[k].second];
            MODEL_LOAD&        result = results[order[k].second];

            try
            {
                result = Load( path );
            }
            catch( const std::bad_alloc& )
            {
                result = MODEL_LOAD{ nullptr, path, "out of memory" };
            }
            catch( const std::exception& e )
            {
                result = MODEL_LOAD{ nullptr, path, e.what() };
            }
        }
    };

    // As many threads as the system grants; the work is shared by those that start.
    std::vector<std::thread> threads;

    try
    {
        // Starts at 1 because the calling thread works as well: with aThreads at 4, three are
        // started here.
        for( unsigned t = 1; t < aThreads; ++t )
            threads.emplace_back( work );
    }
    catch( const std::exception& )
    {
    }

    work();

    // The threads use local variables of this function by reference, so all have to end before it
    // returns.
    for( std::thread& thread : threads )
        thread.join();

    // the workers' memory is the run's no longer than the reading
    stopWorkers();
    return results;
}

// Counts the readings carried out, failed ones included; a request answered from an existing entry
// adds nothing.
std::size_t MODEL_CACHE::Reads() const
{
    std::lock_guard<std::mutex> lock( m_mutex );
    return m_reads;
}

// The results of all files whose reading has ended, in the order the files were first met. One
// still being read is left out and not waited for.
std::vector<MODEL_LOAD> MODEL_CACHE::Results() const
{
    // Only the pointers are gathered under the mutex. The results are copied afterwards, which is
    // allowed because an entry with done set no longer changes.
    std::vector<std::shared_ptr<ENTRY>> entries;

    {
        std::lock_guard<std::mutex> lock( m_mutex );

        for( const auto& file : m_files )
        {
            if( file.second->done )
                entries.push_back( file.second );
        }
    }

    std::vector<MODEL_LOAD> results;

    for( const auto& entry : entries )
        results.push_back( entry->result );

    return results;
}
