/*
 * The VRML point and index lists of a tessellated body (the point list of a
 * face or a prism, the index list of a face or of a prism with its walls),
 * read through its PRISM_VIEW.
 */
#include "vrml_lists.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vrml_number.h"
#include "parallel_work.h"

namespace
{
/**
 * Buffered text output for the writers: numbers are formatted straight into
 * a fixed buffer that is handed on in large blocks, to a stream or, for a
 * piece formatted on a worker thread, to a string.
 */
class TEXT_SINK
{
public:
    // Decimals beyond this are always zero for a double and get trimmed anyway.
    static constexpr int MAX_DECIMALS = 1074;

    TEXT_SINK( std::ostream& aStream, int aPrecision ) :
            m_stream( &aStream ),
            m_precision( std::min( std::max( aPrecision, 4 ), MAX_DECIMALS ) )
    {
    }

    TEXT_SINK( std::string& aText, int aPrecision ) :
            m_text( &aText ),
            m_precision( std::min( std::max( aPrecision, 4 ), MAX_DECIMALS ) )
    {
    }

    // Nothing may be thrown here: a piece formatted into a string is flushed
    // explicitly first, where running out of memory can still be reported.
    ~TEXT_SINK()
    {
        try
        {
            Flush();
        }
        catch( ... )
        {
        }
    }

    TEXT_SINK( const TEXT_SINK& ) = delete;
    TEXT_SINK& operator=( const TEXT_SINK& ) = delete;

    void Put( const char* aText, std::size_t aLength )
    {
        reserve( aLength );

        if( aLength > SIZE )
        {
            emit( aText, aLength );
            return;
        }

        std::memcpy( m_buf + m_len, aText, aLength );
        m_len += aLength;
    }

    void Put( const std::string& aText ) { Put( aText.data(), aText.size() ); }

    template <std::size_t N>
    void Lit( const char ( &aText )[N] )
    {
        Put( aText, N - 1 );
    }

    void Int( long long aValue )
    {
        reserve( 24 );
        m_len = std::to_chars( m_buf + m_len, m_buf + SIZE, aValue ).ptr - m_buf;
    }

    void Number( double aValue )
    {
        reserve( NUMBER_SPACE );
        m_len = format( m_buf + m_len, aValue ) - m_buf;
    }

    std::string Format( double aValue ) const
    {
        char text[NUMBER_SPACE];
        return std::string( text, format( text, aValue ) );
    }

    void Flush()
    {
        if( m_len )
        {
            emit( m_buf, m_len );
            m_len = 0;
        }
    }

private:
    static constexpr std::size_t NUMBER_SPACE = VRML_DIGITS::MaxLength( MAX_DECIMALS );
    static constexpr std::size_t SIZE = 16384;

    /// Fixed notation at the precision, trailing zeros removed, point kept;
    /// aOut has room for NUMBER_SPACE characters. Returns the end.
    char* format( char* aOut, double aValue ) const
    {
        return VRML_DIGITS::FormatTrimmed( aOut, aValue, m_precision );
    }

    void emit( const char* aText, std::size_t aLength )
    {
        if( m_stream )
            m_stream->write( aText, static_cast<std::streamsize>( aLength ) );
        else
            m_text->append( aText, aLength );
    }

    void reserve( std::size_t aLength )
    {
        if( m_len + aLength > SIZE )
            Flush();
    }

