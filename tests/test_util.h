// Small helpers shared by the test suites.
#ifndef IDF_TEST_UTIL_H
#define IDF_TEST_UTIL_H

#include <iostream>
#include <sstream>
#include <string>

#include "idf_version.h"

// Collects what is written to std::cerr while in scope.
class StderrCapture
{
public:
    StderrCapture() : old( std::cerr.rdbuf( buf.rdbuf() ) ) {}
    ~StderrCapture() { std::cerr.rdbuf( old ); }
    std::string str() const { return buf.str(); }

private:
    std::stringstream buf; // must be built before old takes its buffer
    std::streambuf*   old;
};

// A checked scene text with the suite's version in place of its placeholder, so
// that a new version needs no new checked files.
inline std::string WithVersion( std::string aText )
{
    static const std::string PLACEHOLDER = "@IDFTOOLS_VERSION@";

    for( std::string::size_type at = aText.find( PLACEHOLDER ); at != std::string::npos;
         at = aText.find( PLACEHOLDER, at ) )
        aText.replace( at, PLACEHOLDER.size(), IDFTOOLS_VERSION );

    return aText;
}

// True when aText ends with aTail.
inline bool EndsWith( const std::string& aText, const std::string& aTail )
{
    return aText.size() >= aTail.size()
           && aText.compare( aText.size() - aTail.size(), aTail.size(), aTail ) == 0;
}

#endif
