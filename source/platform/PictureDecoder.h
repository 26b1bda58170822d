#pragma once
// Decoding of the platform's picture formats (BMP, GIF, JPEG, PNG, TIFF) into 32-bit pixels, with
// failures that name the picture and say what is wrong with it.
//
// PNG is decoded with libpng directly: Qt's PNG plugin leaves libpng's errors to libpng, which
// prints them to the terminal. The other formats go through Qt's plugins (libjpeg and libtiff under
// them). Whatever the picture libraries report while a picture is decoded (Qt's messages, libpng's
// and libtiff's) is caught on the decoding thread: it goes into the failure's message when the
// picture does not decode, and into the debug log (Log) when it does. None of it reaches the
// terminal on its own; Qt's messages from other threads go on to the handler they went to before.
#include <cstdint>
#include <string>

#include <QByteArray>
#include <QImage>

// Decodes a whole encoded picture into a QImage of Format_ARGB32 (straight alpha). The format is
// told by the bytes' signature; the name only names the picture (the file as the user knows it, or
// the package entry) and may be empty.
// Failures raise EBitmapLoadingFailed "Loading bitmap failed (<name>): <what is wrong>." (without a
// name "Loading bitmap failed: <what is wrong>."): the bytes are empty, or no picture of the
// platform's formats, or truncated, or undecodable (with what the library said). A picture larger
// than its bytes allow (see TBitmap::LoadFromFile) raises EInflateBoundError "Loading bitmap failed
// (<name>): picture of <w> x <h> pixels refused - ...", before its pixels are decoded when its
// header tells its size.
QImage DecodePicture(const QByteArray& ABytes, const std::string& AName);

// The prefix of every failure to decode a picture: "Loading bitmap failed (<name>)" or, without a
// name, "Loading bitmap failed".
std::string PictureFailurePrefix(const std::string& AName);
