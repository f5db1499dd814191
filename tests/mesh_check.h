// Checks that every IndexedFaceSet of a scene written by boardmesh is a closed,
// consistently oriented surface, judged on the numbers as written: each edge
// used once in each direction, no triangle whose written corners lie on one
// line, no two points of one list written alike, every face a triangle.
//
// Numbers are read as exact multiples of the last written decimal, so the
// checks are exact: nothing is decided by a tolerance.
#ifndef IDF_MESH_CHECK_H
#define IDF_MESH_CHECK_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mesh_check
{

struct REPORT
{
    size_t      shapes = 0;     // face sets with at least one face
    size_t      triangles = 0;
    size_t      openEdges = 0;  // an edge used in one direction only
    size_t      overused = 0;   // an edge used more than once in one direction
    size_t      zeroArea = 0;   // corners on one line at the written resolution
    size_t      duplicates = 0; // points of one list written alike
    size_t      malformed = 0;  // not a triangle, an index outside the list, bad number
    std::string first;          // what the first few problems were

    bool Clean() const
    {
        return openEdges == 0 && overused == 0 && zeroArea == 0 && duplicates == 0
               && malformed == 0;
    }
};

inline std::ostream& operator<<( std::ostream& aOut, const REPORT& aReport )
{
    return aOut << aReport.shapes << " shapes, " << aReport.triangles << " triangles: "
                << aReport.openEdges << " open edges, " << aReport.overused
                << " over-used edges, " << aReport.zeroArea << " zero-area triangles, "
                << aReport.duplicates << " duplicate points, " << aReport.malformed
                << " malformed\n" << aReport.first;
}

namespace detail
{
using COORD = std::array<long long, 3>;

// A written number as an integer count of 10^-aDecimals; false if it is none
// or has more decimals than that.
inline bool ToUnits( const std::string& aText, int aDecimals, long long& aOut )
{
    size_t i = 0;
    bool   negative = false;

    if( i < aText.size() && ( aText[i] == '-' || aText[i] == '+' ) )
        negative = aText[i++] == '-';

    long long value = 0;
    bool      digits = false;

    for( ; i < aText.size() && isdigit( static_cast<unsigned char>( aText[i] ) ); ++i )
    {
        value = value * 10 + ( aText[i] - '0' );
        digits = true;
    }

    int decimals = 0;

    if( i < aText.size() && aText[i] == '.' )
    {
        for( ++i; i < aText.size() && isdigit( static_cast<unsigned char>( aText[i] ) ); ++i )
        {
            if( ++decimals > aDecimals )
                return false;

            value = value * 10 + ( aText[i] - '0' );
            digits = true;
        }
    }

    if( !digits || i != aText.size() )
        return false;

    for( ; decimals < aDecimals; ++decimals )
        value *= 10;

    aOut = negative ? -value : value;
    return true;
}

// The tokens of a list body: numbers separated by commas and white space.
inline std::vector<std::string> Tokens( const std::string& aBody )
{
    std::vector<std::string> out;
    std::string              token;

    for( char c : aBody )
    {
        if( c == ',' || isspace( static_cast<unsigned char>( c ) ) )
        {
            if( !token.empty() )
                out.push_back( token );

            token.clear();
        }
        else
        {
            token.push_back( c );
        }
    }

    if( !token.empty() )
        out.push_back( token );

    return out;
}

inline void Note( REPORT& aReport, const std::string& aText )
{
    if( aReport.first.size() < 2000 )
        aReport.first += aText + "\n";
}

inline void CheckSet( const std::string& aPoints, const std::string& aIndices, int aDecimals,
                      size_t aSet, REPORT& aReport )
{
    const std::vector<std::string> numbers = Tokens( aPoints );
    const std::string              where = "set " + std::to_string( aSet ) + ": ";

    if( numbers.size() % 3 != 0 )
    {
        ++aReport.malformed;
        Note( aReport, where + "point list is not made of triples" );
        return;
    }

    // Points written alike are one point for the edge counts, and a fault of their own.
    std::vector<COORD>    points;
    std::vector<size_t>   pointId;
    std::map<COORD, size_t> seen;

    for( size_t i = 0; i < numbers.size(); i += 3 )
    {
        COORD p;

        for( int k = 0; k < 3; ++k )
        {
            if( !ToUnits( numbers[i + k], aDecimals, p[k] ) )
            {
                ++aReport.malformed;
                Note( aReport, where + "bad number '" + numbers[i + k] + "'" );
                return;
            }
        }

        auto found = seen.emplace( p, points.size() );

        if( !found.second )
        {
            ++aReport.duplicates;
            Note( aReport, where + "point " + std::to_string( i / 3 ) + " written as point "
                                   + std::to_string( found.first->second ) );
        }

        pointId.push_back( found.first->second );

        if( found.second )
            points.push_back( p );
    }

    std::vector<std::pair<size_t, size_t>> directed;
    std::vector<long long>                   face;
    size_t                                   faces = 0;

    for( const std::string& token : Tokens( aIndices ) )
    {
        long long index = 0;

        if( !ToUnits( token, 0, index ) )
        {
            ++aReport.malformed;
            Note( aReport, where + "bad index '" + token + "'" );
            return;
        }

        if( index != -1 )
        {
            face.push_back( index );
            continue;
        }

        ++faces;

        if( face.size() != 3 )
        {
            ++aReport.malformed;
            Note( aReport, where + "a face of " + std::to_string( face.size() ) + " corners" );
            face.clear();
            continue;
        }

        size_t corner[3];
        bool   inside = true;

        for( int k = 0; k < 3; ++k )
        {
            inside = inside && face[k] >= 0 && static_cast<size_t>( face[k] ) < pointId.size();
            corner[k] = inside ? pointId[face[k]] : 0;
        }

        face.clear();

        if( !inside )
        {
            ++aReport.malformed;
            Note( aReport, where + "an index outside the point list" );
            continue;
        }

        ++aReport.triangles;
        const COORD& a = points[corner[0]];
        const COORD& b = points[corner[1]];
        const COORD& c = points[corner[2]];
        __int128     u[3], v[3];

        for( int k = 0; k < 3; ++k )
        {
            u[k] = static_cast<__int128>( b[k] ) - a[k];
            v[k] = static_cast<__int128>( c[k] ) - a[k];
        }

        if( u[1] * v[2] - u[2] * v[1] == 0 && u[2] * v[0] - u[0] * v[2] == 0
            && u[0] * v[1] - u[1] * v[0] == 0 )
        {
            ++aReport.zeroArea;
            Note( aReport, where + "zero-area triangle at point " + std::to_string( corner[0] ) );
        }

        for( int k = 0; k < 3; ++k )
            directed.emplace_back( corner[k], corner[( k + 1 ) % 3] );
    }

    if( !face.empty() )
    {
        ++aReport.malformed;
        Note( aReport, where + "a face without its -1" );
    }

    if( faces > 0 )
        ++aReport.shapes;

    std::sort( directed.begin(), directed.end() );

    for( size_t i = 0; i < directed.size(); )
    {
        size_t j = i;

        while( j < directed.size() && directed[j] == directed[i] )
            ++j;

        const auto& edge = directed[i];

        if( j - i > 1 )
        {
            ++aReport.overused;
            Note( aReport, where + "edge " + std::to_string( edge.first ) + "-"
                                   + std::to_string( edge.second ) + " used "
                                   + std::to_string( j - i ) + " times one way" );
        }

        if( !std::binary_search( directed.begin(), directed.end(),
                                 std::make_pair( edge.second, edge.first ) ) )
        {
            ++aReport.openEdges;
            Note( aReport, where + "open edge " + std::to_string( edge.first ) + "-"
                                   + std::to_string( edge.second ) );
        }

        i = j;
    }
}
} // namespace detail

/// Checks every face set of aScene, whose numbers have at most aDecimals decimals.
inline REPORT Check( const std::string& aScene, int aDecimals )
{
    REPORT      report;
    size_t      pos = 0;
    size_t      set = 0;
    const char* pointHead = "point [\n";
    const char* indexHead = "coordIndex [\n";

    while( ( pos = aScene.find( pointHead, pos ) ) != std::string::npos )
    {
        const size_t pointStart = pos + std::string( pointHead ).size();
        const size_t pointEnd = aScene.find( ']', pointStart );
        const size_t indexAt = aScene.find( indexHead, pointEnd );

        if( pointEnd == std::string::npos || indexAt == std::string::npos )
        {
            ++report.malformed;
            detail::Note( report, "a point list without its index list" );
            break;
        }

        const size_t indexStart = indexAt + std::string( indexHead ).size();
        const size_t indexEnd = aScene.find( ']', indexStart );

        if( indexEnd == std::string::npos )
        {
            ++report.malformed;
            break;
        }

        detail::CheckSet( aScene.substr( pointStart, pointEnd - pointStart ),
                          aScene.substr( indexStart, indexEnd - indexStart ), aDecimals, set++,
                          report );
        pos = indexEnd;
    }

    return report;
}

} // namespace mesh_check

#endif // IDF_MESH_CHECK_H
