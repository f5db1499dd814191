/*
 * The polygon tessellator behind PLANAR_LAYER.
 *
 * Every use of a tessellator library goes through LAYER_TESSELLATOR, so the
 * implementation (today the GLU tessellator) can be replaced by another one
 * with the same contract without touching the layer.
 *
 * Contract, modelled on the GLU tessellator with its *_DATA callbacks:
 * - results are delivered only from inside EndPolygon, as primitives
 *   (begin, vertices, end) of the TESS_PRIMITIVE types; with boundary-only
 *   set, each boundary loop comes as one TESS_LINE_LOOP;
 * - combine is called for every new vertex the tessellator needs (edge
 *   intersections) and must return vertex data that stays valid until the
 *   polygon has ended;
 * - errors are reported through the error callback, synchronously, from any
 *   of the feeding calls or from EndPolygon;
 * - every callback receives the polygon data given to BeginPolygon;
 * - vertex coordinates are copied when they are fed.
 */
#ifndef PLANAR_TESS_H
#define PLANAR_TESS_H

#include <memory>

/// Primitive types delivered to the begin callback; the values are those of GL.
enum TESS_PRIMITIVE : unsigned int
{
    TESS_LINE_LOOP      = 0x0002,
    TESS_TRIANGLES      = 0x0004,
    TESS_TRIANGLE_STRIP = 0x0005,
    TESS_TRIANGLE_FAN   = 0x0006
};

enum TESS_WINDING
{
    TESS_WINDING_POSITIVE = 0,
    TESS_WINDING_NEGATIVE
};

struct TESS_CALLBACKS
{
    void ( *begin )( unsigned int aType, void* aPolygonData );
    void ( *vertex )( void* aVertexData, void* aPolygonData );
    void ( *end )( void* aPolygonData );
    void ( *error )( unsigned int aCode, void* aPolygonData );
    void ( *combine )( const double aCoords[3], void* const aNeighbours[4],
                       const float aWeights[4], void** aOutData, void* aPolygonData );
};

class LAYER_TESSELLATOR
{
public:
    virtual ~LAYER_TESSELLATOR();

    virtual void SetWindingRule( TESS_WINDING aRule ) = 0;
    virtual void SetBoundaryOnly( bool aBoundaryOnly ) = 0;
    virtual void SetNormal( double aX, double aY, double aZ ) = 0;

    virtual void BeginPolygon( void* aPolygonData ) = 0;
    virtual void BeginContour() = 0;
    virtual void Vertex( double aX, double aY, void* aVertexData ) = 0;
    virtual void EndContour() = 0;
    virtual void EndPolygon() = 0;

    /**
     * Drops a polygon that was begun and not ended, delivering and reporting
     * nothing, so the next BeginPolygon starts clean. Does nothing when idle.
     * Returns false if the tessellator is no longer usable.
     */
    virtual bool Abandon() = 0;

    /// Text of an error code passed to the error callback, or null if unknown.
    virtual const char* ErrorString( unsigned int aCode ) const = 0;
};

/// The tessellator the layer uses; null if it cannot be created.
std::unique_ptr<LAYER_TESSELLATOR> NewLayerTessellator( const TESS_CALLBACKS& aCallbacks );

#endif // PLANAR_TESS_H
