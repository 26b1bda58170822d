# Writes the Blender fixtures of the FBX reader's tests, and what Blender itself counts in each
# scene, into this folder:
#
#   blender -b --factory-startup --python make_fixtures.py
#
# textured_cube.fbx      a cube with UVs and one material whose colour comes from checker.png
# three_materials.fbx    a subdivided plane whose faces use three materials
# hierarchy.fbx          three nested objects with rotations and non-uniform scale
# skinned_cylinder.fbx   a cylinder bound to a three-bone armature, with a ten-frame bend
# object_anim.fbx        a cube that moves and turns by itself (no bones) over twenty frames
# counts.json            per file: the objects, meshes, materials, images, bones, vertices,
#                        polygons, polygon corners, triangles and animated frames Blender reports
# textured_cube.obj, hierarchy.obj (with their .mtl)
#                        the same scenes as OBJ files, which the pictures of the FBX files are
#                        compared with
#
# The files are committed, so the tests need no Blender. Blender writes binary FBX 7400.
# "-- --only NAME.fbx" writes that file alone (and its counts), leaving the others as they are.
import json
import math
import os
import struct
import sys
import zlib

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.frame_start = 1
    scene.frame_end = 1
    return scene


def checker_png(path, size=8):
    rows = b''
    for y in range(size):
        row = b'\0'
        for x in range(size):
            on = (x // 2 + y // 2) % 2
            row += bytes((230, 60, 40) if on else (250, 240, 200))
        rows += row

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def material(name, colour, image=None):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes['Principled BSDF']
    bsdf.inputs['Base Color'].default_value = colour
    if image is not None:
        tex = mat.node_tree.nodes.new('ShaderNodeTexImage')
        tex.image = image
        mat.node_tree.links.new(tex.outputs['Color'], bsdf.inputs['Base Color'])
    return mat


def mesh_counts():
    counts = {'objects': 0, 'meshes': 0, 'materials': len(bpy.data.materials), 'images': 0, 'bones': 0,
              'vertices': 0, 'polygons': 0, 'corners': 0, 'triangles': 0}
    counts['images'] = len([i for i in bpy.data.images if i.source == 'FILE'])
    for ob in bpy.context.scene.objects:
        counts['objects'] += 1
        if ob.type == 'MESH':
            counts['meshes'] += 1
            me = ob.data
            me.calc_loop_triangles()
            counts['vertices'] += len(me.vertices)
            counts['polygons'] += len(me.polygons)
            counts['corners'] += len(me.loops)
            counts['triangles'] += len(me.loop_triangles)
        elif ob.type == 'ARMATURE':
            counts['bones'] += len(ob.data.bones)
    return counts


# With "-- --obj" only the OBJ files are written again, and the FBX files stay as they are.
OBJ_ONLY = '--obj' in sys.argv


def export(name, **options):
    counts = mesh_counts()
    scene = bpy.context.scene
    counts['frames'] = scene.frame_end - scene.frame_start + 1 if options.get('bake_anim') else 0
    if options.get('obj'):
        bpy.ops.wm.obj_export(filepath=os.path.join(HERE, name.replace('.fbx', '.obj')), path_mode='RELATIVE',
                              export_materials=True)
    if OBJ_ONLY:
        return counts
    bpy.ops.export_scene.fbx(filepath=os.path.join(HERE, name), path_mode='RELATIVE', add_leaf_bones=False,
                             bake_anim=options.get('bake_anim', False), use_mesh_modifiers=True)
    return counts


def textured_cube():
    reset()
    checker_png(os.path.join(HERE, 'checker.png'))
    image = bpy.data.images.load(os.path.join(HERE, 'checker.png'))
    bpy.ops.mesh.primitive_cube_add(size=2)
    cube = bpy.context.object
    cube.name = 'Cube'
    cube.data.materials.append(material('Checker', (1, 1, 1, 1), image))
    return export('textured_cube.fbx', obj=True)


def three_materials():
    reset()
    bpy.ops.mesh.primitive_plane_add(size=3)
    plane = bpy.context.object
    plane.name = 'Tiles'
    bpy.ops.object.mode_set(mode='EDIT')
    bpy.ops.mesh.subdivide(number_cuts=2)
    bpy.ops.object.mode_set(mode='OBJECT')
    for name, colour in (('Red', (0.8, 0.1, 0.1, 1)), ('Green', (0.1, 0.8, 0.1, 1)), ('Blue', (0.1, 0.1, 0.8, 1))):
        plane.data.materials.append(material(name, colour))
    for i, poly in enumerate(plane.data.polygons):
        poly.material_index = i % 3
    return export('three_materials.fbx')


def hierarchy():
    reset()
    bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 0))
    base = bpy.context.object
    base.name = 'Base'
    base.rotation_euler = (0, 0, math.radians(30))
    base.scale = (2, 1, 0.5)
    bpy.ops.mesh.primitive_cone_add(radius1=0.5, depth=1, vertices=8, location=(0, 0, 2))
    arm = bpy.context.object
    arm.name = 'Arm'
    arm.parent = base
    arm.rotation_euler = (math.radians(45), 0, 0)
    arm.scale = (1, 3, 1)
    bpy.ops.mesh.primitive_uv_sphere_add(radius=0.3, segments=8, ring_count=4, location=(0, 1, 1))
    tip = bpy.context.object
    tip.name = 'Tip'
    tip.parent = arm
    tip.rotation_euler = (0, math.radians(60), math.radians(-20))
    tip.scale = (0.5, 0.5, 2)
    return export('hierarchy.fbx', obj=True)


