// Generated STEP models (see model_gen.h).
#include "model_gen.h"

#include <APIHeaderSection_MakeHeader.hxx>
#include <BRep_Builder.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <StepData_StepModel.hxx>
#include <TCollection_HAsciiString.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>

#include <algorithm>
#include <utility>
#include <vector>

// Builds simple solids from Open CASCADE primitives and writes a list of them as one named,
// coloured STEP assembly. The shape functions return geometry at its own origin, and GenMove gives
// the translation that sets a solid in its place. WriteGenStep turns the list into an XCAF
// document, with one part per distinct shape and one instance per list entry, and then translates
// that document and writes it. It sets STEP parameters that belong to the whole process, so two
// calls must not overlap.
TopoDS_Shape GenBox( double aDx, double aDy, double aDz )
{
    return BRepPrimAPI_MakeBox( aDx, aDy, aDz ).Shape();
}

TopoDS_Shape GenCylinder( double aRadius, double aHeight )
{
    return BRepPrimAPI_MakeCylinder( aRadius, aHeight ).Shape();
}

gp_Trsf GenMove( double aX, double aY, double aZ )
{
    gp_Trsf t;
    t.SetTranslation( gp_Vec( aX, aY, aZ ) );
    return t;
}

// The bumps are added to a compound, not fused with the box, so each stays a solid of its own that
// only touches the top face. If either count is 0, the inner loop body never runs and the box
// stands alone.
TopoDS_Shape GenBumpedBox( double aDx, double aDy, double aDz, int aRows, int aCols, double aBump )
{
    BRep_Builder    builder;
    TopoDS_Compound model;
    builder.MakeCompound( model );
    builder.Add( model, GenBox( aDx, aDy, aDz ) );

    const double pitchX = aDx / aCols, pitchY = aDy / aRows;
    // The smaller pitch sets the radius, so neighbouring bumps stay apart in both directions. A 10
    // x 4 top with 2 rows and 4 columns has pitches 2.5 and 2, hence radius 0.6 and a gap of 0.8
    // between rows.
    const double radius = 0.3 * std::min( pitchX, pitchY );

    for( int r = 0; r < aRows; ++r )
    {
        for( int c = 0; c < aCols; ++c )
        {
            // The half step centres each bump in its grid cell: with a pitch of 2.5 the columns
            // stand at 1.25, 3.75 and so on.
            gp_Ax2 axis( gp_Pnt( ( c + 0.5 ) * pitchX, ( r + 0.5 ) * pitchY, aDz ), gp::DZ() );
            builder.Add( model, BRepPrimAPI_MakeCylinder( axis, radius, aBump ).Shape() );
        }
    }

    return model;
}

