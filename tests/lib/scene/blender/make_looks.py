# Writes Blender's colour and transparency fixtures into this folder:
#
#   blender -b --factory-startup --python make_looks.py
#
# colour_sphere.{fbx,dae,gltf+bin,ply}
#     a UV sphere (16 segments, 8 rings) whose vertices carry a colour attribute: red at the top,
#     blue at the bottom, green growing towards +X; its material is plain white. Every file has
#     +Y up and -Z forward, as the readers take them (the COLLADA file says Z_UP and its reader
#     turns it).
# glass_cube.{fbx,dae,gltf+bin,obj+mtl}
#     an opaque red slab, wider than the cube and half its height, just behind a cube whose
#     material is green with alpha 0.5 (blend mode "Blend"); seen from the front (Blender's -Y).
# counts.json: per scene the objects, meshes, materials, vertices, polygons and triangles Blender
#     reports.
#
# The files are committed, so the tests need no Blender.
import json
import math
import os

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def material(name, colour, alpha=1.0):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes['Principled BSDF']
    bsdf.inputs['Base Color'].default_value = colour
    bsdf.inputs['Alpha'].default_value = alpha
    mat.diffuse_color = (colour[0], colour[1], colour[2], alpha)
    if alpha < 1:
        mat.blend_method = 'BLEND'
        mat.show_transparent_back = True
    return mat


def counts():
    result = {'objects': 0, 'meshes': 0, 'materials': len(bpy.data.materials), 'vertices': 0, 'polygons': 0,
              'triangles': 0}
    for ob in bpy.context.scene.objects:
        result['objects'] += 1
        if ob.type == 'MESH':
            result['meshes'] += 1
            me = ob.data
            me.calc_loop_triangles()
            result['vertices'] += len(me.vertices)
            result['polygons'] += len(me.polygons)
            result['triangles'] += len(me.loop_triangles)
    return result


def export(stem, formats):
    path = os.path.join(HERE, stem)
    if 'fbx' in formats:
        bpy.ops.export_scene.fbx(filepath=path + '.fbx', path_mode='RELATIVE')
    if 'dae' in formats:
        bpy.ops.wm.collada_export(filepath=path + '.dae')
    if 'gltf' in formats:
        bpy.ops.export_scene.gltf(filepath=path + '.gltf', export_format='GLTF_SEPARATE', export_colors=True)
    if 'ply' in formats:
        bpy.ops.export_mesh.ply(filepath=path + '.ply', use_colors=True, use_normals=True, use_uv_coords=False,
                                 axis_forward='-Z', axis_up='Y')
    if 'obj' in formats:
        bpy.ops.wm.obj_export(filepath=path + '.obj', export_materials=True)


def colour_sphere():
    reset()
    bpy.ops.mesh.primitive_uv_sphere_add(segments=16, ring_count=8, radius=1)
    sphere = bpy.context.object
    sphere.name = 'Sphere'
    bpy.ops.object.shade_smooth()
    mesh = sphere.data
    # Colours per corner, as the FBX, COLLADA and PLY exporters take them; the glTF exporter of
    # Blender 3.4 mixes corner colours up, so it gets the same colours per vertex.
    layer = mesh.vertex_colors.new(name='Col')
    for loop in mesh.loops:
        x, y, z = mesh.vertices[loop.vertex_index].co
        layer.data[loop.index].color = ((z + 1) / 2, (x + 1) / 2, (1 - z) / 2, 1.0)
    mesh.materials.append(material('White', (1, 1, 1, 1)))
    result = counts()
    export('colour_sphere', ('fbx', 'dae', 'ply'))
    mesh.vertex_colors.remove(layer)
    points = mesh.color_attributes.new(name='Col', type='BYTE_COLOR', domain='POINT')
    mesh.color_attributes.active_color = points
    for vertex in mesh.vertices:
        x, y, z = vertex.co
        points.data[vertex.index].color = ((z + 1) / 2, (x + 1) / 2, (1 - z) / 2, 1.0)
    export('colour_sphere', ('gltf',))
    return result


def glass_cube():
    reset()
    bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
    cube = bpy.context.object
    cube.name = 'Glass'
    cube.data.materials.append(material('GreenGlass', (0.1, 0.8, 0.1, 1), alpha=0.5))
    bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 1.6, 1))
    slab = bpy.context.object
    slab.name = 'Slab'
    slab.scale = (4, 0.2, 1)
    slab.data.materials.append(material('Red', (0.8, 0.1, 0.1, 1)))
    result = counts()
    export('glass_cube', ('fbx', 'dae', 'gltf', 'obj'))
    return result


report = {'colour_sphere': colour_sphere(), 'glass_cube': glass_cube()}
with open(os.path.join(HERE, 'counts.json'), 'w') as f:
    json.dump(report, f, indent=2, sort_keys=True)
    f.write('\n')
