#!/usr/bin/env python3
# Writes the seed inputs of the fuzz targets that python can make by hand: small well-formed files
# of each kind the readers know, into <folder>/<target>/. The targets whose files the system writes
# itself (OBM models, dialogue, inventory and skill files) get theirs from fuzz_seeds, made by the
# system's own writers. tools/fuzz runs both.
import io, os, struct, sys, zipfile, zlib

root = sys.argv[1]


# Zip entries carry a fixed time: python's zipfile stamps them with the present moment, and the same
# commit must give the same seeds, byte for byte, for CI's fuzz stage to give the same verdict.
def put(archive, entry, content):
    info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
    info.compress_type = archive.compression
    archive.writestr(info, content)


def seed(target, name):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)



def dds(name, width, height, data, flags=0x81007, linear=0, depth=0, mips=0,
        pf=(0x4, b'DXT1', 0, 0, 0, 0, 0), caps=0x1000, caps2=0):
    pf_flags, fourcc, bits, r, g, b, a = pf
    fourcc = struct.unpack('<I', fourcc)[0] if isinstance(fourcc, bytes) else fourcc
    header = b'DDS ' + struct.pack('<7I', 124, flags, height, width, linear, depth, mips) + bytes(44)
    header += struct.pack('<8I', 32, pf_flags, fourcc, bits, r, g, b, a)
    header += struct.pack('<5I', caps, caps2, 0, 0, 0)
    open(seed('dds', name), 'wb').write(header + data)

dds('dxt1-chain.dds', 16, 16, bytes(range(256))[:128] + bytes(32 + 8 + 8 + 8), flags=0xA1007, mips=5,
    linear=128, caps=0x401008)
