# Writes the models the package round-trip test imports, and what Blender reports of the scene,
# into this folder:
#
#   blender -b --factory-startup --python make_models.py
#
# One scene with lights, a camera and two textured meshes (a PNG picture and a TGA one), written
# as COLLADA and as glTF (separate .bin and pictures; glTF takes no TGA, so its exporter writes
# that picture as PNG). The glTF file leaves the lights out: Blender marks their extension
# (KHR_lights_punctual) as required, which the glTF reader does not read. Blender 3.4 wrote the
# committed files.
import math
import os

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))


def picture(name, file_format, extension, colors, size=8):
    image = bpy.data.images.new(name, size, size)
    pixels = []
    for y in range(size):
        for x in range(size):
            pixels += colors[(x // 2 + y // 2) % 2]
    image.pixels = pixels
    image.filepath_raw = os.path.join(HERE, name + extension)
    image.file_format = file_format
    image.save()
    return image


def textured(name, image):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes["Principled BSDF"]
    texture = material.node_tree.nodes.new("ShaderNodeTexImage")
    texture.image = image
    material.node_tree.links.new(texture.outputs["Color"], bsdf.inputs["Base Color"])
    return material


bpy.ops.wm.read_factory_settings(use_empty=True)
wood = picture("wood", "PNG", ".png", [[0.9, 0.7, 0.4, 1.0], [0.3, 0.2, 0.1, 1.0]])
stone = picture("stone", "TARGA", ".tga", [[0.6, 0.6, 0.65, 1.0], [0.2, 0.2, 0.25, 1.0]])
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
bpy.context.active_object.name = "Crate"
bpy.context.active_object.data.materials.append(textured("Wood", wood))
bpy.ops.mesh.primitive_plane_add(size=10)
bpy.context.active_object.name = "Floor"
bpy.context.active_object.data.materials.append(textured("Stone", stone))
bpy.ops.object.light_add(type="POINT", location=(3, -3, 4))
bpy.context.active_object.name = "Bulb"
bpy.context.active_object.data.energy = 800
bpy.ops.object.light_add(type="SUN", rotation=(math.radians(45), 0, math.radians(30)))
bpy.context.active_object.name = "Sun"
bpy.ops.object.camera_add(location=(8, -8, 6), rotation=(math.radians(60), 0, math.radians(45)))
bpy.context.active_object.name = "View"

bpy.ops.wm.collada_export(filepath=os.path.join(HERE, "lit_textured.dae"))
bpy.ops.export_scene.gltf(filepath=os.path.join(HERE, "lit_textured.gltf"), export_format="GLTF_SEPARATE",
                          export_lights=False, export_cameras=True)

with open(os.path.join(HERE, "blender-report.txt"), "w") as report:
    report.write("Blender %s\n" % bpy.app.version_string)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in sorted(bpy.context.scene.objects, key=lambda o: o.name):
        line = "object %s type=%s" % (obj.name, obj.type)
        if obj.type == "MESH":
            mesh = obj.evaluated_get(depsgraph).to_mesh()
            mesh.calc_loop_triangles()
            line += " triangles=%d materials=%s" % (len(mesh.loop_triangles),
                                                     ",".join(s.material.name for s in obj.material_slots))
            obj.evaluated_get(depsgraph).to_mesh_clear()
        elif obj.type == "LIGHT":
            line += " light=%s" % obj.data.type
        report.write(line + "\n")
    for image in bpy.data.images:
        if image.users:
            report.write("image %s file=%s\n" % (image.name, os.path.basename(image.filepath_raw)))
