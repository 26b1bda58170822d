# Writes the COLLADA files the reader tests take from Blender, and what Blender itself reports of
# each scene, into this folder:
#
#   blender -b --factory-startup --python make_fixtures.py
#
# Every scene is built here from an empty file, so the files depend on this script and the Blender
# version alone (3.4 wrote the committed ones). Blender's own report of each scene goes to
# blender-report.txt: the tests hold the reader to it.
import math
import os

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = []


def empty_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def principled(name, color, image=None):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    material.diffuse_color = color
    bsdf = material.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = color
    if image is not None:
        texture = material.node_tree.nodes.new("ShaderNodeTexImage")
        texture.image = image
        material.node_tree.links.new(texture.outputs["Color"], bsdf.inputs["Base Color"])
    return material


def checker_image(name, size=8):
    image = bpy.data.images.new(name, size, size)
    pixels = []
    for y in range(size):
        for x in range(size):
            dark = (x // 2 + y // 2) % 2
            pixels += [0.2, 0.1, 0.05, 1.0] if dark else [0.9, 0.7, 0.4, 1.0]
    image.pixels = pixels
    image.filepath_raw = os.path.join(HERE, name + ".png")
    image.file_format = "PNG"
    image.save()
    return image


def report(name):
    REPORT.append("[%s]" % name)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in sorted(bpy.context.scene.objects, key=lambda o: o.name):
        parent = obj.parent.name if obj.parent else "-"
        line = "object %s type=%s parent=%s" % (obj.name, obj.type, parent)
        if obj.type == "MESH":
            mesh = obj.evaluated_get(depsgraph).to_mesh()
            mesh.calc_loop_triangles()
            line += " triangles=%d materials=%s" % (
                len(mesh.loop_triangles), ",".join(slot.material.name for slot in obj.material_slots))
            obj.evaluated_get(depsgraph).to_mesh_clear()
        elif obj.type == "LIGHT":
            light = obj.data
            line += " light=%s color=%.4f,%.4f,%.4f energy=%g" % (light.type, *light.color, light.energy)
            if light.type == "SPOT":
                line += " spot_size_deg=%g spot_blend=%g" % (math.degrees(light.spot_size), light.spot_blend)
        elif obj.type == "CAMERA":
            # With the sensor fitted to the wider side, the vertical angle follows from the horizontal
            # one and the picture's proportions (Blender's own angle_y assumes the sensor height).
            cam = obj.data
            render = bpy.context.scene.render
            aspect = render.resolution_x / render.resolution_y
            vertical = 2 * math.atan(math.tan(cam.angle_x / 2) / aspect)
            line += " lens=%g sensor_width=%g sensor_fit=%s aspect=%.6f angle_x_deg=%.4f vertical_deg=%.4f clip=%g..%g" % (
                cam.lens, cam.sensor_width, cam.sensor_fit, aspect, math.degrees(cam.angle_x), math.degrees(vertical),
                cam.clip_start, cam.clip_end)
        REPORT.append(line)
    for material in bpy.data.materials:
        if material.users:
            REPORT.append("material %s base_color=%.4f,%.4f,%.4f,%.4f" % (
                material.name, *material.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value))
    for image in bpy.data.images:
        if image.users:
            REPORT.append("image %s file=%s" % (image.name, os.path.basename(image.filepath_raw)))
    REPORT.append("")


def export(name):
    report(name)
    bpy.ops.wm.collada_export(filepath=os.path.join(HERE, name + ".dae"))


def textured_cube():
    empty_scene()
    bpy.ops.mesh.primitive_cube_add(size=2)
    cube = bpy.context.active_object
    cube.name = "Crate"
    cube.data.materials.append(principled("CrateWood", (0.8, 0.6, 0.4, 1.0), checker_image("crate")))
    export("textured_cube")


def three_materials():
    empty_scene()
    bpy.ops.mesh.primitive_cube_add(size=2)
    cube = bpy.context.active_object
    cube.name = "Dice"
    for name, color in (("Red", (0.8, 0.05, 0.05, 1.0)), ("Green", (0.05, 0.8, 0.05, 1.0)),
                        ("Blue", (0.05, 0.05, 0.8, 1.0))):
        cube.data.materials.append(principled(name, color))
    for index, polygon in enumerate(cube.data.polygons):
        polygon.material_index = index // 2
    export("three_materials")


def lights_and_camera():
    empty_scene()
    bpy.ops.mesh.primitive_plane_add(size=10)
    bpy.context.active_object.name = "Floor"
    bpy.ops.object.light_add(type="POINT", location=(2, -2, 3))
    point = bpy.context.active_object
    point.name = "Bulb"
    point.data.color = (1.0, 0.5, 0.25)
    point.data.energy = 800
    bpy.ops.object.light_add(type="SUN", location=(0, 0, 10), rotation=(math.radians(30), 0, math.radians(45)))
    sun = bpy.context.active_object
    sun.name = "Sun"
    sun.data.energy = 3
    bpy.ops.object.light_add(type="SPOT", location=(-3, 3, 4), rotation=(math.radians(40), 0, math.radians(-135)))
    spot = bpy.context.active_object
    spot.name = "Stage"
    spot.data.color = (0.9, 0.9, 1.0)
    spot.data.energy = 1500
    spot.data.spot_size = math.radians(60)
    spot.data.spot_blend = 0.25
    bpy.ops.object.camera_add(location=(7, -7, 5), rotation=(math.radians(63), 0, math.radians(45)))
    camera = bpy.context.active_object
    camera.name = "View"
    camera.data.lens = 35
    camera.data.clip_start = 0.5
    camera.data.clip_end = 250
    bpy.context.scene.render.resolution_x = 1920
    bpy.context.scene.render.resolution_y = 1080
    export("lights_camera")


def hierarchy():
    empty_scene()
    bpy.ops.object.empty_add(location=(0, 0, 1))
    root = bpy.context.active_object
    root.name = "Root"
    bpy.ops.mesh.primitive_cube_add(size=1, location=(2, 0, 1))
    arm = bpy.context.active_object
    arm.name = "Arm"
    arm.parent = root
    arm.matrix_parent_inverse = root.matrix_world.inverted()
    bpy.ops.mesh.primitive_uv_sphere_add(radius=0.5, segments=8, ring_count=4, location=(3, 0, 1))
    hand = bpy.context.active_object
    hand.name = "Hand"
    hand.parent = arm
    hand.matrix_parent_inverse = arm.matrix_world.inverted()
    root.rotation_euler = (0, 0, math.radians(30))
    export("hierarchy")


textured_cube()
three_materials()
lights_and_camera()
hierarchy()
with open(os.path.join(HERE, "blender-report.txt"), "w") as out:
    out.write("Blender %s\n\n" % bpy.app.version_string)
    out.write("\n".join(REPORT))