dds('dxt5.dds', 8, 8, bytes(range(64)), pf=(0x4, b'DXT5', 0, 0, 0, 0, 0))
dds('ati2.dds', 4, 4, bytes(range(16)), pf=(0x4, b'ATI2', 0, 0, 0, 0, 0))
dds('argb-pitch.dds', 3, 2, bytes(range(32)), flags=0x1007 | 0x8, linear=16,
    pf=(0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
dds('r5g6b5.dds', 4, 4, bytes(range(32)), pf=(0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0))
dds('cube.dds', 4, 4, bytes(6 * 21), flags=0xA1007, mips=3, caps=0x401008, caps2=0xFE00,
    pf=(0x20000, 0, 8, 0xFF, 0, 0, 0))
dds('volume.dds', 4, 4, bytes(4 * 16 + 2 * 4 + 1), flags=0xA1007 | 0x800000, mips=3, depth=4,
    caps=0x401008, caps2=0x200000, pf=(0x20000, 0, 8, 0xFF, 0, 0, 0))
dds('float.dds', 2, 2, bytes(range(64)), pf=(0x4, 116, 0, 0, 0, 0, 0))
# Fields and flags that disagree with the format, which decides every level's size: a row pitch
# without the pitch flag, block data with it (field 0), levels' rows packed to the byte with it, and
# R8G8B8 rows at a padded pitch the file holds.
dds('argb-row-pitch-no-flag.dds', 4, 4, bytes(range(64)), flags=0x1007, linear=16,
    pf=(0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
dds('dxt1-chain-pitch-flag.dds', 16, 16, bytes(range(128)) + bytes(32 + 8 + 8 + 8), flags=0xA100F, mips=5,
    caps=0x401008)
dds('l8-packed-levels-pitch-flag.dds', 6, 4, bytes(range(30)), flags=0x2100F, linear=6, mips=2, caps=0x401008,
    pf=(0x20000, 0, 8, 0xFF, 0, 0, 0))
dds('rgb-padded-pitch.dds', 5, 3, bytes(range(48)), flags=0x100F, linear=16, pf=(0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0))
# Rows padded to a stride: the last row without its padding (read at the stride), cut inside the
# last row, and stating three levels while holding the first (refused as truncated).
l8_padded = bytes([10, 20, 30, 40, 50, 238, 238, 238, 60, 70, 80, 90, 100, 238, 238, 238,
                   110, 120, 130, 140, 150, 238, 238, 238])
l8 = (0x20000, 0, 8, 0xFF, 0, 0, 0)
dds('l8-padded-last-row-unpadded.dds', 5, 3, l8_padded[:-3], flags=0x100F, linear=8, pf=l8)
dds('l8-padded-cut-in-last-row.dds', 5, 3, l8_padded[:-5], flags=0x100F, linear=8, pf=l8)
dds('l8-padded-three-levels-one-held.dds', 5, 3, l8_padded, flags=0x2100F, linear=8, mips=3, pf=l8)
dds('rgb-padded-last-row-unpadded.dds', 5, 2, bytes([0, 0, 255]) * 5 + bytes(1) + bytes([0, 0, 255]) * 5, flags=0x100F,
    linear=16, pf=(0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0))
# A pitch field wider than the rows over data exactly as long as packed rows (read packed): the row
# rounded up to 4 bytes, the whole chain's size; and a byte more (refused as truncated).
bgr = (0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0)
dds('bgr-pitch-rounded-up-rows-packed.dds', 7, 7, bytes(range(147)), flags=0x100F, linear=24, pf=bgr)
dds('bgr-pitch-rounded-up-rows-packed-and-a-byte.dds', 7, 7, bytes(range(148)), flags=0x100F, linear=24, pf=bgr)
dds('argb-pitch-the-chain-s-size-rows-packed.dds', 4, 4, bytes(range(84)), flags=0x2100F, linear=84, mips=3,
    caps=0x401008, pf=(0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
# One red pixel in channel layouts other than the usual ones, decoded by their masks.
dds('b8g8r8.dds', 1, 1, bytes([255, 0, 0]), flags=0x100F, linear=3, pf=(0x40, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0))
dds('r8g8b8a8.dds', 1, 1, bytes([255, 0, 0, 255]), flags=0x100F, linear=4,
    pf=(0x41, 0, 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF))
dds('a2b10g10r10.dds', 1, 1, bytes([0xFF, 0x03, 0, 0xC0]), flags=0x100F, linear=4,
    pf=(0x41, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000))
dds('a2r10g10b10.dds', 1, 1, bytes([0, 0, 0xF0, 0xFF]), flags=0x100F, linear=4,
    pf=(0x41, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000))
dds('g16r16.dds', 1, 1, bytes([0xFF, 0xFF, 0, 0]), flags=0x100F, linear=4, pf=(0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0))

def tga(name, image_type, width, height, depth, data, descriptor=0x20, cmap=b'', cmap_len=0, cmap_size=0,
        cmap_first=0, ident=b''):
    header = struct.pack('<BBBHHBHHHHBB', len(ident), 1 if cmap_len else 0, image_type, cmap_first, cmap_len,
                         cmap_size, 0, 0, width, height, depth, descriptor)
    open(seed('tga', name), 'wb').write(header + ident + cmap + data)

footer = bytes(8) + b'TRUEVISION-XFILE.\0'
tga('rgb.tga', 2, 3, 2, 24, bytes(range(18)), descriptor=0)
tga('argb-rle.tga', 10, 4, 2, 32, bytes([131, 1, 2, 3, 4, 1, 5, 6, 7, 8, 9, 10, 11, 12, 129, 0, 0, 0, 0]),
    descriptor=0x28)
tga('gray-rle.tga', 11, 5, 1, 8, bytes([130, 7, 1, 8, 9]) + footer)
tga('indexed.tga', 1, 2, 2, 8, bytes([0, 1, 1, 0]), cmap=bytes([255, 0, 0, 0, 255, 0]), cmap_len=2,
    cmap_size=24)
tga('a1r5g5b5.tga', 2, 2, 1, 16, bytes([0x00, 0x80, 0x1F, 0x00]))
ext = struct.pack('<H', 495) + bytes(493)
tga('ext.tga', 3, 2, 1, 8, bytes([1, 2]) + ext + footer)
# 16-bit colour-map entries none of which has its attribute bit (opaque), 15-bit entries from index 3
# behind an ID field, run-length encoded, and sides beyond 32,767 (a grey row of run packets).
tga('map16-no-attribute.tga', 1, 4, 2, 8, bytes(8), descriptor=0, cmap=bytes([0x00, 0x7C]), cmap_len=1,
    cmap_size=16)
tga('map15-rle.tga', 9, 5, 2, 8, bytes([0x84, 3, 0x01, 4, 5, 0x82, 4]), cmap=bytes([0x00, 0x7C, 0xE0, 0x83, 0x1F, 0x00]),
    cmap_len=3, cmap_size=15, cmap_first=3, ident=b'id')
tga('grey-40000x1-rle.tga', 11, 40000, 1, 8, bytes([255, 9]) * 312 + bytes([191, 9]), descriptor=0)
# 1-bit pictures (eight pixels a byte, rows on bytes), also run-length encoded (refused); 16-bit
# colour-map indices into a map of 300 entries (refused), raw and run-length encoded; indices
# without a map (refused); bottom-up rows with other descriptor bits set.
tga('1-bit-3x2.tga', 3, 3, 2, 1, bytes([0x40, 0xA0]) + footer, descriptor=0)
tga('1-bit-1x1.tga', 3, 1, 1, 1, bytes([0x80]))
tga('1-bit-8x2-footer.tga', 3, 8, 2, 1, bytes([0xFF, 0x00]) + footer)
tga('1-bit-3x2-rle.tga', 11, 3, 2, 1, bytes([0, 0x40, 0x81, 0, 0, 0xA0, 0x81, 0]) + footer, descriptor=0)
map300 = b''.join(bytes([50, 0 if i < 256 else 100, i % 256]) for i in range(300))
indices16 = struct.pack('<6H', 0, 1, 255, 256, 299, 10)
tga('map-16-bit-indices.tga', 1, 3, 2, 16, indices16, cmap=map300, cmap_len=300, cmap_size=24)
tga('map-16-bit-indices-rle.tga', 9, 3, 2, 16, bytes([5]) + indices16, cmap=map300, cmap_len=300, cmap_size=24)
tga('mapped-without-map.tga', 1, 2, 2, 8, bytes([1, 2, 3, 4]))
tga('bottom-left-0x1f.tga', 2, 2, 2, 24, bytes([0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255]), descriptor=0x1F)
tga('bottom-left-0x40.tga', 2, 2, 2, 24, bytes([0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255]), descriptor=0x40)

# Run-length BMP pictures (RLE8, RLE4), bottom row first: runs, pixels as they are (padded to two
# bytes), a row that ends early, a move, and the end of the bitmap.
def rle_bmp(name, bits, width, height, stream):
    colours = 1 << bits
    palette = b''.join(bytes((i * 17 % 256, i * 57 % 256, i * 99 % 256, 0)) for i in range(colours))
    offset = 14 + 40 + len(palette)
    header = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 1 if bits == 8 else 2, len(stream), 0, 0,
                         colours, 0)
    open(seed('picture', name), 'wb').write(b'BM' + struct.pack('<IHHI', offset + len(stream), 0, 0, offset) +
                                             header + palette + stream)

rle_bmp('rle8.bmp', 8, 6, 4, bytes([6, 3, 0, 0, 0, 3, 1, 2, 3, 0, 3, 9, 0, 0, 2, 5, 0, 2, 2, 1, 2, 7, 0, 1]))
rle_bmp('rle4.bmp', 4, 6, 4, bytes([6, 0x34, 0, 0, 0, 3, 0x12, 0x30, 3, 0x99, 0, 0, 2, 0x55, 0, 2, 2, 1, 2, 0x77,
                                    0, 1]))

# BMP pictures of every header kind and depth: masks in the header (52 bytes and more) or after it,
# palettes of B, G, R (12-byte header) or B, G, R, 0 shorter than the depth indexes, rows from the top.
def plain_bmp(name, header_size, bits, width, height, rows, compression=0, masks=(), palette=b'', colours=0):
    if header_size == 12:
        header = struct.pack('<IHHHH', 12, width, abs(height), 1, bits)
    else:
        header = struct.pack('<IiiHHIIiiII', header_size, width, height, 1, bits, compression, len(rows), 0, 0,
                             colours, 0)
        in_header = 4 if header_size >= 56 else 3 if header_size >= 52 else 0
        header += struct.pack('<%dI' % in_header, *(list(masks) + [0] * 4)[:in_header])
        header += b'BGRs' * (header_size > 56) + bytes(max(0, header_size - len(header) - 4 * (header_size > 56)))
        masks = masks[in_header:] if compression in (3, 6) else ()
    tables = struct.pack('<%dI' % len(masks), *masks) + palette
    offset = 14 + len(header) + len(tables)
    open(seed('picture', name), 'wb').write(b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset) +
                                             header + tables + rows)

plain_bmp('565.bmp', 40, 16, 3, 2, bytes(range(16)), 3, (0xF800, 0x7E0, 0x1F))
plain_bmp('4444-v4.bmp', 108, 16, 2, 2, bytes([0xFF, 0xFF, 0x00, 0xF8, 0x12, 0x34, 0x56, 0x78]), 3,
          (0xF00, 0xF0, 0xF, 0xF000))
plain_bmp('1555-v5.bmp', 124, 16, 2, 1, bytes([0xFF, 0x7F, 0x1F, 0x80]), 3, (0x7C00, 0x3E0, 0x1F, 0x8000))
plain_bmp('alpha-bit-fields.bmp', 40, 32, 1, 2, bytes([1, 2, 3, 4, 5, 6, 7, 8]), 6,
          (0xFF0000, 0xFF00, 0xFF, 0xFF000000))
plain_bmp('2101010-v3.bmp', 56, 32, 1, 1, bytes([0xFF, 0x03, 0x08, 0xC0]), 3,
          (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000))
plain_bmp('565-v2.bmp', 52, 16, 1, 1, bytes([0x1F, 0xF8, 0, 0]), 3, (0xF800, 0x7E0, 0x1F))
plain_bmp('core-8.bmp', 12, 8, 3, 2, bytes([0, 1, 2, 0, 3, 4, 5, 0]),
          palette=b''.join(bytes((i, 255 - i, i * 7 % 256)) for i in range(256)))
plain_bmp('short-palette-4.bmp', 40, 4, 5, 2, bytes([0x01, 0x23, 0xF0, 0, 0x45, 0x67, 0x80, 0]),
          palette=bytes([10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0]), colours=3)
plain_bmp('mono.bmp', 40, 1, 9, 2, bytes([0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0]),
          palette=bytes([0, 0, 0, 0, 255, 255, 255, 0]), colours=2)
plain_bmp('top-down-24.bmp', 40, 24, 2, -2, bytes(range(8)) + bytes(range(8, 16)))

def xml(name, text):
    open(seed('xml', name), 'wb').write(text if isinstance(text, bytes) else text.encode())

xml('doc.xml', '<?xml version="1.0" encoding="UTF-8"?>\r\n<!DOCTYPE r [<!ENTITY e "x>">]>\r\n'
    '<?xml-stylesheet href="s.xsl"?><!-- c --><r xmlns:p="urn:p" p:a="1 &amp; 2" xml:lang="en">'
    't &lt; <b/>&#32;x<![CDATA[<d>]]><?pi data?><p:c x=\'y\'>z > y</p:c ></r>')
# Text in several scripts, long enough for the vector checks, once valid and once with broken
# sequences among the characters.
xml('scripts.xml', '<r xml:lang="ja"><t>' + 'Gr\u00f6\u00dfe caf\u00e9 \u6771\u4eac \U0001F600 ' * 12 +
    '&amp;&#x2014;<b/>\u03a9\u2248</t><u a="' + '\u03a9\u2248\u00e7\u221a\u222b ' * 10 + '"/></r>')
xml('scripts-broken.xml', b'<r><t>' + '\u00e9\u6771'.encode() * 20 + b'\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80' +
    '\U0001F600'.encode() * 10 + b'\xe6\x9d</t></r>')
xml('latin1.xml', b'<?xml version="1.0" encoding="ISO-8859-1"?><a v="\xe4">\xfc</a>')
xml('utf16.xml', '\ufeff<r a="\u00e4">\U0001F600</r>'.encode('utf-16-le'))
xml('model.x3d', '<X3D><Scene><Shape><IndexedFaceSet coordIndex="0 1 2 -1"><Coordinate point="0 0 0 1 0 0 0 1 0"/>'
    '</IndexedFaceSet></Shape></Scene></X3D>')
def model(kind, name, data):
    open(seed(kind, name), 'wb').write(data if isinstance(data, bytes) else data.encode())

model('obj', 'groups.obj', 'mtllib none.mtl\r\nv 0 0 0\r\nv 1 0 0 0.5 0.5 0.5\r\nv 1 1 0\r\nv 0 1 0\r\nvt 0 0\r\n'
      'vn 0 0 1\r\ng left door\r\nusemtl wood\r\nf 1/1/1 2/1/1 3/1/1 4/1/1\r\nf -4//-1 -3//-1 \\\r\n -2//-1\r\n'
      's off\r\no part\r\np 1\r\nl 1 2\r\ng\r\n')
# Concave faces, split along their outlines: an L from the end of an arm's inner edge, and a ring of
# 10 corners whose outline runs along a cut to its hole and back.
ell = ((1, 2), (0, 2), (0, 0), (2, 0), (2, 1), (1, 1))
ring = ((2, 0), (0, 2), (-2, 0), (0, -2), (2, 0), (1, 0), (0, -1), (-1, 0), (0, 1), (1, 0))
model('obj', 'concave.obj', ''.join('v %g %g 0\n' % p for p in ell + ring) + 'f 1 2 3 4 5 6\nf %s\n'
      % ' '.join(str(k) for k in range(7, 17)))
# A corner square cut out of a triangle, drawn as two triangles along its edges: the outline runs
# along itself both ways, and the split takes those runs out first.
cut_out = ((2, 2), (1, 1), (2, 1), (2, 2), (1, 2), (1, 1), (2, 2), (2, -4), (-4, 2))
model('obj', 'cut-out.obj', ''.join('v %g %g 0\n' % p for p in cut_out) + 'f 1 2 3 4 5 6 7 8 9\n')
# Outlines passing through one place several times: two holes hung from the tip of a notch (the
# outline passes it three times), a ring of four triangles touching at their corners round an empty
# area (the outline runs back along their edges), and an outline running to and fro along a line with
# its first corner cut out: the split pairs the passes round each place and cuts the loops' spikes.
hung = ((0, 0), (10, 0), (10, 10), (5, 6), (4, 2), (2, 3), (5, 6), (8, 3), (6, 2), (5, 6), (0, 10))
pinched = ((203, 1813), (0, 1813), (203, 813), (203, 625), (593, 813), (796, 0), (1000, 2000), (593, 813),
           (203, 813), (203, 1813), (593, 1813), (1000, 2000))
to_and_fro = ((0, 0), (0.11, 0.02), (0.07, 0), (0, 0), (0.04, 0.02), (0.11, 0.02), (0, 0), (7, 0), (2, 0), (5, 0),
              (4, 0), (3, 0), (6, 0), (1, 0), (4, 2))
model('obj', 'pinches.obj', ''.join('v %g %g 0\n' % p for p in hung + pinched + to_and_fro) +
      'f %s\nf %s\nf %s\n' % tuple(' '.join(str(k) for k in range(a + 1, b + 1))
                                  for a, b in ((0, 11), (11, 23), (23, 38))))
tri = struct.pack('<12f', 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0) + b'\0\0'
model('stl', 'binary.stl', b'solid binary'.ljust(80, b' ') + struct.pack('<I', 2) + tri * 2)
model('stl', 'ascii.stl', 'solid my part\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n'
      'endloop\nendfacet\nendsolid my part\nsolid two\nendsolid\n')
head = ('ply\nformat %s 1.0\ncomment c\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n'
        'property uchar red\nelement face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n'
        'element edge 1\nproperty int vertex1\nend_header\n')
model('ply', 'ascii.ply', head % 'ascii' + '0 0 0 255\n1 0 0 0\n0 1 0 9\n3 0 1 2 6 0 0 1 0 0 1\n0\n')
model('ply', 'concave.ply', 'ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\n'
      'property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n' +
      ''.join('%g %g 0\n' % p for p in ell) + '6 0 1 2 3 4 5\n')
for order, tag in (('<', 'binary_little_endian'), ('>', 'binary_big_endian')):
    body = b''.join(struct.pack(order + '3fB', *v) for v in ((0, 0, 0, 255), (1, 0, 0, 0), (0, 1, 0, 9)))
    body += struct.pack(order + 'B3iB6f', 3, 0, 1, 2, 6, 0, 0, 1, 0, 0, 1) + struct.pack(order + 'i', 0)
    model('ply', tag + '.ply', (head % tag).encode() + body)
# glTF: four bytes of document length, the document, then the buffer it reaches as "buffer.bin".
def gltf(name, doc, buf):
    text = doc.encode()
    open(seed('gltf', name), 'wb').write(struct.pack('<I', len(text)) + text + buf)
quad = struct.pack('<12f', 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0) + struct.pack('<6H', 0, 1, 2, 0, 2, 3)
views = '"buffers":[{"uri":"buffer.bin","byteLength":60}],"bufferViews":[{"buffer":0,"byteLength":48},' \
        '{"buffer":0,"byteOffset":48,"byteLength":12}],"accessors":[{"bufferView":0,"componentType":5126,' \
        '"count":4,"type":"VEC3"},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}]'
gltf('quad.bin', '{' + views + ',"scenes":[{"nodes":[0]}],"nodes":[{"name":"Q","mesh":0,"children":[1]},'
     '{"translation":[1,2,3]}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]}', quad)
skin = quad + struct.pack('<16B', 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0) + struct.pack('<16f', *([1, 0, 0, 0] * 4)) \
       + struct.pack('<3f', 0, 0.5, 1) + struct.pack('<12f', 0, 0, 0, 1, 0, 0, 0.7, 0.7, 0, 0, 1, 0)
gltf('skin.bin', '{"buffers":[{"uri":"buffer.bin","byteLength":200}],"bufferViews":[{"buffer":0,"byteLength":48},'
     '{"buffer":0,"byteOffset":48,"byteLength":12},{"buffer":0,"byteOffset":60,"byteLength":16},'
     '{"buffer":0,"byteOffset":76,"byteLength":64},{"buffer":0,"byteOffset":140,"byteLength":12},'
     '{"buffer":0,"byteOffset":152,"byteLength":48}],"accessors":[{"bufferView":0,"componentType":5126,"count":4,'
     '"type":"VEC3"},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},{"bufferView":2,'
     '"componentType":5121,"count":4,"type":"VEC4"},{"bufferView":3,"componentType":5126,"count":4,"type":"VEC4"},'
     '{"bufferView":4,"componentType":5126,"count":3,"type":"SCALAR"},{"bufferView":5,"componentType":5126,'
     '"count":3,"type":"VEC4"}],"scenes":[{"nodes":[0]}],"nodes":[{"children":[1,3]},{"name":"Root","children":[2]},'
     '{"name":"Bone"},{"name":"Body","mesh":0,"skin":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0,'
     '"JOINTS_0":2,"WEIGHTS_0":3},"indices":1}]}],"skins":[{"joints":[1,2]}],"animations":[{"channels":[{"sampler":0,'
     '"target":{"node":2,"path":"rotation"}}],"samplers":[{"input":4,"output":5,"interpolation":"STEP"}]}]}', skin)
# Every kind of attribute the vertices take: floats, normalised integers, a colour, a tangent.
attrs = quad + struct.pack('<12f', *([0, 0, 1] * 4)) + struct.pack('<8H', 0, 0, 65535, 0, 65535, 65535, 0, 65535) \
        + struct.pack('<12B', 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9) + struct.pack('<16f', *([1, 0, 0, 1] * 4))
gltf('attributes.bin', '{"buffers":[{"uri":"buffer.bin","byteLength":200}],"bufferViews":[{"buffer":0,"byteLength":48},'
     '{"buffer":0,"byteOffset":48,"byteLength":12},{"buffer":0,"byteOffset":60,"byteLength":48},'
     '{"buffer":0,"byteOffset":108,"byteLength":16},{"buffer":0,"byteOffset":124,"byteLength":12},'
     '{"buffer":0,"byteOffset":136,"byteLength":64}],"accessors":[{"bufferView":0,"componentType":5126,"count":4,'
     '"type":"VEC3"},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},{"bufferView":2,'
     '"componentType":5126,"count":4,"type":"VEC3"},{"bufferView":3,"componentType":5123,"count":4,"type":"VEC2",'
     '"normalized":true},{"bufferView":4,"componentType":5121,"count":4,"type":"VEC3","normalized":true},'
     '{"bufferView":5,"componentType":5126,"count":4,"type":"VEC4"}],"scenes":[{"nodes":[0]}],"nodes":[{"name":"Q",'
     '"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":2,"TEXCOORD_0":3,"COLOR_0":4,'
     '"TANGENT":5},"indices":1},{"attributes":{"POSITION":0,"NORMAL":2,"TEXCOORD_0":3,"TANGENT":5},"indices":1}]}]}',
     attrs)

# Packages: zip files as written by python's zipfile, and the same entries in the target's entry
# form ("QVPK", then "\n@@ <name>\n<data>" per entry), which skips the zip layer's checksums. The
# model asset stores an OBM file that fuzz_seeds wrote (when it has run), so the stored model is
# parsed as the package loads.

def png(width, height):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + b''.join(bytes((x * 40 % 256, y * 60 % 256, 200, 255)) for x in range(width))
                    for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

def bmp(width, height):
    pixels = b''.join(bytes((x, y, 255, 0)) for y in range(height) for x in range(width))
    return (b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) +
            struct.pack('<IiiHHIIiiII', 40, width, height, 1, 32, 0, len(pixels), 0, 0, 0, 0) + pixels)

obm_seed = os.path.join(root, 'obm', 'triangle-json.obm')
obm_model = open(obm_seed, 'rb').read() if os.path.exists(obm_seed) else b'OBM'


def group(gid, name, cls):
    return ('{"Id":%d,"Descr":"%s","Version":"1.2","AssetClass":"Quelmar.Vaultrix.TQuelmar%sAsset","path":"%s\\/group.json"}'
            % (gid, name, cls, name)).encode()

def asset(cls, guid, filename, extension, extra=''):
    return ('{"Type":"Quelmar.Vaultrix.TQuelmar%sAsset","Id":"%s","Version":"1.2","Filename":"%s","Extension":"%s"%s}'
            % (cls, guid, filename, extension, extra)).encode()

G = ['{%08X-0000-4000-8000-%012X}' % (i, i) for i in range(1, 8)]
packages = {
    'basic': [
        ('MISC/group.json', group(4, 'MISC', 'Misc')),
        ('MISC/%s/asset.json' % G[0], asset('Misc', G[0], 'notes+%C3%A4.txt', '.txt')),
        ('MISC/%s/notes \u00e4.txt' % G[0], b'hello'),
        ('TEXTURE/group.json', group(1, 'TEXTURE', 'Texture')),
        ('TEXTURE/%s/asset.json' % G[1], asset('Texture', G[1], 'wood.jpg', '', ',"OriginalFilename":"C%3A%5Cwood.jpg"')),
        ('TEXTURE/%s/wood.jpg' % G[1], png(3, 2)),
        ('AUDIO/group.json', group(2, 'AUDIO', 'Audio')),
        ('AUDIO/%s/asset.json' % G[2], asset('Audio', G[2], 'a.wav', '.wav')),
        ('AUDIO/%s/a.wav' % G[2], b'RIFF\0\0\0\0WAVE'),
    ],
    'model': [
        ('MODEL/group.json', group(0, 'MODEL', 'Model')),
        ('MODEL/%s/asset.json' % G[3], asset('Model', G[3], 'house.fbx', '.obm')),
        ('MODEL/%s/house.fbx' % G[3], obm_model),
        ('MODEL/%s/TEXTURE/group.json' % G[3], group(1, 'TEXTURE', 'Texture')),
        ('MODEL/%s/TEXTURE/%s/asset.json' % (G[3], G[4]), asset('Texture', G[4], 'leaf.bmp', '.bmp')),
        ('MODEL/%s/TEXTURE/%s/leaf.bmp' % (G[3], G[4]), bmp(2, 2)),
    ],
    'extra': [
        ('EXTRA/group.json', b'{"Id":0,"Descr":"EXTRA","AssetClass":"Quelmar.Vaultrix.TQuelmarMiscAsset","n":[1.5E300,-0,NaN,{"a":[[]]}]}'),
        ('EXTRA/%s/asset.json' % G[5], asset('Misc', G[5], 'x.json', '.json', ',"Type":"dup","Id":7')),
        ('EXTRA/%s/x.json' % G[5], b'{"x":1}'),
        ('SKILLS/%s/asset.json' % G[6], asset('Skills', G[6], 's.xml', '.xml')),
        ('SKILLS/%s/s.xml' % G[6], b'<skills/>'),
        ('BROKEN/group.json', b'{"Id":1,"Descr":"\\u00e9\\ud83d\\ude00","AssetClass":'),
    ],
}
for name, entries in packages.items():
    for method, suffix in ((zipfile.ZIP_DEFLATED, 'deflated'), (zipfile.ZIP_STORED, 'stored')):
        data = io.BytesIO()
        with zipfile.ZipFile(data, 'w', method) as z:
            for entry, content in entries:
                put(z, entry, content)
        open(seed('package', '%s-%s.zip' % (name, suffix)), 'wb').write(data.getvalue())
    text = b'QVPK' + b''.join(b'\n@@ ' + entry.encode() + b'\n' + content for entry, content in entries)
    open(seed('package', '%s.qvpk' % name), 'wb').write(text)

# A package whose entries declare sizes they do not hold: one 5 GiB in a ZIP64 field, one nearly
# 4 GiB plainly. Both are left out by their bounds as the package opens, the rest loads, and the
# directory keeps their sizes when it is written again.
def declare_sizes(data, sizes):
    end = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
    out, at = bytearray(data[:offset]), offset
    for _ in range(count):
        n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])
        record = bytearray(data[at:at + 46 + n + e + c])
        name = bytes(record[46:46 + n]).decode()
        if name in sizes and sizes[name] >= 0xFFFFFFFF:
            extra = struct.pack('<HHQ', 1, 8, sizes[name])
            struct.pack_into('<I', record, 24, 0xFFFFFFFF)
            record = record[:46 + n] + extra + record[46 + n + e:]
            struct.pack_into('<H', record, 30, len(extra))
        elif name in sizes:
            struct.pack_into('<I', record, 24, sizes[name])
        out += record
        at += 46 + n + e + c
    tail = bytearray(data[end:])
    struct.pack_into('<I', tail, 12, len(out) - offset)
    return bytes(out + tail)

sized = io.BytesIO()
with zipfile.ZipFile(sized, 'w', zipfile.ZIP_DEFLATED) as z:
    for entry, content in packages['basic'][:3] + [
            ('MISC/%s/asset.json' % G[5], asset('Misc', G[5], 'big.txt', '.txt')),
            ('MISC/%s/big.txt' % G[5], b'a few bytes'),
            ('MISC/%s/asset.json' % G[6], asset('Misc', G[6], 'huge.txt', '.txt')),
            ('MISC/%s/huge.txt' % G[6], bytes(4096))]:
        put(z, entry, content)
open(seed('package', 'declared-sizes.zip'), 'wb').write(declare_sizes(
    sized.getvalue(), {'MISC/%s/big.txt' % G[5]: 5 << 30, 'MISC/%s/huge.txt' % G[6]: 0xF0000000}))

# Babylon scenes: lights of every type, materials with texture slots (the target puts "wood.png"
# beside the scene), meshes with parents, transformations and sub-meshes.
quad = '"positions":[0,0,0, 1,0,0, 1,1,0, 0,1,0],"indices":[0,1,2, 0,2,3]'
open(seed('babylon', 'scene.babylon'), 'w').write(
    '{"lights":[{"name":"Sun","type":1,"direction":[0,-1,0],"diffuse":[1,0.5,0.25],"specular":[1,1,1,0.5],'
    '"intensity":0.7},{"id":"Spot","type":2,"position":[1,2,3],"angle":1.0471975511965976,"exponent":2},'
    '{"id":"Hemi","type":3}],"materials":[{"id":"Wood","diffuse":[1,0,0],"specularPower":64,'
    '"diffuseTexture":{"name":"wood.png"},"ambientTexture":{"name":"wood.png"}},{"name":"Bumpy","bumpTexture":'
    '{"level":1}},{"diffuse":[0,1,0]}],"meshes":[{' + quad + ',"id":"Child","parentId":"Parent","materialId":"Wood",'
    '"position":[1,2,3]},{' + quad + ',"id":"Parent","rotation":[0,1.5707963,0],"scaling":[2,2,2]},{' + quad +
    ',"id":"Turned","rotationQuaternion":[0,0,0,1],"parentId":"Nobody"},{"id":"Split","positions":[0,0,0, 1,0,0, '
    '1,1,0, 0,1,0, 2,0,0],"normals":[0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1],"uvs":[0,0, 1,0, 1,1, 0,1, 1,0],'
    '"indices":[0,1,2, 0,2,3, 1,4,2],"subMeshes":[{"materialIndex":0,"indexStart":0,"indexCount":6},'
    '{"indexStart":6,"indexCount":3}]}]}')
open(seed('babylon', 'empty.babylon'), 'w').write('{}')

# Material libraries: every statement the reader knows, texture options before a map's name, CR LF
# line ends, a continuation and comments.
open(seed('mtl', 'materials.mtl'), 'wb').write(
    b'# materials\r\nnewmtl wood\r\nKa 0.1 0.1 0.1\r\nKd 0.8 0.6 0.4\r\nKs 1 1 1\r\nNs 32\r\nd 0.5\r\n'
    b'Tf 0.1 0.2 0.3\r\nillum 2\r\nmap_Kd -s 1 1 1 -o 0 0 0 -clamp on wood.png\r\nbump -bm 0.5 wood.png\r\n'
    b'newmtl metal\nKd 0.5 0.5 \\\n 0.5\nTr 0.25\nmap_Bump wood.png # normal map\nnewmtl plain\n')


# Binary FBX in both record layouts: a scene's usual sections, compressed and raw arrays of every
# element type, a template, connections of each kind; and the files Blender wrote for the tests.
import zlib as _zlib
def fbx(name, version):
    large = version >= 7500
    def prop(code, value):
        if code in 'CYIFDL':
            return code.encode() + struct.pack('<' + {'C': '?', 'Y': 'h', 'I': 'i', 'F': 'f', 'D': 'd', 'L': 'q'}[code], value)
        if code in 'SR':
            data = value if isinstance(value, bytes) else value.encode()
            return code.encode() + struct.pack('<I', len(data)) + data
        values, compress = value
        raw = struct.pack('<%d%s' % (len(values), {'b': 'B', 'i': 'i', 'l': 'q', 'f': 'f', 'd': 'd'}[code]), *values)
        data = _zlib.compress(raw) if compress else raw
        return code.encode() + struct.pack('<III', len(values), 1 if compress else 0, len(data)) + data
    def node(at, name, props, children=()):
        fixed = 25 if large else 13
        body = b''.join(prop(c, v) for c, v in props)
        head_len = fixed + len(name) + len(body)
        out, pos = b'', at + head_len
        for child in children:
            data = child(pos)
            out += data
            pos += len(data)
        if children or not props:
            out += bytes(fixed)
        end = at + head_len + len(out)
        head = struct.pack('<QQQ' if large else '<III', end, len(props), len(body)) + bytes([len(name)]) + name.encode()
        return head + body + out
    def n(name, props=(), *children):
        return lambda at: node(at, name, props, children)
    def p(name, kind, *values):
        return n('P', [('S', name), ('S', kind), ('S', ''), ('S', 'A')] + list(values))
    top = [
        n('FBXHeaderExtension', (), n('FBXVersion', [('I', version)]), n('Creator', [('S', 'seed')])),
        n('GlobalSettings', (), n('Properties70', (), p('UpAxis', 'int', ('I', 1)),
                                  p('AmbientColor', 'ColorRGB', ('D', 0.5), ('D', 0.5), ('D', 0.5)))),
        n('Definitions', (), n('ObjectType', [('S', 'Model')], n('PropertyTemplate', [('S', 'FbxNode')],
            n('Properties70', (), p('Lcl Translation', 'Lcl Translation', ('D', 0), ('D', 0), ('D', 0)),
              p('Visibility', 'Visibility', ('D', 1)), p('Flag', 'bool', ('C', True)), p('Time', 'KTime', ('L', 7)),
              p('Dir', 'Vector3D', ('F', 1), ('F', 0), ('F', 0)), p('When', 'DateTime', ('S', 'x')))))),
        n('Objects', (),
          n('Geometry', [('L', 100), ('S', 'Quad\0\1Geometry'), ('S', 'Mesh')],
            n('Vertices', [('d', ([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], True))]),
            n('PolygonVertexIndex', [('i', ([0, 1, 2, -4], False))]),
            n('Edges', [('l', ([0, 1, 2], True))]),
            n('LayerElementNormal', [('I', 0)], n('Normals', [('f', ([0, 0, 1] * 4, True))])),
            n('Visible', [('b', ([1, 0, 1], True))]), n('Raw', [('R', b'\x00\xff')]), n('Small', [('Y', -3)])),
          n('Model', [('L', 200), ('S', 'Quad\0\1Model'), ('S', 'Mesh')],
            n('Properties70', (), p('Lcl Translation', 'Lcl Translation', ('D', 1), ('D', 2), ('D', 3)))),
          n('Model', [('L', 300), ('S', 'Hips\0\1Model'), ('S', 'LimbNode')]),
          n('Material', [('L', 400), ('S', 'Wood\0\1Material'), ('S', '')]),
          n('Texture', [('L', 500), ('S', 'Grain\0\1Texture'), ('S', '')])),
        n('Connections', (), n('C', [('S', 'OO'), ('L', 100), ('L', 200)]), n('C', [('S', 'OO'), ('L', 200), ('L', 0)]),
          n('C', [('S', 'OO'), ('L', 400), ('L', 200)]), n('C', [('S', 'OP'), ('L', 500), ('L', 400), ('S', 'DiffuseColor')]),
          n('C', [('S', 'OP'), ('L', 500), ('L', 400), ('S', 'DiffuseColor')]), n('C', [('S', 'OO'), ('L', 300), ('L', 200)])),
    ]
    body, pos = b'', 27
    for t in top:
        data = t(pos)
        body += data
        pos += len(data)
    header = b'Kaydara FBX Binary  \x00\x1a\x00' + struct.pack('<I', version)
    footer = bytes(25 if large else 13) + bytes(16) + bytes(4) + struct.pack('<I', version) + bytes(120)
    open(seed('fbx', name), 'wb').write(header + body + footer)
fbx('scene-7400.fbx', 7400)
fbx('scene-7500.fbx', 7500)
import glob, shutil
for _path in glob.glob('tests/lib/loaders/fbx/blender/*.fbx'):
    shutil.copy(_path, seed('fbx', os.path.basename(_path)))


# X3D documents: a DOCTYPE, comments, DEF/USE, both sets with normals, colours and texture
# coordinates, a humanoid with a skin, and routes with interpolators.
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE X3D PUBLIC "ISO//Web3D//DTD X3D 3.2//EN" '
        '"x3d-3.2.dtd" [ <!ENTITY e "x"> ]>\n<X3D profile="Immersive" version="3.2"><head><meta name="a" '
        'content="b"/></head><Scene><!-- c -->')