bool WriteGenStep( const std::string& aPath, const std::string& aName,
                   const std::vector<GEN_SOLID>& aSolids, GEN_UNIT aUnit, std::string& aError )
{
    try
    {
        // the writer's parameters exist only once its controller is set up
        STEPCAFControl_Controller::Init();
        // This takes the stream printers off the messenger of the whole process, so translation
        // messages no longer reach the program's output.
        Message::DefaultMessenger()->RemovePrinters( STANDARD_TYPE( Message_PrinterOStream ) );

        Handle( TDocStd_Document ) doc = new TDocStd_Document( "MDTV-XCAF" );
        XCAFApp_Application::GetApplication()->InitDocument( doc );
        // shapes in mm, whatever the file says (the reader and writer scale to it)
        XCAFDoc_DocumentTool::SetLengthUnit( doc, 0.001 );
        Handle( XCAFDoc_ShapeTool ) shapes = XCAFDoc_DocumentTool::ShapeTool( doc->Main() );
        Handle( XCAFDoc_ColorTool ) colours = XCAFDoc_DocumentTool::ColorTool( doc->Main() );
        // An empty label that becomes the assembly once components are added to it.
        const TDF_Label top = shapes->NewShape();
        TDataStd_Name::Set( top, TCollection_ExtendedString( aName.c_str(), true ) );

        std::vector<std::pair<TopoDS_Shape, TDF_Label>> made;

        for( const GEN_SOLID& solid : aSolids )
        {
            if( solid.shape.IsNull() )
            {
                // Returning here is still free of side effects on the writer's parameters, which
                // are changed only after the loop.
                aError = "solid '" + solid.name + "' could not be built";
                return false;
            }

            // one shape placed several times is one part with several instances
            TDF_Label part;

            for( const auto& [shape, label] : made )
            {
                // IsSame compares the underlying shape object and its location, not dimensions:
                // two entries share a part only if they hold copies of one TopoDS_Shape. Two
                // GenBox calls with equal sizes give two parts.
                if( shape.IsSame( solid.shape ) )
                    part = label;
            }

            if( part.IsNull() )
            {
                // Standard_False keeps a compound, such as GenBumpedBox returns, as one part
                // instead of splitting it into an assembly.
                part = shapes->AddShape( solid.shape, Standard_False );
                TDataStd_Name::Set( part, TCollection_ExtendedString( solid.name.c_str(), true ) );
                // Colour and part name come from the first entry that uses the shape. A later
                // entry with the same shape gives only its instance name and placement; its rgb is
                // not used.
                colours->SetColor( part,
                                   Quantity_Color( solid.rgb[0], solid.rgb[1], solid.rgb[2], Quantity_TOC_sRGB ),
                                   XCAFDoc_ColorSurf );
                made.emplace_back( solid.shape, part );
            }

            const TDF_Label instance = shapes->AddComponent( top, part, TopLoc_Location( solid.placement ) );
            TDataStd_Name::Set( instance, TCollection_ExtendedString( solid.name.c_str(), true ) );
        }

        // Rebuilds the assembly's own shape from its components, so it must follow the last
        // AddComponent.
        shapes->UpdateAssemblies();

        const char* unit = aUnit == GEN_UNIT::METRE ? "M" : aUnit == GEN_UNIT::INCH ? "INCH" : "MM";
        // Copied, because the pointer CVal returns refers to the parameter's own storage, which
        // SetCVal then changes.
        const TCollection_AsciiString oldUnit = Interface_Static::CVal( "write.step.unit" );
        // the writer takes its unit when it is made
        Interface_Static::SetCVal( "write.step.schema", "AP214IS" );
        Interface_Static::SetCVal( "write.step.unit", unit );
        // edges by their 3D curves only: half the file, and readers rebuild the rest
        const int oldCurves = Interface_Static::IVal( "write.surfacecurve.mode" );
        Interface_Static::SetIVal( "write.surfacecurve.mode", 0 );
        STEPCAFControl_Writer writer;
        writer.SetColorMode( Standard_True );
        writer.SetNameMode( Standard_True );
        // The result is kept, not acted on at once, so that unit and curve mode are put back on
        // the failure path too.
        const bool transferred = writer.Transfer( doc, STEPControl_AsIs );
        Interface_Static::SetCVal( "write.step.unit", oldUnit.ToCString() );
        Interface_Static::SetIVal( "write.surfacecurve.mode", oldCurves );

        if( !transferred )
        {
            aError = "the model could not be translated to STEP";
            return false;
        }

        // a fixed header: the same models give the same bytes, run after run
        const Handle( StepData_StepModel )& model = writer.ChangeWriter().Model();
        // The header belongs to the model that Transfer filled, so it is edited after the transfer
        // and applied before Write.
        APIHeaderSection_MakeHeader         header( model );
        header.SetName( new TCollection_HAsciiString( aName.c_str() ) );
        header.SetTimeStamp( new TCollection_HAsciiString( "2024-05-14T09:30:00" ) );
        header.SetOriginatingSystem( new TCollection_HAsciiString( "idftools modelgen" ) );
        header.Apply( model );

        if( writer.Write( aPath.c_str() ) != IFSelect_RetDone )
        {
            aError = "'" + aPath + "' could not be written";
            return false;
        }

        return true;
    }
    catch( const Standard_Failure& failure )
    {
        // The message pointer is tested because a std::string cannot be assigned from null.
        aError = failure.GetMessageString() ? failure.GetMessageString() : "Open CASCADE failure";
        return false;
    }
}
