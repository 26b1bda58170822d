// Buffer objects and mesh buffer objects on the shared context: binding rules, uploads of every
// mesh-buffer component read back from the GPU, compressed frames, static-buffer errors.
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.Buffers.h"
#include "platform/ZLib.h"

namespace {

using gltest::GLTest;
using C = TMeshBufferComponent;
using VF = TVertexFormat;

// Reads by the buffer's name and not through a binding point, so checking contents leaves the
// bindings under test alone. The length comes from Size(), so a wrong size shows up as a wrong
// content too.
std::vector<uint8_t> BufferContent(TBufferObject& ABuffer)
{
  std::vector<uint8_t> bytes(size_t(ABuffer.Size()));
  glGetNamedBufferSubData(ABuffer.Handle(), 0, GLsizeiptr(bytes.size()), bytes.data());
  return bytes;
}

// Copies the value's memory as it lies, so T must be trivially copyable and free of padding to
// equal a packed attribute.
template <class T>
void Append(std::vector<uint8_t>& AOut, const T& AValue)
{
  const auto* bytes = reinterpret_cast<const uint8_t*>(&AValue);
  AOut.insert(AOut.end(), bytes, bytes + sizeof(T));
}

TEST_F(GLTest, BuffersBindAndUnbindInTurnAndReportTheirUploadedSize)
{
  TBufferObject buffer(GL_STATIC_DRAW, GL_ARRAY_BUFFER);
  ASSERT_NE(buffer.Handle(), 0u);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffer.Unbind(); }), "failed to unbind - buffer object not bound");
  // Bind returns the number of bytes uploaded so far: 0 here, and 5 after the push below.
  EXPECT_EQ(buffer.Bind(), 0);
  // The refused second Bind leaves the first in force, which is why Push and Unbind work right
  // after it.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffer.Bind(); }), "failed to bind - buffer object already bound");
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  buffer.Push(data, 5);
  buffer.Unbind();
  EXPECT_EQ(buffer.Bind(), 5);
  buffer.Unbind();
  // Starts at -1, so a query that wrote nothing is not mistaken for "no buffer bound".
  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  EXPECT_EQ(BufferContent(buffer), std::vector<uint8_t>(data, data + 5));
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0);
}