tail = '</Scene></X3D>\n'
scenes = {
    'faces.x3d': '<Transform translation="1 0 0" rotation="0 1 0 1.57" scale="2 2 2"><Shape DEF="S">'
                 '<Appearance><Material DEF="M" diffuseColor="1 0 0" transparency="0.5"/>'
                 '<ImageTexture url=\'"a.png" "b.png"\'/></Appearance>'
                 '<IndexedFaceSet coordIndex="0 1 2 3 -1 0 2 1 -1" texCoordIndex="0 1 2 3 -1 0 2 1 -1"'
                 ' creaseAngle="0.5"><Coordinate DEF="C" point="0 0 0, 1 0 0, 1 1 0, 0 1 0"/>'
                 '<TextureCoordinate point="0 0 1 0 1 1 0 1"/><Color color="1 0 0 0 1 0 0 0 1 1 1 1"/>'
                 '</IndexedFaceSet></Shape></Transform><Shape><Appearance><Material USE="M"/></Appearance>'
                 '<IndexedTriangleSet index="0 1 2"><Coordinate USE="C"/><Normal vector="0 0 1 0 0 1 0 0 1"/>'
                 '</IndexedTriangleSet></Shape><Shape><Box size="1 1 1"/></Shape>',
    'hanim.x3d': '<HAnimHumanoid DEF="h"><HAnimJoint DEF="r" containerField="skeleton" skinCoordIndex="0 1"'
                 ' skinCoordWeight="1 1"><HAnimJoint DEF="a" center="0 1 0" skinCoordIndex="2"'
                 ' skinCoordWeight="0.5"/></HAnimJoint><Coordinate DEF="K" point="0 0 0 1 0 0 1 1 0"/>'
                 '<Shape DEF="B"><IndexedFaceSet coordIndex="0 1 2"><Coordinate USE="K"/></IndexedFaceSet>'
                 '</Shape></HAnimHumanoid><TimeSensor DEF="T" cycleInterval="2" loop="true"/>'
                 '<OrientationInterpolator DEF="O" key="0 1" keyValue="0 0 1 0 0 0 1 1"/>'
                 '<ROUTE fromNode="T" fromField="fraction_changed" toNode="O" toField="set_fraction"/>'
                 '<ROUTE fromNode="O" fromField="value_changed" toNode="a" toField="set_rotation"/>',
    'concave.x3d': '<Shape><IndexedFaceSet coordIndex="0 1 2 3 4 5 -1 6 7 8 9 10 11 12 13 14 15"><Coordinate point="%s"/>'
                   '</IndexedFaceSet></Shape>' % ', '.join('%g %g 0' % p for p in ell + ring),
    'coords.x3d': '<Shape DEF="S"><IndexedFaceSet coordIndex="0 1 2"><Coordinate DEF="C" point="0 0 0 1 0 0 0 1 0"/>'
                  '</IndexedFaceSet></Shape><TimeSensor DEF="T" cycleInterval="1"/>'
                  '<CoordinateInterpolator DEF="CI" key="0 1" keyValue="0 0 0 1 0 0 0 1 0 0 0 1 1 1 0 0 1 1"/>'
                  '<PositionInterpolator DEF="P" key="0 1" keyValue="0 0 0 1 1 1"/>'
                  '<TransformationInterpolator DEF="X" key="0" keyValue="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"/>'
                  '<ROUTE fromNode="T" toNode="CI"/><ROUTE fromNode="CI" toNode="C"/><ROUTE fromNode="T" toNode="X"/>',
}
for name, scene in scenes.items():
    open(seed('x3d', name), 'w').write(head + scene + tail)