    std::ostream* m_stream = nullptr;
    std::string*  m_text = nullptr;
    int           m_precision;
    std::size_t   m_len = 0;
    char          m_buf[SIZE];
};

// Items per piece of a list formatted on a worker thread (about half a megabyte of text).
constexpr std::size_t VERTICES_PER_PIECE = 8192;
constexpr std::size_t TRIANGLES_PER_PIECE = 16384;
constexpr std::size_t WALLS_PER_PIECE = 8192;

// Ring vertices read at a time while formatting.
constexpr std::size_t RING_RUN = 512;

/**
 * Writes aPieces pieces of a list in order: on worker threads into buffers
 * when there are several pieces and threads, else straight to the stream.
 * aPut( piece, sink ) formats one piece; the text is the same either way.
 */
template <typename PUT>
void writePieces( std::ostream& aStream, int aPrecision, std::size_t aPieces, unsigned aThreads,
                  const PUT& aPut )
{
    if( aPieces <= 1 || aThreads <= 1 )
    {
        TEXT_SINK sink( aStream, aPrecision );

        for( std::size_t piece = 0; piece < aPieces; ++piece )
            aPut( piece, sink );

        return;
    }

    PARALLEL_WORK::FormatInOrder(
            aPieces, aThreads,
            [&]( std::size_t aPiece, std::string& aText )
            {
                TEXT_SINK sink( aText, aPrecision );
                aPut( aPiece, sink );
                sink.Flush();
            },
            [&]( const std::string& aText )
            { aStream.write( aText.data(), static_cast<std::streamsize>( aText.size() ) ); } );
}

std::size_t pieceCount( std::size_t aItems, std::size_t aPerPiece )
{
    return ( aItems + aPerPiece - 1 ) / aPerPiece;
}

/// Separator between vertex triples: two triples per line.
void putVertexSeparator( TEXT_SINK& aSink, long long aCount )
{
    if( aCount == 0 )
        return;

    if( aCount & 1 )
        aSink.Lit( ", " );
    else
        aSink.Lit( ",\n" );
}

/// Separator before triangle entry aEntry (from 0): four entries per line.
void putTriangleSeparator( TEXT_SINK& aSink, std::size_t aEntry )
{
    if( aEntry == 0 )
        return;

    if( aEntry % 4 == 0 )
        aSink.Lit( ",\n" );
    else
        aSink.Lit( ", " );
}

void putTriangle( TEXT_SINK& aSink, long long aA, long long aB, long long aC )
{
    aSink.Int( aA );
    aSink.Lit( ", " );
    aSink.Int( aB );
    aSink.Lit( ", " );
    aSink.Int( aC );
    aSink.Lit( ", -1" );
}

bool fail( std::string* aError, const std::string& aText )
{
    if( aError )
        *aError = aText;

    return false;
}

bool writeVertexList( const PRISM_VIEW& aBody, std::ostream& aOutFile, int aPrecision,
                      const double* aHeights, std::size_t aHeightCount, std::string* aError )
{
    std::string missing;

    if( !aBody.RingFound( &missing ) )
        return fail( aError, missing );

    std::vector<std::string> heights;

    {
        TEXT_SINK probe( aOutFile, aPrecision );

        for( std::size_t h = 0; h < aHeightCount; ++h )
            heights.push_back( probe.Format( aHeights[h] ) );
    }

    // Vertex k of the list: output vertex k % N at height k / N.
    const std::size_t n = aBody.RingSize();
    const std::size_t total = n * aHeightCount;

    writePieces( aOutFile, aPrecision, pieceCount( total, VERTICES_PER_PIECE ),
                 PARALLEL_WORK::Threads( aBody.Parallel() ),
                 [&]( std::size_t aPiece, TEXT_SINK& aSink )
                 {
                     const std::size_t end = std::min( total, ( aPiece + 1 ) * VERTICES_PER_PIECE );
                     PRISM_POINT       run[RING_RUN];

                     // Read in runs that stay within one ring, so one height each.
                     for( std::size_t k = aPiece * VERTICES_PER_PIECE; k < end; )
                     {
                         const std::size_t first = k % n;
                         const std::size_t count = std::min( { RING_RUN, end - k, n - first } );
                         const std::string& height = heights[k / n];
                         aBody.RingPoints( first, count, run );

                         for( std::size_t j = 0; j < count; ++j, ++k )
                         {
                             putVertexSeparator( aSink, static_cast<long long>( k ) );
                             aSink.Number( run[j].x );
                             aSink.Lit( " " );
                             aSink.Number( run[j].y );
                             aSink.Lit( " " );
                             aSink.Put( height );
                         }
                     }
                 } );

    return !aOutFile.fail();
}
} // namespace

bool WriteVertices( const PRISM_VIEW& aBody, double aZpos, std::ostream& aOutFile, int aPrecision,
                    std::string* aError )
{
    if( aBody.RingSize() < 3 )
        return fail( aError, "WriteVertices(): not enough vertices" );

    return writeVertexList( aBody, aOutFile, aPrecision, &aZpos, 1, aError );
}


bool Write3DVertices( const PRISM_VIEW& aBody, double aTopZ, double aBottomZ, std::ostream& aOutFile,
                      int aPrecision, std::string* aError )
{
    if( aBody.RingSize() < 3 )
        return fail( aError, "Write3DVertices(): insufficient vertices" );

    // Also refuses NaN heights: the top is not above the bottom.
    if( !( aTopZ > aBottomZ ) )
        return fail( aError, "Write3DVertices(): top <= bottom" );

    const double heights[2] = { aTopZ, aBottomZ };
    return writeVertexList( aBody, aOutFile, aPrecision, heights, 2, aError );
}


bool WriteIndices( const PRISM_VIEW& aBody, FACING aFacing, std::ostream& aOutFile, std::string* aError )
{
    const std::vector<PRISM_TRIANGLE>& triangles = aBody.Triangles();

    if( triangles.empty() )
        return fail( aError, "WriteIndices(): no triplets (triangular facets) to write" );

    const std::size_t total = triangles.size();

    writePieces( aOutFile, 0, pieceCount( total, TRIANGLES_PER_PIECE ),
                 PARALLEL_WORK::Threads( aBody.Parallel() ),
                 [&]( std::size_t aPiece, TEXT_SINK& aSink )
                 {
                     const std::size_t end = std::min( total, ( aPiece + 1 ) * TRIANGLES_PER_PIECE );

                     for( std::size_t e = aPiece * TRIANGLES_PER_PIECE; e < end; ++e )
                     {
                         const PRISM_TRIANGLE& t = triangles[e];
                         putTriangleSeparator( aSink, e );

                         if( aFacing == FACING::UP )
                             putTriangle( aSink, t.i1, t.i2, t.i3 );
                         else
                             putTriangle( aSink, t.i2, t.i1, t.i3 );
                     }
                 } );

    return !aOutFile.fail();
}


