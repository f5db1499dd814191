/*
 * Spreads numbered tasks over threads that claim the next index from a shared counter, so faster
 * threads take more. ForEachRange maps ranges onto ForEach. FormatInOrder puts a ring of text
 * buffers between formatting workers and the calling thread, which does the writing; its overload
 * with a preparation step wraps that step and the formatting into one callback. In the threaded
 * paths the first failure recorded stops further claims and is rethrown only after the join,
 * because the workers use the caller's locals by reference.
 */
#include "parallel_work.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Starts up to aCount threads running aWork; as many as the system grants
// (a process short of memory or of threads gets fewer, or none).
template <typename WORK>
void startThreads( std::vector<std::thread>& aPool, std::size_t aCount, const WORK& aWork )
{
    // If a failed start escaped from here, the pool would be destroyed with its started threads
    // still joinable, which ends the program.
    try
    {
        aPool.reserve( aCount );

        for( std::size_t t = 0; t < aCount; ++t )
            aPool.emplace_back( aWork );
    }
    catch( const std::exception& )
    {
        // the work is shared by those that did start
    }
}
} // namespace


unsigned PARALLEL_WORK::Threads( const PARALLEL_OPTIONS& aOptions )
{
    if( aOptions.jobs > 0 )
        return aOptions.jobs;

    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max( 1u, std::thread::hardware_concurrency() );
}


void PARALLEL_WORK::ForEach( std::size_t aCount, unsigned aThreads,
                             const std::function<void( std::size_t )>& aTask )
{
    // 8 threads for 5 tasks become 5; with 0 tasks the serial loop below runs nothing.
    const std::size_t threads = std::min<std::size_t>( std::max( aThreads, 1u ), aCount );

    if( threads <= 1 )
    {
        for( std::size_t i = 0; i < aCount; ++i )
            aTask( i );

        return;
    }

    std::atomic<std::size_t> next{ 0 };
    std::atomic<bool>        stop{ false };
    std::exception_ptr       failure;
    std::mutex               failureLock;

    auto work = [&]()
    {
        try
        {
            // Each next++ hands an index to one thread only. An index claimed after stop is set is
            // dropped, while tasks already running finish.
            for( std::size_t i = next++; i < aCount && !stop; i = next++ )
                aTask( i );
        }
        catch( ... )
        {
            std::lock_guard<std::mutex> lock( failureLock );

            if( !failure )
                failure = std::current_exception();

            stop = true;
        }
    };

    std::vector<std::thread> pool;
    // The calling thread is the last worker, so the tasks get done even if no other thread could
    // start.
    startThreads( pool, threads - 1, work );
    work();

    for( std::thread& t : pool )
        t.join();

    if( failure )
        std::rethrow_exception( failure );
}


void PARALLEL_WORK::ForEachRange( std::size_t aCount, std::size_t aGrain, unsigned aThreads,
                                  const std::function<void( std::size_t, std::size_t )>& aTask )
{
    const std::size_t grain = std::max<std::size_t>( aGrain, 1 );

    // Rounds up so a remainder gets its own range: 10 items with grain 4 give (10 + 3) / 4 = 3
    // ranges, starting at 0, 4 and 8, the last ending at 10.
    ForEach( ( aCount + grain - 1 ) / grain, aThreads,
             [&]( std::size_t aRange )
             { aTask( aRange * grain, std::min( aCount, ( aRange + 1 ) * grain ) ); } );
}


