/*
 * Fixes the binary vocabulary that the engine and its callers exchange: integer widths, handle
 * types, result numbers, record layouts and callback signatures. A caller fills a record or passes
 * a handle, the engine answers with an FMOD_RESULT, and data flows back through pointers or
 * through the callbacks. Both sides read the same memory, so field order and width are part of the
 * contract and cannot be changed on one side alone. Modes, time units and flags are plain aliases
 * of one integer type, so the compiler accepts them in swapped positions without complaint.
 */
#pragma once
// The audio engine's C interface: result codes, object handles, the records every family shares and
// the callback types. The engine library and the wrapper are both built against these declarations,
// which follow the engine's published 1.10 interface so that either engine build answers the same
// calls. Only declarations live here.
#include <cstdint>

extern "C" {

using FMOD_RESULT = std::int32_t;
using FMOD_BOOL = std::int32_t;
using FMOD_MODE = std::uint32_t;
using FMOD_TIMEUNIT = std::uint32_t;
using FMOD_INITFLAGS = std::uint32_t;
using FMOD_DEBUG_FLAGS = std::uint32_t;
using FMOD_MEMORY_TYPE = std::uint32_t;
using FMOD_SYSTEM_CALLBACK_TYPE = std::uint32_t;
using FMOD_CHANNELMASK = std::uint32_t;
using FMOD_DRIVER_STATE = std::uint32_t;
using FMOD_PORT_TYPE = std::uint32_t;
using FMOD_PORT_INDEX = std::uint64_t;

// Opaque handles: the engine hands them out, the caller only passes them back.
struct FMOD_SYSTEM;
// Each handle is its own incomplete type, so passing a sound where a channel is expected does not
// compile. No inheritance is declared either: turning a FMOD_CHANNEL or FMOD_CHANNELGROUP into the
// FMOD_CHANNELCONTROL that some callbacks take needs an explicit cast.
struct FMOD_SOUND;
struct FMOD_CHANNELCONTROL;
struct FMOD_CHANNEL;
struct FMOD_CHANNELGROUP;
struct FMOD_SOUNDGROUP;
struct FMOD_REVERB3D;
struct FMOD_DSP;
struct FMOD_DSPCONNECTION;
struct FMOD_POLYGON;
struct FMOD_GEOMETRY;
struct FMOD_SYNCPOINT;
struct FMOD_ASYNCREADINFO;

// ---- Result codes -----------------------------------------------------------------------------------
// Every entry point returns one; 0 is success. The texts are the wrapper's (FMODErrorString).
enum : FMOD_RESULT {
  // The numbers run without a gap from 0 to 81 because FMODErrorString uses the code directly as
  // an index into its table of texts. A new code therefore needs a text at the same position and a
  // larger table. The enum has no name but FMOD_RESULT as its underlying type, so an enumerator
  // converts to a function's return value without a cast.
  FMOD_OK = 0,
  FMOD_ERR_BADCOMMAND = 1,
  FMOD_ERR_CHANNEL_ALLOC = 2,
  FMOD_ERR_CHANNEL_STOLEN = 3,
  FMOD_ERR_DMA = 4,
  FMOD_ERR_DSP_CONNECTION = 5,
  // This code and FMOD_ERR_DSP_SILENCE are answers a DSP unit gives the mixer to save work, not
  // failures, yet they are nonzero like the real errors.
  FMOD_ERR_DSP_DONTPROCESS = 6,
  FMOD_ERR_DSP_FORMAT = 7,
  FMOD_ERR_DSP_INUSE = 8,
  FMOD_ERR_DSP_NOTFOUND = 9,
  FMOD_ERR_DSP_RESERVED = 10,
  FMOD_ERR_DSP_SILENCE = 11,
  FMOD_ERR_DSP_TYPE = 12,
  FMOD_ERR_FILE_BAD = 13,
  FMOD_ERR_FILE_COULDNOTSEEK = 14,
  FMOD_ERR_FILE_DISKEJECTED = 15,
  FMOD_ERR_FILE_EOF = 16,
  FMOD_ERR_FILE_ENDOFDATA = 17,
  FMOD_ERR_FILE_NOTFOUND = 18,
  FMOD_ERR_FORMAT = 19,
  FMOD_ERR_HEADER_MISMATCH = 20,
  FMOD_ERR_HTTP = 21,
  FMOD_ERR_HTTP_ACCESS = 22,
  FMOD_ERR_HTTP_PROXY_AUTH = 23,
  FMOD_ERR_HTTP_SERVER_ERROR = 24,
  FMOD_ERR_HTTP_TIMEOUT = 25,
  FMOD_ERR_INITIALIZATION = 26,
  FMOD_ERR_INITIALIZED = 27,
  FMOD_ERR_INTERNAL = 28,
  FMOD_ERR_INVALID_FLOAT = 29,
  FMOD_ERR_INVALID_HANDLE = 30,
  FMOD_ERR_INVALID_PARAM = 31,
  FMOD_ERR_INVALID_POSITION = 32,
  FMOD_ERR_INVALID_SPEAKER = 33,
  FMOD_ERR_INVALID_SYNCPOINT = 34,
  FMOD_ERR_INVALID_THREAD = 35,
  FMOD_ERR_INVALID_VECTOR = 36,
  FMOD_ERR_MAXAUDIBLE = 37,
  FMOD_ERR_MEMORY = 38,
  FMOD_ERR_MEMORY_CANTPOINT = 39,
  FMOD_ERR_NEEDS3D = 40,
  FMOD_ERR_NEEDSHARDWARE = 41,
  FMOD_ERR_NET_CONNECT = 42,
  FMOD_ERR_NET_SOCKET_ERROR = 43,
  FMOD_ERR_NET_URL = 44,
  FMOD_ERR_NET_WOULD_BLOCK = 45,
  FMOD_ERR_NOTREADY = 46,
  FMOD_ERR_OUTPUT_ALLOCATED = 47,
  FMOD_ERR_OUTPUT_CREATEBUFFER = 48,
  FMOD_ERR_OUTPUT_DRIVERCALL = 49,
  FMOD_ERR_OUTPUT_FORMAT = 50,
  FMOD_ERR_OUTPUT_INIT = 51,
  FMOD_ERR_OUTPUT_NODRIVERS = 52,
  FMOD_ERR_PLUGIN = 53,
  FMOD_ERR_PLUGIN_MISSING = 54,
  FMOD_ERR_PLUGIN_RESOURCE = 55,
  FMOD_ERR_PLUGIN_VERSION = 56,
  FMOD_ERR_RECORD = 57,
  FMOD_ERR_REVERB_CHANNELGROUP = 58,
  FMOD_ERR_REVERB_INSTANCE = 59,
  FMOD_ERR_SUBSOUNDS = 60,
  FMOD_ERR_SUBSOUND_ALLOCATED = 61,
  FMOD_ERR_SUBSOUND_CANTMOVE = 62,
  FMOD_ERR_TAGNOTFOUND = 63,
  FMOD_ERR_TOOMANYCHANNELS = 64,
  FMOD_ERR_TRUNCATED = 65,
  FMOD_ERR_UNIMPLEMENTED = 66,
  FMOD_ERR_UNINITIALIZED = 67,
  FMOD_ERR_UNSUPPORTED = 68,
  FMOD_ERR_VERSION = 69,
  FMOD_ERR_EVENT_ALREADY_LOADED = 70,
  FMOD_ERR_EVENT_LIVEUPDATE_BUSY = 71,
  FMOD_ERR_EVENT_LIVEUPDATE_MISMATCH = 72,
  FMOD_ERR_EVENT_LIVEUPDATE_TIMEOUT = 73,
  FMOD_ERR_EVENT_NOTFOUND = 74,
  FMOD_ERR_STUDIO_UNINITIALIZED = 75,
  FMOD_ERR_STUDIO_NOT_LOADED = 76,
  FMOD_ERR_INVALID_STRING = 77,
  FMOD_ERR_ALREADY_LOCKED = 78,
  FMOD_ERR_NOT_LOCKED = 79,
  FMOD_ERR_RECORD_DISCONNECTED = 80,
  // Highest defined code. The table of texts holds 82 entries, 0 to 81, and anything above is
  // reported as unknown.
  FMOD_ERR_TOOMANYSAMPLES = 81,
};

// The version the interface describes (1.10.08); a library reporting less is refused.
constexpr std::uint32_t FMOD_VERSION = 0x00011008;

// ---- Plain records ----------------------------------------------------------------------------------

struct FMOD_VECTOR {
  // Three packed floats, 12 bytes; the records that embed a vector depend on that size.
  float x, y, z;
};

struct FMOD_3D_ATTRIBUTES {
  // Four vectors in a row, 4 x 12 = 48 bytes. FMOD expects forward and up to be of unit length and
  // perpendicular to each other, and answers FMOD_ERR_INVALID_VECTOR otherwise.
  FMOD_VECTOR position, velocity, forward, up;
};

struct FMOD_GUID {
  // The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them, so two values can
  // be compared as raw bytes.
  std::uint32_t Data1;
  std::uint16_t Data2, Data3;
  std::uint8_t Data4[8];
};

struct FMOD_PLUGINLIST {
  // Tells which kind of plug-in description the untyped pointer below refers to; a wrong value
  // makes the reader interpret the description as another record.
  std::uint32_t type;
  void* description;
};

struct FMOD_ASYNCREADINFO_DATA;

// ---- Callbacks --------------------------------------------------------------------------------------

using FMOD_DEBUG_CALLBACK = FMOD_RESULT (*)(FMOD_DEBUG_FLAGS flags, const char* file, int line, const char* func,
                                            const char* message);
using FMOD_SYSTEM_CALLBACK = FMOD_RESULT (*)(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACK_TYPE type, void* data1,
                                             void* data2, void* userdata);
using FMOD_CHANNELCONTROL_CALLBACK = FMOD_RESULT (*)(FMOD_CHANNELCONTROL* control, std::uint32_t controlType,
                                                     std::uint32_t callbackType, void* data1, void* data2);
using FMOD_SOUND_NONBLOCK_CALLBACK = FMOD_RESULT (*)(FMOD_SOUND* sound, FMOD_RESULT result);
using FMOD_SOUND_PCMREAD_CALLBACK = FMOD_RESULT (*)(FMOD_SOUND* sound, void* data, std::uint32_t datalen);
using FMOD_SOUND_PCMSETPOS_CALLBACK = FMOD_RESULT (*)(FMOD_SOUND* sound, int subsound, std::uint32_t position,
                                                      FMOD_TIMEUNIT postype);
using FMOD_FILE_OPEN_CALLBACK = FMOD_RESULT (*)(const char* name, std::uint32_t* filesize, void** handle,
                                                void* userdata);
using FMOD_FILE_CLOSE_CALLBACK = FMOD_RESULT (*)(void* handle, void* userdata);
using FMOD_FILE_READ_CALLBACK = FMOD_RESULT (*)(void* handle, void* buffer, std::uint32_t sizebytes,
                                                std::uint32_t* bytesread, void* userdata);
using FMOD_FILE_SEEK_CALLBACK = FMOD_RESULT (*)(void* handle, std::uint32_t pos, void* userdata);
using FMOD_FILE_ASYNCREAD_CALLBACK = FMOD_RESULT (*)(FMOD_ASYNCREADINFO* info, void* userdata);
using FMOD_FILE_ASYNCCANCEL_CALLBACK = FMOD_RESULT (*)(FMOD_ASYNCREADINFO* info, void* userdata);
using FMOD_MEMORY_ALLOC_CALLBACK = void* (*)(std::uint32_t size, FMOD_MEMORY_TYPE type, const char* sourcestr);
using FMOD_MEMORY_REALLOC_CALLBACK = void* (*)(void* ptr, std::uint32_t size, FMOD_MEMORY_TYPE type,
                                               const char* sourcestr);
using FMOD_MEMORY_FREE_CALLBACK = void (*)(void* ptr, FMOD_MEMORY_TYPE type, const char* sourcestr);
using FMOD_3D_ROLLOFF_CALLBACK = float (*)(FMOD_CHANNELCONTROL* control, float distance);

// ---- Sound creation ---------------------------------------------------------------------------------

// Extra information for creating a sound. cbsize must hold sizeof(FMOD_CREATESOUNDEXINFO) (232 bytes);
// length is the byte count of data opened from memory.
struct FMOD_CREATESOUNDEXINFO {
  // Lets the engine recognise the record layout the caller was built with, so set it before the
  // record is passed on. Zero the whole record first: the fields that are not filled in would
  // otherwise hold stray pointers and counts.
  int cbsize;
  std::uint32_t length;
  std::uint32_t fileoffset;
  int numchannels;
  int defaultfrequency;
  std::int32_t format;
  std::uint32_t decodebuffersize;
  int initialsubsound;
  int numsubsounds;
  // Points to inclusionlistnum integers. The array carries no terminator, so the count must be set
  // together with the pointer.
  int* inclusionlist;
  int inclusionlistnum;
  // The callbacks and the pointers around them need 8-byte alignment on 64-bit systems, which puts
  // hidden padding after some of the 4-byte fields. Here inclusionlistnum lies at offset 48 and
  // this pointer at 56, not 52.
  FMOD_SOUND_PCMREAD_CALLBACK pcmreadcallback;
  FMOD_SOUND_PCMSETPOS_CALLBACK pcmsetposcallback;
  FMOD_SOUND_NONBLOCK_CALLBACK nonblockcallback;
  const char* dlsname;
  const char* encryptionkey;
  int maxpolyphony;
  void* userdata;
  std::int32_t suggestedsoundtype;
  // The file callbacks from here on serve this one sound only. The open callback hands back a
  // handle, and the close, read and seek callbacks receive that same handle again.
  FMOD_FILE_OPEN_CALLBACK fileuseropen;
  FMOD_FILE_CLOSE_CALLBACK fileuserclose;
  FMOD_FILE_READ_CALLBACK fileuserread;
  FMOD_FILE_SEEK_CALLBACK fileuserseek;
  FMOD_FILE_ASYNCREAD_CALLBACK fileuserasyncread;
  FMOD_FILE_ASYNCCANCEL_CALLBACK fileuserasynccancel;
  void* fileuserdata;
  int filebuffersize;
  std::int32_t channelorder;
  FMOD_CHANNELMASK channelmask;
  FMOD_SOUNDGROUP* initialsoundgroup;
  std::uint32_t initialseekposition;
  FMOD_TIMEUNIT initialseekpostype;
  int ignoresetfilesystem;
  std::uint32_t audioqueuepolicy;
  std::uint32_t minmidigranularity;
  int nonblockthreadid;
  // On 64-bit systems this pointer starts at offset 224 and ends the record at 232, the size
  // asserted below.
  FMOD_GUID* fsbguid;
};
// With pointers that are not 8 bytes wide the first condition is already true and the size is not
// checked. On 64-bit systems a field added, removed or widened stops the build here, unless the
// change disappears into padding.
static_assert(sizeof(void*) != 8 || sizeof(FMOD_CREATESOUNDEXINFO) == 232,
              "the create-info record is 232 bytes on 64-bit systems");

// One tag of a sound (title, artist, ...): name and data as the engine holds them.
struct FMOD_TAG {
  // Together with datatype this says how to read the untyped data below; the bytes need not be
  // text.
  std::int32_t type;
  std::int32_t datatype;
  char* name;
  void* data;
  // Size of data in bytes. Use it as the limit when reading, since data that is not text has no
  // terminator to look for.
  std::uint32_t datalen;
  FMOD_BOOL updated;
};

struct FMOD_REVERB_PROPERTIES {
  // Twelve floats, 48 bytes. The order of the names is the memory layout, so a name moved within
  // the list silently gives its value to another property.
  float DecayTime, EarlyDelay, LateDelay, HFReference, HFDecayRatio, Diffusion, Density, LowShelfFrequency,
      LowShelfGain, HighCut, EarlyLateMix, WetLevel;
};

struct FMOD_ADVANCEDSETTINGS {
  // Must hold sizeof(FMOD_ADVANCEDSETTINGS) before the call. Unlike the create-info record, this
  // one has no size assertion, so a layout change would not stop the build.
  int cbSize;
  int maxMPEGCodecs, maxADPCMCodecs, maxXMACodecs, maxVorbisCodecs, maxAT9Codecs, maxFADPCMCodecs, maxPCMCodecs;
  // Number of entries that both ASIOChannelList and ASIOSpeakerList must provide.
  int ASIONumChannels;
  char** ASIOChannelList;
  std::int32_t* ASIOSpeakerList;
  float HRTFMinAngle, HRTFMaxAngle, HRTFFreq, vol0virtualvol;
  std::uint32_t defaultDecodeBufferSize;
  // The only 16-bit field of the record. Two bytes of padding follow it, because the next field
  // has to start on a 4-byte boundary.
  std::uint16_t profilePort;
  std::uint32_t geometryMaxFadeTime;
  float distanceFilterCenterFreq;
  int reverb3Dinstance;
  int DSPBufferPoolSize;
  std::uint32_t stackSizeStream, stackSizeNonBlocking, stackSizeMixer;
  std::int32_t resamplerMethod;
  std::uint32_t commandQueueSize;
  std::uint32_t randomSeed;
};

} // extern "C"
