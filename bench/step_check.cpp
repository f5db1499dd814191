/*
 * How long a STEP file takes where MCAD users open it: Open CASCADE's STEP
 * reader (reading, then transferring to shapes) and BRepCheck_Analyzer on
 * the result, each phase timed, with the number of solids and their volume
 * (printed before the check, which can take long).
 *
 *     bench_step_check FILE.step
 */
#include <chrono>
#include <cstdio>

#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

int main( int argc, char** argv )
{
    if( argc != 2 )
    {
        std::fprintf( stderr, "usage: bench_step_check FILE.step\n" );
        return 2;
    }

    using CLOCK = std::chrono::steady_clock;
    auto seconds = []( CLOCK::time_point aFrom ) {
        return std::chrono::duration<double>( CLOCK::now() - aFrom ).count();
    };

    const CLOCK::time_point start = CLOCK::now();
    STEPControl_Reader      reader;

    if( reader.ReadFile( argv[1] ) != IFSelect_RetDone )
    {
        std::fprintf( stderr, "bench_step_check: cannot read %s\n", argv[1] );
        return 1;
    }

    const double read = seconds( start );
    CLOCK::time_point phase = CLOCK::now();
    reader.TransferRoots();
    const TopoDS_Shape shape = reader.OneShape();
    const double       transfer = seconds( phase );

    int    solids = 0;
    double volume = 0.0;

    for( TopExp_Explorer it( shape, TopAbs_SOLID ); it.More(); it.Next() )
    {
        GProp_GProps props;
        BRepGProp::VolumeProperties( it.Current(), props );
        volume += props.Mass();
        ++solids;
    }

    std::printf( "%d solids, volume %.6g\n", solids, volume );
    std::fflush( stdout );

    phase = CLOCK::now();
    const bool   valid = !shape.IsNull() && BRepCheck_Analyzer( shape ).IsValid();
    const double check = seconds( phase );

    std::printf( "read %.2f s, transfer %.2f s, check %.2f s (%s), total %.2f s\n", read, transfer,
                 check, valid ? "valid" : "NOT VALID", seconds( start ) );
    return valid ? 0 : 1;
}
