/*
 * modelread: reads component model files for boardmesh, one process per
 * reading thread (see model_worker.h). Started by boardmesh with --serve,
 * its stdin and stdout a socket; not a program for use by hand.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

    // A file that keeps the reader busy for ever would outlive a program that
    // was killed (its socket is only read between files): a worker whose
    // parent is gone ends within a second.
    const pid_t parent = getppid();
    std::thread( [parent]
                 {
                     for( ;; )
                     {
                         std::this_thread::sleep_for( std::chrono::seconds( 1 ) );

                         if( getppid() != parent )
                             _exit( 3 );
                     }
                 } )
            .detach();

    return ServeModelRequests( 0, 1 );
}
