/*
 * modelgen: the component models this project ships and measures.
 *
 *   modelgen examples DIR            the models of examples/sensor_board (STEP and one VRML)
 *   modelgen bench LIBRARY.emp DIR [COUNT]
 *                                    COUNT (default 50) STEP models of about 1,000 faces
 *                                    each, named after the part names of the library's
 *                                    first outlines (in key order), sized to them
 *   modelgen load [-j N] [--meshes|--shapes] [--in-process] PATH...
 *                                    reads every model file named or found in the
 *                                    directories, each once, on N threads (default all),
 *                                    and prints what was read; --meshes keeps no STEP
 *                                    shapes, --shapes makes no STEP meshes (what a run
 *                                    of STEP output only reads); the files are read in
 *                                    worker processes (modelread beside this program)
 *                                    unless --in-process or there is none
 *   modelgen floor PATH...           the yardstick of load for STEP files: Open CASCADE's
 *                                    reader alone, one file after the other, no meshing
 *
 * Exit status 0 when everything was written or read, 1 when something was
 * not, 2 on a usage error.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>

#include "idf_parser.h"
#include "model_gen.h"
#include "model_library.h"
#include "model_worker.h"

namespace fs = std::filesystem;

#if defined( __SANITIZE_ADDRESS__ )
extern "C" const char* __lsan_default_suppressions()
{
    return MODEL_LEAK_SUPPRESSIONS;
}
#endif

namespace
{
int usage()
{
    std::fprintf( stderr, "usage: modelgen examples DIR\n"
                          "       modelgen bench LIBRARY.emp DIR [COUNT]\n"
                          "       modelgen load [-j N] [--meshes|--shapes] [--in-process] PATH...\n"
                          "       modelgen floor PATH...\n" );
    return 2;
}

bool write( const fs::path& aPath, const std::string& aName, const std::vector<GEN_SOLID>& aSolids )
{
    std::string error;

    if( !WriteGenStep( aPath.string(), aName, aSolids, GEN_UNIT::MM, error ) )
    {
        std::fprintf( stderr, "modelgen: %s: %s\n", aPath.c_str(), error.c_str() );
        return false;
    }

    return true;
}

// A box whose corner is at (aX, aY, aZ).
GEN_SOLID box( const std::string& aName, double aX, double aY, double aZ, double aDx, double aDy, double aDz,
               std::array<double, 3> aRgb )
{
    return { GenBox( aDx, aDy, aDz ), GenMove( aX, aY, aZ ), aName, aRgb };
}

GEN_SOLID cylinder( const std::string& aName, double aX, double aY, double aZ, double aR, double aH,
                    std::array<double, 3> aRgb )
{
    return { GenCylinder( aR, aH ), GenMove( aX, aY, aZ ), aName, aRgb };
}

// The outlines of examples/sensor_board.emp, each model at its outline's
// origin and height (z = 0 the board's surface).
int examples( const fs::path& aDir )
{
    fs::create_directories( aDir );
    const std::array<double, 3> black = { 0.12, 0.12, 0.12 }, tin = { 0.78, 0.78, 0.8 },
                                gold = { 0.85, 0.65, 0.2 };
    bool ok = true;

    // SOIC-8: body 4.9 x 3.9 x 1.75 over eight gull-wing leads on a 1.27 pitch
    std::vector<GEN_SOLID> soic = { box( "SOIC8_BODY", -2.45, -1.95, 0.1, 4.9, 3.9, 1.65, black ) };

    const TopoDS_Shape lead = GenBox( 0.4, 1.05, 0.2 ); // one part, eight instances

    for( int i = 0; i < 4; ++i )
    {
        const double x = -1.905 + 1.27 * i - 0.2;
        soic.push_back( { lead, GenMove( x, -3.0, 0.0 ), "LEAD_" + std::to_string( i + 1 ), tin } );
        soic.push_back( { lead, GenMove( x, 1.95, 0.0 ), "LEAD_" + std::to_string( 8 - i ), tin } );
    }

    ok &= write( aDir / "SOIC8.step", "SOIC8", soic );

    // 0805 ceramic capacitor: a tan body between two tin end caps
    const TopoDS_Shape cap = GenBox( 0.3, 1.25, 1.25 );
    ok &= write( aDir / "C0805.step", "C0805",
                 { box( "C0805_BODY", -0.7, -0.625, 0.0, 1.4, 1.25, 1.25, { 0.76, 0.6, 0.42 } ),
                   { cap, GenMove( -1.0, -0.625, 0.0 ), "CAP_1", tin },
                   { cap, GenMove( 0.7, -0.625, 0.0 ), "CAP_2", tin } } );

    // 1x4 pin header: its origin is pin 1; the pins pass through the board
    std::vector<GEN_SOLID> header = { box( "HDR1X4_BASE", -1.27, -1.27, 0.0, 10.16, 2.54, 2.54, black ) };

    const TopoDS_Shape pin = GenBox( 0.64, 0.64, 3.0 + 8.509 );

    for( int i = 0; i < 4; ++i )
        header.push_back( { pin, GenMove( 2.54 * i - 0.32, -0.32, -3.0 ), "PIN_" + std::to_string( i + 1 ), gold } );

    ok &= write( aDir / "HDR1X4.stp", "HDR1X4", header );

    // electrolytic capacitor: a can of radius 2.5 and its lighter top
    ok &= write( aDir / "ELCAP.step", "ELCAP",
                 { cylinder( "ELCAP_CAN", 0, 0, 0, 2.5, 6.6, { 0.1, 0.2, 0.55 } ),
                   cylinder( "ELCAP_TOP", 0, 0, 6.6, 2.3, 0.4, tin ) } );

    // 5 mm LED in VRML (mm, +Z up as boardmesh writes it): flange, body and dome, 8.6 high
    const char* const led = R"(#VRML V2.0 utf8
# 5 mm red LED, mm, +Z up; made by modelgen
DEF LED Transform {
  rotation 1 0 0 1.5707963267948966
  children [
    DEF FLANGE Transform { translation 0 0.5 0 children Shape {
      appearance DEF RED Appearance { material Material { diffuseColor 0.85 0.08 0.08 transparency 0.2 } }
      geometry Cylinder { radius 2.9 height 1 } } }
    DEF BODY Transform { translation 0 3.55 0 children Shape {
      appearance USE RED geometry Cylinder { radius 2.5 height 5.1 } } }
    DEF DOME Transform { translation 0 6.1 0 children Shape {
      appearance USE RED geometry Sphere { radius 2.5 } } }
  ]
}
)";
    std::ofstream out( aDir / "LED.wrl", std::ios::binary );
    out << led;
    out.close();

    if( !out )
    {
        std::fprintf( stderr, "modelgen: %s: cannot be written\n", ( aDir / "LED.wrl" ).c_str() );
        ok = false;
    }

    return ok ? 0 : 1;
}

// Extent of an outline's loops in the plane (arcs and circles by their whole circle).
bool outlineBox( const IDF3_COMP_OUTLINE& aOutline, double aLo[2], double aHi[2] )
{
    aLo[0] = aLo[1] = 1e300;
    aHi[0] = aHi[1] = -1e300;

    auto grow = [&]( double aX, double aY, double aR )
    {
        aLo[0] = std::min( aLo[0], aX - aR );
        aLo[1] = std::min( aLo[1], aY - aR );
        aHi[0] = std::max( aHi[0], aX + aR );
        aHi[1] = std::max( aHi[1], aY + aR );
    };

    for( const auto& loop : aOutline.GetOutlines() )
    {
        for( const IDF_EDGE* edge : *loop )
        {
            if( edge->angle == 0.0 )
            {
                grow( edge->start.x, edge->start.y, 0 );
                grow( edge->end.x, edge->end.y, 0 );
            }
            else
                grow( edge->centre.x, edge->centre.y, edge->radius );
        }
    }

    return aLo[0] < aHi[0] && aLo[1] < aHi[1];
}

int bench( const std::string& aLibrary, const fs::path& aDir, std::size_t aCount )
{
    IDF3_BOARD board( IDF3::SIDE_ECAD );

    if( !board.ReadLibraryFile( aLibrary ) )
    {
        std::fprintf( stderr, "modelgen: %s: %s\n", aLibrary.c_str(), board.GetErrorText().c_str() );
        return 1;
    }

    fs::create_directories( aDir );
    std::set<std::string> parts;
    std::size_t           written = 0;

    for( const auto& [key, outline] : board.GetComponentOutlines() )
    {
        if( written == aCount )
            break;

        const std::string& part = outline->GetPartName();
        double             lo[2], hi[2];

        if( part.empty() || part.find( '/' ) != std::string::npos || !parts.insert( part ).second
            || !outlineBox( *outline, lo, hi ) )
            continue;

        const double height = std::max( outline->Thickness(), 0.1 );
        const double dx = hi[0] - lo[0], dy = hi[1] - lo[1];

        // 18 x 18 bumps: 6 faces of the box and 3 a bump, 978 in all
        GEN_SOLID body{ GenBumpedBox( dx, dy, 0.8 * height, 18, 18, 0.2 * height ), GenMove( lo[0], lo[1], 0 ),
                        part, {} };
        const std::size_t hash = std::hash<std::string>()( part );
        body.rgb = { 0.2 + 0.6 * ( hash % 7 ) / 6.0, 0.2 + 0.6 * ( hash / 7 % 7 ) / 6.0,
                     0.2 + 0.6 * ( hash / 49 % 7 ) / 6.0 };

        if( !write( aDir / ( part + ".step" ), part, { body } ) )
            return 1;

        ++written;
    }

    std::printf( "%zu models written to %s\n", written, aDir.c_str() );
    return written == aCount ? 0 : 1;
}

std::vector<std::string> modelFiles( const std::vector<std::string>& aPaths )
{
    std::vector<std::string> files;

    for( const std::string& path : aPaths )
    {
        std::error_code ec;

        if( fs::is_directory( path, ec ) )
        {
            std::vector<std::string> found;

            for( const auto& entry : fs::directory_iterator( path, ec ) )
            {
                if( ModelFormatOf( entry.path().string() ) )
                    found.push_back( entry.path().string() );
            }

            std::sort( found.begin(), found.end() );
            files.insert( files.end(), found.begin(), found.end() );
        }
        else
            files.push_back( path );
    }

    return files;
}

int load( const std::vector<std::string>& aPaths, unsigned aThreads, const MODEL_LOAD_OPTIONS& aOptions )
{
    const std::vector<std::string> files = modelFiles( aPaths );
    const auto              start = std::chrono::steady_clock::now();
    MODEL_CACHE             cache( aOptions );
    cache.LoadAll( files, aThreads );
    const double            seconds =
            std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();

    std::size_t triangles = 0, meshes = 0, failed = 0;

    for( const MODEL_LOAD& load : cache.Results() )
    {
        if( !load.model )
        {
            std::fprintf( stderr, "modelgen: %s: %s\n", load.file.c_str(), load.error.c_str() );
            ++failed;
            continue;
        }

        triangles += load.model->Triangles();
        meshes += load.model->meshes.size();
    }

    std::printf( "%zu files, %zu read, %zu could not be read, %zu meshes, %zu triangles, %.3f s%s\n",
                 files.size(), cache.Reads(), failed, meshes, triangles, seconds,
                 aOptions.worker.empty() ? "" : " (in worker processes)" );
    return failed ? 1 : 0;
}
int floor( const std::vector<std::string>& aPaths )
{
    STEPCAFControl_Controller::Init();
    Message::DefaultMessenger()->RemovePrinters( STANDARD_TYPE( Message_PrinterOStream ) );
    std::size_t failed = 0, files = 0;
    const auto  start = std::chrono::steady_clock::now();

    for( const std::string& file : modelFiles( aPaths ) )
    {
        if( ModelFormatOf( file ) != MODEL_FORMAT::STEP )
            continue;

        ++files;
        Handle( TDocStd_Document ) doc = new TDocStd_Document( "MDTV-XCAF" );
        XCAFApp_Application::GetApplication()->InitDocument( doc );
        STEPCAFControl_Reader reader;
        reader.SetColorMode( true );
        reader.SetNameMode( true );

        if( reader.ReadFile( file.c_str() ) != IFSelect_RetDone || !reader.Transfer( doc ) )
            ++failed;
    }

    const double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    std::printf( "%zu STEP files read and translated, %zu failed, %.3f s\n", files, failed, seconds );
    return failed ? 1 : 0;
}
} // namespace

int main( int argc, char** argv )
{
    const std::vector<std::string> args( argv + 1, argv + argc );

    if( args.size() == 2 && args[0] == "examples" )
        return examples( args[1] );

    if( ( args.size() == 3 || args.size() == 4 ) && args[0] == "bench" )
    {
        std::size_t count = 50;

        if( args.size() == 4 )
        {
            char* end = nullptr;
            count = std::strtoul( args[3].c_str(), &end, 10 );

            if( *end || count == 0 )
                return usage();
        }

        return bench( args[1], args[2], count );
    }

    if( args.size() >= 2 && args[0] == "floor" )
        return floor( std::vector<std::string>( args.begin() + 1, args.end() ) );

    if( args.size() >= 2 && args[0] == "load" )
    {
        unsigned    threads = 0;
        std::size_t first = 1;

        if( args[1] == "-j" )
        {
            char* end = nullptr;

            if( args.size() < 4 )
                return usage();

            threads = static_cast<unsigned>( std::strtoul( args[2].c_str(), &end, 10 ) );

            if( *end )
                return usage();

            first = 3;
        }

        MODEL_LOAD_OPTIONS options;
        options.worker = ModelWorkerBeside();

        for( ; first < args.size() && args[first].compare( 0, 2, "--" ) == 0; ++first )
        {
            if( args[first] == "--meshes" )
                options.shapes = MODEL_SHAPES::DROP;
            else if( args[first] == "--shapes" )
                options.meshes = MODEL_MESHES::DROP;
            else if( args[first] == "--in-process" )
                options.worker.clear();
            else
                return usage();
        }

        if( first == args.size() || ( options.shapes == MODEL_SHAPES::DROP && options.meshes == MODEL_MESHES::DROP ) )
            return usage();

        return load( std::vector<std::string>( args.begin() + first, args.end() ), threads, options );
    }

    return usage();
}