void PARALLEL_WORK::FormatInOrder( std::size_t aCount, unsigned aThreads,
                                   const std::function<void( std::size_t, std::string& )>& aFormat,
                                   const std::function<void( const std::string& )>&        aWrite )
{
    const std::size_t threads = std::min<std::size_t>( std::max( aThreads, 1u ), aCount );

    if( threads <= 1 )
    {
        std::string buffer;

        for( std::size_t i = 0; i < aCount; ++i )
        {
            buffer.clear();
            aFormat( i, buffer );
            aWrite( buffer );
        }

        return;
    }

    // A ring of buffers: piece i goes to slot i % window once the writer has
    // taken piece i - window out of it.
    const std::size_t        window = 2 * threads;
    // With 3 threads the window is 6: piece 6 shares slot 0 with piece 0 and cannot start until
    // that one is written.
    std::vector<std::string> slots( window );
    std::vector<char>        ready( window, 0 );
    std::size_t              written = 0; // pieces handed to aWrite
    std::size_t              next = 0;    // next piece to format
    bool                     stop = false;
    std::exception_ptr       failure;
    std::mutex               lock;
    std::condition_variable  changed;

    // Called from a catch block with aGuard unlocked: the first failure is
    // kept and everyone stops.
    auto fail = [&]( std::unique_lock<std::mutex>& aGuard )
    {
        aGuard.lock();

        if( !failure )
            failure = std::current_exception();

        stop = true;
        changed.notify_all();
    };

    auto work = [&]()
    {
        std::unique_lock<std::mutex> guard( lock );

        while( !stop && next < aCount )
        {
            const std::size_t i = next;

            // Back to the loop head after a wait, since another worker may have claimed piece i or
            // a failure may have set stop.
            if( i >= written + window )
            {
                changed.wait( guard );
                continue;
            }

            // Claimed under the lock, so the slot is this worker's alone until ready is set, and
            // formatting needs no lock.
            ++next;
            std::string& slot = slots[i % window];
            guard.unlock();

            try
            {
                slot.clear();
                aFormat( i, slot );
            }
            catch( ... )
            {
                fail( guard );
                return;
            }

            guard.lock();
            ready[i % window] = 1;
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    startThreads( pool, threads, work );

    // Not a single thread to be had: the pieces one after the other, here.
    if( pool.empty() )
    {
        FormatInOrder( aCount, 1, aFormat, aWrite );
        return;
    }

    {
        // This scope must close before the join: the loop's normal end and its break both leave
        // the guard locked, and workers need the lock to finish.
        std::unique_lock<std::mutex> guard( lock );

        while( written < aCount && !stop )
        {
            const std::size_t slot = written % window;

            if( !ready[slot] )
            {
                changed.wait( guard );
                continue;
            }

            guard.unlock();

            try
            {
                aWrite( slots[slot] );
            }
            catch( ... )
            {
                fail( guard );
                break;
            }

            guard.lock();
            // Cleared under the same lock that advances written; left set, it would pass the old
            // text off as piece written + window.
            ready[slot] = 0;
            ++written;
            changed.notify_all();
        }
    }

    for( std::thread& t : pool )
        t.join();

    if( failure )
        std::rethrow_exception( failure );
}


void PARALLEL_WORK::FormatInOrder( std::size_t aCount, unsigned aThreads,
                                   const std::function<void( std::size_t )>&               aPrepare,
                                   const std::function<void( std::size_t, std::string& )>& aFormat,
                                   const std::function<void( const std::string& )>&        aWrite )
{
    // Pieces are handed out in order, so the thread holding piece i waits
    // only for pieces that are being prepared. A failed preparation ends
    // every wait with the same failure.
    std::size_t             turn = 0;
    std::exception_ptr      broken;
    std::mutex              lock;
    std::condition_variable changed;

    auto prepareThenFormat = [&]( std::size_t aPiece, std::string& aText )
    {
        {
            std::unique_lock<std::mutex> guard( lock );
            // turn stays at a piece whose preparation failed, so without broken in the test later
            // pieces would wait for ever.
            changed.wait( guard, [&]() { return turn == aPiece || broken; } );

            if( broken )
                std::rethrow_exception( broken );
        }

        try
        {
            aPrepare( aPiece );
        }
        catch( ... )
        {
            std::lock_guard<std::mutex> guard( lock );
            broken = std::current_exception();
            changed.notify_all();
            throw;
        }

        {
            std::lock_guard<std::mutex> guard( lock );
            // Passed on before formatting, so pieces format in parallel and a throwing aFormat
            // leaves nobody waiting for a turn.
            ++turn;
            changed.notify_all();
        }

        aFormat( aPiece, aText );
    };

    FormatInOrder( aCount, aThreads, prepareThenFormat, aWrite );
}
