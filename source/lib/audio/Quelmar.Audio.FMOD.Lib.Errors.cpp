/*
 * Turns the engine's numeric results into readable messages and failed calls into exceptions. A
 * result code goes into CheckFMODResult, which returns at once for 0 and otherwise asks
 * FMODErrorString for the text and throws it. The text comes from a constant table whose position
 * is the code, so there is no search and no state that changes between calls. The table must stay
 * in step with the result enum of the common header by hand, because nothing here compares the
 * two.
 */
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Errors.h"

#include <array>

#include "platform/Exceptions.h"

namespace {

// The engine's texts for the codes 0 to 81, as its own documentation words them (the acute accent
// stands where English writes an apostrophe).
constexpr std::array<const char*, 82> kTexts = {
    "No errors.", // 0
    "Tried to call a function on a data type that does not allow this type of functionality (ie calling Sound::lock on a streaming sound).", // 1
    "Error trying to allocate a channel.", // 2
    "The specified channel has been reused to play another sound.", // 3
    "DMA Failure.  See debug output for more information.", // 4
    "DSP connection error.  Connection possibly caused a cyclic dependency or connected dsps with incompatible buffer counts.", // 5
    "DSP return code from a DSP process query callback.  Tells mixer not to call the process callback and therefore not consume CPU.  Use this to optimize the DSP graph.", // 6
    "DSP Format error.  A DSP unit may have attempted to connect to this network with the wrong format, or a matrix may have been set with the wrong size if the target unit has a specified channel map.", // 7
    "DSP is already in the mixer´s DSP network. It must be removed before being reinserted or released.", // 8
    "DSP connection error.  Couldn´t find the DSP unit specified.", // 9
    "DSP operation error.  Cannot perform operation on this DSP as it is reserved by the system.", // 10
    "DSP return code from a DSP process query callback.  Tells mixer silence would be produced from read, so go idle and not consume CPU.  Use this to optimize the DSP graph.", // 11
    "DSP operation cannot be performed on a DSP of this type.", // 12
    "Error loading file.", // 13
    "Couldn´t perform seek operation.  This is a limitation of the medium (ie netstreams) or the file format.", // 14
    "Media was ejected while reading.", // 15
    "End of file unexpectedly reached while trying to read essential data (truncated?).", // 16
    "End of current chunk reached while trying to read data.", // 17
    "File not found.", // 18
    "Unsupported file or audio format.", // 19
    "There is a version mismatch between the FMOD header and either the FMOD Studio library or the FMOD Low Level library.", // 20
    "A HTTP error occurred. This is a catch-all for HTTP errors not listed elsewhere.", // 21
    "The specified resource requires authentication or is forbidden.", // 22
    "Proxy authentication is required to access the specified resource.", // 23
    "A HTTP server error occurred.", // 24
    "The HTTP request timed out.", // 25
    "FMOD was not initialized correctly to support this function.", // 26
    "Cannot call this command after System::init.", // 27
    "An error occurred that wasn´t supposed to.  Contact support.", // 28
    "Value passed in was a NaN, Inf or denormalized float.", // 29
    "An invalid object handle was used.", // 30
    "An invalid parameter was passed to this function.", // 31
    "An invalid seek position was passed to this function.", // 32
    "An invalid speaker was passed to this function based on the current speaker mode.", // 33
    "The syncpoint did not come from this sound handle.", // 34
    "Tried to call a function on a thread that is not supported.", // 35
    "The vectors passed in are not unit length, or perpendicular.", // 36
    "Reached maximum audible playback count for this sound´s soundgroup.", // 37
    "Not enough memory or resources.", // 38
    "Can´t use FMOD_OPENMEMORY_POINT on non PCM source data, or non mp3/xma/adpcm data if FMOD_CREATECOMPRESSEDSAMPLE was used.", // 39
    "Tried to call a command on a 2d sound when the command was meant for 3d sound.", // 40
    "Tried to use a feature that requires hardware support.", // 41
    "Couldn´t connect to the specified host.", // 42
    "A socket error occurred.  This is a catch-all for socket-related errors not listed elsewhere.", // 43
    "The specified URL couldn´t be resolved.", // 44
    "Operation on a non-blocking socket could not complete immediately.", // 45
    "Operation could not be performed because specified sound/DSP connection is not ready.", // 46
    "Error initializing output device, but more specifically, the output device is already in use and cannot be reused.", // 47
    "Error creating hardware sound buffer.", // 48
    "A call to a standard soundcard driver failed, which could possibly mean a bug in the driver or resources were missing or exhausted.", // 49
    "Soundcard does not support the specified format.", // 50
    "Error initializing output device.", // 51
    "The output device has no drivers installed.  If pre-init, FMOD_OUTPUT_NOSOUND is selected as the output mode.  If post-init, the function just fails.", // 52
    "An unspecified error has been returned from a plugin.", // 53
    "A requested output, dsp unit type or codec was not available.", // 54
    "A resource that the plugin requires cannot be found. (ie the DLS file for MIDI playback)", // 55
    "A plugin was built with an unsupported SDK version.", // 56
    "An error occurred trying to initialize the recording device.", // 57
    "Reverb properties cannot be set on this channel because a parent channelgroup owns the reverb connection.", // 58
    "Specified instance in FMOD_REVERB_PROPERTIES couldn´t be set. Most likely because it is an invalid instance number or the reverb doesn´t exist.", // 59
    "The error occurred because the sound referenced contains subsounds when it shouldn´t have, or it doesn´t contain subsounds when it should have.  The operation may also not be able to be performed on a parent sound.", // 60
    "This subsound is already being used by another sound, you cannot have more than one parent to a sound.  Null out the other parent´s entry first.", // 61
    "Shared subsounds cannot be replaced or moved from their parent stream, such as when the parent stream is an FSB file.", // 62
    "The specified tag could not be found or there are no tags.", // 63
    "The sound created exceeds the allowable input channel count.  This can be increased using the ´maxinputchannels´ parameter in System::setSoftwareFormat.", // 64
    "The retrieved string is too long to fit in the supplied buffer and has been truncated.", // 65
    "Something in FMOD hasn´t been implemented when it should be! contact support!", // 66
    "This command failed because System::init or System::setDriver was not called.", // 67
    "A command issued was not supported by this object.  Possibly a plugin without certain callbacks specified.", // 68
    "The version number of this file format is not supported.", // 69
    "The specified bank has already been loaded.", // 70
    "The live update connection failed due to the game already being connected.", // 71
    "The live update connection failed due to the game data being out of sync with the tool.", // 72
    "The live update connection timed out.", // 73
    "The requested event, bus or vca could not be found.", // 74
    "The Studio::System object is not yet initialized.", // 75
    "The specified resource is not loaded, so it can´t be unloaded.", // 76
    "An invalid string was passed to this function.", // 77
    "The specified resource is already locked.", // 78
    "The specified resource is not locked, so it can´t be unlocked.", // 79
    "The specified recording driver has been disconnected.", // 80
    "The length provided exceeds the allowable limit.", // 81
};

} // namespace