// Three vertices of every format: each attribute component holds that attribute of every vertex,
// packed; float colours arrive as 32-bit colours; All is the vertex block itself.
TEST_F(GLTest, EveryMeshBufferComponentUploadsItsAttributePacked)
{
  TVertexFormats all;
  // Takes in the formats one by one; the exclusions after the loop then leave each colour set
  // stored in one form.
  for (int f = 0; f < VertexFormatCount; ++f)
    all.Include(static_cast<VF>(f));
  // Colour sets 0 and 1 as 32-bit colours only, 2 and 3 as float colours.
  all.Exclude(VF::ColorF0).Exclude(VF::ColorF1).Exclude(VF::Color2).Exclude(VF::Color3);
  TVertexBuffer vertices(all, 3);
  for (int32_t i = 0; i < 3; ++i) {
    const float f = float(i);
    vertices.SetVertex(i, {f, f + 0.5f, -f});
    vertices.SetNormal(i, {0, 1, f});
    vertices.SetBiNormal(i, {f, 0, 1});
    vertices.SetTangent(i, {1, f, 0});
    // The index goes into the low byte of the colour, so swapped vertices or a wrong stride change
    // the result.
    vertices.SetColor(0, i, 0xFF102030 + uint32_t(i));
    vertices.SetColor(1, i, 0x80405060 + uint32_t(i));
    vertices.SetColorF(2, i, {1.0f, 0.0f, 0.5f, 1.0f});
    vertices.SetColorF(3, i, {0.0f, 1.0f, 0.0f, 0.0f});
    for (int t = 0; t < 4; ++t)
      vertices.SetTexCoord(t, i, {f + t, -f});
  }
  TMeshBufferObject buffers;
  // The cast relies on the components being numbered like the vertex formats. The loop also pushes
  // the colour forms excluded above, which are filled from the form that is stored.
  for (int c = 0; c < VertexFormatCount; ++c)
    buffers.PushData(static_cast<C>(c), &vertices);
  buffers.PushData(C::All, &vertices);

  for (int c = 0; c < VertexFormatCount; ++c) {
    const auto format = static_cast<VF>(c);
    // Names the format in a failure message, as the iterations share the same lines.
    SCOPED_TRACE(VertexFormatNames[c]);
    std::vector<uint8_t> expected;
    for (int32_t i = 0; i < 3; ++i) {
      switch (format) {
      case VF::Vertex: Append(expected, vertices.GetVertex(i)); break;
      case VF::Normal: Append(expected, vertices.GetNormal(i)); break;
      case VF::BiNormal: Append(expected, vertices.GetBiNormal(i)); break;
      case VF::Tangent: Append(expected, vertices.GetTangent(i)); break;
      case VF::TexCoord0:
      case VF::TexCoord1:
      case VF::TexCoord2:
      // The set number is the distance from TexCoord0, so the four texture formats must stay
      // consecutive in the enum.
      case VF::TexCoord3: Append(expected, vertices.GetTexCoord(c - int(VF::TexCoord0), i)); break;
      default: {
        // Sets 0 and 1 are 32-bit colours, sets 2 and 3 float colours written as 32-bit ones.
        const int set = format >= VF::ColorF0 ? c - int(VF::ColorF0) : c - int(VF::Color0);
        // Indexed by colour set. Set 2 is {1, 0, 0.5, 1} as red, green, blue, alpha: in
        // alpha-first order that gives FF, FF, 00 and 80, since 0.5 * 255 = 127.5 rounds up to
        // 128. Set 3 has green alone and alpha 0, hence 0x0000FF00.
        const TAlphaColor colors[4] = {0xFF102030u + uint32_t(i), 0x80405060u + uint32_t(i), 0xFFFF0080u,
                                       0x0000FF00u};
        Append(expected, colors[set]);
        break;
      }
      }
    }
    EXPECT_EQ(BufferContent(*buffers.GetComponent(format == VF::Vertex ? C::Vertex : static_cast<C>(c))), expected);
  }
  // 3 vertices of 3 floats of 4 bytes each.
  EXPECT_EQ(buffers.GetComponent(C::Vertex)->Size(), 36);
  EXPECT_EQ(BufferContent(*buffers.GetComponent(C::All)),
            std::vector<uint8_t>(vertices.Buffer(), vertices.Buffer() + vertices.Size()));
  // Nothing was pushed to the indices here, yet the component can be asked for and already has its
  // element-array target.
  EXPECT_EQ(buffers.GetComponent(C::Indices)->Target(), uint32_t(GL_ELEMENT_ARRAY_BUFFER));
}

TEST_F(GLTest, IndicesOnlyTakeRawBytesAndNothingComesOfNoBuffer)
{
  TMeshBufferObject buffers;
  TVertexBuffer vertices({VF::Vertex}, 2);
  EXPECT_FALSE(buffers.ComponentAvailable(C::Indices));
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffers.PushData(C::Indices, &vertices); }),
            "failed to push index data to mesh buffer object");
  // The refused push has still created the component; the exception comes after that and does not
  // undo it.
  EXPECT_TRUE(buffers.ComponentAvailable(C::Indices));
  // No vertex buffer is no error: the call returns quietly and, unlike the refused index push,
  // leaves no component behind.
  buffers.PushData(C::Normal, nullptr);
  EXPECT_FALSE(buffers.ComponentAvailable(C::Normal));
  const uint32_t indices[3] = {2, 0, 1};
  // The size is in bytes, not in indices: 3 * 4 = 12.
  buffers.PushData(C::Indices, indices, sizeof indices);
  EXPECT_EQ(buffers.GetComponent(C::Indices)->Size(), 12);
  GLint bound = -1;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
  // The element-array binding is part of the vertex array object's state, so one left behind by
  // the push would affect later indexed draws with that object.
  EXPECT_EQ(bound, 0);
}

