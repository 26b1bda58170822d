#include "lib/formats/obm/Quelmar.OBM.Exporter.h"

#include <algorithm>

#include "lib/formats/Quelmar.BSON.Writer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Zip.h"
#include "platform/ZLib.h"

namespace {

void WriteInBlocks(TStream& AStream, const uint8_t* AData, size_t ACount)
{
  for (size_t at = 0; at < ACount;) {
    const size_t n = std::min<size_t>(ACount - at, static_cast<size_t>(TStream::CopyChunkSize));
    AStream.WriteBuffer(AData + at, static_cast<int64_t>(n));
    at += n;
  }
}

} // namespace

TQuelmarOBMExporter::TQuelmarOBMExporter() : FHeader(TQuelmarOBMHeader::Create(false, TQuelmarOBMFormat::JSONFormat))
{
  SetOptions({TQuelmarOBMOption::Beautified});
}

void TQuelmarOBMExporter::SaveModelDefToFile(const TModelDef& AModel, const std::string& AFileName,
                                             TQuelmarOBMFormat AFormat, TQuelmarOBMOptions AOptions)
{
  TQuelmarOBMExporter exporter;
  exporter.SetFormat(AFormat);
  exporter.SetOptions(AOptions);
  exporter.SaveToFile(AModel, AFileName);
}

void TQuelmarOBMExporter::SetOption(TQuelmarOBMOption AOption, bool AValue)
{
  TQuelmarOBMOptions options = Options();
  SetOptions(AValue ? options.Include(AOption) : options.Exclude(AOption));
}

void TQuelmarOBMExporter::SaveToFile(const TModelDef& AModel, const std::string& AFileName)
{
  TZipReplacementFile file(AFileName);
  SaveToStream(AModel, file.Stream());
  file.Commit();
}

void TQuelmarOBMExporter::SaveToStream(const TModelDef& AModel, TStream& AStream)
{
  uint8_t header[TQuelmarOBMHeader::Size];
  FHeader.Write(header);
  AStream.WriteBuffer(header, sizeof header);
  if (!Zipped()) {
    WriteBody(AModel, AStream);
    return;
  }
  const TQuelmarOBMOptions options = Options();
  const TZCompressionLevel level = options.Contains(TQuelmarOBMOption::FastestCompression) ? zcFastest
                                   : options.Contains(TQuelmarOBMOption::MaxCompression)   ? zcMax
                                                                                            : zcDefault;
  TBytesStream compressed;
  {
    TZCompressionStream deflater(compressed, level, ZWindowZLib);
    WriteBody(AModel, deflater);
    deflater.Finish();
  }
  WriteInBlocks(AStream, compressed.Bytes().data(), compressed.Bytes().size());
}

void TQuelmarOBMExporter::WriteBody(const TModelDef& AModel, TStream& AStream)
{
  // A tree deeper than the reader takes is refused here, before anything of the body is made.
  AModel.CheckTreeDepth();
  TJSONDocument document;
  switch (Format()) {
  case TQuelmarOBMFormat::BSONFormat:
    WriteBSONBody(AModel.ToJSON(document.GetAllocator()), AStream);
    break;
  case TQuelmarOBMFormat::JSONFormat: {
    // The vertex and index arrays go from the buffers straight into the text; the tree holds the
    // rest, a few values per mesh.
    TJSONNumberRuns runs;
    const TJSONValue object = AModel.ToJSON(document.GetAllocator(), &runs);
    // Number text takes about twice the bytes the numbers take in memory; room reserved but never
    // written costs nothing.
    WriteJSONBody(object, AStream, static_cast<size_t>(std::max<int64_t>(AModel.GetSize(), 0)) * 3, &runs);
    break;
  }
  }
}

void TQuelmarOBMExporter::WriteBSONBody(const TJSONValue& AObject, TStream& AStream)
{
  // The writer goes back to put each document's size in front of it: a stream that can go back
  // takes the body as it is written, any other (the deflater) once it is complete.
  if (dynamic_cast<TCustomMemoryStream*>(&AStream) || dynamic_cast<TFileStream*>(&AStream)) {
    TQuelmarBSONWriter writer(AStream);
    writer.SetMaxDepth(MaxDefJSONNestingDepth);
    writer.WriteJsonObject(AObject);
    return;
  }
  TBytesStream bson;
  TQuelmarBSONWriter writer(bson);
  writer.SetMaxDepth(MaxDefJSONNestingDepth);
  writer.WriteJsonObject(AObject);
  WriteInBlocks(AStream, bson.Bytes().data(), bson.Bytes().size());
}

void TQuelmarOBMExporter::WriteJSONBody(const TJSONValue& AObject, TStream& AStream, size_t AExpectedSize,
                                        const TJSONNumberRuns* ARuns)
{
  // Every number of a model definition is a Single or an integer, but for its meta data tags,
  // which are doubles: the shortest text that reads back to the same Single keeps the body about
  // half the size of 15-digit doubles, bit for bit.
  TJSONTextOptions options;
  options.ShortestNumbers = true;
  options.DoublesUnderKey = "MetaData";
  if (Beautified()) {
    options.Indented = true;
    options.EscapeSlash = false;
  }
  // A memory stream takes the body without growing (and copying) on the way.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&AStream))
    memory->SetCapacity(memory->Position() + static_cast<int64_t>(AExpectedSize));
  // The text goes into the stream in pieces as it is written: the body is never held whole.
  TJsonStringWriter writer(AStream, options);
  writer.SetNumberRuns(ARuns);
  AObject.Accept(writer);
  writer.Flush();
}

void RegisterOBMExporter()
{
  TQuelmarExporter::RegisterExporter(".obm", ExporterClassOf<TQuelmarOBMExporter>());
}
