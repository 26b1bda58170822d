# Writes the hand-made model files of this folder: the small cases the model stage must show as
# other viewers do (a pyramid with its apex at +Y in four formats, boxes without normals with and
# without a group line, a textured box, vertex-coloured triangles, glTF materials with a base colour
# and double-sided planes seen from behind, boxes textured from TGA files stored bottom-up and
# top-down). bench/side_by_side.sh draws them beside F3D.
#
#   python3 bench/models/make_plain_models.py
import struct, json, base64, os, math, zlib
out = os.path.dirname(os.path.abspath(__file__))
# +Y pyramid: base square at y=0 (-1..1 in x,z), apex at (0,2,0). Faces wound counter-clockwise seen from outside.
P = [(-1,0,-1),(1,0,-1),(1,0,1),(-1,0,1),(0,2,0)]
F = [(0,1,2),(0,2,3),  # the base
     (3,2,4),(2,1,4),(1,0,4),(0,3,4)]
def normal(a,b,c):
    ax,ay,az=[b[i]-a[i] for i in range(3)]; bx,by,bz=[c[i]-a[i] for i in range(3)]
    n=(ay*bz-az*by, az*bx-ax*bz, ax*by-ay*bx); l=math.sqrt(sum(x*x for x in n)); return tuple(x/l for x in n)
# fix windings so normals point outward (away from centroid)
cen=(0,0.5,0)
FF=[]
for f in F:
    a,b,c=[P[i] for i in f]; n=normal(a,b,c); m=[(a[i]+b[i]+c[i])/3-cen[i] for i in range(3)]
    FF.append(f if sum(n[i]*m[i] for i in range(3))>0 else (f[0],f[2],f[1]))
F=FF
with open(out+'/pyramid.obj','w') as f:
    for p in P: f.write('v %g %g %g\n'%p)
    for t in F: f.write('f %d %d %d\n'%tuple(i+1 for i in t))
with open(out+'/pyramid.stl','w') as f:
    f.write('solid pyramid\n')
    for t in F:
        a,b,c=[P[i] for i in t]; n=normal(a,b,c)
        f.write(' facet normal %g %g %g\n  outer loop\n'%n)
        for v in (a,b,c): f.write('   vertex %g %g %g\n'%v)
        f.write('  endloop\n endfacet\n')
    f.write('endsolid pyramid\n')
with open(out+'/pyramid.ply','w') as f:
    f.write('ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\nproperty float z\nelement face %d\nproperty list uchar int vertex_indices\nend_header\n'%(len(P),len(F)))
    for p in P: f.write('%g %g %g\n'%p)
    for t in F: f.write('3 %d %d %d\n'%t)
def gltf(name, positions, indices, material=None, normals=None, colors=None):
    pos=b''.join(struct.pack('<3f',*p) for p in positions)
    idx=b''.join(struct.pack('<H',i) for t in indices for i in t)
    while len(idx)%4: idx+=b'\0'
    buf=pos+idx
    acc=[{"bufferView":0,"componentType":5126,"count":len(positions),"type":"VEC3",
          "min":[min(p[i] for p in positions) for i in range(3)],"max":[max(p[i] for p in positions) for i in range(3)]},
         {"bufferView":1,"componentType":5123,"count":3*len(indices),"type":"SCALAR"}]
    views=[{"buffer":0,"byteOffset":0,"byteLength":len(pos)},{"buffer":0,"byteOffset":len(pos),"byteLength":3*2*len(indices)}]
    attrs={"POSITION":0}
    if normals:
        nb=b''.join(struct.pack('<3f',*n) for n in normals); views.append({"buffer":0,"byteOffset":len(buf),"byteLength":len(nb)}); buf+=nb
        acc.append({"bufferView":len(views)-1,"componentType":5126,"count":len(normals),"type":"VEC3"}); attrs["NORMAL"]=len(acc)-1
    prim={"attributes":attrs,"indices":1}
    doc={"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"scene":0,"nodes":[{"mesh":0,"name":name}],
         "meshes":[{"primitives":[prim],"name":name}],"accessors":acc,"bufferViews":views,
         "buffers":[{"byteLength":len(buf),"uri":"data:application/octet-stream;base64,"+base64.b64encode(buf).decode()}]}
    if material:
        doc["materials"]=[material]; prim["material"]=0
    with open(out+'/'+name+'.gltf','w') as f: json.dump(doc,f,indent=1)
