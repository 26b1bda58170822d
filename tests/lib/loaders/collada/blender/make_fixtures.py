# Writes the COLLADA files the reader tests take from Blender, and what Blender itself reports of
# each scene, into this folder:
#
#   blender -b --factory-startup --python make_fixtures.py
#
# Every scene is built here from an empty file, so the files depend on this script and the Blender
# version alone (3.4 wrote the committed ones). Blender's own report of each scene goes to
# blender-report.txt: the tests hold the reader to it. The textured cube and the three materials
# are written as OBJ files too (Blender's own axes for OBJ: +Y up), so that a picture of each
# COLLADA file can be set beside the same model from OBJ.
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


def export(name, obj=False):
    report(name)
    bpy.ops.wm.collada_export(filepath=os.path.join(HERE, name + ".dae"))
    if obj:
        bpy.ops.wm.obj_export(filepath=os.path.join(HERE, name + ".obj"), export_materials=True,
                              path_mode="RELATIVE")


def report_deformed(obj, frames):
    # Where Blender puts every vertex of the skinned mesh at each of the frames, in the file's
    # coordinates (Z up), after the armature has moved it. The file's key times are the frame
    # numbers over the frame rate (frame 1 at 1/24 s).
    scene = bpy.context.scene
    for frame in frames:
        scene.frame_set(frame)
        depsgraph = bpy.context.evaluated_depsgraph_get()
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        points = [evaluated.matrix_world @ v.co for v in mesh.vertices]
        REPORT.append("frame %d time %.6f: %s" % (frame, frame / scene.render.fps,
                                                   " ".join("(%.4f,%.4f,%.4f)" % tuple(p) for p in points)))
        evaluated.to_mesh_clear()
    scene.frame_set(scene.frame_start)


def textured_cube():
    empty_scene()
    bpy.ops.mesh.primitive_cube_add(size=2)
    cube = bpy.context.active_object
    cube.name = "Crate"
    cube.data.materials.append(principled("CrateWood", (0.8, 0.6, 0.4, 1.0), checker_image("crate")))
    export("textured_cube", obj=True)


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
    export("three_materials", obj=True)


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


def skinned_column():
    # A square column two units high (12 vertices in three rings at z = 0, 1 and 2) on a rig of
    # two bones, Lower from z = 0 to 1 and Upper from z = 1 to 2. The bottom ring follows Lower, the
    # top ring Upper, the middle ring both by half. Upper turns a quarter turn about its X axis
    # (the world's X) from frame 1 to frame 25 at 24 frames a second, evenly: 3.75 degrees a frame,
    # 45 at frame 13, 86.25 at frame 24.
    empty_scene()
    scene = bpy.context.scene
    scene.render.fps = 24
    scene.frame_start = 1
    scene.frame_end = 25
    armature = bpy.data.armatures.new("Rig")
    rig = bpy.data.objects.new("Rig", armature)
    scene.collection.objects.link(rig)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode="EDIT")
    lower = armature.edit_bones.new("Lower")
    lower.head, lower.tail = (0, 0, 0), (0, 0, 1)
    upper = armature.edit_bones.new("Upper")
    upper.head, upper.tail = (0, 0, 1), (0, 0, 2)
    upper.parent = lower
    upper.use_connect = True
    bpy.ops.object.mode_set(mode="OBJECT")

    h = 0.25
    ring = [(-h, -h), (h, -h), (h, h), (-h, h)]
    vertices = [(x, y, z) for z in (0, 1, 2) for (x, y) in ring]
    faces = [(0, 3, 2, 1), (8, 9, 10, 11)]
    for level in (0, 4):
        for side in range(4):
            a, b = level + side, level + (side + 1) % 4
            faces.append((a, b, b + 4, a + 4))
    mesh = bpy.data.meshes.new("Column")
    mesh.from_pydata(vertices, [], faces)
    mesh.update()
    column = bpy.data.objects.new("Column", mesh)
    scene.collection.objects.link(column)
    column.parent = rig
    modifier = column.modifiers.new("Rig", "ARMATURE")
    modifier.object = rig
    lower_group = column.vertex_groups.new(name="Lower")
    upper_group = column.vertex_groups.new(name="Upper")
    lower_group.add([0, 1, 2, 3], 1.0, "REPLACE")
    lower_group.add([4, 5, 6, 7], 0.5, "REPLACE")
    upper_group.add([4, 5, 6, 7], 0.5, "REPLACE")
    upper_group.add([8, 9, 10, 11], 1.0, "REPLACE")
    column.data.materials.append(principled("Stone", (0.6, 0.6, 0.65, 1.0)))

    pose = rig.pose.bones["Upper"]
    pose.rotation_mode = "XYZ"
    pose.rotation_euler = (0, 0, 0)
    pose.keyframe_insert("rotation_euler", frame=1)
    pose.rotation_euler = (math.radians(90), 0, 0)
    pose.keyframe_insert("rotation_euler", frame=25)
    for curve in rig.animation_data.action.fcurves:
        for point in curve.keyframe_points:
            point.interpolation = "LINEAR"
    report("skinned_column")
    report_deformed(column, (1, 13, 24, 25))
    REPORT.append("")
    bpy.ops.wm.collada_export(filepath=os.path.join(HERE, "skinned_column.dae"), include_armatures=True,
                              include_animations=True, sampling_rate=1)


textured_cube()
three_materials()
lights_and_camera()
hierarchy()
skinned_column()
with open(os.path.join(HERE, "blender-report.txt"), "w") as out:
    out.write("Blender %s\n\n" % bpy.app.version_string)
    out.write("\n".join(REPORT))
