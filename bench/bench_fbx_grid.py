# Writes Blender's 1,000,000-triangle grid as binary FBX, the further file bench_fbx reads beside
# assimp (QV_BENCH_FBX_FILE):
#
#   blender -b --factory-startup --python bench/bench_fbx_grid.py -- OUT.fbx
#
# A grid of 1000 x 500 quads (501,501 vertices, 500,000 polygons, 1,000,000 triangles, as Blender
# counts them) with its UVs, exported with the FBX exporter's defaults.
import sys

import bpy

out = sys.argv[sys.argv.index('--') + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.mesh.primitive_grid_add(x_subdivisions=1000, y_subdivisions=500, size=2)
mesh = bpy.context.object.data
mesh.calc_loop_triangles()
print('grid: %d vertices, %d polygons, %d triangles' % (len(mesh.vertices), len(mesh.polygons),
                                                        len(mesh.loop_triangles)))
bpy.ops.export_scene.fbx(filepath=out, path_mode='RELATIVE', add_leaf_bones=False, bake_anim=False)
