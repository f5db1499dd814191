/*
 * Model files read in worker processes: the program `modelread` (built
 * beside boardmesh, installed in lib/idftools/) reads one model file a request with LoadModel and hands
 * the model back through a socket: its meshes, its box and, for the STEP
 * writer, its parts (names, colours, and the shapes in Open CASCADE's binary
 * BRep form).
 *
 * Why processes: Open CASCADE 7.6 keeps a STEP file's unit factors
 * process-wide, so one process translates one file at a time; workers
 * translate side by side. And a file that crashes the reader, or keeps it
 * busy, costs its own model only: the worker is stopped and the file is one
 * that could not be read.
 *
 *     std::string error;
 *     std::unique_ptr<MODEL_WORKER> worker = MODEL_WORKER::Start( ModelWorkerBeside(), error );
 *     MODEL_LOAD load = worker->Read( path, options );   // load.error says why not
 *     if( !worker->Alive() ) ... start another for the next file
 *
 * The messages, each a 64-bit little-endian length and that many bytes:
 *   request  u8 version, path, u8 shapes, u8 meshes, f64 relative and angular
 *            deflection, i32 mesh seconds
 *   answer   u8 version, u8 read; not read: the reason; read: u8 format,
 *            box (6 f64), meshes (name, rgba 4 f32, positions, normals,
 *            indices), u8 has parts; then parts (name, u8 has colour, linear
 *            rgba 4 f32) and the compound of their shapes (BinTools).
 *   Strings and arrays are a u64 count and their elements.
 * Every answer is checked as it is decoded: a worker that lies about a size
 * gets a damaged answer, never an allocation of what it claimed.
 */
#ifndef MODEL_WORKER_H
#define MODEL_WORKER_H

#include <memory>
#include <string>
#include <sys/types.h>

#include "model_library.h"

/// The worker program's name, and the argument it must be started with.
inline constexpr const char* MODEL_WORKER_PROGRAM = "modelread";
inline constexpr const char* MODEL_WORKER_ARGUMENT = "--serve";

/// The worker program in the running program's own directory (the build
/// tree), else in ../lib/idftools/ from there (where the package installs
/// it); empty when there is none (files are then read in this process).
std::string ModelWorkerBeside();

/// The worker's side: answers requests from aIn on aOut until aIn ends;
/// the exit status (0 at the end of the requests, 1 when a message was damaged).
int ServeModelRequests( int aIn, int aOut );

/// One worker process and its socket.
class MODEL_WORKER
{
public:
    /// Starts aProgram (with MODEL_WORKER_ARGUMENT); null and the reason when it cannot be.
    static std::unique_ptr<MODEL_WORKER> Start( const std::string& aProgram, std::string& aError );

    /// Stops the process (it holds no work of ours by then) and reaps it.
    ~MODEL_WORKER();

    MODEL_WORKER( const MODEL_WORKER& ) = delete;
    MODEL_WORKER& operator=( const MODEL_WORKER& ) = delete;

    /// Reads aPath in the worker within aOptions.readSeconds. A worker that
    /// crashes, ends, overruns or answers nonsense is stopped and the model
    /// is one that could not be read, with the reason.
    MODEL_LOAD Read( const std::string& aPath, const MODEL_LOAD_OPTIONS& aOptions );

    /// Whether the worker can take another file.
    bool Alive() const { return m_pid > 0; }

private:
    MODEL_WORKER( pid_t aPid, int aSocket ) : m_pid( aPid ), m_socket( aSocket ) {}

    /// Kills and reaps the process; what became of it ("crashed (signal 11)", ...).
    std::string stop();

    pid_t m_pid = -1;
    int   m_socket = -1;
};

#endif // MODEL_WORKER_H