# COLLADA: the files Blender wrote for the reader's tests, and small documents of what they lack
# (polylist and polygons with shared offsets, a skin whose weights skip a joint, element channels,
# instance_node, a zip archive holding a document).
import glob, shutil
_collada_out = os.path.join(root, "collada")
os.makedirs(_collada_out, exist_ok=True)
fixtures = "tests/lib/loaders/collada/blender"
for path in glob.glob(os.path.join(fixtures, "*.dae")):
    shutil.copy(path, _collada_out)

def doc(body, up="Z_UP"):
    return ('<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">'
            '<asset><unit meter="0.01"/><up_axis>%s</up_axis></asset>%s</COLLADA>' % (up, body))

def source(sid, numbers, params):
    return ('<source id="%s"><float_array id="%s-a" count="%d">%s</float_array><technique_common><accessor '
            'source="#%s-a" count="%d" stride="%d">%s</accessor></technique_common></source>'
            % (sid, sid, len(numbers.split()), numbers, sid, len(numbers.split()) // len(params), len(params),
               "".join('<param name="%s" type="float"/>' % p for p in params)))

mesh = (source("P", "0 0 0 1 0 0 1 1 0 0 1 0 0 0 1", ["X", "Y", "Z"]) + source("N", "0 0 1 0 1 0", ["X", "Y", "Z"]) +
        source("T", "0 0 1 0 1 1 0 1", ["S", "T"]) + source("C", "1 0 0 0 1 0 0 0 1", ["R", "G", "B"]) +
        '<vertices id="V"><input semantic="POSITION" source="#P"/><input semantic="NORMAL" source="#N"/></vertices>'
        '<polylist count="2" material="a"><input semantic="VERTEX" source="#V" offset="0"/><input semantic="TEXCOORD" '
        'source="#T" offset="1" set="1"/><vcount>4 3</vcount><p>0 0 1 1 2 2 3 3 0 0 1 1 4 2</p></polylist>'
        '<polygons count="1" material="b"><input semantic="VERTEX" source="#V" offset="0"/><input semantic="COLOR" '
        'source="#C" offset="0"/><p>0 1 2 3</p><ph><p>0 1 4</p><h>0 1 2</h></ph></polygons>'
        '<triangles count="1"><input semantic="VERTEX" source="#V" offset="0"/><p>0 1 4</p></triangles>')
