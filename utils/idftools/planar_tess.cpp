/*
 * LAYER_TESSELLATOR on the GLU polygon tessellator.
 */
#include "planar_tess.h"

#include <cmath>

#include <GL/glu.h>

// onBegin() passes GLU's primitive type straight through as a TESS_PRIMITIVE value, with no
// translation table, so a difference between the two sets has to stop the build.
static_assert( TESS_LINE_LOOP == GL_LINE_LOOP && TESS_TRIANGLES == GL_TRIANGLES
                       && TESS_TRIANGLE_STRIP == GL_TRIANGLE_STRIP
                       && TESS_TRIANGLE_FAN == GL_TRIANGLE_FAN,
               "primitive types must keep the GL values" );

LAYER_TESSELLATOR::~LAYER_TESSELLATOR() = default;

namespace
{

// Keeps the winding rule, the boundary flag and the normal in its own fields beside the GLU
// object, so that create() can set up a replacement exactly as the last one was. A null m_tess
// means there is no tessellator; the feeding calls then do nothing.
class GLU_LAYER_TESSELLATOR final : public LAYER_TESSELLATOR
{
public:
    explicit GLU_LAYER_TESSELLATOR( const TESS_CALLBACKS& aCallbacks ) :
            m_callbacks( aCallbacks )
    {
        // Called from the body, when all members have their defaults: create() reads settings that
        // are declared after m_tess.
        m_tess = create();
    }

    ~GLU_LAYER_TESSELLATOR() override { destroy(); }

    // A copy would delete the same GLU object twice, and GLU holds the address of this object as
    // its polygon data.
    GLU_LAYER_TESSELLATOR( const GLU_LAYER_TESSELLATOR& ) = delete;
    GLU_LAYER_TESSELLATOR& operator=( const GLU_LAYER_TESSELLATOR& ) = delete;

    bool IsValid() const { return m_tess != nullptr; }

    void SetWindingRule( TESS_WINDING aRule ) override
    {
        // Stored even without a tessellator, because create() reads the field.
        m_winding = aRule;

        if( m_tess )
            applyWinding();
    }

    void SetBoundaryOnly( bool aBoundaryOnly ) override
    {
        m_boundaryOnly = aBoundaryOnly;

        if( m_tess )
            gluTessProperty( m_tess, GLU_TESS_BOUNDARY_ONLY, aBoundaryOnly ? GL_TRUE : GL_FALSE );
    }

    void SetNormal( double aX, double aY, double aZ ) override
    {
        m_normal[0] = aX;
        m_normal[1] = aY;
        m_normal[2] = aZ;

        if( m_tess )
            gluTessNormal( m_tess, aX, aY, aZ );
    }

    void BeginPolygon( void* aPolygonData ) override
    {
        if( !m_tess )
            return;

        // GLU always gets this object as its polygon data, so a report GLU
        // makes about an earlier polygon never reaches a stale pointer.
        m_polygonData = aPolygonData;
        // This flag or m_inContour is what makes Abandon() replace the tessellator; with both
        // clear it leaves the tessellator alone.
        m_inPolygon = true;
        gluTessBeginPolygon( m_tess, this );
    }

    void BeginContour() override
    {
        if( !m_tess )
            return;

        m_inContour = true;
        gluTessBeginContour( m_tess );
    }

    void Vertex( double aX, double aY, void* aVertexData ) override
    {
        if( !m_tess )
            return;

        // GLU clamps infinite coordinates itself but crashes on NaN.
        if( !std::isfinite( aX ) || !std::isfinite( aY ) )
        {
            // NaN and infinity both end here, reported under a GLU code so that ErrorString() has
            // a text for it. The vertex is left out and the contour goes on without it.
            reportError( GLU_TESS_COORD_TOO_LARGE );
            return;
        }

        // The array may be local because GLU copies the coordinates. It keeps only the pointer
        // aVertexData, which comes back through onVertex() or onCombine() during EndPolygon().
        GLdouble coords[3] = { aX, aY, 0.0 };
        gluTessVertex( m_tess, coords, aVertexData );
    }

    void EndContour() override
    {
        if( !m_tess )
            return;

        m_inContour = false;
        gluTessEndContour( m_tess );
    }

    void EndPolygon() override
    {
        if( !m_tess )
            return;

        // Cleared before the call below, which runs the tessellation and its callbacks: an
        // Abandon() made from a callback then finds nothing open and does not delete the
        // tessellator that is still running.
        m_inContour = false;
        m_inPolygon = false;
        gluTessEndPolygon( m_tess );
    }

    bool Abandon() override
    {
        if( m_tess && ( m_inPolygon || m_inContour ) )
        {
            // GLU has no way to drop a begun polygon; ending it would run the
            // whole tessellation for nothing. A fresh tessellator is cheap.
            destroy();
            // If this fails, m_tess stays null, the result is false, and later calls of Abandon()
            // do not try again.
            m_tess = create();
        }

        m_inContour = false;
        m_inPolygon = false;
        return m_tess != nullptr;
    }

    const char* ErrorString( unsigned int aCode ) const override
    {
        return reinterpret_cast<const char*>( gluErrorString( aCode ) );
    }

private:
    // Turns GLU's polygon data back into the object. The cast from void* is right only because
    // BeginPolygon() passes a pointer of exactly this class, not of its base.
    static GLU_LAYER_TESSELLATOR* self( void* aData )
    {
        return static_cast<GLU_LAYER_TESSELLATOR*>( aData );
    }