TEST_F(GLTest, CompressedComponentsInflateToExactlyTheBytesDeflated)
{
  std::vector<uint8_t> frame(100 * 12);
  // The values wrap at 256, and the i / 13 part shifts the pattern: i = 13 gives 91 + 1 = 92. A
  // lost or repeated stretch would thus be noticed.
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = uint8_t(i * 7 + i / 13);
  TMeshBufferObject buffers;
  buffers.SetCompressed(C::Vertex, std::make_unique<TBytesStream>(ZCompressBytes(frame.data(), frame.size(), zcMax)));
  EXPECT_TRUE(buffers.GetIsCompressed(C::Vertex));
  EXPECT_FALSE(buffers.GetIsCompressed(C::All));
  std::unique_ptr<TMemoryStream> inflated = buffers.Decompress(C::Vertex);
  // The stream comes back rewound, ready to be read.
  EXPECT_EQ(inflated->Position(), 0);
  // Ends the test on a wrong size, because the comparison below reads 1200 bytes from the block.
  ASSERT_EQ(inflated->Size(), 1200);
  EXPECT_EQ(std::memcmp(inflated->Memory(), frame.data(), frame.size()), 0);
  // Again, through a reused scratch block (what a draw does).
  std::vector<uint8_t> scratch;
  // The scratch block starts empty, so the call has to make room itself; the return value is the
  // number of inflated bytes.
  EXPECT_EQ(buffers.DecompressInto(C::Vertex, scratch), 1200);
  EXPECT_EQ(std::memcmp(scratch.data(), frame.data(), frame.size()), 0);
  // A component with no compressed data gives an empty stream, not a null pointer.
  EXPECT_EQ(buffers.Decompress(C::Normal)->Size(), 0);

  // A second stream replaces the first; damaged data raise.
  const uint8_t damaged[4] = {0x78, 0x9C, 0xFF, 0xFF};
  buffers.SetCompressed(C::Vertex, std::make_unique<TBytesStream>(TBytes(damaged, damaged + 4)));
  EXPECT_THROW(buffers.DecompressInto(C::Vertex, scratch), EZlibError);
}

TEST_F(GLTest, StaticBuffersMustBeAssignedAndTheMonitorIsFreeAfterAFailure)
{
  TMeshBufferObject buffers;
  EXPECT_FALSE(buffers.IsStaticBufferAvailable());
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffers.BindStaticIndices(); }),
            "failed to bind indices - static buffer not assigned");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffers.UnbindStaticIndices(); }),
            "failed to unbind indices - static buffer not assigned");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffers.BindStaticVertices(); }),
            "failed to bind vertices - static buffer not assigned");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { buffers.UnbindStaticVertices(); }),
            "failed to unbind vertices - static buffer not assigned");
  // Another thread can take the monitor: the failed calls left it.
  const bool free = std::async(std::launch::async, [&] {
                      // Tried from a second thread because the test's own would prove nothing: a
                      // recursive mutex lets its holder in again, and for a plain one a second try
                      // by the holder is undefined.
                      const bool locked = buffers.Monitor().try_lock();
                      // Given back by the thread that took it, as a mutex demands, and before the
                      // calls below go on using the object.
                      if (locked)
                        buffers.Monitor().unlock();
                      return locked;
                    }).get();
  EXPECT_TRUE(free);

  // With itself as static buffer it binds its own buffers and returns their sizes.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  buffers.PushData(C::Indices, indices, sizeof indices);
  buffers.SetStaticBuffer(&buffers);
  // 6 indices of 2 bytes each.
  EXPECT_EQ(buffers.BindStaticIndices(), 12);
  buffers.UnbindStaticIndices();
  // No vertices were pushed: an assigned static buffer without them gives 0 and does not raise.
  EXPECT_EQ(buffers.BindStaticVertices(), 0);
  buffers.UnbindStaticVertices();
}

} // namespace
