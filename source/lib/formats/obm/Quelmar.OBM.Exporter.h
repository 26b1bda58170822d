#pragma once
// The OBM writer: the header, then the model's JSON object (TModelDef::ToJSON) as a BSON document
// or as JSON text, compact or indented, optionally deflated into one zlib stream.
//
// A JSON body goes into its target (or the compressor) in pieces as the text is written, the
// vertex and index arrays straight from the mesh buffers. A BSON body is assembled in memory (the
// writer patches sizes, so it cannot write into a compressor) and reaches its target in 1 MiB
// blocks.
#include "lib/formats/obm/Quelmar.Exporter.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/formats/obm/Quelmar.OBM.Types.h"

class TQuelmarOBMExporter : public TQuelmarExporter {
public:
  // JSON format, uncompressed and beautified; every file written carries the time of construction.
  TQuelmarOBMExporter();

  // A new exporter of that format and those options writes the file.
  static void SaveModelDefToFile(const TModelDef& AModel, const std::string& AFileName, TQuelmarOBMFormat AFormat,
                                 TQuelmarOBMOptions AOptions);

  const TQuelmarOBMHeader& Header() const { return FHeader; }
  TQuelmarOBMFormat Format() const { return static_cast<TQuelmarOBMFormat>(FHeader.Format); }
  void SetFormat(TQuelmarOBMFormat AValue) { FHeader.Format = static_cast<uint32_t>(AValue); }
  // All options at once; Zipped and Beautified change one bit and keep the others.
  TQuelmarOBMOptions Options() const { return OBMOptionsFromByte(FHeader.Options); }
  void SetOptions(TQuelmarOBMOptions AValue) { FHeader.Options = OBMOptionsToByte(AValue); }
  bool Zipped() const { return Options().Contains(TQuelmarOBMOption::Zipped); }
  void SetZipped(bool AValue) { SetOption(TQuelmarOBMOption::Zipped, AValue); }
  bool Beautified() const { return Options().Contains(TQuelmarOBMOption::Beautified); }
  void SetBeautified(bool AValue) { SetOption(TQuelmarOBMOption::Beautified, AValue); }

  // The file appears only once it is complete: it is written beside the target and renamed over
  // it, so a failed export leaves a file there as it was.
  void SaveToFile(const TModelDef& AModel, const std::string& AFileName) override;
  // Header, then the body (deflated when zipped: level 1 with FastestCompression, else 9 with
  // MaxCompression, else zlib's default).
  void SaveToStream(const TModelDef& AModel, TStream& AStream) override;

  // The body of the model in the exporter's format; a format the exporter does not know writes none.
  void WriteBody(const TModelDef& AModel, TStream& AStream);
  void WriteBSONBody(const TJSONValue& AObject, TStream& AStream);
  // AExpectedSize: a guess at the text's length, reserved up front in a memory stream. ARuns: the
  // runs whose placeholders the object holds.
  void WriteJSONBody(const TJSONValue& AObject, TStream& AStream, size_t AExpectedSize = 0,
                     const TJSONNumberRuns* ARuns = nullptr);

private:
  void SetOption(TQuelmarOBMOption AOption, bool AValue);

  TQuelmarOBMHeader FHeader;
};

// Registers TQuelmarOBMExporter under ".obm" (a new exporter, so it carries the time of the call).
void RegisterOBMExporter();
