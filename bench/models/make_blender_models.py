# Writes the Blender-made model files of this folder: small scenes exported through Blender's own
# exporters with their default axes, as a user of Blender would export them. The side-by-side
# script (bench/side_by_side.sh) draws them beside F3D; counts.txt records what Blender reports of
# each scene.
#
#   blender -b --python bench/models/make_blender_models.py
import math
import os

import bpy

here = os.path.dirname(os.path.abspath(__file__))
counts = []


def clear():
    bpy.ops.object.select_all(action='SELECT')
    bpy.ops.object.delete()
    for block in (bpy.data.meshes, bpy.data.materials, bpy.data.images):
        for item in list(block):
            block.remove(item)


def material(name, rgba):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = rgba
    m.diffuse_color = rgba
    return m


def note(scene):
    bpy.context.view_layer.update()
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != 'MESH':
            continue
        mesh = obj.evaluated_get(depsgraph).to_mesh()
        mesh.calc_loop_triangles()
        counts.append("%s: object %s, %d vertices, %d faces, %d triangles" %
                      (scene, obj.name, len(mesh.vertices), len(mesh.polygons), len(mesh.loop_triangles)))


def export(scene, formats):
    select = bpy.ops.object.select_all
    select(action='SELECT')
    path = os.path.join(here, scene)
    if 'obj' in formats:
        bpy.ops.export_scene.obj(filepath=path + ".obj", use_selection=True)
    if 'ply' in formats:
        bpy.ops.export_mesh.ply(filepath=path + ".ply", use_selection=True)
    if 'stl' in formats:
        bpy.ops.export_mesh.stl(filepath=path + ".stl", use_selection=True)
    if 'gltf' in formats:
        bpy.ops.export_scene.gltf(filepath=path + ".gltf", export_format='GLTF_SEPARATE', use_selection=True)
    note(scene)


# A figure: the monkey head, smooth, in red, standing on a blue box, its face towards -Y (Blender's
# front view looks along +Y): exported, it looks towards the viewer of the file.
clear()
bpy.ops.mesh.primitive_monkey_add(size=2, location=(0, 0, 2.2))
head = bpy.context.object
head.rotation_euler = (math.radians(-20), 0, 0)
bpy.ops.object.shade_smooth()
head.data.materials.append(material("red", (0.8, 0.1, 0.1, 1)))
bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 0.5), scale=(1.4, 1.0, 0.5))
bpy.context.object.data.materials.append(material("blue", (0.1, 0.2, 0.8, 1)))
export("blender_monkey", ('obj', 'ply', 'stl', 'gltf'))

# A cone with its apex up and an arrow of three boxes along +X (long), +Y (mid) and +Z (short) in
# Blender's axes, to tell where each exporter puts them.
clear()
bpy.ops.mesh.primitive_cone_add(vertices=24, radius1=1, depth=2, location=(0, 0, 1))
bpy.context.object.data.materials.append(material("grey", (0.6, 0.6, 0.6, 1)))
for size, location, name in (((3, 0.2, 0.2), (1.5, 0, 0.1), "x"), ((0.2, 2, 0.2), (0, 1, 0.1), "y"),
                             ((0.2, 0.2, 1), (0, 0, 0.5), "z")):
    bpy.ops.mesh.primitive_cube_add(size=1, location=(location[0] - 3, location[1], location[2]), scale=size)
    bpy.context.object.name = "axis_" + name
export("blender_cone_axes", ('obj', 'ply', 'stl', 'gltf'))

# A textured box: an image of four coloured quarters and an "F" on each face.
clear()
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
image = bpy.data.images.new("quarters", width=64, height=64)
pixels = []
for y in range(64):
    for x in range(64):
        top, left = y >= 32, x < 32
        rgba = (0.9, 0.1, 0.1, 1) if top and left else (0.1, 0.1, 0.9, 1) if not top and not left else (1, 1, 1, 1)
        if 10 <= x <= 18 and 8 <= y <= 56 or 10 <= x <= 50 and 48 <= y <= 56 or 10 <= x <= 40 and 30 <= y <= 37:
            rgba = (0, 0, 0, 1)
        pixels.extend(rgba)
image.pixels = pixels
image.filepath_raw = os.path.join(here, "blender_quarters.png")
image.file_format = 'PNG'
image.save()
m = bpy.data.materials.new("quarters")
m.use_nodes = True
texture = m.node_tree.nodes.new('ShaderNodeTexImage')
texture.image = image
m.node_tree.links.new(texture.outputs["Color"], m.node_tree.nodes["Principled BSDF"].inputs["Base Color"])
bpy.context.object.data.materials.append(m)
export("blender_textured_box", ('obj', 'gltf'))

with open(os.path.join(here, "counts.txt"), "w") as f:
    f.write("What Blender %s reports of the scenes it exported here (bench/models/make_blender_models.py):\n"
            % bpy.app.version_string)
    f.write("\n".join(counts) + "\n")
