# Writes the X3D files of the reader's tests with Blender's exporter:
#   blender -b --python make_scenes.py
# Each scene is built from an empty file; the counts Blender reports are written to counts.txt.
import os
import bpy
import bmesh

here = os.path.dirname(os.path.abspath(__file__))


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def colour_material(name, rgb):
    m = bpy.data.materials.new(name)
    m.diffuse_color = (*rgb, 1.0)
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (*rgb, 1.0)
    return m


def export(name, obj=False):
    path = os.path.join(here, name)
    bpy.ops.export_scene.x3d(filepath=path, use_selection=False, use_triangulate=False, use_normals=False,
                             use_compress=False, axis_forward='Z', axis_up='Y', path_mode='RELATIVE')
    if obj:
        # The same scene as OBJ in the same axes: the reader's picture must match the OBJ reader's.
        bpy.ops.export_scene.obj(filepath=path.replace('.x3d', '.obj'), use_selection=False, use_materials=True,
                                 use_triangles=False, axis_forward='Z', axis_up='Y', path_mode='RELATIVE')
    return path


counts = []


def report(name):
    meshes = [o for o in bpy.data.objects if o.type == 'MESH']
    tris = 0
    for o in meshes:
        o.data.calc_loop_triangles()
        tris += len(o.data.loop_triangles)
    counts.append('%s: objects %d, meshes %d, triangles %d, vertices %d, materials %d' % (
        name, len(bpy.data.objects), len(meshes), tris, sum(len(o.data.vertices) for o in meshes),
        len(bpy.data.materials)))


# A cube, 2 units wide, standing on the ground, with UV coordinates. (Blender 3.4's X3D exporter
# writes no ImageTexture whatever the material holds: its texture code is switched off.)
reset()
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
cube = bpy.context.active_object
cube.name = 'Crate'
cube.data.materials.append(colour_material('CrateMat', (0.8, 0.5, 0.2)))
report('cube.x3d')
export('cube.x3d', obj=True)

# One mesh of three materials: a red floor, a green wall and a blue wall.
reset()
mesh = bpy.data.meshes.new('Corner')
bm = bmesh.new()
def quad(p):
    vs = [bm.verts.new(v) for v in p]
    return bm.faces.new(vs)
f0 = quad([(0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0)])
f1 = quad([(0, 0, 0), (0, 0, 2), (2, 0, 2), (2, 0, 0)])
f2 = quad([(0, 0, 0), (0, 2, 0), (0, 2, 2), (0, 0, 2)])
f0.material_index, f1.material_index, f2.material_index = 0, 1, 2
bm.to_mesh(mesh)
obj = bpy.data.objects.new('Corner', mesh)
bpy.context.scene.collection.objects.link(obj)
for name, rgb in (('Red', (0.8, 0.05, 0.05)), ('Green', (0.05, 0.8, 0.05)), ('Blue', (0.05, 0.05, 0.8))):
    mesh.materials.append(colour_material(name, rgb))
report('multi_material.x3d')
export('multi_material.x3d')

# A hierarchy: a base with a post on it and an arm on the post, each moved and turned by its parent.
reset()
bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 0.25))
base = bpy.context.active_object
base.name = 'Base'
base.scale = (2, 2, 0.5)
base.data.materials.append(colour_material('Grey', (0.6, 0.6, 0.6)))
bpy.ops.mesh.primitive_cylinder_add(vertices=12, radius=0.2, depth=2, location=(0, 0, 1.5))
post = bpy.context.active_object
post.name = 'Post'
post.parent = base
post.matrix_parent_inverse = base.matrix_world.inverted()
post.data.materials.append(colour_material('Yellow', (0.9, 0.8, 0.1)))
bpy.ops.mesh.primitive_cube_add(size=1, location=(0.75, 0, 2.4))
arm = bpy.context.active_object
arm.name = 'Arm'
arm.scale = (1.5, 0.2, 0.2)
arm.parent = post
arm.matrix_parent_inverse = post.matrix_world.inverted()
arm.data.materials.append(colour_material('Red', (0.8, 0.1, 0.1)))
report('hierarchy.x3d')
export('hierarchy.x3d', obj=True)

# A mirrored pair: two objects sharing one mesh, the second mirrored across X. The exporter writes
# the mesh once and the second object as a USE of it.
reset()
bpy.ops.mesh.primitive_cone_add(vertices=6, radius1=1, depth=2, location=(-2, 0, 1))
left = bpy.context.active_object
left.name = 'Left'
left.data.materials.append(colour_material('Stone', (0.6, 0.6, 0.7)))
right = bpy.data.objects.new('Right', left.data)
bpy.context.scene.collection.objects.link(right)
right.location = (2, 0, 1)
right.scale = (-1, 1, 1)
report('pair.x3d')
export('pair.x3d', obj=True)

with open(os.path.join(here, 'counts.txt'), 'w') as f:
    f.write('Counts as Blender reports them for the scenes of make_scenes.py (triangles of its own\n'
            'triangulation; vertices of the mesh data, before any split by face or material).\n')
    f.write('\n'.join(counts) + '\n')
