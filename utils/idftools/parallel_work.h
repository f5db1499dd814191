/*
 * Work spread over threads, with results that never depend on how many
 * there are: tasks are numbered, each writes only its own slot, and ordered
 * output is handed on in task order.
 */
#ifndef PARALLEL_WORK_H
#define PARALLEL_WORK_H

#include <cstddef>
#include <functional>
#include <string>

/// How much of the machine a run may use, and how its work is split. The
/// split depends on the data only, so any number of jobs gives the same result.
struct PARALLEL_OPTIONS
{
    unsigned    jobs = 0;            ///< worker threads; 0 means one per core
    std::size_t stripPoints = 32768; ///< a layer of twice this many points is tessellated in strips
};

namespace PARALLEL_WORK
{
/// The number of threads aOptions asks for (at least 1).
unsigned Threads( const PARALLEL_OPTIONS& aOptions );

/**
 * Runs aTask( 0 ) .. aTask( aCount - 1 ) on up to aThreads threads. An
 * exception thrown by a task is rethrown here once every thread has stopped.
 */
void ForEach( std::size_t aCount, unsigned aThreads, const std::function<void( std::size_t )>& aTask );

/**
 * Runs aTask( begin, end ) over 0 .. aCount - 1 cut into ranges of aGrain
 * items (the last one shorter), on up to aThreads threads.
 */
void ForEachRange( std::size_t aCount, std::size_t aGrain, unsigned aThreads,
                   const std::function<void( std::size_t, std::size_t )>& aTask );

/**
 * Formats pieces 0 .. aCount - 1 on up to aThreads threads (each into a
 * buffer of its own) and passes them to aWrite one after the other, in order,
 * on the calling thread. Only a few pieces are held at a time.
 */
void FormatInOrder( std::size_t aCount, unsigned aThreads,
                    const std::function<void( std::size_t, std::string& )>& aFormat,
                    const std::function<void( const std::string& )>&        aWrite );

/**
 * The same with a step before the formatting: aPrepare( i ) runs for piece
 * after piece in order, one at a time, on whichever thread then formats
 * piece i; what it decides may depend on the pieces before. A failure in
 * any step stops all three.
 */
void FormatInOrder( std::size_t aCount, unsigned aThreads,
                    const std::function<void( std::size_t )>&               aPrepare,
                    const std::function<void( std::size_t, std::string& )>& aFormat,
                    const std::function<void( const std::string& )>&        aWrite );
} // namespace PARALLEL_WORK

#endif // PARALLEL_WORK_H
