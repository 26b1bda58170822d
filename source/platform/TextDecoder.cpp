#include "platform/TextDecoder.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'}; // U+FFFD in UTF-8

iconv_t handleOf(void* p)
{
  return static_cast<iconv_t>(p);
}

// Names come from files: only the characters an encoding name may have in XML reach iconv, so
// that no option suffix ("//IGNORE", "//TRANSLIT") or path can be slipped in.
bool plausibleName(std::string_view name)
{
  if (name.empty() || name.size() > 64)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == ':';
    if (!ok)
      return false;
  }
  return true;
}

} // namespace

// The UTF-8 form of each byte of a single-byte encoding; undefined bytes hold U+FFFD.
struct TTextDecoder::TTable {
  uint8_t length[256];
  char bytes[256][8];
};

std::unique_ptr<TTextDecoder> TTextDecoder::Open(std::string_view encodingName)
{
  if (!plausibleName(encodingName))
    return nullptr;
  const std::string name(encodingName);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return nullptr;
  std::unique_ptr<TTextDecoder> decoder(new TTextDecoder());
  decoder->FName = name;
  decoder->FIconv = cd;

  // Convert each byte alone: when every byte gives one character or is undefined, the encoding is
  // single-byte and the table replaces iconv. A byte that iconv finds incomplete starts a longer
  // sequence, and one that gives no output at all switches a state: those need iconv itself.
  auto table = std::make_unique<TTable>();
  for (int b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* ip = &in;
    size_t il = 1;
    char* op = table->bytes[b];
    size_t ol = sizeof table->bytes[b];
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1) && errno == EILSEQ) {
      std::memcpy(table->bytes[b], kReplacement, 3);
      table->length[b] = 3;
      continue;
    }
    if (r == static_cast<size_t>(-1) || op == table->bytes[b]) {
      table.reset();
      break;
    }
    table->length[b] = static_cast<uint8_t>(op - table->bytes[b]);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  decoder->FTable = std::move(table);
  return decoder;
}

TTextDecoder::~TTextDecoder()
{
  if (FIconv)
    iconv_close(handleOf(FIconv));
}

size_t TTextDecoder::Decode(const uint8_t* in, size_t count, bool final, char* out, size_t room, size_t& consumed)
{
  if (!FTable)
    return DecodeWithIconv(in, count, final, out, room, consumed);
  const TTable& t = *FTable;
  size_t o = 0;
  size_t i = 0;
  for (; i < count; ++i) {
    const uint8_t b = in[i];
    const size_t n = t.length[b];
    if (o + n > room)
      break;
    if (n == 1)
      out[o++] = t.bytes[b][0];
    else {
      std::memcpy(out + o, t.bytes[b], n);
      o += n;
    }
  }
  consumed = i;
  return o;
}

size_t TTextDecoder::DecodeWithIconv(const uint8_t* in, size_t count, bool final, char* out, size_t room,
                                     size_t& consumed)
{
  iconv_t cd = handleOf(FIconv);
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t il = count;
  char* op = out;
  size_t ol = room;
  while (il > 0) {
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
      break;
    const int error = errno;
    if (error == EILSEQ || (error == EINVAL && final)) {
      // A byte the encoding does not define, or a character cut off at the very end.
      if (ol < sizeof kReplacement)
        break;
      std::memcpy(op, kReplacement, sizeof kReplacement);
      op += sizeof kReplacement;
      ol -= sizeof kReplacement;
      const size_t skip = error == EILSEQ ? 1 : il;
      ip += skip;
      il -= skip;
      continue;
    }
    break; // E2BIG: out is full; EINVAL: the rest is the start of a character, kept for the next call
  }
  if (final && il == 0)
    iconv(cd, nullptr, nullptr, &op, &ol); // a stateful encoding returns to its initial state
  consumed = count - il;
  return static_cast<size_t>(op - out);
}