geometry = '<library_geometries><geometry id="G" name="G"><mesh>%s</mesh></geometry></library_geometries>' % mesh
materials = ('<library_effects><effect id="E"><profile_COMMON><technique sid="common"><phong><diffuse><color>1 0 0 1'
             '</color></diffuse></phong></technique></profile_COMMON></effect></library_effects><library_materials>'
             '<material id="M"><instance_effect url="#E"/></material></library_materials>')
nodes = ('<library_nodes><node id="part"><rotate>1 0 0 30</rotate><instance_geometry url="#G"><bind_material>'
         '<technique_common><instance_material symbol="a" target="#M"/></technique_common></bind_material>'
         '</instance_geometry></node></library_nodes>')
scene = ('<library_visual_scenes><visual_scene id="S"><node id="Arm" sid="Arm"><translate sid="location">1 2 3</translate>'
         '<rotate sid="rotationZ">0 0 1 45</rotate><scale>1 2 1</scale><instance_node url="#part"/>'
         '<node id="Root" sid="Root" type="JOINT"><matrix sid="transform">1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 1</matrix>'
         '<node id="Tip" sid="Tip" type="JOINT"><lookat>0 0 5 0 0 0 0 1 0</lookat><skew>10 0 1 0 1 0 0</skew></node></node>'
         '</node><node id="Body"><instance_controller url="#Skin"><skeleton>#Root</skeleton></instance_controller></node>'
         '</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#S"/></scene>')
