/*
 * modelread: reads component model files for boardmesh, one process per
 * reading thread (see model_worker.h). Started by boardmesh with --serve,
 * its stdin and stdout a socket; not a program for use by hand.
 */
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "model_library.h"
#include "model_worker.h"

#if defined( __SANITIZE_ADDRESS__ )
extern "C" const char* __lsan_default_suppressions()
{
    return MODEL_LEAK_SUPPRESSIONS;
}
#endif

int main( int argc, char** argv )
{
    if( argc != 2 || std::strcmp( argv[1], MODEL_WORKER_ARGUMENT ) != 0 || isatty( 0 ) )
    {
        std::fprintf( stderr, "modelread: reads component models for boardmesh, which starts it "
                              "(%s); not a program for use by hand\n",
                      MODEL_WORKER_ARGUMENT );
        return 2;
    }

    return ServeModelRequests( 0, 1 );
}
