# A second reading of the Blender fixtures by an independent COLLADA reader (Debian python3-collada):
#
#   /usr/bin/python3 pycollada_report.py > pycollada-report.txt
#
# Lists what it finds of the libraries the model reader takes first: lights, cameras, images,
# effects and materials.
import glob
import os

import collada

HERE = os.path.dirname(os.path.abspath(__file__))


def color(value):
    return ",".join("%g" % c for c in value) if isinstance(value, tuple) else type(value).__name__


for path in sorted(glob.glob(os.path.join(HERE, "*.dae"))):
    dae = collada.Collada(path)
    print("[%s]" % os.path.splitext(os.path.basename(path))[0])
    print("up_axis %s unit_meter %g" % (dae.assetInfo.upaxis, dae.assetInfo.unitmeter))
    for light in dae.lights:
        line = "light %s %s color=%s" % (light.id, type(light).__name__, color(light.color))
        if isinstance(light, collada.light.SpotLight):
            line += " falloff_ang=%g falloff_exp=%g" % (light.falloff_ang, light.falloff_exp)
        print(line)
    for camera in dae.cameras:
        print("camera %s %s xfov=%s yfov=%s aspect=%s znear=%g zfar=%g" % (
            camera.id, type(camera).__name__, camera.xfov, camera.yfov, camera.aspect_ratio, camera.znear, camera.zfar))
    for image in dae.images:
        print("image %s path=%s" % (image.id, image.path))
    for effect in dae.effects:
        print("effect %s shadingtype=%s diffuse=%s ambient=%s specular=%s" % (
            effect.id, effect.shadingtype, color(effect.diffuse), color(effect.ambient), color(effect.specular)))
    for material in dae.materials:
        print("material %s effect=%s" % (material.id, material.effect.id))
    print("geometries %d" % len(dae.geometries))
    print()
