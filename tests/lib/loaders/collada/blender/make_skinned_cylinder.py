# Writes the skinned cylinder of the FBX reader's fixtures (tests/lib/loaders/fbx/blender, whose
# make_fixtures.py builds the same scene into skinned_cylinder.fbx) as COLLADA and as glTF, so that
# the three files of one model can be drawn side by side, and what Blender reports of the scene:
#
#   blender -b --factory-startup --python make_skinned_cylinder.py
#
# skinned_cylinder.dae            COLLADA (Blender writes Z_UP), armature and its animation
# skinned_cylinder.gltf           glTF 2.0 with its buffer embedded (+Y up by definition)
# skinned_cylinder-report.txt     Blender's counts, and the box of the skinned vertices at frames 1,
#                                 5 and 10 in Blender's coordinates (Z up)
#
# The cylinder: four rings of twelve vertices at z = 0 to 3, quads between them and two caps, on a
# rig of three bones (Lower, Middle, Upper, one unit each, bound by Blender's automatic weights).
# Middle and Upper bend about X together: 0 degrees at frame 1, 30 at frame 5, 60 at frame 10.
# Blender 3.4 wrote the committed files.
import math
import os

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))


def build():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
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
    return body


def report(body):
    scene = bpy.context.scene
    mesh = body.data
    mesh.calc_loop_triangles()
    lines = ['Blender %s' % bpy.app.version_string, '',
             'vertices=%d polygons=%d triangles=%d bones=%d frames=%d fps=%d' % (
                 len(mesh.vertices), len(mesh.polygons), len(mesh.loop_triangles),
                 len(bpy.data.objects['Rig'].data.bones), scene.frame_end - scene.frame_start + 1,
                 scene.render.fps)]
    for frame in (1, 5, 10):
        scene.frame_set(frame)
        evaluated = body.evaluated_get(bpy.context.evaluated_depsgraph_get())
        deformed = evaluated.to_mesh()
        points = [evaluated.matrix_world @ v.co for v in deformed.vertices]
        low = [min(p[k] for p in points) for k in range(3)]
        high = [max(p[k] for p in points) for k in range(3)]
        lines.append('frame %d: box (%.4f,%.4f,%.4f)..(%.4f,%.4f,%.4f)' % (frame, *low, *high))
        evaluated.to_mesh_clear()
    scene.frame_set(scene.frame_start)
    with open(os.path.join(HERE, 'skinned_cylinder-report.txt'), 'w') as out:
        out.write('\n'.join(lines) + '\n')


body = build()
report(body)
bpy.ops.wm.collada_export(filepath=os.path.join(HERE, 'skinned_cylinder.dae'), include_armatures=True,
                          include_animations=True)
bpy.ops.export_scene.gltf(filepath=os.path.join(HERE, 'skinned_cylinder.gltf'), export_format='GLTF_EMBEDDED')