def skinned_cylinder():
    scene = reset()
    # Four rings of twelve vertices, one at each bone joint, with quads between them and two caps.
    ring, rings = 12, 4
    verts = [(0.3 * math.cos(2 * math.pi * i / ring), 0.3 * math.sin(2 * math.pi * i / ring), z)
             for z in range(rings) for i in range(ring)]
    faces = [(r * ring + i, r * ring + (i + 1) % ring, (r + 1) * ring + (i + 1) % ring, (r + 1) * ring + i)
             for r in range(rings - 1) for i in range(ring)]
    faces += [tuple(reversed(range(ring))), tuple(range((rings - 1) * ring, rings * ring))]
    mesh = bpy.data.meshes.new('Body')
    mesh.from_pydata(verts, [], faces)
    body = bpy.data.objects.new('Body', mesh)
    scene.collection.objects.link(body)

    bpy.ops.object.armature_add(location=(0, 0, 0))
    rig = bpy.context.object
    rig.name = 'Rig'
    bpy.ops.object.mode_set(mode='EDIT')
    bones = rig.data.edit_bones
    root = bones[0]
    root.name = 'Lower'
    root.head, root.tail = (0, 0, 0), (0, 0, 1)
    middle = bones.new('Middle')
    middle.head, middle.tail, middle.parent, middle.use_connect = (0, 0, 1), (0, 0, 2), root, True
    upper = bones.new('Upper')
    upper.head, upper.tail, upper.parent, upper.use_connect = (0, 0, 2), (0, 0, 3), middle, True
    bpy.ops.object.mode_set(mode='OBJECT')

    body.select_set(True)
    rig.select_set(True)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.parent_set(type='ARMATURE_AUTO')

    scene.frame_start, scene.frame_end = 1, 10
    rig.animation_data_create()
    rig.animation_data.action = bpy.data.actions.new('Bend')
    for frame, angle in ((1, 0), (5, 30), (10, 60)):
        for name in ('Middle', 'Upper'):
            pose = rig.pose.bones[name]
            pose.rotation_mode = 'XYZ'
            pose.rotation_euler = (math.radians(angle), 0, 0)
            pose.keyframe_insert('rotation_euler', frame=frame)
    return export('skinned_cylinder.fbx', bake_anim=True)


def object_anim():
    scene = reset()
    scene.frame_start, scene.frame_end = 1, 20
    bpy.ops.mesh.primitive_cube_add(size=1)
    cube = bpy.context.object
    cube.name = 'Mover'
    for frame, x, angle in ((1, 0, 0), (10, 2, 45), (20, 4, 90)):
        cube.location = (x, 0, 0)
        cube.rotation_euler = (0, 0, math.radians(angle))
        cube.keyframe_insert('location', frame=frame)
        cube.keyframe_insert('rotation_euler', frame=frame)
    return export('object_anim.fbx', bake_anim=True)


FIXTURES = {
    'textured_cube.fbx': textured_cube,
    'three_materials.fbx': three_materials,
    'hierarchy.fbx': hierarchy,
    'skinned_cylinder.fbx': skinned_cylinder,
    'object_anim.fbx': object_anim,
}
ONLY = sys.argv[sys.argv.index('--only') + 1] if '--only' in sys.argv else None
counts_path = os.path.join(HERE, 'counts.json')
counts = {}
if ONLY is not None:
    with open(counts_path) as f:
        counts = json.load(f)
for name, make in FIXTURES.items():
    if ONLY is None or name == ONLY:
        counts[name] = make()
if not OBJ_ONLY:
    with open(counts_path, 'w') as f:
        json.dump(counts, f, indent=2, sort_keys=True)
        f.write('\n')