skin = ('<library_controllers><controller id="Skin"><skin source="#G"><bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1'
        '</bind_shape_matrix><source id="J"><Name_array count="3">Root Ghost\n  Tip</Name_array></source>'
        '<source id="I"><float_array count="48">' + " ".join(["1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"] * 3) + '</float_array>'
        '</source><source id="W"><float_array count="3">1 0.5 0.5</float_array></source><joints><input semantic="JOINT" '
        'source="#J"/><input semantic="INV_BIND_MATRIX" source="#I"/></joints><vertex_weights count="5"><input '
        'semantic="JOINT" source="#J" offset="0"/><input semantic="WEIGHT" source="#W" offset="1"/><vcount>1 2 1 0 1'
        '</vcount><v>0 0 0 1 2 2 -1 0 2 0 2 1</v></vertex_weights></skin></controller></library_controllers>')
animations = ('<library_animations><animation id="a"><animation id="b"><source id="t"><float_array count="3">0 0.5 1'
              '</float_array></source><source id="o"><float_array count="3">0 5 9</float_array><technique_common>'
              '<accessor count="3" stride="1"/></technique_common></source><source id="k"><Name_array count="3">LINEAR '
              'STEP BEZIER</Name_array></source><sampler id="s"><input semantic="INPUT" source="#t"/><input '
              'semantic="OUTPUT" source="#o"/><input semantic="INTERPOLATION" source="#k"/></sampler><channel '
              'source="#s" target="Arm/location.X"/></animation><source id="t2"><float_array count="1">0</float_array>'
              '</source><source id="o2"><float_array count="16">1 0 0 0 0 1 0 0 0 0 1 2 0 0 0 1</float_array>'
              '<technique_common><accessor count="1" stride="16"/></technique_common></source><sampler id="s2"><input '
              'semantic="INPUT" source="#t2"/><input semantic="OUTPUT" source="#o2"/></sampler><channel source="#s2" '
              'target="Tip/transform(0)(3)"/><channel source="#s2" target="Root/transform"/></animation>'
              '</library_animations>')