// Looks the code up by position: 18 gives "File not found.", 0 gives "No errors.". The order of
// the table is therefore its only key. A line left out, or a comma forgotten between two texts,
// which C++ then joins into one, moves every later message down by one code. It also leaves the
// last entry a null pointer without a compile error, and building a std::string from null is
// undefined behaviour. One text too many, in contrast, does not compile.
std::string FMODErrorString(std::int32_t ACode)
{
  // Both ends are checked before the table is touched, because the code comes from a separately
  // loaded library and may be newer than the table. With 82 entries, 81 is the last code with a
  // text of its own, while 82 and -1 both end here. The size is unsigned, so the cast keeps the
  // comparison between signed numbers; without it the compiler would convert ACode to unsigned and
  // usually warn.
  if (ACode < 0 || ACode >= std::int32_t(kTexts.size()))
    return "Unknown error.";
  // The value is known to lie between 0 and 81 here, so the conversion to an unsigned index cannot
  // wrap. The returned string is a copy that the caller owns. The texts contain an acute accent,
  // which is not ASCII and takes two bytes in UTF-8, so the length in bytes can exceed the number
  // of visible characters.
  return kTexts[std::size_t(ACode)];
}

// Wrap it around an engine call whose failure should end the current operation. Output values of
// that call should be used only after it has returned. A caller that can live with a certain
// result, such as 3 for a channel reused by another sound or 65 for a shortened string, has to
// test the code itself first, since every nonzero value throws here. It does not belong in a
// callback the engine invokes: there the result must be returned, not thrown through C code.
void CheckFMODResult(std::int32_t ACode)
{
  // Only the text travels with the exception, not the number, so a handler cannot tell two unknown
  // codes apart: 82 and -1 both arrive as "Unknown error.".
  if (ACode != 0)
    throw Exception(FMODErrorString(ACode));
}