    // No exception may unwind through the C frames of GLU: a failure inside a
    // callback is turned into an out-of-memory report. True when the call ran to its end.
    template <typename CALL>
    static bool forward( void* aData, CALL aCall )
    {
        GLU_LAYER_TESSELLATOR* t = self( aData );

        // While destroy() runs, nothing reaches the owner; onCombine() sees the false and hands
        // GLU a null vertex.
        if( t->m_muted )
            return false;

        try
        {
            aCall( t->m_callbacks, t->m_polygonData );
            return true;
        }
        catch( ... )
        {
            t->reportError( GLU_OUT_OF_MEMORY );
            return false;
        }
    }

    static void GLAPIENTRY onBegin( GLenum aType, void* aData )
    {
        forward( aData, [aType]( const TESS_CALLBACKS& aCallbacks, void* aPolygon )
                 { aCallbacks.begin( aType, aPolygon ); } );
    }

    static void GLAPIENTRY onVertex( void* aVertex, void* aData )
    {
        forward( aData, [aVertex]( const TESS_CALLBACKS& aCallbacks, void* aPolygon )
                 { aCallbacks.vertex( aVertex, aPolygon ); } );
    }

    static void GLAPIENTRY onEnd( void* aData )
    {
        forward( aData, []( const TESS_CALLBACKS& aCallbacks, void* aPolygon )
                 { aCallbacks.end( aPolygon ); } );
    }

    static void GLAPIENTRY onError( GLenum aCode, void* aData )
    {
        // Does not go through forward(): reportError() checks m_muted and catches by itself, and
        // forward() would answer a throwing error callback with a second report.
        self( aData )->reportError( aCode );
    }

    static void GLAPIENTRY onCombine( GLdouble aCoords[3], void* aNeighbours[4],
                                      GLfloat aWeights[4], void** aOut, void* aData )
    {
        // A vertex is only handed on from a callback that finished.
        void* made = nullptr;
        // If the callback throws after it has set made, done is still false and that pointer is
        // not used.
        const bool done =
                forward( aData, [&]( const TESS_CALLBACKS& aCallbacks, void* aPolygon )
                         { aCallbacks.combine( aCoords, aNeighbours, aWeights, &made, aPolygon ); } );
        *aOut = done ? made : nullptr;
    }

    // Called from GLU's frames, from the catch in forward() and directly from Vertex(). An
    // exception from the error callback is swallowed, since there is no further place to report
    // it.
    void reportError( unsigned int aCode ) noexcept
    {
        if( m_muted )
            return;

        try
        {
            m_callbacks.error( aCode, m_polygonData );
        }
        catch( ... )
        {
        }
    }

    void applyWinding()
    {
        // With the positive rule a region is filled when its winding number is above 0: an outline
        // turning the positive way gives 1, a hole inside it turning the other way 1 - 1 = 0, so
        // the hole stays open.
        gluTessProperty( m_tess, GLU_TESS_WINDING_RULE,
                         m_winding == TESS_WINDING_NEGATIVE ? GLU_TESS_WINDING_NEGATIVE
                                                            : GLU_TESS_WINDING_POSITIVE );
    }

    GLUtesselator* create()
    {
        GLUtesselator* tess = gluNewTess();

        if( !tess )
            return nullptr;

        // The casts switch off type checking, so each handler's parameters and GLAPIENTRY must
        // match what GLU calls for that event. The _DATA variants are needed because they pass the
        // polygon data, from which self() finds the object.
        gluTessCallback( tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>( &onBegin ) );
        gluTessCallback( tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>( &onVertex ) );
        gluTessCallback( tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>( &onEnd ) );
        gluTessCallback( tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>( &onError ) );
        gluTessCallback( tess, GLU_TESS_COMBINE_DATA,
                         reinterpret_cast<_GLUfuncptr>( &onCombine ) );

        // Set before the caller assigns the result, because applyWinding() works on m_tess and not
        // on the local pointer.
        m_tess = tess;
        applyWinding();
        gluTessProperty( tess, GLU_TESS_BOUNDARY_ONLY, m_boundaryOnly ? GL_TRUE : GL_FALSE );
        gluTessNormal( tess, m_normal[0], m_normal[1], m_normal[2] );
        return tess;
    }

    void destroy()
    {
        if( !m_tess )
            return;

        // Deleting a tessellator inside a polygon makes GLU report the
        // missing end; that report belongs to nobody.
        m_muted = true;
        gluDeleteTess( m_tess );
        m_muted = false;
        // With the pointer null, a second destroy() does nothing, and a failed create() in
        // Abandon() leaves no dangling tessellator.
        m_tess = nullptr;
    }

    // A copy, so the caller's struct may go away. The pointers are called without a null test, so
    // all five must be set.
    TESS_CALLBACKS m_callbacks;
    GLUtesselator* m_tess = nullptr;
    void*          m_polygonData = nullptr;
    bool           m_muted = false;
    bool           m_inPolygon = false;
    bool           m_inContour = false;
    TESS_WINDING   m_winding = TESS_WINDING_POSITIVE;
    bool           m_boundaryOnly = false;
    // Three zeros make GLU work out the normal from the vertices; a normal that is set decides
    // from which side the winding is counted.
    double         m_normal[3] = { 0.0, 0.0, 0.0 };
};

} // namespace

std::unique_ptr<LAYER_TESSELLATOR> NewLayerTessellator( const TESS_CALLBACKS& aCallbacks )
{
    // Held as the concrete class because IsValid() is not part of the interface. If GLU gave no
    // tessellator, the object is destroyed here and the caller gets null.
    auto tess = std::make_unique<GLU_LAYER_TESSELLATOR>( aCallbacks );

    if( !tess->IsValid() )
        return nullptr;

    return tess;
}