gltf('pyramid', P, F, {"name":"red","pbrMetallicRoughness":{"baseColorFactor":[0.8,0.1,0.1,1]}})
# flat plane in X-Y facing +Z, doubleSided
Q=[(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)]
gltf('plane_doublesided', Q, [(0,1,2),(0,2,3)], {"name":"green","doubleSided":True,"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.7,0.1,1]}})
# plane facing -Z (its back towards a viewer at +Z), one-sided and double sided
gltf('plane_back_single', Q, [(0,2,1),(0,3,2)], {"name":"blue","pbrMetallicRoughness":{"baseColorFactor":[0.1,0.1,0.8,1]}})
gltf('plane_back_double', Q, [(0,2,1),(0,3,2)], {"name":"blue","doubleSided":True,"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.1,0.8,1]}})
# box without normals (OBJ), quads CCW outward
B=[(-1,-1,-1),(1,-1,-1),(1,1,-1),(-1,1,-1),(-1,-1,1),(1,-1,1),(1,1,1),(-1,1,1)]
BQ=[(0,3,2,1),(4,5,6,7),(0,1,5,4),(3,7,6,2),(0,4,7,3),(1,2,6,5)]
def write_box(path, group=None, extra=''):
    with open(path,'w') as f:
        f.write(extra)
        for p in B: f.write('v %g %g %g\n'%p)
        if group: f.write('g %s\n'%group)
        for q in BQ: f.write('f %d %d %d %d\n'%tuple(i+1 for i in q))
write_box(out+'/box_nonormals.obj')
write_box(out+'/box_group.obj','cube')

# The texture: 64 x 64, red top-left and blue bottom-right quarters, an "F" in black.
W = 64
def texel(x, y):
    top, left = y < 32, x < 32
    c = (220, 30, 30) if top and left else (30, 30, 220) if not top and not left else (255, 255, 255)
    if 10 <= x <= 18 and 8 <= y <= 56 or 10 <= x <= 50 and 8 <= y <= 16 or 10 <= x <= 40 and 28 <= y <= 35:
        c = (0, 0, 0)
    return c
rows = [[texel(x, y) for x in range(W)] for y in range(W)]
def png(path):
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in rows)
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, W, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
def tga(path, bottom_up):
    # As the format defines it: descriptor 0 stores the bottom row first, $20 the top row first.
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, W, W, 24, 0 if bottom_up else 0x20)
    order = reversed(rows) if bottom_up else rows
    with open(path, 'wb') as f:
        f.write(header + b''.join(bytes((b, g, r)) for row in order for (r, g, b) in row))
png(out + '/checker.png')
tga(out + '/tex_bottom_up.tga', True)
tga(out + '/tex_top_down.tga', False)
# textured box: each face full texture, with mtl
with open(out+'/box_textured.obj','w') as f:
    f.write('mtllib box_textured.mtl\n')
    for p in B: f.write('v %g %g %g\n'%p)
    f.write('vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n')
    f.write('usemtl checker\n')
    for q in BQ: f.write('f %s\n'%' '.join('%d/%d'%(q[k]+1,k+1) for k in range(4)))
with open(out+'/box_textured.mtl','w') as f:
    f.write('newmtl checker\nKd 1 1 1\nmap_Kd checker.png\n')
# vertex coloured triangle
T=[(-1,-1,0),(1,-1,0),(0,1,0)]; C=[(255,0,0),(0,255,0),(0,0,255)]
with open(out+'/tri_colors.ply','w') as f:
    f.write('ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n')
    for p,c in zip(T,C): f.write('%g %g %g %d %d %d\n'%(p+c))
    f.write('3 0 1 2\n')
with open(out+'/tri_colors.obj','w') as f:
    for p,c in zip(T,C): f.write('v %g %g %g %g %g %g\n'%(p+tuple(x/255 for x in c)))
    f.write('f 1 2 3\n')
# axes: boxes along +X (long, 3), +Y (2), +Z (1)
def boxv(x0,y0,z0,x1,y1,z1):
    return [(x0,y0,z0),(x1,y0,z0),(x1,y1,z0),(x0,y1,z0),(x0,y0,z1),(x1,y0,z1),(x1,y1,z1),(x0,y1,z1)]
with open(out+'/axes.obj','w') as f:
    n=0
    for name,bx in (('x',boxv(0,-.1,-.1,3,.1,.1)),('y',boxv(-.1,0,-.1,.1,2,.1)),('z',boxv(-.1,-.1,0,.1,.1,1))):
        f.write('g %s\n'%name)
        for p in bx: f.write('v %g %g %g\n'%p)
        for q in BQ: f.write('f %d %d %d %d\n'%tuple(n+i+1 for i in q))
        n+=8
for name in ('bottom_up', 'top_down'):
    with open(out + '/box_tga_%s.obj' % name, 'w') as f:
        f.write('mtllib box_tga_%s.mtl\n' % name)
        for p in B: f.write('v %g %g %g\n' % p)
        f.write('vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl checker\n')
        for q in BQ: f.write('f %s\n' % ' '.join('%d/%d' % (q[k] + 1, k + 1) for k in range(4)))
    with open(out + '/box_tga_%s.mtl' % name, 'w') as f:
        f.write('newmtl checker\nKd 1 1 1\nmap_Kd tex_%s.tga\n' % name)