bool Write3DIndices( const PRISM_VIEW& aBody, std::ostream& aOutFile, PLATED_WALLS aPlatedWalls,
                     std::string* aError )
{
    const std::vector<std::vector<int>>& outlines = aBody.Loops();
    const std::vector<PRISM_TRIANGLE>&   triangles = aBody.Triangles();

    if( outlines.empty() )
        return fail( aError, "WriteIndices(): no outline available" );

    const long long   N = static_cast<long long>( aBody.RingSize() );
    const bool        haveTriangles = !triangles.empty();
    const unsigned    threads = PARALLEL_WORK::Threads( aBody.Parallel() );
    const std::size_t faces = triangles.size();

    // Faces: the top ones, then the bottom ones turned over, as one list.
    writePieces( aOutFile, 0, pieceCount( 2 * faces, TRIANGLES_PER_PIECE ), threads,
                 [&]( std::size_t aPiece, TEXT_SINK& aSink )
                 {
                     const std::size_t end =
                             std::min( 2 * faces, ( aPiece + 1 ) * TRIANGLES_PER_PIECE );

                     for( std::size_t e = aPiece * TRIANGLES_PER_PIECE; e < end; ++e )
                     {
                         putTriangleSeparator( aSink, e );

                         if( e < faces )
                         {
                             const PRISM_TRIANGLE& t = triangles[e];
                             putTriangle( aSink, t.i1, t.i2, t.i3 );
                         }
                         else
                         {
                             const PRISM_TRIANGLE& t = triangles[e - faces];
                             putTriangle( aSink, t.i2 + N, t.i1 + N, t.i3 + N );
                         }
                     }
                 } );

    // One wall quad, as two triangles facing away from the material.
    auto putWall = [&]( TEXT_SINK& aSink, long long aPrev, long long aCur )
    {
        if( haveTriangles )
        {
            putTriangle( aSink, aCur, aPrev, aCur + N );
            aSink.Lit( ", " );
            putTriangle( aSink, aCur + N, aPrev, aPrev + N );
        }
        else
        {
            putTriangle( aSink, aCur, aCur + N, aPrev );
            aSink.Lit( ", " );
            putTriangle( aSink, aCur + N, aPrev + N, aPrev );
        }
    };

    // The walls' line breaks follow a counter across all loops: its value at
    // the start of every loop that gets walls is found first, so that groups
    // of loops can be formatted apart.
    struct WALL_LOOP
    {
        std::size_t loop;
        int         counter;
        char        joiner;
    };

    std::vector<WALL_LOOP>   walled;
    std::vector<std::size_t> pieceStart; // first entry of walled of each piece
    int                      wallCounter = 2;
    char                     joiner = haveTriangles ? ',' : ' ';
    std::size_t              inPiece = 0;

    for( std::size_t i = 0; i < outlines.size(); ++i )
    {
        if( !aBody.LoopHasWalls( i, aPlatedWalls ) )
            continue;

        const std::vector<int>& loop = outlines[i];

        if( walled.empty() || inPiece >= WALLS_PER_PIECE )
        {
            pieceStart.push_back( walled.size() );
            inPiece = 0;
        }

        walled.push_back( { i, wallCounter, joiner } );
        inPiece += loop.size();

        for( std::size_t j = 1; j < loop.size(); ++j )
            wallCounter = wallCounter % 4 == 2 ? 1 : wallCounter + 1;

        ++wallCounter;
        joiner = ',';
    }

    pieceStart.push_back( walled.size() );

    writePieces( aOutFile, 0, pieceStart.size() - 1, threads,
                 [&]( std::size_t aPiece, TEXT_SINK& aSink )
                 {
                     for( std::size_t w = pieceStart[aPiece]; w < pieceStart[aPiece + 1]; ++w )
                     {
                         const std::vector<int>& loop = outlines[walled[w].loop];
                         int                     counter = walled[w].counter;
                         char                    join = walled[w].joiner;

                         for( std::size_t j = 1; j < loop.size(); ++j )
                         {
                             aSink.Put( &join, 1 );

                             if( counter % 4 == 2 )
                             {
                                 aSink.Lit( "\n" );
                                 counter = 1;
                             }
                             else
                             {
                                 aSink.Lit( " " );
                                 ++counter;
                             }

                             putWall( aSink, loop[j - 1], loop[j] );
                             join = ',';
                         }

                         if( counter % 4 == 2 )
                             aSink.Lit( ",\n" );
                         else
                             aSink.Lit( ", " );

                         putWall( aSink, loop.back(), loop.front() );
                     }
                 } );

    return !aOutFile.fail();
}