lights = ('<library_lights><light id="L"><technique_common><spot><color>1 1 1</color><falloff_angle>40</falloff_angle>'
          '</spot></technique_common><extra><technique profile="blender"><energy>10</energy></technique></extra></light>'
          '</library_lights>')
full = doc(lights + materials + geometry + skin + animations + nodes + scene)
concave = (source("P", " ".join("%g %g 0" % p for p in ell + ring), ["X", "Y", "Z"]) +
           '<vertices id="V"><input semantic="POSITION" source="#P"/></vertices><polylist count="2">'
           '<input semantic="VERTEX" source="#V" offset="0"/><vcount>6 10</vcount><p>%s</p></polylist>'
           % " ".join(str(k) for k in range(16)))
with open(os.path.join(_collada_out, "concave.dae"), "w") as f:
    f.write(doc('<library_geometries><geometry id="G"><mesh>%s</mesh></geometry></library_geometries>' % concave +
                scene.replace('<instance_controller url="#Skin"><skeleton>#Root</skeleton></instance_controller>', '')
                .replace('<instance_node url="#part"/>', '<instance_geometry url="#G"/>')))
with open(os.path.join(_collada_out, "everything.dae"), "w") as f:
    f.write(full)
with open(os.path.join(_collada_out, "y-up.dae"), "w") as f:
    f.write(doc(geometry + scene.replace('<instance_controller url="#Skin"><skeleton>#Root</skeleton></instance_controller>', ''), "Y_UP"))
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    put(z, "textures/readme.txt", "none")
    put(z, "scene.dae", full)
with open(os.path.join(_collada_out, "zipped.zae"), "wb") as f:
    f.write(archive.getvalue())
